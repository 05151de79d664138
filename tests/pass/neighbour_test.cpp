// Neighbours of an installation: a copy of its X-Plane folder, and a second
// installation sharing one of its packs. Each acts on its own files only,
// and says so; real passes, real files, the local server.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "pass/pass.h"
#include "scenery/manifest.h"
#include "scenery/restore.h"
#include "scenery/state.h"
#include "scenery/verify.h"
#include "scenery/fixture.h"
#include "world.h"

namespace fs = std::filesystem;
using tlpass::World;

namespace {

// Runs a program with these arguments and waits for it; its exit status.
int runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

const lumo::VerifyEntry* entryOf(const lumo::VerifyReport& r, const std::string& file) {
  for (const auto& e : r.entries)
    if (e.file == file) return &e;
  return nullptr;
}

}  // namespace

// `cp -a` of a suppressed X-Plane folder carries the original's manifest,
// whose rows name the original's files. In the copy those rows are told
// about once, never counted nor restored; the copy's own cut files are put
// back, and the original installation is not touched by a single byte.
TEST(Neighbours, ACopiedInstallationRestoresOnlyItsOwnFiles) {
  World w;
  w.build({{"Plain Innsbruck", {"LOWI"}}}, {"LZIB", "LOWI", "EDDF"});
  w.serve({});
  w.start();
  const lumo::Geometry maps = w.maps();
  const tlpass::PassRun run = w.pass(maps, w.scan(maps));
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_EQ(run.result.files, 2);
  const auto original = w.snapshot();
  const nlohmann::json rows = tlpass::manifestOf(w);

  const std::string copy = w.dir / "X-Plane 12 copy/";
  const std::string copyPlugin = copy + "Resources/plugins/Taxilume";
  ASSERT_EQ(runProgram({"cp", "-a", w.root, copy}), 0);
  auto inCopy = [&](const std::string& f) { return copy + f.substr(w.root.size()); };

  const lumo::SuppressionSummary s = lumo::suppressionState(copyPlugin, copy);
  EXPECT_EQ(s.elsewhere, 2);
  EXPECT_EQ(s.airports, 0) << "another installation's rows are not counted";
  EXPECT_EQ(s.files, 2) << "the copy's own files are cut all the same";

  const lumo::VerifyReport before = lumo::verifyScenery(copy, copyPlugin);
  for (const std::string& f : w.aptFiles()) {
    const lumo::VerifyEntry* mine = entryOf(before, inCopy(f));
    const lumo::VerifyEntry* theirs = entryOf(before, f);
    ASSERT_TRUE(mine && theirs) << f;
    EXPECT_EQ(mine->proves, "suppressed by this installation, not recorded");
    EXPECT_TRUE(mine->problem);
    EXPECT_EQ(mine->restore, "puts the original back");
    EXPECT_EQ(theirs->proves, "foreign row");
    EXPECT_FALSE(theirs->problem);
  }
  EXPECT_EQ(before.problems, 2);

  std::vector<std::string> log;
  const lumo::RestoreResult r = lumo::restoreAll(copyPlugin, [&](const std::string& l) { log.push_back(l); }, copy);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(countPrefix(log, "   elsewhere "), 1);
  EXPECT_TRUE(w.snapshot() == original) << "the original installation changed";
  for (const std::string& f : w.aptFiles())
    EXPECT_TRUE(tl::readFile(inCopy(f)) == original.at(f + ".taxilume-orig")) << f;
  EXPECT_EQ(orvel::loadManifest(copyPlugin), rows) << "the other installation's rows are kept as they are";
  EXPECT_TRUE(tlsc::leftovers(copy).empty());

  const lumo::VerifyReport after = lumo::verifyScenery(copy, copyPlugin);
  EXPECT_TRUE(after.consistent()) << lumo::verifySummary(after);
  EXPECT_EQ(lumo::verifySummary(after), "verify: 4 file(s), all consistent");
}

// A pack folder outside both X-Plane folders, listed by both. The
// installation that cut it keeps it: the other one neither restores it nor
// cuts it again (its pass stops, naming the other installation, and undoes
// its own files), and counts it as neither its problem nor its pass.
TEST(Neighbours, ASharedPackStaysWithTheInstallationThatCutIt) {
  World a;
  a.build({{"Plain Innsbruck", {"LOWI"}}}, {"LZIB", "LOWI"});
  a.serve({});
  a.start();
  const std::string shared = a.dir / "Shared Scenery/Plain Innsbruck";
  fs::create_directories(fs::path(shared).parent_path());
  fs::rename(a.root + "Custom Scenery/Plain Innsbruck", shared);
  const std::string sharedApt = shared + "/Earth nav data/apt.dat";
  const std::string ini = "I\n1000 Version\nSCENERY\n\nSCENERY_PACK " + shared + "/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n";
  tl::writeFile(a.root + "Custom Scenery/scenery_packs.ini", ini);
  const std::string rootB = a.dir / "X-Plane B/", pluginB = rootB + "Resources/plugins/Taxilume";
  fs::create_directories(pluginB);
  tl::writeFile(rootB + "Custom Scenery/scenery_packs.ini", ini);
  const std::string globalB = rootB + "Global Scenery/Global Airports/Earth nav data/apt.dat";
  tl::writeFile(globalB, tl::readFile(a.globalFile()));
  const std::string originalShared = tl::readFile(sharedApt), originalGlobalB = tl::readFile(globalB);

  const lumo::Geometry maps = a.maps();
  const tlpass::PassRun run = a.pass(maps, a.scan(maps));
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_TRUE(tlsc::exists(sharedApt + ".taxilume-orig")) << "A cut the shared pack";
  const auto cut = tl::listing(a.dir / "Shared Scenery");

  std::vector<std::string> log;
  const auto say = [&](const std::string& l) { log.push_back(l); };
  EXPECT_EQ(lumo::restoreAll(pluginB, say, rootB).files, 0);
  EXPECT_EQ(countPrefix(log, "   elsewhere " + sharedApt + " was changed by Taxilume of another X-Plane "), 1);
  EXPECT_EQ(tl::listing(a.dir / "Shared Scenery"), cut);

  const lumo::PackScan scanB = lumo::scanPacks(rootB, pluginB, maps, "127.0.0.1", a.server.port(), {});
  const lumo::PassResult b = tlpass::applyPass(rootB, pluginB, maps, say, true, "127.0.0.1", a.server.port(), scanB);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error, sharedApt + ": " + sharedApt +
                         " was changed by Taxilume of another X-Plane installation that shares this pack - this "
                         "installation has no record of it. Restore it in that installation (or put " +
                         sharedApt + ".taxilume-orig back by hand) before suppressing it here.");
  EXPECT_EQ(tl::listing(a.dir / "Shared Scenery"), cut);
  EXPECT_EQ(tl::readFile(globalB), originalGlobalB);
  EXPECT_TRUE(orvel::loadManifest(pluginB).empty());

  EXPECT_FALSE(lumo::suppressionState(pluginB, rootB).inForce);
  const lumo::VerifyReport vb = lumo::verifyScenery(rootB, pluginB);
  const lumo::VerifyEntry* e = entryOf(vb, sharedApt);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->proves, "another installation's");
  EXPECT_EQ(e->restore, "leaves it to the other installation");
  EXPECT_TRUE(vb.consistent()) << lumo::verifySummary(vb);

  EXPECT_TRUE(lumo::restoreAll(a.plugin, {}, a.root).ok);
  EXPECT_EQ(tl::readFile(sharedApt), originalShared);
  EXPECT_TRUE(tlsc::leftovers(a.dir.path()).empty());
}
