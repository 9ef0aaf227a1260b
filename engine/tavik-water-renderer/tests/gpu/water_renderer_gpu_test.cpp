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
// about the CPU's shading normal from the traced reflections, upsampled over
// the water's depth where they are traced at half resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_procedural_textures/testing/generate.hpp"
#include "tavik_procedural_textures/testing/wave_settings.hpp"
#include "tavik_render_graph/testing/depth_aware_upsample.hpp"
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

  std::optional<WaterHit> water_at(std::uint32_t x, std::uint32_t y) const { return view_.water_at(surface_, x, y); }
  // The water's reversed depth at pixel (x, y); 0 where there is none.
  float depth_at(std::uint32_t x, std::uint32_t y) const {
    const std::optional<WaterHit> water = water_at(x, y);
    return water ? view_.reversed_depth(water->point) : 0.0f;
  }

  // Where pixel (x, y)'s centre ray meets the bed, if there is one and the ray meets it.
  std::optional<glm::vec3> bed_at(glm::vec3 direction) const {
    if (!bed_ || direction.y >= 0.0f) return std::nullopt;
    return kEye + direction * ((*bed_ - kEye.y) / direction.y);
  }
  // The frame's reversed depth without the water at pixel (x, y): the bed's; 0 without one.
  float scene_depth_at(std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kSize * 2.0f};
    const glm::vec4 far = view_.clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
    const std::optional<glm::vec3> bed = bed_at(glm::normalize(glm::vec3(far) / far.w - kEye));
    return bed ? view_.reversed_depth(*bed) : 0.0f;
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
  // The traced reflection the shading mixes in at water pixel (x, y): the
  // traced pixels' joint-bilateral upsample over the water's depth.
  glm::vec3 upsampled_reflection(const Frame& frame, std::uint32_t x, std::uint32_t y) const {
    const auto depth = [this](std::uint32_t px, std::uint32_t py) { return depth_at(px, py); };
    glm::vec3 sum{0.0f};
    for (const rg::gpu_testing::UpsampleTap& tap : rg::gpu_testing::depth_aware_taps(
             depth, x, y, glm::uvec2(kSize), glm::uvec2(frame.traced), 1u << frame.shift)) {
      sum += tap.weight * rgb_at(frame.reflection, frame.traced, tap.texel.x, tap.texel.y);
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

  // The shading kernel's formula on the CPU about the surface's shading
  // normal, from the traced reflection: the scene behind the water dimmed
  // over the refracted path down to the bed and the sun's path down to it
  // (straight, at a cosine of at least 0.1), or over one transmittance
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
    if (const std::optional<glm::vec3> bed = bed_at(-to_eye);
        bed && glm::length(*bed - kEye) > glm::length(surface.point - kEye)) {
      const float below = std::max(glm::dot(surface.point - *bed, surface.geometric), 0.0f);
      const glm::vec3 sun(sun_[0], sun_[1], sun_[2]);
      const float cos_sun =
          std::max(glm::dot(sun, sun) > 0.0f ? glm::dot(glm::normalize(sun), surface.geometric) : 0.0f, 0.1f);
      crossed = below * (1.0f / cos_t + 1.0f / cos_sun) / distance;
    }
    const glm::vec3 transmitted = kScene * glm::pow(glm::vec3(c[0], c[1], c[2]), glm::vec3(crossed));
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
      const glm::vec3 expected = surface ? shaded_reference(*surface, upsampled_reflection(frame, x, y)) : kScene;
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

}  // namespace
}  // namespace tavik_water_renderer
