/*
 * Tests for reading the pack list into apt.dat paths. Each test builds a fresh fake X-Plane root
 * in a temp folder, writes a scenery_packs.ini, and compares orveldb::aptDatFilesInOrder or
 * readSceneryOrder against paths built the same way the code should build them. The cases cover
 * the order of entries, where the global file goes, how lines are parsed and skipped, absolute and
 * drive-letter entries, and which .taxilume-orig backups count as leftovers.
 */
#include "scenery/order.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "scenery/fixture.h"

using tl::TempDir;
using tl::writeFile;

namespace {

// Relative to the root. The expected lists put it last unless a *GLOBAL_AIRPORTS* line places it.
const char* kGlobal = "Global Scenery/Global Airports/Earth nav data/apt.dat";

// An X-Plane root with packs A and B (both with an apt.dat), C (objects
// only), the global file, and the given pack list.
struct Root {
  TempDir dir;
  // The trailing slash lets every path below be built by plain concatenation, both here and in the
  // expected lists.
  std::string root = dir.path() + "/";
  explicit Root(const std::string& ini) {
    writeFile(root + "Custom Scenery/A/Earth nav data/apt.dat", "A");
    writeFile(root + "Custom Scenery/B/Earth nav data/apt.dat", "B");
    writeFile(root + "Custom Scenery/C/objects/x.obj", "C");
    writeFile(root + kGlobal, "G");
    writeFile(root + "Custom Scenery/scenery_packs.ini", ini);
  }
  // Gives the path the code should return for a pack whose apt.dat exists. It only builds a string
  // and never checks the disk.
  std::string pack(const std::string& name) const {
    return root + "Custom Scenery/" + name + "/Earth nav data/apt.dat";
  }
};

}  // namespace

TEST(SceneryOrder, PackListLinesBecomePathsInOrder) {
  // The header uses CRLF line ends. Only the first case uses it, and it must add no path, which is
  // why that case expects just A, B, G.
  const std::string head = "I\r\n1000 Version\r\nSCENERY\r\n\r\n";
  struct Case {
    const char* what;
    std::string ini;
    std::vector<std::string> expect;  // "G" for the global file, else a pack name
  } cases[] = {
      {"no global entry: global last", head + "SCENERY_PACK Custom Scenery/A/\nSCENERY_PACK Custom Scenery/B/\n",
       {"A", "B", "G"}},
      {"global third", "SCENERY_PACK Custom Scenery/A/\nSCENERY_PACK Custom Scenery/C/\n"
                       "SCENERY_PACK *GLOBAL_AIRPORTS*\nSCENERY_PACK Custom Scenery/B/\n",
       {"A", "G", "B"}},
      {"global word with slash; lower case is a pack name",
       "SCENERY_PACK *global_airports*\nSCENERY_PACK Custom Scenery/B\nSCENERY_PACK *GLOBAL_AIRPORTS*/\n",
       {"B", "G"}},
      {"disabled packs and indented lines contribute nothing",
       "SCENERY_PACK_DISABLED Custom Scenery/A/\n  SCENERY_PACK Custom Scenery/A/\nscenery_pack Custom Scenery/A/\n"
       "SCENERY_PACK Custom Scenery/B/\n",
       {"B", "G"}},
      {"CRLF line ends and trailing blanks and slashes",
       "SCENERY_PACK Custom Scenery/B/ / \r\nSCENERY_PACK Custom Scenery/A//\r\n", {"B", "A", "G"}},
      {"empty entries are skipped", "SCENERY_PACK \nSCENERY_PACK / / /\nSCENERY_PACK\nSCENERY_PACK Custom Scenery/A\n",
       {"A", "G"}},
      {"backslashes become slashes", "SCENERY_PACK Custom Scenery\\B\\\r\n", {"B", "G"}},
      {"repeated lines repeat", "SCENERY_PACK Custom Scenery/A/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n"
                                "SCENERY_PACK Custom Scenery/A/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n",
       {"A", "G", "A", "G"}},
      {"leading blanks and case are kept, so they name nothing",
       "SCENERY_PACK  Custom Scenery/A/\nSCENERY_PACK custom scenery/B/\n", {"G"}},
  };
  // Each case gets its own Root, so one case's ini or files never leak into the next.
  for (const auto& c : cases) {
    Root r(c.ini);
    std::vector<std::string> want;
    // For the "global third" case, the expected list is A, then G, then B. C is named in the list
    // but has no apt.dat, so it adds nothing.
    for (const auto& e : c.expect) want.push_back(e == "G" ? r.root + kGlobal : r.pack(e));
    // Streaming c.what names the failing case, since all the cases share one EXPECT.
    EXPECT_EQ(orveldb::aptDatFilesInOrder(r.root), want) << c.what;
  }
}

TEST(SceneryOrder, AbsoluteAndDriveLetterEntriesDoNotGetTheRoot) {
  TempDir elsewhere;
  writeFile(elsewhere / "Abs/Earth nav data/apt.dat", "abs");
  // Both entries already carry their own location, so the root must not be put in front of either.
  Root r("SCENERY_PACK " + elsewhere.path() + "/Abs/\nSCENERY_PACK D:\\Sim\\Custom Scenery\\W\\\n");
  // Were the root put in front, this file would be found.
  writeFile(r.root + "D:/Sim/Custom Scenery/W/Earth nav data/apt.dat", "wrong");
  // The drive-letter pack is missing here because nothing exists at that path relative to the
  // current folder.
  EXPECT_EQ(orveldb::aptDatFilesInOrder(r.root),
            (std::vector<std::string>{elsewhere / "Abs/Earth nav data/apt.dat", r.root + kGlobal}));

  // The drive-letter path is taken as it stands: relative to nothing but
  // the current folder, where it is found only if it is really there.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  // The `/` operator places this file under elsewhere, exactly where the drive-letter path
  // resolves from the new working folder.
  writeFile(elsewhere / "D:/Sim/Custom Scenery/W/Earth nav data/apt.dat", "w");
  auto got = orveldb::aptDatFilesInOrder(r.root);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(got, (std::vector<std::string>{elsewhere / "Abs/Earth nav data/apt.dat",
                                           "D:/Sim/Custom Scenery/W/Earth nav data/apt.dat",
                                           r.root + kGlobal}));
}

TEST(SceneryOrder, MissingPackListLeavesTheGlobalFileAlone) {
  Root r("");
  ::unlink((r.root + "Custom Scenery/scenery_packs.ini").c_str());
  EXPECT_EQ(orveldb::aptDatFilesInOrder(r.root), std::vector<std::string>{r.root + kGlobal});
  ::unlink((r.root + kGlobal).c_str());
  // With no pack list and no global file, the result is empty.
  EXPECT_TRUE(orveldb::aptDatFilesInOrder(r.root).empty());
  writeFile(r.root + kGlobal + ".taxilume-orig", "G");
  // The global backup is listed because its apt.dat is gone, even though no pack list exists.
  EXPECT_EQ(orveldb::readSceneryOrder(r.root).backups, std::vector<std::string>{r.root + kGlobal});
}

TEST(SceneryOrder, BackupsListOnlyFilesThatAreGoneEachOnce) {
  Root r("SCENERY_PACK Custom Scenery/D/\nSCENERY_PACK Custom Scenery/A/\nSCENERY_PACK Custom Scenery/D/\n"
         "SCENERY_PACK_DISABLED Custom Scenery/E/\n");
  writeFile(r.pack("D") + ".taxilume-orig", "d");  // apt.dat gone: listed
  writeFile(r.pack("A") + ".taxilume-orig", "a");  // apt.dat still there: never listed
  writeFile(r.pack("E") + ".taxilume-orig", "e");  // disabled: not named by the list
  writeFile(r.root + kGlobal + ".taxilume-orig", "g");
  // D appears in the list twice but is listed only once. The global backup is left out while its
  // apt.dat still exists.
  EXPECT_EQ(orveldb::readSceneryOrder(r.root).backups, std::vector<std::string>{r.pack("D")});
  ::unlink((r.root + kGlobal).c_str());
  // Once the global apt.dat is removed, its backup follows the pack entries.
  EXPECT_EQ(orveldb::readSceneryOrder(r.root).backups, (std::vector<std::string>{r.pack("D"), r.root + kGlobal}));
}
