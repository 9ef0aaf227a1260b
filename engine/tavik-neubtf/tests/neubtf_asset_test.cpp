// The neural BTF reader over streamed records: what it accepts, each refusal
// of sizes that do not agree with the parameter blocks, and the CPU
// evaluation of a network small enough to follow by hand.
#include "tavik_neubtf/neubtf_asset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tavik_neubtf/testing/neubtf_fixtures.hpp"

namespace tavik_neubtf {
namespace {

namespace nm = tavik_neural_material_api;
using testing::material;
using testing::words;

// Returns a reference into the asset, so the cases below can spoil it in place. It throws if the
// asset holds the quantized alternative.
nm::Standard& standard(nm::NeuralMaterialAsset& asset) { return std::get<nm::Standard>(asset.data); }

TEST(NeuBtfAssetTest, AcceptsAConsistentMaterialAndReadsItsParameterBlocks) {
  const auto read = read_neubtf_asset(material());
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->name, "velvet");
  // Main network (6 in, 2 out, 16 hidden), offset network (4, 1, 8).
  EXPECT_EQ(read->main_net.input_features, 6u);
  // The block's words are input, output and hidden width, so the 2 comes before the 16.
  EXPECT_EQ(read->main_net.output_features, 2u);
  EXPECT_EQ(read->main_net.hidden_features, 16u);
  EXPECT_EQ(read->offset_net.input_features, 4u);
  EXPECT_EQ(read->offset_net.output_features, 1u);
  EXPECT_EQ(read->offset_net.hidden_features, 8u);
  // Layer 0 has one row per hidden unit and one column per input: 16 * 6 floats of 4 bytes, 384
  // bytes.
  EXPECT_EQ(read->main_net.weights[0].size(), 16u * 6 * 4);
  // The output layer maps 16 hidden units to 2 outputs, 128 bytes.
  EXPECT_EQ(read->main_net.weights[3].size(), 2u * 16 * 4);
  // Grid blocks: carried value, height, width, levels.
  EXPECT_EQ(read->offset_grid.extra, 7u);
  EXPECT_EQ(read->offset_grid.width, 8u);
  EXPECT_EQ(read->offset_grid.height, 4u);
  EXPECT_EQ(read->offset_grid.level_count, 2u);
  EXPECT_EQ(read->main_grid.level_count, 4u);
  // The last level in use must have data of its own.
  EXPECT_TRUE(read->main_grid.levels[3].size() > 0);
  EXPECT_EQ(read->albedo.width, 3u);
  EXPECT_EQ(read->albedo.height, 2u);
  // 3 * 2 texels at 4 bytes each.
  EXPECT_EQ(read->albedo.pixels.size(), 24u);
}

// Each case breaks one thing in an otherwise consistent material, so the expected text shows which
// check refused it.
TEST(NeuBtfAssetTest, RefusesRecordsWhoseSizesDisagree) {
  struct Case {
    const char* name;
    std::function<void(nm::NeuralMaterialAsset&)> spoil;
    const char* message;
  };
  // Several cases depend on which check speaks first. Claiming 3 outputs instead of 2 leaves
  // layers 0 to 2 consistent, so the refusal comes at layer 3, where 3 * 16 * 4 = 192 bytes are
  // needed and 128 are there. For the 65536x65536 albedo the extent must be refused, not the byte
  // count: the product of the two sides is 2^32, which is 0 in 32 bits.
  const std::vector<Case> cases = {
      {"quantized", [](auto& a) { a.data = nm::Quantized{}; }, "This function expects non quantized inputs!"},
      {"truncated weight", [](auto& a) { standard(a).main_net.weight_buffers[1].resize(100); },
       "Failed to create SirenNet for main network: layer1_weight holds 100 bytes, [16, 16] f32 needs 1024"},
      {"oversized bias", [](auto& a) { standard(a).offset_net.bias_buffers[3].resize(8); },
       "Failed to create SirenNet for offset network: layer3_bias holds 8 bytes, [1] f32 needs 4"},
      {"missing omega", [](auto& a) { standard(a).main_net.omega_buffer.clear(); },
       "Failed to create SirenNet for main network: Omega holds 0 bytes"},
      {"omega not a number",
       [](auto& a) {
         // The bytes are overwritten at the right size, so only a check of the value itself can
         // refuse them.
         const float nan = std::nanf("");
         std::memcpy(standard(a).main_net.omega_buffer.data(), &nan, 4);
       },
       "Omega is nan"},
      {"zero width", [](auto& a) { standard(a).offset_net.parameters = words<12>({0, 1, 8}); },
       "Failed to create SirenNet for offset network: input width 0 is outside 1 to 64"},
      {"too wide", [](auto& a) { standard(a).main_net.parameters = words<12>({6, 2, 65}); },
       "Failed to create SirenNet for main network: hidden width 65 is outside 1 to 64"},
      {"widths that do not match the tensors", [](auto& a) { standard(a).main_net.parameters = words<12>({6, 3, 16}); },
       "layer3_weight holds 128 bytes, [3, 16] f32 needs 192"},
      {"five levels", [](auto& a) { a.offset_texture.parameters = words<16>({7, 4, 8, 5}); },
       "offset mip grid sample input: 5 levels, 1 to 4 are supported"},
      {"no levels", [](auto& a) { a.main_texture.parameters = words<16>({7, 16, 16, 0}); },
       "main mip grid sample input: 0 levels"},
      {"truncated level", [](auto& a) { a.main_texture.input_textures[2].pop_back(); },
       "main mip grid sample input: level 2 holds"},
      {"bytes in an unused level", [](auto& a) { a.offset_texture.input_textures[3] = {1}; },
       "offset mip grid sample input: level 3 holds 1 bytes beyond the levels in use"},
      {"huge grid", [](auto& a) { a.main_texture.parameters = words<16>({7, 16, 5000, 1}); },
       "main mip grid sample input: extent 5000x16 is outside 1 to 4096"},
      {"more levels than the extent has",
       [](auto& a) {
         // The data is a valid single level; only the claimed count of 2 is wrong, as a 1x1
         // texture has no smaller level.
         a.offset_texture = testing::grid(1, 1, 1);
         a.offset_texture.parameters = words<16>({7, 1, 1, 2});
       },
       "offset mip grid sample input: 2 levels do not fit an extent of 1x1"},
      {"truncated albedo", [](auto& a) { standard(a).albedo_texture.texture.pop_back(); },
       "neubtf albedo: holds 23 bytes, 3x2 RGBA8 needs 24"},
      {"empty albedo", [](auto& a) { standard(a).albedo_texture.parameters = words<8>({0, 2}); },
       "neubtf albedo: extent 0x2 is outside 1 to 8192"},
      {"huge albedo", [](auto& a) { standard(a).albedo_texture.parameters = words<8>({65536, 65536}); },
       "neubtf albedo: extent 65536x65536 is outside 1 to 8192"},
  };
  for (const Case& c : cases) {
    // A fresh material for each case, so that damage does not carry over.
    nm::NeuralMaterialAsset asset = material();
    c.spoil(asset);
    const auto read = read_neubtf_asset(asset);
    ASSERT_FALSE(read.has_value()) << c.name;
    // The text is searched for anywhere in the message, so a case may give only the telling part.
    EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.name << ": " << read.error().message;
  }
}

// Adds up the bytes the reader hands out and uses that sum as the limit. Data that newly counts
// towards the bound has to be added here too, or the exact-limit check fails.
TEST(NeuBtfAssetTest, RefusesAMaterialLargerThanTheBoundTogether) {
  const nm::NeuralMaterialAsset asset = material();
  const auto whole = read_neubtf_asset(asset);
  ASSERT_TRUE(whole.has_value());
  std::uint64_t total = whole->albedo.pixels.size();
  for (const auto* net : {&whole->offset_net, &whole->main_net}) {
    for (std::size_t i = 0; i < 4; ++i) total += net->weights[i].size() + net->biases[i].size();
    total += net->omega.size();
  }
  for (const auto* grid : {&whole->offset_grid, &whole->main_grid}) {
    for (const auto& level : grid->levels) total += level.size();
  }
  // The bound is inclusive: exactly `total` bytes are accepted, and one byte less is refused.
  EXPECT_TRUE(read_neubtf_asset(asset, total).has_value());
  const auto refused = read_neubtf_asset(asset, total - 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("the material's data passes"), std::string::npos) << refused.error().message;
}

TEST(NeuBtfAssetTest, TheCpuEvaluationSinesThreeLayersAndLeavesTheLastLinear) {
  // One unit per layer: w0 = 2, b0 = 0.5, w1 = w2 = 1, b1 = b2 = 0, w3 = 3, b3 = 1, omega = 0.5.
  SirenWeights net;
  net.input_features = net.output_features = net.hidden_features = 1;
  net.weights = {{{2.0f}, {1.0f}, {1.0f}, {3.0f}}};
  net.biases = {{{0.5f}, {0.0f}, {0.0f}, {1.0f}}};
  net.omega = 0.5f;
  const float x = 0.25f;
  // With x = 0.25 the first sum is 0.5 + 2 * 0.25 = 1, and omega halves it: h1 = sin(0.5), about
  // 0.479. Then h2 is about 0.237, h3 about 0.118, and the linear last layer gives about 1.355.
  const double h1 = std::sin(0.5 * (0.5 + 2.0 * x));
  const double h2 = std::sin(0.5 * h1);
  const double h3 = std::sin(0.5 * h2);
  const std::vector<float> y = evaluate_siren(net, std::span(&x, 1));
  ASSERT_EQ(y.size(), 1u);
  EXPECT_NEAR(y[0], 1.0 + 3.0 * h3, 1e-6);

  // Rows are outputs: a 2-in, 2-out layer reads W[row * 2 + k].
  const auto read = read_neubtf_asset(material());
  ASSERT_TRUE(read.has_value());
  const SirenWeights main = siren_weights(read->main_net);
  EXPECT_EQ(main.omega, 3.0f);
  const std::vector<float> input(6, 0.1f);
  EXPECT_EQ(evaluate_siren(main, input).size(), 2u);
  // A width mismatch yields an empty result, not an error value, so callers have to look at the
  // size.
  EXPECT_TRUE(evaluate_siren(main, std::span(input).first(5)).empty()) << "an input of the wrong width";
  SirenWeights short_weights = main;
  // One weight missing in a middle layer: the tensor sizes are compared with the widths, so this
  // too gives an empty result.
  short_weights.weights[2].pop_back();
  EXPECT_TRUE(evaluate_siren(short_weights, input).empty()) << "a tensor that does not fit its widths";
}

}  // namespace
}  // namespace tavik_neubtf
