// The launcher keeps itself current. The check asks the server for the
// newest Linux build (launcherOffer); when it is newer than
// kLauncherVersion, a job of its own downloads it and puts it in place of
// the running executable (installLauncher), which keeps running from
// self + ".old" until the user restarts. Nothing downloaded ever runs before
// that restart: the build is judged by its structure alone (checkElf).
//
// Calling order: start-up calls revertTrial (not in a trial) and then
// sweepOldSelf (after taking the lock; a trial sweeps once it has come up);
// the check calls launcherOffer and only hands the offer on; the launcher's
// own job (app/launcherupdate.h) calls installLauncher; "Restart now" calls beginTrial and
// starts selfPath() as a trial; the trial, once up, calls endTrial; the
// launcher that handed over watches the trial with watchTrial.
//
// The swap (replaceSelf): write self + ".new", make it executable, link
// self to self + ".old" (a second name for the running build), then rename
// ".new" over self. A path never stands empty: rename replaces it in one
// step, and any failure before it leaves self as it was.
//
// The trial: "Restart now" leaves a marker self + ".trial" ("new version",
// "old version") and starts the new build with TAXILUME_TRIAL=1 in its
// environment. The new build removes the marker once it holds the lock and
// has opened its window. A marker found by a later start that is not the
// trial, or a trial that ended within kTrialSecs while its marker was still
// there or on an error, puts self + ".old" back at self and records the
// failed version in self + ".failed", which launcherOffer then skips.
//
// An installation this user cannot replace (a folder owned by root, say)
// is not a failure: launcherOffer says once per process, in a detail line,
// how to update instead, and offers nothing.
//
// Failure: bool + error text (a short phrase). A published build that is
// not newer is not a failure. Nothing throws.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/log.h"
#include "server/api.h"

namespace lumo {

constexpr const char* kLauncherVersion = "1.0.1";
// The second line of both programs' --version, after "program version".
constexpr const char* kLicenceLine = "Copyright (C) 2026 the Taxilume developers. License: MIT.";
constexpr const char* kLauncherProduct = "xplane-launcher-lin";
constexpr std::size_t kMinLauncherBytes = 100000;
// The whole launcher download, on top of the transport's minimum speed.
constexpr long kLauncherDeadlineSecs = 300;
// A trial that ends sooner than this did not come up.
constexpr int kTrialSecs = 10;
// The environment variable that tells a started build it is on trial.
constexpr const char* kTrialEnv = "TAXILUME_TRIAL";

// Runs `body` as a writing phase of the caller's (closing waits for it);
// empty: body runs as it is.
using WritingGate = std::function<void(const std::function<void()>& body)>;

// The launcher's own executable ("/proc/self/exe", slashes); empty when the
// link cannot be read. Computed once per process; safe from any thread.
[[nodiscard]] std::string selfPath();

// candidate is newer than current: the first three runs of digits compared
// as numbers (missing ones count as 0); anything after the third is ignored.
[[nodiscard]] bool verNewer(const std::string& candidate, const std::string& current);

// A published version text that is safe to put into file names and log
// lines: 1 to 64 of letters, digits, ".", "-", "_", "+", and not "." or "..".
[[nodiscard]] bool plainVersion(const std::string& version);

// Whether bytes are a program this machine can start: an ELF64 little-endian
// x86-64 file of type ET_EXEC, or ET_DYN with an interpreter; program and
// section headers and every segment inside the file; the interpreter an
// absolute path present here; and, when a length was announced (>= 0), the
// file exactly that long. Nothing is run.
[[nodiscard]] bool checkElf(const std::string& bytes, long long announced, std::string& why);

// What the check found for the job: a newer build to install (release and
// the path to download it from host:port), or nothing (release.version
// empty). False with error when the server's answer cannot be used.
[[nodiscard]] bool launcherOffer(const std::string& self, const std::string& host, int port, const LogFn& log,
                                 Release& release, std::string& path, std::string& error);

struct LauncherDownload {
  long deadlineSecs = kLauncherDeadlineSecs;
  const std::atomic<bool>* stop = nullptr;  // turning true abandons the download
  std::function<void(std::uint64_t got, std::uint64_t total)> progress;
  WritingGate writing;  // the swap runs inside it
  bool stopped = false; // out: the stop flag ended it (error empty)
};

// Downloads release from path, checks checksum and structure, and puts it in
// place at self. True when it is in place.
[[nodiscard]] bool installLauncher(const std::string& self, const std::string& host, int port,
                                   const Release& release, const std::string& path, const LogFn& log,
                                   LauncherDownload& how, std::string& error);

// launcherOffer then installLauncher at selfPath() (or self), with the
// default deadline, in one call on the caller's thread. The launcher itself
// does not go this way (its check only asks and its own job installs); this
// is the whole update for a caller that needs no job, and what the tests
// drive end to end. updated becomes true only when a new build was put in
// place. True when current or updated.
[[nodiscard]] bool selfUpdate(const std::string& host, int port, const LogFn& log, bool& updated,
                              std::string& error);
[[nodiscard]] bool selfUpdateAt(const std::string& self, const std::string& host, int port, const LogFn& log,
                                bool& updated, std::string& error);

// Puts bytes in place as the launcher executable (the swap above).
[[nodiscard]] bool replaceSelfAt(const std::string& self, const std::string& bytes, std::string& error,
                                 const WritingGate& writing = nullptr);

// Deletes a self + ".new" left by an update that was cut short, then
// self + ".old", then self + ".old.old" and so on while deletions succeed;
// stops at the first name that is missing or cannot be deleted.
void sweepOldSelf();
void sweepOldSelfAt(const std::string& self);

// The trial marker (above). beginTrial writes it; false with error when it
// could not be written.
[[nodiscard]] bool beginTrial(const std::string& self, const std::string& newVersion, const std::string& oldVersion,
                              std::string& error);
void endTrial(const std::string& self);
[[nodiscard]] bool trialPending(const std::string& self);
// Puts self + ".old" back at self when a trial marker is there (or always,
// with `failed`), records the failed version, removes the marker. True when
// the old build is back; `line` then holds
// "!! the new launcher X did not start - went back to Y".
[[nodiscard]] bool revertTrial(const std::string& self, bool failed, std::string& line);
// Waits up to kTrialSecs for the trial process pid (a child of this one);
// when it ended in that time with its marker still there or not cleanly,
// reverts. True when it reverted (line as for revertTrial).
[[nodiscard]] bool watchTrial(const std::string& self, pid_t pid, std::string& line, int secs = kTrialSecs);
// The version that failed its trial here ("" when none).
[[nodiscard]] std::string failedLauncherVersion(const std::string& self);

}  // namespace lumo
