#include "tavik_zip/zstd_frame.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

namespace tavik_zip {

std::expected<std::vector<std::uint8_t>, ZipError> decompress_zstd(std::span<const std::uint8_t> data,
                                                                   std::uint64_t max_bytes) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return std::unexpected(ZipError{ZipErrorKind::Corrupt, "the zstd decoder could not start"});
  auto limit_error = [&] {
    return std::unexpected(ZipError{ZipErrorKind::LimitExceeded,
                                    fmt::format("zstd data decompresses past the limit of {} bytes", max_bytes)});
  };
  // One byte of room past the limit shows whether the data would go past it.
  const std::uint64_t ceiling = max_bytes + 1;
  std::uint64_t initial = std::size_t{1} << 16;
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  if (declared != ZSTD_CONTENTSIZE_ERROR && declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    initial = std::max<std::uint64_t>(declared, 1);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<std::uint64_t>({initial, kZstdReserveCap, ceiling})));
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
