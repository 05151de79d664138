/*
 * Runs the folder picker and the plugin install as job bodies, and spawns a restarted launcher.
 * jobPickFolder reads the current root under g_app.mtx, lets the user browse, then canonicalises
 * and vets the choice before adopting it under the lock and starting a rescan. restartNow copies
 * host and port under the lock and asks the app to quit only once the spawn has succeeded.
 */
#include "ui/jobs.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/check.h"
#include "app/launcherupdate.h"
#include "app/state.h"
#include "host/discover.h"
#include "host/selfupdate.h"
#include "host/xplane.h"
#include "scenery/manifest.h"
#include "scenery/state.h"
#include "app/winrules.h"

void jobPickFolder() {
  std::string folder, error, current;
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    current = g_app.root;
  }
  // Returns true with an empty folder when the user cancels, and false only when the picker itself
  // failed.
  if (!lumo::browseForRoot(folder, error, current)) {
    LOG("!! " + error);
    return;
  }
  if (folder.empty()) return;  // cancelled
  std::string picked = folder;  // as the user picked it, for the message
  while (picked.size() > 1 && picked.back() == '/') picked.pop_back();
  // Checks run on the canonical form, but the not-X-Plane message names the folder as picked, so
  // "/x/" is shown as "/x".
  folder = lumo::canonicalRoot(folder);
  if (lumo::hasControlChar(folder)) {
    LOG("!! " + folder + ": its path " + lumo::kControlInPath);
    return;
  }
  if (!lumo::looksLikeXPlane(folder)) {
    LOG("!! " + picked + ": " + lumo::whyNotXPlane(folder) + ".");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.root = folder;
    g_app.pluginDir = lumo::pluginDirOf(folder);
    // A fresh scan and a bumped serial make views of the old folder's rows start over; keepListed
    // is cleared with them.
    g_app.scan = lumo::PackScan{};
    ++g_app.scanSerial;
    g_app.keepListed.clear();
  }
  // The folder is in use either way; when it cannot be remembered the next
  // start searches again and, failing, offers Browse as it did this time.
  std::string unremembered;
  (void)lumo::rememberRoot(folder, unremembered);
  refreshLocal(true);
  g_app.say("X-Plane: " + folder);
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.jobName = "matching your scenery packs";
  }
  actionRescan();
}

void jobPlugin() { installLatestPlugin(); }

bool restartNow() {
  const std::string self = lumo::selfPath();
  if (self.empty()) return false;
  std::string host;
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    host = g_app.host;
    port = g_app.port;
  }
  if (!startTrialRestart(lumo::restartArgs(self, host, port))) return false;
  g_app.quitRequested.store(true);
  return true;
}
