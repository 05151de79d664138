// The suppression pass behind "Update & Suppress", step by step.
//
// The caller reads the installation once (orvel::installationOf: the
// manifest and the scenery order) and hands it to every step, which leaves
// it as it leaves the disk:
//   undoPreviousPass  puts the previous pass back (lumo::restoreAll);
//   the caller scans the packs (lumo::scanPacks over here.order.files);
//   runPass           plans (planPass: the ORVEL lists, the networks asked
//                     for ahead), applies (the walk over the files in
//                     scenery order: each file claims the published airports
//                     it defines that no earlier file claimed and is
//                     rewritten against the maps chosen for them,
//                     pass/choice.h, scenery/suppress.h) and records (the
//                     manifest, its check against the disk, the taken
//                     record).
// The plan and the walk (planPass, walkFiles) are shared with the preview
// (pass/preview.h), which hands the walk a rewrite that only reads.
//
// Failure: results carry `ok` and `error` (the caller logs "!! " + error).
// A file that cannot be rewritten, a changed file that cannot be recorded
// in the manifest, or a manifest that does not match the disk rolls back
// every file of the pass (lumo::restoreAll), so no half-suppressed scenery
// is left behind. A stop request before the first rewrite leaves
// everything as it was; after it, the file being rewritten is finished and
// the files done so far are recorded (the manifest, its check and the taken
// record) inside one WritingPhase, and `stopped` is set; a
// stopped pass logs its own "!! " line. With no apt.dat at all nothing is
// touched. Missing ORVEL lists or networks only cost the pass its
// networks. Nothing throws.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "engine/scope.h"
#include "engine/taken.h"
#include "pass/choice.h"
#include "packs/scan.h"
#include "scenery/files.h"
#include "scenery/verdict.h"
#include "server/maps.h"

namespace lumo {

struct PassResult {
  bool ok = false;        // the pass completed and its record checked out
  int airports = 0;       // airports claimed by the files processed
  int files = 0;          // files changed and recorded
  int exclusions = 0;     // feature splits over the changed files
  int ownMapPacks = 0;    // files in which some airport used a publisher's own map
  int takenRuns = 0;      // light runs in the taken record
  int notSuppressed = 0;  // airports left alone with a logged reason
  bool takenNotRecorded = false;  // ok, but the taken record could not be written (logged)
  std::string error;      // why the pass failed; "" on success
  bool stopped = false;   // the process is ending (lumo::requestStop): no new file was taken
};

// Logs "Restoring any previous pass..." and undoes the previous pass
// (lumo::restoreAll, logged) inside a WritingPhase. When any file could not
// be put back the result is not ok: `error` names those files, and no pass
// may follow - the scenery, manifest and taken record stay as the restore
// left them.
[[nodiscard]] PassResult undoPreviousPass(orvel::Installation& here, const LogFn& log);

// The scan's airports of each pack file, sorted.
using CodesByFile = std::unordered_map<std::string, std::vector<std::string>>;

// What the walk needs before it starts. It points into the scan, which
// must outlive it.
struct PassPlan {
  bool ok = false;
  std::string error;                // "no apt.dat found under " + root
  std::vector<std::string> files;   // the apt.dat files in scenery order
  PackIndex rows;
  CodesByFile byFile;
  std::set<std::string> pending;    // published airports no file has claimed yet
  PassShared shared;                // ORVEL lists, network cache, batch asked ahead
};

// Reads the ORVEL lists (a failure is logged and costs the pass its
// networks) and sends the network requests the walk will need side by side
// ahead of it; maps and scan are the pass's own copies, host and port serve
// the ORVEL lists and networks. Only reads.
[[nodiscard]] PassPlan planPass(const orvel::Installation& here, const Geometry& maps, const PackScan& scan,
                                const std::string& host, int port, const LogFn& log);

// One file's rewrite as the walk asks for it: orveldb::suppressFile's
// arguments and result, or a stand-in that only reads.
using FileRewrite =
    std::function<orvel::OpResult(const std::string& file, const orveldb::ScopeMap& scopes,
                                  const orvel::SuppressScope& base, std::vector<std::string>& touched,
                                  orveldb::TakenMap& taken)>;

// What the walk came to.
struct PassWalk {
  PassResult result;        // the counts; `error` when `failed`
  orveldb::TakenMap taken;  // the runs the rewrites took, by airport
  bool failed = false;      // a file could not be rewritten: the walk ended there
  bool stopped = false;     // a stop ended the walk before a file (stoppable walks only)
};

// The light runs in a taken map.
int runCount(const orveldb::TakenMap& taken);

// The files of the plan in order, until every airport is claimed: the
// choices per file (logged), the rewrite, the file's line. A stoppable walk
// takes no new file once a stop is asked for.
[[nodiscard]] PassWalk walkFiles(PassPlan& plan, const Geometry& maps, const FileRewrite& rewrite, bool stoppable,
                                 const LogFn& log);

// The pass once the packs are scanned: planPass between two looks for a
// stop request (a stop here logs "!! stopped before any file was changed"
// and ends the pass untouched), then inside one WritingPhase the writing walk
// (each file rewritten by orveldb::suppressFile, judged as here judges it,
// the rows of each changed file added to the pass's copy of the manifest as
// it is done) and its record: a failed walk is rolled back; otherwise the
// folders are flushed, the manifest saved and checked against the disk (a
// mismatch rolls back), the taken record written (its failure only sets
// takenNotRecorded) and a stopped walk reported. quitRestore goes into the
// rows; `here` follows the manifest on disk throughout.
[[nodiscard]] PassResult runPass(orvel::Installation& here, const Geometry& maps, const PackScan& scan,
                                 const std::string& host, int port, bool quitRestore, const LogFn& log);

}  // namespace lumo
