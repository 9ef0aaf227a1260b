#pragma once
// Decompresses zstd data that is stored as the content of an entry (rather than
// as the entry's zip method), as older run files do. Pure function, safe from
// any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <tavik_foundation/uninitialized_bytes.hpp>

#include "tavik_zip/error.hpp"

namespace tavik_zip {

// The most output one byte of zstd input can stand for: no block, not even a
// run-length block of 3 header bytes and 1 byte, holds more than 128 KiB.
// Sizes that frames declare are believed only up to this bound, so a forged
// size cannot reserve memory that the data could never fill.
inline constexpr std::uint64_t kZstdMaxBytesPerInputByte = (std::uint64_t{128} << 10) / 3;

// One or more complete zstd frames. When the frames declare their sizes the
// output is allocated once at its final size, and it is never initialised
// before the decoder writes it: the result holds exactly the decoded bytes.
// `Corrupt` for data that is not zstd or ends inside a frame, `LimitExceeded`
// when the output would pass `max_bytes` (a declared size past it is refused
// before any output is allocated).
std::expected<tavik_foundation::UninitializedBytes, ZipError> decompress_zstd(std::span<const std::uint8_t> data,
                                                                              std::uint64_t max_bytes);

}  // namespace tavik_zip
