#include "pass/pass.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/stop.h"
#include "scenery/suppress.h"
#include "engine/scope.h"
#include "engine/taken.h"
#include "pass/choice.h"
#include "scenery/files.h"
#include "scenery/manifest.h"
#include "scenery/order.h"
#include "scenery/restore.h"
#include "scenery/verdict.h"
#include "server/api.h"
#include "common/siblings.h"

namespace lumo {

namespace {

using orveldb::TakenMap;

// What putting a failed pass back came to: ok when every original is back;
// `sentence` says so, or which files are not, for the caller's error.
struct RolledBack {
  bool ok = false;
  std::string sentence;
};

// Puts back every file the manifest records (those of this pass included)
// and every orphaned backup, silently. Which files are present is asked
// again first: the pass may have failed at any point of a file.
RolledBack rollBack(orvel::Installation& here) {
  orveldb::recheckPresence(here.order);
  const RestoreResult r = restoreAll(here, LogFn());
  if (r.ok) return {true, "the originals were put back"};
  return {false, "the originals could NOT all be put back (" + namesWithOlderCopies(r.failedFiles) +
                     ") - press Restore originals"};
}

std::string joinStrings(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// Checks the manifest against the disk after the file loop; returns the
// number of mismatches. Rows of files that are gone with their backups (an
// uninstalled pack) are dropped, which is no failure. Rows of another
// installation (a copied X-Plane folder carries the original's) are kept
// as they are and say nothing about this pass.
int checkRecord(orvel::Installation& here, int airports, const LogFn& log) {
  std::set<std::string> checked;
  int failures = 0;
  // Rows of uninstalled packs, by place; the manifest is rebuilt only when
  // there are any (a copy of every row costs as much as reading them).
  std::vector<bool> drop;
  bool removed = false;
  // What the disk says of each file, asked once however many rows it has.
  struct OnDisk {
    bool exists = false, gone = false;
    int64_t size = 0;
  };
  std::unordered_map<std::string, OnDisk> disk;
  std::size_t at = 0;
  for (const auto& row : here.manifest) {
    const std::size_t index = at++;
    const std::string f = orvel::rowText(row, "file");
    if (f.empty() || !orvel::rowIsHere(here, f)) continue;
    auto known = disk.find(f);
    if (known == disk.end()) {
      OnDisk d;
      int64_t mtime = 0, bsize = 0, bmtime = 0;
      d.exists = orvel::fileStat(f, d.size, mtime);
      d.gone = !d.exists && !orvel::fileStat(orvel::backupOf(f), bsize, bmtime);
      known = disk.emplace(f, d).first;
    }
    const bool exists = known->second.exists;
    const int64_t size = known->second.size;
    if (known->second.gone) {
      say(log, "   gone      " + f + " - the pack was uninstalled; dropping its record");
      if (drop.empty()) drop.resize(here.manifest.size(), false);
      drop[index] = true;
      removed = true;
      continue;
    }
    if (!checked.insert(f).second) continue;
    if (!exists || orvel::rowInt(row, "size") != size) {
      say(log, "!! not what we wrote: " + f);
      ++failures;
    }
  }
  std::string why;
  if (removed) {
    nlohmann::json kept = nlohmann::json::array();
    at = 0;
    for (const auto& row : here.manifest)
      if (!drop[at++]) kept.push_back(row);
    if (orvel::saveManifest(here.pluginDir, kept, why)) {
      orvel::takeManifest(here, std::move(kept));
    } else {
      say(log, "!! could not save the manifest (" + why + ")");
      ++failures;
    }
  }
  if (checked.empty() && airports > 0) {
    say(log, "!! nothing was recorded - the pass did not take.");
    ++failures;
  }
  return failures;
}

CodesByFile packCodesByFile(const PackScan& scan) {
  CodesByFile byFile;
  for (const PackRow& row : scan.rows) byFile[row.file].push_back(row.icao);
  for (auto& e : byFile) std::sort(e.second.begin(), e.second.end());
  return byFile;
}

// Calls fn(code) for each pending airport chooseAirport could claim in
// `file`, in the order of `pending`: all of them for the simulator's own
// files, and for a pack only those the scan found there - chooseAirport
// passes over any other at once, and with hundreds of packs and thousands
// of published airports asking it about every one costs more than the
// pack's rewrite.
template <class Fn>
void forEachCandidate(const std::string& file, const std::string& pack, const std::set<std::string>& pending,
                      const CodesByFile& byFile, Fn fn) {
  if (pack.empty()) {
    for (const std::string& code : pending) fn(code);
    return;
  }
  const auto it = byFile.find(file);
  if (it == byFile.end()) return;
  for (const std::string& code : it->second)
    if (pending.count(code)) fn(code);
}

// Works out which networks the walk will ask for, from the decisions it
// will make (decideAirport), and sends those requests side by side ahead of
// it; the walk then reads the answers in its own order, so its log,
// decisions and files are those of asking one by one. A file is assumed to
// define every airport it would claim (true of the packs, whose airports
// the scan read); where that guess is wrong a network is fetched that is
// not needed, or fetched on its own when the walk asks for it.
void planNetworks(const Geometry& maps, PassPlan& plan) {
  PassShared& shared = plan.shared;
  if (shared.orvelAirports.empty()) return;
  std::set<std::string> pending = plan.pending;
  for (const std::string& file : plan.files) {
    if (pending.empty()) break;
    const std::string pack = packName(file);
    std::vector<std::string> decided;
    forEachCandidate(file, pack, pending, plan.byFile, [&](const std::string& code) {
      const AirportDecision d = decideAirport(file, pack, code, maps, plan.rows, shared);
      if (d.notSuppressed || d.claims) decided.push_back(code);
      if (d.network && shared.netCache.count(d.networkKey) == 0 &&
          shared.planned.emplace(d.networkKey, shared.plannedPaths.size()).second) {
        shared.plannedPaths.push_back(orvelNetPath(code, d.networkPublisher));
        shared.plannedCodes.push_back(code);
      }
    });
    for (const auto& c : decided) pending.erase(c);
  }
  if (!shared.plannedPaths.empty()) {
    // All of them may run ahead: the walk takes each answer just before the
    // file that needs it, so the requests for later files are answered while
    // earlier files are rewritten and the waits hide behind the disk work.
    const std::size_t count = shared.plannedPaths.size();
    shared.ahead = std::make_shared<AheadNetworks>(
        std::make_shared<net::Batch>(shared.host, shared.port, std::move(shared.plannedPaths), count),
        std::move(shared.plannedCodes));
  }
}

// The line that closes a file in the log.
std::string fileLine(const std::string& file, const std::string& pack, const FileChoice& choice,
                     const orvel::OpResult& r) {
  std::string line = "   " + file + "  - " + r.message;
  if (choice.ownMapAirports > 0)
    line += "  [" + joinStrings(choice.ownMapPublishers, ", ") + "'s map]";
  else if (!pack.empty())
    line += "  [base map]";
  return line;
}

}  // namespace

int runCount(const orveldb::TakenMap& taken) {
  int runs = 0;
  for (const auto& e : taken) runs += static_cast<int>(e.second.size());
  return runs;
}

PassResult undoPreviousPass(orvel::Installation& here, const LogFn& log) {
  say(log, "Restoring any previous pass...");
  RestoreResult undone;
  {
    const WritingPhase writing;
    undone = restoreAll(here, log);
  }
  PassResult res;
  if (!undone.ok) {
    // A file still cut by the previous pass would read as "nothing lit to
    // take" and lose its runs from the taken record; one whose backup is
    // older than it would be cut again over that backup. Leave everything
    // as it is until the files above are dealt with.
    res.error = "the previous pass could not be undone for " + namesWithOlderCopies(undone.failedFiles) +
                " - nothing new was suppressed; see the lines above";
    return res;
  }
  res.ok = true;
  return res;
}

PassPlan planPass(const orvel::Installation& here, const Geometry& maps, const PackScan& scan,
                  const std::string& host, int port, const LogFn& log) {
  PassPlan plan;
  plan.files = here.order.files;
  if (plan.files.empty()) {
    plan.error = "no apt.dat found under " + here.root;
    return plan;
  }
  plan.rows = indexPackRows(scan);
  plan.byFile = packCodesByFile(scan);
  for (const auto& a : maps.airports) plan.pending.insert(a.first);

  PassShared& shared = plan.shared;
  shared.host = host;
  shared.port = port;
  std::string error;
  if (!fetchOrvelAirports(host, port, shared.orvelAirports, shared.orvelPairs, error)) {
    say(log, "!! could not read the ORVEL airport list (" + error + ") - taxi networks left lit");
    // A list read half-way is no list: no network is used in this pass.
    shared.orvelAirports.clear();
    shared.orvelPairs.clear();
  }
  shared.hash = kSignatureStart;
  planNetworks(maps, plan);
  plan.ok = true;
  return plan;
}

PassWalk walkFiles(PassPlan& plan, const Geometry& maps, const FileRewrite& rewrite, bool stoppable,
                   const LogFn& log) {
  PassWalk walk;
  PassResult& res = walk.result;
  // Every block is tested with the engine's default tolerances.
  const orvel::SuppressScope base{};
  for (const std::string& file : plan.files) {
    if (plan.pending.empty()) break;
    if (stoppable && stopRequested()) {
      walk.stopped = true;
      break;
    }
    const std::string pack = packName(file);
    FileChoice choice;
    std::vector<std::string> touched;
    forEachCandidate(file, pack, plan.pending, plan.byFile, [&](const std::string& code) {
      chooseAirport(file, pack, code, maps, plan.rows, plan.shared, choice, log);
    });
    // A stop while the choices waited for the server may have cost them
    // their networks: this file is left for a later pass instead.
    if (stoppable && stopRequested()) {
      walk.stopped = true;
      break;
    }

    // The rewrite keeps both cores busy: the networks of later files are
    // read when the walk comes to them.
    if (plan.shared.ahead) plan.shared.ahead->pause(true);
    const orvel::OpResult r = rewrite(file, choice.scopes, base, touched, walk.taken);
    if (plan.shared.ahead) plan.shared.ahead->pause(false);
    if (!r.ok) {
      res.error = file + ": " + r.message;
      walk.failed = true;
      return walk;
    }
    for (const auto& c : touched) plan.pending.erase(c);
    for (const auto& c : choice.notSuppressed) {
      plan.pending.erase(c);
      ++res.notSuppressed;
    }
    if (r.changed) {
      ++res.files;
      res.exclusions += r.exclusions;
    }
    res.airports += static_cast<int>(touched.size());
    if (choice.ownMapAirports > 0) ++res.ownMapPacks;
    say(log, fileLine(file, pack, choice, r));
  }
  return walk;
}

namespace {

// True when a stop has been asked for (common/stop.h): `res` is then a
// stopped result, its line logged.
bool stoppedBeforeWriting(PassResult& res, const LogFn& log) {
  if (!stopRequested()) return false;
  res = PassResult{};
  res.stopped = true;
  res.error = "stopped before any file was changed";
  say(log, "!! " + res.error);
  return true;
}

// The writing walk and what it leaves for the record.
struct AppliedPass {
  PassWalk walk;
  nlohmann::json manifest;         // here's manifest with the pass's rows
  bool recorded = false;           // rows were added
  std::vector<std::string> flush;  // the rewritten files, whose folders are flushed before the record
};

AppliedPass applyPass(PassPlan& plan, const orvel::Installation& here, const Geometry& maps, bool quitRestore,
                      const LogFn& log) {
  AppliedPass applied;
  // The rows of every changed file go into one copy of the manifest, saved
  // once after the last file. A file cut before that save is found all the
  // same by restore's orphan sweep and by the suppression state: its backup
  // and its mark prove it ours.
  applied.manifest = here.manifest;
  const FileRewrite rewrite = [&](const std::string& file, const orveldb::ScopeMap& scopes,
                                  const orvel::SuppressScope& base, std::vector<std::string>& touched,
                                  orveldb::TakenMap& taken) {
    const orvel::OpResult r =
        orveldb::suppressFile(file, scopes, base, touched, &taken, here.pluginDir, &applied.flush, &here);
    if (r.ok && r.changed) {
      orveldb::recordRows(applied.manifest, file, touched, passSignature(maps.rev, plan.shared.hash), "launcher",
                          quitRestore);
      applied.recorded = true;
    }
    return r;
  };
  applied.walk = walkFiles(plan, maps, rewrite, true, log);
  return applied;
}

PassResult recordPass(AppliedPass& applied, orvel::Installation& here, const std::string& rev, const LogFn& log) {
  PassResult res = applied.walk.result;
  if (applied.walk.failed) {
    const RolledBack back = rollBack(here);
    if (!back.ok) res.error += "; " + back.sentence;
    return res;
  }
  // Every rewrite and its final mark are on disk before the record names
  // them; after the first flush the others find little left to do.
  for (const std::string& file : applied.flush) (void)fsyncParentDir(file);
  // The manifest and the taken record share the plugin folder: the flush
  // that follows the taken record's rename makes the manifest's durable as
  // well. Wherever no taken record is written, the folder is flushed on the
  // way out. A power cut that keeps the taken record and loses the manifest
  // loses nothing: the files cut are found by their backups and marks.
  struct FlushOnExit {
    std::string path;
    bool pending = false;
    ~FlushOnExit() {
      if (pending) (void)fsyncParentDir(path);
    }
  } manifestFolder{here.pluginDir + "/orvel_manifest.json"};
  std::string why;
  if (applied.recorded) {
    manifestFolder.pending = true;
    if (!orvel::saveManifest(here.pluginDir, applied.manifest, why, false)) {
      // Changed files the manifest does not know could not be checked or
      // told apart later: undo the pass rather than report success.
      res.error = "could not record the pass in the manifest (" + why + ") - " + rollBack(here).sentence;
      return res;
    }
    orvel::takeManifest(here, std::move(applied.manifest));
  }
  if (checkRecord(here, res.airports, log) > 0) {
    res.error = "the scenery changed behind us - " + rollBack(here).sentence;
    return res;
  }

  const orveldb::TakenMap& taken = applied.walk.taken;
  res.takenRuns = runCount(taken);
  if (!taken.empty()) {
    if (writeTaken(here.pluginDir, rev, taken, why)) {
      manifestFolder.pending = false;
    } else {
      say(log, "!! could not record what was darkened - the field will be dark when nobody is controlling");
      res.takenNotRecorded = true;
    }
  }
  if (applied.walk.stopped) {
    // Logged here, inside the writing, since the process ends right after it.
    res.stopped = true;
    res.error = "stopped: " + std::to_string(res.files) +
                " file(s) were suppressed and recorded before the stop; the others were not touched";
    say(log, "!! " + res.error);
    return res;
  }
  res.ok = true;
  return res;
}

}  // namespace

PassResult runPass(orvel::Installation& here, const Geometry& maps, const PackScan& scan, const std::string& host,
                   int port, bool quitRestore, const LogFn& log) {
  PassResult res;
  // Until the first rewrite the pass only reads: a stop while the packs
  // were scanned or the server is asked ends it with the scenery as it is.
  if (stoppedBeforeWriting(res, log)) return res;
  PassPlan plan = planPass(here, maps, scan, host, port, log);
  if (!plan.ok) {
    res.error = plan.error;
    return res;
  }
  if (stoppedBeforeWriting(res, log)) return res;
  // From the first rewrite on, the files, the manifest and the taken record
  // are one piece of writing that a stop lets finish (the walk takes no new
  // file once a stop is asked for).
  const WritingPhase writing;
  AppliedPass applied = applyPass(plan, here, maps, quitRestore, log);
  return recordPass(applied, here, maps.rev, log);
}

}  // namespace lumo
