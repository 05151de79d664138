#include "scenery/manifest.h"
#include "common/siblings.h"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

std::string manifestPath(const std::string& pluginDir) { return pluginDir + "/orvel_manifest.json"; }

// Which file a path named when it was read or written: a manifest replaced
// (every write renames a new file into place) or changed in place gets
// another identity.
struct FileIdentity {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {}, ctime {};
  bool operator==(const FileIdentity& o) const {
    return known && o.known && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileIdentity identityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
  id.known = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

// The last manifest read or written, kept while the file stays the same:
// a command reads it at start-up, in the job and in the refresh after the
// job, and the window's refresh every two seconds - at world scale each
// parse of it costs more than the pass's bookkeeping. The copy handed out
// is the kept rows'; the file is read again once its identity changes.
struct LastRead {
  std::string path;
  FileIdentity id;
  std::string why;                              // empty: it read well (or was written by us)
  std::shared_ptr<const nlohmann::json> rows;  // the array as read; null when not kept
};

std::mutex& lastMtx() {
  static std::mutex* m = new std::mutex;  // never destroyed: a job may still read at exit
  return *m;
}
LastRead& lastRead() {
  static LastRead* v = new LastRead;
  return *v;
}

// A file changed within the clock's step of being read could change again
// with the same size and times: such a read is not kept. Ours (written
// under the folder lock and renamed into place) are kept at once.
bool settled(const FileIdentity& id, const struct timespec& readAt) {
  auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  const int64_t newest = std::max(ns(id.mtime), ns(id.ctime));
  return ns(readAt) - newest > 50 * 1000000;
}

// Keeps what was found of path when its identity did not change around it.
void keep(const std::string& path, const FileIdentity& before, const std::string& why,
          std::shared_ptr<const nlohmann::json> rows) {
  const FileIdentity after = identityOf(path);
  std::lock_guard<std::mutex> lock(lastMtx());
  LastRead& v = lastRead();
  if (before == after) {
    v.path = path;
    v.id = after;
    v.why = why;
    v.rows = std::move(rows);
  } else if (v.path == path) {
    v = LastRead();
  }
}

// True (and why set, rows when kept) when path is the very file last read
// or written.
bool known(const std::string& path, const FileIdentity& now, std::string& why,
           std::shared_ptr<const nlohmann::json>* rows = nullptr) {
  std::lock_guard<std::mutex> lock(lastMtx());
  const LastRead& v = lastRead();
  if (v.path != path || !(v.id == now)) return false;
  if (rows) {
    if (!v.rows) return false;
    *rows = v.rows;
  }
  why = v.why;
  return true;
}

// Reads the manifest; why says what is wrong with it ("" when it read well
// or is missing).
nlohmann::json readManifest(const std::string& path, std::string& why) {
  struct timespec readAt {};
  ::clock_gettime(CLOCK_REALTIME, &readAt);
  const FileIdentity before = identityOf(path);
  std::shared_ptr<const nlohmann::json> rows;
  if (known(path, before, why, &rows)) return *rows;
  nlohmann::json j;
  const lumo::JsonFile got = lumo::readJsonFile(path, j, why);
  if (got == lumo::JsonFile::Read && !j.is_array()) why = "it is not a list of rows";
  if (got != lumo::JsonFile::Read || !j.is_array()) j = nlohmann::json::array();
  if (before.known) keep(path, before, why, settled(before, readAt) ? std::make_shared<const nlohmann::json>(j) : nullptr);
  return j;
}

}  // namespace

namespace orvel {

nlohmann::json loadManifest(const std::string& pluginDir) {
  std::string why;
  return readManifest(manifestPath(pluginDir), why);
}

std::string manifestDamage(const std::string& pluginDir) {
  std::string why;
  const std::string path = manifestPath(pluginDir);
  // The file last read or written, unchanged since, is not read again.
  if (!known(path, identityOf(path), why)) (void)readManifest(path, why);
  if (why.empty()) return {};
  return lumo::damagedFileLine(path, why,
                               "it is read as empty until a pass or restore replaces it; files Taxilume "
                               "cut are still found by their marks and restored");
}

bool saveManifest(const std::string& pluginDir, const nlohmann::json& manifest, std::string& error,
                  bool flushFolder) {
  const std::string path = manifestPath(pluginDir);
  const std::string text = lumo::dumpJson(manifest, 1);
  if (!lumo::writeFileOver(path, text, error, flushFolder)) return false;
  // A list of rows of ours, within the size a read accepts, reads well;
  // writers hold the folder lock, so the file there now is this one.
  const FileIdentity written = identityOf(path);
  if (written.known && manifest.is_array() && text.size() <= lumo::kMaxJsonFileBytes)
    keep(path, written, "", std::make_shared<const nlohmann::json>(manifest));
  return true;
}

std::string rowText(const nlohmann::json& row, const char* key, const std::string& def) {
  if (!row.is_object()) return def;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return def;
  return it->get<std::string>();
}

int64_t rowInt(const nlohmann::json& row, const char* key, int64_t def) {
  if (!row.is_object()) return def;
  auto it = row.find(key);
  if (it == row.end()) return def;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
  }
  return def;
}

CutMark manifestMark(const nlohmann::json& manifest, const std::string& aptPath) {
  CutMark m;
  if (!manifest.is_array()) return m;
  for (const auto& row : manifest) {
    if (rowText(row, "file") != aptPath) continue;
    m.size = rowInt(row, "size");
    m.mtime = rowInt(row, "mtime");
    m.valid = m.size > 0;
    return m;
  }
  return m;
}

namespace {

// The row's "file" without a copy; null when it has none.
const std::string* rowFile(const nlohmann::json& row) {
  if (!row.is_object()) return nullptr;
  const auto it = row.find("file");
  return it != row.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::unordered_map<std::string, CutMark> manifestMarks(const nlohmann::json& manifest) {
  std::unordered_map<std::string, CutMark> out;
  if (!manifest.is_array()) return out;
  for (const auto& row : manifest) {
    const std::string* f = rowFile(row);
    const std::string file = f ? *f : std::string();
    if (out.count(file)) continue;
    CutMark m;
    m.size = rowInt(row, "size");
    m.mtime = rowInt(row, "mtime");
    m.valid = m.size > 0;
    out.emplace(file, m);
  }
  return out;
}

int dropRows(nlohmann::json& manifest, const std::string& aptPath) {
  if (!manifest.is_array()) return 0;
  // Most calls find nothing to drop: look before rebuilding the array.
  bool any = false;
  for (const auto& row : manifest) {
    const std::string* f = rowFile(row);
    if (row.is_object() && (f ? *f == aptPath : aptPath.empty())) {
      any = true;
      break;
    }
  }
  if (!any) return 0;
  nlohmann::json kept = nlohmann::json::array();
  int dropped = 0;
  for (auto& row : manifest) {
    if (row.is_object() && rowText(row, "file") == aptPath) ++dropped;
    else kept.push_back(std::move(row));
  }
  manifest = std::move(kept);
  return dropped;
}

}  // namespace orvel

namespace orveldb {

void recordRows(nlohmann::json& manifest, const std::string& file, const std::vector<std::string>& icaos,
                const std::string& sig, const char* owner, bool quitRestore) {
  int64_t size = 0, mtime = 0;
  if (!orvel::fileStat(file, size, mtime)) size = mtime = 0;
  if (!manifest.is_array()) manifest = nlohmann::json::array();
  orvel::dropRows(manifest, file);
  for (const auto& code : icaos) {
    manifest.push_back({{"file", file},
                        {"icao", code},
                        {"backup", orvel::backupOf(file)},
                        {"size", size},
                        {"mtime", mtime},
                        {"sig", sig},
                        {"owner", owner ? owner : ""},
                        {"quitrestore", quitRestore}});
  }
}

}  // namespace orveldb
