#include "tavik_render_backend_api_types/texture_format.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <bit>

namespace tavik_render_backend_api_types {
namespace {

using Kind = TextureFormat::Kind;

enum class Channels : std::uint8_t { Count, Depth, Planar, None };

struct FormatRow {
  std::string_view name;
  std::uint32_t block_bytes;  // 0: the format has no size (super-compressed)
  Channels channels;
  std::uint8_t channel_count;
  bool storage;
};

constexpr FormatRow kC(std::string_view name, std::uint32_t bytes, std::uint8_t channels, bool storage = true) {
  return {name, bytes, Channels::Count, channels, storage};
}

// One row per format: the plain variants in declaration order, then the
// sub-formats of MustQuerySupport, SuperCompressed and Compressed, then the
// in-memory variants after them.
constexpr std::array<FormatRow, 43> kFormats = {{
    kC("R8Unorm", 1, 1),
    kC("R8Uint", 1, 1),
    kC("R8g8Unorm", 2, 2),
    kC("B4g4r4a4Unorm", 2, 4, false),
    kC("R8g8b8a8Unorm", 4, 4),
    kC("B8g8r8a8Unorm", 4, 4),
    kC("R8g8b8a8UnormSrgb", 4, 4, false),
    kC("R8g8b8a8UnormUnswizzled", 4, 4),
    kC("R10g10b10a2Unorm", 4, 4),
    kC("R16g16Snorm", 4, 2),
    kC("R16Sfloat", 2, 1),
    kC("R16Unorm", 2, 1),
    kC("R16Uint", 2, 1),
    kC("R16g16Uint", 4, 2),
    kC("R32Uint", 4, 1),
    kC("R32Sint", 4, 1),
    kC("R32g32Uint", 8, 2),
    {"D32Float", 4, Channels::Depth, 0, false},
    // The size of its depth plane; the stencil plane is copied separately.
    {"D32FloatS8x24Uint", 4, Channels::Depth, 0, false},
    kC("R16g16b16a16Sfloat", 8, 4),
    kC("R16g16b16a16Uint", 8, 4),
    kC("R32g32b32a32Uint", 16, 4),
    kC("R16g16Sfloat", 4, 2),
    kC("R11g11b10Ufloat", 4, 3),
    {"Nv12", 1, Channels::Planar, 0, false},  // luma byte
    kC("MustQuerySupport(R32Sfloat)", 4, 1),
    kC("MustQuerySupport(R32g32Sfloat)", 8, 2),
    kC("MustQuerySupport(R32g32b32a32Sfloat)", 16, 4),
    {"SuperCompressed(Uastc4x4)", 0, Channels::None, 0, false},
    {"SuperCompressed(Etc1S)", 0, Channels::None, 0, false},
    kC("Compressed(Bc1RgbaSrgb)", 8, 4, false),
    kC("Compressed(Bc1RgbaLinear)", 8, 4, false),
    kC("Compressed(Bc4R)", 8, 1, false),
    kC("Compressed(Bc5Rg)", 16, 2, false),
    kC("Compressed(Bc7RgbaLinear)", 16, 4, false),
    kC("Compressed(Bc7RgbaSrgb)", 16, 4, false),
    kC("Compressed(Etc2RgbLinear)", 8, 3, false),
    kC("Compressed(Etc2RgbSrgb)", 8, 3, false),
    kC("Compressed(Etc2Rgba1Linear)", 8, 4, false),
    kC("Compressed(Etc2Rgba1Srgb)", 8, 4, false),
    kC("Compressed(Etc2EacRgbaLinear)", 16, 4, false),
    kC("Compressed(Etc2EacRgbaSrgb)", 16, 4, false),
    kC("E5b9g9r9Ufloat", 4, 3, false),
}};

constexpr std::size_t kFirstMustQuerySupport = 25;
constexpr std::size_t kFirstSuperCompressed = 28;
constexpr std::size_t kFirstCompressed = 30;
constexpr std::size_t kFirstInMemory = 42;

constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

constexpr std::uint64_t div_ceil(std::uint64_t value, std::uint64_t divisor) { return (value + divisor - 1) / divisor; }

}  // namespace

std::size_t TextureFormat::table_index() const {
  switch (kind_) {
    case Kind::MustQuerySupport: return kFirstMustQuerySupport + sub_;
    case Kind::SuperCompressed: return kFirstSuperCompressed + sub_;
    case Kind::Compressed: return kFirstCompressed + sub_;
    case Kind::E5b9g9r9Ufloat: return kFirstInMemory;
    default: return std::to_underlying(kind_);
  }
}

std::optional<MustQuerySupportFormat> TextureFormat::must_query_support_format() const {
  if (kind_ != Kind::MustQuerySupport) return std::nullopt;
  return static_cast<MustQuerySupportFormat>(sub_);
}

std::optional<SuperCompressedFormat> TextureFormat::super_compressed_format() const {
  if (kind_ != Kind::SuperCompressed) return std::nullopt;
  return static_cast<SuperCompressedFormat>(sub_);
}

std::optional<CompressedFormat> TextureFormat::compressed_format() const {
  if (kind_ != Kind::Compressed) return std::nullopt;
  return static_cast<CompressedFormat>(sub_);
}

std::string_view TextureFormat::name() const { return kFormats.at(table_index()).name; }

bool TextureFormat::supports_storage() const {
  // Only the variant decides: every MustQuerySupport sub-format counts as
  // storage-capable here, the device's format-support table says the rest.
  switch (kind_) {
    case Kind::MustQuerySupport: return true;
    case Kind::SuperCompressed:
    case Kind::Compressed: return false;
    default: return kFormats.at(table_index()).storage;
  }
}

std::uint32_t TextureFormat::block_size_in_bytes() const {
  const FormatRow& row = kFormats.at(table_index());
  if (row.block_bytes == 0) TAVIK_PANIC("not implemented: Super compressed textures don't have a format size");
  return row.block_bytes;
}

std::uint64_t TextureFormat::row_size_in_bytes(std::uint32_t width) const {
  const std::uint64_t blocks_across = is_block_compressed() ? div_ceil(width, 4) : width;
  return blocks_across * block_size_in_bytes();
}

std::uint64_t TextureFormat::aligned_row_pitch(std::uint32_t width) const {
  return align_up(row_size_in_bytes(width), kTextureRowPitchAlignment);
}

std::uint64_t TextureFormat::aligned_slice_size(std::uint32_t width, std::uint32_t height) const {
  if (kind_ == Kind::SuperCompressed) {
    TAVIK_PANIC(
        "not yet implemented: We currently do not support super compressed texture usage on the GPU. Thus, "
        "calculating the size of a super compressed texture is also not supported.");
  }
  const std::uint64_t rows = is_block_compressed() ? div_ceil(height, 4) : height;
  return rows * aligned_row_pitch(width);
}

std::uint64_t TextureFormat::size_in_bytes(std::uint32_t width, std::uint32_t height) const {
  if (width == 0 || height == 0) return 0;
  const std::uint64_t rows = is_block_compressed() ? div_ceil(height, 4) : height;
  return row_size_in_bytes(width) * rows;
}

std::uint64_t TextureFormat::footprint_size_in_bytes(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t depth) const {
  // An empty extent has no last row to leave unpadded; without this guard the
  // subtraction below would wrap around.
  if (width == 0 || height == 0 || depth == 0) return 0;
  return depth * aligned_slice_size(width, height) - (aligned_row_pitch(width) - row_size_in_bytes(width));
}

std::expected<std::uint8_t, TextureFormat::ChannelCountError> TextureFormat::channel_count() const {
  const FormatRow& row = kFormats.at(table_index());
  switch (row.channels) {
    case Channels::Count: return row.channel_count;
    case Channels::Depth: TAVIK_PANIC("not yet implemented: Depth textures don't support channels");
    case Channels::Planar: return std::unexpected(ChannelCountError{"NV12 is planar; query its planes individually"});
    case Channels::None: break;
  }
  return std::unexpected(ChannelCountError{"Super compressed textures do not have channels"});
}

std::string channel_count_error_text(const TextureFormat::ChannelCountError& error) {
  return fmt::format("Texture format {} does not support channel counting queries", error.reason);
}

MipExtent mip_extent(std::uint32_t width, std::uint32_t height, std::uint32_t level) {
  const auto shifted = [level](std::uint32_t extent) { return level >= 32 ? 0u : extent >> level; };
  return {std::max(1u, shifted(width)), std::max(1u, shifted(height))};
}

std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t largest = std::max(width, height);
  return largest == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(largest));
}

TextureFormat transcode_target(const TranscodeProfile& profile, BlockCompressionFamily family,
                               bool allow_block_compression) {
  TAVIK_ASSERT(profile.profile_class <= 9, "texture profile class {} is outside 0-9", profile.profile_class);
  if (profile.profile_class == 9) {
    if (!profile.explicit_format) tavik_foundation::panic_missing_value();
    return *profile.explicit_format;
  }
  const bool srgb = profile.profile_class <= 1;
  if (!allow_block_compression) return srgb ? TextureFormat::R8g8b8a8UnormSrgb : TextureFormat::R8g8b8a8Unorm;
  if (family == BlockCompressionFamily::Etc2) {
    return TextureFormat::compressed(srgb ? CompressedFormat::Etc2EacRgbaSrgb : CompressedFormat::Etc2EacRgbaLinear);
  }
  switch (profile.profile_class) {
    case 0:
    case 1: return TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
    case 4: return TextureFormat::compressed(CompressedFormat::Bc4R);
    case 5:
    case 6:
    case 8: return TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear);
    default: return TextureFormat::compressed(CompressedFormat::Bc5Rg);  // classes 2, 3, 7
  }
}

}  // namespace tavik_render_backend_api_types
