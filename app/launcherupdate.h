// The launcher's own update as a job of its own ("updating the launcher"),
// and the trial restart that proves a new build before the old one goes.
//
// Calling order: the check (app/check.h) hands a newer build to
// offerLauncher; the window's frame loop calls startLauncherUpdateIfDue
// while idle, which starts the job once per offered version - never inside
// the check, a suppress or a launch. The job gives way to any button
// (runYielding): its download runs outside the writing gate, only the swap
// of the executable is a writing phase. "Restart now" calls
// startTrialRestart; start-up calls takeBackFailedTrial (not in a trial)
// and the front end calls confirmTrial once its window is open; the window
// launcher that handed over calls watchHandOver on its way out.
//
// Failures are log lines ("!! " + a phrase); nothing throws.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "server/api.h"

// The launcher download's overall deadline; test builds shorten it.
extern long g_launcherDeadlineSecs;

// A newer build the check found (path: where to download it).
void offerLauncher(const lumo::Release& release, const std::string& path);

// Starts the job when a build is on offer that no job has tried yet in this
// process. Main thread, while no job runs. True when it started one.
bool startLauncherUpdateIfDue();

// The job body: download (progress in the job label), checksum, structure,
// swap inside the writing gate; sets launcherUpdated.
void jobUpdateLauncher(const std::atomic<bool>& stop);

// "Restart now": leaves the trial marker and starts the executable at self
// as a trial with `args`; false (marker removed) when it could not start.
[[nodiscard]] bool startTrialRestart(const std::vector<std::string>& args);

// Start-up, after the lock: whether this process is a trial (then the
// previous build is kept until confirmTrial), otherwise puts back a build
// whose trial never confirmed. Returns the lines to open the log with.
std::vector<std::string> takeBackFailedTrial(bool& isTrial);

// The trial has come up (lock held, window open or options read): the
// marker goes, and the previous build is swept once the watch is over.
void confirmTrial();

// After the window closed: when this launcher handed over to a trial, give
// the lock up and watch it; a trial that did not come up is reverted and
// the previous build started again to say so.
void watchHandOver();
