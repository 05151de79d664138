// The manifest: the durable record of what the suppression passes changed.
//
// pluginDir + "/orvel_manifest.json" holds a JSON array with one row per
// airport claimed in each changed apt.dat: "file", "icao", "backup",
// "size", "mtime" (of the file right after the rewrite), "sig", "owner",
// "quitrestore". Rows of one file are contiguous. The plugin reads this
// file too, so its name and content stay as they are.
//
// Calling order: the pass records the rows of each changed file in its copy
// (recordRows) and saves it once after the last file; a command loads it
// once (through orvel::installationOf, scenery/verdict.h) and hands it
// down to the restore, the pass and its check, each saving its edits with
// saveManifest.
//
// Failure: reading never fails (anything unusable reads as an empty
// array); saving replaces the file crash-safely (writeFileOver), so a crash
// leaves the old or the new manifest, never a truncated one. Paths that are
// not valid UTF-8 are stored with the reversible text encoding of
// scenery/files.h and come back byte for byte from loadManifest.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scenery/files.h"

namespace orvel {

// Empty when the manifest is missing or reads well; otherwise the "!! "
// line that names it, says what is wrong with it and what is kept.
std::string manifestDamage(const std::string& pluginDir);

// The manifest array (never null; empty when missing or damaged). Strings
// hold the raw bytes of the paths again. The rows last read or saved are
// kept while the file keeps its identity (device, inode, size, modification
// and change times), so a command's start-up, job and refresh parse it
// once; a file changed less than 50 ms before it was read is read again.
// manifestDamage answers from the same reading.
nlohmann::json loadManifest(const std::string& pluginDir);

// Replaces the manifest with the array (indent 1, keys sorted, "[]" when
// empty, no trailing newline). False when it could not be written; the old
// manifest is then still in place.
// flushFolder false leaves the flush of the plugin folder, which makes the
// new manifest's name durable, to a caller with more to rename or remove
// there first.
[[nodiscard]] bool saveManifest(const std::string& pluginDir, const nlohmann::json& manifest, std::string& error,
                                bool flushFolder = true);

// Row readers that tolerate damage: a row that is not an object, a missing
// key or a value of the wrong type reads as the default.
std::string rowText(const nlohmann::json& row, const char* key, const std::string& def = "");
int64_t rowInt(const nlohmann::json& row, const char* key, int64_t def = 0);

// The mark implied by the first row of aptPath in manifest ({0,0,false} when
// it has none or its size is not above 0).
CutMark manifestMark(const nlohmann::json& manifest, const std::string& aptPath);

// manifestMark of every file with rows, from one walk of the manifest: for
// whoever looks up many files (a world-scale manifest holds thousands of
// rows, and a walk per file would make the lookups rows x files).
std::unordered_map<std::string, CutMark> manifestMarks(const nlohmann::json& manifest);

// Removes every row whose "file" is aptPath; returns how many went. The
// array is rebuilt only when a row goes.
int dropRows(nlohmann::json& manifest, const std::string& aptPath);

}  // namespace orvel

namespace orveldb {

// Replaces every row of file in manifest by one fresh row per code in
// icaos (in order), appended at the end, with file's current size and mtime
// (0 when it cannot be stat'ed). Nothing is saved: a pass edits its copy
// file by file and saves it once.
void recordRows(nlohmann::json& manifest, const std::string& file, const std::vector<std::string>& icaos,
                const std::string& sig, const char* owner, bool quitRestore);

}  // namespace orveldb
