// A full disk (a real ENOSPC from the preloaded shim) and the README's
// recipe for putting the originals back by hand.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pass/pass.h"
#include "scenery/manifest.h"
#include "scenery/restore.h"
#include "scenery/shim.h"
#include "scenery/state.h"
#include "world.h"

namespace fs = std::filesystem;
using tlpass::World;

namespace {

struct Log {
  std::vector<std::string> lines;
  lumo::LogFn fn() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
  bool has(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
  }
};

void twoPacks(World& w) {
  w.build({{"One", {"LOWI"}}, {"Two", {"LZIB"}}}, {"KROC", "LOWI", "LZIB", "EDDF"});
  w.serve({}, false);
  w.start();
}

lumo::PassResult suppress(World& w, const lumo::Geometry& maps, const lumo::PackScan& scan, Log& run) {
  return tlpass::replacePass(w.root, w.plugin, maps, run.fn(), true, "127.0.0.1", w.server.port(),
                           [&] { return scan; });
}

// The disk fills up while the global file is rewritten: the pass fails with
// the system's reason, leaves nothing of its own, and the restore that
// follows finds every file original and says so.
TEST(FullDisk, AFailedPassRemovesWhatItMade) {
  TLSHIM_RERUN();
  World w;
  twoPacks(w);
  const auto before = w.snapshot();
  const lumo::Geometry maps = w.maps();
  const lumo::PackScan scan = w.scan(maps);

  tlshim::arm("write", "Global Airports/Earth nav data/apt.dat.taxilume-tmp", ENOSPC, 100, 1000);
  Log run;
  const lumo::PassResult r = suppress(w, maps, scan, run);
  tlshim::disarm();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("rewrite failed for " + w.globalFile() + " (No space left on device)"), std::string::npos)
      << r.error;
  EXPECT_NE(r.error.find("the file was not changed"), std::string::npos) << r.error;
  tlpass::expectPristine(w, before);

  Log undo;
  EXPECT_TRUE(lumo::restoreOriginals(w.plugin, w.root, undo.fn())) << undo.text();
  EXPECT_FALSE(undo.has("NOT fully restored")) << undo.text();
  EXPECT_TRUE(undo.has("   (nothing was suppressed)")) << undo.text();
}

// The disk is full when the previous pass is to be undone. The originals
// come back all the same (moving a backup back needs no room), but the
// manifest cannot be saved without their rows: the new pass does not run,
// the lines say what is back and what is not recorded, nothing reads as
// suppressed, and the next restore finishes the record.
TEST(FullDisk, AManifestThatCannotBeSavedStopsThePass) {
  TLSHIM_RERUN();
  World w;
  twoPacks(w);
  const auto before = w.snapshot();
  const lumo::Geometry maps = w.maps();
  const lumo::PackScan scan = w.scan(maps);
  Log first;
  ASSERT_TRUE(suppress(w, maps, scan, first).ok) << first.text();

  tlshim::arm("write", "orvel_manifest.json.taxilume-part", ENOSPC, 0, 1000);
  Log run;
  const lumo::PassResult r = suppress(w, maps, scan, run);
  tlshim::disarm();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("the previous pass could not be undone for ", 0), 0u) << r.error;
  for (const auto& f : w.aptFiles()) {
    EXPECT_NE(r.error.find(f), std::string::npos) << r.error;
    EXPECT_EQ(tl::readFile(f), before.at(f)) << f;
    EXPECT_TRUE(run.has(f + "  - the original is back, but the manifest could not be updated (No space left on device)"))
        << run.text();
  }
  EXPECT_FALSE(run.has("Verified")) << run.text();
  EXPECT_FALSE(lumo::suppressionState(w.plugin, w.root).inForce);

  Log undo;
  EXPECT_TRUE(lumo::restoreOriginals(w.plugin, w.root, undo.fn())) << undo.text();
  tlpass::expectPristine(w, before);
}

// The recipe in README.md, run with bash on a suppressed folder in which a
// scenery update replaced one pack's file: the others come back, the updated
// one stays as the update left it, with its older copy named.
TEST(ReadmeRecipe, PutsBackOnlyWhatTheLauncherWrote) {
  World w;
  twoPacks(w);
  const auto before = w.snapshot();
  const lumo::Geometry maps = w.maps();
  Log run;
  ASSERT_TRUE(suppress(w, maps, w.scan(maps), run).ok) << run.text();
  const std::string two = w.packFile("Two");
  const std::string update = "I\n1000 Version - the pack's own update\n\n99\n";
  tl::writeFile(two, update);

  // The recipe is the indented block under its heading.
  std::ifstream readme(std::string(TL_TEST_DATA) + "/../../README.md");
  ASSERT_TRUE(readme) << "README.md not found";
  std::string line, script;
  bool in = false;
  while (std::getline(readme, line)) {
    if (line == "## Putting the original scenery back by hand") in = true;
    else if (in && line.rfind("## ", 0) == 0) break;
    else if (in && line.rfind("    ", 0) == 0) script += line.substr(4) + "\n";
  }
  const std::string cd = "cd \"/path/to/X-Plane 12\"\n";
  ASSERT_EQ(script.rfind(cd, 0), 0u) << script;
  script = "cd '" + w.root + "'\n" + script.substr(cd.size());
  tl::writeFile(w.dir / "recipe.sh", script);
  const std::string out = w.dir / "recipe.out";
  ASSERT_EQ(std::system(("bash '" + (w.dir / "recipe.sh") + "' > '" + out + "' 2>&1").c_str()), 0)
      << tl::readFile(out);
  const std::string said = tl::readFile(out);

  EXPECT_EQ(tl::readFile(two), update);
  EXPECT_TRUE(fs::exists(two + ".taxilume-orig"));
  EXPECT_NE(said.find("LEFT      ./Custom Scenery/Two/Earth nav data/apt.dat - changed since the launcher cut it"),
            std::string::npos)
      << said;
  for (const auto& f : w.aptFiles()) {
    if (f == two) continue;
    EXPECT_EQ(tl::readFile(f), before.at(f)) << f;
    EXPECT_FALSE(fs::exists(f + ".taxilume-orig")) << f;
    EXPECT_FALSE(fs::exists(f + ".taxilume-cut")) << f;
  }
  EXPECT_FALSE(fs::exists(w.plugin + "/orvel_manifest.json"));
  EXPECT_FALSE(fs::exists(w.plugin + "/tlm_taken.json"));
}

}  // namespace
