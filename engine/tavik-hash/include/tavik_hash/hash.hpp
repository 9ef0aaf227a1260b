#pragma once
// Content digests: the 32-byte SHA-256 of a byte string, whole or fed in
// pieces through `ContentDigester`, which gives the same digest for any split
// and holds none of its input, so a large file is hashed a block at a time.
// (Objects of the content-addressed store are named by SHA-512/256, which lives
// with the key-value store.) The functions are pure and safe from any thread;
// one digester belongs to one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavik_hash {

using Digest = std::array<std::uint8_t, 32>;

Digest content_digest(std::span<const std::byte> bytes);
Digest content_digest(std::string_view bytes);

class ContentDigester {
 public:
  ContentDigester();
  ContentDigester(ContentDigester&&) noexcept;
  ContentDigester& operator=(ContentDigester&&) noexcept;
  ~ContentDigester();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // The digest of everything given so far; the digester starts afresh after it.
  Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// 64 lower-case hexadecimal digits, as `sha256sum` prints them.
std::string to_hex(const Digest& digest);

}  // namespace tavik_hash
