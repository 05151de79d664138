// The one way we replace a file, and the few file operations every layer
// above needs (the engine's rewrite, the backups and marks, the records).
//
// Anything that must never be seen half-written goes through
// lumo::ReplaceFile, the way a lock file does it: the bytes go to a
// temporary beside the target (path + ".taxilume-part", or
// path + ".taxilume-tmp" for the rewrite of an apt.dat), are flushed with
// fsync, and the temporary is renamed over the target; then the folder
// itself is flushed so that the rename survives a power cut. On every
// failure the temporary is removed and the target is left exactly as it
// was. lumo::writeFileOver (a whole string) and orvel::copyFile are the two
// short forms.
//
// Calling order:
//   lumo::ReplaceFile next(path);        // or open(path, kind) later
//   next.write(piece) / next.out() << ...  // as many pieces as it takes
//   if (!next.commit(error)) ...         // path untouched, no temporary left
// A caller that must look at the finished temporary before it replaces the
// target (its size, its owner) calls sync() first; rollback(), or letting
// the object go without a commit, gives the replacement up.
//
// Failure: functions return false and never throw, and fill error with the
// system's reason ("No space left on device") - the first failure's, not
// whatever failed after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace lumo {

// A replacement of one file in progress (see above). Writes are buffered in
// a megabyte that is not zero-filled; a piece that large goes to the
// temporary from where it lies, and every 8 MB written the disk is asked to
// start writing back, so that the closing fsync of a large file finds
// little left to wait for. Once a write has failed later ones are dropped,
// and commit reports the first failure.
class ReplaceFile {
 public:
  enum class Kind {
    // path + ".taxilume-part", created 0644 less the umask: records, marks,
    // lists - files of our own.
    kWhole,
    // path + ".taxilume-part", created 0600: a copy whose owner and mode the
    // caller gives it through fd() (orvel::copyFile).
    kCopy,
    // path + ".taxilume-tmp", created 0600 and then given path's
    // permissions without the set-id bits: the rewrite of a user's file is
    // ours until the caller hands it to the file's owner, and set-id under a
    // new owner is what an attacker would want.
    kRewrite,
  };

  ReplaceFile();
  // open(target, kind); a failure shows in ok(), error() and commit().
  explicit ReplaceFile(const std::string& target, Kind kind = Kind::kWhole);
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  // rollback() unless committed.
  ~ReplaceFile();

  // Creates the temporary (O_CLOEXEC, truncating one an interrupted run
  // left). A replacement already open is rolled back first. False: error()
  // says why, and writes are dropped.
  [[nodiscard]] bool open(const std::string& target, Kind kind = Kind::kWhole);
  // Takes the next piece. Failures are reported by flush, sync and commit.
  void write(const char* p, std::size_t n);
  void write(std::string_view piece) { write(piece.data(), piece.size()); }
  // The same buffer as a stream, for writers that work on one; it belongs
  // to the replacement open now (open() makes a new one).
  std::ostream& out();
  // Writes out what is buffered. True while every write so far succeeded.
  [[nodiscard]] bool flush();
  // flush, fsync and close: temp() now holds the final bytes on disk. False
  // fills error and rolls back. Called by commit when not called before.
  [[nodiscard]] bool sync(std::string& error);
  // sync, then the rename over the target and (unless flushFolder is false,
  // for a caller that flushes the folder once after several renames in it)
  // the folder's flush. A folder that cannot be flushed is not reported:
  // the rename has happened, and saying otherwise would describe a state
  // that is not on disk. False fills error; the target is as it was, unless
  // the failed rename itself lost it (the caller knows where a copy is).
  [[nodiscard]] bool commit(std::string& error, bool flushFolder = true);
  // Closes and removes the temporary; nothing once committed or given up.
  void rollback();

  [[nodiscard]] bool ok() const;
  // The first failure's reason; empty while ok().
  const std::string& error() const;
  const std::string& temp() const;
  // The temporary's descriptor until sync, for its owner and mode only
  // (fchown, fchmod): bytes written past the buffer would land out of order.
  int fd() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Crash-safe replacement of path by bytes: a ReplaceFile (kWhole) given one
// piece. True when path now holds exactly bytes; false leaves path
// untouched and no part file behind. flushFolder as for commit.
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

// Crash-safe copy of src over dst through dst + ".taxilume-part" (a
// ReplaceFile of kind kCopy). The copy gets a fresh mtime, and src's owner,
// group and permissions where they can be given (set-id bits only under the
// same owner and group). False leaves dst untouched and removes the part
// file.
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
