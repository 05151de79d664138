#include "common/writerlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace lumo {

namespace {

std::mutex g_mtx;
std::set<std::string> g_held;  // plugin folders, guarded by g_mtx

}  // namespace

void noteFolderHeld(const std::string& pluginDir, bool held) {
  std::lock_guard<std::mutex> lock(g_mtx);
  if (held)
    g_held.insert(pluginDir);
  else
    g_held.erase(pluginDir);
}

bool anotherWriterHolds(const std::string& pluginDir) {
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_held.count(pluginDir)) return false;
  }
  const std::string path = pluginDir + "/" + kFolderLockName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock is granted unless a writer holds the exclusive one; it is
  // given back at once.
  bool other = false;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) other = errno == EWOULDBLOCK;
  ::close(fd);
  return other;
}

}  // namespace lumo
