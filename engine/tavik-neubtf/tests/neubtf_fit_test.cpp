// A material fitted to an analytic surface, read back through the material
// reader and evaluated as the shaders do (grid texel, networks, the light's
// cosine), lights the surface as the analytic model does, and its offset
// network moves no coordinate.
#include "tavik_neubtf/neubtf_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tavik_foundation/half.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_neubtf {
namespace {

namespace nm = tavik_neural_material_api;

// A 4 x 4 colour map of two stones far apart in colour.
AlbedoImage two_stone_map() {
  // 16 texels of 4 bytes each make the 64 bytes.
  AlbedoImage image{4, 4, std::vector<std::byte>(64)};
  for (std::uint32_t i = 0; i < 16; ++i) {
    // Texels alternate like a chessboard: i = 5 is x 1, y 1, sum 2, dark; i = 6 is x 2, y 1, sum
    // 3, light.
    const bool dark = ((i % 4) + (i / 4)) % 2 == 0;
    const std::array<std::uint8_t, 4> p =
        dark ? std::array<std::uint8_t, 4>{60, 50, 40, 255} : std::array<std::uint8_t, 4>{220, 200, 170, 255};
    std::memcpy(image.pixels.data() + 4 * i, p.data(), 4);
  }
  return image;
}

// Reads one texel of the grid's first texture as four floats. The width must be the texture's own,
// because the row pitch is derived from it.
std::array<float, 4> grid_texel(const nm::MipGridSampleAsset& grid, std::uint32_t width, std::uint32_t x,
                                std::uint32_t y) {
  const std::uint64_t pitch = tavik_render_backend_api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(width);
  std::array<float, 4> texel{};
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint16_t h = 0;
    // Rows start at multiples of the aligned pitch, not of width * 8. Within a row a texel is four
    // 2-byte halves, so x = 2, c = 1 sits 18 bytes in.
    std::memcpy(&h, grid.input_textures[0].data() + y * pitch + (x * 4 + c) * 2, 2);
    texel[c] = tavik_foundation::float_from_half(h);
  }
  return texel;
}

TEST(NeuBtfFitTest, FittedMaterialLightsTheSurfaceAsTheAnalyticModel) {
  // The surface's lambda holds this by reference, so it has to outlive the fit.
  const DiffuseSpecular stone{.roughness = 0.7f};
  const Float3 n = {0.0f, 1.0f, 0.0f};
  AnalyticSurface surface{two_stone_map(), n,
                          [&](const Float3& base, const Float3& nn, const Float3& v, const Float3& l) {
                            return diffuse_specular_reflectance(stone, base, nn, v, l);
                          }};
  const auto fitted = fit_neubtf("stone", surface);
  ASSERT_TRUE(fitted.has_value()) << fitted.error().message;
  EXPECT_LT(fitted->relative_error, 0.15f);
  const auto read = read_neubtf_asset(fitted->asset);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  const SirenWeights main = siren_weights(read->main_net);
  SirenWeights offset = siren_weights(read->offset_net);
  // The offset network is evaluated with its own omega, while the main one keeps what
  // siren_weights returned.
  offset.omega = kOffsetOmega;

  // A constant seed keeps the engine's sequence the same from run to run.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto direction = [&] {
    // The height above the surface stays at 0.1 or more, so no direction is grazing or below the
    // horizon; r then completes a unit vector around the y axis, which is the normal.
    const float z = 0.1f + 0.9f * unit(random), phi = 6.2831853f * unit(random);
    const float r = std::sqrt(1.0f - z * z);
    return Float3{r * std::cos(phi), z, r * std::sin(phi)};
  };
  double error = 0.0, total = 0.0;
  for (int i = 0; i < 400; ++i) {
    // 400 samples over 16 texels visit each one 25 times; i = 6 gives x = 2, y = 1.
    const std::uint32_t x = i % 4, y = (i / 4) % 4;
    const Float3 l = direction(), v = direction();
    // The offset grid is read as a single texel, whatever x and y are.
    const std::array<float, 4> o = grid_texel(fitted->asset.offset_texture, 1, 0, 0);
    const std::vector<float> shift =
        evaluate_siren(offset, std::array<float, 7>{o[0], o[1], o[2], o[3], v[0], v[1], v[2]});
    ASSERT_EQ(shift.size(), 2u);
    // The comparison is exact: even a tiny shift would move the lookup coordinate.
    EXPECT_EQ(shift[0], 0.0f);
    EXPECT_EQ(shift[1], 0.0f);
    const std::array<float, 4> f = grid_texel(fitted->asset.main_texture, 4, x, y);
    const std::vector<float> out =
        evaluate_siren(main, std::array<float, 10>{f[0], f[1], f[2], f[3], l[0], l[1], l[2], v[0], v[1], v[2]});
    ASSERT_EQ(out.size(), 3u);
    const auto* pixel = reinterpret_cast<const std::uint8_t*>(surface.albedo.pixels.data()) + 4 * (y * 4 + x);
    const Float3 base{srgb_to_linear(pixel[0]), srgb_to_linear(pixel[1]), srgb_to_linear(pixel[2])};
    const Float3 expected = diffuse_specular_reflectance(stone, base, n, v, l);
    for (int c = 0; c < 3; ++c) {
      // The network's output leaves out the light's cosine, which is l[1] here because the normal
      // is +y. Negative outputs count as black.
      const double lit = std::max(out[c], 0.0f) * l[1];
      error += std::abs(lit - expected[c]);
      total += expected[c];
    }
  }
  // Dividing the summed error by the summed light keeps dark channels from dominating, as they
  // would in a mean of per-sample ratios.
  EXPECT_LT(error / total, 0.1) << "mean relative error of the lit colour";
  // The albedo is the colour map itself.
  const auto& albedo = std::get<nm::Standard>(fitted->asset.data).albedo_texture.texture;
  // Must stop the test on a mismatch, since the memcmp below reads albedo.size() bytes from both
  // sides.
  ASSERT_EQ(albedo.size(), surface.albedo.pixels.size());
  EXPECT_EQ(std::memcmp(albedo.data(), surface.albedo.pixels.data(), albedo.size()), 0);
}

// Each row breaks one condition only: the 0x4 map has the matching zero bytes, and the 2x2 map is
// one byte short of 2 * 2 * 4 = 16. The messages begin with the name given to the fit.
TEST(NeuBtfFitTest, RefusesMapsItCannotFit) {
  const Reflectance some = [](const Float3& base, const Float3&, const Float3&, const Float3&) { return base; };
  const struct {
    AlbedoImage image;
    Reflectance reflectance;
    const char* message;
  } cases[] = {
      {AlbedoImage{0, 4, {}}, some, "bad: a 0x4 colour map cannot be fitted"},
      {AlbedoImage{2, 2, std::vector<std::byte>(15)}, some, "bad: the colour map holds 15 bytes, 2x2 RGBA8 needs 16"},
      {AlbedoImage{2, 2, std::vector<std::byte>(16)}, nullptr, "bad: no reflectance to fit"},
  };
  for (const auto& c : cases) {
    // One step keeps the test short should a bad map be accepted.
    const auto fitted = fit_neubtf("bad", AnalyticSurface{c.image, {0.0f, 1.0f, 0.0f}, c.reflectance}, {.steps = 1});
    ASSERT_FALSE(fitted.has_value()) << c.message;
    EXPECT_EQ(fitted.error().message, c.message);
  }
}

}  // namespace
}  // namespace tavik_neubtf
