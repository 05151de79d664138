// End to end through the taxilume-cli binary: real scenery slices, the local
// server, real files, real processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_harness.h"
#include "host/selfupdate.h"
#include "net/text.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(w.error(), "") << "set-up"; }

  // The two apt.dat files, byte for byte.
  std::map<std::string, std::string> scenery() const {
    return {{w.globalApt(), tl::readFile(w.globalApt())}, {w.packApt(), tl::readFile(w.packApt())}};
  }
  bool anyBackup() const {
    return fs::exists(w.globalApt() + ".taxilume-orig") || fs::exists(w.packApt() + ".taxilume-orig");
  }

  tl::CliWorld w;
};

// The summary of a pass, in the order the launcher writes it.
struct Summary {
  int at = -1;  // index of the "Suppressed ..." line
  std::string line;
};

Summary summaryOf(const tl::CliRun& r) {
  Summary s;
  s.at = r.findPrefix("Suppressed ");
  if (s.at >= 0) s.line = r.lines[s.at];
  return s;
}

TEST_F(CliTest, CheckPacksPickSuppressRestore) {
  const std::map<std::string, std::string> original = scenery();

  tl::CliRun r = w.cli({"check"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.at(0), "X-Plane: " + w.root());
  EXPECT_EQ(r.findPrefix("Database: 2 airport(s), "), 1) << r.all();
  const int matching = r.find("Matching your scenery packs...");
  ASSERT_GE(matching, 0) << r.all();
  EXPECT_GT(r.find("   0 of 1 pack airport(s) matched to a map.", matching), matching) << r.all();

  r = w.cli({"packs"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.data.at(0), "ROW\tAIRPORT\tSTATUS\tPUBLISHER\tPACK\tOFFERED") << r.all();
  const int row = r.findDataPrefix("1\tKROC\tneeds a pick\t-\tRochester Pro\t");
  ASSERT_GE(row, 0) << r.all();
  EXPECT_NE(r.data[row].find("Foo Sceneries"), std::string::npos);
  EXPECT_NE(r.data[row].find("Bar Works"), std::string::npos);

  // Usage errors name the problem and touch nothing; the ones only the
  // scan can find come after the start-up's log, on the last line but one.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"pick", "2", "Bar Works"}, {"pick", "1", "Nobody"}, {"pick", "x", ""},
        {"pick", "1"}, {"frobnicate"}, {"--verbose", "status"}}) {
    const tl::CliRun u = w.cli(bad);
    EXPECT_EQ(u.status, 2) << bad[0] << " " << u.all();
    ASSERT_GE(u.lines.size(), 2u) << u.all();
    EXPECT_EQ(u.lines.back(), "Try 'taxilume-cli --help'.") << u.all();
    EXPECT_EQ(u.lines[u.lines.size() - 2].rfind("taxilume-cli: ", 0), 0u) << u.all();
    EXPECT_TRUE(u.data.empty()) << u.all();
  }
  EXPECT_FALSE(fs::exists(w.pluginDir() + "/resources/publishers.json"));

  r = w.cli({"pick", "1", "Bar Works"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "KROC -> Bar Works. Run taxilume-cli suppress.");
  EXPECT_NE(tl::readFile(w.pluginDir() + "/resources/publishers.json").find("\"rochesterpro\": \"Bar Works\""),
            std::string::npos);
  r = w.cli({"packs"});
  EXPECT_GE(r.findDataPrefix("1\tKROC\tpicked\tBar Works\tRochester Pro\t"), 0) << r.all();

  // Without the plugin, nothing would draw the lights a pass takes out: the
  // CLI refuses and touches nothing, unless told to go on.
  w.withoutPlugin = false;
  r = w.cli({"suppress"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_GE(r.findPrefix("!! the Taxilume plugin is not installed"), 0) << r.all();
  EXPECT_LT(r.find("Restoring any previous pass..."), 0) << r.all();
  EXPECT_EQ(scenery(), original);
  w.withoutPlugin = true;

  // The first pass: the summary, in order.
  r = w.cli({"suppress"});
  ASSERT_EQ(r.status, 0) << r.all();
  const Summary first = summaryOf(r);
  ASSERT_GE(first.at, 0) << r.all();
  EXPECT_GE(r.find("Restoring any previous pass..."), 0);
  EXPECT_LT(r.find("Restoring any previous pass..."), first.at);
  int n = first.at + 1;
  EXPECT_EQ(r.lines.at(n++), "   1 add-on pack(s) from their own published map.") << r.all();
  if (r.lines.at(n).find(" light run(s) recorded") != std::string::npos) ++n;
  EXPECT_EQ(r.lines.at(n), "Verified: Taxilume scenery files have been imported.") << r.all();
  EXPECT_EQ(n + 1, static_cast<int>(r.lines.size())) << "no pack is left needing a pick\n" << r.all();
  // KROC in the pack (against Bar Works's map) and LZIB in the global file.
  EXPECT_EQ(first.line.rfind("Suppressed 2 airport(s) across 2 file(s), ", 0), 0u) << first.line;
  const std::map<std::string, std::string> suppressed = scenery();
  EXPECT_NE(suppressed, original);

  r = w.cli({"status"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.hasData("Server    connected")) << r.all();
  EXPECT_TRUE(r.hasData("Sim       X-Plane is not running")) << r.all();
  EXPECT_TRUE(r.hasData("Plugin    Taxilume is not installed")) << r.all();
  EXPECT_TRUE(r.hasData("Scenery   Taxilume modified - lights suppressed (2 airports in 2 file(s))")) << r.all();

  // A second pass restores the first and lands on the same bytes.
  r = w.cli({"suppress"});
  ASSERT_EQ(r.status, 0) << r.all();
  const int restoring = r.find("Restoring any previous pass...");
  ASSERT_GE(restoring, 0) << r.all();
  for (const std::string& f : {w.packApt(), w.globalApt()})
    EXPECT_GT(r.find("   restored  " + f + "  - restored original apt.dat", restoring), restoring) << r.all();
  EXPECT_EQ(summaryOf(r).line, first.line);
  EXPECT_EQ(scenery(), suppressed);

  r = w.cli({"restore"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "Original scenery files have been restored.");
  EXPECT_EQ(scenery(), original);
  EXPECT_FALSE(anyBackup());

  r = w.cli({"restore"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "   (nothing was suppressed)");
}

TEST_F(CliTest, DismissedPackIsLeftAloneAndTakenBack) {
  tl::CliRun r = w.cli({"dismiss", "1"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "KROC: not suppressed.");
  r = w.cli({"packs"});
  EXPECT_GE(r.findDataPrefix("1\tKROC\tneeds a pick, not suppressed\t"), 0) << r.all();

  const std::string pack = tl::readFile(w.packApt());
  r = w.cli({"suppress"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(tl::readFile(w.packApt()), pack) << "a dismissed pack is not rewritten";
  EXPECT_FALSE(r.has("1 scenery pack(s) need a map picked - taxilume-cli packs lists them.")) << r.all();

  r = w.cli({"undismiss", "1"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "KROC: back on the list.");
  r = w.cli({"suppress"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "1 scenery pack(s) need a map picked - taxilume-cli packs lists them.") << r.all();
}

TEST_F(CliTest, SuppressWithTheServerDown) {
  struct Case {
    bool passFirst;
    std::string verdict;
  };
  for (const Case& c : {Case{false, "Nothing was changed - start X-Plane normally."},
                        Case{true, "Your scenery is left exactly as it is - nothing was touched."}}) {
    tl::CliWorld world;
    ASSERT_EQ(world.error(), "");
    if (c.passFirst) {
      const tl::CliRun first = world.cli({"suppress"});
      ASSERT_EQ(first.status, 0) << first.all();
    }
    const std::string global = tl::readFile(world.globalApt());
    world.server().stop();

    const tl::CliRun r = world.cli({"suppress"});
    EXPECT_EQ(r.status, 1) << r.all();
    const int err = r.find("!! no answer from 127.0.0.1");
    ASSERT_GE(err, 0) << r.all();
    EXPECT_EQ(r.lines.back(), c.verdict) << r.all();
    EXPECT_FALSE(r.has("Restoring any previous pass...")) << r.all();
    EXPECT_EQ(tl::readFile(world.globalApt()), global);
  }
}

// A pass that used taxi networks signs with the maps' revision + "+" + a
// hash; that is still the current map, not an older one.
TEST_F(CliTest, StatusTellsAPassFromAnOlderMap) {
  ASSERT_EQ(w.cli({"suppress"}).status, 0);
  const std::string manifestPath = w.pluginDir() + "/orvel_manifest.json";
  // KROC needs a pick and is left alone: only LZIB in the global file.
  const std::string suppressedRow = "Scenery   Taxilume modified - lights suppressed (1 airports in 1 file(s))";
  for (const auto& [sig, older] : std::vector<std::pair<std::string, bool>>{
           {"r1", false}, {"r1+1600c686a476", false}, {"r0", true}, {"r0+1600c686a476", true}, {"r10", true}}) {
    nlohmann::json m = nlohmann::json::parse(tl::readFile(manifestPath));
    for (auto& row : m) row["sig"] = sig;
    tl::writeFile(manifestPath, m.dump(2));
    const tl::CliRun r = w.cli({"status"});
    EXPECT_TRUE(r.hasData(suppressedRow + (older ? " from an older map" : ""))) << sig << "\n" << r.all();
  }
}

// A program started from inside the X-Plane folder counts as X-Plane.
TEST_F(CliTest, SceneryIsLockedWhileAProgramRunsFromTheFolder) {
  const std::string sleeper = w.root() + "bin/xp-helper";
  fs::create_directories(w.root() + "bin");
  fs::copy_file("/bin/sleep", sleeper);
  const std::map<std::string, std::string> before = scenery();

  pid_t pid = 0;
  std::string exe = sleeper, secs = "120";
  char* argv[] = {exe.data(), secs.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, sleeper.c_str(), nullptr, nullptr, argv, nullptr), 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  // Wait (without a clock) until the helper has really become that program.
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == sleeper) break;
    usleep(1000);
  }

  for (const char* cmd : {"suppress", "restore"}) {
    const tl::CliRun r = w.cli({cmd});
    EXPECT_EQ(r.status, 1) << cmd << "\n" << r.all();
    EXPECT_EQ(r.lines.back(), "!! X-Plane is running. Close it first.") << r.all();
  }
  EXPECT_EQ(scenery(), before);
  EXPECT_FALSE(anyBackup());
  const tl::CliRun r = w.cli({"status"});
  EXPECT_TRUE(r.hasData("Sim       X-Plane is running - scenery is locked")) << r.all();
}

// A real zip made with the system's zip: Taxilume/lin_x64/Taxilume.xpl.
std::string makePluginZip(const tl::TempDir& dir) {
  std::string xpl(4096, '\0');
  unsigned x = 12345;
  for (char& c : xpl) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);  // incompressible
  tl::writeFile(dir / "pkg/Taxilume/lin_x64/Taxilume.xpl", xpl);
  const std::string cmd = "cd '" + dir.path() + "/pkg' && zip -qr ../plugin.zip Taxilume";
  return std::system(cmd.c_str()) == 0 ? dir / "plugin.zip" : std::string();
}

TEST(CliPluginTest, InstallsThePublishedPluginOnlyOnOriginalScenery) {
  tl::TempDir pkg;
  const std::string zip = makePluginZip(pkg);
  ASSERT_NE(zip, "");
  tl::CliWorld w(zip, "1.4.2");
  ASSERT_EQ(w.error(), "");

  tl::CliRun r = w.cli({"status"});
  EXPECT_TRUE(r.hasData("Plugin    Taxilume is not installed -> 1.4.2 available")) << r.all();

  // A pass in force keeps the plugin as it is.
  ASSERT_EQ(w.cli({"suppress"}).status, 0);
  r = w.cli({"install-plugin"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_EQ(r.lines.back(), "!! the scenery is still suppressed - restore it before changing the plugin");
  ASSERT_EQ(w.cli({"restore"}).status, 0);

  r = w.cli({"install-plugin"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "Installed Taxilume 1.4.2.");
  EXPECT_EQ(tl::readFile(w.pluginDir() + "/version.txt"), "1.4.2");
  r = w.cli({"status"});
  EXPECT_TRUE(r.hasData("Plugin    Taxilume 1.4.2")) << r.all();
  EXPECT_TRUE(fs::is_empty(w.path("home/.cache/taxilume"))) << "the working folder is gone again";

  // The window offers no older plugin; neither does the command line,
  // unless asked to by name.
  const std::string release = tl::readFile(w.path("srv/releases/xplane.json"));
  const auto republish = [&](const std::string& from, const std::string& to) {
    std::string doc = release;
    doc.replace(doc.find("\"" + from + "\""), from.size() + 2, "\"" + to + "\"");
    tl::writeFile(w.path("srv/releases/xplane.json"), doc);
  };
  republish("1.4.2", "1.3.0");
  r = w.cli({"install-plugin"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_EQ(r.lines.back(),
            "!! the published plugin 1.3.0 is older than the installed 1.4.2 - not installed (--force installs it anyway)");
  EXPECT_EQ(tl::readFile(w.pluginDir() + "/version.txt"), "1.4.2");
  r = w.cli({"install-plugin", "--force"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "Installed Taxilume 1.3.0.");
  EXPECT_EQ(tl::readFile(w.pluginDir() + "/version.txt"), "1.3.0");
  republish("1.4.2", "1.3.0");
  r = w.cli({"install-plugin"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "Taxilume 1.3.0 is already installed.");
}

// The same single-instance lock as the launcher window: while it is held,
// the tool gives up after the lock's retries, runs nothing, and says so with
// a status of its own.
TEST_F(CliTest, WaitsForTheLauncherLockThenGivesUp) {
  const std::string lockPath = w.path("tmp/taxilume-launcher-" + std::to_string(::getuid()) + ".lock");
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const tl::CliRun r = w.cli({"suppress"});
  close(fd);
  EXPECT_EQ(r.status, 3) << r.all();
  EXPECT_EQ(r.err, "Taxilume Launcher is already running.\n");
  EXPECT_TRUE(r.data.empty()) << r.all();
  EXPECT_FALSE(anyBackup());
}

// ---- launch -------------------------------------------------------------

// A stand-in for X-Plane: records its pid, session and working directory,
// then does what `tail` says.
void writeStandIn(const tl::CliWorld& w, const std::string& tail) {
  const std::string exe = w.root() + "X-Plane-x86_64";
  tl::writeFile(exe,
                "#!/bin/sh\n"
                "set -- $(cat /proc/$$/stat | sed 's/.*) //')\n"  // fields after the command name
                "echo \"$$ $4 $(pwd)\" > \"" + w.path("started.txt") + "\"\n" + tail);
  chmod(exe.c_str(), 0755);
  tl::writeFile(w.pluginDir() + "/lin_x64/Taxilume.xpl", "plugin");
}

struct Started {
  pid_t pid = 0;
  pid_t sid = 0;
  std::string cwd;
};

Started readStarted(const tl::CliWorld& w) {
  Started s;
  FILE* f = std::fopen(w.path("started.txt").c_str(), "r");
  if (!f) return s;
  char cwd[4096] = {0};
  int pid = 0, sid = 0;
  if (std::fscanf(f, "%d %d %4095[^\n]", &pid, &sid, cwd) == 3) s = Started{pid, sid, cwd};
  std::fclose(f);
  return s;
}

void endSession(pid_t sid) {
  if (sid > 0) kill(-sid, SIGKILL);
}

TEST_F(CliTest, LaunchStartsXPlaneInItsOwnSessionAndCloses) {
  fs::copy_file("/bin/sleep", w.root() + "xp-sleep");
  writeStandIn(w, "echo started > Log.txt\nexec ./xp-sleep 300\n");

  const tl::CliRun r = w.cli({"launch"});
  const Started s = readStarted(w);
  endSession(s.sid);
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_GE(summaryOf(r).at, 0) << "the scenery is prepared first\n" << r.all();
  const int starting = r.find("X-Plane is starting - waiting for it to come up...");
  ASSERT_GE(starting, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "X-Plane is running. Closing the launcher.");
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(s.sid, s.pid) << "started in a session of its own";
  EXPECT_EQ(s.cwd + "/", w.root());
}

TEST_F(CliTest, LaunchWaitEndsOnLogTxtOrTimesOut) {
  struct Case {
    std::string tail;  // what the stand-in does after recording itself
    int status;
    std::string last;
  };
  // The stand-ins stay under /bin/sh, outside the folder, so only Log.txt
  // can tell that they came up.
  const std::vector<Case> cases = {
      {"echo started > Log.txt\nsleep 300\n", 0, "X-Plane is running. Closing the launcher."},
      {"sleep 300\n", 1,
       "!! X-Plane did not come up within three minutes. Run taxilume-cli restore if you are done."},
  };
  for (const Case& c : cases) {
    tl::CliWorld world;
    ASSERT_EQ(world.error(), "");
    writeStandIn(world, c.tail);
    const tl::CliRun r = world.cli({"launch"}, TL_CLI_FASTWAIT);
    endSession(readStarted(world).sid);
    EXPECT_EQ(r.status, c.status) << r.all();
    EXPECT_EQ(r.lines.back(), c.last) << r.all();
  }
}

// A --root that is not an X-Plane 12 folder is refused before anything is
// asked or written, and the folder remembered from before stays remembered.
TEST(CliRootTest, OnlyAnXPlaneFolderIsTaken) {
  tl::TempDir pkg;
  const std::string zip = makePluginZip(pkg);
  ASSERT_NE(zip, "");
  tl::CliWorld w(zip, "1.2.0");  // a published plugin: install-plugin would install it
  ASSERT_EQ(w.error(), "");
  fs::create_directories(w.path("empty"));
  const std::string host = "127.0.0.1:" + std::to_string(w.port());
  const std::string remembered = w.configDir() + "/xproot.txt";
  tl::writeFile(remembered, w.root());

  struct Case {
    std::string given, why;
  };
  const std::vector<Case> refused = {
      {w.path("X-Plane 21"), "there is no such folder."},
      {"~/X-Plane 12", "there is no such folder - a ~ inside quotes is not your home folder; leave it outside the "
                       "quotes."},
      {w.globalApt(), "that is a file, not a folder."},
      {w.path("empty"), "that folder holds no X-Plane 12 (no Resources/version.txt, no X-Plane-x86_64)."},
      // An X-Plane folder all the same, but a line break in its path could
      // be neither remembered whole nor shown truly.
      {w.path("X-Plane\n12"), "its path holds a control character (a line break or a tab, say), which the "
                               "launcher cannot keep - rename the folder."},
  };
  tl::writeFile(w.path("X-Plane\n12/Resources/version.txt"), "12\n");
  const std::string global = tl::readFile(w.globalApt());
  for (const Case& c : refused) {
    for (const char* cmd : {"install-plugin", "suppress"}) {
      w.server().resetCounts();
      const tl::CliRun r = w.run({"--host", host, "--root", c.given, cmd});
      EXPECT_EQ(r.status, 1) << c.given << " " << cmd << "\n" << r.all();
      EXPECT_EQ(r.lines, (std::vector<std::string>{net::printable("!! --root " + c.given + ": " + c.why, 2000),
                                                   "!! X-Plane 12 was not found. Use --root DIR to point at it."}))
          << r.all();
      EXPECT_EQ(w.server().requests(), 0) << c.given;
    }
  }
  // Nothing was made anywhere: not at the typo, not in a literal ./~, not
  // below the file or in the empty folder; the remembered folder is kept.
  EXPECT_FALSE(fs::exists(w.path("X-Plane 21")));
  EXPECT_FALSE(fs::exists(w.cwd() + "/~"));
  EXPECT_EQ(tl::readFile(w.globalApt()), global);
  EXPECT_TRUE(fs::is_empty(w.path("empty")));
  EXPECT_EQ(tl::readFile(remembered), w.root());

  // The real folder, named without its trailing slash, is taken and remembered.
  tl::writeFile(remembered, "/elsewhere/");
  std::string bare = w.root();
  bare.pop_back();
  const tl::CliRun r = w.run({"--host", host, "--root", bare, "install-plugin"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.at(0), "X-Plane: " + w.root());
  EXPECT_TRUE(r.has("Installed Taxilume 1.2.0.")) << r.all();
  EXPECT_EQ(tl::readFile(remembered), w.root());
}

// The options' other forms and places, and usage errors that stop before
// anything runs: one line naming the problem, no request, no configuration
// written, nothing on standard output.
TEST_F(CliTest, OptionsAndUsageErrors) {
  const std::string host = "127.0.0.1:" + std::to_string(w.port());
  struct Bad {
    std::vector<std::string> args;
    std::string why;
  };
  const std::vector<Bad> bad = {
      {{"--rot", w.root(), "status"}, "unknown option --rot"},
      {{"--root"}, "--root needs the X-Plane 12 folder"},
      {{"--root=", "status"}, "--root needs the X-Plane 12 folder"},
      {{"status", "--root"}, "--root needs the X-Plane 12 folder"},
      {{"--host", host, "--root", w.root()}, "no command given"},
      {{"--root", w.root(), "status", "now"}, "status takes 0 argument(s), not 1"},
      {{"--root", w.root(), "suppress", "--json"}, "suppress has no --json output"},
      {{"--root", w.root(), "pick", "x", "Bar Works"},
       "ROW must be a row number from `taxilume-cli packs` (1, 2, ...), not \"x\""},
      {{"--root", w.root(), "dismiss", "0"}, "ROW must be a row number from `taxilume-cli packs` (1, 2, ...), not \"0\""},
      {{"--root", w.root(), "undismiss", "1x"},
       "ROW must be a row number from `taxilume-cli packs` (1, 2, ...), not \"1x\""},
      // After the command an option is still an option, never an airport.
      {{"preview", "--rot", w.root(), "LOWI"}, "unknown option --rot"},
      {{"help", "frobnicate"}, "no command frobnicate to help with"},
      {{"frobnicate", "--help"}, "unknown command frobnicate"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"--host", host};
    args.insert(args.end(), b.args.begin(), b.args.end());
    const tl::CliRun r = w.run(args);
    EXPECT_EQ(r.status, 2) << r.all();
    EXPECT_EQ(r.err, "taxilume-cli: " + b.why + "\nTry 'taxilume-cli --help'.\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(w.server().requests(), 0);
  EXPECT_FALSE(fs::exists(w.configDir()));

  tl::CliRun r = w.run({"--version"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.data.size(), 2u) << r.all();
  EXPECT_EQ(r.data[0], std::string("taxilume-cli ") + lumo::kLauncherVersion);
  EXPECT_NE(r.data[1].find("License"), std::string::npos) << r.data[1];
  EXPECT_EQ(r.err, "");
  r = w.run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data.at(0), "usage: taxilume-cli [OPTIONS] COMMAND [ARGS]");
  EXPECT_NE(r.out.find("  forget-outdated "), std::string::npos);
  EXPECT_EQ(r.err, "");

  // A command's help, asked for either way, with any options around it.
  for (const std::vector<std::string>& ask :
       {std::vector<std::string>{"help", "preview"}, {"preview", "--help"}, {"--root", "/nowhere", "preview", "-h"}}) {
    r = w.run(ask);
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.data.at(0), "usage: taxilume-cli [OPTIONS] preview [--json] [ICAO...]") << r.all();
    EXPECT_NE(r.out.find("writes nothing"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(w.run({"help"}).data.at(0), "usage: taxilume-cli [OPTIONS] COMMAND [ARGS]");

  // Options before, between and after the words, in both forms.
  for (const std::vector<std::string>& where :
       {std::vector<std::string>{"--root=" + w.root(), "--host=" + host, "status"},
        {"status", "--root", w.root(), "--host", host}, {"--host", host, "status", "--root=" + w.root()}}) {
    r = w.run(where);
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.lines.at(0), "X-Plane: " + w.root());
    EXPECT_TRUE(r.hasData("Server    connected")) << r.all();
  }
}

// Standard output holds the data and nothing else; --quiet leaves only the
// warnings and errors of the log.
TEST_F(CliTest, StreamsKeepDataAndLogApart) {
  const tl::CliRun packs = w.cli({"packs"});
  ASSERT_EQ(packs.status, 0) << packs.all();
  EXPECT_EQ(packs.data, (std::vector<std::string>{"ROW\tAIRPORT\tSTATUS\tPUBLISHER\tPACK\tOFFERED",
                                                  packs.data.at(1)}));
  EXPECT_GE(packs.find("Matching your scenery packs..."), 0) << packs.all();

  const tl::CliRun quiet = w.cli({"--quiet", "packs"});
  EXPECT_EQ(quiet.data, packs.data);
  EXPECT_EQ(quiet.err, "");

  for (const char* cmd : {"suppress", "restore"}) {
    const tl::CliRun r = w.cli({cmd});
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_GE(r.findPrefix(std::string(cmd) == "suppress" ? "Suppressed " : "Original scenery files"), 0) << r.all();
  }

  // Quiet and failing: the reason still shows, and only it.
  w.server().stop();
  const tl::CliRun down = w.cli({"suppress", "-q"});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.out, "");
  ASSERT_FALSE(down.lines.empty());
  for (const std::string& l : down.lines) EXPECT_EQ(l.rfind("!", 0), 0u) << down.all();
  EXPECT_GE(down.find("!! no answer from 127.0.0.1"), 0) << down.all();
}

// --json: one document on standard output, field for field what the text
// says, in the same state of the world.
TEST_F(CliTest, JsonDocumentsSayWhatTheTextSays) {
  ASSERT_EQ(w.cli({"pick", "1", "Bar Works"}).status, 0);
  ASSERT_EQ(w.cli({"suppress"}).status, 0);

  const tl::CliRun text = w.cli({"status"});
  const tl::CliRun json = w.cli({"status", "--json"});
  ASSERT_EQ(json.status, 0) << json.all();
  const nlohmann::json s = nlohmann::json::parse(json.out);
  EXPECT_EQ(s["schema"], 1);
  EXPECT_EQ(s["ok"], true);
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_TRUE(text.hasData("X-Plane   " + s["xplane"]["root"].get<std::string>())) << text.all();
  EXPECT_EQ(s["xplane"]["found"], true);
  EXPECT_EQ(s["plugin"]["installed"], false);
  EXPECT_TRUE(s["plugin"]["version"].is_null());
  EXPECT_TRUE(text.hasData("Plugin    Taxilume is not installed" +
                           (s["plugin"]["update_available"] == true
                                ? " -> " + s["plugin"]["latest"].get<std::string>() + " available"
                                : std::string())))
      << text.all();
  EXPECT_EQ(s["server"]["connected"], true);
  EXPECT_EQ(s["server"]["maps_rev"], "r1");
  EXPECT_TRUE(text.hasData("Server    connected"));
  EXPECT_EQ(s["scenery"]["state"], "suppressed");
  EXPECT_EQ(s["scenery"]["older_map"], false);
  EXPECT_TRUE(text.hasData("Scenery   Taxilume modified - lights suppressed (" +
                           std::to_string(s["scenery"]["airports"].get<int>()) + " airports in " +
                           std::to_string(s["scenery"]["files"].get<int>()) + " file(s))"))
      << text.all();
  EXPECT_EQ(s["sim"]["running"], false);
  EXPECT_TRUE(text.hasData("Sim       X-Plane is not running"));
  EXPECT_EQ(s["outdated"], nlohmann::json::array());
  EXPECT_EQ(text.findDataPrefix("Outdated"), -1);

  const tl::CliRun packsText = w.cli({"packs"});
  const tl::CliRun packsJson = w.cli({"--json", "packs"});
  ASSERT_EQ(packsJson.status, 0) << packsJson.all();
  const nlohmann::json p = nlohmann::json::parse(packsJson.out);
  EXPECT_EQ(p["ok"], true);
  ASSERT_EQ(p["packs"].size(), packsText.data.size() - 1) << packsText.all();
  const nlohmann::json& row = p["packs"][0];
  EXPECT_EQ(row["row"], 1);
  EXPECT_EQ(row["status"], "picked");
  EXPECT_EQ(row["suppressed"], true);
  EXPECT_EQ(row["has_map"], true);
  std::string offered;
  for (const auto& o : row["offered"]) offered += (offered.empty() ? "" : ", ") + o.get<std::string>();
  EXPECT_EQ(packsText.data[1], "1\t" + row["airport"].get<std::string>() + "\tpicked\t" +
                                   row["publisher"].get<std::string>() + "\t" + row["pack"].get<std::string>() +
                                   "\t" + offered);

  // The preview: the document against the log of the same run.
  const tl::CliRun pv = w.cli({"preview", "--json"});
  ASSERT_EQ(pv.status, 0) << pv.all();
  const nlohmann::json d = nlohmann::json::parse(pv.out);
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(d["written"], false);
  const nlohmann::json& sum = d["summary"];
  EXPECT_GE(pv.findPrefix("Would suppress " + std::to_string(sum["airports"].get<int>()) + " airport(s) across " +
                          std::to_string(sum["files"].get<int>()) + " file(s), " +
                          std::to_string(sum["exclusions"].get<int>()) + " exclusion(s)."),
            0)
      << pv.all();
  if (sum["taken_runs"].get<int>() > 0) {
    EXPECT_TRUE(pv.has("   " + std::to_string(sum["taken_runs"].get<int>()) +
                       " light run(s) would be recorded to put back while nobody is controlling."))
        << pv.all();
  }
  ASSERT_EQ(d["airports"].size(), 2u) << pv.out;
  for (const auto& a : d["airports"]) {
    const std::string code = a["airport"];
    EXPECT_TRUE(pv.has("   " + code + "  " + std::to_string(a["exclusions"].get<int>()) + " exclusion(s), " +
                       std::to_string(a["taken_runs"].get<int>()) + " light run(s) to record") ||
                pv.has("   " + code + "  nothing lit to take"))
        << code << "\n" << pv.all();
    EXPECT_EQ(a["file"], code == "KROC" ? w.packApt() : w.globalApt());
    EXPECT_EQ(a["map"], code == "KROC" ? "Bar Works's map" : "base map");
  }
  // And the table says the same.
  const tl::CliRun table = w.cli({"preview"});
  ASSERT_EQ(table.data.size(), 3u) << table.all();
  EXPECT_EQ(table.data[0], "AIRPORT\tMAP\tEXCLUSIONS\tRUNS\tKEPT\tFILE");
  const nlohmann::json& first = d["airports"][0];
  EXPECT_EQ(table.data[1], first["airport"].get<std::string>() + "\t" + first["map"].get<std::string>() + "\t" +
                               std::to_string(first["exclusions"].get<int>()) + "\t" +
                               std::to_string(first["taken_runs"].get<int>()) + "\t" +
                               std::to_string(first["kept_stretches"].get<int>()) + "\t" +
                               first["file"].get<std::string>());
}

// A failing --json command still prints its document, with the reason.
TEST_F(CliTest, JsonDocumentOnFailure) {
  w.server().stop();
  struct Case {
    std::string cmd, error;
  };
  for (const Case& c : {Case{"packs", "no published maps - the scenery packs were not matched"},
                        Case{"preview", "Nothing to compare without the published maps - nothing was read or written."}}) {
    const tl::CliRun r = w.cli({c.cmd, "--json"});
    EXPECT_EQ(r.status, 1) << r.all();
    const nlohmann::json d = nlohmann::json::parse(r.out);
    EXPECT_EQ(d["ok"], false);
    EXPECT_EQ(d["error"], c.error) << r.all();
  }
  const tl::CliRun refused = w.run({"--root", w.path("nowhere"), "status", "--json"});
  EXPECT_EQ(refused.status, 1);
  const nlohmann::json d = nlohmann::json::parse(refused.out);
  EXPECT_EQ(d["ok"], false);
  EXPECT_EQ(d["xplane"]["found"], false);
  EXPECT_EQ(d["error"], "X-Plane 12 was not found. Use --root DIR to point at it.");
}

// forget-outdated: the copies of files a scenery update replaced go; the
// scenery itself stays as the update left it.
TEST_F(CliTest, ForgetOutdatedDeletesOnlyTheOldCopies) {
  ASSERT_EQ(w.cli({"suppress"}).status, 0);
  ASSERT_TRUE(fs::exists(w.globalApt() + ".taxilume-orig"));
  // The update: new bytes (the original's bytes again would read as the
  // original itself, with nothing outdated about it).
  const std::string updated = tl::readFile(w.globalApt() + ".taxilume-orig") + "\n";
  tl::writeFile(w.globalApt(), updated);
  fs::last_write_time(w.globalApt(), fs::last_write_time(w.globalApt()) + std::chrono::seconds(2));

  tl::CliRun r = w.cli({"status"});
  EXPECT_TRUE(r.hasData("Outdated  1 file(s) updated since they were suppressed - taxilume-cli forget-outdated "
                    "deletes Taxilume's old copies"))
      << r.all();
  r = w.cli({"forget-outdated"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "Removed 1 outdated copy/copies. Your scenery was not touched.") << r.all();
  EXPECT_FALSE(fs::exists(w.globalApt() + ".taxilume-orig"));
  EXPECT_FALSE(fs::exists(w.globalApt() + ".taxilume-cut"));
  EXPECT_EQ(tl::readFile(w.globalApt()), updated);
  r = w.cli({"status"});
  EXPECT_EQ(r.findDataPrefix("Outdated"), -1) << r.all();
}

}  // namespace

namespace {

// SIGTERM at several moments of "suppress" (the first, and a second one that
// first undoes the first): the program ends at once while it only reads,
// and otherwise once what it writes is complete. Either way the scenery is
// recorded as it is on disk, status tells it truly, and restore brings every
// byte back.
// SIGHUP (the terminal closed) and SIGINT are endings like SIGTERM; the
// table spreads the three over the moments.
TEST(CliStopTest, SigtermNeverLeavesAnUnrecordedRewrite) {
  struct Moment {
    bool second;
    std::string text;
    int sig;
  };
  const std::vector<Moment> moments = {
      {false, "Fetching the published maps from ", SIGTERM},
      {false, "Matching your scenery packs...", SIGHUP},
      {false, "Rochester Pro/Earth nav data/apt.dat  - ", SIGINT},
      {false, "Global Airports/Earth nav data/apt.dat  - ", SIGHUP},  // cut and recorded, the taken record to come
      {true, "Restoring any previous pass...", SIGTERM},
      {true, "   restored  ", SIGHUP},
      {true, "Global Airports/Earth nav data/apt.dat  - ", SIGINT},
  };
  for (const auto& [second, moment, sig] : moments) {
    SCOPED_TRACE((second ? "second suppress, at " : "first suppress, at ") + moment + " signal " +
                 std::to_string(sig));
    tl::CliWorld w;
    ASSERT_EQ(w.error(), "");
    const std::map<std::string, std::string> original = {{w.globalApt(), tl::readFile(w.globalApt())},
                                                         {w.packApt(), tl::readFile(w.packApt())}};
    if (second) {
      ASSERT_EQ(w.cli({"suppress"}).status, 0);
    }
    tl::CliRun r;
    {
#ifdef TL_FAILSHIM
      // The taken record's rename waits a while, so the signal lands while
      // the pass is still writing (the global file cut, its record not yet
      // complete) wherever the moment is before it.
      const tl::Preload shim(TL_FAILSHIM);
      setenv("TL_SHIM_SLOW_RENAME", "tlm_taken.json.taxilume-part:400", 1);
#endif
      r = w.cli({"suppress"}, "", moment, sig);
      unsetenv("TL_SHIM_SLOW_RENAME");
    }
    EXPECT_TRUE(r.status == 128 + sig || r.status == 0) << r.status << "\n" << r.all();
    ASSERT_TRUE(r.findPrefix(moment) >= 0 || r.all().find(moment) != std::string::npos) << r.all();

    bool changed = false;
    for (const auto& [path, bytes] : original) changed = changed || tl::readFile(path) != bytes;
    const std::string manifest = w.pluginDir() + "/orvel_manifest.json";
    if (changed) {
      // Recorded: the manifest names the file and the taken record exists.
      EXPECT_TRUE(fs::exists(manifest) && tl::readFile(manifest).find(w.globalApt()) != std::string::npos)
          << r.all();
      EXPECT_TRUE(fs::exists(w.pluginDir() + "/tlm_taken.json")) << r.all();
    }
    const tl::CliRun status = w.cli({"status"});
    EXPECT_EQ(status.findDataPrefix("Scenery   Taxilume modified") >= 0, changed) << status.all();

    const tl::CliRun back = w.cli({"restore"});
    EXPECT_EQ(back.status, 0) << back.all();
    for (const auto& [path, bytes] : original) EXPECT_EQ(tl::readFile(path), bytes) << path;
    EXPECT_FALSE(fs::exists(w.globalApt() + ".taxilume-orig"));
  }
}

// The Scenery row follows the files, not the manifest alone: an outdated
// file is not suppressed, and a cut file the manifest lost still is.
TEST(CliStopTest, StatusFollowsTheFiles) {
  tl::CliWorld w;
  ASSERT_EQ(w.error(), "");
  ASSERT_EQ(w.cli({"suppress"}).status, 0);
  const std::string modified = "Scenery   Taxilume modified - lights suppressed (1 airports in 1 file(s))";
  EXPECT_TRUE(w.cli({"status"}).hasData(modified));

  // The manifest lost: the cut file still counts (its airports are unknown).
  const std::string manifest = w.pluginDir() + "/orvel_manifest.json";
  const std::string rows = tl::readFile(manifest);
  tl::writeFile(manifest, "[]");
  tl::CliRun r = w.cli({"status"});
  // (Which map cut it is unknown without its rows, so it may read as older.)
  EXPECT_GE(r.findDataPrefix("Scenery   Taxilume modified - lights suppressed (0 airports in 1 file(s))"), 0) << r.all();

  // A scenery update replaced the file: nothing is suppressed there.
  tl::writeFile(manifest, rows);
  tl::writeFile(w.globalApt(), tl::readFile(w.globalApt()) + "\n");
  r = w.cli({"status"});
  EXPECT_TRUE(r.hasData("Scenery   Original - lights not suppressed")) << r.all();
}

}  // namespace

namespace {

// The case that once left a user stuck: a copy beside the global apt.dat
// that no cut mark or manifest row explains, differing from it. Every
// command tells it with the same sentence (never blaming a cut that did not
// happen), verify counts it, and forget-outdated is the way out.
TEST_F(CliTest, AnUnexplainedOldCopyIsToldAlikeEverywhereAndForgotten) {
  const std::string g = w.globalApt();
  const std::string current = tl::readFile(g);
  tl::writeFile(g + ".taxilume-orig", current + "an older edition\n");
  const std::string says =
      g + " differs from the copy at " + g +
      ".taxilume-orig, and no Taxilume cut mark or record explains that copy - Taxilume never cut this file as it "
      "is now. If the copy is the original you want, put it back by hand; otherwise delete it with forget-outdated "
      "(\"Delete the old copies\" in the window) before suppressing again.";

  tl::CliRun r = w.cli({"preview"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_TRUE(r.has("!! A suppress would stop: " + g + ": " + says)) << r.all();
  r = w.cli({"suppress"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_TRUE(r.has("   unknown   " + says)) << r.all();
  EXPECT_EQ(r.lines.back(), "!! " + g + ": " + says) << r.all();
  EXPECT_EQ(tl::readFile(g), current);
  r = w.cli({"restore"});
  EXPECT_TRUE(r.has("   unknown   " + says)) << r.all();
  EXPECT_EQ(tl::readFile(g), current);
  r = w.cli({"status"});
  EXPECT_TRUE(r.hasData("Scenery   Original - lights not suppressed")) << r.all();
  EXPECT_GE(r.findDataPrefix("Outdated  1 file(s) "), 0) << r.all();
  r = w.cli({"verify"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_TRUE(r.hasData("!! unknown    " + g + "  - changed since - a copy no record explains; restore refuses it - "
                    "leaves it as it is. " + says))
      << r.all();
  ASSERT_FALSE(r.data.empty()) << r.all();
  EXPECT_EQ(r.data.back(), "verify: 1 problem(s)");

  r = w.cli({"forget-outdated"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_FALSE(fs::exists(g + ".taxilume-orig"));
  EXPECT_EQ(tl::readFile(g), current);
  ASSERT_EQ(w.cli({"suppress"}).status, 0);
  r = w.cli({"verify"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.hasData("   suppressed " + g + "  - suppressed by this installation (1 manifest row(s)); restore puts "
                    "the original back"))
      << r.all();
  ASSERT_FALSE(r.data.empty()) << r.all();
  EXPECT_EQ(r.data.back(), "verify: 2 file(s), all consistent");
}

// verify only reads: it runs while another launcher holds the lock, and
// leaves every byte and every file as it found them - transients included,
// which it reports.
TEST_F(CliTest, VerifyReadsOnlyAndTakesNoLock) {
  ASSERT_EQ(w.cli({"suppress"}).status, 0);
  tl::writeFile(w.packApt() + ".taxilume-tmp", "half a rewrite");
  const std::string lockPath = w.path("tmp/taxilume-launcher-" + std::to_string(::getuid()) + ".lock");
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto before = tl::listing(w.root());
  const tl::CliRun r = w.cli({"verify"});
  close(fd);
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_TRUE(r.hasData("!! transient  " + w.packApt() + ".taxilume-tmp  - transient left over; restore removes it. " +
                    w.packApt() + ".taxilume-tmp is left over from an interrupted run"))
      << r.all();
  ASSERT_FALSE(r.data.empty()) << r.all();
  EXPECT_EQ(r.data.back(), "verify: 1 problem(s)");
  EXPECT_EQ(tl::listing(w.root()), before);
}

// When the taken record cannot be written, nothing says it was: no
// "recorded", no "Verified", and the command fails.
TEST_F(CliTest, AFailedTakenRecordIsNeverReportedAsWritten) {
  // A folder where the record goes: the rename over it fails.
  fs::create_directories(w.pluginDir() + "/tlm_taken.json/in the way");
  const tl::CliRun r = w.cli({"suppress"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_TRUE(r.has("!! could not record what was darkened - the field will be dark when nobody is controlling"))
      << r.all();
  EXPECT_GE(r.findPrefix("Suppressed 1 airport(s) across 1 file(s), "), 0) << r.all();
  EXPECT_EQ(r.lines.back(), "!! The scenery is suppressed, but the lights it took were not recorded for the plugin. "
                            "Run taxilume-cli suppress again to record them.");
  for (const std::string& l : r.lines) {
    EXPECT_EQ(l.find("recorded to put back"), std::string::npos) << l;
    EXPECT_EQ(l.find("Verified"), std::string::npos) << l;
  }
}

}  // namespace

namespace {

// `cp -a` of a suppressed X-Plane folder, then the commands run in the copy:
// status tells the original's rows once, restore puts back only the copy's
// files, and a pass in the copy goes ahead whatever the original does
// meanwhile - the original is not touched by a single byte.
TEST_F(CliTest, ACopiedXPlaneFolderKeepsToItsOwnFiles) {
  ASSERT_EQ(w.cli({"suppress"}).status, 0);
  const std::string copy = w.path("X-Plane copy") + "/";
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("cp", "cp", "-a", w.root().c_str(), copy.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> inCopy = {"--host", "127.0.0.1:" + std::to_string(w.port()), "--root", copy,
                                           "--without-plugin"};
  auto inTheCopy = [&](const std::string& command) {
    std::vector<std::string> args = inCopy;
    args.push_back(command);
    return w.run(args);
  };
  const auto original = tl::listing(w.root());

  tl::CliRun r = inTheCopy("status");
  int elsewhere = 0;
  for (const auto& l : r.data) elsewhere += l.rfind("Elsewhere ", 0) == 0;
  EXPECT_EQ(elsewhere, 1) << r.all();
  EXPECT_TRUE(r.hasData("Elsewhere 1 file(s) in the manifest belong to another X-Plane installation - left alone"))
      << r.all();

  r = inTheCopy("restore");
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.lines.back(), "Original scenery files have been restored.") << r.all();
  EXPECT_EQ(tl::listing(w.root()), original);
  const std::string copyGlobal = copy + w.globalApt().substr(w.root().size());
  EXPECT_EQ(tl::readFile(copyGlobal), tl::readFile(w.globalApt() + ".taxilume-orig"));

  // The original restored meanwhile: its rows in the copy's manifest no
  // longer match its files, which is none of the copy's business.
  ASSERT_EQ(w.cli({"restore"}).status, 0);
  const auto restored = tl::listing(w.root());
  r = inTheCopy("suppress");
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(tl::listing(w.root()), restored);
  r = inTheCopy("verify");
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.hasData("   foreign    " + w.globalApt() + "  - foreign row; restore keeps the row and leaves the file "
                    "alone"))
      << r.all();
}

}  // namespace

namespace {

bool recordNames(const tl::CliWorld& w, const std::string& file) {
  const std::string manifest = w.pluginDir() + "/orvel_manifest.json";
  return fs::exists(manifest) && tl::readFile(manifest).find(file) != std::string::npos;
}

// `taxilume-cli suppress 2>&1 | true`: the reader of its output and its log
// is gone before the first line,
// and the pass still runs to its end - rewritten, recorded, verified.
TEST(CliEndingTest, ClosedOutputNeverStopsAPass) {
  tl::CliWorld w;
  ASSERT_EQ(w.error(), "");
  const std::string cli = TL_CLI;
  const std::string script = "{ \"$0\" --host 127.0.0.1:" + std::to_string(w.port()) +
                             " --root \"$1\" --without-plugin suppress 2>&1; echo $? > \"$2\"; } | true";
  const tl::CliRun r = w.run({"-c", script, cli, w.root(), w.path("status.txt")}, "/bin/sh");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tl::readFile(w.path("status.txt")), "0\n");
  EXPECT_TRUE(fs::exists(w.globalApt() + ".taxilume-orig"));
  EXPECT_TRUE(recordNames(w, w.globalApt()));
  EXPECT_TRUE(fs::exists(w.pluginDir() + "/tlm_taken.json"));
  EXPECT_GE(w.cli({"status"}).findDataPrefix("Scenery   Taxilume modified"), 0);
}

// Two writers on one X-Plane folder whose runtime and temporary folders
// differ (so the per-user lock does not meet): the second waits a moment,
// then refuses with status 3 and names the first; it touches nothing, and
// the first ends as if alone. A read-only command runs beside the writer
// even with the same runtime folder.
TEST(CliEndingTest, OneWriterPerXPlaneFolder) {
#ifndef TL_FAILSHIM
  GTEST_SKIP() << "needs the slow-rename shim";
#else
  tl::CliWorld w;
  ASSERT_EQ(w.error(), "");
  const std::map<std::string, std::string> original = {{w.globalApt(), tl::readFile(w.globalApt())},
                                                       {w.packApt(), tl::readFile(w.packApt())}};
  tl::writeFile(w.path("tmp2/.keep"), "");
  tl::writeFile(w.path("run2/.keep"), "");
  const std::string lockFile = w.pluginDir() + "/.taxilume.lock";

  tl::CliRun first;
  std::thread writer([&] {
    // Its taken record's rename is slowed, so it holds the folder a while.
    // (In a sanitizer build the preloaded shim comes before its runtime.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    first = w.cli({"suppress"}, "", "", SIGTERM,
                  {std::string("LD_PRELOAD=") + TL_FAILSHIM, "TL_SHIM_SLOW_RENAME=tlm_taken.json.taxilume-part:4000",
                   std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                       "verify_asan_link_order=0"});
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until &&
         !(fs::exists(lockFile) && tl::readFile(lockFile).rfind("pid ", 0) == 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string holder = tl::readFile(lockFile);

  const tl::CliRun look = w.cli({"status"});
  const tl::CliRun second =
      w.cli({"restore"}, "", "", SIGTERM, {"TMPDIR=" + w.path("tmp2"), "XDG_RUNTIME_DIR=" + w.path("run2")});
  writer.join();

  ASSERT_EQ(holder.rfind("pid ", 0), 0u) << "the first writer never held the folder";
  struct stat st {};
  ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(look.status, 0) << look.all() << look.err;
  EXPECT_GE(look.findDataPrefix("Scenery   "), 0) << look.all();
  EXPECT_EQ(second.status, 3) << second.all() << second.err;
  EXPECT_TRUE(second.has("!! another launcher holds this X-Plane folder (" + holder.substr(0, holder.size() - 1) +
                         ") - try again when it has finished"))
      << second.all();
  EXPECT_NE(holder.find("taxilume-cli"), std::string::npos) << holder;

  EXPECT_EQ(first.status, 0) << first.all();
  EXPECT_GE(first.findPrefix("Verified: "), 0) << first.all();
  EXPECT_TRUE(recordNames(w, w.globalApt()));
  EXPECT_TRUE(fs::exists(w.pluginDir() + "/tlm_taken.json"));
  for (const auto& [path, bytes] : original) {
    EXPECT_FALSE(fs::exists(path + ".taxilume-tmp")) << path;
    EXPECT_FALSE(fs::exists(path + ".taxilume-part")) << path;
  }
  EXPECT_EQ(w.cli({"restore"}).status, 0);
  for (const auto& [path, bytes] : original) EXPECT_EQ(tl::readFile(path), bytes) << path;
#endif
}

// A manifest or pick file nested 20,000 arrays deep (damaged, or planted):
// named with what is kept, never a crash; a pass then replaces the manifest.
TEST(CliEndingTest, DamagedLocalJsonIsNamed) {
  tl::CliWorld w;
  ASSERT_EQ(w.error(), "");
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const std::string manifest = w.pluginDir() + "/orvel_manifest.json";
  const std::string picks = w.pluginDir() + "/resources/publishers.json";
  tl::writeFile(manifest, deep);
  tl::writeFile(picks, deep);
  const tl::CliRun r = w.cli({"status"});
  EXPECT_EQ(r.status, 0) << r.all() << r.err;
  const std::string why = " cannot be read (it is nested deeper than 256 levels) - ";
  EXPECT_TRUE(r.has("!! " + manifest + why +
                    "it is read as empty until a pass or restore replaces it; files Taxilume cut are still found "
                    "by their marks and restored"))
      << r.all();
  EXPECT_TRUE(r.has("!! " + picks + why + "the pack choices in it are not used; the next choice replaces it"))
      << r.all();
  EXPECT_TRUE(r.hasData("Scenery   Original - lights not suppressed")) << r.all();

  const tl::CliRun s = w.cli({"suppress"});
  EXPECT_EQ(s.status, 0) << s.all();
  EXPECT_TRUE(recordNames(w, w.globalApt()));
}

}  // namespace

namespace {

// A stop while the job only asks a slow server (the maps, the pack scan,
// the networks before the first rewrite) ends the program within about a
// second, with the scenery as it was; a stop during the files waits only
// for the file being written and the record.
TEST(CliEndingTest, StopOutsideTheWritesIsPrompt) {
  // Every answer takes 3 s (within the 4 s a document may take), so each
  // request still to come would hold an ending held back by it that long.
  for (const std::string moment : {"Fetching the published maps from ", "Matching your scenery packs..."}) {
    SCOPED_TRACE(moment);
    tl::CliWorld w;
    ASSERT_EQ(w.error(), "");
    const std::string global = tl::readFile(w.globalApt());
    w.server().setDelayMs(3000);
    const tl::CliRun r = w.cli({"suppress"}, "", moment, SIGTERM);
    w.server().setDelayMs(0);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.all();
    EXPECT_GE(r.afterSignalMs, 0);
    EXPECT_LT(r.afterSignalMs, 1500) << r.all();
    EXPECT_EQ(tl::readFile(w.globalApt()), global);
    EXPECT_FALSE(fs::exists(w.globalApt() + ".taxilume-orig"));
  }
}

}  // namespace

// A build whose trial never ended well (nobody was left to watch it) and
// that is then started by hand: start-up puts the previous build back and
// hands over to it, with the same arguments and the line that says what
// happened. (The "previous build" here is a script that shows what it got.)
TEST(CliTrialTest, TheFailedBuildStartedByHandHandsOverToThePreviousOne) {
  tl::CliWorld w;
  ASSERT_EQ(w.error(), "");
  const std::string self = w.path("bin/taxilume-cli");
  fs::create_directories(w.path("bin"));
  fs::copy_file(TL_CLI, self);
  tl::writeFile(self + ".old", "#!/bin/sh\necho \"$TAXILUME_REVERTED\"\necho \"args: $*\"\n");
  fs::permissions(self + ".old", fs::perms::owner_all);
  tl::writeFile(self + ".trial", std::string(lumo::kLauncherVersion) + "\n1.0.0\n");
  // A command that writes: commands that only look leave a trial alone.
  const tl::CliRun r = w.cli({"restore"}, self);
  EXPECT_EQ(r.status, 0) << r.all();
  // The stand-in for the previous build prints what it got on its output.
  EXPECT_EQ(r.data, (std::vector<std::string>{
                         "!! the new launcher " + std::string(lumo::kLauncherVersion) + " did not start - went back to 1.0.0",
                         "args: --host 127.0.0.1:" + std::to_string(w.port()) + " --root " + w.root() + " --without-plugin restore"}));
  EXPECT_FALSE(fs::exists(self + ".trial"));
  EXPECT_FALSE(fs::exists(self + ".old"));
  EXPECT_EQ(tl::readFile(self + ".failed"), lumo::kLauncherVersion);
}

// The plugin download writes nothing of the user's, so a stop request
// during it ends the tool at once - not after the download and the
// installation, as it would if the download counted as writing.
TEST(CliPluginTest, StopDuringTheDownloadEndsAtOnceWithNothingInstalled) {
  tl::TempDir pkg;
  const std::string zip = makePluginZip(pkg);
  ASSERT_NE(zip, "");
  tl::CliWorld w(zip, "1.4.2");
  ASSERT_EQ(w.error(), "");
  w.server().setDelayMs(3000);  // every answer, the package's too, comes 3 s late
  const auto start = std::chrono::steady_clock::now();
  const tl::CliRun r = w.cli({"install-plugin"}, "", "Downloading 1.4.2...");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 143) << r.all();
  EXPECT_EQ(r.lines.back(), "Downloading 1.4.2...") << r.all();
  EXPECT_FALSE(fs::exists(w.pluginDir() + "/version.txt"));
  EXPECT_LT(took, 8.5) << "two answers of the check at 3 s each, then the stop";
}
