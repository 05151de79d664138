// SHA-256 of a byte string, for checking a download against the checksum
// its release answer publishes.
//
// sha256Hex never fails for input in memory (it answers "" only when the
// crypto library cannot be initialised); isSha256Hex says whether a
// published text is a checksum at all: exactly 64 hexadecimal digits.
#pragma once

#include <string>

namespace lumo {

// Lower-case hexadecimal digest of bytes; empty when it cannot be computed.
[[nodiscard]] std::string sha256Hex(const std::string& bytes);

// Exactly 64 hexadecimal digits, either case.
[[nodiscard]] bool isSha256Hex(const std::string& text);

// The published checksum matches bytes (digits compared without regard to case).
[[nodiscard]] bool sha256Matches(const std::string& bytes, const std::string& published);

}  // namespace lumo
