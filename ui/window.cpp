// The main window, top to bottom: header, status rows, options, outdated
// copies, the pack list (ui/packview.cpp), the action buttons and the log.
#include "ui/window.h"

#include <imgui.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/actions.h"
#include "app/report.h"
#include "app/state.h"
#include "host/discover.h"
#include "host/selfupdate.h"
#include "ui/fonts.h"
#include "ui/instance.h"
#include "ui/jobs.h"
#include "ui/previewpanel.h"
#include "ui/probe.h"
#include "ui/snapshot.h"
#include "app/winrules.h"
#include "host/paths.h"
#include "common/siblings.h"

// The rows are laid out against the main window's edges even when drawn in
// a region of it: the left edge and width of the main window this frame.
float g_mainW = 0;
static float g_mainX = 0;

float mainX(float x) { return x - (ImGui::GetWindowPos().x - g_mainX); }

static float g_uiScale = 1.0f;
void setUiScale(float scale) { g_uiScale = scale > 0 ? scale : 1.0f; }
float uiScale() { return g_uiScale; }

namespace {

ImVec4 vec(const Rgba& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Sizes at 96 dpi; drawn times the window's scale (px).
constexpr float kRowTextX = 92;     // status row text, from the window's left edge
constexpr float kRightButton = 110; // right-aligned row buttons start at width - this
constexpr float kBtnH = 26;

constexpr float kActionH = 40;
constexpr int kLogMinLines = 5;      // the log never gets fewer lines than this

void smallGap() { ImGui::Dummy(ImVec2(0, px(4))); }
void largeGap() { ImGui::Dummy(ImVec2(0, px(6))); }

// Children the keyboard moves through as if their items were the window's
// own, instead of stopping at the region as one item.
bool beginNavChild(const char* id, ImVec2 size, bool border, ImGuiWindowFlags flags = 0) {
#if IMGUI_VERSION_NUM >= 19100
  // Bit 0 is the border flag in every version that has child flags.
  return ImGui::BeginChild(id, size, (border ? 1 : 0) | ImGuiChildFlags_NavFlattened, flags);
#else
  return ImGui::BeginChild(id, size, border, flags | ImGuiWindowFlags_NavFlattened);
#endif
}

// A disabled button says why when the pointer rests on it.
void whyOff(const std::string& reason) {
  if (reason.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::SetTooltip("%s", reason.c_str());
  probeItem("tooltip:" + reason);
}

lumo::ButtonInputs g_inputs;  // this frame's, for the reasons
bool g_frameAgain = false;     // what this frame set up shows on the next

// Where a status row's button starts: at width - kRightButton, but never
// under the region's scrollbar when the rows scroll in a small window.
float rightButtonX(const char* label) {
  const float w = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
  return std::min(mainX(g_mainW - px(kRightButton)), ImGui::GetWindowContentRegionMax().x - w);
}

void rowLabel(const char* label) {
  ImGui::TextColored(vec(C_MUT), "%s", label);
  ImGui::SameLine(mainX(px(kRowTextX)));
}

float textWidth(const char* b, const char* e) { return ImGui::CalcTextSize(b, e).x; }

void drawLogo() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float xs[3] = {0, 5, 10}, hs[3] = {12, 17, 12};
  for (int i = 0; i < 3; ++i)
    dl->AddRectFilled(ImVec2(p.x + px(xs[i]), p.y + px(22 - hs[i])), ImVec2(p.x + px(xs[i] + 3), p.y + px(22)),
                      ImGui::GetColorU32(vec(C_STOP)), px(1.5f));
  ImGui::Dummy(ImVec2(px(21), px(24)));
  ImGui::SameLine();
}

// A job button of the given 96-dpi size, disabled when !enabled; a
// disabled one says why (`reason`) in a tooltip.
bool jobButton(const char* label, ImVec2 size, bool enabled, lumo::JobButton which) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(px(size.x), px(size.y)));
  ImGui::EndDisabled();
  probeItem(enabled ? std::string(label) : std::string(label) + " [off]");
  if (!enabled) whyOff(lumo::disabledReason(which, g_inputs));
  return pressed && enabled;
}

void drawHeader(ImFont* heading, const WindowSnapshot& s) {
  drawLogo();
  if (heading) ImGui::PushFont(heading);
  ImGui::TextUnformatted("Taxilume");
  if (heading) ImGui::PopFont();
  ImGui::SameLine();
  const std::string plugin = !s.pluginVersion.empty() ? s.pluginVersion
                             : s.pluginInstalled      ? "installed (version unknown)"
                                                      : "not installed";
  ImGui::TextColored(vec(C_MUT), "Launcher v%s   \xC2\xB7   plugin %s", lumo::kLauncherVersion, plugin.c_str());

  if (s.launcherUpdated) {
    ImGui::SameLine();
    ImGui::TextColored(vec(C_AMBER), "- updated");
    ImGui::SameLine();
    if (jobButton("Restart now", ImVec2(0, kBtnH), !s.busy, lumo::JobButton::other)) {
      // The new launcher must not take this window for a running launcher
      // and hand over to it: it stops answering for itself first.
      withdrawInstanceMark();
      if (!restartNow()) restoreInstanceMark();
    }
  }
}

Rgba stateColour(lumo::RowState state) {
  switch (state) {
    case lumo::RowState::good: return C_GO;
    case lumo::RowState::warn: return C_AMBER;
    case lumo::RowState::bad: return C_STOP;
    default: return C_MUT;
  }
}

// The row's name in the window's probes: its text, or a word for the rows
// whose text is long.
std::string probeName(const lumo::StatusRow& row, const lumo::StatusReport& r) {
  if (row.id == lumo::RowId::scenery) return r.suppressed ? "modified" : "original";
  if (row.id == lumo::RowId::sim) return r.simRunning ? "running" : "not running";
  return row.text;
}

// The X-Plane row's text. A long path (a Flatpak install runs to a hundred
// characters) keeps its ends and loses its middle before it would run under
// "Browse...".
void drawRootText(const std::string& text, float buttonX) {
  const float room = buttonX - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x;
  wantGlyphs(text);
  const std::string shown = lumo::middleEllipsis(text, room, textWidth);
  ImGui::TextUnformatted(shown.c_str());
  if (shown != text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

// "Browse..." sits on the row itself, so it stays next to "not found"
// whether or not the list of places below is open.
void drawXPlaneTail(const WindowSnapshot& s, const lumo::ButtonStates& b, float buttonX) {
  ImGui::SameLine(buttonX);
  if (jobButton("Browse...", ImVec2(0, kBtnH), b.other, lumo::JobButton::other)) {
    hidePreviewList();
    run("choosing the X-Plane folder", jobPickFolder);
  }
  if (s.root.empty()) {
    const std::vector<std::string>& probed = lumo::findRootProbed();
    if (!probed.empty() && ImGui::TreeNode("Where Taxilume looked")) {
      for (const std::string& p : probed) {
        wantGlyphs(p);
        ImGui::BulletText("%s", p.c_str());
      }
      ImGui::TreePop();
    }
  }
}

void drawPluginTail(const lumo::StatusReport& r, const lumo::ButtonStates& b) {
  if (r.pluginInstalled && !r.updateAvailable) return;
  const char* label = r.pluginInstalled ? "Update" : "Install";
  ImGui::SameLine(rightButtonX(label));
  if (jobButton(label, ImVec2(0, kBtnH), b.plugin, lumo::JobButton::plugin))
    run(r.pluginInstalled ? "updating the plugin" : "installing the plugin", jobPlugin);
}

// The rows of lumo::statusRows, as the command line prints them, with the
// window's buttons on the X-Plane and Plugin rows. The outdated copies have
// a section of their own below (drawStaleCopies), and the files of another
// installation are the command line's detail.
void drawStatusRows(const WindowSnapshot& s, const lumo::ButtonStates& b) {
  const lumo::StatusReport& r = s.status;
  for (const lumo::StatusRow& row : lumo::statusRows(r)) {
    if (row.id == lumo::RowId::outdated || row.id == lumo::RowId::elsewhere) continue;
    rowLabel(row.label);
    dot(vec(stateColour(row.state)));
    const float buttonX = row.id == lumo::RowId::xplane ? rightButtonX("Browse...") : 0;
    if (row.id == lumo::RowId::xplane && !r.root.empty())
      drawRootText(row.text, buttonX);
    else if (row.state == lumo::RowState::quiet)
      ImGui::TextColored(vec(C_MUT), "%s", row.text.c_str());
    else
      ImGui::TextUnformatted(row.text.c_str());
    if (row.id != lumo::RowId::bridge) probeItem(std::string("row:") + row.label + ":" + probeName(row, r));
    if (!row.note.empty()) {
      ImGui::SameLine();
      ImGui::TextColored(vec(C_AMBER), "%s", row.note.c_str());
    }
    if (row.id == lumo::RowId::xplane) drawXPlaneTail(s, b, buttonX);
    if (row.id == lumo::RowId::plugin) drawPluginTail(r, b);
  }
}

void drawOptions(const WindowSnapshot& s) {
  bool v = s.suppressOnLaunch;
  if (ImGui::Checkbox("Suppress scenery lights", &v)) {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.suppressOnLaunch = v;
  }
  probeItem("Suppress scenery lights");
  v = s.restoreOnQuit;
  if (ImGui::Checkbox("Restore original scenery lights on X-Plane quit", &v)) {
    {
      std::lock_guard<std::mutex> lock(g_app.mtx);
      g_app.restoreOnQuit = v;
    }
    // The choice holds for this session whatever the disk says; a start
    // that finds no saved choice takes the default, the safe side.
    std::string error;
    (void)lumo::saveQuitRestore(v, error);
  }
  probeItem("Restore original scenery lights on X-Plane quit");
}

void drawStaleCopies(const WindowSnapshot& s, const lumo::ButtonStates& b) {
  if (s.staleCopies.empty()) return;
  smallGap();
  dot(vec(C_AMBER));
  ImGui::TextWrapped(
      "%d scenery file(s) were updated while Taxilume still held a copy of the older version. Nothing is "
      "suppressed there until that copy is dealt with - it is the file next to each apt.dat ending "
      ".taxilume-orig.",
      int(s.staleCopies.size()));
  // The list scrolls within a few lines, so a long one never pushes the
  // buttons and the log out of the window.
  constexpr size_t kStaleLines = 3;
  const float lineH = ImGui::GetTextLineHeightWithSpacing();
  const size_t shown = std::min(s.staleCopies.size(), kStaleLines);
  ImGui::BeginChild("stale", ImVec2(0, float(shown) * lineH), false);
  for (const std::string& p : s.staleCopies) wantGlyphs(p);
  const float room = ImGui::GetContentRegionAvail().x;
  for (const std::string& p : s.staleCopies) {
    // Long paths keep both ends: the pack's folder and the file's name.
    const std::string line = "   " + orvel::backupOf(p);
    const std::string shown = lumo::middleEllipsis(line, room, textWidth);
    ImGui::TextColored(vec(C_MUT), "%s", shown.c_str());
    if (shown != line && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", line.c_str() + 3);
  }
  ImGui::EndChild();
  if (jobButton("Delete the old copies", ImVec2(0, kBtnH), b.other, lumo::JobButton::other)) {
    hidePreviewList();
    run("clearing old copies", jobDeleteOldCopies);
  }
  ImGui::SameLine();
  ImGui::TextColored(vec(C_MUT), "(your current scenery is not touched - only Taxilume's own copy is removed)");
}

void copyLog(const std::vector<std::string>& log) {
  std::string all;
  for (const std::string& line : log) {
    all += line;
    all += '\n';
  }
  ImGui::SetClipboardText(all.c_str());
}

// A suppressing action asked for while the plugin is not installed: it
// would take the simulator's own taxiway lights out with nothing to draw
// them, so the window asks first.
enum class Pending { none, launch, suppress };
Pending g_pending = Pending::none;
constexpr const char* kPluginMissing = "Taxilume is not installed###plugin-missing";

void startAction(Pending what) {
  if (what == Pending::none) return;
  hidePreviewList();  // the pass changes what it showed
  if (what == Pending::launch) run("preparing and launching", [] { doLaunch(); });
  if (what == Pending::suppress) run("suppressing", [] { doSuppress(); });
}

void drawPluginMissing(const lumo::ButtonStates& b) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + vp->WorkSize.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(kPluginMissing, nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                  ImGuiWindowFlags_NoMove))
    return;
  ImGui::TextUnformatted("The Taxilume plugin is not installed.");
  probeItem("modal:plugin-missing");
  ImGui::TextUnformatted("Suppressing takes the simulator's own taxiway lights out of your scenery,");
  ImGui::TextUnformatted("and without the plugin nothing draws them.");
  smallGap();
  Pending chosen = Pending::none;
  bool close = false;
  if (jobButton("Install now", ImVec2(0, kBtnH), b.plugin, lumo::JobButton::plugin)) {
    run("installing the plugin", jobPlugin);
    close = true;
  }
  ImGui::SameLine();
  if (jobButton("Suppress anyway", ImVec2(0, kBtnH), b.suppress, lumo::JobButton::suppress)) {
    chosen = g_pending;
    close = true;
  }
  ImGui::SameLine();
  if (jobButton("Cancel", ImVec2(0, kBtnH), true, lumo::JobButton::other) || takeEscape()) close = true;
  ImGui::SetItemDefaultFocus();  // Enter alone changes nothing
  if (close) {
    g_pending = Pending::none;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  startAction(chosen);  // after the popup is closed, with no ImGui state half-built
}

// Pressed "Launch X-Plane" or "Update & Suppress".
void askOrStart(Pending what, const WindowSnapshot& s) {
  const bool suppresses = what == Pending::suppress || s.suppressOnLaunch;
  if (suppresses && !s.pluginInstalled) {
    g_pending = what;
    ImGui::OpenPopup(kPluginMissing);
    return;
  }
  startAction(what);
}

void drawActions(const WindowSnapshot& s, const lumo::ButtonStates& b) {
  smallGap();
  const float rowY = ImGui::GetCursorPosY();
  const float actionH = px(kActionH);
  if (jobButton("Launch X-Plane", ImVec2(190, kActionH), b.launch, lumo::JobButton::launch))
    askOrStart(Pending::launch, s);
  ImGui::SameLine();
  if (jobButton("Update & Suppress", ImVec2(180, kActionH), b.suppress, lumo::JobButton::suppress))
    askOrStart(Pending::suppress, s);
  ImGui::SameLine();
  if (jobButton("Restore originals", ImVec2(170, kActionH), b.restore, lumo::JobButton::restore)) {
    hidePreviewList();
    run("restoring", [] { doRestore(); });
  }
  drawPreviewButton((!s.busy || s.yielding) && !s.root.empty(), lumo::disabledReason(lumo::JobButton::preview, g_inputs));
  drawPluginMissing(b);
  if (s.busy) {
    // Drawn at its place rather than as a text item, which would follow the
    // buttons' text baseline instead of their middle.
    ImGui::SameLine();
    const std::string label = s.jobName + "...";
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    ImGui::SetCursorPosY(rowY + (actionH - size.y) * 0.5f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(vec(C_AMBER)), label.c_str());
    probeItem("job:" + s.jobName);
  }
  // The log lives in memory only; this is how it gets into a bug report.
  const char* label = "Copy log";
  const float w = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
  ImGui::SameLine(mainX(g_mainW - w - ImGui::GetStyle().WindowPadding.x));
  ImGui::SetCursorPosY(rowY + (actionH - px(kBtnH)) * 0.5f);
  if (smallBtn(label, !s.log.empty(), "The log is empty.")) copyLog(s.log);
  probeItem(label);
  ImGui::SetCursorPosY(rowY + actionH + ImGui::GetStyle().ItemSpacing.y);
}

// Where each log line breaks, kept while the width stays the same: the log
// changes a line at a time and measuring every line every frame would be
// wasted work.
struct WrapCache {
  float width = -1;
  std::unordered_map<std::string, std::vector<size_t>> breaks;
  const std::vector<size_t>& of(const std::string& line, float w) {
    if (w != width || breaks.size() > 4 * kLogCap) {
      breaks.clear();
      width = w;
    }
    auto it = breaks.find(line);
    if (it == breaks.end()) it = breaks.emplace(line, lumo::wrapPoints(line, w, textWidth)).first;
    return it->second;
  }
};

void drawLog(const std::vector<std::string>& log) {
  static WrapCache cache;
  // Whether the log follows new lines: until the user scrolls up (wheel or
  // scrollbar), and again once they scroll back to the bottom. Decided from
  // the user's own moves, so a log made shorter or taller by the layout
  // (a list opening above it, the warning going away) keeps following.
  static bool follow = true;
  static float lastY = 0;
  largeGap();
  ImGui::BeginChild("log", ImVec2(0, 0), true);
  const float width = ImGui::GetContentRegionAvail().x;
  const ImGuiIO& io = ImGui::GetIO();
  const float y = ImGui::GetScrollY(), maxY = ImGui::GetScrollMaxY();
  const bool userMoved = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                         (io.MouseWheel != 0.0f || ImGui::IsMouseDown(ImGuiMouseButton_Left));
  if (userMoved && y < lastY - 0.5f) follow = false;
  if (y >= maxY - 1.0f) follow = true;
  for (const std::string& line : log) {
    wantGlyphs(line);
    const lumo::LogTone tone = lumo::logTone(line);
    if (tone != lumo::LogTone::normal)
      ImGui::PushStyleColor(ImGuiCol_Text, vec(tone == lumo::LogTone::error ? C_ERRTEXT : C_MUT));
    // Broken at blanks and slashes, so a path wraps between folders.
    size_t start = 0;
    for (size_t cut : cache.of(line, width)) {
      ImGui::TextUnformatted(line.c_str() + start, line.c_str() + cut);
      start = cut;
    }
    ImGui::TextUnformatted(line.c_str() + start, line.c_str() + line.size());
    if (tone != lumo::LogTone::normal) ImGui::PopStyleColor();
  }
  if (!log.empty()) probeItem("log:last");  // only while the newest line is in view
  // The scroll lands on the next frame; an idle window must draw it.
  static size_t lastCount = 0;
  static float lastH = 0;
  const float h = ImGui::GetWindowHeight();
  if (follow) {
    ImGui::SetScrollHereY(1.0f);
    if (log.size() != lastCount || h != lastH) g_frameAgain = true;
  }
  lastCount = log.size();
  lastH = h;
  lastY = ImGui::GetScrollY();
  ImGui::EndChild();
  probeItem("log");
}

}  // namespace

bool wantsAnotherFrame() {
  const bool again = g_frameAgain;
  g_frameAgain = false;
  return again;
}

WindowSnapshot takeSnapshot() {
  WindowSnapshot s;
  s.busy = g_app.busy.load();
  s.yielding = s.busy && jobYields();
  std::lock_guard<std::mutex> lock(g_app.mtx);
  s.launcherUpdated = g_app.launcherUpdated;
  s.status = lumo::statusReportLocked();
  s.root = g_app.root;
  s.jobName = g_app.jobName;
  s.mapsLoaded = g_app.mapsLoaded;
  s.xplaneRunning = g_app.xplaneRunning;
  s.pluginInstalled = g_app.pluginInstalled;
  s.suppressed = g_app.suppressed;
  s.suppressedAirports = g_app.suppressedAirports;
  s.suppressedFiles = g_app.suppressedFiles;
  s.passSignature = g_app.passSignature;
  s.staleCopies = g_app.staleCopies;
  s.mapsRev = g_app.maps.rev;
  s.pluginVersion = g_app.pluginVersion;
  s.latestKnown = g_app.latestKnown;
  s.latestVersion = g_app.latest.version;
  s.suppressOnLaunch = g_app.suppressOnLaunch;
  s.restoreOnQuit = g_app.restoreOnQuit;
  s.scanNote = g_app.scan.note;
  s.showAllPacks = g_app.showAllPacks;
  s.scanning = g_app.scanning;
  s.rows = g_app.scan.rows;
  s.scanSerial = g_app.scanSerial;
  s.keepListed = g_app.keepListed;
  s.log = g_app.log;
  return s;
}

void dot(const ImVec4& colour) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float lineH = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + px(6), p.y + lineH * 0.5f), px(5.0f),
                                              ImGui::GetColorU32(colour), 16);
  ImGui::Dummy(ImVec2(px(18), lineH));
  ImGui::SameLine();
}

bool smallBtn(const char* label, bool enabled, const char* reason) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(0, px(kBtnH)));
  ImGui::EndDisabled();
  if (!enabled && reason && *reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", reason);
    probeItem(std::string("tooltip:") + reason);
  }
  return pressed && enabled;
}

void draw(ImFont* headingFont) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##lumo", nullptr, flags);
  g_mainX = ImGui::GetWindowPos().x;
  g_mainW = ImGui::GetWindowWidth();

  // One copy per frame, the only time the mutex is taken while drawing.
  const WindowSnapshot s = takeSnapshot();
  lumo::ButtonInputs in;
  // The launcher's own update gives way to any button (runYielding).
  in.busy = s.busy && !s.yielding;
  in.xplaneRunning = s.xplaneRunning;
  in.rootKnown = !s.root.empty();
  in.pluginInstalled = s.pluginInstalled;
  in.suppressed = s.suppressed;
  in.latestKnown = s.latestKnown;
  const lumo::ButtonStates b = lumo::buttonStates(in);
  g_inputs = in;
  for (const lumo::PackRow& r : s.rows) {
    wantGlyphs(r.pack);
    for (const std::string& p : r.publishers) wantGlyphs(p);
  }
  wantGlyphs(s.scanNote);

  drawHeader(headingFont, s);
  smallGap();
  ImGui::Separator();
  smallGap();

  // The buttons and a log of kLogMinLines lines are kept inside the window
  // whatever its height; what is above them (status rows, options, the
  // outdated-copies warning, the pack list) gets the rest and scrolls when
  // it is more. The pack list shrinks first, down to one row.
  const ImGuiStyle& st = ImGui::GetStyle();
  const float sp = st.ItemSpacing.y;
  const float lineH = ImGui::GetTextLineHeightWithSpacing();
  const float logMin = kLogMinLines * lineH - sp + 2 * st.WindowPadding.y;
  const float below = (px(4) + sp) + (px(kActionH) + sp) + (px(6) + sp) + logMin;
  const float room = ImGui::GetContentRegionAvail().y - below - sp;
  // The upper part's height without the pack list, measured last frame.
  static float s_fixed = 0, s_natural = 0;
  // The list of previewed airports sits between the buttons and the log:
  // all of it when there is room, else what the upper part leaves, but at
  // least a row and at most half of what there is.
  const float previewWant = previewListHeight(false), previewMin = previewListHeight(true);
  float previewH = 0;
  if (previewWant > 0) {
    previewH = std::min(previewWant, std::max(previewMin, room - s_natural - sp));
    previewH = std::min(previewH, std::max(previewMin, room * 0.5f));
  }
  const float budget = std::max(lineH, room - (previewH > 0 ? previewH + sp : 0));
  const float upperH = s_natural > 0 ? std::min(s_natural, budget) : budget;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  beginNavChild("upper", ImVec2(0, upperH), false);
  ImGui::PopStyleColor();
  drawStatusRows(s, b);
  largeGap();
  ImGui::Separator();
  largeGap();
  drawOptions(s);
  drawStaleCopies(s, b);
  // When the upper part scrolls anyway, the pack list still gets a usable
  // height of it rather than the sliver the rows above would leave.
  const float listH = drawPackSection(s, std::max(budget - s_fixed, budget * 0.6f));
  const float natural = ImGui::GetCursorPosY() - sp;
  s_fixed = natural - listH;
  s_natural = natural;
  // Everything fits in a taller window: ask for it (the window never shrinks).
  if (natural > budget + 1) g_growTo = std::max(g_growTo, int(natural - budget + ImGui::GetIO().DisplaySize.y + 1));
  ImGui::EndChild();

  drawActions(s, b);
  drawPreviewList(s.busy, previewH);
  drawLog(s.log);

  ImGui::End();
  drawAirportPanel();
}
