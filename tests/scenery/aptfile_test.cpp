#include "support/rewrite.h"
#include "scenery/suppress.h"
#include "scenery/restore.h"
#include "scenery/state.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "scenery/fixture.h"
#include "scenery/shim.h"

using tl::readFile;
using tl::TempDir;
using tl::writeFile;
using tlsc::exists;

namespace {

// The reason a file step failed, shown by the check around it.
std::string why;

// Rows before the first header, a block named by its 1302 row, one named by
// its header, a seaplane base and a heliport, a header whose first separator
// is a tab (not a header to the file reader), rows after 99, CRLF ends and a
// last line without any.
const std::string kMixed =
    "I\r\n1000 Version - data cycle 2013.10\r\n\r\n"
    "1       15 1 0 AAAA Header Named\r\n"
    "100 30.00 1 0 0.25 0 2 1 09\r\n"
    "1302 icao_code ZZZZ\r\n"
    "120 Taxi A\r\n"
    "111 47.0 8.0 1 101\r\n"
    "16 0 0 0 SEAP Water\r\n"
    "1302 city Somewhere\r\n"
    "17 0 0 0 HELI\r\n"
    "1\t9 0 0 TABX not a header\r\n"
    "1 9 0 0\r\n"
    "99\r\n"
    "after the end\r\n"
    "no line end";

struct Seen {
  std::string code, first;
  size_t rows;
};

}  // namespace

TEST(RewriteBlocks, CutsBlocksAndWritesLfEndsWhenSomethingChanged) {
  TempDir d;
  const std::string P = d / "apt.dat";
  writeFile(P, kMixed);
  std::vector<Seen> seen;
  bool changed = false;
  ASSERT_TRUE(tl::rewriteBlocks(P, changed, [&](const std::string& code, std::vector<std::string>& rows) {
    seen.push_back({code, rows.front(), rows.size()});
    if (code != "SEAP") return false;
    rows.push_back("1302 datum_lat 0");
    return true;
  }, why));
  EXPECT_TRUE(changed);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].code, "ZZZZ");
  EXPECT_EQ(seen[0].rows, 5u);
  EXPECT_EQ(seen[1].code, "SEAP");
  EXPECT_EQ(seen[2].code, "HELI");
  EXPECT_EQ(seen[2].rows, 2u);  // the tab row belongs to the heliport's block
  EXPECT_EQ(seen[3].code, "");  // a header with four tokens names no airport
  EXPECT_EQ(readFile(P),
            "I\n1000 Version - data cycle 2013.10\n\n1       15 1 0 AAAA Header Named\n100 30.00 1 0 0.25 0 2 1 09\n"
            "1302 icao_code ZZZZ\n120 Taxi A\n111 47.0 8.0 1 101\n16 0 0 0 SEAP Water\n1302 city Somewhere\n"
            "1302 datum_lat 0\n17 0 0 0 HELI\n1\t9 0 0 TABX not a header\n1 9 0 0\n99\nafter the end\nno line end\n");
  EXPECT_TRUE(tlsc::leftovers(d.path()).empty());
}

TEST(RewriteBlocks, LeavesAnUnchangedFileUntouched) {
  TempDir d;
  const std::string P = d / "apt.dat";
  writeFile(P, kMixed);
  tlsc::setMtime(P, 1600000000);
  bool changed = true;
  ASSERT_TRUE(tl::rewriteBlocks(P, changed, [](const std::string&, std::vector<std::string>&) { return false; }, why)) << why;
  EXPECT_FALSE(changed);
  EXPECT_EQ(readFile(P), kMixed);
  EXPECT_EQ(tlsc::mtimeOf(P), 1600000000);
  EXPECT_TRUE(tlsc::leftovers(d.path()).empty());
  EXPECT_FALSE(tl::rewriteBlocks(d / "missing.dat", changed, nullptr, why));
}

// Each file operation of the rewrite fails for real. The apt.dat must stay
// byte-identical (or, for a lost rename, come back from the backup), and no
// temporary may stay behind. A read error part way must not pass for the
// end of the file: the rewrite changes a block near the start, so a
// shortened file would otherwise replace the whole one.
TEST(RewriteBlocks, AFailureAtAnyFileOperationLeavesTheFileWhole) {
  TLSHIM_RERUN();
  struct Case {
    const char* what;
    const char* op;
    const char* sub;
    int err;
    long after;
  } cases[] = {
      {"cannot create the temporary", "open", ".taxilume-tmp", EACCES, 0},
      {"short write, then disk full", "write", ".taxilume-tmp", ENOSPC, 3000},
      {"fsync reports an error", "fsync", ".taxilume-tmp", EIO, 0},
      {"close reports an error", "close", ".taxilume-tmp", EIO, 0},
      {"rename fails", "rename", ".taxilume-tmp", EXDEV, 0},
      {"rename fails and loses the file", "rename-lose", ".taxilume-tmp", EIO, 0},
      {"read error in the middle", "read", "apt.dat", EIO, 20000},
  };
  std::string big = "I\n1000 Version\n\n";
  for (int i = 0; i < 3000; ++i)
    big += "1 100 0 0 A" + std::to_string(i) + " Airport\r\n120 Taxi\r\n111 47.0 8.0 1 101\r\n";
  big += "99\r\n";
  for (const auto& c : cases) {
    TempDir d;
    const std::string P = d / "apt.dat";
    writeFile(P, big);
    writeFile(P + ".taxilume-orig", big);
    tlshim::arm(c.op, c.sub, c.err, c.after);
    bool changed = false;
    bool ok = tl::rewriteBlocks(P, changed, [](const std::string& code, std::vector<std::string>& rows) {
      if (code != "A1") return false;
      rows.pop_back();
      return true;
    }, why);
    EXPECT_EQ(tlshim::left(), 0) << c.what << ": the failure did not happen";
    tlshim::disarm();
    EXPECT_FALSE(ok) << c.what;
    EXPECT_FALSE(changed) << c.what;
    EXPECT_TRUE(readFile(P) == big) << c.what;
    EXPECT_FALSE(exists(P + ".taxilume-tmp")) << c.what;
    EXPECT_TRUE(readFile(P + ".taxilume-orig") == big) << c.what;
  }
}

// ---------------------------------------------------------------------------
// suppressFile: the order of backup, marks and rewrite for one file.

#include "engine/taken.h"
#include "scenery/manifest.h"
#include "scenery/order.h"
#include "scenery/restore.h"
#include "tools/geomkit/geomkit.h"
#include "support/records.h"

namespace {

// One lit taxiway under a lead-on line: everything lit on it is taken.
const std::string kLit =
    "I\r\n1000 Version - hand-made\r\n\r\n"
    "1 500 0 0 TEST Test Field\r\n"
    "120 Lit taxiway\r\n"
    "111 47.0000000 8.0000000 1 101\r\n"
    "111 47.0000000 8.0010000 1 101\r\n"
    "115 47.0000000 8.0020000 1 101\r\n"
    "1 500 0 0 DARK Unlit Field\r\n"
    "120 Painted only\r\n"
    "111 47.1000000 8.0000000 1\r\n"
    "115 47.1000000 8.0010000 1\r\n"
    "99\r\n";

orveldb::ScopeMap litScope() {
  orveldb::ScopeMap m;
  m["TEST"].lead = {{{47.0, 8.0}, {47.0, 8.002}}};
  return m;
}

struct Sim {
  TempDir dir;
  std::string root = dir.path() + "/";
  std::string plugin = dir.path() + "/Resources/plugins/Taxilume";
  std::string P = root + "Custom Scenery/Pack/Earth nav data/apt.dat";
  Sim() {
    std::filesystem::create_directories(plugin);
    writeFile(root + "Custom Scenery/scenery_packs.ini", "SCENERY_PACK Custom Scenery/Pack/\r\n");
  }
  orvel::OpResult pass(std::vector<std::string>* touched = nullptr, orveldb::TakenMap* taken = nullptr) const {
    std::vector<std::string> t;
    return orveldb::suppressFile(P, litScope(), orvel::SuppressScope{}, touched ? *touched : t, taken, plugin);
  }
  void finalMark() const {
    int64_t s = 0, t = 0;
    ASSERT_TRUE(orvel::fileStat(P, s, t));
    ASSERT_TRUE(orvel::writeMark(P, s, t, why)) << why;
  }
  void row() const { ASSERT_TRUE(tl::recordPass(plugin, P, {"TEST"}, "r", "launcher", false, why)) << why; }
};

// The file as one pass leaves it.
std::string oursOf(const std::string& orig) {
  Sim s;
  writeFile(s.P, orig);
  EXPECT_TRUE(s.pass().changed);
  return readFile(s.P);
}

}  // namespace

TEST(SuppressFile, RewritesBacksUpMarksAndReports) {
  Sim s;
  writeFile(s.P, kLit);
  ASSERT_EQ(::chmod(s.P.c_str(), 0640), 0);
  tlsc::setMtime(s.P, 1600000000);
  struct stat orig {};
  ASSERT_EQ(::stat(s.P.c_str(), &orig), 0);
  std::vector<std::string> touched{"EARLIER"};
  orveldb::TakenMap taken;
  orvel::OpResult r = s.pass(&touched, &taken);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.file, s.P);
  EXPECT_EQ(r.message, "1 airport(s), " + std::to_string(r.exclusions) + " exclusion(s)");
  EXPECT_EQ(touched, (std::vector<std::string>{"EARLIER", "TEST"}));
  ASSERT_EQ(taken.count("TEST"), 1u);
  EXPECT_FALSE(taken["TEST"].empty());
  const std::string ours = readFile(s.P);
  EXPECT_EQ(ours.find('\r'), std::string::npos);
  EXPECT_EQ(ours.find(" 101"), std::string::npos) << ours;
  EXPECT_EQ(readFile(s.P + ".taxilume-orig"), kLit);
  orvel::CutMark m = orvel::readCutMark(s.P);
  EXPECT_TRUE(m.valid && m.size == static_cast<int64_t>(ours.size()) && orvel::markSays(m, s.P));
  EXPECT_FALSE(exists(s.P + ".taxilume-tmp"));
  // The backup is the original file itself, under a second name; the
  // rewrite is a new file with the original's permissions.
  struct stat backup {}, now {};
  ASSERT_EQ(::stat((s.P + ".taxilume-orig").c_str(), &backup), 0);
  ASSERT_EQ(::stat(s.P.c_str(), &now), 0);
  EXPECT_EQ(backup.st_ino, orig.st_ino);
  EXPECT_EQ(backup.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(backup.st_mode, orig.st_mode);
  EXPECT_NE(now.st_ino, orig.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0640u);

  // Restore moves it back: the original returns as it was.
  EXPECT_EQ(lumo::restoreAll(s.plugin, nullptr, s.root).files, 1);
  struct stat back {};
  ASSERT_EQ(::stat(s.P.c_str(), &back), 0);
  EXPECT_EQ(back.st_ino, orig.st_ino);
  EXPECT_EQ(back.st_mtim.tv_sec, 1600000000);
  EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
}

TEST(SuppressFile, AFileWithNothingToTakeIsNotTouched) {
  struct Case {
    const char* what;
    orveldb::ScopeMap scopes;
    const char* message;
  } cases[] = {
      {"no airport of the scope", {{"ELSE", litScope()["TEST"]}}, "defines none of them"},
      {"an unlit airport", {{"DARK", litScope()["TEST"]}}, "defines 1, nothing lit to take"},
      {"an airport with empty geometry", {{"TEST", orveldb::AirportScope{}}}, "defines 1, nothing lit to take"},
      {"an empty scope map", {}, "nothing left to claim"},
  };
  for (const auto& c : cases) {
    Sim s;
    writeFile(s.P, kLit);
    tlsc::setMtime(s.P, 1600000000);
    std::vector<std::string> touched;
    orvel::OpResult r = orveldb::suppressFile(s.P, c.scopes, {}, touched, nullptr, s.plugin);
    EXPECT_TRUE(r.ok) << c.what;
    EXPECT_FALSE(r.changed) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(readFile(s.P), kLit) << c.what;
    EXPECT_EQ(tlsc::mtimeOf(s.P), 1600000000) << c.what;
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty()) << c.what;
  }
  // The empty scope map does not even read the file.
  Sim s;
  std::vector<std::string> touched;
  EXPECT_TRUE(orveldb::suppressFile(s.P, {}, {}, touched, nullptr, "").ok);
}

// Every state a crash can leave beside one apt.dat, and what the next pass
// and a restore do with it.
TEST(SuppressFile, EveryCrashStateIsHandledByTheNextPassAndByRestore) {
  const std::string ours = oursOf(kLit);
  enum P_ { ORIG, OURS, THEIRS, SAME };
  struct Case {
    const char* state;
    void (*setup)(const Sim&, const std::string& ours);
    // next pass
    bool passOk;
    std::string (*passMsg)(const std::string& P);  // null: "1 airport(s), ..." or "defines 1, ..."
    P_ passLeaves;
    // restore (restoreAll)
    int restored;      // files worked on
    P_ restoreLeaves;  // P afterwards
    const char* logStart;
  };
  auto changedSince = [](const std::string& P) {
    return P + " changed since Taxilume cut it (a sim or scenery update?) - the copy at " + P +
           ".taxilume-orig is from BEFORE that change. Delete it (or put it back by hand) before suppressing again.";
  };
  auto already = [](const std::string& P) {
    return "Taxilume already suppressed " + P + " and its backup (" + P +
           ".taxilume-orig) is gone - reinstall the pack (for the global airports, let X-Plane's installer repair "
           "its files) to get the original back, then suppress again";
  };
  auto unexplained = [](const std::string& P) {
    return P + " differs from the copy at " + P +
           ".taxilume-orig, and no Taxilume cut mark or record explains that copy - Taxilume never cut this file "
           "as it is now. If the copy is the original you want, put it back by hand; otherwise delete it with "
           "forget-outdated (\"Delete the old copies\" in the window) before suppressing again.";
  };
  Case cases[] = {
      {"nothing beside the original", [](const Sim& s, const std::string&) { writeFile(s.P, kLit); }, true, nullptr,
       OURS, 0, ORIG, nullptr},
      {"a stray part copy of the backup",
       [](const Sim& s, const std::string&) {
         writeFile(s.P, kLit);
         writeFile(s.P + ".taxilume-orig.taxilume-part", "half a co");
       },
       true, nullptr, OURS, 0, ORIG, "   cleaned   "},
      {"backup, no mark, no row",
       [](const Sim& s, const std::string&) {
         writeFile(s.P, kLit);
         writeFile(s.P + ".taxilume-orig", kLit);
       },
       true, nullptr, OURS, 1, ORIG, "   orphan    "},
      {"backup, provisional mark, original",
       [](const Sim& s, const std::string&) {
         writeFile(s.P, kLit);
         writeFile(s.P + ".taxilume-orig", kLit);
         ASSERT_TRUE(orvel::writeMark(s.P, -1, 0, why)) << why;
       },
       true, nullptr, OURS, 1, ORIG, "   orphan    "},
      {"backup, provisional mark naming the rewrite, rewritten",
       [](const Sim& s, const std::string& o) {
         writeFile(s.P + ".taxilume-orig", kLit);
         writeFile(s.P, o);
         int64_t size = 0, mtime = 0;
         ASSERT_TRUE(orvel::fileStat(s.P, size, mtime));
         ASSERT_TRUE(orvel::writeNextMark(s.P, size, mtime, why)) << why;
       },
       true, nullptr, OURS, 1, ORIG, "   orphan    "},
      // Between the backup's link and the rewrite both names are one file:
      // the original, even under a mark that names it. (A rename between
      // two names of one file does nothing: restore must still leave no
      // backup behind.)
      {"backup linked to the original, a mark naming it",
       [](const Sim& s, const std::string&) {
         writeFile(s.P, kLit);
         ASSERT_EQ(::link(s.P.c_str(), (s.P + ".taxilume-orig").c_str()), 0);
         int64_t size = 0, mtime = 0;
         ASSERT_TRUE(orvel::fileStat(s.P, size, mtime));
         ASSERT_TRUE(orvel::writeMark(s.P, size, mtime, why)) << why;
       },
       true, nullptr, OURS, 1, ORIG, "   orphan    "},
      // No time window makes a file ours: a provisional mark that names no
      // rewrite proves nothing, however fresh.
      {"backup, provisional mark naming nothing, rewritten",
       [](const Sim& s, const std::string& o) {
         writeFile(s.P + ".taxilume-orig", kLit);
         ASSERT_TRUE(orvel::writeMark(s.P, -1, 0, why)) << why;
         writeFile(s.P, o);
       },
       false, changedSince, THEIRS, 0, THEIRS, "   left      "},
      {"an interrupted restore: the original back, backup, mark and row still there",
       [](const Sim& s, const std::string& o) {
         writeFile(s.P + ".taxilume-orig", kLit);
         writeFile(s.P, o);
         s.finalMark();
         s.row();
         writeFile(s.P, kLit + "");
         ASSERT_TRUE(orvel::copyFile(s.P + ".taxilume-orig", s.P, why)) << why;
       },
       true, nullptr, OURS, 1, ORIG, "   restored  "},
      {"an interrupted restore: backup gone, mark and row still there",
       [](const Sim& s, const std::string& o) {
         writeFile(s.P, o);
         s.finalMark();
         s.row();
         writeFile(s.P, kLit + "");
       },
       true, nullptr, OURS, 1, ORIG, "   restored  "},
      {"backup, final matching mark, our rewrite",
       [](const Sim& s, const std::string& o) {
         writeFile(s.P + ".taxilume-orig", kLit);
         writeFile(s.P, o);
         s.finalMark();
         s.row();
       },
       true, nullptr, OURS, 1, ORIG, "   restored  "},
      {"backup, final mark, replaced since",
       [](const Sim& s, const std::string& o) {
         writeFile(s.P + ".taxilume-orig", kLit);
         writeFile(s.P, o);
         s.finalMark();
         s.row();
         writeFile(s.P, kLit + "1 1 0 0 NEWA New\r\n");
       },
       false, changedSince, THEIRS, 1, THEIRS, "   FAILED    "},
      {"backup, provisional mark, replaced since",
       [](const Sim& s, const std::string&) {
         writeFile(s.P + ".taxilume-orig", kLit);
         ASSERT_TRUE(orvel::writeMark(s.P, -1, 0, why)) << why;
         writeFile(s.P, kLit + "1 1 0 0 NEWA New\r\n");
       },
       false, changedSince, THEIRS, 0, THEIRS, "   left      "},
      {"no backup, matching mark",
       [](const Sim& s, const std::string& o) {
         writeFile(s.P, o);
         s.finalMark();
         s.row();
       },
       false, already, OURS, 1, OURS, "   FAILED    "},
      // Nothing says Taxilume ever cut this file: the refusal must not say
      // it did, and must name the way out.
      {"a backup no mark or row explains, differing from the file",
       [](const Sim& s, const std::string&) {
         writeFile(s.P + ".taxilume-orig", kLit);
         writeFile(s.P, kLit + "1 1 0 0 NEWA New\r\n");
       },
       false, unexplained, THEIRS, 0, THEIRS, "   unknown   "},
      // A restore stopped between putting the backup back and removing the
      // mark, and lost its row: the mark names nothing.
      {"a lone provisional mark beside the original, no backup",
       [](const Sim& s, const std::string&) {
         writeFile(s.P, kLit);
         ASSERT_TRUE(orvel::writeMark(s.P, -1, 0, why)) << why;
       },
       true, nullptr, OURS, 0, ORIG, "   cleaned   "},
  };
  for (const auto& c : cases) {
    auto bytes = [&](P_ p, const std::string& before) {
      return p == ORIG ? kLit : p == OURS ? ours : before;
    };
    {
      Sim s;
      c.setup(s, ours);
      const std::string before = readFile(s.P);
      const bool hadBackup = exists(s.P + ".taxilume-orig");
      orvel::OpResult r = s.pass();
      EXPECT_EQ(r.ok, c.passOk) << c.state << ": " << r.message;
      if (c.passMsg) {
        EXPECT_EQ(r.message, c.passMsg(s.P)) << c.state;
      }
      EXPECT_TRUE(readFile(s.P) == bytes(c.passLeaves, before)) << c.state;
      if (c.passOk) {
        EXPECT_EQ(readFile(s.P + ".taxilume-orig"), kLit) << c.state;
        if (r.changed) {
          EXPECT_TRUE(orvel::markSays(orvel::readCutMark(s.P), s.P)) << c.state;
        }
        EXPECT_TRUE(hadBackup || r.changed) << c.state;
      }
      EXPECT_TRUE(tlsc::leftovers(s.dir.path(), {".taxilume-part", ".taxilume-tmp"}).empty()) << c.state;
    }
    {
      Sim s;
      c.setup(s, ours);
      const std::string before = readFile(s.P);
      std::vector<std::string> log;
      int n = lumo::restoreAll(s.plugin, [&](const std::string& l) { log.push_back(l); }, s.root).files;
      EXPECT_EQ(n, c.restored) << c.state;
      EXPECT_TRUE(readFile(s.P) == bytes(c.restoreLeaves, before)) << c.state;
      if (c.logStart) {
        ASSERT_FALSE(log.empty()) << c.state;
        EXPECT_EQ(log[0].substr(0, 13), c.logStart) << c.state << ": " << log[0];
      } else {
        EXPECT_TRUE(log.empty()) << c.state;
      }
      if (c.restoreLeaves == ORIG) {
        EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty()) << c.state;
      }
    }
  }
}

// A pack whose apt.dat is a symbolic link: the backup is that link itself,
// the rewrite replaces the link (never writing its target), and restore
// renames the link back - also after a run that stopped with the link's
// second name made.
TEST(SuppressFile, ALinkedAptDatComesBackAsThatLink) {
  const std::string rel = "../../../linked/apt.dat";
  auto linkText = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))
               ? std::filesystem::read_symlink(p, ec).string()
               : std::string("(not a link)");
  };
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "a run stopped after the backup" : "a whole pass");
    Sim s;
    const std::string target = s.dir / "linked/apt.dat";
    writeFile(target, kLit);
    std::filesystem::create_directories(std::filesystem::path(s.P).parent_path());
    ASSERT_EQ(::symlink(rel.c_str(), s.P.c_str()), 0);
    if (interrupted) {
      ASSERT_TRUE(orvel::copyLink(s.P, s.P + ".taxilume-orig", why)) << why;
    } else {
      const orvel::OpResult r = s.pass();
      ASSERT_TRUE(r.ok && r.changed) << r.message;
      s.row();
      EXPECT_EQ(linkText(s.P), "(not a link)");
      EXPECT_EQ(linkText(s.P + ".taxilume-orig"), rel);
      EXPECT_NE(readFile(s.P), kLit);
      EXPECT_TRUE(lumo::suppressionState(s.plugin, s.root).inForce);
    }
    EXPECT_EQ(readFile(target), kLit) << "the link's target is never written";
    const lumo::RestoreResult back = lumo::restoreAll(s.plugin, nullptr, s.root);
    EXPECT_TRUE(back.ok && back.files == 1);
    EXPECT_EQ(linkText(s.P), rel);
    EXPECT_EQ(readFile(target), kLit);
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
  }
}

// As root over a user's files (the CI runs the tests as root): the rewrite
// keeps the owner, the group and the mode - a 0640 file stays readable to
// its owner, and set-id bits stay only under the owner they came with.
TEST(SuppressFile, TheRewriteKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  for (const mode_t mode : {mode_t(0640), mode_t(02640), mode_t(0604)}) {
    SCOPED_TRACE(mode);
    Sim s;
    writeFile(s.P, kLit);
    ASSERT_EQ(::chown(s.P.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(s.P.c_str(), mode), 0);
    const orvel::OpResult r = s.pass();
    ASSERT_TRUE(r.ok && r.changed) << r.message;
    struct stat st {};
    ASSERT_EQ(::stat(s.P.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// Run by an ordinary user: another user's file is not rewritten, since the
// new file would be the runner's; under a group the runner may not give,
// the set-id bits go.
TEST(SuppressFile, AFileIsNeverHandedToANewOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up the files of two users";
  const uid_t nobody = 65534;
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool rewritten;
    gid_t gidAfter;
    mode_t modeAfter;
  } cases[] = {
      {"another user's file", 4321, 4321, 0666, false, 4321, 0666},
      {"the runner's file under a group it is not in", nobody, 8765, 02666, true, nobody, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim s;
    writeFile(s.P, kLit);
    for (std::filesystem::path p = std::filesystem::path(s.P).parent_path();; p = p.parent_path()) {
      ASSERT_EQ(::chmod(p.c_str(), 0777), 0) << p;
      if (p == std::filesystem::path(s.dir.path())) break;
    }
    ASSERT_EQ(::chown(s.P.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(s.P.c_str(), c.mode), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
      const orvel::OpResult r = s.pass();
      const std::string said = (r.ok ? "ok " : "refused ") + r.message;
      (void)!::write(out[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become user " << nobody;
    struct stat st {};
    ASSERT_EQ(::stat(s.P.c_str(), &st), 0);
    if (c.rewritten) {
      EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
      EXPECT_NE(readFile(s.P), kLit);
    } else {
      EXPECT_EQ(said, "refused " + s.P + " was not changed: it belongs to user 4321, and a rewrite by user 65534 "
                                         "could not keep that owner (Operation not permitted) - run the launcher "
                                         "as that user or as root");
      EXPECT_EQ(readFile(s.P), kLit);
      EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
    }
    EXPECT_EQ(st.st_uid, c.rewritten ? nobody : c.uid);
    EXPECT_EQ(st.st_gid, c.gidAfter);
    EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
  }
}

// Where the backup cannot be a link (a file system without hard links), it
// is a copy; a copy that fails stops the file before any change.
TEST(SuppressFile, AFailedBackupOrRewriteSaysWhereTheOriginalIs) {
  TLSHIM_RERUN();
  Sim s;
  {
    writeFile(s.P, kLit);
    tlshim::refuseLinks(EPERM);
    std::vector<std::string> touched;
    tlshim::arm("write", ".taxilume-orig.taxilume-part", ENOSPC, 10);
    orvel::OpResult r = s.pass(&touched);
    EXPECT_EQ(tlshim::left(), 0);
    tlshim::disarm();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "backup copy failed for " + s.P + " (No space left on device)");
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty()) << "a failed copy writes no mark";

    // The copy is the user's file like the original (as root: the CI).
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(s.P.c_str(), 4321, 8765), 0);
    }
    ASSERT_EQ(::chmod(s.P.c_str(), 0640), 0);
    r = s.pass(&touched);
    tlshim::refuseLinks(0);
    ASSERT_TRUE(r.ok && r.changed) << r.message;
    EXPECT_EQ(readFile(s.P + ".taxilume-orig"), kLit);
    EXPECT_EQ(lumo::restoreAll(s.plugin, nullptr, s.root).files, 1);
    EXPECT_EQ(readFile(s.P), kLit);
    struct stat st {};
    ASSERT_EQ(::stat(s.P.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
  }

  writeFile(s.P, kLit);
  std::vector<std::string> touched;
  tlshim::arm("fsync", ".taxilume-tmp", EIO);
  orvel::OpResult r = s.pass(&touched);
  EXPECT_EQ(tlshim::left(), 0);
  EXPECT_FALSE(r.ok);
  // P was never replaced: the pass takes away what it made.
  EXPECT_EQ(r.message, "rewrite failed for " + s.P + " (Input/output error) - the file was not changed");
  EXPECT_TRUE(touched.empty());
  EXPECT_EQ(readFile(s.P), kLit);
  EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
}

// A cut mark that cannot be written must not leave a file whose record
// stops matching later: the provisional mark failing stops before any
// change; the final one failing leaves the provisional mark, through which
// restore puts the original back.
TEST(SuppressFile, AMarkThatCannotBeWrittenFailsTheFile) {
  TLSHIM_RERUN();
  {
    Sim s;
    writeFile(s.P, kLit);
    tlshim::arm("write", ".taxilume-cut.taxilume-part", ENOSPC, 0);
    orvel::OpResult r = s.pass();
    EXPECT_EQ(tlshim::left(), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "could not write the cut mark for " + s.P + " (No space left on device)");
    EXPECT_EQ(readFile(s.P), kLit);
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
  }
  for (bool backupBefore : {false, true}) {
    Sim s;
    writeFile(s.P, kLit);
    if (backupBefore) writeFile(s.P + ".taxilume-orig", kLit);
    std::vector<std::string> touched;
    // The provisional mark "-1 0 next SIZE MTIME by PLUGINDIR\n" goes
    // through, the final one fails.
    const std::string ours = oursOf(kLit);
    const long next = static_cast<long>(std::string("-1 0 next  0123456789\n").size() +
                                        std::to_string(ours.size()).size() + (" by " + s.plugin).size());
    tlshim::arm("write", ".taxilume-cut.taxilume-part", ENOSPC, next);
    orvel::OpResult r = s.pass(&touched);
    EXPECT_EQ(tlshim::left(), 0) << backupBefore;
    tlshim::disarm();
    EXPECT_FALSE(r.ok) << backupBefore;
    EXPECT_EQ(r.message, "could not write the cut mark for " + s.P + " - the original is at " + s.P +
                             ".taxilume-orig");
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(readFile(s.P + ".taxilume-cut").rfind("-1 0 next " + std::to_string(ours.size()) + " ", 0), 0u)
        << backupBefore;
    EXPECT_EQ(lumo::restoreAll(s.plugin, nullptr, s.root).files, 1) << backupBefore;
    EXPECT_EQ(readFile(s.P), kLit) << backupBefore;
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty()) << backupBefore;
  }
}

// Real scenery, end to end: the global file and two add-on packs (one with a
// folder name that is not UTF-8) are suppressed against geometry derived
// from their own lights, recorded, and restored byte for byte.
TEST(SuppressFile, RealSceneryRoundTripsByteForByte) {
  Sim s;
  const std::string global = s.root + "Global Scenery/Global Airports/Earth nav data/apt.dat";
  const std::string kroc = s.root + "Custom Scenery/KROC pack/Earth nav data/apt.dat";
  const std::string eddf = s.root + "Custom Scenery/EDDF \xff pack/Earth nav data/apt.dat";
  writeFile(s.root + "Custom Scenery/scenery_packs.ini",
            "I\r\n1000 Version\r\nSCENERY\r\n\r\nSCENERY_PACK Custom Scenery/KROC pack/\r\n"
            "SCENERY_PACK_DISABLED Custom Scenery/Other/\r\nSCENERY_PACK Custom Scenery/EDDF \xff pack/\r\n"
            "SCENERY_PACK *GLOBAL_AIRPORTS*\r\n");
  const std::map<std::string, std::string> originals = {
      {kroc, readFile(tl::testData("scenery/pack-kroc-crlf.dat"))},
      {eddf, readFile(tl::testData("scenery/pack-eddf-crlf.dat"))},
      {global, readFile(tl::testData("scenery/global-lzib-crlf.dat"))},
  };
  for (const auto& [p, bytes] : originals) writeFile(p, bytes);
  const std::vector<std::string> files = orveldb::aptDatFilesInOrder(s.root);
  ASSERT_EQ(files, (std::vector<std::string>{kroc, eddf, global}));

  orveldb::TakenMap taken;
  for (const auto& f : files) {
    orveldb::ScopeMap scopes;
    std::string err;
    ASSERT_TRUE(geomkit::deriveFile(f, scopes, err)) << err;
    ASSERT_FALSE(scopes.empty()) << f;
    std::vector<std::string> touched;
    orvel::OpResult r = orveldb::suppressFile(f, scopes, orvel::SuppressScope{}, touched, &taken, s.plugin);
    ASSERT_TRUE(r.ok) << f << ": " << r.message;
    EXPECT_TRUE(r.changed) << f;
    ASSERT_TRUE(tl::recordPass(s.plugin, f, touched, "r1", "launcher", false, why)) << why;
    const std::string now = readFile(f);
    EXPECT_NE(now, originals.at(f));
    EXPECT_EQ(now.find('\r'), std::string::npos) << f;
    EXPECT_TRUE(readFile(f + ".taxilume-orig") == originals.at(f)) << f;
    EXPECT_TRUE(orvel::markSays(tl::ourMark(s.plugin, f), f)) << f;
  }
  ASSERT_TRUE(lumo::writeTaken(s.plugin, "r1", taken, why)) << why;

  std::vector<std::string> log;
  const lumo::RestoreResult back = lumo::restoreAll(s.plugin, [&](const std::string& l) { log.push_back(l); }, s.root);
  EXPECT_EQ(back.files, 3);
  EXPECT_TRUE(back.ok);
  for (const auto& l : log) EXPECT_EQ(l.substr(0, 13), "   restored  ") << l;
  for (const auto& [p, bytes] : originals) EXPECT_TRUE(readFile(p) == bytes) << p;
  EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
  EXPECT_EQ(readFile(s.plugin + "/orvel_manifest.json"), "[]");
  EXPECT_FALSE(exists(s.plugin + "/tlm_taken.json"));
}

// Airports in today's format with sharp corners beside curves (a curved and a
// plain row on one spot, in both orders), a real two-handle loop, bars, edge
// lights and the newer row kinds (ramp starts, frequencies, the taxi-route
// network): suppressed against geometry from their own lights, suppressed
// again, restored byte for byte. One copy has LF ends; the other CR LF,
// neither a "99" row nor a final line end.
TEST(SuppressFile, CornersBesideCurvesRoundTripAndNeverTurnBack) {
  for (const char* name : {"scenery/corner-1200-lf.dat", "scenery/corner-1200-crlf.dat"}) {
    SCOPED_TRACE(name);
    Sim s;
    const std::string orig = readFile(tl::testData(name));
    writeFile(s.P, orig);
    orveldb::ScopeMap scopes;
    std::string err;
    ASSERT_TRUE(geomkit::deriveFile(s.P, scopes, err)) << err;
    ASSERT_EQ(scopes.count("XTLC"), 1u);

    orveldb::TakenMap taken;
    std::vector<std::string> touched;
    orvel::OpResult r = orveldb::suppressFile(s.P, scopes, orvel::SuppressScope{}, touched, &taken, s.plugin);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_TRUE(r.changed);
    ASSERT_TRUE(tl::recordPass(s.plugin, s.P, touched, "r1", "launcher", false, why)) << why;
    const std::string cut = readFile(s.P);
    EXPECT_EQ(cut.find('\r'), std::string::npos);
    EXPECT_EQ(cut.back(), '\n');
    // The edge lights (102) and the 107 line stay; every taken code shows up.
    EXPECT_NE(cut.find(" 3 102"), std::string::npos);
    EXPECT_NE(cut.find(" 1 107"), std::string::npos);
    std::set<int> codes;
    for (const orveldb::TakenRun& run : taken["XTLC"]) {
      codes.insert(run.code);
      // A run that went out to a corner's handle and back would hold two
      // consecutive pieces pointing in opposite directions.
      for (std::size_t i = 0; i + 2 < run.pts.size(); ++i) {
        const double k = orvel::metresPerDegLon(run.pts[i].lat) / orvel::kMetresPerDeg;
        const double e1 = (run.pts[i + 1].lon - run.pts[i].lon) * k, n1 = run.pts[i + 1].lat - run.pts[i].lat;
        const double e2 = (run.pts[i + 2].lon - run.pts[i + 1].lon) * k, n2 = run.pts[i + 2].lat - run.pts[i + 1].lat;
        const double dot = e1 * e2 + n1 * n2, len = std::hypot(e1, n1) * std::hypot(e2, n2);
        EXPECT_GT(dot, -0.9 * len) << "run of " << run.code << " turns back at point " << i + 1;
      }
    }
    EXPECT_EQ(codes, (std::set<int>{101, 103, 104, 105}));

    // Again over the cut file: nothing left to take, nothing written.
    touched.clear();
    r = orveldb::suppressFile(s.P, scopes, orvel::SuppressScope{}, touched, nullptr, s.plugin);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.changed) << r.message;
    EXPECT_TRUE(readFile(s.P) == cut);

    EXPECT_EQ(lumo::restoreAll(s.plugin, nullptr, s.root).files, 1);
    EXPECT_TRUE(readFile(s.P) == orig);
    EXPECT_TRUE(tlsc::leftovers(s.dir.path()).empty());
  }
}
