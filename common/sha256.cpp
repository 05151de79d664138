/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and writes it as lower-case hex;
 * sha256Matches lowers the published digits first, so both sides compare in one case.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

namespace lumo {

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Any digest length other than 32 bytes counts as failure, so the result is always 64 digits or
  // empty.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0x3a becomes "3a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

bool isSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool sha256Matches(const std::string& bytes, const std::string& published) {
  if (!isSha256Hex(published)) return false;
  std::string want = published;
  for (char& c : want)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  const std::string got = sha256Hex(bytes);
  // An empty digest never matches, even against a published text that would otherwise compare
  // equal.
  return !got.empty() && got == want;
}

}  // namespace lumo
