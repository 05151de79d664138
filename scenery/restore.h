// Putting the original apt.dat files back.
//
// restoreAll restores every file the manifest records plus the orphaned
// backups found by sweepOrphanBackups (scenery/state.h); restoreFiles does
// the files of its list: it moves P + ".taxilume-orig" back over P by
// rename (by a crash-safe copy where the rename is refused for a reason a
// copy gets around), then removes the cut mark and P's manifest rows - in
// that order, so a crash in between leaves a state the next restore or pass
// understands: a P that holds its backup's bytes is finished without
// copying, and a row whose file has neither backup nor a matching mark is
// simply dropped. One manifest is kept in memory and saved once after the
// last file; restoreAll then logs the files' lines. Both work on the
// Installation the command read (scenery/verdict.h) and leave it as they
// left the disk: the manifest as saved, the files put back present again.
// A file that someone else changed since we cut it is never overwritten.
// Each file is judged once (orvel::judge, scenery/verdict.h): only this
// installation's files are acted on; manifest rows outside the root are
// kept as they are and told about in one "   elsewhere " line, and a file
// another installation cut is left to it. A kept symbolic link comes back
// as that link, by rename only.
// Before anything else restoreAll removes the transient copies
// (".taxilume-part", ".taxilume-tmp") an interrupted run left behind.
//
// Failure: restoreFiles reports through OpResult (ok, message), with the
// system's reason where a file operation failed; restoreAll logs one line
// per file ("   restored  " / "   FAILED    " + path + "  - " + message)
// and returns how many files it worked on and which failed. The taken
// record (tlm_taken.json) is removed unless a file that could not be
// restored still carries our matching cut mark.
// restoreOriginals is the whole user action: restoreAll plus the closing
// line that says truly whether everything is original now.
#pragma once

#include <string>
#include <vector>

#include "common/log.h"
#include "scenery/files.h"
#include "scenery/verdict.h"

namespace orvel {

// One result per file of work, in its order. With unflushed given, a
// manifest saved without the restored files' rows is left for the caller to
// flush its folder (the plugin folder), and *unflushed says whether one was.
[[nodiscard]] std::vector<OpResult> restoreFiles(Installation& here, const std::vector<std::string>& work,
                                                 bool* unflushed = nullptr);

}  // namespace orvel

namespace lumo {

// What restoreAll did. ok: nothing failed.
struct RestoreResult {
  bool ok = true;
  int files = 0;                         // files worked on; 0: nothing was suppressed
  int failed = 0;                        // of those, the ones that could not be put back
  std::vector<std::string> failedFiles;  // those, in the order worked on
};

// log may be empty. The second form reads the installation itself.
[[nodiscard]] RestoreResult restoreAll(orvel::Installation& here, const LogFn& log);
[[nodiscard]] RestoreResult restoreAll(const std::string& pluginDir, const LogFn& log, const std::string& root);

// Removes the launcher's transient files beside every apt.dat of the root and
// the manifest's and taken record's part files (never a backup or a mark),
// logging "   cleaned   " + path for each. Returns how many went. While
// another process holds the folder's one-writer lock (common/writerlock.h)
// nothing is removed - those may be its files in progress - and the log
// says so in a "!! " line.
int removeTransients(const orvel::Installation& here, const LogFn& log);

// The transient files removeTransients would remove, in its order: those
// beside the apt.dat files of the scenery list and of this installation's
// manifest rows, and the records' part files.
std::vector<std::string> transientFiles(const orvel::Installation& here);

// What restoreAll works on, in order: this installation's manifest files,
// then what sweepOrphanBackups adds (logged). Rows of files outside the
// root are left out, with one "   elsewhere " line saying how many.
std::vector<std::string> restoreWorkList(const orvel::Installation& here, const LogFn& log);

// Removes the cut marks that lie beside an original apt.dat of the scenery
// list with no backup (a run stopped between removing the backup and the
// mark) and are not in work, logging "   cleaned   " for each.
int cleanStrayMarks(const orvel::Installation& here, const std::vector<std::string>& work, const LogFn& log);

// The files joined by ", " for a "!! " line; a file whose backup is older
// than it (someone replaced the file since we cut it) is followed by
// " (its older copy is kept at " + backup + ")".
std::string namesWithOlderCopies(const std::vector<std::string>& files);

// "Restore originals": restoreAll, then one closing line - "Original scenery
// files have been restored.", "   (nothing was suppressed)", or "!! " with
// the files that could not be put back. True when nothing failed.
[[nodiscard]] bool restoreOriginals(const std::string& pluginDir, const std::string& root, const LogFn& log);

}  // namespace lumo
