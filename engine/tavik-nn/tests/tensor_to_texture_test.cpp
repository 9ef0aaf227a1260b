// Tensor to texture on a recording graph: the format and channel checks, in
// their order, the constant record, the slots and the dispatch.
#include "tavik_nn/tensor_to_texture.hpp"

#include <gtest/gtest.h>

#include "recording.hpp"

namespace tavik_nn {
namespace {

using tavik_render_backend_api_types::TextureFormat;
using testing::RecordingTest;
namespace rg = tavik_render_graph;

class TensorToTextureTest : public RecordingTest {
 protected:
  // The default 64 by 32 target has two different sides, so a swap of width and height shows up in
  // both the constant words and the group counts.
  rg::RenderGraphTexture texture(TextureFormat format, std::uint32_t width = 64, std::uint32_t height = 32) {
    const rg::TextureDimension size = rg::TextureDimension::d2(width, height);
    // Formats that cannot be stored to are still refused by their channels, not by their usage.
    return graph.create_texture(
        "target", format.supports_storage()
                      ? rg::TextureDesc::storage(size, format)
                      : rg::TextureDesc::create(size, format, tavik_render_backend_api::TextureUsage::SAMPLED));
  }
};

TEST_F(TensorToTextureTest, RecordsTheRowCountAndThePairOffset) {
  struct Case {
    std::uint32_t channels, offset, pair_offset;
  };
  // The pair offset is half the channel offset: 4 gives 2 and 2 gives 1. Six channels from offset
  // 2 leave exactly the four that are required.
  for (const Case c : {Case{4, 0, 0}, Case{8, 4, 2}, Case{6, 2, 1}}) {
    // The leading dimensions multiply to 1 * 2 * 500 = 1000, the row count expected as the third
    // constant word.
    const Tensor tensor = Tensor::create(graph, "t", {1, 2, 500, c.channels}, false);
    tensor_to_texture(tensor, texture(TextureFormat::R16g16b16a16Sfloat), c.offset, pipelines, graph);
    ASSERT_FALSE(passes().empty());
    // Passes pile up over the cases in one graph, so the newest is the one to check.
    const rg::PassRecord& pass = passes().back();
    EXPECT_EQ(pass.name.view(), "tensor to texture");
    EXPECT_EQ(pipeline_of(pass), "tensor-to-texture");
    // The height comes before the width, then the row count and the pair offset.
    EXPECT_EQ(words_at(pass, 0), (std::vector<std::uint32_t>{32, 64, 1000, c.pair_offset})) << c.channels;
    EXPECT_EQ(slot_kinds(pass), "ccreew") << "shape, tensor, no gradient, no extra buffer, texture";
    // 64 / 16 = 4 and 32 / 16 = 2, so one group covers 16 by 16 texels. The 1920 by 1080 target
    // below gives 120 and 67.5, the latter rounded up to 68.
    EXPECT_EQ(groups_of(pass), (std::array<std::uint32_t, 3>{4, 2, 1}));
  }
  // With a gradient and an extra buffer present, the two empty slots of the earlier cases become
  // reads and the texture keeps the last slot.
  const Tensor with_grad = Tensor::create(graph, "g", {1, 1, 10, 4}, true);
  const rg::RenderGraphBuffer extra = graph.create_buffer("extra", 64, {});
  tensor_to_texture(with_grad, texture(TextureFormat::R8g8b8a8Unorm, 1920, 1080), 0, pipelines, graph, &extra);
  EXPECT_EQ(slot_kinds(passes().back()), "ccrrrw");
  EXPECT_EQ(groups_of(passes().back()), (std::array<std::uint32_t, 3>{120, 68, 1}));
}

TEST_F(TensorToTextureTest, RefusesWhatCannotFillFourChannels) {
  struct Case {
    const char* what;
    TextureFormat format;
    std::uint32_t channels, offset;
    const char* message;
  };
  // Offset 6 of 8 channels leaves 2. Offset 6 of 4 channels must be reported as -2, so the
  // difference has to be taken in signed numbers and not wrap to a huge count.
  const Case cases[] = {
      {"planar", TextureFormat::Nv12, 4, 0,
       "Failed to get channel count: Texture format NV12 is planar; query its planes individually does not support"},
      {"depth", TextureFormat::D32Float, 4, 0, "not yet implemented: Depth textures don't support channels"},
      {"three channels", TextureFormat::R11g11b10Ufloat, 4, 0, "must have more than 3 channels, found 3"},
      {"two channels", TextureFormat::R16g16Sfloat, 4, 0, "must have more than 3 channels, found 2"},
      {"odd offset", TextureFormat::R16g16b16a16Sfloat, 8, 1, "The channel_offset must be even."},
      {"two left", TextureFormat::R16g16b16a16Sfloat, 8, 6,
       "at least 4 channels starting from the given channel_offset, found 2 channels"},
      {"offset past the end", TextureFormat::R16g16b16a16Sfloat, 4, 6, "found -2 channels"},
      // The format is checked before the offset.
      {"order", TextureFormat::R16g16Sfloat, 8, 1, "found 2"},
  };
  for (const Case& c : cases) {
    // The tensor and texture are made outside the death statement, so a failure while creating
    // them cannot pass for the refusal under test.
    const Tensor tensor = Tensor::create(graph, "t", {1, 1, 10, c.channels}, false);
    const rg::RenderGraphTexture target = texture(c.format);
    EXPECT_DEATH(tensor_to_texture(tensor, target, c.offset, pipelines, graph), c.message) << c.what;
  }
  // Death statements run in child processes, so what they record does not reach this graph. What
  // is left to check is that creating the tensors and textures records no pass.
  EXPECT_TRUE(passes().empty());
}

}  // namespace
}  // namespace tavik_nn
