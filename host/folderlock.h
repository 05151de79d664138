// One writer per X-Plane folder.
//
// Every job that writes into an X-Plane folder (scenery, backups, the
// manifest, the taken record, the pick files, the plugin) holds the lock
// file root + "Resources/plugins/Taxilume/.taxilume.lock" (flock, created
// 0600 where new, a link there is not followed). It lives inside the X-Plane
// folder, so two launchers whatever their user, session, runtime or
// temporary folders (cron, ssh, sudo beside the desktop) meet on it; the
// per-user single-instance lock only keeps one launcher per user.
// Holding it is also what makes the sweep of transient files safe: a
// transient another writer owns is never seen by a process that holds the
// lock, because that writer would hold it.
//
// Within one process the lock is counted: a job holding it may call actions
// that take it again. It is given back when the last FolderLock of the
// folder ends, and with the process in any case.
//
// Failure: take answers false with `message` - when another process holds
// the lock past the wait, "another launcher holds this X-Plane folder (pid N,
// program) - ..." and `busy` true; when the file cannot be made or opened,
// the reason and `busy` false. Nothing here logs.
#pragma once

#include <string>

#include "common/writerlock.h"

namespace lumo {

// How long a second writer waits for the first before it refuses.
constexpr int kFolderLockWaitMs = 3000;

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // root ends in "/". waitMs: how long to keep trying while another holds it.
  [[nodiscard]] bool take(const std::string& root, std::string& message, bool& busy,
                          int waitMs = kFolderLockWaitMs);
  bool held() const { return !root_.empty(); }

 private:
  std::string root_;
};

// The lock file of root.
std::string folderLockPath(const std::string& root);

// True while this process holds root's lock.
bool holdsFolderLock(const std::string& root);

}  // namespace lumo
