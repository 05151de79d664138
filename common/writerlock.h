// Who writes an X-Plane folder: the one-writer lock's file name, what this
// process holds, and whether another process holds it.
//
// The lock itself is taken by host/folderlock.h; the scenery layer below it
// only needs to know, before it sweeps the transient files of an
// interrupted run, that no other live writer owns them. Nothing here waits
// or logs.
#pragma once

#include <string>

namespace lumo {

// pluginDir + "/" + kFolderLockName is the lock file of an X-Plane folder.
constexpr const char* kFolderLockName = ".taxilume.lock";

// Kept by host/folderlock.h: this process holds (or no longer holds) the
// lock of the folder whose plugin folder is pluginDir.
void noteFolderHeld(const std::string& pluginDir, bool held);

// True when another process holds the lock of pluginDir's folder right now;
// false when this process holds it, nobody does, or there is no lock file.
bool anotherWriterHolds(const std::string& pluginDir);

}  // namespace lumo
