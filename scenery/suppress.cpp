#include "scenery/suppress.h"

#include <unistd.h>

#include <fstream>

#include "common/siblings.h"
#include "engine/claim.h"
#include "scenery/manifest.h"
#include "scenery/verdict.h"

namespace {

// Where the rewrite stopped, for the message that says so.
enum class Stop { kRewrite, kOwner, kMark };

// A backup is kept only when P is proven to be the file we wrote or the
// very original it copies; anything else means the backup is older than P,
// or not ours to use. False fills message. madeBackup: this call made the
// backup (or took over a left-over one), so it goes again should P never be
// replaced.
bool keepBackup(const orvel::Installation& inst, const std::string& path, bool& madeBackup, std::string& message) {
  const orvel::FileVerdict verdict = orvel::judge(inst, path);
  if (orvel::passRefuses(verdict)) {
    message = orvel::verdictText(verdict);
    return false;
  }
  if (verdict.verdict == orvel::Verdict::kSuppressed) return true;
  // A mark left beside a left-over backup, or beside an original, names no
  // rewrite of this P.
  if (!orvel::clearCutMark(path)) {
    message = "could not remove the old cut mark of " + path + " (" + orvel::systemReason() + ")";
    return false;
  }
  // A backup left by an interrupted pass or restore: the same bytes as P
  // (often the very same file), so it serves as this pass's backup.
  if (verdict.verdict == orvel::Verdict::kLeftCopy) {
    madeBackup = true;
    return true;
  }
  // The original, with no backup yet. The backup is a second name for the
  // original file, not a copy: the rewrite goes to a new file that is
  // renamed over P, so the original keeps its inode, bytes, time, owner and
  // mode under the backup's name. Until that rename both names are one
  // file, and a program that edited P in place in that window would change
  // the backup too; after it they are apart for good. Where the file system
  // has no links the backup is a crash-safe copy. A P that is a symbolic
  // link is kept as that link: restore renames it back, so it returns as
  // the link it was and its target is never written. No mark is written
  // yet: while P is the original it needs none, and a backup with the same
  // bytes as P and no mark is cleaned up as a left-over (judgeFile).
  const std::string backup = orvel::backupOf(path);
  std::string why;
  if (!(orvel::isSymlink(path) ? orvel::copyLink(path, backup, why) : orvel::linkOrCopy(path, backup, why))) {
    message = "backup copy failed for " + path + " (" + why + ")";
    return false;
  }
  madeBackup = true;
  return true;
}

// Rewrites P against scopes (the engine's claimFile, into claim). The new content, once complete and on disk, is
// named in the provisional mark before it replaces P, so that a crash right
// after the rename leaves P provably ours; the mark's folder flush also
// makes the backup's new name durable before P changes, and the final mark
// written next into the same folder covers the rename. False fills stop
// and why, with changed false.
bool rewrite(const std::string& path, const orveldb::ScopeMap& scopes, const orvel::SuppressScope& base,
             orveldb::TakenMap* taken, orveldb::FileClaim& claim, const std::string& by, bool& changed, Stop& stop,
             std::string& why) {
  const orveldb::BlockWalk walk = [&](std::istream& in, std::ostream& out, bool& ch) {
    return orveldb::claimFile(in, out, scopes, base, taken, ch, claim);
  };
  lumo::ReplaceFile next;
  int64_t size = 0, mtime = 0;
  stop = Stop::kRewrite;
  if (!orveldb::writeRewrite(path, next, walk, changed, why)) return false;
  if (!changed) return true;  // next goes unused: P stays as it is
  if (next.sync(why)) {
    if (!orvel::keepOwner(path, next.temp(), why))
      stop = Stop::kOwner;
    else if (!orvel::fileStat(next.temp(), size, mtime))
      why = orvel::systemReason();
    else if (!orvel::writeNextMark(path, size, mtime, why, by))
      stop = Stop::kMark;
    else if (orveldb::commitRewrite(path, next, why, false))
      return true;
  }
  changed = false;
  return false;
}

}  // namespace

namespace orveldb {

bool writeRewrite(const std::string& path, lumo::ReplaceFile& next, const BlockWalk& walk, bool& changed,
                  std::string& error) {
  changed = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = orvel::systemReason();
    return false;
  }
  if (!next.open(path, lumo::ReplaceFile::Kind::kRewrite)) {
    error = next.error();
    return false;
  }
  const bool read = walk(in, next.out(), changed);
  if (!next.flush()) {
    error = next.error();  // a write failed: that is the cause, not the reading
  } else if (!read) {
    error = "could not read the file to its end";
  } else {
    return true;
  }
  changed = false;
  next.rollback();
  return false;
}

bool commitRewrite(const std::string& path, lumo::ReplaceFile& next, std::string& error, bool flushFolder) {
  if (next.commit(error, flushFolder)) return true;
  // A rename that failed after losing P: bring the original back.
  const std::string backup = orvel::backupOf(path);
  int64_t size = 0, mtime = 0;
  std::string lost;  // the rename's failure is the one reported
  if (!orvel::fileStat(path, size, mtime) && orvel::fileStat(backup, size, mtime))
    (void)orvel::copyFile(backup, path, lost);
  return false;
}

orvel::OpResult suppressFile(const std::string& path, const ScopeMap& scopes, const orvel::SuppressScope& base,
                             std::vector<std::string>& touched, TakenMap* taken, const std::string& manifestDir,
                             std::vector<std::string>* flushLater, const orvel::Installation* here) {
  orvel::OpResult r;
  r.file = path;
  const std::string backup = orvel::backupOf(path);
  const orvel::Installation own = here ? orvel::Installation{} : orvel::installationOf("", manifestDir);
  const orvel::Installation& inst = here ? *here : own;
  orveldb::FileClaim claim;
  const std::vector<std::string>& local = claim.touched;
  bool madeBackup = false;
  bool undo = false;  // P was never replaced: the backup and mark this call made go again
  Stop stop = Stop::kRewrite;
  std::string why;
  int64_t size = 0, mtime = 0;
  if (scopes.empty()) {
    r.ok = true;
    r.message = "nothing left to claim";
  } else if (!keepBackup(inst, path, madeBackup, r.message)) {
    // the message says why; nothing was made
  } else if (!rewrite(path, scopes, base, taken, claim, inst.pluginDir, r.changed, stop, why)) {
    // A failed pass leaves nothing of its own behind, where P is still the
    // file the backup holds.
    undo = madeBackup && orvel::sameBytes(path, backup);
    r.message = !undo                ? "rewrite failed for " + path + " (" + why + ") - the original is at " + backup
                : stop == Stop::kMark  ? "could not write the cut mark for " + path + " (" + why + ")"
                : stop == Stop::kOwner ? path + " was not changed: " + why
                                       : "rewrite failed for " + path + " (" + why + ") - the file was not changed";
  } else if (r.changed && !(orvel::fileStat(path, size, mtime) &&
                            orvel::writeMark(path, size, mtime, why, !flushLater, inst.pluginDir))) {
    // The provisional mark stays and names this rewrite: restore can still
    // put the original back, and the caller rolls back now.
    r.message = "could not write the cut mark for " + path + " - the original is at " + backup;
  } else {
    r.ok = true;
    undo = madeBackup && !r.changed;  // nothing was taken: the file was never altered
    if (r.changed && flushLater) flushLater->push_back(path);
    touched.insert(touched.end(), local.begin(), local.end());
    r.message = r.changed       ? std::to_string(local.size()) + " airport(s), " + std::to_string(claim.splits) +
                                      " exclusion(s)"
                : local.empty() ? "defines none of them"
                                : "defines " + std::to_string(local.size()) + ", nothing lit to take";
  }
  r.exclusions = claim.splits;
  if (undo) {
    // Backup first: a mark left alone reads as not ours.
    ::unlink(backup.c_str());
    (void)orvel::clearCutMark(path);
  }
  return r;
}

}  // namespace orveldb
