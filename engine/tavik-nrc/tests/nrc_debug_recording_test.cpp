// The cache's debug pictures on a recording graph: the seven training
// textures and the pass that draws the propagation into them, and the
// picture of the encoded inputs an inference draws on request, with the
// refusals of a texture too small or without storage usage.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "nrc_recording.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
namespace cfg = tavik_nrc_config;
using NrcDebugRecordingGroups = std::array<std::uint32_t, 3>;

// Runs the cache against a graph that records its passes, so the tests read pass names, slots,
// push constants and constant words and never look at pixels. A test builds a cache through the
// helper, creates the frame buffers, notes how many passes exist, and then examines only what the
// next training or inference call added. Slot numbers follow the letters of the slot string, and
// through them a pass is traced back to the graph resource it binds. Both tests make the same call
// with and without the debug request, so the request alone accounts for the extra passes.
class NrcDebugRecordingTest : public testing::NrcRecordingTest {
 protected:
  NeuralRadianceCache make(const NrcCreateInfo& info) {
    auto created = NeuralRadianceCache::create(info, graph, device);
    if (!created) ADD_FAILURE() << created.error();
    return std::move(*created);
  }
  // The slot is resolved to a graph index and looked up in the graph's resource table. The
  // expectation only reports a wrong kind of resource and does not stop; std::get then throws if
  // the entry is not a transient texture.
  const rg::TransientTexture& texture_at(const rg::PassRecord& pass, std::size_t slot) const {
    const auto& entry = graph.resources().at(index_at(pass, slot));
    EXPECT_TRUE(entry.has_value() && std::holds_alternative<rg::TransientTexture>(*entry)) << slot;
    return std::get<rg::TransientTexture>(*entry);
  }
  // Compares whole names, starting at pass `from`, and keeps the recorded order. The pointers
  // refer to the recorded passes themselves, so call this after the recording that is to be
  // examined.
  std::vector<const rg::PassRecord*> passes_named(std::string_view name, std::size_t from) const {
    std::vector<const rg::PassRecord*> out;
    for (std::size_t i = from; i < passes().size(); ++i)
      if (passes()[i].name.view() == name) out.push_back(&passes()[i]);
    return out;
  }
};

TEST_F(NrcDebugRecordingTest, TrainingDrawsThePropagationIntoSevenTexturesOnlyWhenAsked) {
  // 1920 × 1080 with `high`: 120 × 67 training paths, three bounces a path.
  NeuralRadianceCache cache = make(NrcCreateInfo::from_config(cfg::NrcConfig::high(), 1920, 1080, false, 1, 3));
  const NrcBindings bindings = cache.create_frame_buffers(graph, NrcFrameMode::InferenceAndTraining, "t");
  // Taken after the buffers are created, so whatever that call records is left out of the
  // searches.
  std::size_t from = passes().size();
  cache.train(graph, pipelines, bindings);
  EXPECT_TRUE(passes_named("NRC radiance propagation to texture", from).empty());
  EXPECT_TRUE(passes_named("tensor to texture", from).empty());

  from = passes().size();
  // Same cache and same bindings as the call above; the last argument is the only difference.
  cache.train(graph, pipelines, bindings, true);
  const std::vector<std::string> all = pass_names();
  const std::vector<std::string> names(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  // Gives the position of the first match, or names.size() when there is none. That is larger than
  // every real position and would satisfy a "comes before" check on the right-hand side, so the
  // two count checks come before the order checks.
  const auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  ASSERT_EQ(passes_named("NRC radiance propagation to texture", from).size(), 1u);
  ASSERT_EQ(passes_named("tensor to texture", from).size(), 1u);
  // The self-training answer is copied out, then drawn, before the real propagation.
  EXPECT_LT(at("NRC Gather and Encode Auxiliary"), at("tensor to texture"));
  EXPECT_LT(at("tensor to texture"), at("NRC radiance propagation to texture"));
  EXPECT_LT(at("NRC radiance propagation to texture"), at("NRC Propagate Radiance"));

  const rg::PassRecord& debug = *passes_named("NRC radiance propagation to texture", from).front();
  const rg::PassRecord& propagate = *passes_named("NRC Propagate Radiance", from).front();
  EXPECT_EQ(pipeline_of(debug), "nrc-propagate-radiance-debug");
  // 120 × 67 is 8040 paths; at 64 paths a group that is 125.6, rounded up to 126 groups.
  EXPECT_EQ(groups_of(debug), (NrcDebugRecordingGroups{126, 1, 1}));
  const auto push = debug.push_constants.words();
  // Stops the test here if the count differs, because the words are indexed up to 3 below.
  ASSERT_EQ(push.size(), 4u);
  const auto real = propagate.push_constants.words();
  EXPECT_TRUE(std::equal(push.begin(), push.end(), real.begin(), real.end())) << "both walks draw the same paths";
  EXPECT_EQ(push[0], 8040u);
  // Push constants are raw 32-bit words, so the float is compared by its bit pattern.
  EXPECT_EQ(push[2], std::bit_cast<std::uint32_t>(0.0625f));
  EXPECT_EQ(push[3], 3u);
  // The third word is taken from the push constants instead of a literal: the two must agree,
  // whatever the value is.
  EXPECT_EQ(words_at(debug, 0), (std::vector<std::uint32_t>{120, 67, push[1], 3}));
  // Constants, infos, P (shape, values, gradient), vertex infos, counter,
  // the measured radiance (shape, values, gradient), six textures.
  EXPECT_EQ(slot_kinds(debug), "crcrerrcrewwwwww");

  struct Expected {
    std::string_view name;
    api::TextureFormat format;
    std::uint32_t depth;
  };
  // Listed in binding order, since the loop matches entry i with slot 10 + i. Depth 3 equals the
  // bounces of a path; the vertex count needs a single layer.
  const Expected written[] = {
      {kPrePropagatedRadianceTexture, api::TextureFormat::R16g16b16a16Sfloat, 3},
      {kThroughputTexture, api::TextureFormat::R16g16b16a16Sfloat, 3},
      {kPostPropagatedRadianceTexture, api::TextureFormat::R16g16b16a16Sfloat, 3},
      {kVertexCountTexture, api::TextureFormat::R8Uint, 1},
      {kVertexIndexTexture, api::TextureFormat::R32Uint, 3},
      {kBounceContributionTexture, api::TextureFormat::R16g16b16a16Sfloat, 3},
  };
  for (std::size_t i = 0; i < std::size(written); ++i) {
    // Slots 0 to 9 are the inputs, so the six written textures take slots 10 to 15.
    const rg::TransientTexture& texture = texture_at(debug, 10 + i);
    EXPECT_EQ(texture.name.view(), written[i].name);
    EXPECT_EQ(texture.desc.format, written[i].format) << written[i].name;
    EXPECT_EQ((std::array{texture.desc.width, texture.desc.height, texture.desc.depth}),
              (std::array{120u, 67u, written[i].depth}))
        << written[i].name;
    EXPECT_TRUE(api::contains_all(texture.desc.usage, api::TextureUsage::STORAGE)) << written[i].name;
  }
  const rg::PassRecord& copy = *passes_named("tensor to texture", from).front();
  // The seventh texture is written by the copy pass, as its last binding, and so is missing from
  // the table above.
  const rg::TransientTexture& terminating = texture_at(copy, copy.bindings.size() - 1);
  EXPECT_EQ(terminating.name.view(), kTerminatingOutputTexture);
  EXPECT_EQ((std::array{terminating.desc.width, terminating.desc.height, terminating.desc.depth}),
            (std::array{120u, 67u, 1u}));
  EXPECT_EQ(terminating.desc.format, api::TextureFormat::R16g16b16a16Sfloat);
}

TEST_F(NrcDebugRecordingTest, AnInferenceDrawsItsEncodedInputsIntoATextureWithRoomForEveryQuery) {
  // Deferred, two samples a pixel: 8 × 8 × 2 = 128 queries.
  NeuralRadianceCache cache = make(NrcCreateInfo::from_config(cfg::NrcConfig::high(), 8, 8, true, 2, 3));
  const NrcBindings bindings = cache.create_frame_buffers(graph, NrcFrameMode::InferenceOnly, "q");
  const auto texture = [&](std::uint32_t width, std::uint32_t height, bool storage) {
    const rg::TextureDimension size = rg::TextureDimension::d2(width, height);
    return graph.create_texture("picture", storage
                                               ? rg::TextureDesc::storage(size, api::TextureFormat::R16g16b16a16Sfloat)
                                               : rg::TextureDesc::simple(size, api::TextureFormat::R16g16b16a16Sfloat));
  };
  const std::size_t from = passes().size();
  // Exactly enough room: 8 × 8 texels for two samples each hold the 128 queries. The first channel
  // is not zero, so it can be recognized as the sixth constant word below.
  const NrcDebugOutput exact{.texture = texture(8, 8, true), .first_channel = 5, .channels = 1, .display = 0};
  cache.infer(graph, pipelines, bindings, NrcQueryMode::Inference, &exact);
  const auto pictures = passes_named("NRC Visualize Encoded Inputs", from);
  ASSERT_EQ(pictures.size(), 1u);
  const rg::PassRecord& picture = *pictures.front();
  EXPECT_EQ(pipeline_of(picture), "nrc-visualize-encoded-inputs");
  EXPECT_EQ(groups_of(picture), (NrcDebugRecordingGroups{1, 1, 1}));
  const NrcOperator& network = cache.inference_network();
  // `high`: the cartesian auxiliary input (code 2, 16 channels) and the separated factorization (1).
  EXPECT_EQ(network.auxiliary_channels, 16u);
  EXPECT_EQ(words_at(picture, 0), (std::vector<std::uint32_t>{8, 8, 128, network.encoded_width + 16, 1, 5, 2,
                                                              network.encoded_width, 1, 0, 2}));
  // The MLP's output, the encoded positions, the auxiliary input (each a
  // tensor), the vertex ids, the query vertices, the picture.
  EXPECT_EQ(slot_kinds(picture), "ccrecrecrerrw");
  // Comparing resource indices shows that the pass reads the frame's own buffers, not copies of
  // them.
  EXPECT_EQ(index_at(picture, 10), bindings.buffers[2].handle.current().index);
  EXPECT_EQ(index_at(picture, 11), bindings.buffers[0].handle.current().index);
  EXPECT_EQ(texture_at(picture, 12).name.view(), "picture");
  // Nothing without a request.
  const std::size_t plain = passes().size();
  cache.infer(graph, pipelines, bindings, NrcQueryMode::Inference);
  EXPECT_TRUE(passes_named("NRC Visualize Encoded Inputs", plain).empty());

  // One row less leaves 8 × 7 × 2 = 112 places for 128 queries.
  const NrcDebugOutput short_by_a_row{.texture = texture(8, 7, true), .first_channel = 0, .channels = 1, .display = 0};
  // The call runs in a child process, so this test's graph survives the abort. The expected text
  // is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(cache.infer(graph, pipelines, bindings, NrcQueryMode::Inference, &short_by_a_row),
               "NRC Debug Output texture is not large enough to visualize all inference data. Debug texture has "
               "dimensions \\(8, 7, 2\\) but there are 128 vertices");
  // The size is sufficient here, which leaves the missing storage usage as the reason for the
  // refusal.
  const NrcDebugOutput sampled{.texture = texture(8, 8, false), .first_channel = 0, .channels = 1, .display = 0};
  EXPECT_DEATH(cache.infer(graph, pipelines, bindings, NrcQueryMode::Inference, &sampled),
               "Texture must have storage usage flag to be used for NRC debug output.");
}

}  // namespace
}  // namespace tavik_nrc
