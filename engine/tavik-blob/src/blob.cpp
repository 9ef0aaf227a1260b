#include "tavik_blob/blob.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "tavik_foundation/panic.hpp"

namespace tavik_blob {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void check(int status, std::string_view step) {
  if (status != 1) TAVIK_PANIC("SHA-256 blob digest failed in OpenSSL ({})", step);
}

}  // namespace

Digest blob_digest(std::span<const std::byte> bytes) {
  const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (context == nullptr) TAVIK_PANIC("SHA-256 blob digest failed in OpenSSL (EVP_MD_CTX_new)");
  check(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
  check(EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");

  unsigned char output[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context.get(), output, &length), "EVP_DigestFinal_ex");
  Digest digest{};
  if (length != digest.size()) TAVIK_PANIC("SHA-256 blob digest has {} bytes, expected {}", length, digest.size());
  std::copy_n(output, digest.size(), digest.begin());
  return digest;
}

Digest blob_digest(std::string_view bytes) { return blob_digest(std::as_bytes(std::span(bytes))); }

}  // namespace tavik_blob
