#pragma once
// Content digests: the 32-byte SHA-256 of a byte string. (Objects of the
// content-addressed store are named by SHA-512/256, which lives with the
// key-value store.) Pure functions, safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavik_hash {

using Digest = std::array<std::uint8_t, 32>;

Digest content_digest(std::span<const std::byte> bytes);
Digest content_digest(std::string_view bytes);

// 64 lower-case hexadecimal digits, as `sha256sum` prints them.
std::string to_hex(const Digest& digest);

}  // namespace tavik_hash
