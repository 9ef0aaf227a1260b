// The wavefront tracer's passes on lavapipe (validation and synchronization
// checks on), 64×64, each frame's paths traced and resolved:
// - a closed box whose walls all emit E and reflect a: every path meets a
//   wall at each of its B bounces, so every pixel is E (1 + a + … + a^(B-1));
//   with two samples per pixel too, and with Russian roulette, that is the
//   image mean;
// - a white-sky furnace: a cube of albedo 1 under a uniform sky returns the
//   sky everywhere once the bounce off the cube is traced, and with a single
//   bounce the cube stays black while the sky shows around it;
// - an open box with a block in it under a sky and a sun, against a CPU path
//   tracer of the same arithmetic on the same random streams: after 32 frames
//   of 1 sample the accumulated 8 × 8 tile means lie within 4 standard errors
//   of the CPU's, and the image mean within 1 %; the pipeline tracer's image
//   of the same frames agrees with the wavefront's just as closely;
// - a closed box lit only by an emissive quad, sampled through the light
//   hierarchy or the light BVH, against the CPU doing the same and against
//   plain path tracing;
// - a floor under the sun whose base-colour map each tracer reads at its hits,
//   and as a virtual texture whose pages only the camera's hits ask for, each
//   at the level of its footprint;
// - a mirror floor (a smooth conductor, or smooth water over nothing) before
//   an emissive wall under a black sky: the wall's light shows where the
//   mirror direction meets it, scaled by the reflector's Fresnel term, and
//   nowhere else;
// - smooth water over an emissive bed at two depths: the bed's light, less
//   what the surface reflects, dimmed by the water's colour over the length
//   of the refracted path in it, in both tracers; then a bed lit from above
//   the water by the sun or an emitter, whose light the water dims on its
//   way down too;
// - a white-sky furnace over rough conductor floors: every pixel is at most
//   1, and the floor's tiles hold the lobe's directional albedo, integrated
//   on the CPU.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "tavik_material_system/packing.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"
#include "tavik_water_api/testing/scoped_transmittance.hpp"
#include "tavik_water_api/toggles.hpp"
#include "tavik_wavefront_path_tracer/testing/wavefront_frames.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"
#include "wavefront_tracer_test.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace testing = tavik_path_tracer::testing;
using tavik_wavefront_path_tracer::testing::record_wavefront_frame;
using testing::add_box;
using testing::Camera;
using testing::kPixels;
using testing::kSize;
using testing::Lighting;
using testing::mismatches;
using testing::Triangle;

class TracePathsGpuTest : public tavik_wavefront_path_tracer::testing::WavefrontTracerTest {
 protected:
  // One frame traced and resolved; the accumulation's red, green and blue per pixel.
  std::vector<glm::vec3> frame(const Camera& camera, std::uint32_t frame_counter, std::uint32_t bounces, bool reset,
                               std::uint32_t settings_flags = 0, std::uint32_t samples = 1) {
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    const rg::RenderGraphTexture output =
        record_frame(graph, *scene, camera, frame_counter, bounces, reset, settings_flags, samples);
    return run_and_read_rgb(std::move(graph), output);
  }

  // One frame traced and resolved over `scene`, recorded into `graph`.
  rg::RenderGraphTexture record_frame(rg::RenderGraph& graph, const testing::FrameScene& scene, const Camera& camera,
                                      std::uint32_t frame_counter, std::uint32_t bounces, bool reset,
                                      std::uint32_t settings_flags = 0, std::uint32_t samples = 1) {
    return record_wavefront_frame(graph, shaders(), scene, *tracer_, accumulation_, camera.view(),
                                  trace_frame(frame_counter, bounces, reset, settings_flags, samples));
  }

  // One service of `system`, then both tracers' frame over its virtual
  // textures (the pipeline tracer's where the device has pipeline ray
  // tracing), then a moment for the storage queue's readers.
  void trace_over_virtual_textures(tavik_virtual_texture::VirtualTextureSystem& system,
                                   tavik_asset_streamer::StorageQueue* queue,
                                   const tavik_path_tracer::PathTracer& pipeline_tracer, const Camera& camera,
                                   std::uint32_t frame_counter, std::uint32_t bounces) {
    namespace mb = tavik_scene_runtime_api::mesh_bindings;
    tavik_virtual_texture::testing::service_frame(device(), system, queue);
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    const auto bindings = system.gpu_bindings();
    ASSERT_TRUE(bindings && bindings->texture_count == 1);
    const mb::VirtualTextureSet set =
        mb::VirtualTextureSet::from_imported(tavik_virtual_texture::import_bindings(*bindings, graph));
    testing::TraceFrame frame = trace_frame(frame_counter, bounces, true, 0, 1);
    frame.virtual_textures = [&set](rg::PassBuilder pass) { return set.bind_to_pass(std::move(pass), true); };
    std::vector<rg::RenderGraphTexture> outputs;
    outputs.push_back(record_wavefront_frame(graph, shaders(), *scene, *tracer_, accumulation_, camera.view(), frame));
    if (device().capabilities().supports_pipeline_ray_tracing) {
      outputs.push_back(
          testing::record_pipeline_frame(graph, shaders(), *scene, pipeline_tracer, camera.view(), frame));
    }
    run_and_read_rgb(std::move(graph), outputs);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::optional<WavefrontAccumulation> accumulation_;
};

TEST_F(TracePathsGpuTest, EveryPathInAClosedEmittingBoxGathersTheSumOfItsBounces) {
  std::vector<Triangle> box;
  add_box(box, glm::vec3(-1.0f), glm::vec3(1.0f));
  Lighting light;
  light.albedo = {128, 96, 160};
  light.emission = {1.0f, 0.5f, 0.25f};
  // A surface that emits and reflects: only a diffuse-specular record holds both.
  light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  use_scene(box, light);
  const Camera camera = Camera::looking(glm::vec3(0.1f, 0.2f, -0.3f), glm::vec3(0.4f, -0.1f, 1.0f));
  const struct {
    std::uint32_t bounces;
    bool russian_roulette;  // then only the image mean is exact: paths end at random, reweighted
    std::uint32_t samples = 1;
  } cases[] = {{1, false}, {3, false, 2}, {6, true}};
  for (const auto& c : cases) {
    glm::vec3 expected(0.0f), weight(1.0f);
    for (std::uint32_t b = 0; b < c.bounces; ++b) {
      expected += weight * light.emission;
      weight *= light.albedo_value();
    }
    const std::vector<glm::vec3> rgb =
        frame(camera, 5, c.bounces, true, c.russian_roulette ? tavik_path_tracer::kRussianRouletteFlag : 0u, c.samples);
    ASSERT_EQ(rgb.size(), kPixels);
    const std::string what = "bounces " + std::to_string(c.bounces);
    if (!c.russian_roulette) {
      EXPECT_EQ(mismatches(rgb, [&](std::uint32_t) { return expected; }, 0.01f, what), 0u);
      continue;
    }
    glm::dvec3 mean(0.0);
    std::size_t ended_early = 0;
    for (const glm::vec3& value : rgb) {
      mean += glm::dvec3(value) / double(kPixels);
      ended_early += std::abs(value.r - expected.r) > 0.01f * expected.r ? 1 : 0;
    }
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(mean[ch], expected[ch], 0.01 * expected[ch]) << what << " channel " << ch;
    EXPECT_GT(ended_early, kPixels / 10) << "the roulette ends some paths";
  }
}

TEST_F(TracePathsGpuTest, AWhiteCubeUnderAWhiteSkyReturnsTheSkyOnceItsBounceIsTraced) {
  std::vector<Triangle> cube;
  add_box(cube, glm::vec3(-0.5f), glm::vec3(0.5f));
  Lighting light;
  light.albedo = {255, 255, 255};
  light.sky = std::array<std::uint8_t, 3>{255, 255, 255};
  use_scene(cube, light);
  const Camera camera = Camera::looking(glm::vec3(1.2f, 0.9f, -1.6f), glm::vec3(0.0f));
  std::vector<bool> on_cube(kPixels);
  std::size_t cube_pixels = 0;
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    const auto [origin, direction] = camera.ray(p, 9);
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(triangles_, origin, direction);
    on_cube[p] = hit.t >= 0.0f;
    cube_pixels += on_cube[p] ? 1 : 0;
  }
  ASSERT_GT(cube_pixels, kPixels / 8);
  ASSERT_LT(cube_pixels, kPixels * 7 / 8);
  const struct {
    std::uint32_t bounces;
    float cube;  // what a pixel on the cube shows
  } cases[] = {{1, 0.0f}, {2, 1.0f}, {4, 1.0f}};
  for (const auto& c : cases) {
    const std::vector<glm::vec3> rgb = frame(camera, 9, c.bounces, true);
    ASSERT_EQ(rgb.size(), kPixels);
    EXPECT_EQ(mismatches(
                  rgb, [&](std::uint32_t p) { return glm::vec3(on_cube[p] ? c.cube : 1.0f); }, 0.02f,
                  "bounces " + std::to_string(c.bounces)),
              0u);
  }
}

// A white cube under a white sky, one bounce: a camera ray that hits the cube
// ends there black, one that misses shows the sky. With alpha testing on,
// both tracers' rays pass through a cube whose alpha lies below its cutoff and
// show the sky behind it; an opaque cube, or alpha testing off, stays black.
TEST_F(TracePathsGpuTest, AlphaTestedRaysPassThroughCutOutTexelsInBothTracers) {
  std::vector<Triangle> cube;
  add_box(cube, glm::vec3(-0.5f), glm::vec3(0.5f));
  const Camera camera = Camera::looking(glm::vec3(1.2f, 0.9f, -1.6f), glm::vec3(0.0f));
  std::vector<bool> on_cube(kPixels);
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    const auto [origin, direction] = camera.ray(p, 9);
    on_cube[p] = rg::gpu_testing::cast_ray(cube, origin, direction).t >= 0.0f;
  }
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  const bool pipelines = device().capabilities().supports_pipeline_ray_tracing;
  constexpr std::uint32_t kAlphaTesting = tavik_path_tracer::kAlphaTestingFlag;
  constexpr std::uint32_t kPrimaryOnly = tavik_path_tracer::kPrimaryAlphaTestingOnlyFlag;
  const struct {
    float alpha;
    std::uint32_t flags;
    float cube;  // what a pixel on the cube shows
  } cases[] = {{0.25f, 0, 0.0f},
               {0.25f, kAlphaTesting, 1.0f},
               {0.25f, kAlphaTesting | kPrimaryOnly, 1.0f},
               {1.0f, kAlphaTesting, 0.0f}};
  for (const auto& c : cases) {
    Lighting light;
    light.albedo = {255, 255, 255};
    light.sky = std::array<std::uint8_t, 3>{255, 255, 255};
    light.alpha = c.alpha;
    light.alpha_cutoff = 0.5f;
    use_scene(cube, light);
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    std::vector<rg::RenderGraphTexture> outputs;
    outputs.push_back(record_frame(graph, *scene, camera, 9, 1, true, c.flags));
    if (pipelines)
      outputs.push_back(record_pipeline_frame(graph, *scene, *pipeline_tracer, camera, 9, 1, true, c.flags));
    const std::vector<std::vector<glm::vec3>> images = run_and_read_rgb(std::move(graph), outputs);
    ASSERT_EQ(images.size(), outputs.size());
    const std::string label = "alpha " + std::to_string(c.alpha) + ", flags " + std::to_string(c.flags);
    for (std::size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(mismatches(
                    images[i], [&](std::uint32_t p) { return glm::vec3(on_cube[p] ? c.cube : 1.0f); }, 0.02f,
                    (i == 0 ? "wavefront, " : "pipeline, ") + label),
                0u);
    }
  }
}

// A floor under a sun straight above it, one bounce, its base colour white
// times a 4 × 4 map of distinct texels: each tracer's pixel on the floor is
// the sun's light reflected by the map's texel at the hit, sampled as the
// raster passes sample it (linearly, repeating), not one colour for the map.
TEST_F(TracePathsGpuTest, BothTracersReflectTheSunWithTheMapsTexelAtEachHit) {
  constexpr std::uint32_t kMap = 4;
  const auto texel = [](std::uint32_t x, std::uint32_t y) {
    return glm::vec3(40 + 60 * x, 230 - 50 * y, 90 + 40 * ((x + 3 * y) % 4)) / 255.0f;
  };
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = desc.height = kMap;
  const std::shared_ptr<api::Texture> map =
      texture_from_texels("base colour map", desc, [&](std::uint32_t x, std::uint32_t y) {
        const glm::vec3 c = glm::round(texel(x, y) * 255.0f);
        return std::vector<std::uint8_t>{std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b), 255};
      });
  // The map's bilinear, repeating sample at texture coordinates `uv`.
  const auto sample = [&](glm::vec2 uv) {
    const glm::vec2 at = uv * float(kMap) - 0.5f;
    const glm::vec2 base = glm::floor(at), f = at - base;
    const auto wrapped = [&](float v) { return std::uint32_t(((int(v) % int(kMap)) + int(kMap)) % int(kMap)); };
    const auto t = [&](float dx, float dy) { return texel(wrapped(base.x + dx), wrapped(base.y + dy)); };
    return glm::mix(glm::mix(t(0, 0), t(1, 0), f.x), glm::mix(t(0, 1), t(1, 1), f.x), f.y);
  };

  std::vector<Triangle> floor;
  add_box(floor, glm::vec3(-6.0f, 0.0f, -6.0f), glm::vec3(6.0f, 0.0f, 6.0f), 0x08);
  Lighting light;
  light.albedo = {255, 255, 255};
  light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  light.base_color_map = map->render_handle().index();
  light.sun_direction = {0.0f, 1.0f, 0.0f};
  light.sun_color = glm::vec3(testing::kPi);
  use_scene(floor, light);
  const Camera camera = Camera::looking(glm::vec3(0.1f, 1.2f, -0.8f), glm::vec3(0.0f, 0.0f, 0.1f));
  constexpr std::uint32_t kFrame = 9;
  std::vector<glm::vec3> expected(kPixels, glm::vec3(0.0f));
  std::size_t on_floor = 0;
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    const auto [origin, direction] = camera.ray(p, kFrame);
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(floor, origin, direction);
    if (hit.t < 0.0f) continue;
    const glm::vec3 at = origin + direction * hit.t;
    expected[p] = sample(glm::vec2(at.x, at.z));
    ++on_floor;
  }
  ASSERT_EQ(on_floor, kPixels) << "the floor fills the view";

  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  rg::RenderGraph graph = new_graph();
  const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
  std::vector<rg::RenderGraphTexture> outputs;
  outputs.push_back(record_frame(graph, *scene, camera, kFrame, 1, true));
  if (device().capabilities().supports_pipeline_ray_tracing)
    outputs.push_back(record_pipeline_frame(graph, *scene, *pipeline_tracer, camera, kFrame, 1, true));
  const std::vector<std::vector<glm::vec3>> images = run_and_read_rgb(std::move(graph), outputs);
  ASSERT_EQ(images.size(), outputs.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(mismatches(
                  images[i], [&](std::uint32_t p) { return expected[p]; }, 0.02f, i == 0 ? "wavefront" : "pipeline"),
              0u);
  }
}

// A virtual map's page: level, column, row.
using MapPage = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// The pages of a `width` x `height` virtual map (pages `page_width` x
// `page_height` texels, levels from `tail` on in its tail) that the camera's
// hits on `floor` read in frame `frame`, the floor's texture coordinates its
// (x, z): each pixel's hit reads the level of its footprint as both tracers
// pick it (the ray's width between neighbouring pixels at its distance over
// the cosine to the floor, in texels of the map's larger side; the finer of
// the two levels about it), the four texels of a linear sample there.
// `required`: every page a pixel clear of a level's edge reads; `allowed`:
// those and both levels' pages of a pixel within rounding of an edge.
struct FootprintPages {
  std::set<MapPage> required, allowed;
};
FootprintPages footprint_pages(const std::vector<Triangle>& floor, const Camera& camera, std::uint32_t frame,
                               std::uint32_t width, std::uint32_t height, std::uint32_t page_width,
                               std::uint32_t page_height, std::uint32_t tail) {
  const glm::vec3 eye(camera.camera_to_world[3]);
  const auto towards = [&](float x) {
    const glm::vec4 p = camera.clip_to_world * glm::vec4(x, 0.0f, 0.5f, 1.0f);
    return glm::normalize(glm::vec3(p) / p.w - eye);
  };
  const float pixel_angle = glm::length(towards(2.0f / float(kSize)) - towards(0.0f));
  const auto pages_of = [&](std::uint32_t level, glm::vec2 uv, std::set<MapPage>& into) {
    if (level >= tail) return;
    const int w = int(std::max(1u, width >> level)), h = int(std::max(1u, height >> level));
    const glm::vec2 texel = uv * glm::vec2(w, h) - 0.5f;
    for (const glm::vec2 corner : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(0, 1), glm::vec2(1, 1)}) {
      const glm::ivec2 t = glm::ivec2(glm::floor(texel) + corner);
      into.emplace(level, std::uint32_t((t.x % w + w) % w) / page_width,
                   std::uint32_t((t.y % h + h) % h) / page_height);
    }
  };
  FootprintPages pages;
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    const auto [origin, direction] = camera.ray(p, frame);
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(floor, origin, direction);
    if (hit.t < 0.0f) continue;
    const glm::vec3 at = origin + direction * hit.t;
    const float texels = hit.t * pixel_angle / std::max(std::abs(direction.y), 0.05f) * float(std::max(width, height));
    const float exact = std::log2(std::max(texels, 1.0f));
    const std::uint32_t level = std::min(std::uint32_t(std::floor(exact)), tail);
    const bool near_edge = texels > 0.98f && std::abs(exact - std::round(exact)) < 0.02f;
    if (!near_edge) pages_of(level, glm::vec2(at.x, at.z), pages.required);
    pages_of(level, glm::vec2(at.x, at.z), pages.allowed);
    if (near_edge) {
      const std::uint32_t other = std::round(exact) > exact ? level + 1 : (level == 0 ? 0 : level - 1);
      pages_of(std::min(other, tail), glm::vec2(at.x, at.z), pages.allowed);
    }
  }
  return pages;
}

// The pages of the map below level `tail` resident in `system`.
std::set<MapPage> resident_pages(const tavik_virtual_texture::VirtualTextureSystem& system, std::uint32_t id,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t page_width,
                                 std::uint32_t page_height, std::uint32_t tail) {
  std::set<MapPage> pages;
  for (std::uint32_t level = 0; level < tail; ++level) {
    for (std::uint32_t y = 0; y < std::max(1u, (height >> level) / page_height); ++y) {
      for (std::uint32_t x = 0; x < std::max(1u, (width >> level) / page_width); ++x) {
        if (system.resident_tile({id, level, x, y})) pages.emplace(level, x, y);
      }
    }
  }
  return pages;
}

std::string describe(const std::set<MapPage>& pages) {
  std::string text;
  for (const auto& [level, x, y] : pages) text += fmt::format(" {}:({}, {})", level, x, y);
  return text.empty() ? " none" : text;
}

// The same floor with a 2048 × 1024 BC7 map of solid 4 × 4 blocks (each
// naming its block and level) as a virtual texture, seen from just above
// where four of its pages meet, so near that every camera hit's footprint is
// within the finest level's texels: each tracer reads it through the page
// table and writes feedback for the pages its hits lack, and the texture
// tiles are streamed in frame after frame (the service, then both tracers'
// frame). Within kSettleFrames frames each tracer's frame is its frame of
// the same map stored whole, pixel for pixel; the first is not (nothing is
// resident before feedback was read back).
TEST_F(TracePathsGpuTest, BothTracersReadAVirtualMapAsTheWholeMapOnceFeedbackMadeItsPagesResident) {
  namespace vt = tavik_virtual_texture;
  namespace mb = tavik_scene_runtime_api::mesh_bindings;
  constexpr std::uint32_t kMapWidth = 2048, kMapHeight = 1024, kMapMips = 12;
  constexpr int kSettleFrames = 12;
  constexpr std::uint32_t kFrame = 9;
  constexpr std::uint32_t kVirtualReference = 0x800000u;  // a material's map reference to a virtual texture
  vt::VirtualTextureSystem system(device(), {.cache_tiles = 32, .page_table_entries = 8192, .feedback_entries = 4096});
  const auto map = vt::testing::StreamedAndWholeBc7::create(device(), system, "floor", kMapWidth, kMapHeight, kMapMips);
  ASSERT_TRUE(map.has_value());

  std::vector<Triangle> floor;
  add_box(floor, glm::vec3(-6.0f, 0.0f, -6.0f), glm::vec3(6.0f, 0.0f, 6.0f), 0x08);
  const Camera camera = Camera::looking(glm::vec3(0.25f, 0.025f, 0.25f), glm::vec3(0.25f, 0.0f, 0.2505f));
  const FootprintPages read = footprint_pages(floor, camera, kFrame, kMapWidth, kMapHeight, 512, 256, 3);
  ASSERT_EQ(read.allowed, (std::set<MapPage>{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}}))
      << "every hit reads the finest level, on the four pages meeting under the camera";
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  const bool pipelines = device().capabilities().supports_pipeline_ray_tracing;
  // Both tracers' frame of the floor with base-colour map `map`.
  const auto frames = [&](std::uint32_t reference, bool virtual_map) {
    Lighting light;
    light.albedo = {255, 255, 255};
    light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
    light.base_color_map = reference;
    light.sun_direction = {0.0f, 1.0f, 0.0f};
    light.sun_color = glm::vec3(testing::kPi);
    use_scene(floor, light);
    if (virtual_map) vt::testing::service_frame(device(), system, map->streamed.queue.get());
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    std::optional<mb::VirtualTextureSet> set;
    testing::TraceFrame frame = trace_frame(kFrame, 1, true, 0, 1);
    if (virtual_map) {
      const auto bindings = system.gpu_bindings();
      EXPECT_TRUE(bindings && bindings->texture_count == 1);
      set.emplace(mb::VirtualTextureSet::from_imported(vt::import_bindings(*bindings, graph)));
      frame.virtual_textures = [&set](rg::PassBuilder pass) { return set->bind_to_pass(std::move(pass), true); };
    }
    std::vector<rg::RenderGraphTexture> outputs;
    outputs.push_back(record_wavefront_frame(graph, shaders(), *scene, *tracer_, accumulation_, camera.view(), frame));
    if (pipelines) {
      outputs.push_back(
          testing::record_pipeline_frame(graph, shaders(), *scene, *pipeline_tracer, camera.view(), frame));
    }
    auto images = run_and_read_rgb(std::move(graph), outputs);
    // Give the storage queue's readers a moment between frames.
    if (virtual_map) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return images;
  };
  const std::vector<std::vector<glm::vec3>> reference = frames(map->whole->render_handle().index(), false);
  ASSERT_EQ(reference.size(), pipelines ? 2u : 1u);
  const auto matches = [&](const std::vector<std::vector<glm::vec3>>& images) {
    if (images.size() != reference.size()) return false;
    for (std::size_t i = 0; i < images.size(); ++i) {
      for (std::uint32_t p = 0; p < kPixels; ++p) {
        for (int ch = 0; ch < 3; ++ch) {
          // Within the rounding of the hardware's filter weights.
          if (std::fabs(images[i][p][ch] - reference[i][p][ch]) > 1.0f / 255.0f + 0.02f * reference[i][p][ch]) {
            return false;
          }
        }
      }
    }
    return true;
  };
  int settled = kSettleFrames + 1;
  for (int f = 1; f <= kSettleFrames && settled > kSettleFrames; ++f) {
    if (matches(frames(kVirtualReference | map->id, true))) settled = f;
    if (HasFailure()) return;
  }
  EXPECT_GT(settled, 1) << "nothing is resident before feedback was read back";
  EXPECT_LE(settled, kSettleFrames) << "the hits' pages were not streamed in";
  EXPECT_EQ(system.tile_cache(1)->used(), 4u) << "the floor's hits span four pages";
}

// The floor's virtual map under a ceiling of the same material, seen from
// just above the floor: the camera's hits cover a few of the map's pages
// (at the levels of their footprints), the bounces off the floor land on the
// ceiling all over the map. Only the camera's hits ask for pages, in both
// tracers: once the pages under the camera's hits are in, they are all the
// cache holds however many frames bounce off the ceiling.
TEST_F(TracePathsGpuTest, OnlyTheCamerasHitsAskForVirtualPagesInBothTracers) {
  namespace vt = tavik_virtual_texture;
  // 4 x 4 pages of 512 x 256 texels at level 0.
  constexpr std::uint32_t kMapWidth = 2048, kMapHeight = 1024, kMapMips = 12;
  constexpr std::uint32_t kPageWidth = 512, kPageHeight = 256;
  constexpr std::uint32_t kFrame = 9;
  constexpr int kMaxFrames = 16;
  constexpr int kMoreFrames = 4;  // after the camera's pages are in, for later asks to land
  constexpr std::uint32_t kVirtualReference = 0x800000u;
  vt::VirtualTextureSystem system(device(), {.cache_tiles = 32, .page_table_entries = 8192, .feedback_entries = 4096});
  const auto map = vt::testing::StreamedAndWholeBc7::create(device(), system, "floor", kMapWidth, kMapHeight, kMapMips);
  ASSERT_TRUE(map.has_value());

  std::vector<Triangle> floor, room;
  add_box(floor, glm::vec3(-6.0f, 0.0f, -6.0f), glm::vec3(6.0f, 0.0f, 6.0f), 0x08);
  room = floor;
  add_box(room, glm::vec3(-6.0f, 0.3f, -6.0f), glm::vec3(6.0f, 0.3f, 6.0f), 0x04);
  const Camera camera = Camera::looking(glm::vec3(0.25f, 0.04f, 0.25f), glm::vec3(0.25f, 0.0f, 0.27f));
  // The pages the camera's hits read.
  const FootprintPages seen = footprint_pages(floor, camera, kFrame, kMapWidth, kMapHeight, kPageWidth, kPageHeight, 3);
  ASSERT_LT(seen.allowed.size(), 8u) << "the camera sees a few of the map's pages";
  ASSERT_FALSE(seen.required.empty());

  Lighting light;
  light.albedo = {255, 255, 255};
  light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  light.base_color_map = kVirtualReference | map->id;
  light.sun_direction = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));
  light.sun_color = glm::vec3(testing::kPi);
  light.sky = std::array<std::uint8_t, 3>{255, 255, 255};
  use_scene(room, light);
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  // Both tracers' frame, two bounces: the camera's hit on the floor, then the ceiling.
  const auto frames = [&] {
    trace_over_virtual_textures(system, map->streamed.queue.get(), *pipeline_tracer, camera, kFrame, 2);
  };
  const auto all_seen_resident = [&] {
    return std::ranges::all_of(seen.required, [&](const MapPage& page) {
      return system.resident_tile({map->id, std::get<0>(page), std::get<1>(page), std::get<2>(page)}).has_value();
    });
  };
  int frame_count = 0;
  for (; frame_count < kMaxFrames && !all_seen_resident(); ++frame_count) {
    frames();
    if (HasFailure()) return;
  }
  ASSERT_TRUE(all_seen_resident()) << "the camera's pages never came in";
  for (int f = 0; f < kMoreFrames; ++f) {
    frames();
    if (HasFailure()) return;
  }
  const std::set<MapPage> resident = resident_pages(system, map->id, kMapWidth, kMapHeight, kPageWidth, kPageHeight, 3);
  std::set<MapPage> others;
  std::ranges::set_difference(resident, seen.allowed, std::inserter(others, others.end()));
  EXPECT_TRUE(others.empty()) << "pages only the bounces read were asked for:" << describe(others);
  EXPECT_EQ(system.tile_cache(1)->used(), resident.size());
}

// The floor's virtual map seen from further off: each camera hit asks for
// the level of its pixel's footprint, not the finest, in both tracers. From
// 10 cm straight above, the hits' footprints span two to eight texels of the
// finest level, and from 3 cm above looking far along the floor, from about
// three texels near the camera to the whole map at the horizon. Once the
// pages of those levels under the hits are in, they are all the map holds
// resident: none of the finest level, whose pages a distant pixel's jittered
// samples would otherwise find one by one.
TEST_F(TracePathsGpuTest, BothTracersAskForTheLevelOfEachCameraHitsFootprint) {
  namespace vt = tavik_virtual_texture;
  // 4 x 4 pages of 512 x 256 texels at level 0, 2 x 2 at level 1, one at level 2, the tail from level 3.
  constexpr std::uint32_t kMapWidth = 2048, kMapHeight = 1024, kMapMips = 12, kTail = 3;
  constexpr std::uint32_t kPageWidth = 512, kPageHeight = 256;
  constexpr std::uint32_t kFrame = 9;
  constexpr int kMaxFrames = 16;
  constexpr int kMoreFrames = 4;  // after the hits' pages are in, for later asks to land
  constexpr std::uint32_t kVirtualReference = 0x800000u;
  std::vector<Triangle> floor;
  add_box(floor, glm::vec3(-6.0f, 0.0f, -6.0f), glm::vec3(6.0f, 0.0f, 6.0f), 0x08);
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  const struct {
    const char* name;
    Camera camera;
  } cases[] = {
      {"from above", Camera::looking(glm::vec3(0.25f, 0.1f, 0.25f), glm::vec3(0.25f, 0.0f, 0.2505f))},
      {"far and grazing", Camera::looking(glm::vec3(0.1f, 0.03f, 0.1f), glm::vec3(0.6f, 0.0f, 0.7f))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FootprintPages read =
        footprint_pages(floor, c.camera, kFrame, kMapWidth, kMapHeight, kPageWidth, kPageHeight, kTail);
    ASSERT_FALSE(read.required.empty());
    ASSERT_TRUE(std::ranges::none_of(read.allowed, [](const MapPage& p) { return std::get<0>(p) == 0; }))
        << "no hit's footprint is within a texel of the finest level:" << describe(read.allowed);

    vt::VirtualTextureSystem system(device(),
                                    {.cache_tiles = 32, .page_table_entries = 8192, .feedback_entries = 4096});
    const auto map =
        vt::testing::StreamedAndWholeBc7::create(device(), system, "floor", kMapWidth, kMapHeight, kMapMips);
    ASSERT_TRUE(map.has_value());
    Lighting light;
    light.albedo = {255, 255, 255};
    light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
    light.base_color_map = kVirtualReference | map->id;
    light.sun_direction = {0.0f, 1.0f, 0.0f};
    light.sun_color = glm::vec3(testing::kPi);
    use_scene(floor, light);
    // Both tracers' frame, one bounce: the camera's hits alone.
    const auto frames = [&] {
      trace_over_virtual_textures(system, map->streamed.queue.get(), *pipeline_tracer, c.camera, kFrame, 1);
    };
    const auto resident = [&] {
      return resident_pages(system, map->id, kMapWidth, kMapHeight, kPageWidth, kPageHeight, kTail);
    };
    const auto all_read_resident = [&] { return std::ranges::includes(resident(), read.required); };
    for (int f = 0; f < kMaxFrames && !all_read_resident(); ++f) {
      frames();
      if (HasFailure()) return;
    }
    EXPECT_TRUE(all_read_resident()) << "the hits' pages never came in; resident:" << describe(resident())
                                     << "; read:" << describe(read.required);
    for (int f = 0; f < kMoreFrames; ++f) {
      frames();
      if (HasFailure()) return;
    }
    std::set<MapPage> others;
    std::ranges::set_difference(resident(), read.allowed, std::inserter(others, others.end()));
    EXPECT_TRUE(others.empty()) << "pages of other levels than the hits' footprints were asked for:"
                                << describe(others);
  }
}

// The open room's walls and its block as two nodes of two instances, whose
// buffers differ in length (the walls' index buffer the longer, the block's
// vertex buffer): where wall and block hits are neighbours in one subgroup, a
// length asked of one lane's buffers for all finds the other node's triangle
// missing, and its hit would face its ray. Each tracer's frame of the split room
// is its frame of the whole room, path for path.
TEST_F(TracePathsGpuTest, ARoomSplitIntoNodesOfOtherBuffersTracesAsTheWholeRoom) {
  const std::vector<Triangle> room = testing::open_room();
  constexpr std::uint32_t kWallTriangles = 10;
  const Camera camera = Camera::looking(glm::vec3(0.0f, 1.0f, -3.0f), glm::vec3(0.0f, 0.9f, 0.0f));
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  const bool pipelines = device().capabilities().supports_pipeline_ray_tracing;
  std::array<std::vector<std::vector<glm::vec3>>, 2> images;  // whole, then split
  for (std::size_t i = 0; i < 2; ++i) {
    use_scene(room, testing::open_room_lighting(), i == 0 ? 0 : kWallTriangles);
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    std::vector<rg::RenderGraphTexture> outputs;
    outputs.push_back(record_frame(graph, *scene, camera, 5, 3, true));
    if (pipelines) outputs.push_back(record_pipeline_frame(graph, *scene, *pipeline_tracer, camera, 5, 3, true));
    images[i] = run_and_read_rgb(std::move(graph), outputs);
    ASSERT_EQ(images[i].size(), outputs.size());
  }
  for (std::size_t t = 0; t < images[0].size(); ++t) {
    const std::vector<glm::vec3>& whole = images[0][t];
    const std::string what = t == 0 ? "wavefront" : "pipeline";
    EXPECT_GT(image_mean(whole).r, 0.05) << what;
    EXPECT_EQ(mismatches(images[1][t], [&](std::uint32_t p) { return whole[p]; }, 1e-3f, what), 0u);
  }
}

TEST_F(TracePathsGpuTest, AnOpenBoxUnderSkyAndSunMatchesTheCpuPathTracerAndThePipelineTracer) {
  use_scene(testing::open_room(), testing::open_room_lighting());
  const Camera camera = Camera::looking(glm::vec3(0.0f, 1.0f, -3.0f), glm::vec3(0.0f, 0.9f, 0.0f));
  constexpr std::uint32_t kFrames = 32, kBounces = 3;
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  const bool pipelines = device().capabilities().supports_pipeline_ray_tracing;
  std::vector<glm::vec3> rgb, pipeline_rgb;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    // Both tracers in one graph per frame: the store keeps only the persistent
    // textures a frame uses.
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    std::vector<rg::RenderGraphTexture> outputs;
    outputs.push_back(record_frame(graph, *scene, camera, f, kBounces, f == 0));
    if (pipelines) {
      outputs.push_back(record_pipeline_frame(graph, *scene, *pipeline_tracer, camera, f, kBounces, f == 0,
                                              tavik_path_tracer::kAccumulateFlag));
    }
    std::vector<std::vector<glm::vec3>> images = run_and_read_rgb(std::move(graph), outputs);
    ASSERT_EQ(images.size(), outputs.size()) << "frame " << f;
    rgb = std::move(images[0]);
    if (pipelines) pipeline_rgb = std::move(images[1]);
  }
  EXPECT_EQ(accumulation_->accumulated_frames, kFrames);
  const auto [cpu, cpu_mean] = cpu_tiles(camera, kFrames, kBounces);
  expect_tiles_within(rgb, cpu, cpu_mean, 4.0, "wavefront against the CPU");
  if (!pipelines) GTEST_SKIP() << "the device lacks ray-tracing pipelines";
  // The two tracers' images, each with the CPU's spread: tiles within 4
  // standard errors of their difference, image means within 1 %.
  Tiles wavefront{.mean = {}, .error = {}};
  for (std::uint32_t t = 0; t < kTiles * kTiles; ++t) {
    wavefront.mean.push_back(glm::dvec3(0.0));
    wavefront.error.push_back(cpu.error[t] * std::sqrt(2.0));
  }
  for (std::uint32_t p = 0; p < kPixels; ++p) wavefront.mean[tile_of(p)] += glm::dvec3(rgb[p]) / double(kTile * kTile);
  expect_tiles_within(pipeline_rgb, wavefront, image_mean(rgb), 4.0, "pipeline against wavefront");
}

// The emitters reach the paths through the shadow pass. The tracer's packed
// directions and throughputs take its paths off the CPU's after a few
// vertices, so its noise adds to the CPU's: tiles within 4 standard errors of
// the difference.
TEST_F(TracePathsGpuTest, ABoxLitOnlyByAnEmissiveQuadMatchesTheCpuPathTracerThroughEitherLightSampler) {
  expect_lit_boxes_match_cpu([&](const Camera& camera, std::uint32_t f, std::uint32_t bounces,
                                 bool reset) { return frame(camera, f, bounces, reset); },
                             4.0 * std::sqrt(2.0));
}

// The camera ray through `offset` inside `pixel` (0 to 1 across it).
std::pair<glm::vec3, glm::vec3> ray_through(const Camera& camera, std::uint32_t pixel, glm::vec2 offset) {
  const glm::vec2 uv = (glm::vec2(pixel % kSize, pixel / kSize) + offset) / float(kSize);
  const glm::vec4 far = camera.clip_to_world * glm::vec4(uv.x * 2.0f - 1.0f, 1.0f - uv.y * 2.0f, 0.5f, 1.0f);
  const glm::vec3 origin(camera.camera_to_world[3]);
  return {origin, glm::normalize(glm::vec3(far) / far.w - origin)};
}

float schlick(float f0, float cosine) { return f0 + (1.0f - f0) * std::pow(1.0f - cosine, 5.0f); }

float dielectric_fresnel(float cosine, float eta) {
  const float sin2 = eta * eta * (1.0f - cosine * cosine);
  if (sin2 >= 1.0f) return 1.0f;
  const float t = std::sqrt(1.0f - sin2);
  const float rs = (eta * cosine - t) / (eta * cosine + t);
  const float rp = (cosine - eta * t) / (cosine + eta * t);
  return 0.5f * (rs * rs + rp * rp);
}

namespace mtl = tavik_material_system;
using tavik_material_weidlich_wilkie::RuntimeMaterial;

// A floor at y = 0 mirrors an emissive wall standing at its far edge; the sky
// is black and there is no sun. A pixel whose sub-pixel corners all see the
// floor and mirror into the wall (shrunk by a margin) shows the wall's
// radiance times the Fresnel term at its view angle; one whose corners all
// mirror past the wall (grown by the margin) shows black. A Lambertian floor
// of the same colour, lit by the wall, fails both.
TEST_F(TracePathsGpuTest, AMirrorFloorShowsTheWallWhereTheMirrorDirectionMeetsItAndNowhereElse) {
  constexpr float kWallZ = 3.0f;
  constexpr glm::vec2 kWallX{-0.7f, 0.7f}, kWallY{0.2f, 1.2f};
  constexpr float kMargin = 0.08f;
  std::vector<Triangle> scene;
  add_box(scene, glm::vec3(-2.0f, 0.0f, -1.0f), glm::vec3(2.0f, 0.0f, kWallZ), 0x08);
  add_box(scene, glm::vec3(kWallX.x, kWallY.x, kWallZ), glm::vec3(kWallX.y, kWallY.y, kWallZ), 0x10);
  const glm::vec3 wall(4.0f, 1.0f, 0.5f);
  const Camera camera = Camera::looking(glm::vec3(0.0f, 0.9f, -1.5f), glm::vec3(0.0f, 0.0f, 1.5f));
  const struct {
    const char* name;
    std::function<void(RuntimeMaterial&)> layered;
    std::function<float(float)> fresnel;  // of the cosine of the view to the floor's normal
  } cases[] = {
      {"conductor",
       [](RuntimeMaterial& m) {
         m.layers[0].layer_type = mtl::LayerType::GgxSpecularReflection;
         m.layers[0].is_conductor = true;
         m.layers[0].roughness_factor = 0.0f;
       },
       [](float c) { return schlick(float(mtl::mantissa8(192.0f / 255.0f)) / 256.0f, c); }},
      {"water",
       [](RuntimeMaterial& m) {
         m.layers[0].layer_type = mtl::LayerType::GgxSpecularTransmission;
         m.layers[0].roughness_factor = 0.05f;
         m.flags_ |= 0x20;  // the lake's material
       },
       [](float c) { return dielectric_fresnel(c, 1.0f / 1.333f); }},
  };
  // Where a ray mirrored off the floor meets the wall's plane, if it does.
  const auto mirrored = [&](glm::vec3 origin, glm::vec3 direction, float margin) {
    if (direction.y >= 0.0f) return false;
    const glm::vec3 p = origin + direction * (-origin.y / direction.y);
    if (p.x < -2.0f || p.x > 2.0f || p.z < -1.0f || p.z > kWallZ) return false;
    const glm::vec3 r(direction.x, -direction.y, direction.z);
    if (r.z <= 0.0f) return false;
    const glm::vec3 q = p + r * ((kWallZ - p.z) / r.z);
    return q.x > kWallX.x + margin && q.x < kWallX.y - margin && q.y > kWallY.x + margin && q.y < kWallY.y - margin;
  };
  const auto on_floor = [&](glm::vec3 origin, glm::vec3 direction) {
    if (direction.y >= 0.0f) return false;
    const glm::vec3 p = origin + direction * (-origin.y / direction.y);
    return p.x > -2.0f && p.x < 2.0f && p.z > -1.0f && p.z < kWallZ;
  };
  std::vector<float> cosine(kPixels, 0.0f);
  std::vector<int> region(kPixels, 0);  // 1 inside the reflection, -1 outside it, 0 neither
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    bool inside = true, outside = true;
    for (const glm::vec2 corner : {glm::vec2(0.0f), glm::vec2(1.0f, 0.0f), glm::vec2(0.0f, 1.0f), glm::vec2(1.0f)}) {
      const auto [origin, direction] = ray_through(camera, p, corner);
      inside = inside && mirrored(origin, direction, kMargin);
      outside = outside && on_floor(origin, direction) && !mirrored(origin, direction, -kMargin);
    }
    region[p] = inside ? 1 : (outside ? -1 : 0);
    cosine[p] = -ray_through(camera, p, glm::vec2(0.5f)).second.y;
  }
  ASSERT_GT(std::count(region.begin(), region.end(), 1), 100);
  ASSERT_GT(std::count(region.begin(), region.end(), -1), 600);
  for (const auto& c : cases) {
    Lighting light;
    light.albedo = {192, 192, 192};
    light.emitter_triangles = 2;
    light.emitter_radiance = wall;
    light.layered = c.layered;
    use_scene(scene, light);
    std::vector<glm::vec3> rgb;
    for (std::uint32_t f = 0; f < 64; ++f) rgb = frame(camera, f, 3, f == 0);
    ASSERT_EQ(rgb.size(), kPixels);
    glm::dvec3 inside(0.0), expected(0.0), outside(0.0);
    std::size_t inside_count = 0, outside_count = 0;
    for (std::uint32_t p = 0; p < kPixels; ++p) {
      if (region[p] == 1) {
        inside += glm::dvec3(rgb[p]);
        expected += glm::dvec3(wall * c.fresnel(cosine[p]));
        ++inside_count;
      } else if (region[p] == -1) {
        outside += glm::dvec3(rgb[p]);
        ++outside_count;
      }
    }
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(inside[ch] / double(inside_count), expected[ch] / double(inside_count),
                  0.1 * expected[ch] / double(inside_count))
          << c.name << ": the mirrored wall, channel " << ch;
      EXPECT_LT(outside[ch] / double(outside_count), 0.003 * wall[ch]) << c.name << ": past the wall, channel " << ch;
    }
  }
}

// Smooth water over an emissive bed under a black sky, seen from above: a
// pixel whose sub-pixel corners all refract onto the bed (inside a margin)
// shows the bed's light times what the water lets through where it enters,
// 1 − Fresnel, times the water's transmittance colour raised to the
// refracted path's length over the distance that colour holds at. The bed at
// two depths, in both tracers. The material's base colour is not the water's
// colour: a tracer tinting by it once where light enters fails both depths.
// Then a Lambertian bed lit by a sun straight above, the water an instance of
// the world's water mask: the sun's light also loses the water's colour over
// the depth on its way down (its shadow ray skips the water's surface, whose
// Fresnel share, 2 % at the sun's incidence, is not taken). Last that bed lit
// only by an emissive quad above the water, out of the camera's sight and its
// reflections: the quad's light reaching a bed point loses the water's colour
// over the part of the straight light ray below the surface, integrated over
// the quad on the CPU.
TEST_F(TracePathsGpuTest, BothTracersDimTheLightUnderWaterByItsColourOverThePathsLengthInIt) {
  constexpr glm::vec3 kColor{0.4f, 0.6f, 0.9f};
  constexpr float kDistance = 1.0f, kExtent = 2.0f, kMargin = 0.1f, kEta = 1.0f / 1.333f;
  const glm::vec3 bed(2.0f, 2.0f, 2.0f);
  const tavik_water_api::testing::ScopedTransmittance water({kColor.r, kColor.g, kColor.b}, kDistance);
  const Camera camera = Camera::looking(glm::vec3(0.0f, 1.2f, -0.4f), glm::vec3(0.0f, 0.0f, 0.3f));
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  const bool pipelines = device().capabilities().supports_pipeline_ray_tracing;
  // The emitter-lit bed's quad, facing down at a height over the water.
  constexpr glm::vec3 kLampRadiance{8.0f, 7.0f, 6.0f};
  constexpr float kLampHeight = 1.5f;
  constexpr glm::vec2 kLampLo{-0.6f, -1.6f}, kLampHi{0.6f, -0.7f};  // x and z
  // What lights the bed: its own emission, the sun, or the quad.
  enum class Lit { Itself, Sun, Emitter };
  struct Case {
    float depth;
    Lit lit;
  };
  for (const auto [depth, lit] :
       {Case{0.5f, Lit::Itself}, Case{2.0f, Lit::Itself}, Case{2.0f, Lit::Sun}, Case{1.0f, Lit::Emitter}}) {
    const std::string name = std::string(lit == Lit::Sun       ? "sun-lit"
                                         : lit == Lit::Emitter ? "emitter-lit"
                                                               : "emissive") +
                             " bed " + std::to_string(depth) + " m down";
    std::vector<Triangle> scene;
    add_box(scene, glm::vec3(-kExtent, 0.0f, -kExtent), glm::vec3(kExtent, 0.0f, kExtent), 0x08);
    add_box(scene, glm::vec3(-kExtent, -depth, -kExtent), glm::vec3(kExtent, -depth, kExtent), 0x08);
    if (lit == Lit::Emitter) {
      add_box(scene, glm::vec3(kLampLo.x, kLampHeight, kLampLo.y), glm::vec3(kLampHi.x, kLampHeight, kLampHi.y), 0x04);
    }
    const auto water_passed = [&](float length) {
      return glm::vec3(std::pow(kColor.r, length / kDistance), std::pow(kColor.g, length / kDistance),
                       std::pow(kColor.b, length / kDistance));
    };
    // The share of the bed's light the pixel's ray through `offset` brings
    // back after refracting, and where it meets the bed; nothing when it misses the bed.
    const auto through = [&](std::uint32_t p, glm::vec2 offset) -> std::optional<std::pair<glm::vec3, glm::vec3>> {
      const auto [origin, direction] = ray_through(camera, p, offset);
      if (direction.y >= 0.0f) return std::nullopt;
      const glm::vec3 entry = origin + direction * (-origin.y / direction.y);
      const float cosine = -direction.y;
      const float cos_t = std::sqrt(1.0f - kEta * kEta * (1.0f - cosine * cosine));
      const glm::vec3 refracted = kEta * direction + (kEta * cosine - cos_t) * glm::vec3(0.0f, 1.0f, 0.0f);
      const float length = depth / cos_t;
      const glm::vec3 q = entry + refracted * length;
      const float inner = kExtent - kMargin;
      if (std::abs(entry.x) > inner || std::abs(entry.z) > inner || std::abs(q.x) > inner || std::abs(q.z) > inner)
        return std::nullopt;
      return std::pair{water_passed(length) * (1.0f - dielectric_fresnel(cosine, kEta)), q};
    };
    Lighting light;
    light.albedo = {204, 230, 128};
    light.layered = [](RuntimeMaterial& m) {
      m.layers[0].layer_type = mtl::LayerType::GgxSpecularTransmission;
      m.layers[0].roughness_factor = 0.05f;
      m.flags_ |= 0x20;  // the lake's material
    };
    if (lit == Lit::Itself) {
      light.emitter_triangles = 2;
      light.emitter_radiance = bed;
    } else {
      light.first_node_mask = 0x08;
      light.second_node_plain = true;
    }
    if (lit == Lit::Sun) {
      light.sun_direction = {0.0f, 1.0f, 0.0f};
      light.sun_color = glm::vec3(testing::kPi);
    }
    if (lit == Lit::Emitter) {
      light.emitter_triangles = 2;
      light.emitter_radiance = kLampRadiance;
    }
    // What leaves the bed at `q` towards the water's surface: its emission, or
    // the light it reflects after coming down the depth, the quad's over the
    // part of each straight ray from it below the surface.
    const auto leaving = [&](glm::vec3 q) {
      if (lit == Lit::Itself) return bed;
      if (lit == Lit::Sun) return light.albedo_value() * water_passed(depth);
      constexpr int kCells = 24;
      const glm::vec2 cell = (kLampHi - kLampLo) / float(kCells);
      const float rise = kLampHeight + depth;
      glm::vec3 irradiance(0.0f);
      for (int i = 0; i < kCells; ++i) {
        for (int j = 0; j < kCells; ++j) {
          const glm::vec2 at = kLampLo + (glm::vec2(i, j) + 0.5f) * cell;
          const glm::vec3 to_lamp = glm::vec3(at.x, kLampHeight, at.y) - q;
          const float r2 = glm::dot(to_lamp, to_lamp);
          // Both cosines are the rise over the distance.
          irradiance +=
              kLampRadiance * (rise * rise / (r2 * r2)) * water_passed(std::sqrt(r2) * depth / rise) * cell.x * cell.y;
        }
      }
      return light.albedo_value() / testing::kPi * irradiance;
    };
    std::vector<glm::vec3> expected(kPixels, glm::vec3(-1.0f));
    for (std::uint32_t p = 0; p < kPixels; ++p) {
      bool inside = true;
      for (const glm::vec2 corner : {glm::vec2(0.0f), glm::vec2(1.0f, 0.0f), glm::vec2(0.0f, 1.0f), glm::vec2(1.0f)})
        inside = inside && through(p, corner).has_value();
      if (!inside) continue;
      const auto [share, q] = *through(p, glm::vec2(0.5f));
      expected[p] = leaving(q) * share;
    }
    const auto count = std::count_if(expected.begin(), expected.end(), [](glm::vec3 e) { return e.r >= 0.0f; });
    ASSERT_GT(count, 2000) << name;
    // Lit from above, the water's two triangles are a node of their own.
    use_scene(scene, light, lit == Lit::Itself ? 0 : 2);
    constexpr std::uint32_t kFrames = 32, kBounces = 2;
    std::vector<std::vector<glm::vec3>> images;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      rg::RenderGraph graph = new_graph();
      const std::unique_ptr<testing::FrameScene> resources = frame_scene(graph);
      std::vector<rg::RenderGraphTexture> outputs;
      outputs.push_back(record_frame(graph, *resources, camera, f, kBounces, f == 0));
      if (pipelines) {
        outputs.push_back(record_pipeline_frame(graph, *resources, *pipeline_tracer, camera, f, kBounces, f == 0,
                                                tavik_path_tracer::kAccumulateFlag));
      }
      images = run_and_read_rgb(std::move(graph), outputs);
      ASSERT_EQ(images.size(), outputs.size()) << "frame " << f;
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
      const char* tracer = i == 0 ? "wavefront" : "pipeline";
      glm::dvec3 seen(0.0), wanted(0.0);
      for (std::uint32_t p = 0; p < kPixels; ++p) {
        if (expected[p].r < 0.0f) continue;
        seen += glm::dvec3(images[i][p]);
        wanted += glm::dvec3(expected[p]);
      }
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(seen[ch] / double(count), wanted[ch] / double(count), 0.05 * wanted[ch] / double(count))
            << tracer << ", " << name << ", channel " << ch;
      }
    }
  }
  if (!pipelines) GTEST_SKIP() << "the device lacks ray-tracing pipelines; the wavefront tracer passed";
}

// GGX's directional albedo, F0 `f0` by Schlick and width `alpha`, for a
// viewer at cosine `nv` to the normal: the lobe times the cosine, integrated
// over the hemisphere on a fine grid.
double directional_albedo(double f0, double alpha, double nv) {
  const glm::dvec3 v(std::sqrt(1.0 - nv * nv), 0.0, nv);
  const auto lambda = [&](double c) { return 0.5 * (std::sqrt(1.0 + alpha * alpha * (1.0 - c * c) / (c * c)) - 1.0); };
  constexpr int kTheta = 512, kPhi = 512;
  double sum = 0.0;
  for (int i = 0; i < kTheta; ++i) {
    const double theta = (i + 0.5) * (0.5 * 3.14159265358979 / kTheta);
    const double nl = std::cos(theta);
    for (int j = 0; j < kPhi; ++j) {
      const double phi = (j + 0.5) * (2.0 * 3.14159265358979 / kPhi);
      const glm::dvec3 l(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), nl);
      const glm::dvec3 h = glm::normalize(v + l);
      const double d = h.z * h.z * (alpha * alpha - 1.0) + 1.0;
      const double distribution = alpha * alpha / (3.14159265358979 * d * d);
      const double g2 = 1.0 / (1.0 + lambda(nv) + lambda(nl));
      const double fresnel = f0 + (1.0 - f0) * std::pow(1.0 - glm::dot(v, h), 5.0);
      sum += distribution * g2 * fresnel / (4.0 * nv) * std::sin(theta);
    }
  }
  return sum * (0.5 * 3.14159265358979 / kTheta) * (2.0 * 3.14159265358979 / kPhi);
}

// A wide rough conductor floor under a uniform white sky, no sun: a path
// reflects off the floor once and escapes, so a pixel on the floor holds the
// lobe's directional albedo at its view angle, at most 1 (single scattering
// loses energy, it never makes any). A Lambertian floor of the same colour
// returns its colour at every angle and fails the tiles.
TEST_F(TracePathsGpuTest, ARoughConductorUnderAWhiteSkyReturnsItsDirectionalAlbedoAndNeverMore) {
  std::vector<Triangle> floor;
  add_box(floor, glm::vec3(-60.0f, 0.0f, -60.0f), glm::vec3(60.0f, 0.0f, 60.0f), 0x08);
  const Camera camera = Camera::looking(glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, -0.6f, 1.0f));
  const struct {
    std::uint8_t color;
    float roughness;
  } cases[] = {{255, 1.0f}, {128, 0.5f}};
  for (const auto& c : cases) {
    const double f0 = double(mtl::mantissa8(float(c.color) / 255.0f)) / 256.0;
    const double alpha = std::max(double(c.roughness) * c.roughness, 0.01);
    std::array<double, 33> albedo{};
    for (std::size_t i = 0; i < albedo.size(); ++i)
      albedo[i] = directional_albedo(f0, alpha, std::max(double(i) / 32.0, 0.02));
    const auto expected_at = [&](float nv) {
      const double x = std::clamp(double(nv), 0.0, 1.0) * 32.0;
      const std::size_t i = std::min<std::size_t>(std::size_t(x), 31);
      return albedo[i] + (albedo[i + 1] - albedo[i]) * (x - double(i));
    };
    Lighting light;
    light.albedo = {c.color, c.color, c.color};
    light.sky = std::array<std::uint8_t, 3>{255, 255, 255};
    light.layered = [&](RuntimeMaterial& m) {
      m.layers[0].layer_type = mtl::LayerType::GgxSpecularReflection;
      m.layers[0].is_conductor = true;
      m.layers[0].roughness_factor = c.roughness;
    };
    use_scene(floor, light);
    std::vector<glm::vec3> rgb;
    for (std::uint32_t f = 0; f < 64; ++f) rgb = frame(camera, f, 2, f == 0);
    ASSERT_EQ(rgb.size(), kPixels);
    const std::string what = "roughness " + std::to_string(c.roughness);
    float brightest = 0.0f;
    for (const glm::vec3& value : rgb) brightest = std::max({brightest, value.r, value.g, value.b});
    EXPECT_LE(brightest, 1.005f) << what;
    std::size_t tiles = 0;
    for (std::uint32_t ty = 0; ty < kSize / 8; ++ty) {
      for (std::uint32_t tx = 0; tx < kSize / 8; ++tx) {
        double measured = 0.0, expected = 0.0;
        bool floor_only = true;
        for (std::uint32_t y = ty * 8; y < ty * 8 + 8; ++y) {
          for (std::uint32_t x = tx * 8; x < tx * 8 + 8; ++x) {
            const std::uint32_t p = y * kSize + x;
            const glm::vec3 direction = ray_through(camera, p, glm::vec2(0.5f)).second;
            floor_only = floor_only && direction.y < -0.05f;
            measured += rgb[p].g / 64.0;
            expected += expected_at(-direction.y) / 64.0;
          }
        }
        if (!floor_only) continue;
        ++tiles;
        EXPECT_NEAR(measured, expected, 0.04 * expected) << what << ", tile " << tx << ", " << ty;
      }
    }
    EXPECT_GT(tiles, 20u) << what;
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
