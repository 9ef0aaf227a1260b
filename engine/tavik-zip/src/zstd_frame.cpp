#include "tavik_zip/zstd_frame.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavik_zip {
namespace {

// The sum of the content sizes the frames declare; nothing when a frame does
// not declare one or the data is not a sequence of whole frames.
std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> data) {
  std::uint64_t total = 0;
  while (!data.empty()) {
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    const std::size_t frame = ZSTD_findFrameCompressedSize(data.data(), data.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || ZSTD_isError(frame)) return std::nullopt;
    if (size > UINT64_MAX - total) return std::nullopt;
    total += size;
    data = data.subspan(frame);
  }
  return total;
}

}  // namespace

std::expected<tavik_foundation::UninitializedBytes, ZipError> decompress_zstd(std::span<const std::uint8_t> data,
                                                                              std::uint64_t max_bytes) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return std::unexpected(ZipError{ZipErrorKind::Corrupt, "the zstd decoder could not start"});
  auto limit_error = [&] {
    return std::unexpected(ZipError{ZipErrorKind::LimitExceeded,
                                    fmt::format("zstd data decompresses past the limit of {} bytes", max_bytes)});
  };
  // One byte of room past the limit shows whether the data would go past it.
  const std::uint64_t ceiling = max_bytes + 1;
  const std::uint64_t plausible = (std::uint64_t{data.size()} + 1) * kZstdMaxBytesPerInputByte;
  std::uint64_t initial = std::uint64_t{1} << 16;
  if (const auto declared = declared_size(data)) {
    if (*declared > max_bytes) return limit_error();
    // The exact size, plus the byte that shows whether the data holds more.
    initial = std::min(*declared, plausible) + 1;
  }
  tavik_foundation::UninitializedBytes out(static_cast<std::size_t>(std::min<std::uint64_t>(initial, ceiling)));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= ceiling) return limit_error();
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{out.size()} * 2, ceiling)));
    }
    ZSTD_outBuffer target{out.data(), out.size(), produced};
    const std::size_t input_before = in.pos;
    const std::size_t hint = ZSTD_decompressStream(context.get(), &target, &in);
    if (ZSTD_isError(hint)) {
      return std::unexpected(
          ZipError{ZipErrorKind::Corrupt, fmt::format("bad zstd data ({})", ZSTD_getErrorName(hint))});
    }
    const bool progressed = target.pos != produced || in.pos != input_before;
    produced = target.pos;
    if (produced > max_bytes) return limit_error();
    // A finished frame with no input left is the end; more input holds further frames.
    if (hint == 0 && in.pos == in.size) break;
    if (!progressed && produced < out.size()) {
      return std::unexpected(ZipError{ZipErrorKind::Corrupt, "zstd data ends inside a frame"});
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace tavik_zip
