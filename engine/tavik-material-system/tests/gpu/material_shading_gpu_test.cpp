// The shading side of the material records on lavapipe: the
// "reflection-preintegrate" kernel's FG texture against numpy's integration of
// the same lobe over a midpoint grid, and both models' evaluation in the
// materials GLSL against a CPU port of the same formulas over random records
// and random directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tavik_foundation/half.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_system/material_database.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_material_system {
namespace {

namespace rg = tavik_render_graph;
namespace ds = tavik_material_diffuse_specular;
namespace ww = tavik_material_weidlich_wilkie;
namespace api = tavik_render_backend_api;

using MaterialShadingGpuTest = rg::gpu_testing::GpuFrameTest;

// ---- The FG texture -------------------------------------------------------

constexpr std::uint32_t kFgExtent = 64;

// Prints (scale, bias) of every texel, row by row, as little-endian float32:
// the lobe's directional albedo over a 256 × 64 midpoint grid of the sampling
// of visible normals, in double precision. The grid runs over t with
// u1 = 1 - t², weighted by 2t, so it is dense where the visible normals reach
// the edge of their disc. Integrating all 4,096 texels this finely takes
// numpy about four seconds, which is most of the test's time.
constexpr const char* kNumpyFg = R"PY(
import sys
import numpy as np

size = int(sys.argv[1])
n1, n2 = 256, 64
t, u2 = np.meshgrid((np.arange(n1) + 0.5) / n1, (np.arange(n2) + 0.5) / n2, indexing="ij")
u1 = (1 - t * t).ravel()[None, :]
u2 = u2.ravel()[None, :]
cell = (2 * t / (n1 * n2)).ravel()[None, :]
nv = ((np.arange(size) + 0.5) / size)[:, None]
out = np.zeros((size, size, 2))
for y in range(size):
    r = (y + 0.5) / size
    a = max(r * r, 0.01)
    a2 = a * a
    vx, vz = np.sqrt(1 - nv * nv), nv
    norm = np.sqrt(a2 * vx * vx + vz * vz)
    hx, hz = a * vx / norm, vz / norm
    # t1 = (0, 1, 0) for a view in the x-z plane; t2 = cross(vh, t1).
    t2x, t2z = -hz, hx
    s = 0.5 * (1 + hz)
    rr = np.sqrt(u1)
    p1 = rr * np.cos(2 * np.pi * u2)
    p2 = (1 - s) * np.sqrt(np.maximum(1 - p1 * p1, 0)) + s * rr * np.sin(2 * np.pi * u2)
    p3 = np.sqrt(np.maximum(1 - p1 * p1 - p2 * p2, 0))
    mx, my, mz = a * (p2 * t2x + p3 * hx), a * p1, np.maximum(p2 * t2z + p3 * hz, 0)
    mn = np.sqrt(mx * mx + my * my + mz * mz)
    mx, mz = mx / mn, mz / mn
    vm = vx * mx + vz * mz
    nl = 2 * vm * mz - vz
    ok = nl > 0
    nlc = np.where(ok, nl, 1.0)
    lam = lambda c: 0.5 * (np.sqrt(1 + a2 * (1 - c * c) / (c * c)) - 1)
    weight = np.where(ok, (1 + lam(nv)) / (1 + lam(nv) + lam(nlc)), 0)
    fc = (1 - vm) ** 5
    out[y, :, 0] = np.sum((1 - fc) * weight * cell, axis=1)
    out[y, :, 1] = np.sum(fc * weight * cell, axis=1)
sys.stdout.buffer.write(out.astype("<f4").tobytes())
)PY";

// Every texel of the FG table copied out as `bytes` (rows `pitch` apart)
// against numpy's integration.
void expect_equal_to_numpy(std::span<const std::byte> bytes, std::uint64_t pitch) {
  // The argument is the table's edge length and has to stay equal to kFgExtent; the size check
  // below stops the test if the two drift apart.
  const auto numpy =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kNumpyFg, "64"});
  ASSERT_TRUE(numpy.succeeded()) << "python3-numpy must integrate the lobe: " << numpy.start_error
                                 << numpy.standard_error;
  // 64 * 64 texels of two floats make 32,768 bytes. The check comes before the copy, which would
  // otherwise read beyond a shorter output.
  ASSERT_EQ(numpy.standard_output.size(), std::size_t{kFgExtent} * kFgExtent * 2 * 4);
  std::vector<float> expected(kFgExtent * kFgExtent * 2);
  std::memcpy(expected.data(), numpy.standard_output.data(), numpy.standard_output.size());
  // The last row needs only its 256 bytes of texels, since a copied image need not be padded after
  // its final row.
  ASSERT_GE(bytes.size(), (kFgExtent - 1) * pitch + kFgExtent * 4);
  std::size_t mismatches = 0;
  float largest = 0.0f;
  for (std::uint32_t y = 0; y < kFgExtent; ++y) {
    for (std::uint32_t x = 0; x < kFgExtent; ++x) {
      // A texel is two 16-bit floats, scale first and bias second. Copying the bytes avoids any
      // demand on their alignment.
      std::array<std::uint16_t, 2> halves{};
      std::memcpy(halves.data(), bytes.data() + y * pitch + x * 4, 4);
      for (std::uint32_t c = 0; c < 2; ++c) {
        const float got = tavik_foundation::float_from_half(halves[c]);
        const float want = expected[(y * kFgExtent + x) * 2 + c];
        largest = std::max(largest, std::abs(got - want));
        // Written as a negated comparison so that a NaN counts as a mismatch. Every mismatch is
        // counted, but only the first eight are printed.
        if (!(std::abs(got - want) <= 2e-3f) && mismatches++ < 8) {
          ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": " << got << " != " << want;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "largest difference " << largest;
  // A smooth lobe seen head-on reflects everything that Fresnel lets through.
  EXPECT_NEAR(expected[(0 * kFgExtent + kFgExtent - 1) * 2], 1.0f, 2e-3f);
}

// Copies the FG table `fg` of `graph` out after the graph's passes and compares it with numpy's.
void expect_table_equal_to_numpy(MaterialShadingGpuTest& test, rg::RenderGraph graph,
                                 const rg::RenderGraphTexture& fg) {
  // Taken by value before the graph is moved away, because the row pitch is still needed after the
  // run.
  const api::TextureCreateDesc desc = fg.desc;
  const rg::RenderGraphBuffer copy = graph.create_buffer("FG texels", desc.size_in_bytes(),
                                                         {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
  rg::PassBuilder(graph, "Copy FG texels").copy_texture_to_buffer(fg, copy);
  // Enqueued after the copy pass and before compile consumes the graph.
  const std::uint64_t number = graph.enqueue_readback(std::span(&copy, 1), {});
  const auto contents = test.run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  // Rows in the copied buffer may be padded, so the aligned pitch is passed on instead of 64 * 4
  // bytes. A fatal assertion in either helper returns from that helper alone and not from the
  // calling test, so callers should put nothing after it that relies on its success.
  expect_equal_to_numpy(contents->buffers.at(0)->mapped_contents(), desc.format.aligned_row_pitch(kFgExtent));
}

TEST_F(MaterialShadingGpuTest, ThePreintegratedFgTextureEqualsNumpysIntegration) {
  rg::RenderGraph graph = new_graph();
  // Storage usage lets the kernel write the image. Format, extent and usage are the same ones the
  // database's own texture is checked for in the next test.
  const rg::RenderGraphTexture fg = graph.create_texture(
      "Preintegrate FG texture",
      rg::TextureDesc::create(rg::TextureDimension::d2(kFgExtent, kFgExtent), api::TextureFormat::R16g16Sfloat,
                              api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  // (64 + 7) / 8 gives 8 groups along each axis, one for every 8 by 8 block of texels.
  rg::PassBuilder(graph, "reflection-preintegrate")
      .write(fg)
      .dispatch(shaders().get_pipeline("reflection-preintegrate"), (kFgExtent + 7) / 8, (kFgExtent + 7) / 8, 1);
  expect_table_equal_to_numpy(*this, std::move(graph), fg);
}

// Serves the fixture's pipelines and counts the lookups of each name: the
// database looks "reflection-preintegrate" up once for each dispatch of it.
class CountingShaders final : public tavik_shader_database::ShaderPipelineSource {
 public:
  // Keeps a reference, so the wrapped source must outlive this object.
  explicit CountingShaders(const tavik_shader_database::ShaderPipelineSource& inner) : inner_(inner) {}
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override {
    // Counted before forwarding, so a lookup that yields no pipeline counts as well. The
    // permutation and feature variants add to the same entry, which makes the total independent of
    // the variant asked for.
    ++lookups[std::string(name)];
    return inner_.get_pipeline(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t index) const override {
    ++lookups[std::string(name)];
    return inner_.get_pipeline_with_raster_permutation(name, index);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(
      std::string_view name, tavik_shader_database::ShaderFeatureFlags features) const override {
    ++lookups[std::string(name)];
    return inner_.get_pipeline_with_features(name, features);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(
      std::string_view name, tavik_shader_database::ShaderFeatureFlags features, std::uint32_t index) const override {
    ++lookups[std::string(name)];
    return inner_.get_pipeline_with_raster_permutation_and_features(name, features, index);
  }
  // Asking about features is not a pipeline lookup and leaves the counts alone.
  tavik_shader_database::ShaderFeatureFlags available_features(std::string_view name) const override {
    return inner_.available_features(name);
  }
  tavik_shader_database::ShaderFeatureFlags base_features(std::string_view name) const override {
    return inner_.base_features(name);
  }

  // Mutable because the interface's lookups are const. There is no lock around it, so lookups must
  // not run concurrently.
  mutable std::map<std::string, int> lookups;

 private:
  const tavik_shader_database::ShaderPipelineSource& inner_;
};

TEST_F(MaterialShadingGpuTest, TheDatabaseFillsItsFgTextureOnceAndKeepsItOnLaterFrames) {
  // Only the diffuse-specular operations are supplied, which is enough because the database is
  // created for that model.
  MaterialDatabase database({.diffuse_specular = ds::ops()}, MaterialModel::DiffuseSpecular, std::nullopt);
  CountingShaders counting(shaders());
  auto queue = device().graphics_queue();
  std::mutex queue_mutex;
  // One update from start to finish: the DMA recorder is opened, the database records into it, the
  // recorder is closed, and the command buffer is submitted. Waiting for the submission keeps
  // frames from overlapping, so a texture filled in one frame is complete before the next begins.
  const auto frame = [&](const tavik_shader_database::ShaderPipelineSource* source) {
    auto command_buffer = queue->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    database.patch_and_upload_materials({.device = &device(),
                                         .recorder = dma.get(),
                                         .command_buffer = command_buffer.get(),
                                         .shaders = source,
                                         .queue = queue.get(),
                                         .queue_mutex = &queue_mutex});
    // The recorder goes back to its command buffer before that buffer is moved into the
    // submission.
    command_buffer->end_dma(std::move(dma));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
  };
  // An update without the shaders leaves the texture for a later one.
  frame(nullptr);
  EXPECT_EQ(database.preintegrated_fg_texture(), nullptr);
  frame(&counting);
  // Holding this pointer keeps the texture alive, so the equality check below cannot be met by a
  // new texture that reuses the address.
  const std::shared_ptr<api::Texture> made = database.preintegrated_fg_texture();
  ASSERT_NE(made, nullptr);
  // Together with the frame without shaders and the one that made the texture, this makes five.
  for (int later = 0; later < 3; ++later) frame(&counting);
  EXPECT_EQ(database.preintegrated_fg_texture(), made) << "the texture is made once, never again";
  // Equal pointers alone would not show that the table is left alone: the same texture could be
  // refilled each frame. The lookup count rules that out.
  EXPECT_EQ(counting.lookups[std::string(kPreintegratePipeline)], 1) << "one dispatch over five frames";
  EXPECT_EQ(made->name(), kPreintegratedFgName);
  EXPECT_EQ(made->desc().format, api::TextureFormat::R16g16Sfloat);
  EXPECT_EQ(made->desc().width, kFgExtent);
  EXPECT_EQ(made->desc().height, kFgExtent);
  EXPECT_EQ(made->desc().usage, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);

  // What a shading pass reading it sees: the kernel's table, not an unfilled image.
  rg::RenderGraph graph = new_graph();
  // Imported instead of created, so the copy reads the texture the earlier frames filled.
  const rg::RenderGraphTexture fg = graph.import_texture(made);
  expect_table_equal_to_numpy(*this, std::move(graph), fg);
}

// ---- Evaluation -----------------------------------------------------------

// The evaluation kernel's FG hook: any smooth function serves, as long as the
// CPU port computes the same.
constexpr const char* kEvaluateShader = R"(#version 460
#include "bindless.glsl"
#include "materials.glsl"
struct Bindings {
  RawBuffer records;
  RawBuffer directions;
  RawBuffer conductorF0;
  RwRawBuffer shaded;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 64) in;
vec2 materialPreintegratedFg(float cosTheta, float roughness) {
  return vec2(1.0 - 0.5 * roughness * cosTheta, 0.25 * roughness * (1.0 - cosTheta));
}
vec3 loadVector(RawBuffer b, uint at) {
  return uintBitsToFloat(uvec3(rawLoad(b, at), rawLoad(b, at + 4u), rawLoad(b, at + 8u)));
}
void main() {
  const Bindings b = loadBindings();
  const uint slot = gl_GlobalInvocationID.x;
  if (slot >= userData0) return;
  const vec3 n = vec3(0.0, 0.0, 1.0);
  const vec3 v = loadVector(b.directions, slot * 24u);
  const vec3 l = loadVector(b.directions, slot * 24u + 12u);
  const vec3 shaded =
      userData1 == 0u
          ? materialEvaluateDiffuseSpecular(materialRecordDiffuseSpecular(b.records, slot), n, v, l)
          : materialEvaluateWeidlichWilkie(materialRecordWeidlichWilkie(b.records, slot), b.conductorF0, n, v, l);
  for (uint c = 0u; c < 3u; ++c) rawStore(b.shaded, slot * 12u + 4u * c, floatBitsToUint(shaded[c]));
}
)";

// Three floats without padding. The directions are uploaded as raw bytes, and the kernel reads
// them 12 bytes apart, so another member here would shift every direction.
struct Vec3 {
  float x = 0, y = 0, z = 0;
  // Every index other than 0 and 1 returns z; there is no range check.
  float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
// Multiplies component by component, as GLSL does, which is how colours tint one another.
Vec3 operator*(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 operator*(float s, Vec3 a) { return a * s; }
Vec3 splat(float s) { return {s, s, s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not be zero, since its length is divided by.
Vec3 normalize(Vec3 a) { return a * (1.0f / std::sqrt(dot(a, a))); }
// The incident direction i points towards the surface, as in GLSL. Beyond the critical angle k is
// negative and the result is the zero vector, which evaluate_layered then recognises by a cosine
// of zero.
Vec3 refract(Vec3 i, Vec3 n, float eta) {
  const float d = dot(n, i);
  const float k = 1.0f - eta * eta * (1.0f - d * d);
  if (k < 0.0f) return {};
  return eta * i - (eta * d + std::sqrt(k)) * n;
}

constexpr float kPi = 3.14159265358979f;

// The CPU port of the include's evaluation, formula for formula.
std::array<float, 2> fg(float cos_theta, float roughness) {
  // Has to stay the same function as materialPreintegratedFg in the kernel above: scale first,
  // then bias.
  return {1.0f - 0.5f * roughness * cos_theta, 0.25f * roughness * (1.0f - cos_theta)};
}
// The floor keeps the lobe finite for a mirror: with alpha 0 the distribution would be 0/0 at its
// peak. Every roughness below 0.1 therefore shades alike, and the numpy script applies the same
// floor.
float ggx_alpha(float roughness) { return std::max(roughness * roughness, 0.01f); }
// tangent2 is the squared sine between normal and half vector. Passing it in, instead of computing
// 1 - nh * nh, avoids losing digits near the peak, where nh is almost 1 and a narrow lobe is most
// sensitive.
float ggx_distribution(float nh, float tangent2, float alpha) {
  const float d = nh * nh * (alpha * alpha) + tangent2;
  return alpha * alpha / (kPi * d * d);
}
// Zero at normal incidence and growing without bound towards grazing. It divides by the squared
// cosine, so the evaluation functions return on cosines of zero or less before reaching it.
float smith_lambda(float c, float alpha) {
  const float c2 = c * c;
  return 0.5f * (std::sqrt(1.0f + alpha * alpha * (1.0f - c2) / c2) - 1.0f);
}
// Masking and shadowing are combined in one denominator instead of being multiplied as separate
// factors. With both cosines at 1 the result is 1.
float smith_g2(float nv, float nl, float alpha) {
  return 1.0f / (1.0f + smith_lambda(nv, alpha) + smith_lambda(nl, alpha));
}
Vec3 fresnel_schlick(Vec3 f0, float vh) {
  // The fifth power takes three multiplications. Head-on, with vh = 1, the result is f0; at
  // grazing, with vh = 0, it is 1.
  const float m = 1.0f - vh;
  const float m2 = m * m;
  return f0 + (splat(1.0f) - f0) * (m2 * m2 * m);
}
// The share of light a dielectric interface reflects over all directions. One minus this is what
// is left for whatever lies below.
float directional_albedo(float f0, float cos_theta, float roughness) {
  const auto [scale, bias] = fg(cos_theta, roughness);
  return f0 * scale + bias;
}
Vec3 ggx_reflection(Vec3 f0, float alpha, Vec3 n, Vec3 v, Vec3 l, float nv, float nl) {
  const Vec3 h = normalize(v + l);
  const float nh = std::max(dot(n, h), 0.0f);
  const float vh = std::max(dot(v, h), 0.0f);
  const Vec3 nxh = cross(n, h);
  const float dg = ggx_distribution(nh, dot(nxh, nxh), alpha) * smith_g2(nv, nl, alpha);
  // The usual denominator is 4 * nv * nl. The cosine of the incoming light is already multiplied
  // in, which cancels nl, so callers must not apply it again.
  return fresnel_schlick(f0, vh) * (dg / (4.0f * nv));
}
float dielectric_f0(float eta) {
  // For eta = 1.5 this is (0.5 / 2.5)², or 0.04. Replacing eta by 1 / eta gives the same value, so
  // it does not matter from which side the interface is met.
  const float r = (eta - 1.0f) / (eta + 1.0f);
  return r * r;
}

struct DiffuseSpecular {
  Vec3 base_color;
  bool is_conductor;
  float roughness;
  float ior;
};

// Reads only the words the evaluation needs, which are 3, 5 and 6. Radiance, textures and extent
// take no part in the shading compared here.
DiffuseSpecular decode_diffuse_specular(std::span<const std::uint32_t> w) {
  DiffuseSpecular m;
  const auto byte = [&](int c) { return static_cast<float>((w[3] >> (8 * c)) & 0xFF) * (1.0f / 255.0f); };
  m.base_color = {byte(0), byte(1), byte(2)};
  m.is_conductor = (w[5] & 1u) != 0;
  m.roughness = static_cast<float>((w[5] >> 1) & 0x7FFFFF) * (1.0f / 8388608.0f);
  m.ior = 1.0f + static_cast<float>(w[6] >> 16) * (1.0f / 65536.0f);
  return m;
}

Vec3 evaluate_diffuse_specular(const DiffuseSpecular& m, Vec3 n, Vec3 v, Vec3 l) {
  const float nv = dot(n, v);
  const float nl = dot(n, l);
  // Either direction below the surface gives black. The test draws some light directions from the
  // whole sphere so that this branch is compared too.
  if (nv <= 0.0f || nl <= 0.0f) return {};
  const float alpha = ggx_alpha(m.roughness);
  // The decoded index is never below 1. Exactly 1, a stored zero, selects 0.04, the reflectance an
  // index of 1.5 would have.
  const float dielectric = m.ior > 1.0f ? dielectric_f0(m.ior) : 0.04f;
  // For a conductor the base colour tints the reflection and there is no diffuse part. For a
  // dielectric the reflection is colourless and the base colour goes to the diffuse term.
  const Vec3 f0 = m.is_conductor ? m.base_color : splat(dielectric);
  Vec3 result = ggx_reflection(f0, alpha, n, v, l, nv, nl);
  if (!m.is_conductor) {
    // Diffuse light crosses the surface twice, once along l and once along v, so the share
    // reflected at each crossing is taken off.
    const float through = (1.0f - directional_albedo(dielectric, nv, m.roughness)) *
                          (1.0f - directional_albedo(dielectric, nl, m.roughness));
    result = result + m.base_color * (nl / kPi * through);
  }
  return result;
}

struct Layer {
  Vec3 base_color;
  float thickness, ior, far_ior;
  // A six-bit index from the record, up to 63, which can exceed the conductor table.
  std::uint32_t conductor;
  bool is_conductor;
  float roughness;
};

struct Layered {
  std::uint32_t layer_count;
  std::array<std::uint32_t, 4> layer_types;
  // Index 0 is the bottom layer; evaluation starts at layer_count - 1 and works down to it.
  std::array<Layer, 4> layers;
};

// Decodes the layer count, types and layers, and skips the fields the evaluation does not read.
// The bit positions are those of the record layout: the count in word 1, the types in word 3, and
// three words for each layer from word 5.
Layered material_shading_decode_layered(std::span<const std::uint32_t> w) {
  Layered m;
  m.layer_count = (w[1] >> 24) & 0x7F;
  for (std::uint32_t i = 0; i < 4; ++i) m.layer_types[i] = (w[3] >> (8 + 3 * i)) & 0x7;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t a = w[5 + 3 * i], b = w[6 + 3 * i], c = w[7 + 3 * i];
    Layer& l = m.layers[i];
    const bool color_texture = (a & 0x80000000u) != 0;
    const auto channel = [&](int k) { return static_cast<float>((a >> (8 * k)) & 0xFF) * (1.0f / 256.0f); };
    // A textured colour evaluates as white, because the low bits then hold a texture index and not
    // channels. Roughness below falls back to 1 in the same way.
    l.base_color = color_texture ? splat(1.0f) : Vec3{channel(0), channel(1), channel(2)};
    l.thickness = static_cast<float>((a >> 24) & 0x7F) * (15.0f / 127.0f);
    l.ior = static_cast<float>(b & 0x1FF) * (10.0f / 511.0f);
    l.far_ior = static_cast<float>((b >> 9) & 0x1FF) * (10.0f / 511.0f);
    l.conductor = b >> 26;
    const bool roughness_texture = (c & 0x80000000u) != 0;
    l.is_conductor = !roughness_texture && (c & 1u) != 0;
    l.roughness = roughness_texture ? 1.0f : static_cast<float>((c >> 1) & 0x7FFFFF) * (1.0f / 8388608.0f);
  }
  return m;
}

// Walks the stack from the top layer down. Each layer adds its own reflection, scaled by the light
// that reaches it and returns. Then both directions are bent into the next layer and the weight is
// reduced by the interface and by absorption. The cosines change along with the directions, so the
// order of these steps matters.
Vec3 evaluate_layered(const Layered& m, std::span<const tavik_material_api::ConductorF0> conductors, Vec3 n, Vec3 v,
                      Vec3 l) {
  float nv = dot(n, v);
  float nl = dot(n, l);
  if (nv <= 0.0f || nl <= 0.0f) return {};
  Vec3 result{};
  Vec3 weight = splat(1.0f);
  // Random records hold counts up to 127, so the count is capped at the four layers stored. A
  // count of 0 starts the loop at -1 and returns black.
  for (int i = static_cast<int>(std::min(m.layer_count, 4u)) - 1; i >= 0; --i) {
    const Layer& layer = m.layers[i];
    const std::uint32_t type = m.layer_types[i];
    // At the bottom, types 0 and 3 are purely diffuse and end the walk without a specular lobe. On
    // an upper layer these types are not distinguished and shade as an interface.
    if (i == 0 && (type == 0 || type == 3)) {
      result = result + weight * layer.base_color * (nl / kPi);
      break;
    }
    // Random words can decode to indices below 1, even 0. Raising both to 1 keeps the ratio
    // positive and the division defined.
    const float eta = std::max(layer.ior, 1.0f) / std::max(layer.far_ior, 1.0f);
    const float dielectric = dielectric_f0(eta);
    Vec3 f0 = splat(dielectric);
    if (i == 0 && layer.is_conductor) {
      // An index beyond the table uses its last entry. The conductor flag counts only on the
      // bottom layer, since nothing is shaded beneath it.
      const auto& table = conductors[std::min<std::size_t>(layer.conductor, conductors.size() - 1)];
      f0 = Vec3{table[0], table[1], table[2]} * layer.base_color;
    }
    // The reflection uses the weight before this layer's own losses, which apply only to what lies
    // deeper.
    result = result + weight * ggx_reflection(f0, ggx_alpha(layer.roughness), n, v, l, nv, nl);
    if (i == 0) break;
    const float through = (1.0f - directional_albedo(dielectric, nv, layer.roughness)) *
                          (1.0f - directional_albedo(dielectric, nl, layer.roughness));
    // refract expects directions travelling into the surface, while v and l point away from it,
    // hence the sign change before and after. With eta = 1.5 a direction 60 degrees off the normal
    // continues at about 35 degrees.
    v = -refract(-v, n, 1.0f / eta);
    l = -refract(-l, n, 1.0f / eta);
    nv = dot(n, v);
    nl = dot(n, l);
    // Total internal reflection gives a zero vector and thus a cosine of 0. Nothing deeper is
    // reached then, and the next lines would divide by it.
    if (nv <= 0.0f || nl <= 0.0f) break;
    // Length of the way down and back up: at normal incidence it is twice the thickness, and
    // slanted directions lengthen it.
    const float path = layer.thickness * (1.0f / nv + 1.0f / nl);
    // Raises the channel to the power of the path, so the colour is the transmittance per unit of
    // length: 0.5 over a path of 2 leaves 0.25. The floor avoids log(0), which would turn into NaN
    // when multiplied by a path of 0 in a layer without thickness.
    const auto absorb = [&](float channel) { return std::exp(std::log(std::max(channel, 1e-4f)) * path); };
    const Vec3 absorbed{absorb(layer.base_color.x), absorb(layer.base_color.y), absorb(layer.base_color.z)};
    weight = weight * absorbed * through;
  }
  return result;
}

// One run of the shared test. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct EvaluationCase {
  const char* name;
  std::uint32_t model;  // the kernel's selector: 0 diffuse-specular, 1 layered
  std::uint32_t record_words;
};

// Joins the GPU fixture with the parameter, so both models go through the same kernel and the same
// comparison.
class MaterialEvaluationGpuTest : public rg::gpu_testing::GpuFrameTest,
                                  public ::testing::WithParamInterface<EvaluationCase> {};

// A direction of the sphere, or of the upper hemisphere.
Vec3 random_direction(std::mt19937& random, bool upper) {
  // Three independent normal samples, scaled to unit length, are spread evenly over the sphere.
  // Folding z upwards keeps them even over the hemisphere.
  std::normal_distribution<float> normal;
  Vec3 d{normal(random), normal(random), normal(random)};
  if (upper) d.z = std::abs(d.z);
  return normalize(d);
}

TEST_P(MaterialEvaluationGpuTest, BothModelsShadeAsTheCpuPortOfTheirFormulas) {
  const EvaluationCase& c = GetParam();
  constexpr std::uint32_t kCount = 1000;
  // The seed depends on the model, so each one gets its own records and directions, the same on
  // every run.
  std::mt19937 random(1952 + c.model);
  std::vector<std::uint32_t> records(kCount * c.record_words);
  for (std::uint32_t& word : records) word = static_cast<std::uint32_t>(random());
  // Packed materials among the random words, so plausible records are shaded too.
  std::vector<TextureHandle> unresolved;
  if (c.model == 0) {
    ds::RuntimeMaterial plastic;
    plastic.base_color = {0.8f, 0.2f, 0.1f};
    plastic.roughness_factor = 0.4f;
    ds::RuntimeMaterial metal = plastic;
    metal.is_conductor = true;
    ds::RuntimeMaterial glass = plastic;
    glass.transmission_ior = 1.5f;
    const std::array<const ds::RuntimeMaterial*, 3> packed{&plastic, &metal, &glass};
    // These replace records 0 to 2. The assertions at the end of the test refer to record 0, here
    // the plastic.
    for (std::size_t i = 0; i < packed.size(); ++i) {
      std::ranges::copy(ds::pack(*packed[i], {}, unresolved), records.begin() + i * c.record_words);
    }
  } else {
    StreamedMaterialAsset coated;
    coated.name = "coated copper";
    // Two layers: copper at the bottom, at index 0, under a tinted coat at index 1. This takes the
    // port through refraction, absorption and the conductor table in one record.
    coated.aux_u32 = 2;
    coated.layers[0].layer_type = 1;  // GGX reflection
    coated.layers[0].is_conductor = true;
    coated.layers[0].conductor_type = tavik_material_api::ConductorType::Cu;
    coated.layers[0].base_color = {1.0f, 1.0f, 1.0f, 1.0f};
    coated.layers[0].layer_factors = {0.3f, 1.5f, 0.0f};
    coated.layers[1].layer_type = 1;  // GGX reflection
    coated.layers[1].base_color = {0.9f, 0.8f, 0.7f, 1.0f};
    coated.layers[1].layer_factors = {0.1f, 1.5f, 0.5f};
    StreamedMaterialAsset plaster;
    plaster.name = "plaster";
    plaster.aux_u32 = 1;
    // A single layer that leaves its type at the default.
    plaster.layers[0].base_color = {0.5f, 0.25f, 1.0f, 1.0f};
    plaster.layers[0].layer_factors = {0.8f, 1.5f, 0.0f};
    std::ranges::copy(ww::pack(ww::RuntimeMaterial::from_asset(coated), {}, unresolved), records.begin());
    std::ranges::copy(ww::pack(ww::RuntimeMaterial::from_asset(plaster), {}, unresolved),
                      records.begin() + c.record_words);
  }
  std::vector<Vec3> directions;
  // Two directions for each record, the view and then the light. The view stays above the surface.
  // Every fourth light is drawn from the whole sphere, so about one in eight of all lights falls
  // below and must shade black.
  for (std::uint32_t i = 0; i < kCount; ++i) {
    directions.push_back(random_direction(random, true));
    directions.push_back(random_direction(random, i % 4 != 0));
  }
  const std::vector<tavik_material_api::ConductorF0> conductors = tavik_material_api::conductor_f0_values();

  const auto pipeline = device().create_compute_pipeline(
      "evaluate materials", rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                                "evaluate_materials", "comp", kEvaluateShader,
                                {"-I", TAVIK_TEST_MATERIAL_GLSL.string(), "-I", TAVIK_TEST_BACKEND_GLSL.string()})));
  rg::RenderGraph graph = new_graph();
  const auto as_bytes = [](const auto& values) { return std::as_bytes(std::span(values)); };
  // Random words and packed materials are both in place by now, since the buffer is created from
  // the vector's present contents.
  const auto records_in =
      graph.create_buffer_from_data("material records", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                    std::span<const std::uint32_t>(records));
  const auto directions_in = graph.create_buffer_from_data("shading directions", api::MemoryLocation::CpuToGpu,
                                                           api::BufferUsage::Storage, as_bytes(directions));
  // The same table goes to the kernel and to the CPU port, so a difference cannot come from the
  // conductor data.
  const auto conductors_in = graph.create_buffer_from_data("Conductor F0 data buffer", api::MemoryLocation::CpuToGpu,
                                                           api::BufferUsage::Storage, as_bytes(conductors));
  // Twelve bytes for each record, matching the kernel's slot * 12 offsets; the three floats are
  // tightly packed without a fourth for padding.
  const auto output =
      graph.create_buffer("shaded materials", kCount * 12, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  // The two constants arrive as userData0, the record count that idle invocations test, and
  // userData1, which picks the model's evaluation.
  rg::PassBuilder(graph, "Evaluate materials")
      .read(records_in)
      .read(directions_in)
      .read(conductors_in)
      .write(output)
      .push_constants({kCount, c.model})
      .dispatch(pipeline, (kCount + 63) / 64, 1, 1);
  const std::uint64_t readback = graph.enqueue_readback(std::span(&output, 1), {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents.has_value());
  const auto bytes = contents->buffers.at(0)->mapped_contents();
  ASSERT_EQ(bytes.size(), std::size_t{kCount} * 12);
  std::vector<float> shaded(kCount * 3);
  std::memcpy(shaded.data(), bytes.data(), bytes.size());

  // The kernel uses the same fixed normal, so the z component of a direction is its cosine.
  const Vec3 n{0.0f, 0.0f, 1.0f};
  std::size_t mismatches = 0, lit = 0;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const std::span<const std::uint32_t> words(records.data() + i * c.record_words, c.record_words);
    // The pairs follow the kernel's offsets: the view at slot * 24 and the light 12 bytes after
    // it.
    const Vec3 v = directions[2 * i], l = directions[2 * i + 1];
    const Vec3 expected = c.model == 0 ? evaluate_diffuse_specular(decode_diffuse_specular(words), n, v, l)
                                       : evaluate_layered(material_shading_decode_layered(words), conductors, n, v, l);
    if (expected.x + expected.y + expected.z > 0.0f) ++lit;
    for (int k = 0; k < 3; ++k) {
      const float got = shaded[i * 3 + k];
      // The tolerance is 1e-4 up to a magnitude of 1 and relative above it, because a narrow lobe
      // can peak far above 1. The negated form makes a NaN on either side a mismatch. All
      // mismatches are counted, but just eight are printed.
      if (!(std::abs(got - expected[k]) <= 1e-4f * std::max(1.0f, std::abs(expected[k]))) && mismatches++ < 8) {
        ADD_FAILURE() << "record " << i << " channel " << k << ": " << got << " != " << expected[k];
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // Most directions see a lit surface, so the comparison is not one of zeros.
  EXPECT_GT(lit, kCount / 2);
  // The first packed material reflects no negative light.
  for (int k = 0; k < 3; ++k) EXPECT_GE(shaded[k], 0.0f);
}

// Both cases share one test body. The last argument names the runs after the models instead of by
// index.
INSTANTIATE_TEST_SUITE_P(Models, MaterialEvaluationGpuTest,
                         ::testing::Values(EvaluationCase{"DiffuseSpecular", 0, ds::kRecordWords},
                                           EvaluationCase{"WeidlichWilkie", 1, ww::kRecordWords}),
                         [](const ::testing::TestParamInfo<EvaluationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik_material_system
