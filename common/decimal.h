// Reading plain decimal numbers exactly and fast: the one route both the
// scenery reader and the network-answer reader take before falling back to
// the general (slow, locale-free) parse. Whatever these return true for is
// the correctly rounded double, the value strtod and std::from_chars give.
//
// Call order: digitRun() over the integer digits and again over the
// fraction, counting the digits read; then exact(digits, count, exponent
// less the fraction's digits). When it returns false (more than 19 digits,
// a value out of its reach, or a halfway case) the caller parses the text
// the general way. Nothing here allocates or throws.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace lumo {
namespace decimal {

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
[[nodiscard]] inline bool byExtended(std::uint64_t digits, int exp10, double& out) {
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

// digits x 10^exp10, where digits holds `count` decimal digits read without
// wrapping (count <= 19), as the correctly rounded double; false when
// neither exact route applies and the caller must parse the text itself.
[[nodiscard]] inline bool exact(std::uint64_t digits, int count, int exp10, double& out) {
  if (count > 19) return false;
  if (digits <= kExactDigits && exp10 >= -22 && exp10 <= 22) {
    // Both the digits and the power of ten are exact doubles, so one
    // multiplication or division rounds once.
    const double v = static_cast<double>(digits);
    out = exp10 < 0 ? v / kPowersOfTen[-exp10] : v * kPowersOfTen[exp10];
    return true;
  }
  // Coordinates written with all 17 digits of a double land here.
  return kExtended && exp10 >= -27 && exp10 <= 27 && byExtended(digits, exp10, out);
}

// Eight ASCII digits at s as one number (SWAR); false when any of the
// eight bytes is not a digit. s must have eight readable bytes.
[[nodiscard]] inline bool eightDigits(const char* s, std::uint64_t& out) {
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

// The run of digits from q (up to end) added to digits, eight at a time
// where it can; returns the end of the run. Past 19 digits the value wraps:
// callers count the digits and leave such numbers to the general parse.
inline const char* digitRun(const char* q, const char* end, std::uint64_t& digits) {
  std::uint64_t eight = 0;
  while (end - q >= 8 && eightDigits(q, eight)) {
    digits = digits * 100000000u + eight;
    q += 8;
  }
  while (q < end && static_cast<unsigned>(*q - '0') <= 9) {
    digits = digits * 10 + static_cast<unsigned>(*q - '0');
    ++q;
  }
  return q;
}

}  // namespace decimal
}  // namespace lumo
