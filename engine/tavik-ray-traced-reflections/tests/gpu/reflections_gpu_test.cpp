// Ray-traced reflections at 64×64 on lavapipe (validation and its
// synchronization checks on), traced at half resolution through the whole
// ReSTIR chain. The camera looks down at a mirror floor at y = 0 with a box
// standing on it and a plate floating above the left half of the scene; the
// top-level structure holds all three, one geometry (mesh part) each, in one
// instance that names its node the way the world does. The depth, shading
// normals and visibility texels are what a rasteriser would store for the
// floor. Reflection rays traced inline
// and by the ray-tracing pipeline must hit what a CPU ray cast from the same
// floor points hits, at the same distance, and the specular-occlusion mask
// must match CPU shadow rays from those hits towards the sun; both forms must
// agree texel for texel. Where a test gives the node's mesh records, the
// hits shade around their interpolated vertex normals and sample their parts'
// texture maps, against CPU interpolation and filtering at the CPU's hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <optional>
#include <variant>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_material_api/testing/fg_ramp.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_ray_traced_reflections/offset_tables.hpp"
#include "tavik_ray_traced_reflections/reflections.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_graph/testing/depth_aware_upsample.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_virtual_texture/testing/resident_pattern.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_ray_traced_reflections {
namespace {

namespace ms = tavik_material_system;
namespace ww = tavik_material_weidlich_wilkie;
using tavik_material_api::MaterialModel;

constexpr std::uint32_t kSize = 64;
constexpr std::uint32_t kTraced = kSize / 2;
constexpr float kNear = 0.05f;
const glm::vec3 kEye{0.0f, 1.5f, 3.0f};
// Towards the sun: up and towards the camera, so the plate shades the left of the box's front.
const glm::vec3 kSun = glm::normalize(glm::vec3(0.0f, 1.0f, 1.0f));
constexpr float kOcclusionValue = 0.15f;
// Every texel of the sky cubemap, as 8-bit unorm.
constexpr std::uint8_t kSkyTexel = 0x80;
constexpr float kSkyValue = float(kSkyTexel) / 255.0f;

using Triangle = std::array<glm::vec3, 3>;

// The scene's one instance stands for node kNode, whose first global mesh
// part is kFirstPart: the box, the plate and the floor are parts kFirstPart
// to kFirstPart + 2. The visibility buffer shows the floor's left half as
// part kLeftFloorPart and its right half as kRightFloorPart.
constexpr std::uint32_t kNode = 2;
constexpr std::uint32_t kFirstPart = 5;
constexpr std::uint32_t kLeftFloorPart = kFirstPart + 2;
constexpr std::uint32_t kRightFloorPart = kFirstPart + 3;
constexpr std::uint32_t kMaterialSlots = kRightFloorPart + 1;
enum Geometry : int { kBox = 0, kPlate = 1, kFloor = 2 };
std::uint32_t floor_part(std::uint32_t full_x) { return full_x < kSize / 2 ? kLeftFloorPart : kRightFloorPart; }

void add_quad(std::vector<Triangle>& triangles, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d) {
  triangles.push_back({a, b, c});
  triangles.push_back({a, c, d});
}

// A unit box on the floor (x in [-0.5, 0.5], y in [0, 1], z in [-1.5, -0.5]),
// a plate at y = 2 over x in [-2, 0], z in [-1, 1.5], and the floor, by Geometry.
std::vector<std::vector<Triangle>> scene_parts() {
  std::vector<std::vector<Triangle>> parts(3);
  std::vector<Triangle>& triangles = parts[kBox];
  const glm::vec3 lo{-0.5f, 0.0f, -1.5f};
  const glm::vec3 hi{0.5f, 1.0f, -0.5f};
  const auto corner = [&](int i) { return glm::vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& f : faces) add_quad(triangles, corner(f[0]), corner(f[1]), corner(f[2]), corner(f[3]));
  add_quad(parts[kPlate], {-2, 2, -1}, {0, 2, -1}, {0, 2, 1.5f}, {-2, 2, 1.5f});
  add_quad(parts[kFloor], {-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50});
  return parts;
}

struct Hit {
  float t = -1.0f;
  float margin = 1.0f;  // how far inside or outside the nearest triangle edge the ray passes
  int geometry = -1;    // of the nearest hit
  std::size_t triangle = 0;
  glm::vec2 barycentrics{0.0f};  // the weights of corners 1 and 2
};

// Möller–Trumbore over every triangle; the nearest hit.
Hit cast(const std::vector<std::vector<Triangle>>& parts, glm::vec3 origin, glm::vec3 direction) {
  Hit best{1e30f, 1.0f};
  for (std::size_t part = 0; part < parts.size(); ++part) {
    for (std::size_t index = 0; index < parts[part].size(); ++index) {
      const Triangle& tri = parts[part][index];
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
      // Only edges the ray passes close to matter; the diagonal of a quad has its other half beyond it.
      if (margin > -0.05f && margin < 0.0f) best.margin = std::min(best.margin, -margin);
      if (margin >= 0.0f && t < best.t) best = {t, best.margin, int(part), index, {u, v}};
    }
  }
  if (best.t == 1e30f) best.t = -1.0f;
  return best;
}

struct View {
  glm::mat4 world_to_view = glm::lookAtLH(kEye, glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 view_to_clip = tavik_camera::reversed_infinite_projection(60.0f, 1.0f, kNear);
  glm::mat4 world_to_clip = view_to_clip * world_to_view;
  glm::mat4 clip_to_world = glm::inverse(world_to_clip);

  CameraConstants record() const {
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

  // The floor under pixel (x, y)'s centre (row 0 at the top), if the view ray meets it.
  std::optional<glm::vec3> floor_at(std::uint32_t x, std::uint32_t y) const {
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

// A scene's material buffer and the model of its records.
struct SceneMaterials {
  std::vector<std::uint32_t> words;
  MaterialModel model;
};

// A mesh normal as the scene cooker writes it: x, y, z as 10-bit signed
// normalised integers from bit 0 up, then a 2-bit sign, +1 or -1 (01 or 11),
// which the normal does not use.
std::uint32_t pack_normal(glm::vec3 n, bool negative_sign) {
  std::uint32_t word = (negative_sign ? 3u : 1u) << 30;
  for (int k = 0; k < 3; ++k) {
    const auto snorm = static_cast<std::int32_t>(std::lround(std::clamp(n[k], -1.0f, 1.0f) * 511.0f));
    word |= (static_cast<std::uint32_t>(snorm) & 0x3FFu) << (10 * k);
  }
  return word;
}
glm::vec3 unpack_normal(std::uint32_t word) {
  glm::vec3 n;
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t bits = (word >> (10 * k)) & 0x3FFu;
    const int snorm = bits >= 512u ? int(bits) - 1024 : int(bits);
    n[k] = std::max(float(snorm) / 511.0f, -1.0f);
  }
  return n;
}

// A corner's normal, world space, in any length.
using CornerNormal = std::function<glm::vec3(int geometry, glm::vec3 position)>;
// A corner's texture coordinates.
using CornerTexCoord = std::function<glm::vec2(int geometry, glm::vec3 position)>;

template <class T>
std::vector<std::uint8_t> bytes_of(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

class ReflectionsGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing ||
        !device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray queries or ray-tracing pipelines";
    }
    tlas_ = build_scene();
    make_inputs();
    kSpecularOcclusionValue.set(kOcclusionValue);
  }
  void TearDown() override {
    kTraceWithRayQuery.set(false);
    kSpecularOcclusionValue.set(0.15f);
    kAccumulate.set(false);
    kTraceResolution.set(ResolutionScale::HalfRes);
    system_.reset();
    GpuFrameTest::TearDown();
  }

  std::shared_ptr<api::Buffer> upload(std::string_view name, std::span<const std::byte> bytes) {
    kept_.push_back(device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu}, bytes));
    return kept_.back();
  }
  std::shared_ptr<api::Buffer> gpu_buffer(std::string_view name, std::uint64_t size, api::BufferUsage usage) {
    return device().create_buffer(name, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
  }

  // The parts are given in world space; the instance carries them there from
  // its own space by `instance`.
  std::shared_ptr<api::TopLevelAccelerationStructure> build_scene(const glm::mat4& instance = glm::mat4(1.0f)) {
    std::vector<std::shared_ptr<api::Geometry>> geometries;
    const glm::mat4 to_object = glm::inverse(instance);
    for (const std::vector<Triangle>& part : parts_) {
      std::vector<glm::vec3> vertices;
      for (const Triangle& t : part) {
        for (const glm::vec3& p : t) vertices.push_back(glm::vec3(to_object * glm::vec4(p, 1.0f)));
      }
      std::vector<std::uint32_t> indices(vertices.size());
      for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
      api::TriangleGeometryCreateDesc desc;
      desc.vertex_count = vertices.size();
      desc.index_format = api::IndexFormat::Uint32;
      desc.index_count = indices.size();
      const auto vertex_buffer = upload("reflection test vertices", std::as_bytes(std::span(vertices)));
      const auto index_buffer = upload("reflection test indices", std::as_bytes(std::span(indices)));
      geometries.push_back(device().create_triangle_geometry("reflection test part", vertex_buffer, index_buffer,
                                                             nullptr, desc, nullptr));
    }
    const auto blas_info = device().create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
    blas_ = device().create_bottom_level_acceleration_structure(
        "reflection test blas",
        gpu_buffer("reflection test blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                   api::BufferUsage::AccelerationStructure));
    std::array<float, 12> rows{};  // the instance's 3 × 4, row by row
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) rows[std::size_t(4 * r + c)] = instance[c][r];
    }
    std::vector records{api::TlasInstance::make(rows, kNode, 0xFF, 0, 0, blas_->gpu_address(false))};
    if (lifted_copy_mask_) {
      rows[7] += kLiftedCopyHeight;
      records.push_back(api::TlasInstance::make(rows, kNode, *lifted_copy_mask_, 0, 0, blas_->gpu_address(false)));
    }
    const auto instances = upload("reflection test instances", std::as_bytes(std::span(records)));
    const auto tlas_info = device().create_top_level_build_info(api::BuildFlags::None, instances,
                                                                static_cast<std::uint32_t>(records.size()), false);
    auto tlas = device().create_top_level_acceleration_structure(
        "reflection test tlas",
        gpu_buffer("reflection test tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                   api::BufferUsage::AccelerationStructure));
    const auto scratch = gpu_buffer(
        "reflection test scratch",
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

  // The reversed depth the frames are given at full pixel (x, y): the
  // floor's, scaled by `depth_scale_` from column `far_from_` on.
  float depth_at(std::uint32_t x, std::uint32_t y) const {
    const std::optional<glm::vec3> floor = view_.floor_at(x, y);
    if (!floor) return 0.0f;
    return view_.reversed_depth(*floor) * (x >= far_from_ ? depth_scale_ : 1.0f);
  }
  void make_depth() {
    // The upload path fills colour aspects only, so the depth comes as the R32 float it holds.
    depth_ = texture_from_texels(
        "Depth Target", texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) { return bytes_of(depth_at(x, y)); });
  }

  void make_inputs() {
    make_depth();
    // The up axis, octahedrally: (0, 1) in two halves (0x3C00 is 1.0).
    normals_ = texture_from_texels(
        "Shading Normal Buffer", texture_desc(api::TextureFormat::R16g16Sfloat),
        [&](std::uint32_t, std::uint32_t) { return bytes_of(std::array<std::uint16_t, 2>{0, 0x3C00}); });
    visibility_ =
        texture_from_texels("Visibility buffer indices", texture_desc(api::TextureFormat::R16g16b16a16Uint),
                            [&](std::uint32_t x, std::uint32_t y) {
                              if (!view_.floor_at(x, y)) return std::vector<std::uint8_t>(8);
                              return bytes_of(tavik_visibility_buffer::encode_texel({kNode, floor_part(x), 0}));
                            });
    for (const char* name : {"Reprojection helper texture", "Vbuffer tex coords",
                             "View space velocity buffer and mip level", "Geometric Normal Buffer"}) {
      others_.push_back(texture_from_texels(name, texture_desc(api::TextureFormat::R16g16Sfloat),
                                            [](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>(4); }));
    }
    api::TextureCreateDesc cube;
    cube.texture_type = api::TextureType::TypeCube;
    cube.format = api::TextureFormat::R8g8b8a8Unorm;
    cube.usage = api::TextureUsage::SAMPLED;
    std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{kSkyTexel});
    cubemap_ = device().create_texture_with_data("Sky cubemap", cube, faces);
  }

  // The node's mesh records, as the world keeps them: every part's triangles
  // in one index buffer (after a few unrelated entries the parts' first
  // indices skip), their corners' positions in the instance's space, their
  // unit normals in that space, packed as the scene cooker packs them (signs
  // +1 and -1 in turn), such that the instance's inverse transpose carries
  // them to the direction of `normal` (world space), and their texture
  // coordinates `tex_coord`, each taken at the corner's world position.
  struct MeshRecords {
    std::vector<std::uint32_t> parts;    // three words a part: material, first index, index count
    std::vector<std::uint32_t> records;  // the nodes' "MeshData pointers", six words each
    // What each corner's packed normal stands for in world space (the
    // instance's inverse transpose of its unpacked value): interpolating these
    // is interpolating the stored normals.
    CornerNormal stored_normal;
  };
  void add_mesh_records(const glm::mat4& instance, const CornerNormal& normal, const CornerTexCoord& tex_coord) {
    constexpr std::uint32_t kLeading = 3;
    std::vector<std::uint32_t> indices(kLeading, 0), normals(kLeading, pack_normal({0.0f, -1.0f, 0.0f}, false));
    std::vector<float> positions(3 * kLeading, 7.0f), tex_coords(2 * kLeading, 5.0f);
    MeshRecords mesh;
    mesh.parts.assign(3 * kMaterialSlots, 0);
    const glm::mat4 to_object = glm::inverse(instance);
    const glm::mat3 normal_to_object = glm::transpose(glm::mat3(instance));
    const glm::mat3 normal_to_world = glm::inverse(normal_to_object);
    const auto packed = [=](int geometry, glm::vec3 p, bool negative_sign) {
      return pack_normal(glm::normalize(normal_to_object * normal(geometry, p)), negative_sign);
    };
    mesh.stored_normal = [=](int geometry, glm::vec3 p) {
      return normal_to_world * unpack_normal(packed(geometry, p, false));
    };
    std::uint32_t vertex = kLeading;
    for (std::size_t g = 0; g < parts_.size(); ++g) {
      mesh.parts[3 * (kFirstPart + g) + 1] = std::uint32_t(indices.size());
      mesh.parts[3 * (kFirstPart + g) + 2] = std::uint32_t(3 * parts_[g].size());
      for (const Triangle& triangle : parts_[g]) {
        for (const glm::vec3& p : triangle) {
          const glm::vec3 local = glm::vec3(to_object * glm::vec4(p, 1.0f));
          const glm::vec2 uv = tex_coord(int(g), p);
          positions.insert(positions.end(), {local.x, local.y, local.z});
          normals.push_back(packed(int(g), p, vertex % 2 == 1));
          indices.push_back(vertex++);
          tex_coords.insert(tex_coords.end(), {uv.x, uv.y});
        }
      }
    }
    const auto handle = [&](const char* name, const auto& data) {
      return upload(name, std::as_bytes(std::span(data)))->render_handle().raw();
    };
    mesh.records.assign(6 * (kNode + 1), 0xFFFFFFFFu);
    const std::array<std::uint32_t, 6> node{
        handle("reflection test mesh indices", indices),       handle("reflection test mesh positions", positions),
        handle("reflection test mesh normals", normals),       0xFFFFFFFFu,
        handle("reflection test mesh tex coords", tex_coords), 0u};
    std::copy(node.begin(), node.end(), mesh.records.begin() + 6 * kNode);
    mesh_ = std::move(mesh);
  }

  struct Frame {
    std::vector<std::byte> hit_distance;    // R32G32B32A32, kTraced × kTraced
    std::vector<std::byte> shadow_mask;     // R8, kTraced × kTraced
    std::vector<std::byte> reflections;     // R11G11B10, kSize × kSize
    std::vector<std::byte> incoming;        // R11G11B10, kTraced × kTraced
    std::vector<std::byte> directions;      // R32Uint, kTraced × kTraced
    std::vector<std::byte> roughness;       // R16Sfloat, kTraced × kTraced; not when accumulating
    std::vector<std::byte> hit_parts;       // R32Uint, kTraced × kTraced; not when accumulating
    std::vector<std::byte> sampling_pdf;    // R16Sfloat, kTraced × kTraced; only when accumulating
    std::vector<std::byte> hit_normals;     // R16G16Sfloat, kTraced × kTraced; not when accumulating
    std::vector<std::byte> hit_tex_coords;  // R16G16Sfloat, kTraced × kTraced; not when accumulating
    std::vector<std::byte> resolve;         // R11G11B10, kSize × kSize, before the filters; not when accumulating
  };

  Frame run_frame(bool inline_tracing) {
    kTraceWithRayQuery.set(inline_tracing);
    rg::RenderGraph graph = new_graph();
    if (!system_) {
      auto created = RaytracedReflectionsSystem::create(device(), graph.store());
      EXPECT_TRUE(created.has_value());
      if (!created) return {};
      system_.emplace(std::move(*created));
    }
    const rg::MutRenderGraphHandle tlas = graph.import_top_level(tlas_);
    const rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const rg::RenderGraphTexture normals = graph.import_texture(normals_);
    const rg::RenderGraphTexture visibility = graph.import_texture(visibility_);
    std::vector<rg::RenderGraphTexture> others;
    for (const auto& texture : others_) others.push_back(graph.import_texture(texture));
    // Sun direction at words 1 to 3, its colour at words 4 to 6.
    const std::array<float, 10> disk{0, kSun.x, kSun.y, kSun.z, 1, 1, 1, 0, 0, 0};
    const tavik_sky::SkyResources sky{
        .cubemap = graph.import_texture(cubemap_),
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
    const std::array<std::uint32_t, 4> noise{};
    const auto noise_buffer = [&](const char* name) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(noise));
    };
    const tavik_blue_noise::BlueNoiseGraphBuffers blue_noise{noise_buffer("sobol"), noise_buffer("scrambling"),
                                                             noise_buffer("ranking")};
    RaytracedReflectionsInputs inputs;
    inputs.camera_constants = view_.record();
    inputs.sky = &sky;
    inputs.acceleration_structure = &tlas;
    inputs.blue_noise = &blue_noise;
    inputs.reprojection_texture = &others[0];
    inputs.input_texture_a = &visibility;
    inputs.tex_coords = &others[1];
    inputs.velocity = &others[2];
    inputs.geometric_normals = &others[3];
    // The world's eight mesh slots; the kernels read "Node MeshPart Offsets" (slot 1) alone.
    const std::array<std::uint32_t, kNode + 1> part_offsets{0, 0, kFirstPart};
    const rg::RenderGraphBuffer offsets =
        graph.create_buffer_from_data("Node MeshPart Offsets", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(part_offsets));
    inputs.world_bindings = {0, [&offsets](rg::PassBuilder builder) {
                               return std::move(builder).bind_empty().read(offsets).bind_empty_n(6);
                             }};
    std::optional<tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings> mesh_bindings;
    if (mesh_) {
      const auto words = [&graph](const char* name, std::span<const std::uint32_t> data) {
        return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, data);
      };
      const std::array<std::uint32_t, kNode + 1> lods{};
      mesh_bindings.emplace(tavik_scene_runtime_api::mesh_bindings::MeshSlots{
          words("Mesh parts", mesh_->parts), words("Node MeshPart Offsets", part_offsets),
          words("Node selected LOD", lods), words("MeshData pointers", mesh_->records),
          words("Previous MeshData pointers", mesh_->records), std::nullopt, std::nullopt, std::nullopt});
      inputs.mesh_bindings = &*mesh_bindings;
    }
    inputs.reference_texture = &depth;
    inputs.shading_normals = &normals;
    inputs.material_model = model_;
    std::optional<rg::RenderGraphTexture> fg;
    if (fg_) inputs.preintegrated_fg = &fg.emplace(graph.import_texture(fg_));
    if (materials_) {
      inputs.scene_bindings = [&graph, this](rg::PassBuilder builder) {
        return std::move(builder).read(graph.create_buffer_from_data("Scene materials", api::MemoryLocation::GpuOnly,
                                                                     api::BufferUsage::Storage,
                                                                     std::span<const std::uint32_t>(*materials_)));
      };
    }
    inputs.nrc = nrc_;
    if (virtual_textures_) inputs.virtual_textures = virtual_textures_(graph);
    RaytracedReflectionsFrameParams params;
    params.current_camera = params.previous_camera = inputs.camera_constants;
    params.seed = 7;
    auto result = system_->render(device(), graph, shaders(), inputs, params);
    EXPECT_TRUE(result.has_value() && result->has_value());
    if (!result || !*result) return {};
    const RaytracedReflectionsOutput& output = **result;
    // The neural cache's frames make no specular-occlusion mask, the last of
    // the list; `shadow_mask` then holds another texture and is not looked at.
    EXPECT_EQ(output.debug_textures.size(), (kAccumulate.get() ? 4u : 13u) - (nrc_ ? 1u : 0u));
    if (inspect_) inspect_(graph);
    const auto read_back = [&](const rg::RenderGraphTexture& texture) {
      return graph.enqueue_readback({}, std::span<const rg::RenderGraphTexture>(&texture, 1));
    };
    std::vector<std::uint64_t> numbers = {
        read_back(output.debug_textures.at(2)), read_back(output.debug_textures.back()), read_back(output.reflections),
        read_back(output.debug_textures.at(0)), read_back(output.debug_textures.at(1))};
    const bool accumulating = kAccumulate.get();
    if (accumulating) {
      numbers.push_back(read_back(output.debug_textures.at(3)));
    } else {
      numbers.push_back(read_back(output.debug_textures.at(7)));
      numbers.push_back(read_back(output.debug_textures.at(9)));
      numbers.push_back(read_back(output.debug_textures.at(10)));
      numbers.push_back(read_back(output.debug_textures.at(11)));
      numbers.push_back(read_back(output.debug_textures.at(5)));
    }
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    std::array<std::vector<std::byte>, 10> bytes;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::optional<rg::ReadbackContents> contents = next.take_readback(numbers[i]);
      EXPECT_TRUE(contents.has_value() && contents->textures.size() == 1) << i;
      if (!contents || contents->textures.size() != 1) continue;
      const auto span = contents->textures[0]->mapped_contents();
      bytes[i].assign(span.begin(), span.end());
    }
    store_.emplace(std::move(next.store()));
    Frame frame{std::move(bytes[0]), std::move(bytes[1]),
                std::move(bytes[2]), std::move(bytes[3]),
                std::move(bytes[4]), {},
                std::move(bytes[6]), {},
                std::move(bytes[7]), std::move(bytes[8]),
                std::move(bytes[9])};
    (accumulating ? frame.sampling_pdf : frame.roughness) = std::move(bytes[5]);
    return frame;
  }

  static glm::vec4 hit_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat)
                                    .aligned_row_pitch(kTraced);
    glm::vec4 texel;
    std::memcpy(&texel, bytes.data() + y * pitch + x * 16, 16);
    return texel;
  }
  static std::uint32_t word_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R32Uint.aligned_row_pitch(kTraced);
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + y * pitch + x * 4, 4);
    return word;
  }
  static float half_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R16Sfloat.aligned_row_pitch(kTraced);
    std::uint16_t half = 0;
    std::memcpy(&half, bytes.data() + y * pitch + x * 2, 2);
    return tavik_foundation::float_from_half(half);
  }
  static glm::vec2 half2_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R16g16Sfloat.aligned_row_pitch(kTraced);
    std::array<std::uint16_t, 2> halves{};
    std::memcpy(halves.data(), bytes.data() + y * pitch + x * 4, 4);
    return {tavik_foundation::float_from_half(halves[0]), tavik_foundation::float_from_half(halves[1])};
  }
  static std::uint8_t mask_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R8Unorm.aligned_row_pitch(kTraced);
    return std::to_integer<std::uint8_t>(bytes[y * pitch + x]);
  }

  static glm::vec3 rgb_at(const std::vector<std::byte>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t pitch = api::TextureFormat::R11g11b10Ufloat.aligned_row_pitch(width);
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + y * pitch + x * 4, 4);
    const std::array<float, 3> c = unpack_r11g11b10(word);
    return {c[0], c[1], c[2]};
  }
  static bool near(glm::vec3 a, glm::vec3 b, float relative) {
    return glm::all(glm::lessThanEqual(glm::abs(a - b), relative * glm::max(glm::abs(b), glm::vec3(2e-3f))));
  }

  View view_;
  std::vector<std::vector<Triangle>> parts_ = scene_parts();
  // With a mask, the structure holds the scene a second time, lifted by
  // kLiftedCopyHeight, as an instance of that mask (its records the scene's).
  static constexpr float kLiftedCopyHeight = 5.0f;
  std::optional<std::uint8_t> lifted_copy_mask_;
  std::vector<std::shared_ptr<api::Buffer>> kept_;
  std::shared_ptr<api::BottomLevelAccelerationStructure> blas_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::Texture> depth_, normals_, visibility_, cubemap_;
  std::uint32_t far_from_ = kSize;  // the first column depth_scale_ moves away
  float depth_scale_ = 1.0f;
  std::vector<std::shared_ptr<api::Texture>> others_;
  std::optional<RaytracedReflectionsSystem> system_;
  // A new store and system: the next frame is a first frame again.
  void start_without_history() {
    rg::gpu_testing::vk_support::wait_for_idle(*device().graphics_queue());
    system_.reset();
    store_.emplace(device());
  }

  // What the resolve gives full pixel (x, y) of the traced light `incoming`
  // (the traced pixels' extent kSize >> shift) before each surface's share:
  // the joint-bilateral upsample of the half-resolution samples, which at
  // quarter resolution are traced pixel t / 2 each. Nothing off the floor.
  glm::vec3 upsampled(const std::vector<std::byte>& incoming, std::uint32_t shift, std::uint32_t x, std::uint32_t y,
                      bool by_depth = true) const {
    if (depth_at(x, y) <= 0.0f) return glm::vec3(0.0f);
    const auto depth = [this](std::uint32_t px, std::uint32_t py) { return depth_at(px, py); };
    glm::vec3 sum{0.0f};
    for (const rg::gpu_testing::UpsampleTap& tap :
         rg::gpu_testing::depth_aware_taps(depth, x, y, glm::uvec2(kSize), glm::uvec2(kSize / 2), 2, by_depth)) {
      sum += tap.weight * rgb_at(incoming, kSize >> shift, tap.texel.x >> (shift - 1), tap.texel.y >> (shift - 1));
    }
    return sum;
  }

  // Sees each frame's graph as recorded, before it runs.
  std::function<void(const rg::RenderGraph&)> inspect_;
  // The neural radiance cache the frames are given; none by default.
  std::optional<ReflectionNrc> nrc_;
  std::function<BindingStep(rg::RenderGraph&)> virtual_textures_;  // absent: nothing is virtual
  // The scene's material buffer, kMaterialSlots records of the inputs'
  // model; none: no scene bindings.
  std::optional<std::vector<std::uint32_t>> materials_;
  // The model the inputs name.
  std::optional<MaterialModel> model_ = MaterialModel::DiffuseSpecular;
  // The preintegrated FG texture the inputs name; none: the kernels' fitted curve.
  std::shared_ptr<api::Texture> fg_;
  void use_materials(const SceneMaterials& scene) {
    materials_ = scene.words;
    model_ = scene.model;
  }
  // None: no mesh bindings, and hits face their rays.
  std::optional<MeshRecords> mesh_;
};

// ---- Hit shading from the material record --------------------------------

struct SurfaceMaterial {
  glm::vec3 base_color;  // as its bytes store it
  glm::vec3 emission;    // exact in the shared-exponent word
  bool conductor;
  float roughness;  // as its 23 bits store it
};

std::array<std::uint32_t, 8> material_record(const SurfaceMaterial& m) {
  const std::uint32_t no_texture = 0xFFFFFFFFu;
  const std::uint32_t color = ms::unorm_byte(m.base_color.r) | ms::unorm_byte(m.base_color.g) << 8 |
                              ms::unorm_byte(m.base_color.b) << 16 | 255u << 24;
  return {no_texture,
          no_texture,
          no_texture,
          color,
          ms::pack_rgb9e5(m.emission.r, m.emission.g, m.emission.b),
          ms::mantissa23(m.roughness) << 1 | (m.conductor ? 1u : 0u),
          0u,  // IOR 1: no transmission
          0xFFFFFFFFu};
}

constexpr float kPi = 3.14159265358979f;

float byte_value(float x) { return float(ms::unorm_byte(x)) / 255.0f; }
float bits23(float x) { return float(ms::mantissa23(x)) / 8388608.0f; }

// The fitted curve of the preintegrated (scale, bias) the hit shading uses.
glm::vec2 fitted_fg(float cos_theta, float roughness) {
  const glm::vec4 r = roughness * glm::vec4(-1.0f, -0.0275f, -0.572f, 0.022f) + glm::vec4(1.0f, 0.0425f, 1.04f, -0.04f);
  const float a004 = std::min(r.x * r.x, std::exp2(-9.28f * cos_theta)) * r.x + r.y;
  return glm::vec2(-1.04f, 1.04f) * a004 + glm::vec2(r.z, r.w);
}
float directional_albedo(float f0, float cos_theta, float roughness) {
  const glm::vec2 t = fitted_fg(cos_theta, roughness);
  return f0 * t.x + t.y;
}

// The GGX lobe of perceptual `roughness` times the light's cosine, D G F / (4 n·v).
glm::vec3 ggx_reflection(glm::vec3 f0, float roughness, glm::vec3 n, glm::vec3 v, glm::vec3 l) {
  const float nv = glm::dot(n, v);
  const float nl = glm::dot(n, l);
  const float alpha = std::max(roughness * roughness, 0.01f);
  const float a2 = alpha * alpha;
  const auto lambda = [&](float c) { return 0.5f * (std::sqrt(1.0f + a2 * (1.0f - c * c) / (c * c)) - 1.0f); };
  const glm::vec3 h = glm::normalize(v + l);
  const float nh = std::max(glm::dot(n, h), 0.0f);
  const float vh = std::max(glm::dot(v, h), 0.0f);
  const glm::vec3 nxh = glm::cross(n, h);
  const float d = nh * nh * a2 + glm::dot(nxh, nxh);
  const float dg = a2 / (kPi * d * d) / (1.0f + lambda(nv) + lambda(nl));
  return (f0 + (glm::vec3(1.0f) - f0) * std::pow(1.0f - vh, 5.0f)) * (dg / (4.0f * nv));
}

// The diffuse-specular model for unit n, v and l, formula by formula.
glm::vec3 evaluate_diffuse_specular(const SurfaceMaterial& m, glm::vec3 n, glm::vec3 v, glm::vec3 l) {
  const float nv = glm::dot(n, v);
  const float nl = glm::dot(n, l);
  if (nv <= 0.0f || nl <= 0.0f) return glm::vec3(0.0f);
  const float dielectric = 0.04f;
  const glm::vec3 f0 = m.conductor ? m.base_color : glm::vec3(dielectric);
  glm::vec3 result = ggx_reflection(f0, m.roughness, n, v, l);
  if (!m.conductor) {
    result += m.base_color * (nl / kPi * (1.0f - directional_albedo(dielectric, nv, m.roughness)) *
                              (1.0f - directional_albedo(dielectric, nl, m.roughness)));
  }
  return result;
}

// A layer colour as the layered record stores it (the mantissa form, 1/256 steps).
float stored_color(float x) { return float(ms::mantissa8(x)) / 256.0f; }
glm::vec3 stored_color(float r, float g, float b) { return {stored_color(r), stored_color(g), stored_color(b)}; }

// One layer of a layered material, base layer first. Its colour is one the
// record stores exactly; the other values are read back as the record
// stores them.
struct TestLayer {
  ms::LayerType type = ms::LayerType::GgxSpecularReflection;
  glm::vec3 color{0.5f};
  float roughness = 0.0f;
  float thickness = 0.0f;
  float ior = 1.5f;
  bool conductor = false;  // the base layer only
  tavik_material_api::ConductorType metal = tavik_material_api::ConductorType::Ag;
};
struct LayeredMaterial {
  std::vector<TestLayer> layers;
  glm::vec3 emission{0.0f};  // any: a pure emitter, whose layers are not packed
};

std::array<std::uint32_t, ww::kRecordWords> material_record(const LayeredMaterial& m) {
  ww::RuntimeMaterial runtime;
  runtime.radiance_ = {m.emission.r, m.emission.g, m.emission.b};
  runtime.num_layers = std::uint32_t(m.layers.size());
  for (std::size_t i = 0; i < m.layers.size(); ++i) {
    const TestLayer& l = m.layers[i];
    ww::RuntimeMaterialLayer& layer = runtime.layers[i];
    layer.layer_type = l.type;
    layer.base_color = {l.color.r, l.color.g, l.color.b};
    layer.roughness_factor = l.roughness;
    layer.thickness = l.thickness;
    layer.refract_ior = l.ior;
    layer.is_conductor = l.conductor;
    layer.conductor_type = l.metal;
  }
  std::vector<ms::TextureHandle> unresolved;
  return ww::pack(runtime, {}, unresolved);
}

// The layered model as the materials include describes it, over the values
// the record stores: from the top layer down, each interface's GGX lobe (a
// conductor base with the conductor table's reflectance tinted by its
// colour), the rest refracted into the layer and absorbed over its thickness
// on the way in and out; a diffuse base ends the stack with its colour.
glm::vec3 evaluate_layered(const LayeredMaterial& m, glm::vec3 n, glm::vec3 v, glm::vec3 l) {
  float nv = glm::dot(n, v);
  float nl = glm::dot(n, l);
  if (nv <= 0.0f || nl <= 0.0f || m.emission != glm::vec3(0.0f)) return glm::vec3(0.0f);
  const auto stored_ior = [](float x) { return float(ms::quantize_unorm(x, 0.0f, 10.0f, 0, 9)) * (10.0f / 511.0f); };
  const std::vector<tavik_material_api::ConductorF0> conductors = tavik_material_api::conductor_f0_values();
  glm::vec3 result{0.0f}, weight{1.0f};
  for (int i = int(m.layers.size()) - 1; i >= 0; --i) {
    const TestLayer& layer = m.layers[std::size_t(i)];
    const glm::vec3 color = layer.color;
    if (i == 0 && (layer.type == ms::LayerType::LambertianDiffuse || layer.type == ms::LayerType::Skin)) {
      result += weight * color * (nl / kPi);
      break;
    }
    const float far =
        std::size_t(i) + 1 < m.layers.size() ? stored_ior(m.layers[std::size_t(i) + 1].ior) : stored_ior(1.0f);
    const float eta = std::max(stored_ior(layer.ior), 1.0f) / std::max(far, 1.0f);
    const float dielectric = ((eta - 1.0f) / (eta + 1.0f)) * ((eta - 1.0f) / (eta + 1.0f));
    glm::vec3 f0{dielectric};
    if (i == 0 && layer.conductor) {
      const auto& table = conductors.at(std::size_t(layer.metal));
      f0 = glm::vec3(table[0], table[1], table[2]) * color;
    }
    const float roughness = bits23(layer.roughness);
    result += weight * ggx_reflection(f0, roughness, n, v, l);
    if (i == 0) break;
    const float through =
        (1.0f - directional_albedo(dielectric, nv, roughness)) * (1.0f - directional_albedo(dielectric, nl, roughness));
    v = -glm::refract(-v, n, 1.0f / eta);
    l = -glm::refract(-l, n, 1.0f / eta);
    nv = glm::dot(n, v);
    nl = glm::dot(n, l);
    if (nv <= 0.0f || nl <= 0.0f) break;
    const float thickness = float(ms::quantize_unorm(layer.thickness, 0.0f, 15.0f, 0, 7)) * (15.0f / 127.0f);
    const glm::vec3 path{thickness * (1.0f / nv + 1.0f / nl)};
    weight *= glm::exp(glm::log(glm::max(color, glm::vec3(1e-4f))) * path) * through;
  }
  return result;
}

// A material of either model, its record and what it reflects.
using TestMaterial = std::variant<SurfaceMaterial, LayeredMaterial>;
MaterialModel model_of(const TestMaterial& m) {
  return std::holds_alternative<SurfaceMaterial>(m) ? MaterialModel::DiffuseSpecular : MaterialModel::WeidlichWilkie;
}
glm::vec3 emission_of(const TestMaterial& m) {
  return std::visit([](const auto& material) { return material.emission; }, m);
}
glm::vec3 evaluate(const TestMaterial& m, glm::vec3 n, glm::vec3 v, glm::vec3 l) {
  if (const auto* surface = std::get_if<SurfaceMaterial>(&m)) return evaluate_diffuse_specular(*surface, n, v, l);
  return evaluate_layered(std::get<LayeredMaterial>(m), n, v, l);
}
std::vector<std::uint32_t> record_words(const TestMaterial& m) {
  return std::visit(
      [](const auto& material) {
        const auto record = material_record(material);
        return std::vector<std::uint32_t>(record.begin(), record.end());
      },
      m);
}

// A floor of `model` whose first specular lobe has `roughness`: in the
// layered model a coat of that roughness over a rougher glossy base, so that
// the base's roughness, or the record read in the other model's layout,
// gives another value.
TestMaterial floor_material(MaterialModel model, float roughness) {
  if (model == MaterialModel::DiffuseSpecular) {
    return SurfaceMaterial{glm::vec3(byte_value(0.5f)), {0, 0, 0}, false, bits23(roughness)};
  }
  return LayeredMaterial{
      {{.roughness = 0.9f}, {.color = glm::vec3(stored_color(0.99f)), .roughness = roughness, .ior = 1.4f}}};
}

// The scene's buffer in the model of `box` (and `plate`): the two at their
// parts' slots, mirror floors (a dielectric of roughness `right_roughness` on
// the right) at theirs, and empty records elsewhere.
SceneMaterials scene_materials(const TestMaterial& box, const TestMaterial& plate, float right_roughness = 0.0f) {
  const MaterialModel model = model_of(box);
  const std::size_t stride = model == MaterialModel::DiffuseSpecular ? 8 : ww::kRecordWords;
  std::vector<std::uint32_t> words(stride * kMaterialSlots, 0u);
  const auto place = [&](std::uint32_t slot, const TestMaterial& m) {
    const std::vector<std::uint32_t> record = record_words(m);
    EXPECT_EQ(record.size(), stride) << "the scene's materials are all of one model";
    std::copy(record.begin(), record.end(), words.begin() + std::ptrdiff_t(stride * slot));
  };
  place(kFirstPart + kBox, box);
  place(kFirstPart + kPlate, plate);
  place(kLeftFloorPart, floor_material(model, 0.0f));
  place(kRightFloorPart, floor_material(model, right_roughness));
  return {std::move(words), model};
}

// 2/255, plus the rounding of the 11-, 11- and 10-bit floats radiance is stored in.
::testing::AssertionResult radiance_near(glm::vec3 got, glm::vec3 expected) {
  const glm::vec3 tolerance = glm::vec3(2.0f / 255.0f) + expected * glm::vec3(1.0f / 64, 1.0f / 64, 1.0f / 32);
  if (glm::all(glm::lessThanEqual(glm::abs(got - expected), tolerance))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), expected ("
                                       << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

// The share of the sun that reaches a hit, as the specular-occlusion mask stores it.
float sun_visibility(bool shaded) { return shaded ? float(std::lround(kOcclusionValue * 255.0f)) / 255.0f : 1.0f; }

// The traced texels whose reflection ray hits the box or the plate, with the
// CPU's hit and whether the sun is blocked there (by `sun_blockers` where
// given); rays within a hair of an edge, which the GPU may round either way,
// are left out.
struct ReflectedHit {
  std::uint32_t x = 0, y = 0;
  glm::vec3 direction{0.0f};
  Hit hit;
  bool shaded = false;
};
std::vector<ReflectedHit> reflected_hits(const View& view, const std::vector<std::vector<Triangle>>& parts,
                                         const std::vector<std::vector<Triangle>>* sun_blockers = nullptr) {
  std::vector<ReflectedHit> hits;
  for (std::uint32_t y = 0; y < kTraced; ++y) {
    for (std::uint32_t x = 0; x < kTraced; ++x) {
      const std::optional<glm::vec3> surface = view.floor_at(2 * x, 2 * y);
      if (!surface) continue;
      const glm::vec3 origin = *surface + glm::vec3(0, 1e-3f, 0);
      const glm::vec3 direction = glm::reflect(glm::normalize(*surface - kEye), glm::vec3(0, 1, 0));
      const Hit hit = cast(parts, origin, direction);
      if (hit.t < 0.0f || hit.margin < 2e-3f) continue;
      const Hit shadow = cast(sun_blockers ? *sun_blockers : parts, origin + direction * (hit.t - 1e-3f), kSun);
      if (shadow.margin < 2e-3f) continue;
      hits.push_back({x, y, direction, hit, shadow.t >= 0.0f});
    }
  }
  return hits;
}

// Every hit brings back the emission of the part it hit plus the white sun
// that part's material reflects back along the ray, dimmed where the sun is
// blocked, against a CPU evaluation of the same model at the CPU ray cast's
// hits: in the diffuse-specular model a coloured dielectric emitter and a
// dark conductor on the box and the plate, then swapped; in the layered model
// coated copper under a pure emitter, then a coated coloured diffuse base
// under rough gold (the plate is lit from below: the box's share of the sun
// is the one to tell). Without
// mesh records the hits face their rays.
TEST_F(ReflectionsGpuTest, HitsBringBackTheMaterialOfThePartTheyHitInEitherModel) {
  const SurfaceMaterial emitter{
      {byte_value(0.8f), byte_value(0.4f), byte_value(0.1f)}, {0.75f, 0.25f, 0.5f}, false, bits23(0.5f)};
  const SurfaceMaterial conductor{
      {byte_value(0.9f), byte_value(0.6f), byte_value(0.2f)}, {0.0f, 0.0f, 0.0f}, true, bits23(0.9f)};
  const LayeredMaterial copper{{{.color = stored_color(0.95f, 0.9f, 0.85f),
                                 .roughness = 0.6f,
                                 .conductor = true,
                                 .metal = tavik_material_api::ConductorType::Cu},
                                {.color = stored_color(0.9f, 0.8f, 0.7f), .roughness = 0.5f, .thickness = 0.5f}}};
  const LayeredMaterial coated_diffuse{
      {{.type = ms::LayerType::LambertianDiffuse, .color = stored_color(0.8f, 0.4f, 0.1f), .roughness = 0.2f},
       {.color = glm::vec3(stored_color(0.95f)), .roughness = 0.45f, .thickness = 1.0f, .ior = 1.6f}}};
  const LayeredMaterial layered_emitter{{{.color = glm::vec3(stored_color(0.3f))}}, {0.5f, 0.25f, 0.75f}};
  const LayeredMaterial rough_gold{{{.color = glm::vec3(stored_color(0.99f)),
                                     .roughness = 0.9f,
                                     .conductor = true,
                                     .metal = tavik_material_api::ConductorType::Au}}};
  const struct {
    const char* name;
    TestMaterial box, plate;
  } cases[] = {{"emitting box", emitter, conductor},
               {"conductor box", conductor, emitter},
               {"layered copper box", copper, layered_emitter},
               {"layered coated box", coated_diffuse, rough_gold}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_materials(scene_materials(c.box, c.plate));
    start_without_history();
    const Frame frame = run_frame(true);
    ASSERT_FALSE(frame.incoming.empty());
    ASSERT_FALSE(frame.hit_parts.empty());
    std::array<int, 3> hits_of{};
    int lit = 0, shaded = 0;
    float sun_share = 0.0f;  // the largest sun term seen: it must stand well clear of the tolerance
    for (const ReflectedHit& r : reflected_hits(view_, parts_)) {
      SCOPED_TRACE(std::to_string(r.x) + ", " + std::to_string(r.y) + " (geometry " + std::to_string(r.hit.geometry) +
                   ")");
      EXPECT_EQ(word_at(frame.hit_parts, r.x, r.y), kFirstPart + std::uint32_t(r.hit.geometry));
      const TestMaterial& m = r.hit.geometry == kBox ? c.box : c.plate;
      const glm::vec3 sun = sun_visibility(r.shaded) * evaluate(m, -r.direction, -r.direction, kSun);
      EXPECT_TRUE(radiance_near(rgb_at(frame.incoming, kTraced, r.x, r.y), emission_of(m) + sun));
      sun_share = std::max(sun_share, sun.r);
      ++hits_of[std::size_t(r.hit.geometry)];
      ++(r.shaded ? shaded : lit);
    }
    EXPECT_GT(hits_of[kBox], 5);
    EXPECT_GT(hits_of[kPlate], 5);
    EXPECT_GT(lit, 5);
    EXPECT_GT(shaded, 5);
    EXPECT_GT(sun_share, 4 * 2.0f / 255.0f);
  }
}

// A scene whose material model is not known: no record is read, every
// surface reflects as a mirror (the right floor's record is rough) and every
// hit shades as grey diffuse, dimmed where the sun is blocked. The box's and
// the plate's records are readable diffuse-specular ones, once with the
// emitter's colours and once with map words that name bindless slots past
// every table (what the layered model's words become when read as
// diffuse-specular ones); sampling those crashed lavapipe.
TEST_F(ReflectionsGpuTest, WithoutAKnownModelSurfacesAreMirrorsAndHitsShadeGrey) {
  const SurfaceMaterial emitter{
      {byte_value(0.8f), byte_value(0.4f), byte_value(0.1f)}, {0.75f, 0.25f, 0.5f}, false, bits23(0.5f)};
  constexpr std::uint32_t kPastTheTables = 0x7FFF00u;
  for (const bool stray_maps : {false, true}) {
    SCOPED_TRACE(stray_maps ? "map words past the tables" : "emitter records");
    use_materials(scene_materials(emitter, emitter, 0.6f));
    if (stray_maps) {
      for (const std::uint32_t part : {kFirstPart + kBox, kFirstPart + kPlate}) {
        (*materials_)[8 * part] = kPastTheTables;
        (*materials_)[8 * part + 1] = kPastTheTables + 1;
      }
    }
    model_ = std::nullopt;
    start_without_history();
    const Frame frame = run_frame(true);
    ASSERT_FALSE(frame.incoming.empty());
    int hits = 0;
    for (const ReflectedHit& r : reflected_hits(view_, parts_)) {
      SCOPED_TRACE(std::to_string(r.x) + ", " + std::to_string(r.y));
      EXPECT_TRUE(
          radiance_near(rgb_at(frame.incoming, kTraced, r.x, r.y), glm::vec3(sun_visibility(r.shaded) * 0.5f / kPi)));
      ++hits;
    }
    EXPECT_GT(hits, 10);
    ASSERT_FALSE(frame.roughness.empty());
    int rough = 0;
    for (std::uint32_t y = 0; y < kTraced; ++y) {
      for (std::uint32_t x = 0; x < kTraced; ++x) rough += half_at(frame.roughness, x, y) != 0.0f ? 1 : 0;
    }
    EXPECT_EQ(rough, 0);
  }
}

// With the neural radiance cache, hit shading writes a query for each hit at
// its texel's vertex-id slot, and the cache's injection (its own kernel over
// a radiance tensor filled by hand, one answer for every row) writes the
// answer there: every texel whose ray hit carries it, every other keeps what
// hit shading gave it (the sky, or black without a ray).
TEST_F(ReflectionsGpuTest, TheNeuralCachesAnswersReachEveryHitThroughItsQuery) {
  const glm::vec3 answer{0.75f, 0.25f, 0.5f};
  constexpr std::uint32_t kQueries = kTraced * kTraced;
  struct Buffers {
    rg::RenderGraphBuffer vertices, counter, ids, radiance;
  };
  // Made by the preparation, read by the injection of the same frame.
  auto held = std::make_shared<std::optional<Buffers>>();
  nrc_ = ReflectionNrc{
      .prepare_queries = [held, answer](rg::RenderGraph& graph) -> BindingStep {
        const api::BufferCreateDesc desc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};
        std::vector<std::uint32_t> halves;
        for (std::uint32_t i = 0; i < kQueries; ++i) {
          halves.push_back(tavik_foundation::half_from_float(answer.r) |
                           std::uint32_t(tavik_foundation::half_from_float(answer.g)) << 16);
          halves.push_back(tavik_foundation::half_from_float(answer.b));
        }
        held->emplace(
            Buffers{graph.create_buffer("NRC(Reflections) vertices for inference", kQueries * 28, desc),
                    graph.create_buffer("NRC(Reflections) inference vertex counter", 4, desc),
                    graph.create_buffer("NRC(Reflections) inference vertex IDs", kQueries * 4, desc),
                    graph.create_buffer_from_data("NRC radiance", api::MemoryLocation::GpuOnly,
                                                  api::BufferUsage::Storage, std::span<const std::uint32_t>(halves))});
        rg::PassBuilder(graph, "Clear nrc inference vertices counter").clear_buffer((*held)->counter, 0);
        rg::PassBuilder(graph, "Clear NRC Inference Vertex ids").clear_buffer((*held)->ids, 0x7fffffffu);
        return [held](rg::PassBuilder b) {
          // Inference extent, training extent, spp, the vertex counts, paths and bounces.
          const std::array<std::uint32_t, 9> counts{kTraced, kTraced, 0, 0, 1, kQueries, 0, 0, 0};
          return std::move(b)
              .constants(counts)
              .write((*held)->vertices)
              .write((*held)->counter)
              .write((*held)->ids)
              .bind_empty_n(6);
        };
      },
      .inject =
          [this, held](const ReflectionNrcInjection& injection) {
            // The tensor's shape: n, h, w, c (rgb and one spare half per row), layout.
            const std::array<std::uint32_t, 5> shape{kQueries, 1, 1, 4, 0};
            rg::PassBuilder(*injection.graph, "NRC inject radiance for reflections")
                .constants(std::array<std::uint32_t, 2>{injection.width, injection.height})
                .constants(shape)
                .read((*held)->radiance)
                .bind_empty()
                .read(*injection.hits)
                .read((*held)->ids)
                .write(*injection.target)
                .dispatch(shaders().get_pipeline("inject-radiance-for-reflections"), (injection.width + 7) / 8,
                          (injection.height + 7) / 8, 1);
          }};
  model_ = std::nullopt;
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    start_without_history();
    const Frame frame = run_frame(inline_tracing);
    ASSERT_FALSE(frame.incoming.empty());
    ASSERT_FALSE(frame.hit_distance.empty());
    int hits = 0, misses = 0;
    for (std::uint32_t y = 0; y < kTraced; ++y) {
      for (std::uint32_t x = 0; x < kTraced; ++x) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const glm::vec3 got = rgb_at(frame.incoming, kTraced, x, y);
        if (hit_at(frame.hit_distance, x, y).w >= 0.0f) {
          EXPECT_TRUE(radiance_near(got, answer));
          ++hits;
        } else {
          EXPECT_FALSE(radiance_near(got, answer));
          ++misses;
        }
      }
    }
    EXPECT_GT(hits, 10);
    EXPECT_GT(misses, 10);
    // The CPU's hits are among them.
    for (const ReflectedHit& r : reflected_hits(view_, parts_)) {
      EXPECT_GE(hit_at(frame.hit_distance, r.x, r.y).w, 0.0f) << r.x << ", " << r.y;
    }
  }
}

// ---- Hit normals and texture maps from the mesh records -------------------

// World-space corner normals that differ from the face normals all over the
// box and the plate: the box's point away from its centre, the plate's lean
// more towards +x the further along x. The floor's point up.
glm::vec3 bent_normal(int geometry, glm::vec3 p) {
  if (geometry == kBox) return p - glm::vec3(0.0f, 0.5f, -1.0f);
  if (geometry == kPlate) return {0.5f * (p.x + 2.0f), -0.4f, 1.0f};
  return {0.0f, 1.0f, 0.0f};
}
// The box's texture coordinates span its front face once; the plate's are its x and z.
glm::vec2 box_tex_coord(int geometry, glm::vec3 p) {
  if (geometry == kBox) return {p.x + 0.5f, p.y};
  return {p.x, p.z};
}

template <class Attribute>
auto interpolate(const Attribute& attribute, const std::vector<std::vector<Triangle>>& parts, const Hit& hit) {
  const Triangle& t = parts[std::size_t(hit.geometry)][hit.triangle];
  const glm::vec2 b = hit.barycentrics;
  return (1.0f - b.x - b.y) * attribute(hit.geometry, t[0]) + b.x * attribute(hit.geometry, t[1]) +
         b.y * attribute(hit.geometry, t[2]);
}

// The face normal of a hit's triangle and its corners' `normal` interpolated,
// both turned to the side the ray arrives from (rays from the floor under the
// box meet its faces from inside).
struct HitNormals {
  glm::vec3 face;
  glm::vec3 shading;
};
HitNormals hit_normals(const std::vector<std::vector<Triangle>>& parts, const CornerNormal& normal,
                       const ReflectedHit& r) {
  const Triangle& t = parts[std::size_t(r.hit.geometry)][r.hit.triangle];
  glm::vec3 face = glm::normalize(glm::cross(t[1] - t[0], t[2] - t[0]));
  if (glm::dot(face, r.direction) > 0.0f) face = -face;
  const glm::vec3 n = glm::normalize(interpolate(normal, parts, r.hit));
  return {face, glm::dot(n, face) < 0.0f ? -n : n};
}

// An instance that rotates and unevenly scales the parts' own space into the world.
glm::mat4 skewing_instance() {
  return glm::translate(glm::mat4(1.0f), glm::vec3(0.4f, -0.3f, 0.2f)) *
         glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f))) *
         glm::scale(glm::mat4(1.0f), glm::vec3(1.6f, 0.7f, 1.2f));
}

glm::vec3 oct_decode(glm::vec2 e) {
  glm::vec3 n{e, 1.0f - std::abs(e.x) - std::abs(e.y)};
  if (n.z < 0.0f) {
    n = {(1.0f - std::abs(n.y)) * (n.x >= 0.0f ? 1.0f : -1.0f), (1.0f - std::abs(n.x)) * (n.y >= 0.0f ? 1.0f : -1.0f),
         n.z};
  }
  return glm::normalize(n);
}

// The instance rotates and unevenly scales the parts' own space into the
// world, so a normal carried by the transform itself or left in the
// instance's space points elsewhere. Every hit stores the CPU's interpolated
// world-space normal and brings back the sun that a rough dielectric
// reflects around it, in both tracing forms; at most hits a face normal, or
// a normal facing the ray, would bring back another colour.
TEST_F(ReflectionsGpuTest, HitsShadeAroundTheInterpolatedVertexNormalInWorldSpace) {
  const glm::mat4 instance = skewing_instance();
  tlas_ = build_scene(instance);
  add_mesh_records(instance, bent_normal, box_tex_coord);
  const SurfaceMaterial rough{{byte_value(0.7f), byte_value(0.5f), byte_value(0.3f)}, {0, 0, 0}, false, bits23(0.6f)};
  use_materials(scene_materials(rough, rough));
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    start_without_history();
    const Frame frame = run_frame(inline_tracing);
    ASSERT_FALSE(frame.hit_normals.empty());
    ASSERT_FALSE(frame.incoming.empty());
    std::array<int, 3> hits_of{};
    int telling = 0;
    for (const ReflectedHit& r : reflected_hits(view_, parts_)) {
      SCOPED_TRACE(std::to_string(r.x) + ", " + std::to_string(r.y) + " (geometry " + std::to_string(r.hit.geometry) +
                   ")");
      const HitNormals n = hit_normals(parts_, mesh_->stored_normal, r);
      EXPECT_GT(glm::dot(oct_decode(half2_at(frame.hit_normals, r.x, r.y)), n.shading), std::cos(0.01f));
      const glm::vec3 v = -r.direction;
      const float visible = sun_visibility(r.shaded);
      const glm::vec3 expected = visible * evaluate_diffuse_specular(rough, n.shading, v, kSun);
      EXPECT_TRUE(radiance_near(rgb_at(frame.incoming, kTraced, r.x, r.y), expected));
      if (!radiance_near(visible * evaluate_diffuse_specular(rough, n.face, v, kSun), expected) &&
          !radiance_near(visible * evaluate_diffuse_specular(rough, v, v, kSun), expected)) {
        ++telling;
      }
      ++hits_of[std::size_t(r.hit.geometry)];
    }
    EXPECT_GT(hits_of[kBox], 5);
    EXPECT_GT(hits_of[kPlate], 5);
    EXPECT_GT(telling, (hits_of[kBox] + hits_of[kPlate]) / 2);
  }
}

// A node whose mesh has not streamed in names no buffers in its records, one
// whose records are too short names none either, and a normal buffer that
// ends before the parts' vertices (one word a vertex) has no normal for them:
// the hits face their rays, with texture coordinates (0, 0), in both tracing
// forms.
TEST_F(ReflectionsGpuTest, HitsWithoutMeshBuffersFaceTheirRays) {
  enum class Missing { Buffers, Records, Normals };
  for (const auto& [missing, name] :
       {std::pair{Missing::Buffers, "no buffers"}, std::pair{Missing::Records, "short records"},
        std::pair{Missing::Normals, "short normals"}}) {
    add_mesh_records(glm::mat4(1.0f), bent_normal, box_tex_coord);
    if (missing == Missing::Buffers) std::fill(mesh_->records.begin(), mesh_->records.end(), 0xFFFFFFFFu);
    if (missing == Missing::Records) mesh_->records.resize(6 * kNode + 4);
    if (missing == Missing::Normals) {
      // The three leading vertices', which no part uses.
      const std::array<std::uint32_t, 3> normals{pack_normal({0.0f, 1.0f, 0.0f}, false)};
      mesh_->records[6 * kNode + 2] =
          upload("reflection test short mesh normals", std::as_bytes(std::span(normals)))->render_handle().raw();
    }
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(name) + (inline_tracing ? ", inline" : ", pipeline"));
      start_without_history();
      const Frame frame = run_frame(inline_tracing);
      ASSERT_FALSE(frame.hit_normals.empty());
      const std::vector<ReflectedHit> hits = reflected_hits(view_, parts_);
      EXPECT_GT(hits.size(), 20u);
      for (const ReflectedHit& r : hits) {
        EXPECT_GT(glm::dot(oct_decode(half2_at(frame.hit_normals, r.x, r.y)), -r.direction), std::cos(0.01f))
            << r.x << ", " << r.y;
        EXPECT_EQ(half2_at(frame.hit_tex_coords, r.x, r.y), glm::vec2(0.0f)) << r.x << ", " << r.y;
      }
    }
  }
}

// A 2 × 2 texture of unorm bytes, texels row by row, filtered linearly and
// repeating as the material samplers do, at its finest level.
using Texels2x2 = std::array<std::array<std::uint8_t, 4>, 4>;
glm::vec4 sample_repeating(const Texels2x2& texels, glm::vec2 uv) {
  const glm::vec2 f = uv * 2.0f - 0.5f;
  const glm::vec2 first = glm::floor(f);
  const glm::vec2 w = f - first;
  const auto at = [&](int x, int y) {
    const std::array<std::uint8_t, 4>& t = texels[std::size_t(2 * (y & 1) + (x & 1))];
    return glm::vec4(t[0], t[1], t[2], t[3]) / 255.0f;
  };
  const int x = int(first.x), y = int(first.y);
  return glm::mix(glm::mix(at(x, y), at(x + 1, y), w.x), glm::mix(at(x, y + 1), at(x + 1, y + 1), w.x), w.y);
}

// The diffuse-specular model with a metal-roughness texel: roughness scaled
// by green, metalness (the conductor flag) by blue, a partly metallic
// surface the blend of its dielectric and conductor forms.
glm::vec3 evaluate_metal_roughness(SurfaceMaterial m, glm::vec4 texel, glm::vec3 n, glm::vec3 v, glm::vec3 l) {
  m.roughness *= texel.g;
  const float metalness = (m.conductor ? 1.0f : 0.0f) * texel.b;
  m.conductor = true;
  const glm::vec3 metal = evaluate_diffuse_specular(m, n, v, l);
  m.conductor = false;
  const glm::vec3 dielectric = evaluate_diffuse_specular(m, n, v, l);
  return dielectric + (metal - dielectric) * metalness;
}

// The box carries a 2 × 2 map, the plate has none. In the diffuse-specular
// model the map is the box's base colour over white, then its metal-roughness
// map over a rough conductor; in the layered model it is the base layer's
// colour under a clear coat, then the roughness map (green) of a glossy base
// layer. Each hit stores the CPU's interpolated texture
// coordinates and brings back the sun its material reflects with the map's
// filtered texel there; at most box hits the factors alone would bring back
// another colour.
TEST_F(ReflectionsGpuTest, HitsSampleTheirPartsMapsAtTheInterpolatedTextureCoordinates) {
  const LayeredMaterial clear_coat{{{.type = ms::LayerType::LambertianDiffuse, .color = glm::vec3(stored_color(0.99f))},
                                    {.color = glm::vec3(stored_color(0.99f)), .roughness = 0.5f, .thickness = 0.3f}}};
  // A glossy base layer alone reflects only its lobe, which the map's roughness shapes.
  const LayeredMaterial glossy{{{.color = stored_color(0.6f, 0.3f, 0.8f), .roughness = 0.99f, .ior = 9.0f}}};
  // A layered record's map reference: bit 31 marks it, the texture index in the low 24 bits.
  constexpr std::uint32_t kLayeredMap = 0x80000000u;
  struct Case {
    const char* name;
    TestMaterial box;
    std::size_t record_word;  // the word of the box's record the map's reference replaces
    std::uint32_t reference_bits;
    // The box's material with the map's texel applied.
    std::function<glm::vec3(glm::vec4 texel, glm::vec3 n, glm::vec3 v)> expected;
    Texels2x2 texels;
  };
  const SurfaceMaterial white{{1.0f, 1.0f, 1.0f}, {0, 0, 0}, false, bits23(0.6f)};
  const SurfaceMaterial metal{{byte_value(0.9f), byte_value(0.6f), byte_value(0.2f)}, {0, 0, 0}, true, bits23(0.8f)};
  const std::array<Case, 4> cases{{
      {"base colour",
       white,
       0,
       0,
       [&](glm::vec4 texel, glm::vec3 n, glm::vec3 v) {
         SurfaceMaterial m = white;
         m.base_color *= glm::vec3(texel);
         return evaluate_diffuse_specular(m, n, v, kSun);
       },
       {{{230, 25, 25, 255}, {25, 200, 25, 255}, {25, 25, 230, 255}, {220, 220, 30, 255}}}},
      {"metal-roughness",
       metal,
       1,
       0,
       [&](glm::vec4 texel, glm::vec3 n, glm::vec3 v) { return evaluate_metal_roughness(metal, texel, n, v, kSun); },
       {{{0, 60, 128, 255}, {0, 255, 0, 255}, {0, 128, 200, 255}, {0, 30, 60, 255}}}},
      {"layered base colour",
       clear_coat,
       5,  // the base layer's colour word
       kLayeredMap,
       [&](glm::vec4 texel, glm::vec3 n, glm::vec3 v) {
         // Under a map the colour word holds no colour: the map's texel is the colour.
         LayeredMaterial m = clear_coat;
         m.layers[0].color = glm::vec3(texel);
         return evaluate_layered(m, n, v, kSun);
       },
       {{{230, 25, 25, 255}, {25, 200, 25, 255}, {25, 25, 230, 255}, {220, 220, 30, 255}}}},
      {"layered roughness",
       glossy,
       7,  // the base layer's roughness word
       kLayeredMap,
       [&](glm::vec4 texel, glm::vec3 n, glm::vec3 v) {
         LayeredMaterial m = glossy;
         m.layers[0].roughness = texel.g;
         return evaluate_layered(m, n, v, kSun);
       },
       {{{0, 60, 128, 255}, {0, 255, 0, 255}, {0, 128, 200, 255}, {0, 30, 60, 255}}}},
  }};
  add_mesh_records(glm::mat4(1.0f), bent_normal, box_tex_coord);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = desc.height = 2;
    const std::shared_ptr<api::Texture> map =
        texture_from_texels("Box map", desc, [&](std::uint32_t x, std::uint32_t y) {
          const std::array<std::uint8_t, 4>& t = c.texels[2 * y + x];
          return std::vector<std::uint8_t>(t.begin(), t.end());
        });
    const TestMaterial plate = floor_material(model_of(c.box), 0.5f);
    use_materials(scene_materials(c.box, plate));
    const std::size_t stride = record_words(c.box).size();
    (*materials_)[stride * (kFirstPart + kBox) + c.record_word] = c.reference_bits | map->render_handle().index();
    start_without_history();
    const Frame frame = run_frame(true);
    ASSERT_FALSE(frame.hit_tex_coords.empty());
    ASSERT_FALSE(frame.incoming.empty());
    std::array<int, 3> hits_of{};
    int telling = 0;
    for (const ReflectedHit& r : reflected_hits(view_, parts_)) {
      SCOPED_TRACE(std::to_string(r.x) + ", " + std::to_string(r.y) + " (geometry " + std::to_string(r.hit.geometry) +
                   ")");
      const glm::vec2 uv = interpolate(box_tex_coord, parts_, r.hit);
      const glm::vec2 stored = half2_at(frame.hit_tex_coords, r.x, r.y);
      EXPECT_LT(glm::length(stored - (uv - glm::floor(uv))), 2e-3f);
      const glm::vec3 n = hit_normals(parts_, mesh_->stored_normal, r).shading;
      const glm::vec3 v = -r.direction;
      const float visible = sun_visibility(r.shaded);
      ++hits_of[std::size_t(r.hit.geometry)];
      if (r.hit.geometry != kBox) {
        EXPECT_TRUE(radiance_near(rgb_at(frame.incoming, kTraced, r.x, r.y), visible * evaluate(plate, n, v, kSun)));
        continue;
      }
      const glm::vec3 expected = visible * c.expected(sample_repeating(c.texels, uv), n, v);
      EXPECT_TRUE(radiance_near(rgb_at(frame.incoming, kTraced, r.x, r.y), expected));
      if (!radiance_near(visible * evaluate(c.box, n, v, kSun), expected)) ++telling;
    }
    EXPECT_GT(hits_of[kBox], 5);
    EXPECT_GT(hits_of[kPlate], 5);
    EXPECT_GT(telling, hits_of[kBox] / 3);  // the others are too dim to tell apart
  }
}

// The box's base colour map read at texture coordinates (0, 0) on every hit:
// none, a classical 1 x 1 map of the tests' resident pattern tail's corner
// colour (resident_pattern.hpp), or that virtual map, of which only the tail
// is resident, bound as the frame binds its virtual-texturing set. Hits on
// the virtual map bring back what hits on the classical one do, not what the
// white of no map does.
TEST_F(ReflectionsGpuTest, HitsReadAVirtualMapFromWhatIsResidentAsAClassicalMapOfItsColour) {
  auto pattern = tavik_virtual_texture::testing::ResidentPatternTail::create(device());
  ASSERT_TRUE(pattern.has_value());
  virtual_textures_ = [&pattern](rg::RenderGraph& graph) -> BindingStep {
    return pattern->binding<tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet>(graph);
  };
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = desc.height = 1;
  const std::shared_ptr<api::Texture> classical =
      texture_from_texels("Corner colour", desc, [](std::uint32_t, std::uint32_t) {
        const auto colour = tavik_virtual_texture::testing::ResidentPatternTail::corner_colour();
        return std::vector<std::uint8_t>(colour.begin(), colour.end());
      });

  add_mesh_records(glm::mat4(1.0f), bent_normal, [](int, glm::vec3) { return glm::vec2(0.0f); });
  const SurfaceMaterial white{{1.0f, 1.0f, 1.0f}, {0, 0, 0}, false, bits23(0.6f)};
  const TestMaterial plate = floor_material(model_of(white), 0.5f);
  // The box hits' radiance with its record's base-colour word set to `map`.
  const auto box_radiance = [&](std::uint32_t map) {
    use_materials(scene_materials(white, plate));
    (*materials_)[record_words(white).size() * (kFirstPart + kBox)] = map;
    start_without_history();
    const Frame frame = run_frame(true);
    std::vector<glm::vec3> radiance;
    EXPECT_FALSE(frame.incoming.empty());
    if (frame.incoming.empty()) return radiance;
    for (const ReflectedHit& r : reflected_hits(view_, parts_)) {
      if (r.hit.geometry == kBox) radiance.push_back(rgb_at(frame.incoming, kTraced, r.x, r.y));
    }
    return radiance;
  };
  const std::vector<glm::vec3> unmapped = box_radiance(0xFFFFFFFFu);
  const std::vector<glm::vec3> mapped = box_radiance(classical->render_handle().index());
  const std::vector<glm::vec3> resident = box_radiance(0x800000u | 0u);
  ASSERT_GT(mapped.size(), 5u);
  ASSERT_EQ(resident.size(), mapped.size());
  ASSERT_EQ(unmapped.size(), mapped.size());
  int telling = 0;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    EXPECT_TRUE(radiance_near(resident[i], mapped[i])) << i;
    if (!radiance_near(unmapped[i], mapped[i])) ++telling;
  }
  EXPECT_GT(telling, int(mapped.size()) / 3) << "the others are too dim to tell apart";
}

// The CPU's normal at a hit of a part with a normal map whose tangent-space
// normal is `tangent_normal` (x along u, y along v): the triangle's dP/du and
// dP/dv from its world-space corners and texture coordinates, the tangent
// made orthogonal to the interpolated normal, the bitangent on dP/dv's side,
// and the bent normal turned to the ray's side as a whole. A triangle whose
// texture coordinates `tex_coord` span no area keeps the interpolated normal.
glm::vec3 mapped_normal(const std::vector<std::vector<Triangle>>& parts, const CornerNormal& normal,
                        const CornerTexCoord& tex_coord, const ReflectedHit& r, glm::vec3 tangent_normal) {
  const Triangle& t = parts[std::size_t(r.hit.geometry)][r.hit.triangle];
  const HitNormals n = hit_normals(parts, normal, r);
  const glm::vec3 e1 = t[1] - t[0], e2 = t[2] - t[0];
  const glm::vec2 uv0 = tex_coord(r.hit.geometry, t[0]);
  const glm::vec2 d1 = tex_coord(r.hit.geometry, t[1]) - uv0, d2 = tex_coord(r.hit.geometry, t[2]) - uv0;
  const float det = d1.x * d2.y - d2.x * d1.y;
  if (det == 0.0f) return n.shading;
  const glm::vec3 dpdu = (e1 * d2.y - e2 * d1.y) / det, dpdv = (e2 * d1.x - e1 * d2.x) / det;
  const glm::vec3 front = glm::normalize(interpolate(normal, parts, r.hit));
  const glm::vec3 tangent = glm::normalize(dpdu - front * glm::dot(front, dpdu));
  glm::vec3 bitangent = glm::cross(front, tangent);
  if (glm::dot(bitangent, dpdv) < 0.0f) bitangent = -bitangent;
  const glm::vec3 bent =
      glm::normalize(tangent * tangent_normal.x + bitangent * tangent_normal.y + front * tangent_normal.z);
  return glm::dot(front, n.shading) < 0.0f ? -bent : bent;
}

// The box's part carries a constant normal map that tilts its normals far
// along u and against v; the plate has none. Under the rotating, unevenly
// scaling instance, each box hit stores the CPU's bent normal in both tracing
// forms and in either model, and brings back the sun reflected around it; on
// the box's sides, whose texture coordinates span no area, and on the plate,
// hits keep the interpolated normal. With v mirrored on the box (texture
// coordinates running down its front) the map bends the other way along v. A
// virtual map is not sampled without the frame's virtual-texturing set, and
// without a known model no record is read: those hits keep the interpolated
// normal too.
TEST_F(ReflectionsGpuTest, HitsBendTheirNormalsByTheirPartsNormalMaps) {
  const glm::mat4 instance = skewing_instance();
  tlas_ = build_scene(instance);
  const CornerTexCoord mirrored_v = [](int geometry, glm::vec3 p) {
    const glm::vec2 uv = box_tex_coord(geometry, p);
    return geometry == kBox ? glm::vec2(uv.x, 1.0f - uv.y) : uv;
  };
  constexpr std::array<std::uint8_t, 4> kTexel{210, 70, 190, 255};
  const glm::vec3 tangent_normal = glm::vec3(kTexel[0], kTexel[1], kTexel[2]) / 255.0f * 2.0f - 1.0f;
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = desc.height = 2;
  const std::shared_ptr<api::Texture> map = texture_from_texels(
      "Box normal map", desc,
      [&](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>(kTexel.begin(), kTexel.end()); });
  const std::uint32_t index = map->render_handle().index();
  const SurfaceMaterial rough{{byte_value(0.7f), byte_value(0.5f), byte_value(0.3f)}, {0, 0, 0}, false, bits23(0.6f)};
  const LayeredMaterial glossy{{{.color = stored_color(0.6f, 0.3f, 0.8f), .roughness = 0.7f, .ior = 9.0f}}};
  // Word 1 of a layered record keeps its layer count in bits 24-30 beside the map.
  constexpr std::uint32_t kLayeredMap = 0x80000000u;
  struct Case {
    const char* name;
    TestMaterial box;
    std::size_t record_word;  // the box record's normal-map word
    std::uint32_t reference;
    bool known_model;
    bool bends;
    CornerTexCoord tex_coord;
  };
  const std::array<Case, 5> cases{{
      {"diffuse-specular", rough, 2, index, true, true, box_tex_coord},
      {"layered", glossy, 1, kLayeredMap | index, true, true, box_tex_coord},
      {"mirrored v", rough, 2, index, true, true, mirrored_v},
      {"virtual map", rough, 2, 0x800000u | index, true, false, box_tex_coord},
      {"no known model", rough, 2, index, false, false, box_tex_coord},
  }};
  for (const Case& c : cases) {
    add_mesh_records(instance, bent_normal, c.tex_coord);
    use_materials(scene_materials(c.box, c.box));
    const std::size_t stride = record_words(c.box).size();
    std::uint32_t& word = (*materials_)[stride * (kFirstPart + kBox) + c.record_word];
    word = (word & (c.record_word == 1 ? 0x7F000000u : 0u)) | c.reference;
    if (!c.known_model) model_ = std::nullopt;
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inline_tracing ? ", inline" : ", pipeline"));
      start_without_history();
      const Frame frame = run_frame(inline_tracing);
      ASSERT_FALSE(frame.hit_normals.empty());
      ASSERT_FALSE(frame.incoming.empty());
      std::array<int, 3> hits_of{};
      int bent = 0;
      for (const ReflectedHit& r : reflected_hits(view_, parts_)) {
        SCOPED_TRACE(std::to_string(r.x) + ", " + std::to_string(r.y) + " (geometry " + std::to_string(r.hit.geometry) +
                     ")");
        const glm::vec3 vertex = hit_normals(parts_, mesh_->stored_normal, r).shading;
        const glm::vec3 expected = c.bends && r.hit.geometry == kBox
                                       ? mapped_normal(parts_, mesh_->stored_normal, c.tex_coord, r, tangent_normal)
                                       : vertex;
        EXPECT_LT(glm::length(oct_decode(half2_at(frame.hit_normals, r.x, r.y)) - expected), 2e-3f);
        if (c.known_model) {
          const glm::vec3 shaded = sun_visibility(r.shaded) * evaluate(c.box, expected, -r.direction, kSun);
          EXPECT_TRUE(radiance_near(rgb_at(frame.incoming, kTraced, r.x, r.y), shaded));
        }
        if (glm::dot(expected, vertex) < std::cos(0.2f)) ++bent;
        ++hits_of[std::size_t(r.hit.geometry)];
      }
      EXPECT_GT(hits_of[kBox], 5);
      EXPECT_GT(hits_of[kPlate], 5);
      if (c.bends) {
        EXPECT_GT(bent, hits_of[kBox] / 2);
      }
    }
  }
}

TEST_F(ReflectionsGpuTest, MirrorFloorReflectionsAndTheirOcclusionMatchCpuRaysInBothTracingForms) {
  const Frame inline_frame = run_frame(true);
  const Frame pipeline_frame = run_frame(false);
  ASSERT_FALSE(inline_frame.hit_distance.empty());
  ASSERT_FALSE(pipeline_frame.hit_distance.empty());
  ASSERT_FALSE(inline_frame.incoming.empty());
  const std::uint8_t blocked = std::uint8_t(std::lround(kOcclusionValue * 255.0f));
  int hits = 0, misses = 0, none = 0, shaded = 0, lit = 0, skipped = 0;
  for (std::uint32_t y = 0; y < kTraced; ++y) {
    for (std::uint32_t x = 0; x < kTraced; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      const glm::vec4 hit = hit_at(inline_frame.hit_distance, x, y);
      const std::uint8_t mask = mask_at(inline_frame.shadow_mask, x, y);
      // Both forms trace the same rays through the same structure.
      EXPECT_EQ(hit, hit_at(pipeline_frame.hit_distance, x, y));
      EXPECT_EQ(mask, mask_at(pipeline_frame.shadow_mask, x, y));
      const std::optional<glm::vec3> surface = view_.floor_at(2 * x, 2 * y);
      if (!surface) {
        EXPECT_EQ(hit.w, -2.0f);
        EXPECT_EQ(mask, 0);
        ++none;
        continue;
      }
      EXPECT_EQ(word_at(inline_frame.hit_parts, x, y), word_at(pipeline_frame.hit_parts, x, y));
      const glm::vec3 origin = *surface + glm::vec3(0, 1e-3f, 0);
      EXPECT_LT(glm::length(glm::vec3(hit) + kEye - origin), 1e-3f);
      const glm::vec3 direction = glm::reflect(glm::normalize(*surface - kEye), glm::vec3(0, 1, 0));
      const Hit expected = cast(parts_, origin, direction);
      if (expected.margin < 2e-3f) {
        ++skipped;  // within a hair of an edge: the GPU may round either way
        continue;
      }
      if (expected.t < 0.0f) {
        EXPECT_EQ(hit.w, -1.0f);
        EXPECT_EQ(word_at(inline_frame.hit_parts, x, y), 0xFFFFFFFFu);
        EXPECT_EQ(mask, 255);
        EXPECT_TRUE(near(rgb_at(inline_frame.incoming, kTraced, x, y), glm::vec3(kSkyValue), 0.02f));
        ++misses;
        continue;
      }
      ++hits;
      EXPECT_NEAR(hit.w, expected.t, 0.01f + 0.002f * expected.t);
      // The world's part offset of the instance's node plus the hit geometry.
      EXPECT_EQ(word_at(inline_frame.hit_parts, x, y), kFirstPart + std::uint32_t(expected.geometry));
      const Hit shadow = cast(parts_, origin + direction * (expected.t - 1e-3f), kSun);
      if (shadow.margin < 2e-3f) {
        ++skipped;
        continue;
      }
      EXPECT_EQ(mask, shadow.t >= 0.0f ? blocked : 255);
      // A hit shades as a grey diffuse surface under a white sun, dimmed where the sun is blocked.
      const float visible = shadow.t >= 0.0f ? float(blocked) / 255.0f : 1.0f;
      EXPECT_TRUE(near(rgb_at(inline_frame.incoming, kTraced, x, y), glm::vec3(visible * 0.5f / 3.14159265f), 0.02f));
      ++(shadow.t >= 0.0f ? shaded : lit);
    }
  }
  // The scene shows every case.
  EXPECT_GT(hits, 20);
  EXPECT_GT(misses, 20);
  EXPECT_GT(none, 20);
  EXPECT_GT(shaded, 5);
  EXPECT_GT(lit, 5);
  EXPECT_LT(skipped, 30);
}

// The scene again 5 m above itself, its floor a sheet over all the rest: the
// mirror floor's rays that meet the box or the plate below it ask for the
// sun from there. As water (mask 0x08, as the world masks water) the sheet
// lets the sun through and the mask is the one without it; as an opaque
// instance it blocks every one of them.
TEST_F(ReflectionsGpuTest, OcclusionRaysPassThroughWaterAboveTheSceneButNotThroughAnOpaqueCopy) {
  std::vector<std::vector<Triangle>> with_copy = parts_;
  for (const std::vector<Triangle>& part : parts_) {
    std::vector<Triangle>& lifted = with_copy.emplace_back();
    for (Triangle t : part) {
      for (glm::vec3& p : t) p.y += kLiftedCopyHeight;
      lifted.push_back(t);
    }
  }
  const std::uint8_t blocked = std::uint8_t(std::lround(kOcclusionValue * 255.0f));
  for (const std::uint8_t mask : {std::uint8_t{0x08}, std::uint8_t{0x01}}) {
    lifted_copy_mask_ = mask;
    tlas_ = build_scene();
    const bool water = mask == 0x08;
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(water ? "water, " : "opaque, ") + (inline_tracing ? "inline" : "pipeline"));
      const Frame frame = run_frame(inline_tracing);
      ASSERT_FALSE(frame.shadow_mask.empty());
      int checked = 0, lit = 0;
      for (const ReflectedHit& r : reflected_hits(view_, with_copy, water ? &parts_ : nullptr)) {
        // The box's and the plate's hits only, not the copy's.
        if (r.hit.geometry >= kFloor) continue;
        EXPECT_EQ(mask_at(frame.shadow_mask, r.x, r.y), r.shaded ? blocked : 255) << r.x << ", " << r.y;
        ++checked;
        lit += r.shaded ? 0 : 1;
      }
      EXPECT_GT(checked, 20);
      if (water) {
        EXPECT_GT(lit, 5);
      }
    }
  }
}

// ---- Directions from the surface's roughness --------------------------------

// What the direction kernel draws, on the CPU: its hash, its frame around the
// normal and the GGX sampling of visible normals.
std::uint32_t hash_word(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  return x ^ (x >> 16);
}
float random01(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  return float(hash_word(x ^ hash_word(y ^ hash_word(seed))) >> 8) / 16777216.0f;
}

struct LobeSample {
  glm::vec3 half;       // the microfacet normal, world space
  glm::vec3 direction;  // the reflection about it, folded above the surface
};

// Heitz's sampling of the distribution of visible normals (2018).
LobeSample sample_lobe(glm::vec3 n, glm::vec3 v, float alpha, glm::vec2 u) {
  const float s = n.z >= 0.0f ? 1.0f : -1.0f;
  const float a = -1.0f / (s + n.z);
  const float c = n.x * n.y * a;
  const glm::vec3 t{1.0f + s * n.x * n.x * a, s * c, -s * n.x};
  const glm::vec3 b{c, s + n.y * n.y * a, -n.y};
  const glm::vec3 local = glm::normalize(glm::vec3(glm::dot(v, t), glm::dot(v, b), std::max(glm::dot(v, n), 1e-4f)));
  const glm::vec3 vh = glm::normalize(glm::vec3(alpha * local.x, alpha * local.y, local.z));
  const float length_squared = vh.x * vh.x + vh.y * vh.y;
  const glm::vec3 t1 =
      length_squared > 0.0f ? glm::vec3(-vh.y, vh.x, 0.0f) / std::sqrt(length_squared) : glm::vec3(1.0f, 0.0f, 0.0f);
  const glm::vec3 t2 = glm::cross(vh, t1);
  const float r = std::sqrt(u.x);
  const float phi = 2.0f * 3.14159265358979f * u.y;
  const float p1 = r * std::cos(phi);
  const float blend = 0.5f * (1.0f + vh.z);
  const float p2 = (1.0f - blend) * std::sqrt(1.0f - p1 * p1) + blend * r * std::sin(phi);
  const glm::vec3 nh = p1 * t1 + p2 * t2 + std::sqrt(std::max(0.0f, 1.0f - p1 * p1 - p2 * p2)) * vh;
  const glm::vec3 hl = glm::normalize(glm::vec3(alpha * nh.x, alpha * nh.y, std::max(0.0f, nh.z)));
  const glm::vec3 h = hl.x * t + hl.y * b + hl.z * n;
  glm::vec3 l = glm::reflect(-v, h);
  if (glm::dot(l, n) <= 0.0f) l -= 2.0f * glm::dot(l, n) * n;
  return {h, glm::normalize(l)};
}

// GGX: D(h), Smith's G1(v), and ∫ D(h) (n·h) over the microfacets v sees
// (v·h > 0), by the midpoint rule in (cos θ, φ).
float ggx_d(float nh, float alpha) {
  const float a2 = alpha * alpha;
  const float d = nh * nh * (a2 - 1.0f) + 1.0f;
  return a2 / (3.14159265358979f * d * d);
}
float smith_g1(float nv, float alpha) {
  return 1.0f / (1.0f + 0.5f * (std::sqrt(1.0f + alpha * alpha * (1.0f - nv * nv) / (nv * nv)) - 1.0f));
}
double visible_projected_area(float nv, float alpha) {
  constexpr int kCos = 1024, kPhi = 128;
  const double sv = std::sqrt(std::max(0.0, 1.0 - double(nv) * nv));
  double sum = 0.0;
  for (int i = 0; i < kCos; ++i) {
    const double ct = (i + 0.5) / kCos;
    const double st = std::sqrt(1.0 - ct * ct);
    for (int j = 0; j < kPhi; ++j) {
      const double phi = (j + 0.5) / kPhi * 2.0 * 3.14159265358979;
      if (sv * st * std::cos(phi) + double(nv) * ct > 0.0) sum += ggx_d(float(ct), alpha) * ct;
    }
  }
  return sum * (1.0 / kCos) * (2.0 * 3.14159265358979 / kPhi);
}

// The left floor is a mirror and the right one a dielectric of roughness
// 0.6, in either model (in the layered one as a coat over a rougher base).
// Each traced pixel's roughness is its part's first lobe's; its direction is the
// mirror on the left and, on the right, exactly the lobe sample the CPU draws
// from the same numbers; its ray hits what a CPU ray along that direction
// hits. The CPU's lobe samples themselves follow GGX: the mean of
// (n·h)(n·v) / (G1(v)(v·h)) over them lies within 3 standard errors of
// ∫ D(h)(n·h) over the visible microfacets.
TEST_F(ReflectionsGpuTest, RoughAndSmoothFloorsReflectAlongTheLobesOfTheirOwnRoughnessInEitherModel) {
  const float rough = bits23(0.6f);
  for (const MaterialModel model : {MaterialModel::DiffuseSpecular, MaterialModel::WeidlichWilkie}) {
    SCOPED_TRACE(model == MaterialModel::DiffuseSpecular ? "diffuse-specular" : "layered");
    const TestMaterial surface = floor_material(model, 0.5f);
    use_materials(scene_materials(surface, surface, rough));
    start_without_history();
    const Frame frame = run_frame(true);
    ASSERT_FALSE(frame.directions.empty());
    ASSERT_FALSE(frame.roughness.empty());
    const glm::vec3 n{0.0f, 1.0f, 0.0f};
    const float alpha = rough * rough;
    int mirrors = 0, lobes = 0, off_mirror = 0, hits = 0;
    double sum = 0.0, sum_squares = 0.0, expected_sum = 0.0;
    for (std::uint32_t y = 0; y < kTraced; ++y) {
      for (std::uint32_t x = 0; x < kTraced; ++x) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const std::optional<glm::vec3> surface = view_.floor_at(2 * x, 2 * y);
        if (!surface) continue;
        const bool is_rough = floor_part(2 * x) == kRightFloorPart;
        EXPECT_NEAR(half_at(frame.roughness, x, y), is_rough ? rough : 0.0f, 1e-3f);
        const glm::vec3 v = glm::normalize(kEye - *surface);
        const LobeSample lobe = sample_lobe(n, v, alpha, {random01(x, y, 7), random01(x, y, ~7u)});
        const glm::vec3 expected = is_rough ? lobe.direction : glm::reflect(-v, n);
        const std::uint32_t word = word_at(frame.directions, x, y);
        const glm::vec2 e = glm::vec2(float(word & 0xFFFFu), float(word >> 16)) / 65535.0f * 2.0f - 1.0f;
        glm::vec3 got{e, 1.0f - std::abs(e.x) - std::abs(e.y)};
        if (got.z < 0.0f) {
          got = {(1.0f - std::abs(got.y)) * (got.x >= 0 ? 1.0f : -1.0f),
                 (1.0f - std::abs(got.x)) * (got.y >= 0 ? 1.0f : -1.0f), got.z};
        }
        got = glm::normalize(got);
        EXPECT_GT(glm::dot(got, expected), std::cos(2e-3f))
            << "got (" << got.x << ", " << got.y << ", " << got.z << "), expected (" << expected.x << ", " << expected.y
            << ", " << expected.z << ")";
        const Hit cpu = cast(parts_, *surface + n * 1e-3f, expected);
        const float t = hit_at(frame.hit_distance, x, y).w;
        if (cpu.margin >= 2e-2f) {
          ++hits;
          if (cpu.t < 0.0f) {
            EXPECT_EQ(t, -1.0f);
          } else {
            EXPECT_NEAR(t, cpu.t, 0.01f + 0.01f * cpu.t);
          }
        }
        if (!is_rough) {
          ++mirrors;
          continue;
        }
        ++lobes;
        if (glm::dot(expected, glm::reflect(-v, n)) < std::cos(0.05f)) ++off_mirror;
        const float nv = glm::dot(n, v);
        const double w = glm::dot(n, lobe.half) * nv / (smith_g1(nv, alpha) * glm::dot(v, lobe.half));
        sum += w;
        sum_squares += w * w;
        expected_sum += visible_projected_area(nv, alpha);
      }
    }
    ASSERT_GT(lobes, 100);
    EXPECT_GT(mirrors, 100);
    EXPECT_GT(hits, 150);
    EXPECT_GT(off_mirror, lobes / 2);  // the rough half does not reflect as a mirror
    const double mean = sum / lobes;
    const double error = std::sqrt((sum_squares / lobes - mean * mean) / lobes);
    EXPECT_NEAR(mean, expected_sum / lobes, 3.0 * error) << "standard error " << error;
  }
}

// When accumulating, each traced pixel's sampling pdf is the solid-angle
// density of the direction it drew: 1 for the mirror on the left, G1(v) D(h)
// / (4 n·v) of the CPU's lobe sample on the right.
TEST_F(ReflectionsGpuTest, TheSamplingPdfIsTheDensityOfTheDrawnDirection) {
  const float rough = bits23(0.6f);
  const TestMaterial grey = floor_material(MaterialModel::DiffuseSpecular, 0.5f);
  use_materials(scene_materials(grey, grey, rough));
  kAccumulate.set(true);
  const Frame frame = run_frame(true);
  ASSERT_FALSE(frame.sampling_pdf.empty());
  const glm::vec3 n{0.0f, 1.0f, 0.0f};
  const float alpha = rough * rough;
  int lobes = 0;
  for (std::uint32_t y = 0; y < kTraced; ++y) {
    for (std::uint32_t x = 0; x < kTraced; ++x) {
      const std::optional<glm::vec3> surface = view_.floor_at(2 * x, 2 * y);
      const float got = half_at(frame.sampling_pdf, x, y);
      if (!surface) {
        EXPECT_EQ(got, 0.0f) << x << ", " << y;
        continue;
      }
      float expected = 1.0f;
      if (floor_part(2 * x) == kRightFloorPart) {
        const glm::vec3 v = glm::normalize(kEye - *surface);
        const LobeSample lobe = sample_lobe(n, v, alpha, {random01(x, y, 7), random01(x, y, ~7u)});
        const float nv = glm::dot(n, v);
        expected = std::min(smith_g1(nv, alpha) * ggx_d(glm::dot(n, lobe.half), alpha) / (4.0f * nv), 65504.0f);
        ++lobes;
      }
      EXPECT_NEAR(got, expected, 2e-3f * expected + 1e-3f) << x << ", " << y;
    }
  }
  EXPECT_GT(lobes, 100);
}

// (scale, bias) of F0 by cos θ and roughness.
using FgTerms = std::function<glm::vec2(float, float)>;

// What a floor of material `m` (none: no record) reflects of the light its
// rays bring back towards an eye at cosine `nv`: its first specular lobe's
// reflectance at normal incidence, scaled and biased by the preintegrated
// terms `fg` of its roughness; a lone diffuse layer reflects nothing.
glm::vec3 floor_reflectance(const std::optional<TestMaterial>& m, float nv, const FgTerms& fg = fitted_fg) {
  glm::vec3 f0{0.04f};
  float roughness = 0.0f;
  if (const auto* surface = m ? std::get_if<SurfaceMaterial>(&*m) : nullptr) {
    f0 = surface->conductor ? surface->base_color : glm::vec3(0.04f);
    roughness = surface->roughness;
  } else if (m) {
    const TestLayer& top = std::get<LayeredMaterial>(*m).layers.back();
    if (std::get<LayeredMaterial>(*m).layers.size() == 1 && top.type == ms::LayerType::LambertianDiffuse) return {};
    const float eta = float(ms::quantize_unorm(top.ior, 0.0f, 10.0f, 0, 9)) * (10.0f / 511.0f);
    f0 = glm::vec3(((eta - 1.0f) / (eta + 1.0f)) * ((eta - 1.0f) / (eta + 1.0f)));
    roughness = bits23(top.roughness);
  }
  const glm::vec2 terms = fg(nv, roughness);
  return f0 * terms.x + terms.y;
}

// The scene's buffer with floors `left` and `right` at the floors' parts, in
// `left`'s model.
SceneMaterials floor_scene(const TestMaterial& left, const TestMaterial& right) {
  SceneMaterials scene = scene_materials(left, left);
  const std::size_t stride = scene.model == MaterialModel::DiffuseSpecular ? 8 : ww::kRecordWords;
  for (const auto& [part, material] : {std::pair{kLeftFloorPart, &left}, std::pair{kRightFloorPart, &right}}) {
    const std::vector<std::uint32_t> record = record_words(*material);
    std::copy(record.begin(), record.end(), scene.words.begin() + std::ptrdiff_t(stride * part));
  }
  return scene;
}

// The spatial filter's mean at (x, y) over frame 0's offset set of what
// `reflected` gives each neighbour: the pixel itself and its covered
// neighbours, all of equal weight (the floor's normals are all the same).
template <class Reflected>
glm::vec3 spatial_mean(const View& view, std::uint32_t x, std::uint32_t y, const Reflected& reflected) {
  const SpatialResolveOffsets& offsets = spatial_resolve_offsets();
  glm::vec3 sum{0.0f};
  float count = 0.0f;
  for (std::uint32_t i = 0; i < kOffsetsPerSet; ++i) {
    const int nx = int(x) + offsets[i][0];
    const int ny = int(y) + offsets[i][1];
    if (nx < 0 || ny < 0 || nx >= int(kSize) || ny >= int(kSize)) continue;
    if (i != 0 && !view.floor_at(std::uint32_t(nx), std::uint32_t(ny))) continue;
    sum += reflected(std::uint32_t(nx), std::uint32_t(ny));
    count += 1.0f;
  }
  return sum / count;
}

using tavik_material_api::testing::FgRamp;

// The first frame has no history: the temporal reuse keeps the traced
// sample, the quarter-resolution upscale, the resolve (a blend of the samples
// around each pixel) and the temporal filter pass it on to full resolution,
// each surface taking its own specular share
// of the light its rays bring back, and the spatial filter averages frame
// 0's offset set over covered neighbours, every one of equal weight since
// the floor's normals are all the same. The floors: without records
// (dielectric mirrors); a coloured conductor beside a rough dielectric; a
// coated layered floor beside a lone diffuse one, which reflects nothing.
// The share is the split sum of the first specular lobe: its F0 scaled and
// biased by the fitted curve, or, given the material database's FG texture,
// by the texture at the surface's cos θ and roughness; two ramps of other
// slopes than the curve's (both axes read) give another image than it.
TEST_F(ReflectionsGpuTest, TheFirstFrameResolvesToTheSpatialMeanOfWhatEachSurfaceReflects) {
  const SurfaceMaterial gold{glm::vec3(byte_value(0.9f), byte_value(0.6f), byte_value(0.2f)), {}, true, 0.0f};
  const LayeredMaterial diffuse{{{.type = ms::LayerType::LambertianDiffuse, .color = glm::vec3(stored_color(0.5f))}}};
  const TestMaterial rough = floor_material(MaterialModel::DiffuseSpecular, 0.5f);
  const TestMaterial coated = floor_material(MaterialModel::WeidlichWilkie, 0.3f);
  const auto& ramps = tavik_material_api::testing::kFgRamps;
  struct Case {
    const char* name;
    std::optional<TestMaterial> left, right;
    ResolutionScale scale;
    std::uint32_t shift;
    const FgRamp* fg = nullptr;
  };
  const Case cases[] = {
      {"no records, half", std::nullopt, std::nullopt, ResolutionScale::HalfRes, 1},
      {"no records, quarter", std::nullopt, std::nullopt, ResolutionScale::QuarterRes, 2},
      {"conductor and rough dielectric", gold, rough, ResolutionScale::HalfRes, 1},
      {"coated and diffuse", coated, diffuse, ResolutionScale::HalfRes, 1},
      {"conductor and rough dielectric, FG ramp 0", gold, rough, ResolutionScale::HalfRes, 1, &ramps[0]},
      {"conductor and rough dielectric, FG ramp 1", gold, rough, ResolutionScale::HalfRes, 1, &ramps[1]},
      {"coated and diffuse, FG ramp 0", coated, diffuse, ResolutionScale::HalfRes, 1, &ramps[0]},
      {"coated and diffuse, FG ramp 1", coated, diffuse, ResolutionScale::HalfRes, 1, &ramps[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kTraceResolution.set(c.scale);
    if (c.left) use_materials(floor_scene(*c.left, *c.right));
    fg_.reset();
    FgTerms terms = fitted_fg;
    if (c.fg != nullptr) {
      api::TextureCreateDesc desc;
      desc.format = api::TextureFormat::R16g16Sfloat;
      desc.usage = api::TextureUsage::SAMPLED;
      desc.width = desc.height = FgRamp::kSize;
      fg_ = texture_from_texels("Preintegrate FG texture", desc,
                                [&](std::uint32_t x, std::uint32_t y) { return c.fg->texel_bytes(x, y); });
      terms = [ramp = c.fg](float u, float v) {
        const std::array<float, 2> fg = ramp->sample(u, v);
        return glm::vec2(fg[0], fg[1]);
      };
    }
    start_without_history();
    const Frame frame = run_frame(true);
    ASSERT_FALSE(frame.reflections.empty());
    ASSERT_FALSE(frame.incoming.empty());
    const auto reflected_by = [&](const FgTerms& fg) {
      return [&, fg](std::uint32_t x, std::uint32_t y) {
        const std::optional<glm::vec3> floor = view_.floor_at(x, y);
        if (!floor) return glm::vec3(0.0f);
        const float nv = glm::normalize(kEye - *floor).y;
        const glm::vec3 share = floor_reflectance(floor_part(x) == kLeftFloorPart ? c.left : c.right, nv, fg);
        return share * upsampled(frame.incoming, c.shift, x, y);
      };
    };
    const auto reflected = reflected_by(terms);
    const auto reflected_by_the_curve = reflected_by(fitted_fg);
    int lit = 0, apart = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const glm::vec3 mean = spatial_mean(view_, x, y, reflected);
        const glm::vec3 got = rgb_at(frame.reflections, kSize, x, y);
        // The product is rounded into the 11-, 11- and 10-bit floats twice: in the resolve and in the filter.
        ASSERT_TRUE(radiance_near(got, mean)) << x << ", " << y;
        if (mean.r > 0.0f) ++lit;
        if (!radiance_near(got, spatial_mean(view_, x, y, reflected_by_the_curve))) ++apart;
      }
    }
    EXPECT_GT(lit, int(kSize * kSize) / 4);
    // Only the texture tells the image from the fitted curve's.
    if (c.fg != nullptr) {
      EXPECT_GT(apart, lit / 2);
    } else {
      EXPECT_EQ(apart, 0);
    }
  }
  fg_.reset();
}

// The resolve spreads the half-resolution samples over full resolution by a
// joint-bilateral blend: the floor from column 33 on is given twice the
// depth (another surface, along the same view rays), and every full pixel
// takes its share of the blend of the samples around it on its own surface
// (upsampled above). The nearest sample would leave 2 × 2 blocks, and a blend
// blind to depth would carry light across the edge.
TEST_F(ReflectionsGpuTest, TheResolveBlendsTheSamplesAroundEachPixelOnItsOwnSideOfADepthEdge) {
  kTraceResolution.set(ResolutionScale::HalfRes);
  far_from_ = 33;
  depth_scale_ = 0.5f;
  make_depth();
  start_without_history();
  const Frame frame = run_frame(true);
  ASSERT_FALSE(frame.resolve.empty());
  ASSERT_FALSE(frame.incoming.empty());
  int floor = 0, unlike_nearest = 0, unlike_blind = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::optional<glm::vec3> at = view_.floor_at(x, y);
      const glm::vec3 share = at ? floor_reflectance(std::nullopt, glm::normalize(kEye - *at).y) : glm::vec3(0.0f);
      const glm::vec3 expected = share * upsampled(frame.incoming, 1, x, y);
      ASSERT_TRUE(radiance_near(rgb_at(frame.resolve, kSize, x, y), expected)) << x << ", " << y;
      if (!at) continue;
      ++floor;
      if (!radiance_near(share * rgb_at(frame.incoming, kTraced, x / 2, y / 2), expected)) ++unlike_nearest;
      if (!radiance_near(share * upsampled(frame.incoming, 1, x, y, false), expected)) ++unlike_blind;
    }
  }
  EXPECT_GT(floor, int(kSize * kSize) / 2);
  EXPECT_GT(unlike_nearest, 40);
  EXPECT_GT(unlike_blind, 10);
}

// From the second frame on the pairs hand over their previous textures and
// the spatial filter's texture is reused: only the two absent optional
// inputs stay empty in the temporal pass, and the reset word is 0.
TEST_F(ReflectionsGpuTest, TheSecondFrameReadsTheHistoryOfTheFirst) {
  std::vector<std::pair<std::ptrdiff_t, std::uint32_t>> seen;  // temporal empty slots, spatial reset word
  inspect_ = [&](const rg::RenderGraph& graph) {
    std::pair<std::ptrdiff_t, std::uint32_t> frame{-1, ~0u};
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == kTemporalRestirPass) {
        frame.first = std::ranges::count_if(record.bindings, [](const rg::Binding& binding) {
          return std::holds_alternative<rg::binding::Empty>(binding);
        });
      }
      if (record.name.view() == kSpatialFilterPass) {
        std::memcpy(&frame.second, std::get<rg::binding::Constants>(record.bindings.front()).bytes.data() + 540, 4);
      }
    }
    seen.push_back(frame);
  };
  for (int frame = 0; frame < 2; ++frame) ASSERT_FALSE(run_frame(frame == 0).reflections.empty());
  EXPECT_EQ(seen, (std::vector<std::pair<std::ptrdiff_t, std::uint32_t>>{{9, 1}, {2, 0}}));
}

// The accumulation keeps the running mean of a still scene's traced radiance
// at full resolution, with the number of frames in its fourth channel.
TEST_F(ReflectionsGpuTest, AccumulationAveragesTheTracedRadianceOverFrames) {
  kAccumulate.set(true);
  Frame frame;
  for (int n = 0; n < 2; ++n) frame = run_frame(n == 0);
  ASSERT_FALSE(frame.reflections.empty());
  ASSERT_FALSE(frame.incoming.empty());
  const std::uint64_t pitch =
      api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat).aligned_row_pitch(kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      glm::vec4 texel;
      std::memcpy(&texel, frame.reflections.data() + y * pitch + x * 16, 16);
      ASSERT_EQ(texel.w, 2.0f) << x << ", " << y;
      ASSERT_TRUE(near(glm::vec3(texel), rgb_at(frame.incoming, kTraced, x / 2, y / 2), 1e-5f)) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace tavik_ray_traced_reflections
