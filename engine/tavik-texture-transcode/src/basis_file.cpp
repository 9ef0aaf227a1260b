#include "basis_file.hpp"

#include <algorithm>

namespace tavik_texture_transcode {
namespace {

constexpr std::uint32_t kSignature = 0x4273;  // "sB" little-endian
constexpr std::uint32_t kVersion = 0x13;
constexpr std::size_t kHeaderSize = 77;
constexpr std::size_t kSliceDescSize = 23;
constexpr std::uint32_t kFlagHasAlphaSlices = 4;
constexpr std::uint32_t kSliceFlagAlpha = 1;
// Wider than any texture the engine creates; keeps the block counts of a
// hostile file from sizing allocations.
constexpr std::uint32_t kMaxSliceBlocks = 16384 * 16384 / 16;
constexpr std::uint32_t kMaxSlices = 1u << 16;

std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

std::expected<std::span<const std::uint8_t>, std::string_view> section(std::span<const std::uint8_t> bytes,
                                                                       std::uint32_t offset, std::uint32_t size) {
  if (std::uint64_t{offset} + size > bytes.size()) return std::unexpected("a section lies past the end of the file");
  return bytes.subspan(offset, size);
}

}  // namespace

std::uint32_t BasisFile::level_count() const {
  std::uint32_t levels = 0;
  for (const BasisSlice& slice : slices) {
    if (slice.image_index == 0 && !slice.is_alpha) levels = std::max(levels, slice.level_index + 1);
  }
  return levels;
}

const BasisSlice* BasisFile::find_slice(std::uint32_t level, bool alpha) const {
  const auto found = std::ranges::find_if(slices, [&](const BasisSlice& slice) {
    return slice.image_index == 0 && slice.level_index == level && slice.is_alpha == alpha;
  });
  return found == slices.end() ? nullptr : &*found;
}

std::expected<BasisFile, std::string_view> open_basis_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::unexpected("shorter than a Basis Universal header");
  if (read_le(bytes, 0, 2) != kSignature) return std::unexpected("no Basis Universal signature");
  if (read_le(bytes, 2, 2) != kVersion) return std::unexpected("unsupported Basis Universal version");
  if (read_le(bytes, 4, 2) != kHeaderSize) return std::unexpected("unexpected header size");
  const std::uint32_t total_slices = read_le(bytes, 14, 3);
  const std::uint32_t tex_format = read_le(bytes, 20, 1);
  const std::uint32_t flags = read_le(bytes, 21, 2);
  if (tex_format > 1) return std::unexpected("unknown texture format");
  if (total_slices > kMaxSlices) return std::unexpected("too many slices");

  BasisFile file;
  file.format = static_cast<BasisTextureFormat>(tex_format);
  file.has_alpha_slices = (flags & kFlagHasAlphaSlices) != 0;
  file.endpoint_count = read_le(bytes, 39, 2);
  file.selector_count = read_le(bytes, 48, 2);
  auto endpoints = section(bytes, read_le(bytes, 41, 4), read_le(bytes, 45, 3));
  auto selectors = section(bytes, read_le(bytes, 50, 4), read_le(bytes, 54, 3));
  auto tables = section(bytes, read_le(bytes, 57, 4), read_le(bytes, 61, 4));
  if (!endpoints) return std::unexpected(endpoints.error());
  if (!selectors) return std::unexpected(selectors.error());
  if (!tables) return std::unexpected(tables.error());
  file.endpoint_codebook = *endpoints;
  file.selector_codebook = *selectors;
  file.tables = *tables;

  const std::uint32_t slice_descs = read_le(bytes, 65, 4);
  if (std::uint64_t{slice_descs} + std::uint64_t{total_slices} * kSliceDescSize > bytes.size()) {
    return std::unexpected("the slice table lies past the end of the file");
  }
  file.slices.reserve(total_slices);
  for (std::uint32_t i = 0; i < total_slices; ++i) {
    const std::size_t at = slice_descs + std::size_t{i} * kSliceDescSize;
    BasisSlice slice;
    slice.image_index = read_le(bytes, at, 3);
    slice.level_index = read_le(bytes, at + 3, 1);
    // ETC1S keeps alpha in slices of its own; a UASTC slice with this flag
    // merely has alpha in its blocks.
    slice.is_alpha = file.format == BasisTextureFormat::Etc1s && (read_le(bytes, at + 4, 1) & kSliceFlagAlpha) != 0;
    slice.width = read_le(bytes, at + 5, 2);
    slice.height = read_le(bytes, at + 7, 2);
    slice.blocks_x = read_le(bytes, at + 9, 2);
    slice.blocks_y = read_le(bytes, at + 11, 2);
    if (slice.width == 0 || slice.height == 0 || slice.blocks_x != (slice.width + 3) / 4 ||
        slice.blocks_y != (slice.height + 3) / 4) {
      return std::unexpected("a slice's block counts do not match its size");
    }
    if (std::uint64_t{slice.blocks_x} * slice.blocks_y > kMaxSliceBlocks)
      return std::unexpected("a slice is too large");
    auto data = section(bytes, read_le(bytes, at + 13, 4), read_le(bytes, at + 17, 4));
    if (!data) return std::unexpected(data.error());
    slice.data = *data;
    file.slices.push_back(slice);
  }
  return file;
}

}  // namespace tavik_texture_transcode
