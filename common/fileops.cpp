#include "common/fileops.h"
#include "common/siblings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <streambuf>

namespace {

// An output buffer straight onto a descriptor, so that the replacement can
// fsync the very descriptor it wrote (a file stream hides it). The first
// failing write sticks: later output is dropped and reported as failed.
class FdBuf : public std::streambuf {
 public:
  void attach(int fd) {
    fd_ = fd;
    ok_ = true;
  }
  // The descriptor is closed: what is written from now on is dropped, and
  // the buffer is given back.
  void detach() {
    fd_ = -1;
    buf_.reset();
    setp(nullptr, nullptr);
  }
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  // Writes out what is buffered; false once any write has failed.
  bool drain() {
    const bool ok = put(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(buf_.get(), buf_ ? buf_.get() + kSize : nullptr);
    return ok;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!room()) return traits_type::eof();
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
  // Room for one more byte. The buffer comes with the first byte that needs
  // it and is not zero-filled: every byte is written before it is read.
  bool room() {
    if (!ok_) return false;
    if (buf_) return drain();
    buf_.reset(new char[kSize]);
    setp(buf_.get(), buf_.get() + kSize);
    return ok_;
  }
  bool put(const char* p, size_t n) {
    if (ok_ && fd_ < 0 && n > 0) {  // closed already
      reason_ = "the file was already closed";
      ok_ = false;
    }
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
  int fd_ = -1;
  bool ok_ = false;  // nothing is written before attach
  std::string reason_;
  std::unique_ptr<char[]> buf_;
  off_t written_ = 0, started_ = 0;
};

// Fills error with the reason for the call that just failed.
void noteReason(std::string& error) {
  error = orvel::systemReason();
}

}  // namespace

namespace lumo {

struct ReplaceFile::Impl {
  enum class State {
    kUnopened,   // only out() was asked for: every write is dropped
    kOpen,       // the temporary takes writes
    kSynced,     // the temporary is closed and holds the final bytes
    kCommitted,  // renamed over the target
    kGone,       // never made, or removed again
  };
  State state = State::kUnopened;
  std::string target, temp, error;
  int fd = -1;
  FdBuf buf;
  std::ostream out{&buf};

  // The first failure names the cause; what fails after it is a consequence.
  void fail(const std::string& why) {
    if (error.empty()) error = why;
  }
};

ReplaceFile::ReplaceFile() = default;
ReplaceFile::ReplaceFile(const std::string& target, Kind kind) {
  (void)open(target, kind);  // a failure stays in error() and is what commit reports
}
ReplaceFile::~ReplaceFile() { rollback(); }

bool ReplaceFile::open(const std::string& target, Kind kind) {
  rollback();
  impl_ = std::make_unique<Impl>();
  Impl& f = *impl_;
  f.target = target;
  f.temp = kind == Kind::kRewrite ? orvel::tmpOf(target) : orvel::partOf(target);
  struct stat st;
  const mode_t keep = kind == Kind::kRewrite && ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  f.fd = ::open(f.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kind == Kind::kWhole ? 0644 : 0600);
  if (f.fd < 0) {
    f.fail(orvel::systemReason());
    f.state = Impl::State::kGone;
    return false;
  }
  if (kind == Kind::kRewrite) (void)::fchmod(f.fd, keep);  // the new file then stays 0600, ours alone
  f.buf.attach(f.fd);
  f.state = Impl::State::kOpen;
  return true;
}

void ReplaceFile::write(const char* p, std::size_t n) { out().write(p, static_cast<std::streamsize>(n)); }

std::ostream& ReplaceFile::out() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  return impl_->out;
}

bool ReplaceFile::flush() {
  if (impl_ && !impl_->buf.drain()) impl_->fail(impl_->buf.reason());
  return ok();
}

bool ReplaceFile::sync(std::string& error) {
  using State = Impl::State;
  Impl* f = impl_.get();
  if (f && f->state == State::kOpen) {
    if (!f->buf.drain()) f->fail(f->buf.reason());
    // A file whose data may not have reached the disk must not be renamed
    // over a good one: after a power cut it could come back empty.
    if (f->error.empty() && ::fsync(f->fd) != 0) f->fail(orvel::systemReason());
    if (::close(f->fd) != 0) f->fail(orvel::systemReason());
    f->fd = -1;
    f->buf.detach();
    f->state = State::kSynced;
  }
  if (f && f->state == State::kSynced && f->error.empty()) return true;
  error = !f || f->state == State::kUnopened ? "nothing was opened to write"
          : !f->error.empty()                ? f->error
          : f->state == State::kCommitted    ? "the replacement was already made"
                                             : "the replacement was given up";
  rollback();
  return false;
}

bool ReplaceFile::commit(std::string& error, bool flushFolder) {
  if (!sync(error)) return false;
  Impl& f = *impl_;
  if (std::rename(f.temp.c_str(), f.target.c_str()) != 0) {
    f.fail(orvel::systemReason());
    error = f.error;
    rollback();
    return false;
  }
  f.state = Impl::State::kCommitted;
  if (flushFolder) (void)fsyncParentDir(f.target);  // see the header: the rename has happened
  return true;
}

void ReplaceFile::rollback() {
  using State = Impl::State;
  if (!impl_ || (impl_->state != State::kOpen && impl_->state != State::kSynced)) return;
  Impl& f = *impl_;
  if (f.fd >= 0) (void)::close(f.fd);  // the file goes: how its close went no longer matters
  f.fd = -1;
  f.buf.detach();
  (void)::unlink(f.temp.c_str());
  f.state = State::kGone;
}

bool ReplaceFile::ok() const {
  using State = Impl::State;
  return impl_ && impl_->error.empty() && impl_->buf.ok() &&
         (impl_->state == State::kOpen || impl_->state == State::kSynced || impl_->state == State::kCommitted);
}

const std::string& ReplaceFile::error() const {
  static const std::string none;
  return impl_ ? impl_->error : none;
}

const std::string& ReplaceFile::temp() const {
  static const std::string none;
  return impl_ ? impl_->temp : none;
}

int ReplaceFile::fd() const { return impl_ ? impl_->fd : -1; }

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
  ReplaceFile next(path);
  next.write(bytes);
  return next.commit(error, flushFolder);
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
  lumo::ReplaceFile copy(dst, lumo::ReplaceFile::Kind::kCopy);
  // The copy is the source's again: its owner and group where we may give
  // them (as root over a user's scenery), and its permissions - set-id bits
  // only under the very owner and group they came with.
  struct stat st {};
  if (copy.ok() && ::fstat(in, &st) == 0) {
    const bool sameOwner = ::fchown(copy.fd(), st.st_uid, st.st_gid) == 0 ||
                           (st.st_uid == ::geteuid() && st.st_gid == ::getegid());
    (void)::fchmod(copy.fd(), sameOwner ? (st.st_mode & 07777) : (st.st_mode & 0777));
  }
  static thread_local char buf[1 << 16];
  ssize_t r = 0;
  while (copy.ok() && (r = ::read(in, buf, sizeof buf)) != 0) {
    if (r > 0) copy.write(buf, static_cast<size_t>(r));
    else if (errno != EINTR) break;
  }
  if (r < 0) noteReason(error);  // the read's reason, before close can change errno
  ::close(in);
  if (r < 0 || !copy.sync(error)) return false;  // the copy rolls back as it goes
  int64_t partSize = -1, partTime = 0;
  if (!fileStat(copy.temp(), partSize, partTime) || partSize != srcSize) {
    error = "the copy came out short";
    return false;
  }
  return copy.commit(error);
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
