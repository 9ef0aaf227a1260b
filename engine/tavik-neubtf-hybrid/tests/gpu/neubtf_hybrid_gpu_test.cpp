// Neural BTF shading on lavapipe at 64x48: three materials with small random
// networks on a floor seen by a camera, under one occluding triangle in a
// real TLAS. The inputs are the hybrid frame's own: a visibility buffer (node,
// mesh part = material slot, triangle), the depth, the octahedral shading
// normal and the barycentrics, with the texture coordinates read through the
// mesh records. The map equals a CPU bucketing, every covered pixel's
// lighting and albedo equal a CPU evaluation of the same arithmetic (the
// position unprojected from the depth, grids read at the nearest texel, both
// networks, the sky's sun, 0 where the shadow ray hits the occluder), and no
// other pixel is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_neubtf/neubtf.hpp"
#include "tavik_neubtf/neubtf_fit.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_neubtf_hybrid/neubtf_hybrid.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_neubtf_hybrid {
namespace {

namespace api = tavik_render_backend_api;
namespace nm = tavik_neural_material_api;
namespace vb = tavik_visibility_buffer;
using rg::gpu_testing::Triangle;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;
constexpr std::uint32_t kNone = kNoNeuralMaterial;
// Slot -> neural index (0: none, i + 1: material i): slots 0, 1 and 4 are
// materials 0, 1 and 2 (material 2 covers no pixel); slot 3's index is past
// the three materials and counts as none. Slot 0 being neural shows an
// uncovered pixel (all channels 0, so mesh part 0) taken for a surface.
const std::vector<std::uint32_t> kNeuralIndices{1, 2, 0, 7, 3};
const glm::vec3 kEye(3.0f, 4.0f, -2.0f);
const glm::vec3 kToSun = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));
const glm::vec3 kSunRadiance(2.0f, 1.5f, 1.0f);
constexpr float kOffsetOmega = 10.0f;
// The sky's 40-byte disk record: angular radius, direction toward the sun, its radiance.
constexpr std::array<float, 10> kSkyDisk{0.0093f, 0.3f, 1.0f, 0.2f, 2.0f, 1.5f, 1.0f, 0.0f, 0.0f, 0.0f};
// The texture coordinates of a pixel's triangle: corner 0 at the pixel's own,
// corners 1 and 2 this far along u and v.
const glm::vec2 kCornerStep(0.013f, 0.017f);

// The slot a covered pixel's mesh part is: an uneven pattern of slots 1, 2,
// 0, 3 (so no material's count is a whole number of shading groups) and one
// past the index buffer in rows 2 and 3; rows 0 and 1 are uncovered.
std::optional<std::uint32_t> slot_at(std::uint32_t x, std::uint32_t y) {
  if (y < 2) return std::nullopt;
  if (y < 4) return 99;
  constexpr std::array<std::uint32_t, 4> kBands{1, 2, 0, 3};
  return kBands[(x / 5 + y / 7 + (x * y) % 3) % 4];
}
std::uint32_t material_at(std::uint32_t x, std::uint32_t y) {
  const std::optional<std::uint32_t> slot = slot_at(x, y);
  if (!slot || *slot >= kNeuralIndices.size()) return kNone;
  const std::uint32_t index = kNeuralIndices[*slot];
  return index >= 1 && index <= 3 ? index - 1 : kNone;
}
// `tilt` 0 gives a flat floor.
glm::vec3 normal_at(std::uint32_t x, std::uint32_t, float tilt) {
  return glm::normalize(glm::vec3(tilt * (static_cast<float>(x) - 30.0f), 1.0f, 10.0f * tilt));
}
glm::vec2 uv_at(std::uint32_t x, std::uint32_t y) {
  return {(static_cast<float>(x) + 0.5f) / kWidth * 1.37f, (static_cast<float>(y) + 0.5f) / kHeight * 0.83f};
}
glm::vec2 barycentrics_at(std::uint32_t x, std::uint32_t y) {
  return {0.1f + 0.05f * static_cast<float>(x % 7), 0.05f + 0.04f * static_cast<float>(y % 5)};
}
// The occluder floats over the floor's middle, so a band of pixels lies in its shadow.
const std::vector<Triangle> kOccluder{
    {glm::vec3(1.5f, 1.0f, 1.0f), glm::vec3(4.5f, 1.0f, 1.0f), glm::vec3(3.0f, 1.0f, 4.0f)}};

template <class T>
std::vector<std::uint8_t> bytes_of(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The octahedral encoding the G-buffer stores normals in, and its decoding.
glm::vec2 encode_octahedron(glm::vec3 n) {
  const glm::vec2 p = glm::vec2(n) / (std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z));
  if (n.z >= 0.0f) return p;
  return (1.0f - glm::abs(glm::vec2(p.y, p.x))) * glm::vec2(p.x >= 0.0f ? 1.0f : -1.0f, p.y >= 0.0f ? 1.0f : -1.0f);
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
std::array<std::uint16_t, 2> halves_of(glm::vec2 v) {
  return {tavik_foundation::half_from_float(v.x), tavik_foundation::half_from_float(v.y)};
}

// The camera over the floor y = 0, and what each pixel holds: the depth of
// the floor point its ray meets, and the surface the kernel must rebuild from
// the stored values (the position unprojected from the depth, the decoded
// normal, the blended texture coordinates).
struct Surface {
  float depth = 0.0f;
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};
  glm::vec2 uv{0.0f};
};
tavik_camera::CameraMatrices floor_camera() {
  tavik_camera::CameraMatrices m;
  m.world_to_view = glm::lookAtLH(kEye, glm::vec3(3.0f, 0.0f, 2.5f), glm::vec3(0, 1, 0));
  m.view_to_world = glm::inverse(m.world_to_view);
  m.view_to_clip = tavik_camera::reversed_infinite_projection(60.0f, float(kWidth) / kHeight, 0.1f);
  m.clip_to_view = glm::inverse(m.view_to_clip);
  m.world_to_clip = m.view_to_clip * m.world_to_view;
  m.clip_to_world = glm::inverse(m.world_to_clip);
  m.position = glm::vec4(kEye, 0.0f);
  return m;
}
glm::vec2 pixel_ndc(std::uint32_t x, std::uint32_t y) {
  return {(static_cast<float>(x) + 0.5f) / kWidth * 2.0f - 1.0f,
          1.0f - (static_cast<float>(y) + 0.5f) / kHeight * 2.0f};
}
Surface surface_at(const tavik_camera::CameraMatrices& m, std::uint32_t x, std::uint32_t y, float tilt) {
  Surface s;
  const glm::vec2 ndc = pixel_ndc(x, y);
  const glm::vec4 on_ray = m.clip_to_world * glm::vec4(ndc, 1.0f, 1.0f);
  const glm::vec3 direction = glm::normalize(glm::vec3(on_ray) / on_ray.w - kEye);
  const glm::vec3 hit = kEye + direction * (-kEye.y / direction.y);
  const glm::vec4 clip = m.world_to_clip * glm::vec4(hit, 1.0f);
  s.depth = clip.z / clip.w;
  const glm::vec4 back = m.clip_to_world * glm::vec4(ndc, s.depth, 1.0f);
  s.position = glm::vec3(back) / back.w;
  const std::array<std::uint16_t, 2> h = halves_of(encode_octahedron(normal_at(x, y, tilt)));
  s.normal = decode_octahedron({tavik_foundation::float_from_half(h[0]), tavik_foundation::float_from_half(h[1])});
  const glm::vec2 w = barycentrics_at(x, y);
  const glm::vec2 uv0 = uv_at(x, y);
  s.uv = (1.0f - w.x - w.y) * uv0 + w.x * (uv0 + glm::vec2(kCornerStep.x, 0.0f)) +
         w.y * (uv0 + glm::vec2(0.0f, kCornerStep.y));
  return s;
}

float srgb_to_linear(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The CPU side of one material, as the kernel computes it.
struct CpuMaterial {
  tavik_neubtf::SirenWeights offset;
  tavik_neubtf::SirenWeights main;
  const nm::NeuralMaterialAsset* asset = nullptr;

  // The texel index of `uv` wrapped into [0, 1) on a `w` x `h` grid; `margin`
  // receives how close the coordinate came to a texel edge, in texels.
  static glm::uvec2 nearest(glm::vec2 uv, std::uint32_t w, std::uint32_t h, float& margin) {
    const glm::vec2 scaled = (uv - glm::floor(uv)) * glm::vec2(w, h);
    const glm::vec2 edge = glm::abs(scaled - glm::round(scaled));
    margin = std::min({margin, edge.x, edge.y});
    const auto x = std::min(static_cast<std::uint32_t>(std::max(std::floor(scaled.x), 0.0f)), w - 1);
    const auto y = std::min(static_cast<std::uint32_t>(std::max(std::floor(scaled.y), 0.0f)), h - 1);
    return {x, y};
  }
  static std::array<float, 4> grid_texel(const nm::MipGridSampleAsset& grid, std::uint32_t width, glm::uvec2 at) {
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(width);
    std::array<float, 4> texel{};
    for (std::uint32_t c = 0; c < 4; ++c) {
      std::uint16_t h = 0;
      std::memcpy(&h, grid.input_textures[0].data() + at.y * pitch + (at.x * 4 + c) * 2, 2);
      texel[c] = tavik_foundation::float_from_half(h);
    }
    return texel;
  }

  struct Shaded {
    glm::vec3 lighting{0.0f};
    glm::vec4 albedo{0.0f};
    float margin = 1.0f;  // how near a grid lookup came to a texel edge, in texels
  };
  Shaded shade(const Surface& surface, std::span<const Triangle> occluders) const {
    Shaded out;
    const glm::vec3 position = surface.position;
    const glm::vec3 normal = surface.normal;
    const glm::vec2 uv = surface.uv;
    const glm::vec3 to_eye = glm::normalize(kEye - position);
    const std::array<float, 4> of = grid_texel(asset->offset_texture, 8, nearest(uv, 8, 4, out.margin));
    const std::vector<float> shift = tavik_neubtf::evaluate_siren(
        offset, std::array<float, 7>{of[0], of[1], of[2], of[3], to_eye.x, to_eye.y, to_eye.z});
    const glm::vec2 shifted = uv + glm::vec2(shift.at(0), shift.at(1));
    const std::array<float, 4> mf = grid_texel(asset->main_texture, 16, nearest(shifted, 16, 16, out.margin));
    const std::vector<float> response = tavik_neubtf::evaluate_siren(
        main,
        std::array<float, 10>{mf[0], mf[1], mf[2], mf[3], kToSun.x, kToSun.y, kToSun.z, to_eye.x, to_eye.y, to_eye.z});
    const float cosine = std::max(glm::dot(normal, kToSun), 0.0f);
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(occluders, position + normal * 1e-3f, kToSun);
    if (hit.t < 0.0f && cosine > 0.0f) {
      out.lighting =
          glm::max(glm::vec3(response.at(0), response.at(1), response.at(2)), glm::vec3(0.0f)) * kSunRadiance * cosine;
    }
    if (hit.margin < 1e-3f) out.margin = 0.0f;  // a grazing shadow ray may round either way
    const auto& pixels = std::get<nm::Standard>(asset->data).albedo_texture.texture;
    float unused = 1.0f;
    const glm::uvec2 at = nearest(shifted, 4, 4, unused);
    const std::uint32_t a = (at.y * 4 + at.x) * 4;
    out.albedo = {srgb_to_linear(pixels[a]), srgb_to_linear(pixels[a + 1]), srgb_to_linear(pixels[a + 2]),
                  static_cast<float>(pixels[a + 3]) / 255.0f};
    return out;
  }
};

class NeuBtfHybridGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device lacks ray queries";
    scene_ = rg::gpu_testing::build_triangle_tlas(device(), kOccluder, "neural BTF occluder");
    camera_ = floor_camera();
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) surfaces_.push_back(surface_at(camera_, x, y, normal_tilt_));
    }
    for (std::uint32_t m = 0; m < 3; ++m) {
      assets_.push_back(tavik_neubtf::testing::random_material(52 + 10 * m, kOffsetOmega));
      auto created = tavik_neubtf::NeuBtf::create_networks(assets_.back(), *store_, device());
      ASSERT_TRUE(created.has_value()) << created.error().message;
      materials_.push_back(*created);
    }
    for (const nm::NeuralMaterialAsset& asset : assets_) {
      const auto read = tavik_neubtf::read_neubtf_asset(asset);
      ASSERT_TRUE(read.has_value());
      CpuMaterial cpu{tavik_neubtf::siren_weights(read->offset_net), tavik_neubtf::siren_weights(read->main_net),
                      &asset};
      cpu.offset.omega = kOffsetOmega;
      cpu_.push_back(std::move(cpu));
    }
  }

  static api::TextureCreateDesc desc(api::TextureFormat format, api::TextureUsage usage = api::TextureUsage::SAMPLED) {
    api::TextureCreateDesc d;
    d.format = format;
    d.usage = usage;
    d.width = kWidth;
    d.height = kHeight;
    return d;
  }

  struct Frame {
    std::vector<std::byte> map, lighting, albedo;
    std::vector<std::uint32_t> counts, offsets, indirect_args, buckets;
  };

  // Reached through their bindless handles only, as the world's mesh buffers are.
  template <class T>
  std::shared_ptr<api::Buffer> device_buffer(const char* name, const std::vector<T>& data) {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(data)));
  }

  Frame run_frame() {
    const api::TextureFormat rgba32f =
        api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
    const api::TextureFormat rg32f = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32Sfloat);
    const api::TextureFormat r32f = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
    const auto visibility = texture_from_texels(
        "Visibility buffer indices", desc(api::TextureFormat::R16g16b16a16Uint), [](std::uint32_t x, std::uint32_t y) {
          const std::optional<std::uint32_t> slot = slot_at(x, y);
          const vb::VbufferChannels channels =
              slot ? vb::encode_texel({.node = 0, .mesh_part = *slot, .triangle = y * kWidth + x})
                   : vb::VbufferChannels{};
          return bytes_of(channels);
        });
    const auto depth = texture_from_texels("Depth", desc(r32f), [this](std::uint32_t x, std::uint32_t y) {
      return bytes_of(surfaces_[y * kWidth + x].depth);
    });
    const auto normals = texture_from_texels(
        "Shading normals", desc(api::TextureFormat::R16g16Sfloat), [this](std::uint32_t x, std::uint32_t y) {
          return bytes_of(halves_of(encode_octahedron(normal_at(x, y, normal_tilt_))));
        });
    const auto barycentrics = texture_from_texels(
        "Barycentrics", desc(rg32f), [](std::uint32_t x, std::uint32_t y) { return bytes_of(barycentrics_at(x, y)); });
    const api::TextureUsage rw = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
    // Written pixels are told from untouched ones by these starting values.
    const auto lighting = texture_from_texels("Sun Direct Lighting", desc(rgba32f, rw),
                                              [](std::uint32_t, std::uint32_t) { return bytes_of(glm::vec4(-7.0f)); });
    const auto albedo = texture_from_texels("Albedo buffer", desc(api::TextureFormat::R8g8b8a8Unorm, rw),
                                            [](std::uint32_t, std::uint32_t) { return bytes_of(0x5A5A5A5Au); });

    // One triangle a pixel: triangle t's corners are vertices 3t, 3t + 1 and 3t + 2.
    std::vector<std::uint32_t> indices(3 * kWidth * kHeight);
    std::vector<glm::vec2> tex_coords(indices.size());
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::uint32_t t = y * kWidth + x;
        for (std::uint32_t k = 0; k < 3; ++k) indices[3 * t + k] = 3 * t + k;
        tex_coords[3 * t] = uv_at(x, y);
        tex_coords[3 * t + 1] = uv_at(x, y) + glm::vec2(kCornerStep.x, 0.0f);
        tex_coords[3 * t + 2] = uv_at(x, y) + glm::vec2(0.0f, kCornerStep.y);
      }
    }
    const auto index_buffer = device_buffer("Floor indices", indices);
    const auto tex_coord_buffer = device_buffer("Floor texture coordinates", tex_coords);
    // Part records (material, first index, index count) for the slots the
    // index buffer holds, and node 0's "MeshData pointers" (word 4: texture coordinates).
    std::vector<std::uint32_t> parts;
    for (std::size_t p = 0; p < kNeuralIndices.size(); ++p) parts.insert(parts.end(), {0u, 0u, 3 * kWidth * kHeight});
    const std::vector<std::uint32_t> mesh_data{
        index_buffer->render_handle().raw(),     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        tex_coord_buffer->render_handle().raw(), 0xFFFFFFFFu};

    rg::RenderGraph graph = new_graph();
    const rg::MutRenderGraphHandle tlas_handle = graph.import_top_level(scene_.tlas);
    const rg::RenderGraphTexture a = graph.import_texture(visibility);
    const rg::RenderGraphTexture b = graph.import_texture(depth);
    const rg::RenderGraphTexture c = graph.import_texture(normals);
    const rg::RenderGraphTexture d = graph.import_texture(barycentrics);
    const rg::RenderGraphTexture lighting_target = graph.import_texture(lighting);
    const rg::RenderGraphTexture albedo_target = graph.import_texture(albedo);
    const auto words_buffer = [&](const char* name, const std::vector<std::uint32_t>& words) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(words));
    };
    const rg::RenderGraphBuffer neural_indices = words_buffer("Neural material indices", kNeuralIndices);
    const rg::RenderGraphBuffer mesh_parts = words_buffer("Mesh parts", parts);
    const rg::RenderGraphBuffer mesh_data_buffer = words_buffer("MeshData pointers", mesh_data);
    const rg::RenderGraphBuffer unused = words_buffer("Unused mesh slot", {0, 0, 0, 0});
    const rg::RenderGraphBuffer disk =
        graph.create_buffer_from_data("Sky Disk Constants", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const float>(kSkyDisk));

    NeuBtfFrameInputs inputs;
    inputs.a = &a;
    inputs.b = &b;
    inputs.c = &c;
    inputs.d = &d;
    inputs.sky = [&](rg::PassBuilder pass) { return std::move(pass).read(disk).bind_empty_n(kSkySlots - 1); };
    inputs.ray_tracing = [&](rg::PassBuilder pass) { return std::move(pass).read(tlas_handle); };
    inputs.mesh = [&](rg::PassBuilder pass) {
      return std::move(pass).read(mesh_parts).read(unused).read(unused).read(mesh_data_buffer).bind_empty_n(4);
    };
    inputs.frame_constants = tavik_camera::Camera::gpu_constants(camera_).to_bytes();
    const std::optional<NeuBtfHybridOutput> out =
        hybrid_.render(graph, shaders(), {materials_, &neural_indices}, inputs, lighting_target, albedo_target);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    const std::array<const rg::RenderGraphTexture*, 3> textures{&out->map, &lighting_target, &albedo_target};
    const std::array<const rg::RenderGraphBuffer*, 4> buffers{&out->counts, &out->offsets, &out->indirect_args,
                                                              &out->buckets};
    std::array<std::uint64_t, 7> numbers{};
    for (std::size_t i = 0; i < 3; ++i) numbers[i] = graph.enqueue_readback({}, std::span(textures[i], 1));
    for (std::size_t i = 0; i < 4; ++i) numbers[3 + i] = graph.enqueue_readback(std::span(buffers[i], 1), {});
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    Frame frame;
    const std::array<std::vector<std::byte>*, 3> texels{&frame.map, &frame.lighting, &frame.albedo};
    const std::array<std::vector<std::uint32_t>*, 4> words{&frame.counts, &frame.offsets, &frame.indirect_args,
                                                           &frame.buckets};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const std::optional<rg::ReadbackContents> contents = next.take_readback(numbers[i]);
      const auto& read = i < 3 ? contents->textures : contents->buffers;
      EXPECT_TRUE(contents && read.size() == 1);
      if (!contents || read.size() != 1) continue;
      const auto bytes = read[0]->mapped_contents();
      if (i < 3) {
        texels[i]->assign(bytes.begin(), bytes.end());
      } else {
        words[i - 3]->resize(bytes.size() / 4);
        std::memcpy(words[i - 3]->data(), bytes.data(), words[i - 3]->size() * 4);
      }
    }
    store_.emplace(std::move(next.store()));
    return frame;
  }

  template <class T>
  static T texel(const std::vector<std::byte>& bytes, api::TextureFormat format, std::uint32_t x, std::uint32_t y) {
    T value{};
    std::memcpy(&value, bytes.data() + y * format.aligned_row_pitch(kWidth) + x * sizeof(T), sizeof(T));
    return value;
  }

  rg::gpu_testing::TriangleTlas scene_;
  float normal_tilt_ = 0.01f;
  tavik_camera::CameraMatrices camera_;
  std::vector<Surface> surfaces_;
  std::vector<nm::NeuralMaterialAsset> assets_;
  std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> materials_;
  std::vector<CpuMaterial> cpu_;
  NeuBtfHybrid hybrid_;
};

TEST_F(NeuBtfHybridGpuTest, BucketsEqualACpuBucketing) {
  const Frame frame = run_frame();
  ASSERT_EQ(frame.counts.size(), 3u);
  ASSERT_EQ(frame.offsets.size(), 3u);
  ASSERT_EQ(frame.indirect_args.size(), 9u);
  ASSERT_EQ(frame.buckets.size(), std::size_t{kWidth} * kHeight);
  std::array<std::vector<std::uint32_t>, 3> pixels;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      if (material_at(x, y) != kNone) pixels[material_at(x, y)].push_back(x | (y << 16));
    }
  }
  std::uint32_t first = 0;
  for (std::uint32_t m = 0; m < 3; ++m) {
    const auto count = static_cast<std::uint32_t>(pixels[m].size());
    EXPECT_EQ(frame.counts[m], count) << m;
    EXPECT_EQ(frame.offsets[m], first) << m;
    // Groups of 64 that cover the count; none for the uncovered material.
    EXPECT_EQ((std::array<std::uint32_t, 3>{frame.indirect_args[3 * m], frame.indirect_args[3 * m + 1],
                                            frame.indirect_args[3 * m + 2]}),
              (std::array<std::uint32_t, 3>{(count + kShadingGroupSize - 1) / kShadingGroupSize, 1, 1}))
        << m;
    std::vector<std::uint32_t> bucket(frame.buckets.begin() + first, frame.buckets.begin() + first + count);
    std::ranges::sort(bucket);
    EXPECT_EQ(bucket, pixels[m]) << "bucket of material " << m;
    first += count;
  }
  EXPECT_TRUE(pixels[2].empty());
  EXPECT_NE(pixels[0].size() % kShadingGroupSize, 0u);
  EXPECT_NE(pixels[1].size() % kShadingGroupSize, 0u);
  // Each pixel sits at its material's first entry plus the slot the map gives it.
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint32_t entry = 0;
      std::memcpy(&entry, frame.map.data() + y * api::TextureFormat::R32Uint.aligned_row_pitch(kWidth) + x * 4, 4);
      if (entry == kNoNeuralMaterial) continue;
      const std::uint32_t at = frame.offsets.at(entry >> 23) + (entry & 0x7FFFFF);
      ASSERT_LT(at, frame.buckets.size());
      ASSERT_EQ(frame.buckets[at], x | (y << 16)) << x << "," << y;
    }
  }
}

TEST_F(NeuBtfHybridGpuTest, PixelsAreShadedAsTheCpuEvaluates) {
  const Frame frame = run_frame();
  ASSERT_FALSE(frame.map.empty() || frame.lighting.empty() || frame.albedo.empty());
  const api::TextureFormat rgba32f =
      api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);

  // The map: each covered pixel names its material, and each material's slots are 0 .. count - 1 exactly once.
  std::map<std::uint32_t, std::vector<std::uint32_t>> slots_of;
  int reported = 0, compared = 0, shadowed = 0, lit = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint32_t material = material_at(x, y);
      const auto entry = texel<std::uint32_t>(frame.map, api::TextureFormat::R32Uint, x, y);
      const auto lighting = texel<glm::vec4>(frame.lighting, rgba32f, x, y);
      const auto albedo = texel<std::uint32_t>(frame.albedo, api::TextureFormat::R8g8b8a8Unorm, x, y);
      if (material == kNone) {
        EXPECT_EQ(entry, kNoNeuralMaterial) << x << "," << y;
        if (lighting != glm::vec4(-7.0f) || albedo != 0x5A5A5A5Au) {
          if (reported++ < 8) ADD_FAILURE() << "pixel " << x << "," << y << " without a neural material was written";
        }
        continue;
      }
      ASSERT_NE(entry, kNoNeuralMaterial) << x << "," << y;
      EXPECT_EQ(entry >> 23, material) << x << "," << y;
      slots_of[entry >> 23].push_back(entry & 0x7FFFFF);

      const CpuMaterial::Shaded expected = cpu_[material].shade(surfaces_[y * kWidth + x], kOccluder);
      if (expected.margin < 1e-3f) continue;  // a lookup on a texel edge may round either way
      ++compared;
      (expected.lighting == glm::vec3(0.0f) ? shadowed : lit) += 1;
      const float error = glm::length(glm::vec3(lighting) - expected.lighting);
      std::array<float, 4> gpu_albedo{};
      for (int k = 0; k < 4; ++k) gpu_albedo[k] = static_cast<float>((albedo >> (8 * k)) & 0xFF) / 255.0f;
      float albedo_error = 0.0f;
      for (int k = 0; k < 4; ++k) albedo_error = std::max(albedo_error, std::abs(gpu_albedo[k] - expected.albedo[k]));
      if ((!(error <= 1e-2f) || !(albedo_error <= 1.0f / 255.0f + 1e-4f)) && reported++ < 8) {
        ADD_FAILURE() << "pixel " << x << "," << y << " material " << material << ": lighting (" << lighting.x << ", "
                      << lighting.y << ", " << lighting.z << ") against (" << expected.lighting.x << ", "
                      << expected.lighting.y << ", " << expected.lighting.z << "), albedo error " << albedo_error;
      }
    }
  }
  // Materials 0 and 1 cover pixels; material 2 covers none and has no entry.
  EXPECT_EQ(slots_of.size(), 2u);
  EXPECT_FALSE(slots_of.contains(2));
  for (auto& [material, slots] : slots_of) {
    std::ranges::sort(slots);
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
      if (slots[i] != i) {
        ADD_FAILURE() << "material " << material << ": slot " << i << " is " << slots[i];
        break;
      }
    }
  }
  // Most pixels are compared, and the occluder darkens some of them while others are lit.
  EXPECT_GT(compared, 900);
  EXPECT_GT(shadowed, 40);
  EXPECT_GT(lit, 200);
}

// Material 0 replaced by one fitted to an analytic stone (a
// rough dielectric over an 8 x 8 map of two colours far apart) on a flat
// floor: the lit pixels agree with the analytic model under the same sun
// (the colour at the pixel's nearest map texel, 0 in the occluder's shadow)
// to a mean relative error that a black, flat or untouched frame cannot reach.
class FittedNeuBtfHybridGpuTest : public NeuBtfHybridGpuTest {
 protected:
  FittedNeuBtfHybridGpuTest() { normal_tilt_ = 0.0f; }

  void SetUp() override {
    NeuBtfHybridGpuTest::SetUp();
    if (IsSkipped()) return;
    map_ = tavik_neubtf::AlbedoImage{kMapExtent, kMapExtent, std::vector<std::byte>(4 * kMapExtent * kMapExtent)};
    for (std::uint32_t i = 0; i < kMapExtent * kMapExtent; ++i) {
      const bool dark = (i % kMapExtent + i / kMapExtent) % 2 == 0;
      const std::array<std::uint8_t, 4> p =
          dark ? std::array<std::uint8_t, 4>{60, 50, 40, 255} : std::array<std::uint8_t, 4>{220, 200, 170, 255};
      std::memcpy(map_.pixels.data() + 4 * i, p.data(), 4);
    }
    const auto fitted = tavik_neubtf::fit_neubtf("fitted stone", {map_, {0.0f, 1.0f, 0.0f}, reflectance});
    ASSERT_TRUE(fitted.has_value()) << fitted.error().message;
    auto created = tavik_neubtf::NeuBtf::create_networks(fitted->asset, *store_, device());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    materials_[0] = *created;
  }

  static tavik_neubtf::Float3 reflectance(const tavik_neubtf::Float3& base, const tavik_neubtf::Float3& n,
                                          const tavik_neubtf::Float3& v, const tavik_neubtf::Float3& l) {
    return tavik_neubtf::diffuse_specular_reflectance({.roughness = 0.7f}, base, n, v, l);
  }

  // The analytic stone's lit colour at a pixel; `margin` as CpuMaterial::nearest gives it.
  glm::vec3 analytic(const Surface& surface, float& margin) const {
    const glm::uvec2 at = CpuMaterial::nearest(surface.uv, kMapExtent, kMapExtent, margin);
    const auto* p = reinterpret_cast<const std::uint8_t*>(map_.pixels.data()) + 4 * (at.y * kMapExtent + at.x);
    const tavik_neubtf::Float3 base{tavik_neubtf::srgb_to_linear(p[0]), tavik_neubtf::srgb_to_linear(p[1]),
                                    tavik_neubtf::srgb_to_linear(p[2])};
    const glm::vec3 v = glm::normalize(kEye - surface.position);
    const tavik_neubtf::Float3 r = reflectance(base, {surface.normal.x, surface.normal.y, surface.normal.z},
                                               {v.x, v.y, v.z}, {kToSun.x, kToSun.y, kToSun.z});
    const rg::gpu_testing::RayHit hit =
        rg::gpu_testing::cast_ray(kOccluder, surface.position + surface.normal * 1e-3f, kToSun);
    if (hit.margin < 1e-3f) margin = 0.0f;
    return hit.t < 0.0f ? glm::vec3(r[0], r[1], r[2]) * kSunRadiance : glm::vec3(0.0f);
  }

  static constexpr std::uint32_t kMapExtent = 8;
  tavik_neubtf::AlbedoImage map_;
};

TEST_F(FittedNeuBtfHybridGpuTest, LitPixelsAgreeWithTheAnalyticMaterial) {
  const Frame frame = run_frame();
  ASSERT_FALSE(frame.lighting.empty());
  const api::TextureFormat rgba32f =
      api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
  double error = 0.0, total = 0.0, dark = 0.0, bright = 0.0;
  int lit = 0, shadowed = 0, lit_in_shadow = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      if (material_at(x, y) != 0) continue;
      float margin = 1.0f;
      const glm::vec3 expected = analytic(surfaces_[y * kWidth + x], margin);
      if (margin < 1e-3f) continue;
      const glm::vec3 shaded(texel<glm::vec4>(frame.lighting, rgba32f, x, y));
      if (expected == glm::vec3(0.0f)) {
        ++shadowed;
        if (shaded != glm::vec3(0.0f)) ++lit_in_shadow;
        continue;
      }
      ++lit;
      for (int c = 0; c < 3; ++c) {
        error += std::abs(shaded[c] - expected[c]);
        total += expected[c];
      }
      (expected.x < 0.2f ? dark : bright) += 1;
    }
  }
  EXPECT_GT(lit, 200);
  EXPECT_GT(shadowed, 10);
  EXPECT_EQ(lit_in_shadow, 0);
  // Both colours of the map are among the lit pixels, so a flat frame is far off.
  EXPECT_GT(dark, 50);
  EXPECT_GT(bright, 50);
  EXPECT_LT(error / total, 0.08) << "mean relative error of the lit pixels";
}

}  // namespace
}  // namespace tavik_neubtf_hybrid
