#include "tavik_texture_asset/upload_layout.hpp"

#include <algorithm>
#include <cstring>

#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/profiler.hpp"

namespace tavik_texture_asset {
namespace {

using tavik_render_backend_api_types::kTextureMipAlignment;
using tavik_render_backend_api_types::kTextureRowPitchAlignment;

constexpr std::uint64_t upload_layout_align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::uint64_t units(std::uint32_t texels, TextureFormat format) {
  return format.is_block_compressed() ? (std::uint64_t{texels} + 3) / 4 : texels;
}

class ProfileScope {
 public:
  explicit ProfileScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;
  ~ProfileScope() { tavik_profiler::close_scope(handle_); }

 private:
  tavik_profiler::ScopeHandle handle_;
};

#define TEXTURE_ASSET_SCOPE(name)                                                       \
  static const tavik_profiler::ScopeId scope_id =                                       \
      tavik_profiler::register_scope("tavik_texture_asset::" name, __FILE__, __LINE__); \
  const ProfileScope scope(scope_id)

void require_equal(std::uint64_t left, std::uint64_t right) {
  if (left != right) TAVIK_PANIC("assertion `left == right` failed\n  left: {}\n right: {}", left, right);
}

// The bytes [start, start + size) of `data`, or the stop a slice index out of range gives.
std::span<const std::uint8_t> sub_range(std::span<const std::uint8_t> data, std::uint64_t start, std::uint64_t size) {
  if (start + size > data.size()) {
    TAVIK_PANIC("range end index {} out of range for slice of length {}", start + size, data.size());
  }
  return data.subspan(start, size);
}

}  // namespace

std::vector<std::uint8_t> prepare_data_for_upload(std::span<const std::uint8_t> data, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t depth, TextureFormat format) {
  TEXTURE_ASSET_SCOPE("prepare_data_for_upload");
  if (format.kind() == TextureFormat::Kind::Compressed || format.kind() == TextureFormat::Kind::SuperCompressed) {
    tavik_panic("Unimplemented.");
  }
  const std::uint64_t pitch = format.aligned_row_pitch(width);
  const std::uint64_t row = std::uint64_t{format.block_size_in_bytes()} * width;
  const std::uint64_t rows = std::uint64_t{height} * depth;
  if (rows == 0 || row == 0) return {};
  std::vector<std::uint8_t> result(row + pitch * rows - pitch, 0);
  for (std::uint64_t index = 0; index < rows; ++index) {
    const auto source = sub_range(data, row * index, row);
    std::memcpy(result.data() + pitch * index, source.data(), source.size());
  }
  return result;
}

std::vector<std::uint8_t> add_padding_to_texture_if_needed(std::vector<std::uint8_t> data, std::uint32_t width,
                                                           std::uint32_t height, std::uint32_t depth,
                                                           TextureFormat format) {
  TEXTURE_ASSET_SCOPE("add_padding_to_texture_if_needed");
  const std::uint64_t rows = std::uint64_t{depth} * units(height, format);
  const std::uint64_t row_bytes = units(width, format) * format.block_size_in_bytes();
  if (rows <= 1 || row_bytes % kTextureRowPitchAlignment == 0) return data;
  require_equal(data.size(), row_bytes * rows);
  const std::uint64_t pitch = upload_layout_align_up(row_bytes, kTextureRowPitchAlignment);
  std::vector<std::uint8_t> result;
  result.reserve(rows * pitch - (pitch - row_bytes));
  for (std::uint64_t start = 0; start < data.size(); start += row_bytes) {
    result.resize(upload_layout_align_up(result.size(), kTextureRowPitchAlignment), 0);
    const std::uint64_t size = std::min<std::uint64_t>(row_bytes, data.size() - start);
    result.insert(result.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                  data.begin() + static_cast<std::ptrdiff_t>(start + size));
  }
  return result;
}

std::vector<std::uint8_t> remove_padding_from_texture(const TextureCreateDesc& desc,
                                                      std::span<const std::uint8_t> data) {
  TEXTURE_ASSET_SCOPE("remove_padding_from_texture");
  std::vector<std::uint8_t> result;
  std::uint64_t level_offset = 0;
  for (std::uint32_t level = 0; level < desc.mip_levels; ++level) {
    const std::uint32_t w = std::max(1u, level >= 32 ? 0u : desc.width >> level);
    const std::uint32_t h = std::max(1u, level >= 32 ? 0u : desc.height >> level);
    const std::uint32_t d = std::max(1u, level >= 32 ? 0u : desc.depth >> level);
    const std::uint64_t pitch = desc.format.aligned_row_pitch(w);
    const std::uint64_t row = desc.format.row_size_in_bytes(w);
    for (std::uint64_t slice = 0; slice < d; ++slice) {
      for (std::uint64_t r = 0; r < h; ++r) {
        const auto source = sub_range(data, level_offset + pitch * (slice * h + r), row);
        result.insert(result.end(), source.begin(), source.end());
      }
    }
    level_offset += upload_layout_align_up(desc.mip_level_size_in_bytes(level), kTextureMipAlignment);
  }
  if (result.size() > data.size()) tavik_panic("assertion failed: packed_data.len() <= data.len()");
  return result;
}

std::vector<std::uint8_t> remove_alpha_from_texture(const TextureCreateDesc& desc, std::span<const std::uint8_t> data) {
  TEXTURE_ASSET_SCOPE("remove_alpha_from_texture");
  if (desc.format != TextureFormat::R8g8b8a8Unorm && desc.format != TextureFormat::R16g16b16a16Sfloat &&
      desc.format != TextureFormat::R16g16b16a16Uint) {
    TAVIK_PANIC("Format: {}", desc.format);
  }
  require_equal(desc.mip_levels, 1);
  require_equal(desc.depth, 1);
  require_equal(data.size(), desc.format.size_in_bytes(desc.width, desc.height));
  const std::uint64_t bpp = desc.format.block_size_in_bytes();
  const std::uint64_t channels = desc.format.channel_count().value_or(0);
  const std::uint64_t keep = channels == 0 ? 0 : bpp - bpp / channels;
  if (bpp == 0 || keep == 0) tavik_panic("chunk size must be non-zero");
  std::vector<std::uint8_t> result;
  result.reserve(data.size() / bpp * keep);
  for (std::uint64_t start = 0; start + bpp <= data.size(); start += bpp) {
    result.insert(result.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                  data.begin() + static_cast<std::ptrdiff_t>(start + keep));
  }
  return result;
}

}  // namespace tavik_texture_asset

#undef TEXTURE_ASSET_SCOPE
