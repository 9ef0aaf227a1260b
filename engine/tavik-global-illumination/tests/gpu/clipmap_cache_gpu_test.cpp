// The irradiance clipmap cache on lavapipe (validation and its
// synchronization checks on): 30 frames over a tiny scene, a floor with a box
// on it and a roof over part of it, under a sky of one colour, with the
// camera above the floor, stepping aside halfway. Only a consumer extends the
// cache: each frame the diffuse GI frame traces from a pane hung between the
// camera and the floor, facing the floor, and its hits claim the cells they
// land in; the cache's own rays only read what they land on. So no entry
// serves a cell above the pane but the camera's own (the cache's rays from
// the floor reach the roof; when they claimed there, 800 of 4,200 entries
// sat on it), and once the cells the move left have expired the count of
// entries in use holds within 5 %. Afterwards, with rays traced inline and by
// the ray-tracing pipeline: every clipmap cell names no entry or an entry in
// use whose origin lies in that cell, no entry serves two cells, the
// allocation words are a permutation whose in-use part holds exactly the
// entries in use and those that expired this frame, and the irradiance of lit
// entries lies within three standard errors of a CPU Monte Carlo estimate of
// the same quantity from the same origin. The two debug views of the last
// frame show each floor pixel's serving entry. Two equal runs leave every
// buffer of the cache the same to the byte.
//
// The test takes 5 to 15 seconds on lavapipe: 60 frames, each running the
// cache's per-entry passes over all 65,535 entries and its update over the
// 458,752 cells of the 14 levels, which no smaller setting shrinks.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "gi_test_scene.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_sky/sky.hpp"
#include "tavik_virtual_texture/testing/checkerboard_alpha.hpp"

namespace tavik_global_illumination {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Features = tavik_render_backend_api_types::ShaderFeatureFlags;

constexpr std::uint32_t kFrames = 30;
// The camera stands still, then steps 3 units along x halfway through, so that
// cells scroll out of the finest level and their entries, no longer voted
// for, run out of lifetime and are freed.
constexpr Float3 kCamera{0.05f, 0.5f, 0.05f};
constexpr Float3 kMovedCamera{3.05f, 0.5f, 0.05f};
constexpr std::uint32_t kMoveFrame = 15;
// The sky cubemap's one texel per face, as 8-bit unorm.
const std::array<std::uint8_t, 4> kSkyTexel{64, 128, 192, 255};
const glm::vec3 kSky = glm::vec3(kSkyTexel[0], kSkyTexel[1], kSkyTexel[2]) / 255.0f;
// Slots of the scene inputs the kernels expect: mesh world, meshes, scene, light CDF.
constexpr std::size_t kGeometrySlots = 8;
constexpr std::size_t kMeshSlots = 3;
constexpr std::size_t kSceneSlots = 1;
constexpr std::size_t kLightCdfSlots = 6;
// The words of an entry's cache data the kernels keep its mean in.
constexpr std::size_t kDataWords = 128;
constexpr std::size_t kSampleCountWord = 62;
// Lifetimes from here up: an entry being placed, or free; its rays start once placed.
constexpr std::uint32_t kFirstUnplacedLifetime = 0xfffffffd;
// How far off its surface a consumer's hit looks its cell up.
constexpr float kConsumerRayOffset = 1e-3f;

using rg::gpu_testing::Triangle;

// The floor's height, inside a cell of every level rather than on their sides.
constexpr float kFloorY = 0.07f;
// The roof's, likewise.
constexpr float kRoofY = 1.03f;

// A box (x in [-0.5, 0.5], y in [0, 1], z in [-1.5, -0.5]) standing in a floor at y = kFloorY.
std::vector<Triangle> scene_triangles() {
  const glm::vec3 lo{-0.5f, 0.0f, -1.5f};
  const glm::vec3 hi{0.5f, 1.0f, -0.5f};
  const auto corner = [&](int i) { return glm::vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<Triangle> triangles;
  for (const auto& f : faces) {
    triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  triangles.push_back({glm::vec3{-50, kFloorY, -50}, glm::vec3{50, kFloorY, -50}, glm::vec3{50, kFloorY, 50}});
  triangles.push_back({glm::vec3{-50, kFloorY, -50}, glm::vec3{50, kFloorY, 50}, glm::vec3{-50, kFloorY, 50}});
  // A roof over half of the floor the consumer asks for: what the entries
  // below it see of its underside, and what that underside sees of the floor
  // further out, are where rays that claimed at their hits would spread.
  const float x0 = kMovedCamera[0], x1 = x0 + 4.0f;
  triangles.push_back({glm::vec3{x0, kRoofY, -4}, glm::vec3{x1, kRoofY, -4}, glm::vec3{x1, kRoofY, 4}});
  triangles.push_back({glm::vec3{x0, kRoofY, -4}, glm::vec3{x1, kRoofY, 4}, glm::vec3{x0, kRoofY, 4}});
  return triangles;
}

bool blocked(const std::vector<Triangle>& triangles, glm::vec3 origin, glm::vec3 direction) {
  return rg::gpu_testing::cast_ray(triangles, origin, direction).t >= 0.0f;
}

// Irradiance towards +y from the L1 harmonics of the radiance, one sample of
// it per direction of the uniform sphere: what the cache's mean estimates.
float irradiance_up_sample(glm::vec3 direction, float radiance) {
  constexpr float kPi = 3.14159265f;
  const float y0 = 0.282095f;
  const float y1 = 0.488603f * direction.y;
  return 4.0f * kPi * radiance * (kPi * y0 * 0.282095f + 2.094395f * 0.488603f * y1);
}

struct Mean {
  double mean = 0;
  double standard_deviation = 0;
};

Mean cpu_irradiance_up(const std::vector<Triangle>& triangles, glm::vec3 origin, std::uint32_t samples) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  double sum = 0, squares = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const float z = 1.0f - 2.0f * unit(random);
    const float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
    const float phi = 6.2831853f * unit(random);
    const glm::vec3 direction{r * std::cos(phi), r * std::sin(phi), z};
    const double value = irradiance_up_sample(direction, blocked(triangles, origin, direction) ? 0.0f : kSky.g);
    sum += value;
    squares += value * value;
  }
  const double mean = sum / samples;
  return {mean, std::sqrt(std::max(squares / samples - mean * mean, 0.0))};
}

constexpr std::uint32_t kViewSize = 64;
// The consumer's pane: a surface between the camera and the floor whose
// normal points down, so that its diffuse rays land on the floor below.
constexpr float kPaneY = 0.3f;

// The last frame's camera looking down at the floor ahead of it.
struct View {
  glm::vec3 eye{kMovedCamera[0], kMovedCamera[1], kMovedCamera[2]};
  glm::mat4 world_to_view = glm::lookAtLH(eye, eye + glm::vec3(0.0f, -1.0f, -0.6f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 view_to_clip = tavik_camera::reversed_infinite_projection(70.0f, 1.0f, 0.05f);
  glm::mat4 world_to_clip = view_to_clip * world_to_view;
  glm::mat4 clip_to_world = glm::inverse(world_to_clip);

  glm::vec3 direction(std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kViewSize * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kViewSize * 2.0f};
    const glm::vec4 far = clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
    return glm::normalize(glm::vec3(far) / far.w - eye);
  }
  // The consumer's pane under pixel (x, y)'s centre, if the view ray meets it.
  std::optional<glm::vec3> pane_at(std::uint32_t x, std::uint32_t y) const {
    const glm::vec3 d = direction(x, y);
    if (d.y >= -1e-4f) return std::nullopt;
    return eye + d * ((kPaneY - eye.y) / d.y);
  }
  DiffuseView record() const {
    const auto columns = [](const glm::mat4& m) {
      Matrix out{};
      std::memcpy(out.data(), &m[0][0], sizeof(out));
      return out;
    };
    return {columns(clip_to_world),
            columns(clip_to_world),
            columns(glm::inverse(view_to_clip)),
            columns(world_to_view),
            {eye.x, eye.y, eye.z}};
  }

  // The floor under pixel (x, y)'s centre (row 0 at the top), if the view ray meets it.
  std::optional<glm::vec3> floor_at(std::uint32_t x, std::uint32_t y) const {
    const glm::vec3 direction = this->direction(x, y);
    if (direction.y >= -1e-4f) return std::nullopt;
    const glm::vec3 point = eye + direction * ((kFloorY - eye.y) / direction.y);
    // Beyond the box's top the box hides the floor; keep to open floor.
    if (point.x > -0.6f && point.x < 0.6f && point.z > -1.6f && point.z < -0.4f) return std::nullopt;
    return point;
  }
  float depth(glm::vec3 point) const {
    const glm::vec4 clip = world_to_clip * glm::vec4(point, 1.0f);
    return clip.z / clip.w;
  }
};

class ClipmapCacheGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing ||
        !device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray queries or ray-tracing pipelines";
    }
    triangle_scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles_, "clipmap test");
    tlas_ = triangle_scene_.tlas;
    api::TextureCreateDesc cube;
    cube.texture_type = api::TextureType::TypeCube;
    cube.format = api::TextureFormat::R8g8b8a8Unorm;
    cube.usage = api::TextureUsage::SAMPLED;
    std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{0});
    // Each face's image starts at a 512-byte multiple.
    const std::uint64_t face_stride = (cube.mip_level_size_in_bytes(0) + 511) / 512 * 512;
    for (std::uint64_t face = 0; face < 6; ++face) std::memcpy(&faces[face * face_stride], kSkyTexel.data(), 4);
    cubemap_ = device().create_texture_with_data("Sky cubemap", cube, faces);
    make_view_inputs();
    // Hits bring nothing back, so an entry's irradiance is the sky it sees.
    kIndirectLightMultiplier.set(0.0f);
  }
  void TearDown() override {
    kIndirectLightMultiplier.set(1.0f);
    kClipmapDeterminismCheck.set(false);
    kClipmapSkipShadowMask.set(true);
    kClipmapTraceWithRayQuery.set(true);
    kClipmapTraceQuality.set(GlobalIlluminationQualitySettings::High);
    GpuFrameTest::TearDown();
  }

  // The cache's buffers after the last frame, as words.
  struct Contents {
    std::vector<std::uint32_t> allocation, lifetime, origins, data, harmonics, clipmap, shadow_mask;
    // The last frame's list of traced entries and the ray passes' launch sizes.
    std::vector<std::uint32_t> traced, ray_arguments;
    std::array<std::vector<std::byte>, 2> views;  // R16G16B16A16 float, kViewSize square
    // The entries in use after each frame from the move on.
    std::vector<std::uint32_t> live;
  };

  // The last frame also draws the two views of the floor below the camera.
  // Without the consumer only the cache's own kept camera cell asks for an entry.
  Contents run_frames(bool with_consumer = true) {
    std::optional<ClipmapCache> cache;
    std::optional<GlobalIlluminationSystem> consumer;
    std::uint64_t readback = 0;
    std::uint64_t view_readback = 0;
    bool live_pending = false;
    std::uint64_t live_readback = 0;
    Contents words;
    for (std::uint32_t frame = 0; frame < frames_; ++frame) {
      rg::RenderGraph graph = new_graph();
      if (live_pending) {
        const std::optional<rg::ReadbackContents> live = graph.take_readback(live_readback);
        EXPECT_TRUE(live && live->buffers.size() == 1) << frame;
        if (live && live->buffers.size() == 1) {
          std::uint32_t in_use = 0;
          std::memcpy(&in_use, live->buffers[0]->mapped_contents().data(), 4);
          words.live.push_back(in_use);
        }
        live_pending = false;
      }
      if (!cache) cache.emplace(graph.store());
      if (!consumer) consumer.emplace(graph.store());
      const rg::MutRenderGraphHandle tlas = graph.import_top_level(tlas_);
      const tavik_sky::SkyResources sky{
          .cubemap = graph.import_texture(cubemap_),
          .transmittance_lut = std::nullopt,
          .sky_view_lut = std::nullopt,
          .aerial_perspective_lut = std::nullopt,
          .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                              api::BufferUsage::Storage, std::span<const float>(disk_)),
          .atmosphere_constants = std::nullopt};
      const auto empty = [](std::size_t slots) {
        return [slots](rg::PassBuilder b) { return std::move(b).bind_empty_n(slots); };
      };
      ClipmapSceneInputs scene{
          .tlas = &tlas,
          .geometry = scene_geometry_ ? scene_geometry_(graph) : empty(kGeometrySlots),
          .mesh = empty(kMeshSlots),
          .scene = scene_materials_ ? scene_materials_(graph) : empty(kSceneSlots),
          .sky = [&](rg::PassBuilder b) { return tavik_sky::Sky::bind_resources(std::move(b), sky); },
          .lights = empty(kLightCdfSlots),
          .virtual_textures = virtual_textures_ ? virtual_textures_(graph) : ClipmapSceneInputs::Binder{},
          .capabilities = &device().capabilities(),
          .material_model = material_model_};
      ClipmapCacheResources out = cache->update(graph, shaders(), frame < kMoveFrame ? kCamera : kMovedCamera, frame,
                                                Features::RayQuery, scene);
      if (with_consumer) consume(graph, *consumer, out, tlas, sky, frame);
      if (frame >= kMoveFrame && frame + 1 < frames_) {
        live_readback = graph.enqueue_readback(std::span<const rg::RenderGraphBuffer>(&out.allocation, 1), {});
        live_pending = true;
      }
      if (frame + 1 == frames_) {
        view_readback = record_views(graph, out);
        EXPECT_TRUE(out.traced_entries && out.ray_arguments);
        if (!out.traced_entries || !out.ray_arguments) return words;
        const std::array buffers{std::move(out.allocation),          std::move(out.lifetime),
                                 std::move(out.entry_origins),       std::move(out.cache_data),
                                 std::move(out.spherical_harmonics), std::move(out.clipmap),
                                 std::move(out.shadow_mask),         std::move(*out.traced_entries),
                                 std::move(*out.ray_arguments)};
        readback = graph.enqueue_readback(buffers, {});
      }
      run(rg::compile(std::move(graph)));
    }
    rg::RenderGraph next = new_graph();
    std::optional<rg::ReadbackContents> contents = next.take_readback(readback);
    std::optional<rg::ReadbackContents> views = next.take_readback(view_readback);
    store_.emplace(std::move(next.store()));
    EXPECT_TRUE(views && views->textures.size() == 2);
    for (std::size_t i = 0; views && i < views->textures.size() && i < 2; ++i) {
      const auto bytes = views->textures[i]->mapped_contents();
      words.views[i].assign(bytes.begin(), bytes.end());
    }
    std::vector<std::uint32_t>* targets[] = {&words.allocation,  &words.lifetime,  &words.origins,
                                             &words.data,        &words.harmonics, &words.clipmap,
                                             &words.shadow_mask, &words.traced,    &words.ray_arguments};
    EXPECT_TRUE(contents && contents->buffers.size() == std::size(targets));
    if (!contents || contents->buffers.size() != std::size(targets)) return words;
    for (std::size_t i = 0; i < std::size(targets); ++i) {
      const auto bytes = contents->buffers[i]->mapped_contents();
      targets[i]->resize(bytes.size() / 4);
      std::memcpy(targets[i]->data(), bytes.data(), targets[i]->size() * 4);
    }
    return words;
  }

  // The diffuse GI frame over the pane, with the cache bound: what it looks
  // up at its rays' hits is where the cache grows.
  void consume(rg::RenderGraph& graph, GlobalIlluminationSystem& consumer, const ClipmapCacheResources& cache,
               const rg::MutRenderGraphHandle& tlas, const tavik_sky::SkyResources& sky, std::uint32_t frame) {
    const rg::RenderGraphTexture depth = graph.import_texture(pane_depth_);
    const rg::RenderGraphTexture normals = graph.import_texture(pane_normals_);
    const rg::RenderGraphTexture reprojection = graph.import_texture(reprojection_);
    const std::array<std::uint32_t, 4> table{1, 2, 3, 4};
    const auto noise_buffer = [&](const char* name) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(table));
    };
    const tavik_blue_noise::BlueNoiseGraphBuffers noise{
        noise_buffer("Blue noise sobol"), noise_buffer("Blue noise scrambling"), noise_buffer("Blue noise ranking")};
    const auto empty = [](std::size_t slots) {
      return [slots](rg::PassBuilder b) { return std::move(b).bind_empty_n(slots); };
    };
    const GiSceneInputs scene{
        .geometry_bindings = empty(kGeometrySlots),
        .cluster_world = false,
        .light_sampling = empty(kLightCdfSlots),
        .light_bvh = false,
        .mesh_bindings = empty(kMeshSlots),
        .scene_bindings = empty(kSceneSlots),
        .tlas = &tlas,
        .sky = [&](rg::PassBuilder b) { return tavik_sky::Sky::bind_resources(std::move(b), sky); },
        .shading_normals = &normals,
        .geometric_normals = &normals,
        .view_texture = &depth,
        .previous_view_texture = nullptr,
        .reprojection_helper = &reprojection};
    DiffuseIrradianceInputs inputs;
    inputs.scene = &scene;
    inputs.clipmap_cache = &cache;
    inputs.blue_noise = &noise;
    inputs.view = view_.record();
    inputs.frame_index = frame;
    inputs.shader_features = Features::RayQuery;
    const DiffuseIrradianceResult result = consumer.diffuse_irradiance(device(), graph, shaders(), inputs);
    EXPECT_TRUE(result.has_value() && result->has_value()) << frame;
  }

  std::uint64_t record_views(rg::RenderGraph& graph, const ClipmapCacheResources& out) {
    const rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const rg::RenderGraphTexture normals = graph.import_texture(normals_);
    const rg::RenderGraphTexture diffuse = graph.import_texture(diffuse_);
    std::array<float, 16> matrix{};
    std::memcpy(matrix.data(), glm::value_ptr(view_.clip_to_world), sizeof(matrix));
    const std::vector<rg::RenderGraphTexture> views =
        visualize_clipmap(graph, shaders(), out, {&depth, &normals, &diffuse, matrix, kMovedCamera});
    return graph.enqueue_readback({}, views);
  }

  void make_view_inputs() {
    const auto desc = [](api::TextureFormat format) {
      api::TextureCreateDesc d;
      d.format = format;
      d.usage = api::TextureUsage::SAMPLED;
      d.width = kViewSize;
      d.height = kViewSize;
      return d;
    };
    const auto bytes_of = [](const auto& value) {
      std::vector<std::uint8_t> bytes(sizeof(value));
      std::memcpy(bytes.data(), &value, sizeof(value));
      return bytes;
    };
    // The upload path fills colour aspects only, so the depth comes as the R32 float it holds.
    depth_ = texture_from_texels("Depth Target",
                                 desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
                                 [&](std::uint32_t x, std::uint32_t y) {
                                   const std::optional<glm::vec3> floor = view_.floor_at(x, y);
                                   return bytes_of(floor ? view_.depth(*floor) : 0.0f);
                                 });
    // The floor's up axis, octahedrally (0, 1).
    const std::array<std::uint16_t, 2> up{tavik_foundation::half_from_float(0.0f),
                                          tavik_foundation::half_from_float(1.0f)};
    normals_ = texture_from_texels("Shading Normal Buffer", desc(api::TextureFormat::R16g16Sfloat),
                                   [&](std::uint32_t, std::uint32_t) { return bytes_of(up); });
    diffuse_ = texture_from_texels("Diffuse result", desc(api::TextureFormat::R16g16Sfloat),
                                   [&](std::uint32_t, std::uint32_t) { return bytes_of(up); });
    pane_depth_ = texture_from_texels(
        "Depth Target", desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) {
          const std::optional<glm::vec3> pane = view_.pane_at(x, y);
          return bytes_of(pane ? view_.depth(*pane) : 0.0f);
        });
    // Down, octahedrally (0, -1).
    const std::array<std::uint16_t, 2> down{tavik_foundation::half_from_float(0.0f),
                                            tavik_foundation::half_from_float(-1.0f)};
    pane_normals_ = texture_from_texels("Shading Normal Buffer", desc(api::TextureFormat::R16g16Sfloat),
                                        [&](std::uint32_t, std::uint32_t) { return bytes_of(down); });
    // No history is valid: the consumer's every frame is a first one.
    reprojection_ = texture_from_texels("Reprojection helper texture", desc(api::TextureFormat::R16g16b16a16Sfloat),
                                        [](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>(8, 0); });
  }

  void check_cache(const Contents& c);
  static void check_launches(const Contents& c, std::size_t at_least = 50);
  static void check_levels_off(const Contents& c);
  void check_views(const Contents& c);
  // The traced entries' shadow-mask bits against CPU rays that meet `met`;
  // `changed` counts the bits that rays meeting `other` would set otherwise.
  struct MaskBits {
    int entries = 0, blocked = 0, open = 0, changed = 0;
  };
  static MaskBits check_shadow_mask(const Contents& c, const std::vector<Triangle>& met,
                                    const std::vector<Triangle>& other);
  // The red of each ray the traced entries keep, entry by entry.
  static std::vector<float> kept_ray_reds(const Contents& c);
  // The scene's instances as `instances` (each of the scene's triangles in the
  // two parts `kLitParts` gives) under a sun towards `towards_sun` of radiance
  // kSunRadiance, at Low quality, with the mesh records and the scene's
  // diffuse-specular records bound: the floor and the box one part of albedo
  // 128/255, the roof a second part, black, that emits `emission`.
  void light_the_scene(std::span<const rg::gpu_testing::TriangleInstance> instances, glm::vec3 towards_sun,
                       float emission);
  static constexpr float kSunRadiance = 3.0f;

  std::vector<Triangle> triangles_ = scene_triangles();
  // The two parts of the lit scene: the floor and the box, then the roof.
  const std::array<std::uint32_t, 2> kLitParts{std::uint32_t(triangles_.size() - 2), 2};
  // How many frames run; the sky's disk record (words 1 to 3 the direction
  // towards the sun, 4 to 6 its radiance); the cache's geometry and scene
  // slots (absent: empty) and the model of the scene slot's material records.
  std::uint32_t frames_ = kFrames;
  std::array<float, 10> disk_{};
  std::function<ClipmapSceneInputs::Binder(rg::RenderGraph&)> scene_geometry_, scene_materials_, virtual_textures_;
  std::uint32_t material_model_ = kGiNoMaterialModel;
  std::vector<std::shared_ptr<api::Buffer>> kept_;
  rg::gpu_testing::TriangleTlas triangle_scene_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::Texture> cubemap_, depth_, normals_, diffuse_, pane_depth_, pane_normals_, reprojection_;
  View view_;
};

float as_float(std::uint32_t word) {
  float value = 0;
  std::memcpy(&value, &word, 4);
  return value;
}

void ClipmapCacheGpuTest::check_cache(const Contents& c) {
  constexpr std::uint32_t kEntries = kClipmapEntryCount;
  constexpr std::uint32_t kFree = 0xffffffff;
  ASSERT_EQ(c.allocation.size(), kEntries + 1);
  ASSERT_EQ(c.lifetime.size(), kEntries);

  // The allocation: a permutation of the entries, those in use first.
  const std::uint32_t in_use = c.allocation[0];
  ASSERT_LE(in_use, kEntries);
  std::vector<bool> seen(kEntries, false);
  for (std::uint32_t place = 0; place < kEntries; ++place) {
    const std::uint32_t word = c.allocation[1 + place];
    const std::uint32_t entry = word & 0x7fffffff;
    ASSERT_LT(entry, kEntries) << place;
    ASSERT_FALSE(seen[entry]) << "entry " << entry << " listed twice";
    seen[entry] = true;
    // Expired entries are flagged in the in-use part until the next clamp.
    const bool expired = (word & 0x80000000u) != 0;
    EXPECT_TRUE(place < in_use || !expired) << place;
    EXPECT_EQ(c.lifetime[entry] != kFree, place < in_use && !expired) << "entry " << entry << " at " << place;
  }

  // Every cell names no entry or an entry in use whose origin lies in the cell; none serves two cells.
  const std::uint32_t r = kClipmapResolution.get();
  const float cell_size = kClipmapVoxelSize.get();
  std::vector<bool> named(kEntries, false);
  std::uint32_t cells = 0;
  for (std::uint32_t index = 0; index < c.clipmap.size(); ++index) {
    const std::uint32_t entry = c.clipmap[index] & 0xffff;
    if (entry == kClipmapEntryCount) continue;
    ASSERT_LT(entry, kEntries);
    ++cells;
    EXPECT_NE(c.lifetime[entry], kFree) << "cell " << index << " names the free entry " << entry;
    EXPECT_FALSE(named[entry]) << "entry " << entry << " serves two cells, lifetime " << c.lifetime[entry] << " cell "
                               << index << " origin words " << c.origins[entry * 4] << " " << c.origins[entry * 4 + 1]
                               << " " << c.origins[entry * 4 + 2] << " " << c.origins[entry * 4 + 3];
    named[entry] = true;
    const std::uint32_t level = index / (r * r * r);
    EXPECT_EQ(c.origins[entry * 4 + 3] & 0x7fffffff, level) << entry;
    const float size = cell_size * static_cast<float>(1u << level);
    // Until it is placed, an entry holds its cell's coordinates where its origin goes.
    const bool placed = c.lifetime[entry] < kFirstUnplacedLifetime;
    std::uint32_t wrapped[3];
    for (int axis = 0; axis < 3; ++axis) {
      const std::uint32_t word = c.origins[entry * 4 + axis];
      const auto cell = placed ? static_cast<std::int64_t>(std::floor(as_float(word) / size))
                               : static_cast<std::int64_t>(static_cast<std::int32_t>(word));
      wrapped[axis] = static_cast<std::uint32_t>(((cell % r) + r) % r);
    }
    EXPECT_EQ(((level * r + wrapped[2]) * r + wrapped[1]) * r + wrapped[0], index) << "entry " << entry;
  }
  // The consumer's hits claimed the floor under its pane.
  EXPECT_GT(cells, 50u);
  // More frames than an entry lives unvoted have passed since the camera
  // moved, so the entries whose cells scrolled away are free again, and every
  // entry in use serves a cell; the in-use part also holds the entries that
  // expired this frame, which no consumer asked for again, flagged.
  static_assert(kFrames - kMoveFrame > 9);
  std::uint32_t expired = 0;
  for (std::uint32_t place = 0; place < in_use; ++place) expired += (c.allocation[1 + place] >> 31) & 1u;
  EXPECT_EQ(in_use - expired, cells);
  // The distance from `p` to the floor or to the box, whichever is nearer.
  const auto distance_to_floor_or_box = [](const glm::vec3& p) {
    const glm::vec3 lo{-0.5f, 0.0f, -1.5f}, hi{0.5f, 1.0f, -0.5f};
    const glm::vec3 out = glm::max(glm::max(lo - p, p - hi), glm::vec3(0.0f));
    const glm::vec3 in = glm::min(p - lo, hi - p);
    const float to_box = glm::length(out) > 0.0f ? glm::length(out) : std::min({in.x, in.y, in.z});
    return std::min(std::abs(p.y - kFloorY), to_box);
  };
  // Every entry is one the consumer asked for, below its pane, which faces
  // down, or the camera's own cell: none on the roof, which only the cache's
  // own rays reach. A placed origin is one of the points its cell was looked
  // up with, to within the placement's step: the camera, or a consumer's hit
  // on the floor lifted off it by the ray offset.
  std::uint32_t above_pane = 0, on_floor = 0;
  for (std::uint32_t entry = 0; entry < kEntries; ++entry) {
    if (!named[entry] || c.lifetime[entry] >= kFirstUnplacedLifetime) continue;
    const glm::vec3 origin{as_float(c.origins[entry * 4]), as_float(c.origins[entry * 4 + 1]),
                           as_float(c.origins[entry * 4 + 2])};
    const float size = cell_size * static_cast<float>(1u << (c.origins[entry * 4 + 3] & 0x7fffffff));
    const float step = size / 2048.0f + 1e-5f;
    const glm::vec3 from_camera = glm::abs(origin - glm::vec3(kMovedCamera[0], kMovedCamera[1], kMovedCamera[2]));
    const bool camera = from_camera.x <= step && from_camera.y <= step && from_camera.z <= step;
    if (origin.y > kPaneY && !camera) ++above_pane;
    if (!camera) {
      EXPECT_LE(distance_to_floor_or_box(origin), kConsumerRayOffset + 1.8f * step)
          << "entry " << entry << " at " << origin.x << ", " << origin.y << ", " << origin.z;
      ++on_floor;
    }
  }
  EXPECT_EQ(above_pane, 0u) << "of " << cells << " entries";
  EXPECT_GT(on_floor, 50u);

  // Lit entries with many samples: their irradiance towards +y against the CPU's.
  constexpr std::uint32_t kCpuSamples = 40000;
  int compared = 0;
  for (std::uint32_t entry = 0; entry < kEntries && compared < 24; ++entry) {
    if (!named[entry]) continue;
    const float samples = as_float(c.data[entry * kDataWords + kSampleCountWord]);
    if (samples < 64.0f) continue;
    const glm::vec3 origin{as_float(c.origins[entry * 4]), as_float(c.origins[entry * 4 + 1]),
                           as_float(c.origins[entry * 4 + 2])};
    // Green: the second pair of words; Y00 and Y10 of the four coefficients.
    std::array<float, 4> green{};
    for (int i = 0; i < 2; ++i) {
      const std::uint32_t word = c.harmonics[entry * 6 + 2 + i];
      green[i * 2] = tavik_foundation::float_from_half(static_cast<std::uint16_t>(word & 0xffff));
      green[i * 2 + 1] = tavik_foundation::float_from_half(static_cast<std::uint16_t>(word >> 16));
    }
    const double gpu = 3.14159265 * green[0] * 0.282095 + 2.094395 * 0.488603 * green[1];
    if (gpu <= 0.05) continue;
    const Mean cpu = cpu_irradiance_up(triangles_, origin, kCpuSamples);
    const double error = cpu.standard_deviation * std::sqrt(1.0 / samples + 1.0 / kCpuSamples);
    // Halves carry 11 bits; a thousandth covers their rounding.
    EXPECT_NEAR(gpu, cpu.mean, 3.0 * error + 1e-3 * std::abs(cpu.mean))
        << "entry " << entry << " at " << origin.x << ", " << origin.y << ", " << origin.z << " over " << samples
        << " samples";
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

// The ray passes launch exactly the rays of the entries traced: the list
// names every entry in use and placed, in order, and nothing else; each launch
// is that count times the rays per entry (the inline kernels' in groups of
// 64); and every listed entry's diffuse rays ran in the last frame.
void ClipmapCacheGpuTest::check_launches(const Contents& c, std::size_t at_least) {
  constexpr std::uint32_t kFree = 0xffffffff;
  ASSERT_EQ(c.traced.size(), kClipmapEntryCount + 1);
  ASSERT_EQ(c.ray_arguments.size(), 12u);
  ASSERT_EQ(c.lifetime.size(), kClipmapEntryCount);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t entry = 0; entry < kClipmapEntryCount; ++entry) {
    if (c.lifetime[entry] != kFree && c.lifetime[entry] != kFirstUnplacedLifetime) expected.push_back(entry);
  }
  ASSERT_GE(expected.size(), at_least);
  const auto count = static_cast<std::uint32_t>(expected.size());
  EXPECT_EQ(c.traced[0], count);
  const std::vector<std::uint32_t> listed(c.traced.begin() + 1, c.traced.begin() + 1 + std::min(c.traced[0], count));
  EXPECT_EQ(listed, expected);

  const ClipmapSettings settings = ClipmapSettings::from_toggles();
  const std::uint32_t validation = ray_constants(ClipmapRays::Validation, settings).rays_per_entry * count;
  const std::uint32_t diffuse = ray_constants(ClipmapRays::Diffuse, settings).rays_per_entry * count;
  ASSERT_GT(validation, 0u);
  const std::vector<std::uint32_t> launches = {
      (validation + 63) / 64, 1, 1, (diffuse + 63) / 64, 1, 1, validation, 1, 1, diffuse, 1, 1};
  EXPECT_EQ(c.ray_arguments, launches);

  constexpr std::size_t kRayFrameWord = 48;
  constexpr std::size_t kRayCountWord = 49;
  for (const std::uint32_t entry : expected) {
    EXPECT_EQ(c.data[entry * kDataWords + kRayFrameWord], kFrames - 1) << "entry " << entry;
    EXPECT_EQ(c.data[entry * kDataWords + kRayCountWord], diffuse / count) << "entry " << entry;
  }
}

// From the move on, the consumer asks for the same floor every frame. Once
// the entries of the cells it left have run out of lifetime, the count of
// entries in use stays where the consumer's claims put it.
void ClipmapCacheGpuTest::check_levels_off(const Contents& c) {
  ASSERT_EQ(c.live.size(), kFrames - kMoveFrame - 1);
  std::string counts;
  for (const std::uint32_t live : c.live) counts += " " + std::to_string(live);
  // The entries of the cells the move left expire 8 frames after it; from
  // then on the count moves only with which cells the consumer's random rays
  // reach, a few per cent.
  constexpr std::size_t kSettled = 10;
  static_assert(kFrames - kMoveFrame - 1 > kSettled + 3);
  const auto [low, high] = std::minmax_element(c.live.begin() + kSettled, c.live.end());
  EXPECT_LE(*high, *low + *low / 20) << "entries in use after each frame from the move on:" << counts;
}

// The cache view shows, for each pixel of open floor, the irradiance towards
// the floor's normal of the entry serving the floor point's finest cell (alpha
// 1), and zero where the cell has none; the votes view marks the same pixels.
void ClipmapCacheGpuTest::check_views(const Contents& c) {
  ASSERT_FALSE(c.views[0].empty());
  ASSERT_FALSE(c.views[1].empty());
  const std::uint32_t r = kClipmapResolution.get();
  const float cell_size = kClipmapVoxelSize.get();
  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kViewSize);
  const auto texel = [&](const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    std::array<std::uint16_t, 4> halves{};
    std::memcpy(halves.data(), bytes.data() + y * pitch + x * 8, 8);
    return glm::vec4(tavik_foundation::float_from_half(halves[0]), tavik_foundation::float_from_half(halves[1]),
                     tavik_foundation::float_from_half(halves[2]), tavik_foundation::float_from_half(halves[3]));
  };
  int served = 0;
  for (std::uint32_t y = 0; y < kViewSize; ++y) {
    for (std::uint32_t x = 0; x < kViewSize; ++x) {
      const glm::vec4 irradiance = texel(c.views[0], x, y);
      const glm::vec4 votes = texel(c.views[1], x, y);
      const std::optional<glm::vec3> floor = view_.floor_at(x, y);
      if (!floor) continue;
      // The finest level holding the point, skipping points a hair from a cell's side.
      std::optional<std::uint32_t> word;
      bool near_side = false;
      for (std::uint32_t level = 0; level < kClipmapLevelCount && !word; ++level) {
        const float size = cell_size * static_cast<float>(1u << level);
        bool inside = true;
        std::uint32_t wrapped[3];
        for (int axis = 0; axis < 3; ++axis) {
          const float p = (*floor)[axis] / size;
          near_side |= std::abs(p - std::round(p)) < 1e-3f;
          const auto cell = static_cast<std::int64_t>(std::floor(p));
          const std::int64_t local = cell - level_origin(kMovedCamera[axis], cell_size, r, level);
          inside &= local >= 0 && local < r;
          wrapped[axis] = static_cast<std::uint32_t>(((cell % r) + r) % r);
        }
        if (inside) word = ((level * r + wrapped[2]) * r + wrapped[1]) * r + wrapped[0];
      }
      if (!word || near_side) continue;
      const std::uint32_t entry = c.clipmap[*word] & 0xffff;
      const bool has_entry = entry < kClipmapEntryCount && c.lifetime[entry] < kFirstUnplacedLifetime;
      EXPECT_EQ(votes.a, has_entry ? 1.0f : 0.0f) << x << ", " << y;
      if (!has_entry) {
        EXPECT_EQ(irradiance, glm::vec4(0.0f)) << x << ", " << y;
        continue;
      }
      ++served;
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t w = c.harmonics[entry * 6 + channel * 2];
        const float y0 = tavik_foundation::float_from_half(static_cast<std::uint16_t>(w & 0xffff));
        const float y1 = tavik_foundation::float_from_half(static_cast<std::uint16_t>(w >> 16));
        const float expected = std::max(3.141593f * y0 * 0.282095f + 2.094395f * 0.488603f * y1, 0.0f);
        EXPECT_NEAR(irradiance[channel], expected, 2e-3f + 2e-3f * expected)
            << x << ", " << y << " channel " << channel;
      }
      EXPECT_EQ(irradiance.a, 1.0f);
    }
  }
  EXPECT_GT(served, 100);
}

TEST_F(ClipmapCacheGpuTest, AfterThirtyFramesCellsNameServingEntriesAndIrradianceMatchesTheCpu) {
  for (const bool inline_rays : {true, false}) {
    SCOPED_TRACE(inline_rays ? "inline" : "pipeline");
    kClipmapTraceWithRayQuery.set(inline_rays);
    const Contents contents = run_frames();
    check_cache(contents);
    check_launches(contents);
    check_views(contents);
    check_levels_off(contents);
  }
}

// With no consumer asking, the cache still keeps the camera's own cell, every
// frame it traces: once the cells the camera left have run out of lifetime,
// the one entry traced is the one serving the camera's finest cell.
TEST_F(ClipmapCacheGpuTest, WithoutConsumersTheCacheKeepsTheCamerasCellAlone) {
  const Contents c = run_frames(false);
  check_launches(c, 1);
  const std::uint32_t r = kClipmapResolution.get();
  const float cell_size = kClipmapVoxelSize.get();
  std::uint32_t wrapped[3];
  for (int axis = 0; axis < 3; ++axis) {
    const auto cell = static_cast<std::int64_t>(std::floor(kMovedCamera[axis] / cell_size));
    wrapped[axis] = static_cast<std::uint32_t>(((cell % r) + r) % r);
  }
  const std::uint32_t word = (wrapped[2] * r + wrapped[1]) * r + wrapped[0];
  ASSERT_LT(word, c.clipmap.size());
  ASSERT_FALSE(c.traced.empty());
  EXPECT_EQ(c.traced[0], 1u);
  EXPECT_EQ(c.traced[1], c.clipmap[word] & 0xffff);
}

// How many words of `b` differ from `a`'s, and the first: empty when none do.
std::string differing_words(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return fmt::format("{} words against {}", a.size(), b.size());
  std::size_t count = 0, first = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (count++ == 0) first = i;
  }
  return count == 0 ? std::string() : fmt::format("{} words differ, the first at {}", count, first);
}

// Two runs of the same frames over the same scene leave every buffer of the
// cache the same to the byte, whatever order lavapipe's threads ran the
// lookups in: which cell is given which entry, and all that entry holds. The
// entries' hits bring back the irradiance of the entries they land on, so a
// difference in any of them would spread. The move frees entries, which the
// cells asked for later take over.
TEST_F(ClipmapCacheGpuTest, TwoEqualRunsLeaveTheSameBytesInEveryBuffer) {
  kIndirectLightMultiplier.set(1.0f);
  const Contents first = run_frames();
  const Contents second = run_frames();
  const struct {
    const char* name;
    std::vector<std::uint32_t> Contents::* words;
  } buffers[] = {
      {"allocation", &Contents::allocation},       {"lifetime", &Contents::lifetime},
      {"entry origins", &Contents::origins},       {"cache data", &Contents::data},
      {"harmonics", &Contents::harmonics},         {"clipmap", &Contents::clipmap},
      {"shadow mask", &Contents::shadow_mask},     {"traced entries", &Contents::traced},
      {"ray arguments", &Contents::ray_arguments},
  };
  for (const auto& buffer : buffers) {
    EXPECT_FALSE((first.*buffer.words).empty()) << buffer.name;
    EXPECT_EQ(differing_words(first.*buffer.words, second.*buffer.words), "") << buffer.name;
  }
  EXPECT_EQ(first.live, second.live);
  EXPECT_TRUE(first.views[0] == second.views[0] && first.views[1] == second.views[1]);
}

// With the determinism check on and the shadow mask traced: in a scene that
// does not change, the check finds every origin in its cell and its trace
// reproducible (no origin marked), and each entry's mask bit says whether a
// CPU ray in that direction meets the scene within the mask's reach. The
// cache itself keeps the invariants it keeps without them.
TEST_F(ClipmapCacheGpuTest, TheDeterminismCheckMarksNoOriginAndTheShadowMaskMatchesCpuRays) {
  kClipmapDeterminismCheck.set(true);
  kClipmapSkipShadowMask.set(false);
  const Contents c = run_frames();
  check_cache(c);
  check_launches(c);
  for (std::uint32_t entry = 0; entry < kClipmapEntryCount; ++entry) {
    // Traced entries only: those in use and placed.
    if (c.lifetime[entry] >= kFirstUnplacedLifetime) continue;
    EXPECT_EQ(c.origins[entry * 4 + 3] & 0x80000000u, 0u) << "entry " << entry << " failed the determinism check";
  }
  const MaskBits bits = check_shadow_mask(c, triangles_, triangles_);
  EXPECT_GT(bits.entries, 50);
  EXPECT_GT(bits.blocked, 100);
  EXPECT_GT(bits.open, 100);
}

std::vector<float> ClipmapCacheGpuTest::kept_ray_reds(const Contents& c) {
  std::vector<float> reds;
  for (std::uint32_t entry = 0; entry < kClipmapEntryCount; ++entry) {
    if (c.lifetime[entry] >= kFirstUnplacedLifetime) continue;
    const std::uint32_t kept = std::min(c.data[entry * kDataWords + 49], 16u);
    for (std::uint32_t ray = 0; ray < kept; ++ray) reds.push_back(as_float(c.data[entry * kDataWords + ray * 3]));
  }
  return reds;
}

ClipmapCacheGpuTest::MaskBits ClipmapCacheGpuTest::check_shadow_mask(const Contents& c,
                                                                     const std::vector<Triangle>& met,
                                                                     const std::vector<Triangle>& other) {
  MaskBits bits;
  EXPECT_EQ(c.shadow_mask.size(), kClipmapEntryCount);
  if (c.shadow_mask.size() != kClipmapEntryCount) return bits;
  constexpr float kMaskDistance = 8.0f;
  // Whether a CPU ray meets `triangles` within reach; nothing where it is too close to call.
  const auto blocked = [](const std::vector<Triangle>& triangles, glm::vec3 origin,
                          glm::vec3 direction) -> std::optional<bool> {
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(triangles, origin, direction);
    // Near an edge, or a hit within the origin's offset off its own surface.
    if (hit.margin < 1e-3f || (hit.t >= 0.0f && hit.t < 1e-2f) || std::abs(hit.t - kMaskDistance) < 1e-2f) {
      return std::nullopt;
    }
    return hit.t >= 0.0f && hit.t < kMaskDistance;
  };
  for (std::uint32_t entry = 0; entry < kClipmapEntryCount; ++entry) {
    // Traced entries only: those in use and placed.
    if (c.lifetime[entry] >= kFirstUnplacedLifetime) continue;
    ++bits.entries;
    const glm::vec3 origin{as_float(c.origins[entry * 4]), as_float(c.origins[entry * 4 + 1]),
                           as_float(c.origins[entry * 4 + 2])};
    for (std::uint32_t i = 0; i < 32; ++i) {
      // The kernel's spherical Fibonacci set.
      const float z = 1.0f - (static_cast<float>(i) + 0.5f) / 16.0f;
      const float phi = 2.399963f * static_cast<float>(i);
      const float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
      const glm::vec3 direction{r * std::cos(phi), r * std::sin(phi), z};
      // Grazing the floor, either answer is right.
      if (std::abs(direction.y) < 0.05f) continue;
      const std::optional<bool> expected = blocked(met, origin, direction);
      const std::optional<bool> otherwise = blocked(other, origin, direction);
      if (!expected || !otherwise) continue;
      EXPECT_EQ((c.shadow_mask[entry] >> i) & 1u, *expected ? 1u : 0u) << "entry " << entry << " direction " << i;
      (*expected ? bits.blocked : bits.open) += 1;
      bits.changed += *expected != *otherwise ? 1 : 0;
    }
  }
  return bits;
}

// The scene again 2 m above itself, its floor a sheet over all the rest
// within the mask's reach, under the sun. As water (mask 0x08, as the world
// masks water) the mask's rays pass through the copy, so the floor under it
// stays open to the sky, and the cache rays' shadow rays do too, so the rays
// that meet the sunlit floor bring its sunlight back; as an opaque instance
// the copy closes what it covers and shades every hit below it. Both change
// hundreds of bits. The copy's hits read the scene's records.
TEST_F(ClipmapCacheGpuTest, TheShadowMaskAndTheCacheRaysSunlightSeeThroughWaterButNotThroughAnOpaqueCopy) {
  constexpr float kLift = 2.0f, kAlbedo = 128.0f / 255.0f, kPi = 3.14159265f;
  const glm::vec3 towards_sun = glm::normalize(glm::vec3(0.3f, 1.0f, -0.8f));
  const float floor_lit = kAlbedo / kPi * kSunRadiance * towards_sun.y;
  kClipmapSkipShadowMask.set(false);
  std::vector<Triangle> lifted = triangles_;
  for (Triangle& t : lifted) {
    for (glm::vec3& corner : t) corner.y += kLift;
  }
  std::vector<Triangle> both = triangles_;
  both.insert(both.end(), lifted.begin(), lifted.end());
  for (const std::uint8_t mask : {std::uint8_t{0x08}, std::uint8_t{0x01}}) {
    const bool water = mask == 0x08;
    const std::array instances{
        rg::gpu_testing::TriangleInstance{.triangles = triangles_, .geometry_sizes = kLitParts, .mask = 0x01},
        rg::gpu_testing::TriangleInstance{.triangles = lifted, .geometry_sizes = kLitParts, .mask = mask}};
    light_the_scene(instances, towards_sun, 0.0f);
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(water ? "water, " : "opaque, ") + (inline_tracing ? "inline" : "pipeline"));
      kClipmapTraceWithRayQuery.set(inline_tracing);
      const Contents c = run_frames();
      const MaskBits bits = check_shadow_mask(c, water ? triangles_ : both, water ? both : triangles_);
      EXPECT_GT(bits.entries, 50);
      EXPECT_GT(bits.changed, 100) << "bits the copy decides";
      ASSERT_EQ(c.data.size(), std::size_t{kClipmapEntryCount} * kDataWords);
      const std::vector<float> reds = kept_ray_reds(c);
      const std::size_t rays = reds.size();
      const auto sunlit_floor = std::size_t(std::count_if(
          reds.begin(), reds.end(), [&](float red) { return std::abs(red - floor_lit) <= 1e-3f * floor_lit; }));
      EXPECT_GT(rays, 200u);
      if (water) {
        EXPECT_GT(sunlit_floor, rays / 10) << "rays that hit the sunlit floor";
      } else {
        EXPECT_EQ(sunlit_floor, 0u) << "of " << rays << " rays, these brought back the sun through the copy";
      }
    }
  }
}

// The scene again 2 m above itself as a cut-out copy (its parts built
// non-opaque), under the sun; the floor and the box take the
// checkerboard-alpha map (checkerboard_alpha.hpp) at texture coordinates a
// tenth of their x and z, repeated, the copy's as the scene's. Stored whole,
// its clear squares let the cache rays and their shadow rays through the
// copy where the copy without a map stops them; as a virtual texture,
// before any of it is resident the cache fills exactly as with no map, and
// once level 0 is resident as with the classical map, in both forms: each
// word within a twentieth of it, as the hits' colours, filtered by the
// sampler or by the lookup, differ in their last bits, which the cache's
// sums carry on.
TEST_F(ClipmapCacheGpuTest, ACutOutVirtualMapIsSolidUntilResidentThenCutAsTheClassicalMapInlineAndByPipeline) {
  auto map = tavik_virtual_texture::testing::CheckerboardAlphaMap::create(device());
  ASSERT_TRUE(map.has_value());
  std::vector<Triangle> lifted = triangles_;
  for (Triangle& t : lifted) {
    for (glm::vec3& corner : t) corner.y += 2.0f;
  }
  const std::array<api::GeometryFlags, 2> cut_out{api::GeometryFlags::NON_OPAQUE, api::GeometryFlags::NON_OPAQUE};
  const std::array instances{
      rg::gpu_testing::TriangleInstance{.triangles = triangles_, .geometry_sizes = kLitParts},
      rg::gpu_testing::TriangleInstance{.triangles = lifted, .geometry_sizes = kLitParts, .geometry_flags = cut_out}};
  light_the_scene(instances, glm::normalize(glm::vec3(0.3f, 1.0f, -0.8f)), 0.0f);
  std::vector<glm::vec2> tex_coords;
  for (const Triangle& t : triangles_) {
    for (const glm::vec3& corner : t) tex_coords.push_back(glm::vec2(corner.x, corner.z) * 0.1f);
  }
  scene_geometry_ = [this, tex_coords](rg::RenderGraph& graph) {
    const std::array<std::size_t, 2> parts{kLitParts[0], kLitParts[1]};
    return gpu_testing::bind_mesh_records(device(), graph, triangles_, parts, tex_coords, kept_);
  };
  std::optional<std::uint32_t> reference;
  scene_materials_ = [&reference](rg::RenderGraph& graph) {
    const std::uint32_t none = 0xFFFFFFFFu;
    const std::uint32_t mapped = reference.value_or(none);
    const std::vector<std::uint32_t> records{mapped, none, none, 0xff808080u, 0, 0, 0, 0,
                                             none,   none, none, 0xff000000u, 0, 0, 0, 0};
    auto buffer = std::make_shared<rg::RenderGraphBuffer>(graph.create_buffer_from_data(
        "Material data", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span(records)));
    return [buffer](rg::PassBuilder b) { return std::move(b).read(*buffer); };
  };
  namespace vt = tavik_virtual_texture::testing;
  virtual_textures_ = [&](rg::RenderGraph& graph) {
    return vt::set_binding<tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet>(*map->system, graph, 1);
  };
  // How many words of `a` (read as floats) lie further than a twentieth from `b`'s.
  const auto count_apart = [](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const float x = as_float(a[i]), y = as_float(b[i]);
      count += a[i] != b[i] && !(std::abs(x - y) <= 0.05f * std::max(std::abs(y), 1e-3f)) ? 1 : 0;
    }
    return count;
  };
  const std::array<const char*, 2> forms{"pipeline", "inline"};
  vt::expect_solid_until_resident_then_classical<std::vector<std::uint32_t>>(
      device(), *map, forms, [](std::size_t form) { kClipmapTraceWithRayQuery.set(form == 1); },
      [&](std::optional<std::uint32_t> map_reference) {
        reference = map_reference;
        return run_frames().data;
      },
      100, count_apart);
}

void ClipmapCacheGpuTest::light_the_scene(std::span<const rg::gpu_testing::TriangleInstance> instances,
                                          glm::vec3 towards_sun, float emission) {
  frames_ = 8;
  disk_ = {0, towards_sun.x, towards_sun.y, towards_sun.z, kSunRadiance, kSunRadiance, kSunRadiance, 0, 0, 0};
  kIndirectLightMultiplier.set(1.0f);
  kClipmapTraceQuality.set(GlobalIlluminationQualitySettings::Low);
  triangle_scene_ = rg::gpu_testing::build_triangle_tlas(device(), instances, "clipmap test");
  tlas_ = triangle_scene_.tlas;
  scene_geometry_ = [this](rg::RenderGraph& graph) {
    const std::array<std::size_t, 2> parts{kLitParts[0], kLitParts[1]};
    return gpu_testing::bind_mesh_records(device(), graph, triangles_, parts, {}, kept_);
  };
  material_model_ = 1;  // diffuse-specular
  scene_materials_ = [emission](rg::RenderGraph& graph) {
    const std::uint32_t none = 0xFFFFFFFFu;
    const std::vector<std::uint32_t> records{
        none, none, none, 0xff808080u, 0, 0, 0, 0, none, none, none, 0xff000000u, gpu_testing::grey_rgb9e5(emission),
        0,    0,    0};
    auto buffer = std::make_shared<rg::RenderGraphBuffer>(graph.create_buffer_from_data(
        "Material data", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span(records)));
    return [buffer](rg::PassBuilder b) { return std::move(b).read(*buffer); };
  };
}

// The cache's rays light their hits as the diffuse GI rays do, at Low
// quality (which takes no light back from the cache itself), under the sky
// and a sun, with the mesh records and the scene's diffuse-specular records
// bound: the floor and the box one part of albedo 128/255, the roof a second
// part, black, that emits. So each ray an entry keeps brings back the sky
// (a miss), 0 (a hit whose shadow ray meets the roof or the box), the roof's
// emission, or what a lit face reflects of the sun: albedo / pi times the
// sun's radiance times the cosine at the face's own normal. Both forms keep
// rays of each kind; before the hits were lit, every hit brought back 0. An
// entry on the floor whose own sun ray the CPU finds blocked all around sits
// in a shadow that the floor next to it shares: none of its rays brings back
// the lit floor's light.
TEST_F(ClipmapCacheGpuTest, CacheRaysBringBackTheirHitsEmissionAndTheSunlightTheyReflect) {
  constexpr float kEmission = 2.0f, kAlbedo = 128.0f / 255.0f, kPi = 3.14159265f;
  const glm::vec3 towards_sun = glm::normalize(glm::vec3(0.3f, 1.0f, -0.8f));
  const std::array instances{rg::gpu_testing::TriangleInstance{.triangles = triangles_, .geometry_sizes = kLitParts}};
  light_the_scene(instances, towards_sun, kEmission);
  // What a lit face of each of the scene's outward normals reflects.
  std::vector<float> sunlit;
  for (const glm::vec3 n :
       {glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), glm::vec3(-1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(0, 0, -1)}) {
    if (glm::dot(n, towards_sun) > 0.0f) sunlit.push_back(kAlbedo / kPi * kSunRadiance * glm::dot(n, towards_sun));
  }
  const float floor_lit = sunlit.front();
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kClipmapTraceWithRayQuery.set(inline_tracing);
    const Contents c = run_frames();
    ASSERT_EQ(c.data.size(), std::size_t{kClipmapEntryCount} * kDataWords);
    std::size_t rays = 0, sky = 0, dark = 0, emitted = 0, floor_rays = 0, other = 0, shaded_entries = 0;
    for (std::uint32_t entry = 0; entry < kClipmapEntryCount; ++entry) {
      if (c.lifetime[entry] >= kFirstUnplacedLifetime) continue;
      const std::uint32_t kept = std::min(c.data[entry * kDataWords + 49], 16u);
      const glm::vec3 origin{as_float(c.origins[entry * 4]), as_float(c.origins[entry * 4 + 1]),
                             as_float(c.origins[entry * 4 + 2])};
      bool shaded = kept > 0 && std::abs(origin.y - kFloorY) < 0.01f;
      for (const glm::vec3 step : {glm::vec3(0), glm::vec3(0.05f, 0, 0), glm::vec3(-0.05f, 0, 0),
                                   glm::vec3(0, 0, 0.05f), glm::vec3(0, 0, -0.05f)}) {
        shaded = shaded && blocked(triangles_, origin + step, towards_sun);
      }
      shaded_entries += shaded ? 1 : 0;
      for (std::uint32_t ray = 0; ray < kept; ++ray) {
        const float red = as_float(c.data[entry * kDataWords + ray * 3]);
        ++rays;
        const auto near = [red](float value) { return std::abs(red - value) <= 1e-3f * std::max(value, 1.0f); };
        if (near(kSky.r)) {
          ++sky;
        } else if (near(0.0f)) {
          ++dark;
        } else if (near(kEmission)) {
          ++emitted;
        } else if (near(floor_lit)) {
          ++floor_rays;
          EXPECT_FALSE(shaded) << "entry " << entry << " at " << origin.x << ", " << origin.z << ", ray " << ray;
        } else if (std::none_of(sunlit.begin(), sunlit.end(), near)) {
          ++other;
          EXPECT_LT(other, 5u) << "entry " << entry << ", ray " << ray << ": " << red;
        }
      }
    }
    EXPECT_GT(shaded_entries, 20u);
    EXPECT_GT(rays, 200u) << sky << " sky, " << dark << " dark, " << emitted << " emitted, " << floor_rays
                          << " on the lit floor";
    EXPECT_GT(sky, rays / 10);
    EXPECT_EQ(other, 0u) << "rays that bring back none of the scene's values";
    EXPECT_GT(dark, rays / 10);
    EXPECT_GT(emitted, rays / 20) << "rays that hit the emitting roof";
    EXPECT_GT(floor_rays, rays / 10) << "rays that hit the sunlit floor";
  }
}

// A cache ray that escapes brings back the sky less the sun's disc while the
// sun is lit, since a hit takes the sun by a shadow ray of its own: the disc's
// texels, far brighter than the sky, would make each rare ray through them a
// sample that the cache's mean and the GI's reuse spread as a bright spot.
// The sky is the cache's own colour but for a white disc of 0.6 radians
// round the sun, high over the floor, which the rays, drawn over the whole
// sphere, reach in about one in eleven. With the sun unlit the disc is
// sky, and the same rays bring it back.
TEST_F(ClipmapCacheGpuTest, EscapingCacheRaysLeaveTheLitSunsDiscOutOfTheSky) {
  const glm::vec3 towards_sun = glm::normalize(glm::vec3(0.2f, 1.0f, 0.1f));
  constexpr float kDiscRadius = 0.6f;
  cubemap_ = gpu_testing::make_sky_cubemap(device(), 16, [&](glm::vec3 direction) {
    return glm::dot(direction, towards_sun) > std::cos(kDiscRadius) ? std::array<std::uint8_t, 4>{255, 255, 255, 255}
                                                                    : kSkyTexel;
  });
  frames_ = 8;
  for (const bool inline_tracing : {true, false}) {
    kClipmapTraceWithRayQuery.set(inline_tracing);
    for (const float sun_radiance : {2.0f, 0.0f}) {
      SCOPED_TRACE(fmt::format("{}, sun radiance {}", inline_tracing ? "inline" : "pipeline", sun_radiance));
      disk_ = {
          kDiscRadius, towards_sun.x, towards_sun.y, towards_sun.z, sun_radiance, sun_radiance, sun_radiance, 0, 0, 0};
      const Contents c = run_frames();
      ASSERT_EQ(c.data.size(), std::size_t{kClipmapEntryCount} * kDataWords);
      // Hits bring nothing back (the fixture's light multiplier is 0): a ray
      // brings back the sky, the disc's white or, at the disc's filtered
      // edge, a mix of the two.
      std::size_t rays = 0, sky = 0, disc = 0;
      for (const float red : kept_ray_reds(c)) {
        ++rays;
        sky += std::abs(red - kSky.r) <= 1e-3f ? 1 : 0;
        disc += red > 0.9f ? 1 : 0;
      }
      std::cout << (inline_tracing ? "inline" : "pipeline") << ", sun radiance " << sun_radiance << ": " << rays
                << " rays, " << sky << " to the sky, " << disc << " to the disc\n";
      EXPECT_GT(rays, 200u);
      // The lit sun's disc is left out a little wider than it is drawn (twice
      // its radius): the sky left is less than half the upper half.
      EXPECT_GT(sky, rays / 10) << "rays that escape to the sky";
      if (sun_radiance > 0.0f) {
        EXPECT_EQ(disc, 0u) << "of " << rays << " rays, these brought back the lit sun's disc";
      } else {
        EXPECT_GT(disc, rays / 100) << "of " << rays << " rays, these brought back the unlit sun's disc as sky";
      }
    }
  }
}

}  // namespace
}  // namespace tavik_global_illumination
