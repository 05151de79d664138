#include "scenery/restore.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/writerlock.h"
#include "scenery/fixture.h"
#include "scenery/manifest.h"
#include "scenery/shim.h"
#include "support/records.h"

using nlohmann::json;
using tl::readFile;
using tl::TempDir;
using tl::writeFile;
using tlsc::exists;

namespace {

// The reason a file step failed, shown by the check around it.
std::string why;

// The one sentence each of these states gets, wherever it is told.
std::string changedSince(const std::string& p) {
  return p + " changed since Taxilume cut it (a sim or scenery update?) - the copy at " + p +
         ".taxilume-orig is from BEFORE that change. Delete it (or put it back by hand) before suppressing again.";
}
std::string unexplained(const std::string& p) {
  return p + " differs from the copy at " + p +
         ".taxilume-orig, and no Taxilume cut mark or record explains that copy - Taxilume never cut this file as "
         "it is now. If the copy is the original you want, put it back by hand; otherwise delete it with "
         "forget-outdated (\"Delete the old copies\" in the window) before suppressing again.";
}

struct Sim {
  TempDir dir;
  std::string root = dir.path() + "/";
  std::string plugin = dir.path() + "/Resources/plugins/Taxilume";
  Sim() { std::filesystem::create_directories(plugin); }
  std::string pack(const std::string& name) const {
    return root + "Custom Scenery/" + name + "/Earth nav data/apt.dat";
  }
  // The state a pass leaves: original in the backup, our bytes in the file,
  // a final mark that matches.
  void suppressed(const std::string& p, const std::string& orig, const std::string& ours) const {
    writeFile(p + ".taxilume-orig", orig);
    writeFile(p, ours);
    int64_t s = 0, t = 0;
    ASSERT_TRUE(orvel::fileStat(p, s, t));
    ASSERT_TRUE(orvel::writeMark(p, s, t, why)) << why;
  }
  void row(const std::string& p, const std::string& icao) const {
    json m = orvel::loadManifest(plugin);
    int64_t s = 0, t = 0;
    orvel::fileStat(p, s, t);
    m.push_back({{"file", p}, {"icao", icao}, {"size", s}, {"mtime", t}, {"owner", "launcher"}});
    ASSERT_TRUE(orvel::saveManifest(plugin, m, why)) << why;
  }
};

}  // namespace

// Every way a file can come to restore, in one installation: through the
// manifest (one pack's folder name is not UTF-8), swept as an orphan, gone
// with only its backup left, and the backups restore must leave alone.
TEST(RestoreAll, PutsBackWhatIsOursAndReportsTheRest) {
  Sim s;
  const std::string A = s.pack("A\xff"), B = s.pack("B"), C = s.pack("C"), D = s.pack("D"), E = s.pack("E"),
                    F = s.pack("F"), G = s.pack("G");
  std::string ini = "I\n1000 Version\nSCENERY\n\n";
  for (const char* p : {"A\xff", "B", "C", "D", "E", "F"}) ini += std::string("SCENERY_PACK Custom Scenery/") + p + "/\n";
  writeFile(s.root + "Custom Scenery/scenery_packs.ini", ini);

  s.suppressed(A, "A original\r\n", "A ours\n");
  for (const char* c : {"AAA1", "AAA2", "AAA3"}) s.row(A, c);
  s.suppressed(B, "B original\r\n", "B ours\n");
  s.row(B, "BBB1");
  ::unlink(B.c_str());                      // deleted since: copied back without asking
  writeFile(C + ".taxilume-orig", "C original");  // orphan: provisional mark naming C, no row
  writeFile(C, "C ours");
  {
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(orvel::fileStat(C, size, mtime));
    ASSERT_TRUE(orvel::writeNextMark(C, size, mtime, why)) << why;
  }
  writeFile(D + ".taxilume-orig", "D original");  // only the backup is left
  writeFile(E + ".taxilume-orig", "E backup");    // backup with no mark
  writeFile(E, "E current");
  s.suppressed(F, "F original", "F ours");        // replaced since by an update
  writeFile(F, "F updated by someone else");
  s.suppressed(G, "G original", "G ours");        // not in the pack list at all
  writeFile(s.plugin + "/tlm_taken.json", "{}");

  std::vector<std::string> log;
  lumo::RestoreResult r = lumo::restoreAll(s.plugin, [&](const std::string& l) { log.push_back(l); }, s.root);
  EXPECT_EQ(r.files, 4);
  EXPECT_TRUE(r.ok && r.failed == 0 && r.failedFiles.empty());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "   orphan    " + C + " - a backup with no manifest row; putting it back",
                     "   unknown   " + unexplained(E),
                     "!! an older copy of " + E + " is kept at " + E + ".taxilume-orig - it was not put back",
                     "   left      " + changedSince(F),
                     "!! an older copy of " + F + " is kept at " + F + ".taxilume-orig - it was not put back",
                     "   MISSING   " + D + " - no apt.dat, only our backup; putting it back",
                     "   restored  " + A + "  - restored original apt.dat",
                     "   restored  " + B + "  - restored original apt.dat",
                     "   restored  " + C + "  - restored original apt.dat",
                     "   restored  " + D + "  - restored original apt.dat",
                 }));
  EXPECT_EQ(readFile(A), "A original\r\n");
  EXPECT_EQ(readFile(B), "B original\r\n");
  EXPECT_EQ(readFile(C), "C original");
  EXPECT_EQ(readFile(D), "D original");
  EXPECT_EQ(readFile(F), "F updated by someone else");
  EXPECT_TRUE(orvel::loadManifest(s.plugin).empty());
  EXPECT_FALSE(exists(s.plugin + "/tlm_taken.json"));
  std::vector<std::string> left = tlsc::leftovers(s.dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{E + ".taxilume-orig", F + ".taxilume-cut", F + ".taxilume-orig",
                                            G + ".taxilume-cut", G + ".taxilume-orig"}));

  // A second restore finds nothing to do; a taken record left by a restore
  // that stopped just before removing it goes, since nothing is cut.
  writeFile(s.plugin + "/tlm_taken.json", "{}");
  log.clear();
  r = lumo::restoreAll(s.plugin, [&](const std::string& l) { log.push_back(l); }, s.root);
  EXPECT_EQ(r.files, 0);
  EXPECT_TRUE(r.ok && r.failed == 0);
  EXPECT_FALSE(exists(s.plugin + "/tlm_taken.json"));
  EXPECT_EQ(log.back(), "   cleaned   " + s.plugin + "/tlm_taken.json - nothing is suppressed any more");

  // While a file is still cut (here one the manifest lost), it stays.
  writeFile(s.plugin + "/tlm_taken.json", "{}");
  s.suppressed(A, "A original\r\n", "A ours\n");
  ASSERT_TRUE(orvel::clearCutMark(A));
  {
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(orvel::fileStat(A, size, mtime));
    ::unlink((A + ".taxilume-orig").c_str());
    ASSERT_TRUE(orvel::writeMark(A, size, mtime, why)) << why;
  }
  EXPECT_EQ(lumo::restoreAll(s.plugin, nullptr, s.root).files, 0);
  EXPECT_TRUE(exists(s.plugin + "/tlm_taken.json"));
}

TEST(RestoreAll, TheTakenRecordStaysWhileAFailedFileIsStillSuppressed) {
  struct Case {
    const char* what;
    void (*spoil)(const Sim& s, const std::string& p);  // applied to a suppressed, recorded file
    std::string (*message)(const std::string& p);
    bool takenKept;
  } cases[] = {
      {"backup lost, file still ours", [](const Sim&, const std::string& p) { ::unlink((p + ".taxilume-orig").c_str()); },
       [](const std::string& p) {
         return "Taxilume already suppressed " + p + " and its backup (" + p +
                ".taxilume-orig) is gone - reinstall the pack (for the global airports, let X-Plane's installer "
                "repair its files) to get the original back, then suppress again";
       },
       true},
      {"file changed by someone else", [](const Sim&, const std::string& p) { writeFile(p, "theirs, longer"); },
       changedSince, false},
      {"backup with no mark and a row without size",
       [](const Sim& s, const std::string& p) {
         ASSERT_TRUE(orvel::clearCutMark(p));
         ASSERT_TRUE(orvel::saveManifest(s.plugin, json::parse("[{\"file\":\"" + p + "\",\"icao\":\"PPPP\"}]"), why)) << why;
       },
       unexplained, false},
  };
  for (const auto& c : cases) {
    Sim s;
    const std::string P = s.pack("P");
    s.suppressed(P, "orig", "ours");
    s.row(P, "PPPP");
    c.spoil(s, P);
    const std::string before = readFile(P);
    writeFile(s.plugin + "/tlm_taken.json", "{}");
    std::vector<std::string> log;
    const lumo::RestoreResult r = lumo::restoreAll(s.plugin, [&](const std::string& l) { log.push_back(l); }, s.root);
    EXPECT_EQ(r.files, 1) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.failed, 1) << c.what;
    EXPECT_EQ(r.failedFiles, std::vector<std::string>{P}) << c.what;
    EXPECT_EQ(log, std::vector<std::string>{"   FAILED    " + P + "  - " + c.message(P)}) << c.what;
    EXPECT_EQ(exists(s.plugin + "/tlm_taken.json"), c.takenKept) << c.what;
    EXPECT_EQ(readFile(P), before) << c.what;
    EXPECT_EQ(orvel::loadManifest(s.plugin).size(), 1u) << c.what;
  }
}

TEST(RestoreFile, CopiesBackWhenTheFileIsGoneEmptyOrProvisionallyOurs) {
  struct Case {
    const char* what;
    void (*setup)(const std::string& p);
  } cases[] = {
      {"file deleted, no mark", [](const std::string& p) { ::unlink(p.c_str()); }},
      {"file emptied, no mark", [](const std::string& p) { writeFile(p, ""); }},
      {"provisional mark naming the rewrite",
       [](const std::string& p) {
         int64_t size = 0, mtime = 0;
         ASSERT_TRUE(orvel::fileStat(p, size, mtime));
         ASSERT_TRUE(orvel::writeNextMark(p, size, mtime, why)) << why;
       }},
  };
  for (const auto& c : cases) {
    Sim s;
    const std::string P = s.pack("P");
    writeFile(P + ".taxilume-orig", "the original\r\n");
    writeFile(P, "ours");
    c.setup(P);
    orvel::OpResult r = tl::restoreFile(P, s.plugin);
    EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    EXPECT_EQ(r.message, "restored original apt.dat") << c.what;
    EXPECT_EQ(r.file, P);
    EXPECT_EQ(readFile(P), "the original\r\n") << c.what;
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty()) << c.what;
  }
}

TEST(RestoreFile, AGonePackOnlyDropsItsRecord) {
  Sim s;
  const std::string P = s.pack("P"), Q = s.pack("Q");
  s.row(P, "P1");
  s.row(Q, "Q1");
  s.row(P, "P2");
  writeFile(P + ".taxilume-cut", "10 10\n");  // the folder is gone but for a stray mark
  orvel::OpResult r = tl::restoreFile(P, s.plugin);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "the pack is gone (uninstalled?) - dropped its record");
  json m = orvel::loadManifest(s.plugin);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["file"], Q);
  EXPECT_FALSE(exists(P + ".taxilume-cut"));
}

// The backup goes back by rename; a rename refused for a reason a copy
// gets around falls back to the crash-safe copy. Whatever fails keeps the
// backup, the mark and the rows; whatever succeeds leaves the original.
TEST(RestoreFile, PutsTheBackupBackByRenameOrCopy) {
  TLSHIM_RERUN();
  struct Case {
    const char* what;
    const char* op;
    const char* sub;
    int err;
    int times;
    const char* message;  // empty: restored
  } cases[] = {
      {"rename fails", "rename", ".taxilume-orig", EIO, 1, "restore failed (Input/output error)"},
      {"rename refused, copy does it", "rename", ".taxilume-orig", EXDEV, 1, ""},
      {"rename refused, copy fails", "rename", "apt.dat", EXDEV, 2, "restore copy failed (Invalid cross-device link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim s;
    const std::string P = s.pack("P");
    s.suppressed(P, std::string(50000, 'o'), "ours");
    s.row(P, "PPPP");
    tlshim::arm(c.op, c.sub, c.err, 1000, c.times);
    orvel::OpResult r = tl::restoreFile(P, s.plugin);
    EXPECT_EQ(tlshim::left(), 0);
    tlshim::disarm();
    EXPECT_FALSE(exists(P + ".taxilume-part"));
    if (*c.message == '\0') {
      EXPECT_TRUE(r.ok) << r.message;
      EXPECT_EQ(r.message, "restored original apt.dat");
      EXPECT_EQ(readFile(P), std::string(50000, 'o'));
      EXPECT_FALSE(exists(P + ".taxilume-orig") || exists(P + ".taxilume-cut"));
      EXPECT_TRUE(orvel::loadManifest(s.plugin).empty());
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(readFile(P), "ours");
    EXPECT_TRUE(exists(P + ".taxilume-orig") && exists(P + ".taxilume-cut"));
    EXPECT_EQ(orvel::loadManifest(s.plugin).size(), 1u);
  }
}

// Rows are this installation's by where their files lie: a row spelt
// through a link to the root is restored, while a row of a copied folder's
// original is kept and left alone, told once.
TEST(RestoreAll, ActsOnlyOnRowsOfThisRoot) {
  Sim s;
  const std::string P = s.pack("P");
  writeFile(s.root + "Custom Scenery/scenery_packs.ini", "SCENERY_PACK Custom Scenery/P/\n");
  s.suppressed(P, "P original", "P ours");
  TempDir elsewhere;
  const std::string link = elsewhere / "linked root";
  ASSERT_EQ(::symlink(s.root.c_str(), link.c_str()), 0);
  const std::string spelt = link + "/Custom Scenery/P/Earth nav data/apt.dat";
  s.row(spelt, "PPPP");
  TempDir other;
  const std::string theirs = other / "X-Plane 12/Custom Scenery/Q/Earth nav data/apt.dat";
  writeFile(theirs + ".taxilume-orig", "Q original");
  writeFile(theirs, "Q ours");
  s.row(theirs, "QQQQ");
  const std::string theirRow = orvel::loadManifest(s.plugin)[1].dump();

  std::vector<std::string> log;
  const lumo::RestoreResult r = lumo::restoreAll(s.plugin, [&](const std::string& l) { log.push_back(l); }, s.root);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.files, 1);
  EXPECT_EQ(readFile(P), "P original");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "   elsewhere 1 file(s) in the manifest lie outside " + s.root +
                         " - another installation's record; kept, and left alone",
                     "   restored  " + spelt + "  - restored original apt.dat"}));
  EXPECT_EQ(readFile(theirs), "Q ours");
  EXPECT_TRUE(exists(theirs + ".taxilume-orig"));
  const json left = orvel::loadManifest(s.plugin);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].dump(), theirRow);
}

namespace {

// The transient files of a run still under way in another process (which
// holds the folder's one-writer lock) are not "left over": they stay, and
// the log says why; once that process has ended they are swept.
TEST(RemoveTransients, LeavesAnotherLiveWritersFilesAlone) {
  TempDir d;
  const std::string root = d.path() + "/xp/";
  const std::string plugin = root + "Resources/plugins/Taxilume";
  const std::string apt = root + "Global Scenery/Global Airports/Earth nav data/apt.dat";
  writeFile(apt, "I\n1000 Version\n\n99\n");
  writeFile(apt + ".taxilume-tmp", "half a rewrite");
  writeFile(plugin + "/orvel_manifest.json.taxilume-part", "[");
  const std::string lockFile = plugin + "/.taxilume.lock";
  writeFile(lockFile, "");

  // Another writer: flock(1) holding the lock while it sleeps, as sleep.
  const std::string cmd = "flock -F '" + lockFile + "' sleep 30 </dev/null >/dev/null 2>&1 & echo $!";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char pidText[32] = {0};
  ASSERT_NE(fgets(pidText, sizeof pidText, p), nullptr);
  pclose(p);
  const pid_t pid = static_cast<pid_t>(std::atol(pidText));
  for (int i = 0; i < 200 && readFile("/proc/" + std::to_string(pid) + "/comm") != "sleep\n"; ++i)
    usleep(10000);

  std::vector<std::string> lines;
  const lumo::LogFn log = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(lumo::removeTransients(orvel::installationOf(root, plugin), log), 0);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "!! another launcher is writing this X-Plane folder - its files in progress are left alone"});
  EXPECT_TRUE(exists(apt + ".taxilume-tmp"));
  EXPECT_TRUE(exists(plugin + "/orvel_manifest.json.taxilume-part"));

  kill(pid, SIGKILL);  // the kernel drops its lock as it dies
  for (int i = 0; i < 200 && lumo::anotherWriterHolds(plugin); ++i) usleep(10000);
  lines.clear();
  EXPECT_EQ(lumo::removeTransients(orvel::installationOf(root, plugin), log), 2);
  EXPECT_FALSE(exists(apt + ".taxilume-tmp"));
  EXPECT_FALSE(exists(plugin + "/orvel_manifest.json.taxilume-part"));
}

}  // namespace
