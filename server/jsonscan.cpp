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

namespace {

// The quick pass over one text: a cursor, the containers open, and the
// handler it feeds. Each reader below starts at p and leaves p after what
// it read; false on anything outside the plain form, or when the handler
// refused an event.
class PlainScan {
 public:
  PlainScan(const std::string& text, json::json_sax_t& sax)
      : p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  bool run() {
    if (!value()) return false;
    bool fresh = true;  // the container on top has just opened
    while (!open_.empty()) {
      blank();
      if (p_ == end_) return false;
      const char closer = open_.back() == '{' ? '}' : ']';
      if (*p_ == closer) {
        ++p_;
        open_.pop_back();
        if (!(closer == '}' ? sax_.end_object() : sax_.end_array())) return false;
        fresh = false;
        continue;
      }
      if (!fresh) {
        if (*p_ != ',') return false;
        ++p_;
      }
      if (open_.back() == '{' && !key()) return false;
      const std::size_t depth = open_.size();
      if (!value()) return false;
      fresh = open_.size() > depth;
    }
    blank();
    return p_ == end_;
  }

 private:
  const char* p_;
  const char* const end_;
  json::json_sax_t& sax_;
  std::vector<char> open_;  // '{' or '[' per container
  std::string str_;

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  void blank() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool readString() {  // p_ at the opening quote
    const char* q = ++p_;
    while (q < end_ && *q != '"') {
      const unsigned char c = static_cast<unsigned char>(*q);
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++q;
    }
    if (q == end_) return false;
    str_.assign(p_, q);
    p_ = q + 1;
    return true;
  }

  bool readNumber() {
    const char* q = p_;
    const bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    // The digits as one integer and a power of ten, for the exact route below.
    std::uint64_t digits = 0;
    int count = 0, exp10 = 0;
    bool integer = true;  // no fraction, no exponent
    // Digits wrap past 19 of them; the general parse takes those.
    auto takeRun = [&]() -> int {
      const char* from = q;
      q = decimal::digitRun(q, end_, digits);
      count += static_cast<int>(q - from);
      return static_cast<int>(q - from);
    };
    if (q < end_ && *q == '0') {
      ++q;
    } else if (q < end_ && *q >= '1' && *q <= '9') {
      takeRun();
    } else {
      return false;
    }
    if (q < end_ && *q == '.') {
      integer = false;
      ++q;
      if (q == end_ || !isDigit(*q)) return false;
      exp10 -= takeRun();
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      integer = false;
      ++q;
      const bool down = q < end_ && *q == '-';
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !isDigit(*q)) return false;
      int e = 0;
      for (; q < end_ && isDigit(*q); ++q)
        if (e < 100000) e = e * 10 + (*q - '0');
      exp10 += down ? -e : e;
    }
    double v = 0;
    if (decimal::exact(digits, count, exp10, v)) {
      if (negative) v = -v;
    } else {
      const auto r = std::from_chars(p_, q, v);
      if (r.ec != std::errc() || r.ptr != q || !std::isfinite(v)) return false;
    }
    // The library reads a number without fraction or exponent as an
    // integer, so "-0" is the integer 0: a positive zero.
    if (integer && v == 0) v = 0;
    p_ = q;
    static const std::string none;
    return sax_.number_float(v, none);
  }

  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // One value; containers are opened here and closed in run().
  bool value() {
    blank();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        ++p_;
        open_.push_back('{');
        return sax_.start_object(static_cast<std::size_t>(-1));
      case '[':
        ++p_;
        open_.push_back('[');
        return sax_.start_array(static_cast<std::size_t>(-1));
      case '"': return readString() && sax_.string(str_);
      case 't': return literal("true", 4) && sax_.boolean(true);
      case 'f': return literal("false", 5) && sax_.boolean(false);
      case 'n': return literal("null", 4) && sax_.null();
      default: return readNumber();
    }
  }

  bool key() {
    blank();
    if (p_ == end_ || *p_ != '"' || !readString() || !sax_.key(str_)) return false;
    blank();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }
};

}  // namespace

bool scanPlain(const std::string& text, json::json_sax_t& sax) { return PlainScan(text, sax).run(); }

}  // namespace lumo
