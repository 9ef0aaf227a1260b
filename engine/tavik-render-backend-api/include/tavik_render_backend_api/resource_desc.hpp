#pragma once
// Descriptions of the buffers and textures renderers ask the device for:
// memory location, usage, texture format and extent, clear value, sample
// count; texture boxes of one mip; and the checks and upload-size arithmetic
// both back ends run on them. Plain values; the queries are pure except that a
// size query for a missing mip logs.

#include <tavik_render_backend_api_types/bit_flags.hpp>
#include <tavik_render_backend_api_types/texture_format.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_render_backend_api/video.hpp"

namespace tavik_render_backend_api {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::MustQuerySupportFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;
using tavik_render_backend_api_types::TextureFormat;

class Texture;

enum class MemoryLocation : std::uint8_t { Unknown, GpuOnly, CpuToGpu, GpuToCpu };
// "Unknown", "GpuOnly", "CpuToGpu", "GpuToCpu".
std::string_view location_name(MemoryLocation location);

enum class BufferUsage : std::uint8_t {
  Storage,
  ConstantBuffer,
  IndexBuffer,
  VertexBuffer,
  IndirectArgs,
  AccelerationStructure,
  ScratchBuild,
  ShaderBindingTable,
  WriteImmediateBuffer,
  VideoDecodeSrc,
};

// The size and name of a buffer are separate arguments of its creation.
struct BufferCreateDesc {
  MemoryLocation location = MemoryLocation::GpuOnly;
  BufferUsage usage = BufferUsage::Storage;
  friend constexpr bool operator==(const BufferCreateDesc&, const BufferCreateDesc&) = default;
};

// Both back ends refuse buffers above this size.
inline constexpr std::uint64_t kMaxBufferSizeInBytes = 2'147'483'647;
// Ends the program with "Buffer size <size> for buffer <name> exceeded limit of 2,147,483,647 bytes".
void require_buffer_size_within_limit(std::string_view name, std::uint64_t size_in_bytes);

enum class TextureType : std::uint8_t { Type1d, Type2d, Type3d, TypeCube };

enum class TextureUsage : std::uint32_t {
  None = 0,
  STORAGE = 1,
  SAMPLED = 2,
  DEPTH = 4,
  STENCIL = 8,
  RENDER_TARGET = 16,
  VIDEO_DECODE_OUTPUT = 32,
  VIDEO_DECODE_REFERENCE = 64,
};
TAVIK_BIT_FLAGS(TextureUsage)
using tavik_render_backend_api_types::contains_all;
using tavik_render_backend_api_types::contains_any;
std::string flags_text(TextureUsage usage);

struct ColorClearValue {
  float rgba[4] = {0, 0, 0, 0};
  friend bool operator==(const ColorClearValue&, const ColorClearValue&) = default;
};
struct DepthClearValue {
  float depth = 0;
  std::uint8_t stencil = 0;
  friend bool operator==(const DepthClearValue&, const DepthClearValue&) = default;
};
using ClearValue = std::variant<ColorClearValue, DepthClearValue>;

enum class Msaa : std::uint8_t { None, SampleCount2, SampleCount4, SampleCount8 };

struct TextureCreateDesc {
  TextureType texture_type = TextureType::Type2d;
  MemoryLocation location = MemoryLocation::GpuOnly;
  TextureUsage usage = TextureUsage::SAMPLED;
  TextureFormat format = TextureFormat::R8g8b8a8Unorm;
  std::vector<TextureFormat> castable_formats;  // further formats the texture may be viewed as
  std::optional<ClearValue> clear_value;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth = 1;  // of a 3D texture; 1 otherwise
  std::uint32_t mip_levels = 1;
  Msaa msaa = Msaa::None;
  std::optional<VideoProfile> video_profile;

  // The first rule the description breaks, as its message.
  std::expected<void, std::string_view> validate() const;

  // Layers of the image: a cube has one per face, every other type has one.
  std::uint32_t array_layers() const;
  // Bytes of one layer of one mip in the linear upload layout (rows at 256-byte
  // multiples, last row unpadded). A mip that does not exist logs an error and gives 0.
  std::uint64_t mip_level_size_in_bytes(std::uint32_t mip_level) const;
  // One staging allocation holding every (mip, layer) image, mip-major: for each
  // mip, each layer in turn, every image starting at a 512-byte multiple.
  std::uint64_t size_in_bytes() const;
  // Where the first layer of each mip starts in that allocation.
  std::uint64_t mip_level_offset_in_bytes(std::uint32_t mip_level) const;

  // "TextureCreateDesc { texture_type: Type2d, location: GpuOnly, ... }".
  std::string debug_text() const;

  friend bool operator==(const TextureCreateDesc&, const TextureCreateDesc&) = default;
};

// The checks both back ends run when creating a texture: `validate` (logged as
// "TextureCreateDesc invalid for `<name>`: <message>", then the program ends)
// and the refusal of castable formats for planar textures.
void require_valid_texture_desc(std::string_view name, const TextureCreateDesc& desc);

// The index in `castable_formats` of the view format a caller asks for.
// Panics when the texture has no castable formats or not this one (sub-formats
// must match too).
std::size_t castable_format_index(const TextureCreateDesc& desc, TextureFormat format);

// A region of one mip level; the maximum corner is exclusive.
struct TextureBox {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t front = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  std::uint32_t back = 0;

  // The whole extent of one mip of a texture; a mip past the last ends the program.
  static TextureBox from_mip(const Texture& texture, std::uint32_t mip_level);
  static TextureBox from_mip(const TextureCreateDesc& desc, std::uint32_t mip_level);

  // Texels in the box times the format's block size (texels, not 4x4 blocks,
  // for every format).
  std::uint64_t size_in_bytes(TextureFormat format) const;

  friend constexpr bool operator==(const TextureBox&, const TextureBox&) = default;
};

}  // namespace tavik_render_backend_api
