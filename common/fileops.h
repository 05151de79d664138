// The one way we replace a file, and the few file operations every layer
// above needs (the engine's rewrite, the backups and marks, the records).
//
// Anything that must never be seen half-written goes through
// lumo::writeFileOver / orvel::copyFile: the bytes are written to
// path + ".taxilume-part" beside the target, flushed with fsync, renamed
// over the target, and then the folder itself is flushed so that the rename
// survives a power cut. On every failure the part file is removed and the
// target is left exactly as it was.
//
// Failure: functions return false and never throw, and fill error with the
// system's reason ("No space left on device").
#pragma once

#include <cstdint>
#include <string>

namespace lumo {

// Crash-safe replacement of path by bytes (see above). True when path now
// holds exactly bytes; false leaves path untouched and no part file behind.
// flushFolder false leaves the folder flush to a caller that makes one for
// several renames in the same folder.
[[nodiscard]] bool writeFileOver(const std::string& path, const std::string& bytes, std::string& error,
                                 bool flushFolder = true);

// Flushes the folder holding path, so that a rename into it is durable.
// False when the folder cannot be opened or the flush fails.
[[nodiscard]] bool fsyncParentDir(const std::string& path);

}  // namespace lumo

namespace orvel {

// stat (following links): size in bytes, mtime in whole seconds. False
// leaves both alone.
bool fileStat(const std::string& path, int64_t& size, int64_t& mtime);

// Crash-safe copy of src over dst through dst + ".taxilume-part". The copy
// gets a fresh mtime, and src's owner, group and permissions where they can
// be given (set-id bits only under the same owner and group). False leaves
// dst untouched and removes the part file.
[[nodiscard]] bool copyFile(const std::string& src, const std::string& dst, std::string& error);

// A second name dst for the file src names (following a symbolic link):
// a hard link when the file system allows one, else copyFile. A link costs
// no copying and keeps src's inode, bytes, time and mode; it is made
// durable by the next flush of dst's folder, which the caller owes. False
// leaves no dst behind.
[[nodiscard]] bool linkOrCopy(const std::string& src, const std::string& dst, std::string& error);

// True when both paths name the very same file (device and inode).
[[nodiscard]] bool sameInode(const std::string& a, const std::string& b);

// True when both files exist and hold the same bytes.
[[nodiscard]] bool sameBytes(const std::string& a, const std::string& b);

// The system's reason for the last failed call on this thread
// (strerror(errno)), for messages.
std::string systemReason();

}  // namespace orvel
