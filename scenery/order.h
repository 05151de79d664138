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
// files are present (recheckPresence), without reading the list again. The
// three one-shot functions read it afresh each time.
//
// Nothing here writes or keeps state. No errors are reported: a missing or
// unreadable list just contributes no entries.
#pragma once

#include <string>
#include <vector>

namespace orveldb {

// One reading of root's scenery list.
struct SceneryOrder {
  std::vector<std::string> listed;   // listedAptDatPaths
  std::vector<std::string> files;    // aptDatFilesInOrder: the listed files present
  std::vector<std::string> backups;  // aptDatBackupsInOrder: listed, absent, with a backup
};

// root ends in "/".
SceneryOrder readSceneryOrder(const std::string& root);

// Sets files and backups from listed again, as the disk has them now.
void recheckPresence(SceneryOrder& order);

// root ends in "/". Every existing apt.dat named by the list, in list order
// (repeats kept), and the global file at its entry's place or last.
std::vector<std::string> aptDatFilesInOrder(const std::string& root);

// The apt.dat paths of the list (and the global file) whose backup
// (".taxilume-orig") exists while the apt.dat itself does not; each once.
std::vector<std::string> aptDatBackupsInOrder(const std::string& root);

// Every apt.dat path the list names (and the global file), whether or not
// anything is there: the files this installation calls its own, also those
// outside root that the list names by an absolute path.
std::vector<std::string> listedAptDatPaths(const std::string& root);

}  // namespace orveldb
