// The passes the debug composer adds to a graph: which pass, its constants,
// its output extent and dispatch size, the copy that keeps an older version,
// and the cases that add nothing.
#include "tavik_debug_composer/debug_composer_passes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tavik_foundation/testing/log_capture.hpp>

#include <cstring>

#include "tavik_debug_composer/testing/pass_constants.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_debug_composer {
namespace {

namespace testing_fakes = tavik_render_graph::testing;
using rg::PassRecord;

// Handed to add_debug_composer_passes as its source of pipelines. It accepts any name and records
// it, so a test can tell which pipeline a pass asked for without loading a shader.
struct NamedPipelines {
  std::shared_ptr<rg::backend::Pipeline> get_pipeline(std::string_view name) {
    requested.emplace_back(name);
    // Each call makes a new pipeline, and the name is recorded even when it was asked for before,
    // so `requested` has one entry per call, in call order.
    return std::make_shared<testing_fakes::TestPipeline>(std::string(name));
  }
  std::vector<std::string> requested;
};

namespace composer_testing = tavik_debug_composer::testing;

// Reads the constants of a recorded pass back as the struct T. T must match the bytes the pass
// wrote in both size and field order, because they are copied straight over the object. Copying
// with memcpy also avoids any demand on the alignment of the byte vector.
template <class T>
T constants_of(const rg::RenderGraph& graph, const PassRecord& pass) {
  const std::vector<std::byte> bytes = composer_testing::constant_bytes(graph, pass);
  EXPECT_EQ(bytes.size(), sizeof(T));
  T value{};
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

class DebugComposerPassesTest : public ::testing::Test {
 protected:
  rg::RenderGraphTexture texture(std::string name, std::uint32_t width, std::uint32_t height) {
    return graph.create_texture(std::move(name), rg::TextureDesc::storage(rg::TextureDimension::d2(width, height),
                                                                          rg::backend::TextureFormat::R8g8b8a8Unorm));
  }
  // Finds the name under which the graph registered a texture. A TextureSelection refers to its
  // texture by that name, which may differ from the name given at creation, so tests look it up
  // here instead of writing it out. The search compares resource indices only, so every version of
  // a texture gives the same label. A texture that isn't in the map gives an empty string.
  std::string label(const rg::RenderGraphTexture& t) const {
    for (const auto& [name, index] : graph.resource_debug_name_to_index_map()) {
      if (index == t.handle.index()) return name;
    }
    return {};
  }
  const rg::pass_kind::Dispatch& dispatch_of(const PassRecord& pass) {
    // std::get throws if the pass is of another kind, which fails the test, so callers need no
    // separate check of the kind.
    return std::get<rg::pass_kind::Dispatch>(pass.kind);
  }
  // Gives the creation name of an output by cutting the registered name at the first " - ".
  // Without that separator, find returns npos and substr keeps the whole name.
  std::string label_of_output(rg::RenderGraphHandle handle) const {
    for (const auto& [name, index] : graph.resource_debug_name_to_index_map()) {
      if (index == handle.index) return name.substr(0, name.find(" - "));
    }
    return {};
  }

  testing_fakes::TestDevice device;
  // The persistent store is built from `device`, so `device` has to stay declared above the graph:
  // members are constructed in declaration order and destroyed in reverse.
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  NamedPipelines pipelines;
};

// The larger texture sits in slot 1 here. The expected constants hold its extent as the output
// size and keep the 960 by 540 of slot 2 apart as width2 and height2.
TEST_F(DebugComposerPassesTest, CompareTakesTheLargerExtentOfTheTwoSlots) {
  rg::RenderGraphTexture big = texture("big", 1920, 1080);
  rg::RenderGraphTexture small = texture("small", 960, 540);
  ComposerState state;
  state.operation = DebugOperation::CompareTextures;
  state.slot1 = TextureSelection{label(big), 0};
  state.slot2 = TextureSelection{label(small), 0};
  state.split = 0.25f;
  state.side_by_side = true;
  state.visualization_mode_b = 1;
  const auto output = add_debug_composer_passes(graph, pipelines, state);
  ASSERT_TRUE(output);
  ASSERT_EQ(graph.passes().size(), 1u);
  const PassRecord& pass = graph.passes()[0];
  EXPECT_EQ(pass.name.view(), "Debug Compare");
  EXPECT_THAT(pipelines.requested, ::testing::ElementsAre("debug-compare"));
  const auto& dispatch = dispatch_of(pass);
  // The shader groups cover 8 by 8 pixels: 1920 / 8 = 240 and 1080 / 8 = 135, both without a
  // remainder.
  EXPECT_EQ(std::tuple(dispatch.x, dispatch.y, dispatch.z), std::tuple(240u, 135u, 1u));
  const auto constants = constants_of<CompareConstants>(graph, pass);
  EXPECT_EQ(std::tuple(constants.output_width, constants.output_height, constants.width2, constants.height2),
            std::tuple(1920u, 1080u, 960u, 540u));
  EXPECT_EQ(constants.split, 0.25f);
  EXPECT_EQ(constants.side_by_side, 1u);
  EXPECT_EQ(constants.mode_b, 1u);
  EXPECT_EQ(label_of_output(*output), "Debug Compose Output");
  // The order matters, since the shader tells the two textures apart by position: slot 1 is read
  // first, then slot 2.
  EXPECT_EQ(composer_testing::input_reads(graph, pass),
            (std::vector<rg::RenderGraphHandle>{big.handle.current(), small.handle.current()}));
}

// Runs the four remaining operations over the same two textures. Texture a is 9 wide and b is 8,
// so both the operations that use a alone and those that take the larger extent work on a width of
// 9, which rounds up to two groups.
TEST_F(DebugComposerPassesTest, OperationsUseTheirPassPipelineAndOutput) {
  rg::RenderGraphTexture a = texture("a", 9, 1);
  rg::RenderGraphTexture b = texture("b", 8, 8);
  struct Case {
    DebugOperation operation;
    const char* pass;
    const char* pipeline;
    std::size_t constant_bytes;
    std::uint32_t groups_x;
  };
  const Case cases[] = {
      {DebugOperation::ViewTexture, "Debug Visualize", "debug-visualize", 20, 2},
      {DebugOperation::InspectNanInfNeg, "Debug Nan Inf Neg Inspection", "debug-nan-inf-neg-inspection", 8, 2},
      {DebugOperation::OverlayTexture, "Debug Overlay", "debug-overlay", 36, 2},
      {DebugOperation::DiffTextures, "Diff Textures", "debug-diff", 36, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    // All cases share one graph, so passes pile up. Comparing with the count from before the call
    // shows that each operation adds exactly one pass, and back() is then the pass of this case.
    const std::size_t before = graph.passes().size();
    ComposerState state;
    state.operation = c.operation;
    state.slot1 = TextureSelection{label(a), 0};
    state.slot2 = TextureSelection{label(b), 0};
    ASSERT_TRUE(add_debug_composer_passes(graph, pipelines, state));
    ASSERT_EQ(graph.passes().size(), before + 1);
    const PassRecord& pass = graph.passes().back();
    EXPECT_EQ(pass.name.view(), c.pass);
    EXPECT_EQ(pipelines.requested.back(), c.pipeline);
    EXPECT_EQ(composer_testing::constant_bytes(graph, pass).size(), c.constant_bytes);
    EXPECT_EQ(dispatch_of(pass).x, c.groups_x) << "a width of 9 needs two groups of 8";
  }
}

// Both slots name one resource at different versions. The older version is first copied to a
// texture of its own, and the diff reads that copy beside the newer version. The versions 7 and 3
// are only numbers in the selection; no pass in this test writes t.
TEST_F(DebugComposerPassesTest, TwoVersionsOfOneTextureCopyTheOlderOne) {
  rg::RenderGraphTexture t = texture("t", 16, 16);
  ComposerState state;
  state.operation = DebugOperation::DiffTextures;
  state.slot1 = TextureSelection{label(t), 7};
  state.slot2 = TextureSelection{label(t), 3};
  ASSERT_TRUE(add_debug_composer_passes(graph, pipelines, state));
  // The copy has to come before the diff in the pass list, since the diff reads what it writes.
  ASSERT_EQ(graph.passes().size(), 2u);
  const PassRecord& copy = graph.passes()[0];
  EXPECT_EQ(copy.name.view(), "Debug Copy");
  // Version 3, the lower of the two, is the one copied, although it was chosen in slot 2.
  EXPECT_EQ(copy.reads, (std::vector<rg::RenderGraphHandle>{{t.handle.index(), 3}}));
  const PassRecord& diff = graph.passes()[1];
  const std::vector<rg::RenderGraphHandle> diff_reads = composer_testing::input_reads(graph, diff);
  ASSERT_EQ(diff_reads.size(), 2u);
  EXPECT_EQ(diff_reads[0], (rg::RenderGraphHandle{t.handle.index(), 7}));
  // A write is recorded with the version it consumes; the diff reads the version the copy produces.
  EXPECT_EQ(diff_reads[1], (rg::RenderGraphHandle{copy.writes[0].index, copy.writes[0].version + 1}))
      << "the diff reads the copy, not version 3";

  // Slot 1 still holds version 7, so both slots now mean the same contents. One diff pass is added
  // to the two already there, giving 3.
  state.slot2 = TextureSelection{label(t), 7};
  add_debug_composer_passes(graph, pipelines, state);
  EXPECT_EQ(graph.passes().size(), 3u) << "equal versions need no copy";
}

// Each call below must return nothing and leave the graph without passes. Only the last two, where
// slot 1 is filled but its name leads to no texture, count as errors in the log.
TEST_F(DebugComposerPassesTest, MainOutputEmptySlotsAndUnknownNamesAddNothing) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The captured log keeps its records until it is cleared, and errors from an earlier test would
  // spoil the count at the end.
  logs.clear();
  rg::RenderGraphTexture t = texture("t", 4, 4);
  rg::RenderGraphBuffer buffer = graph.create_buffer("not a texture", 16, {});
  ComposerState state;
  // The state keeps its default operation here, so even a valid texture in slot 1 adds nothing.
  state.slot1 = TextureSelection{label(t), 0};
  EXPECT_FALSE(add_debug_composer_passes(graph, pipelines, state)) << "Show Main Output";
  state.operation = DebugOperation::CompareTextures;
  EXPECT_FALSE(add_debug_composer_passes(graph, pipelines, state)) << "slot 2 empty";
  state.operation = DebugOperation::ViewTexture;
  state.slot1 = TextureSelection{"no such texture", 0};
  EXPECT_FALSE(add_debug_composer_passes(graph, pipelines, state));
  // Fills slot 1 with some registered name, which exists because two resources were created. The
  // loop then replaces it with the name of the buffer, found by its index.
  state.slot1 = TextureSelection{std::string(graph.resource_debug_name_to_index_map().begin()->first), 0};
  for (const auto& [name, index] : graph.resource_debug_name_to_index_map()) {
    if (index == buffer.handle.index()) state.slot1->display_name = name;
  }
  EXPECT_FALSE(add_debug_composer_passes(graph, pipelines, state)) << "a buffer is treated as unknown";
  EXPECT_TRUE(graph.passes().empty());
  std::size_t errors = 0;
  for (const auto& record : logs.records()) {
    if (record.target == kPassesLogTarget &&
        record.message == "Texture selected in slot 1 of the debug composer does not point to a valid resource") {
      ++errors;
    }
  }
  // One error comes from "no such texture" and one from the buffer. The call that showed the main
  // output and the one with slot 2 empty add none with this message.
  EXPECT_EQ(errors, 2u);
}

// Selections that name a buffer are turned away before they reach texture_extent, so a direct call
// with such a handle breaks its precondition and ends the process. EXPECT_DEATH runs the call in a
// child process and matches the text against its error output.
TEST_F(DebugComposerPassesTest, TextureExtentStopsForANonTexture) {
  rg::RenderGraphBuffer buffer = graph.create_buffer("b", 16, {});
  EXPECT_DEATH(texture_extent(graph, buffer.handle.current()),
               "This function should never be called with a resource handle that is not mapping to a texture.");
}

}  // namespace
}  // namespace tavik_debug_composer
