/*
 * Builds one scenery tree holding each kind of entry verifyScenery reports, then reads the report
 * back through verifyJson and jsonFromText. The four entries come from different sources: the pack
 * list in scenery_packs.ini, manifest rows written by saveManifest, and a leftover temporary file
 * beside an apt.dat. Each entry's file, verdict, restore action, row count and problem flag are
 * checked in order, along with the totals.
 */
#include "scenery/verify.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scenery/fixture.h"
#include "scenery/manifest.h"

using nlohmann::json;
using tl::TempDir;
using tl::writeFile;

// The document a script reads: every entry in scenery order, then the
// manifest's rows of other installations, then the transients; a path that
// is not UTF-8 comes back byte for byte.
TEST(Verify, TheDocumentListsEveryFileInOrder) {
  TempDir d;
  const std::string root = d.path() + "/X-Plane 12/", plugin = root + "Resources/plugins/Taxilume";
  auto pack = [&](const std::string& n) { return root + "Custom Scenery/" + n + "/Earth nav data/apt.dat"; };
  // A's pack name carries a 0xff byte, so its path is not UTF-8; elsewhere lies outside root, so
  // only a manifest row leads to it.
  const std::string A = pack("A\xff"), B = pack("B"), elsewhere = d / "X-Plane copy/Earth nav data/apt.dat";
  writeFile(root + "Custom Scenery/scenery_packs.ini",
            "SCENERY_PACK Custom Scenery/A\xff/\nSCENERY_PACK Custom Scenery/B/\n");
  std::filesystem::create_directories(plugin);
  writeFile(A, "A original");
  writeFile(B + ".taxilume-orig", "B original");
  writeFile(B, "B ours");
  // B's real size and mtime go into its rows, so the manifest matches the file on disk and B reads
  // as suppressed by this installation.
  int64_t size = 0, mtime = 0;
  ASSERT_TRUE(orvel::fileStat(B, size, mtime));
  std::string why;
  // Two rows name B, giving its entry 2 rows; the row for elsewhere points outside this
  // installation.
  ASSERT_TRUE(orvel::saveManifest(
      plugin,
      json::array({{{"file", B}, {"icao", "BBBB"}, {"size", size}, {"mtime", mtime}},
                   {{"file", B}, {"icao", "BBB2"}, {"size", size}, {"mtime", mtime}},
                   {{"file", elsewhere}, {"icao", "EEEE"}, {"size", 3}, {"mtime", 1}}}),
      why))
      << why;
  // This leftover temporary is the only problem, so consistent is false while problems is 1 and
  // files counts all four entries.
  writeFile(A + ".taxilume-tmp", "half");

  const lumo::VerifyReport r = lumo::verifyScenery(root, plugin);
  const json doc = lumo::jsonFromText(lumo::verifyJson(r));
  EXPECT_EQ(doc["consistent"], false);
  EXPECT_EQ(doc["problems"], 1);
  EXPECT_EQ(doc["files"], 4);
  EXPECT_EQ(doc["summary"], "verify: 1 problem(s)");
  struct Want {
    std::string file, proves, restore;
    int rows;
    bool problem;
  } want[] = {
      {A, "original", "nothing to do", 0, false},
      {B, "suppressed by this installation", "puts the original back", 2, false},
      {elsewhere, "foreign row", "keeps the row and leaves the file alone", 0, false},
      {A + ".taxilume-tmp", "transient left over", "removes it", 0, true},
  };
  // Asserted first so the loop never indexes past the entries it got.
  ASSERT_EQ(doc["entries"].size(), 4u) << doc.dump(1);
  for (size_t i = 0; i < 4; ++i) {
    const json& e = doc["entries"][i];
    EXPECT_EQ(e["file"], want[i].file) << i;
    EXPECT_EQ(e["proves"], want[i].proves) << i;
    EXPECT_EQ(e["restore"], want[i].restore) << i;
    EXPECT_EQ(e["rows"], want[i].rows) << i;
    EXPECT_EQ(e["problem"], want[i].problem) << i;
    EXPECT_FALSE(e["text"].get<std::string>().empty()) << i;
  }
  // nlohmann's dump throws on strings that are not valid UTF-8 under its default handler, so this
  // checks the document still serialises with A's 0xff byte in it.
  EXPECT_NO_THROW((void)lumo::verifyJson(r).dump());
}
