#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "host/xplane.h"

namespace {

// Characters asked for, and those the last build tried (found or not).
std::set<unsigned> g_wanted, g_built;
// The glyph ranges must outlive the atlas build; kept until the next one.
std::vector<std::vector<ImWchar>> g_ranges;

constexpr unsigned kLastCodepoint = IM_UNICODE_CODEPOINT_MAX;

struct FontFile {
  std::string path;
  int index = 0;  // face within a collection (.ttc)
};

bool loadable(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = lumo::lowerAscii(path.substr(dot));
  return (ext == ".ttf" || ext == ".otf" || ext == ".ttc") && lumo::exists(path);
}

bool fcReady() {
  static const bool ok = FcInit();
  return ok;
}

// The characters a font file has, read once per file.
FcCharSet* charsOf(const FontFile& f) {
  static std::map<std::string, FcCharSet*> cache;
  const std::string key = f.path + "#" + std::to_string(f.index);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  FcCharSet* cs = nullptr;
  int count = 0;
  if (FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(f.path.c_str()), f.index, nullptr, &count)) {
    FcCharSet* found = nullptr;
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &found) == FcResultMatch && found) cs = FcCharSetCopy(found);
    FcPatternDestroy(p);
  }
  cache.emplace(key, cs);
  return cs;
}

bool has(const FontFile& f, unsigned c) {
  FcCharSet* cs = charsOf(f);
  return cs && FcCharSetHasChar(cs, c);
}

// DejaVu Sans when installed, else whatever the system's sans-serif stands
// for; empty when there is none ImGui can read.
FontFile systemFont(bool bold) {
  FontFile out;
  if (!fcReady()) return out;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(bold ? "DejaVu Sans:bold" : "DejaVu Sans"));
  if (!pat) return out;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
    FcChar8* f = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch && f) out.path = reinterpret_cast<const char*>(f);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out.index = index;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  if (!loadable(out.path)) out = FontFile{};
  return out;
}

// For characters none of the main fonts has: installed fonts, best match
// for a sans-serif first, each taking the characters still unclaimed that
// it has.
std::vector<std::pair<FontFile, std::vector<unsigned>>> fallbacks(std::vector<unsigned> missing, bool bold) {
  std::vector<std::pair<FontFile, std::vector<unsigned>>> out;
  if (missing.empty() || !fcReady()) return out;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(bold ? "sans-serif:bold" : "sans-serif"));
  if (!pat) return out;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(nullptr, pat, FcTrue, nullptr, &result);
  for (int i = 0; set && i < set->nfont && !missing.empty(); ++i) {
    FcChar8* file = nullptr;
    int index = 0;
    FcCharSet* cs = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    (void)FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch || !cs) continue;
    FontFile f{reinterpret_cast<const char*>(file), index};
    if (!loadable(f.path)) continue;
    std::vector<unsigned> mine, rest;
    for (unsigned c : missing) (FcCharSetHasChar(cs, c) ? mine : rest).push_back(c);
    if (mine.empty()) continue;
    out.emplace_back(f, std::move(mine));
    missing.swap(rest);
  }
  if (set) FcFontSetDestroy(set);
  FcPatternDestroy(pat);
  return out;
}

const ImWchar* rangesOf(const std::vector<unsigned>& chars, bool withLatin1) {
  std::vector<ImWchar> r;
  if (withLatin1) r = {0x0020, 0x00FF};
  for (unsigned c : chars) {
    if (!r.empty() && r.back() + 1u == c) {
      r.back() = ImWchar(c);  // extends the previous run
      continue;
    }
    r.push_back(ImWchar(c));
    r.push_back(ImWchar(c));
  }
  r.push_back(0);
  g_ranges.push_back(std::move(r));
  return g_ranges.back().data();
}

ImFont* addFile(const FontFile& f, float size, bool merge, const ImWchar* ranges) {
  ImFontConfig cfg;
  cfg.MergeMode = merge;  // merged: only glyphs the fonts before it lack are taken
  cfg.FontNo = f.index;
  return ImGui::GetIO().Fonts->AddFontFromFileTTF(f.path.c_str(), size, &cfg, ranges);
}

// One font at `size`: the X-Plane file when there is one, the system font
// merged in (or alone), then the fallbacks for what both lack.
ImFont* addFont(const std::string& xplaneFile, bool bold, float size) {
  std::vector<FontFile> main;
  if (!xplaneFile.empty() && lumo::exists(xplaneFile)) main.push_back(FontFile{xplaneFile, 0});
  const FontFile sys = systemFont(bold);
  if (!sys.path.empty()) main.push_back(sys);
  if (main.empty()) return nullptr;

  std::vector<unsigned> extra, missing;
  for (unsigned c : g_wanted)
    if (c > 0xFF) extra.push_back(c);
  for (unsigned c : extra) {
    bool found = false;
    for (const FontFile& f : main) found = found || has(f, c);
    if (!found) missing.push_back(c);
  }
  const ImWchar* ranges = rangesOf(extra, true);
  ImFont* font = nullptr;
  for (const FontFile& f : main) {
    ImFont* added = addFile(f, size, font != nullptr, ranges);
    if (!font) font = added;
  }
  for (const auto& [file, chars] : fallbacks(missing, bold)) (void)addFile(file, size, true, rangesOf(chars, false));
  return font;
}

}  // namespace

void wantGlyphs(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // One UTF-8 sequence; a broken one is skipped a byte at a time.
    int n = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : 0;
    unsigned c = *p & (0x3F >> n);
    if (n == 0 || end - p <= n) {
      ++p;
      continue;
    }
    bool ok = true;
    for (int i = 1; i <= n; ++i) {
      ok = ok && (p[i] & 0xC0) == 0x80;
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (!ok) {
      ++p;
      continue;
    }
    p += n + 1;
    if (c > 0xFF && c <= kLastCodepoint) g_wanted.insert(c);
  }
}

bool fontsStale() { return g_wanted.size() != g_built.size(); }

ImFont* buildFonts(const std::string& root, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  g_ranges.clear();
  g_built = g_wanted;
  ImFont* regular = addFont(root.empty() ? "" : root + lumo::kFontRegular, false, 17.0f * scale);
  ImFont* heading = addFont(root.empty() ? "" : root + lumo::kFontBold, true, 22.0f * scale);
  if (!regular && !heading) {
    // No font file anywhere: ImGui's own, at the scale.
    ImFontConfig cfg;
    cfg.SizePixels = 13.0f * scale;
    io.Fonts->AddFontDefault(&cfg);
  }
  io.Fonts->Build();
  return heading;
}
