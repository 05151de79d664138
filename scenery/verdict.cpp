/*
 * Builds the Installation that every judgement reads, and turns one file's state on disk into one
 * Verdict and its wording. installationOf resolves the root, reads the scenery list and hands the
 * manifest to takeManifest, which uses rowIsHere to split the rows into this root's files, each
 * with its first row's size and time as a mark, and foreign ones. judge combines the file's own
 * cut mark (or else its row's mark) with judgeFile's state, and asks about ownership only where a
 * mark decides. The wording functions and predicates switch on that verdict alone, so they cannot
 * disagree once judge has chosen.
 */
#include "scenery/verdict.h"

#include <climits>
#include <cstdlib>

#include "common/paths.h"
#include "common/siblings.h"
#include "scenery/manifest.h"
#include "scenery/order.h"

namespace {

// path with every link resolved; "" when it cannot be.
std::string realPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it is copied and then freed;
  // a null result (a missing component or an unresolvable link) becomes "".
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  // An empty prefix matches nothing, so an unresolved path can never count as inside everything.
  return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// The folder of path lies inside the root once links are resolved. The
// folder, not the file: a linked apt.dat in a pack of this root is this
// root's, while a pack folder linked in from elsewhere is not.
bool insideRoot(const orvel::Installation& here, const std::string& path) {
  // An unresolved root proves nothing to be inside it.
  if (here.realRoot.empty()) return false;
  // A bare name with no slash has no folder to resolve and counts as outside.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;
  const std::string dir = realPath(path.substr(0, slash));
  // Adding "/" lets the root folder itself match, and realRoot's own trailing slash keeps a
  // sibling out: with root "/sim/", the folder "/sim2" gives "/sim2/" and fails.
  return !dir.empty() && startsWith(dir + "/", here.realRoot);
}

}  // namespace

namespace orvel {

Installation installationOf(const std::string& root, const std::string& pluginDir) {
  return installationOf(root, pluginDir, loadManifest(pluginDir));
}

Installation installationOf(const std::string& root, const std::string& pluginDir, nlohmann::json manifest) {
  Installation here;
  here.root = root;
  here.pluginDir = pluginDir;
  if (!root.empty()) {
    const std::string real = realPath(root);
    // A root that resolves to "/" is kept as is so it does not become "//". An unresolvable root
    // leaves realRoot empty, so insideRoot then answers false for every path.
    if (!real.empty()) here.realRoot = real == "/" ? real : real + "/";
    here.order = orveldb::readSceneryOrder(root);
    // The set copy gives rowIsHere constant-time lookups of listed files.
    here.listed.insert(here.order.listed.begin(), here.order.listed.end());
  }
  // This comes last because rowIsHere reads root, realRoot and listed, which must already be set.
  takeManifest(here, std::move(manifest));
  return here;
}

void takeManifest(Installation& here, nlohmann::json manifest) {
  // A manifest that is not an array is replaced by an empty one, so no files and no row marks
  // follow from it.
  here.manifest = manifest.is_array() ? std::move(manifest) : nlohmann::json::array();
  // The three lists are cleared so that a later call, after a step has saved, replaces them rather
  // than appending to them.
  here.rowMarks.clear();
  here.files.clear();
  here.foreign.clear();
  std::unordered_set<std::string> seen;
  for (const auto& row : here.manifest) {
    const std::string f = rowText(row, "file");
    // Rows with no file name, and every later row of a file already seen, are skipped: only the
    // first row gives the mark, and files and foreign stay distinct.
    if (f.empty() || !seen.insert(f).second) continue;
    if (!rowIsHere(here, f)) {
      here.foreign.push_back(f);
      continue;
    }
    here.files.push_back(f);
    CutMark m;
    m.size = rowInt(row, "size");
    m.mtime = rowInt(row, "mtime");
    // A size that is not positive gives no valid mark, and judge then falls back to the bytes.
    m.valid = m.size > 0;
    here.rowMarks.emplace(f, m);
  }
}

// An empty root makes every row this installation's. The spelling and scenery-list checks come
// before insideRoot, which resolves links on disk.
bool rowIsHere(const Installation& here, const std::string& file) {
  // By spelling first; then where the file really lies, for a row written
  // under another spelling of this same root (a link to it).
  return here.root.empty() || startsWith(file, here.root) || here.listed.count(file) > 0 || insideRoot(here, file);
}

FileVerdict judge(const Installation& here, const std::string& path) {
  FileVerdict v;
  v.file = path;
  const auto row = here.rowMarks.find(path);
  v.recorded = row != here.rowMarks.end();
  // The mark beside the file is tried first. A recorded row's mark stands in only when that mark
  // is not valid, and rowMarks holds only this root's rows.
  const CutMark markFile = readCutMark(path);
  // A row of another installation is no evidence about this file.
  const CutMark mark = markFile.valid ? markFile : (v.recorded ? row->second : CutMark{});
  // Trust is asked only where a mark, not the bytes, would decide.
  auto ours = [&]() {
    // Evaluated only in the cut, missing and changed cases, so insideRoot's disk lookup runs only
    // where ownership matters.
    return v.recorded || here.root.empty() || (!here.pluginDir.empty() && markFile.by == here.pluginDir) ||
           insideRoot(here, path);
  };
  // Untouched, gone and left-copy states are settled by bytes or by absence, so they never ask who
  // owns the file.
  switch (judgeFile(path, mark)) {
    case AptState::kUntouched:
      v.verdict = Verdict::kOriginal;
      // A mark file next to an untouched file proves nothing, but it is reported so that restore
      // can remove it.
      v.strayMark = lumo::exists(markOf(path));
      break;
    case AptState::kGone:
      v.verdict = Verdict::kGone;
      break;
    case AptState::kOriginal:
      v.verdict = Verdict::kLeftCopy;
      break;
    case AptState::kCut:
      v.verdict = ours() ? Verdict::kSuppressed : Verdict::kOtherInstallation;
      break;
    case AptState::kCutNoBackup:
      v.verdict = ours() ? Verdict::kNoBackup : Verdict::kOtherInstallation;
      break;
    case AptState::kMissing:
      v.verdict = ours() ? Verdict::kMissing : Verdict::kOtherInstallation;
      break;
    case AptState::kChanged:
      // With a valid mark, ownership is asked as usual. With no valid mark, neither the record nor
      // the plugin folder can apply, so only the location decides: a folder inside the root, or no
      // root known, gives kForeignBackup.
      if (mark.valid) v.verdict = ours() ? Verdict::kOutdated : Verdict::kOtherInstallation;
      else v.verdict = here.root.empty() || insideRoot(here, path) ? Verdict::kForeignBackup
                                                                   : Verdict::kOtherInstallation;
      break;
  }
  return v;
}

std::string verdictText(const FileVerdict& v) {
  const std::string& p = v.file;
  const std::string backup = backupOf(p);
  switch (v.verdict) {
    case Verdict::kOriginal:
      return v.strayMark ? p + " is the original; a cut mark with no backup lies beside it (" + markOf(p) +
                               ", left by an interrupted run)"
                         : p + " is the original - Taxilume has not changed it";
    case Verdict::kSuppressed:
      return p + " is suppressed by this installation - the original is kept at " + backup;
    case Verdict::kLeftCopy:
      return p + " is the original; " + backup + " holds the same bytes, left by an interrupted run";
    case Verdict::kOutdated:
      return p + " changed since Taxilume cut it (a sim or scenery update?) - the copy at " + backup +
             " is from BEFORE that change. Delete it (or put it back by hand) before suppressing again.";
    case Verdict::kForeignBackup:
      return p + " differs from the copy at " + backup +
             ", and no Taxilume cut mark or record explains that copy - Taxilume never cut this file as it is "
             "now. If the copy is the original you want, put it back by hand; otherwise delete it with "
             "forget-outdated (\"Delete the old copies\" in the window) before suppressing again.";
    case Verdict::kMissing:
      return p + " is gone or empty; Taxilume's copy of the original is at " + backup + " - restore puts it back";
    case Verdict::kNoBackup:
      // Restore cannot help here: only a fresh copy of the file can.
      return "Taxilume already suppressed " + p + " and its backup (" + backup +
             ") is gone - reinstall the pack (for the global airports, let X-Plane's installer repair its "
             "files) to get the original back, then suppress again";
    case Verdict::kOtherInstallation:
      return p + " was changed by Taxilume of another X-Plane installation that shares this pack - this "
                 "installation has no record of it. Restore it in that installation (or put " + backup +
             " back by hand) before suppressing it here.";
    case Verdict::kGone:
      return p + " is gone, and no copy of it is left";
  }
  // Reached only for a value outside the enum.
  return p;
}

std::string verdictWord(const FileVerdict& v) {
  switch (v.verdict) {
    case Verdict::kOriginal: return v.strayMark ? "original, with a stray cut mark" : "original";
    case Verdict::kSuppressed:
      // An unrecorded suppression is worded apart, because verify treats it as a problem.
      return v.recorded ? "suppressed by this installation" : "suppressed by this installation, not recorded";
    case Verdict::kLeftCopy: return "original, with a left-over copy";
    case Verdict::kOutdated: return "changed since - outdated copy";
    case Verdict::kForeignBackup: return "changed since - a copy no record explains";
    case Verdict::kMissing: return "gone, only the copy is left";
    case Verdict::kNoBackup: return "suppressed, backup gone";
    case Verdict::kOtherInstallation: return "another installation's";
    case Verdict::kGone: return "gone";
  }
  return "";
}

std::string restoreWould(const FileVerdict& v) {
  switch (v.verdict) {
    case Verdict::kOriginal:
      // Restore removes the mark, and also drops the record when the manifest still has rows for
      // the file.
      if (v.strayMark) return "removes the stray cut mark" + std::string(v.recorded ? " and drops the record" : "");
      return v.recorded ? "drops the record" : "nothing to do";
    case Verdict::kSuppressed:
    case Verdict::kMissing: return "puts the original back";
    case Verdict::kLeftCopy: return "removes the left-over copy";
    case Verdict::kGone: return v.recorded ? "drops the record" : "nothing to do";
    case Verdict::kOutdated:
    case Verdict::kForeignBackup:
    case Verdict::kNoBackup: return "refuses it - leaves it as it is";
    case Verdict::kOtherInstallation: return "leaves it to the other installation";
  }
  return "";
}

bool restorePutsBack(const FileVerdict& v) {
  // These are exactly the two verdicts whose restoreWould is "puts the original back".
  return v.verdict == Verdict::kSuppressed || v.verdict == Verdict::kMissing;
}

bool isOutdatedCopy(const FileVerdict& v) {
  // Both verdicts are also in passRefuses, so the pass refuses the file until its copy is deleted.
  return v.verdict == Verdict::kOutdated || v.verdict == Verdict::kForeignBackup;
}

bool passRefuses(const FileVerdict& v) {
  // Original, suppressed, left-copy and gone files pass; a kMissing or kNoBackup file is refused
  // like a changed one.
  switch (v.verdict) {
    case Verdict::kOutdated:
    case Verdict::kForeignBackup:
    case Verdict::kMissing:
    case Verdict::kNoBackup:
    case Verdict::kOtherInstallation: return true;
    default: return false;
  }
}

}  // namespace orvel
