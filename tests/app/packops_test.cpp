// Picking a map and excluding a pack: the two pick files on disk, the scan
// in g_app re-classified, the row kept listed, and one log line.
#include "app/packops.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/state.h"
#include "support/tmpdir.h"

namespace {

// Builds a row as a fresh scan leaves it, waiting for a pick. The key and name prefix come from
// the pack name, so both "Alpha Works - Seattle" rows share one key, which the files below show as
// "alphaworks-seattle".
lumo::PackRow row(const std::string& pack, const std::string& icao, std::vector<std::string> pubs) {
  lumo::PackRow r;
  r.file = "/x/Custom Scenery/" + pack + "/Earth nav data/apt.dat";
  r.pack = pack;
  r.packKey = lumo::packKeyOf(pack);
  r.icao = icao;
  r.namePrefix = lumo::namePrefixOf(pack);
  r.publishers = std::move(pubs);
  r.listKnown = true;
  r.status = lumo::kPackNeedsPick;
  return r;
}

// Each test gets a plugin folder inside a new temporary directory that nothing has written yet, so
// neither pick file exists until the code under test writes it.
class PackOps : public ::testing::Test {
 protected:
  tl::TempDir tmp;
  std::string plugin = tmp / "xp/Resources/plugins/Taxilume";

  void SetUp() override { reset(plugin); }
  // Everything is changed under g_app.mtx, so the plugin folder, the scan, the kept set and the
  // log are all swapped as one. Tests call this again with another folder to force failed writes.
  void reset(const std::string& pluginDir) {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.pluginDir = pluginDir;
    g_app.scan = lumo::PackScan{};
    // Two airports of one pack (one key), and a pack of its own.
    g_app.scan.rows = {row("Alpha Works - Seattle", "KSEA", {"Beta", "Gamma"}),
                       row("Alpha Works - Seattle", "KBFI", {"Beta", "Gamma"}),
                       row("Zed Pack", "EGLL", {"Delta", "Epsilon"})};
    g_app.keepListed.clear();
    g_app.log.clear();
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    return g_app.log;
  }
  // Returns a copy taken under the lock, so a later pickPack leaves what the test holds unchanged.
  lumo::PackRow rowAt(size_t i) {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    return g_app.scan.rows[i];
  }
  std::set<size_t> kept() {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    return g_app.keepListed;
  }
  std::string picksFile() { return plugin + "/resources/publishers.json"; }
  std::string dismissedFile() { return plugin + "/resources/launcher_packs.json"; }
};

// Row 0's pick reaches row 1 too, because they share a key, but not row 2. Only the clicked index
// goes into keepListed, and the log line names the clicked row's airport.
TEST_F(PackOps, PickSavesAllPicksInKeyOrderAndAppliesToEveryRowOfThePack) {
  // The existing entries "zzz" and "aaa" are kept, and "bad" is dropped because its value is not a
  // string. The rewrite sorts the keys and indents by two spaces.
  tl::writeFile(picksFile(), R"({"zzz": "Q", "aaa": "", "bad": 3})");
  EXPECT_TRUE(pickPack(0, "Gamma"));
  EXPECT_EQ(tl::readFile(picksFile()), "{\n  \"aaa\": \"\",\n  \"alphaworks-seattle\": \"Gamma\",\n  \"zzz\": \"Q\"\n}");
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(rowAt(i).status, lumo::kPackPicked) << i;
    EXPECT_EQ(rowAt(i).publisher, "Gamma") << i;
  }
  EXPECT_EQ(rowAt(2).status, lumo::kPackNeedsPick);
  EXPECT_EQ(kept(), (std::set<size_t>{0}));
  EXPECT_EQ(log(), (std::vector<std::string>{"KSEA -> Gamma. Press Update & Suppress."}));
}

TEST_F(PackOps, BaseMapPickTakesThePackBackFromTheDismissedList) {
  tl::writeFile(dismissedFile(), R"({"dismissed": ["aaa", "alphaworks-seattle", "zzz"]})");
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    // The rows take their dismissed flag from launcher_packs.json only when reclassified, so this
    // call is what makes row 1 start out dismissed.
    lumo::reclassifyPacks(plugin, g_app.scan);
  }
  ASSERT_TRUE(rowAt(1).dismissed);
  // An empty publisher means the base map. Picking it removes this pack's key from the dismissed
  // list and keeps the other keys in order.
  EXPECT_TRUE(pickPack(1, ""));
  EXPECT_EQ(tl::readFile(picksFile()), "{\n  \"alphaworks-seattle\": \"\"\n}");
  EXPECT_EQ(tl::readFile(dismissedFile()), "{\n  \"dismissed\": [\n    \"aaa\",\n    \"zzz\"\n  ]\n}");
  EXPECT_FALSE(rowAt(0).dismissed);
  EXPECT_EQ(rowAt(0).status, lumo::kPackPicked);
  EXPECT_EQ(rowAt(0).publisher, "");
  EXPECT_EQ(log(), (std::vector<std::string>{"KBFI -> base map. Press Update & Suppress."}));
}

TEST_F(PackOps, MalformedPicksFileIsReplacedByTheNewPick) {
  // The stored text is an unterminated array, so nothing from it is merged, and the file ends up
  // holding only the new pick.
  tl::writeFile(picksFile(), "[\"not\", \"an object\"");
  EXPECT_TRUE(pickPack(2, "Delta"));
  EXPECT_EQ(tl::readFile(picksFile()), "{\n  \"zedpack\": \"Delta\"\n}");
}

TEST_F(PackOps, DismissingKeepsPicksAndWritesKeysInOrder) {
  EXPECT_TRUE(pickPack(0, "Beta"));
  // Row 2 is dismissed first, but its key "zedpack" sorts after "alphaworks-seattle" in the
  // written list.
  EXPECT_TRUE(setPackDismissed(2, true));
  EXPECT_TRUE(setPackDismissed(0, true));  // clicked second, sorts first
  EXPECT_EQ(tl::readFile(dismissedFile()),
            "{\n  \"dismissed\": [\n    \"alphaworks-seattle\",\n    \"zedpack\"\n  ]\n}");
  EXPECT_TRUE(rowAt(1).dismissed);
  // Undismissing through row 0 clears both rows that share its key. The kept set stays {0, 2}, the
  // indices that were clicked.
  EXPECT_TRUE(setPackDismissed(0, false));
  EXPECT_FALSE(rowAt(0).dismissed);
  EXPECT_FALSE(rowAt(1).dismissed);
  // the pick made before is still in force
  EXPECT_EQ(rowAt(0).publisher, "Beta");
  EXPECT_EQ(tl::readFile(picksFile()), "{\n  \"alphaworks-seattle\": \"Beta\"\n}");
  EXPECT_EQ(kept(), (std::set<size_t>{0, 2}));
  EXPECT_EQ(log(), (std::vector<std::string>{"KSEA -> Beta. Press Update & Suppress.", "EGLL: not suppressed.",
                                             "KSEA: not suppressed.", "KSEA: back on the list."}));
}

TEST_F(PackOps, FailedWritesAreLoggedAndLeaveTheRowAsItWasButListed) {
  // A file where the plugin folder's parent should be: nothing can be created below it.
  tl::writeFile(tmp / "blocked", "x");
  const struct {
    const char* what;
    std::string pluginDir;
    bool pick;
    const char* line;
  } cases[] = {
      {"pick, folder not creatable", tmp / "blocked/Taxilume", true,
       "!! could not save that pick - publishers.json was not written."},
      {"dismiss, folder not creatable", tmp / "blocked/Taxilume", false,
       "!! could not save that - launcher_packs.json was not written."},
      {"pick, no plugin folder known", "", true, "!! could not save that pick - publishers.json was not written."},
      {"dismiss, no plugin folder known", "", false, "!! could not save that - launcher_packs.json was not written."},
  };
  for (const auto& c : cases) {
    // Resetting clears the log and the kept set, so each case is judged on its own single line.
    reset(c.pluginDir);
    EXPECT_FALSE(c.pick ? pickPack(2, "Delta") : setPackDismissed(2, true)) << c.what;
    EXPECT_EQ(log(), (std::vector<std::string>{c.line})) << c.what;
    EXPECT_EQ(rowAt(2).status, lumo::kPackNeedsPick) << c.what;
    EXPECT_FALSE(rowAt(2).dismissed) << c.what;
    EXPECT_EQ(kept(), (std::set<size_t>{2})) << c.what;
  }
  // With an empty plugin folder the paths would begin at "/resources", so this checks that nothing
  // was written there.
  EXPECT_FALSE(std::ifstream("/resources/publishers.json").good());
}

TEST_F(PackOps, AnIndexOutsideTheScanDoesNothing) {
  // Index 3 is one past the last of the three rows.
  EXPECT_FALSE(pickPack(3, "Beta"));
  EXPECT_FALSE(setPackDismissed(99, true));
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(kept().empty());
  EXPECT_FALSE(std::ifstream(picksFile()).good());
  EXPECT_FALSE(std::ifstream(dismissedFile()).good());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The pick files are in the X-Plane folder: while another launcher (here a
// process holding the folder's lock) writes there, a pick or a dismissal is
// refused at once, naming what holds it, and nothing is written.
TEST_F(PackOps, AnotherWriterOfTheFolderRefusesThePickAtOnce) {
  const std::string root = tmp / "xp/";
  const std::string lockFile = plugin + "/.taxilume.lock";
  // This text names the holder, and it reappears in the refusal message.
  tl::writeFile(lockFile, "pid 4242, taxilume-cli\n");
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.root = root;
  }
  // flock(1) without forking: the holder becomes `sleep`, with the lock.
  const std::string holdCmd = "exec flock -F '" + lockFile + "' sleep 30";
  // The shell runs in the background, and "echo $!" prints its pid. Because each exec replaces the
  // process, that pid ends up being sleep, which holds the lock.
  FILE* holder = popen(("sh -c \"" + holdCmd + "\" </dev/null >/dev/null 2>&1 & echo $!").c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char pidText[32] = {0};
  ASSERT_NE(fgets(pidText, sizeof pidText, holder), nullptr);
  pclose(holder);
  const pid_t pid = static_cast<pid_t>(std::atol(pidText));
  // The lock is held once flock(1) has become sleep.
  for (int i = 0; i < 200; ++i) {
    const std::string comm = tl::readFile("/proc/" + std::to_string(pid) + "/comm");
    if (comm == "sleep\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both calls together must take under 500 ms, which shows they refuse at once instead of waiting
  // for the lock.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pickPack(0, "Gamma"));
  EXPECT_FALSE(setPackDismissed(2, true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  kill(pid, SIGTERM);
  const std::string refused =
      "!! another launcher holds this X-Plane folder (pid 4242, taxilume-cli) - try again when it has finished";
  EXPECT_EQ(log(), (std::vector<std::string>{refused, refused}));
  EXPECT_FALSE(fs::exists(picksFile()));
  EXPECT_FALSE(fs::exists(dismissedFile()));
  // Clears root so that later tests in the same process do not inherit the lock check.
  std::lock_guard<std::mutex> lock(g_app.mtx);
  g_app.root.clear();
}

}  // namespace
