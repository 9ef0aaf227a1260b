// ReSTIR at 64 × 64 on lavapipe (validation and its synchronization checks
// on). The camera looks down at the plane y = 0; its visibility, depth and
// normal textures are what a rasteriser would store, made on the CPU by
// casting each pixel's ray, the visibility in the visibility buffer's own
// encoding. Emissive quads above the plane light it from either side; the top
// level holds the two triangles of the picking test scene standing in the
// plane z = 0, which hide some lights from some pixels. With one light each
// pixel's output is the CPU shading of the sample its reservoir kept, and
// hidden samples weigh nothing; with several lights the output of
// independent runs averages, tile by tile, to a CPU quadrature of the direct
// lighting, whichever reuse is on and whether the bags are drawn through the
// CDF hierarchy or the light BVH, each surface with its own material and
// whichever way the lights wind; temporal reuse lowers the error; and the
// persistent reservoirs are cleared once, when made.
#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tavik_foundation/half.hpp"
#include "tavik_mesh_picker/testing/two_triangle_scene.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_restir/restir.hpp"
#include "tavik_virtual_texture/testing/resident_pattern.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_restir {
namespace {

namespace api = tavik_render_backend_api;
using Format = api::TextureFormat;
using Scene = tavik_mesh_picker::testing::TwoTriangleScene;

constexpr std::uint32_t kSize = 64;
constexpr float kNear = 0.1F;
// The engine's material-model value of diffuse-specular records.
constexpr std::uint32_t kDiffuseSpecularModel = 1;
constexpr std::uint32_t kNoMap = 0xFFFFFFFFu;
// The base colours of the scene's two material records; the plane shows
// record 0, or record 1 on its right half when the fixture splits it.
constexpr std::array<std::array<std::uint8_t, 3>, 2> kBaseColors{{{200, 150, 100}, {30, 60, 90}}};

// A square light of side `side` at height `height`, corner (x, z), emitting
// `radiance` in the colour `tint`; its triangles wind so that
// cross(edge1, edge2) points down, or up when `wound_up` (it lights the plane
// all the same).
struct QuadLight {
  float x, z, height, side, radiance;
  bool wound_up = false;
  glm::vec3 tint{1.0F};
  glm::vec3 colour() const { return radiance * tint; }
};

// `rgb` (each channel below 2^16) as shared-exponent RGB, the light record's
// radiance: every channel to 9 bits of the largest one's exponent.
std::uint32_t rgb9e5(glm::vec3 rgb) {
  const float largest = std::max({rgb.r, rgb.g, rgb.b});
  if (!(largest > 0.0F)) return 0;
  const int exponent = std::max(std::ilogb(largest) + 1, -15);
  const float scale = std::ldexp(1.0F, 9 - exponent);
  const auto mantissa = [scale](float v) {
    return std::min(static_cast<std::uint32_t>(std::lround(std::max(v, 0.0F) * scale)), 511u);
  };
  return mantissa(rgb.r) | (mantissa(rgb.g) << 9) | (mantissa(rgb.b) << 18) |
         (static_cast<std::uint32_t>(exponent + 15) << 27);
}

struct Camera {
  glm::mat4 clip_to_world;
  glm::mat4 world_to_view;
  glm::vec3 eye;
};
// Left-handed view, reversed infinite projection (depth = near / z).
Camera camera_at(glm::vec3 eye, glm::vec3 target) {
  const glm::mat4 view = glm::lookAtLH(eye, target, glm::vec3(0.0F, 1.0F, 0.0F));
  glm::mat4 projection(0.0F);
  projection[0][0] = 1.0F;
  projection[1][1] = 1.0F;
  projection[2][3] = 1.0F;
  projection[3][2] = kNear;
  return {glm::inverse(projection * view), view, eye};
}

std::optional<glm::vec3> plane_hit(const Camera& camera, std::uint32_t x, std::uint32_t y) {
  const float ndc_x = (static_cast<float>(x) + 0.5F) / kSize * 2.0F - 1.0F;
  const float ndc_y = 1.0F - (static_cast<float>(y) + 0.5F) / kSize * 2.0F;
  const glm::vec4 on_ray = camera.clip_to_world * glm::vec4(ndc_x, ndc_y, 1.0F, 1.0F);
  const glm::vec3 direction = glm::normalize(glm::vec3(on_ray) / on_ray.w - camera.eye);
  if (direction.y >= -1e-4F) return std::nullopt;
  return camera.eye + direction * (-camera.eye.y / direction.y);
}

// Whether one of the scene's two triangles (in z = 0) lies between the two points.
bool hidden(glm::vec3 from, glm::vec3 to) {
  if ((from.z < 0.0F) == (to.z < 0.0F) || from.z == to.z) return false;
  const float t = from.z / (from.z - to.z);
  const glm::vec3 p = from + t * (to - from);
  return Scene::covered_instance(p.x, p.y).has_value();
}

glm::vec3 albedo(std::uint32_t part) {
  const auto& c = kBaseColors[part];
  return glm::vec3(c[0], c[1], c[2]) / 255.0F;
}

// L cos cos / d² of a point on a light facing down.
double geometry_term(glm::vec3 surface, glm::vec3 on_light, double radiance) {
  const glm::dvec3 d = glm::dvec3(on_light) - glm::dvec3(surface);
  const double d2 = glm::dot(d, d);
  const double cos_surface = d.y / std::sqrt(d2);
  return cos_surface > 0.0 ? radiance * cos_surface * cos_surface / d2 : 0.0;
}

// The radiance a surface of albedo `albedo` reflects, by midpoint quadrature
// over every light (64 × 64 points each), with visibility.
glm::dvec3 reference_lighting(glm::vec3 surface, glm::vec3 albedo, std::span<const QuadLight> lights) {
  glm::dvec3 sum(0.0);
  constexpr int kSteps = 64;
  for (const QuadLight& light : lights) {
    const double cell = light.side / kSteps;
    for (int i = 0; i < kSteps; ++i) {
      for (int j = 0; j < kSteps; ++j) {
        const glm::vec3 p(light.x + (i + 0.5) * cell, light.height, light.z + (j + 0.5) * cell);
        if (!hidden(surface, p)) sum += glm::dvec3(light.colour()) * (geometry_term(surface, p, 1.0) * cell * cell);
      }
    }
  }
  return glm::dvec3(albedo) / std::numbers::pi * sum;
}

// 32-byte triangle lights (the light-sampling hierarchy's): corner, edges as
// halves, luminance, radiance.
std::vector<std::uint32_t> triangle_lights(std::span<const QuadLight> lights) {
  std::vector<std::uint32_t> words;
  const auto pair = [](float low, float high) {
    return std::uint32_t{tavik_foundation::half_from_float(low)} |
           (std::uint32_t{tavik_foundation::half_from_float(high)} << 16);
  };
  for (const QuadLight& l : lights) {
    // Both halves of the square, each with cross(edge1, edge2) pointing down.
    std::array<std::array<float, 9>, 2> triangles{{
        {l.x, l.height, l.z, l.side, 0, 0, 0, 0, l.side},
        {l.x + l.side, l.height, l.z + l.side, -l.side, 0, 0, 0, 0, -l.side},
    }};
    for (auto& t : triangles) {
      if (l.wound_up) std::swap_ranges(t.begin() + 3, t.begin() + 6, t.begin() + 6);
    }
    for (const auto& t : triangles) {
      for (int k = 0; k < 3; ++k) words.push_back(std::bit_cast<std::uint32_t>(t[k]));
      words.push_back(pair(t[3], t[4]));
      words.push_back(pair(t[5], t[6]));
      words.push_back(pair(t[7], t[8]));
      words.push_back(std::bit_cast<std::uint32_t>(glm::dot(l.colour(), glm::vec3(0.2126F, 0.7152F, 0.0722F))));
      words.push_back(rgb9e5(l.colour()));
    }
  }
  return words;
}

std::vector<std::uint8_t> bytes_of(const void* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::memcpy(bytes.data(), data, size);
  return bytes;
}
std::vector<std::uint8_t> halves(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes;
  for (const float v : values) {
    const std::uint16_t h = tavik_foundation::half_from_float(v);
    bytes.push_back(static_cast<std::uint8_t>(h & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return bytes;
}

Matrix columns_of(const glm::mat4& m) {
  Matrix columns{};
  std::memcpy(columns.data(), &m, sizeof(columns));
  return columns;
}

struct Switches {
  bool temporal;
  bool spatial;
  std::uint32_t spatial_passes = 1;
  std::uint32_t passes = 1;
};

class RestirGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device lacks ray queries";
    scene_.emplace(devices_->at(0));
  }
  void TearDown() override {
    kTemporalReuse.set(true);
    kSpatialReuse.set(true);
    kConverge.set(false);
    kLastSearchFlag.set(true);
    GpuFrameTest::TearDown();
  }

  std::shared_ptr<api::Texture> image(const char* name, Format format,
                                      const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)>& f) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.width = kSize;
    desc.height = kSize;
    return texture_from_texels(name, desc, f);
  }

  // The plane as the camera sees it; `lights` above it.
  void set_scene(const Camera& camera, std::vector<QuadLight> lights) {
    camera_ = camera;
    lights_ = std::move(lights);
    surfaces_.assign(kSize * kSize, std::nullopt);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) surfaces_[y * kSize + x] = plane_hit(camera, x, y);
    }
    const auto depth_of = [&](std::uint32_t x, std::uint32_t y) {
      const auto& hit = surfaces_[y * kSize + x];
      return hit ? kNear / (camera.world_to_view * glm::vec4(*hit, 1.0F)).z : 0.0F;
    };
    // Triangle 0 of its part: the first channel of a covered texel may be 0.
    visibility_ = image("Visibility buffer indices", Format::R16g16b16a16Uint, [&](std::uint32_t x, std::uint32_t y) {
      const tavik_visibility_buffer::VbufferChannels channels =
          surfaces_[y * kSize + x] ? tavik_visibility_buffer::encode_texel({.node = 0, .mesh_part = part_at(x)})
                                   : tavik_visibility_buffer::VbufferChannels{};
      return bytes_of(channels.data(), sizeof(channels));
    });
    depth_ = image("depth", Format::must_query_support(api::MustQuerySupportFormat::R32Sfloat),
                   [&](std::uint32_t x, std::uint32_t y) {
                     const float d = depth_of(x, y);
                     return bytes_of(&d, 4);
                   });
    // The up normal is (0, 1) on the octahedron.
    normal_ =
        image("shading normal", Format::R16g16Sfloat, [](std::uint32_t, std::uint32_t) { return halves({0, 1}); });
    velocity_ = image("velocity", Format::R16g16b16a16Sfloat,
                      [](std::uint32_t, std::uint32_t) { return halves({0, 0, 0, 0}); });
    // A still camera: no motion, the same depth, seen.
    reprojection_ = image("Reprojection helper texture", Format::R16g16b16a16Sfloat,
                          [&](std::uint32_t x, std::uint32_t y) { return halves({0, 0, depth_of(x, y), 1}); });
    lights_words_ = triangle_lights(lights_);
  }

  // Records one frame into `graph` and returns its output.
  rg::RenderGraphTexture record(rg::RenderGraph& graph, Restir& restir, std::uint32_t seed,
                                const Switches& counts = {}) {
    frame_.emplace(graph);
    Frame& f = *frame_;
    f.visibility.emplace(graph.import_texture(visibility_));
    f.depth.emplace(graph.import_texture(depth_));
    f.normal.emplace(graph.import_texture(normal_));
    f.velocity.emplace(graph.import_texture(velocity_));
    f.reprojection.emplace(graph.import_texture(reprojection_));
    f.tlas.emplace(graph.import_top_level(scene_->top_level()));
    // Two 32-byte diffuse-specular records: no maps, word 3 the base colour.
    std::vector<std::uint32_t> material;
    for (const auto& c : kBaseColors) {
      const std::uint32_t colour = c[0] | (c[1] << 8) | (c[2] << 16) | (255u << 24);
      const std::uint32_t map = material.empty() ? base_colour_map_ : kNoMap;
      material.insert(material.end(), {map, 0xFFFFFFFFu, 0xFFFFFFFFu, colour, 0u, 0u, 0u, 0xFFFFFFFFu});
    }
    f.materials.emplace(graph.create_buffer_from_data("materials", api::MemoryLocation::GpuOnly,
                                                      api::BufferUsage::Storage,
                                                      std::span<const std::uint32_t>(material)));
    const std::array<std::uint32_t, 4> zeros{};
    f.dummy.emplace(graph.create_buffer_from_data("geometry", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                                  std::span<const std::uint32_t>(zeros)));
    if (mapped_) {
      // Both parts' triangles start at index 0; node 0's indices and texture coordinates.
      const std::vector<std::uint32_t> parts{0, 0, 3, 1, 0, 3};
      const std::vector<std::uint32_t> mesh_data{mapped_->indices->render_handle().raw(),    0, 0, 0,
                                                 mapped_->tex_coords->render_handle().raw(), 0};
      const auto words = [&](const char* name, const std::vector<std::uint32_t>& values) {
        return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                             std::span<const std::uint32_t>(values));
      };
      f.parts.emplace(words("Mesh parts", parts));
      f.mesh_data.emplace(words("MeshData pointers", mesh_data));
    }
    rg::RenderGraphBuffer lights =
        graph.create_buffer_from_data("Cluster CDF Lights", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(lights_words_));
    if (light_bvh_) {
      // The list's lights carry their world positions: no mesh slot is read.
      f.scene.emplace(tavik_scene_runtime_api::mesh_bindings::SceneBindings{
          .material_setting = 0,
          .conductor_coefficients = std::nullopt,
          .material_data =
              graph.create_buffer_from_data("light BVH materials", api::MemoryLocation::GpuOnly,
                                            api::BufferUsage::Storage, std::span<const std::uint32_t>(material)),
          .extra_material = {},
          .virtual_texturing = std::nullopt});
      f.bvh.emplace(tavik_light_sampling::LightBvh::build(graph, shaders(),
                                                          {.mesh_bindings = &f.mesh,
                                                           .scene_bindings = &*f.scene,
                                                           .light_list = std::move(lights),
                                                           .num_lights = lights_words_.size() / 7,
                                                           .mesh_light_bindings = &f.mesh}));
    } else {
      f.hierarchy.emplace(tavik_light_sampling::CdfHierarchy::build_over_triangle_lights(
          graph, shaders(), std::move(lights), lights_words_.size() / 7, seed));
    }

    RestirInputs in;
    in.world_bindings = RtWorldBindings{
        .variant = 0, .first_resource_present = true, .bind_to_pass = [&f](rg::PassBuilder p) {
          for (int i = 0; i < 8; ++i)
            p = std::move(p).read(i == 0 && f.parts ? *f.parts : i == 3 && f.mesh_data ? *f.mesh_data : *f.dummy);
          return p;
        }};
    in.light_sampling_buffers = f.hierarchy ? &*f.hierarchy : nullptr;
    in.light_bvh = f.bvh ? &*f.bvh : nullptr;
    in.scene_bindings = [&f](rg::PassBuilder p) { return std::move(p).read(*f.materials); };
    in.mesh_bindings = &f.mesh;
    in.acceleration_structure = &*f.tlas;
    in.reference_texture = &*f.visibility;
    in.input_texture_a = &*f.depth;
    in.input_texture_b = &*f.normal;
    in.input_texture_c = &*f.velocity;
    in.temporal_input = &*f.reprojection;
    in.material_model = kDiffuseSpecularModel;
    if (virtual_textures_) in.virtual_textures = virtual_textures_(graph);
    in.camera_matrix_a = columns_of(camera_.clip_to_world);
    in.previous_camera_matrix = columns_of(camera_.clip_to_world);
    in.camera_position = {camera_.eye.x, camera_.eye.y, camera_.eye.z};
    in.seed = seed;
    in.spatial_pass_count = counts.spatial_passes;
    in.pass_count = counts.passes;
    return restir.run(graph, shaders(), in);
  }

  // Runs a graph whose only work is reading `textures` and `buffers` back; the contents in that order.
  std::vector<std::vector<std::byte>> read_back(rg::RenderGraph graph, std::span<const rg::RenderGraphTexture> textures,
                                                std::span<const rg::RenderGraphBuffer> buffers) {
    const std::uint64_t number = graph.enqueue_readback(buffers, textures);
    frame_.reset();
    std::optional<rg::ReadbackContents> contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<std::vector<std::byte>> all;
    if (!contents) return all;
    for (const auto& texture : contents->textures) {
      const auto span = texture->mapped_contents();
      all.emplace_back(span.begin(), span.end());
    }
    for (const auto& buffer : contents->buffers) {
      const auto span = buffer->mapped_contents();
      all.emplace_back(span.begin(), span.end());
    }
    return all;
  }

  // `frames` frames of a new ReSTIR; the last frame's output as colours, row by row.
  std::vector<glm::vec3> run_frames(std::uint32_t frames, std::uint32_t seed, const Switches& counts = {}) {
    Restir restir(*store_, 16, 64);
    std::vector<std::byte> bytes;
    for (std::uint32_t i = 0; i < frames; ++i) {
      rg::RenderGraph graph = new_graph();
      const rg::RenderGraphTexture output = record(graph, restir, seed * 7919u + i * 104729u + 1u, counts);
      if (i + 1 < frames) {
        frame_.reset();
        run(rg::compile(std::move(graph)));
        continue;
      }
      const auto all = read_back(std::move(graph), std::span(&output, 1), {});
      if (all.empty()) return {};
      bytes = all[0];
    }
    std::vector<glm::vec3> colours(kSize * kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + y * Format::R11g11b10Ufloat.aligned_row_pitch(kSize) + x * 4, 4);
        const auto c = unpack_r11g11b10(word);
        colours[y * kSize + x] = {c[0], c[1], c[2]};
      }
    }
    return colours;
  }

  std::vector<glm::dvec3> reference_image() const {
    std::vector<glm::dvec3> reference(kSize * kSize, glm::dvec3(0.0));
    for (std::size_t i = 0; i < reference.size(); ++i) {
      if (surfaces_[i]) reference[i] = reference_lighting(*surfaces_[i], albedo(part_at(i % kSize)), lights_);
    }
    return reference;
  }

  // Independent runs of a few frames each: per 16 × 16 tile, the mean over runs
  // of the tile's mean lies within three standard errors of the quadrature,
  // besides the output format's rounding (up to one step of its five- and
  // six-bit mantissas, which the driver may take towards zero).
  // Five reuse settings of eight runs of three frames each take lavapipe about
  // twenty seconds: fewer runs make the standard error too rough to judge by.
  static constexpr double kFormatRounding = 0.025;
  void expect_tile_means_match_the_reference(std::span<const Switches> cases) {
    const std::vector<glm::dvec3> reference = reference_image();
    constexpr std::uint32_t kRuns = 8, kTile = 16, kTiles = (kSize / kTile) * (kSize / kTile);
    for (const Switches& c : cases) {
      kTemporalReuse.set(c.temporal);
      kSpatialReuse.set(c.spatial);
      std::vector<std::vector<double>> tile_means(kTiles);
      for (std::uint32_t run = 0; run < kRuns; ++run) {
        const std::vector<glm::vec3> image = run_frames(3, run + 1, c);
        ASSERT_EQ(image.size(), std::size_t{kSize} * kSize);
        std::vector<double> sums(kTiles, 0.0);
        for (std::uint32_t i = 0; i < image.size(); ++i) {
          sums[(i / kSize / kTile) * (kSize / kTile) + (i % kSize) / kTile] += image[i].x + image[i].y + image[i].z;
        }
        for (std::uint32_t t = 0; t < kTiles; ++t) tile_means[t].push_back(sums[t] / (kTile * kTile));
      }
      std::vector<double> expected(kTiles, 0.0);
      for (std::uint32_t i = 0; i < reference.size(); ++i) {
        expected[(i / kSize / kTile) * (kSize / kTile) + (i % kSize) / kTile] +=
            (reference[i].x + reference[i].y + reference[i].z) / (kTile * kTile);
      }
      for (std::uint32_t t = 0; t < kTiles; ++t) {
        double mean = 0.0, square = 0.0;
        for (const double v : tile_means[t]) mean += v / kRuns;
        for (const double v : tile_means[t]) square += (v - mean) * (v - mean);
        const double standard_error = std::sqrt(square / (kRuns - 1) / kRuns);
        EXPECT_NEAR(mean, expected[t], 3.0 * standard_error + kFormatRounding * expected[t])
            << "tile " << t << ", temporal " << c.temporal << ", spatial " << c.spatial << " × " << c.spatial_passes
            << ", passes " << c.passes << ", light BVH " << light_bvh_ << ", standard error " << standard_error;
        EXPECT_GT(expected[t], 0.0) << "every tile sees light";
      }
    }
  }

  struct Frame {
    explicit Frame(rg::RenderGraph&) {}
    std::optional<rg::RenderGraphTexture> visibility, depth, normal, velocity, reprojection;
    std::optional<rg::MutRenderGraphHandle> tlas;
    std::optional<rg::RenderGraphBuffer> materials, dummy, parts, mesh_data;
    std::optional<tavik_light_sampling::CdfHierarchy> hierarchy;
    std::optional<tavik_scene_runtime_api::mesh_bindings::SceneBindings> scene;
    std::optional<tavik_light_sampling::LightBvh> bvh;
    tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings mesh;
  };

  std::optional<Scene> scene_;
  Camera camera_{};
  std::vector<QuadLight> lights_;
  std::vector<std::optional<glm::vec3>> surfaces_;
  std::vector<std::uint32_t> lights_words_;
  std::shared_ptr<api::Texture> visibility_, depth_, normal_, velocity_, reprojection_;
  std::optional<Frame> frame_;
  bool light_bvh_ = false;        // the bags are drawn through the light BVH, else the CDF hierarchy
  bool split_materials_ = false;  // the plane's right half shows material record 1
  // Record 0's base-colour map reference (none: its colour alone).
  std::uint32_t base_colour_map_ = kNoMap;
  // Node 0's triangle as mesh slots, every corner at texture coordinates
  // (0, 0), where a map is read; none: the world's slots are empty buffers.
  struct MappedTriangle {
    std::shared_ptr<api::Buffer> indices, tex_coords;
  };
  std::optional<MappedTriangle> mapped_;
  // The frame's virtual-texturing set; none when empty.
  std::function<BindingStep(rg::RenderGraph&)> virtual_textures_;

  std::uint32_t part_at(std::uint32_t x) const { return split_materials_ && x >= kSize / 2 ? 1u : 0u; }
};

// Three lights over the part of the plane beyond z = 2, where the scene's triangles hide nothing.
Camera open_camera() { return camera_at({0.0F, 3.0F, 0.5F}, {0.0F, 0.0F, 4.0F}); }
const std::vector<QuadLight> kThreeLights{
    {-2.0F, 3.0F, 1.5F, 1.0F, 4.0F}, {0.5F, 4.0F, 2.0F, 0.75F, 6.0F}, {-0.5F, 6.0F, 1.2F, 1.5F, 2.0F}};

// A white light and a coloured one: the shading takes the light's radiance
// in colour, the reservoir's weight its luminance.
TEST_F(RestirGpuTest, WithOneLightEachPixelShowsItsKeptSampleShadedAndHiddenSamplesWeighNothing) {
  kTemporalReuse.set(false);
  kSpatialReuse.set(false);
  for (const glm::vec3 tint : {glm::vec3(1.0F), glm::vec3(4.0F, 1.0F, 0.25F)}) {
    SCOPED_TRACE("light colour (" + std::to_string(tint.r) + ", " + std::to_string(tint.g) + ", " +
                 std::to_string(tint.b) + ")");
    // The light hangs behind the triangles in z = 0, as seen from part of the plane.
    const QuadLight light{-1.0F, -2.0F, 0.3F, 2.0F, 5.0F, false, tint};
    set_scene(camera_at({0.0F, 3.0F, 2.5F}, {0.0F, 0.0F, 0.0F}), {light});
    Restir restir(*store_, 4, 16);
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture output = record(graph, restir, 12345);
    const auto frame = read_back(std::move(graph), std::span(&output, 1), {});
    ASSERT_EQ(frame.size(), 1u);

    // The first frame's temporal slot holds the copied reservoirs and samples.
    rg::RenderGraph next = new_graph();
    std::vector<rg::RenderGraphTexture> textures;
    textures.push_back(
        next.persistent_texture(restir.reservoir_handles()[0], "Reservoir Texture",
                                rg::TextureDesc::create(rg::TextureDimension::d2(kSize, kSize), Format::R32g32Uint,
                                                        api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED))
            .first);
    std::vector<rg::RenderGraphBuffer> buffers;
    buffers.push_back(next.persistent_buffer(restir.light_sample_handles()[0], "Light Sample Buffer",
                                             std::uint64_t{kSize} * kSize * kLightSampleBytes,
                                             api::MemoryLocation::GpuOnly, api::BufferUsage::Storage)
                          .first);
    const auto kept = read_back(std::move(next), textures, buffers);
    ASSERT_EQ(kept.size(), 2u);

    std::size_t lit = 0, shadowed = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::size_t i = y * kSize + x;
        std::uint32_t word = 0;
        std::memcpy(&word, frame[0].data() + y * Format::R11g11b10Ufloat.aligned_row_pitch(kSize) + x * 4, 4);
        const auto c = unpack_r11g11b10(word);
        const glm::vec3 shown(c[0], c[1], c[2]);
        if (!surfaces_[i]) {
          EXPECT_EQ(shown, glm::vec3(0.0F)) << x << "," << y;
          continue;
        }
        std::array<float, 2> reservoir{};
        std::memcpy(reservoir.data(), kept[0].data() + y * Format::R32g32Uint.aligned_row_pitch(kSize) + x * 8, 8);
        std::array<float, 5> sample{};
        std::memcpy(sample.data(), kept[1].data() + i * kLightSampleBytes, kLightSampleBytes);
        const glm::vec3 point(sample[0], sample[1], sample[2]);
        ASSERT_EQ(reservoir[1], 1.0F) << "one reservoir's confidence at " << x << "," << y;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(sample[4]), rgb9e5(light.colour())) << x << "," << y;
        ASSERT_NEAR(point.y, light.height, 1e-5) << x << "," << y;
        ASSERT_TRUE(point.x >= light.x - 1e-4F && point.x <= light.x + light.side + 1e-4F &&
                    point.z >= light.z - 1e-4F && point.z <= light.z + light.side + 1e-4F)
            << "the sample lies off the light at " << x << "," << y;
        if (hidden(*surfaces_[i] + glm::vec3(0, 1e-3F, 0), point)) {
          ++shadowed;
          EXPECT_EQ(reservoir[0], 0.0F) << "a hidden sample weighs something at " << x << "," << y;
          EXPECT_EQ(shown, glm::vec3(0.0F)) << x << "," << y;
          continue;
        }
        ++lit;
        EXPECT_GT(reservoir[0], 0.0F) << x << "," << y;
        const glm::vec3 expected = albedo(part_at(x)) / std::numbers::pi_v<float> * light.colour() *
                                   static_cast<float>(geometry_term(*surfaces_[i], point, 1.0)) * reservoir[0];
        for (int k = 0; k < 3; ++k) {
          // Six mantissa bits in the output's red and green, five in blue.
          EXPECT_NEAR(shown[k], expected[k], expected[k] * 0.035F + 4e-6F) << x << "," << y << " channel " << k;
        }
      }
    }
    EXPECT_GT(lit, 500u);
    EXPECT_GT(shadowed, 50u) << "the fixture must hide the light from some pixels";
  }
}

TEST_F(RestirGpuTest, WithSeveralLightsTileMeansMatchTheReferenceWhicheverReuseIsOn) {
  set_scene(open_camera(), kThreeLights);
  const Switches cases[] = {{false, false}, {true, false},      {false, true},
                            {true, true},   {true, true, 3, 2}, {false, true, 2, 1}};
  expect_tile_means_match_the_reference(cases);
}

// The lights differ in power and size: bags drawn through the light BVH with
// another chance per light than its entries carry would move the means.
TEST_F(RestirGpuTest, WithLightBagsDrawnThroughTheLightBvhTileMeansMatchTheReference) {
  light_bvh_ = true;
  set_scene(open_camera(), kThreeLights);
  const Switches cases[] = {{false, false}, {true, true}};
  expect_tile_means_match_the_reference(cases);
}

// Each pixel's surface takes its own material record: record 1's darker
// colour on the right half, record 0's on the left (whose covered texels have
// a first channel of 0).
TEST_F(RestirGpuTest, EachSurfaceIsShadedWithItsOwnMaterial) {
  split_materials_ = true;
  set_scene(open_camera(), kThreeLights);
  const Switches cases[] = {{false, false}, {true, false}};
  expect_tile_means_match_the_reference(cases);
}

// The plane's record maps its base colour, read at texture coordinates
// (0, 0): no map, a classical 1 x 1 map of the tests' resident pattern
// tail's corner colour (resident_pattern.hpp), or that virtual map, of which
// only the tail is resident. Shaded by the shading pass after spatial reuse,
// and by the temporal pass without it, the virtual map darkens the plane as
// the classical map does, not as white.
TEST_F(RestirGpuTest, ShadingReadsAVirtualBaseColourMapFromWhatIsResidentAsAClassicalMapOfItsColour) {
  namespace vt = tavik_virtual_texture::testing;
  auto pattern = vt::ResidentPatternTail::create(device());
  ASSERT_TRUE(pattern.has_value());
  api::TextureCreateDesc desc;
  desc.format = Format::R8g8b8a8Unorm;
  desc.width = desc.height = 1;
  const auto corner = texture_from_texels("Corner colour", desc, [](std::uint32_t, std::uint32_t) {
    const auto colour = vt::ResidentPatternTail::corner_colour();
    return std::vector<std::uint8_t>(colour.begin(), colour.end());
  });
  const std::array<float, 6> tex_coords{};
  const std::array<std::uint32_t, 3> indices{0, 1, 2};
  const auto upload = [&](const char* name, std::span<const std::byte> bytes) {
    return device().create_buffer_with_data(
        name, {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage}, bytes);
  };
  mapped_ = MappedTriangle{upload("Indices", std::as_bytes(std::span(indices))),
                           upload("Texture coordinates", std::as_bytes(std::span(tex_coords)))};
  virtual_textures_ = [&](rg::RenderGraph& graph) {
    return pattern->binding<tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet>(graph);
  };
  set_scene(open_camera(), kThreeLights);
  // The sum of the plane's colours with map `map`.
  const auto plane_sum = [&](std::uint32_t map) {
    base_colour_map_ = map;
    const std::vector<glm::vec3> image = run_frames(2, 1);
    EXPECT_EQ(image.size(), std::size_t{kSize} * kSize);
    double sum = 0.0;
    for (const glm::vec3& c : image) sum += c.x + c.y + c.z;
    return sum;
  };
  for (const bool spatial : {true, false}) {
    SCOPED_TRACE(spatial ? "shaded after spatial reuse" : "shaded by the temporal pass");
    kSpatialReuse.set(spatial);
    const double white = plane_sum(kNoMap);
    const double classical = plane_sum(corner->render_handle().index());
    const double resident = plane_sum(vt::kVirtualReferenceBit | 0u);
    EXPECT_LT(classical, 0.5 * white);
    EXPECT_NEAR(resident, classical, 0.05 * (white - classical));
  }
}

// A light lights the plane whichever way its triangles wind, as the path tracer has it.
TEST_F(RestirGpuTest, LightsEmitFromBothSides) {
  std::vector<QuadLight> lights = kThreeLights;
  for (std::size_t i = 0; i < 2; ++i) lights[i].wound_up = true;
  set_scene(open_camera(), lights);
  const Switches cases[] = {{false, false}, {true, true}};
  expect_tile_means_match_the_reference(cases);
}

TEST_F(RestirGpuTest, TemporalReuseLowersTheErrorOfAStillFrame) {
  set_scene(open_camera(), kThreeLights);
  const std::vector<glm::dvec3> reference = reference_image();
  kSpatialReuse.set(false);
  const auto squared_error = [&](bool temporal) {
    kTemporalReuse.set(temporal);
    const std::vector<glm::vec3> image = run_frames(8, 3);
    double error = 0.0;
    for (std::size_t i = 0; i < image.size(); ++i) {
      const double d = double(image[i].y) - reference[i].y;
      error += d * d;
    }
    return error;
  };
  const double without = squared_error(false);
  const double with = squared_error(true);
  EXPECT_LT(with, 0.5 * without) << "with " << with << ", without " << without;
}

TEST_F(RestirGpuTest, NewReservoirsAreClearedOnceAndConvergenceCountsFromZero) {
  set_scene(open_camera(), kThreeLights);
  kConverge.set(true);
  Restir restir(*store_, 16, 64);
  const auto frame = [&](std::uint32_t seed) {
    rg::RenderGraph graph = new_graph();
    (void)record(graph, restir, seed);
    std::size_t clears = 0;
    std::optional<std::uint32_t> converge_word;
    for (const rg::PassRecord& pass : graph.passes()) {
      if (pass.name.view() == kClearPass) ++clears;
      if (pass.name.view() == kConvergePass) converge_word = pass.push_constants.words()[0];
    }
    frame_.reset();
    run(rg::compile(std::move(graph)));
    return std::pair{clears, converge_word};
  };
  EXPECT_EQ(frame(1), (std::pair{std::size_t{5}, std::optional<std::uint32_t>{0}}));
  EXPECT_EQ(restir.parity(), 1u);
  EXPECT_EQ(frame(2), (std::pair{std::size_t{1}, std::optional<std::uint32_t>{1}}));
  EXPECT_EQ(restir.parity(), 0u);
  // Switched off and on again, the accumulation starts anew.
  kConverge.set(false);
  EXPECT_EQ(frame(3).second, std::nullopt);
  EXPECT_EQ(restir.converge_frames(), 0u);
  kConverge.set(true);
  EXPECT_EQ(frame(4).second, std::optional<std::uint32_t>{0});
  EXPECT_EQ(frame(5).second, std::optional<std::uint32_t>{1});
}

}  // namespace
}  // namespace tavik_restir
