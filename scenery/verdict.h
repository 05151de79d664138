// The one judgement of an apt.dat, and the one sentence for each outcome.
//
// Every place that decides what to do with a scenery file, or tells the
// user about one - the pass, the preview, the status, restore, the deletion
// of outdated copies and verify - asks judge() and words the answer with
// verdictText(): a file is never refused by one of them and taken by
// another, nor described in two ways.
//
// An installation acts only on its own files. Its manifest may hold rows
// of another installation (a copied X-Plane folder carries the original's
// manifest, whose rows name the original's files); those rows are neither
// restored nor counted nor used as a mark - they are kept as they are. A
// file that a cut mark proves cut, but that this installation's manifest
// does not name, is taken for this installation's only when it lies inside
// its root (after links are resolved) or its mark names this plugin
// folder: a pack folder shared by two installations stays with the one
// that cut it. Where the bytes prove it (the backup holds the file's very
// bytes) there is nothing to own.
//
// Reads only: a few stats, the marks, the manifest, and the bytes of a file
// and its backup where no mark settles it. Nothing throws.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenery/files.h"
#include "scenery/order.h"

namespace orvel {

// What one installation knows of its files.
struct Installation {
  std::string root;       // ends in "/"; empty: no root known - every row counts as this installation's
  std::string pluginDir;  // holds the manifest
  nlohmann::json manifest = nlohmann::json::array();  // as loaded, every row
  std::string realRoot;   // root with links resolved, ending in "/"
  orveldb::SceneryOrder order;                        // root's scenery list, as read with the manifest
  std::unordered_set<std::string> listed;             // order.listed, for lookups
  std::unordered_map<std::string, CutMark> rowMarks;  // first-row mark of each file whose rows are this root's
  std::vector<std::string> files;    // distinct files of this root's rows, in manifest order
  std::vector<std::string> foreign;  // distinct files of the other rows, in manifest order
};

// Loads the manifest of pluginDir (or takes the one given), reads root's
// scenery list and sorts the rows into this root's and the others. A
// command reads this once and hands it down; each step that writes the
// manifest leaves it as it left the disk (takeManifest).
Installation installationOf(const std::string& root, const std::string& pluginDir);
Installation installationOf(const std::string& root, const std::string& pluginDir, nlohmann::json manifest);

// Puts `manifest` (what a step has just saved) in place of here's and sorts
// its rows again; the scenery list is kept as read.
void takeManifest(Installation& here, nlohmann::json manifest);

// True when a manifest row naming file belongs to this installation: file
// lies under its root (as spelt, or once links are resolved), or its
// scenery list names file.
[[nodiscard]] bool rowIsHere(const Installation& here, const std::string& file);

enum class Verdict {
  kOriginal,       // no backup; the apt.dat is not a file Taxilume cut
  kSuppressed,     // backup; the apt.dat is the file this installation wrote
  kLeftCopy,       // backup with the apt.dat's very bytes: left by an interrupted run
  kOutdated,       // backup; the apt.dat changed since it was cut - the backup is older
  kForeignBackup,  // backup that no mark or record explains, and the apt.dat differs from it
  kMissing,        // backup; the apt.dat is gone or empty
  kNoBackup,       // no backup; the apt.dat is a file Taxilume cut
  kOtherInstallation,  // cut or backed up by another X-Plane installation sharing the pack
  kGone,           // neither the apt.dat nor a backup
};

struct FileVerdict {
  Verdict verdict = Verdict::kGone;
  std::string file;
  bool recorded = false;   // this installation's manifest has rows for it
  bool strayMark = false;  // kOriginal with a cut mark beside it that proves nothing
};

[[nodiscard]] FileVerdict judge(const Installation& here, const std::string& path);

// The one sentence for the file's state ("P changed since Taxilume cut it
// ..."), for refusals, restore's lines, the status and verify.
std::string verdictText(const FileVerdict& v);

// A few words for what the disk proves: "original", "suppressed by this
// installation", "changed since - outdated copy", ...
std::string verdictWord(const FileVerdict& v);

// What restore does with the file, in a few words.
std::string restoreWould(const FileVerdict& v);

// Restore puts the backup back over the file.
[[nodiscard]] bool restorePutsBack(const FileVerdict& v);

// The file's backup is an older copy the user may delete (forget-outdated,
// "Delete the old copies"): the pass refuses the file until then.
[[nodiscard]] bool isOutdatedCopy(const FileVerdict& v);

// The pass must not rewrite the file as it stands.
[[nodiscard]] bool passRefuses(const FileVerdict& v);

}  // namespace orvel
