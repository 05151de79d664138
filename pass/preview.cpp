#include "pass/preview.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "engine/blocks.h"
#include "engine/claim.h"
#include "scenery/manifest.h"
#include "scenery/restore.h"
#include "scenery/state.h"
#include "scenery/verdict.h"
#include "common/siblings.h"

namespace lumo {

namespace {

// Swallows the rewritten file: the block walk writes its output somewhere,
// and a preview keeps none of it.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Which bytes a pass would rewrite: the backup of a file the restore before
// it puts back, else the file itself - unless the rewrite would refuse the
// file as it stands, which it does on the same judgement and with the same
// words (scenery/verdict.h).
bool sourceOf(const std::string& file, const orvel::Installation& here, const std::set<std::string>& restored,
              std::string& source, std::string& why) {
  source = file;
  if (restored.count(file)) {
    source = orvel::backupOf(file);
    return true;
  }
  const orvel::FileVerdict v = orvel::judge(here, file);
  if (orvel::passRefuses(v)) {
    why = orvel::verdictText(v);
    return false;
  }
  return true;
}

}  // namespace

orvel::OpResult previewFile(const std::string& file, const orveldb::ScopeMap& scopes,
                            const orvel::SuppressScope& base, std::vector<std::string>& touched,
                            orveldb::TakenMap& taken, const orvel::Installation& here,
                            const std::set<std::string>& restored, const BlockPreviewFn& onAirport) {
  orvel::OpResult r;
  r.file = file;
  if (scopes.empty()) {
    r.ok = true;
    r.message = "nothing left to claim";
    return r;
  }
  std::string source;
  if (!sourceOf(file, here, restored, source, r.message)) return r;
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    r.message = "could not read " + source;
    return r;
  }

  std::vector<std::string> local;
  int splits = 0;
  auto claim = [&](const std::string& code, std::vector<std::string>& rows) {
    const auto it = scopes.find(code);
    if (it == scopes.end()) return false;
    local.push_back(code);
    std::vector<std::string> before;
    if (onAirport) before = rows;
    std::vector<orveldb::TakenRun> runs;
    int n = 0;
    const bool changed = orveldb::claimBlock(rows, it->second, base, &runs, n);
    splits += n;
    if (onAirport) onAirport(BlockPreview{file, code, it->second, before, rows, runs, n, changed});
    if (!runs.empty()) taken[code] = std::move(runs);
    return changed;
  };
  Discard sink;
  std::ostream out(&sink);
  bool changed = false;
  if (!orvel::forEachBlock(in, out, claim, changed, [&](const std::string& code) { return scopes.count(code) > 0; })) {
    r.message = "could not read " + source + " to its end";
    return r;
  }
  touched.insert(touched.end(), local.begin(), local.end());
  r.ok = true;
  r.changed = changed;
  r.exclusions = splits;
  if (changed)
    r.message = std::to_string(local.size()) + " airport(s), " + std::to_string(splits) + " exclusion(s)";
  else
    r.message = local.empty() ? "defines none of them" : "defines " + std::to_string(local.size()) + ", nothing lit to take";
  return r;
}

std::set<std::string> filesRestoreWouldPutBack(const orvel::Installation& here) {
  // The work list of lumo::restoreAll, each file as it decides.
  std::set<std::string> out;
  for (const auto& f : restoreWorkList(here, LogFn()))
    if (orvel::restorePutsBack(orvel::judge(here, f))) out.insert(f);
  return out;
}

PassResult previewPass(const std::string& root, const std::string& pluginDir, const Geometry& maps,
                       const LogFn& log, const std::string& host, int port, const PackScan& scan,
                       const BlockPreviewFn& onAirport) {
  const orvel::Installation before = orvel::installationOf(root, pluginDir);
  const std::set<std::string> restored = filesRestoreWouldPutBack(before);
  // What the pass judges: the scenery after that restore, whose manifest
  // keeps the rows of the files it could not put back (and of other
  // installations).
  nlohmann::json left = nlohmann::json::array();
  for (const auto& row : before.manifest) {
    const std::string f = orvel::rowText(row, "file");
    if (!restored.count(f)) left.push_back(row);
  }
  orvel::Installation after = before;
  orvel::takeManifest(after, std::move(left));

  PassPlan plan = planPass(before, maps, scan, host, port, log);
  if (!plan.ok) {
    PassResult res;
    res.error = plan.error;
    return res;
  }
  const FileRewrite rewrite = [&](const std::string& file, const orveldb::ScopeMap& scopes,
                                  const orvel::SuppressScope& base, std::vector<std::string>& touched,
                                  orveldb::TakenMap& taken) {
    return previewFile(file, scopes, base, touched, taken, after, restored, onAirport);
  };
  const PassWalk walk = walkFiles(plan, maps, rewrite, false, log);
  PassResult res = walk.result;
  if (walk.failed) return res;
  res.takenRuns = runCount(walk.taken);
  // The one check a pass would fail on scenery it found as it is now; the
  // others compare what it wrote.
  res.ok = !(res.files == 0 && res.airports > 0);
  if (!res.ok) res.error = "nothing would be changed, so a pass would record nothing and stop";
  return res;
}

}  // namespace lumo
