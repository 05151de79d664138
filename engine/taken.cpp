#include "engine/taken.h"

#include <algorithm>
#include <cstring>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/lightwalk.h"
#include "common/fileops.h"
#include "common/jsontext.h"

namespace orveldb {

std::vector<TakenRun> takenByPass(const std::vector<std::string>& rows,
                                  const orvel::SuppressScope& scope) {
  std::vector<std::string_view> views(rows.begin(), rows.end());
  std::vector<TakenRun> out;
  int splits = 0;
  orvel::LightWalk walk;
  walk.walk(views, scope, nullptr, nullptr, splits, &out);
  return out;
}

}  // namespace orveldb

namespace lumo {

namespace {

double round7(double x) {
  const double r = std::round(x * 1e7) / 1e7;
  // Beyond about 9e300 the scaling overflows; such a value is nonsense but
  // must not turn into null in the record.
  return std::isfinite(r) ? r : x;
}

}  // namespace

namespace {

// A number as the record has always spelled it (the JSON library's layout:
// fixed notation with at least one decimal between 1e-4 and 1e15, else
// d.ddde+XX with two exponent digits at least) but with the shortest digits
// that read back to the same double, which to_chars gives.
void appendNumber(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (x == 0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int k = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int e = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
  const int n = e + 1;  // where the point goes, counted from the first digit
  constexpr int kMinExp = -4, kMaxExp = 15;
  if (k <= n && n <= kMaxExp) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    out.append(digits, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (kMinExp < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    int x10 = n - 1;
    out += 'e';
    out += x10 < 0 ? '-' : '+';
    if (x10 < 0) x10 = -x10;
    if (x10 < 10) out += '0';
    out += std::to_string(x10);
  }
}

// round7(x) in the layout of appendNumber, written straight from the rounded
// integer m = round(x * 1e7): the digits of m with the point seven places
// from the right are the shortest text of m / 1e7, since any shorter one
// lies on a coarser decimal grid, so is some other m, and so another double
// (the neighbours of m / 1e7 are 1e-7 apart, far more than the spacing of
// doubles below 1e8). Values outside that range, below 1e-4 (the library
// writes those with an exponent) or not finite go the general way.
// Writes at p (room for 40 characters) and returns the end: a record holds
// hundreds of thousands of these, and appending them character by
// character to the string cost more than working them out.
char* putRounded7(char* p, double x) {
  const double y = x * 1e7;
  // round(y), halves away from zero, without the library call: below 2^62
  // the conversion truncates exactly and y minus its whole part is exact.
  unsigned long long u = 0;
  const double ay = std::fabs(y);
  if (ay < 4e18) {
    u = static_cast<unsigned long long>(ay);
    if (ay - static_cast<double>(u) >= 0.5) ++u;
  }
  if (!(u >= 1000 && u < 1000000000000000ULL)) {
    std::string general;
    appendNumber(general, round7(x));
    std::memcpy(p, general.data(), general.size());
    return p + general.size();
  }
  const unsigned long long whole = u / 10000000ULL;
  unsigned v = static_cast<unsigned>(u % 10000000ULL);
  if (y < 0) *p++ = '-';
  // Coordinates have at most three whole digits.
  if (whole < 10) {
    *p++ = static_cast<char>('0' + whole);
  } else if (whole < 100) {
    *p++ = static_cast<char>('0' + whole / 10);
    *p++ = static_cast<char>('0' + whole % 10);
  } else if (whole < 1000) {
    *p++ = static_cast<char>('0' + whole / 100);
    *p++ = static_cast<char>('0' + whole / 10 % 10);
    *p++ = static_cast<char>('0' + whole % 10);
  } else {
    p = std::to_chars(p, p + 24, whole).ptr;
  }
  *p++ = '.';
  if (v == 0) {
    *p++ = '0';
    return p;
  }
  // Seven places, two digits at a time, then the trailing zeros dropped.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  p[0] = static_cast<char>('0' + v / 1000000);
  v %= 1000000;
  std::memcpy(p + 1, kPairs + 2 * (v / 10000), 2);
  std::memcpy(p + 3, kPairs + 2 * (v / 100 % 100), 2);
  std::memcpy(p + 5, kPairs + 2 * (v % 100), 2);
  int n = 7;
  while (p[n - 1] == '0') --n;
  return p + n;
}

// A JSON string of text already made reversible (textForJson), escaped by
// the JSON library, which never fails on such text.
std::string jsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Written directly rather than through a JSON value: a world-scale record
// holds tens of thousands of runs, and building the value costs far more
// than the text. Keys come in byte order of their written form, as a JSON
// object keeps them.
template <class Flush>
void takenText(const std::string& rev, const orveldb::TakenMap& taken, std::string& out, Flush flush) {
  std::vector<std::pair<std::string, const std::vector<orveldb::TakenRun>*>> airports;
  airports.reserve(taken.size());
  for (const auto& [code, runs] : taken) airports.emplace_back(textForJson(code), &runs);
  std::sort(airports.begin(), airports.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (out.capacity() < (1u << 20)) out.reserve((1u << 20) + 4096);
  out += "{\"airports\":{";
  for (std::size_t i = 0; i < airports.size(); ++i) {
    if (i) out += ',';
    out += jsonString(airports[i].first);
    out += ":[";
    const std::vector<orveldb::TakenRun>& runs = *airports[i].second;
    for (std::size_t j = 0; j < runs.size(); ++j) {
      const orveldb::TakenRun& r = runs[j];
      if (j) out += ',';
      out += "{\"c\":";
      out += std::to_string(r.code);
      if (r.networkOnly) out += ",\"f\":1";
      out += ",\"p\":[";
      for (std::size_t k = 0; k < r.pts.size(); ++k) {
        char b[96];
        char* p = b;
        if (k) *p++ = ',';
        *p++ = '[';
        p = putRounded7(p, r.pts[k].lat);
        *p++ = ',';
        p = putRounded7(p, r.pts[k].lon);
        *p++ = ']';
        out.append(b, static_cast<std::size_t>(p - b));
      }
      out += "]}";
      // A world-scale record runs to a hundred megabytes: the writer takes
      // it piece by piece rather than whole.
      if (out.size() >= (1u << 20)) flush(out);
    }
    out += ']';
  }
  out += "},\"rev\":";
  out += jsonString(textForJson(rev));
  out += '}';
  flush(out);
}

}  // namespace

void streamTaken(const std::string& rev, const orveldb::TakenMap& taken, const TakenSink& put) {
  std::string piece;
  takenText(rev, taken, piece, [&](std::string& p) {
    put(p);
    p.clear();
  });
}

bool writeTaken(const std::string& dir, const std::string& rev, const orveldb::TakenMap& taken,
                std::string& err) {
  const std::string path = dir + "/tlm_taken.json";
  ReplaceFile next(path);
  // Made only when it can be written; the piece goes to the file as made.
  if (next.ok()) streamTaken(rev, taken, [&](std::string_view piece) { next.write(piece); });
  std::string reason;
  if (next.commit(reason)) return true;
  err = "could not write " + path + " (" + reason + ")";
  return false;
}

}  // namespace lumo
