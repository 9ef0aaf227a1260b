// The wavefront tracer's passes on lavapipe (validation and synchronization
// checks on), 64×64, each frame's paths traced and resolved:
// - a closed box whose walls all emit E and reflect a: every path meets a
//   wall at each of its B bounces, so every pixel is E (1 + a + … + a^(B-1));
//   with two samples per pixel too, and with Russian roulette, that is the
//   image mean;
//   with two samples per pixel too, and with Russian roulette, that is the
//   image mean;
// - a white-sky furnace: a cube of albedo 1 under a uniform sky returns the
//   sky everywhere once the bounce off the cube is traced, and with a single
//   bounce the cube stays black while the sky shows around it;
// - an open box with a block in it under a sky and a sun, against a CPU path
//   tracer of the same arithmetic on the same random streams: after 32 frames
//   of 1 sample the accumulated 8 × 8 tile means lie within 4 standard errors
//   of the CPU's, and the image mean within 1 %.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <optional>

#include "tavik_material_system/packing.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_path_tracer/pcg_hash.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using rg::gpu_testing::Triangle;
using tavik_path_tracer::pcg_random;

constexpr std::uint32_t kSize = 64;
constexpr std::size_t kPixels = std::size_t{kSize} * kSize;
constexpr float kPi = 3.14159265358979f;

// Everything of a scene but its triangles: one diffuse material for all of
// them, a uniform sky (black without one) and an optional sun.
struct Lighting {
  std::array<std::uint8_t, 3> albedo{};  // unorm
  glm::vec3 emission{0.0f};
  std::optional<std::array<std::uint8_t, 3>> sky;  // unorm, one texel per face
  glm::vec3 sun_direction{0.0f, 1.0f, 0.0f};
  glm::vec3 sun_color{0.0f};

  glm::vec3 albedo_value() const { return glm::vec3(albedo[0], albedo[1], albedo[2]) / 255.0f; }
  glm::vec3 sky_value() const { return sky ? glm::vec3((*sky)[0], (*sky)[1], (*sky)[2]) / 255.0f : glm::vec3(0.0f); }
};

// The quads of an axis-aligned box, two triangles each; `faces` picks them
// by bit (-x, +x, -y, +y, -z, +z).
void add_box(std::vector<Triangle>& out, glm::vec3 lo, glm::vec3 hi, unsigned faces = 0x3F) {
  const auto corner = [&](int i) { return glm::vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (int f = 0; f < 6; ++f) {
    if ((faces >> f & 1u) == 0) continue;
    out.push_back({corner(quads[f][0]), corner(quads[f][1]), corner(quads[f][2])});
    out.push_back({corner(quads[f][0]), corner(quads[f][2]), corner(quads[f][3])});
  }
}

struct Camera {
  glm::mat4 world_to_clip;
  glm::mat4 clip_to_world;
  glm::mat4 camera_to_world;

  static Camera looking(glm::vec3 eye, glm::vec3 target) {
    const glm::mat4 view = glm::lookAtLH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 clip = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f) * view;
    return {clip, glm::inverse(clip), glm::inverse(view)};
  }
  // The camera ray of `pixel` in frame `frame`, as the camera-ray kernel makes it.
  std::pair<glm::vec3, glm::vec3> ray(std::uint32_t pixel, std::uint32_t frame) const {
    const glm::vec2 jitter{pcg_random(pixel, frame, 0), pcg_random(pixel, frame, 1)};
    const glm::vec2 uv = (glm::vec2(pixel % kSize, pixel / kSize) + jitter) / float(kSize);
    const glm::vec4 far = clip_to_world * glm::vec4(uv.x * 2.0f - 1.0f, 1.0f - uv.y * 2.0f, 0.5f, 1.0f);
    const glm::vec3 origin(camera_to_world[3]);
    return {origin, glm::normalize(glm::vec3(far) / far.w - origin)};
  }
};

glm::mat3 basis_about(glm::vec3 n) {
  const float s = n.z >= 0.0f ? 1.0f : -1.0f;
  const float a = -1.0f / (s + n.z);
  const float d = n.x * n.y * a;
  return glm::mat3(glm::vec3(1.0f + s * n.x * n.x * a, s * d, -s * n.x), glm::vec3(d, s + n.y * n.y * a, -n.y), n);
}

// One path of the kernels' arithmetic: sample 0 of frame `frame` (one sample per frame).
glm::vec3 cpu_path(const std::vector<Triangle>& triangles, const Lighting& light, const Camera& camera,
                   std::uint32_t pixel, std::uint32_t frame, std::uint32_t bounces) {
  auto [origin, direction] = camera.ray(pixel, frame);
  const glm::vec3 albedo = light.albedo_value();
  glm::vec3 throughput(1.0f), radiance(0.0f);
  for (std::uint32_t b = 0; b < bounces; ++b) {
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(triangles, origin, direction);
    if (hit.t < 0.0f) return radiance + throughput * light.sky_value();
    radiance += throughput * light.emission;
    const glm::vec3 surface = origin + direction * hit.t + hit.normal * 1e-3f;
    const float cosine = glm::dot(hit.normal, light.sun_direction);
    if (cosine > 0.0f && rg::gpu_testing::cast_ray(triangles, surface, light.sun_direction).t < 0.0f) {
      radiance += throughput * albedo * (cosine / kPi) * light.sun_color;
    }
    const float u1 = pcg_random(pixel, frame, 2 + 3 * b);
    const float u2 = pcg_random(pixel, frame, 3 + 3 * b);
    const float r = std::sqrt(u1);
    const glm::vec3 local{r * std::cos(2.0f * kPi * u2), r * std::sin(2.0f * kPi * u2), std::sqrt(1.0f - u1)};
    throughput *= albedo;
    origin = surface;
    direction = glm::normalize(basis_about(hit.normal) * local);
  }
  return radiance;
}

class TracePathsGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  static constexpr std::uint32_t kNode = 2;

  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device lacks ray queries";
    auto tracer = WavefrontPathTracer::create(device(), *store_);
    ASSERT_TRUE(tracer) << tracer.error();
    tracer_.emplace(*tracer);
  }

  void use_scene(std::vector<Triangle> triangles, const Lighting& light) {
    triangles_ = std::move(triangles);
    light_ = light;
    scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles_, "wavefront test", kNode);
    std::vector<glm::vec3> positions;
    for (const Triangle& t : triangles_) positions.insert(positions.end(), t.begin(), t.end());
    std::vector<std::uint32_t> indices(positions.size());
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    positions_ = device().create_buffer_with_data("positions", {.location = api::MemoryLocation::CpuToGpu},
                                                  std::as_bytes(std::span(positions)));
    indices_ = device().create_buffer_with_data("indices", {.location = api::MemoryLocation::CpuToGpu},
                                                std::as_bytes(std::span(indices)));
    cubemap_.reset();
    if (light.sky) {
      api::TextureCreateDesc cube;
      cube.texture_type = api::TextureType::TypeCube;
      cube.format = api::TextureFormat::R8g8b8a8Unorm;
      cube.usage = api::TextureUsage::SAMPLED;
      std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{0});
      // Each face's image starts at a 512-byte multiple.
      const std::uint64_t face_stride = (cube.mip_level_size_in_bytes(0) + 511) / 512 * 512;
      const std::array<std::uint8_t, 4> texel{(*light.sky)[0], (*light.sky)[1], (*light.sky)[2], 255};
      for (std::uint64_t face = 0; face < 6; ++face) std::memcpy(&faces[face * face_stride], texel.data(), 4);
      cubemap_ = device().create_texture_with_data("sky", cube, faces);
    }
  }

  // One frame traced and resolved; the accumulation's red, green and blue per pixel.
  std::vector<glm::vec3> frame(const Camera& camera, std::uint32_t frame_counter, std::uint32_t bounces, bool reset,
                               std::uint32_t settings_flags = 0, std::uint32_t samples = 1) {
    rg::RenderGraph graph = new_graph();
    if (!accumulation_) accumulation_ = WavefrontAccumulation::create(graph.store());
    WavefrontPathTracerConstants constants;
    std::memcpy(constants.camera_matrices.data(), &camera.world_to_clip[0][0], 64);
    std::memcpy(constants.camera_matrices.data() + 16, &camera.clip_to_world[0][0], 64);
    std::memcpy(constants.camera_matrices.data() + 32, &camera.camera_to_world[0][0], 64);
    constants.frame_counter = frame_counter;
    constants.accumulation_width = constants.render_width = kSize;
    constants.accumulation_height = constants.render_height = kSize;
    constants.bounces = bounces;
    constants.samples_per_pixel = samples;
    constants.settings_flags = settings_flags;

    const auto words = [&](const char* name, const std::vector<std::uint32_t>& data) {
      return graph.create_buffer_from_data(rg::DebugName::borrowed(name), api::MemoryLocation::CpuToGpu,
                                           api::BufferUsage::Storage, std::span<const std::uint32_t>(data));
    };
    const std::uint32_t index_count = static_cast<std::uint32_t>(triangles_.size() * 3);
    const rg::RenderGraphBuffer parts = words("mesh parts", {0, 0, index_count});
    const rg::RenderGraphBuffer filler = words("unused", {0});
    // The scene is node 2 of a world whose nodes 0 and 1 show nothing: its
    // instance carries the node, whose part offset and mesh record are the
    // third ones. A tracer that took the instance's place in the structure
    // for the node, or its custom index for the part, would read the others.
    static_assert(kNode == 2);
    const rg::RenderGraphBuffer part_offsets = words("node part offsets", {~0u, ~0u, 0});
    std::vector<std::uint32_t> records(12, ~0u);
    records[5] = records[11] = 0;
    for (const std::uint32_t word :
         {indices_->render_handle().raw(), positions_->render_handle().raw(), ~0u, ~0u, ~0u, 0u}) {
      records.push_back(word);
    }
    const rg::RenderGraphBuffer mesh_data = words("mesh data", records);
    const glm::vec3 emission = light_.emission;
    const rg::RenderGraphBuffer materials =
        words("materials",
              {~0u, ~0u, ~0u, light_.albedo[0] | (light_.albedo[1] << 8) | (light_.albedo[2] << 16) | (255u << 24),
               tavik_material_system::pack_rgb9e5(emission.r, emission.g, emission.b), 0, 0, 0});
    std::vector<std::uint32_t> disk(10, 0);
    std::memcpy(&disk[1], &light_.sun_direction, 12);
    std::memcpy(&disk[4], &light_.sun_color, 12);
    const tavik_sky::SkyResources sky{
        .cubemap = cubemap_ ? std::optional(graph.import_texture(cubemap_)) : std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = words("sky disk", disk),
        .atmosphere_constants = std::nullopt};
    const rg::MutRenderGraphHandle tlas = graph.import_top_level(scene_.tlas);

    const PrimaryRayQueue primary = create_primary_queue(graph, kSize, kSize);
    WavefrontPathTracer::write_camera_rays(graph, shaders(), constants, primary);
    const WavefrontPathTracingBindings bindings{
        .geometry =
            {.tag = WorldGeometryBindings::kClassic,
             .bind_to_pass =
                 [&](rg::PassBuilder b) {
                   return std::move(b).read(parts).read(part_offsets).read(filler).read(mesh_data).bind_empty_n(4);
                 }},
        .light_sampling = {},
        .primary_queue = &primary,
        .tlas = &tlas,
        .mesh_bindings = {},
        .scene_bindings = [&](rg::PassBuilder b) { return std::move(b).read(materials); },
        .sky = &sky,
        .constants = &constants,
        .blue_noise = nullptr,
    };
    const rg::RenderGraphBuffer accumulated = tracer_->trace_paths(
        graph, shaders(), bindings, true, static_cast<std::uint32_t>(api::ShaderFeatureFlags::RayQuery));
    const rg::RenderGraphTexture output =
        WavefrontPathTracer::resolve(*accumulation_, graph, shaders(), constants, accumulated, reset);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&output, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    std::vector<glm::vec3> rgb;
    if (!contents) return rgb;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = output.desc.format.aligned_row_pitch(kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        float texel[4];
        std::memcpy(texel, bytes.data() + y * pitch + x * 16, 16);
        rgb.emplace_back(texel[0], texel[1], texel[2]);
      }
    }
    return rgb;
  }

  std::optional<WavefrontPathTracer> tracer_;
  std::optional<WavefrontAccumulation> accumulation_;
  std::vector<Triangle> triangles_;
  Lighting light_;
  rg::gpu_testing::TriangleTlas scene_;
  std::shared_ptr<api::Buffer> positions_, indices_;
  std::shared_ptr<api::Texture> cubemap_;
};

// Counts the pixels off their expected value by more than `tolerance` (relative), reporting the first few.
std::size_t mismatches(const std::vector<glm::vec3>& rgb, const std::function<glm::vec3(std::uint32_t)>& expected,
                       float tolerance, const std::string& what) {
  std::size_t failures = 0;
  for (std::uint32_t p = 0; p < rgb.size(); ++p) {
    const glm::vec3 want = expected(p);
    for (int c = 0; c < 3; ++c) {
      if (std::abs(rgb[p][c] - want[c]) > tolerance * std::max(want[c], 0.05f) && failures++ < 3) {
        ADD_FAILURE() << what << ": pixel " << p << " channel " << c << " is " << rgb[p][c] << ", not " << want[c];
      }
    }
  }
  return failures;
}

TEST_F(TracePathsGpuTest, EveryPathInAClosedEmittingBoxGathersTheSumOfItsBounces) {
  std::vector<Triangle> box;
  add_box(box, glm::vec3(-1.0f), glm::vec3(1.0f));
  Lighting light;
  light.albedo = {128, 96, 160};
  light.emission = {1.0f, 0.5f, 0.25f};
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

TEST_F(TracePathsGpuTest, AnOpenBoxUnderSkyAndSunMatchesTheCpuPathTracerTileByTile) {
  // A room open towards the camera (-z) with a block on its floor: about 20 triangles.
  std::vector<Triangle> room;
  add_box(room, glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(1.0f, 2.0f, 1.0f), 0x2F);
  add_box(room, glm::vec3(-0.6f, 0.0f, -0.2f), glm::vec3(0.0f, 0.9f, 0.5f));
  const Lighting light{.albedo = {204, 153, 102},
                       .emission = {},
                       .sky = std::array<std::uint8_t, 3>{255, 230, 204},
                       .sun_direction = glm::normalize(glm::vec3(0.3f, 0.8f, -0.5f)),
                       .sun_color = {2.0f, 2.0f, 2.0f}};
  use_scene(room, light);
  const Camera camera = Camera::looking(glm::vec3(0.0f, 1.0f, -3.0f), glm::vec3(0.0f, 0.9f, 0.0f));
  constexpr std::uint32_t kFrames = 32, kBounces = 3, kTile = 8;
  std::vector<glm::vec3> rgb;
  for (std::uint32_t f = 0; f < kFrames; ++f) rgb = frame(camera, f, kBounces, f == 0);
  ASSERT_EQ(rgb.size(), kPixels);
  EXPECT_EQ(accumulation_->accumulated_frames, kFrames);

  constexpr std::uint32_t kTiles = kSize / kTile;
  std::vector<glm::dvec3> sum(kTiles * kTiles, glm::dvec3(0.0)), squares(kTiles * kTiles, glm::dvec3(0.0));
  std::vector<glm::dvec3> gpu(kTiles * kTiles, glm::dvec3(0.0));
  glm::dvec3 cpu_total(0.0), gpu_total(0.0);
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    const std::uint32_t tile = (p / kSize / kTile) * kTiles + (p % kSize) / kTile;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      const glm::dvec3 value(cpu_path(triangles_, light, camera, p, f, kBounces));
      sum[tile] += value;
      squares[tile] += value * value;
      cpu_total += value;
    }
    gpu[tile] += glm::dvec3(rgb[p]);
    gpu_total += glm::dvec3(rgb[p]);
  }
  std::size_t failures = 0;
  const double samples = double(kTile) * kTile * kFrames;
  for (std::uint32_t t = 0; t < kTiles * kTiles; ++t) {
    for (int c = 0; c < 3; ++c) {
      const double mean = sum[t][c] / samples;
      const double error = std::sqrt(std::max(squares[t][c] / samples - mean * mean, 0.0) / samples);
      const double measured = gpu[t][c] / (kTile * kTile);
      if (std::abs(measured - mean) > 4.0 * error + 1e-3 * mean + 1e-4 && failures++ < 5) {
        ADD_FAILURE() << "tile " << t << " channel " << c << ": " << measured << " against " << mean << " ± " << error;
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  for (int c = 0; c < 3; ++c) {
    const double cpu_mean = cpu_total[c] / (double(kPixels) * kFrames);
    EXPECT_NEAR(gpu_total[c] / kPixels, cpu_mean, 0.01 * cpu_mean) << "channel " << c;
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
