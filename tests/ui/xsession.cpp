/*
 * Runs a private Xvfb server and the programs tested against it, and observes and drives them.
 * XServer forks Xvfb and learns its display number through a pipe. Child spawns a program with an
 * adjusted environment and its output sent to a file. The free functions each open their own
 * short-lived Xlib connection to find, inspect, close, iconify or compare windows. Input and
 * screenshots run xdotool or ImageMagick's import to completion. Anything that must wait polls
 * through eventually, every 50 ms until a deadline.
 */
#include "xsession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Child::start copies every entry of this process environment before merging in its overrides.
extern char** environ;

namespace tl {

namespace {

// Runs argv with the given extra environment and waits for it; exit status or -1.
int runWait(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // On timeout the Child destructor kills and reaps the process as c leaves scope, so nothing is
  // left running; spawn failure and timeout both give -1.
  Child c;
  std::string err;
  if (!c.start(argv, env, "/dev/null", err)) return -1;
  int status = -1;
  if (!c.wait(20000, status)) return -1;
  return status;
}

// The connection is closed in the destructor; d stays null when the display cannot be opened, so
// every user checks it before any Xlib call.
struct Disp {
  Display* d = nullptr;
  explicit Disp(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Disp() {
    if (d) XCloseDisplay(d);
  }
};

// XFetchName allocates the title, so it is copied and then freed; windows without WM_NAME give
// false.
bool titleOf(Display* d, Window w, std::string& out) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
    return true;
  }
  return false;
}

// Depth-first search that checks w before its children; the loop stops at the first subtree that
// returns a window, so the earliest match in XQueryTree's bottom-to-top order wins. 0 means no
// match, or that XQueryTree failed.
Window searchTree(Display* d, Window w, const std::string& title) {
  std::string t;
  if (titleOf(d, w, t) && t == title) return w;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = searchTree(d, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

}  // namespace

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
  pid_ = -1;
}

// Xvfb writes its display number followed by a newline to the pipe; reading "7\n" makes display_
// ":7". Reading stops on newline, EOF, error or 10 s without data.
bool XServer::start(std::string& error, int width, int height, int dpi) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) {
    error = "no Xvfb";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error = "no pipe";
    return false;
  }
  // The defaults give "1280x1024x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // pipe() sets no close-on-exec flag, so this descriptor number is still open in Xvfb after the
  // exec.
  const std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ < 0) {
    error = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    close(fds[0]);
    // Only stdout and stderr go to /dev/null; stdin is inherited.
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    dup2(nul, 2);
    // -displayfd: the server picks a free display number and writes it here.
    const std::string dpiText = std::to_string(dpi > 0 ? dpi : 96);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-dpi", dpiText.c_str(),
          "-nolisten", "tcp", "-noreset", (char*)nullptr);
    // Only reached when execl fails; the parent then sees EOF with no digits and reports that Xvfb
    // gave no display.
    _exit(127);
  }
  // Closing the parent's copy of the write end lets read return EOF as soon as Xvfb exits, instead
  // of waiting out the poll timeout.
  close(fds[1]);
  std::string num;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    num += c;
  }
  close(fds[0]);
  if (num.empty()) {
    error = "Xvfb did not report a display";
    return false;
  }
  display_ = ":" + num;
  if (dpi > 0) {
    // What xrdb would load: the resources on the root window, which stay
    // there since the server does not reset.
    Disp d(display_);
    if (!d.d) {
      error = "no connection to Xvfb";
      return false;
    }
    // With dpi 192 this is "Xft.dpi:\t192\n"; PropModeReplace drops any resources already on the
    // root window.
    const std::string res = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(d.d, DefaultRootWindow(d.d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(res.data()), int(res.size()));
    // XSync returns only after the server has handled the change, so clients started after start()
    // returns can read it.
    XSync(d.d, False);
  }
  return true;
}

Child::~Child() { kill(); }

// The name of an entry is its text up to and including '='. Inherited entries whose name matches
// an override are dropped, and the overrides are appended, so env {"DISPLAY=:7"} replaces an
// inherited DISPLAY=:0.
bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& outputFile, std::string& error) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const std::string& x : env)
      if (kv.compare(0, kv.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) envs.push_back(kv);
  }
  for (const std::string& x : env) envs.push_back(x);
  std::vector<char*> av, ev;
  // av and ev point into argv and envs, which must stay alive until posix_spawnp returns; the
  // const_cast is needed because spawn takes char* const[].
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in order: stdin from /dev/null, stdout appended to the file (created 0644),
  // then stderr duplicated from the new stdout.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // posix_spawnp searches PATH for av[0] and returns an error number instead of setting errno,
  // hence strerror(rc).
  const int rc = posix_spawnp(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // Looks without reaping, so wait() still gets the status.
  if (waitid(P_PID, pid_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

// Polls a non-blocking waitpid through eventually. A normal exit gives its code and a signal gives
// 128 plus its number, so SIGKILL (9) gives 137. Clearing pid_ turns the destructor's kill() into
// a no-op; after a timeout pid_ is kept, so the destructor still kills the child.
bool Child::wait(int timeoutMs, int& status) {
  if (pid_ <= 0) return false;
  const bool done = eventually(
      [&] {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r != pid_) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return true;
      },
      timeoutMs);
  return done;
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

// One connection serves every poll; the result is 0 when the display cannot be opened or no window
// with exactly this title appears in time.
unsigned long findWindow(const std::string& display, const std::string& title, int timeoutMs) {
  Disp x(display);
  if (!x.d) return 0;
  Window found = 0;
  eventually(
      [&] {
        found = searchTree(x.d, DefaultRootWindow(x.d), title);
        return found != 0;
      },
      timeoutMs);
  return found;
}

bool windowSize(const std::string& display, unsigned long win, int& w, int& h) {
  Disp x(display);
  if (!x.d) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(x.d, win, &a)) return false;
  w = a.width;
  h = a.height;
  return true;
}

pid_t windowPid(const std::string& display, unsigned long win) {
  Disp x(display);
  if (!x.d) return -1;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  // Asks for one 32-bit CARDINAL. Xlib returns format-32 items as longs, hence the unsigned long
  // read; a missing property or one of the wrong type or format leaves -1.
  if (XGetWindowProperty(x.d, win, XInternAtom(x.d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &n, &after, &data) == Success &&
      data && n == 1 && format == 32)
    pid = pid_t(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

bool processAlive(pid_t pid) {
  // The state letter follows ") ", and the last ')' is used because the command name may itself
  // contain ')'; "1234 (sh) S ..." gives 'S', which counts as alive. A missing /proc entry reads
  // as empty, which gives false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos || close + 2 >= s.size()) return false;
  return s[close + 2] != 'Z' && s[close + 2] != 'X';
}

// With an empty event mask, XSendEvent delivers to the client that created win. A true result only
// means Xlib could encode the event, not that the client acted on it.
bool requestClose(const std::string& display, unsigned long win) {
  Disp x(display);
  if (!x.d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool ok = XSendEvent(x.d, win, False, NoEventMask, &ev) != 0;
  XFlush(x.d);
  return ok;
}

// Only the WM_STATE property changes, to {state, no icon window}; the window is not unmapped. The
// result is true whenever the display opens, because property errors arrive asynchronously and are
// not checked.
bool setIconic(const std::string& display, unsigned long win, bool iconic) {
  Disp x(display);
  if (!x.d) return false;
  const Atom wmState = XInternAtom(x.d, "WM_STATE", False);
  const long data[2] = {iconic ? IconicState : NormalState, 0};
  XChangeProperty(x.d, win, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(data), 2);
  XFlush(x.d);
  return true;
}

// Each line is parsed from the right, so "Start game 10 20 110 50" gives x0 10, y0 20, x1 110, y1
// 50 and the name "Start game". A line with fewer than four blanks is skipped, and for a repeated
// name the last line wins.
std::map<std::string, Rect> readUiMap(const std::string& path) {
  std::map<std::string, Rect> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The name may hold blanks; the four numbers are the last fields.
    std::vector<std::string> parts;
    size_t end = line.size();
    Rect r;
    int* fields[4] = {&r.y1, &r.x1, &r.y0, &r.x0};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      // The number lies between this blank and the previous blank, or the line end; atoi turns
      // text that is not a number into 0.
      size_t sp = line.rfind(' ', end - 1);
      if (sp == std::string::npos) {
        ok = false;
        break;
      }
      *fields[i] = std::atoi(line.substr(sp + 1, end - sp - 1).c_str());
      end = sp;
    }
    if (ok) out[line.substr(0, end)] = r;
  }
  return out;
}

// The whole file is read again on each poll, so changes made while waiting are seen; rect is set
// only on success.
bool waitForWidget(const std::string& mapPath, const std::string& name, Rect& rect, int timeoutMs) {
  return eventually(
      [&] {
        auto m = readUiMap(mapPath);
        auto it = m.find(name);
        if (it == m.end()) return false;
        rect = it->second;
        return true;
      },
      timeoutMs);
}

// Press and release are separate runs with pauses in between, so the button stays down for about
// 100 ms. Any xdotool failure returns false at once, skipping the remaining steps.
bool click(const std::string& display, unsigned long win, int x, int y) {
  const std::vector<std::string> env{"DISPLAY=" + display};
  const std::string w = std::to_string(win);
  if (runWait({"xdotool", "mousemove", "--window", w, std::to_string(x), std::to_string(y)}, env) != 0) return false;
  // ImGui sees the hover one frame before the press; give it a few frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  if (runWait({"xdotool", "mousedown", "1"}, env) != 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (runWait({"xdotool", "mouseup", "1"}, env) != 0) return false;
  // Park the pointer away from the widgets so hover does not colour the screenshots.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // (Screen coordinates: the click may have closed the window.)
  return runWait({"xdotool", "mousemove", "1270", "1010"}, env) == 0;
}

bool hover(const std::string& display, unsigned long win, int x, int y) {
  const std::vector<std::string> env{"DISPLAY=" + display};
  return runWait({"xdotool", "mousemove", "--window", std::to_string(win), std::to_string(x), std::to_string(y)}, env) ==
         0;
}

bool key(const std::string& display, unsigned long win, const std::string& keys) {
  const std::vector<std::string> env{"DISPLAY=" + display};
  return runWait({"xdotool", "key", "--window", std::to_string(win), keys}, env) == 0;
}

std::vector<std::pair<int, int>> iconSizes(const std::string& display, unsigned long win) {
  std::vector<std::pair<int, int>> out;
  Disp d(display);
  if (!d.d) return out;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(d.d, "_NET_WM_ICON", False);
  // Reads up to 1<<22 32-bit items; an absent property or a failed read gives an empty list.
  if (XGetWindowProperty(d.d, win, icon, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success)
    return out;
  // Xlib hands 32-bit items as longs: width, height, then width x height pixels.
  const long* v = reinterpret_cast<const long*>(data);
  // Values [16,16, 256 pixels, 32,32, 1024 pixels] give {(16,16),(32,32)}. Parsing stops at the
  // first entry with a size of zero or less, or one whose pixels run past n, and reading longs is
  // only done for format 32.
  for (unsigned long i = 0; data && format == 32 && i + 2 <= n;) {
    const long w = v[i], h = v[i + 1];
    if (w <= 0 || h <= 0 || i + 2 + static_cast<unsigned long>(w * h) > n) break;
    out.emplace_back(int(w), int(h));
    i += 2 + static_cast<unsigned long>(w * h);
  }
  if (data) XFree(data);
  return out;
}

bool wheelDown(const std::string& display, unsigned long win, int x, int y, int clicks) {
  const std::vector<std::string> env{"DISPLAY=" + display};
  if (runWait({"xdotool", "mousemove", "--window", std::to_string(win), std::to_string(x), std::to_string(y)}, env) != 0)
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // In X, button 5 is wheel down; --repeat sends `clicks` of them with 30 ms between.
  return runWait({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "30", "5"}, env) == 0;
}

bool screenshot(const std::string& display, const std::string& png) {
  // The display is passed with -display, so no environment override is needed.
  return runWait({"import", "-display", display, "-window", "root", png}, {}) == 0;
}

bool screenshotWindow(const std::string& display, unsigned long win, const std::string& png) {
  return runWait({"import", "-display", display, "-window", std::to_string(win), png}, {}) == 0;
}

Cover::~Cover() {
  // When a client disconnects, the server destroys that client's windows, so the cover disappears
  // along with this connection.
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// The connection is kept in display_ for the object's lifetime, because closing it would remove
// the window. XMapRaised puts the black full-screen window on top of its siblings, and XSync makes
// sure it is mapped before returning.
bool Cover::open(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  display_ = d;
  const int screen = DefaultScreen(d);
  win_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0,
                             BlackPixel(d, screen), BlackPixel(d, screen));
  XMapRaised(d, win_);
  XSync(d, False);
  return win_ != 0;
}

bool stackedAbove(const std::string& display, unsigned long a, unsigned long b) {
  Disp x(display);
  if (!x.d) return false;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  // Only direct children of the root are compared; a window that is not among them makes the
  // result false.
  if (!XQueryTree(x.d, DefaultRootWindow(x.d), &root, &parent, &kids, &n)) return false;
  // Bottom first: the later a child comes, the higher it is stacked.
  int ia = -1, ib = -1;
  for (unsigned i = 0; i < n; ++i) {
    if (kids[i] == a) ia = int(i);
    if (kids[i] == b) ib = int(i);
  }
  if (kids) XFree(kids);
  return ia >= 0 && ib >= 0 && ia > ib;
}

std::string clipboardText(const std::string& display, int timeoutMs) {
  Disp x(display);
  if (!x.d) return "";
  // This 1x1 unmapped window is only the requestor: the owner stores the text as property TL_CLIP
  // on it and answers with SelectionNotify.
  const Window w = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(x.d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(x.d, "UTF8_STRING", False);
  const Atom into = XInternAtom(x.d, "TL_CLIP", False);
  XConvertSelection(x.d, clipboard, utf8, into, w, CurrentTime);
  XFlush(x.d);
  std::string out;
  eventually(
      [&] {
        XEvent ev;
        while (XPending(x.d)) {
          XNextEvent(x.d, &ev);
          if (ev.type != SelectionNotify) continue;
          // None means there is no owner or the owner refused, so the result is left empty.
          if (ev.xselection.property == None) return true;  // refused
          Atom type;
          int format;
          unsigned long n = 0, after = 0;
          unsigned char* data = nullptr;
          // Passing True deletes the property once it has been read; with format 8, n counts
          // bytes.
          if (XGetWindowProperty(x.d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                                 &data) == Success &&
              data)
            out.assign(reinterpret_cast<char*>(data), n);
          if (data) XFree(data);
          return true;
        }
        return false;
      },
      timeoutMs);
  XDestroyWindow(x.d, w);
  return out;
}

long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  // Counting from state as field 3, the loop stops after stime (field 15), so "... 120 30 ..." at
  // fields 14 and 15 gives 150 ticks.
  std::istringstream rest(s.substr(close + 2));
  std::string f;
  // Fields after the command: state is field 3; utime 14, stime 15.
  long long utime = -1, stime = -1;
  for (int i = 3; rest >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) {
      stime = std::atoll(f.c_str());
      break;
    }
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

}  // namespace tl
