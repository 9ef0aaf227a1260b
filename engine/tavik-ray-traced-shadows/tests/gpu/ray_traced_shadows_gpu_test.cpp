// The shadow passes at 64×64 on lavapipe (validation and its synchronization
// checks on). The camera looks down at a ground plane at y = 0 with a box
// floating above it; the top-level structure holds both. Depth and normals
// are what a rasteriser would store for the visible surfaces. Hard shadows,
// traced inline and by the ray-tracing pipeline at full and half resolution,
// must equal a CPU ray cast towards the sun per pixel; the denoised mask must
// equal it wherever no shadow edge lies within the denoiser's reach, over
// three frames with the sun moving in the last, and soften the edges
// themselves; a steady edge stays within a pixel of the hard mask, and
// noise that changes every frame is smoothed. A cut-out quad, read through
// world and material records as the scene's are, lets the sun through its
// cut-out half only, and through a virtual map's clear texels once they are
// resident; a quad half water, half opaque, shadows the ground under
// its opaque half only. A sheet of small cells over the ground, partly open,
// checks what the denoiser does with light that comes and goes with the
// view's jitter (its mean is the fraction that gets through), with isolated
// lit pixels (they keep their light) and with a sun that turns (a turn past
// a tenth of a degree drops the history, a smaller one keeps it). Ground
// whose pixels face towards and away from the sun by turns keeps every
// facing pixel lit through the denoiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <iterator>
#include <random>
#include <span>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_ray_traced_shadows/ray_traced_shadows.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_virtual_texture/testing/checkerboard_alpha.hpp"

namespace tavik_ray_traced_shadows {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;
const glm::vec3 kEye{0.0f, 3.0f, 2.5f};
const glm::vec3 kSun = glm::normalize(glm::vec3(0.6f, 1.0f, -0.8f));
// Where the sun has moved to in the denoiser's last frame.
const glm::vec3 kMovedSun = glm::normalize(glm::vec3(-0.5f, 1.0f, -0.6f));

using rg::gpu_testing::Triangle;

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
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(triangles, kEye, direction);
    if (hit.t < 0.0f) return std::nullopt;
    return Surface{kEye + direction * hit.t, hit.normal};
  }
  float reversed_depth(glm::vec3 point) const {
    const glm::vec4 clip = world_to_clip * glm::vec4(point, 1.0f);
    return clip.z / clip.w;
  }
};

// The view with its projection shifted by `jitter` pixels, as the temporal
// anti-aliasing shifts it from frame to frame.
View jittered_view(glm::vec2 jitter) {
  View view;
  const glm::vec3 shift{2.0f * jitter.x / kSize, -2.0f * jitter.y / kSize, 0.0f};
  view.view_to_clip = glm::translate(glm::mat4(1.0f), shift) * view.view_to_clip;
  view.world_to_clip = view.view_to_clip * view.world_to_view;
  view.clip_to_world = glm::inverse(view.world_to_clip);
  return view;
}

// Eight sub-pixel offsets of the Halton (2, 3) sequence, centred on the pixel.
glm::vec2 halton_jitter(int frame) {
  const auto radical_inverse = [](int index, int base) {
    float value = 0.0f, scale = 1.0f;
    for (; index > 0; index /= base) {
      scale /= float(base);
      value += scale * float(index % base);
    }
    return value;
  };
  const int index = frame % 8 + 1;
  return {radical_inverse(index, 2) - 0.5f, radical_inverse(index, 3) - 0.5f};
}

// A level sheet of square cells, each a third of a ground pixel wide, hung
// over the ground at height 1.5 where the sun's rays from the left of the box
// cross it: the ground below sees the sun through the open cells only, and
// the sub-pixel jitter of the view moves each pixel's ray across several.
struct Sheet {
  static constexpr float kHeight = 1.5f;
  static constexpr float kCell = 0.02f;
  static constexpr glm::vec2 kLo{-1.0f, -5.0f}, kHi{0.9f, 0.2f};  // x and z
  static constexpr int kColumns = int((kHi.x - kLo.x) / kCell), kRows = int((kHi.y - kLo.y) / kCell);
  std::vector<bool> open = std::vector<bool>(kColumns * kRows);

  // Each cell open at random with the given chance (a fixed seed).
  static Sheet with_open_fraction(float fraction) {
    Sheet sheet;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (std::size_t cell = 0; cell < sheet.open.size(); ++cell) sheet.open[cell] = uniform(random) < fraction;
    return sheet;
  }
  // Closed but for square holes `side` cells wide, `spacing` cells apart.
  static Sheet with_holes(int side, int spacing) {
    Sheet sheet;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        sheet.open[row * kColumns + column] = row % spacing < side && column % spacing < side;
      }
    }
    return sheet;
  }

  // The ground's two triangles, then each row's runs of closed cells as one quad.
  std::vector<Triangle> triangles(std::span<const Triangle> ground) const {
    std::vector<Triangle> triangles(ground.begin(), ground.end());
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns;) {
        if (open[row * kColumns + column]) {
          ++column;
          continue;
        }
        const int first = column;
        while (column < kColumns && !open[row * kColumns + column]) ++column;
        const float x0 = kLo.x + float(first) * kCell, x1 = kLo.x + float(column) * kCell;
        const float z0 = kLo.y + float(row) * kCell, z1 = z0 + kCell;
        const glm::vec3 a{x0, kHeight, z0}, b{x1, kHeight, z0}, c{x1, kHeight, z1}, d{x0, kHeight, z1};
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
      }
    }
    return triangles;
  }

  // Where the sun ray from a ground point crosses the sheet's plane.
  static glm::vec2 crossing(glm::vec3 point, glm::vec3 sun) {
    const glm::vec3 at = point + sun * ((kHeight - point.y) / sun.y);
    return {at.x, at.z};
  }
  // Whether a crossing lies on the sheet at least `margin` inside its border.
  static bool covers(glm::vec2 at, float margin) {
    return at.x > kLo.x + margin && at.x < kHi.x - margin && at.y > kLo.y + margin && at.y < kHi.y - margin;
  }
  // Whether the sun ray from a surface below the sheet gets through.
  bool passes(const Surface& s, glm::vec3 sun) const {
    if (glm::dot(s.normal, sun) <= 0.0f) return false;
    const glm::vec2 at = crossing(s.position, sun);
    if (s.position.y >= kHeight || !covers(at, 0.0f)) return true;
    const glm::ivec2 cell{int((at.x - kLo.x) / kCell), int((at.y - kLo.y) / kCell)};
    return open[std::min(cell.y, kRows - 1) * kColumns + std::min(cell.x, kColumns - 1)];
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
    scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles_, "shadow test");
    make_inputs();
  }
  void TearDown() override {
    kTraceWithRayQuery.set(true);
    kHalfResolution.set(false);
    kHardShadows.set(false);
    kDenoise.set(true);
    kForceOpaqueRays.set(false);
    kMaxAnyHitInvocations.set(0xFFFFFFFFu);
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

  // Draws the depth and normals as seen through `view` from now on.
  void look_through(const View& view) {
    view_ = view;
    surfaces_.clear();
    make_inputs();
  }

  // Ground pixels whose (2 reach + 1)^2 neighbourhood is all ground where
  // `kept` holds.
  std::vector<std::uint32_t> ground_where(int reach, const std::function<bool(const Surface&)>& kept) const {
    const auto holds = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= int(kSize) || y >= int(kSize)) return false;
      const std::optional<Surface>& s = surfaces_[y * kSize + x];
      return s && s->normal.y > 0.99f && s->position.y < 1e-3f && kept(*s);
    };
    std::vector<std::uint32_t> region;
    for (int y = 0; y < int(kSize); ++y) {
      for (int x = 0; x < int(kSize); ++x) {
        bool all = true;
        for (int dy = -reach; dy <= reach; ++dy) {
          for (int dx = -reach; dx <= reach; ++dx) all = all && holds(x + dx, y + dy);
        }
        if (all) region.push_back(y * kSize + x);
      }
    }
    return region;
  }
  // The ground whose sun rays cross the sheet well inside it, two pixels in.
  std::vector<std::uint32_t> under_sheet(glm::vec3 sun) const {
    return ground_where(2, [&](const Surface& s) { return Sheet::covers(Sheet::crossing(s.position, sun), 0.1f); });
  }

  // Traces the sun through `sheet` from now on, over the ground alone (the
  // box stays in the depth and normals).
  void hang(const Sheet& sheet) {
    scene_ =
        rg::gpu_testing::build_triangle_tlas(device(), sheet.triangles(std::span(triangles_).last(2)), "shadow sheet");
  }

  // Runs the jittered frames 0 .. frames - 1 under the sheet hung and returns
  // the last result; `lit` adds up, per pixel, the frames whose ray the CPU
  // sees get through `sheet`.
  std::vector<float> run_jittered_frames(const Sheet& sheet, int frames, std::vector<double>& lit) {
    lit.assign(kSize * kSize, 0.0);
    std::vector<float> result;
    for (int frame = 0; frame < frames; ++frame) {
      look_through(jittered_view(halton_jitter(frame)));
      for (std::uint32_t i = 0; i < kSize * kSize; ++i) {
        if (surfaces_[i]) lit[i] += sheet.passes(*surfaces_[i], kSun) ? 1.0 : 0.0;
      }
      result = run_frame();
    }
    return result;
  }

  // The CPU's shadow ray from the surface of full-resolution pixel (x, y).
  Expected expected_at(std::uint32_t x, std::uint32_t y, glm::vec3 sun = kSun) const {
    const std::optional<Surface>& s = surfaces_[y * kSize + x];
    if (!s) return Expected::Lit;
    if (glm::dot(s->normal, sun) <= 0.0f) return Expected::Shadowed;
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(triangles_, s->position + s->normal * 1e-3f, sun);
    if (hit.margin < 2e-3f) return Expected::Unsure;  // within a hair of an edge: the GPU may round either way
    return hit.t < 0.0f ? Expected::Lit : Expected::Shadowed;
  }

  // One frame's "Shadow Result Texture", as unorm values row by row.
  std::vector<float> run_frame(glm::vec3 sun = kSun) {
    rg::RenderGraph graph = new_graph();
    const rg::MutRenderGraphHandle tlas = graph.import_top_level(scene_.tlas);
    const rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const rg::RenderGraphTexture normals = graph.import_texture(normals_);
    const std::array<float, 10> disk{0.01f, sun.x, sun.y, sun.z, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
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
    if (scene_inputs_) scene_inputs_(graph, inputs);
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

  // The buffers a cut-out quad's records live in (`hang_cut_out_quad`).
  struct CutOutQuad {
    static constexpr float kHeight = 0.9f;
    static constexpr glm::vec2 kLo{-0.8f, -1.4f}, kHi{0.8f, 0.2f};  // x and z
    std::shared_ptr<api::Buffer> indices, tex_coords;
  };
  // Traces the sun from now on over the ground alone and a level quad at
  // CutOutQuad::kHeight, built non-opaque as the scene's cut-out parts are,
  // its material a layered record (cutoff 0.5) mapping base-colour reference
  // `map` (a bindless index or a virtual reference; none: the factor alone) at texture coordinates
  // running 0 to 1 across the quad. The world's and the scene's bindings
  // read through node 0's "MeshData pointers" as the scene's do; the frame
  // binds `virtual_textures_` as its virtual-texturing set when it is set.
  CutOutQuad hang_cut_out_quad(std::optional<std::uint32_t> map) {
    const glm::vec2 lo = CutOutQuad::kLo, hi = CutOutQuad::kHi;
    const float height = CutOutQuad::kHeight;
    std::vector<Triangle> triangles(triangles_.end() - 2, triangles_.end());
    const glm::vec3 a{lo.x, height, lo.y}, b{hi.x, height, lo.y}, c{hi.x, height, hi.y}, d{lo.x, height, hi.y};
    triangles.push_back({a, b, c});
    triangles.push_back({a, c, d});
    const std::array<std::uint32_t, 2> sizes{2, 2};
    const std::array<api::GeometryFlags, 2> flags{api::GeometryFlags::None, api::GeometryFlags::NON_OPAQUE};
    scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles, "cut-out quad", 0, sizes, flags);

    // Indices 0, 1, 2, ... over the triangles' corners, and texture
    // coordinates u across the quad's width (the ground's are never read).
    std::vector<std::uint32_t> indices(triangles.size() * 3);
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::vector<float> tex_coords;
    for (const Triangle& t : triangles) {
      for (const glm::vec3& corner : t) {
        tex_coords.insert(tex_coords.end(), {(corner.x - lo.x) / (hi.x - lo.x), (corner.z - lo.y) / (hi.y - lo.y)});
      }
    }
    const auto upload = [&](const char* name, std::span<const std::byte> bytes) {
      return device().create_buffer_with_data(
          name, {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage}, bytes);
    };
    CutOutQuad quad{upload("Cut-out indices", std::as_bytes(std::span(indices))),
                    upload("Cut-out texture coordinates", std::as_bytes(std::span(tex_coords)))};
    // Two layered records, 17 words each: slot 0 the ground's (white, opaque),
    // slot 1 the quad's (its map, factor alpha 1, cutoff byte 128 = 0.5).
    std::vector<std::uint32_t> materials(34, 0);
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
      std::uint32_t* w = &materials[slot * 17];
      w[1] = 1u << 24;  // one layer
      w[3] = 128;
      w[4] = 0xFFFFFFFFu;
      w[5] = slot == 1 && map ? 0x80000000u | *map : 0xFFFFFFu;
      w[6] = 255u << 18;
    }
    const std::vector<std::uint32_t> parts{0, 0, 6, 1, 6, 6};  // material, first index, index count
    const std::vector<std::uint32_t> part_offsets{0};
    const std::vector<std::uint32_t> mesh_data{quad.indices->render_handle().raw(),    0, 0, 0,
                                               quad.tex_coords->render_handle().raw(), 0};
    scene_inputs_ = [this, materials, parts, part_offsets, mesh_data](rg::RenderGraph& graph,
                                                                      RayTracedShadowsInputs& inputs) {
      // Shared, for the copyable binding steps that read them.
      const auto words = [&](const char* name, const std::vector<std::uint32_t>& values) {
        return std::make_shared<rg::RenderGraphBuffer>(graph.create_buffer_from_data(
            name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span<const std::uint32_t>(values)));
      };
      const auto part_buffer = words("Mesh parts", parts);
      const auto offset_buffer = words("Part offsets", part_offsets);
      const auto lod_buffer = words("Selected LOD", part_offsets);
      const auto mesh_data_buffer = words("MeshData pointers", mesh_data);
      const auto material_buffer = words("Material data", materials);
      inputs.world_bindings.bind_to_pass = [=](rg::PassBuilder pass) {
        return std::move(pass)
            .read(*part_buffer)
            .read(*offset_buffer)
            .read(*lod_buffer)
            .read(*mesh_data_buffer)
            .bind_empty_n(4);
      };
      inputs.scene_bindings.bind_to_pass = [=](rg::PassBuilder pass) { return std::move(pass).read(*material_buffer); };
      inputs.material_model = 0;  // layered
      if (virtual_textures_) inputs.virtual_textures = virtual_textures_(graph);
    };
    return quad;
  }

  View view_;
  std::vector<Triangle> triangles_ = scene_triangles();
  std::vector<std::optional<Surface>> surfaces_;
  rg::gpu_testing::TriangleTlas scene_;
  std::shared_ptr<api::Texture> depth_, normals_;
  std::optional<RayTracedShadows> shadows_;
  // Adds the world's and the scene's bindings to a frame's inputs; none when empty.
  std::function<void(rg::RenderGraph&, RayTracedShadowsInputs&)> scene_inputs_;
  // The frame's virtual-texturing set, for the cut-out quad's records; none when empty.
  std::function<BindingStep(rg::RenderGraph&)> virtual_textures_;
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

// The denoiser reaches five pixels from the centre (the history's clamp one,
// the filters one, one and two): a pixel whose 11 × 11 neighbourhood the CPU
// sees all lit or all shadowed is off the penumbra. Each form runs three frames: the second reads the first's
// history, and in the third the sun has moved, so last frame's shadow must
// leave no trail.
TEST_F(RayTracedShadowsGpuTest, TheDenoisedMaskAgreesWithTheHardShadowsOffPenumbraeAndSoftensTheEdges) {
  const auto expected_with = [&](glm::vec3 sun) {
    std::vector<Expected> expected;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) expected.push_back(expected_at(x, y, sun));
    }
    return expected;
  };
  const std::vector<Expected> before = expected_with(kSun);
  const std::vector<Expected> moved = expected_with(kMovedSun);
  const auto uniform_around = [&](const std::vector<Expected>& expected, int x, int y) -> std::optional<Expected> {
    std::optional<Expected> seen;
    for (int dy = -5; dy <= 5; ++dy) {
      for (int dx = -5; dx <= 5; ++dx) {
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
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(std::string(inline_tracing ? "inline" : "pipeline") + ", frame " + std::to_string(frame));
      const bool sun_moved = frame == 2;
      const std::vector<Expected>& expected = sun_moved ? moved : before;
      const std::vector<float> result = run_frame(sun_moved ? kMovedSun : kSun);
      ASSERT_EQ(result.size(), kSize * kSize);
      int agreed = 0, softened = 0, uncovered = 0;
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          const float value = result[y * kSize + x];
          ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << x << ", " << y;
          if (value > 0.05f && value < 0.95f) ++softened;
          const std::optional<Expected> around = uniform_around(expected, int(x), int(y));
          if (!around) continue;
          ++agreed;
          if (sun_moved && before[y * kSize + x] != expected[y * kSize + x]) ++uncovered;
          EXPECT_NEAR(value, *around == Expected::Lit ? 1.0f : 0.0f, 1.0f / 255.0f) << x << ", " << y;
        }
      }
      EXPECT_GT(agreed, 2000);
      EXPECT_GT(softened, 20);
      if (sun_moved) {
        EXPECT_GT(uncovered, 100) << "pixels whose shadow changed with the sun";
      }
    }
  }
}

// A box's shadow on the ground is steady from frame to frame: after a few
// frames its edge in the denoised mask is at most one pixel either side of
// where the CPU sees the shadow change, not the denoiser's whole reach.
TEST_F(RayTracedShadowsGpuTest, ASteadyHardShadowEdgeStaysWithinAPixelOfTheHardMask) {
  std::vector<Expected> expected;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) expected.push_back(expected_at(x, y));
  }
  std::vector<float> result;
  for (int frame = 0; frame < 4; ++frame) result = run_frame();
  ASSERT_EQ(result.size(), kSize * kSize);
  int checked = 0, next_to_an_edge = 0;
  for (int y = 0; y < int(kSize); ++y) {
    for (int x = 0; x < int(kSize); ++x) {
      std::optional<Expected> seen;
      bool uniform = true;
      for (int dy = -1; dy <= 1 && uniform; ++dy) {
        for (int dx = -1; dx <= 1 && uniform; ++dx) {
          const Expected e =
              expected[std::clamp(y + dy, 0, int(kSize) - 1) * kSize + std::clamp(x + dx, 0, int(kSize) - 1)];
          uniform = e != Expected::Unsure && (!seen || *seen == e);
          seen = e;
        }
      }
      if (!uniform) {
        ++next_to_an_edge;
        continue;
      }
      ++checked;
      // Past the 0.1-0.9 transition: the edge is at most two pixels wide.
      EXPECT_NEAR(result[y * kSize + x], *seen == Expected::Lit ? 1.0f : 0.0f, 0.1f) << x << ", " << y;
    }
  }
  EXPECT_GT(checked, 3000);
  EXPECT_GT(next_to_an_edge, 60);
}

// Shadow rays through a layer of small squares, each there or not at random
// anew every frame, are blocked about half the time in no pattern: the
// denoiser must smooth that noise well past what its temporal mean alone does.
TEST_F(RayTracedShadowsGpuTest, ShadowNoiseThatChangesEveryFrameIsSmoothed) {
  constexpr float kLayer = 0.3f;  // the squares' height, below the box
  constexpr float kCell = 0.04f;  // smaller than a pixel on the ground
  constexpr float kReach = 2.0f;  // the layer covers |x|, |z + 1| up to it
  constexpr int kCells = int(2.0f * kReach / kCell);
  constexpr int kFrames = 6;
  std::mt19937 random(52);
  std::vector<bool> present(kCells * kCells);
  // The cell a pixel's shadow ray crosses the layer in, if it stays well inside it.
  std::vector<int> crossed(kSize * kSize, -1);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::optional<Surface>& s = surfaces_[y * kSize + x];
      if (!s || s->normal.y < 0.99f || s->position.y > 1e-3f) continue;
      const glm::vec3 at = s->position + kSun * (kLayer / kSun.y);
      if (std::abs(at.x) > kReach - 0.3f || std::abs(at.z + 1.0f) > kReach - 0.3f) continue;
      crossed[y * kSize + x] = int((at.z + 1.0f + kReach) / kCell) * kCells + int((at.x + kReach) / kCell);
    }
  }
  // Away from the box and from the pixels beside it, which the filters reach.
  std::vector<std::uint32_t> region;
  for (int y = 2; y < int(kSize) - 2; ++y) {
    for (int x = 2; x < int(kSize) - 2; ++x) {
      bool inside = true;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) inside = inside && crossed[(y + dy) * kSize + x + dx] >= 0;
      }
      if (inside) region.push_back(y * kSize + x);
    }
  }
  ASSERT_GT(region.size(), 500u);
  const auto variance_over_region = [&](auto value_at) {
    double sum = 0.0, squares = 0.0;
    for (const std::uint32_t i : region) {
      const double v = value_at(i);
      sum += v;
      squares += v * v;
    }
    const double mean = sum / double(region.size());
    return squares / double(region.size()) - mean * mean;
  };
  double input_variance = 0.0;
  std::vector<float> result;
  for (int frame = 0; frame < kFrames; ++frame) {
    // The ground alone under the layer; the box stays in the depth and normals.
    std::vector<Triangle> triangles(triangles_.end() - 2, triangles_.end());
    for (int cell = 0; cell < kCells * kCells; ++cell) {
      present[cell] = random() % 2 == 0;
      if (!present[cell]) continue;
      const float x0 = -kReach + float(cell % kCells) * kCell, z0 = -1.0f - kReach + float(cell / kCells) * kCell;
      const glm::vec3 a{x0, kLayer, z0}, b{x0 + kCell, kLayer, z0}, c{x0 + kCell, kLayer, z0 + kCell},
          d{x0, kLayer, z0 + kCell};
      triangles.push_back({a, b, c});
      triangles.push_back({a, c, d});
    }
    scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles, "shadow noise");
    input_variance += variance_over_region([&](std::uint32_t i) { return present[crossed[i]] ? 0.0 : 1.0; }) / kFrames;
    result = run_frame();
    ASSERT_EQ(result.size(), kSize * kSize);
  }
  const double result_variance = variance_over_region([&](std::uint32_t i) { return double(result[i]); });
  EXPECT_GT(input_variance, 0.2);
  // The mean of kFrames independent frames alone keeps a kFrames-th of it.
  EXPECT_LT(result_variance, input_variance / kFrames / 3.0) << "input variance " << input_variance;
}

// Light through a sheet with sparse gaps reaches each pixel in some frames of
// the view's jitter and not in others, and a pixel's neighbours are often all
// in shadow in a frame where the pixel's history is partly lit. Over the
// eight frames of the jitter sequence the denoised mean over the ground
// under the sheet must be the fraction of those frames' rays that got
// through, open or nearly closed alike.
TEST_F(RayTracedShadowsGpuTest, SunlightThroughSparseGapsUnderJitterDenoisesToTheFractionThatGetsThrough) {
  constexpr int kFrames = 8;
  const struct {
    const char* name;
    float open;
  } cases[] = {{"half open", 0.5f},
               {"a fifth open", 0.2f},
               {"one in twenty open", 0.05f},
               {"one in fifty open", 0.02f},
               {"one in ten closed", 0.9f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shadows_.emplace(*store_);  // a history of its own
    look_through(View{});
    const std::vector<std::uint32_t> region = under_sheet(kSun);
    ASSERT_GT(region.size(), 300u);
    const Sheet sheet = Sheet::with_open_fraction(c.open);
    hang(sheet);
    std::vector<double> lit;
    const std::vector<float> result = run_jittered_frames(sheet, kFrames, lit);
    ASSERT_EQ(result.size(), kSize * kSize);
    double through = 0.0, denoised = 0.0;
    for (const std::uint32_t i : region) {
      through += lit[i] / kFrames / double(region.size());
      denoised += result[i] / double(region.size());
    }
    EXPECT_NEAR(denoised, through, 0.05 * std::min(through, 1.0 - through) + 0.004) << "of the light that got through";
  }
}

// Shadowed ground whose pixels show the sky in every other frame, as the
// camera's jitter moves gaps in the leaves over them: a frame that sees the
// ground again starts its history afresh, so it is as dark as the same frame
// drawn with the ground in view throughout. Taken from the sky's pixel, whose
// light nothing blocks, the history would light it half.
TEST_F(RayTracedShadowsGpuTest, ShadowedGroundSeenAfterAFrameOfSkyStaysInShadow) {
  const std::shared_ptr<api::Texture> ground = depth_;
  const std::shared_ptr<api::Texture> sky = texture_from_texels(
      "Depth Target", texture_desc(api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)),
      [&](std::uint32_t, std::uint32_t) { return bytes_of(0.0f); });
  // Pixels whose 3 × 3 neighbourhood inside the frame is all shadowed.
  std::vector<std::uint32_t> region;
  for (int y = 0; y < int(kSize); ++y) {
    for (int x = 0; x < int(kSize); ++x) {
      bool shadowed = true;
      for (int v = std::max(y - 1, 0); v <= std::min(y + 1, int(kSize) - 1) && shadowed; ++v) {
        for (int u = std::max(x - 1, 0); u <= std::min(x + 1, int(kSize) - 1) && shadowed; ++u) {
          shadowed = expected_at(u, v) == Expected::Shadowed;
        }
      }
      if (shadowed) region.push_back(y * kSize + x);
    }
  }
  ASSERT_GT(region.size(), 50u);
  const auto mean_after = [&](bool sky_between) {
    shadows_.emplace(*store_);  // a history of its own
    std::vector<float> result;
    for (int frame = 0; frame < 5; ++frame) {
      depth_ = sky_between && frame % 2 == 1 ? sky : ground;
      result = run_frame();
    }
    depth_ = ground;
    double mean = 0.0;
    for (const std::uint32_t i : region) mean += result.at(i) / double(region.size());
    return mean;
  };
  const double steady = mean_after(false);
  EXPECT_LT(steady, 0.2) << "a shadow";
  EXPECT_NEAR(mean_after(true), steady, 0.05);
}

// A sunlit sheet of cells a third of a pixel wide, half of them open, seen
// from above over the ground it shadows: the camera's jitter alone moves each
// pixel between the sheet and the ground below from frame to frame. Each
// surface keeps its own shadow: averaged over the frames of the jitter
// sequence, the texels that show the sheet are lit and those that show the
// ground through it are lit by the fraction of their rays that got through.
// A history taken from the other surface would darken the sheet and light the
// ground alike, towards the mean of the two.
TEST_F(RayTracedShadowsGpuTest, UnderJitterASurfaceTakesNoShadowHistoryFromTheSurfaceItCovers) {
  constexpr int kFrames = 16, kSettling = 4;
  const Sheet sheet = Sheet::with_open_fraction(0.5f);
  hang(sheet);
  triangles_ = sheet.triangles(std::span(triangles_).last(2));
  struct Shown {
    const char* name;
    bool sheet;
    double through = 0.0, denoised = 0.0, count = 0.0;
  };
  std::array<Shown, 2> shown{{{"the sheet", true}, {"the ground through the sheet", false}}};
  for (int frame = 0; frame < kFrames; ++frame) {
    look_through(jittered_view(halton_jitter(frame)));
    const std::vector<float> result = run_frame();
    ASSERT_EQ(result.size(), kSize * kSize);
    if (frame < kSettling) continue;
    for (std::uint32_t i = 0; i < kSize * kSize; ++i) {
      const std::optional<Surface>& s = surfaces_[i];
      if (!s) continue;
      const bool on_sheet = s->position.y > 0.5f * Sheet::kHeight;
      const glm::vec2 at = on_sheet ? glm::vec2(s->position.x, s->position.z) : Sheet::crossing(s->position, kSun);
      if (!Sheet::covers(at, 0.1f)) continue;
      Shown& kind = shown[on_sheet ? 0 : 1];
      kind.through += on_sheet || sheet.passes(*s, kSun) ? 1.0 : 0.0;
      kind.denoised += result[i];
      kind.count += 1.0;
    }
  }
  for (const Shown& kind : shown) {
    SCOPED_TRACE(kind.name);
    ASSERT_GT(kind.count, 1000.0) << "texels seen";
    EXPECT_NEAR(kind.denoised / kind.count, kind.through / kind.count, 0.02);
  }
}

// Sun through small holes in a sheet lights a pixel here and there, each
// alone among shadowed ones and steady. The denoiser may soften each spot but
// must keep its light: summed over the ground under the sheet, the denoised
// mask holds as much as the hard shadows.
TEST_F(RayTracedShadowsGpuTest, SunThroughIsolatedHolesKeepsItsLightThroughTheFilters) {
  const std::vector<std::uint32_t> region = under_sheet(kSun);
  hang(Sheet::with_holes(4, 24));
  const auto sum_over_region = [&](const std::vector<float>& result) {
    double sum = 0.0;
    for (const std::uint32_t i : region) sum += result[i];
    return sum;
  };
  kHardShadows.set(true);
  const std::vector<float> hard = run_frame();
  ASSERT_EQ(hard.size(), kSize * kSize);
  kHardShadows.set(false);
  std::vector<float> denoised;
  for (int frame = 0; frame < 3; ++frame) denoised = run_frame();
  ASSERT_EQ(denoised.size(), kSize * kSize);
  const double lit = sum_over_region(hard);
  EXPECT_GT(lit, 8.0) << "pixels lit through the holes";
  EXPECT_NEAR(sum_over_region(denoised), lit, 0.05 * lit);
}

// After eight jittered frames under a sheet a fifth open, the sun turns. By
// a hundredth of a degree the shadows stay where they were and so does the
// history: the next frame over the ground under the sheet is as close to
// each pixel's lit fraction as the history was. By tens of degrees the
// sheet's shadow moves off part of that ground, which must be lit in the
// very next frame: the old shadow's history is dropped, not trailed.
TEST_F(RayTracedShadowsGpuTest, ASunTurnedPastATenthOfADegreeDropsTheShadowHistoryAndASmallerTurnKeepsIt) {
  constexpr int kFrames = 8;
  const glm::vec3 nudged =
      glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(0.01f), glm::vec3(0, 0, 1)) * glm::vec4(kSun, 0.0f));
  const std::vector<std::uint32_t> under = under_sheet(kSun);
  // Out of the sheet's shadow under the turned sun, beyond the denoiser's reach.
  const std::vector<std::uint32_t> cleared =
      ground_where(5, [](const Surface& s) { return !Sheet::covers(Sheet::crossing(s.position, kMovedSun), -0.1f); });
  const Sheet sheet = Sheet::with_open_fraction(0.2f);
  hang(sheet);
  // The root mean square difference from each pixel's lit fraction.
  const auto error_over = [&](const std::vector<float>& result, const std::vector<double>& lit) {
    double squares = 0.0;
    for (const std::uint32_t i : under) squares += std::pow(result[i] - lit[i] / kFrames, 2.0);
    return std::sqrt(squares / double(under.size()));
  };
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "a hundredth of a degree" : "tens of degrees");
    shadows_.emplace(*store_);  // a history of its own
    std::vector<double> lit;
    const std::vector<float> accumulated = run_jittered_frames(sheet, kFrames, lit);
    ASSERT_EQ(accumulated.size(), kSize * kSize);
    look_through(jittered_view(halton_jitter(kFrames)));
    const std::vector<float> turned = run_frame(held ? nudged : kMovedSun);
    ASSERT_EQ(turned.size(), kSize * kSize);
    if (held) {
      EXPECT_LT(error_over(turned, lit), 1.5 * error_over(accumulated, lit)) << error_over(accumulated, lit);
      continue;
    }
    std::vector<std::uint32_t> uncovered;
    std::ranges::set_intersection(under, cleared, std::back_inserter(uncovered));
    EXPECT_GT(uncovered.size(), 100u) << "ground the shadow moved off";
    for (const std::uint32_t i : uncovered)
      EXPECT_NEAR(turned[i], 1.0f, 1.0f / 255.0f) << i % kSize << ", " << i / kSize;
  }
}

// Ground in 2 × 2 blocks that face, turn by turn, a little towards the low
// sun and a little away from it (as the leaves of a canopy lie side by
// side), nothing between any of it and the sun. The averted blocks are
// shadowed by their facing alone and hold no sample of a shadow: after the
// denoiser every facing pixel stays wholly lit and every averted one wholly
// dark, at full and at half resolution. A filter that took the averted
// pixels for shadowed neighbours would move light from the facing ones onto
// them, where the cosine zeroes it.
TEST_F(RayTracedShadowsGpuTest, SunlitPixelsKeepTheirLightBesideAvertedOnesThroughTheDenoiser) {
  const glm::vec3 sun = glm::normalize(glm::vec3(1.0f, 0.05f, 0.0f));
  const glm::vec3 across = glm::normalize(glm::vec3(0.0f, 1.0f, 0.0f) - sun * sun.y);  // square to the sun
  const auto facing = [](std::uint32_t x, std::uint32_t y) { return (x / 2 + y / 2) % 2 == 0; };
  std::vector<std::uint32_t> region = ground_where(2, [](const Surface&) { return true; });
  std::erase_if(region, [](std::uint32_t i) { return i % kSize % 2 != 0 || i / kSize % 2 != 0; });
  normals_ = texture_from_texels("Geometric normals", texture_desc(api::TextureFormat::R16g16Sfloat),
                                 [&](std::uint32_t x, std::uint32_t y) {
                                   const std::optional<Surface>& s = surfaces_[y * kSize + x];
                                   glm::vec3 n = s ? s->normal : glm::vec3(0.0f, 0.0f, 1.0f);
                                   if (s && s->position.y < 1e-3f) {
                                     n = glm::normalize(across + sun * (facing(x, y) ? 0.1f : -0.1f));
                                   }
                                   const glm::vec2 e = s ? oct_encode(n) : glm::vec2(0.0f);
                                   const std::array<std::uint16_t, 2> halves{tavik_foundation::half_from_float(e.x),
                                                                             tavik_foundation::half_from_float(e.y)};
                                   return bytes_of(halves);
                                 });
  // The ground alone: nothing stands between any surface and the sun.
  scene_ = rg::gpu_testing::build_triangle_tlas(device(), std::span(triangles_).last(2), "ground");
  for (const bool half_resolution : {false, true}) {
    SCOPED_TRACE(half_resolution ? "half resolution" : "full resolution");
    kHalfResolution.set(half_resolution);
    shadows_.emplace(*store_);  // a history of its own
    std::vector<float> result;
    for (int frame = 0; frame < 3; ++frame) result = run_frame(sun);
    ASSERT_EQ(result.size(), kSize * kSize);
    int lit = 0, averted = 0;
    for (const std::uint32_t block : region) {
      // The four pixels of the block whose top-left pixel is `block`.
      for (const std::uint32_t i : {block, block + 1, block + kSize, block + kSize + 1}) {
        const bool faces = facing(i % kSize, i / kSize);
        (faces ? lit : averted)++;
        EXPECT_NEAR(result[i], faces ? 1.0f : 0.0f, 1.0f / 255.0f) << i % kSize << ", " << i / kSize;
      }
    }
    EXPECT_GT(lit, 400);
    EXPECT_GT(averted, 400);
  }
}

// A level quad over the ground, built non-opaque as the scene's cut-out
// parts are, whose material (a layered record, cutoff 0.5) maps a texture
// opaque on its left half and clear on its right across the quad's width. A
// ground pixel whose sun ray crosses the quad's opaque half is shadowed, one
// whose ray crosses the clear half is lit, in both forms. With "Force opaque
// rays", or with no any-hit invocations allowed, the whole quad blocks.
TEST_F(RayTracedShadowsGpuTest, ACutOutQuadLetsTheSunThroughItsClearHalfOnlyInlineAndByPipeline) {
  constexpr std::uint32_t kSide = 8;
  api::TextureCreateDesc desc = texture_desc(api::TextureFormat::R8g8b8a8Unorm);
  desc.width = desc.height = kSide;
  const auto texture = texture_from_texels("Cut-out base colour", desc, [&](std::uint32_t x, std::uint32_t) {
    return std::vector<std::uint8_t>{255, 255, 255, std::uint8_t(x < kSide / 2 ? 255 : 0)};
  });
  const CutOutQuad quad = hang_cut_out_quad(texture->render_handle().index());

  // Where a ground pixel's sun ray crosses the quad, as u across its width
  // (the texture's linear filter blends the halves near u = 0, 0.5 and 1);
  // none for a pixel that is not ground or whose ray passes near the quad's rim.
  const auto crossing = [&](std::uint32_t x, std::uint32_t y) -> std::optional<float> {
    const std::optional<Surface>& s = surfaces_[y * kSize + x];
    if (!s || s->normal.y < 0.99f || s->position.y > 1e-3f) return std::nullopt;
    const glm::vec3 at = s->position + kSun * (CutOutQuad::kHeight / kSun.y);
    const glm::vec2 uv = (glm::vec2(at.x, at.z) - CutOutQuad::kLo) / (CutOutQuad::kHi - CutOutQuad::kLo);
    if (uv.x < 0.0f || uv.x > 1.0f || uv.y < 0.03f || uv.y > 0.97f) return std::nullopt;
    return uv.x;
  };
  const struct {
    const char* name;
    bool force_opaque;
    std::uint32_t any_hit_invocations;
    bool cut_out;
  } cases[] = {{"cut out", false, 0xFFFFFFFFu, true},
               {"force opaque rays", true, 0xFFFFFFFFu, false},
               {"no any-hit invocations", false, 0, false}};
  kHardShadows.set(true);
  for (const auto& c : cases) {
    for (const bool inline_tracing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inline_tracing ? ", inline" : ", pipeline"));
      kTraceWithRayQuery.set(inline_tracing);
      kForceOpaqueRays.set(c.force_opaque);
      kMaxAnyHitInvocations.set(c.any_hit_invocations);
      const std::vector<float> result = run_frame();
      ASSERT_EQ(result.size(), kSize * kSize);
      int under_opaque = 0, under_clear = 0;
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          const std::optional<float> u = crossing(x, y);
          if (!u) continue;
          const bool opaque_half = *u > 1.5f / kSide && *u < 3.5f / kSide;
          const bool clear_half = *u > 4.5f / kSide && *u < 7.5f / kSide;
          if (!opaque_half && !clear_half) continue;
          (opaque_half ? under_opaque : under_clear)++;
          const bool lit = clear_half && c.cut_out;
          EXPECT_EQ(result[y * kSize + x], lit ? 1.0f : 0.0f) << x << ", " << y << ", u " << *u;
        }
      }
      EXPECT_GT(under_opaque, 50);
      EXPECT_GT(under_clear, 50);
    }
  }
}

// The cut-out quad's map is the checkerboard-alpha map
// (checkerboard_alpha.hpp). Stored whole it lets the sun through its clear
// squares onto ground the quad without a map shadows; as a virtual texture,
// before any of it is resident the quad shadows as with no map, and once
// level 0 is resident the hard mask equals the classical map's pixel for
// pixel, in both forms.
TEST_F(RayTracedShadowsGpuTest, ACutOutVirtualMapShadowsSolidUntilResidentThenAsTheClassicalMapInlineAndByPipeline) {
  namespace vt = tavik_virtual_texture::testing;
  auto map = vt::CheckerboardAlphaMap::create(device());
  ASSERT_TRUE(map.has_value());
  virtual_textures_ = [&](rg::RenderGraph& graph) {
    return vt::set_binding<tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet>(*map->system, graph, 1);
  };
  kHardShadows.set(true);
  const std::array<const char*, 2> forms{"pipeline", "inline"};
  vt::expect_solid_until_resident_then_classical<std::vector<float>>(
      device(), *map, forms, [](std::size_t form) { kTraceWithRayQuery.set(form == 1); },
      [&](std::optional<std::uint32_t> reference) {
        const CutOutQuad quad = hang_cut_out_quad(reference);
        return run_frame();
      },
      50);
}

// A quad over the ground, its left half a water instance (mask 0x08, as the
// world masks water) and its right half an opaque one (mask 0x01): the sun
// reaches the ground under the water and not under the opaque half.
TEST_F(RayTracedShadowsGpuTest, TheSunReachesTheGroundUnderWaterButNotUnderAnOpaqueQuadInlineAndByPipeline) {
  constexpr float kHeight = 0.9f;
  const glm::vec2 lo{-0.8f, -1.4f}, hi{0.8f, 0.2f};  // x and z
  const std::vector<Triangle> ground(triangles_.end() - 2, triangles_.end());
  const auto quad = [&](float x0, float x1) {
    const glm::vec3 a{x0, kHeight, lo.y}, b{x1, kHeight, lo.y}, c{x1, kHeight, hi.y}, d{x0, kHeight, hi.y};
    return std::vector<Triangle>{{a, b, c}, {a, c, d}};
  };
  const std::vector<Triangle> water = quad(lo.x, 0.0f), opaque = quad(0.0f, hi.x);
  const std::array instances{rg::gpu_testing::TriangleInstance{.triangles = ground, .mask = 0x01},
                             rg::gpu_testing::TriangleInstance{.triangles = water, .mask = 0x08},
                             rg::gpu_testing::TriangleInstance{.triangles = opaque, .mask = 0x01}};
  scene_ = rg::gpu_testing::build_triangle_tlas(device(), instances, "water over ground");
  kHardShadows.set(true);
  for (const bool inline_tracing : {true, false}) {
    SCOPED_TRACE(inline_tracing ? "inline" : "pipeline");
    kTraceWithRayQuery.set(inline_tracing);
    const std::vector<float> result = run_frame();
    ASSERT_EQ(result.size(), kSize * kSize);
    int under_water = 0, under_opaque = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::optional<Surface>& s = surfaces_[y * kSize + x];
        if (!s || s->normal.y < 0.99f || s->position.y > 1e-3f) continue;
        const glm::vec3 at = s->position + kSun * (kHeight / kSun.y);
        if (at.z < lo.y + 0.05f || at.z > hi.y - 0.05f) continue;
        const bool below_water = at.x > lo.x + 0.05f && at.x < -0.05f;
        const bool below_opaque = at.x > 0.05f && at.x < hi.x - 0.05f;
        if (!below_water && !below_opaque) continue;
        (below_water ? under_water : under_opaque)++;
        EXPECT_EQ(result[y * kSize + x], below_water ? 1.0f : 0.0f) << x << ", " << y;
      }
    }
    EXPECT_GT(under_water, 50);
    EXPECT_GT(under_opaque, 50);
  }
}

}  // namespace
}  // namespace tavik_ray_traced_shadows
