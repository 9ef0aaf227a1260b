/*
 * Checks the Graphviz dump, the fallback upsample pass and the lookup and readback of resources by
 * name. The dump tests hand-build resource and pass tables, compare the text exactly and also feed
 * it to the real dot program. The other tests call helpers that append passes to a live graph,
 * then inspect the recorded passes, handle versions and store without compiling or running
 * anything.
 */
#include <gtest/gtest.h>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>

#include "tavik_render_graph/dump.hpp"
#include "tavik_render_graph/inspection.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_render_graph/upsample.hpp"

namespace tavik_render_graph {
namespace {

using backend::TextureFormat;
using testing::TestDevice;

// Only resource 3 exists, and the three empty slots before it must produce no node. A final
// version of 1 gives two nodes, r3_0 and r3_1, and the pass is named p7 after its pass_index, not
// its position. The root version and the marked pass get a double outline. A write becomes two
// double-line edges, from the old version into the pass and on to the new one, while a read is one
// plain edge. Each special character in the name turns into one underscore.
TEST(DumpTest, WritesEveryVersionPassAndEdgeWithEscapedNames) {
  std::vector<std::optional<ResourceEntry>> resources(4);
  resources[3] = TransientBuffer{{}, 4, "A<B>&\"C\"\\\n"};
  std::vector<PassRecord> passes(1);
  passes[0].name = "p";
  passes[0].pass_index = 7;
  passes[0].reads = {{3, 1}};
  passes[0].writes = {{3, 0}};
  passes[0].root_marker = 1;
  const std::uint32_t final_versions[] = {0, 0, 0, 1};
  const RenderGraphHandle roots[] = {{3, 1}};
  EXPECT_EQ(render_graph_dot(roots, passes, final_versions, resources),
            "digraph RenderGraph {\n"
            "edge [style=filled];\n"
            "r3_0 [shape=box,peripheries=1,label=<A_B___C___<BR/><FONT POINT-SIZE=\"10.0\" FACE=\"monospace\">3 "
            "v0</FONT>>];\n"
            "r3_1 [shape=box,peripheries=2,label=<A_B___C___<BR/><FONT POINT-SIZE=\"10.0\" FACE=\"monospace\">3 "
            "v1</FONT>>];\n"
            "p7 [shape=ellipse,peripheries=2,label=<p>]\n"
            "r3_1 -> p7;\n"
            "r3_0 -> p7 [color=\"black:invis:black\"];\n"
            "p7 -> r3_1 [color=\"black:invis:black\"];\n"
            "}\n");
}

// Whatever bytes a resource or pass name holds, dot must take the dump, and
// well-formed UTF-8 must come through unchanged.
TEST(DumpTest, GraphvizAcceptsNamesWithControlBytesAndMalformedUtf8) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // A well-formed control character becomes one underscore however many bytes it has, so c2 85
  // gives one. Malformed input gives one per byte: two for the overlong c0 af, three for the
  // surrogate ed a0 80. The last literals are split because a hex escape takes every hex digit
  // after it, so the "e" would otherwise join \x9f.
  const Case cases[] = {
      {"bell\x07tab\tdel\x7f", "bell_tab_del_"},
      {"c1\xc2\x85", "c1_"},
      {"lone\xff", "lone_"},
      {"cut\xc3", "cut_"},
      {"overlong\xc0\xaf", "overlong__"},
      {"surrogate\xed\xa0\x80", "surrogate___"},
      {"Gr\xc3\xb6\xc3\x9f"
       "e \xe6\xb7\xb1\xe5\xba\xa6",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe6\xb7\xb1\xe5\xba\xa6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(escape_dot_name(c.name), c.shown);
    std::vector<std::optional<ResourceEntry>> resources(1);
    resources[0] = TransientBuffer{{}, 4, c.name};
    std::vector<PassRecord> passes(1);
    passes[0].name = c.name;
    passes[0].reads = {{0, 0}};
    const std::uint32_t final_versions[] = {0};
    const auto dot = tavik_foundation::testing::run_process(
        {"dot", "-Tsvg"}, {.standard_input = render_graph_dot({}, passes, final_versions, resources)});
    ASSERT_TRUE(dot.started) << dot.start_error;
    EXPECT_EQ(dot.exit_code, 0) << dot.standard_error;
    // dot can print warnings and still exit with 0, so its error output must be empty too.
    EXPECT_EQ(dot.standard_error, "");
    EXPECT_NE(dot.standard_output.find(">" + c.shown + "</text>"), std::string::npos) << dot.standard_output;
  }
}

// Stands in for a pipeline source by offering get_pipeline, and records the names asked for. A
// null pipeline is enough because the passes are only recorded here, never executed.
struct FixedPipelines {
  std::shared_ptr<backend::Pipeline> get_pipeline(std::string_view name) {
    requested.emplace_back(name);
    return nullptr;
  }
  std::vector<std::string> requested;
};

class GraphPassesTest : public ::testing::Test {
 protected:
  // Must be declared before graph, whose initializer uses it, as members are constructed in
  // declaration order.
  TestDevice device;
  RenderGraph graph{RenderGraphPersistentStore(device)};
};

// Group counts round up so that a partial tile is still covered: 1920 / 8 is exactly 240, while
// 1921 needs 241, and 1081 rows need 136 groups instead of 135.
TEST_F(GraphPassesTest, LinearUpsampleDispatchesOneGroupPerEightPixels) {
  const std::pair<std::uint32_t, std::uint32_t> extents[] = {{1920, 1080}, {1921, 1081}};
  const std::array<std::uint32_t, 2> groups[] = {{240, 135}, {241, 136}};
  for (int i = 0; i < 2; ++i) {
    const auto [width, height] = extents[i];
    RenderGraphTexture input =
        graph.create_texture("in", TextureDesc::simple(TextureDimension::d2(4, 4), TextureFormat::R8g8b8a8Unorm));
    RenderGraphTexture output = graph.create_texture(
        "out", TextureDesc::storage(TextureDimension::d2(width, height), TextureFormat::R8g8b8a8Unorm));
    FixedPipelines pipelines;
    fallback_linear_upsample(graph, pipelines, input, output);
    EXPECT_EQ(pipelines.requested, std::vector<std::string>{"fallback-upscaler"});
    const PassRecord& pass = graph.passes().back();
    EXPECT_EQ(pass.name.view(), "Linear upsample");
    const auto& dispatch = std::get<pass_kind::Dispatch>(pass.kind);
    EXPECT_EQ((std::array<std::uint32_t, 3>{dispatch.x, dispatch.y, dispatch.z}),
              (std::array<std::uint32_t, 3>{groups[i][0], groups[i][1], 1}));
    // The first binding must hold the output extent as two 32-bit words, width then height. The
    // bytes are copied out with memcpy, which avoids reading them through a pointer of another
    // type.
    const auto& constants = std::get<binding::Constants>(pass.bindings[0]).bytes;
    ASSERT_EQ(constants.size(), 8u);
    std::uint32_t words[2];
    std::memcpy(words, constants.data(), 8);
    EXPECT_EQ(words[0], width);
    EXPECT_EQ(words[1], height);
    // Reading leaves the input at version 0, while the write moves the output to version 1.
    EXPECT_EQ(input.handle.current().version, 0u);
    EXPECT_EQ(output.handle.current().version, 1u);
  }
}

TEST_F(GraphPassesTest, InspectionNamesResolveExactlyThenByFirstSubstringInLabelOrder) {
  graph.create_texture("Scene Depth", TextureDesc::depth(TextureDimension::d2(8, 8), TextureFormat::D32Float));
  graph.create_texture("Depth Pyramid", TextureDesc::depth(TextureDimension::d2(8, 8), TextureFormat::D32Float));
  RenderGraphBuffer counters = graph.create_buffer("Counters", 16, {});
  PassBuilder(graph, "count").write(counters).dispatch(nullptr, 1, 1, 1);
  // "Depth Pyramid - ..." sorts before "Scene Depth - ...", whatever the creation order.
  EXPECT_EQ(resolve_inspection_name(graph, "depth", std::nullopt), (RenderGraphHandle{1, 0}));
  // Without a requested version the lookup yields the current one, 1 after the "count" pass; the
  // next line asks for version 0 explicitly and gets it. Lower-case "counters" matching "Counters"
  // shows that substring matching ignores case.
  EXPECT_EQ(resolve_inspection_name(graph, "Counters - Size: 16 bytes", std::nullopt), (RenderGraphHandle{2, 1}));
  EXPECT_EQ(resolve_inspection_name(graph, "counters", 0u), (RenderGraphHandle{2, 0}));
  EXPECT_FALSE(resolve_inspection_name(graph, "missing", std::nullopt).has_value());
}

// Two requests for the same buffer are queued separately, the second with readback number 1. The
// texture request names a buffer, so it must only log a refusal and leave the pending count at
// two.
TEST_F(GraphPassesTest, InspectionRequestsBecomeCopyPassesAndReadbacks) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The captured log is shared, so earlier records are dropped to keep them from satisfying the
  // search below.
  logs.clear();
  RenderGraphBuffer counters = graph.create_buffer("Counters", 16, {});
  PassBuilder(graph, "count").write(counters).dispatch(nullptr, 1, 1, 1);
  auto [reply, answers] = tavik_foundation::channel<InspectionReadbackAnswer>();
  add_inspection_buffer_readback(graph, {reply, "counters", std::nullopt});
  add_inspection_buffer_readback(graph, {reply, "counters", std::nullopt});
  add_inspection_texture_readback(graph, {reply, "counters", std::nullopt, 0});
  ASSERT_EQ(graph.store().pending_inspection_readbacks().size(), 2u);
  EXPECT_EQ(std::get<PendingBufferReadback>(graph.store().pending_inspection_readbacks()[1]).readback_number, 1u);
  const PassRecord& copy = graph.passes().back();
  EXPECT_EQ(copy.name.view(), "Tolmar buffer readback copy pass");
  // The copy reads version 1, so it sees what "count" wrote.
  EXPECT_EQ(copy.reads, (std::vector<RenderGraphHandle>{{0, 1}}));
  bool refused = false;
  for (const auto& record : logs.records()) {
    refused |= record.message == "Tolmar readback: 'counters' is not a texture (type: Buffer)";
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tavik_render_graph
