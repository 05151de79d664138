// Keeping g_app in step with the world: the server check, the pack rescan and
// the local refresh.
//
// Calling order: the start-up job runs actionStartup (= actionCheck, then
// actionRescan). doSuppress (app/actions.h) runs actionCheck itself, and
// scanIntoApp as the pass's scan, after the restore (lumo::undoPreviousPass)
// and over the scenery order it read once. refreshLocal(false) runs from
// the frame loop every 2 s while idle;
// refreshLocal(true) at start-up, after a folder pick and at the end of every
// job (the job runner calls it).
//
// None of these returns an error: failures go to the log with "!! " in front,
// and g_app keeps its previous maps / release / launcher flag.
// The network calls, the scan and refreshLocal's reads of the disk and
// /proc run without g_app.mtx, on copies of what they need; only the
// results are stored under it, so the window and the log never wait on them.
#pragma once

#include <string>
#include <vector>

#include "packs/scan.h"
#include "server/maps.h"

void actionStartup();
void actionCheck();
// The maps part of actionCheck alone (fetched unless unchanged, logged);
// true when g_app then holds published maps.
[[nodiscard]] bool refreshMaps();
void actionRescan();

// g_app's maps, for the running job to read in place without the lock.
// Only jobs replace them (refreshMaps) and only one job runs at a time, so
// they cannot change under the job that reads them; other threads only read
// them, under the lock. Spares every job a copy of what is, at a world-wide
// scale, the launcher's largest structure. Call only from a job, after
// checking mapsLoaded.
const lumo::Geometry& jobMaps();

// Scans the packs against `maps`, stores the scan in g_app (emptying
// keepListed, showing all rows) and returns it. The first form reads the
// scenery order of g_app.root; the second scans the apt.dat files given
// (orveldb::aptDatFilesInOrder, as a command read it).
lumo::PackScan scanIntoApp(const lumo::Geometry& maps);
lumo::PackScan scanIntoApp(const lumo::Geometry& maps, const std::vector<std::string>& files);

// Re-reads the suppression state, whether X-Plane runs, the plugin file and
// its version; with `full` also the outdated backup copies.
void refreshLocal(bool full);
