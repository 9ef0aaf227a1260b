// The water renderer's three passes at 64×64 on lavapipe (validation and its
// synchronization checks on). The camera looks down at a water plane at y = 0
// with a box standing on it; the top-level structure holds the box and the
// plane. The water visibility and depth are what a rasteriser would store for
// the plane. At half and at full resolution, reflection rays traced inline
// and by the ray-tracing pipeline must hit what a CPU ray cast from the same
// surface points hits, at the same distance; hits reflect the lit scene,
// misses the sky cubemap. The normals are the water's up axis, and the
// shaded output equals a CPU evaluation of the shading from the traced
// reflections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_water_api/toggles.hpp"
#include "tavik_water_renderer/toggles.hpp"
#include "tavik_water_renderer/water_renderer.hpp"
#include "water_frame.hpp"

namespace tavik_water_renderer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;
constexpr float kNear = 0.05f;
const glm::vec3 kEye{0.0f, 1.5f, 3.0f};
// The lit scene everywhere on screen, exactly representable in R11G11B10.
const glm::vec3 kScene{0.5f, 0.25f, 1.0f};
// The sky cubemap's one texel per face, as 8-bit unorm.
const std::array<std::uint8_t, 4> kSkyTexel{64, 128, 192, 255};
const glm::vec3 kSky = glm::vec3(kSkyTexel[0], kSkyTexel[1], kSkyTexel[2]) / 255.0f;

using rg::gpu_testing::Triangle;

// A unit box on the water (x, y in [-0.5, 0.5] × [0, 1], z in [-1.5, -0.5]) and the water plane.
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
  triangles.push_back({glm::vec3{-50, 0, -50}, glm::vec3{50, 0, -50}, glm::vec3{50, 0, 50}});
  triangles.push_back({glm::vec3{-50, 0, -50}, glm::vec3{50, 0, 50}, glm::vec3{-50, 0, 50}});
  return triangles;
}

struct View {
  glm::mat4 world_to_view = glm::lookAtLH(kEye, glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 view_to_clip = tavik_camera::reversed_infinite_projection(60.0f, 1.0f, kNear);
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

// R11G11B10 of kScene: exponent biases 14, 13 and 15, no mantissa bits.
constexpr std::uint32_t kSceneWord = (14u << 6) | ((13u << 6) << 11) | ((15u << 5) << 22);

class WaterGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing ||
        !device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray queries or ray-tracing pipelines";
    }
    triangle_scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles_, "water test");
    tlas_ = triangle_scene_.tlas;
    make_inputs();
  }
  void TearDown() override {
    kTraceWithRayQuery.set(true);
    kTraceScene.set(true);
    kHalfResolutionTracing.set(true);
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
    visibility_ = texture_from_texels(
        "Water - Visibility buffer indices", texture_desc(api::TextureFormat::R16g16b16a16Uint),
        [&](std::uint32_t x, std::uint32_t y) {
          const std::array<std::uint16_t, 4> covered{std::uint16_t(view_.water_at(x, y) ? 1 : 0), 0, 0, 0};
          return bytes_of(covered);
        });
    previous_ = texture_from_texels("Visibility buffer indices", texture_desc(api::TextureFormat::R16g16b16a16Uint),
                                    [&](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>(8, 0); });
    // The upload path fills colour aspects only, so the depth target comes as the R32 float it holds.
    depth_ = texture_from_texels(
        "Water - Depth Target",
        texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) {
          const std::optional<glm::vec3> water = view_.water_at(x, y);
          return bytes_of(water ? view_.reversed_depth(*water) : 0.0f);
        });
    scene_ = texture_from_texels("Compositing target: Part 1", texture_desc(api::TextureFormat::R11g11b10Ufloat),
                                 [&](std::uint32_t, std::uint32_t) { return bytes_of(kSceneWord); });
    api::TextureCreateDesc cube;
    cube.texture_type = api::TextureType::TypeCube;
    cube.format = api::TextureFormat::R8g8b8a8Unorm;
    cube.usage = api::TextureUsage::SAMPLED;
    std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{0});
    // Each face's image starts at a 512-byte multiple.
    const std::uint64_t face_stride = (cube.mip_level_size_in_bytes(0) + 511) / 512 * 512;
    for (std::uint64_t face = 0; face < 6; ++face) std::memcpy(&faces[face * face_stride], kSkyTexel.data(), 4);
    cubemap_ = device().create_texture_with_data("Sky cubemap", cube, faces);
  }

  struct Frame {
    std::uint32_t shift = 0;
    std::uint32_t traced = 0;           // the traced extent, each direction: kSize >> shift
    std::vector<std::byte> reflection;  // R11G11B10, traced × traced
    std::vector<std::byte> hit_t;       // R16, traced × traced
    std::vector<std::byte> shaded;      // R11G11B10, kSize × kSize
    std::vector<std::byte> geometric;   // R16G16, kSize × kSize
    std::vector<std::byte> shading;     // R16G16, kSize × kSize
  };

  Frame run_frame() {
    rg::RenderGraph graph = new_graph();
    const rg::MutRenderGraphHandle tlas = graph.import_top_level(tlas_);
    const rg::RenderGraphTexture visibility = graph.import_texture(visibility_);
    const rg::RenderGraphTexture previous = graph.import_texture(previous_);
    const rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const rg::RenderGraphTexture scene = graph.import_texture(scene_);
    const std::array<float, 10> disk{};
    const tavik_sky::SkyResources sky{
        .cubemap = graph.import_texture(cubemap_),
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
    WaterRenderInputs inputs;
    inputs.camera_constants = view_.record();
    inputs.sky = &sky;
    inputs.tlas = &tlas;
    inputs.water_visibility = &visibility;
    inputs.water_depth = &depth;
    inputs.previous_visibility = &previous;
    inputs.scene_color = &scene;
    const WaterFrame recorded = record_water_frame(device(), graph, shaders(), inputs);
    EXPECT_TRUE(recorded.hit_t.has_value());
    if (!recorded.hit_t) return {};
    const auto read_back = [&](const rg::RenderGraphTexture& texture) {
      return graph.enqueue_readback({}, std::span<const rg::RenderGraphTexture>(&texture, 1));
    };
    const std::array<std::uint64_t, 5> numbers = {
        read_back(recorded.reflection), read_back(*recorded.hit_t), read_back(recorded.outputs.shaded_output),
        read_back(recorded.outputs.geometric_normals), read_back(recorded.outputs.shading_normals)};
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    std::array<std::vector<std::byte>, 5> bytes;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::optional<rg::ReadbackContents> contents = next.take_readback(numbers[i]);
      EXPECT_TRUE(contents.has_value() && contents->textures.size() == 1) << i;
      if (!contents || contents->textures.size() != 1) continue;
      const auto span = contents->textures[0]->mapped_contents();
      bytes[i].assign(span.begin(), span.end());
    }
    store_.emplace(std::move(next.store()));
    const std::uint32_t shift = kHalfResolutionTracing.get() ? 1 : 0;
    return {shift,
            kSize >> shift,
            std::move(bytes[0]),
            std::move(bytes[1]),
            std::move(bytes[2]),
            std::move(bytes[3]),
            std::move(bytes[4])};
  }

  static std::uint32_t word_at(const std::vector<std::byte>& bytes, std::uint64_t pitch, std::uint32_t x,
                               std::uint32_t y) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + y * pitch + x * 4, 4);
    return word;
  }
  static glm::vec3 rgb_at(const std::vector<std::byte>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R11g11b10Ufloat.aligned_row_pitch(width);
    const std::array<float, 3> c = unpack_r11g11b10(word_at(bytes, pitch, x, y));
    return {c[0], c[1], c[2]};
  }
  static float hit_t_at(const std::vector<std::byte>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R16Sfloat.aligned_row_pitch(width);
    std::uint16_t half = 0;
    std::memcpy(&half, bytes.data() + y * pitch + x * 2, 2);
    return tavik_foundation::float_from_half(half);
  }
  static glm::vec2 half2_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R16g16Sfloat.aligned_row_pitch(kSize);
    std::array<std::uint16_t, 2> halves{};
    std::memcpy(halves.data(), bytes.data() + y * pitch + x * 4, 4);
    return {tavik_foundation::float_from_half(halves[0]), tavik_foundation::float_from_half(halves[1])};
  }

  // The shading kernel's formula on the CPU, from the traced reflection.
  static glm::vec3 shaded_reference(glm::vec3 surface, glm::vec3 reflected) {
    const glm::vec3 to_eye = glm::normalize(kEye - surface);
    const float cos_i = std::clamp(to_eye.y, 0.0f, 1.0f);
    const float fresnel = 0.02f + 0.98f * std::pow(1.0f - cos_i, 5.0f);
    const float sin_t = std::sqrt(std::max(1.0f - cos_i * cos_i, 0.0f)) / 1.333f;
    const float cos_t = std::sqrt(std::max(1.0f - sin_t * sin_t, 1e-4f));
    const std::array<float, 3> c = tavik_water_api::kWaterTransmittanceColor.get();
    const glm::vec3 transmitted = kScene * glm::pow(glm::vec3(c[0], c[1], c[2]), glm::vec3(1.0f / cos_t));
    return glm::mix(transmitted, reflected, fresnel);
  }

  static bool near(glm::vec3 a, glm::vec3 b, float relative) {
    return glm::all(glm::lessThanEqual(glm::abs(a - b), relative * glm::max(glm::abs(b), glm::vec3(1e-3f))));
  }

  View view_;
  std::vector<Triangle> triangles_ = scene_triangles();
  rg::gpu_testing::TriangleTlas triangle_scene_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::Texture> visibility_, previous_, depth_, scene_, cubemap_;

  void check_reflections_and_shading(const Frame& frame);
};

// Water normals: the world's up axis octahedrally, (0, 1), and an unperturbed
// tangent-space shading normal; zeros where there is no water.
TEST_F(WaterGpuTest, WaterPixelsGetTheUpNormalAndDryOnesZeros) {
  const Frame frame = run_frame();
  ASSERT_FALSE(frame.geometric.empty());
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const glm::vec2 expected = view_.water_at(x, y) ? glm::vec2(0.0f, 1.0f) : glm::vec2(0.0f);
      EXPECT_EQ(half2_at(frame.geometric, x, y), expected) << x << ", " << y;
      EXPECT_EQ(half2_at(frame.shading, x, y), glm::vec2(0.0f)) << x << ", " << y;
    }
  }
}

TEST_F(WaterGpuTest, InlineAndPipelineReflectionsHitWhatACpuRayCastHitsAndShadeLikeTheCpu) {
  for (const bool half_resolution : {true, false}) {
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline" : "pipeline") + (half_resolution ? ", half" : ", full"));
      kTraceWithRayQuery.set(inline_tracing);
      kHalfResolutionTracing.set(half_resolution);
      check_reflections_and_shading(run_frame());
    }
  }
}

void WaterGpuTest::check_reflections_and_shading(const Frame& frame) {
  ASSERT_FALSE(frame.reflection.empty());
  int hits = 0, misses = 0, dry = 0, skipped = 0;
  for (std::uint32_t y = 0; y < frame.traced; ++y) {
    for (std::uint32_t x = 0; x < frame.traced; ++x) {
      const std::optional<glm::vec3> surface = view_.water_at(x << frame.shift, y << frame.shift);
      const glm::vec3 reflected = rgb_at(frame.reflection, frame.traced, x, y);
      const float t = hit_t_at(frame.hit_t, frame.traced, x, y);
      if (!surface) {
        EXPECT_EQ(t, -1.0f) << x << ", " << y;
        EXPECT_EQ(reflected, glm::vec3(0.0f)) << x << ", " << y;
        ++dry;
        continue;
      }
      const glm::vec3 direction = glm::reflect(glm::normalize(*surface - kEye), glm::vec3(0, 1, 0));
      const rg::gpu_testing::RayHit expected =
          rg::gpu_testing::cast_ray(triangles_, *surface + glm::vec3(0, 1e-3f, 0), direction);
      if (expected.margin < 2e-3f) {
        ++skipped;  // within a hair of an edge: the GPU may round either way
        continue;
      }
      if (expected.t < 0.0f) {
        ++misses;
        EXPECT_EQ(t, -1.0f) << "a miss at " << x << ", " << y;
        EXPECT_TRUE(near(reflected, kSky, 0.02f))
            << x << ", " << y << ": " << reflected.x << " " << reflected.y << " " << reflected.z;
      } else {
        ++hits;
        EXPECT_NEAR(t, expected.t, 0.01f + 0.002f * expected.t) << "a hit at " << x << ", " << y;
        EXPECT_EQ(reflected, kScene) << x << ", " << y;
      }
    }
  }
  EXPECT_GT(hits, 30);
  EXPECT_GT(misses, 30);
  EXPECT_GT(dry, 30);
  EXPECT_LT(skipped, 30);

  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::optional<glm::vec3> surface = view_.water_at(x, y);
      const glm::vec3 shaded = rgb_at(frame.shaded, kSize, x, y);
      const glm::vec3 expected =
          surface
              ? shaded_reference(*surface, rgb_at(frame.reflection, frame.traced, x >> frame.shift, y >> frame.shift))
              : kScene;
      // Within one unit in the last place of the 5-bit blue mantissa.
      ASSERT_TRUE(near(shaded, expected, 0.035f))
          << x << ", " << y << ": " << shaded.x << " " << shaded.y << " " << shaded.z << " vs " << expected.x << " "
          << expected.y << " " << expected.z;
    }
  }
}

TEST_F(WaterGpuTest, WithSceneTracingOffEveryWaterPixelReflectsTheSky) {
  kTraceScene.set(false);
  const Frame frame = run_frame();
  ASSERT_FALSE(frame.reflection.empty());
  for (std::uint32_t y = 0; y < frame.traced; ++y) {
    for (std::uint32_t x = 0; x < frame.traced; ++x) {
      if (!view_.water_at(x << frame.shift, y << frame.shift)) continue;
      EXPECT_TRUE(near(rgb_at(frame.reflection, frame.traced, x, y), kSky, 0.02f)) << x << ", " << y;
      EXPECT_EQ(hit_t_at(frame.hit_t, frame.traced, x, y), -1.0f) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace tavik_water_renderer
