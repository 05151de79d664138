// The three main actions: suppress, restore, launch.
//
// Each runs as a background job (app/state.h `run`): "suppressing",
// "restoring", "preparing and launching". They report only through the log;
// the result is for front ends that need an exit status (the window ignores
// it, so these are not [[nodiscard]]: every failure is already in the log). Each refuses to touch scenery while X-Plane runs from g_app.root.
//
// installLatestPlugin is the plugin job's body ("installing the plugin" /
// "updating the plugin"): it installs g_app.latest and logs a failure.
#pragma once

#include "pass/pass.h"

// Brings the maps up to date, undoes the previous pass and runs a new one.
// True when a pass ran, succeeded and its taken runs were recorded; a pass
// whose taken record could not be written keeps the scenery suppressed but
// says so instead of "Verified", and returns false.
bool doSuppress();

// Puts the original scenery files back. True when nothing failed (also when
// nothing was suppressed); false when X-Plane runs or a file stayed changed.
bool doRestore();

// Prepares the scenery as the "Suppress scenery lights" option says, starts
// X-Plane detached in its own session, waits for it, then sets quitRequested.
// True when X-Plane came up.
bool doLaunch();

// Installs the newest known plugin release; logs "!! " + error on failure.
// Unless forced, a release that is not newer than the installed version
// (the window's rule) is not installed: an older one is refused with a
// "!! " line (false), the same one is said to be in place (true).
bool installLatestPlugin(bool force = false);

// "clearing old copies" (the window's "Delete the old copies", the command
// line's forget-outdated): drops the backup copies and cut marks of files a
// scenery update replaced, and the copies no mark or record explains that
// differ from their file (lumo::staleBackups), and their manifest rows; the
// scenery itself is not touched. Each failure is a "!! " line; the last line says how many went.
void jobDeleteOldCopies();

// The summary lines of a pass as a suppress logs them ("Suppressed N
// airport(s) across ..." and its detail lines); a preview's say "would".
void sayPassSummary(const lumo::PassResult& r, bool previewOnly);
