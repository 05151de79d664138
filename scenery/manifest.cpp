#include "scenery/manifest.h"
#include "common/siblings.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

std::string manifestPath(const std::string& pluginDir) { return pluginDir + "/orvel_manifest.json"; }

}  // namespace

namespace orvel {

nlohmann::json loadManifest(const std::string& pluginDir) {
  nlohmann::json j;
  std::string why;
  if (lumo::readJsonFile(manifestPath(pluginDir), j, why) != lumo::JsonFile::Read || !j.is_array())
    return nlohmann::json::array();
  return j;
}

std::string manifestDamage(const std::string& pluginDir) {
  nlohmann::json j;
  std::string why;
  const std::string path = manifestPath(pluginDir);
  const lumo::JsonFile got = lumo::readJsonFile(path, j, why);
  if (got == lumo::JsonFile::Read && !j.is_array()) why = "it is not a list of rows";
  if (why.empty()) return {};
  return lumo::damagedFileLine(path, why,
                               "it is read as empty until a pass or restore replaces it; files Taxilume "
                               "cut are still found by their marks and restored");
}

bool saveManifest(const std::string& pluginDir, const nlohmann::json& manifest, std::string& error,
                  bool flushFolder) {
  return lumo::writeFileOver(manifestPath(pluginDir), lumo::dumpJson(manifest, 1), error, flushFolder);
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
