/*
 * Turns page bytes into a codec's compressed form and back, one whole page per call. A writer
 * calls compress(); a reader can ask could_decompress_to() whether a header's two sizes are
 * plausible before it calls decompress(), which grows its buffer to the stated size without asking
 * that itself. Errors from the codec libraries, and sizes they cannot take, come back as an empty
 * optional.
 */
#include "compression.hpp"

#include <lz4.h>
#include <zstd.h>

#include <climits>

namespace tavik_parquet::codec {

std::optional<std::vector<std::uint8_t>> compress(Compression compression, int zstd_level,
                                                  std::span<const std::uint8_t> data) {
  switch (compression) {
    case Compression::kUncompressed: return std::vector<std::uint8_t>(data.begin(), data.end());
    case Compression::kLz4Raw: {
      // LZ4 counts in int and takes at most LZ4_MAX_INPUT_SIZE bytes, so this test must come
      // before the casts below.
      if (data.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return std::nullopt;
      std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
      const int written =
          LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                               static_cast<int>(data.size()), static_cast<int>(out.size()));
      if (written <= 0 && !data.empty()) return std::nullopt;
      out.resize(static_cast<std::size_t>(written));
      return out;
    }
    case Compression::kZstd: {
      std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
      const std::size_t written = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), zstd_level);
      if (ZSTD_isError(written)) return std::nullopt;
      out.resize(written);
      return out;
    }
  }
  return std::nullopt;
}

bool could_decompress_to(Compression compression, std::size_t compressed_size, std::size_t uncompressed_size) {
  switch (compression) {
    case Compression::kUncompressed: return compressed_size == uncompressed_size;
    // 100 compressed bytes may stand for 25,754 (25,754 / 255 is 100) but not for 25,755.
    case Compression::kLz4Raw:
      // A match's length grows by at most 255 per extension byte.
      return uncompressed_size / 255 <= compressed_size;
    case Compression::kZstd: {
      // No block, not even a run-length one (3 header bytes and 1 byte), holds
      // more than 128 KiB.
      constexpr std::size_t kMaxBlockBytes = std::size_t{128} << 10;
      // The added 1 leaves room for rounding: with 3 compressed bytes the limit is 2, so sizes
      // below 393,216 bytes pass.
      return uncompressed_size / kMaxBlockBytes <= compressed_size / 3 + 1;
    }
  }
  return false;
}

std::optional<std::span<const std::uint8_t>> decompress(Compression compression, std::span<const std::uint8_t> data,
                                                        std::size_t uncompressed_size,
                                                        tavik_foundation::UninitializedBytes& buffer) {
  if (compression == Compression::kUncompressed) {
    if (data.size() != uncompressed_size) return std::nullopt;
    return data;
  }
  // The buffer is not shrunk here, so after a larger page it is longer than this one needs, and
  // the span below cuts it to size. The next call may overwrite or move these bytes, so a result
  // must be used before then.
  if (buffer.size() < uncompressed_size) buffer.resize(uncompressed_size);
  const std::span<const std::uint8_t> out(buffer.data(), uncompressed_size);
  switch (compression) {
    case Compression::kUncompressed: break;
    case Compression::kLz4Raw: {
      if (data.size() > INT_MAX || uncompressed_size > INT_MAX) return std::nullopt;
      const int read =
          LZ4_decompress_safe(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(buffer.data()),
                              static_cast<int>(data.size()), static_cast<int>(uncompressed_size));
      // A shorter output fails too, since the rest of the span would hold bytes that this page did
      // not write.
      if (read < 0 || static_cast<std::size_t>(read) != uncompressed_size) return std::nullopt;
      return out;
    }
    case Compression::kZstd: {
      const std::size_t read = ZSTD_decompress(buffer.data(), uncompressed_size, data.data(), data.size());
      if (ZSTD_isError(read) || read != uncompressed_size) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace tavik_parquet::codec
