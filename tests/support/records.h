// Test support: the manifest and restore steps one file at a time, the way
// a test sets up or undoes a single file. The launcher itself works on
// whole passes (recordRows over one copy, saved once; restoreAll).
#pragma once

#include <string>
#include <vector>

#include "scenery/files.h"

namespace tl {

// orveldb::recordRows on the manifest on disk, saved at once (also when
// nothing changed). False when the save failed (error says why).
[[nodiscard]] bool recordPass(const std::string& pluginDir, const std::string& file,
                              const std::vector<std::string>& icaos, const std::string& sig, const char* owner,
                              bool quitRestore, std::string& error);

// The cut mark of aptPath when readable, else the mark implied by its first
// manifest row (valid when its "size" is above 0; never provisional).
orvel::CutMark ourMark(const std::string& pluginDir, const std::string& aptPath);

// orvel::restoreFiles for the one file, judged with pluginDir's manifest
// and no root (every row counts as this installation's).
[[nodiscard]] orvel::OpResult restoreFile(const std::string& path, const std::string& pluginDir);

}  // namespace tl
