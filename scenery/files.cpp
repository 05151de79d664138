#include "scenery/files.h"
#include "common/siblings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <utility>

#include <nlohmann/json.hpp>

namespace {

template <class F>
nlohmann::json mapStrings(const nlohmann::json& j, F f) {
  if (j.is_string()) return f(j.get_ref<const std::string&>());
  if (j.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : j) out.push_back(mapStrings(e, f));
    return out;
  }
  if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = j.begin(); it != j.end(); ++it) out[f(it.key())] = mapStrings(it.value(), f);
    return out;
  }
  return j;
}

// True when every string and key in j is plain ASCII, which both mappings
// leave as it is: most documents are, and for them the mapped copy of the
// whole tree (a world-scale manifest's runs to tens of megabytes) is skipped.
bool allAscii(const nlohmann::json& j) {
  auto ascii = [](const std::string& s) {
    for (unsigned char c : s)
      if (c >= 0x80) return false;
    return true;
  };
  if (j.is_string()) return ascii(j.get_ref<const std::string&>());
  if (j.is_array()) {
    for (const auto& e : j)
      if (!allAscii(e)) return false;
    return true;
  }
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it)
      if (!ascii(it.key()) || !allAscii(it.value())) return false;
    return true;
  }
  return true;
}

}  // namespace

namespace lumo {

nlohmann::json jsonForText(const nlohmann::json& j) {
  return mapStrings(j, [](const std::string& s) { return textForJson(s); });
}

nlohmann::json jsonFromText(const nlohmann::json& j) {
  return mapStrings(j, [](const std::string& s) { return textFromJson(s); });
}

std::string dumpJson(const nlohmann::json& j, int indent) {
  try {
    return allAscii(j) ? j.dump(indent) : jsonForText(j).dump(indent);
  } catch (const std::exception&) {
    // Cannot happen after jsonForText; kept so that no caller ever sees a throw.
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

bool parseJson(const std::string& text, nlohmann::json& j) {
  try {
    nlohmann::json parsed = nlohmann::json::parse(text);
    j = allAscii(parsed) ? std::move(parsed) : jsonFromText(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool writeJsonOver(const std::string& path, const nlohmann::json& json, std::string& error) {
  return writeFileOver(path, dumpJson(json, 2), error);
}

}  // namespace lumo

namespace orvel {

CutMark readCutMark(const std::string& aptPath) {
  CutMark m;
  int fd = ::open(orvel::markOf(aptPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return m;
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return m;
  buf[n] = '\0';
  // strtoll skips leading white space and is not swayed by the user's locale.
  auto number = [](char*& p, long long& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    p = end;
    return true;
  };
  char* p = buf;
  long long size = 0, mtime = 0;
  if (!number(p, size) || !number(p, mtime)) return m;
  m.size = size;
  m.mtime = mtime;
  m.valid = true;
  // Evidence after the two numbers; anything else there is ignored.
  while (*p == ' ' || *p == '\t') ++p;
  long long nextSize = 0, nextTime = 0;
  if (size < 0 && std::strncmp(p, "next", 4) == 0) {
    p += 4;
    if (number(p, nextSize) && number(p, nextTime) && nextSize >= 0) {
      m.hasNext = true;
      m.nextSize = nextSize;
      m.nextMtime = nextTime;
    }
  }
  return m;
}

bool writeMark(const std::string& aptPath, int64_t size, int64_t mtime, std::string& error, bool flushFolder) {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 " %" PRId64 "\n", size, mtime);
  // Through the replace helper: a mark torn by a crash could read as a
  // different, valid but wrong mark and lock the file out of restore.
  return lumo::writeFileOver(orvel::markOf(aptPath), text, error, flushFolder);
}

bool writeNextMark(const std::string& aptPath, int64_t nextSize, int64_t nextMtime, std::string& error) {
  char text[96];
  std::snprintf(text, sizeof text, "-1 0 next %" PRId64 " %" PRId64 "\n", nextSize, nextMtime);
  return lumo::writeFileOver(orvel::markOf(aptPath), text, error);
}

bool clearCutMark(const std::string& aptPath) {
  const std::string mark = orvel::markOf(aptPath);
  return ::unlink(mark.c_str()) == 0 || errno == ENOENT;
}

bool markSays(const CutMark& mark, const std::string& aptPath) {
  if (!mark.valid) return false;
  int64_t size = 0, mtime = 0;
  if (!fileStat(aptPath, size, mtime)) return false;
  if (mark.size >= 0) return size == mark.size && mtime == mark.mtime;
  // A provisional mark proves only the rewrite it names. Without that the
  // file is the original or someone else's - judgeFile compares the bytes.
  return mark.hasNext && size == mark.nextSize && mtime == mark.nextMtime;
}

AptState judgeFile(const std::string& aptPath, const CutMark& expected) {
  const std::string backup = orvel::backupOf(aptPath);
  int64_t bsize = 0, btime = 0, size = 0, mtime = 0;
  const bool haveBackup = fileStat(backup, bsize, btime);
  const bool haveFile = fileStat(aptPath, size, mtime);
  if (!haveBackup) {
    if (!haveFile) return AptState::kGone;
    return markSays(expected, aptPath) ? AptState::kCutNoBackup : AptState::kUntouched;
  }
  if (!haveFile || size == 0) return AptState::kMissing;
  // A backup made by link is P itself until the rewrite replaces P: the
  // original, whatever a mark says about it.
  if (sameInode(aptPath, backup)) return AptState::kOriginal;
  if (markSays(expected, aptPath)) return AptState::kCut;
  if (size == bsize && sameBytes(aptPath, backup)) return AptState::kOriginal;
  return AptState::kChanged;
}

}  // namespace orvel
