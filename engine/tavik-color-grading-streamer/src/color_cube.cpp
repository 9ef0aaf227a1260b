/*
 * Checks, reads and writes archived colour-cube records and turns a record that has been read into
 * a 3D half-float texture. `ColorCube::load` finds the root record at the end of the payload,
 * reads it, and passes the result to `create_color_cube`, which compares edge with texel count,
 * converts the channels and uploads them. The reader validates nothing itself, so
 * `check_color_cube_asset` has to accept the bytes beforehand. The writer puts the root last,
 * which is where the loader looks for it.
 */
#include "tavik_color_grading_streamer/color_cube.hpp"

#include <fmt/format.h>

#include <bit>

#include "tavik_foundation/half.hpp"
#include "tavik_texture_asset/upload_layout.hpp"

namespace tavik_color_grading_streamer {
namespace {

using tavik_render_backend_api_types::TextureFormat;

// Byte offsets within the root record. The size takes four bytes at 16, so bytes 20 to 23 lie
// between it and the list at 24.
constexpr std::uint64_t kName = 0, kSize = 16, kData = 24;
constexpr std::size_t kTexelSize = 16;
// 65504, the largest finite half; 0x7C00, one above it, is infinity.
constexpr std::uint16_t kLargestHalf = 0x7BFF;
constexpr std::uint16_t kSignBit = 0x8000;
// Above this edge length size^3 no longer fits 64 bits.
constexpr std::uint64_t kLargestEdge = 2097152;

// Little-endian whatever the host: 0x0102 is stored as 02 01 00 00.
void put_u32(tavik_archive::Record& record, std::size_t at, std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  record.put_bytes(at, bytes);
}

}  // namespace

std::uint16_t color_cube_half(float value) {
  const std::uint16_t half = tavik_foundation::half_from_float(value);
  // Has to come before the clamp below, which keeps the sign: a negative NaN would otherwise end
  // up as 0xFBFF instead of 0x7BFF.
  if ((half & 0x7C00) == 0x7C00 && (half & 0x03FF) != 0) return kLargestHalf;  // NaN of either sign
  // Only the infinities are left here, including finite input that rounded up to one: 70000 gives
  // 0x7C00 and becomes 0x7BFF, -70000 gives 0xFC00 and becomes 0xFBFF.
  if ((half & ~kSignBit) > kLargestHalf) return (half & kSignBit) | kLargestHalf;
  return half;
}

// Covers the name and the texel list only. A record can pass with a size that disagrees with its
// texel count; `create_color_cube` refuses that later.
tavik_archive::Check check_color_cube_asset(tavik_archive::Validator& validator, std::uint64_t root) {
  if (auto name = tavik_archive::in_field(validator.text(root + kName, root), "ArchivedColorCubeAsset", "name");
      !name) {
    return name;
  }
  auto data = validator.plain_list(root + kData, kTexelSize, root);
  if (!data) return tavik_archive::in_field(std::unexpected(std::move(data.error())), "ArchivedColorCubeAsset", "data");
  return {};
}

ColorCubeAsset read_color_cube_asset(tavik_archive::ByteSpan bytes, std::uint64_t root) {
  ColorCubeAsset cube;
  cube.name = std::string(tavik_archive::load_text(bytes, root + kName));
  cube.size = tavik_archive::load_u32(bytes, root + kSize);
  const tavik_archive::Block block = tavik_archive::load_list(bytes, root + kData);
  cube.data.resize(block.count);
  for (std::uint64_t texel = 0; texel < block.count; ++texel) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
      // Channel 2 of texel 5 is read at 5 * 16 + 4 * 2 = 88 bytes past the start of the list.
      cube.data[texel][channel] =
          std::bit_cast<float>(tavik_archive::load_u32(bytes, block.position + texel * kTexelSize + 4 * channel));
    }
  }
  return cube;
}

tavik_archive::Bytes write_color_cube_asset(const ColorCubeAsset& cube) {
  tavik_archive::Writer writer;
  const auto name = writer.prepare_text(cube.name);
  std::vector<std::uint8_t> texels(cube.data.size() * kTexelSize);
  for (std::size_t texel = 0; texel < cube.data.size(); ++texel) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(cube.data[texel][channel]);
      for (std::size_t byte = 0; byte < 4; ++byte) {
        texels[texel * kTexelSize + 4 * channel + byte] = static_cast<std::uint8_t>(bits >> (8 * byte));
      }
    }
  }
  // The second argument counts texels, not bytes: a cube of edge 2 passes 128 bytes with a count
  // of 8.
  const tavik_archive::Block data = writer.write_bytes(texels, cube.data.size());
  tavik_archive::Record root(writer, kColorCubeAssetSize);
  root.put_text(kName, name);
  put_u32(root, kSize, cube.size);
  root.put_list(kData, data);
  root.commit();
  return std::move(writer).finish();
}

std::expected<ColorCube, std::string> create_color_cube(const ColorCubeAsset& cube,
                                                        const tavik_asset_streamer::LoadSettings& settings) {
  const std::uint64_t edge = cube.size;
  // Zero is refused by name because 0^3 would match an empty list. The upper bound is tested
  // before the multiplication: 2097152 is 2^21, whose cube 2^63 still fits.
  if (edge == 0 || edge > kLargestEdge || edge * edge * edge != cube.data.size()) {
    return std::unexpected(fmt::format("colour cube `{}` of size {} holds {} texels instead of {}", cube.name,
                                       cube.size, cube.data.size(), edge <= kLargestEdge ? edge * edge * edge : 0));
  }
  std::vector<std::uint8_t> halves;
  halves.reserve(cube.data.size() * 8);
  for (const auto& texel : cube.data) {
    for (const float channel : texel) {
      const std::uint16_t half = color_cube_half(channel);
      halves.push_back(static_cast<std::uint8_t>(half));
      halves.push_back(static_cast<std::uint8_t>(half >> 8));
    }
  }
  tavik_render_backend_api::TextureCreateDesc desc;
  desc.texture_type = tavik_render_backend_api::TextureType::Type3d;
  desc.location = tavik_render_backend_api::MemoryLocation::GpuOnly;
  desc.usage = tavik_render_backend_api::TextureUsage::SAMPLED;
  desc.format = TextureFormat::R16g16b16a16Sfloat;
  desc.width = desc.height = desc.depth = cube.size;
  desc.mip_levels = 1;
  const auto upload =
      tavik_texture_asset::prepare_data_for_upload(halves, cube.size, cube.size, cube.size, desc.format);
  // Reached only by cubes that passed the count check, so a refused one takes no budget. The
  // charge is the laid-out upload, row padding included, not the size of `halves`.
  if (settings.budget) settings.budget->acquire(upload.size());
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(upload.data()), upload.size());
  auto texture = settings.resources->create_texture_with_data(cube.name, desc, bytes);
  return ColorCube{std::move(desc), std::move(texture)};
}

std::expected<void, std::string> ColorCube::load(tavik_archive::ByteSpan payload,
                                                 const tavik_content_addressable_storage::Cid& cid,
                                                 tavik_asset_streamer::StreamingContext& context) {
  // Tested first because `create_color_cube` dereferences `resources` without looking.
  if (!context.settings().resources) {
    return std::unexpected(std::string("the streaming context creates no GPU resources"));
  }
  auto cube = create_color_cube(read_color_cube_asset(payload, payload.size() - kRootSize), context.settings());
  if (!cube) return std::unexpected(std::move(cube.error()));
  context.loading_asset(cid, std::move(*cube));
  return {};
}

}  // namespace tavik_color_grading_streamer
