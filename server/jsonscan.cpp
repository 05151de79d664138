#include "server/jsonscan.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/decimal.h"

namespace lumo {

using nlohmann::json;

bool scanPlain(const std::string& text, json::json_sax_t& sax) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::vector<char> open;  // '{' or '[' per container
  std::string str;
  auto blank = [&] {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  };
  auto readString = [&]() -> bool {  // p at the opening quote
    const char* q = ++p;
    while (q < end && *q != '"') {
      const unsigned char c = static_cast<unsigned char>(*q);
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++q;
    }
    if (q == end) return false;
    str.assign(p, q);
    p = q + 1;
    return true;
  };
  auto readNumber = [&]() -> bool {
    const char* q = p;
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    // The digits as one integer and a power of ten, for the exact route below.
    std::uint64_t digits = 0;
    int count = 0, exp10 = 0;
    bool integer = true;  // no fraction, no exponent
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Digits wrap past 19 of them; the general parse takes those.
    auto takeRun = [&]() -> int {
      const char* from = q;
      q = decimal::digitRun(q, end, digits);
      count += static_cast<int>(q - from);
      return static_cast<int>(q - from);
    };
    if (q < end && *q == '0') {
      ++q;
    } else if (q < end && *q >= '1' && *q <= '9') {
      takeRun();
    } else {
      return false;
    }
    if (q < end && *q == '.') {
      integer = false;
      ++q;
      if (q == end || !isDigit(*q)) return false;
      exp10 -= takeRun();
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
      integer = false;
      ++q;
      const bool down = q < end && *q == '-';
      if (q < end && (*q == '+' || *q == '-')) ++q;
      if (q == end || !isDigit(*q)) return false;
      int e = 0;
      for (; q < end && isDigit(*q); ++q)
        if (e < 100000) e = e * 10 + (*q - '0');
      exp10 += down ? -e : e;
    }
    double v = 0;
    if (decimal::exact(digits, count, exp10, v)) {
      if (negative) v = -v;
    } else {
      const auto r = std::from_chars(p, q, v);
      if (r.ec != std::errc() || r.ptr != q || !std::isfinite(v)) return false;
    }
    // The library reads a number without fraction or exponent as an
    // integer, so "-0" is the integer 0: a positive zero.
    if (integer && v == 0) v = 0;
    p = q;
    static const std::string none;
    return sax.number_float(v, none);
  };
  auto literal = [&](const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
  };
  // One value; containers are opened here and closed in the loop below.
  auto value = [&]() -> bool {
    blank();
    if (p == end) return false;
    switch (*p) {
      case '{':
        ++p;
        open.push_back('{');
        return sax.start_object(static_cast<std::size_t>(-1));
      case '[':
        ++p;
        open.push_back('[');
        return sax.start_array(static_cast<std::size_t>(-1));
      case '"': return readString() && sax.string(str);
      case 't': return literal("true", 4) && sax.boolean(true);
      case 'f': return literal("false", 5) && sax.boolean(false);
      case 'n': return literal("null", 4) && sax.null();
      default: return readNumber();
    }
  };
  auto key = [&]() -> bool {
    blank();
    if (p == end || *p != '"' || !readString() || !sax.key(str)) return false;
    blank();
    if (p == end || *p != ':') return false;
    ++p;
    return true;
  };

  if (!value()) return false;
  bool fresh = true;  // the container on top has just opened
  while (!open.empty()) {
    blank();
    if (p == end) return false;
    const char closer = open.back() == '{' ? '}' : ']';
    if (*p == closer) {
      ++p;
      open.pop_back();
      if (!(closer == '}' ? sax.end_object() : sax.end_array())) return false;
      fresh = false;
      continue;
    }
    if (!fresh) {
      if (*p != ',') return false;
      ++p;
    }
    if (open.back() == '{' && !key()) return false;
    const std::size_t depth = open.size();
    if (!value()) return false;
    fresh = open.size() > depth;
  }
  blank();
  return p == end;
}

}  // namespace lumo
