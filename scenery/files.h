// The files that lie beside an apt.dat, and the JSON records.
//
// Anything that must never be seen half-written (restored copies, the
// rewritten apt.dat, the manifest, the taken record, the pick files) goes
// through lumo::writeFileOver / orvel::copyFile (common/fileops.h).
//
// Beside an apt.dat P lie: P + ".taxilume-orig" (the backup, made by the
// first pass that changes P: a second name for the original file through
// orvel::linkOrCopy, a copy only where the file system has no links, the
// link itself when P is a symbolic link), P + ".taxilume-cut" (the cut
// mark: size and mtime of the file we wrote), and, only while an operation
// runs, the ".taxilume-part" / ".taxilume-tmp" files.
//
// The plugin reads only the first two numbers of a mark. A mark the pass
// writes ends in "by PLUGINDIR": the installation that cut the file, so
// that another installation sharing the pack never takes the file for its
// own (orvel::judge, scenery/verdict.h).
//
// A provisional mark written just before the rewritten file replaces P
// ("-1 0 next SIZE MTIME") names the size and time the new P will have.
// With it, a crash between that rename and the final mark leaves P provably
// ours, and nothing else is taken for ours - no time window decides who
// owns a file. No mark is written before that: while P is still the
// original it needs none.
//
// Calling order for one file (orveldb::suppressFile): orvel::judge to
// decide, clearCutMark of a left-over mark, the backup (linkOrCopy or
// copyLink), the rewrite to ".taxilume-tmp", keepOwner and writeNextMark
// just before the rename, then writeMark(P, size, mtime). Restore: rename
// the backup back over P (copyFile where a rename cannot), then
// clearCutMark.
//
// Failure: functions return false (or an invalid mark) and never throw, and
// fill error with the system's reason ("No space left on device").
// A mark that could not be written leaves the earlier mark file as it was
// (marks are replaced like every other file here).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/fileops.h"
#include "common/jsontext.h"

namespace lumo {

// Serialises json (indent 2 blanks, no trailing newline, keys sorted) and
// replaces path with it through writeFileOver. Never throws: strings that
// are not valid UTF-8 are written with the reversible encoding of
// common/jsontext.h.
[[nodiscard]] bool writeJsonOver(const std::string& path, const nlohmann::json& json, std::string& error);

// The same over every string (values and keys) of a JSON value.
nlohmann::json jsonForText(const nlohmann::json& j);
nlohmann::json jsonFromText(const nlohmann::json& j);

// json.dump(indent) that never throws, through jsonForText.
std::string dumpJson(const nlohmann::json& j, int indent);

// Parses text (then jsonFromText); false with j untouched on a parse error
// or a text nested deeper than kMaxJsonDepth.
[[nodiscard]] bool parseJson(const std::string& text, nlohmann::json& j);

// A JSON file of the launcher's own on the local disk (the manifest, the
// pick files), read within kMaxJsonFileBytes and kMaxJsonDepth.
enum class JsonFile { Missing, Read, Damaged };
// Damaged: `why` says what is wrong ("it is not JSON", "it is nested too
// deep", "it is larger than 32 MiB", or the system's reason); j is null
// then and when the file is missing.
JsonFile readJsonFile(const std::string& path, nlohmann::json& j, std::string& why);

// The "!! " line for a damaged file: its path, what is wrong and what is
// kept ("!! " + path + " cannot be read (" + why + ") - " + kept).
std::string damagedFileLine(const std::string& path, const std::string& why, const std::string& kept);

}  // namespace lumo

namespace orvel {

// Result of a per-file operation (rewrite or restore).
struct OpResult {
  bool ok = false;
  std::string message;  // one line for the log
  int exclusions = 0;   // splits made by the rewrite; 0 for restore
  std::string file;     // the apt.dat the operation was about
  bool changed = false; // the apt.dat was rewritten
};

// What a cut mark says. size < 0 makes it provisional (written just before
// a rewrite replaces P); hasNext: it names that rewrite (nextSize,
// nextMtime).
struct CutMark {
  int64_t size = 0;
  int64_t mtime = 0;
  bool valid = false;
  bool hasNext = false;
  int64_t nextSize = 0;
  int64_t nextMtime = 0;
  std::string by{};  // the plugin folder of the installation that wrote it; "" when it does not say
};

// What an apt.dat is, judged from the files beside it and its expected mark.
enum class AptState {
  kUntouched,    // no backup; P is not a file we cut (a left-over mark does not count)
  kCut,          // backup present; P is the file we wrote (the mark proves it)
  kOriginal,     // backup present; P holds the same bytes as the backup
  kMissing,      // backup present; P is gone or empty
  kChanged,      // backup present; P is neither ours nor the original: the backup is older
  kCutNoBackup,  // no backup; the mark says P is a file we cut
  kGone,         // neither backup nor P
};

// Reads aptPath + ".taxilume-cut"; missing, empty or garbled: valid false.
CutMark readCutMark(const std::string& aptPath);

// Replaces aptPath + ".taxilume-cut" with "size mtime\n"; false when it
// could not be written (the old mark then stays). flushFolder as for
// lumo::writeFileOver.
// by, when given, names the installation (its plugin folder) after the
// numbers.
[[nodiscard]] bool writeMark(const std::string& aptPath, int64_t size, int64_t mtime, std::string& error,
                             bool flushFolder = true, const std::string& by = "");

// The provisional mark "-1 0 next SIZE MTIME\n": the rewrite that is about
// to replace aptPath will have that size and time.
[[nodiscard]] bool writeNextMark(const std::string& aptPath, int64_t nextSize, int64_t nextMtime,
                                 std::string& error, const std::string& by = "");

// Removes aptPath + ".taxilume-cut"; a missing file is no error. False
// when it is still there.
[[nodiscard]] bool clearCutMark(const std::string& aptPath);

// True when aptPath is still the file the mark describes: a final mark by
// size and time, a provisional one only by the rewrite it names.
[[nodiscard]] bool markSays(const CutMark& mark, const std::string& aptPath);

// True when path itself is a symbolic link.
[[nodiscard]] bool isSymlink(const std::string& path);

// Makes dst a symbolic link with the same target as the link at link (through
// dst + ".taxilume-part", renamed into place); durable by the next flush of
// dst's folder. False leaves no dst behind.
[[nodiscard]] bool copyLink(const std::string& link, const std::string& dst, std::string& error);

// Gives dst (a rewrite of src about to replace it) src's owner, group and
// permission bits. The owner must be kept - false, with error saying whose
// the file is, when it cannot be (a file is never handed to another user);
// the group is kept where the system allows. Set-id bits stay only under
// the very owner and group they came with.
[[nodiscard]] bool keepOwner(const std::string& src, const std::string& dst, std::string& error);

// Judges aptPath against its backup and expected (the mark file, or the
// manifest's mark when there is none). Compares P with the backup byte for
// byte only when the mark does not already prove P ours.
[[nodiscard]] AptState judgeFile(const std::string& aptPath, const CutMark& expected);

}  // namespace orvel
