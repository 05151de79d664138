/*
 * Renders the launcher's status, pack scan, verify result and last preview for the command line,
 * each as tab-separated text for people or as one JSON document for scripts. statusReport copies
 * the needed g_app fields into a StatusReport under g_app.mtx, and statusRows, statusText and
 * statusJson all work from that one copy. Every JSON document starts from reportHead, and verify's
 * document has that head merged over it. Preview rows join previewedAirports() with each airport's
 * picture file, and jsonText prints any document without throwing.
 */
#include "app/report.h"

#include <mutex>

#include "app/preview.h"
#include "app/state.h"
#include "app/winrules.h"
#include "host/selfupdate.h"
#include "net/text.h"

namespace lumo {

namespace {

// Names and paths come from the disk and the server: a tab or a line break
// in one must not add a column or a row of its own.
std::string cell(const std::string& s) { return net::printable(s, 4096); }

// An empty string becomes JSON null, so a key whose value is unknown is still present, as the
// interface requires.
nlohmann::json orNull(const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); }

// Any status value not listed here reads as "no list". statusKey below is the same mapping in the
// JSON's underscore spelling, so a new status must be added to both.
const char* statusWord(uint32_t status) {
  switch (status) {
    case kPackPicked: return "picked";
    case kPackMatched: return "matched";
    case kPackNeedsPick: return "needs a pick";
    case kPackNoAddonMap: return "no add-on map";
    default: return "no list";
  }
}

const char* statusKey(uint32_t status) {
  switch (status) {
    case kPackPicked: return "picked";
    case kPackMatched: return "matched";
    case kPackNeedsPick: return "needs_pick";
    case kPackNoAddonMap: return "no_addon_map";
    default: return "no_list";
  }
}

// Only picked or matched packs have a map; for every other status the publisher column shows "-"
// in text and null in JSON.
bool hasMap(const PackRow& row) { return row.status == kPackPicked || row.status == kPackMatched; }

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  // The separator goes in only once out holds text: {"a","b"} gives "a, b", and an empty vector
  // gives "".
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// What every document starts with: "schema", "ok" and "error" (null when ok).
nlohmann::json reportHead(bool ok, const std::string& error) {
  // When ok is true, "error" is null even if an error string was passed.
  return {{"schema", kReportSchema}, {"ok", ok}, {"error", ok ? nlohmann::json(nullptr) : nlohmann::json(error)}};
}

}  // namespace

// The caller must already hold g_app.mtx. "latest" stays empty unless latestKnown, and mapsRev
// stays empty unless the maps are loaded.
StatusReport statusReportLocked() {
  StatusReport s;
  s.root = g_app.root;
  s.pluginInstalled = g_app.pluginInstalled;
  s.pluginVersion = g_app.pluginVersion;
  if (g_app.latestKnown) s.latest = g_app.latest.version;
  s.updateAvailable = pluginUpdateAvailable(g_app.latestKnown, g_app.pluginVersion, g_app.latest.version);
  s.connected = g_app.mapsLoaded;
  if (g_app.mapsLoaded) s.mapsRev = g_app.maps.rev;
  s.suppressed = g_app.suppressed;
  s.airports = g_app.suppressedAirports;
  s.files = g_app.suppressedFiles;
  s.olderMap = passFromOlderMap(g_app.suppressed, g_app.mapsLoaded, g_app.maps.rev, g_app.passSignature);
  s.simRunning = g_app.xplaneRunning;
  s.outdated = g_app.staleCopies;
  s.elsewhere = g_app.elsewhereFiles;
  return s;
}

StatusReport statusReport() {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  return statusReportLocked();
}

std::vector<StatusRow> statusRows(const StatusReport& s) {
  using S = RowState;
  std::vector<StatusRow> rows;
  // The rows are pushed in the window's order, and statusText prints them in that same order.
  rows.push_back({RowId::xplane, "X-Plane", s.root.empty() ? "not found" : s.root, s.root.empty() ? S::bad : S::good, ""});

  StatusRow plugin{RowId::plugin, "Plugin", "Taxilume is not installed", S::bad, ""};
  if (s.pluginInstalled) {
    plugin.text = s.pluginVersion.empty() ? "Taxilume installed (version unknown)" : "Taxilume " + s.pluginVersion;
    plugin.state = s.updateAvailable ? S::warn : S::good;
  }
  // The note depends only on updateAvailable, so it is set in either branch of the check above.
  if (s.updateAvailable) plugin.note = "-> " + s.latest + " available";
  rows.push_back(plugin);

  rows.push_back({RowId::server, "Server", s.connected ? "connected" : "not connected", s.connected ? S::good : S::bad, ""});

  if (s.suppressed)
    rows.push_back({RowId::scenery, "Scenery",
                    "Taxilume modified - lights suppressed (" + std::to_string(s.airports) + " airports in " +
                        std::to_string(s.files) + " file(s))",
                    S::good, s.olderMap ? "from an older map" : ""});
  else
    rows.push_back({RowId::scenery, "Scenery", "Original - lights not suppressed", S::warn, ""});
  // The Elsewhere row appears only for a positive count, and the Outdated row only for a non-empty
  // list.
  if (s.elsewhere > 0)
    rows.push_back({RowId::elsewhere, "Elsewhere",
                    std::to_string(s.elsewhere) +
                        " file(s) in the manifest belong to another X-Plane installation - left alone",
                    S::quiet, ""});
  rows.push_back({RowId::sim, "Sim", s.simRunning ? "X-Plane is running - scenery is locked" : "X-Plane is not running",
                  s.simRunning ? S::bad : S::good, ""});
  if (!s.outdated.empty())
    rows.push_back({RowId::outdated, "Outdated",
                    std::to_string(s.outdated.size()) +
                        " file(s) updated since they were suppressed - taxilume-cli forget-outdated "
                        "deletes Taxilume's old copies",
                    S::warn, ""});
  // No bridge detection on this platform; the row says so.
  rows.push_back({RowId::bridge, "Bridge", "xPilot: not detected", S::quiet, ""});
  return rows;
}

std::string statusText(const StatusReport& s) {
  std::string out;
  for (const StatusRow& row : statusRows(s)) {
    const std::string label = row.label;
    const std::string text = row.note.empty() ? row.text : row.text + " " + row.note;
    // Labels are padded to a 10-character column: "Sim" gets 7 spaces, and a label of 10 or more
    // characters gets one. Only the text goes through cell, because labels are fixed literals.
    out += label + std::string(label.size() < 10 ? 10 - label.size() : 1, ' ') + cell(text) + "\n";
  }
  return out;
}

nlohmann::json statusJson(const StatusReport& s, bool ok, const std::string& error) {
  nlohmann::json doc = reportHead(ok, error);
  doc["xplane"] = {{"found", !s.root.empty()}, {"root", orNull(s.root)}};
  doc["plugin"] = {{"installed", s.pluginInstalled},
                   {"version", orNull(s.pluginVersion)},
                   {"latest", orNull(s.latest)},
                   {"update_available", s.updateAvailable}};
  doc["server"] = {{"connected", s.connected}, {"maps_rev", orNull(s.mapsRev)}};
  doc["scenery"] = {{"state", s.suppressed ? "suppressed" : "original"},
                    {"airports", s.airports},
                    {"files", s.files},
                    {"older_map", s.olderMap}};
  doc["sim"] = {{"running", s.simRunning}};
  doc["outdated"] = s.outdated;
  doc["elsewhere_files"] = s.elsewhere;
  return doc;
}

nlohmann::json verifyReportJson(const VerifyReport& report, bool ok, const std::string& error) {
  // The head is applied after verify's document, so its "schema", "ok" and "error" replace any
  // keys of the same name. A verify that failed is forced to report itself as not consistent.
  nlohmann::json doc = verifyJson(report);
  doc.update(reportHead(ok, error));
  if (!ok) doc["consistent"] = false;
  return doc;
}

std::string packsText(const PackScan& scan) {
  std::string out = "ROW\tAIRPORT\tSTATUS\tPUBLISHER\tPACK\tOFFERED\n";
  // Rows are numbered from i + 1, matching the numbers that pick and dismiss take.
  for (size_t i = 0; i < scan.rows.size(); ++i) {
    const PackRow& r = scan.rows[i];
    std::string status = statusWord(r.status);
    // A dismissed pack keeps its status word with ", not suppressed" after it. In JSON the same
    // fact is the "suppressed" key.
    if (r.dismissed) status += ", not suppressed";
    const std::string publisher = hasMap(r) ? (r.publisher.empty() ? "base map" : r.publisher) : "-";
    out += std::to_string(i + 1) + "\t" + cell(r.icao) + "\t" + status + "\t" + cell(publisher) + "\t" +
           cell(r.pack) + "\t" + cell(joined(r.publishers)) + "\n";
  }
  return out;
}

nlohmann::json packsJson(const PackScan& scan, bool ok, const std::string& error) {
  nlohmann::json doc = reportHead(ok, error);
  doc["packs"] = nlohmann::json::array();
  // On failure "packs" is still present, as an empty array rather than null.
  if (!ok) return doc;
  for (size_t i = 0; i < scan.rows.size(); ++i) {
    const PackRow& r = scan.rows[i];
    doc["packs"].push_back({{"row", i + 1},
                            {"airport", r.icao},
                            {"status", statusKey(r.status)},
                            {"suppressed", !r.dismissed},
                            {"has_map", hasMap(r)},
                            {"publisher", hasMap(r) ? orNull(r.publisher) : nlohmann::json(nullptr)},
                            {"pack", r.pack},
                            {"offered", r.publishers}});
  }
  return doc;
}

std::vector<PreviewedRow> previewedRows() {
  std::vector<PreviewedRow> rows;
  for (const PreviewedAirport& a : previewedAirports()) {
    // The braces follow PreviewedRow's field order: airport, map, file, exclusions, takenRuns,
    // keptStretches. file stays "" when previewPicture has no picture for the code.
    PreviewedRow row{a.code, a.mapLabel, "", a.splits, a.taken, a.kept};
    AirportPicture pic;
    if (previewPicture(a.code, pic)) row.file = pic.file;
    rows.push_back(row);
  }
  return rows;
}

std::string previewText(const PreviewReport& p) {
  std::string out = "AIRPORT\tMAP\tEXCLUSIONS\tRUNS\tKEPT\tFILE\n";
  for (const PreviewedRow& a : p.airports)
    out += cell(a.airport) + "\t" + cell(a.map) + "\t" + std::to_string(a.exclusions) + "\t" +
           std::to_string(a.takenRuns) + "\t" + std::to_string(a.keptStretches) + "\t" + cell(a.file) + "\n";
  return out;
}

nlohmann::json previewJson(const PreviewReport& p) {
  nlohmann::json doc = reportHead(p.ok, p.error);
  // A preview writes nothing, so "written" is always false.
  doc["written"] = false;
  doc["summary"] = nullptr;
  // "summary" stays null unless the pass ran. The airport list is filled either way.
  if (p.passRan)
    doc["summary"] = {{"airports", p.summary.airports},       {"files", p.summary.files},
                      {"exclusions", p.summary.exclusions},   {"own_map_packs", p.summary.ownMapPacks},
                      {"taken_runs", p.summary.takenRuns},    {"not_suppressed", p.summary.notSuppressed}};
  doc["airports"] = nlohmann::json::array();
  for (const PreviewedRow& a : p.airports)
    doc["airports"].push_back({{"airport", a.airport},
                               {"map", a.map},
                               {"file", a.file},
                               {"exclusions", a.exclusions},
                               {"taken_runs", a.takenRuns},
                               {"kept_stretches", a.keptStretches}});
  return doc;
}

std::string jsonText(const nlohmann::json& doc) {
  // The output uses an indent of 2 and no ASCII escaping, and invalid UTF-8 is replaced by U+FFFD
  // instead of throwing.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace lumo
