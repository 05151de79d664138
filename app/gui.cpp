// The launcher with its window: main, the GLFW/ImGui start-up, the style and
// fonts, the frame loop and the shutdown.
//
// main() runs the window-free start-up (app/startup.h), then opens the
// window, starts the start-up job "checking" and loops until the window is
// closed or quitRequested is set while no job runs. A job that is writing
// scenery, the manifest, the taken record or the plugin is let finish first
// (a rewritten apt.dat without its record would read as original scenery):
// the window stays drawn meanwhile and says so. Read-only jobs (a check, a
// scan, waiting for X-Plane) are not waited for. SIGTERM, SIGHUP, SIGINT
// and a lost X connection end the launcher the same way: the files being
// written are finished and recorded, then the process ends (status 128 +
// the signal; 1 for the display). The lock ends with the process.
//
// Exit status: 0 after a normal close or when another launcher already runs,
// and after --help or --version (no window); 1 when GLFW cannot start or the
// window cannot be created; 2 on a usage error (no window).
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "common/stop.h"
#include "common/text.h"
#include "app/check.h"
#include "app/cmdline.h"
#include "app/launcherupdate.h"
#include "app/startup.h"
#include "app/state.h"
#include "host/xplane.h"
#include "ui/fonts.h"
#include "ui/icon.h"
#include "ui/instance.h"
#include "ui/previewpanel.h"
#include "ui/probe.h"
#include "ui/window.h"
#include "app/winrules.h"

// Last: its macros (None, Status, Bool...) must not reach the headers above.
#include <X11/Xlib.h>

GLFWwindow* g_win = nullptr;
int g_growTo = 0;

namespace {

const char* const kUsage =
    "usage: taxilume-launcher [--root DIR] [--host HOST[:PORT]]\n"
    "\n"
    "Opens the Taxilume Launcher window.\n"
    "\n"
    "options:\n"
    "  --root DIR          the X-Plane 12 folder; without it the launcher looks beside\n"
    "                      itself, in the folder used last, in X-Plane's install record\n"
    "                      and in the Steam libraries\n"
    "  --host HOST[:PORT]  the Taxilume server (port 443 means HTTPS, any other plain HTTP)\n"
    "  --help              this text\n"
    "  --version           the launcher's version\n"
    "\n"
    "taxilume-cli runs the same jobs without a window (taxilume-cli --help).\n"
    "exit status: 0 after the window closed, 1 when no window could be opened,\n"
    "2 on a usage error\n";

ImVec4 vec(const Rgba& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void onGlfwError(int code, const char* description) {
  std::fprintf(stderr, "GLFW %d: %s\n", code, description ? description : "");
}

// The primary monitor's work-area height, or 0 when there is no monitor.
int workAreaHeight() {
  GLFWmonitor* mon = glfwGetPrimaryMonitor();
  if (!mon) return 0;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(mon, &x, &y, &w, &h);
  return h;
}

// The style at `scale`, made afresh each time: scaling the live style twice
// would compound rounding.
void applyStyle(float scale) {
  ImGui::GetStyle() = ImGuiStyle();
  ImGui::StyleColorsDark();
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowPadding = ImVec2(16, 14);
  s.WindowRounding = 0;
  s.WindowBorderSize = 0;
  s.ChildRounding = 10;
  s.ChildBorderSize = 1;
  s.PopupRounding = 8;
  s.FramePadding = ImVec2(12, 6);
  s.FrameRounding = 8;
  s.ItemSpacing = ImVec2(10, 9);
  s.ScrollbarSize = 10;
  s.ScrollbarRounding = 3.5f;
  s.GrabRounding = 8;

  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = vec(C_TEXT);
  c[ImGuiCol_TextDisabled] = vec(C_MUT);
  c[ImGuiCol_WindowBg] = c[ImGuiCol_ScrollbarBg] = vec(C_BG);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = vec(C_SURF);
  c[ImGuiCol_Border] = c[ImGuiCol_Separator] = vec(C_EDGE);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = vec(C_CTRL);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = vec(C_HOVER);
  c[ImGuiCol_ButtonActive] = vec(C_CTRLB);
  c[ImGuiCol_CheckMark] = vec(C_GO);
  c[ImGuiCol_ScrollbarGrab] = vec(rgb255(46, 58, 82));
  c[ImGuiCol_ScrollbarGrabHovered] = c[ImGuiCol_ScrollbarGrabActive] = vec(rgb255(61, 77, 107));
  // Title bars of the question and the airport picture, in the window's colours.
  c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgCollapsed] = vec(C_CTRL);
  c[ImGuiCol_TitleBgActive] = vec(C_CTRLB);
  // The keyboard's focus frame, bright against every surface.
#if IMGUI_VERSION_NUM >= 19140
  c[ImGuiCol_NavCursor] = vec(C_AMBER);
#else
  c[ImGuiCol_NavHighlight] = vec(C_AMBER);
#endif
  s.ScaleAllSizes(scale);
}

// The window's scale. X11 gives windows in pixels and a content scale from
// the desktop's dpi (Xft.dpi); a system that gives windows in points and a
// larger framebuffer (fbScale > 1) already scales the layout, and only the
// fonts are drawn at the finer pixel size.
float g_contentScale = 1.0f;  // fonts are rasterised at this
float g_fbScale = 1.0f;       // framebuffer pixels per window unit
bool g_rescale = false;       // the content scale changed (another monitor)
ImFont* g_heading = nullptr;
std::string g_fontRoot;       // the X-Plane folder the fonts came from

float sane(float v) { return v >= 0.5f && v <= 8.0f ? v : 1.0f; }

void readScales() {
  float sx = 1, sy = 1;
  glfwGetWindowContentScale(g_win, &sx, &sy);
  g_contentScale = sane(std::max(sx, sy));
  int w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowSize(g_win, &w, &h);
  glfwGetFramebufferSize(g_win, &fw, &fh);
  g_fbScale = w > 0 && fw > 0 ? sane(float(fw) / float(w)) : 1.0f;
  setUiScale(sane(g_contentScale / g_fbScale));
}

// Style and fonts for the current scale and the characters asked for; never
// between NewFrame and Render.
void rebuildLook(bool textureToo) {
  applyStyle(uiScale());
  g_heading = buildFonts(g_fontRoot, g_contentScale);
#if IMGUI_VERSION_NUM < 19200
  ImGui::GetIO().FontGlobalScale = 1.0f / g_fbScale;
  if (textureToo) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    (void)ImGui_ImplOpenGL3_CreateFontsTexture();
  }
#else
  (void)textureToo;  // the renderer back end follows the atlas itself
  ImGui::GetStyle().FontScaleMain = 1.0f / g_fbScale;
#endif
}

// The display's frame period. Swap interval 1 should pace the loop, but some
// displays (a virtual X server, some remote desktops) return from the swap
// at once; then the loop waits out the rest of the period itself.
double framePeriod() {
  GLFWmonitor* mon = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = mon ? glfwGetVideoMode(mon) : nullptr;
  int hz = mode && mode->refreshRate > 0 ? mode->refreshRate : 60;
  if (hz < 30) hz = 30;
  if (hz > 240) hz = 240;
  return 1.0 / hz;
}

// Idle drawing. With a software renderer a frame costs milliseconds of CPU,
// so a window redrawn at the display rate while nothing happens keeps a core
// busy. Frames are drawn at the display rate only for a moment after any
// input or window event; otherwise the loop sleeps until the next local
// refresh, and the job thread wakes it (wakeLoop) whenever the log or the
// state changes.
constexpr double kLivelyAfterEvent = 0.75;  // seconds at full rate after an event
constexpr double kRefreshEvery = 2.0;       // seconds between local refreshes
double g_livelyUntil = 0.0;
std::atomic<bool> g_woken{false};

void noteActivity() { g_livelyUntil = glfwGetTime() + kLivelyAfterEvent; }

// The empty event is posted by a thread of its own, never by the job
// thread: posting talks to the X server, and when the display is lost the
// thread that talks to it ends up in onDisplayLost, which waits for the
// writing to finish - a job thread waiting there for itself would never
// finish it.
std::mutex g_wakerMtx;
std::condition_variable g_wakerCv;
bool g_wakePending = false;  // guarded by g_wakerMtx
bool g_wakerStop = false;    // guarded by g_wakerMtx
std::thread g_waker;

void wakerBody() {
  std::unique_lock<std::mutex> lock(g_wakerMtx);
  for (;;) {
    g_wakerCv.wait(lock, [] { return g_wakePending || g_wakerStop; });
    if (g_wakerStop) return;
    g_wakePending = false;
    lock.unlock();
    glfwPostEmptyEvent();
    lock.lock();
  }
}

void startWaker() { g_waker = std::thread(wakerBody); }

void stopWaker() {
  {
    std::lock_guard<std::mutex> lock(g_wakerMtx);
    g_wakerStop = true;
  }
  g_wakerCv.notify_all();
  if (g_waker.joinable()) g_waker.join();
}

// Any thread, possibly with g_app.mtx held. One empty event per batch of
// changes: the loop clears the flag before it draws what they changed.
void wakeLoop() {
  if (g_woken.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(g_wakerMtx);
    g_wakePending = true;
  }
  g_wakerCv.notify_one();
}

// Every ending is a close during a writing job: the files being written are
// finished and recorded, nothing new is started, then the process goes.
// SIGTERM, SIGHUP and SIGINT: as a window close during a writing job.
void watchStopSignals() {
  lumo::endOnStopSignals([](int sig) {
    std::fprintf(stderr, "Taxilume Launcher: signal %d - closing once the files being written are complete.\n", sig);
    if (writingNow()) g_app.say("Closing as soon as the files being written are complete - please wait.");
  });
}

// The X connection is gone (the X server ended, the session was closed).
// Xlib must not be returned to - its default ends the process with exit(),
// running the static destructors under a job that may be writing - so the
// writing is finished from here and the process ends without them.
int onDisplayLost(Display*) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    std::fputs("Taxilume Launcher: the display is gone - finishing the files being written, then closing.\n", stderr);
  lumo::finishWritingThenExit(1);
}

// Installed before the ImGui back end, which calls them before its own
// handling; the ones the back end does not use stay as they are.
void installActivityCallbacks(GLFWwindow* w) {
  glfwSetCursorPosCallback(w, [](GLFWwindow*, double, double) { noteActivity(); });
  glfwSetMouseButtonCallback(w, [](GLFWwindow*, int, int, int) { noteActivity(); });
  glfwSetScrollCallback(w, [](GLFWwindow*, double, double) { noteActivity(); });
  glfwSetKeyCallback(w, [](GLFWwindow*, int key, int, int action, int) {
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) notePanelEscape();
    noteActivity();
  });
  glfwSetWindowContentScaleCallback(w, [](GLFWwindow*, float, float) {
    g_rescale = true;
    noteActivity();
  });
  glfwSetCharCallback(w, [](GLFWwindow*, unsigned) { noteActivity(); });
  glfwSetWindowFocusCallback(w, [](GLFWwindow*, int) { noteActivity(); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow*, int) { noteActivity(); });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { noteActivity(); });
  glfwSetWindowSizeCallback(w, [](GLFWwindow*, int, int) { noteActivity(); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow*, int, int) { noteActivity(); });
  glfwSetWindowIconifyCallback(w, [](GLFWwindow*, int) { noteActivity(); });
}

// Keys for the window's keyboard use, installed over the GLFW back end's
// own key callback, which it then calls.
//
// Ctrl+Q closes the window the way its close button does (a writing job
// finishes first). With ImGui before its input queue (1.87), a key pressed
// and released between two frames is never seen down, and the keyboard
// moves focus only with the arrows and activates only with Space: there a
// release waits for the next frame, Tab and Shift+Tab move down and up, and
// Enter activates like Space.
#if IMGUI_VERSION_NUM < 18700
struct HeldKey {
  int key, scancode, mods;
};
std::vector<HeldKey> g_lateReleases;
std::vector<int> g_pressedThisFrame;
#endif

void onKey(GLFWwindow* w, int key, int scancode, int action, int mods) {
  if (key == GLFW_KEY_Q && (mods & GLFW_MOD_CONTROL) && action == GLFW_PRESS) glfwSetWindowShouldClose(w, GLFW_TRUE);
#if IMGUI_VERSION_NUM < 18700
  if (key == GLFW_KEY_TAB) key = (mods & GLFW_MOD_SHIFT) ? GLFW_KEY_UP : GLFW_KEY_DOWN;
  if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) key = GLFW_KEY_SPACE;
  if (action == GLFW_PRESS) g_pressedThisFrame.push_back(key);
  if (action == GLFW_RELEASE &&
      std::find(g_pressedThisFrame.begin(), g_pressedThisFrame.end(), key) != g_pressedThisFrame.end()) {
    g_lateReleases.push_back(HeldKey{key, scancode, mods});
    noteActivity();
    return;
  }
#endif
  ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
}

// After a frame: the releases held back for it.
void releaseHeldKeys() {
#if IMGUI_VERSION_NUM < 18700
  g_pressedThisFrame.clear();
  std::vector<HeldKey> late;
  late.swap(g_lateReleases);
  for (const HeldKey& k : late) ImGui_ImplGlfw_KeyCallback(g_win, k.key, k.scancode, GLFW_RELEASE, k.mods);
#endif
}

void renderFrame(ImFont* heading) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  draw(heading);
  ImGui::Render();

  int fbw = 0, fbh = 0;
  glfwGetFramebufferSize(g_win, &fbw, &fbh);
  glViewport(0, 0, fbw, fbh);
  glClearColor(C_BG.r, C_BG.g, C_BG.b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(g_win);
  probeEndFrame();  // the widget map describes what is on the screen now
  releaseHeldKeys();
  if (wantsAnotherFrame()) noteActivity();
}

// Consumes g_growTo; the window only ever grows.
void honourGrowth() {
  const int request = g_growTo;
  g_growTo = 0;
  if (!g_win || request <= 0 || glfwGetWindowAttrib(g_win, GLFW_ICONIFIED)) return;
  int w = 0, h = 0;
  glfwGetWindowSize(g_win, &w, &h);
  const int grown = lumo::grownHeight(request, h, workAreaHeight());
  if (grown > 0) glfwSetWindowSize(g_win, w, grown);
}

// A close request ends the loop unless a job is writing; then the window
// says so once and closes by itself when the writing is done.
bool closeNow() {
  static bool told = false;
  // The job takes no new file from now on, and gives up its server requests.
  lumo::requestStop();
  if (!writingNow()) return true;
  if (!told) {
    told = true;
    g_app.say("Closing as soon as the files being written are complete - please wait.");
    glfwSetWindowTitle(g_win, "Taxilume Launcher - finishing, then closing");
  }
  return false;
}

void frameLoop() {
  const double period = framePeriod();
  double lastRefresh = 0.0;
  double lastFrame = -1.0;
  noteActivity();  // the first frames
  for (;;) {
    if (glfwWindowShouldClose(g_win) && closeNow()) break;
    double now = glfwGetTime();
    if (now < g_livelyUntil)
      glfwPollEvents();
    else  // asleep until an event, a wake-up from the job thread, or the next refresh
      glfwWaitEventsTimeout(std::max(0.001, lastRefresh + kRefreshEvery - now));
    if (g_app.quitRequested.load() && !g_app.busy.load()) break;
    // The launcher's own update, once the start-up check has found one.
    if (!g_app.busy.load() && !g_app.quitRequested.load()) (void)startLauncherUpdateIfDue();

    if (glfwGetWindowAttrib(g_win, GLFW_ICONIFIED)) {
      // Nothing is drawn; an event (restore, close) or a job's end wakes it.
      glfwWaitEventsTimeout(0.25);
      continue;  // the close check is at the top
    }

    // Cleared every time round, so the next change always posts its own wake-up.
    bool drawNow = g_woken.exchange(false);
    now = glfwGetTime();
    if (now < g_livelyUntil) drawNow = true;
    if (now - lastRefresh > kRefreshEvery) {
      lastRefresh = now;
      // A refresh that changed something wakes the loop like a job does;
      // one that found nothing new costs no frame.
      if (!g_app.busy.load()) refreshLocal(false);
      if (g_woken.exchange(false)) drawNow = true;
    }
    if (!drawNow) continue;

    renderFrame(g_heading);
    // New characters to draw, or another monitor's scale: the next frame
    // has them (never rebuilt in the middle of a frame).
    if (g_rescale || fontsStale()) {
      if (g_rescale) {
        // Moved to a monitor of another scale: the window keeps its size in
        // the desktop's units, so its pixels change by the same ratio.
        const float before = uiScale();
        readScales();
        const float ratio = uiScale() / before;
        int w = 0, h = 0;
        glfwGetWindowSize(g_win, &w, &h);
        if (ratio != 1.0f && w > 0 && h > 0)
          glfwSetWindowSize(g_win, int(float(w) * ratio + 0.5f), int(float(h) * ratio + 0.5f));
      }
      g_rescale = false;
      rebuildLook(true);
      noteActivity();
    }
    // A swap that waited for the vertical blank ends about a period after
    // the last one; one that returned at once leaves the rest of the period,
    // waited out here (waking at once for input).
    now = glfwGetTime();
    if (lastFrame >= 0 && now < lastFrame + period) glfwWaitEventsTimeout(lastFrame + period - now);
    lastFrame = glfwGetTime();

    // A request the window cannot follow (already at the work area) comes
    // back every frame; only a real resize (its size event) counts as activity.
    honourGrowth();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const lumo::CommandLine options = lumo::readCommandLine(argc, argv);
  const int answered = lumo::frontEndAnswer(options, "taxilume-launcher", kUsage);
  if (answered != lumo::kCarryOn) return answered;
  if (!options.words.empty())
    return lumo::usageError("taxilume-launcher", "unexpected argument " + options.words[0]);

  watchStopSignals();
  const int early = startupCore(options, nullptr, raiseRunningLauncher);
  if (early != kStartupGoOn) return early;

  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) {
    std::fputs("Taxilume Launcher: no display - GLFW would not start.\n", stderr);
    return 1;
  }
  XSetIOErrorHandler(onDisplayLost);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);

  // Sized for the desktop's scale: the 96-dpi size times the monitor's
  // content scale, within the work area.
  int wax = 0, way = 0, waw = 0, wah = 0;
  float monScale = 1.0f;
  if (GLFWmonitor* mon = glfwGetPrimaryMonitor()) {
    glfwGetMonitorWorkarea(mon, &wax, &way, &waw, &wah);
    float sx = 1, sy = 1;
    glfwGetMonitorContentScale(mon, &sx, &sy);
    monScale = sane(std::max(sx, sy));
  }
  const lumo::WindowSize size = lumo::scaledWindowSize(monScale, waw, wah);
  g_win = glfwCreateWindow(size.width, size.height, "Taxilume Launcher", nullptr, nullptr);
  if (!g_win) {
    std::fputs("Taxilume Launcher: could not create a window.\n", stderr);
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(g_win);
  glfwSwapInterval(1);

  (void)setWindowIcon(g_win);  // without one the desktop shows its generic icon

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;

  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_fontRoot = g_app.root;
  }
  readScales();
  rebuildLook(false);  // the back end makes the font texture on its first frame

  installActivityCallbacks(g_win);
  ImGui_ImplGlfw_InitForOpenGL(g_win, true);
  glfwSetKeyCallback(g_win, onKey);  // over the back end's, which it calls
  ImGui_ImplOpenGL3_Init("#version 130");

  startWaker();
  setWakeHook(wakeLoop);
  markInstance(g_win);
  // A new build on trial has come up: it holds the lock and its window is open.
  confirmTrial();
  run("checking", actionStartup);
  frameLoop();
  // Closing: a second start from now on waits for the lock instead of
  // raising this window, and no job thread posts to GLFW once it is gone.
  withdrawInstanceMark();
  setWakeHook(nullptr);
  stopWaker();

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(g_win);
  g_win = nullptr;
  glfwTerminate();
  // After "Restart now": the new build gets the lock and is watched coming up.
  watchHandOver();
  if (g_app.busy.load()) {
    // A job still runs on its own thread and uses g_app: leave without
    // running the static destructors under its feet - but never in the
    // middle of writing (holdWrites waits for that, and keeps the job from
    // starting to write now).
    holdWrites();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
