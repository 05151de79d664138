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

// " by FOLDER" for a mark, or nothing; a folder with a line break could not
// be read back as one line, and is left out.
std::string byText(const std::string& by) {
  if (by.empty() || by.find_first_of("\r\n") != std::string::npos) return "";
  return " by " + by;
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

namespace {

// parseJson after the scan of the text: a text of plain ASCII needs no
// walk of the parsed tree for strings to decode.
bool parseScanned(const std::string& text, const JsonTextShape& shape, nlohmann::json& j) {
  if (shape.tooDeep) return false;
  try {
    nlohmann::json parsed = nlohmann::json::parse(text);
    j = shape.plainAscii || allAscii(parsed) ? std::move(parsed) : jsonFromText(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool parseJson(const std::string& text, nlohmann::json& j) { return parseScanned(text, jsonTextShape(text), j); }

JsonFile readJsonFile(const std::string& path, nlohmann::json& j, std::string& why) {
  j = nullptr;
  why.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return JsonFile::Missing;
    why = std::strerror(errno);
    return JsonFile::Damaged;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is not a file";
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxJsonFileBytes) {
    why = "it is larger than " + std::to_string(kMaxJsonFileBytes >> 20) + " MiB";
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxJsonFileBytes) {  // it grew while being read
        why = "it is larger than " + std::to_string(kMaxJsonFileBytes >> 20) + " MiB";
        break;
      }
    }
  }
  ::close(fd);
  if (!why.empty()) return JsonFile::Damaged;
  const JsonTextShape shape = jsonTextShape(text);
  if (shape.tooDeep) {
    why = "it is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return JsonFile::Damaged;
  }
  if (!parseScanned(text, shape, j)) {
    j = nullptr;
    why = "it is not JSON";
    return JsonFile::Damaged;
  }
  return JsonFile::Read;
}

std::string damagedFileLine(const std::string& path, const std::string& why, const std::string& kept) {
  return "!! " + path + " cannot be read (" + why + ") - " + kept;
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
  // Two numbers, the evidence and a folder path: far below this.
  static thread_local char buf[8192];
  size_t n = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf + n, sizeof buf - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
    if (n == sizeof buf - 1) break;
  }
  ::close(fd);
  if (n == 0) return m;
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
  while (*p == ' ' || *p == '\t') ++p;
  if (std::strncmp(p, "by ", 3) == 0) {
    p += 3;
    const char* end = std::strchr(p, '\n');
    m.by.assign(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
  }
  return m;
}

bool writeMark(const std::string& aptPath, int64_t size, int64_t mtime, std::string& error, bool flushFolder,
               const std::string& by) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%" PRId64 " %" PRId64, size, mtime);
  const std::string text = numbers + byText(by) + "\n";
  // Through the replace helper: a mark torn by a crash could read as a
  // different, valid but wrong mark and lock the file out of restore.
  return lumo::writeFileOver(orvel::markOf(aptPath), text, error, flushFolder);
}

bool writeNextMark(const std::string& aptPath, int64_t nextSize, int64_t nextMtime, std::string& error,
                   const std::string& by) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "-1 0 next %" PRId64 " %" PRId64, nextSize, nextMtime);
  const std::string text = numbers + byText(by) + "\n";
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

bool isSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool copyLink(const std::string& link, const std::string& dst, std::string& error) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), &target[0], target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size()) {
    error = n < 0 ? systemReason() : "the link's target is too long";
    return false;
  }
  target.resize(static_cast<size_t>(n));
  const std::string part = orvel::partOf(dst);
  (void)::unlink(part.c_str());  // a half-made one from an interrupted run
  if (::symlink(target.c_str(), part.c_str()) != 0) {
    error = systemReason();
    return false;
  }
  if (std::rename(part.c_str(), dst.c_str()) != 0) {
    error = systemReason();
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

bool keepOwner(const std::string& src, const std::string& dst, std::string& error) {
  struct stat s, d;
  if (::stat(src.c_str(), &s) != 0 || ::stat(dst.c_str(), &d) != 0) {
    error = systemReason();
    return false;
  }
  mode_t mode = s.st_mode & 07777;
  if (d.st_uid != s.st_uid && ::chown(dst.c_str(), s.st_uid, s.st_gid) != 0) {
    error = "it belongs to user " + std::to_string(s.st_uid) + ", and a rewrite by user " +
            std::to_string(::geteuid()) + " could not keep that owner (" + systemReason() +
            ") - run the launcher as that user or as root";
    return false;
  }
  if (d.st_gid != s.st_gid && ::chown(dst.c_str(), static_cast<uid_t>(-1), s.st_gid) != 0)
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // a group we may not give: no set-id bits under ours
  // chown clears the set-id bits; under the same owner they come back.
  if (::chmod(dst.c_str(), mode) != 0) {
    error = systemReason();
    return false;
  }
  return true;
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
