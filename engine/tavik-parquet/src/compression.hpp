#pragma once
// Page compression: LZ4 raw blocks (Parquet's LZ4_RAW) and zstd frames.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavik_foundation/uninitialized_bytes.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet::codec {

std::optional<std::vector<std::uint8_t>> compress(Compression compression, int zstd_level,
                                                  std::span<const std::uint8_t> data);
// Whether `compressed_size` bytes of the codec can stand for
// `uncompressed_size` bytes at all: each format bounds how much output one
// input byte may give, so a page header cannot make the reader reserve memory
// its bytes could never fill.
bool could_decompress_to(Compression compression, std::size_t compressed_size, std::size_t uncompressed_size);
// Fails unless the input decompresses to exactly `uncompressed_size` bytes.
// Those are `data` itself when it is uncompressed, else the start of
// `buffer`, which grows to fit and is meant to be reused from page to page.
std::optional<std::span<const std::uint8_t>> decompress(Compression compression, std::span<const std::uint8_t> data,
                                                        std::size_t uncompressed_size,
                                                        tavik_foundation::UninitializedBytes& buffer);

}  // namespace tavik_parquet::codec
