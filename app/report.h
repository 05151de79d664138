// What taxilume-cli prints on standard output: the data of status, packs and
// preview, as text for people (a table of rows) or as one JSON document for
// scripts. Both forms are rendered from one snapshot, so they never disagree.
//
// The JSON documents are the command line's stable interface: every key is
// always present (null where a value is unknown), keys are sorted, and
// "schema" is 1 until a key changes meaning or goes away; new keys may be
// added. Strings are the launcher's own (paths, codes, names as read); bytes
// that are not UTF-8 come out as U+FFFD.
//
// status:  {"schema", "ok", "error", "xplane": {"found", "root"}, "plugin": {"installed",
//           "version", "latest", "update_available"}, "server": {"connected",
//           "maps_rev"}, "scenery": {"state" ("original" | "suppressed"),
//           "airports", "files", "older_map"}, "sim": {"running"},
//           "outdated": [apt.dat path...]}
// packs:   {"schema", "ok", "error", "packs": [{"row", "airport", "status"
//           ("picked" | "matched" | "needs_pick" | "no_addon_map" | "no_list"),
//           "suppressed", "has_map", "publisher" (null: the base map or no
//           map), "pack", "offered": [publisher...]}]}
// preview: {"schema", "ok", "error", "written" (always false), "summary":
//           {"airports", "files", "exclusions", "own_map_packs", "taken_runs",
//           "not_suppressed"} (null when the pass did not run), "airports":
//           [{"airport", "map", "file", "exclusions", "taken_runs",
//           "kept_stretches"}]}
//
// "ok" false comes with "error", the reason the log gave last; the exit
// status is then 1.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "packs/scan.h"
#include "pass/pass.h"
#include "scenery/verify.h"

namespace lumo {

constexpr int kReportSchema = 1;

struct StatusReport {
  std::string root;  // empty: X-Plane not found
  bool pluginInstalled = false;
  std::string pluginVersion;  // empty: unknown
  std::string latest;         // empty: the server did not say
  bool updateAvailable = false;
  bool connected = false;
  std::string mapsRev;  // empty when not connected
  bool suppressed = false;
  int airports = 0, files = 0;
  bool olderMap = false;
  bool simRunning = false;
  std::vector<std::string> outdated;
  int elsewhere = 0;  // manifest files of another X-Plane installation, left alone
};

// A snapshot of the launcher's state (takes g_app.mtx).
StatusReport statusReport();
// The same for a caller that already holds g_app.mtx (the window's
// snapshot of a frame).
StatusReport statusReportLocked();

// The status rows, made once for both front ends: the window draws them
// (a dot in the state's colour, the text, the note in amber after it), the
// command line prints them (statusText). The order is the window's.
enum class RowId { xplane, plugin, server, scenery, elsewhere, sim, outdated, bridge };
enum class RowState { good, warn, bad, quiet };
struct StatusRow {
  RowId id;
  const char* label;
  std::string text;
  RowState state;
  std::string note;  // said after the text as a warning ("-> 1.2 available"); "" none
};
std::vector<StatusRow> statusRows(const StatusReport& s);

// The rows as text, one "Label     text note" line each.
std::string statusText(const StatusReport& s);
nlohmann::json statusJson(const StatusReport& s, bool ok = true, const std::string& error = "");

// verify's document (scenery/verify.h) under the head every document has;
// a verify that could not run is not consistent.
nlohmann::json verifyReportJson(const VerifyReport& report, bool ok = true, const std::string& error = "");

// The pack rows of a scan, numbered from 1 as pick and dismiss take them,
// under a header line that is there even when there are no rows.
std::string packsText(const PackScan& scan);
nlohmann::json packsJson(const PackScan& scan, bool ok, const std::string& error);

struct PreviewedRow {
  std::string airport, map, file;
  int exclusions = 0, takenRuns = 0, keptStretches = 0;
};
struct PreviewReport {
  bool ok = false;
  std::string error;
  bool passRan = false;  // summary holds the pass's figures
  PassResult summary;
  std::vector<PreviewedRow> airports;
};

// The last preview's airports (app/preview.h), in the order listed.
std::vector<PreviewedRow> previewedRows();
// One row per airport under a header line, as packsText.
std::string previewText(const PreviewReport& p);
nlohmann::json previewJson(const PreviewReport& p);

// One document, pretty-printed, ending in a line break; never throws.
std::string jsonText(const nlohmann::json& doc);

}  // namespace lumo
