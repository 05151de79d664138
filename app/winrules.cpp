/*
 * Pure helpers for the launcher window. They turn its state flags into button enabling and
 * tooltips, size the window from the display scale and work area, and pick a log line's tone.
 * middleEllipsis and wrapPoints shorten or break text using a width measure the caller passes in.
 * Both step through the text with nextChar, so they only ever cut at the start of a UTF-8
 * character.
 */
#include "app/winrules.h"

#include <algorithm>

#include "host/selfupdate.h"
#include "server/api.h"

namespace lumo {

bool pluginUpdateAvailable(bool latestKnown, const std::string& installed, const std::string& latest) {
  if (!latestKnown) return false;
  // An empty installed version counts as not installed, so the row offers the download as soon as
  // the latest is known.
  return installed.empty() || verNewer(latest, installed);
}

bool passFromOlderMap(bool suppressed, bool mapsLoaded, const std::string& rev, const std::string& signature) {
  if (!suppressed || !mapsLoaded || rev.empty()) return false;
  // This is a prefix test for rev followed by "+". With rev "r5", "r5+ab" is current, but "r50" is
  // not, because the "+" must follow directly.
  const bool current = signature == rev || signature.rfind(rev + "+", 0) == 0;
  return !current;
}

ButtonStates buttonStates(const ButtonInputs& in) {
  ButtonStates s;
  // Launch, restore and plugin are all built on this value, so a running X-Plane or a running job
  // turns all three off too.
  s.suppress = !in.xplaneRunning && !in.busy;
  s.launch = s.suppress && in.rootKnown && in.pluginInstalled;
  s.restore = s.suppress && in.suppressed;
  s.plugin = s.suppress && in.latestKnown;
  s.other = !in.busy;
  return s;
}

std::string disabledReason(JobButton which, const ButtonInputs& in) {
  // The first cause that holds, in the order the user can act on them.
  if (in.busy) return "Another job is running - wait for it to finish.";
  // Busy is checked first for every button; "other" and preview never reach the X-Plane-running
  // check below.
  if (which == JobButton::other) return "";
  if (which == JobButton::preview)
    return in.rootKnown ? "" : "X-Plane was not found - use Browse... to point at it.";
  if (in.xplaneRunning) return "X-Plane is running - quit it first; its scenery is locked while it runs.";
  switch (which) {
    case JobButton::launch:
      if (!in.rootKnown) return "X-Plane was not found - use Browse... to point at it.";
      if (!in.pluginInstalled) return "The Taxilume plugin is not installed - press Install first.";
      return "";
    case JobButton::restore:
      return in.suppressed ? "" : "Nothing is suppressed - the scenery is already the original.";
    case JobButton::plugin:
      return in.latestKnown ? "" : "The server has not answered yet - the plugin cannot be downloaded while offline.";
    default:
      return "";
  }
}

WindowSize scaledWindowSize(float scale, int workAreaWidth, int workAreaHeight) {
  // The negated test also catches NaN, which fails every comparison, as well as zero and negative
  // scales.
  if (!(scale > 0)) scale = 1;
  // Rounds to the nearest pixel: at scale 1.25, 900 becomes int(1125.5), which is 1125.
  const auto scaled = [scale](int v) { return int(float(v) * scale + 0.5f); };
  WindowSize out;
  out.width = scaled(kWindowWidth);
  if (workAreaWidth > 0 && out.width > workAreaWidth) out.width = workAreaWidth;
  // At scale 2 with a 1500-pixel work area: 1500 exceeds scaled(320) = 640, so the height is
  // min(1500, 2186) = 1500. A work area of 0 (unknown) falls back to 2186.
  out.height = workAreaHeight > scaled(320) ? std::min(workAreaHeight, scaled(kWindowMaxHeight)) : scaled(kWindowMaxHeight);
  return out;
}

LogTone logTone(const std::string& line) {
  if (line.empty()) return LogTone::normal;
  if (line[0] == '!') return LogTone::error;
  if (line[0] == ' ') return LogTone::detail;
  return LogTone::normal;
}

std::vector<std::string> restartArgs(const std::string& self, const std::string& host, int port) {
  std::vector<std::string> args{self};
  if (host != kDefaultHost) {
    args.push_back("--host");
    args.push_back(host + ":" + std::to_string(port));
  }
  return args;
}

int windowHeight(bool haveMonitor, int workAreaHeight) {
  if (haveMonitor && workAreaHeight > 320 && workAreaHeight < kWindowMaxHeight) return workAreaHeight;
  return kWindowMaxHeight;
}

int grownHeight(int request, int currentHeight, int workAreaHeight) {
  // 0 means "leave the window as it is", so a request of 0 or less is never applied.
  if (request <= 0 || request <= currentHeight) return 0;
  int h = request;
  if (workAreaHeight > 0 && h > workAreaHeight) h = workAreaHeight;
  // A work area no taller than the window: the cap would not grow it.
  return h > currentHeight ? h : 0;
}

namespace {

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The offset of the character after the one starting at i.
std::size_t nextChar(const std::string& s, std::size_t i) {
  ++i;
  while (i < s.size() && continuation(s[i])) ++i;
  return i;
}

}  // namespace

std::string middleEllipsis(const std::string& text, float maxWidth, const TextWidth& width) {
  const char* b = text.data();
  if (width(b, b + text.size()) <= maxWidth) return text;
  // Character starts, so the cut never splits a character.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i = nextChar(text, i)) starts.push_back(i);
  starts.push_back(text.size());
  const std::size_t chars = starts.size() - 1;
  // Keep `keep` characters, split between head and tail; the largest that fits.
  std::string best = "...";
  std::size_t lo = 0, hi = chars;
  // Binary search on the number of characters kept. If the text has no characters, the loop never
  // runs and the result is "..." alone.
  while (lo <= hi && hi > 0) {
    const std::size_t keep = (lo + hi) / 2;
    // The head takes the odd character: keep 5 gives 3 at the start and 2 at the end.
    const std::size_t head = (keep + 1) / 2, tail = keep - head;
    const std::string candidate =
        text.substr(0, starts[head]) + "..." + text.substr(starts[chars - tail]);
    if (width(candidate.data(), candidate.data() + candidate.size()) <= maxWidth) {
      best = candidate;
      lo = keep + 1;
    } else {
      // Stops before hi = keep - 1 would wrap the unsigned value below zero.
      if (keep == 0) break;
      hi = keep - 1;
    }
  }
  return best;
}

std::vector<std::size_t> wrapPoints(const std::string& line, float maxWidth, const TextWidth& width) {
  std::vector<std::size_t> breaks;
  const char* b = line.data();
  std::size_t start = 0;
  while (start < line.size()) {
    // Once the rest of the line fits, it needs no further break.
    if (width(b + start, b + line.size()) <= maxWidth) break;
    // Take characters while they fit; remember the last place after a blank or a slash.
    // Widths add up character by character (the window's text has no kerning).
    std::size_t fit = start, lastBreak = std::string::npos;
    float used = 0;
    for (std::size_t i = start; i < line.size();) {
      const std::size_t next = nextChar(line, i);
      used += width(b + i, b + next);
      if (used > maxWidth) break;
      fit = next;
      if (line[i] == ' ' || line[i] == '/') lastBreak = next;
      i = next;
    }
    // Prefers the last blank or slash. lastBreak > start ensures each drawn line holds at least
    // one character.
    std::size_t cut = lastBreak != std::string::npos && lastBreak > start ? lastBreak : fit;
    if (cut <= start) cut = nextChar(line, start);  // not even one character fits: one per line
    // A cut at the end of the line would only start an empty drawn line, so it is not recorded.
    if (cut >= line.size()) break;
    breaks.push_back(cut);
    start = cut;
  }
  return breaks;
}

}  // namespace lumo
