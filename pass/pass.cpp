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
// and every orphaned backup, silently.
RolledBack rollBack(const std::string& pluginDir, const std::string& root) {
  const RestoreResult r = restoreAll(pluginDir, LogFn(), root);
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
// uninstalled pack) are dropped, which is no failure.
int checkRecord(const std::string& root, const std::string& pluginDir, int airports, const LogFn& log) {
  nlohmann::json m = orvel::loadManifest(pluginDir);
  // Rows of another installation (a copied X-Plane folder carries the
  // original's) are kept as they are and say nothing about this pass.
  const orvel::Installation here = orvel::installationOf(root, pluginDir, nlohmann::json::array());
  nlohmann::json kept = nlohmann::json::array();
  std::set<std::string> checked;
  int failures = 0;
  bool removed = false;
  // What the disk says of each file, asked once however many rows it has.
  struct OnDisk {
    bool exists = false, gone = false;
    int64_t size = 0;
  };
  std::unordered_map<std::string, OnDisk> disk;
  for (const auto& row : m) {
    const std::string f = orvel::rowText(row, "file");
    if (f.empty() || !orvel::rowIsHere(here, f)) {
      kept.push_back(row);
      continue;
    }
    auto at = disk.find(f);
    if (at == disk.end()) {
      OnDisk d;
      int64_t mtime = 0, bsize = 0, bmtime = 0;
      d.exists = orvel::fileStat(f, d.size, mtime);
      d.gone = !d.exists && !orvel::fileStat(orvel::backupOf(f), bsize, bmtime);
      at = disk.emplace(f, d).first;
    }
    const bool exists = at->second.exists;
    const int64_t size = at->second.size;
    if (at->second.gone) {
      say(log, "   gone      " + f + " - the pack was uninstalled; dropping its record");
      removed = true;
      continue;
    }
    kept.push_back(row);
    if (!checked.insert(f).second) continue;
    if (!exists || orvel::rowInt(row, "size") != size) {
      say(log, "!! not what we wrote: " + f);
      ++failures;
    }
  }
  std::string why;
  if (removed && !orvel::saveManifest(pluginDir, kept, why)) {
    say(log, "!! could not save the manifest (" + why + ")");
    ++failures;
  }
  if (checked.empty() && airports > 0) {
    say(log, "!! nothing was recorded - the pass did not take.");
    ++failures;
  }
  return failures;
}

// The scan's airports of each pack file, sorted as `pending` is.
using CodesByFile = std::unordered_map<std::string, std::vector<std::string>>;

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

// Works out which networks the file loop below will ask for, by running its
// choices without fetching, and sends those requests side by side ahead of
// it; the loop then reads the answers in its own order, so its log,
// decisions and files are those of asking one by one. A file is assumed to
// define every airport it would claim (true of the packs, whose airports
// the scan read); where that guess is wrong a network is fetched that is
// not needed, or fetched on its own when the loop asks for it.
void planNetworks(const std::vector<std::string>& files, const Geometry& maps, const PackIndex& rows,
                  const CodesByFile& byFile, std::set<std::string> pending, PassShared& shared) {
  if (shared.orvelAirports.empty()) return;
  shared.planning = true;
  for (const std::string& file : files) {
    if (pending.empty()) break;
    const std::string pack = packName(file);
    FileChoice choice;
    forEachCandidate(file, pack, pending, byFile,
                     [&](const std::string& code) { chooseAirport(file, pack, code, maps, rows, shared, choice, {}); });
    for (const auto& s : choice.scopes) pending.erase(s.first);
    for (const auto& c : choice.notSuppressed) pending.erase(c);
  }
  shared.planning = false;
  if (!shared.plannedPaths.empty()) {
    // All of them may run ahead: the loop takes each answer just before the
    // file that needs it, so the requests for later files are answered while
    // earlier files are rewritten and the waits hide behind the disk work.
    const std::size_t count = shared.plannedPaths.size();
    shared.ahead = std::make_shared<net::Batch>(shared.host, shared.port, std::move(shared.plannedPaths), count);
  }
}

}  // namespace

PassResult applyPass(const std::string& root, const std::string& pluginDir, const Geometry& maps,
                     const LogFn& log, bool quitRestore, const std::string& host, int port,
                     const PackScan& scan, const PassReadOnly* readOnly) {
  PassResult res;
  const std::vector<std::string> files = orveldb::aptDatFilesInOrder(root);
  if (files.empty()) {
    res.error = "no apt.dat found under " + root;
    return res;
  }

  const PackIndex rows = indexPackRows(scan);
  const CodesByFile byFile = packCodesByFile(scan);
  std::set<std::string> pending;
  for (const auto& a : maps.airports) pending.insert(a.first);

  PassShared shared;
  shared.host = host;
  shared.port = port;
  {
    std::string error;
    if (!fetchOrvelAirports(host, port, shared.orvelAirports, shared.orvelPairs, error)) {
      say(log, "!! could not read the ORVEL airport list (" + error + ") - taxi networks left lit");
      // A list read half-way is no list: no network is used in this pass.
      shared.orvelAirports.clear();
      shared.orvelPairs.clear();
    }
  }
  shared.hash = kSignatureStart;

  planNetworks(files, maps, rows, byFile, pending, shared);

  // Everything above only read. A stop asked for by now leaves the scenery
  // exactly as it was; from the first rewrite on, the files, the manifest
  // and the taken record are one piece of writing that a stop lets finish
  // (the loop below takes no new file once a stop is asked for).
  if (!readOnly && stopRequested()) {
    res.error = "stopped before any file was changed";
    res.stopped = true;
    say(log, "!! " + res.error);
    return res;
  }
  std::unique_ptr<WritingPhase> writing(readOnly ? nullptr : new WritingPhase);
  bool stopped = false;

  TakenMap taken;
  // The rows of every changed file go into one copy of the manifest, saved
  // once after the last file. A file cut before that save is found all the
  // same by restore's orphan sweep and by the suppression state: its backup
  // and its mark prove it ours.
  nlohmann::json manifest = readOnly ? nlohmann::json::array() : orvel::loadManifest(pluginDir);
  // Whose files are whose, judged once for the pass (scenery/verdict.h).
  const orvel::Installation here =
      orvel::installationOf(root, pluginDir, readOnly ? nlohmann::json::array() : manifest);
  bool recorded = false;
  // The folders of the rewritten files, flushed together before the record.
  std::vector<std::string> flush;
  // Every block is tested with the engine's default tolerances.
  const orvel::SuppressScope base{};

  for (const std::string& file : files) {
    if (pending.empty()) break;
    if (!readOnly && stopRequested()) {
      stopped = true;
      break;
    }
    const std::string pack = packName(file);
    FileChoice choice;
    std::vector<std::string> touched;
    forEachCandidate(file, pack, pending, byFile,
                     [&](const std::string& code) { chooseAirport(file, pack, code, maps, rows, shared, choice, log); });
    // A stop while the choices waited for the server may have cost them
    // their networks: this file is left for a later pass instead.
    if (!readOnly && stopRequested()) {
      stopped = true;
      break;
    }

    const orvel::OpResult r =
        readOnly ? readOnly->rewrite(file, choice.scopes, base, touched, taken)
                 : orveldb::suppressFile(file, choice.scopes, base, touched, &taken, pluginDir, &flush, &here);
    if (!r.ok) {
      res.error = file + ": " + r.message;
      if (!readOnly) {
        const RolledBack back = rollBack(pluginDir, root);
        if (!back.ok) res.error += "; " + back.sentence;
      }
      return res;
    }
    for (const auto& c : touched) pending.erase(c);
    for (const auto& c : choice.notSuppressed) {
      pending.erase(c);
      ++res.notSuppressed;
    }
    if (r.changed) {
      if (!readOnly) {
        orveldb::recordRows(manifest, file, touched, passSignature(maps.rev, shared.hash), "launcher", quitRestore);
        recorded = true;
      }
      ++res.files;
      res.exclusions += r.exclusions;
    }
    res.airports += static_cast<int>(touched.size());
    if (choice.ownMapAirports > 0) ++res.ownMapPacks;

    std::string line = "   " + file + "  - " + r.message;
    if (choice.ownMapAirports > 0)
      line += "  [" + joinStrings(choice.ownMapPublishers, ", ") + "'s map]";
    else if (!pack.empty())
      line += "  [base map]";
    say(log, line);
  }

  if (readOnly) {
    for (const auto& e : taken) res.takenRuns += static_cast<int>(e.second.size());
    // The one check a pass would fail on scenery it found as it is now; the
    // others compare what it wrote.
    res.ok = !(res.files == 0 && res.airports > 0);
    if (!res.ok) res.error = "nothing would be changed, so a pass would record nothing and stop";
    return res;
  }
  // Every rewrite and its final mark are on disk before the record names
  // them; after the first flush the others find little left to do.
  for (const std::string& file : flush) (void)fsyncParentDir(file);
  std::string why;
  if (recorded && !orvel::saveManifest(pluginDir, manifest, why)) {
    // Changed files the manifest does not know could not be checked or
    // told apart later: undo the pass rather than report success.
    res.error = "could not record the pass in the manifest (" + why + ") - " + rollBack(pluginDir, root).sentence;
    return res;
  }
  if (checkRecord(root, pluginDir, res.airports, log) > 0) {
    res.error = "the scenery changed behind us - " + rollBack(pluginDir, root).sentence;
    return res;
  }

  for (const auto& e : taken) res.takenRuns += static_cast<int>(e.second.size());
  if (!taken.empty() && !writeTaken(pluginDir, maps.rev, taken, why)) {
    say(log, "!! could not record what was darkened - the field will be dark when nobody is controlling");
    res.takenNotRecorded = true;
  }
  if (stopped) {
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

PassResult replacePass(const std::string& root, const std::string& pluginDir, const Geometry& maps,
                       const LogFn& log, bool quitRestore, const std::string& host, int port,
                       const std::function<PackScan()>& scan) {
  say(log, "Restoring any previous pass...");
  RestoreResult undone;
  {
    const WritingPhase writing;
    undone = restoreAll(pluginDir, log, root);
  }
  if (!undone.ok) {
    // A file still cut by the previous pass would read as "nothing lit to
    // take" and lose its runs from the taken record; one whose backup is
    // older than it would be cut again over that backup. Leave everything
    // as it is until the files above are dealt with.
    PassResult res;
    res.error = "the previous pass could not be undone for " + namesWithOlderCopies(undone.failedFiles) +
                " - nothing new was suppressed; see the lines above";
    return res;
  }
  PackScan packs = scan ? scan() : PackScan{};
  if (stopRequested()) {
    PassResult res;
    res.stopped = true;
    res.error = "stopped before any file was changed";
    say(log, "!! " + res.error);
    return res;
  }
  return applyPass(root, pluginDir, maps, log, quitRestore, host, port, packs);
}

}  // namespace lumo
