#include "scenery/state.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "scenery/files.h"
#include "scenery/manifest.h"
#include "scenery/order.h"
#include "scenery/verdict.h"
#include "common/paths.h"
#include "common/siblings.h"

namespace {

// The file's folder with links resolved, and its name; "" when the folder
// cannot be resolved.
std::string realFile(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  char* r = ::realpath(path.substr(0, slash).c_str(), nullptr);
  if (!r) return {};
  std::string out = std::string(r) + path.substr(slash);
  std::free(r);
  return out;
}

}  // namespace

namespace lumo {

std::vector<std::string> staleBackups(const std::string& root, const std::string& pluginDir) {
  return staleBackups(orvel::installationOf(root, pluginDir));
}

std::vector<std::string> staleBackups(const orvel::Installation& here) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;  // each file once, however many lists name it
  auto consider = [&](const std::string& p) {
    if (!seen.insert(p).second || !exists(orvel::backupOf(p))) return;
    if (orvel::isOutdatedCopy(orvel::judge(here, p))) out.push_back(p);
  };
  for (const auto& p : here.order.files) consider(p);
  for (const auto& f : here.files) consider(f);
  return out;
}

void sweepOrphanBackups(const orvel::Installation& here, std::vector<std::string>& list, const LogFn& log) {
  if (here.root.empty()) return;
  // A row may name a file under another spelling (through a link): the
  // file is on the list all the same.
  std::unordered_set<std::string> spelt(list.begin(), list.end());
  std::set<std::string> real;
  for (const auto& f : list) {
    const std::string r = realFile(f);
    if (!r.empty()) real.insert(r);
  }
  auto listed = [&](const std::string& p) { return spelt.count(p) > 0 || real.count(realFile(p)) > 0; };
  for (const auto& p : here.order.files) {
    if (!exists(orvel::backupOf(p)) || listed(p)) continue;
    const orvel::FileVerdict v = orvel::judge(here, p);
    switch (v.verdict) {
      case orvel::Verdict::kSuppressed:
      case orvel::Verdict::kMissing:
        say(log, "   orphan    " + p + " - a backup with no manifest row; putting it back");
        list.push_back(p);
        spelt.insert(p);
        break;
      case orvel::Verdict::kLeftCopy:
        say(log, "   orphan    " + p + " - a copy of the original left by an interrupted run; removing it");
        list.push_back(p);
        spelt.insert(p);
        break;
      case orvel::Verdict::kOtherInstallation:
        say(log, "   elsewhere " + orvel::verdictText(v));
        break;
      default:
        say(log, (v.verdict == orvel::Verdict::kOutdated ? "   left      " : "   unknown   ") +
                     orvel::verdictText(v));
        // Neither ours nor the original: the copy is older than the file and
        // is never put back by itself. Say where it is.
        say(log, "!! an older copy of " + p + " is kept at " + p + ".taxilume-orig - it was not put back");
        break;
    }
  }
  for (const auto& p : here.order.backups) {
    if (listed(p)) continue;
    const orvel::FileVerdict v = orvel::judge(here, p);
    if (v.verdict == orvel::Verdict::kOtherInstallation) {
      say(log, "   elsewhere " + orvel::verdictText(v));
      continue;
    }
    say(log, "   MISSING   " + p + " - no apt.dat, only our backup; putting it back");
    list.push_back(p);
    spelt.insert(p);
  }
}

SuppressionSummary suppressionState(const std::string& pluginDir) {
  SuppressionSummary s;
  std::set<std::string> files;
  for (const auto& row : orvel::loadManifest(pluginDir)) {
    ++s.airports;
    files.insert(orvel::rowText(row, "file"));
    if (s.signature.empty()) s.signature = orvel::rowText(row, "sig");
    if (s.owner.empty()) s.owner = orvel::rowText(row, "owner", "plugin");
  }
  s.inForce = s.airports > 0;
  s.files = static_cast<int>(files.size());
  return s;
}

}  // namespace lumo

namespace lumo {

SuppressionSummary suppressionState(const std::string& pluginDir, const std::string& root) {
  return suppressionState(orvel::installationOf(root, pluginDir));
}

SuppressionSummary suppressionState(const orvel::Installation& here) {
  SuppressionSummary s;
  s.elsewhere = static_cast<int>(here.foreign.size());
  // A file is cut exactly when its mark proves it (with or without its
  // backup) and it is this installation's (orvel::judge); telling an
  // original from someone else's file would need the bytes, and neither
  // counts here - so this runs every refresh at the cost of a few stats.
  auto isCut = [&](const std::string& f) {
    const auto row = here.rowMarks.find(f);
    orvel::CutMark m = orvel::readCutMark(f);
    if (!m.valid && row != here.rowMarks.end()) m = row->second;
    if (!orvel::markSays(m, f)) return false;
    if (row != here.rowMarks.end()) return true;
    const orvel::Verdict v = orvel::judge(here, f).verdict;
    return v == orvel::Verdict::kSuppressed || v == orvel::Verdict::kNoBackup;
  };
  std::set<std::string> files;
  for (const auto& f : here.files)
    if (isCut(f)) files.insert(f);
  for (const auto& row : here.manifest) {
    const std::string f = orvel::rowText(row, "file");
    if (!files.count(f)) continue;
    ++s.airports;
    if (s.signature.empty()) s.signature = orvel::rowText(row, "sig");
    if (s.owner.empty()) s.owner = orvel::rowText(row, "owner", "plugin");
  }
  // Cut files the manifest does not know (a pass stopped before recording
  // them, or a lost manifest) are modified scenery all the same.
  for (const auto& p : here.order.files)
    if (!here.rowMarks.count(p) && (exists(orvel::backupOf(p)) || exists(orvel::markOf(p))) && isCut(p))
      files.insert(p);
  s.files = static_cast<int>(files.size());
  s.inForce = s.files > 0;
  return s;
}

}  // namespace lumo
