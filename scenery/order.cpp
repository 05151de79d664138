#include "scenery/order.h"
#include "common/paths.h"
#include "common/siblings.h"

#include <algorithm>
#include <fstream>

namespace {

const char* kGlobalRel = "Global Scenery/Global Airports/Earth nav data/apt.dat";
const char* kGlobalWord = "*GLOBAL_AIRPORTS*";

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The apt.dat path of every enabled entry, in list order, the global entry
// as the global file's path.
std::vector<std::string> listedAptDats(const std::string& root) {
  std::vector<std::string> out;
  std::ifstream in(root + "Custom Scenery/scenery_packs.ini", std::ios::binary);
  if (!in) return out;
  const std::string prefix = "SCENERY_PACK ";
  std::string line;
  // getline stops at the end of the file and at the first read error alike.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string entry = line.substr(prefix.size());
    // Backslashes first, so that a Windows-style trailing separator is
    // trimmed like a "/" and the pack gets one spelling of its path.
    std::replace(entry.begin(), entry.end(), '\\', '/');
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '/')) entry.pop_back();
    if (entry.empty()) continue;
    if (entry == kGlobalWord) {
      out.push_back(root + kGlobalRel);
      continue;
    }
    bool absolute = entry.find(':') != std::string::npos || entry[0] == '/';
    out.push_back((absolute ? entry : root + entry) + "/Earth nav data/apt.dat");
  }
  return out;
}

}  // namespace

namespace orveldb {

SceneryOrder readSceneryOrder(const std::string& root) {
  SceneryOrder order;
  order.listed = listedAptDats(root);
  const std::string global = root + kGlobalRel;
  if (!contains(order.listed, global)) order.listed.push_back(global);
  recheckPresence(order);
  return order;
}

void recheckPresence(SceneryOrder& order) {
  // The global file stands in `listed` at its entry's place or last, and a
  // listed path may repeat: the present files keep both, the backups are
  // named once.
  order.files.clear();
  order.backups.clear();
  for (const auto& p : order.listed) {
    if (lumo::exists(p)) order.files.push_back(p);
    else if (lumo::exists(orvel::backupOf(p)) && !contains(order.backups, p)) order.backups.push_back(p);
  }
}

std::vector<std::string> aptDatFilesInOrder(const std::string& root) { return readSceneryOrder(root).files; }

}  // namespace orveldb
