// Reversible text for JSON. Paths and airport codes come from the user's
// disk and may be any bytes; JSON text must be UTF-8. Valid UTF-8 passes
// through unchanged; every byte that is not part of a valid sequence is
// written as the code point U+10FF00 + byte (the last 128 code points of
// plane 16, private use), and a real character from that range is itself
// written byte by byte the same way, so decoding is exact for every input.
#pragma once

#include <cstddef>
#include <string>

namespace lumo {

// Deeper than any document of ours could be, from the server or on disk; a
// damaged or hostile text nested thousands deep would otherwise exhaust the
// stack or memory out of all proportion to its size. Every JSON reader
// refuses a text nested deeper.
constexpr int kMaxJsonDepth = 256;
// The largest JSON file read from the local disk (the manifest, the pick
// files): the size the server's documents are held to.
constexpr std::size_t kMaxJsonFileBytes = 32u << 20;

// True when text opens more than kMaxJsonDepth arrays and objects at once
// (brackets inside strings do not count). A scan before any value is built.
bool nestedTooDeep(const std::string& text);

// What one scan of a JSON text tells before it is parsed: too deep to
// parse, and whether every string in it is plain ASCII (no byte above 0x7F
// and no \u escape, which might stand for one), so that the parsed value
// needs no decoding of textFromJson.
struct JsonTextShape {
  bool tooDeep = false;
  bool plainAscii = true;
};
JsonTextShape jsonTextShape(const std::string& text);

std::string textForJson(const std::string& bytes);
std::string textFromJson(const std::string& text);

}  // namespace lumo
