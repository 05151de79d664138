#include "scenery/suppress.h"

#include <unistd.h>

#include "common/siblings.h"
#include "engine/aptfile.h"
#include "engine/claim.h"
#include "engine/lightwalk.h"
#include "scenery/manifest.h"
#include "scenery/verdict.h"

namespace {

// The per-block work of one file: look the block's airport up, point a copy
// of the base scope at its geometry (engine/claim.h), then record what will
// be taken and split the lights in one walk over the rows as read.
struct ClaimBlocks {
  const orveldb::ScopeMap& scopes;
  const orvel::SuppressScope& base;
  std::vector<std::string>& touched;
  orveldb::TakenMap* taken;
  int splits = 0;
  orvel::LightWalk walk;
  std::vector<orveldb::TakenRun> runs;

  bool operator()(const std::string& code, const std::vector<std::string_view>& rows, std::string& text) {
    auto it = scopes.find(code);
    if (it == scopes.end()) return false;
    touched.push_back(code);
    const orvel::SuppressScope s = orveldb::scopeFor(it->second, base);
    if (!s.leads && !s.bars && !s.network) return false;
    runs.clear();
    int n = 0;
    const bool changed = walk.walk(rows, s, &text, nullptr, n, taken ? &runs : nullptr);
    // A block with runs replaces an earlier block's entry for the same code;
    // one without leaves it alone.
    if (taken && !runs.empty()) (*taken)[code] = std::move(runs);
    splits += n;
    return changed;
  }
};

}  // namespace

namespace orveldb {

orvel::OpResult suppressAll(const std::string& path,
                            const ScopeMap& scopes,
                            const orvel::SuppressScope& base, std::vector<std::string>& touched,
                            TakenMap* taken,
                            const std::string& manifestDir,
                            std::vector<std::string>* flushLater, const orvel::Installation* here) {
  orvel::OpResult r;
  r.file = path;
  if (scopes.empty()) {
    r.ok = true;
    r.message = "nothing left to claim";
    return r;
  }
  const std::string backup = orvel::backupOf(path);
  const orvel::Installation own = here ? orvel::Installation{} : orvel::installationOf("", manifestDir);
  const orvel::Installation& inst = here ? *here : own;
  const std::string& by = inst.pluginDir;
  int64_t size = 0, mtime = 0;
  std::string why;

  // A backup is kept only when P is proven to be the file we wrote or the
  // very original it copies; anything else means the backup is older than P,
  // or not ours to use.
  bool madeBackup = false;  // this call owns the backup: it goes again when nothing is taken
  const orvel::FileVerdict verdict = orvel::judge(inst, path);
  if (orvel::passRefuses(verdict)) {
    r.message = orvel::verdictText(verdict);
    return r;
  }
  switch (verdict.verdict) {
    case orvel::Verdict::kSuppressed:
      break;
    case orvel::Verdict::kLeftCopy:
      // A backup left by an interrupted pass or restore: the same bytes as P
      // (often the very same file), so it serves as this pass's backup. A
      // mark left beside it names no rewrite of this P.
      madeBackup = true;
      if (!orvel::clearCutMark(path)) {
        r.message = "could not remove the old cut mark of " + path + " (" + orvel::systemReason() + ")";
        return r;
      }
      break;
    default:  // the original, with no backup yet
      if (!orvel::clearCutMark(path)) {
        r.message = "could not remove the old cut mark of " + path + " (" + orvel::systemReason() + ")";
        return r;
      }
      // The backup is a second name for the original file, not a copy: the
      // rewrite below goes to a new file that is renamed over P, so the
      // original keeps its inode, bytes, time, owner and mode under the
      // backup's name. Until that rename both names are one file, and a
      // program that edited P in place in that window would change the
      // backup too; after it they are apart for good. Where the file system
      // has no links the backup is a crash-safe copy. A P that is a symbolic
      // link is kept as that link: restore renames it back, so it returns as
      // the link it was and its target is never written. No mark is written
      // yet: while P is the original it needs none, and a backup with the
      // same bytes as P and no mark is cleaned up as a left-over (judgeFile).
      if (!(orvel::isSymlink(path) ? orvel::copyLink(path, backup, why) : orvel::linkOrCopy(path, backup, why))) {
        r.message = "backup copy failed for " + path + " (" + why + ")";
        return r;
      }
      madeBackup = true;
      break;
  }

  std::vector<std::string> local;
  ClaimBlocks claim{scopes, base, local, taken, 0, {}, {}};
  bool changed = false;
  const std::string tmp = orvel::tmpOf(path);
  bool markFailed = false, ownerFailed = false;
  const bool ok = orvel::rewriteBlocksText(
      path, changed,
      [&](const std::string& code, const std::vector<std::string_view>& rows, std::string& text) {
        return claim(code, rows, text);
      },
      why,
      // The new content is complete and flushed: name it in the mark before
      // it replaces P, so that a crash right after the rename leaves P
      // provably ours. The mark's folder flush also makes the backup's new
      // name durable before P changes.
      [&]() {
        int64_t nsize = 0, ntime = 0;
        if (!orvel::keepOwner(path, tmp, why)) {
          ownerFailed = true;
          return false;
        }
        if (!orvel::fileStat(tmp, nsize, ntime)) {
          why = orvel::systemReason();
          return false;
        }
        markFailed = !orvel::writeNextMark(path, nsize, ntime, why, by);
        return !markFailed;
      },
      // Blocks of airports outside the scope map are left alone by claim anyway.
      [&](const std::string& code) { return scopes.count(code) > 0; });
  r.changed = changed;
  r.exclusions = claim.splits;
  if (!ok) {
    if (madeBackup && orvel::sameBytes(path, backup)) {
      // P was never replaced: a failed pass leaves nothing of its own behind.
      ::unlink(backup.c_str());
      (void)orvel::clearCutMark(path);  // a left-over mark without backup reads as not ours
      r.message = markFailed    ? "could not write the cut mark for " + path + " (" + why + ")"
                  : ownerFailed ? path + " was not changed: " + why
                                : "rewrite failed for " + path + " (" + why + ") - the file was not changed";
    } else {
      r.message = "rewrite failed for " + path + " (" + why + ") - the original is at " + backup;
    }
    return r;
  }
  if (changed && !(orvel::fileStat(path, size, mtime) && orvel::writeMark(path, size, mtime, why, !flushLater, by))) {
    // The provisional mark stays and names this rewrite: restore can still
    // put the original back, and the caller rolls back now.
    r.message = "could not write the cut mark for " + path + " - the original is at " + backup;
    return r;
  }
  if (changed && flushLater) flushLater->push_back(path);
  touched.insert(touched.end(), local.begin(), local.end());
  r.ok = true;
  if (changed) {
    r.message = std::to_string(local.size()) + " airport(s), " + std::to_string(claim.splits) + " exclusion(s)";
    return r;
  }
  if (madeBackup) {
    // Nothing was taken: the file was never altered, so neither the copy nor
    // the mark this call made may stay. Backup first: a mark left alone
    // reads as not ours.
    ::unlink(backup.c_str());
    (void)orvel::clearCutMark(path);
  }
  r.message = local.empty() ? "defines none of them" : "defines " + std::to_string(local.size()) + ", nothing lit to take";
  return r;
}

}  // namespace orveldb
