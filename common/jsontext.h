// Reversible text for JSON. Paths and airport codes come from the user's
// disk and may be any bytes; JSON text must be UTF-8. Valid UTF-8 passes
// through unchanged; every byte that is not part of a valid sequence is
// written as the code point U+10FF00 + byte (the last 128 code points of
// plane 16, private use), and a real character from that range is itself
// written byte by byte the same way, so decoding is exact for every input.
#pragma once

#include <string>

namespace lumo {

std::string textForJson(const std::string& bytes);
std::string textFromJson(const std::string& text);

}  // namespace lumo
