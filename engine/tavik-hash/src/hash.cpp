#include "tavik_hash/hash.hpp"

#include <openssl/evp.h>

#include "tavik_foundation/panic.hpp"

namespace tavik_hash {

Digest content_digest(std::span<const std::byte> bytes) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    TAVIK_PANIC("SHA-256 digest of {} bytes failed in OpenSSL", bytes.size());
  }
  TAVIK_ASSERT_EQ(length, digest.size(), "SHA-256 digest has an unexpected length");
  return digest;
}

Digest content_digest(std::string_view bytes) { return content_digest(std::as_bytes(std::span(bytes))); }

std::string to_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace tavik_hash
