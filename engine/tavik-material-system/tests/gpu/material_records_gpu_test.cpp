// The material records as shaders read them: a kernel that includes the
// materials GLSL decodes random diffuse-specular records on lavapipe, and
// every field equals the CPU decode of the same words bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_material_system {
namespace {

namespace rg = tavik_render_graph;
namespace ds = tavik_material_diffuse_specular;
namespace ww = tavik_material_weidlich_wilkie;
namespace api = tavik_render_backend_api;

// Words per decoded record; the kernel's stride of 64 bytes is this count times four, so both must
// change together.
constexpr std::uint32_t kOutputWords = 16;

// Floats are stored as their bits, so the readback can be compared exactly. The group size of 64
// rounds the dispatch up, and the test against userData0 stops the surplus invocations from
// writing past the output buffer.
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
  // The slot order here repeats the kernel's byte offsets: slot k is what the shader stores at
  // byte 4k of the record's output.
  std::array<std::uint32_t, kOutputWords> out{};
  out[0] = w[0];
  out[1] = w[1];
  out[2] = w[2];
  // The comparison is bit for bit, so the form of the arithmetic matters: multiplying by a rounded
  // 1/255 can differ in the last bit from dividing by 255.
  for (std::uint32_t c = 0; c < 4; ++c)
    out[3 + c] = bits(static_cast<float>((w[3] >> (8 * c)) & 0xFF) * (1.0f / 255.0f));
  // The shared exponent sits in the top five bits, and 24 is its bias of 15 plus the 9 mantissa
  // bits. An exponent of 17 gives a step of 1/128, so a stored 256 reads as 2.0.
  const float scale = std::ldexp(1.0f, static_cast<int>(w[4] >> 27) - 24);
  for (std::uint32_t c = 0; c < 3; ++c) out[7 + c] = bits(static_cast<float>((w[4] >> (9 * c)) & 0x1FF) * scale);
  // Word 5 holds the conductor flag in bit 0 and the roughness as a 23-bit fraction above it; a
  // roughness of 0.5 is stored as 0x400000.
  out[10] = w[5] & 1u;
  out[11] = bits(static_cast<float>((w[5] >> 1) & 0x7FFFFF) * (1.0f / 8388608.0f));
  // Only the part above 1 is stored, in 16 bits, so the range runs from 1 to just under 2. An
  // index of 1.5 is stored as 32768.
  out[12] = bits(1.0f + static_cast<float>(w[6] >> 16) * (1.0f / 65536.0f));
  // Width in the high half and height in the low half, the layout TextureExtent::word writes.
  out[13] = w[7] >> 16;
  out[14] = w[7] & 0xFFFF;
  // Bit 23 of the base colour texture word is what the kernel must report as a virtual texture.
  out[15] = (w[0] & 0x800000u) != 0 ? 1u : 0u;
  return out;
}

using MaterialRecordsGpuTest = rg::gpu_testing::GpuFrameTest;

TEST_F(MaterialRecordsGpuTest, TheIncludeDecodesDiffuseSpecularRecordsAsTheCpuDoes) {
  constexpr std::uint32_t kCount = 1000;
  // The generator's sequence is fixed by the C++ standard, so a failing record number means the
  // same record on every run. Random words also reach bit patterns that a packer might never
  // produce.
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
  // Empty inputs are enough because the material names no texture, so no store is consulted.
  const ds::GpuMaterial packed = ds::pack(m, {}, unresolved);
  // Overwrites record 0. This has to happen before the buffer is created from the vector below.
  std::ranges::copy(packed, records.begin());

  const auto pipeline = device().create_compute_pipeline(
      "decode materials", rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                              "decode_materials", "comp", kDecodeShader,
                              {"-I", TAVIK_TEST_MATERIAL_GLSL.string(), "-I", TAVIK_TEST_BACKEND_GLSL.string()})));
  rg::RenderGraph graph = new_graph();
  const auto input = graph.create_buffer_from_data("material records", api::MemoryLocation::CpuToGpu,
                                                   api::BufferUsage::Storage, std::span<const std::uint32_t>(records));
  // The output lives in GPU-only memory, so the CPU sees it through the readback enqueued after
  // the pass.
  const auto output = graph.create_buffer("decoded materials", kCount * kOutputWords * 4,
                                          {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  // The pushed count is the userData0 the kernel tests. (1000 + 63) / 64 gives 16 groups, or 1024
  // invocations, of which the last 24 return at once.
  rg::PassBuilder(graph, "Decode materials")
      .read(input)
      .write(output)
      .push_constants({kCount})
      .dispatch(pipeline, (kCount + 63) / 64, 1, 1);
  // The readback must be enqueued before the graph is moved into compile. Its number is then used
  // to claim the contents from the next graph.
  const std::uint64_t readback = graph.enqueue_readback(std::span(&output, 1), {});
  run(rg::compile(std::move(graph)));
  rg::RenderGraph next = new_graph();
  const auto contents = next.take_readback(readback);
  ASSERT_TRUE(contents.has_value());
  const auto bytes = contents->buffers.at(0)->mapped_contents();
  ASSERT_EQ(bytes.size(), std::size_t{kCount} * kOutputWords * 4);
  std::vector<std::uint32_t> decoded(kCount * kOutputWords);
  std::memcpy(decoded.data(), bytes.data(), bytes.size());
  // The second graph is made just to take the readback and is not run, so its store is moved back
  // into the fixture here.
  store_.emplace(std::move(next.store()));

  std::size_t mismatches = 0;
  // The limit is tested between records, not between words: a record that starts with seven
  // mismatches counted can still add sixteen more.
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
  // The loop above only shows that the two decoders agree. These checks tie record 0 to the values
  // given to the packer. Slot 3 is red, slots 8 and 9 are the green and blue radiance, and all the
  // checked values survive packing exactly. A green of 0.5 is left out because 127.5 is not a
  // whole byte.
  const std::span<const std::uint32_t> first(decoded.data(), kOutputWords);
  EXPECT_EQ(std::bit_cast<float>(first[3]), 1.0f);
  EXPECT_EQ(std::bit_cast<float>(first[8]), 2.0f);
  EXPECT_EQ(std::bit_cast<float>(first[9]), 0.25f);
  EXPECT_EQ(first[10], 1u);
  EXPECT_EQ(std::bit_cast<float>(first[11]), 0.5f);
  EXPECT_EQ(std::bit_cast<float>(first[12]), 1.5f);
}

// The kernel stores 17 words for the material and 14 for each of four layers, 73 in all. The other
// seven pad the stride to 320 bytes and are expected to be zero.
constexpr std::uint32_t kLayeredOutputWords = 80;

// The global cursor `at` moves on by four bytes with every put, so the order of the calls is the
// output layout. A field added or moved here needs the same change in decode_layered and in the
// slot numbers checked at the end of the test.
constexpr const char* kDecodeLayeredShader = R"(#version 460
#include "bindless.glsl"
#include "materials.glsl"
struct Bindings {
  RawBuffer records;
  RwRawBuffer decoded;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 64) in;
uint at;
void put(uint word) { rawStore(loadBindings().decoded, at, word); at += 4u; }
void putf(float value) { put(floatBitsToUint(value)); }
void main() {
  Bindings b = loadBindings();
  const uint slot = gl_GlobalInvocationID.x;
  if (slot >= userData0) return;
  WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(b.records, slot);
  at = slot * 320u;
  for (uint c = 0u; c < 3u; ++c) putf(m.radiance[c]);
  put(m.hasNormalTexture ? 1u : 0u);
  put(m.normalTexture);
  put(m.layerCount);
  put(m.hasOcclusionTexture ? 1u : 0u);
  put(m.occlusionTexture);
  putf(m.grayscale);
  putf(m.alphaCutoff);
  for (uint i = 0u; i < 4u; ++i) put(m.layerTypes[i]);
  put(m.flags);
  put(m.textureExtent.x);
  put(m.textureExtent.y);
  for (uint i = 0u; i < 4u; ++i) {
    WeidlichWilkieLayer l = m.layers[i];
    put(l.hasBaseColorTexture ? 1u : 0u);
    put(l.baseColorTexture);
    for (uint c = 0u; c < 3u; ++c) putf(l.baseColor[c]);
    putf(l.thickness);
    putf(l.ior);
    putf(l.farIor);
    putf(l.alpha);
    put(l.conductorOrProfile);
    put(l.hasRoughnessTexture ? 1u : 0u);
    put(l.roughnessTexture);
    put(l.isConductor ? 1u : 0u);
    putf(l.roughness);
  }
}
)";

// The CPU reading of one layered record in the kernel's output layout, with
// which words are floats (a constant quotient may round differently when the
// shader compiler folds it).
struct LayeredDecode {
  std::vector<std::uint32_t> words;
  // Runs parallel to words: both put functions append to both vectors, so one index serves the
  // two.
  std::vector<bool> is_float;
  void put(std::uint32_t w) {
    words.push_back(w);
    is_float.push_back(false);
  }
  void putf(float f) {
    words.push_back(bits(f));
    is_float.push_back(true);
  }
};

// Reads words 0 to 16 of the record: five for the material, then three for each layer. All four
// layers are decoded whatever the layer count says, because the kernel writes all four too.
LayeredDecode decode_layered(std::span<const std::uint32_t> w) {
  LayeredDecode d;
  const float scale = std::ldexp(1.0f, static_cast<int>(w[0] >> 27) - 24);
  for (std::uint32_t c = 0; c < 3; ++c) d.putf(static_cast<float>((w[0] >> (9 * c)) & 0x1FF) * scale);
  // Bit 31 marks a texture, bits 24 to 30 hold the layer count and the low 24 bits the texture
  // index.
  const bool normal = (w[1] & 0x80000000u) != 0;
  d.put(normal ? 1 : 0);
  d.put(w[1] & 0xFFFFFF);
  d.put((w[1] >> 24) & 0x7F);
  const bool occlusion = (w[2] & 0x80000000u) != 0;
  d.put(occlusion ? 1 : 0);
  d.put(w[2] & 0xFFFFFF);
  // The constant and the texture index share the low bits, so the constant means something only
  // when bit 31 is clear. With a texture the factor reads as 1.
  d.putf(occlusion ? 1.0f : static_cast<float>(w[2] & 0xFF) * (1.0f / 255.0f));
  // The cutoff is scaled by 1/256, unlike the grayscale above with 1/255: a stored 128 is exactly
  // 0.5, and 255 stays below 1.
  d.putf(static_cast<float>(w[3] & 0xFF) * (1.0f / 256.0f));
  // Four types of three bits each fill bits 8 to 19, directly below the eight flag bits.
  for (std::uint32_t i = 0; i < 4; ++i) d.put((w[3] >> (8 + 3 * i)) & 0x7);
  d.put((w[3] >> 20) & 0xFF);
  d.put(w[4] >> 16);
  d.put(w[4] & 0xFFFF);
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Layer 3, for example, takes words 14, 15 and 16.
    const std::uint32_t a = w[5 + 3 * i], b = w[6 + 3 * i], c = w[7 + 3 * i];
    const bool color_texture = (a & 0x80000000u) != 0;
    d.put(color_texture ? 1 : 0);
    d.put(a & 0xFFFFFF);
    for (std::uint32_t k = 0; k < 3; ++k) {
      d.putf(color_texture ? 1.0f : static_cast<float>((a >> (8 * k)) & 0xFF) * (1.0f / 256.0f));
    }
    // Seven bits cover 0 to 15 in steps of about 0.118. They share the word with the colour and
    // its texture flag.
    d.putf(static_cast<float>((a >> 24) & 0x7F) * (15.0f / 127.0f));
    // Nine bits cover 0 to 10, a step of about 0.02. The second word is full: 9 + 9 + 8 + 6 bits.
    d.putf(static_cast<float>(b & 0x1FF) * (10.0f / 511.0f));
    d.putf(static_cast<float>((b >> 9) & 0x1FF) * (10.0f / 511.0f));
    d.putf(static_cast<float>((b >> 18) & 0xFF) * (1.0f / 255.0f));
    d.put(b >> 26);
    const bool roughness_texture = (c & 0x80000000u) != 0;
    d.put(roughness_texture ? 1 : 0);
    d.put(c & 0xFFFFFF);
    // With a roughness texture, bit 0 belongs to the texture index, so it must not be read as the
    // conductor flag.
    d.put(!roughness_texture && (c & 1u) != 0 ? 1 : 0);
    d.putf(roughness_texture ? 1.0f : static_cast<float>((c >> 1) & 0x7FFFFF) * (1.0f / 8388608.0f));
  }
  while (d.words.size() < kLayeredOutputWords) d.put(0);
  return d;
}

TEST_F(MaterialRecordsGpuTest, TheIncludeDecodesLayeredRecordsAsTheCpuDoes) {
  constexpr std::uint32_t kCount = 1000;
  std::mt19937 random(19);
  std::vector<std::uint32_t> records(kCount * ww::kRecordWords);
  for (std::uint32_t& word : records) word = static_cast<std::uint32_t>(random());
  StreamedMaterialAsset asset;
  asset.name = "plaster";
  // Comes back below as the layer count.
  asset.aux_u32 = 1;
  asset.layers[0].base_color = {0.5f, 0.25f, 1.0f, 1.0f};
  asset.layers[0].layer_factors = {0.8f, 1.5f, 0.0f};
  std::vector<TextureHandle> unresolved;
  const ww::GpuMaterial packed = ww::pack(ww::RuntimeMaterial::from_asset(asset), {}, unresolved);
  std::ranges::copy(packed, records.begin());

  const auto pipeline = device().create_compute_pipeline(
      "decode layered materials",
      rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
          "decode_layered_materials", "comp", kDecodeLayeredShader,
          {"-I", TAVIK_TEST_MATERIAL_GLSL.string(), "-I", TAVIK_TEST_BACKEND_GLSL.string()})));
  rg::RenderGraph graph = new_graph();
  const auto input = graph.create_buffer_from_data("material records", api::MemoryLocation::CpuToGpu,
                                                   api::BufferUsage::Storage, std::span<const std::uint32_t>(records));
  const auto output = graph.create_buffer("decoded materials", kCount * kLayeredOutputWords * 4,
                                          {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  // The decode pass leaves seven words of each record unwritten, and the CPU side expects zeros
  // there, so this clear has to be recorded ahead of it.
  rg::PassBuilder(graph, "Clear decoded materials").clear_buffer(output, 0);
  rg::PassBuilder(graph, "Decode layered materials")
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
  ASSERT_EQ(bytes.size(), std::size_t{kCount} * kLayeredOutputWords * 4);
  std::vector<std::uint32_t> decoded(kCount * kLayeredOutputWords);
  std::memcpy(decoded.data(), bytes.data(), bytes.size());
  store_.emplace(std::move(next.store()));

  std::size_t mismatches = 0;
  for (std::uint32_t i = 0; i < kCount && mismatches < 8; ++i) {
    const LayeredDecode expected =
        decode_layered(std::span<const std::uint32_t>(records.data() + i * ww::kRecordWords, ww::kRecordWords));
    for (std::uint32_t k = 0; k < kLayeredOutputWords; ++k) {
      const std::uint32_t got = decoded[i * kLayeredOutputWords + k];
      // Integers must match exactly. Floats may differ by 1e-6, scaled up by the expected value
      // once that exceeds 1. A NaN fails the comparison and so counts as a mismatch.
      const bool equal = expected.is_float[k]
                             ? std::abs(std::bit_cast<float>(got) - std::bit_cast<float>(expected.words[k])) <=
                                   1e-6f * std::max(1.0f, std::abs(std::bit_cast<float>(expected.words[k])))
                             : got == expected.words[k];
      if (!equal) {
        ADD_FAILURE() << "record " << i << " word " << k << ": " << got << " != " << expected.words[k];
        ++mismatches;
      }
    }
  }
  // The packed material reads back as its values.
  const std::span<const std::uint32_t> first(decoded.data(), kLayeredOutputWords);
  EXPECT_EQ(first[5], 1u) << "one layer";
  EXPECT_NEAR(std::bit_cast<float>(first[17 + 2]), 0.5f, 1e-6f);
  // The stored index is quantized: 1.5 * 511 / 10 is 76.65, which is cut to 76 and reads back as
  // about 1.487. Comparing with 1.5 would fail.
  EXPECT_NEAR(std::bit_cast<float>(first[17 + 6]), 76.0f * 10.0f / 511.0f, 1e-6f);
  // Slot 13 is the last of the layer's 14 words, its roughness.
  EXPECT_NEAR(std::bit_cast<float>(first[17 + 13]), 0.8f, 1e-6f);
}

}  // namespace
}  // namespace tavik_material_system
