/*
 * Turns one previewed airport block into an AirportPicture and writes it as an SVG document.
 * pictureOf reads the kept lit stretches from the block's rewritten rows with litRuns and copies
 * the taken runs and split count as the preview gave them. frameOf fits a north-up metric frame
 * around all that geometry, and Page scales the frame's metres to pixels. pictureSvg draws
 * network, lead-on lines, bar boxes, kept runs and taken runs in that order, then the title and
 * legend in a band above and the scale bar and north arrow in the bottom margin.
 */
#include "pass/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pass/choice.h"

namespace lumo {

namespace {

// Accepts exactly the three-character codes 111 to 116, so a longer token such as "1110" is not a
// node.
bool isNodeCode(const std::string& c) {
  return c.size() == 3 && c[0] == '1' && c[1] == '1' && c[2] >= '1' && c[2] <= '6';
}

// The lit stretches of rows, read the way the simulator lights them: a node's
// light code holds for the segments after it until another node sets one,
// within one feature; curved segments flattened as the rewrite does.
std::vector<LitRun> litRuns(const std::vector<std::string>& rows) {
  // finish turns the nodes gathered for one feature into runs and empties the list, so every
  // feature is read on its own.
  std::vector<LitRun> out;
  std::vector<orvel::Node> nodes;
  auto finish = [&]() {
    // carried starts at -1, so segments before the feature's first lit node are never drawn.
    int carried = -1;
    LitRun run;
    auto flush = [&]() {
      // A run with fewer than two points draws nothing and is dropped.
      if (run.pts.size() >= 2) out.push_back(run);
      run = LitRun{};
    };
    // Each segment runs from node k to node k + 1, so the last node only ends the last segment.
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
      const orvel::Node& nd = nodes[k];
      // Only a node that is not an open end (a closing end counts) may set the code, and only with
      // a code from 100 to 199; any other code keeps the one carried.
      if ((!nd.ends || nd.closes) && nd.light >= 100 && nd.light <= 199) carried = nd.light;
      // No code yet, or an open end: this segment is unlit, so the current run is closed.
      if (carried < 100 || (nd.ends && !nd.closes)) {
        flush();
        continue;
      }
      // A new code starts a new run: with 101 carried and a node setting 102, the 101 run is
      // flushed and the 102 run begins at that node's point.
      if (run.code != carried) {
        flush();
        run.code = carried;
      }
      // A run's first point is its starting node; bezSegment then appends the flattened segment up
      // to the next node.
      if (run.pts.empty()) run.pts.push_back(nd.p);
      orvel::bezSegment(nd, nodes[k + 1], run.pts, 8);
    }
    flush();
    nodes.clear();
  };
  bool open = false;
  for (const std::string& row : rows) {
    const std::vector<std::string> t = orvel::tok(row);
    // A "120" row opens a new feature, so the previous one is finished first.
    if (!t.empty() && t[0] == "120") {
      finish();
      open = true;
    } else if (open && !t.empty() && isNodeCode(t[0]) && t.size() > 2) {
      nodes.push_back(orvel::parseNode(t));
    } else {
      // Any other row closes the open feature.
      finish();
      open = false;
    }
  }
  // Rows may end inside a feature.
  finish();
  return out;
}

// XML text of bytes from a scenery file or the user: markup escaped, and
// anything but printable ASCII shown as "?" so the document stays well formed
// whatever the file held.
std::string xmlText(const std::string& s) {
  std::string out;
  // For example "A&B" becomes "A&amp;B", and each byte of a multi-byte UTF-8 character becomes its
  // own "?".
  for (unsigned char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c < 0x20 || c > 0x7e) out += '?';
    else out += static_cast<char>(c);
  }
  return out;
}

std::string num(double v) {
  char b[32];
  // One decimal place: 12.345 becomes "12.3".
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

std::string hexColour(unsigned rgb) {
  char b[8];
  // The mask keeps the output at seven characters, which with its terminator fits b.
  std::snprintf(b, sizeof b, "#%06x", rgb & 0xffffff);
  return b;
}

// Metres of the frame to page pixels.
struct Page {
  // Holds a reference to the frame, which must outlive the Page.
  const PictureFrame& f;
  double px, ox, oy;
  std::string points(const std::vector<orvel::Pt>& pts) const {
    std::string s;
    for (const auto& p : pts) {
      double x = 0, y = 0;
      f.x(p, x, y);
      if (!s.empty()) s += ' ';
      s += num(ox + x * px) + "," + num(oy + y * px);
    }
    return s;
  }
};

}  // namespace

std::string mapLabelOf(const std::string& file, const std::string& code, const PackScan& scan) {
  // The first row of this file and code with a publisher wins; no such row gives "base map".
  for (const PackRow& row : scan.rows)
    if (row.file == file && row.icao == code && !row.publisher.empty()) return row.publisher + "'s map";
  return "base map";
}

AirportPicture pictureOf(const BlockPreview& block, const std::string& mapLabel) {
  AirportPicture pic;
  pic.code = block.code;
  pic.file = block.file;
  pic.mapLabel = mapLabel;
  pic.scope = block.scope;
  // Kept runs come from the rows after the rewrite, so lights the rewrite removed are not among
  // them.
  pic.kept = litRuns(block.after);
  pic.taken = block.runs;
  pic.splits = block.splits;
  return pic;
}

// x grows east from lon0 and y grows south from lat0, matching SVG's downward y.
void PictureFrame::x(const orvel::Pt& p, double& ex, double& sy) const {
  ex = (p.lon - lon0) * mPerLon;
  sy = (lat0 - p.lat) * orvel::kMetresPerDeg;
}

PictureFrame frameOf(const AirportPicture& pic, double marginM) {
  orvel::GeoBox box;
  auto addAll = [&](const std::vector<orvel::Pt>& pts) {
    for (const auto& p : pts)
      if (std::isfinite(p.lat) && std::isfinite(p.lon)) box.add(p);
  };
  for (const auto& r : pic.kept) addAll(r.pts);
  for (const auto& r : pic.taken) addAll(r.pts);
  for (const auto& l : pic.scope.bars) addAll(l);
  for (const auto& l : pic.scope.lead) addAll(l);
  for (const auto& l : pic.scope.network) addAll(l);
  PictureFrame f;
  // Nothing finite to frame: the default one-by-one frame at zero is returned.
  if (!box.valid) return f;
  f.mPerLon = orvel::metresPerDegLon((box.minLat + box.maxLat) / 2);
  // The negated test also catches NaN, keeping the later divisions by mPerLon finite.
  if (!(f.mPerLon > 1e-6)) f.mPerLon = 1e-6;
  // Room for the scale bar and the north arrow at any size of airport.
  marginM = std::max(marginM, 0.06 * std::max((box.maxLon - box.minLon) * f.mPerLon,
                                              (box.maxLat - box.minLat) * orvel::kMetresPerDeg));
  // The box's north-west corner moved out by the margin; e.g. a box 2000 m wide and 800 m tall
  // gets a 120 m margin (6 % of 2000 is more than 40), so width 2240 and height 1040.
  f.lat0 = box.maxLat + marginM / orvel::kMetresPerDeg;
  f.lon0 = box.minLon - marginM / f.mPerLon;
  f.width = (box.maxLon - box.minLon) * f.mPerLon + 2 * marginM;
  f.height = (box.maxLat - box.minLat) * orvel::kMetresPerDeg + 2 * marginM;
  return f;
}

std::vector<std::vector<orvel::Pt>> barBoxes(const orveldb::AirportScope& scope, double along, double across) {
  std::vector<std::vector<orvel::Pt>> out;
  for (std::size_t i = 0; i < scope.bars.size(); ++i) {
    const orvel::Line& bar = scope.bars[i];
    // Per-segment extents are used only when barx has one list per bar; otherwise every segment
    // takes along and across.
    const bool haveExt = scope.barx.size() == scope.bars.size();
    for (std::size_t j = 0; j + 1 < bar.size(); ++j) {
      const orvel::Pt& s = bar[j];
      const double c = orvel::metresPerDegLon(s.lat);
      // Degenerate segments, zero-length or where the longitude scale collapses, give no box.
      if (!(c > 1e-6)) continue;
      const double de = (bar[j + 1].lon - s.lon) * c, dn = (bar[j + 1].lat - s.lat) * orvel::kMetresPerDeg;
      const double len = std::hypot(de, dn);
      if (!(len >= 1e-6)) continue;
      const double ue = de / len, un = dn / len;
      // before and after extend the box past the segment's ends, left and right to either side.
      double before = along, after = along, left = across, right = across;
      if (haveExt && j < scope.barx[i].size()) {
        const orvel::BarExtent& r = scope.barx[i][j];
        before = r[0];
        after = r[1];
        left = r[2];
        right = r[3];
      }
      // "across" is positive to the right of travel: the unit (un, -ue).
      auto at = [&](double a, double x) {
        const double e = a * ue + x * un, n = a * un - x * ue;
        return orvel::Pt{s.lat + n / orvel::kMetresPerDeg, s.lon + e / c};
      };
      // Corners back-left, front-left, front-right, back-right; a 100 m segment with the defaults
      // gives a box from 5 m behind its start to 5 m past its end, 8 m to each side.
      out.push_back({at(-before, -left), at(len + after, -left), at(len + after, right), at(-before, right)});
    }
  }
  return out;
}

unsigned lightColour(int code) {
  switch (code) {
    case 101: case 107: return 0x2fd06a;  // green centreline
    case 102: return 0x3b82f6;             // blue edge
    case 103: case 104: case 106: return 0xf0b030;  // amber hold and clearance lines
    case 105: return 0xb8e04a;             // alternating green/amber
    // Every other code, including the 0 the legend uses for "other codes", is grey.
    default: return 0xd0d4dc;
  }
}

const std::vector<LegendItem>& pictureLegend() {
  // Built once on first call and shared by every picture.
  static const std::vector<LegendItem> items = {
      {kTakenColour, "taken (the plugin draws it)"},
      {lightColour(101), "kept centreline 101, 107"},
      {lightColour(105), "kept centreline 105"},
      {lightColour(103), "kept hold line 103, 104, 106"},
      {lightColour(102), "kept edge 102"},
      {lightColour(0), "kept, other codes"},
      {kBarColour, "reference bar box"},
      {kLeadColour, "lead-on line"},
      {kNetworkColour, "taxi-route network"},
  };
  return items;
}

double scaleBarMetres(double width) {
  // For a width of 1800 m the target is 360, so the largest step not above it, 200, is chosen;
  // widths under 10 m fall back to 1.
  const double want = width / 5;
  double best = 1;
  for (double m : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0})
    if (m <= want) best = m;
  return best;
}

std::string pictureSvg(const AirportPicture& pic) {
  const PictureFrame f = frameOf(pic);
  // The drawing's longer side is 900 px; above it a band for the title and
  // the legend, so that neither ever covers the airport.
  constexpr double kSide = 900, kBand = 132, kFoot = 8;
  // The longer side becomes 900 px: the 2240 by 1040 m frame gets about 0.40 px per metre, 900 by
  // 418 px.
  const double px = kSide / std::max(f.width, f.height);
  const double drawW = f.width * px, drawH = f.height * px;
  // The page is never narrower than 900 px, so a tall drawing is centred by the x offset below.
  const double W = std::max(kSide, drawW), H = kBand + drawH + kFoot;
  const Page page{f, px, (W - drawW) / 2, kBand};

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(W) + "\" height=\"" + num(H) +
       "\" viewBox=\"0 0 " + num(W) + " " + num(H) + "\">\n";
  const std::string title = pic.code + " - " + pic.mapLabel;
  s += "<title>" + xmlText(title) + "</title>\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + num(W) + "\" height=\"" + num(H) + "\" fill=\"#0a0e16\"/>\n";

  auto lines = [&](const char* id, const orvel::Lines& ls, unsigned colour, double width) {
    s += std::string("<g id=\"") + id + "\" fill=\"none\" stroke=\"" + hexColour(colour) + "\" stroke-width=\"" +
         num(width) + "\">\n";
    for (const auto& l : ls)
      if (l.size() >= 2) s += "<polyline points=\"" + page.points(l) + "\"/>\n";
    s += "</g>\n";
  };
  // Later groups paint over earlier ones, so the taken runs drawn last always show on top.
  lines("network", pic.scope.network, kNetworkColour, 1.0);
  lines("lead", pic.scope.lead, kLeadColour, 1.5);
  s += "<g id=\"bars\" fill=\"" + hexColour(kTakenColour) + "\" fill-opacity=\"0.15\" stroke=\"" +
       hexColour(kBarColour) + "\" stroke-width=\"1\">\n";
  // Bar boxes use barBoxes' default extents of 5 m along and 8 m across.
  for (const auto& b : barBoxes(pic.scope)) s += "<polygon points=\"" + page.points(b) + "\"/>\n";
  s += "</g>\n";
  s += "<g id=\"kept\" fill=\"none\" stroke-width=\"2\" stroke-linecap=\"round\">\n";
  for (const auto& r : pic.kept)
    s += "<polyline class=\"kept\" stroke=\"" + hexColour(lightColour(r.code)) + "\" points=\"" +
         page.points(r.pts) + "\"/>\n";
  s += "</g>\n";
  s += "<g id=\"taken\" fill=\"none\" stroke=\"" + hexColour(kTakenColour) +
       "\" stroke-width=\"2.4\" stroke-linecap=\"round\">\n";
  for (const auto& r : pic.taken) s += "<polyline class=\"taken\" points=\"" + page.points(r.pts) + "\"/>\n";
  s += "</g>\n";

  s += "<g font-family=\"sans-serif\" fill=\"#e6ebf2\">\n";
  s += "<text x=\"14\" y=\"32\" font-size=\"22\">" + xmlText(title) + "</text>\n";
  s += "<text x=\"14\" y=\"52\" font-size=\"12\" fill=\"#7a8699\">" + xmlText(pic.file) + "</text>\n";
  const std::vector<LegendItem>& items = pictureLegend();
  for (size_t i = 0; i < items.size(); ++i) {
    // Four legend entries per row, 220 px apart; the nine items fill three rows ending at y 112,
    // inside the 132 px band.
    const double x = 14 + static_cast<double>(i % 4) * 220, y = 72 + static_cast<double>(i / 4) * 20;
    s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"18\" height=\"5\" fill=\"" +
         hexColour(items[i].colour) + "\"/>\n";
    s += "<text x=\"" + num(x + 24) + "\" y=\"" + num(y + 7) + "\" font-size=\"13\">" + items[i].text + "</text>\n";
  }
  // Scale bar bottom left, north arrow bottom right, over the margin.
  const double bar = scaleBarMetres(drawW / px);
  const double by = H - kFoot - 16;
  s += "<rect x=\"" + num(page.ox + 12) + "\" y=\"" + num(by) + "\" width=\"" + num(bar * px) +
       "\" height=\"4\"/>\n";
  s += "<text x=\"" + num(page.ox + 12) + "\" y=\"" + num(by - 6) + "\" font-size=\"13\">" +
       std::to_string(static_cast<long>(bar)) + " m</text>\n";
  // The north arrow is a triangle pointing up, 22 px in from the drawing's right edge.
  const double nx = page.ox + drawW - 22, ny = H - kFoot - 40;
  s += "<polygon points=\"" + num(nx) + "," + num(ny - 14) + " " + num(nx - 8) + "," + num(ny + 10) + " " +
       num(nx + 8) + "," + num(ny + 10) + "\"/>\n";
  s += "<text x=\"" + num(nx) + "\" y=\"" + num(ny + 28) + "\" font-size=\"14\" text-anchor=\"middle\">N</text>\n";
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace lumo
