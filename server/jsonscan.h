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

namespace lumo {

// The quick pass: the same events as the library's strict parser, several
// times faster (numbers by std::from_chars, no token buffer), for the plain
// form alone - strings without escapes or bytes above 0x7F, numbers that fit
// a double. Numbers all come as number_float, with the value the library
// would give (a "-0" without fraction or exponent is the integer 0, so a
// positive zero). False on anything else, or when the handler refused an
// event; the handler may then have seen some events.
[[nodiscard]] bool scanPlain(const std::string& text, nlohmann::json::json_sax_t& sax);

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
