// Neural BTF materials on lavapipe: creation makes the textures and networks
// the reader accepted, ids come one after another from the store, and a
// kernel that binds a material as `ImportedNeuBtf::bind_to_pass` does and
// evaluates both networks with neubtf.glsl equals the CPU evaluation.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

#include "tavik_neubtf/neubtf.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_neubtf {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
namespace nm = tavik_neural_material_api;

// The members of Bindings must stay in the order in which the test binds them: material, inputs,
// outputs. With a 4-in, 1-out offset network and a 6-in, 2-out main network the strides are 10 and
// 3, so sample 2 reads words 20 to 29 and writes words 6 to 8. Invocations past the sample count
// return early because whole groups of 32 are dispatched. Input slots beyond a network's width are
// zeroed.
constexpr const char* kEvaluateShader = R"(#version 460
#include "bindless.glsl"
#include "neubtf.glsl"
struct Bindings {
  NeuBtfBindings material;
  RawBuffer inputs;
  RwRawBuffer outputs;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 32) in;
// userData0: samples; userData1: the offset network's omega. Each sample reads
// the offset network's input then the main network's, and writes the offset
// network's outputs then the main network's. After the samples: the extents
// of the offset input, the main input and the albedo.
void main() {
  Bindings b = loadBindings();
  const uint sample_ = gl_GlobalInvocationID.x;
  if (sample_ >= userData0) return;
  const uvec3 offsetWidths = neubtfNetworkWidths(b.material.offsetNetwork);
  const uvec3 mainWidths = neubtfNetworkWidths(b.material.mainNetwork);
  const uint inStride = offsetWidths.x + mainWidths.x;
  const uint outStride = offsetWidths.y + mainWidths.y;
  if (sample_ == 0u) {
    const ivec2 extents[3] = {textureSize(b.material.offsetInput, 0), textureSize(b.material.mainInput, 0),
                              textureSize(b.material.albedo, 0)};
    for (uint t = 0u; t < 3u; ++t) {
      rawStore(b.outputs, (userData0 * outStride + 2u * t) * 4u, uint(extents[t].x));
      rawStore(b.outputs, (userData0 * outStride + 2u * t + 1u) * 4u, uint(extents[t].y));
    }
  }
  float x[NEUBTF_MAX_WIDTH];
  float y[NEUBTF_MAX_WIDTH];
  for (uint k = 0u; k < NEUBTF_MAX_WIDTH; ++k) x[k] = k < offsetWidths.x ? neubtfLoad(b.inputs, sample_ * inStride + k) : 0.0;
  neubtfEvaluateSiren(b.material.offsetNetwork, offsetWidths, uintBitsToFloat(userData1), x, y);
  for (uint k = 0u; k < offsetWidths.y; ++k) rawStore(b.outputs, (sample_ * outStride + k) * 4u, floatBitsToUint(y[k]));
  for (uint k = 0u; k < NEUBTF_MAX_WIDTH; ++k)
    x[k] = k < mainWidths.x ? neubtfLoad(b.inputs, sample_ * inStride + offsetWidths.x + k) : 0.0;
  neubtfEvaluateSiren(b.material.mainNetwork, mainWidths, neubtfLoad(b.material.mainOmega, 0u), x, y);
  for (uint k = 0u; k < mainWidths.y; ++k)
    rawStore(b.outputs, (sample_ * outStride + offsetWidths.y + k) * 4u, floatBitsToUint(y[k]));
}
)";

using NeuBtfGpuTest = rg::gpu_testing::GpuFrameTest;

TEST_F(NeuBtfGpuTest, CreationMakesTheGridsAndTakesConsecutiveIds) {
  nm::NeuralMaterialAsset single = testing::material(3);
  // A single level replaces the fixture's main grid, so the two materials differ in the mip count
  // checked below.
  single.main_texture = testing::grid(4, 4, 1);
  const auto first = NeuBtf::create_networks(testing::material(), *store_, device());
  const auto second = NeuBtf::create_networks(single, *store_, device());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  // Holds only while nothing else takes an id from this store between the two creations.
  EXPECT_EQ((*second)->id(), (*first)->id() + 1);
  EXPECT_EQ((*first)->main_input().desc.mip_levels, 4u);
  EXPECT_EQ((*second)->main_input().desc.mip_levels, 1u);
  EXPECT_EQ((*first)->offset_input().desc.mip_levels, 2u);
  // The first word of the grid's parameter block, carried through to the texture binding.
  EXPECT_EQ((*first)->offset_input().extra, 7u);
  EXPECT_EQ((*first)->main_network().hidden_features, 16u);
  EXPECT_EQ((*first)->offset_network().hidden_features, 8u);

  nm::NeuralMaterialAsset broken = testing::material();
  // Three bytes cannot hold even one float, so creation must refuse on the size. The expected
  // message names both the network and the tensor.
  std::get<nm::Standard>(broken.data).offset_net.weight_buffers[0].resize(3);
  const auto refused = NeuBtf::create_networks(broken, *store_, device());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Failed to create SirenNet for offset network: layer0_weight"))
      << refused.error().message;
}

TEST_F(NeuBtfGpuTest, BothNetworksEvaluateAsTheCpuDoes) {
  constexpr std::uint32_t kSamples = 200;
  constexpr float kOffsetOmega = 10.0f;
  const nm::NeuralMaterialAsset asset = testing::material(52);
  const auto material = NeuBtf::create_networks(asset, *store_, device());
  ASSERT_TRUE(material.has_value()) << material.error().message;
  // The CPU side reads the same asset separately, so the comparison also covers how creation
  // uploads the tensors.
  const auto read = read_neubtf_asset(asset);
  ASSERT_TRUE(read.has_value());
  SirenWeights offset = siren_weights(read->offset_net);
  // The shader takes the offset network's omega from userData1 and not from the material, so the
  // CPU copy gets the same value. The main network keeps the omega stored in its buffer.
  offset.omega = kOffsetOmega;
  const SirenWeights main = siren_weights(read->main_net);
  // These must equal inStride and outStride in the shader, or samples would be read and written at
  // other places.
  const std::uint32_t in_stride = offset.input_features + main.input_features;
  const std::uint32_t out_stride = offset.output_features + main.output_features;

  std::mt19937 random(7);
  std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
  // One flat array, sample after sample, each holding the offset input followed by the main input.
  std::vector<float> inputs(kSamples * in_stride);
  for (float& v : inputs) v = draw(random);

  const auto pipeline = device().create_compute_pipeline(
      "evaluate neubtf", rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                             "evaluate_neubtf", "comp", kEvaluateShader,
                             {"-I", TAVIK_TEST_NEUBTF_GLSL.string(), "-I", TAVIK_TEST_BACKEND_GLSL.string()})));
  rg::RenderGraph graph = new_graph();
  const ImportedNeuBtf imported = (*material)->import_to_render_graph(graph);
  const auto input = graph.create_buffer_from_data("network inputs", api::MemoryLocation::CpuToGpu,
                                                   api::BufferUsage::Storage, std::span<const float>(inputs));
  // The 6 extra words hold width and height of three textures. With 3 outputs per sample the
  // buffer is (600 + 6) * 4 = 2424 bytes.
  const auto output = graph.create_buffer("network outputs", (kSamples * out_stride + 6) * 4,
                                          {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  // Binding the material first, then the inputs, then the outputs follows the shader's Bindings.
  // The group count rounds up: (200 + 31) / 32 = 7 groups, 224 invocations, of which the last 24
  // do nothing.
  imported.bind_to_pass(rg::PassBuilder(graph, "Evaluate neural BTF"))
      .read(input)
      .write(output)
      .push_constants({kSamples, std::bit_cast<std::uint32_t>(kOffsetOmega)})
      .dispatch(pipeline, (kSamples + 31) / 32, 1, 1);
  // The readback has to be queued before the graph is moved into `compile`.
  const std::uint64_t readback = graph.enqueue_readback(std::span(&output, 1), {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents.has_value());
  const auto bytes = contents->buffers.at(0)->mapped_contents();
  // Checked before the copies below, which read up to the last byte of this size.
  ASSERT_EQ(bytes.size(), (std::size_t{kSamples} * out_stride + 6) * 4);
  std::vector<float> gpu(kSamples * out_stride);
  std::memcpy(gpu.data(), bytes.data(), gpu.size() * 4);
  std::array<std::uint32_t, 6> extents{};
  // The extents follow directly after the sample outputs: six words, 24 bytes.
  std::memcpy(extents.data(), bytes.data() + gpu.size() * 4, 24);
  // Offset input 8x4, main input 16x16, albedo 3x2: the textures sit in their slots.
  EXPECT_EQ(extents, (std::array<std::uint32_t, 6>{8, 4, 16, 16, 3, 2}));

  int reported = 0;
  double largest = 0.0;
  for (std::uint32_t s = 0; s < kSamples; ++s) {
    const std::span<const float> x(inputs.data() + s * in_stride, in_stride);
    std::vector<float> expected = evaluate_siren(offset, x.first(offset.input_features));
    const std::vector<float> main_out = evaluate_siren(main, x.subspan(offset.input_features));
    // Appending the main outputs gives the order in which the shader writes one sample.
    expected.insert(expected.end(), main_out.begin(), main_out.end());
    for (std::uint32_t k = 0; k < out_stride; ++k) {
      const double error = std::abs(double{gpu[s * out_stride + k]} - expected[k]);
      // A NaN error leaves `largest` unchanged, so the recorded value covers only comparable
      // outputs; the test below still catches the NaN.
      largest = std::max(largest, error);
      // Written as a negation so that NaN, which fails every comparison, counts as an error. At
      // most eight mismatches are printed, and the first already fails the test.
      if (!(error <= 1e-4) && reported++ < 8) {
        ADD_FAILURE() << "sample " << s << " output " << k << ": GPU " << gpu[s * out_stride + k] << ", CPU "
                      << expected[k];
      }
    }
  }
  // The outputs are not all near zero, so a kernel writing nothing would not pass.
  EXPECT_GT(std::abs(*std::ranges::max_element(gpu, {}, [](float v) { return std::abs(v); })), 0.1f);
  // Stored in the test report, so drift towards the 1e-4 limit shows while the test still passes.
  RecordProperty("largest_error", std::to_string(largest));
}

}  // namespace
}  // namespace tavik_neubtf
