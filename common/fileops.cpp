#include "common/fileops.h"
#include "common/siblings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;  // no progress: treat as a full disk
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// fsync, then close; both must succeed. The descriptor is closed either way.
bool syncAndClose(int fd) {
  bool ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

// The part file is renamed over path and the folder flushed. A failing
// folder flush is not reported: the rename has happened, and saying
// otherwise would describe a state that is not on disk. Some file systems
// cannot flush folders at all.
bool renameOver(const std::string& part, const std::string& path, std::string& error, bool flushFolder = true) {
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    error = orvel::systemReason();
    ::unlink(part.c_str());
    return false;
  }
  if (flushFolder) (void)lumo::fsyncParentDir(path);  // see above: the rename has happened
  return true;
}

// Fills error with the reason for the call that just failed.
void noteReason(std::string& error) {
  error = orvel::systemReason();
}

}  // namespace

namespace lumo {

bool fsyncParentDir(const std::string& path) {
  std::string dir;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) dir = ".";
  else if (slash == 0) dir = "/";
  else dir = path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool writeFileOver(const std::string& path, const std::string& bytes, std::string& error, bool flushFolder) {
  const std::string part = orvel::partOf(path);
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    noteReason(error);
    return false;
  }
  bool ok = writeAll(fd, bytes.data(), bytes.size());
  if (!ok) noteReason(error);
  // A file whose data may not have reached the disk must not be renamed
  // over a good one: after a power cut it could come back empty.
  if (!syncAndClose(fd) && ok) {
    noteReason(error);
    ok = false;
  }
  if (!ok) {
    ::unlink(part.c_str());
    return false;
  }
  return renameOver(part, path, error, flushFolder);
}
}  // namespace lumo

namespace orvel {

bool fileStat(const std::string& path, int64_t& size, int64_t& mtime) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<int64_t>(st.st_size);
  mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

bool copyFile(const std::string& src, const std::string& dst, std::string& error) {
  int64_t srcSize = 0, srcTime = 0;
  if (!fileStat(src, srcSize, srcTime)) {
    noteReason(error);
    return false;
  }
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    noteReason(error);
    return false;
  }
  const std::string part = orvel::partOf(dst);
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    noteReason(error);
    ::close(in);
    return false;
  }
  // The copy is the source's again: its owner and group where we may give
  // them (as root over a user's scenery), and its permissions - set-id bits
  // only under the very owner and group they came with.
  struct stat st {};
  if (::fstat(in, &st) == 0) {
    const bool sameOwner = ::fchown(out, st.st_uid, st.st_gid) == 0 ||
                           (st.st_uid == ::geteuid() && st.st_gid == ::getegid());
    (void)::fchmod(out, sameOwner ? (st.st_mode & 07777) : (st.st_mode & 0777));
  }
  bool ok = true;
  static thread_local char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      noteReason(error);
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(r))) {
      noteReason(error);
      ok = false;
      break;
    }
  }
  ::close(in);
  if (!syncAndClose(out) && ok) {
    noteReason(error);
    ok = false;
  }
  int64_t partSize = -1, partTime = 0;
  if (ok && (!fileStat(part, partSize, partTime) || partSize != srcSize)) {
    error = "the copy came out short";
    ok = false;
  }
  if (!ok) {
    ::unlink(part.c_str());
    return false;
  }
  return renameOver(part, dst, error);
}

bool linkOrCopy(const std::string& src, const std::string& dst, std::string& error) {
  // Any refusal (another file system, one without links, too many links, a
  // name in the way) leaves the copy to do the job or to say why it cannot.
  if (::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    // A copy an interrupted run left half-made is of no use any more.
    (void)::unlink(orvel::partOf(dst).c_str());
    return true;
  }
  return copyFile(src, dst, error);
}

bool sameInode(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool sameBytes(const std::string& a, const std::string& b) {
  if (sameInode(a, b)) return true;
  int64_t sa = 0, ta = 0, sb = 0, tb = 0;
  if (!fileStat(a, sa, ta) || !fileStat(b, sb, tb) || sa != sb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  static thread_local char ba[1 << 16], bb[1 << 16];
  for (;;) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    const std::streamsize na = fa.gcount(), nb = fb.gcount();
    if (na != nb || std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) return false;
    if (na == 0) return fa.eof() && fb.eof() && !fa.bad() && !fb.bad();
  }
}

std::string systemReason() {
  const int e = errno;
  return e ? std::strerror(e) : "unknown error";
}

}  // namespace orvel
