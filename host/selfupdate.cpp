/*
 * Finds out whether the server offers a newer launcher build, downloads and vets it, puts it in
 * place of the running executable, and judges the restart that tries it. launcherOffer filters the
 * published release, installLauncher downloads it, matches its checksum and runs checkElf, and
 * replaceSelfAt does the swap. Files beside the executable carry state from one process to the
 * next: self.new while writing, self.old as a second name of the running build, self.trial as the
 * marker of a pending restart, and self.failed as the version to skip. revertTrial at start-up and
 * watchTrial in the launcher that handed over both end in revertWith, which renames self.old back
 * over self.
 */
#include "host/selfupdate.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "host/paths.h"
#include "net/net.h"
#include "net/text.h"

namespace lumo {

namespace {

// Splits v into its runs of decimal digits, skipping every other byte, and pads the list with
// zeros to at least three: "v1.10-rc2" gives 1, 10, 2 and "7" gives 7, 0, 0.
std::vector<long> versionNumbers(const std::string& v) {
  std::vector<long> nums;
  size_t i = 0;
  while (i < v.size()) {
    if (v[i] < '0' || v[i] > '9') {
      ++i;
      continue;
    }
    long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
      if (n < 100000000L) n = n * 10 + (v[i] - '0');  // saturate: no overflow on absurd runs
    nums.push_back(n);
  }
  while (nums.size() < 3) nums.push_back(0);
  return nums;
}

// The folder the executable lies in, when this process may not create and
// rename files there (an installation under /usr/local, say); else empty.
std::string unwritableFolder(const std::string& self) {
  const size_t slash = self.rfind('/');
  // A bare name with no slash means the current folder; "/launcher" gives "/" rather than an empty
  // folder name.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : self.substr(0, slash);
  // Creating self.new and renaming it needs both write and search permission on the folder; access
  // judges by the real user id.
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? std::string() : dir;
}

// Said once per process: the check runs again before every pass.
std::atomic<bool> g_toldUnwritable{false};
// Set by the first notice about a build that failed its trial here, so later checks stay quiet.
std::atomic<bool> g_toldFailed{false};

const char* const kNotAProgram = "the downloaded launcher is not a program for this machine - kept this one";

// Compares length against size - offset, so a huge offset cannot wrap around: offset 2^64-8 with
// length 16 fails here, where offset + length would overflow to 8.
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Returns the first line of path and puts the second in second; a missing file or a missing line
// gives empty strings.
std::string firstLines(const std::string& path, std::string& second) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  if (!std::getline(in, first)) first.clear();
  if (!std::getline(in, second)) second.clear();
  return first;
}

}  // namespace

// The function-local static is initialised once even when threads race. readlink writes no
// terminating NUL, so only its n bytes are used, and n <= 0 gives an empty path.
std::string selfPath() {
  static const std::string self = [] {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? slashes(std::string(buf, static_cast<size_t>(n))) : std::string();
  }();
  return self;
}

// Equal first three numbers mean not newer: "1.0.1-beta" against "1.0.1" compares 1,0,1 with 1,0,1
// and answers false, while "1.0.2" beats "1.0.1" at the third number.
bool verNewer(const std::string& candidate, const std::string& current) {
  const std::vector<long> a = versionNumbers(candidate), b = versionNumbers(current);
  for (int i = 0; i < 3; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

bool plainVersion(const std::string& version) {
  if (version.empty() || version.size() > 64 || version == "." || version == "..") return false;
  for (const char c : version) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

bool checkElf(const std::string& b, long long announced, std::string& why) {
  const uint64_t size = b.size();
  const auto no = [&why](const std::string& what) {
    why = what;
    return false;
  };
  // An announced length of -1 means the server gave none, and the check is skipped.
  if (announced >= 0 && static_cast<uint64_t>(announced) != size) return no("it is not as long as announced");
  Elf64_Ehdr eh;
  if (size < sizeof eh) return no("it is too short for a program");
  std::memcpy(&eh, b.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return no("it is not a program");
  // The header is copied out of the string first, so the fields are read without relying on the
  // string's alignment.
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT ||
      eh.e_machine != EM_X86_64 || eh.e_version != EV_CURRENT)
    return no("it is made for another kind of machine");
  if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN) return no("it is not an executable");
  // PN_XNUM means the real header count is stored elsewhere; such a file is refused rather than
  // followed.
  if (eh.e_ehsize != sizeof(Elf64_Ehdr) || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
      eh.e_phnum == PN_XNUM || !inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), size))
    return no("its program headers are not inside it");
  // The section headers come last in a linked program: a build cut short
  // loses them first.
  if (eh.e_shnum > 0 && (eh.e_shentsize != sizeof(Elf64_Shdr) ||
                         !inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), size)))
    return no("its section headers are not inside it (cut short?)");
  bool loads = false, interp = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    // Every program header lies inside the file, because the bound on e_phoff and e_phnum was
    // checked above.
    std::memcpy(&ph, b.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (!inside(ph.p_offset, ph.p_filesz, size)) return no("a segment lies past its end (cut short?)");
    if (ph.p_type == PT_LOAD) loads = true;
    if (ph.p_type == PT_INTERP) {
      // Only one PT_INTERP is allowed, and it must be at least two bytes ending in a NUL, so the
      // string built below cannot run past the segment.
      if (interp || ph.p_filesz < 2 || b[ph.p_offset + ph.p_filesz - 1] != '\0')
        return no("its interpreter is not readable");
      // The text stops at the first NUL, which may come before the segment's end; a leading NUL
      // gives an empty path, refused just below.
      const std::string path(b.data() + ph.p_offset);
      if (path.empty() || path[0] != '/' || ::access(path.c_str(), X_OK) != 0)
        return no("its interpreter " + net::printable(path, 80) + " is not on this machine");
      interp = true;
    }
  }
  if (!loads) return no("it has nothing to load");
  // A position-independent executable carries an interpreter; an ET_DYN without one is taken for a
  // shared library.
  if (eh.e_type == ET_DYN && !interp) return no("it is a library, not a program");
  return true;
}

bool launcherOffer(const std::string& self, const std::string& host, int port, const LogFn& log,
                   Release& release, std::string& path, std::string& error) {
  release = Release{};
  path.clear();
  Release rel;
  if (!fetchLatest(host, port, rel, error, kLauncherProduct)) return false;
  // A published build that is not newer is an answer, not an error: true with nothing offered.
  if (!verNewer(rel.version, kLauncherVersion)) return true;
  // The version goes into the log lines below; a published text with line
  // breaks or control bytes could forge lines there.
  if (!plainVersion(rel.version)) {
    error = "the published launcher version is not a plain version text";
    return false;
  }
  if (rel.url.empty()) {
    error = "the published launcher has no download";
    return false;
  }
  std::string at;
  // Only a path beginning with one "/", or a full URL on host:port or https on kDefaultHost, is
  // accepted; at gets the path to request.
  if (!net::publishedPath(rel.url, host, port, kDefaultHost, at)) {
    error = std::string("the published launcher is not on ") + kDefaultHost;
    return false;
  }
  if (at.find(kLauncherProduct) == std::string::npos) {
    error = "the server answered with " + net::printable(at) + ", which is not a " + kLauncherProduct +
            " build - skipping the launcher update";
    return false;
  }
  // A build that did not come up here would only fail the same way again.
  if (!self.empty() && failedLauncherVersion(self) == rel.version) {
    // exchange returns the earlier value, so only the first caller in the process logs this
    // notice.
    if (!g_toldFailed.exchange(true))
      say(log, "   Launcher " + rel.version + " is out, but it did not start here before - staying on " +
                   kLauncherVersion + ".");
    return true;
  }
  // Downloading a build that cannot be put in place would only fail again
  // at every start.
  const std::string locked = self.empty() ? std::string() : unwritableFolder(self);
  // An empty folder from unwritableFolder means the executable's folder can take the swap.
  if (!locked.empty()) {
    if (!g_toldUnwritable.exchange(true))
      say(log, "   Launcher " + rel.version + " is out; this copy in " + locked +
                   " cannot replace itself - update it with your package manager or with make install.");
    return true;
  }
  // The release is handed out only after every check above has passed.
  release = rel;
  path = at;
  return true;
}

bool installLauncher(const std::string& self, const std::string& host, int port, const Release& release,
                     const std::string& path, const LogFn& log, LauncherDownload& how, std::string& error) {
  how.stopped = false;
  say(log, "Launcher " + release.version + " is out - updating...");
  net::DownloadControl control;
  control.deadlineSecs = how.deadlineSecs;
  control.stop = how.stop;
  control.progress = how.progress;
  std::string body;
  const bool got = net::download(host, port, path, body, control);
  if (control.stopped) {
    how.stopped = true;
    error.clear();
    return false;
  }
  if (control.timedOut) {
    error = "the launcher download took longer than " + std::to_string(how.deadlineSecs) +
            " s - gave up; the next start tries again";
    return false;
  }
  if (!got || body.size() < kMinLauncherBytes) {
    error = "the launcher download failed or was not a launcher";
    return false;
  }
  // An empty published checksum skips this comparison; the structure check still follows.
  if (!release.sha256.empty() && !sha256Matches(body, release.sha256)) {
    error = "the download of launcher " + release.version +
            " does not match its published checksum - nothing was installed";
    return false;
  }
  std::string why;
  // control.announced is -1 unless the download succeeded and the server gave a length.
  if (!checkElf(body, control.announced, why)) {
    error = kNotAProgram;
    // The error stays one fixed phrase, and the specific reason goes to the log as a detail line.
    say(log, "   " + why);
    return false;
  }
  if (!replaceSelfAt(self, body, error, how.writing)) return false;
  say(log, "Launcher updated to " + release.version + " - restart it to pick it up.");
  return true;
}

bool selfUpdate(const std::string& host, int port, const LogFn& log, bool& updated, std::string& error) {
  return selfUpdateAt(selfPath(), host, port, log, updated, error);
}

// A LauncherDownload left at its defaults has no stop flag, no progress callback and no gate, so
// the swap runs straight away on this thread.
bool selfUpdateAt(const std::string& self, const std::string& host, int port, const LogFn& log, bool& updated,
                  std::string& error) {
  updated = false;
  Release rel;
  std::string path;
  if (!launcherOffer(self, host, port, log, rel, path, error)) return false;
  if (rel.version.empty()) return true;
  LauncherDownload how;
  if (!installLauncher(self, host, port, rel, path, log, how, error)) return false;
  updated = true;
  return true;
}

bool replaceSelfAt(const std::string& self, const std::string& bytes, std::string& error,
                   const WritingGate& writing) {
  if (self.empty()) {
    error = "could not find my own path";
    return false;
  }
  bool ok = false;
  const auto swap = [&] {
    // Any self.old left over is deleted before anything else, because link() below fails when its
    // target name already exists.
    const std::string fresh = self + ".new", old = self + ".old";
    ::unlink(old.c_str());
    if (!writeFresh(fresh, bytes, 0755)) {
      ::unlink(fresh.c_str());
      error = "could not write " + fresh;
      return;
    }
    struct stat st;
    // Adds execute bits for everyone to whatever mode the file was created with, in case the mode
    // it got lacks them.
    if (::stat(fresh.c_str(), &st) == 0) ::chmod(fresh.c_str(), (st.st_mode & 07777) | 0111);
    // A second name for the running build first: self itself is never
    // moved, only replaced in one step by the rename below.
    if (::link(self.c_str(), old.c_str()) != 0) {
      // errno is read into a string at once, before the unlink calls below can change it.
      const std::string why = std::strerror(errno);
      ::unlink(fresh.c_str());
      error = "could not keep the running launcher as " + old + ": " + why;
      return;
    }
    // rename replaces self in one step; the running process keeps its open image, reachable
    // through self.old.
    if (::rename(fresh.c_str(), self.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      ::unlink(fresh.c_str());
      ::unlink(old.c_str());  // only a second name of self
      error = "could not put the new launcher in place: " + why;
      return;
    }
    ok = true;
  };
  // With a gate, the whole swap runs as one writing phase, so closing waits for it to finish.
  if (writing)
    writing(swap);
  else
    swap();
  return ok;
}

void sweepOldSelf() { sweepOldSelfAt(selfPath()); }

void sweepOldSelfAt(const std::string& self) {
  if (self.empty()) return;
  ::unlink((self + ".new").c_str());
  // Deletes self.old, then self.old.old, and so on: with only self.old present, the loop deletes
  // it and stops at the missing self.old.old.
  std::string name = self + ".old";
  while (::unlink(name.c_str()) == 0) name += ".old";
}

bool beginTrial(const std::string& self, const std::string& newVersion, const std::string& oldVersion,
                std::string& error) {
  if (self.empty()) {
    error = "could not find my own path";
    return false;
  }
  // Line one holds the new version and line two the old one, read back in that order by
  // firstLines.
  if (!writeFresh(self + ".trial", newVersion + "\n" + oldVersion + "\n", 0644)) {
    error = "could not write " + self + ".trial";
    return false;
  }
  return true;
}

void endTrial(const std::string& self) {
  if (!self.empty()) ::unlink((self + ".trial").c_str());
}

// lstat counts a marker that is a symbolic link as present, even when it points nowhere.
bool trialPending(const std::string& self) {
  struct stat st;
  return !self.empty() && ::lstat((self + ".trial").c_str(), &st) == 0;
}

namespace {

// The versions are taken by value so that unusable texts can be swapped for neutral words before
// they reach the log line.
bool revertWith(const std::string& self, bool failed, std::string newVersion, std::string oldVersion,
                std::string& line) {
  line.clear();
  if (self.empty()) return false;
  const std::string marker = self + ".trial";
  const bool marked = trialPending(self);
  if (!marked && !failed) return false;
  if (!plainVersion(newVersion)) newVersion = "build";
  if (!plainVersion(oldVersion)) oldVersion = "the previous build";
  // The old build back under its name in one step; without it there is
  // nothing to go back to, and the marker would only say so at every start.
  const bool back = ::rename((self + ".old").c_str(), self.c_str()) == 0;
  // self.failed gets the new version, which launcherOffer compares against later offers; a version
  // replaced by "build" will match no real release.
  if (back) {
    (void)writeFresh(self + ".failed", newVersion, 0644);
    line = "!! the new launcher " + newVersion + " did not start - went back to " + oldVersion;
  }
  ::unlink(marker.c_str());
  // The marker is removed in every case, so a start without self.old does not repeat this at every
  // later start.
  return back;
}

}  // namespace

// The marker is read before revertWith removes it; with no marker both versions come back empty
// and are replaced by the neutral words.
bool revertTrial(const std::string& self, bool failed, std::string& line) {
  std::string oldVersion;
  const std::string newVersion = firstLines(self + ".trial", oldVersion);
  return revertWith(self, failed, newVersion, oldVersion, line);
}

// Polls waitpid without blocking every 50 ms; a result of 0 means the trial is still running.
bool watchTrial(const std::string& self, pid_t pid, std::string& line, int secs) {
  line.clear();
  // Read now: a trial that came up has removed the marker by the time it ends.
  std::string oldVersion;
  const std::string newVersion = firstLines(self + ".trial", oldVersion);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // A non-zero exit, a signal, or a marker still there counts as a failed start; a clean exit
      // after the marker was removed is left alone.
      if (!clean || trialPending(self)) return revertWith(self, true, newVersion, oldVersion, line);
      return false;
    }
    if (r < 0 && errno != EINTR) return false;  // not our child: nothing to judge
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A trial still running when the time is up is taken to have come up, and nothing is reverted.
  return false;
}

// The first line of self.failed, empty when the file is missing or empty.
std::string failedLauncherVersion(const std::string& self) {
  if (self.empty()) return {};
  std::string ignored;
  return firstLines(self + ".failed", ignored);
}

}  // namespace lumo
