// The wavefront tracer's neural materials on lavapipe (validation and
// synchronization checks on), 64×64, two bounces: a floor under a uniform sky
// and a slanted sun, its diffuse-specular record a white base over an sRGB
// checker map of two colours far apart, which the tracer reads as a
// Lambertian surface at texture coordinates (x, z). The frame traced with that
// record is first held to the CPU's reading of the same surface (sun and sky
// light times the cell's colour), so the reference is the material the
// network was fitted to; then the frame traced with a neural material fitted
// to it by `fit_neubtf` in the floor's place agrees with it to a mean
// relative error that a black, flat or unshaded frame cannot reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <optional>
#include <string>

#include "tavik_neubtf/neubtf.hpp"
#include "tavik_neubtf/neubtf_fit.hpp"
#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_wavefront_path_tracer/testing/wavefront_frames.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"
#include "wavefront_tracer_test.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace testing = tavik_path_tracer::testing;
using testing::Camera;
using testing::kPixels;

// The fitted grid holds one texel per checker cell and is read at the nearest
// texel; the record's map holds each cell as kBlock × kBlock texels, so that
// its bilinear filter blends two cells only within a texel of their edge.
constexpr std::uint32_t kCells = 8;
constexpr std::uint32_t kBlock = 16;
std::array<std::uint8_t, 4> cell_colour(std::uint32_t x, std::uint32_t y) {
  return (x + y) % 2 == 0 ? std::array<std::uint8_t, 4>{60, 50, 40, 255}
                          : std::array<std::uint8_t, 4>{220, 200, 170, 255};
}

// The record's Lambertian base: its colour over π, the light's cosine included.
tavik_neubtf::Float3 lambertian(const tavik_neubtf::Float3& base, const tavik_neubtf::Float3& n,
                                const tavik_neubtf::Float3&, const tavik_neubtf::Float3& l) {
  const float cosine = std::max(n[0] * l[0] + n[1] * l[1] + n[2] * l[2], 0.0f) / testing::kPi;
  return {base[0] * cosine, base[1] * cosine, base[2] * cosine};
}

class NeuBtfShadingGpuTest : public tavik_wavefront_path_tracer::testing::WavefrontTracerTest {
 protected:
  // One frame; with `neural`, the floor's mesh part (part 0) is shaded by it.
  std::vector<glm::vec3> frame(const Camera& camera, const std::shared_ptr<const tavik_neubtf::NeuBtf>& neural) {
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    const std::vector<std::uint32_t> lookup_words{1, 0};
    const rg::RenderGraphBuffer lookup =
        graph.create_buffer_from_data(rg::DebugName::borrowed("neural lookup"), api::MemoryLocation::CpuToGpu,
                                      api::BufferUsage::Storage, std::span<const std::uint32_t>(lookup_words));
    const std::shared_ptr<const tavik_neubtf::NeuBtf> list[1] = {neural};
    const tavik_wavefront_path_tracer::testing::NeuralMaterials materials{
        .materials = neural ? std::span(list) : std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>>(),
        .lookup = &lookup};
    std::optional<WavefrontAccumulation> accumulation;
    const rg::RenderGraphTexture output = tavik_wavefront_path_tracer::testing::record_wavefront_frame(
        graph, shaders(), *scene, *tracer_, accumulation, camera.view(), trace_frame(kFrame, 2, true, 0, 1), materials);
    return run_and_read_rgb(std::move(graph), output);
  }

  static constexpr std::uint32_t kFrame = 9;
};

TEST_F(NeuBtfShadingGpuTest, AFittedNeuralFloorIsShadedAsTheAnalyticFloorItWasFittedTo) {
  tavik_neubtf::AlbedoImage cells{kCells, kCells, std::vector<std::byte>(4 * kCells * kCells)};
  for (std::uint32_t i = 0; i < kCells * kCells; ++i)
    std::memcpy(cells.pixels.data() + 4 * i, cell_colour(i % kCells, i / kCells).data(), 4);
  const auto fitted = tavik_neubtf::fit_neubtf("fitted floor", {cells, {0.0f, 1.0f, 0.0f}, lambertian});
  ASSERT_TRUE(fitted.has_value()) << fitted.error().message;
  auto neural = tavik_neubtf::NeuBtf::create_networks(fitted->asset, *store_, device());
  ASSERT_TRUE(neural.has_value()) << neural.error().message;

  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8UnormSrgb;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = desc.height = kCells * kBlock;
  const std::shared_ptr<api::Texture> map =
      texture_from_texels("base colour map", desc, [](std::uint32_t x, std::uint32_t y) {
        const std::array<std::uint8_t, 4> c = cell_colour(x / kBlock, y / kBlock);
        return std::vector<std::uint8_t>(c.begin(), c.end());
      });
  std::vector<testing::Triangle> floor;
  testing::add_box(floor, glm::vec3(-6.0f, 0.0f, -6.0f), glm::vec3(6.0f, 0.0f, 6.0f), 0x08);
  testing::Lighting light;
  light.albedo = {255, 255, 255};
  light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  light.base_color_map = map->render_handle().index();
  light.sky = std::array<std::uint8_t, 3>{90, 100, 120};
  light.sun_direction = glm::normalize(glm::vec3(0.3f, 0.9f, -0.2f));
  light.sun_color = glm::vec3(testing::kPi);
  use_scene(floor, light);
  const Camera camera = Camera::looking(glm::vec3(0.1f, 1.2f, -0.8f), glm::vec3(0.0f, 0.0f, 0.1f));

  const std::vector<glm::vec3> analytic = frame(camera, nullptr);
  const std::vector<glm::vec3> shaded = frame(camera, *neural);
  ASSERT_EQ(analytic.size(), kPixels);
  ASSERT_EQ(shaded.size(), kPixels);

  // The record's frame is the surface the network was fitted to: every
  // pixel's hit reflects the sun and the sky by its cell's linear colour.
  // Pixels within a map texel of a cell's edge, where the filter blends the
  // cells, are left out; a continuation that escapes into the sun's cone
  // sees no sky, as a few pixels' continuations do.
  std::size_t compared = 0, off = 0, dark = 0, bright = 0;
  std::string first_off;
  const auto expected = [&](std::uint32_t p) -> std::optional<glm::vec3> {
    const auto [origin, direction] = camera.ray(p, kFrame);
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(floor, origin, direction);
    if (hit.t < 0.0f) return glm::vec3(-1.0f);
    const glm::vec3 at = origin + direction * hit.t;
    const glm::vec2 cell = glm::fract(glm::vec2(at.x, at.z)) * float(kCells);
    const glm::vec2 inside = glm::fract(cell) * float(kBlock);
    if (glm::any(glm::lessThan(inside, glm::vec2(1.0f))) ||
        glm::any(glm::greaterThan(inside, glm::vec2(kBlock - 1.0f))))
      return std::nullopt;
    const std::array<std::uint8_t, 4> c = cell_colour(std::uint32_t(cell.x), std::uint32_t(cell.y));
    const glm::vec3 base(tavik_neubtf::srgb_to_linear(c[0]), tavik_neubtf::srgb_to_linear(c[1]),
                         tavik_neubtf::srgb_to_linear(c[2]));
    return base * (glm::dot(hit.normal, light.sun_direction) + light.sky_value());
  };
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    const std::optional<glm::vec3> want = expected(p);
    if (!want) continue;
    ASSERT_GE(want->r, 0.0f) << "the floor fills the view";
    ++compared;
    (want->r < 0.2f ? dark : bright) += 1;
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(analytic[p][c] - (*want)[c]) <= 0.01f * (*want)[c] + 1e-3f;
    if (!near && off++ < 3) {
      first_off += " pixel " + std::to_string(p) + ": " + std::to_string(analytic[p].r) + ", not " +
                   std::to_string(want->r) + ";";
    }
  }
  EXPECT_LE(off, compared / 100) << "pixels of the record's frame off the surface's reading:" << first_off;
  // Both colours of the map fill much of the view, so a flat frame is far off.
  EXPECT_GT(compared, kPixels * 3 / 4);
  EXPECT_GT(dark, kPixels / 5);
  EXPECT_GT(bright, kPixels / 5);

  // The same pixels of the neural frame: the fitted grid's cells are the
  // map's cells away from their edges.
  double error = 0.0, total = 0.0;
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    if (!expected(p)) continue;
    for (int c = 0; c < 3; ++c) {
      error += std::abs(shaded[p][c] - analytic[p][c]);
      total += analytic[p][c];
    }
  }
  EXPECT_LT(error / total, 0.02) << "mean relative error of the neural floor (the fit's own: " << fitted->relative_error
                                 << ")";
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
