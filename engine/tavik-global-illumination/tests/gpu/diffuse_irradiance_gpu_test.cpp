// The diffuse GI frame at 64×64 on lavapipe (validation and its
// synchronization checks on), traced inline and by the ray-tracing pipeline.
// The camera looks down at a floor with a box standing on it, under a sky of
// one constant radiance; the top-level structure holds the box and the floor.
// The depth and normals are what a rasteriser would store. On the first frame
// (no history, no spatial filter) each pixel's output is one cosine-weighted
// estimate of the irradiance the sky gives its surface: their mean, over all
// pixels and over the pixels the box shades, must lie within three standard
// errors of a CPU path-traced reference of the same irradiance. Seven frames
// run, so validation also sees the frames whose index calls for ReSTIR
// validation (0, 3, 6); the seventh, which blends six frames of history, must
// agree with the reference too, and be less noisy.
//
// With an irradiance clipmap cache bound, a ray that hits brings back what the
// cache holds for the surface it lands on: the cache here serves every cell
// from one entry of a known, direction-free irradiance, so each first-frame
// output is either the sky's estimate or the cache's, and each hit votes once
// for its cell.
//
// With the hash-grid radiance cache bound, a test kernel records known
// radiance into its cells first; a ray that hits brings back what its cell
// holds, and nothing where no path was recorded.
//
// ReSTIR's temporal reuse is watched through the debug view of the temporal
// reservoirs. A reprojection helper that says every surface was seen where it
// is (the camera stands still) lets each reservoir merge last frame's: after
// eight frames it averages eight samples, so its mean stays the reference's
// and its error is a fraction of one sample's. Where the helper says unseen,
// history is invalid, and each reservoir holds this frame's one sample; so
// it is where last frame's depth there lies more than 5 % off the surface's.
//
// Next-event estimation is watched under a black sky and a sun, with the mesh
// records bound: a ray's hit reflects the sun's light by its own normal's
// cosine where a shadow ray sees the sun, so each candidate is pi times that,
// and their means follow a CPU reference of the same rays.
//
// Emitters are watched under a black sky with the sun off and a lamp over
// the box, the scene's material records and the light sampler's CDF
// hierarchy bound: a ray's hit on the lamp brings back its emission, a hit on
// the floor or the box the lamp's light it reflects by its albedo, through a
// shadow ray towards a point drawn on the lamp; both follow a CPU reference
// and scale with the lamp's radiance and the albedo.
//
// Spatial reuse is watched the same way, on a scene of two parallel planes: a
// floor and, over its left half, a platform half a metre above it. The
// floor's rays that pass under the platform are blocked, so its samples vary;
// merging a floor pixel's neighbours lowers its error. The platform sees the
// open sky alone, so each of its samples is exactly the sky's: a floor
// neighbour across the depth edge that slipped into a platform reservoir
// would lower it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <optional>
#include <random>
#include <span>

#include "gi_test_scene.hpp"
#include "hash_grid_splats.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_global_illumination/editor.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_material_system/ray_cut_out.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_sky/sky.hpp"
#include "tavik_virtual_texture/testing/checkerboard_alpha.hpp"
#include "tavik_virtual_texture/testing/resident_pattern.hpp"

namespace tavik_global_illumination {
namespace {

namespace api = tavik_render_backend_api;

constexpr std::uint32_t kSize = 64;
// The neural cache's queries in the test with one: one per ray.
constexpr std::uint32_t kQueries = kSize * kSize;
constexpr float kNear = 0.05f;
constexpr float kPi = 3.14159265358979f;
const glm::vec3 kEye{0.0f, 1.5f, 3.0f};
// The sky cubemap's one texel per face, as 8-bit unorm; grey, so every channel agrees.
constexpr std::uint8_t kSkyByte = 128;
const float kDiffuseIrradianceSky = kSkyByte / 255.0f;

using Triangle = std::array<glm::vec3, 3>;

// A unit box (x in [-0.5, 0.5], y in [0, 1], z in [-1.5, -0.5]) on a floor at y = 0.
std::vector<Triangle> diffuse_irradiance_scene_triangles() {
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

// The floor at y = 0 and, over x < 0, a platform at y = 0.5.
std::vector<Triangle> two_plane_triangles() {
  return {{glm::vec3{-50, 0, -50}, glm::vec3{50, 0, -50}, glm::vec3{50, 0, 50}},
          {glm::vec3{-50, 0, -50}, glm::vec3{50, 0, 50}, glm::vec3{-50, 0, 50}},
          {glm::vec3{-50, 0.5f, -50}, glm::vec3{0, 0.5f, -50}, glm::vec3{0, 0.5f, 50}},
          {glm::vec3{-50, 0.5f, -50}, glm::vec3{0, 0.5f, 50}, glm::vec3{-50, 0.5f, 50}}};
}

struct Hit {
  float t = -1.0f;
  glm::vec3 normal{0.0f};
  std::size_t triangle = 0;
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
    if (t <= 0.0f || u < 0.0f || v < 0.0f || u + v > 1.0f || t >= best.t) continue;
    best.t = t;
    best.normal = glm::normalize(glm::cross(e1, e2));
    best.triangle = std::size_t(&tri - triangles.data());
  }
  if (best.t == 1e30f) return {};
  if (glm::dot(best.normal, direction) > 0.0f) best.normal = -best.normal;
  return best;
}

glm::vec2 oct_encode(glm::vec3 n) {
  n /= std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
  if (n.z >= 0.0f) return {n.x, n.y};
  return {(1.0f - std::abs(n.y)) * (n.x >= 0.0f ? 1.0f : -1.0f), (1.0f - std::abs(n.x)) * (n.y >= 0.0f ? 1.0f : -1.0f)};
}

Matrix columns(const glm::mat4& m) {
  Matrix out{};
  std::memcpy(out.data(), &m[0][0], sizeof(out));
  return out;
}

struct DiffuseIrradianceView {
  glm::mat4 world_to_view = glm::lookAtLH(kEye, glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 view_to_clip = tavik_camera::reversed_infinite_projection(60.0f, 1.0f, kNear);
  glm::mat4 world_to_clip = view_to_clip * world_to_view;
  glm::mat4 clip_to_world = glm::inverse(world_to_clip);

  DiffuseView record() const {
    return {columns(clip_to_world),
            columns(clip_to_world),
            columns(glm::inverse(view_to_clip)),
            columns(world_to_view),
            {kEye.x, kEye.y, kEye.z}};
  }
  glm::vec3 direction(std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kSize * 2.0f};
    const glm::vec4 far = clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
    return glm::normalize(glm::vec3(far) / far.w - kEye);
  }
  float reversed_depth(glm::vec3 point) const {
    const glm::vec4 clip = world_to_clip * glm::vec4(point, 1.0f);
    return clip.z / clip.w;
  }
};

// A cosine-weighted direction about `n` from two uniform numbers, as the
// kernels draw theirs.
glm::vec3 cosine_direction(glm::vec3 n, float u1, float u2) {
  const glm::vec3 t = std::abs(n.y) < 0.999f ? glm::normalize(glm::cross(n, glm::vec3(0, 1, 0)))
                                             : glm::normalize(glm::cross(n, glm::vec3(1, 0, 0)));
  const glm::vec3 b = glm::cross(n, t);
  const float r = std::sqrt(u1);
  const float phi = 2.0f * kPi * u2;
  return glm::normalize(t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(std::max(0.0f, 1.0f - u1)));
}

// What each pixel sees: its surface and the irradiance the sky gives it,
// estimated on the CPU with many cosine-weighted rays.
struct Surface {
  bool covered = false;
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};
  float reference = 0.0f;
  // The share of cosine-weighted rays from the surface that escape to the sky.
  float open = 0.0f;
};

std::vector<Surface> reference_surfaces(const DiffuseIrradianceView& view, const std::vector<Triangle>& triangles) {
  constexpr int kSamples = 256;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Surface> surfaces(kSize * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const glm::vec3 d = view.direction(x, y);
      const Hit hit = cast(triangles, kEye, d);
      if (hit.t < 0.0f) continue;
      Surface& s = surfaces[y * kSize + x];
      s.covered = true;
      s.position = kEye + d * hit.t;
      s.normal = hit.normal;
      int escaped = 0;
      for (int i = 0; i < kSamples; ++i) {
        const float u1 = unit(random);
        const glm::vec3 w = cosine_direction(s.normal, u1, unit(random));
        escaped += cast(triangles, s.position + s.normal * 1e-3f, w).t < 0.0f ? 1 : 0;
      }
      // Cosine-weighted sampling: E = pi L times the escaping fraction.
      s.open = float(escaped) / kSamples;
      s.reference = kPi * kDiffuseIrradianceSky * s.open;
    }
  }
  return surfaces;
}

// An irradiance clipmap cache whose every cell (resolution 4, cell size 1) is
// served by entry 0. The entry's harmonics hold `irradiance` in the constant
// band alone, so the irradiance is the same towards every normal; `lifetime`
// tells whether the entry's rays have been traced yet. The GI rays only read
// an entry and vote for its cell (nothing is claimed, every cell has its
// entry), so the per-entry buffers are one entry long.
struct CacheFill {
  float irradiance = 0.0f;
  std::uint32_t lifetime = 0;
};
constexpr std::uint32_t kCacheResolution = 4;
constexpr std::uint32_t kTracedLifetime = 3;
constexpr std::uint32_t kBeingPlaced = 0xfffffffdu;
// The constant-band coefficient an entry stores, rounded to the half it is
// kept as, and the irradiance a shader computes back from it.
std::uint16_t harmonic_for(float irradiance) {
  return tavik_foundation::half_from_float(irradiance / (kPi * 0.282095f));
}
float irradiance_of(std::uint16_t harmonic) { return kPi * 0.282095f * tavik_foundation::float_from_half(harmonic); }

struct FrameOutputs {
  std::vector<std::byte> first, last;
  std::vector<std::uint32_t> clipmap_words;  // after the first frame, with a cache
};

class DiffuseGiGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing ||
        !device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray queries or ray-tracing pipelines";
    }
    kTraceResolution.set(ResolutionScale::FullRes);
    kSpatialFilter.set(false);
    tlas_ = build_scene();
    make_inputs();
  }
  void TearDown() override {
    kTraceWithRayQuery.set(false);
    kTraceResolution.set(ResolutionScale::HalfRes);
    kSpatialFilter.set(true);
    editor::kGiDebug.set(false);
    editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
    editor::kRestirDebugMode.set(editor::RestirDebugMode::OriginalOutput);
    GpuFrameTest::TearDown();
  }

  std::shared_ptr<api::Buffer> upload(std::string_view name, std::span<const std::byte> bytes) {
    kept_.push_back(device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu}, bytes));
    return kept_.back();
  }
  std::shared_ptr<api::Buffer> gpu_buffer(std::string_view name, std::uint64_t size, api::BufferUsage usage) {
    return device().create_buffer(name, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
  }

  // The triangles of each mesh part in turn, one geometry per part.
  std::vector<std::size_t> part_triangle_counts() const {
    std::vector<std::size_t> counts = part_triangles_;
    if (counts.empty()) counts.push_back(triangles_.size());
    return counts;
  }

  std::shared_ptr<api::TopLevelAccelerationStructure> build_scene() {
    std::vector<std::shared_ptr<api::Geometry>> geometries;
    std::size_t first = 0;
    for (const std::size_t count : part_triangle_counts()) {
      const std::size_t part = geometries.size();
      std::vector<glm::vec3> vertices;
      for (std::size_t t = first; t < first + count; ++t) {
        vertices.insert(vertices.end(), triangles_[t].begin(), triangles_[t].end());
      }
      first += count;
      std::vector<std::uint32_t> indices(vertices.size());
      for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
      api::TriangleGeometryCreateDesc desc;
      desc.vertex_count = vertices.size();
      desc.index_format = api::IndexFormat::Uint32;
      desc.index_count = indices.size();
      if (part < part_flags_.size()) desc.geometry_flags = part_flags_[part];
      const auto vertex_buffer = upload("gi test vertices", std::as_bytes(std::span(vertices)));
      const auto index_buffer = upload("gi test indices", std::as_bytes(std::span(indices)));
      geometries.push_back(
          device().create_triangle_geometry("gi test scene", vertex_buffer, index_buffer, nullptr, desc, nullptr));
    }
    const auto blas_info = device().create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
    blas_ = device().create_bottom_level_acceleration_structure(
        "gi test blas", gpu_buffer("gi test blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                                   api::BufferUsage::AccelerationStructure));
    const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::vector records{api::TlasInstance::make(identity, 0, 0xFF, 0, 0, blas_->gpu_address(false))};
    if (lifted_copy_mask_) {
      const std::array<float, 12> lifted{1, 0, 0, 0, 0, 1, 0, kLiftedCopyHeight, 0, 0, 1, 0};
      records.push_back(api::TlasInstance::make(lifted, 0, *lifted_copy_mask_, 0, 0, blas_->gpu_address(false)));
    }
    const auto instances = upload("gi test instances", std::as_bytes(std::span(records)));
    const auto tlas_info = device().create_top_level_build_info(api::BuildFlags::None, instances,
                                                                static_cast<std::uint32_t>(records.size()), false);
    auto tlas = device().create_top_level_acceleration_structure(
        "gi test tlas", gpu_buffer("gi test tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                                   api::BufferUsage::AccelerationStructure));
    const auto scratch = gpu_buffer(
        "gi test scratch",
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
    // The upload path fills colour aspects only, so the depth comes as the R32 float it holds.
    depth_ = texture_from_texels(
        "Depth Target", texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) {
          const Surface& s = surfaces_[y * kSize + x];
          return bytes_of(s.covered ? view_.reversed_depth(s.position) : 0.0f);
        });
    const auto normal_texel = [&](std::uint32_t x, std::uint32_t y) {
      const glm::vec2 e = oct_encode(surfaces_[y * kSize + x].normal);
      return bytes_of(
          std::array<std::uint16_t, 2>{tavik_foundation::half_from_float(e.x), tavik_foundation::half_from_float(e.y)});
    };
    geometric_ =
        texture_from_texels("Geometric Normal Buffer", texture_desc(api::TextureFormat::R16g16Sfloat), normal_texel);
    shading_ =
        texture_from_texels("Shading Normal Buffer", texture_desc(api::TextureFormat::R16g16Sfloat), normal_texel);
    reprojection_ =
        texture_from_texels("Reprojection helper texture", texture_desc(api::TextureFormat::R16g16b16a16Sfloat),
                            [](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>(8, 0); });
    // No motion, the surface's own depth, seen.
    static_reprojection_ = texture_from_texels(
        "Reprojection helper texture", texture_desc(api::TextureFormat::R16g16b16a16Sfloat),
        [&](std::uint32_t x, std::uint32_t y) {
          const Surface& s = surfaces_[y * kSize + x];
          const float depth = s.covered ? view_.reversed_depth(s.position) : 0.0f;
          return bytes_of(std::array<std::uint16_t, 4>{
              tavik_foundation::half_from_float(0.0f), tavik_foundation::half_from_float(0.0f),
              tavik_foundation::half_from_float(depth), tavik_foundation::half_from_float(s.covered ? 1.0f : 0.0f)});
        });
    make_cubemap(1, [this](glm::vec3) { return sky_byte_; });
  }

  // The sky cubemap, `size` texels a side, each texel grey by `grey` of its
  // direction (the Vulkan faces: +x, -x, +y, -y, +z, -z).
  void make_cubemap(std::uint32_t size, const std::function<std::uint8_t(glm::vec3)>& grey) {
    cubemap_ = gpu_testing::make_sky_cubemap(device(), size, [&](glm::vec3 direction) {
      const std::uint8_t g = grey(direction);
      return std::array<std::uint8_t, 4>{g, g, g, 255};
    });
  }

  static ClipmapCacheResources make_cache(tavik_render_graph::RenderGraph& graph, const CacheFill& fill) {
    const auto buffer = [&](const char* name, const std::vector<std::uint32_t>& words) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(words));
    };
    const std::uint16_t h = harmonic_for(fill.irradiance);
    const std::uint32_t constant_band = h;  // red's Y00 in the low half of its first word
    const std::uint32_t cells = kClipmapLevelCount * kCacheResolution * kCacheResolution * kCacheResolution;
    return ClipmapCacheResources{.allocation = buffer("Clipmap allocation", {1, 0}),
                                 .lifetime = buffer("Clipmap lifetime", {fill.lifetime}),
                                 .entry_origins = buffer("Clipmap entry origins", {0, 0, 0, 0}),
                                 .cache_data = buffer("Clipmap cache data", std::vector<std::uint32_t>(128, 0)),
                                 .shadow_mask = buffer("Clipmap shadow mask", {0}),
                                 .spherical_harmonics = buffer("Clipmap spherical harmonics",
                                                               {constant_band, 0, constant_band, 0, constant_band, 0}),
                                 .clipmap = buffer("Clipmap", std::vector<std::uint32_t>(cells, 0)),
                                 .constants = {.cell_size = 1.0f,
                                               .resolution = kCacheResolution,
                                               .camera_position = {kEye.x, kEye.y, kEye.z},
                                               .frame_index = 0,
                                               .determinism_check = 0},
                                 .traced_entries = std::nullopt,
                                 .ray_arguments = std::nullopt};
  }

  // Records and runs frames 0 to `frames` - 1; returns the outputs of the
  // first and the last (R16G16B16A16). The
  // first `seen_frames` frames see every surface again through the reprojection
  // helper, the others none.
  FrameOutputs run_frames(std::uint32_t frames = 7, const CacheFill* cache_fill = nullptr,
                          std::uint32_t seen_frames = 0) {
    std::optional<GlobalIlluminationSystem> system;
    FrameOutputs outputs;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      tavik_render_graph::RenderGraph graph = new_graph();
      if (!system) system.emplace(graph.store());
      const tavik_render_graph::MutRenderGraphHandle tlas =
          graph.import_top_level(changed_tlas_ && frame >= changed_from_ ? changed_tlas_ : tlas_);
      const bool sky_frame = sky_every_other_frame_ && frame % 2 == 1;
      const auto depth = graph.import_texture(sky_frame ? sky_depth_ : depth_);
      // Last frame's depth, from the second frame on, where a test gives one.
      std::optional<tavik_render_graph::RenderGraphTexture> previous_depth;
      if (previous_depth_ && frame > 0) previous_depth = graph.import_texture(previous_depth_);
      const auto geometric = graph.import_texture(geometric_);
      const auto shading = graph.import_texture(shading_);
      const auto reprojection =
          graph.import_texture(frame < seen_frames && !sky_frame ? static_reprojection_ : reprojection_);
      const tavik_sky::SkyResources sky{
          .cubemap = graph.import_texture(cubemap_),
          .transmittance_lut = std::nullopt,
          .sky_view_lut = std::nullopt,
          .aerial_perspective_lut = std::nullopt,
          .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                              api::BufferUsage::Storage, std::span<const float>(disk_)),
          .atmosphere_constants = std::nullopt};
      const std::array<std::uint32_t, 4> table{1, 2, 3, 4};
      const auto noise_buffer = [&](const char* name) {
        return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                             std::span<const std::uint32_t>(table));
      };
      const tavik_blue_noise::BlueNoiseGraphBuffers noise{
          noise_buffer("Blue noise sobol"), noise_buffer("Blue noise scrambling"), noise_buffer("Blue noise ranking")};
      const auto empty = [](std::size_t count) {
        return [count](tavik_render_graph::PassBuilder b) { return std::move(b).bind_empty_n(count); };
      };
      const GiSceneInputs scene{
          .geometry_bindings = mesh_records_ ? bind_mesh_records(graph) : empty(8),
          .cluster_world = false,
          .light_sampling = light_sampling_ ? light_sampling_(graph) : empty(kLightCdfBindingSlots),
          .light_bvh = false,
          .mesh_bindings = empty(kMeshBufferBindingSlots),
          .scene_bindings = scene_bindings_ ? scene_bindings_(graph) : empty(1),
          .virtual_textures = virtual_textures_ ? virtual_textures_(graph) : GiSceneInputs::Binder{},
          .material_model = material_model_,
          .tlas = &tlas,
          .sky = [&](tavik_render_graph::PassBuilder b) { return tavik_sky::Sky::bind_resources(std::move(b), sky); },
          .shading_normals = &shading,
          .geometric_normals = &geometric,
          .view_texture = &depth,
          .previous_view_texture = previous_depth ? &*previous_depth : nullptr,
          .reprojection_helper = &reprojection};
      std::optional<ClipmapCacheResources> cache;
      if (cache_fill != nullptr) cache = make_cache(graph, *cache_fill);
      DiffuseIrradianceInputs inputs;
      inputs.scene = &scene;
      inputs.clipmap_cache = cache ? &*cache : nullptr;
      inputs.blue_noise = &noise;
      inputs.view = view_.record();
      inputs.frame_index = frame;
      inputs.shader_features = tavik_shader_database::ShaderFeatureFlags::RayQuery;
      if (add_frame_inputs_) add_frame_inputs_(graph, inputs);
      DiffuseIrradianceResult result = system->diffuse_irradiance(device(), graph, shaders(), inputs);
      EXPECT_TRUE(result.has_value() && result->has_value()) << frame;
      if (!result || !*result) return {};
      if (frame == 0 || frame + 1 == frames) {
        const std::span<const tavik_render_graph::RenderGraphBuffer> buffers =
            cache ? std::span<const tavik_render_graph::RenderGraphBuffer>(&cache->clipmap, 1)
                  : std::span<const tavik_render_graph::RenderGraphBuffer>();
        const std::uint64_t number =
            graph.enqueue_readback(buffers, std::span<const tavik_render_graph::RenderGraphTexture>(&**result, 1));
        std::optional<tavik_render_graph::ReadbackContents> contents =
            run_and_read_back(tavik_render_graph::compile(std::move(graph)), number);
        if (!contents || contents->textures.size() != 1 || contents->buffers.size() != buffers.size()) return {};
        const auto span = contents->textures[0]->mapped_contents();
        (frame == 0 ? outputs.first : outputs.last).assign(span.begin(), span.end());
        if (cache && frame == 0) {
          const auto words = contents->buffers[0]->mapped_contents();
          outputs.clipmap_words.resize(words.size() / 4);
          std::memcpy(outputs.clipmap_words.data(), words.data(), outputs.clipmap_words.size() * 4);
        }
      } else {
        run(tavik_render_graph::compile(std::move(graph)));
      }
    }
    return outputs;
  }

  // The world's eight mesh slots over the scene's triangles, as one node
  // (custom index 0) of its parts: their part records, its part offset and its
  // "MeshData pointers" record, which names the index, position and packed
  // normal buffers (every corner carries its face's normal) and, where the
  // test gives them, the corners' texture coordinates.
  GiSceneInputs::Binder bind_mesh_records(tavik_render_graph::RenderGraph& graph) {
    const std::vector<std::size_t> parts = part_triangle_counts();
    return gpu_testing::bind_mesh_records(device(), graph, triangles_, parts, tex_coords_, kept_);
  }

  // The debug view shows the candidates, one sample each, before any reuse.
  static void show_candidates() {
    editor::kGiDebug.set(true);
    editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
    editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  }

  static float red_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    return channel_at(bytes, x, y, 0);
  }
  static float channel_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y, int channel) {
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kSize);
    std::uint16_t half = 0;
    std::memcpy(&half, bytes.data() + y * pitch + x * 8 + channel * 2, 2);
    return tavik_foundation::float_from_half(half);
  }

  // Each covered pixel's reference: the mean over `samples` cosine-weighted
  // rays from its surface of what `estimate` makes of a ray (its origin just
  // off the surface, its direction) and of the ray's nearest hit.
  void cosine_reference(int samples, unsigned seed,
                        const std::function<float(glm::vec3, glm::vec3, const Hit&)>& estimate) {
    cosine_reference(samples, seed, estimate, triangles_);
  }
  // The same, the rays' hits cast against `blockers`.
  void cosine_reference(int samples, unsigned seed,
                        const std::function<float(glm::vec3, glm::vec3, const Hit&)>& estimate,
                        const std::vector<Triangle>& blockers) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (Surface& s : surfaces_) {
      if (!s.covered) continue;
      double sum = 0;
      for (int i = 0; i < samples; ++i) {
        const float u1 = unit(random);
        const glm::vec3 w = cosine_direction(s.normal, u1, unit(random));
        const glm::vec3 origin = s.position + s.normal * 1e-3f;
        sum += estimate(origin, w, cast(blockers, origin, w));
      }
      s.reference = float(sum / samples);
    }
  }

  // Over the covered pixels `take` selects: their count, how many are above
  // 0, the mean of the output's channel `channel` and its standard error,
  // and the references' mean.
  struct RegionMean {
    std::size_t pixels = 0, lit = 0;
    double mean = 0, error = 0, reference = 0;
  };
  RegionMean region_mean(const std::vector<std::byte>& output, const std::function<bool(const Surface&)>& take,
                         int channel = 0) const {
    RegionMean m;
    double sum = 0, squares = 0, reference = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const Surface& s = surfaces_[y * kSize + x];
        if (!s.covered || !take(s)) continue;
        const double value = channel_at(output, x, y, channel);
        m.lit += value > 0.0 ? 1 : 0;
        sum += value;
        squares += value * value;
        reference += s.reference;
        ++m.pixels;
      }
    }
    if (m.pixels == 0) return m;
    const double n = double(m.pixels);
    m.mean = sum / n;
    m.error = std::sqrt(std::max(squares / n - m.mean * m.mean, 0.0) / n);
    m.reference = reference / n;
    return m;
  }

  struct Comparison;
  // The comparison over all covered pixels; with `shaded_too`, the pixels the box shades are compared as well.
  Comparison check_against_reference(const std::vector<std::byte>& output, bool shaded_too);

  DiffuseIrradianceView view_;
  std::vector<Triangle> triangles_ = diffuse_irradiance_scene_triangles();
  std::vector<Surface> surfaces_ = reference_surfaces(view_, triangles_);
  std::vector<std::shared_ptr<api::Buffer>> kept_;
  std::shared_ptr<api::BottomLevelAccelerationStructure> blas_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::Texture> depth_, geometric_, shading_, reprojection_, static_reprojection_, cubemap_;
  // Where a test changes the scene between frames: the structure the frames
  // from `changed_from_` on trace instead of `tlas_`.
  std::shared_ptr<api::TopLevelAccelerationStructure> changed_tlas_;
  std::uint32_t changed_from_ = 0;
  // The sky cubemap's grey, the sky's disk record (words 1 to 3 the direction
  // towards the sun, 4 to 6 its radiance) and whether the mesh slots are bound.
  std::uint8_t sky_byte_ = kSkyByte;
  std::array<float, 10> disk_{};
  bool mesh_records_ = false;
  // With a mask, the structure holds the scene a second time, lifted by
  // kLiftedCopyHeight, as an instance of that mask (its records the scene's).
  static constexpr float kLiftedCopyHeight = 5.0f;
  std::optional<std::uint8_t> lifted_copy_mask_;
  // The triangles of each mesh part, in order (empty: one part of them all),
  // the scene slot's and the light sampler's binders (absent: empty slots)
  // and the model of the scene slot's material records.
  std::vector<std::size_t> part_triangles_;
  // Each part's geometry flags (absent: none) and, empty or one per corner of
  // `triangles_`, the texture coordinates the mesh records hold.
  std::vector<api::GeometryFlags> part_flags_;
  std::vector<glm::vec2> tex_coords_;
  std::function<GiSceneInputs::Binder(tavik_render_graph::RenderGraph&)> scene_bindings_, light_sampling_,
      virtual_textures_;
  std::uint32_t material_model_ = kGiNoMaterialModel;
  // Fills further inputs of every frame, such as the neural cache's.
  std::function<void(tavik_render_graph::RenderGraph&, DiffuseIrradianceInputs&)> add_frame_inputs_;
  // What the frames after the first are given as last frame's depth: none, or
  // this frame's depth times a factor.
  std::shared_ptr<api::Texture> previous_depth_;
  // Whether every odd frame shows the sky in every pixel (`sky_depth_`).
  bool sky_every_other_frame_ = false;
  std::shared_ptr<api::Texture> sky_depth_;
  void show_the_sky_every_other_frame() {
    sky_every_other_frame_ = true;
    sky_depth_ = texture_from_texels(
        "Depth Target", texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t, std::uint32_t) { return bytes_of(0.0f); });
  }
  void set_previous_depth_scale(float scale) {
    previous_depth_ = texture_from_texels(
        "Depth Target", texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) {
          const Surface& s = surfaces_[y * kSize + x];
          return bytes_of(s.covered ? scale * view_.reversed_depth(s.position) : 0.0f);
        });
  }
};

// The mean and its standard error of the GPU's one-sample estimates over the
// pixels `take` selects, against the mean of the references there.
// The mean squared error against the references is kept too.
struct DiffuseGiGpuTest::Comparison {
  double gpu_mean = 0, standard_error = 0, reference_mean = 0, squared_error = 0;
  std::size_t pixels = 0;
};

DiffuseGiGpuTest::Comparison DiffuseGiGpuTest::check_against_reference(const std::vector<std::byte>& output,
                                                                       bool shaded_too) {
  EXPECT_FALSE(output.empty());
  if (output.empty()) return {};
  const auto compare = [&](const std::function<bool(const Surface&)>& take) {
    Comparison c;
    double sum = 0, squares = 0, reference = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const Surface& s = surfaces_[y * kSize + x];
        if (!s.covered) {
          EXPECT_EQ(red_at(output, x, y), 0.0f) << x << ", " << y;
          continue;
        }
        if (!take(s)) continue;
        const double value = red_at(output, x, y);
        sum += value;
        squares += value * value;
        reference += s.reference;
        c.squared_error += (value - s.reference) * (value - s.reference);
        ++c.pixels;
      }
    }
    const double n = double(c.pixels);
    c.gpu_mean = sum / n;
    c.reference_mean = reference / n;
    c.squared_error /= n;
    c.standard_error = std::sqrt(std::max(squares / n - c.gpu_mean * c.gpu_mean, 0.0) / n);
    return c;
  };
  const Comparison all = compare([](const Surface&) { return true; });
  const Comparison shaded = compare([](const Surface& s) { return s.reference < 0.9f * kPi * kDiffuseIrradianceSky; });
  for (const Comparison* c : {&all, &shaded}) {
    if (c == &shaded && !shaded_too) continue;
    EXPECT_GT(c->pixels, 200u);
    EXPECT_GT(c->standard_error, 0.0) << "estimates vary";
    EXPECT_NEAR(c->gpu_mean, c->reference_mean, 3.0 * c->standard_error) << c->pixels << " pixels";
  }
  EXPECT_LT(shaded.reference_mean, 0.85 * all.reference_mean) << "the box shades the pixels picked";
  return all;
}

TEST_F(DiffuseGiGpuTest, InlineAndPipelineIrradianceMatchesACpuPathTracedReference) {
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    // The candidates, one sample each, before any reuse.
    editor::kGiDebug.set(true);
    editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
    editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
    check_against_reference(run_frames(1).first, true);
    editor::kGiDebug.set(false);
    // Spatial reuse blends each pixel with its neighbours on the same surface,
    // which softens the box's contact shading: the output is compared over the
    // whole image.
    const auto [first, last, words] = run_frames();
    const Comparison first_frame = check_against_reference(first, false);
    // Six more frames of history average each pixel's samples: still the same
    // irradiance, with less noise.
    const Comparison last_frame = check_against_reference(last, false);
    EXPECT_LT(last_frame.squared_error, 0.6 * first_frame.squared_error);
  }
}

// At half trace resolution a trace pixel's ray leaves the pixel at twice its
// coordinates; every other pixel takes its light from the trace pixels around
// it whose rays left its own surface. Where a surface sees nothing but the sky
// (the far floor under the horizon, the box's top), those samples are all
// close to the sky's pi L: so is the pixel's output, also where the trace
// pixel it falls in stands for the sky or for the floor beside the box.
TEST_F(DiffuseGiGpuTest, AtHalfTraceResolutionEachPixelTakesTheSamplesOfItsOwnSurface) {
  kTraceResolution.set(ResolutionScale::HalfRes);
  const std::vector<std::byte> output = run_frames(1).first;
  ASSERT_FALSE(output.empty());
  const float open_sky = kPi * kDiffuseIrradianceSky;
  std::size_t checked = 0, standing_elsewhere = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const Surface& s = surfaces_[y * kSize + x];
      const bool far_floor = s.position.z < -8.0f && s.normal.y > 0.99f;
      const bool box_top = s.position.y > 0.99f && s.normal.y > 0.99f;
      if (!s.covered || s.open < 1.0f || !(far_floor || box_top)) continue;
      const Surface& traced = surfaces_[(y & ~1u) * kSize + (x & ~1u)];
      if (!traced.covered || std::abs(traced.position.y - s.position.y) > 0.01f) ++standing_elsewhere;
      EXPECT_NEAR(red_at(output, x, y), open_sky, 0.1f * open_sky) << x << ", " << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);
  // The case arises: pixels whose trace pixel stands for the sky or the floor beside the box.
  EXPECT_GT(standing_elsewhere, 4u);
}

// The cache's radiance at hits: a traced entry sends back albedo / pi times
// its irradiance, an entry still being placed (its rays not yet traced) none.
// Each covered pixel's one sample is the sky's pi L or the hit's pi times that
// radiance; their mean follows the CPU's share of escaping rays, and every hit
// is one vote in the clipmap.
TEST_F(DiffuseGiGpuTest, RayHitsReadTheIrradianceClipmapCache) {
  constexpr float kCacheIrradiance = 4.0f;
  const float cached = irradiance_of(harmonic_for(kCacheIrradiance));
  struct Case {
    const char* name;
    std::uint32_t lifetime;
    float hit_estimate;  // pi times the radiance a hit brings back
  };
  const Case cases[] = {{"traced entry", kTracedLifetime, 0.5f * cached}, {"entry being placed", kBeingPlaced, 0.0f}};
  const float sky_estimate = kPi * kDiffuseIrradianceSky;
  show_candidates();
  for (const bool inline_tracing : {true, false}) {
    kTraceWithRayQuery.set(inline_tracing);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline, " : "pipeline, ") + c.name);
      const CacheFill fill{.irradiance = kCacheIrradiance, .lifetime = c.lifetime};
      const FrameOutputs out = run_frames(1, &fill);
      ASSERT_FALSE(out.first.empty());
      ASSERT_EQ(out.clipmap_words.size(), kClipmapLevelCount * kCacheResolution * kCacheResolution * kCacheResolution);
      std::size_t pixels = 0, hits = 0, unexpected = 0;
      double sum = 0, squares = 0, reference = 0;
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          const Surface& s = surfaces_[y * kSize + x];
          if (!s.covered) continue;
          const float value = red_at(out.first, x, y);
          const bool hit = std::abs(value - c.hit_estimate) < 0.01f;
          if (!hit && std::abs(value - sky_estimate) >= 0.01f) ++unexpected;
          hits += hit ? 1 : 0;
          sum += value;
          squares += double(value) * value;
          reference += sky_estimate * s.open + c.hit_estimate * (1.0f - s.open);
          ++pixels;
        }
      }
      EXPECT_EQ(unexpected, 0u) << "samples that are neither the sky's nor the cache's";
      EXPECT_GT(hits, 200u);
      const double n = double(pixels);
      const double mean = sum / n;
      const double error = std::sqrt(std::max(squares / n - mean * mean, 0.0) / n);
      EXPECT_GT(error, 0.0);
      EXPECT_NEAR(mean, reference / n, 3.0 * error);
      std::uint64_t votes = 0;
      for (const std::uint32_t word : out.clipmap_words) {
        EXPECT_EQ(word & 0xffffu, 0u) << "a cell lost its entry";
        votes += (word >> 16) & 0x7fffu;
      }
      // With no sample telling a hit apart from a miss, the votes still count every hit ray.
      if (c.hit_estimate != 0.0f) {
        EXPECT_EQ(votes, hits);
      }
    }
  }
}

// The hash-grid cache's radiance at hits: every cell (4 m a side) the rays
// can land in holds one radiance, by the parity of the cell's x one of two,
// so a hit brings back what its cell holds (pi times that as its sample) and
// asks for no shadow ray; a cache that no path reached holds nothing, and a
// hit then brings back nothing, as without a cache. Each covered pixel's one
// sample is the sky's pi L or its hit's, and their mean follows a CPU
// reference that finds each ray's cell.
TEST_F(DiffuseGiGpuTest, RayHitsReadTheHashGridCacheWhereTheirCellTookSamples) {
  constexpr float kCell = 4.0f;
  constexpr std::array<float, 2> kHeld{1.5f, 0.25f};  // exact in the slots' fixed point
  const auto held = [&](glm::vec3 p) { return kHeld[static_cast<std::size_t>(int(std::floor(p.x / kCell)) & 1)]; };
  tavik_gpu_hash_grid::kCenterOffset.set(0.0f);
  tavik_gpu_hash_grid::kFreezeCenter.set(false);
  struct CellSize {
    float kept = tavik_radiance_cache::kGridFloatA.get();
    ~CellSize() { tavik_radiance_cache::kGridFloatA.set(kept); }
  } restored;
  tavik_radiance_cache::kGridFloatA.set(kCell);
  // One layer of cells over the floor (which ends 50 m out) and the box.
  std::vector<gpu_testing::Splat> splats;
  for (int x = -16; x < 16; ++x) {
    for (int z = -16; z < 16; ++z) {
      const glm::vec3 centre = (glm::vec3(float(x), 0.0f, float(z)) + 0.5f) * kCell;
      splats.push_back({centre, glm::vec3(held(centre))});
    }
  }
  const auto splat = gpu_testing::splat_pipeline(device());
  const float sky_estimate = kPi * kDiffuseIrradianceSky;
  show_candidates();
  for (const bool inline_tracing : {true, false}) {
    kTraceWithRayQuery.set(inline_tracing);
    for (const bool filled : {true, false}) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline, " : "pipeline, ") + (filled ? "filled" : "no paths"));
      tavik_radiance_cache::RadianceCache cache(*store_, {kCell, 4096, 4, kCell, 8, std::uint32_t(splats.size())});
      {
        tavik_render_graph::RenderGraph graph = new_graph();
        const tavik_radiance_cache::HashGridCache frame = cache.create_buffers(graph, shaders(), {}, 1);
        if (filled) gpu_testing::record_splats(graph, frame, splat, splats);
        run(tavik_render_graph::compile(std::move(graph)));
      }
      std::optional<tavik_radiance_cache::HashGridCache> frame;
      add_frame_inputs_ = [&](tavik_render_graph::RenderGraph& graph, DiffuseIrradianceInputs& inputs) {
        frame = cache.create_buffers(graph, shaders(), {}, 2);
        inputs.hash_grid_cache = &*frame;
      };
      const std::vector<std::byte> out = run_frames(1).first;
      add_frame_inputs_ = nullptr;
      ASSERT_FALSE(out.empty());
      cosine_reference(256, 11, [&](glm::vec3 origin, glm::vec3 w, const Hit& hit) {
        return hit.t < 0.0f ? sky_estimate : filled ? kPi * held(origin + w * hit.t) : 0.0f;
      });
      std::array<std::size_t, 2> hits{};
      std::size_t unexpected = 0;
      const auto near = [](float value, float expected) { return std::abs(value - expected) <= 0.01f * expected; };
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          if (!surfaces_[y * kSize + x].covered) continue;
          const float value = red_at(out, x, y);
          for (std::size_t k = 0; k < kHeld.size(); ++k) hits[k] += filled && near(value, kPi * kHeld[k]) ? 1 : 0;
          hits[0] += !filled && value == 0.0f ? 1 : 0;
          if (!near(value, sky_estimate) &&
              !(filled ? near(value, kPi * kHeld[0]) || near(value, kPi * kHeld[1]) : value == 0.0f)) {
            ++unexpected;
          }
        }
      }
      EXPECT_EQ(unexpected, 0u) << "samples that are neither the sky's nor their cell's";
      // About a twentieth of the rays hit, half of them in cells of either radiance.
      EXPECT_GT(hits[0], filled ? 50u : 150u);
      if (filled) {
        EXPECT_GT(hits[1], 50u) << "hits in cells of the second radiance";
      }
      const RegionMean m = region_mean(out, [](const Surface&) { return true; });
      EXPECT_GT(m.error, 0.0);
      EXPECT_NEAR(m.mean, m.reference, 3.0 * m.error);
    }
  }
}

// Over the covered pixels: the mean and its standard error, the mean of the
// references, the mean squared error against them, and how many values are
// neither one sample's 0 (a hit) nor its pi L (the sky), overall and among
// the half-shaded pixels (a fifth to four fifths of their rays escape), where
// eight samples agree in fewer than one in five.
struct ReservoirStats {
  double mean = 0, standard_error = 0, reference = 0, squared_error = 0;
  std::size_t pixels = 0, blended = 0, half_shaded = 0, half_shaded_blended = 0;
};

TEST_F(DiffuseGiGpuTest, TemporalReuseAveragesAStaticSurfacesSamplesAndInvalidHistoryStartsAfresh) {
  editor::kGiDebug.set(true);
  editor::kRestirDebugType.set(editor::RestirDebugType::TemporalInfo);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  kTraceWithRayQuery.set(true);
  const float sky_estimate = kPi * kDiffuseIrradianceSky;
  const auto stats = [&](const std::vector<std::byte>& output) {
    ReservoirStats r;
    EXPECT_FALSE(output.empty());
    if (output.empty()) return r;
    double sum = 0, squares = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const Surface& s = surfaces_[y * kSize + x];
        if (!s.covered) continue;
        const double value = red_at(output, x, y);
        sum += value;
        squares += value * value;
        r.reference += s.reference;
        r.squared_error += (value - s.reference) * (value - s.reference);
        const bool blended = std::abs(value) > 0.01 && std::abs(value - sky_estimate) > 0.01;
        const bool half_shaded = s.open > 0.2f && s.open < 0.8f;
        r.blended += blended ? 1 : 0;
        r.half_shaded += half_shaded ? 1 : 0;
        r.half_shaded_blended += half_shaded && blended ? 1 : 0;
        ++r.pixels;
      }
    }
    const double n = double(r.pixels);
    r.mean = sum / n;
    r.reference /= n;
    r.squared_error /= n;
    r.standard_error = std::sqrt(std::max(squares / n - r.mean * r.mean, 0.0) / n);
    return r;
  };
  constexpr std::uint32_t kFrames = 8;
  const ReservoirStats reused = stats(run_frames(kFrames, nullptr, kFrames).last);
  const ReservoirStats unseen = stats(run_frames(kFrames, nullptr, 0).last);
  const ReservoirStats reset = stats(run_frames(kFrames + 1, nullptr, kFrames).last);
  ASSERT_GT(reused.pixels, 200u);
  EXPECT_GT(reused.standard_error, 0.0);
  EXPECT_NEAR(reused.mean, reused.reference, 3.0 * reused.standard_error);
  EXPECT_GT(reused.half_shaded, 100u);
  EXPECT_GT(reused.half_shaded_blended, 7 * reused.half_shaded / 10)
      << "reservoirs that merged earlier frames' samples";
  EXPECT_LT(reused.squared_error, 0.4 * unseen.squared_error);
  for (const ReservoirStats* one_sample : {&unseen, &reset}) {
    EXPECT_EQ(one_sample->blended, 0u) << "a reservoir without history holds one sample";
    EXPECT_NEAR(one_sample->mean, one_sample->reference, 3.0 * one_sample->standard_error);
  }
  // Last frame's depth where the surface was seen: within 5 % of the surface's
  // own, it is the same surface and its reservoir is reused; farther, it is
  // another surface.
  struct DepthCase {
    float scale;
    bool reused;
  };
  for (const DepthCase c : {DepthCase{1.03f, true}, DepthCase{1.08f, false}}) {
    SCOPED_TRACE(testing::Message() << "previous depth x " << c.scale);
    set_previous_depth_scale(c.scale);
    const ReservoirStats r = stats(run_frames(kFrames, nullptr, kFrames).last);
    if (c.reused) {
      EXPECT_GT(r.half_shaded_blended, 7 * r.half_shaded / 10);
    } else {
      EXPECT_EQ(r.blended, 0u);
    }
  }
  previous_depth_.reset();
}

// Pixels that show the sky in every other frame, as the camera's jitter moves
// a gap in the leaves over them: a frame that sees the surfaces again takes
// no history from the frame before, which held no surface's irradiance, and
// its irradiance is the reference's. Blended with that frame's zero it would
// be a fifth of it.
TEST_F(DiffuseGiGpuTest, AFrameAfterOneThatShowedTheSkyTakesNoHistoryFromIt) {
  kTraceWithRayQuery.set(true);
  show_the_sky_every_other_frame();
  constexpr std::uint32_t kFrames = 9;
  check_against_reference(run_frames(kFrames, nullptr, kFrames).last, false);
}

// The two planes of `two_plane_triangles`, seen by the same camera.
class DiffuseGiSpatialReuseGpuTest : public DiffuseGiGpuTest {
 protected:
  DiffuseGiSpatialReuseGpuTest() {
    triangles_ = two_plane_triangles();
    surfaces_ = reference_surfaces(view_, triangles_);
  }
  // The first frame's irradiance at stage `stage` of the reservoirs, by the debug view.
  std::vector<std::byte> stage_irradiance(editor::RestirDebugType stage) {
    editor::kGiDebug.set(true);
    editor::kRestirDebugType.set(stage);
    editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
    kTraceWithRayQuery.set(true);
    return run_frames(1).first;
  }
  static bool on_platform(const Surface& s) { return s.position.y > 0.25f; }
};

// The reservoirs' validation, on the floor and box under the sky with the
// clipmap cache bound (a hit brings back a dim, known radiance): after six
// frames of history a roof slides over the left half of the scene, above the
// camera and out of its view, so the depth and normals stay. The reservoirs
// of the floor under it still hold the open sky's samples. Traced again, the
// samples the roof now blocks drop their reservoirs; the patch restarts the
// dropped ones and their neighbours from the frame's own candidates, and the
// surface's history ends. Over the floor whose sky the roof takes most from,
// the frame's mean is then the roofed scene's reference within a share of the
// step between the two references; without the validation (its distance 0)
// the open sky's light stays for frames. Without the patch the dropped
// reservoirs leave black holes in that frame, and the history still ends.
class DiffuseGiValidationGpuTest : public DiffuseGiGpuTest {
 protected:
  static constexpr float kCacheIrradiance = 1.0f;
  static constexpr std::uint32_t kOpenFrames = 6;

  void SetUp() override {
    DiffuseGiGpuTest::SetUp();
    if (IsSkipped()) return;
    const float sky = kPi * kDiffuseIrradianceSky;
    const float hit = 0.5f * irradiance_of(harmonic_for(kCacheIrradiance));
    const auto estimate = [&](glm::vec3, glm::vec3, const Hit& h) { return h.t < 0.0f ? sky : hit; };
    cosine_reference(512, 11, estimate);
    for (const Surface& s : surfaces_) open_reference_.push_back(s.reference);
    std::vector<Triangle> roofed = triangles_;
    roofed.push_back({glm::vec3{-50, 2, -50}, glm::vec3{0, 2, 50}, glm::vec3{0, 2, -50}});
    roofed.push_back({glm::vec3{-50, 2, -50}, glm::vec3{-50, 2, 50}, glm::vec3{0, 2, 50}});
    cosine_reference(512, 13, estimate, roofed);
    // The open scene's structure keeps its bottom level alive; the roofed one
    // is built from the roofed triangles.
    open_blas_ = blas_;
    std::swap(triangles_, roofed);
    changed_tlas_ = build_scene();
    changed_from_ = kOpenFrames;
    std::swap(triangles_, roofed);
  }
  void TearDown() override {
    kMaxRestirVisibilityRayDistance.set(30.0f);
    kPatchReservoirs.set(true);
    DiffuseGiGpuTest::TearDown();
  }

  // Over the floor pixels whose reference the roof lowers by more than
  // `kStep`: the share of the step between the two references that the
  // output's mean still holds, and how many pixels are black.
  struct Staleness {
    std::size_t pixels = 0, black = 0;
    double stale_share = 0;
  };
  static constexpr double kStep = 0.3;
  Staleness staleness(const std::vector<std::byte>& output) const {
    Staleness st;
    EXPECT_FALSE(output.empty());
    if (output.empty()) return st;
    double sum = 0, open = 0, roofed = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::size_t i = y * kSize + x;
        const Surface& s = surfaces_[i];
        if (!s.covered || s.normal.y < 0.9f || s.position.y > 0.5f) continue;
        if (open_reference_[i] - s.reference < kStep) continue;
        const double value = red_at(output, x, y);
        st.black += value <= 0.0 ? 1 : 0;
        sum += value;
        open += open_reference_[i];
        roofed += s.reference;
        ++st.pixels;
      }
    }
    st.stale_share = (sum - roofed) / (open - roofed);
    return st;
  }

  std::vector<float> open_reference_;
  std::shared_ptr<api::BottomLevelAccelerationStructure> open_blas_;
};

TEST_F(DiffuseGiValidationGpuTest, ASampleAnOccluderNowBlocksLeavesTheFrameAtOnceUnlessValidationIsOff) {
  struct Case {
    const char* name;
    bool inline_tracing;
    float visibility_distance;
    bool patch;
    double stale_at_change, stale_later;  // the share of the step at most, or with `stays`, at least
    bool stays;
    bool holes;
  };
  const Case cases[] = {
      {"inline", true, 30.0f, true, 0.25, 0.25, false, false},
      {"pipeline", false, 30.0f, true, 0.25, 0.25, false, false},
      {"inline, no patch", true, 30.0f, false, 1.0, 0.25, false, true},
      {"without validation", true, 0.0f, true, 0.6, 0.4, true, false},
  };
  const CacheFill fill{.irradiance = kCacheIrradiance, .lifetime = kTracedLifetime};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kTraceWithRayQuery.set(c.inline_tracing);
    kMaxRestirVisibilityRayDistance.set(c.visibility_distance);
    kPatchReservoirs.set(c.patch);
    // The first roofed frame, and two frames later.
    const Staleness at_change = staleness(run_frames(kOpenFrames + 1, &fill, kOpenFrames + 1).last);
    const Staleness later = staleness(run_frames(kOpenFrames + 3, &fill, kOpenFrames + 3).last);
    ASSERT_GT(at_change.pixels, 300u);
    if (c.stays) {
      EXPECT_GT(at_change.stale_share, c.stale_at_change);
      EXPECT_GT(later.stale_share, c.stale_later);
    } else {
      EXPECT_LT(at_change.stale_share, c.stale_at_change);
      EXPECT_LT(later.stale_share, c.stale_later);
    }
    // A reservoir restarts from a candidate, which is never black here.
    if (c.holes) {
      EXPECT_GT(at_change.black, at_change.pixels / 10);
    } else {
      EXPECT_EQ(at_change.black, 0u);
      EXPECT_EQ(later.black, 0u);
    }
  }
}

// Over the floor's pixels: the mean, its standard error and the squared error
// against the reference.
struct FloorStats {
  double mean = 0, standard_error = 0, reference = 0, squared_error = 0;
  std::size_t pixels = 0;
};

TEST_F(DiffuseGiSpatialReuseGpuTest, MergingNeighboursLowersAFlatFloorsErrorAndKeepsItsMean) {
  const auto stats = [&](const std::vector<std::byte>& output) {
    FloorStats f;
    EXPECT_FALSE(output.empty());
    if (output.empty()) return f;
    double sum = 0, squares = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const Surface& s = surfaces_[y * kSize + x];
        if (!s.covered || on_platform(s)) continue;
        const double value = red_at(output, x, y);
        sum += value;
        squares += value * value;
        f.reference += s.reference;
        f.squared_error += (value - s.reference) * (value - s.reference);
        ++f.pixels;
      }
    }
    const double n = double(f.pixels);
    f.mean = sum / n;
    f.reference /= n;
    f.squared_error /= n;
    f.standard_error = std::sqrt(std::max(squares / n - f.mean * f.mean, 0.0) / n);
    return f;
  };
  // Without history the temporal reservoirs hold the candidates: one sample each.
  const FloorStats one = stats(stage_irradiance(editor::RestirDebugType::TemporalInfo));
  ASSERT_GT(one.pixels, 500u);
  ASSERT_GT(one.standard_error, 0.0);
  EXPECT_NEAR(one.mean, one.reference, 3.0 * one.standard_error);
  struct Case {
    editor::RestirDebugType stage;
    double error_share;  // of the one-sample squared error, at most
  };
  for (const Case& c :
       {Case{editor::RestirDebugType::SpatialPass0Info, 0.4}, Case{editor::RestirDebugType::SpatialPass1Info, 0.2}}) {
    SCOPED_TRACE(editor::display_name(c.stage));
    const FloorStats merged = stats(stage_irradiance(c.stage));
    EXPECT_LT(merged.squared_error, c.error_share * one.squared_error);
    // Merged pixels share samples, so their own spread understates the mean's
    // error; the one-sample spread bounds it.
    EXPECT_NEAR(merged.mean, merged.reference, 3.0 * one.standard_error);
  }
}

TEST_F(DiffuseGiSpatialReuseGpuTest, NeighboursAcrossADepthEdgeAreRejected) {
  const float sky_estimate = kPi * kDiffuseIrradianceSky;
  // Pixels four columns from one on the other plane, well within the wide disk.
  std::size_t near_edge = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x + 4 < kSize; ++x) {
      const Surface& s = surfaces_[y * kSize + x];
      const Surface& right = surfaces_[y * kSize + x + 4];
      near_edge += s.covered && right.covered && on_platform(s) != on_platform(right) ? 1 : 0;
    }
  }
  ASSERT_GT(near_edge, 20u);
  for (const editor::RestirDebugType stage :
       {editor::RestirDebugType::SpatialPass0Info, editor::RestirDebugType::SpatialPass1Info}) {
    SCOPED_TRACE(editor::display_name(stage));
    const std::vector<std::byte> output = stage_irradiance(stage);
    ASSERT_FALSE(output.empty());
    std::size_t platform = 0, lowered = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const Surface& s = surfaces_[y * kSize + x];
        if (!s.covered || !on_platform(s)) continue;
        ++platform;
        lowered += std::abs(red_at(output, x, y) - sky_estimate) > 0.01f ? 1 : 0;
      }
    }
    EXPECT_GT(platform, 500u);
    EXPECT_EQ(lowered, 0u) << "platform reservoirs that merged floor samples";
  }
}

// A sky whose texels around the sun are bright, as an image's sun disc is:
// a ray that escapes from a surface brings back the sky less the disc, since
// the surface's sunlight comes by its own lighting, else the sun counts twice
// and each rare ray through the disc is a speck. With the sun lit the disc's
// texels change nothing; with it off they are sky like any other.
TEST_F(DiffuseGiGpuTest, EscapingRaysLeaveTheLitSunsDiscOutOfTheSky) {
  const glm::vec3 towards_sun = glm::normalize(glm::vec3(0.2f, 1.0f, 0.1f));
  constexpr float kDiscRadius = 0.2f;
  constexpr std::uint8_t kSky = 64;
  const auto mean_candidate = [&](bool disc, float sun_radiance) {
    make_cubemap(16, [&](glm::vec3 d) {
      return disc && glm::dot(d, towards_sun) > std::cos(kDiscRadius) ? std::uint8_t{255} : kSky;
    });
    disk_ = {
        kDiscRadius, towards_sun.x, towards_sun.y, towards_sun.z, sun_radiance, sun_radiance, sun_radiance, 0, 0, 0};
    editor::kGiDebug.set(true);
    editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
    editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
    const std::vector<std::byte> output = run_frames(1).first;
    double sum = 0;
    std::size_t pixels = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        if (!surfaces_[y * kSize + x].covered) continue;
        sum += red_at(output, x, y);
        ++pixels;
      }
    }
    EXPECT_GT(pixels, 200u);
    return sum / double(pixels);
  };
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    // The same rays (the same seeds) see the same sky but for the disc.
    const double lit = mean_candidate(false, 2.0f);
    EXPECT_GT(lit, 0.5 * kPi * kSky / 255.0) << "the open sky lights the surfaces";
    EXPECT_NEAR(mean_candidate(true, 2.0f), lit, 1e-4 * lit) << "the lit sun's disc was counted";
    const double unlit = mean_candidate(false, 0.0f);
    EXPECT_GT(mean_candidate(true, 0.0f), 1.02 * unlit) << "an unlit sun's disc is sky";
  }
}

// The box scene under a black sky and a sun from behind the box, so that its
// shadow falls towards the camera; the mesh slots are bound.
class DiffuseGiSunGpuTest : public DiffuseGiGpuTest {
 protected:
  static constexpr float kSunRadiance = 2.0f;
  static constexpr float kHitAlbedo = 0.5f;
  const glm::vec3 kTowardsSun = glm::normalize(glm::vec3(0.3f, 1.0f, -0.8f));

  DiffuseGiSunGpuTest() {
    sky_byte_ = 0;
    disk_ = {0, kTowardsSun.x, kTowardsSun.y, kTowardsSun.z, kSunRadiance, kSunRadiance, kSunRadiance, 0, 0, 0};
    mesh_records_ = true;
    sunlit_reference();
  }

  // The box's front face sees the floor, partly in the box's shadow;
  // the floor beside the box sees the box's lit sides and its unlit front.
  struct Region {
    const char* name;
    std::function<bool(const Surface&)> take;
  };
  static std::vector<Region> sun_regions() {
    return {{"the box's front face", [](const Surface& s) { return s.normal.z > 0.9f; }},
            {"the floor beside the box", [](const Surface& s) {
               return s.normal.y > 0.9f && s.position.y < 0.01f && std::abs(s.position.x) < 1.5f &&
                      s.position.z > -2.5f && s.position.z < 0.5f;
             }}};
  }

  // Each pixel's mean over cosine-weighted rays of pi times the sunlight their
  // hit reflects towards the pixel: albedo / pi times the sun's radiance times
  // the cosine at the hit, where a shadow ray from the hit sees the sun.
  // The rays and the shadow rays meet `blockers`, the scene's triangles
  // unless a test says otherwise.
  void sunlit_reference() { sunlit_reference(triangles_); }
  void sunlit_reference(const std::vector<Triangle>& blockers) {
    cosine_reference(
        256, 11,
        [this, &blockers](glm::vec3 origin, glm::vec3 w, const Hit& hit) {
          if (hit.t < 0.0f) return 0.0f;
          const float cosine = glm::dot(hit.normal, kTowardsSun);
          if (cosine <= 0.0f) return 0.0f;
          const glm::vec3 point = origin + w * hit.t + hit.normal * 1e-3f;
          if (cast(blockers, point, kTowardsSun).t >= 0.0f) return 0.0f;
          return kHitAlbedo * kSunRadiance * cosine;  // pi times albedo / pi times the sun's light
        },
        blockers);
  }
};

TEST_F(DiffuseGiSunGpuTest, HitsReflectTheSunByTheirOwnNormalWhereTheirShadowRaySeesIt) {
  editor::kGiDebug.set(true);
  editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  for (const bool inline_tracing : {true, false}) {
    kTraceWithRayQuery.set(inline_tracing);
    const std::vector<std::byte> output = run_frames(1).first;
    ASSERT_FALSE(output.empty());
    for (const Region& region : sun_regions()) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline, " : "pipeline, ") + region.name);
      const RegionMean m = region_mean(output, region.take);
      ASSERT_GT(m.pixels, 50u);
      EXPECT_GT(m.reference, 0.005) << "the sun lights what these pixels' rays hit";
      EXPECT_GT(m.error, 0.0);
      EXPECT_NEAR(m.mean, m.reference, 3.0 * m.error + 0.005 * m.reference) << m.pixels << " pixels";
    }
  }
}

// The scene again 5 m above itself: its floor, a sheet over everything the
// rays reach, is seen from below, where it faces away from the sun and brings
// back what the black sky does. As water (mask 0x08, as the world masks
// water) the hits' shadow rays pass through it, and the hits take the
// sunlight they take without it; as an opaque instance it shades them all.
TEST_F(DiffuseGiSunGpuTest, HitsShadowRaysPassThroughWaterAboveTheSceneButNotThroughAnOpaqueCopy) {
  editor::kGiDebug.set(true);
  editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  for (const std::uint8_t mask : {std::uint8_t{0x08}, std::uint8_t{0x01}}) {
    lifted_copy_mask_ = mask;
    tlas_ = build_scene();
    for (const bool inline_tracing : {true, false}) {
      kTraceWithRayQuery.set(inline_tracing);
      const std::vector<std::byte> output = run_frames(1).first;
      ASSERT_FALSE(output.empty());
      for (const Region& region : sun_regions()) {
        SCOPED_TRACE(std::string(mask == 0x08 ? "water, " : "opaque, ") + (inline_tracing ? "inline, " : "pipeline, ") +
                     region.name);
        const RegionMean m = region_mean(output, region.take);
        ASSERT_GT(m.pixels, 50u);
        ASSERT_GT(m.reference, 0.005);
        if (mask == 0x08) {
          EXPECT_NEAR(m.mean, m.reference, 3.0 * m.error + 0.005 * m.reference) << m.pixels << " pixels";
        } else {
          EXPECT_LT(m.mean, 0.01 * m.reference) << m.pixels << " pixels";
        }
      }
    }
  }
}

// With the neural radiance cache bound, every hit writes a query at its
// ray's vertex-id slot, and the cache's injection (here the cache's own
// kernel over a radiance tensor filled by hand, one radiance for every row)
// replaces the ray's radiance with the answer. Under the sun fixture a hit
// without its query would bring back the sun's light through its shadow ray
// instead; the answer already holds that light, so a queried hit asks for no
// shadow ray. Each candidate is then the black sky's 0 or pi times the answer.
TEST_F(DiffuseGiSunGpuTest, HitsWriteNeuralCacheQueriesThatTheInjectionAnswers) {
  constexpr float kAnswer = 1.5f;
  editor::kGiDebug.set(true);
  editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  add_frame_inputs_ = [&](tavik_render_graph::RenderGraph& graph, DiffuseIrradianceInputs& inputs) {
    const api::BufferCreateDesc desc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};
    const std::vector<std::uint32_t> halves(kQueries * 2, tavik_foundation::half_from_float(kAnswer) * 0x10001u);
    struct Buffers {
      tavik_render_graph::RenderGraphBuffer vertices, counter, ids, radiance;
    };
    // The binder and the injection are copied; the graph's buffers are not.
    auto held = std::make_shared<Buffers>(
        Buffers{graph.create_buffer("NRC(Diffuse GI) vertices for inference", kQueries * 28, desc),
                graph.create_buffer("NRC(Diffuse GI) inference vertex counter", 4, desc),
                graph.create_buffer("NRC(Diffuse GI) inference vertex IDs", kQueries * 4, desc),
                graph.create_buffer_from_data("NRC radiance", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                              std::span<const std::uint32_t>(halves))});
    tavik_render_graph::PassBuilder(graph, "Clear nrc inference vertices counter").clear_buffer(held->counter, 0);
    tavik_render_graph::PassBuilder(graph, "Clear NRC Inference Vertex ids").clear_buffer(held->ids, 0x7fffffffu);
    inputs.nrc = [held](tavik_render_graph::PassBuilder b) {
      // Inference extent, training extent, spp, the vertex counts, paths and bounces.
      const std::array<std::uint32_t, 9> counts{kSize, kSize, 0, 0, 1, kQueries, 0, 0, 0};
      return std::move(b).constants(counts).write(held->vertices).write(held->counter).write(held->ids).bind_empty_n(6);
    };
    inputs.nrc_injection = [this, held](const NrcRayInjection& rays) {
      // The tensor's shape: n, h, w, c (rgb and one spare half per row), layout.
      const std::array<std::uint32_t, 5> shape{kQueries, 1, 1, 4, 0};
      tavik_render_graph::PassBuilder(*rays.graph, "NRC inject radiance for diffuse gi")
          .constants(std::array<std::uint32_t, 1>{rays.ray_count})
          .constants(shape)
          .read(held->radiance)
          .bind_empty()
          .read(held->ids)
          .write(*rays.rays)
          .dispatch(shaders().get_pipeline("inject-radiance-for-diffuse-gi"), (rays.ray_count + 63) / 64, 1, 1);
    };
  };
  const float answered = kPi * kAnswer;
  for (const bool inline_tracing : {true, false}) {
    kTraceWithRayQuery.set(inline_tracing);
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    const std::vector<std::byte> output = run_frames(1).first;
    ASSERT_FALSE(output.empty());
    std::size_t pixels = 0, hits = 0, unexpected = 0;
    double sum = 0, squares = 0, reference = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const Surface& s = surfaces_[y * kSize + x];
        if (!s.covered) continue;
        const float value = red_at(output, x, y);
        const bool hit = std::abs(value - answered) < 0.01f;
        if (!hit && std::abs(value) >= 1e-4f) ++unexpected;
        hits += hit ? 1 : 0;
        sum += value;
        squares += double(value) * value;
        reference += answered * (1.0f - s.open);
        ++pixels;
      }
    }
    EXPECT_EQ(unexpected, 0u) << "samples that are neither the sky's nor the cache's answer";
    EXPECT_GT(hits, 200u);
    const double n = double(pixels);
    const double mean = sum / n;
    const double error = std::sqrt(std::max(squares / n - mean * mean, 0.0) / n);
    EXPECT_GT(error, 0.0);
    EXPECT_NEAR(mean, reference / n, 3.0 * error);
  }
}

// A lamp over the box scene: a square emitter (its own mesh part) hangs
// above the box, under a black sky with the sun off; the floor and the box
// are one part of grey albedo. A ray that hits the lamp brings back its
// emission; a ray that hits the floor or the box brings back the light that
// surface reflects from the lamp, through a shadow ray towards a point of the
// lamp drawn through the CDF hierarchy that the light-sampling library builds
// over the lamp's two triangles. The CPU reference integrates both over each
// pixel's cosine-weighted rays, the lamp's light at a hit over a grid of
// points of the lamp with their shadow rays.
class DiffuseGiEmitterGpuTest : public DiffuseGiGpuTest {
 protected:
  // The lamp's corners are exact as the halves its light record keeps.
  static constexpr float kLampY = 1.625f, kLampLow = -0.625f, kLampHigh = 0.625f, kLampNear = -0.5f, kLampFar = -1.625f;
  static constexpr std::size_t kSceneTriangles = 14;

  // The floor around the box sees the lamp; the box's front face sees only
  // the floor the lamp lights.
  struct Region {
    const char* name;
    std::function<bool(const Surface&)> take;
  };
  static std::vector<Region> lamp_regions() {
    return {{"the floor around the box",
             [](const Surface& s) {
               return s.normal.y > 0.9f && s.position.y < 0.01f && std::abs(s.position.x) < 2.0f &&
                      s.position.z > -3.0f && s.position.z < 0.5f;
             }},
            {"the box's front face", [](const Surface& s) { return s.normal.z > 0.9f; }}};
  }

  DiffuseGiEmitterGpuTest() {
    sky_byte_ = 0;
    mesh_records_ = true;
    triangles_.push_back({glm::vec3{kLampLow, kLampY, kLampFar}, glm::vec3{kLampHigh, kLampY, kLampFar},
                          glm::vec3{kLampHigh, kLampY, kLampNear}});
    triangles_.push_back({glm::vec3{kLampLow, kLampY, kLampFar}, glm::vec3{kLampHigh, kLampY, kLampNear},
                          glm::vec3{kLampLow, kLampY, kLampNear}});
    part_triangles_ = {kSceneTriangles, 2};
    surfaces_ = reference_surfaces(view_, triangles_);
    material_model_ = 1;  // diffuse-specular records
    scene_bindings_ = [this](tavik_render_graph::RenderGraph& graph) { return bind_materials(graph); };
    light_sampling_ = [this](tavik_render_graph::RenderGraph& graph) { return bind_lamp_cdf(graph); };
  }

  // The lamp's radiance: its emission in the colour `tint_`.
  std::uint32_t lamp_radiance() const {
    return tavik_material_system::pack_rgb9e5(emission_ * tint_.r, emission_ * tint_.g, emission_ * tint_.b);
  }

  // Two diffuse-specular records: the scene's grey albedo, the lamp's emission.
  GiSceneInputs::Binder bind_materials(tavik_render_graph::RenderGraph& graph) const {
    const std::uint32_t grey = std::uint32_t(albedo_byte_) * 0x010101u | 0xff000000u;
    const std::uint32_t none = 0xFFFFFFFFu;
    const std::vector<std::uint32_t> records{none, none, none, grey, 0, 0, 0, 0, none, none, none, 0u, lamp_radiance(),
                                             0,    0,    0};
    auto buffer = std::make_shared<tavik_render_graph::RenderGraphBuffer>(
        graph.create_buffer_from_data("Material data", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(records)));
    return [buffer](tavik_render_graph::PassBuilder b) { return std::move(b).read(*buffer); };
  }

  // The lamp's two triangle lights (their luminance and radiance those of
  // its material record) and the hierarchy built over them.
  GiSceneInputs::Binder bind_lamp_cdf(tavik_render_graph::RenderGraph& graph) {
    std::vector<std::uint32_t> words;
    const auto bits = [](float v) {
      std::uint32_t w = 0;
      std::memcpy(&w, &v, 4);
      return w;
    };
    const auto halves = [](float a, float b) {
      return std::uint32_t(tavik_foundation::half_from_float(a)) | std::uint32_t(tavik_foundation::half_from_float(b))
                                                                       << 16;
    };
    const float luminance = glm::dot(emission_ * tint_, glm::vec3(0.2126f, 0.7152f, 0.0722f));
    for (std::size_t t = kSceneTriangles; t < triangles_.size(); ++t) {
      const Triangle& tri = triangles_[t];
      const glm::vec3 e1 = tri[1] - tri[0];
      const glm::vec3 e2 = tri[2] - tri[0];
      words.insert(words.end(), {bits(tri[0].x), bits(tri[0].y), bits(tri[0].z), halves(e1.x, e1.y), halves(e1.z, e2.x),
                                 halves(e2.y, e2.z), bits(luminance), lamp_radiance()});
    }
    auto hierarchy = std::make_shared<tavik_light_sampling::CdfHierarchy>(
        tavik_light_sampling::CdfHierarchy::build_over_triangle_lights(
            graph, shaders(),
            graph.create_buffer_from_data("Lamp triangle lights", api::MemoryLocation::GpuOnly,
                                          api::BufferUsage::Storage, std::span<const std::uint32_t>(words)),
            triangles_.size() - kSceneTriangles, 5));
    return [hierarchy](tavik_render_graph::PassBuilder b) { return hierarchy->bind_to_pass(std::move(b)); };
  }

  // The irradiance the lamp gives the point `p` of normal `n`: its radiance
  // times cos at p times |cos| at the lamp over the squared distance, summed
  // over an 8 x 8 grid of the lamp's points that a shadow ray from p sees.
  float lamp_irradiance(glm::vec3 p, glm::vec3 n) const {
    constexpr int kGrid = 8;
    const float cell = (kLampHigh - kLampLow) / kGrid;
    const float depth = (kLampNear - kLampFar) / kGrid;
    double sum = 0;
    for (int i = 0; i < kGrid; ++i) {
      for (int j = 0; j < kGrid; ++j) {
        const glm::vec3 q{kLampLow + (i + 0.5f) * cell, kLampY, kLampFar + (j + 0.5f) * depth};
        const glm::vec3 d = q - p;
        const float d2 = glm::dot(d, d);
        const glm::vec3 w = d / std::sqrt(d2);
        const float cosine = glm::dot(n, w);
        if (cosine <= 0.0f) continue;
        const Hit blocker = cast(triangles_, p, w);
        if (blocker.t >= 0.0f && blocker.t < std::sqrt(d2) * 0.999f) continue;
        sum += cosine * std::abs(w.y) / d2;
      }
    }
    return float(sum * emission_ * cell * depth);
  }

  // Each pixel's mean over cosine-weighted rays of pi times the radiance they
  // bring back: pi times the emission from the lamp, albedo / pi times the
  // lamp's irradiance from the floor or the box.
  void lamp_reference() {
    const float albedo = albedo_byte_ / 255.0f;
    cosine_reference(48, 13, [this, albedo](glm::vec3 origin, glm::vec3 w, const Hit& hit) {
      if (hit.t < 0.0f) return 0.0f;
      if (hit.triangle >= kSceneTriangles) return kPi * emission_;
      return albedo * lamp_irradiance(origin + w * hit.t + hit.normal * 1e-3f, hit.normal);
    });
  }

  float emission_ = 1.0f;
  glm::vec3 tint_{1.0f};
  std::uint8_t albedo_byte_ = 128;
};

// The floor around the box sees the lamp itself and the box's sides, which
// the lamp lights at a slant; the box's front face sees the floor, which the
// lamp lights where the box does not shade it. With the lamp dark every
// candidate is 0; lit, each region's mean follows the reference, and grows
// with the lamp's radiance and the surfaces' albedo, the same draws scaled.
TEST_F(DiffuseGiEmitterGpuTest, ALampLightsTheSurfacesItsRaysReachByItsEmissionAndItsSampledLight) {
  editor::kGiDebug.set(true);
  editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  const std::vector<Region> regions = lamp_regions();
  struct Case {
    float emission;
    std::uint8_t albedo;
  };
  const Case cases[] = {{0.0f, 128}, {1.0f, 128}, {4.0f, 128}, {1.0f, 64}};
  for (const bool inline_tracing : {true, false}) {
    kTraceWithRayQuery.set(inline_tracing);
    // Each region's mean per case, for the scaling between cases.
    std::vector<std::array<double, 2>> means;
    for (const Case& c : cases) {
      emission_ = c.emission;
      albedo_byte_ = c.albedo;
      lamp_reference();
      const std::vector<std::byte> output = run_frames(1).first;
      ASSERT_FALSE(output.empty());
      std::array<double, 2>& case_means = means.emplace_back();
      for (std::size_t r = 0; r < regions.size(); ++r) {
        SCOPED_TRACE(std::string(inline_tracing ? "inline, " : "pipeline, ") + regions[r].name + ", emission " +
                     std::to_string(c.emission) + ", albedo " + std::to_string(c.albedo));
        const RegionMean m = region_mean(output, regions[r].take);
        ASSERT_GT(m.pixels, 50u);
        case_means[r] = m.mean;
        if (c.emission == 0.0f) {
          EXPECT_EQ(m.lit, 0u) << "a dark lamp lights nothing";
          continue;
        }
        EXPECT_GT(m.reference, 0.005 * c.emission) << "the lamp lights what these pixels' rays reach";
        EXPECT_GT(m.lit, 10u) << "pixels whose ray brought back the lamp's light";
        EXPECT_NEAR(m.mean, m.reference, 3.0 * m.error + 0.03 * m.reference) << m.pixels << " pixels";
      }
    }
    // The same rays and light draws, their light scaled: four times the
    // radiance gives four times the irradiance. The box's face, whose plane
    // the lamp does not reach past, sees the lit floor alone: half the
    // albedo halves its light.
    for (std::size_t r = 0; r < regions.size(); ++r) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline, " : "pipeline, ") + regions[r].name);
      EXPECT_NEAR(means[2][r], 4.0 * means[1][r], 0.02 * 4.0 * means[1][r]);
    }
    EXPECT_NEAR(means[3][1], 0.5 * means[1][1], 0.02 * means[1][1]) << (inline_tracing ? "inline" : "pipeline");
  }
}

// A coloured lamp lights in its colour: the box's front face sees only the
// floor the lamp lights, through the light sampled at the floor's hits, and
// the floor around the box sees the lamp itself as well. The surfaces are
// grey, so every channel of a region follows the reference in the lamp's
// colour, and the channels' ratios, the same draws, are the lamp's own
// within a percent; a white lamp gives white.
TEST_F(DiffuseGiEmitterGpuTest, ALampsLightReachesTheSurfacesInTheLampsColour) {
  show_candidates();
  const std::vector<Region> regions = lamp_regions();
  emission_ = 1.0f;
  lamp_reference();  // for a radiance of 1 in every channel
  const glm::vec3 tints[] = {{4.0f, 1.0f, 0.25f}, {1.0f, 1.0f, 1.0f}};
  for (const bool inline_tracing : {true, false}) {
    kTraceWithRayQuery.set(inline_tracing);
    for (const glm::vec3& tint : tints) {
      tint_ = tint;
      const std::vector<std::byte> output = run_frames(1).first;
      ASSERT_FALSE(output.empty());
      for (const Region& region : regions) {
        SCOPED_TRACE(std::string(inline_tracing ? "inline, " : "pipeline, ") + region.name + ", lamp (" +
                     std::to_string(tint.r) + ", " + std::to_string(tint.g) + ", " + std::to_string(tint.b) + ")");
        std::array<RegionMean, 3> m;
        for (int c = 0; c < 3; ++c) {
          m[c] = region_mean(output, region.take, c);
          ASSERT_GT(m[c].pixels, 50u);
          EXPECT_NEAR(m[c].mean, tint[c] * m[c].reference, 3.0 * m[c].error + 0.03 * tint[c] * m[c].reference)
              << "channel " << c;
        }
        ASSERT_GT(m[1].mean, 0.0);
        EXPECT_NEAR(m[0].mean / m[1].mean, tint.r / tint.g, 0.01 * tint.r / tint.g) << "red over green";
        EXPECT_NEAR(m[2].mean / m[1].mean, tint.b / tint.g, 0.01 * tint.b / tint.g) << "blue over green";
      }
    }
  }
  tint_ = glm::vec3(1.0f);
}

// A leaf card over the box scene: a level quad above the camera (which does
// not see it), its own mesh part, built non-opaque as the scene's cut-out
// parts are, whose layered material (cutoff 0.5) maps a texture across the
// card's width: opaque on its left half, clear on its right, opaque
// throughout or clear throughout; the card may be stacked, copies of it
// lying on it. The floor and the box are one part of albedo 0.5. A diffuse
// ray that meets the card's clear texels goes on to the sky or the scene
// behind, and a shadow ray from a hit goes on to the sun; opaque texels,
// or a card part built opaque, block both. The CPU reference casts the same
// rays against the card's blocking share alone.
class DiffuseGiCutOutGpuTest : public DiffuseGiSunGpuTest {
 protected:
  static constexpr float kCardY = 3.0f, kCardLeft = -3.0f, kCardRight = 3.0f, kCardFar = -4.5f, kCardNear = 1.5f;
  static constexpr std::size_t kSceneTriangles = 14;
  static constexpr std::uint32_t kSide = 8;

  DiffuseGiCutOutGpuTest() {
    card_ = card_triangles(kCardRight);
    part_flags_ = {api::GeometryFlags::None, api::GeometryFlags::NON_OPAQUE};
    // The scene's corners are never sampled; the card's run u across its width.
    tex_coords_.assign(kSceneTriangles * 3, glm::vec2(0.0f));
    stack_cards(1);
    surfaces_ = reference_surfaces(view_, triangles_);
    material_model_ = 0;  // layered records, as the program's
    scene_bindings_ = [this](tavik_render_graph::RenderGraph& graph) { return bind_materials(graph); };
  }

  void SetUp() override {
    DiffuseGiSunGpuTest::SetUp();
    if (IsSkipped()) return;
    api::TextureCreateDesc desc = texture_desc(api::TextureFormat::R8g8b8a8Unorm);
    desc.width = desc.height = kSide;
    // Clear from texel column `first_clear` on.
    const auto card_texture = [&](std::uint32_t first_clear) {
      return texture_from_texels("Card base colour", desc, [first_clear](std::uint32_t x, std::uint32_t) {
        return std::vector<std::uint8_t>{255, 255, 255, std::uint8_t(x >= first_clear ? 0 : 255)};
      });
    };
    half_clear_ = card_texture(kSide / 2);
    opaque_ = card_texture(kSide);
    clear_ = card_texture(0);
  }

  // The scene and `count` copies of the card, all in the card's part.
  void stack_cards(std::size_t count) {
    triangles_.resize(kSceneTriangles);
    tex_coords_.resize(kSceneTriangles * 3);
    for (std::size_t copy = 0; copy < count; ++copy) {
      triangles_.insert(triangles_.end(), card_.begin(), card_.end());
      for (const Triangle& t : card_) {
        for (const glm::vec3& p : t) {
          tex_coords_.push_back(
              {(p.x - kCardLeft) / (kCardRight - kCardLeft), (p.z - kCardFar) / (kCardNear - kCardFar)});
        }
      }
    }
    part_triangles_ = {kSceneTriangles, card_.size() * count};
  }

  // The card's two triangles over x from its left edge to `right`.
  static std::vector<Triangle> card_triangles(float right) {
    const glm::vec3 a{kCardLeft, kCardY, kCardFar}, b{right, kCardY, kCardFar}, c{right, kCardY, kCardNear},
        d{kCardLeft, kCardY, kCardNear};
    return {{a, b, c}, {a, c, d}};
  }

  // Two layered records of 17 words: slot 0 the scene's (colour 0.5, alpha
  // 1), slot 1 the card's (its texture, alpha 1); both cut at 0.5.
  GiSceneInputs::Binder bind_materials(tavik_render_graph::RenderGraph& graph) const {
    std::vector<std::uint32_t> records(34, 0);
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
      std::uint32_t* w = &records[slot * 17];
      w[1] = 1u << 24;  // one layer
      w[3] = 128;
      w[4] = 0xFFFFFFFFu;
      w[5] = slot == 1 ? card_map_word() : 0x808080u;
      w[6] = 255u << 18;
    }
    auto buffer = std::make_shared<tavik_render_graph::RenderGraphBuffer>(
        graph.create_buffer_from_data("Material data", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(records)));
    return [buffer](tavik_render_graph::PassBuilder b) { return std::move(b).read(*buffer); };
  }

  // The card's map word: `card_texture_`, or without one `card_map_` (a
  // virtual reference), or without either white and no map.
  std::uint32_t card_map_word() const {
    if (card_texture_ != nullptr) return 0x80000000u | card_texture_->render_handle().index();
    return card_map_ ? 0x80000000u | *card_map_ : 0xFFFFFFu;
  }

  // The scene's triangles and the part of the card that blocks: its left
  // half, all of it, or none.
  std::vector<Triangle> blockers(float blocking_share) const {
    std::vector<Triangle> out(triangles_.begin(), triangles_.begin() + kSceneTriangles);
    if (blocking_share > 0.0f) {
      const std::vector<Triangle> card = card_triangles(kCardLeft + blocking_share * (kCardRight - kCardLeft));
      out.insert(out.end(), card.begin(), card.end());
    }
    return out;
  }

  // A card: its texture, its part's flags, how many copies lie stacked, and
  // the share of the card that blocks in the reference.
  struct Case {
    const char* name;
    const api::Texture* texture;
    api::GeometryFlags card_flags;
    std::size_t cards;
    float blocking_share;
  };
  void check_cases(std::span<const Case> cases);

  std::vector<Triangle> card_;
  std::shared_ptr<api::Texture> half_clear_, opaque_, clear_;
  const api::Texture* card_texture_ = nullptr;
  std::optional<std::uint32_t> card_map_;
};

// Under the sky alone (grey, no sun) each candidate is pi times the sky where
// the ray escapes; under the sun alone (black sky) it is the sunlight a hit
// reflects where its shadow ray sees the sun. In both forms and under either
// light, each region's mean follows the reference of the card's blocking
// share: its left half for the half-clear texture on the cut-out part, all
// of it for opaque texels or an opaque part, and the two differ.
TEST_F(DiffuseGiCutOutGpuTest, RaysAndShadowRaysGoThroughTheClearTexelsOfACutOutCardOnly) {
  const Case cases[] = {
      {"half-clear texture, cut-out part", half_clear_.get(), api::GeometryFlags::NON_OPAQUE, 1, 0.5f},
      {"opaque texture, cut-out part", opaque_.get(), api::GeometryFlags::NON_OPAQUE, 1, 1.0f},
      {"half-clear texture, opaque part", half_clear_.get(), api::GeometryFlags::None, 1, 1.0f}};
  check_cases(cases);
}

// A GI ray tests at most kCutOutMaxTestedCandidates candidates on cut-out
// triangles and stops at the next: under a stack of that many copies of a
// clear card the diffuse rays and the shadow rays come through as without a
// card, inline and by the pipeline; under one copy more every ray that meets
// the stack ends on it, as on an opaque card.
TEST_F(DiffuseGiCutOutGpuTest, ARayPassesAtMostTheBoundOfCutOutCandidatesAndStopsAtTheNext) {
  const std::size_t bound = tavik_material_system::kCutOutMaxTestedCandidates;
  const Case cases[] = {
      {"the bound's number of clear cards", clear_.get(), api::GeometryFlags::NON_OPAQUE, bound, 0.0f},
      {"one clear card more", clear_.get(), api::GeometryFlags::NON_OPAQUE, bound + 1, 1.0f}};
  check_cases(cases);
}

// Under the sun alone, the card's map is the checkerboard-alpha map
// (checkerboard_alpha.hpp). Stored whole, its clear squares let the diffuse
// rays, the hits' shadow rays and the reservoirs' validation rays through
// where the card without a map stops them; as a virtual texture, before any
// of it is resident the frame's irradiance is the card's without a map, and
// once level 0 is resident it is the classical map's, in both forms.
TEST_F(DiffuseGiCutOutGpuTest, ACutOutVirtualMapIsSolidUntilResidentThenCutAsTheClassicalMapInlineAndByPipeline) {
  namespace vt = tavik_virtual_texture::testing;
  auto map = vt::CheckerboardAlphaMap::create(device());
  ASSERT_TRUE(map.has_value());
  virtual_textures_ = [&](tavik_render_graph::RenderGraph& graph) {
    return vt::set_binding<tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet>(*map->system, graph, 1);
  };
  const std::array<const char*, 2> forms{"pipeline", "inline"};
  vt::expect_solid_until_resident_then_classical<std::vector<std::byte>>(
      device(), *map, forms, [](std::size_t form) { kTraceWithRayQuery.set(form == 1); },
      [&](std::optional<std::uint32_t> reference) {
        card_map_ = reference;
        return run_frames(1).first;
      },
      500);
}

void DiffuseGiCutOutGpuTest::check_cases(std::span<const Case> cases) {
  for (const Surface& s : surfaces_) {
    ASSERT_FALSE(s.covered && s.position.y > 1.01f) << "the camera sees the card";
  }
  editor::kGiDebug.set(true);
  editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  const std::array<float, 10> sun = disk_;
  for (const bool sky : {true, false}) {
    sky_byte_ = sky ? kSkyByte : 0;
    disk_ = sky ? std::array<float, 10>{} : sun;
    make_inputs();
    // Over every covered pixel: the references with half the card blocking
    // and with all of it, and the first's standard error.
    std::array<double, 2> references{};
    double error = 0;
    for (const Case& c : cases) {
      card_texture_ = c.texture;
      part_flags_[1] = c.card_flags;
      stack_cards(c.cards);
      tlas_ = build_scene();
      if (sky) {
        surfaces_ = reference_surfaces(view_, blockers(c.blocking_share));
      } else {
        sunlit_reference(blockers(c.blocking_share));
      }
      for (const bool inline_tracing : {true, false}) {
        kTraceWithRayQuery.set(inline_tracing);
        const std::vector<std::byte> output = run_frames(1).first;
        ASSERT_FALSE(output.empty());
        std::vector<Region> regions = sun_regions();
        regions.push_back({"every covered pixel", [](const Surface&) { return true; }});
        for (const Region& region : regions) {
          SCOPED_TRACE(std::string(c.name) + (sky ? ", sky, " : ", sun, ") +
                       (inline_tracing ? "inline, " : "pipeline, ") + region.name);
          const RegionMean m = region_mean(output, region.take);
          ASSERT_GT(m.pixels, 50u);
          // A region the card shades whole is black under the sun: every sample 0.
          EXPECT_NEAR(m.mean, m.reference, 3.0 * m.error + 0.005 * m.reference) << m.pixels << " pixels";
        }
        const RegionMean all = region_mean(output, regions.back().take);
        references[c.blocking_share < 1.0f ? 0 : 1] = all.reference;
        if (c.blocking_share < 1.0f) error = all.error;
      }
    }
    EXPECT_GT(error, 0.0);
    EXPECT_GT(references[0] - references[1], 6.0 * error)
        << (sky ? "sky" : "sun") << ": the card's clear texels let light through";
  }
}

// The sunlit box scene with one diffuse-specular record whose base-colour map
// is read at texture coordinates (0, 0) everywhere: none, a classical 1 x 1
// map of the tests' resident pattern tail's corner colour
// (resident_pattern.hpp), or that virtual map, of which only the tail is
// resident.
class DiffuseGiVirtualMapGpuTest : public DiffuseGiSunGpuTest {
 protected:
  static constexpr std::uint32_t kNoMap = 0xFFFFFFFFu;
  static constexpr std::uint32_t kVirtualBit = 0x800000u;

  DiffuseGiVirtualMapGpuTest() {
    tex_coords_.assign(triangles_.size() * 3, glm::vec2(0.0f));
    material_model_ = 1;  // diffuse-specular records
    scene_bindings_ = [this](tavik_render_graph::RenderGraph& graph) { return bind_material(graph); };
  }

  void SetUp() override {
    DiffuseGiSunGpuTest::SetUp();
    if (IsSkipped()) return;
    pattern_ = tavik_virtual_texture::testing::ResidentPatternTail::create(device());
    ASSERT_TRUE(pattern_.has_value());
    api::TextureCreateDesc desc = texture_desc(api::TextureFormat::R8g8b8a8Unorm);
    desc.width = desc.height = 1;
    corner_colour_ = texture_from_texels("Corner colour", desc, [](std::uint32_t, std::uint32_t) {
      const auto colour = tavik_virtual_texture::testing::ResidentPatternTail::corner_colour();
      return std::vector<std::uint8_t>(colour.begin(), colour.end());
    });
  }
  void TearDown() override {
    pattern_.reset();
    DiffuseGiSunGpuTest::TearDown();
  }

  // Part 0's record: a white base colour times the map `map`.
  GiSceneInputs::Binder bind_material(tavik_render_graph::RenderGraph& graph) const {
    const std::vector<std::uint32_t> records{map_, kNoMap, kNoMap, 0xFFFFFFFFu, 0, 0, 0, 0};
    auto buffer = std::make_shared<tavik_render_graph::RenderGraphBuffer>(
        graph.create_buffer_from_data("Material data", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(records)));
    return [buffer](tavik_render_graph::PassBuilder b) { return std::move(b).read(*buffer); };
  }

  // The GI passes given the system's virtual-texturing set, as the frame's.
  void bind_virtual_textures() {
    virtual_textures_ = [this](tavik_render_graph::RenderGraph& graph) {
      return pattern_->binding<tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet>(graph);
    };
  }

  // The means of the sunlit regions with map `map`.
  std::vector<double> region_means(std::uint32_t map) {
    map_ = map;
    const std::vector<std::byte> output = run_frames(1).first;
    EXPECT_FALSE(output.empty());
    std::vector<double> means;
    for (const Region& region : sun_regions()) {
      const RegionMean m = region_mean(output, region.take);
      EXPECT_GT(m.pixels, 50u) << region.name;
      means.push_back(m.mean);
    }
    return means;
  }

  std::optional<tavik_virtual_texture::testing::ResidentPatternTail> pattern_;
  std::shared_ptr<api::Texture> corner_colour_;
  std::uint32_t map_ = kNoMap;
};

// The rays read the virtual map from its resident tail, as they read the
// classical map of the same colour, and not as white (no map at all).
TEST_F(DiffuseGiVirtualMapGpuTest, RaysReadAVirtualMapFromWhatIsResidentAsAClassicalMapOfItsColour) {
  editor::kGiDebug.set(true);
  editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Irradiance);
  bind_virtual_textures();
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    const std::vector<double> white = region_means(kNoMap);
    const std::vector<double> classical = region_means(corner_colour_->render_handle().index());
    const std::vector<double> resident = region_means(kVirtualBit | 0u);
    if (HasFailure()) return;
    const std::vector<Region> regions = sun_regions();
    for (std::size_t r = 0; r < regions.size(); ++r) {
      SCOPED_TRACE(regions[r].name);
      // The corner's red is an eighth of white's: the map darkens the light the hits reflect.
      EXPECT_LT(classical[r], 0.5 * white[r]);
      EXPECT_NEAR(resident[r], classical[r], 0.05 * (white[r] - classical[r]));
    }
  }
}

}  // namespace
}  // namespace tavik_global_illumination
