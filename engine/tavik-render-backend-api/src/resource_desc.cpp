/*
 * Checks texture and buffer descriptions and works out where each mip lies in a linear layout.
 * Offsets and the total size both come from one walk over mips and layers, so they agree on
 * padding. The mip extents used there also give the boxes built by TextureBox::from_mip. Rule
 * breaches come back from validate as text, which require_valid_texture_desc logs and turns into a
 * panic.
 */
#include "tavik_render_backend_api/resource_desc.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>

#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_render_backend_api {
namespace {

constexpr std::string_view kLogTarget = "tavik_render_backend_api";

// Each value is a single bit, so a combined usage can be matched against the rows one by one.
constexpr tavik_render_backend_api_types::FlagName kTextureUsageNames[] = {
    {1, "STORAGE"},
    {2, "SAMPLED"},
    {4, "DEPTH"},
    {8, "STENCIL"},
    {16, "RENDER_TARGET"},
    {32, "VIDEO_DECODE_OUTPUT"},
    {64, "VIDEO_DECODE_REFERENCE"},
};

// Halves the extent per level, rounding down, and stops at 1: an extent of 5 gives 5, 2, 1, 1.
// Levels of 32 and up are handled apart because shifting a 32-bit value that far is undefined.
std::uint32_t mip_dimension(std::uint32_t extent, std::uint32_t level) {
  return std::max(1u, level >= 32 ? 0u : extent >> level);
}

std::string_view texture_type_name(TextureType type) {
  switch (type) {
    case TextureType::Type1d: return "Type1d";
    case TextureType::Type2d: return "Type2d";
    case TextureType::Type3d: return "Type3d";
    case TextureType::TypeCube: return "TypeCube";
  }
  return "?";
}

std::string_view msaa_name(Msaa msaa) {
  switch (msaa) {
    case Msaa::None: return "None";
    case Msaa::SampleCount2: return "SampleCount2";
    case Msaa::SampleCount4: return "SampleCount4";
    case Msaa::SampleCount8: return "SampleCount8";
  }
  return "?";
}

std::string clear_value_text(const std::optional<ClearValue>& value) {
  if (!value) return "None";
  if (const auto* color = std::get_if<ColorClearValue>(&*value)) {
    return fmt::format("Some(Color {{ rgba: [{}, {}, {}, {}] }})", color->rgba[0], color->rgba[1], color->rgba[2],
                       color->rgba[3]);
  }
  // std::get throws if the variant holds something else, so a third kind of clear value would need
  // its own branch above.
  const auto& depth = std::get<DepthClearValue>(*value);
  return fmt::format("Some(Depth {{ depth: {}, stencil: {} }})", depth.depth, depth.stencil);
}

}  // namespace

std::string_view location_name(MemoryLocation location) {
  switch (location) {
    case MemoryLocation::Unknown: return "Unknown";
    case MemoryLocation::GpuOnly: return "GpuOnly";
    case MemoryLocation::CpuToGpu: return "CpuToGpu";
    case MemoryLocation::GpuToCpu: return "GpuToCpu";
  }
  return "?";
}

void require_buffer_size_within_limit(std::string_view name, std::uint64_t size_in_bytes) {
  // A size equal to the limit is accepted. The message spells the limit out, so it has to change
  // along with the constant.
  if (size_in_bytes > kMaxBufferSizeInBytes) {
    TAVIK_PANIC("Buffer size {} for buffer {} exceeded limit of 2,147,483,647 bytes", size_in_bytes, name);
  }
}

std::string flags_text(TextureUsage usage) {
  return tavik_render_backend_api_types::flags_text(std::to_underlying(usage), kTextureUsageNames);
}

// Returns the first broken rule. The messages are string literals, so the returned view stays
// valid after the description is gone.
std::expected<void, std::string_view> TextureCreateDesc::validate() const {
  if (contains_all(usage, TextureUsage::STORAGE)) {
    const bool storage = format.supports_storage() ||
                         std::ranges::any_of(castable_formats, [](TextureFormat f) { return f.supports_storage(); });
    if (!storage) {
      return std::unexpected(
          "`TextureUsage::STORAGE` flag was specified, but neither the main format or any castable format provided "
          "supports this operation");
    }
  }
  if (contains_all(usage, TextureUsage::RENDER_TARGET)) {
    if (contains_any(usage, TextureUsage::DEPTH | TextureUsage::STENCIL)) {
      return std::unexpected("Cannot combine TextureUsage RENDER_TARGET with DEPTH nor STENCIL");
    }
    if (texture_type != TextureType::Type2d) {
      return std::unexpected("Expecting 2D TextureType when the usage is `RENDER_TARGET`");
    }
    // A render target must have a colour clear value. For depth or stencil below it may be left
    // out, but must be of the depth kind if given.
    if (!clear_value || !std::holds_alternative<ColorClearValue>(*clear_value)) {
      return std::unexpected("Expecting `Color` clear value when the usage is `RENDER_TARGET`");
    }
  } else if (contains_any(usage, TextureUsage::DEPTH | TextureUsage::STENCIL)) {
    if (texture_type != TextureType::Type2d) {
      return std::unexpected("Expecting 2D TextureType when the usage is `DEPTH` or `STENCIL`");
    }
    if (clear_value && !std::holds_alternative<DepthClearValue>(*clear_value)) {
      return std::unexpected("Expecting `Depth` clear value when the usage is `DEPTH` or `STENCIL`");
    }
  }
  return {};
}

// Size of one image of the mip; a cube's six faces are not multiplied in. A level that does not
// exist is logged and gives 0 rather than a panic.
std::uint64_t TextureCreateDesc::mip_level_size_in_bytes(std::uint32_t mip_level) const {
  if (mip_level >= mip_levels) {
    TAVIK_ERROR(kLogTarget, "Trying to query a size of mip_level that does not exist in this texture");
    return 0;
  }
  const std::uint32_t w = mip_dimension(width, mip_level);
  const std::uint32_t h = mip_dimension(height, mip_level);
  const std::uint32_t d = mip_dimension(depth, mip_level);
  return format.footprint_size_in_bytes(w, h, d);
}

std::uint32_t TextureCreateDesc::array_layers() const { return texture_type == TextureType::TypeCube ? 6 : 1; }

namespace {
std::uint64_t align_to_mip(std::uint64_t offset) {
  constexpr std::uint64_t alignment = tavik_render_backend_api_types::kTextureMipAlignment;
  // Rounds up to the next multiple and leaves exact multiples alone. If the alignment were 256, 0
  // would stay 0 and 1000 would become 1024.
  return (offset + alignment - 1) / alignment * alignment;
}

// End of the last image of the first `mip_count` mips, before any padding.
std::uint64_t end_of_mips(const TextureCreateDesc& desc, std::uint32_t mip_count) {
  std::uint64_t end = 0;
  // The second bound ends the walk at the last real mip, so a large mip_count costs nothing and
  // logs no errors.
  for (std::uint32_t level = 0; level < mip_count && level < desc.mip_levels; ++level) {
    // Layers are the inner loop: all faces of a cube's mip 0 come before its mip 1.
    for (std::uint32_t layer = 0; layer < desc.array_layers(); ++layer) {
      // Padding goes in front of an image, not behind it, which keeps it out of the final end.
      // With alignment 256 and images of 1000 and 250 bytes, the second starts at 1024 and the end
      // is 1274.
      end = align_to_mip(end) + desc.mip_level_size_in_bytes(level);
    }
  }
  return end;
}
}  // namespace

// The end of the earlier mips, rounded up, is where this one starts; mip 0 has none before it and
// starts at 0.
std::uint64_t TextureCreateDesc::mip_level_offset_in_bytes(std::uint32_t mip_level) const {
  return align_to_mip(end_of_mips(*this, mip_level));
}

// Without padding after the last image, so textures packed one after another need their own
// alignment.
std::uint64_t TextureCreateDesc::size_in_bytes() const { return end_of_mips(*this, mip_levels); }

std::string TextureCreateDesc::debug_text() const {
  std::string castable = "[";
  for (std::size_t i = 0; i < castable_formats.size(); ++i) {
    if (i != 0) castable += ", ";
    castable += castable_formats[i].name();
  }
  castable += "]";
  return fmt::format(
      "TextureCreateDesc {{ texture_type: {}, location: {}, usage: TextureUsage({}), format: {}, castable_formats: {}, "
      "clear_value: {}, width: {}, height: {}, depth: {}, mip_levels: {}, msaa: {}, video_profile: {} }}",
      texture_type_name(texture_type), location_name(location), flags_text(usage), format, castable,
      clear_value_text(clear_value), width, height, depth, mip_levels, msaa_name(msaa),
      video_profile ? "Some(..)" : "None");
}

void require_valid_texture_desc(std::string_view name, const TextureCreateDesc& desc) {
  if (const auto valid = desc.validate(); !valid) {
    // Logged as well as panicked, so the reason also appears under this log target.
    TAVIK_ERROR(kLogTarget, "TextureCreateDesc invalid for `{}`: {}", name, valid.error());
    TAVIK_PANIC("TextureCreateDesc invalid for `{}`: {}", name, valid.error());
  }
  // A separate rule from validate, so calling validate alone does not catch it.
  if (desc.format == TextureFormat::Nv12 && !desc.castable_formats.empty()) {
    TAVIK_PANIC("Texture `{}` in the planar format {} cannot have castable formats", name, desc.format);
  }
}

// Gives the position of the first match, so a format listed twice resolves to its lower index. An
// empty list or an absent format panics.
std::size_t castable_format_index(const TextureCreateDesc& desc, TextureFormat format) {
  TAVIK_ASSERT(!desc.castable_formats.empty(), "assertion failed: !self.desc.castable_formats.is_empty()");
  const auto found = std::ranges::find(desc.castable_formats, format);
  if (found == desc.castable_formats.end()) tavik_panic("Resource was not created with this castable format");
  return static_cast<std::size_t>(found - desc.castable_formats.begin());
}

TextureBox TextureBox::from_mip(const TextureCreateDesc& desc, std::uint32_t mip_level) {
  if (mip_level >= desc.mip_levels) tavik_panic("Cannot create texture box for mip which does not exist in texture");
  // The box starts at the origin, and its far edges are exclusive: a mip 4 texels wide has left 0
  // and right 4.
  return TextureBox{0,
                    0,
                    0,
                    mip_dimension(desc.width, mip_level),
                    mip_dimension(desc.height, mip_level),
                    mip_dimension(desc.depth, mip_level)};
}

TextureBox TextureBox::from_mip(const Texture& texture, std::uint32_t mip_level) {
  return from_mip(texture.desc(), mip_level);
}

std::uint64_t TextureBox::size_in_bytes(TextureFormat format) const {
  // An inverted box (maximum below minimum) holds nothing; unsigned
  // subtraction would otherwise report a huge region.
  const auto extent = [](std::uint32_t low, std::uint32_t high) -> std::uint64_t {
    return high > low ? high - low : 0;
  };
  // Each extent is already 64 bits wide, so the product does not wrap at 32: 4096 * 4096 * 256 is
  // exactly 2^32.
  return extent(left, right) * extent(top, bottom) * extent(front, back) * format.block_size_in_bytes();
}

}  // namespace tavik_render_backend_api
