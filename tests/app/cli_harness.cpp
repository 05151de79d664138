/*
 * Test harness for the command-line tool: CliWorld builds a scratch X-Plane folder (apt.dat
 * slices, a scenery_packs.ini, a version file), fills a dev-server folder from it and starts the
 * server, then cli and run start the tool as a child with its own HOME, config and temp folders.
 * run collects stdout into `data` and stderr into `lines`, can send a signal once stderr shows a
 * given text, and records the exit status. The CliRun finders search those line lists. Preload
 * sets LD_PRELOAD and ASAN_OPTIONS in this process, so children that run starts inherit them,
 * until it is destroyed.
 */
#include "cli_harness.h"

#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

// run copies this process's environment, less the entries it replaces, into the child's.
extern char** environ;

namespace tl {

namespace {

// Returns the index of the first element at or after `from` that equals `text`, or starts with it
// when `prefix` is set, and -1 when there is none.
int findIn(const std::vector<std::string>& v, const std::string& text, bool prefix, int from) {
  for (int i = from; i < static_cast<int>(v.size()); ++i)
    if (prefix ? v[i].rfind(text, 0) == 0 : v[i] == text) return i;
  return -1;
}

// getline drops each '\n' but keeps a '\r', and a final newline adds no empty line: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

}  // namespace

std::string CliRun::all() const { return "[stdout]\n" + out + "[stderr]\n" + err; }
// `lines` holds stderr and `data` holds stdout, so has, find and findPrefix look at stderr and
// hasData and findDataPrefix at stdout.
bool CliRun::has(const std::string& line) const { return find(line) >= 0; }
int CliRun::find(const std::string& line, int from) const { return findIn(lines, line, false, from); }
int CliRun::findPrefix(const std::string& prefix, int from) const { return findIn(lines, prefix, true, from); }
bool CliRun::hasData(const std::string& line) const { return findIn(data, line, false, 0) >= 0; }
int CliRun::findDataPrefix(const std::string& prefix) const { return findIn(data, prefix, true, 0); }

// Keeps the first three lines, then, from each header row (code 1, 16 or 17) whose fifth token is
// one of `codes`, every row up to the next header or "99". For "1 500 0 0 KROC ...", t4 is "KROC".
std::string aptSlice(const std::vector<std::string>& codes) {
  std::ifstream in(testData("sample-global-apt.dat"), std::ios::binary);
  std::string line, out, code;
  int n = 0;
  bool keep = false;
  while (std::getline(in, line)) {
    ++n;
    if (n <= 3) {  // "I", the version and licence line, the blank after it
      out += line + "\n";
      continue;
    }
    std::istringstream toks(line);
    std::string t0, t1, t2, t3, t4;
    toks >> t0;
    if (t0 == "1" || t0 == "16" || t0 == "17") {
      toks >> t1 >> t2 >> t3 >> t4;
      keep = false;
      for (const auto& c : codes) keep = keep || c == t4;
    } else if (t0 == "99") {
      // A "99" row ends the kept airport before the append below, so the source's own closing row
      // is never copied.
      keep = false;
    }
    if (keep) out += line + "\n";
  }
  // The closing row is added here instead, always.
  return out + "99\r\n";
}

// The global file holds KROC and LZIB, the pack only KROC, and scenery_packs.ini lists the pack
// before the global airports. On failure the constructor returns early with error_ set and the
// server not started.
CliWorld::CliWorld(const std::string& pluginZip, const std::string& pluginVersion) {
  writeFile(globalApt(), aptSlice({"KROC", "LZIB"}));
  writeFile(packApt(), aptSlice({"KROC"}));
  writeFile(root() + "Custom Scenery/scenery_packs.ini",
            "I\r\n1000 Version\r\nSCENERY\r\n\r\nSCENERY_PACK Custom Scenery/Rochester Pro/\r\n"
            "SCENERY_PACK *GLOBAL_AIRPORTS*\r\n");
  writeFile(root() + "Resources/version.txt", "12.0.9\n");

  devserver::BuildOptions opt;
  opt.aptDat = globalApt();
  // Two publishers share one pack file, so KROC gets two add-on maps.
  opt.addOns = {{"Foo Sceneries", packApt()}, {"Bar Works", packApt()}};
  opt.rev = "r1";
  opt.pluginZip = pluginZip;
  opt.pluginVersion = pluginVersion;
  int airports = 0;
  if (!devserver::buildFolder(opt, dir_ / "srv", airports, error_)) return;
  if (!server_.start(dir_ / "srv", 0, error_)) return;
  port_ = server_.port();
  // The .keep files make the folders exist that run points HOME, XDG_CONFIG_HOME and TMPDIR at.
  for (const char* d : {"home", "cfg", "tmp"}) writeFile(dir_ / (std::string(d) + "/.keep"), "");
}

std::string CliWorld::globalApt() const { return root() + "Global Scenery/Global Airports/Earth nav data/apt.dat"; }
std::string CliWorld::packApt() const { return root() + "Custom Scenery/Rochester Pro/Earth nav data/apt.dat"; }

CliRun CliWorld::cli(const std::vector<std::string>& args, const std::string& program,
                     const std::string& termOn, int sig, const std::vector<std::string>& env) const {
  // The host and root options come first, so the caller's arguments follow them.
  std::vector<std::string> all = {"--host", "127.0.0.1:" + std::to_string(port_), "--root", root()};
  if (withoutPlugin) all.push_back("--without-plugin");
  all.insert(all.end(), args.begin(), args.end());
  return run(all, program, termOn, sig, env);
}

CliRun CliWorld::run(const std::vector<std::string>& args, const std::string& program,
                     const std::string& termOn, int sig, const std::vector<std::string>& extraEnv) const {
  CliRun result;
  const std::string exe = program.empty() ? std::string(TL_CLI) : program;
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // XDG_RUNTIME_DIR would put the lock of every test's tool in one place.
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("TMPDIR=", 0) == 0 ||
        v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("XDG_CACHE_HOME=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + (dir_ / "home"));
  env.push_back("XDG_CONFIG_HOME=" + (dir_ / "cfg"));
  env.push_back("TMPDIR=" + (dir_ / "tmp"));
  // Each "NAME=value" removes every earlier entry starting with "NAME=" and is then appended, so
  // it wins over both the inherited and the folder variables.
  for (const std::string& e : extraEnv) {
    const std::string name = e.substr(0, e.find('=') + 1);
    for (auto it = env.begin(); it != env.end();)
      it = it->rfind(name, 0) == 0 ? env.erase(it) : it + 1;
    env.push_back(e);
  }
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    result.err = "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  // A relative path the CLI wrongly made would land in the test's folder.
  const std::string dir = cwd();
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // The child starts with the default handling of the signals it is tested
  // with, whatever this process ignores (the test servers ignore SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGHUP, SIGINT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write ends so that reads see end of file once the child has closed its
  // own.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }

  // Both pipes are drained together so a chatty child never blocks on one.
  bool termSent = false;
  std::chrono::steady_clock::time_point signalled;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(f.fd, buf, sizeof buf);
      if (n > 0) {
        (f.fd == outPipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
        // The text is looked for in all of stderr read so far, so it still matches when split
        // across reads. termSent stays false when kill fails, so the signal is tried again on the
        // next read.
        if (!termOn.empty() && result.err.find(termOn) != std::string::npos && !termSent)
          if ((termSent = kill(pid, sig) == 0)) signalled = std::chrono::steady_clock::now();
      } else if (n == 0 || errno != EINTR) {
        close(f.fd);
        f.fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // afterSignalMs is the time from the signal to the child being reaped.
  if (termSent)
    result.afterSignalMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
  // A child ended by a signal reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  result.data = splitLines(result.out);
  result.lines = splitLines(result.err);
  return result;
}

// Adds verify_asan_link_order=0 to any ASAN_OPTIONS already set: "detect_leaks=0" becomes
// "detect_leaks=0:verify_asan_link_order=0".
Preload::Preload(const char* lib) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  hadAsan_ = asan != nullptr;
  asan_ = asan ? asan : "";
  setenv("ASAN_OPTIONS", (asan_ + (asan_.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  setenv("LD_PRELOAD", lib, 1);
}

// LD_PRELOAD is removed outright, whatever it held before. ASAN_OPTIONS goes back to its earlier
// value, or is unset if there was none.
Preload::~Preload() {
  unsetenv("LD_PRELOAD");
  if (hadAsan_)
    setenv("ASAN_OPTIONS", asan_.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

}  // namespace tl
