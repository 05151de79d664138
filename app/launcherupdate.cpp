#include "app/launcherupdate.h"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/state.h"
#include "app/winrules.h"
#include "host/paths.h"
#include "host/selfupdate.h"

extern char** environ;

long g_launcherDeadlineSecs = lumo::kLauncherDeadlineSecs;

namespace {

// Guarded by g_app.mtx.
lumo::Release g_offer;
std::string g_offerPath;
std::string g_tried;      // the version a job has already tried in this process
std::string g_updatedTo;  // the version now at self, waiting for "Restart now"

pid_t g_trialPid = -1;  // main thread only
bool g_isTrial = false;

// The reverted build's first log lines travel in its environment.
constexpr const char* kRevertedEnv = "TAXILUME_REVERTED";

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20); }

bool spawnSelf(const std::string& self, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
               pid_t& pid) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind(std::string(lumo::kTrialEnv) + "=", 0) == 0 || kv.rfind(std::string(kRevertedEnv) + "=", 0) == 0)
      continue;
    env.push_back(kv);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
}

void sweepLater() {
  std::thread([] {
    // The launcher that handed over may still put the previous build back
    // while it watches; only after that is it a left-over.
    std::this_thread::sleep_for(std::chrono::seconds(lumo::kTrialSecs + 2));
    lumo::sweepOldSelf();
  }).detach();
}

}  // namespace

void offerLauncher(const lumo::Release& release, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  g_offer = release;
  g_offerPath = path;
}

bool startLauncherUpdateIfDue() {
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    if (g_offer.version.empty() || g_offer.version == g_tried || g_offer.version == g_updatedTo) return false;
    g_tried = g_offer.version;
  }
  runYielding("updating the launcher", jobUpdateLauncher);
  return true;
}

void jobUpdateLauncher(const std::atomic<bool>& stop) {
  lumo::Release release;
  std::string path, host;
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    release = g_offer;
    path = g_offerPath;
    host = g_app.host;
    port = g_app.port;
  }
  if (release.version.empty()) return;
  lumo::LauncherDownload how;
  how.deadlineSecs = g_launcherDeadlineSecs;
  how.stop = &stop;
  how.writing = insideWritingPhase;
  std::string shown;
  how.progress = [&shown, &release](std::uint64_t got, std::uint64_t total) {
    std::string label = "updating the launcher to " + release.version + " - " + megabytes(got);
    label += total > 0 ? " of " + megabytes(total) + " MB" : " MB";
    if (label == shown) return;
    shown = label;
    {
      std::lock_guard<std::mutex> lock(g_app.mtx);
      g_app.jobName = label;
    }
    wakeFrontEnd();
  };
  std::string error;
  const bool ok = lumo::installLauncher(lumo::selfPath(), host, port, release, path, LOG, how, error);
  std::lock_guard<std::mutex> lock(g_app.mtx);
  if (ok) {
    g_app.launcherUpdated = true;
    g_updatedTo = release.version;
  } else if (how.stopped) {
    g_tried.clear();  // put off, not failed: the next idle moment tries again
    g_app.sayLocked("   The launcher update gave way - it goes on when nothing else runs.");
  } else {
    g_app.sayLocked("!! " + error);
  }
}

bool startTrialRestart(const std::vector<std::string>& args) {
  const std::string self = lumo::selfPath();
  std::string updatedTo, error;
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    updatedTo = g_updatedTo;
  }
  if (self.empty()) return false;
  // No marker when the update came from elsewhere (nothing to go back to).
  const bool trial = !updatedTo.empty() && lumo::beginTrial(self, updatedTo, lumo::kLauncherVersion, error);
  pid_t pid = -1;
  if (!spawnSelf(self, args, trial ? std::vector<std::string>{std::string(lumo::kTrialEnv) + "=1"}
                                   : std::vector<std::string>{},
                 pid)) {
    if (trial) lumo::endTrial(self);
    return false;
  }
  if (trial) g_trialPid = pid;
  return true;
}

std::vector<std::string> takeBackFailedTrial(bool& isTrial) {
  std::vector<std::string> lines;
  const char* trial = std::getenv(lumo::kTrialEnv);
  g_isTrial = isTrial = trial && std::string(trial) == "1";
  const char* reverted = std::getenv(kRevertedEnv);
  if (reverted && *reverted) lines.push_back(reverted);
  // Programs this launcher starts (X-Plane, a later restart) must not
  // inherit either.
  ::unsetenv(lumo::kTrialEnv);
  ::unsetenv(kRevertedEnv);
  if (isTrial) return lines;
  const std::string self = lumo::selfPath();
  std::string onTrial;
  {
    std::ifstream marker(self + ".trial");
    std::getline(marker, onTrial);
  }
  std::string line;
  if (!lumo::revertTrial(self, false, line)) return lines;
  if (onTrial == lumo::kLauncherVersion) {
    // This process is the build that failed its trial, started again by
    // hand: the old build is back at self, so it is the one to run. The
    // lock goes with the exec (its descriptor closes on exec).
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
    if (!args.empty()) {
      args[0] = self;
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      ::setenv(kRevertedEnv, line.c_str(), 1);
      ::execv(self.c_str(), argv.data());
      ::unsetenv(kRevertedEnv);  // still here: go on as this build and say so
    }
  }
  lines.push_back(line);
  return lines;
}

void confirmTrial() {
  if (!g_isTrial) return;
  g_isTrial = false;
  lumo::endTrial(lumo::selfPath());
  sweepLater();
}

void watchHandOver() {
  if (g_trialPid <= 0) return;
  const std::string self = lumo::selfPath();
  // The trial waits for this lock before it can say it came up.
  lumo::releaseSingleLock();
  std::string line;
  if (!lumo::watchTrial(self, g_trialPid, line)) return;
  // Back to the build that was running; it opens with the line.
  std::string host;
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    host = g_app.host;
    port = g_app.port;
  }
  pid_t pid = -1;
  // Nothing more can be done when that fails: the file at self is the
  // previous build again, and the user starts it as usual.
  (void)spawnSelf(self, lumo::restartArgs(self, host, port), {std::string(kRevertedEnv) + "=" + line}, pid);
}
