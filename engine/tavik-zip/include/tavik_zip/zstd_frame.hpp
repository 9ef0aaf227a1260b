#pragma once
// Decompresses zstd data that is stored as the content of an entry (rather than
// as the entry's zip method), as older run files do. Pure function, safe from
// any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tavik_zip/error.hpp"

namespace tavik_zip {

// At most this much output is reserved up front from the size a frame
// declares; larger content grows the buffer as it is decoded, so a forged size
// cannot reserve memory it never fills.
inline constexpr std::size_t kZstdReserveCap = std::size_t{32} << 20;

// One or more complete zstd frames. `Corrupt` for data that is not zstd or ends
// inside a frame, `LimitExceeded` when the output would pass `max_bytes`.
std::expected<std::vector<std::uint8_t>, ZipError> decompress_zstd(std::span<const std::uint8_t> data,
                                                                   std::uint64_t max_bytes);

}  // namespace tavik_zip
