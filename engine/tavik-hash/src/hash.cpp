/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call or step by step on a context the
 * digester owns. That context is initialised on construction and again at the end of each
 * `finish`, so it is ready for `update` between calls. The text overloads view their characters as
 * bytes and forward, and an OpenSSL failure panics, so no caller sees a partial digest.
 */
#include "tavik_hash/hash.hpp"

#include <openssl/evp.h>

#include "tavik_foundation/panic.hpp"

namespace tavik_hash {
namespace {

// EVP calls report success as 1 and failure as 0 or a negative number, hence the test against 1.
void check(int status, std::string_view step) {
  if (status != 1) TAVIK_PANIC("SHA-256 digest failed in OpenSSL ({})", step);
}

}  // namespace

struct ContentDigester::Context {
  Context() : context(EVP_MD_CTX_new()) {
    if (context == nullptr) TAVIK_PANIC("SHA-256 digest failed in OpenSSL (EVP_MD_CTX_new)");
    check(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
  }
  ~Context() { EVP_MD_CTX_free(context); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  EVP_MD_CTX* context;
};

ContentDigester::ContentDigester() : context_(std::make_unique<Context>()) {}
// Moving hands over the context and leaves the source with none; it may then only be destroyed or
// assigned to.
ContentDigester::ContentDigester(ContentDigester&&) noexcept = default;
ContentDigester& ContentDigester::operator=(ContentDigester&&) noexcept = default;
ContentDigester::~ContentDigester() = default;

void ContentDigester::update(std::span<const std::byte> bytes) {
  check(EVP_DigestUpdate(context_->context, bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

void ContentDigester::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes))); }

Digest ContentDigester::finish() {
  Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_->context, digest.data(), &length), "EVP_DigestFinal_ex");
  TAVIK_ASSERT_EQ(length, digest.size(), "SHA-256 digest has an unexpected length");
  // A finalised context takes no more input until it is initialised again.
  check(EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
  return digest;
}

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
    // High half first: 0x0B gives "0b", keeping its leading zero.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace tavik_hash
