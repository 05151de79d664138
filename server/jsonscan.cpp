#include "server/jsonscan.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace lumo {

using nlohmann::json;

namespace {

// Every integer up to 2^53 is an exact double, and so is every power of ten
// up to 10^22.
constexpr std::uint64_t kExactDigits = std::uint64_t{1} << 53;
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Where long double carries a 64-bit significand (x86's extended format),
// up to 19 digits are exact in it, and so is every power of ten up to 10^27.
constexpr bool kExtended = std::numeric_limits<long double>::digits == 64;
constexpr long double kPowersOfTenL[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                         1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                         1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// The digits times 10^exp10 correctly rounded to a double by way of one
// extended multiplication or division, when that is sure to be: the
// extended result is within half its own unit of the true value, so it
// rounds to the same double unless it lies exactly halfway between two
// doubles - and then the true value may lie on either side. False then.
bool byExtended(std::uint64_t digits, int exp10, double& out) {
  long double x = static_cast<long double>(digits);
  x = exp10 < 0 ? x / kPowersOfTenL[-exp10] : x * kPowersOfTenL[exp10];
  const double d = static_cast<double>(x);
  const long double rest = x - static_cast<long double>(d);
  if (rest != 0) {
    const double toward = std::nextafter(d, rest > 0 ? HUGE_VAL : -HUGE_VAL);
    const long double unit = static_cast<long double>(toward) - static_cast<long double>(d);
    if (2 * rest == unit) return false;
  }
  out = d;
  return true;
}

// Eight ASCII digits at s as one number, eight at a time (SWAR); false
// when any of the eight bytes is not a digit.
bool eightDigits(const char* s, std::uint64_t& out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t v;
  std::memcpy(&v, s, 8);
  // Every byte 0x30-0x39: the high nibble 3, and adding 6 does not carry
  // into it.
  if (((v & 0xF0F0F0F0F0F0F0F0u) | (((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) !=
      0x3333333333333333u)
    return false;
  v -= 0x3030303030303030u;
  v = v * 10 + (v >> 8);  // pairs of digits
  out = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
        32;
  return true;
#else
  (void)s;
  (void)out;
  return false;
#endif
}

}  // namespace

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
      std::uint64_t eight = 0;
      while (end - q >= 8 && eightDigits(q, eight)) {
        digits = digits * 100000000u + eight;
        q += 8;
      }
      while (q < end && isDigit(*q)) {
        digits = digits * 10 + static_cast<unsigned>(*q - '0');
        ++q;
      }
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
    if (count <= 19 && digits <= kExactDigits && exp10 >= -22 && exp10 <= 22) {
      // Both the digits and the power of ten are exact doubles, so one
      // multiplication or division rounds once: the correctly rounded
      // value, which is what std::from_chars gives too.
      v = static_cast<double>(digits);
      v = exp10 < 0 ? v / kPowersOfTen[-exp10] : v * kPowersOfTen[exp10];
      if (negative) v = -v;
    } else if (kExtended && count <= 19 && exp10 >= -27 && exp10 <= 27 && byExtended(digits, exp10, v)) {
      // Coordinates written with all 17 digits of a double land here.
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
