// The window's own jobs: choosing the X-Plane folder through the desktop's
// picker (a stand-in picker program on PATH answers like the real one), and
// deleting outdated backup copies with their manifest rows.
#include "ui/jobs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/actions.h"
#include "app/state.h"
#include "host/discover.h"
#include "net/text.h"
#include "scenery/files.h"
#include "scenery/manifest.h"
#include "support/tmpdir.h"

namespace {

// The reason a file step failed, shown by the check around it.
std::string why;

// Takes the log under the app mutex and leaves it empty, so each case sees only its own lines.
std::vector<std::string> takeLog() {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  std::vector<std::string> out;
  out.swap(g_app.log);
  return out;
}

// True for anything stat can see, file or folder.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// PATH and the configuration folder pointed into the test's folder for the
// test's duration.
class EnvScope {
 public:
  // Puts bin first on PATH so the picker script there is found before any installed one, and notes
  // whether XDG_CONFIG_HOME was set.
  EnvScope(const std::string& bin, const std::string& cfg) {
    const char* p = std::getenv("PATH");
    oldPath_ = p ? p : "";
    setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
    const char* c = std::getenv("XDG_CONFIG_HOME");
    hadCfg_ = c != nullptr;
    oldCfg_ = c ? c : "";
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  }
  // PATH comes back as an empty value when it was unset before; XDG_CONFIG_HOME is unset again
  // rather than left empty.
  ~EnvScope() {
    setenv("PATH", oldPath_.c_str(), 1);
    if (hadCfg_)
      setenv("XDG_CONFIG_HOME", oldCfg_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::string oldPath_, oldCfg_;
  bool hadCfg_ = false;
};

TEST(PickFolderJob, AdoptsOnlyAnXPlaneFolderAndStaysQuietOnCancel) {
  tl::TempDir tmp;
  const std::string xp = tmp / "X-Plane 12";
  tl::writeFile(xp + "/Resources/version.txt", "12\n");
  tl::writeFile(tmp / "plain/readme.txt", "not a simulator");
  // An X-Plane folder, but a tab in its path could not be kept or shown truly.
  const std::string tabbed = tmp / "X-Plane\t12";
  tl::writeFile(tabbed + "/Resources/version.txt", "12\n");
  // Each case gives the picker script's body, the exact log lines expected and g_app.root
  // afterwards; "/before/" means the old folder was kept.
  const struct {
    const char* what;
    std::string script;  // the stand-in picker's body
    std::vector<std::string> log;
    std::string root;  // g_app.root afterwards
  } cases[] = {
      {"cancelled", "exit 1", {}, "/before/"},
      {"not X-Plane", "echo '" + (tmp / "plain") + "'", {"!! " + (tmp / "plain") + ": that folder holds no X-Plane 12 (no Resources/version.txt, no X-Plane-x86_64)."}, "/before/"},
      {"control character", "printf '%s\\n' '" + tabbed + "'",
       {net::printable("!! " + tabbed + "/: its path " + lumo::kControlInPath, kLogLineMax)}, "/before/"},
      {"accepted", "printf '%s\\n' '" + xp + "'",
       {"X-Plane: " + xp + "/",
        "!! no published maps - scenery packs not matched. Press Update & Suppress to try again."},
       xp + "/"},
  };
  for (const auto& c : cases) {
    // The picker opens in the folder in use, not on its own "Recent" list.
    tl::writeFile(tmp / "bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp / "args") + "'\n" + c.script + "\n");
    // Without the execute bit the PATH lookup would not run the script.
    chmod((tmp / "bin/zenity").c_str(), 0755);
    // Scoped to one case: PATH and the configuration folder are put back at the end of each
    // iteration.
    EnvScope env(tmp / "bin", tmp / "cfg");
    {
      // Every case starts from the same state, a known root and plugin folder, one scan row, one
      // kept-listed index and an empty log, so a kept or cleared state shows.
      std::lock_guard<std::mutex> lock(g_app.mtx);
      g_app.root = "/before/";
      g_app.pluginDir = "/before/Resources/plugins/Taxilume";
      g_app.mapsLoaded = false;
      g_app.scan.rows.assign(1, lumo::PackRow{});
      g_app.keepListed = {0};
      g_app.log.clear();
    }
    jobPickFolder();
    EXPECT_EQ(takeLog(), c.log) << c.what;
    // The picker must have been given --filename=/before/, the folder in use, as an argument of
    // its own.
    EXPECT_NE(tl::readFile(tmp / "args").find("\n--filename=/before/\n"), std::string::npos) << c.what;
    std::lock_guard<std::mutex> lock(g_app.mtx);
    EXPECT_EQ(g_app.root, c.root) << c.what;
    // Only an accepted folder resets the plugin folder, the scan rows and the keep list, and saves
    // the root to xproot.txt.
    if (c.root != "/before/") {
      EXPECT_EQ(g_app.pluginDir, c.root + "Resources/plugins/Taxilume");
      EXPECT_TRUE(g_app.scan.rows.empty());
      EXPECT_TRUE(g_app.keepListed.empty());
      EXPECT_EQ(tl::readFile(tmp / "cfg/Taxilume/xproot.txt"), c.root);
    } else {
      // A cancelled or refused pick leaves the single row set up above.
      EXPECT_EQ(g_app.scan.rows.size(), 1u) << c.what;
    }
  }
}

TEST(DeleteOldCopiesJob, DropsOutdatedCopiesAndOnlyTheirManifestRows) {
  tl::TempDir tmp;
  const std::string root = tmp / "xp/";
  const std::string plugin = root + "Resources/plugins/Taxilume";
  // Two packs, each with an apt.dat and a .taxilume-orig backup of the same contents, so both
  // files have the same size.
  const std::string stale = root + "Custom Scenery/Old Pack/Earth nav data/apt.dat";
  const std::string current = root + "Custom Scenery/Kept Pack/Earth nav data/apt.dat";
  tl::writeFile(root + "Custom Scenery/scenery_packs.ini",
                "SCENERY_PACK Custom Scenery/Old Pack/\nSCENERY_PACK Custom Scenery/Kept Pack/\n");
  for (const std::string& p : {stale, current}) {
    tl::writeFile(p, "I\n1000 Version\n\n1 0 0 0 KXXX test\n99\n");
    tl::writeFile(p + ".taxilume-orig", "I\n1000 Version\n\n99\n");
  }
  int64_t size = 0, mtime = 0;
  // The current file's size and mtime, used for both marks and both manifest rows.
  ASSERT_TRUE(orvel::fileStat(current, size, mtime));
  ASSERT_TRUE(orvel::writeMark(current, size, mtime, why)) << why;   // still as we left it
  // Seven bytes more than the real size, so this mark no longer describes its apt.dat.
  ASSERT_TRUE(orvel::writeMark(stale, size + 7, mtime, why)) << why;  // replaced since
  nlohmann::json manifest = nlohmann::json::array();
  // Both rows carry the same size and mtime, so the rows alone do not tell the two files apart.
  for (const std::string& p : {stale, current})
    manifest.push_back({{"file", p}, {"icao", "KXXX"}, {"backup", p + ".taxilume-orig"}, {"size", size},
                        {"mtime", mtime}, {"sig", "r1"}, {"owner", "t"}, {"quitrestore", false}});
  tl::writeFile(plugin + "/version.txt", "1.0.0");  // the plugin folder exists
  ASSERT_TRUE(orvel::saveManifest(plugin, manifest, why)) << why;
  {
    // The job finds the installation and its manifest through g_app.
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.root = root;
    g_app.pluginDir = plugin;
    g_app.log.clear();
  }

  jobDeleteOldCopies();

  // The log names the stale backup with its reason, then a total of one removed copy.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{
                           "   forgot    " + stale + ".taxilume-orig - the pack was updated since we suppressed it",
                           "Removed 1 outdated copy/copies. Your scenery was not touched."}));
  // The stale backup and its cut mark are gone, its apt.dat stays, and the current pack's backup
  // is untouched.
  EXPECT_FALSE(exists(stale + ".taxilume-orig"));
  EXPECT_FALSE(exists(stale + ".taxilume-cut"));
  EXPECT_TRUE(exists(stale));
  EXPECT_TRUE(exists(current + ".taxilume-orig"));
  // The manifest keeps only the current file's row.
  const nlohmann::json left = orvel::loadManifest(plugin);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["file"], current);
}

}  // namespace
