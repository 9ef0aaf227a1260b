// The transmission pass at 64×64 (32×32 traced) on lavapipe (validation and
// its synchronization checks on). The camera looks down at a water surface
// at y = 0 over a bed at y = -1 with a box lying on the bed; the top-level
// structure holds the bed and the box, and then the water as well, which
// neither ray meets. The water depth and
// normal are what a rasteriser would store for the surface. Traced inline
// and by the ray-tracing pipeline, both textures must be equal, and each
// refracted ray must meet the bed where a CPU ray cast meets it (or leave
// past the bed's far edge where the CPU's does), the sun ray
// from there must be blocked where the CPU's is, and the transmittance must
// follow from both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_ray_traced_transmission/ray_traced_transmission.hpp"
#include "tavik_ray_traced_transmission/transmission.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_ray_traced_transmission {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;
constexpr std::uint32_t kTraced = kSize / 2;
const glm::vec3 kEye{0.0f, 2.5f, 2.0f};
const glm::vec3 kSun = glm::normalize(glm::vec3(0.6f, 1.0f, -1.0f));

using rg::gpu_testing::Triangle;

// A box (x in [-1.2, 1.2], y in [-1, -0.4], z in [-2.5, -0.8]) on a bed at y = -1.
std::vector<Triangle> scene_triangles() {
  const glm::vec3 lo{-1.2f, -1.0f, -2.5f};
  const glm::vec3 hi{1.2f, -0.4f, -0.8f};
  const auto corner = [&](int i) { return glm::vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<Triangle> triangles;
  for (const auto& f : faces) {
    triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  triangles.push_back({glm::vec3{-50, -1, -50}, glm::vec3{50, -1, -50}, glm::vec3{50, -1, 50}});
  triangles.push_back({glm::vec3{-50, -1, -50}, glm::vec3{50, -1, 50}, glm::vec3{-50, -1, 50}});
  return triangles;
}

struct View {
  glm::mat4 world_to_view = glm::lookAtLH(kEye, glm::vec3(0.0f, 0.3f, -4.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 view_to_clip = tavik_camera::reversed_infinite_projection(60.0f, 1.0f, 0.05f);
  glm::mat4 world_to_clip = view_to_clip * world_to_view;
  glm::mat4 clip_to_world = glm::inverse(world_to_clip);

  std::array<std::byte, 528> record() const {
    tavik_camera::CameraGpuConstants camera;
    camera.world_to_view = world_to_view;
    camera.view_to_world = glm::inverse(world_to_view);
    camera.view_to_clip = camera.view_to_clip_no_jitter = view_to_clip;
    camera.clip_to_view = camera.clip_to_view_no_jitter = glm::inverse(view_to_clip);
    camera.world_to_clip = world_to_clip;
    camera.clip_to_world = clip_to_world;
    camera.position = kEye;
    return camera.to_bytes();
  }

  // The water under pixel (x, y)'s centre (row 0 at the top), if the view ray meets it.
  std::optional<glm::vec3> water_at(std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kSize * 2.0f};
    const glm::vec4 far = clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
    const glm::vec3 direction = glm::normalize(glm::vec3(far) / far.w - kEye);
    if (direction.y >= -1e-4f) return std::nullopt;
    return kEye + direction * (-kEye.y / direction.y);
  }
  float reversed_depth(glm::vec3 point) const {
    const glm::vec4 clip = world_to_clip * glm::vec4(point, 1.0f);
    return clip.z / clip.w;
  }
};

class RayTracedTransmissionGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing ||
        !device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray queries or ray-tracing pipelines";
    }
    scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles_, "transmission test");
    make_inputs();
  }
  void TearDown() override {
    kTraceWithRayQuery.set(true);
    GpuFrameTest::TearDown();
  }

  static api::TextureCreateDesc texture_desc(api::TextureFormat format) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kSize;
    desc.height = kSize;
    return desc;
  }
  template <class T>
  static std::vector<std::uint8_t> bytes_of(const T& value) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
  }

  void make_inputs() {
    // The upload path fills colour aspects only, so the depth comes as the R32 float it holds.
    depth_ = texture_from_texels(
        "Water - Depth Target",
        texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) {
          const std::optional<glm::vec3> water = view_.water_at(x, y);
          return bytes_of(water ? view_.reversed_depth(*water) : 0.0f);
        });
    // The up axis, octahedrally (0, 1).
    normals_ = texture_from_texels("Water shading normals", texture_desc(api::TextureFormat::R16g16Sfloat),
                                   [&](std::uint32_t, std::uint32_t) {
                                     const std::array<std::uint16_t, 2> halves{tavik_foundation::half_from_float(0.0f),
                                                                               tavik_foundation::half_from_float(1.0f)};
                                     return bytes_of(halves);
                                   });
    plain_ = texture_from_texels("G-buffer stand-in", texture_desc(api::TextureFormat::R16g16Sfloat),
                                 [&](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>(4, 0); });
  }

  struct Frame {
    std::vector<std::byte> transmittance;  // R11G11B10, kTraced × kTraced
    std::vector<std::byte> hit;            // R8, kTraced × kTraced
  };

  // Runs a frame inline and one by pipeline and checks both against the CPU.
  void check_frames();

  Frame run_frame() {
    rg::RenderGraph graph = new_graph();
    const rg::MutRenderGraphHandle tlas = graph.import_top_level(scene_.tlas);
    const rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const rg::RenderGraphTexture normals = graph.import_texture(normals_);
    const rg::RenderGraphTexture plain = graph.import_texture(plain_);
    const std::array<float, 10> disk{0.01f, kSun.x, kSun.y, kSun.z, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    const tavik_sky::SkyResources sky{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
    RayTracedTransmissionInputs inputs;
    inputs.camera_constants = view_.record();
    inputs.sky = &sky;
    inputs.acceleration_structure = &tlas;
    inputs.input_texture_a = &plain;
    inputs.tex_coords = &plain;
    inputs.velocity = &plain;
    inputs.reference_texture = &depth;
    inputs.shading_normals = &normals;
    std::optional<RayTracedTransmissionOutput> output =
        RayTracedTransmission::render(device(), graph, shaders(), inputs);
    EXPECT_TRUE(output.has_value());
    if (!output) return {};
    const std::array textures{std::move(output->transmittance), std::move(output->water_hit_t)};
    const std::uint64_t number = graph.enqueue_readback({}, std::span<const rg::RenderGraphTexture>(textures));
    const std::optional<rg::ReadbackContents> contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents || contents->textures.size() != 2) return {};
    const auto copy = [](std::span<const std::byte> bytes) {
      return std::vector<std::byte>(bytes.begin(), bytes.end());
    };
    return {copy(contents->textures[0]->mapped_contents()), copy(contents->textures[1]->mapped_contents())};
  }

  static glm::vec3 transmittance_at(const Frame& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R11g11b10Ufloat.aligned_row_pitch(kTraced);
    std::uint32_t word = 0;
    std::memcpy(&word, frame.transmittance.data() + y * pitch + x * 4, 4);
    const std::array<float, 3> c = unpack_r11g11b10(word);
    return {c[0], c[1], c[2]};
  }
  static std::uint32_t hit_at(const Frame& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R8Uint.aligned_row_pitch(kTraced);
    return std::to_integer<std::uint32_t>(frame.hit[y * pitch + x]);
  }

  View view_;
  std::vector<Triangle> triangles_ = scene_triangles();
  rg::gpu_testing::TriangleTlas scene_;
  std::shared_ptr<api::Texture> depth_, normals_, plain_;
};

// The world's top level holds the water too, as an instance of mask 0x08:
// both rays pass through it, and the frame is the one without it.
TEST_F(RayTracedTransmissionGpuTest, InlineEqualsPipelineAndBothHitWhatACpuRayCastHitsWithAndWithoutTheWater) {
  const std::vector<Triangle> water{{glm::vec3{-50, 0, -50}, glm::vec3{50, 0, -50}, glm::vec3{50, 0, 50}},
                                    {glm::vec3{-50, 0, -50}, glm::vec3{50, 0, 50}, glm::vec3{-50, 0, 50}}};
  const std::array with_water{rg::gpu_testing::TriangleInstance{.triangles = triangles_, .mask = 0x01},
                              rg::gpu_testing::TriangleInstance{.triangles = water, .mask = 0x08}};
  for (const bool traced_water : {false, true}) {
    SCOPED_TRACE(traced_water ? "with the water" : "without the water");
    if (traced_water) scene_ = rg::gpu_testing::build_triangle_tlas(device(), with_water, "transmission water");
    check_frames();
  }
}

void RayTracedTransmissionGpuTest::check_frames() {
  kTraceWithRayQuery.set(true);
  const Frame inline_frame = run_frame();
  kTraceWithRayQuery.set(false);
  const Frame pipeline_frame = run_frame();
  ASSERT_FALSE(inline_frame.hit.empty());
  ASSERT_FALSE(pipeline_frame.hit.empty());
  EXPECT_TRUE(inline_frame.transmittance == pipeline_frame.transmittance) << "the transmittance differs";
  EXPECT_TRUE(inline_frame.hit == pipeline_frame.hit) << "the water hits differ";

  const std::array<float, 3> c = tavik_water_api::kWaterTransmittanceColor.get();
  const glm::vec3 color{c[0], c[1], c[2]};
  const float at_distance = tavik_water_api::kWaterTransmittanceAtDistance.get();
  const float clamp_depth = kShoreReflectionClampDepth.get();
  int dry = 0, bottomless = 0, lit_bed = 0, shadowed_bed = 0, unsure = 0;
  for (std::uint32_t y = 0; y < kTraced; ++y) {
    for (std::uint32_t x = 0; x < kTraced; ++x) {
      const std::uint32_t code = hit_at(inline_frame, x, y);
      const glm::vec3 transmitted = transmittance_at(inline_frame, x, y);
      const std::optional<glm::vec3> water = view_.water_at(x * 2, y * 2);
      if (!water) {
        ++dry;
        EXPECT_EQ(code, 0u) << x << ", " << y;
        EXPECT_EQ(transmitted, glm::vec3(0.0f)) << x << ", " << y;
        continue;
      }
      const glm::vec3 direction = glm::refract(glm::normalize(*water - kEye), glm::vec3(0, 1, 0), 1.0f / 1.333f);
      const glm::vec3 origin = *water - glm::vec3(0, 1e-3f, 0);
      const rg::gpu_testing::RayHit bed = rg::gpu_testing::cast_ray(triangles_, origin, direction);
      if (bed.t < 0.0f && bed.margin >= 2e-3f) {
        ++bottomless;  // beyond the bed's far edge
        EXPECT_EQ(code, 1u) << x << ", " << y;
        EXPECT_EQ(transmitted, glm::vec3(0.0f)) << x << ", " << y;
        continue;
      }
      const rg::gpu_testing::RayHit sun =
          rg::gpu_testing::cast_ray(triangles_, origin + direction * (bed.t - 1e-3f), kSun);
      if (bed.t < 0.0f || bed.margin < 2e-3f || sun.margin < 2e-3f) {
        ++unsure;  // within a hair of an edge: the GPU may round either way
        continue;
      }
      const auto expected_code = static_cast<float>(2 + std::min(std::uint32_t(bed.t * 16.0f), 253u));
      EXPECT_NEAR(static_cast<float>(code), expected_code, 1.0f) << x << ", " << y;
      const bool shadowed = sun.t >= 0.0f;
      (shadowed ? shadowed_bed : lit_bed)++;
      const glm::vec3 expected =
          glm::pow(color, glm::vec3(std::max(bed.t - clamp_depth, 0.0f) / at_distance)) * (shadowed ? 0.25f : 1.0f);
      // Within the 5-bit blue mantissa's rounding.
      EXPECT_TRUE(glm::all(glm::lessThanEqual(glm::abs(transmitted - expected), 0.04f * expected + 1e-4f)))
          << x << ", " << y << ": " << transmitted.x << " " << transmitted.y << " " << transmitted.z << " vs "
          << expected.x << " " << expected.y << " " << expected.z;
    }
  }
  EXPECT_GT(dry, 20);
  EXPECT_GT(bottomless, 5);
  EXPECT_GT(lit_bed, 100);
  EXPECT_GT(shadowed_bed, 30);
  EXPECT_LT(unsure, 60);
}

}  // namespace
}  // namespace tavik_ray_traced_transmission
