/*
 * Turns any bytes into valid UTF-8 and back, and scans JSON text before it is parsed. textForJson
 * walks the input with utf8At, copying each valid sequence as it is and writing every other byte
 * through putUtf8 as the code point kEscBase + byte; textFromJson walks the same way and turns
 * those code points back into single bytes. jsonTextShape makes one pass over all bytes for
 * plainAscii, then a second that tracks bracket depth and skips over strings.
 */
#include "common/jsontext.h"

#include <cstdint>
#include <cstring>

namespace {

const uint32_t kEscBase = 0x10FF00;  // + byte 0x80..0xFF

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 if none.
size_t utf8At(const std::string& s, size_t i, uint32_t& cp) {
  // Bytes are read as unsigned, so the range tests below compare 0x80..0xFF and not negative
  // chars.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t left = s.size() - i;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode a code point below 0x80,
  // which is an overlong form.
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !cont(i + 1)) return 0;
    cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 > 0x9F) return 0;   // surrogate
    cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    return 3;
  }
  // Leads from 0xF5 up would start code points above U+10FFFF, so they fall through to 0.
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;   // beyond U+10FFFF
    cp = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
         (b(i + 3) & 0x3Fu);
    return 4;
  }
  return 0;
}

void putUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Four bytes, for example 0x10FFFF gives F4 8F BF BF.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isEscape(uint32_t cp) { return cp >= kEscBase + 0x80 && cp <= kEscBase + 0xFF; }

}  // namespace

namespace lumo {

std::string textForJson(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    uint32_t cp = 0;
    size_t n = utf8At(bytes, i, cp);
    // A valid character inside the escape range is not copied: each of its bytes is escaped, so
    // textFromJson cannot mistake it for an escape.
    if (n > 0 && !isEscape(cp)) {
      out.append(bytes, i, n);
      i += n;
    } else {
      // A lone byte 0xFF becomes 0x10FFFF, written F4 8F BF BF; decoding gives 0x10FFFF - kEscBase
      // = 0xFF.
      putUtf8(out, kEscBase + static_cast<unsigned char>(bytes[i]));
      ++i;
    }
  }
  return out;
}

std::string textFromJson(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    size_t n = utf8At(text, i, cp);
    if (n == 0) {  // not from our encoder: keep the byte as it is
      out += text[i++];
    } else if (isEscape(cp)) {
      // isEscape holds cp within kEscBase + 0x80..0xFF, so the difference always fits one byte.
      out += static_cast<char>(cp - kEscBase);
      i += n;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}
bool nestedTooDeep(const std::string& text) { return jsonTextShape(text).tooDeep; }

JsonTextShape jsonTextShape(const std::string& text) {
  JsonTextShape shape;
  const char* p = text.data();
  const char* const end = p + text.size();
  // Eight bytes at a time: a world-scale manifest runs to megabytes, most
  // of it inside strings.
  {
    uint64_t high = 0;
    const char* q = p;
    // memcpy reads each word whatever the alignment; a byte above 0x7F sets the top bit of its
    // lane, and the mask then tests all eight lanes at once.
    for (; q + 8 <= end; q += 8) {
      uint64_t w;
      std::memcpy(&w, q, 8);
      high |= w;
    }
    for (; q < end; ++q) high |= static_cast<unsigned char>(*q);
    shape.plainAscii = (high & 0x8080808080808080ull) == 0 && !memmem(p, text.size(), "\\u", 2);
  }
  int depth = 0;
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      // To the closing quote: one not preceded by an odd run of backslashes.
      for (;;) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!q) return shape;  // an open string to the end: nothing more opens
        size_t slashes = 0;
        // An escaped quote has an odd run before it: in \" the one backslash keeps the string
        // open, while in \\" the two backslashes escape each other and the quote closes it.
        for (const char* b = q; b > p && b[-1] == '\\'; --b) ++slashes;
        p = q + 1;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        shape.tooDeep = true;
        return shape;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return shape;
}

}  // namespace lumo
