#include "engine/aptfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>

#include "common/fileops.h"
#include "common/siblings.h"

namespace {

// An output buffer straight onto a descriptor, so that the rewrite can fsync
// the very descriptor it wrote (a file stream hides it). The first failing
// write sticks: later output is dropped and reported as failed.
class FdBuf : public std::streambuf {
 public:
  // The buffer is not zero-filled: every byte is written before it is read.
  explicit FdBuf(int fd) : fd_(fd), buf_(new char[kSize]) { setp(buf_.get(), buf_.get() + kSize); }
  ~FdBuf() override = default;
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }
  // A piece as large as the buffer goes to the descriptor from where it
  // lies, after what is buffered: copying it through the buffer first
  // would only move every byte once more.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n < static_cast<std::streamsize>(kSize)) return std::streambuf::xsputn(s, n);
    if (!drain() || !put(s, static_cast<size_t>(n))) return 0;
    return n;
  }

 private:
  bool drain() {
    const bool ok = put(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(buf_.get(), buf_.get() + kSize);
    return ok;
  }
  bool put(const char* p, size_t n) {
    while (ok_ && n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        reason_ = w < 0 ? orvel::systemReason() : "no room to write";
        ok_ = false;
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
      written_ += static_cast<off_t>(w);
    }
    // Start the disk writing every few megabytes as the file grows, so that
    // the closing fsync finds little left to wait for instead of the whole
    // file. Only a hint: the fsync is still what makes the data durable.
    if (ok_ && written_ - started_ >= kWriteback) {
      (void)::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return ok_;
  }
  static constexpr size_t kSize = 1 << 20;
  static constexpr off_t kWriteback = 8 << 20;
  int fd_;
  bool ok_ = true;
  std::string reason_;
  std::unique_ptr<char[]> buf_;
  off_t written_ = 0, started_ = 0;
};

// The read-rewrite-replace of rewriteBlocks around any of the block walks.
template <class Walk>
bool rewriteWith(const std::string& path, bool& changed, const std::function<bool()>& beforeReplace,
                 std::string& error, Walk walkBlocks) {
  using orvel::systemReason;
  using orvel::fileStat;
  using orvel::copyFile;
  changed = false;
  auto reason = [&](const std::string& text) {
    if (error.empty()) error = text;
  };
  error.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason(systemReason());
    return false;
  }
  const std::string tmp = orvel::tmpOf(path);
  struct stat st;
  // Never the set-id bits: the new file is ours until the caller hands it
  // to P's owner (scenery's keepOwner), and set-id under a new owner is
  // what an attacker would want.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason(systemReason());
    return false;
  }
  // The rewritten file takes the original's permissions.
  ::fchmod(fd, mode);

  bool ok;
  {
    FdBuf buf(fd);
    std::ostream out(&buf);
    // The walks fail on a read error before the end of the input, so a
    // file cut short by one can never be renamed over the whole one.
    ok = walkBlocks(in, out, changed);
    out.flush();
    if (!buf.ok()) reason(buf.reason());  // a write failed: that is the cause, not the reading
    else if (!ok) reason("could not read the file to its end");
    ok = ok && out.good() && buf.ok();
  }
  if (ok && changed && ::fsync(fd) != 0) {
    reason(systemReason());
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    reason(systemReason());
    ok = false;
  }
  if (ok && changed && beforeReplace && !beforeReplace()) {
    reason("could not write the cut mark");
    ok = false;
  }
  if (!ok || !changed) {
    ::unlink(tmp.c_str());
    if (!ok) changed = false;
    return ok;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    reason(systemReason());
    // A rename that failed after losing P: bring the original back.
    const std::string backup = orvel::backupOf(path);
    int64_t s = 0, t = 0;
    std::string lost;  // the rename's failure is the one reported
    if (!fileStat(path, s, t) && fileStat(backup, s, t)) (void)copyFile(backup, path, lost);
    ::unlink(tmp.c_str());
    changed = false;
    return false;
  }
  // A folder that cannot be flushed does not undo the rename that happened.
  // A caller that marks the rewrite (beforeReplace) writes its final mark
  // into this folder next, and that write's folder flush covers the rename.
  if (!beforeReplace) (void)lumo::fsyncParentDir(path);
  return true;
}

}  // namespace

namespace orvel {

bool rewriteBlocks(const std::string& path, bool& changed, const BlockFn& fn, std::string& error,
                   const std::function<bool()>& beforeReplace, const CodeFilter& wants) {
  return rewriteWith(path, changed, beforeReplace, error, [&](std::istream& in, std::ostream& out, bool& ch) {
    return forEachBlock(in, out, fn, ch, wants);
  });
}

bool rewriteBlocksText(const std::string& path, bool& changed, const BlockTextFn& fn, std::string& error,
                       const std::function<bool()>& beforeReplace, const CodeFilter& wants) {
  return rewriteWith(path, changed, beforeReplace, error, [&](std::istream& in, std::ostream& out, bool& ch) {
    return forEachBlockText(in, out, fn, ch, wants);
  });
}

}  // namespace orvel
