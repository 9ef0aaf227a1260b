// The water renderer's three passes at 64×64 on lavapipe (validation and its
// synchronization checks on). The camera looks down at a water quad of two
// triangles, placed by its node's transform, with a box standing on a plane
// at y = 0; the top-level structure holds the box and the plane. The water
// visibility buffer names the quad's node, mesh part and triangle where a
// CPU ray cast meets it, and the water depth is the hit's; the quad's mesh
// records are bound as the scene's are. Flat at y = 0: reflection rays traced
// inline and by the ray-tracing pipeline, at half and at full resolution,
// hit what a CPU ray cast from the same surface points hits, at the same
// distance; hits reflect the lit scene, misses the sky cubemap. Tilted and
// folded, with vertex normals leaning apart: the normals pass gives back the
// CPU's face normal and its interpolated vertex normal in the face's tangent
// frame. In both, the shaded output equals a CPU evaluation of the shading
// about the CPU's shading normal from the traced reflections, upsampled by a
// cubic B-spline weighed over the water's plane and normal where they are
// traced at half resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_procedural_textures/testing/generate.hpp"
#include "tavik_procedural_textures/testing/wave_settings.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_water_api/testing/scoped_transmittance.hpp"
#include "tavik_water_api/toggles.hpp"
#include "tavik_water_renderer/toggles.hpp"
#include "tavik_water_renderer/water_renderer.hpp"
#include "water_frame.hpp"

namespace tavik_water_renderer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace vb = tavik_visibility_buffer;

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

// Away from 0, so that reading the wrong record, part or triangle shows.
constexpr std::uint32_t kNode = 3;
constexpr std::uint32_t kPart = 2;
constexpr std::uint32_t kFirstIndex = 6;
constexpr std::uint32_t kFirstVertex = 4;

// The mesh archives' normal: x, y, z as 10-bit signed normalised integers from
// bit 0 up, then a 2-bit sign (+1).
std::uint32_t pack_normal(glm::vec3 n) {
  std::uint32_t word = 1u << 30;
  for (int k = 0; k < 3; ++k) {
    const auto scaled = static_cast<std::int32_t>(std::lround(std::clamp(n[k], -1.0f, 1.0f) * 511.0f));
    word |= (static_cast<std::uint32_t>(scaled) & 0x3FFu) << (10 * k);
  }
  return word;
}
// The normal as the kernels read the packed word back.
glm::vec3 quantized(glm::vec3 n) {
  return glm::max(glm::round(glm::clamp(n, -1.0f, 1.0f) * 511.0f) / 511.0f, glm::vec3(-1.0f));
}

// The water's mesh: a square in local x-z (its corner 3 lifted by `fold`),
// two triangles wound so their face normals point up in local space (down
// where `clockwise`), each corner's vertex normal leaning away from the
// centre by `lean`; placed by `world`.
struct WaterSurface {
  glm::mat4 world{1.0f};
  float fold = 0.0f;
  float lean = 0.0f;

  // Wound as the cook stores faces, clockwise about their vertex normals, where set.
  bool clockwise = false;

  static constexpr std::array<std::array<int, 3>, 2> kTriangles{std::array<int, 3>{0, 2, 1},
                                                                std::array<int, 3>{0, 3, 2}};
  std::array<int, 3> triangle(std::size_t t) const {
    std::array<int, 3> corners = kTriangles[t];
    if (clockwise) std::swap(corners[1], corners[2]);
    return corners;
  }
  glm::vec3 corner(int c) const {
    const std::array<glm::vec3, 4> corners{glm::vec3{-1, 0, -1}, glm::vec3{1, 0, -1}, glm::vec3{1, 0, 1},
                                           glm::vec3{-1, fold, 1}};
    return corners[c];
  }
  glm::vec3 vertex_normal(int c) const {
    return glm::normalize(glm::vec3(0.0f, 1.0f, 0.0f) + lean * glm::vec3(corner(c).x, 0.0f, corner(c).z));
  }
  glm::vec3 world_corner(int c) const { return glm::vec3(world * glm::vec4(corner(c), 1.0f)); }
};

// Where a view ray meets the water: the point, the triangle, the face normal
// on the side the ray comes from and the interpolated vertex normal turned to
// that side, both in world space.
struct WaterHit {
  glm::vec3 point{0.0f};
  std::uint32_t triangle = 0;
  glm::vec3 geometric{0.0f};
  glm::vec3 shading{0.0f};
};

std::optional<WaterHit> cast_water(const WaterSurface& surface, glm::vec3 origin, glm::vec3 direction) {
  const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(surface.world)));
  std::optional<WaterHit> nearest;
  float nearest_t = 0.0f;
  for (std::uint32_t t = 0; t < WaterSurface::kTriangles.size(); ++t) {
    const std::array<int, 3> c = surface.triangle(t);
    const glm::vec3 p0 = surface.world_corner(c[0]);
    const glm::vec3 e1 = surface.world_corner(c[1]) - p0;
    const glm::vec3 e2 = surface.world_corner(c[2]) - p0;
    const glm::vec3 q = glm::cross(direction, e2);
    const float det = glm::dot(e1, q);
    if (std::fabs(det) < 1e-9f) continue;
    const glm::vec3 s = origin - p0;
    const glm::vec2 bary = glm::vec2(glm::dot(s, q), glm::dot(direction, glm::cross(s, e1))) / det;
    const float distance = glm::dot(e2, glm::cross(s, e1)) / det;
    if (bary.x < 0.0f || bary.y < 0.0f || bary.x + bary.y > 1.0f || distance <= 0.0f) continue;
    if (nearest && distance >= nearest_t) continue;
    const glm::vec3 local = (1.0f - bary.x - bary.y) * quantized(surface.vertex_normal(c[0])) +
                            bary.x * quantized(surface.vertex_normal(c[1])) +
                            bary.y * quantized(surface.vertex_normal(c[2]));
    // The face normal on the side the ray comes from, and the vertex normal on its side.
    glm::vec3 face = glm::normalize(glm::cross(e1, e2));
    if (glm::dot(face, direction) > 0.0f) face = -face;
    const glm::vec3 shading = glm::normalize(normal_matrix * local);
    nearest = WaterHit{origin + distance * direction, t, face, glm::dot(shading, face) < 0.0f ? -shading : shading};
    nearest_t = distance;
  }
  return nearest;
}

// The flat water: the square scaled to 100 × 100 at y = 0.
WaterSurface flat_water() { return {glm::scale(glm::mat4(1.0f), glm::vec3(50.0f, 1.0f, 50.0f)), 0.0f, 0.0f}; }
// Turned 30° about x (towards the camera) and 20° about z, folded and with leaning vertex normals.
WaterSurface tilted_water() {
  const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, 0.1f, -1.0f)) *
                          glm::rotate(glm::mat4(1.0f), glm::radians(20.0f), glm::vec3(0, 0, 1)) *
                          glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(1, 0, 0)) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(1.2f, 1.0f, 1.4f));
  return {world, 0.3f, 0.35f};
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
  std::optional<WaterHit> water_at(const WaterSurface& surface, std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kSize * 2.0f};
    const glm::vec4 far = clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
    return cast_water(surface, kEye, glm::normalize(glm::vec3(far) / far.w - kEye));
  }
  float reversed_depth(glm::vec3 point) const {
    const glm::vec4 clip = world_to_clip * glm::vec4(point, 1.0f);
    return clip.z / clip.w;
  }
  // The distance of `point` from the eye along the view axis.
  float view_depth(glm::vec3 point) const { return (world_to_view * glm::vec4(point, 1.0f)).z; }
};

// R11G11B10 of a colour whose channels are powers of two from 2^-14 up: each
// a biased exponent (bias 15) and no mantissa bits.
std::uint32_t power_of_two_word(glm::vec3 c) {
  const auto exponent = [](float v) { return static_cast<std::uint32_t>(std::lround(std::log2(v)) + 15); };
  return (exponent(c.r) << 6) | ((exponent(c.g) << 6) << 11) | ((exponent(c.b) << 5) << 22);
}

// A straight edge across the bed at z = `z`: nearer the camera (z above it)
// the bed keeps its height, past it the bed lies at `beyond_height`; nearer
// still, from `bank_z` on, a bank stands `bank_height` out of the water.
// Where `wall_z` lies nearer than `z`, a wall stands on the bed from `z` to
// `wall_z`, its top at `wall_top`. The frame shows each part in its own colour
// (powers of two, exact in R11G11B10).
struct BedEdge {
  float z = 0.0f;
  float beyond_height = 0.0f;
  float bank_z = 1e30f;
  float bank_height = 0.3f;
  float wall_z = -1e30f;
  float wall_top = 0.0f;
  glm::vec3 near_colour{0.25f, 0.5f, 0.125f};
  glm::vec3 beyond_colour{1.0f, 0.125f, 0.5f};
  glm::vec3 bank_colour{0.125f, 1.0f, 0.25f};
  glm::vec3 wall_colour{0.0625f, 0.25f, 1.0f};

  bool has_wall() const { return wall_z > z; }
};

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

  // The water under pixel (x, y), unless a bank standing out of it hides it there.
  std::optional<WaterHit> water_at(std::uint32_t x, std::uint32_t y) const {
    std::optional<WaterHit> water = view_.water_at(surface_, x, y);
    const std::optional<glm::vec3> bed = water ? bed_at(pixel_ray(x, y)) : std::nullopt;
    if (bed && glm::length(*bed - kEye) < glm::length(water->point - kEye)) return std::nullopt;
    return water;
  }
  // The water's reversed depth at pixel (x, y); 0 where there is none.
  float depth_at(std::uint32_t x, std::uint32_t y) const {
    const std::optional<WaterHit> water = water_at(x, y);
    return water ? view_.reversed_depth(water->point) : 0.0f;
  }

  // Where the ray from `origin` along `direction` meets the bed (its level
  // part, past an edge the part beyond, before a bank the bank, a wall's top
  // and the face it turns to the eye), if there is a bed and the ray meets
  // it: the nearest of the parts' planes met within the part. The rays come
  // down from above and head away from the bank and towards the part beyond,
  // so they meet no other step's side.
  std::optional<glm::vec3> bed_at(glm::vec3 origin, glm::vec3 direction) const {
    if (!bed_ || direction.y >= 0.0f) return std::nullopt;
    struct Part {
      float height, from_z, to_z;
    };
    std::vector<Part> parts{{*bed_, -1e30f, 1e30f}};
    if (edge_) {
      parts = {{edge_->beyond_height, -1e30f, edge_->z},
               {*bed_, edge_->z, edge_->bank_z},
               {edge_->bank_height, edge_->bank_z, 1e30f}};
      if (edge_->has_wall()) {
        parts[1].from_z = edge_->wall_z;
        parts.push_back({edge_->wall_top, edge_->z, edge_->wall_z});
      }
    }
    std::optional<glm::vec3> nearest;
    float nearest_t = 1e30f;
    if (edge_ && edge_->has_wall() && direction.z < 0.0f) {
      const float t = (edge_->wall_z - origin.z) / direction.z;
      const glm::vec3 point = origin + direction * t;
      if (t > 0.0f && point.y >= *bed_ && point.y <= edge_->wall_top) {
        nearest = point;
        nearest_t = t;
      }
    }
    for (const Part& part : parts) {
      const float t = (part.height - origin.y) / direction.y;
      const glm::vec3 point = origin + direction * t;
      if (t > 0.0f && t < nearest_t && point.z >= part.from_z && point.z < part.to_z) {
        nearest = point;
        nearest_t = t;
      }
    }
    return nearest;
  }
  std::optional<glm::vec3> bed_at(glm::vec3 direction) const { return bed_at(kEye, direction); }
  // The frame's colour of the bed at `point`; kScene without an edge.
  glm::vec3 bed_colour(glm::vec3 point) const {
    if (!edge_) return kScene;
    if (point.z >= edge_->bank_z) return edge_->bank_colour;
    if (edge_->has_wall() && point.z >= edge_->z && point.z <= edge_->wall_z + 1e-4f && point.y > *bed_ + 1e-4f) {
      return edge_->wall_colour;
    }
    return point.z >= edge_->z ? edge_->near_colour : edge_->beyond_colour;
  }
  // The unit view ray through pixel (x, y)'s centre.
  glm::vec3 pixel_ray(std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kSize * 2.0f};
    const glm::vec4 far = view_.clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
    return glm::normalize(glm::vec3(far) / far.w - kEye);
  }
  // The frame's reversed depth without the water at pixel (x, y): the bed's; 0 without one.
  float scene_depth_at(std::uint32_t x, std::uint32_t y) const {
    const std::optional<glm::vec3> bed = bed_at(pixel_ray(x, y));
    return bed ? view_.reversed_depth(*bed) : 0.0f;
  }
  // The frame's colour without the water at pixel (x, y): the bed's where the pixel shows it.
  glm::vec3 scene_colour_at(std::uint32_t x, std::uint32_t y) const {
    const std::optional<glm::vec3> bed = bed_at(pixel_ray(x, y));
    return bed ? bed_colour(*bed) : kScene;
  }

  // Reached through their bindless handles only, as the world's mesh buffers are.
  template <class T>
  std::shared_ptr<api::Buffer> device_buffer(const char* name, const std::vector<T>& data) {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(data)));
  }

  // The quad's vertex buffers and the records naming them, as the scene's mesh slots hold them.
  void make_mesh() {
    // Indices and vertices start with unrelated entries that the part's first index skips.
    std::vector<std::uint32_t> indices{1, 2, 3, 3, 2, 1};
    for (std::size_t t = 0; t < WaterSurface::kTriangles.size(); ++t) {
      for (const int c : surface_.triangle(t)) indices.push_back(kFirstVertex + static_cast<std::uint32_t>(c));
    }
    std::vector<float> positions(3 * kFirstVertex, 7.0f);
    std::vector<std::uint32_t> normals(kFirstVertex, pack_normal(glm::vec3(0.0f, -1.0f, 0.0f)));
    for (int c = 0; c < 4; ++c) {
      const glm::vec3 p = surface_.corner(c);
      positions.insert(positions.end(), {p.x, p.y, p.z});
      normals.push_back(pack_normal(surface_.vertex_normal(c)));
    }
    index_buffer_ = device_buffer("Water indices", indices);
    position_buffer_ = device_buffer("Water positions", positions);
    normal_buffer_ = device_buffer("Water normals", normals);
    // Part records: material, first index, index count; the nodes' "MeshData pointers".
    mesh_parts_.assign(3 * (kPart + 1), 0);
    mesh_parts_[3 * kPart + 1] = kFirstIndex;
    mesh_parts_[3 * kPart + 2] = 6;
    mesh_data_.assign(6 * (kNode + 1), 0xFFFFFFFF);
    mesh_data_[6 * kNode] = index_buffer_->render_handle().raw();
    mesh_data_[6 * kNode + 1] = position_buffer_->render_handle().raw();
    mesh_data_[6 * kNode + 2] = normal_buffer_->render_handle().raw();
    transforms_.assign(16 * (kNode + 1), 0.0f);
    std::memcpy(&transforms_[16 * kNode], &surface_.world[0][0], 64);
    inverse_transposes_.assign(9 * (kNode + 1), 0.0f);
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(surface_.world)));
    std::memcpy(&inverse_transposes_[9 * kNode], &normal_matrix[0][0], 36);
  }

  void make_inputs() {
    make_mesh();
    visibility_ = texture_from_texels(
        "Water - Visibility buffer indices", texture_desc(api::TextureFormat::R16g16b16a16Uint),
        [&](std::uint32_t x, std::uint32_t y) {
          const std::optional<WaterHit> water = water_at(x, y);
          return bytes_of(water ? vb::encode_texel({kNode, kPart, water->triangle}) : vb::VbufferChannels{});
        });
    previous_ = texture_from_texels(
        "Depth", texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) { return bytes_of(scene_depth_at(x, y)); });
    // The upload path fills colour aspects only, so the depth target comes as the R32 float it holds.
    depth_ = texture_from_texels(
        "Water - Depth Target",
        texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
        [&](std::uint32_t x, std::uint32_t y) { return bytes_of(depth_at(x, y)); });
    scene_ = texture_from_texels(
        "Compositing target: Part 1", texture_desc(api::TextureFormat::R11g11b10Ufloat),
        [&](std::uint32_t x, std::uint32_t y) { return bytes_of(power_of_two_word(scene_colour_at(x, y))); });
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
    std::array<float, 10> disk{};
    std::copy(sun_.begin(), sun_.end(), disk.begin() + 1);
    const tavik_sky::SkyResources sky{
        .cubemap = graph.import_texture(cubemap_),
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
    const auto from = [&](const char* name, const auto& data) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span(data));
    };
    const auto small = [&](const char* name) { return from(name, std::vector<std::uint32_t>(16, 0)); };
    const mb::RenderGraphMeshBindings mesh{
        mb::MeshSlots{from("Mesh parts", mesh_parts_), small("Node mesh part offsets"), small("Node selected LOD"),
                      from("MeshData pointers", mesh_data_), from("Previous MeshData pointers", mesh_data_),
                      std::nullopt, std::nullopt, std::nullopt}};
    const mb::SceneBufferBindings transforms{from("World transforms", transforms_),
                                             from("Inverse transposes", inverse_transposes_), std::nullopt};
    WaterRenderInputs inputs;
    if (materials_) {
      inputs.scene_bindings.bind_to_pass = [&from, this](rg::PassBuilder builder) {
        return std::move(builder).read(from("Scene materials", *materials_));
      };
      inputs.material_model = model_;
    }
    inputs.mesh_bindings = &mesh;
    inputs.scene_transforms = &transforms;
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
  // The traced reflection the shading mixes in at water pixel (x, y): traced
  // at half resolution, the 4 × 4 traced pixels around it by the weights of a
  // cubic B-spline, each scaled down to nothing as the water it was traced
  // from lies off the pixel's plane (0.02 of the pixel's distance from the
  // eye) or its face normal turns from the pixel's (0.1 off a cosine of 1),
  // or where none is near the one nearest the plane alone; traced at full
  // resolution, its own.
  glm::vec3 upsampled_reflection(const Frame& frame, std::uint32_t x, std::uint32_t y) const {
    const std::optional<WaterHit> own = water_at(x, y);
    if (!own) return glm::vec3(0.0f);
    if (frame.shift == 0) return rgb_at(frame.reflection, frame.traced, x, y);
    const glm::vec2 at = glm::vec2(float(x), float(y)) / 2.0f;
    const glm::ivec2 base{int(std::floor(at.x)), int(std::floor(at.y))};
    const glm::vec2 f = at - glm::vec2(base);
    const auto spline = [](float t) {
      const float g = 1.0f - t;
      return std::array<float, 4>{g * g * g / 6.0f, ((3.0f * t - 6.0f) * t * t + 4.0f) / 6.0f,
                                  (((-3.0f * t + 3.0f) * t + 3.0f) * t + 1.0f) / 6.0f, t * t * t / 6.0f};
    };
    const std::array<float, 4> wx = spline(f.x), wy = spline(f.y);
    const float reach = glm::length(own->point - kEye);
    std::array<glm::uvec2, 16> texels{};
    std::array<float, 16> weights{};
    float total = 0.0f, closest_gap = 1e30f;
    std::size_t closest = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      const glm::ivec2 corner{int(i & 3), int(i >> 2)};
      texels[i] = glm::uvec2(glm::clamp(base + corner - 1, glm::ivec2(0), glm::ivec2(int(frame.traced) - 1)));
      const float weight = wx[corner.x] * wy[corner.y];
      if (weight <= 0.0f) continue;
      const glm::uvec2 from = glm::min(texels[i] * 2u, glm::uvec2(kSize - 1));
      const std::optional<WaterHit> traced = water_at(from.x, from.y);
      const float gap = traced ? std::fabs(glm::dot(traced->point - own->point, own->geometric)) / reach : 1e30f;
      const float turn = traced ? 1.0f - glm::dot(traced->geometric, own->geometric) : 1.0f;
      if (gap < closest_gap) {
        closest_gap = gap;
        closest = i;
      }
      weights[i] = weight * std::clamp(1.0f - gap / 0.02f, 0.0f, 1.0f) * std::clamp(1.0f - turn / 0.1f, 0.0f, 1.0f);
      total += weights[i];
    }
    glm::vec3 sum{0.0f};
    for (std::size_t i = 0; i < 16; ++i) {
      const float weight = total > 0.0f ? weights[i] / total : (i == closest ? 1.0f : 0.0f);
      sum += weight * rgb_at(frame.reflection, frame.traced, texels[i].x, texels[i].y);
    }
    return sum;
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

  // Where the view refracted at `surface` about its shading normal meets the bed, cast on the CPU.
  std::optional<glm::vec3> refracted_hit(const WaterHit& surface) const {
    return bed_at(surface.point, glm::refract(glm::normalize(surface.point - kEye), surface.shading, 1.0f / 1.333f));
  }
  // Where the refracted view at `surface` first passes out of the eye's
  // sight on its way down to the bed (of 256 points along it): what the eye
  // sees there instead, and how far behind that the point lies along the
  // view axis; none where the eye sees it the whole way.
  struct Cover {
    glm::vec3 sight{0.0f};
    float behind = 0.0f;
  };
  std::optional<Cover> first_cover(const WaterHit& surface) const {
    const std::optional<glm::vec3> bed = refracted_hit(surface);
    if (!bed) return std::nullopt;
    for (int i = 1; i <= 256; ++i) {
      const glm::vec3 point = glm::mix(surface.point, *bed, float(i) / 256.0f);
      const std::optional<glm::vec3> sight = bed_at(glm::normalize(point - kEye));
      if (sight && glm::length(*sight - kEye) < glm::length(point - kEye) - 1e-3f) {
        return Cover{*sight, view_.view_depth(point) - view_.view_depth(*sight)};
      }
    }
    return std::nullopt;
  }
  // How much the frame's depth along the view axis changes from the texel
  // showing `point` to its neighbours showing the same part of the bed, at most.
  float depth_slope_at(glm::vec3 point) const {
    const glm::vec4 clip = view_.world_to_clip * glm::vec4(point, 1.0f);
    const glm::ivec2 texel(
        glm::floor(glm::vec2(clip.x / clip.w * 0.5f + 0.5f, 0.5f - clip.y / clip.w * 0.5f) * float(kSize)));
    const auto seen = [&](glm::ivec2 t) {
      const glm::uvec2 at(glm::clamp(t, glm::ivec2(0), glm::ivec2(kSize - 1)));
      return bed_at(pixel_ray(at.x, at.y));
    };
    const std::optional<glm::vec3> centre = seen(texel);
    float slope = 0.0f;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const std::optional<glm::vec3> there = seen(texel + glm::ivec2(dx, dy));
        if (centre && there && bed_colour(*there) == bed_colour(*centre)) {
          slope = std::max(slope, std::fabs(view_.view_depth(*there) - view_.view_depth(*centre)));
        }
      }
    }
    return slope;
  }

  // The thickness a surface of the frame is taken to have behind its depth
  // (the shading kernel's): a view passing behind a surface below the water
  // by less meets it, by more goes on under it.
  static constexpr float kThickness = 0.25f;
  // What the view refracted at `surface` shows of the frame (`shown`): the
  // bed where it meets it, if on screen and in the eye's sight all the way
  // down; where it first passes out of sight behind a surface below the
  // water, that surface if it lies behind it then by under half the
  // thickness. Nothing where it lies behind it by over one and a half times
  // the thickness and three times the surface's depth step from texel to
  // texel: it goes on under it, and the texel under the pixel stands in
  // (`passes`); nothing either where it passes behind a surface above the
  // water or meets the bed off screen. In between (`unsure`) the frame's
  // texels and the march's steps may take it either way.
  struct Refracted {
    std::optional<glm::vec3> shown;
    bool passes = false;
    bool unsure = false;
  };
  Refracted refracted_view(const WaterHit& surface) const {
    const std::optional<glm::vec3> bed = refracted_hit(surface);
    if (!bed) return {};
    if (const std::optional<Cover> cover = first_cover(surface)) {
      if (cover->sight.y >= 0.0f) return {};
      const float slope = depth_slope_at(cover->sight);
      if (cover->behind < 0.5f * kThickness) return {cover->sight};
      if (cover->behind > 1.5f * kThickness + 3.0f * slope) return {std::nullopt, true};
      return {std::nullopt, false, true};
    }
    const glm::vec4 clip = view_.world_to_clip * glm::vec4(*bed, 1.0f);
    if (clip.w <= 0.0f || glm::any(glm::greaterThan(glm::abs(glm::vec2(clip) / clip.w), glm::vec2(1.0f)))) {
      return {};
    }
    return {bed};
  }
  // What the view refracted at `surface` meets in the frame, if the frame shows it.
  std::optional<glm::vec3> refracted_bed(const WaterHit& surface) const { return refracted_view(surface).shown; }

  // The shading kernel's formula on the CPU about the surface's shading
  // normal, from the traced reflection: the bed the refracted view meets (or,
  // where the frame does not show that, the one under the pixel) dimmed over the
  // refracted path down to it and the sun's path down to it (straight, at a
  // cosine of at least 0.1), or the scene dimmed over one transmittance
  // distance's depth where nothing lies behind.
  glm::vec3 shaded_reference(const WaterHit& surface, glm::vec3 reflected) const {
    const glm::vec3 to_eye = glm::normalize(kEye - surface.point);
    const float cos_i = std::clamp(glm::dot(surface.shading, to_eye), 0.0f, 1.0f);
    const float fresnel = 0.02f + 0.98f * std::pow(1.0f - cos_i, 5.0f);
    const float sin_t = std::sqrt(std::max(1.0f - cos_i * cos_i, 0.0f)) / 1.333f;
    const float cos_t = std::sqrt(std::max(1.0f - sin_t * sin_t, 1e-4f));
    const std::array<float, 3> c = tavik_water_api::kWaterTransmittanceColor.get();
    const float distance = tavik_water_api::kWaterTransmittanceAtDistance.get();
    float crossed = 1.0f / cos_t;
    std::optional<glm::vec3> bed = refracted_bed(surface);
    if (!bed) bed = bed_at(-to_eye);
    const glm::vec3 behind = bed ? bed_colour(*bed) : kScene;
    if (bed && glm::length(*bed - kEye) > glm::length(surface.point - kEye)) {
      const float below = std::max(glm::dot(surface.point - *bed, surface.geometric), 0.0f);
      const glm::vec3 sun(sun_[0], sun_[1], sun_[2]);
      const float cos_sun =
          std::max(glm::dot(sun, sun) > 0.0f ? glm::dot(glm::normalize(sun), surface.geometric) : 0.0f, 0.1f);
      crossed = below * (1.0f / cos_t + 1.0f / cos_sun) / distance;
    }
    const glm::vec3 transmitted = behind * glm::pow(glm::vec3(c[0], c[1], c[2]), glm::vec3(crossed));
    return glm::mix(transmitted, reflected, fresnel);
  }

  static bool near(glm::vec3 a, glm::vec3 b, float relative) {
    return glm::all(glm::lessThanEqual(glm::abs(a - b), relative * glm::max(glm::abs(b), glm::vec3(1e-3f))));
  }

  // The scene's material buffer (the water's record at its part's slot) and
  // the model the inputs name; none: no scene bindings and no model.
  std::optional<std::vector<std::uint32_t>> materials_;
  std::optional<tavik_material_api::MaterialModel> model_;

  View view_;
  WaterSurface surface_ = flat_water();
  // The height of a level bed the frame's depth holds under the water; none: the depth holds nothing.
  std::optional<float> bed_;
  // An edge across that bed and a bank before it; none: the bed is level and shows as kScene.
  std::optional<BedEdge> edge_;
  // The sky disk's direction towards the sun; none (zero) unless a test lights the bed.
  std::array<float, 3> sun_{};
  std::shared_ptr<api::Buffer> index_buffer_, position_buffer_, normal_buffer_;
  std::vector<std::uint32_t> mesh_parts_, mesh_data_;
  std::vector<float> transforms_, inverse_transposes_;
  std::vector<Triangle> triangles_ = scene_triangles();
  rg::gpu_testing::TriangleTlas triangle_scene_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::Texture> visibility_, previous_, depth_, scene_, cubemap_;

  void check_reflections(const Frame& frame);
  void check_shading(const Frame& frame);
};

// The geometric normal in the water's tangent frame as the shading kernel builds it.
void tangent_frame(glm::vec3 geometric, glm::vec3& tangent, glm::vec3& bitangent) {
  tangent =
      std::fabs(geometric.y) < 0.999f ? glm::normalize(glm::cross(geometric, glm::vec3(0, 1, 0))) : glm::vec3(1, 0, 0);
  bitangent = glm::cross(geometric, tangent);
}

glm::vec3 decode_octahedron(glm::vec2 e) {
  glm::vec3 n(e, 1.0f - std::fabs(e.x) - std::fabs(e.y));
  if (n.z < 0.0f) {
    const glm::vec2 folded =
        (1.0f - glm::abs(glm::vec2(n.y, n.x))) * glm::vec2(n.x >= 0.0f ? 1.0f : -1.0f, n.y >= 0.0f ? 1.0f : -1.0f);
    n.x = folded.x;
    n.y = folded.y;
  }
  return glm::normalize(n);
}

// Covered pixels: the geometric normal decodes to the CPU's face normal on
// the side seen, and the tangent-space shading normal tilts it onto the CPU's
// interpolated vertex normal turned to that side, each within 1e-3; elsewhere both are zero. The shading
// reads them: its output is the CPU's shading about that normal.
TEST_F(WaterGpuTest, TheNormalsAreTheWaterTrianglesAndTheShadingFollowsThem) {
  struct Case {
    const char* name;
    WaterSurface surface;
  };
  WaterSurface clockwise = flat_water();
  clockwise.clockwise = true;
  // Mirrored in y: the same flat triangles, their leaning vertex normals turned down, away from the eye.
  WaterSurface mirrored = flat_water();
  mirrored.world = glm::scale(mirrored.world, glm::vec3(1.0f, -1.0f, 1.0f));
  mirrored.lean = 0.35f;
  for (const Case& c : {Case{"flat", flat_water()}, Case{"tilted and folded", tilted_water()},
                        Case{"flat, wound clockwise as cooked", clockwise},
                        Case{"flat, mirrored, seen from the side its normals turn from", mirrored}}) {
    SCOPED_TRACE(c.name);
    surface_ = c.surface;
    make_inputs();
    const Frame frame = run_frame();
    ASSERT_FALSE(frame.geometric.empty());
    int covered = 0, wrong = 0;
    std::array<int, 2> per_triangle{};
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::optional<WaterHit> water = water_at(x, y);
        const glm::vec2 geometric = half2_at(frame.geometric, x, y);
        const glm::vec2 shading = half2_at(frame.shading, x, y);
        bool ok = true;
        if (!water) {
          ok = geometric == glm::vec2(0.0f) && shading == glm::vec2(0.0f);
        } else {
          ++covered;
          ++per_triangle[water->triangle];
          glm::vec3 tangent, bitangent;
          tangent_frame(water->geometric, tangent, bitangent);
          const glm::vec3 tilted = glm::normalize(water->geometric + tangent * shading.x + bitangent * shading.y);
          ok = glm::all(
                   glm::lessThanEqual(glm::abs(decode_octahedron(geometric) - water->geometric), glm::vec3(1e-3f))) &&
               glm::all(glm::lessThanEqual(glm::abs(tilted - water->shading), glm::vec3(1e-3f)));
        }
        if (!ok && ++wrong <= 5) {
          ADD_FAILURE() << x << ", " << y << ": geometric (" << geometric.x << ", " << geometric.y << "), shading ("
                        << shading.x << ", " << shading.y << ")"
                        << (water ? " on triangle " + std::to_string(water->triangle) : std::string(" dry"));
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // Both triangles and dry pixels show.
    EXPECT_GT(per_triangle[0], 100);
    EXPECT_GT(per_triangle[1], 100);
    EXPECT_LT(covered, int(kSize * kSize) - 100);
    check_shading(frame);
  }
}

TEST_F(WaterGpuTest, InlineAndPipelineReflectionsHitWhatACpuRayCastHitsAndShadeLikeTheCpu) {
  for (const bool half_resolution : {true, false}) {
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline" : "pipeline") + (half_resolution ? ", half" : ", full"));
      kTraceWithRayQuery.set(inline_tracing);
      kHalfResolutionTracing.set(half_resolution);
      const Frame frame = run_frame();
      check_reflections(frame);
      check_shading(frame);
    }
  }
}

void WaterGpuTest::check_reflections(const Frame& frame) {
  ASSERT_FALSE(frame.reflection.empty());
  int hits = 0, misses = 0, dry = 0, skipped = 0;
  for (std::uint32_t y = 0; y < frame.traced; ++y) {
    for (std::uint32_t x = 0; x < frame.traced; ++x) {
      const std::optional<WaterHit> surface = water_at(x << frame.shift, y << frame.shift);
      const glm::vec3 reflected = rgb_at(frame.reflection, frame.traced, x, y);
      const float t = hit_t_at(frame.hit_t, frame.traced, x, y);
      if (!surface) {
        EXPECT_EQ(t, -1.0f) << x << ", " << y;
        EXPECT_EQ(reflected, glm::vec3(0.0f)) << x << ", " << y;
        ++dry;
        continue;
      }
      const glm::vec3 direction = glm::reflect(glm::normalize(surface->point - kEye), surface->geometric);
      const rg::gpu_testing::RayHit expected =
          rg::gpu_testing::cast_ray(triangles_, surface->point + surface->geometric * 1e-3f, direction);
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
}

void WaterGpuTest::check_shading(const Frame& frame) {
  ASSERT_FALSE(frame.shaded.empty());
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::optional<WaterHit> surface = water_at(x, y);
      const glm::vec3 shaded = rgb_at(frame.shaded, kSize, x, y);
      const glm::vec3 expected =
          surface ? shaded_reference(*surface, upsampled_reflection(frame, x, y)) : scene_colour_at(x, y);
      // Within one unit in the last place of the 5-bit blue mantissa.
      ASSERT_TRUE(near(shaded, expected, 0.035f))
          << x << ", " << y << ": " << shaded.x << " " << shaded.y << " " << shaded.z << " vs " << expected.x << " "
          << expected.y << " " << expected.z;
    }
  }
}

// A level bed under flat water, at two depths, under a sun 37° from the
// zenith: the scene seen through the water is dimmed by the transmittance
// colour over the length of the refracted view ray down to the bed and of
// the sun's ray down to it (the light lighting the bed came through the
// water), so the deeper bed shows darker and each channel by its own colour.
// A shading that takes one fixed layer of water whatever lies under it shows
// both beds alike and fails both; one that dims the view's path alone fails
// both too.
TEST_F(WaterGpuTest, TheSceneUnderTheWaterDimsByTheColourOverTheRefractedPathDownToIt) {
  const tavik_water_api::testing::ScopedTransmittance water({0.5f, 0.7f, 0.9f}, 0.6f);
  sun_ = {0.6f, 0.8f, 0.0f};
  for (const float depth : {0.15f, 1.5f}) {
    SCOPED_TRACE("the bed " + std::to_string(depth) + " m down");
    bed_ = -depth;
    make_inputs();
    check_shading(run_frame());
  }
  bed_.reset();
  sun_ = {};
}

// Flat water over a bed whose colour changes along a straight edge across
// the view, seen obliquely: each water pixel shows the bed where its view,
// refracted by Snell's law about the water's normal, meets it, and is dimmed
// over that path, so the edge shows where the refracted views cross it,
// within the texel either side that the frame's texels blur it by, and rows
// away from where the straight views meet it. By the shore, where the bed
// drops from 0.6 m to 3 m down at the shallows' edge, the views that pass
// straight over the drop onto the far, deep bed refract down onto the
// shallows and show their colour over their depth; next to the bank that
// stands out of the water in front, the views refract onto shallows the bank
// hides, and the march meets the bank, above the water: those pixels show
// the bed under them instead. Far off, where the frame's depth steps by
// metres from one texel to the next, the views still meet the deep bed (and
// its colour edge shows where they cross it). Where a thin wall stands on
// the bed, its top under the water, views refracted behind it pass behind
// its edge by more than a surface's thickness: no texel of the frame shows
// the bed they meet there, and they show the bed under them, not the wall
// (and likewise the views that pass behind the shallows' edge onto the deep
// bed). Views that pass behind an edge by about the thickness are not
// compared: the frame's texels may take them either way.
TEST_F(WaterGpuTest, TheWaterShowsTheBedWhereItsRefractedViewMeetsIt) {
  const tavik_water_api::testing::ScopedTransmittance water({0.8f, 0.9f, 0.95f}, 2.0f);
  sun_ = {0.6f, 0.8f, 0.0f};
  struct Case {
    const char* name;
    float height;
    BedEdge edge;
    int moved;      // at least this many pixels show what the straight view would not
    int fell_back;  // at least this many refract onto bed the bank hides
    int passed;     // at least this many pass behind a surface below the water, by more than its thickness
  };
  for (const Case& c : {Case{"a colour edge on a level bed", -0.5f, {.z = -2.0f, .beyond_height = -0.5f}, 100, 0, 0},
                        Case{"a colour edge far off on a deep bed, seen at a grazing angle",
                             -2.0f,
                             {.z = -12.0f, .beyond_height = -2.0f},
                             300,
                             0,
                             0},
                        Case{"the shallows' edge and the bank by the shore",
                             -0.6f,
                             {.z = -1.2f, .beyond_height = -3.0f, .bank_z = 1.2f, .bank_height = 0.2f},
                             150,
                             100,
                             200},
                        Case{"a thin wall standing on the bed",
                             -1.0f,
                             {.z = -1.1f, .beyond_height = -1.0f, .wall_z = -1.0f, .wall_top = -0.15f},
                             250,
                             0,
                             150}}) {
    SCOPED_TRACE(c.name);
    bed_ = c.height;
    edge_ = c.edge;
    make_inputs();
    const Frame frame = run_frame();
    ASSERT_FALSE(frame.shaded.empty());
    // The texel of the frame a bed point lies in, if it lies on screen a texel clear of its border.
    const auto texel_of = [&](glm::vec3 point) -> std::optional<glm::ivec2> {
      const glm::vec4 clip = view_.world_to_clip * glm::vec4(point, 1.0f);
      const glm::vec2 at = glm::vec2(clip.x / clip.w * 0.5f + 0.5f, 0.5f - clip.y / clip.w * 0.5f) * float(kSize);
      if (glm::any(glm::lessThan(at, glm::vec2(1.0f))) || glm::any(glm::greaterThan(at, glm::vec2(kSize - 1)))) {
        return std::nullopt;
      }
      return glm::ivec2(glm::floor(at));
    };
    // Whether the frame's texels about `texel` all show the same part of the bed: the march may stop in any of them.
    const auto uniform_about = [&](glm::ivec2 texel) {
      const std::optional<glm::vec3> centre = bed_at(pixel_ray(texel.x, texel.y));
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const glm::uvec2 t(texel + glm::ivec2(dx, dy));
          const std::optional<glm::vec3> there = bed_at(pixel_ray(t.x, t.y));
          if (there.has_value() != centre.has_value()) return false;
          if (there && (bed_colour(*there) != bed_colour(*centre) || std::fabs(there->y - centre->y) > 1e-3f)) {
            return false;
          }
        }
      }
      return true;
    };
    int compared = 0, moved = 0, fell_back = 0, passed = 0, blurred = 0, unsure = 0, wrong = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::optional<WaterHit> surface = water_at(x, y);
        if (!surface) continue;
        const std::optional<glm::vec3> straight = bed_at(pixel_ray(x, y));
        const std::optional<glm::vec3> hit = refracted_hit(*surface);
        ASSERT_TRUE(straight && hit) << x << ", " << y;
        const Refracted refracted = refracted_view(*surface);
        if (refracted.unsure) {
          ++unsure;
          continue;
        }
        // Within a texel of the screen's border the march may or may not fall
        // back to the pixel's own texel; a view passing behind a surface always does.
        const bool shown = refracted.shown.has_value();
        const std::optional<glm::ivec2> texel = texel_of(shown ? *refracted.shown : *hit);
        if (!refracted.passes && ((!texel && shown) || (texel && !uniform_about(*texel)))) {
          ++blurred;
          continue;
        }
        ++compared;
        const std::optional<Cover> cover = first_cover(*surface);
        if (cover && cover->sight.y >= 0.0f) ++fell_back;
        if (refracted.passes) ++passed;
        const glm::vec3 seen = shown ? *refracted.shown : *straight;
        if (bed_colour(seen) != bed_colour(*straight) || std::fabs(seen.y - straight->y) > 1e-3f) ++moved;
        const glm::vec3 shaded = rgb_at(frame.shaded, kSize, x, y);
        const glm::vec3 expected = shaded_reference(*surface, upsampled_reflection(frame, x, y));
        if (!near(shaded, expected, 0.035f) && ++wrong <= 5) {
          ADD_FAILURE() << x << ", " << y << ": " << shaded.x << " " << shaded.y << " " << shaded.z << " vs "
                        << expected.x << " " << expected.y << " " << expected.z;
        }
      }
    }
    std::printf(
        "%s: %d pixels compared, %d showing other than the straight view, %d behind the bank, %d passing "
        "behind a surface under the water, %d blurred, %d within the thickness's margin\n",
        c.name, compared, moved, fell_back, passed, blurred, unsure);
    EXPECT_EQ(wrong, 0) << "of " << compared;
    EXPECT_GT(moved, c.moved) << "of " << compared;
    EXPECT_GE(fell_back, c.fell_back) << "of " << compared;
    EXPECT_GE(passed, c.passed) << "of " << compared;
    // Most of the water is compared: blurred and unsure pixels are its edges and the edges of what stands on the bed.
    EXPECT_GT(compared, 1000);
    // The frame shows the bank, and the bank hides water.
    if (c.fell_back > 0) {
      EXPECT_EQ(scene_colour_at(kSize / 2, kSize - 1), c.edge.bank_colour);
    }
  }
  bed_.reset();
  edge_.reset();
  sun_ = {};
}

// A sheet of water across the reflection rays' way (an instance of mask
// 0x08, as the world masks water) above the scene: the rays pass through it
// and hit or miss what they do without it, in both tracing forms.
TEST_F(WaterGpuTest, ReflectionRaysPassThroughOtherWaterOnTheirWay) {
  constexpr float kHeight = 2.5f;
  const std::vector<Triangle> sheet{
      {glm::vec3{-50, kHeight, -50}, glm::vec3{50, kHeight, -50}, glm::vec3{50, kHeight, 50}},
      {glm::vec3{-50, kHeight, -50}, glm::vec3{50, kHeight, 50}, glm::vec3{-50, kHeight, 50}}};
  const std::array instances{rg::gpu_testing::TriangleInstance{.triangles = triangles_, .mask = 0x01},
                             rg::gpu_testing::TriangleInstance{.triangles = sheet, .mask = 0x08}};
  triangle_scene_ = rg::gpu_testing::build_triangle_tlas(device(), instances, "water under water");
  tlas_ = triangle_scene_.tlas;
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    check_reflections(run_frame());
  }
}

TEST_F(WaterGpuTest, WithSceneTracingOffEveryWaterPixelReflectsTheSky) {
  kTraceScene.set(false);
  const Frame frame = run_frame();
  ASSERT_FALSE(frame.reflection.empty());
  for (std::uint32_t y = 0; y < frame.traced; ++y) {
    for (std::uint32_t x = 0; x < frame.traced; ++x) {
      if (!water_at(x << frame.shift, y << frame.shift)) continue;
      EXPECT_TRUE(near(rgb_at(frame.reflection, frame.traced, x, y), kSky, 0.02f)) << x << ", " << y;
      EXPECT_EQ(hit_t_at(frame.hit_t, frame.traced, x, y), -1.0f) << x << ", " << y;
    }
  }
}

// ---- The water's material and its normal map ------------------------------

namespace ms = tavik_material_system;
namespace ww = tavik_material_weidlich_wilkie;
namespace ds = tavik_material_diffuse_specular;
using tavik_material_api::MaterialModel;

// A normal map of two 8-bit channels, 64 × 64, smooth and tiling: the
// tangent-space x and y of a normal that sways along both map axes.
constexpr std::uint32_t kMapSize = 64;
struct SwayMap {
  float amplitude = 0.0f;  // of x and y in [-1, 1]; 0: the flat map
  std::array<std::uint8_t, 2> texel(std::uint32_t x, std::uint32_t y) const {
    constexpr float kTau = 6.28318530717959f;
    const float sx = amplitude * std::sin(kTau * float(x) / kMapSize);
    const float sy = amplitude * std::cos(kTau * 2.0f * float(y) / kMapSize);
    const auto unorm = [](float v) { return static_cast<std::uint8_t>(std::lround((v * 0.5f + 0.5f) * 255.0f)); };
    return {unorm(sx), unorm(sy)};
  }
  // The map at `uv` as a linear repeating sampler reads it, channels in [0, 1].
  glm::vec2 sample(glm::vec2 uv) const {
    const glm::vec2 at = uv * float(kMapSize) - 0.5f;
    const glm::vec2 base = glm::floor(at);
    const glm::vec2 w = at - base;
    const auto wrapped = [](float i) {
      const int n = int(kMapSize);
      return std::uint32_t(((int(i) % n) + n) % n);
    };
    const auto value = [&](float dx, float dy) {
      const std::array<std::uint8_t, 2> t = texel(wrapped(base.x + dx), wrapped(base.y + dy));
      return glm::vec2(t[0], t[1]) / 255.0f;
    };
    return glm::mix(glm::mix(value(0, 0), value(1, 0), w.x), glm::mix(value(0, 1), value(1, 1), w.x), w.y);
  }
};

// The shading normal of water hit `w` under map `map` (none: no map is read):
// the map's tangent-space normal, its z rebuilt from x and y, about the
// interpolated vertex normal, the map's axes along the water's tangent frame
// and a tile of it 32 units wide.
glm::vec3 mapped_normal(const WaterHit& w, const SwayMap* map) {
  if (map == nullptr) return w.shading;
  glm::vec3 tangent, bitangent;
  tangent_frame(w.geometric, tangent, bitangent);
  const glm::vec2 uv = glm::vec2(glm::dot(w.point, tangent), glm::dot(w.point, bitangent)) / 32.0f;
  const glm::vec2 xy = map->sample(uv) * 2.0f - 1.0f;
  const glm::vec3 ts(xy, std::sqrt(std::max(1.0f - glm::dot(xy, xy), 0.0f)));
  const glm::vec3 t = glm::normalize(tangent - w.shading * glm::dot(w.shading, tangent));
  const glm::vec3 b = glm::cross(w.shading, t);
  return glm::normalize(t * ts.x + b * ts.y + w.shading * ts.z);
}

// The water's record as its model packs it after the material override that
// makes its normal map procedural, the procedural map being the texture of
// bindless index `map`.
std::vector<std::uint32_t> water_record(MaterialModel model, std::uint32_t map) {
  tavik_material_api::MaterialOverride procedural;
  procedural.name = "water";
  procedural.procedural_material_type = 0;
  const ms::PackInputs inputs{nullptr, map};
  std::vector<ms::TextureHandle> unresolved;
  if (model == MaterialModel::DiffuseSpecular) {
    ds::RuntimeMaterial m;
    m.base_color = {0.3f, 0.45f, 0.5f};
    m.roughness_factor = 0.05f;
    m.apply_override(procedural);
    EXPECT_EQ(m.normal_texture.kind, ms::NormalMapSlot::Kind::Procedural);
    const ds::GpuMaterial record = ds::pack(m, inputs, unresolved);
    return {record.begin(), record.end()};
  }
  ww::RuntimeMaterial m;
  m.num_layers = 1;
  m.layers[0].layer_type = ms::LayerType::GgxSpecularTransmission;
  m.layers[0].roughness_factor = 0.05f;
  m.apply_override(procedural);
  EXPECT_EQ(m.normal_texture.kind, ms::NormalMapSlot::Kind::Procedural);
  const ww::GpuMaterial record = ww::pack(m, inputs, unresolved);
  return {record.begin(), record.end()};
}

class WaterMaterialGpuTest : public WaterGpuTest {
 protected:
  // The scene's material buffer with the water's record at its part's slot, the others zero.
  void use_water_material(MaterialModel model, std::uint32_t map) {
    const std::vector<std::uint32_t> record = water_record(model, map);
    std::vector<std::uint32_t> words(record.size() * (kPart + 2), 0u);
    std::copy(record.begin(), record.end(), words.begin() + std::ptrdiff_t(record.size() * kPart));
    materials_ = std::move(words);
    model_ = model;
  }

  std::shared_ptr<api::Texture> map_texture(const SwayMap& map) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = desc.height = kMapSize;
    return texture_from_texels("Water normal map", desc, [&](std::uint32_t x, std::uint32_t y) {
      const std::array<std::uint8_t, 2> t = map.texel(x, y);
      return std::vector<std::uint8_t>(t.begin(), t.end());
    });
  }

  // Frames under the procedural water normal map at 2 s and at 3.5 s, then
  // under the flat map. The map's waves are three times as steep as by
  // default, so that over the test's small pond its slopes move many
  // reflections whatever the waves' phases there.
  struct Moments {
    Frame early, late, flat;
  };
  Moments run_moments() {
    namespace waves = tavik_procedural_textures;
    const waves::WaterWaveConstants defaults = waves::water_wave_settings();
    waves::WaterWaveConstants steep = defaults;
    steep.roughness *= 3.0f;
    waves::testing::set_water_wave_settings(steep);
    struct Restore {
      waves::WaterWaveConstants settings;
      ~Restore() { waves::testing::set_water_wave_settings(settings); }
    } restore{defaults};
    tavik_procedural_textures::ProceduralTextures textures;
    const auto at = [&](float time) {
      tavik_procedural_textures::testing::generate_and_wait(textures, device(), shaders(), time);
      use_water_material(MaterialModel::WeidlichWilkie, textures.water_normals_handle());
      return run_frame();
    };
    Moments moments{at(2.0f), at(3.5f), {}};
    const std::shared_ptr<api::Texture> flat_map = map_texture(SwayMap{0.0f});
    use_water_material(MaterialModel::WeidlichWilkie, flat_map->render_handle().index());
    moments.flat = run_frame();
    return moments;
  }

  // The shading normal the normals pass stored at covered pixel (x, y), in world space.
  static glm::vec3 stored_shading(const Frame& frame, const WaterHit& w, std::uint32_t x, std::uint32_t y) {
    glm::vec3 tangent, bitangent;
    tangent_frame(w.geometric, tangent, bitangent);
    const glm::vec2 ts = half2_at(frame.shading, x, y);
    return glm::normalize(w.geometric + tangent * ts.x + bitangent * ts.y);
  }
};

// A water material whose normal-map slot an override made procedural bends
// the shading normal by the map its record names, in either model: on the
// flat and on the tilted, folded water with leaning vertex normals, each
// covered pixel's shading normal is the CPU's bent normal (a swaying map) or
// the vertex normal bent by the flat map's one step off centre; without a
// known model the record is not read and the vertex normal stays. The
// shading pass's Fresnel mix follows the bent normal.
TEST_F(WaterMaterialGpuTest, TheWatersNormalMapBendsItsShadingNormalInEitherModel) {
  const SwayMap sway{0.6f};
  const SwayMap flat{0.0f};
  const std::shared_ptr<api::Texture> sway_map = map_texture(sway), flat_map = map_texture(flat);
  struct Case {
    const char* name;
    std::optional<MaterialModel> model;
    const SwayMap* map;
  };
  const Case cases[] = {
      {"layered, swaying map", MaterialModel::WeidlichWilkie, &sway},
      {"diffuse-specular, swaying map", MaterialModel::DiffuseSpecular, &sway},
      {"layered, flat map", MaterialModel::WeidlichWilkie, &flat},
      {"no known model", std::nullopt, &sway},
  };
  for (const auto& [surface_name, surface] :
       {std::pair{"flat", flat_water()}, std::pair{"tilted and folded", tilted_water()}}) {
    surface_ = surface;
    make_inputs();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(surface_name) + ", " + c.name);
      const std::shared_ptr<api::Texture>& texture = c.map == &sway ? sway_map : flat_map;
      use_water_material(c.model.value_or(MaterialModel::WeidlichWilkie), texture->render_handle().index());
      model_ = c.model;
      const Frame frame = run_frame();
      ASSERT_FALSE(frame.shading.empty());
      int covered = 0, wrong = 0, bent = 0;
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          const std::optional<WaterHit> water = water_at(x, y);
          if (!water) continue;
          ++covered;
          const glm::vec3 expected = mapped_normal(*water, c.model ? c.map : nullptr);
          const glm::vec3 got = stored_shading(frame, *water, x, y);
          // The sampler filters the 8-bit texels to within about one step of theirs: 2 / 255 in x and y.
          if (glm::length(got - expected) > 1e-2f && ++wrong <= 5) {
            ADD_FAILURE() << x << ", " << y << ": (" << got.x << ", " << got.y << ", " << got.z << ") vs ("
                          << expected.x << ", " << expected.y << ", " << expected.z << ")";
          }
          if (glm::dot(expected, water->shading) < std::cos(0.1f)) ++bent;
          WaterHit shaded_surface = *water;
          shaded_surface.shading = expected;
          const glm::vec3 reflected = upsampled_reflection(frame, x, y);
          ASSERT_TRUE(near(rgb_at(frame.shaded, kSize, x, y), shaded_reference(shaded_surface, reflected), 0.035f))
              << x << ", " << y;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_GT(covered, 200);
      // The swaying map bends most normals far; the flat map and a record not read bend none.
      if (c.model && c.map == &sway) {
        EXPECT_GT(bent, covered / 2);
      } else {
        EXPECT_EQ(bent, 0);
      }
    }
  }
}

// With the real procedural water normal map behind the procedural slot, the
// flat water's shading normals vary from pixel to pixel and move with time,
// where the flat map leaves them all alike: the water is no longer a mirror.
TEST_F(WaterMaterialGpuTest, UnderTheProceduralWaterNormalMapTheWaterVariesAndMovesWithTime) {
  const auto [early, late, flat] = run_moments();
  ASSERT_FALSE(early.shading.empty() || late.shading.empty() || flat.shading.empty());
  int covered = 0, moved = 0;
  glm::vec2 low{1e9f}, high{-1e9f}, flat_low{1e9f}, flat_high{-1e9f};
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      if (!water_at(x, y)) continue;
      ++covered;
      const glm::vec2 a = half2_at(early.shading, x, y), b = half2_at(late.shading, x, y);
      const glm::vec2 f = half2_at(flat.shading, x, y);
      low = glm::min(low, a);
      high = glm::max(high, a);
      flat_low = glm::min(flat_low, f);
      flat_high = glm::max(flat_high, f);
      if (glm::length(a - b) > 0.02f) ++moved;
    }
  }
  ASSERT_GT(covered, 200);
  EXPECT_GT(high.x - low.x, 0.1f);
  EXPECT_GT(high.y - low.y, 0.1f);
  EXPECT_GT(moved, covered / 2);
  EXPECT_LT(glm::length(flat_high - flat_low), 1e-3f);
}

// ---- Reflections of the rippled water ------------------------------------

// What the traced reflections of one frame showed against CPU ray casts.
struct RippleCheck {
  int mirrored = 0;  // pixels whose view, mirrored about the stored shading normal, leaves well above the plane
  int bent = 0;      // pixels whose mirrored view points into the water
  int skipped = 0;   // within a hair of an edge
};

class WaterRippleGpuTest : public WaterMaterialGpuTest {
 protected:
  void SetUp() override {
    WaterMaterialGpuTest::SetUp();
    // Every pixel traced: more of the box's reflection to see the waves in.
    kHalfResolutionTracing.set(false);
  }

  // Each traced pixel of the flat water: where the view mirrored about the
  // shading normal the normals pass stored leaves at least 0.02 above the
  // plane, the GPU's ray hits what a CPU ray cast along it hits, at the same
  // distance, and reflects the scene or the sky as that cast does. Where it
  // points 0.02 or more into the water, a ray along it would meet the plane
  // under the water within 0.05 units; the GPU's ray must not: it escapes to
  // the sky or meets the box, which no such pixel lies within 0.2 units of.
  RippleCheck check_rippled(const Frame& frame) const {
    RippleCheck check;
    int wrong = 0;
    const auto fail = [&](std::uint32_t x, std::uint32_t y, const std::string& what) {
      if (++wrong <= 5) ADD_FAILURE() << x << ", " << y << ": " << what;
    };
    for (std::uint32_t y = 0; y < frame.traced; ++y) {
      for (std::uint32_t x = 0; x < frame.traced; ++x) {
        const std::uint32_t px = x << frame.shift, py = y << frame.shift;
        const std::optional<WaterHit> water = water_at(px, py);
        if (!water) continue;
        const glm::vec3 normal = stored_shading(frame, *water, px, py);
        const glm::vec3 direction = glm::reflect(glm::normalize(water->point - kEye), normal);
        const float height = glm::dot(direction, water->geometric);
        const float t = hit_t_at(frame.hit_t, frame.traced, x, y);
        const glm::vec3 reflected = rgb_at(frame.reflection, frame.traced, x, y);
        if (height <= -0.02f) {
          const glm::vec2 box_distance =
              glm::max(glm::abs(glm::vec2(water->point.x, water->point.z + 1.0f)) - 0.5f, glm::vec2(0.0f));
          if (glm::length(box_distance) < 0.2f) continue;
          ++check.bent;
          if (t >= 0.0f && t < 0.2f) fail(x, y, "a ray into the water, hit at " + std::to_string(t));
          if (!near(reflected, t < 0.0f ? kSky : kScene, 0.02f)) fail(x, y, "neither the sky nor the scene");
          continue;
        }
        if (height < 0.02f) continue;
        const rg::gpu_testing::RayHit expected =
            rg::gpu_testing::cast_ray(triangles_, water->point + water->geometric * 1e-3f, direction);
        if (expected.margin < 2e-3f) {
          ++check.skipped;
          continue;
        }
        ++check.mirrored;
        if (expected.t < 0.0f) {
          if (t != -1.0f || !near(reflected, kSky, 0.02f)) fail(x, y, "a miss, hit at " + std::to_string(t));
        } else if (std::fabs(t - expected.t) > 0.01f + 0.002f * expected.t || reflected != kScene) {
          fail(x, y, "a hit at " + std::to_string(expected.t) + ", traced " + std::to_string(t));
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    return check;
  }

  // The traced pixels whose reflection differs between two frames: a hit in
  // one and a miss in the other, or hits more than 0.05 units apart.
  static int differing(const Frame& a, const Frame& b) {
    int count = 0;
    for (std::uint32_t y = 0; y < a.traced; ++y) {
      for (std::uint32_t x = 0; x < a.traced; ++x) {
        const float ta = hit_t_at(a.hit_t, a.traced, x, y), tb = hit_t_at(b.hit_t, b.traced, x, y);
        if ((ta < 0.0f) != (tb < 0.0f) || std::fabs(ta - tb) > 0.05f) ++count;
      }
    }
    return count;
  }
};

// Under the procedural water normal map the flat water's reflections follow
// its waves, inline and by the ray-tracing pipeline: every ray is the view
// mirrored about its pixel's shading normal, so the box's reflection differs
// from the flat mirror's (the flat map) over many pixels and moves between
// two moments.
TEST_F(WaterRippleGpuTest, ReflectionsFollowTheWavesOfTheProceduralNormalMapAndMoveWithTime) {
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    const auto [early, late, flat] = run_moments();
    ASSERT_FALSE(early.hit_t.empty() || late.hit_t.empty() || flat.hit_t.empty());
    for (const auto& [name, frame] : {std::pair{"early", &early}, std::pair{"late", &late}, std::pair{"flat", &flat}}) {
      SCOPED_TRACE(name);
      const RippleCheck check = check_rippled(*frame);
      EXPECT_GT(check.mirrored, 1500) << check.bent << " bent, " << check.skipped << " skipped";
      EXPECT_LT(check.skipped, 100) << check.mirrored << " mirrored";
    }
    EXPECT_GT(differing(early, flat), 100);
    EXPECT_GT(differing(late, flat), 100);
    EXPECT_GT(differing(early, late), 100);
  }
}

// A strongly swaying map tilts facets so far that a grazing view mirrored
// about them points into the water; those rays are bent back above the
// surface and never meet the water's body, while the others stay the
// mirror about the shading normal.
TEST_F(WaterRippleGpuTest, AViewMirroredIntoTheWaterIsBentBackAboveTheSurface) {
  const SwayMap sway{0.6f};
  const std::shared_ptr<api::Texture> map = map_texture(sway);
  use_water_material(MaterialModel::WeidlichWilkie, map->render_handle().index());
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    const Frame frame = run_frame();
    ASSERT_FALSE(frame.hit_t.empty());
    const RippleCheck check = check_rippled(frame);
    // Near the camera the map tilts the facets away from it: most views there mirror into the water.
    EXPECT_GT(check.bent, 1000) << check.mirrored << " mirrored, " << check.skipped << " skipped";
    EXPECT_GT(check.mirrored, 200);
  }
}

// ---- Reflections at a grazing angle --------------------------------------

// Two quads' triangles: the rectangle [x0, x1] × [y0, y1] in the plane z = `z`.
void add_rectangle(std::vector<Triangle>& triangles, float x0, float x1, float y0, float y1, float z) {
  triangles.push_back({glm::vec3{x0, y0, z}, glm::vec3{x1, y0, z}, glm::vec3{x1, y1, z}});
  triangles.push_back({glm::vec3{x0, y0, z}, glm::vec3{x1, y1, z}, glm::vec3{x0, y1, z}});
}

class WaterGrazingGpuTest : public WaterMaterialGpuTest {
 protected:
  static constexpr float kWaterHeight = 1.3f;  // 0.2 under the eye

  // A level view across flat open water at a lattice standing on it 12
  // units off: posts 0.3 wide every 0.6 and rails 0.15 tall every 0.3, up to
  // 2 above the water. Its reflection changes from one row and one column to
  // the next down to some 13 rows under the horizon, where the water's depth
  // changes by up to a half from row to row.
  void SetUp() override {
    WaterMaterialGpuTest::SetUp();
    if (IsSkipped()) return;
    triangles_.clear();
    constexpr float kLattice = -9.0f;
    for (int k = -16; k <= 16; ++k) {
      add_rectangle(triangles_, 0.6f * float(k) - 0.15f, 0.6f * float(k) + 0.15f, kWaterHeight, kWaterHeight + 2.0f,
                    kLattice);
    }
    for (int j = 0; j < 7; ++j) {
      const float y = kWaterHeight + 0.3f * float(j);
      add_rectangle(triangles_, -10.0f, 10.0f, y, y + 0.15f, kLattice + 0.01f);
    }
    triangle_scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles_, "water lattice");
    tlas_ = triangle_scene_.tlas;
    surface_.world = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, kWaterHeight, 0.0f)) *
                     glm::scale(glm::mat4(1.0f), glm::vec3(50.0f, 1.0f, 50.0f));
    view_.world_to_view = glm::lookAtLH(kEye, kEye + glm::vec3(0.0f, -0.02f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    view_.world_to_clip = view_.view_to_clip * view_.world_to_view;
    view_.clip_to_world = glm::inverse(view_.world_to_clip);
    make_inputs();
  }

  // The reflection the shading mixed in at water pixel (x, y): with a black
  // transmittance colour the shaded output is the reflection times Fresnel's
  // term about the flat water's normal.
  glm::vec3 mixed_reflection(const Frame& frame, std::uint32_t x, std::uint32_t y) const {
    const WaterHit water = *water_at(x, y);
    const float cos_i = std::clamp(glm::dot(water.shading, glm::normalize(kEye - water.point)), 0.0f, 1.0f);
    const float fresnel = 0.02f + 0.98f * std::pow(1.0f - cos_i, 5.0f);
    return rgb_at(frame.shaded, kSize, x, y) / fresnel;
  }
};

// Where the half-resolution reflection's traced pixels on either side of a
// water pixel between them (along a row or a column) differ, the pixel shows
// a blend of the two, not one of them: the share of it that is the far one
// (in red, where the lattice and the sky differ twofold) lies between 0.3 and
// 0.7. An upsample that steps, as one weighing texels by how far their
// reversed depth lies from the pixel's does where the grazing water's depth
// changes faster than its tolerance between rows, shows the traced grid in
// 2-pixel blocks: every pixel between two traced rows then shows one of them.
TEST_F(WaterGrazingGpuTest, TheHalfResolutionReflectionBlendsBetweenItsTracedPixelsWithoutSteps) {
  const tavik_water_api::testing::ScopedTransmittance black({0.0f, 0.0f, 0.0f}, 0.15f);
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    const Frame frame = run_frame();
    ASSERT_EQ(frame.shift, 1u);
    ASSERT_FALSE(frame.shaded.empty());
    struct Count {
      int between = 0;  // pixels between traced pixels that differ
      int steps = 0;    // of those, pixels showing mostly one of the two
    };
    std::array<Count, 2> counts{};  // along rows, along columns
    for (std::uint32_t y = 0; y + 2 < kSize; ++y) {
      for (std::uint32_t x = 0; x + 2 < kSize; ++x) {
        // Pixels with one odd coordinate lie between two traced pixels along the other axis.
        if ((x & 1u) == (y & 1u)) continue;
        const std::size_t axis = x & 1u ? 0 : 1;
        const glm::uvec2 a = axis == 0 ? glm::uvec2(x - 1, y) : glm::uvec2(x, y - 1);
        const glm::uvec2 b = axis == 0 ? glm::uvec2(x + 1, y) : glm::uvec2(x, y + 1);
        if (!water_at(x, y) || !water_at(a.x, a.y) || !water_at(b.x, b.y)) continue;
        const float ra = rgb_at(frame.reflection, frame.traced, a.x / 2, a.y / 2).r;
        const float rb = rgb_at(frame.reflection, frame.traced, b.x / 2, b.y / 2).r;
        if (std::fabs(ra - rb) < 0.5f * std::min(ra, rb)) continue;
        ++counts[axis].between;
        const float share = (mixed_reflection(frame, x, y).r - ra) / (rb - ra);
        if (share < 0.3f || share > 0.7f) ++counts[axis].steps;
      }
    }
    for (std::size_t axis = 0; axis < 2; ++axis) {
      SCOPED_TRACE(axis == 0 ? "along rows" : "along columns");
      std::printf("%s, %s: %d steps of %d pixels between differing ones\n", inline_tracing ? "inline" : "pipeline",
                  axis == 0 ? "along rows" : "along columns", counts[axis].steps, counts[axis].between);
      EXPECT_GT(counts[axis].between, 20);
      EXPECT_LE(counts[axis].steps, counts[axis].between / 20);
    }
  }
}

// Resampled half a pixel along a row or a column, as the temporal pass
// resamples a frame to undo its jitter, the reflection the water shows
// changes about as much from an even pixel to the next as from an odd one:
// the sums of the changes from even and from odd pixels lie less than 1.75
// times apart, along rows and along columns. A bilinear blend of the traced
// pixels bends at each of them, so its resampled changes alternate between a
// traced pixel's step and half the two around it, and the traced grid shows
// as 2-pixel blocks: under the lattice's rails, which change from row to row,
// its sums along columns lie 2.9 times apart.
TEST_F(WaterGrazingGpuTest, ResampledByHalfAPixelTheReflectionShowsNoTwoPixelGrid) {
  const tavik_water_api::testing::ScopedTransmittance black({0.0f, 0.0f, 0.0f}, 0.15f);
  const Frame frame = run_frame();
  ASSERT_EQ(frame.shift, 1u);
  ASSERT_FALSE(frame.shaded.empty());
  // The resampled reflection's changes from pixel (x, y) on to the next but one, along each axis.
  std::array<std::array<double, 2>, 2> changes{};  // [axis][from an even pixel, from an odd one]
  for (std::uint32_t y = 0; y + 3 < kSize; ++y) {
    for (std::uint32_t x = 0; x + 3 < kSize; ++x) {
      for (std::size_t axis = 0; axis < 2; ++axis) {
        const glm::uvec2 step = axis == 0 ? glm::uvec2(1, 0) : glm::uvec2(0, 1);
        std::array<float, 3> red{};
        bool water = true;
        for (std::uint32_t k = 0; k < 3; ++k) {
          const glm::uvec2 p = glm::uvec2(x, y) + step * k;
          water = water && water_at(p.x, p.y).has_value();
          if (water) red[k] = mixed_reflection(frame, p.x, p.y).r;
        }
        if (!water) continue;
        // Half a pixel on: the means of pixels k and k + 1.
        const float change = 0.5f * (red[2] - red[0]);
        changes[axis][(axis == 0 ? x : y) & 1u] += std::fabs(change);
      }
    }
  }
  for (std::size_t axis = 0; axis < 2; ++axis) {
    SCOPED_TRACE(axis == 0 ? "along rows" : "along columns");
    const auto [even, odd] = changes[axis];
    std::printf("%s: resampled changes from even pixels %.2f, from odd ones %.2f\n",
                axis == 0 ? "along rows" : "along columns", even, odd);
    ASSERT_GT(std::min(even, odd), 1.0);
    EXPECT_LT(std::max(even, odd) / std::min(even, odd), 1.75);
  }
}

// The water's normal map is read at the level its footprint asks: a pixel
// seen at a grazing angle spans far more of the water along the view than
// across it, so its level is coarser and averages the waves' slopes away.
// Under the procedural map with short waves (down to half a unit, four of
// its texels), the stored shading normals of pixels that see the water at a
// cosine below 0.06 tilt on average less than half as far as those of pixels
// that see it at more than 0.3. A level taken from the footprint across the
// view alone reads the grazing pixels' slopes as sharply as the steep ones'.
TEST_F(WaterGrazingGpuTest, AtAGrazingPixelTheNormalMapIsReadAtACoarserLevelThanAtASteepOne) {
  namespace waves = tavik_procedural_textures;
  const waves::WaterWaveConstants defaults = waves::water_wave_settings();
  waves::WaterWaveConstants short_waves = defaults;
  short_waves.frequency = 0.5f;
  waves::testing::set_water_wave_settings(short_waves);
  struct Restore {
    waves::WaterWaveConstants settings;
    ~Restore() { waves::testing::set_water_wave_settings(settings); }
  } restore{defaults};
  waves::ProceduralTextures textures;
  waves::testing::generate_and_wait(textures, device(), shaders(), 2.0f);
  use_water_material(MaterialModel::WeidlichWilkie, textures.water_normals_handle());
  const Frame frame = run_frame();
  ASSERT_FALSE(frame.shading.empty());
  struct Band {
    int pixels = 0;
    double tilt = 0.0;
  };
  Band grazing, steep;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::optional<WaterHit> water = water_at(x, y);
      if (!water) continue;
      const float cosine = std::fabs(glm::dot(glm::normalize(water->point - kEye), water->geometric));
      Band* band = cosine < 0.06f ? &grazing : cosine > 0.3f ? &steep : nullptr;
      if (band == nullptr) continue;
      ++band->pixels;
      band->tilt += glm::length(half2_at(frame.shading, x, y));
    }
  }
  ASSERT_GT(grazing.pixels, 100);
  ASSERT_GT(steep.pixels, 200);
  const double grazing_tilt = grazing.tilt / grazing.pixels, steep_tilt = steep.tilt / steep.pixels;
  std::printf("mean tilt: %.4f over %d grazing pixels, %.4f over %d steep ones\n", grazing_tilt, grazing.pixels,
              steep_tilt, steep.pixels);
  EXPECT_GT(steep_tilt, 0.05);
  EXPECT_LT(grazing_tilt, 0.5 * steep_tilt);
}

}  // namespace
}  // namespace tavik_water_renderer
