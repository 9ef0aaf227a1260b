// The shadow passes at 64×64 on lavapipe (validation and its synchronization
// checks on). The camera looks down at a ground plane at y = 0 with a box
// floating above it; the top-level structure holds both. Depth and normals
// are what a rasteriser would store for the visible surfaces. Hard shadows,
// traced inline and by the ray-tracing pipeline at full and half resolution,
// must equal a CPU ray cast towards the sun per pixel; the denoised mask must
// equal it wherever no shadow edge lies within the filters' reach, over two
// frames, and soften the edges themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_ray_traced_shadows/ray_traced_shadows.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_ray_traced_shadows {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;
const glm::vec3 kEye{0.0f, 3.0f, 2.5f};
const glm::vec3 kSun = glm::normalize(glm::vec3(0.6f, 1.0f, -0.8f));

using Triangle = std::array<glm::vec3, 3>;

// A box (x in [-0.6, 0.6], y in [0.6, 1.2], z in [-1.2, 0]) over a ground plane.
std::vector<Triangle> scene_triangles() {
  const glm::vec3 lo{-0.6f, 0.6f, -1.2f};
  const glm::vec3 hi{0.6f, 1.2f, 0.0f};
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

struct Hit {
  float t = -1.0f;
  glm::vec3 normal{0.0f};  // facing the ray's origin
  float margin = 1.0f;     // the smallest |barycentric| of any triangle the ray's line meets
};

// Möller–Trumbore over every triangle; the nearest hit.
Hit cast(const std::vector<Triangle>& triangles, glm::vec3 origin, glm::vec3 direction) {
  Hit best;
  best.t = 1e30f;
  for (const Triangle& tri : triangles) {
    const glm::vec3 e1 = tri[1] - tri[0];
    const glm::vec3 e2 = tri[2] - tri[0];
    const glm::vec3 p = glm::cross(direction, e2);
    const float det = glm::dot(e1, p);
    if (std::abs(det) < 1e-9f) continue;
    const glm::vec3 s = origin - tri[0];
    const float u = glm::dot(s, p) / det;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(direction, q) / det;
    const float t = glm::dot(e2, q) / det;
    if (t <= 0.0f) continue;
    const float margin = std::min({u, v, 1.0f - u - v});
    best.margin = std::min(best.margin, std::abs(margin));
    if (margin >= 0.0f && t < best.t) {
      best.t = t;
      const glm::vec3 n = glm::normalize(glm::cross(e1, e2));
      best.normal = glm::dot(n, direction) < 0.0f ? n : -n;
    }
  }
  if (best.t == 1e30f) best.t = -1.0f;
  return best;
}

// The octahedral encoding the kernels decode.
glm::vec2 oct_encode(glm::vec3 n) {
  n /= std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
  if (n.z >= 0.0f) return {n.x, n.y};
  return {(1.0f - std::abs(n.y)) * (n.x >= 0.0f ? 1.0f : -1.0f), (1.0f - std::abs(n.x)) * (n.y >= 0.0f ? 1.0f : -1.0f)};
}

struct Surface {
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};
};

struct View {
  glm::mat4 world_to_view = glm::lookAtLH(kEye, glm::vec3(0.0f, 0.0f, -0.8f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 view_to_clip = tavik_camera::reversed_infinite_projection(60.0f, 1.0f, 0.05f);
  glm::mat4 world_to_clip = view_to_clip * world_to_view;
  glm::mat4 clip_to_world = glm::inverse(world_to_clip);

  tavik_camera::CameraMatrices matrices() const {
    tavik_camera::CameraMatrices m;
    m.world_to_view = world_to_view;
    m.view_to_world = glm::inverse(world_to_view);
    m.view_to_clip = m.view_to_clip_no_jitter = view_to_clip;
    m.clip_to_view = m.clip_to_view_no_jitter = glm::inverse(view_to_clip);
    m.world_to_clip = m.world_to_clip_no_jitter = world_to_clip;
    m.clip_to_world = m.clip_to_world_no_jitter = clip_to_world;
    m.position = glm::vec4(kEye, 0.0f);
    return m;
  }
  std::array<std::byte, 528> record() const {
    const tavik_camera::CameraMatrices m = matrices();
    tavik_camera::CameraGpuConstants camera;
    camera.world_to_view = m.world_to_view;
    camera.view_to_world = m.view_to_world;
    camera.view_to_clip = camera.view_to_clip_no_jitter = m.view_to_clip;
    camera.clip_to_view = camera.clip_to_view_no_jitter = m.clip_to_view;
    camera.world_to_clip = m.world_to_clip;
    camera.clip_to_world = m.clip_to_world;
    camera.position = kEye;
    return camera.to_bytes();
  }

  // The visible surface under pixel (x, y)'s centre (row 0 at the top).
  std::optional<Surface> surface_at(const std::vector<Triangle>& triangles, std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kSize * 2.0f};
    const glm::vec4 far = clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
    const glm::vec3 direction = glm::normalize(glm::vec3(far) / far.w - kEye);
    const Hit hit = cast(triangles, kEye, direction);
    if (hit.t < 0.0f) return std::nullopt;
    return Surface{kEye + direction * hit.t, hit.normal};
  }
  float reversed_depth(glm::vec3 point) const {
    const glm::vec4 clip = world_to_clip * glm::vec4(point, 1.0f);
    return clip.z / clip.w;
  }
};

// What the CPU expects of one pixel's shadow ray.
enum class Expected { Lit, Shadowed, Unsure };

class RayTracedShadowsGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing ||
        !device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray queries or ray-tracing pipelines";
    }
    shadows_.emplace(*store_);
    tlas_ = build_scene();
    make_inputs();
  }
  void TearDown() override {
    kTraceWithRayQuery.set(true);
    kHalfResolution.set(false);
    kHardShadows.set(false);
    kDenoise.set(true);
    GpuFrameTest::TearDown();
  }

  std::shared_ptr<api::Buffer> upload(std::string_view name, std::span<const std::byte> bytes) {
    kept_.push_back(device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu}, bytes));
    return kept_.back();
  }
  std::shared_ptr<api::Buffer> gpu_buffer(std::string_view name, std::uint64_t size, api::BufferUsage usage) {
    return device().create_buffer(name, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
  }

  std::shared_ptr<api::TopLevelAccelerationStructure> build_scene() {
    std::vector<glm::vec3> vertices;
    for (const Triangle& t : triangles_) vertices.insert(vertices.end(), t.begin(), t.end());
    std::vector<std::uint32_t> indices(vertices.size());
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    api::TriangleGeometryCreateDesc desc;
    desc.vertex_count = vertices.size();
    desc.index_format = api::IndexFormat::Uint32;
    desc.index_count = indices.size();
    const auto vertex_buffer = upload("shadow test vertices", std::as_bytes(std::span(vertices)));
    const auto index_buffer = upload("shadow test indices", std::as_bytes(std::span(indices)));
    const std::array geometries{
        device().create_triangle_geometry("shadow test scene", vertex_buffer, index_buffer, nullptr, desc, nullptr)};
    const auto blas_info = device().create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
    blas_ = device().create_bottom_level_acceleration_structure(
        "shadow test blas",
        gpu_buffer("shadow test blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                   api::BufferUsage::AccelerationStructure));
    const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const std::array records{api::TlasInstance::make(identity, 0, 0xFF, 0, 0, blas_->gpu_address(false))};
    const auto instances = upload("shadow test instances", std::as_bytes(std::span(records)));
    const auto tlas_info = device().create_top_level_build_info(api::BuildFlags::None, instances, 1, false);
    auto tlas = device().create_top_level_acceleration_structure(
        "shadow test tlas",
        gpu_buffer("shadow test tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                   api::BufferUsage::AccelerationStructure));
    const auto scratch = gpu_buffer(
        "shadow test scratch",
        std::max(blas_info->build_sizes().scratch_size_in_bytes, tlas_info->build_sizes().scratch_size_in_bytes),
        api::BufferUsage::ScratchBuild);
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    auto encoder = command_buffer->begin_acceleration_structure();
    const std::array requests{api::BottomLevelBuildRequest{blas_, blas_info}};
    encoder->build_bottom_levels(requests, scratch);
    encoder->build_top_level({tlas, tlas_info}, scratch);
    command_buffer->end_acceleration_structure(std::move(encoder));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
    return tlas;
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
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) surfaces_.push_back(view_.surface_at(triangles_, x, y));
    }
    // The upload path fills colour aspects only, so the depth comes as the R32 float it holds.
    depth_ = texture_from_texels(
        "Depth Target", texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) {
          const std::optional<Surface>& s = surfaces_[y * kSize + x];
          return bytes_of(s ? view_.reversed_depth(s->position) : 0.0f);
        });
    normals_ = texture_from_texels("Geometric normals", texture_desc(api::TextureFormat::R16g16Sfloat),
                                   [&](std::uint32_t x, std::uint32_t y) {
                                     const std::optional<Surface>& s = surfaces_[y * kSize + x];
                                     const glm::vec2 e = s ? oct_encode(s->normal) : glm::vec2(0.0f);
                                     const std::array<std::uint16_t, 2> halves{tavik_foundation::half_from_float(e.x),
                                                                               tavik_foundation::half_from_float(e.y)};
                                     return bytes_of(halves);
                                   });
  }

  // The CPU's shadow ray from the surface of full-resolution pixel (x, y).
  Expected expected_at(std::uint32_t x, std::uint32_t y) const {
    const std::optional<Surface>& s = surfaces_[y * kSize + x];
    if (!s) return Expected::Lit;
    if (glm::dot(s->normal, kSun) <= 0.0f) return Expected::Shadowed;
    const Hit hit = cast(triangles_, s->position + s->normal * 1e-3f, kSun);
    if (hit.margin < 2e-3f) return Expected::Unsure;  // within a hair of an edge: the GPU may round either way
    return hit.t < 0.0f ? Expected::Lit : Expected::Shadowed;
  }

  // One frame's "Shadow Result Texture", as unorm values row by row.
  std::vector<float> run_frame() {
    rg::RenderGraph graph = new_graph();
    const rg::MutRenderGraphHandle tlas = graph.import_top_level(tlas_);
    const rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const rg::RenderGraphTexture normals = graph.import_texture(normals_);
    const std::array<float, 10> disk{0.01f, kSun.x, kSun.y, kSun.z, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    const tavik_sky::SkyResources sky{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
    RayTracedShadowsInputs inputs;
    inputs.acceleration_structure = &tlas;
    inputs.camera_constants = view_.record();
    inputs.sky = &sky;
    inputs.reference_texture = &depth;
    inputs.input_texture_a = &normals;
    const std::optional<rg::RenderGraphTexture> result =
        shadows_->trace_and_denoise(device(), graph, shaders(), inputs, view_.matrices());
    EXPECT_TRUE(result.has_value());
    if (!result) return {};
    const std::uint64_t number = graph.enqueue_readback({}, std::span<const rg::RenderGraphTexture>(&*result, 1));
    const std::optional<rg::ReadbackContents> contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents || contents->textures.size() != 1) return {};
    const auto bytes = contents->textures[0]->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16Unorm.aligned_row_pitch(kSize);
    std::vector<float> values;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        std::uint16_t unorm = 0;
        std::memcpy(&unorm, bytes.data() + y * pitch + x * 2, 2);
        values.push_back(static_cast<float>(unorm) / 65535.0f);
      }
    }
    return values;
  }

  View view_;
  std::vector<Triangle> triangles_ = scene_triangles();
  std::vector<std::optional<Surface>> surfaces_;
  std::vector<std::shared_ptr<api::Buffer>> kept_;
  std::shared_ptr<api::BottomLevelAccelerationStructure> blas_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::Texture> depth_, normals_;
  std::optional<RayTracedShadows> shadows_;
};

TEST_F(RayTracedShadowsGpuTest, HardShadowsEqualACpuRayCastInlineAndByPipelineAtFullAndHalfResolution) {
  kHardShadows.set(true);
  for (const bool half_resolution : {false, true}) {
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline" : "pipeline") + (half_resolution ? ", half" : ", full"));
      kTraceWithRayQuery.set(inline_tracing);
      kHalfResolution.set(half_resolution);
      const std::vector<float> result = run_frame();
      ASSERT_EQ(result.size(), kSize * kSize);
      const std::uint32_t shift = half_resolution ? 1 : 0;
      int lit = 0, shadowed = 0, unsure = 0;
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          // The traced pixel covering (x, y) stands for its top-left full-resolution pixel.
          const Expected expected = expected_at(x >> shift << shift, y >> shift << shift);
          if (expected == Expected::Unsure) {
            ++unsure;
            continue;
          }
          (expected == Expected::Lit ? lit : shadowed)++;
          EXPECT_EQ(result[y * kSize + x], expected == Expected::Lit ? 1.0f : 0.0f) << x << ", " << y;
        }
      }
      EXPECT_GT(lit, 500);
      EXPECT_GT(shadowed, 500);
      EXPECT_LT(unsure, 100);
    }
  }
}

// The filters reach four pixels from the centre (one, one and two): a pixel
// whose 9 × 9 neighbourhood the CPU sees all lit or all shadowed is off the
// penumbra.
TEST_F(RayTracedShadowsGpuTest, TheDenoisedMaskAgreesWithTheHardShadowsOffPenumbraeAndSoftensTheEdges) {
  std::vector<Expected> expected;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) expected.push_back(expected_at(x, y));
  }
  const auto uniform_around = [&](int x, int y) -> std::optional<Expected> {
    std::optional<Expected> seen;
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        const int u = std::clamp(x + dx, 0, int(kSize) - 1);
        const int v = std::clamp(y + dy, 0, int(kSize) - 1);
        const Expected e = expected[v * kSize + u];
        if (e == Expected::Unsure || (seen && *seen != e)) return std::nullopt;
        seen = e;
      }
    }
    return seen;
  };
  for (const bool inline_tracing : {true, false}) {
    kTraceWithRayQuery.set(inline_tracing);
    // The second frame of each form reads the first one's history.
    for (int frame = 0; frame < 2; ++frame) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline" : "pipeline") + ", frame " + std::to_string(frame));
      const std::vector<float> result = run_frame();
      ASSERT_EQ(result.size(), kSize * kSize);
      int agreed = 0, softened = 0;
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          const float value = result[y * kSize + x];
          ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << x << ", " << y;
          if (value > 0.05f && value < 0.95f) ++softened;
          const std::optional<Expected> around = uniform_around(int(x), int(y));
          if (!around) continue;
          ++agreed;
          EXPECT_NEAR(value, *around == Expected::Lit ? 1.0f : 0.0f, 1.0f / 255.0f) << x << ", " << y;
        }
      }
      EXPECT_GT(agreed, 2000);
      EXPECT_GT(softened, 20);
    }
  }
}

}  // namespace
}  // namespace tavik_ray_traced_shadows
