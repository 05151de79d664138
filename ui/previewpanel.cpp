/*
 * Draws the preview's results: the Preview button, a list of previewed airports and a floating
 * panel that pictures one airport's geometry with pan and zoom. Pressing Show in the list loads
 * that airport into the single file-wide Panel, which drawAirportPanel then draws each frame until
 * it is closed. previewListHeight fills this frame's copy of the list, so it has to run before
 * drawPreviewList and drawAirportPanel. Escape is noted by notePanelEscape and taken by
 * drawAirportPanel: it closes the picture when one is open, otherwise the list.
 */
#include "ui/previewpanel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/preview.h"
#include "app/state.h"
#include "ui/fonts.h"
#include "ui/probe.h"
#include "ui/window.h"

namespace {

struct Panel {
  bool open = false;
  // Set by openPanel so the next drawAirportPanel centres, sizes and focuses the window once.
  bool appearing = false;
  lumo::AirportPicture pic;
  lumo::PictureFrame frame;
  // Outlines from barBoxes, worked out once when the panel opens rather than every frame.
  std::vector<std::vector<orvel::Pt>> boxes;
  // Multiplies the fit scale; 1 shows the whole frame fitted to the canvas.
  float zoom = 1.0f;
  // Screen pixels added to the fitted origin, changed by dragging and by zooming.
  ImVec2 pan{0, 0};
};
Panel g_panel;

// Splits a 0xRRGGBB value into its three bytes and adds the given alpha.
ImU32 colourOf(unsigned rgb, int alpha = 255) {
  return IM_COL32((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff, alpha);
}

// A failed previewPicture leaves the current panel as it is; otherwise the panel is replaced
// wholesale, so zoom and pan start over.
void openPanel(const std::string& code) {
  lumo::AirportPicture pic;
  if (!previewPicture(code, pic)) return;
  g_panel = Panel{};
  g_panel.open = true;
  g_panel.appearing = true;
  g_panel.frame = lumo::frameOf(pic);
  g_panel.boxes = lumo::barBoxes(pic.scope);
  g_panel.pic = std::move(pic);
}

// Screen position of a point: the frame fitted into the canvas, then zoomed
// and panned.
struct View {
  ImVec2 origin;
  float scale;
  // f.x gives the point in frame units, which are scaled to pixels and offset from the origin.
  ImVec2 at(const lumo::PictureFrame& f, const orvel::Pt& p) const {
    double x = 0, y = 0;
    f.x(p, x, y);
    return ImVec2(origin.x + static_cast<float>(x) * scale, origin.y + static_cast<float>(y) * scale);
  }
};

// Nothing is drawn for fewer than two points.
void polyline(ImDrawList* dl, const View& v, const lumo::PictureFrame& f, const std::vector<orvel::Pt>& pts,
              ImU32 colour, float width, bool closed = false) {
  std::vector<ImVec2> s;
  s.reserve(pts.size());
  for (const auto& p : pts) s.push_back(v.at(f, p));
  if (s.size() >= 2) dl->AddPolyline(s.data(), static_cast<int>(s.size()), colour, closed ? ImDrawFlags_Closed : 0, width);
}

void drawPicture(const ImVec2 p0, const ImVec2 size) {
  const lumo::AirportPicture& pic = g_panel.pic;
  const lumo::PictureFrame& f = g_panel.frame;
  // The frame is fitted by its tighter side: a 200x200 frame in an 800x400 canvas gives fit min(4,
  // 2) = 2, and centre then sits (800 - 400) / 2 = 200 px in from the left.
  const float fit = std::min(size.x / static_cast<float>(f.width), size.y / static_cast<float>(f.height));
  const float scale = fit * g_panel.zoom;
  const ImVec2 centre(p0.x + (size.x - static_cast<float>(f.width) * fit) / 2,
                      p0.y + (size.y - static_cast<float>(f.height) * fit) / 2);
  // Pan moves the fitted origin, and zoom scales about that origin.
  const View v{ImVec2(centre.x + g_panel.pan.x, centre.y + g_panel.pan.y), scale};

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Clipped so zoomed or panned lines stay inside the canvas.
  dl->PushClipRect(p0, ImVec2(p0.x + size.x, p0.y + size.y), true);
  dl->AddRectFilled(p0, ImVec2(p0.x + size.x, p0.y + size.y), colourOf(0x0a0e16));
  // Later layers draw over earlier ones: network, lead lines, bar boxes, kept lights, then taken
  // lights on top.
  for (const auto& l : pic.scope.network) polyline(dl, v, f, l, colourOf(lumo::kNetworkColour), px(1.0f));
  for (const auto& l : pic.scope.lead) polyline(dl, v, f, l, colourOf(lumo::kLeadColour), px(1.5f));
  for (const auto& b : g_panel.boxes) {
    std::vector<ImVec2> s;
    for (const auto& p : b) s.push_back(v.at(f, p));
    dl->AddConvexPolyFilled(s.data(), static_cast<int>(s.size()), colourOf(lumo::kTakenColour, 40));
    dl->AddPolyline(s.data(), static_cast<int>(s.size()), colourOf(lumo::kBarColour), ImDrawFlags_Closed, px(1.0f));
  }
  for (const auto& r : pic.kept) polyline(dl, v, f, r.pts, colourOf(lumo::lightColour(r.code)), px(2.0f));
  for (const auto& r : pic.taken) polyline(dl, v, f, r.pts, colourOf(lumo::kTakenColour), px(2.4f));

  // Scale bar and north, fixed to the canvas.
  const double bar = lumo::scaleBarMetres(size.x / scale);
  const ImVec2 sb(p0.x + px(12), p0.y + size.y - px(18));
  dl->AddRectFilled(sb, ImVec2(sb.x + static_cast<float>(bar) * scale, sb.y + px(4)), colourOf(0xe6ebf2));
  dl->AddText(ImVec2(sb.x, sb.y - ImGui::GetTextLineHeight()), colourOf(0xe6ebf2),
              (std::to_string(static_cast<long>(bar)) + " m").c_str());
  const ImVec2 n(p0.x + size.x - px(24), p0.y + px(18));
  dl->AddTriangleFilled(ImVec2(n.x, n.y - px(10)), ImVec2(n.x - px(7), n.y + px(10)), ImVec2(n.x + px(7), n.y + px(10)),
                        colourOf(0xe6ebf2));
  dl->AddText(ImVec2(n.x - px(4), n.y + px(12)), colourOf(0xe6ebf2), "N");
  dl->PopClipRect();
}

// Leaves the cursor on the same line with a gap after the text, so items flow; the caller decides
// where lines break.
void legendItem(unsigned rgb, const char* text) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x, p.y + h / 2 - px(3)),
                                            ImVec2(p.x + px(16), p.y + h / 2 + px(3)), colourOf(rgb));
  ImGui::Dummy(ImVec2(px(20), h));
  ImGui::SameLine();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(0, px(16));
}

}  // namespace

namespace {
// The list shows the last preview until the user closes it (its close
// button, Escape) or something changes what it showed: a pass, a restore,
// a pick, another folder or scan. The next preview shows it again.
bool g_listHidden = false;
std::vector<PreviewedAirport> g_list;  // this frame's, read once

// Also drops the picture, so hiding the list never leaves its panel open.
void hideList() {
  g_listHidden = true;
  g_panel = Panel{};
}
}  // namespace

void drawPreviewButton(bool enabled, const std::string& reason) {
  ImGui::SameLine();
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button("Preview", ImVec2(px(110), px(40)));
  ImGui::EndDisabled();
  probeItem(enabled ? "Preview" : "Preview [off]");
  if (!enabled && !reason.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", reason.c_str());
    probeItem("tooltip:" + reason);
  }
  if (pressed && enabled) {
    run("previewing", [] { doPreview(); });
    // Cleared so the list this preview fills is shown even after the user closed the previous one.
    g_listHidden = false;  // the new preview's list
  }
}

void hidePreviewList() { hideList(); }

// Also refreshes g_list for this frame. The height is one header row plus up to 4.5 rows: with 30
// px rows, spacing 4, padding 8 and three airports it is 30 + 90 - 4 + 16 = 132.
float previewListHeight(bool oneRow) {
  g_list = g_listHidden ? std::vector<PreviewedAirport>{} : previewedAirports();
  if (g_list.empty()) return 0;
  const ImGuiStyle& st = ImGui::GetStyle();
  const float rowH = ImGui::GetFrameHeightWithSpacing();
  const float rows = oneRow ? 1.0f : std::min<float>(4.5f, static_cast<float>(g_list.size()));
  return rowH + rows * rowH - st.ItemSpacing.y + 2 * st.WindowPadding.y;
}

void drawPreviewList(bool busy, float height) {
  const std::vector<PreviewedAirport>& list = g_list;
  if (list.empty() || height <= 0) return;
  ImGui::BeginChild("previewed", ImVec2(0, height), true);
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("Previewed airports: %d", static_cast<int>(list.size()));
  const char* close = "Close";
  const float w = ImGui::CalcTextSize(close).x + 2 * ImGui::GetStyle().FramePadding.x;
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - w);
  const bool closing = ImGui::Button(close);
  probeItem("previewed:close");
  // The clipper submits only the visible rows, so a long list costs only what is on screen.
  ImGuiListClipper clip;
  clip.Begin(static_cast<int>(list.size()));
  while (clip.Step()) {
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const PreviewedAirport& a = list[static_cast<size_t>(i)];
      ImGui::BeginDisabled(busy);
      const bool show = ImGui::SmallButton(("Show##" + a.code).c_str());
      ImGui::EndDisabled();
      probeItem("show:" + a.code);
      if (show && !busy) openPanel(a.code);
      ImGui::SameLine();
      // Noted before drawing so the next font build includes the label's characters.
      wantGlyphs(a.mapLabel);
      ImGui::Text("%s  %s - %d run(s) taken, %d lit stretch(es) kept, %d exclusion(s)", a.code.c_str(),
                  a.mapLabel.c_str(), a.taken, a.kept, a.splits);
    }
  }
  ImGui::EndChild();
  probeItem("previewed");
  // Acted on after EndChild, so the child region is closed before the list and panel are reset.
  if (closing) hideList();
}

namespace {
bool g_escapeSeen = false;  // main thread only, like the panel
}  // namespace

void notePanelEscape() { g_escapeSeen = true; }

// Reads and clears the flag, so one Escape is acted on once.
bool takeEscape() {
  const bool seen = g_escapeSeen;
  g_escapeSeen = false;
  return seen;
}

void drawAirportPanel() {
  // Taken every frame, even when unused, so an old Escape is never acted on later.
  const bool escape = g_escapeSeen;
  g_escapeSeen = false;
  // Escape closes the picture first, the list behind it next.
  if (!g_panel.open) {
    // An Escape while any popup is open belongs to that popup and leaves the list alone.
    if (escape && !g_list.empty() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) hideList();
    return;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Position, size and focus are forced only on the first frame; afterwards the user may move and
  // resize.
  if (g_panel.appearing) {
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + vp->WorkSize.y / 2),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x * 0.85f, vp->WorkSize.y * 0.8f), ImGuiCond_Always);
    ImGui::SetNextWindowFocus();
    g_panel.appearing = false;
  }
  const lumo::AirportPicture& pic = g_panel.pic;
  // The text after ### is the window's ID, so it stays one window whatever code and label it
  // shows.
  const std::string title = pic.code + " - " + pic.mapLabel + "###airport";
  bool open = true;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) {
    wantGlyphs(pic.file);
    ImGui::TextDisabled("%s   (drag to pan, wheel to zoom, Escape to close)", pic.file.c_str());
    // The picture's own legend: every colour drawn below is named, on as
    // many lines as the panel's width needs.
    bool first = true;
    for (const lumo::LegendItem& item : lumo::pictureLegend()) {
      // Estimated width of one item, swatch plus text; a new line starts when it would not fit in
      // the space left.
      const float need = 20 + ImGui::CalcTextSize(item.text).x;
      if (!first && ImGui::GetContentRegionAvail().x < need) ImGui::NewLine();
      first = false;
      legendItem(item.colour, item.text);
    }
    ImGui::NewLine();

    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::GetContentRegionAvail();
    // Kept at least 50 px so the invisible button and the fit never get an empty canvas.
    size.x = std::max(size.x, px(50));
    size.y = std::max(size.y, px(50));
    ImGui::InvisibleButton("canvas", size);
    probeItem("panel:" + pic.code);
    const ImGuiIO& io = ImGui::GetIO();
    // A drag threshold of zero pans from the first moved pixel.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
      g_panel.pan.x += io.MouseDelta.x;
      g_panel.pan.y += io.MouseDelta.y;
    }
    if (ImGui::IsItemHovered() && io.MouseWheel != 0.0f) {
      // Zoom about the point under the mouse, so it stays where it is.
      const float old = g_panel.zoom;
      // Each wheel notch multiplies zoom by 1.25 (1 becomes 1.25), held within 0.2 to 200; k is
      // the ratio actually applied after clamping.
      g_panel.zoom = std::clamp(old * std::pow(1.25f, io.MouseWheel), 0.2f, 200.0f);
      const float k = g_panel.zoom / old;
      const ImVec2 centre(p0.x + size.x / 2, p0.y + size.y / 2);
      const ImVec2 m(io.MousePos.x - centre.x, io.MousePos.y - centre.y);
      g_panel.pan.x = m.x - (m.x - g_panel.pan.x) * k;
      g_panel.pan.y = m.y - (m.y - g_panel.pan.y) * k;
    }
    drawPicture(p0, size);
  }
  ImGui::End();
  // Escape closes the picture the same way as its close button; resetting the Panel drops the
  // picture.
  if (escape) open = false;
  if (!open) g_panel = Panel{};
}
