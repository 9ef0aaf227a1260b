// The material records as shaders read them: a kernel that includes the
// materials GLSL decodes random diffuse-specular records on lavapipe, and
// every field equals the CPU decode of the same words bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_material_system {
namespace {

namespace rg = tavik_render_graph;
namespace ds = tavik_material_diffuse_specular;
namespace api = tavik_render_backend_api;

constexpr std::uint32_t kOutputWords = 16;

constexpr const char* kDecodeShader = R"(#version 460
#include "bindless.glsl"
#include "materials.glsl"
struct Bindings {
  RawBuffer records;
  RwRawBuffer decoded;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint slot = gl_GlobalInvocationID.x;
  if (slot >= userData0) return;
  DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(b.records, slot);
  const uint at = slot * 64u;
  rawStore(b.decoded, at, m.baseColorTexture);
  rawStore(b.decoded, at + 4u, m.metallicRoughnessTexture);
  rawStore(b.decoded, at + 8u, m.normalTexture);
  for (uint c = 0u; c < 4u; ++c) rawStore(b.decoded, at + 12u + 4u * c, floatBitsToUint(m.baseColor[c]));
  for (uint c = 0u; c < 3u; ++c) rawStore(b.decoded, at + 28u + 4u * c, floatBitsToUint(m.radiance[c]));
  rawStore(b.decoded, at + 40u, m.isConductor ? 1u : 0u);
  rawStore(b.decoded, at + 44u, floatBitsToUint(m.roughness));
  rawStore(b.decoded, at + 48u, floatBitsToUint(m.ior));
  rawStore(b.decoded, at + 52u, m.textureExtent.x);
  rawStore(b.decoded, at + 56u, m.textureExtent.y);
  rawStore(b.decoded, at + 60u, materialTextureIsVirtual(m.baseColorTexture) ? 1u : 0u);
}
)";

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The CPU reading of one record, in the kernel's output layout.
std::array<std::uint32_t, kOutputWords> decode(std::span<const std::uint32_t, ds::kRecordWords> w) {
  std::array<std::uint32_t, kOutputWords> out{};
  out[0] = w[0];
  out[1] = w[1];
  out[2] = w[2];
  for (std::uint32_t c = 0; c < 4; ++c)
    out[3 + c] = bits(static_cast<float>((w[3] >> (8 * c)) & 0xFF) * (1.0f / 255.0f));
  const float scale = std::ldexp(1.0f, static_cast<int>(w[4] >> 27) - 24);
  for (std::uint32_t c = 0; c < 3; ++c) out[7 + c] = bits(static_cast<float>((w[4] >> (9 * c)) & 0x1FF) * scale);
  out[10] = w[5] & 1u;
  out[11] = bits(static_cast<float>((w[5] >> 1) & 0x7FFFFF) * (1.0f / 8388608.0f));
  out[12] = bits(1.0f + static_cast<float>(w[6] >> 16) * (1.0f / 65536.0f));
  out[13] = w[7] >> 16;
  out[14] = w[7] & 0xFFFF;
  out[15] = (w[0] & 0x800000u) != 0 ? 1u : 0u;
  return out;
}

using MaterialRecordsGpuTest = rg::gpu_testing::GpuFrameTest;

TEST_F(MaterialRecordsGpuTest, TheIncludeDecodesDiffuseSpecularRecordsAsTheCpuDoes) {
  constexpr std::uint32_t kCount = 1000;
  std::mt19937 random(52);
  std::vector<std::uint32_t> records(kCount * ds::kRecordWords);
  for (std::uint32_t& word : records) word = static_cast<std::uint32_t>(random());
  // A packed material among the random words, so the decode is seen to read what the packer writes.
  ds::RuntimeMaterial m;
  m.base_color = {1.0f, 0.5f, 0.0f};
  m.radiance_ = {1.0f, 2.0f, 0.25f};
  m.roughness_factor = 0.5f;
  m.is_conductor = true;
  m.transmission_ior = 1.5f;
  std::vector<TextureHandle> unresolved;
  const ds::GpuMaterial packed = ds::pack(m, {}, unresolved);
  std::ranges::copy(packed, records.begin());

  const auto pipeline = device().create_compute_pipeline(
      "decode materials", rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                              "decode_materials", "comp", kDecodeShader,
                              {"-I", TAVIK_TEST_MATERIAL_GLSL.string(), "-I", TAVIK_TEST_BACKEND_GLSL.string()})));
  rg::RenderGraph graph = new_graph();
  const auto input = graph.create_buffer_from_data("material records", api::MemoryLocation::CpuToGpu,
                                                   api::BufferUsage::Storage, std::span<const std::uint32_t>(records));
  const auto output = graph.create_buffer("decoded materials", kCount * kOutputWords * 4,
                                          {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  rg::PassBuilder(graph, "Decode materials")
      .read(input)
      .write(output)
      .push_constants({kCount})
      .dispatch(pipeline, (kCount + 63) / 64, 1, 1);
  const std::uint64_t readback = graph.enqueue_readback(std::span(&output, 1), {});
  run(rg::compile(std::move(graph)));
  rg::RenderGraph next = new_graph();
  const auto contents = next.take_readback(readback);
  ASSERT_TRUE(contents.has_value());
  const auto bytes = contents->buffers.at(0)->mapped_contents();
  ASSERT_EQ(bytes.size(), std::size_t{kCount} * kOutputWords * 4);
  std::vector<std::uint32_t> decoded(kCount * kOutputWords);
  std::memcpy(decoded.data(), bytes.data(), bytes.size());
  store_.emplace(std::move(next.store()));

  std::size_t mismatches = 0;
  for (std::uint32_t i = 0; i < kCount && mismatches < 8; ++i) {
    const auto expected = decode(
        std::span<const std::uint32_t, ds::kRecordWords>(records.data() + i * ds::kRecordWords, ds::kRecordWords));
    const std::span<const std::uint32_t> got(decoded.data() + i * kOutputWords, kOutputWords);
    for (std::uint32_t k = 0; k < kOutputWords; ++k) {
      if (got[k] != expected[k]) {
        ADD_FAILURE() << "record " << i << " word " << k << ": " << got[k] << " != " << expected[k];
        ++mismatches;
      }
    }
  }
  const std::span<const std::uint32_t> first(decoded.data(), kOutputWords);
  EXPECT_EQ(std::bit_cast<float>(first[3]), 1.0f);
  EXPECT_EQ(std::bit_cast<float>(first[8]), 2.0f);
  EXPECT_EQ(std::bit_cast<float>(first[9]), 0.25f);
  EXPECT_EQ(first[10], 1u);
  EXPECT_EQ(std::bit_cast<float>(first[11]), 0.5f);
  EXPECT_EQ(std::bit_cast<float>(first[12]), 1.5f);
}

}  // namespace
}  // namespace tavik_material_system
