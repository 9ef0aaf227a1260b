// SIREN network buffers and the mip-grid sample texture over a recording
// device: names, shapes, level layout, and the refusals of asset bytes that do
// not fit their shapes.
#include "tavik_inference/inference_buffers.hpp"

#include <gtest/gtest.h>

#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_inference {
namespace {

namespace api = tavik_render_backend_api;

// Keeps the description and a copy of the bytes of each texture upload, so tests can look at the
// exact layout afterwards and count uploads.
class TextureRecordingDevice final : public tavik_render_graph::testing::TestDevice {
 public:
  std::vector<std::pair<api::TextureCreateDesc, std::vector<std::byte>>> textures;
  std::shared_ptr<api::Texture> create_texture_with_data(std::string_view name, const api::TextureCreateDesc& desc,
                                                         std::span<const std::byte> bytes) override {
    // The span is only borrowed from the caller, whose vector is gone once create returns, hence
    // the copy.
    textures.emplace_back(desc, std::vector<std::byte>(bytes.begin(), bytes.end()));
    return std::make_shared<tavik_render_graph::testing::TestTexture>(std::string(name), desc);
  }
};

std::vector<std::byte> bytes(std::size_t count, std::uint8_t fill = 1) {
  return std::vector<std::byte>(count, std::byte{fill});
}

// Builds a network whose sizes fit its shapes, with 2-byte elements in the layers and one 4-byte
// value for omega, so a successful load covers both accepted widths. Tests damage one part of it
// to provoke a refusal.
SirenNetAsset asset(std::uint32_t in, std::uint32_t out, std::uint32_t hidden) {
  SirenNetAsset a;
  a.input_features = in, a.output_features = out, a.hidden_features = hidden;
  const std::array<std::size_t, 4> weights = {hidden * in, hidden * hidden, hidden * hidden, out * hidden};
  const std::array<std::size_t, 4> biases = {hidden, hidden, hidden, out};
  for (std::size_t i = 0; i < 4; ++i) {
    a.weights[i] = bytes(2 * weights[i]);
    a.biases[i] = bytes(2 * biases[i]);
  }
  a.omega = bytes(4);
  return a;
}

TEST(SirenNetTest, LayersTakeTheirShapesAndNames) {
  TextureRecordingDevice device;
  const auto net = SirenNet::from_asset(asset(2, 3, 64), device);
  ASSERT_TRUE(net.has_value()) << net.error().message;
  const std::array<std::vector<std::uint32_t>, 4> weights = {{{64, 2}, {64, 64}, {64, 64}, {3, 64}}};
  const std::array<std::vector<std::uint32_t>, 4> biases = {{{64}, {64}, {64}, {3}}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(net->weights[i].shape, weights[i]) << i;
    EXPECT_EQ(net->biases[i].shape, biases[i]) << i;
  }
  EXPECT_EQ(net->omega.shape, (std::vector<std::uint32_t>{1}));
  // Pins the creation order too: omega first, then weight before bias, layer by layer.
  EXPECT_EQ(device.created_buffers,
            (std::vector<std::string>{"Omega", "layer0_weight", "layer0_bias", "layer1_weight", "layer1_bias",
                                      "layer2_weight", "layer2_bias", "layer3_weight", "layer3_bias"}));
  // Shape [3, 64] with 2-byte elements: 3 × 64 × 2 = 384.
  EXPECT_EQ(net->weights[3].buffer->size_in_bytes(), 384u);
}

TEST(SirenNetTest, BytesThatDoNotFitTheirShapeAreRefusedByName) {
  TextureRecordingDevice device;
  SirenNetAsset short_weight = asset(2, 3, 64);
  // 100 bytes are not a multiple of the 4096 elements of [64, 64]. Omega and layer 0 still fit, so
  // the error must name layer 1.
  short_weight.weights[1].resize(100);
  const auto refused = SirenNet::from_asset(short_weight, device);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "layer1_weight: 100 bytes do not hold 16- or 32-bit elements of shape [64, 64]");
  SirenNetAsset empty_omega = asset(2, 3, 64);
  // Zero bytes divide evenly by one element, so only the check of the element width refuses them.
  empty_omega.omega.clear();
  EXPECT_FALSE(SirenNet::from_asset(empty_omega, device).has_value());
  // Omega is accepted here; the first weight, of shape [0, 2], is the one refused.
  SirenNetAsset no_width = asset(2, 3, 0);
  EXPECT_FALSE(SirenNet::from_asset(no_width, device).has_value()) << "a zero width holds no elements";
}

// Level 0 ends at 1000, zeros fill up to 1024, and 300 more bytes end at 1324. The different fill
// values show where each level begins.
TEST(MipGridSampleInputTest, LevelsStartAt512ByteMultiples) {
  const std::vector<std::vector<std::byte>> two = {bytes(1000, 1), bytes(300, 2)};
  const std::vector<std::byte> assembled = assemble_mip_levels(two);
  ASSERT_EQ(assembled.size(), 1324u);
  EXPECT_EQ(assembled[999], std::byte{1});
  EXPECT_EQ(assembled[1000], std::byte{0});
  EXPECT_EQ(assembled[1023], std::byte{0});
  EXPECT_EQ(assembled[1024], std::byte{2});
  EXPECT_EQ(assemble_mip_levels(std::span(two).first(1)).size(), 1000u) << "one level, no padding";
}

TEST(MipGridSampleInputTest, CreatesTheTextureAndRefusesWrongLevels) {
  TextureRecordingDevice device;
  SampleGridAsset grid;
  grid.width = 16, grid.height = 8, grid.level_count = 2, grid.extra = 77;
  api::TextureCreateDesc expected;
  expected.format = api::TextureFormat::R16g16b16a16Sfloat;
  expected.width = 16, expected.height = 8, expected.mip_levels = 2;
  // Sizes come from the description itself, so the grid matches whatever row layout it prescribes.
  grid.levels[0] = bytes(expected.mip_level_size_in_bytes(0), 3);
  grid.levels[1] = bytes(expected.mip_level_size_in_bytes(1), 4);
  const auto input = MipGridSampleInput::create(grid, device);
  ASSERT_TRUE(input.has_value()) << input.error().message;
  EXPECT_EQ(input->extra, 77u);
  EXPECT_EQ(input->desc.mip_levels, 2u);
  EXPECT_EQ(input->desc.usage, api::TextureUsage::SAMPLED);
  ASSERT_EQ(device.textures.size(), 1u);
  EXPECT_EQ(device.textures[0].second.size(), expected.size_in_bytes());
  // The offset computed by the description must agree with the place where the packing put level
  // 1, or the upload would read the wrong bytes.
  EXPECT_EQ(device.textures[0].second[expected.mip_level_offset_in_bytes(1)], std::byte{4});

  struct Case {
    const char* name;
    std::uint32_t levels;
    std::size_t level1_bytes;
  };
  // Each case has one thing wrong: the other fields keep their valid values. Five levels must be
  // refused by the count alone, as the asset has only four level slots to look at.
  for (const Case& c : {Case{"five levels", 5, grid.levels[1].size()}, Case{"no level", 0, grid.levels[1].size()},
                        Case{"a short level", 2, 10}}) {
    SampleGridAsset wrong = grid;
    wrong.level_count = c.levels;
    wrong.levels[1].resize(c.level1_bytes);
    EXPECT_FALSE(MipGridSampleInput::create(wrong, device).has_value()) << c.name;
  }
  EXPECT_EQ(device.textures.size(), 1u) << "nothing is uploaded for a refused grid";
}

}  // namespace
}  // namespace tavik_inference
