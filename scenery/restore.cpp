#include "scenery/restore.h"

#include "common/writerlock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "scenery/manifest.h"
#include "scenery/order.h"
#include "scenery/state.h"
#include "scenery/verdict.h"
#include "common/paths.h"
#include "common/siblings.h"

namespace orvel {

namespace {

// Puts the backup back in P's place. By rename: the original returns with
// its own inode, bytes, time and mode, nothing is copied, and P is either
// still ours or wholly the original at every instant. A rename refused for
// a reason a copy gets around (a backup on another file system, a folder
// that allows no renames over files) falls back to the crash-safe copy.
bool putBack(const std::string& backup, const std::string& path, std::string& message) {
  if (std::rename(backup.c_str(), path.c_str()) == 0) return true;
  const int e = errno;
  std::string why = systemReason();
  // A kept link comes back as that link or not at all: a copy would put a
  // plain file where the link was.
  if (isSymlink(backup)) {
    message = "restore failed (" + why + ") - the link is kept at " + backup;
    return false;
  }
  if (e != EXDEV && e != EPERM && e != EACCES && e != EBUSY && e != EINVAL && e != ENOTSUP) {
    message = "restore failed (" + why + ")";
    return false;
  }
  if (copyFile(backup, path, why)) return true;
  message = "restore copy failed (" + why + ")";
  return false;
}

// The manifest as a restore works on it: read once, and the rows of the
// files put back dropped in one go at the end (a world-scale manifest holds
// thousands of rows; filtering it once per file would cost more than the
// renames).
struct Record {
  nlohmann::json manifest;
  std::unordered_set<std::string> files;  // files with rows
  std::unordered_set<std::string> drop;   // files whose rows go
  std::unordered_map<std::string, CutMark> marks;  // manifestMark of each file, from one walk

  explicit Record(nlohmann::json m) : manifest(std::move(m)), marks(manifestMarks(manifest)) {
    for (const auto& row : manifest)
      if (row.is_object()) files.insert(rowText(row, "file"));
  }
  CutMark markOf(const std::string& path) const {
    const auto it = marks.find(path);
    return it == marks.end() ? CutMark{} : it->second;
  }
  // Drops the rows of the files in drop; true when any went.
  bool dropNoted() {
    if (drop.empty()) return false;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& row : manifest)
      if (!(row.is_object() && drop.count(rowText(row, "file")))) kept.push_back(std::move(row));
    manifest = std::move(kept);
    return true;
  }
};

// The end of every restore of path: backup (gone already after a rename),
// then mark, then rows - the rows only noted in rec, which the caller drops
// and saves.
// Each step leaves a state the next restore finishes (see the header).
// flushLater collects path for a flush of its folder that the caller makes
// before it saves the manifest.
OpResult finish(const std::string& path, Record& rec, bool& dropped, OpResult r, const std::string& done,
                std::vector<std::string>& flushLater) {
  const std::string backup = orvel::backupOf(path);
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
    r.message = "the original is back, but its copy could not be removed (" + systemReason() + ")";
    return r;
  }
  if (!clearCutMark(path)) {
    r.message = "the original is back, but the cut mark could not be removed (" + systemReason() + ")";
    return r;
  }
  // The original must be back on disk before its rows go: a manifest saved
  // without them over a P that a power cut turned back into ours would
  // leave a cut file no record names.
  flushLater.push_back(path);
  dropped = rec.files.count(path) > 0;
  if (dropped) rec.drop.insert(path);
  r.ok = true;
  r.message = done;
  return r;
}

// One file of restoreFiles against the manifest in rec, judged as here
// judges it; dropped says whether path's rows are to go.
OpResult restoreOne(const Installation& here, const std::string& path, Record& rec, bool& dropped,
                    std::vector<std::string>& flushLater) {
  OpResult r;
  r.file = path;
  dropped = false;
  const FileVerdict v = judge(here, path);
  switch (v.verdict) {
    case Verdict::kSuppressed:
    case Verdict::kMissing:  // a missing or emptied file cannot hold anything worth keeping
      if (!putBack(orvel::backupOf(path), path, r.message)) return r;
      return finish(path, rec, dropped, r, "restored original apt.dat", flushLater);
    case Verdict::kLeftCopy:
      // An interrupted restore (or pass) left the original in place already.
      return finish(path, rec, dropped, r, "restored original apt.dat (it was already back)", flushLater);
    case Verdict::kGone:
      return finish(path, rec, dropped, r, "the pack is gone (uninstalled?) - dropped its record", flushLater);
    case Verdict::kOriginal:
      // No backup and no matching mark: the original was put back before
      // its record went (an interrupted restore); only the record is left.
      return finish(path, rec, dropped, r, "already the original - dropped its record", flushLater);
    case Verdict::kOutdated:
    case Verdict::kForeignBackup:
    case Verdict::kNoBackup:
    case Verdict::kOtherInstallation:
      break;
  }
  // Never overwritten: the file is not the one we wrote, or not ours.
  r.message = verdictText(v);
  return r;
}

// Turns a finished restore whose rows could not be saved away into the
// failure it is for the record.
void manifestNotSaved(OpResult& r, const std::string& why) {
  r.ok = false;
  r.message = "the original is back, but the manifest could not be updated (" + why + ")";
}

}  // namespace

std::vector<OpResult> restoreFiles(Installation& here, const std::vector<std::string>& work, bool* unflushed) {
  if (unflushed) *unflushed = false;
  // One manifest in memory for the whole restore, saved once at the end;
  // rows of another installation stay in it untouched.
  Record rec(here.manifest);
  std::vector<OpResult> results;
  std::vector<char> dropped;
  std::vector<std::string> flush;
  results.reserve(work.size());
  for (const auto& path : work) {
    bool d = false;
    results.push_back(restoreOne(here, path, rec, d, flush));
    dropped.push_back(d);
  }
  // Every folder is flushed before the manifest loses the rows, all after
  // the last rename: the first flush then carries every rename to the disk
  // at once, and the others find little left to do.
  for (const auto& path : flush) (void)lumo::fsyncParentDir(path);
  // Rows of files that are back read as not ours until this save (their
  // marks are gone), so a crash before it loses nothing; the next restore
  // drops them.
  if (rec.dropNoted()) {
    std::string why;
    if (saveManifest(here.pluginDir, rec.manifest, why, !unflushed)) {
      if (unflushed) *unflushed = true;
      takeManifest(here, std::move(rec.manifest));
    } else {
      for (size_t i = 0; i < results.size(); ++i)
        if (results[i].ok && dropped[i]) manifestNotSaved(results[i], why);
    }
  }
  // A file put back where only its backup was is in the scenery again.
  recheckPresence(here.order);
  return results;
}

}  // namespace orvel

namespace lumo {

std::vector<std::string> transientFiles(const orvel::Installation& here) {
  const std::string& pluginDir = here.pluginDir;
  std::vector<std::string> files = here.order.files;
  for (const auto& p : here.order.backups) files.push_back(p);
  // Only this installation's rows: beside another installation's files a
  // transient may be that installation's live work.
  for (const auto& f : here.files) files.push_back(f);
  std::vector<std::string> transient;
  for (const auto& p : files)
    for (const std::string& suffix : {std::string(orvel::kTmpSuffix), std::string(orvel::kPartSuffix),
                                      orvel::partOf(orvel::kBackupSuffix), orvel::partOf(orvel::kMarkSuffix)})
      transient.push_back(p + suffix);
  if (!pluginDir.empty())
    for (const char* name : {"/orvel_manifest.json", "/tlm_taken.json"})
      transient.push_back(orvel::partOf(pluginDir + name));
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& t : transient) {
    if (!seen.insert(t).second) continue;
    // lstat: a link left as a half-made backup is there even when its target is not.
    struct stat st;
    if (::lstat(t.c_str(), &st) == 0) out.push_back(t);
  }
  return out;
}

int removeTransients(const orvel::Installation& here, const LogFn& log) {
  // A transient file may be another launcher's work in progress: swept only
  // while no other process writes this folder (every writer holds its lock).
  if (!here.pluginDir.empty() && anotherWriterHolds(here.pluginDir)) {
    say(log, "!! another launcher is writing this X-Plane folder - its files in progress are left alone");
    return 0;
  }
  int removed = 0;
  for (const auto& t : transientFiles(here)) {
    if (::unlink(t.c_str()) == 0) {
      say(log, "   cleaned   " + t + " - left over from an interrupted run");
      ++removed;
    } else {
      say(log, "!! could not remove " + t + " (" + orvel::systemReason() + ")");
    }
  }
  return removed;
}

std::vector<std::string> restoreWorkList(const orvel::Installation& here, const LogFn& log) {
  std::vector<std::string> work = here.files;
  if (!here.foreign.empty())
    say(log, "   elsewhere " + std::to_string(here.foreign.size()) + " file(s) in the manifest lie outside " +
                 here.root + " - another installation's record; kept, and left alone");
  sweepOrphanBackups(here, work, log);
  return work;
}

int cleanStrayMarks(const orvel::Installation& here, const std::vector<std::string>& work, const LogFn& log) {
  if (here.root.empty()) return 0;
  const std::set<std::string> listed(work.begin(), work.end());
  int removed = 0;
  for (const auto& p : here.order.files) {
    if (listed.count(p) || !exists(orvel::markOf(p))) continue;
    const orvel::FileVerdict v = orvel::judge(here, p);
    if (v.verdict != orvel::Verdict::kOriginal || !v.strayMark) continue;
    if (orvel::clearCutMark(p)) {
      say(log, "   cleaned   " + orvel::markOf(p) + " - a cut mark with no backup beside the original");
      ++removed;
    } else {
      say(log, "!! could not remove " + orvel::markOf(p) + " (" + orvel::systemReason() + ")");
    }
  }
  return removed;
}

RestoreResult restoreAll(orvel::Installation& here, const LogFn& log) {
  RestoreResult out;
  removeTransients(here, log);
  const std::vector<std::string> work = restoreWorkList(here, log);
  cleanStrayMarks(here, work, log);
  const std::string takenPath = here.pluginDir + "/tlm_taken.json";
  if (work.empty()) {
    // A taken record with nothing suppressed is a left-over of a restore
    // that stopped just before removing it; the plugin would put back
    // lights the original scenery already has.
    int64_t size = 0, mtime = 0;
    if (!here.root.empty() && orvel::fileStat(takenPath, size, mtime) && !suppressionState(here).inForce &&
        ::unlink(takenPath.c_str()) == 0) {
      say(log, "   cleaned   " + takenPath + " - nothing is suppressed any more");
      (void)fsyncParentDir(takenPath);  // tidier for it; a stale record is removed again next time
    }
    return out;
  }
  // The marks the manifest gave the files before their rows go.
  const std::unordered_map<std::string, orvel::CutMark> rowMarks = here.rowMarks;
  // The manifest's new name and the taken record's removal share the plugin
  // folder and one flush of it, after both. Either may be lost to a power
  // cut before that flush, and each loss is one a restore mends: rows of
  // files that are back are dropped as "already the original", and a taken
  // record with nothing suppressed is cleaned up.
  bool unflushed = false;
  const std::vector<orvel::OpResult> results = orvel::restoreFiles(here, work, &unflushed);
  bool suppressedRemains = false;
  for (const orvel::OpResult& r : results) {
    const std::string& path = r.file;
    say(log, (r.ok ? "   restored  " : "   FAILED    ") + path + "  - " + r.message);
    if (!r.ok) {
      ++out.failed;
      out.failedFiles.push_back(path);
      orvel::CutMark m = orvel::readCutMark(path);
      if (!m.valid) {
        const auto row = rowMarks.find(path);
        if (row != rowMarks.end()) m = row->second;
      }
      if (orvel::markSays(m, path)) suppressedRemains = true;
    }
  }
  out.ok = out.failed == 0;
  out.files = static_cast<int>(work.size());
  // The plugin puts taken lights back from this record; it must outlive any
  // file that is still suppressed.
  if (!suppressedRemains && ::unlink(takenPath.c_str()) == 0) unflushed = true;
  if (unflushed) (void)fsyncParentDir(takenPath);
  return out;
}

RestoreResult restoreAll(const std::string& pluginDir, const LogFn& log, const std::string& root) {
  orvel::Installation here = orvel::installationOf(root, pluginDir);
  return restoreAll(here, log);
}

std::string namesWithOlderCopies(const std::vector<std::string>& files) {
  std::string out;
  for (const auto& f : files) {
    out += (out.empty() ? "" : ", ") + f;
    if (orvel::isOutdatedCopy(orvel::judge(orvel::Installation{}, f)))
      out += " (its older copy is kept at " + f + ".taxilume-orig)";
  }
  return out;
}

bool restoreOriginals(const std::string& pluginDir, const std::string& root, const LogFn& log) {
  const RestoreResult r = pluginDir.empty() ? RestoreResult{} : restoreAll(pluginDir, log, root);
  if (r.files == 0) {
    say(log, "   (nothing was suppressed)");
    return true;
  }
  if (!r.ok) {
    say(log, "!! " + std::to_string(r.failed) + " file(s) could NOT be put back (" + namesWithOlderCopies(r.failedFiles) +
                 ") - see the lines above. The scenery is NOT fully restored.");
    return false;
  }
  say(log, "Original scenery files have been restored.");
  return true;
}

}  // namespace lumo
