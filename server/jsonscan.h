// Reading a server answer's JSON text event by event, without building a
// JSON value: the readers of the larger answers (the maps document, the
// network answers) fill their own records as the text goes by.
//
// readEvents(text, handler) runs the quick pass over plain text first (see
// scanPlain); when that gives up, the handler is made afresh (Handler()) and
// the JSON library's strict parser reads the text from the start. So what is
// accepted, refused or read never depends on which of the two ran: the
// handler sees the same events either way.
//
// Failure: false when the text does not parse, or when the handler refused
// an event (returned false - a nesting deeper than kMaxJsonDepth, say);
// nothing throws. A handler must be default-constructible and assignable.
#pragma once

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "common/jsontext.h"

namespace lumo {

// The quick pass: the same events as the library's strict parser, several
// times faster (numbers by std::from_chars, no token buffer), for the plain
// form alone - strings without escapes or bytes above 0x7F, numbers that fit
// a double. Numbers all come as number_float, with the value the library
// would give (a "-0" without fraction or exponent is the integer 0, so a
// positive zero). False on anything else, or when the handler refused an
// event; the handler may then have seen some events.
[[nodiscard]] bool scanPlain(const std::string& text, nlohmann::json::json_sax_t& sax);

// One value that is not a container, as the readers of our answers tell
// values apart: a number (as a double), a string, a boolean, or none of
// these (null, binary).
struct JsonScalar {
  bool isNumber = false;
  double number = 0;
  const std::string* text = nullptr;  // a string
  const bool* flag = nullptr;         // a boolean
};

// The library's dozen events folded into the four a reader of our answers
// acts on, with the nesting limit and the skipping of values nobody reads
// kept here once. Reader (the class deriving from this one) defines
//   bool scalar(const JsonScalar&), bool open(bool isObject), bool close(),
//   void keyed(std::string& key);
// returning false from any refuses the text, and so does a parse error or
// a nesting deeper than kMaxJsonDepth. In open, skipContainer() turns the
// container just opened away: nothing inside it and not its end reach the
// Reader.
template <class Reader>
class FoldedEvents : public nlohmann::json::json_sax_t {
 public:
  bool null() override { return value(JsonScalar{}); }
  bool boolean(bool v) override { return value(JsonScalar{false, 0, nullptr, &v}); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override { return value(JsonScalar{false, 0, &v, nullptr}); }
  bool binary(binary_t&) override { return value(JsonScalar{}); }
  bool key(string_t& k) override {
    if (skip_ == 0) self().keyed(k);
    return true;
  }
  bool start_object(std::size_t) override { return opened(true); }
  bool start_array(std::size_t) override { return opened(false); }
  bool end_object() override { return closed(); }
  bool end_array() override { return closed(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 protected:
  void skipContainer() { skip_ = 1; }

 private:
  std::size_t skip_ = 0;  // > 0: inside a container nobody reads
  int depth_ = 0;         // containers open, read or skipped

  Reader& self() { return static_cast<Reader&>(*this); }
  bool value(const JsonScalar& v) { return skip_ > 0 || self().scalar(v); }
  bool number(double v) { return value(JsonScalar{true, v, nullptr, nullptr}); }
  bool opened(bool isObject) {
    if (++depth_ > kMaxJsonDepth) return false;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    return self().open(isObject);
  }
  bool closed() {
    --depth_;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    return self().close();
  }
};

template <class Handler>
[[nodiscard]] bool readEvents(const std::string& text, Handler& handler) {
  try {
    if (scanPlain(text, handler)) return true;
    handler = Handler();
    return nlohmann::json::sax_parse(text, &handler);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace lumo
