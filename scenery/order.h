// The apt.dat files of an X-Plane installation, in scenery order.
//
// X-Plane lists its scenery packs, highest priority first, in
// root + "Custom Scenery/scenery_packs.ini". Every walk over the scenery
// (pack scan, suppression pass, backup checks) starts here. Only enabled
// entries ("SCENERY_PACK " lines) count; "*GLOBAL_AIRPORTS*" stands for the
// simulator's own airport file, which is placed last when no entry names it.
//
// A command reads the list once (readSceneryOrder) and hands it down to
// every step; a step that brings a missing apt.dat back asks again which
// files are present (recheckPresence), without reading the list again.
//
// Nothing here writes or keeps state. No errors are reported: a missing or
// unreadable list just contributes no entries.
#pragma once

#include <string>
#include <vector>

namespace orveldb {

// One reading of root's scenery list.
struct SceneryOrder {
  // Every apt.dat path the list names (and the global file), whether or
  // not anything is there: the files this installation calls its own, also
  // those outside root that the list names by an absolute path.
  std::vector<std::string> listed;
  // Every existing apt.dat named by the list, in list order (repeats kept),
  // and the global file at its entry's place or last.
  std::vector<std::string> files;
  // The paths of `listed` whose backup (".taxilume-orig") exists while the
  // apt.dat itself does not; each once.
  std::vector<std::string> backups;
};

// root ends in "/".
SceneryOrder readSceneryOrder(const std::string& root);

// Sets files and backups from listed again, as the disk has them now.
void recheckPresence(SceneryOrder& order);

// readSceneryOrder(root).files, for a caller that needs nothing else once.
std::vector<std::string> aptDatFilesInOrder(const std::string& root);

}  // namespace orveldb
