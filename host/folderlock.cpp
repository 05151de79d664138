#include "host/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "host/paths.h"
#include "host/xplane.h"

namespace lumo {

namespace {

struct Held {
  int fd = -1;
  int count = 0;
};

std::mutex g_mtx;
std::map<std::string, Held> g_held;  // by root, guarded by g_mtx

std::string reason() { return std::strerror(errno); }

// What the holder wrote into the file: "pid N, program".
std::string holderOf(int fd) {
  char buf[256];
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  std::string text = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string shown;
  for (unsigned char c : text) shown += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return shown.empty() ? "a process that did not say which" : shown;
}

std::string ownName() {
  std::string name = program_invocation_short_name ? program_invocation_short_name : "";
  return name.empty() ? "taxilume" : name;
}

}  // namespace

std::string folderLockPath(const std::string& root) { return pluginDirOf(root) + "/" + kFolderLockName; }

bool holdsFolderLock(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_mtx);
  return g_held.count(root) > 0;
}

bool FolderLock::take(const std::string& root, std::string& message, bool& busy, int waitMs) {
  busy = false;
  message.clear();
  if (held()) return true;
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_held.find(root);
    if (it != g_held.end()) {
      ++it->second.count;
      root_ = root;
      return true;
    }
  }
  const std::string path = folderLockPath(root);
  std::error_code ec;
  std::filesystem::create_directories(pluginDirOf(root), ec);
  // O_CLOEXEC: X-Plane and the archive tools must not inherit the lock.
  // O_NOFOLLOW: a link in its place is not our lock file.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Another user's launcher (say one run as root) made it: a lock taken
  // through a read-only descriptor still keeps the two apart.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    message = "could not open the lock " + path + " (" + reason() + ")";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      message = "could not lock " + path + " (" + reason() + ")";
      close(fd);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      message = "another launcher holds this X-Plane folder (" + holderOf(fd) +
                ") - try again when it has finished";
      busy = true;
      close(fd);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Who holds it, for the message of the next one that has to wait.
  const std::string who = "pid " + std::to_string(static_cast<long>(getpid())) + ", " + ownName() + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, who.data(), who.size(), 0);
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_held[root] = Held{fd, 1};
  }
  noteFolderHeld(pluginDirOf(root), true);
  root_ = root;
  return true;
}

FolderLock::~FolderLock() {
  if (root_.empty()) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  auto it = g_held.find(root_);
  if (it == g_held.end()) return;
  if (--it->second.count > 0) return;
  // The holder's line goes first, so a stale one never names a process
  // that no longer holds the lock.
  (void)!ftruncate(it->second.fd, 0);
  noteFolderHeld(pluginDirOf(root_), false);
  close(it->second.fd);
  g_held.erase(it);
}

}  // namespace lumo
