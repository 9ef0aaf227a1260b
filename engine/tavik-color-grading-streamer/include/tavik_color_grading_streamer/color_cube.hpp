#pragma once
// Colour cubes: three-dimensional colour-grading lookup tables. The loader
// turns the archived cube (edge length and size^3 texels of four f32, rows
// then slices) into a 3D `R16g16b16a16Sfloat` texture within the frame's
// byte budget; colour grading samples it. Loads run on IO threads and fail by
// the streamer's failed-load policy.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_color_grading_streamer {

inline constexpr std::size_t kColorCubeAssetSize = 40;

// Owned form of the archived record.
struct ColorCubeAsset {
  std::string name;
  std::uint32_t size = 0;
  std::vector<std::array<float, 4>> data;
};

tavik_archive::Check check_color_cube_asset(tavik_archive::Validator& validator, std::uint64_t root);
ColorCubeAsset read_color_cube_asset(tavik_archive::ByteSpan bytes, std::uint64_t root);
tavik_archive::Bytes write_color_cube_asset(const ColorCubeAsset& cube);

// One f32 as a half float rounded to nearest even, limited to the finite
// range: beyond +-65504 (infinities included) it is +-65504, NaN is +65504.
std::uint16_t color_cube_half(float value);

struct ColorCube {
  static constexpr std::string_view kTypePath = "tavik_color_grading_streamer::ColorCube";
  static constexpr std::size_t kRootSize = kColorCubeAssetSize;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root) {
    return check_color_cube_asset(validator, root);
  }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload,
                                               const tavik_content_addressable_storage::Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  tavik_render_backend_api::TextureCreateDesc desc;
  std::shared_ptr<tavik_render_backend_api::Texture> texture;
};

// The texture of `cube`, or why it cannot be made (a texel count other than size^3).
std::expected<ColorCube, std::string> create_color_cube(const ColorCubeAsset& cube,
                                                        const tavik_asset_streamer::LoadSettings& settings);

}  // namespace tavik_color_grading_streamer
