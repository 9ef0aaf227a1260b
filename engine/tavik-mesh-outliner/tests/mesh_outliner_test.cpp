// The outline's toggles, its jump steps, and the passes each front end and
// the back end declare: names, order of bindings, constants and dispatch
// sizes. What the passes compute is checked on the GPU in tests/gpu.
#include "tavik_mesh_outliner/mesh_outliner.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "tavik_feature_toggles/testing/form_cases.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"

namespace tavik_mesh_outliner {
namespace {

namespace fakes = tavik_render_graph::testing;
namespace toggles_testing = tavik_feature_toggles::testing;

TEST(OutlinerToggles, AreRegisteredWithTheirRetailValues) {
  // Each row holds a toggle's registered name, its type and its retail value as text. The names
  // are what the registry knows the toggles by, so a renamed toggle fails here even when the code
  // still compiles.
  const toggles_testing::ExpectedToggle expected[] = {
      {"2227892d32e7a50b", "u32", "8"},
      {"2264cdb07965bb9a", "u32", "16772619"},
      {"d41baba51b1fd151", "bool", "true"},
  };
  EXPECT_EQ(toggles_testing::registration_mismatches(expected), "");
  // 16772619 is 0xFFEE0B, the value the fixture below puts back after each of its tests.
  EXPECT_EQ(kOutlineColour->retail_json().dump(), "16772619");
}

TEST(OutlinerToggles, TheColourTakesEveryU32AndNothingBeyond) {
  using toggles_testing::FormSource;
  // Pointers to the common toggle type let one table mix rows for a u32 toggle and a bool toggle.
  tavik_feature_toggles::DynFeatureToggle* colour = &*kOutlineColour;
  tavik_feature_toggles::DynFeatureToggle* unused = &*kOutlineEnabled;
  // 4294967295 is 2^32 - 1, the largest u32, and the row after it asks for one more. The order
  // matters: the toggles outlive this test and no fixture resets them, so the later rows put both
  // back to their retail values.
  const toggles_testing::FormCase cases[] = {
      {"largest", colour, FormSource::Yaml, "4294967295", "4294967295"},
      {"one beyond", colour, FormSource::Yaml, "4294967296", std::nullopt},
      {"one beyond as JSON", colour, FormSource::Json, "4294967296", std::nullopt},
      {"negative", colour, FormSource::Json, "-1", std::nullopt},
      {"fraction", colour, FormSource::Yaml, "1.5", std::nullopt},
      {"back to retail", colour, FormSource::Json, "16772619", "16772619"},
      {"the unread switch can be set", unused, FormSource::Yaml, "false", "false"},
      {"and back", unused, FormSource::Yaml, "true", "true"},
  };
  EXPECT_EQ(toggles_testing::form_case_mismatches(cases), "");
  // Reads the colour through the settings the outline itself uses, which shows that the last
  // accepted colour row reached them.
  EXPECT_EQ(outline_settings().colour, 16772619u);
}

// A list ends at 2 because halving with rounding up would stay at 1 for good: 9 gives 5, 3, 2,
// while widths 1 and 0 give no step at all.
TEST(JumpSteps, StartAtTheWidthAndHalveRoundingUp) {
  const struct {
    std::uint32_t width;
    std::vector<std::uint32_t> steps;
  } cases[] = {
      {8, {8, 4, 2}}, {5, {5, 3, 2}}, {2, {2}}, {1, {}}, {0, {}}, {3, {3, 2}}, {9, {9, 5, 3, 2}}, {16, {16, 8, 4, 2}},
  };
  for (const auto& row : cases) EXPECT_EQ(jump_steps(row.width), row.steps) << row.width;
  const std::vector<std::uint32_t> widest = jump_steps(4294967295u);
  // The first step is followed by the powers of two from 2^31 down to 2, so 1 + 31 = 32 steps.
  ASSERT_EQ(widest.size(), 32u);
  EXPECT_EQ(widest.front(), 4294967295u);  // the float step saturates
  EXPECT_EQ(widest.back(), 2u);
}

// Tests declare passes on a graph over a fake device and then inspect the recorded passes. The
// helpers turn resource indices back into names, so that expectations can be written as text.
class OutlinePassesTest : public ::testing::Test {
 protected:
  // Toggles are shared by the whole test program, so a value set in one test would leak into the
  // next. Tests that set neither toggle count on these values, such as the raster one with its
  // three jumps for width 8.
  void TearDown() override {
    kOutlineWidth.set(8);
    kOutlineColour.set(0xFFEE0B);
  }
  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height,
                                 backend::TextureFormat format = backend::TextureFormat::R8g8b8a8Unorm) {
    return graph.create_texture(name, rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), format));
  }
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph.create_buffer(name, 16, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage});
  }
  // Finds the first pass of that name. When there is none it records a failure and returns the
  // first pass, only to have a valid reference to return, so the graph must already hold at least
  // one pass.
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph.passes().front();
  }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  // Searches the debug map backwards, from index to name. The keys may go on after the name with "
  // - " and more text, which is cut off; a key without that separator is returned whole, and an
  // unknown index gives an empty string.
  std::string label(std::uint32_t index) const {
    for (const auto& [name, listed] : graph.resource_debug_name_to_index_map()) {
      if (listed == index) return name.substr(0, name.find(" - "));
    }
    return {};
  }
  // Also checks the kind of binding: std::get throws when the binding is not a read and at()
  // throws when the position does not exist, and either exception fails the test.
  std::string read_label(const rg::PassRecord& record, std::size_t binding) const {
    return label(std::get<rg::binding::Read>(record.bindings.at(binding)).handle.index);
  }
  static std::array<std::uint32_t, 3> groups(const rg::PassRecord& record) {
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  // The description of the transient texture listed under `name`.
  backend::TextureCreateDesc texture_desc(std::string_view name) const {
    for (const auto& [label, index] : graph.resource_debug_name_to_index_map()) {
      if (label.substr(0, label.find(" - ")) != name) continue;
      // An entry with the right name that is not a transient texture is passed over and the search
      // goes on.
      if (const auto* texture = std::get_if<rg::TransientTexture>(&*graph.resources().at(index))) return texture->desc;
    }
    ADD_FAILURE() << "no texture " << name;
    return {};
  }
  struct ExpectedTexture {
    std::string_view name;
    backend::TextureFormat format;
    backend::TextureUsage usage;
    backend::Msaa msaa;
  };
  // All rows share one size, since the masks and outline textures of a test are made at the
  // frame's size.
  void expect_textures(std::span<const ExpectedTexture> expected, std::uint32_t width, std::uint32_t height) const {
    for (const ExpectedTexture& row : expected) {
      const backend::TextureCreateDesc desc = texture_desc(row.name);
      EXPECT_EQ(desc.format, row.format) << row.name;
      EXPECT_EQ(desc.usage, row.usage) << row.name;
      EXPECT_EQ(desc.msaa, row.msaa) << row.name;
      EXPECT_EQ((std::array{desc.width, desc.height}), (std::array{width, height})) << row.name;
    }
  }
  // One real read and seven empty bindings make up the eight that layout 0 calls for, so whatever
  // is bound after them lands at its proper position. The step captures the fixture and must not
  // outlive it.
  GeometryBindings geometry() {
    return {0, [this](rg::PassBuilder p) { return std::move(p).read(geometry_buffer).bind_empty_n(7); }};
  }

  // The declaration order is needed: the graph's store takes the device, and the two buffers are
  // created on the graph. Their handles belong to this first graph, so a test that replaces the
  // graph must not use them.
  fakes::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  rg::RenderGraphBuffer geometry_buffer = buffer("geometry");
  rg::RenderGraphBuffer scene_buffer = buffer("scene");
};

// Jump i reads state i % 2 and leaves its result in the other one, so after n jumps the merge has
// to read state n % 2. Width 8 makes three jumps and ends in state 1, width 4 makes two and ends
// in state 0, and width 0 merges the seed's own state 0.
TEST_F(OutlinePassesTest, TheJumpPassesFollowTheWidthAndTheMergeReadsTheLastState) {
  const struct {
    std::uint32_t width;
    std::vector<std::uint32_t> steps;
    std::string_view merged;
  } cases[] = {
      {8, {8, 4, 2}, "outline ping pong 1"}, {5, {5, 3, 2}, "outline ping pong 1"}, {2, {2}, "outline ping pong 1"},
      {4, {4, 2}, "outline ping pong 0"},    {0, {}, "outline ping pong 0"},
  };
  for (const auto& row : cases) {
    // A fresh graph for each row keeps the passes of earlier rows out of pass_names() and out of
    // the lookups by name.
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    const rg::RenderGraphTexture target = texture("frame", 17, 9);
    const rg::RenderGraphTexture mask = texture("mask", 17, 9, backend::TextureFormat::R8Unorm);
    const rg::RenderGraphTexture result = outline(graph, pipelines, target, mask, row.width, 0x123456);
    EXPECT_EQ(label(result.handle.index()), kOutlineTargetName);
    EXPECT_EQ(result.desc.format, backend::TextureFormat::R8g8b8a8Unorm);

    std::vector<std::string> expected_names{"Generate UV Mask"};
    for (std::size_t i = 0; i < row.steps.size(); ++i)
      expected_names.push_back("Distance Field Jump " + std::to_string(i));
    expected_names.emplace_back("Outline Merge");
    EXPECT_EQ(pass_names(), expected_names) << row.width;

    const rg::PassRecord& seed = pass("Generate UV Mask");
    EXPECT_EQ(read_label(seed, 0), "mask");
    // The seed gets the frame's size alone; the jumps below get the same two words followed by
    // their step.
    EXPECT_EQ(std::vector(seed.push_constants.words().begin(), seed.push_constants.words().end()),
              (std::vector<std::uint32_t>{17, 9}));
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const rg::PassRecord& jump = pass("Distance Field Jump " + std::to_string(i));
      EXPECT_EQ(read_label(jump, 0), kPingPongNames[i % 2]);
      EXPECT_EQ(std::vector(jump.push_constants.words().begin(), jump.push_constants.words().end()),
                (std::vector<std::uint32_t>{17, 9, row.steps[i]}));
      // This fits groups of 8 by 8 pixels, rounded up: 17 / 8 gives 3 and 9 / 8 gives 2. Both
      // sizes are one past a multiple of 8, so rounding down would give 2 and 1 and lose the last
      // column and row.
      EXPECT_EQ(groups(jump), (std::array<std::uint32_t, 3>{3, 2, 1}));
    }

    const rg::PassRecord& merge = pass("Outline Merge");
    const auto& bytes = std::get<rg::binding::Constants>(merge.bindings.at(0)).bytes;
    std::array<std::uint32_t, 4> constants{};
    // An ASSERT, because the copy below reads sizeof(constants) bytes and must not run on a
    // shorter block.
    ASSERT_EQ(bytes.size(), sizeof(constants));
    std::memcpy(constants.data(), bytes.data(), sizeof(constants));
    // In order: the colour, the outline width, then the frame's width and height.
    EXPECT_EQ(constants, (std::array<std::uint32_t, 4>{0x123456, row.width, 17, 9}));
    EXPECT_EQ(read_label(merge, 1), row.merged) << row.width;
    EXPECT_EQ(read_label(merge, 2), "frame");
    EXPECT_EQ(std::get<rg::binding::ReadWrite>(merge.bindings.at(3)).handle.index, result.handle.index());
    EXPECT_EQ(read_label(merge, 4), "mask");
    EXPECT_EQ(std::get<rg::pass_kind::Dispatch>(merge.kind).pipeline->name(), "merge_outlines#0");
  }
}

TEST_F(OutlinePassesTest, AOnePixelFrameIsOneGroupEverywhere) {
  // The first jump of 8 is far wider than the frame, yet the group count must depend on the
  // frame's size alone and never fall to 0.
  outline(graph, pipelines, texture("frame", 1, 1), texture("mask", 1, 1, backend::TextureFormat::R8Unorm), 8, 0);
  for (const rg::PassRecord& record : graph.passes()) {
    EXPECT_EQ(groups(record), (std::array<std::uint32_t, 3>{1, 1, 1})) << record.name.view();
  }
}

TEST_F(OutlinePassesTest, TheTracedSelectionTracesIntoAStorageMaskWithTheToggledSettings) {
  kOutlineWidth.set(2);
  kOutlineColour.set(0xABCDEF);
  const rg::RenderGraphTexture target = texture("frame", 20, 10);
  const rg::RenderGraphBuffer top_level = buffer("tlas stand-in");
  tavik_mesh_picker::MeshPickInfo info;
  // Word 0 is the mesh part and word 1 the instance, the reverse of the order in which the
  // constants are checked below. Different numbers make a swap show up.
  info.words[0] = 21;
  info.words[1] = 4;
  const SelectionTraceConstants constants =
      selection_trace_constants({}, {1, 2, 3}, tavik_mesh_picker::PickedMesh{info});
  EXPECT_EQ(constants.mesh_instance, 4);
  EXPECT_EQ(constants.mesh_part, 21);
  trace_selection(
      graph, pipelines, constants, geometry(), [this](rg::PassBuilder p) { return std::move(p).read(scene_buffer); },
      top_level.handle, target);

  // Width 2 from the toggle gives the single step 2, hence one jump pass.
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"Trace mesh selection", "Generate UV Mask", "Distance Field Jump 0",
                                                    "Outline Merge"}));
  const rg::PassRecord& trace = pass("Trace mesh selection");
  // 1 + 1 + 8 + 1 + 1 = 12, which puts the geometry at 2 to 9, the scene at 10 and the mask at 11.
  // An ASSERT, as the checks below go by these positions.
  ASSERT_EQ(trace.bindings.size(), 12u);  // constants, top level, 8 geometry, scene, mask
  EXPECT_EQ(read_label(trace, 0), "constants");
  EXPECT_EQ(read_label(trace, 1), "tlas stand-in");
  EXPECT_EQ(read_label(trace, 2), "geometry");
  EXPECT_EQ(read_label(trace, 10), "scene");
  const std::uint32_t mask_index = std::get<rg::binding::ReadWrite>(trace.bindings.at(11)).handle.index;
  EXPECT_EQ(label(mask_index), kSelectionMaskName);
  const auto storage = backend::TextureUsage::STORAGE | backend::TextureUsage::SAMPLED;
  const ExpectedTexture textures[] = {
      {kSelectionMaskName, backend::TextureFormat::R8Unorm, storage, backend::Msaa::None},
      {kPingPongNames[0], backend::TextureFormat::R16g16Snorm, storage, backend::Msaa::None},
      {kPingPongNames[1], backend::TextureFormat::R16g16Snorm, storage, backend::Msaa::None},
      {kOutlineTargetName, backend::TextureFormat::R8g8b8a8Unorm, storage, backend::Msaa::None},
  };
  expect_textures(textures, 20, 10);
  // The mask's width, then 1 / 20 and 1 / 10 for a mask of 20 by 10. The words are unsigned
  // integers, so the floats are compared by their bits.
  EXPECT_EQ(
      std::vector(trace.push_constants.words().begin(), trace.push_constants.words().end()),
      (std::vector<std::uint32_t>{20, std::bit_cast<std::uint32_t>(1.0f / 20), std::bit_cast<std::uint32_t>(0.1f)}));
  EXPECT_EQ(groups(trace), (std::array<std::uint32_t, 3>{3, 2, 1}));
  EXPECT_EQ(std::get<rg::pass_kind::Dispatch>(trace.kind).pipeline->name(), "trace-mesh-selection#0");

  const auto& bytes = std::get<rg::binding::Constants>(pass("Outline Merge").bindings.at(0)).bytes;
  std::array<std::uint32_t, 4> merged{};
  std::memcpy(merged.data(), bytes.data(), sizeof(merged));
  // trace_selection was given neither colour nor width, so these two can only come from the
  // toggles set above.
  EXPECT_EQ(merged, (std::array<std::uint32_t, 4>{0xABCDEF, 2, 20, 10}));
}

TEST(SelectionTraceConstantsTest, AnythingButAPickedMeshSelectsNothing) {
  using tavik_mesh_picker::SelectionState;
  for (const SelectionState& state :
       {SelectionState(tavik_mesh_picker::NothingSelected{}), SelectionState(tavik_mesh_picker::OtherSelection{9})}) {
    // The id 9 of the other selection must not turn up as an instance or a part; -1 stands for
    // none in both fields.
    const SelectionTraceConstants constants = selection_trace_constants({}, {}, state);
    EXPECT_EQ(constants.mesh_instance, -1);
    EXPECT_EQ(constants.mesh_part, -1);
  }
}

TEST_F(OutlinePassesTest, TheRasterSelectionDrawsAFourSampleMaskAndResolvesIt) {
  const rg::RenderGraphTexture target = texture("frame", 16, 8);
  // Makes a step that adds exactly count bindings, one read and the rest empty, so count must be
  // at least 1. With 8, 3 and 1 the constants land at position 12.
  const auto one = [this](std::size_t count) {
    return [this, count](rg::PassBuilder p) { return std::move(p).read(scene_buffer).bind_empty_n(count - 1); };
  };
  const SelectionDrawContext context{graph, pipelines, one(8), one(3), one(1), target, {}};
  draw_selection(context, {});
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"Draw Mesh Selection", "Resolve UI texture", "Generate UV Mask",
                                                    "Distance Field Jump 0", "Distance Field Jump 1",
                                                    "Distance Field Jump 2", "Outline Merge"}));
  const rg::PassRecord& draw = pass("Draw Mesh Selection");
  ASSERT_EQ(draw.bindings.size(), 13u);  // 8 mesh, 3 instance, 1 scene, constants
  EXPECT_EQ(read_label(draw, 12), "constants");
  const auto& blocks = std::get<rg::pass_kind::DrawBlocks>(draw.kind);
  ASSERT_EQ(blocks.raster.render_targets.size(), 1u);
  // Clearing gives the pixels that no mesh covers a defined value in the mask.
  EXPECT_EQ(blocks.raster.render_targets[0].load_op, backend::LoadOp::Clear);
  EXPECT_EQ(label(blocks.raster.render_targets[0].handle.index), kSelectionMaskName);
  EXPECT_EQ(blocks.pipelines.at(0)->name(), "draw_mesh_selection#0");
  const auto render_target = backend::TextureUsage::SAMPLED | backend::TextureUsage::RENDER_TARGET;
  const ExpectedTexture textures[] = {
      {kSelectionMaskName, backend::TextureFormat::R8Unorm, render_target, backend::Msaa::SampleCount4},
      {kResolvedMaskName, backend::TextureFormat::R8Unorm, render_target, backend::Msaa::None},
  };
  expect_textures(textures, 16, 8);
  const auto& resolve = std::get<rg::pass_kind::MsaaResolve>(pass("Resolve UI texture").kind);
  EXPECT_EQ(label(resolve.destination.index), kResolvedMaskName);
  // The seed has to read the resolved single-sample mask, not the four-sample one that was drawn.
  EXPECT_EQ(read_label(pass("Generate UV Mask"), 0), kResolvedMaskName);
}

TEST_F(OutlinePassesTest, ASceneWithoutMeshBindingsCannotDrawTheSelection) {
  const rg::RenderGraphTexture target = texture("frame", 16, 8);
  const BindingStep none = [](rg::PassBuilder p) { return p; };
  // The empty optional takes the place of the mesh bindings; the other two steps are present but
  // add nothing.
  const SelectionDrawContext context{graph, pipelines, std::nullopt, none, none, target, {}};
  EXPECT_DEATH(draw_selection(context, {}),
               "bind_expect: `tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings` is None");
}

// The mask is made at the outlined frame's size and read texel for texel
// from the visibility buffer: buffers of two sizes cannot be matched.
TEST_F(OutlinePassesTest, AVisibilityBufferOfAnotherSizeCannotMaskTheSelection) {
  const rg::RenderGraphTexture target = texture("frame", 16, 8);
  const rg::RenderGraphTexture visibility = texture("Visibility buffer indices", 32, 8);
  // Only the widths differ, so one unequal side is enough to stop the program. The message is
  // matched as a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(mask_selection(graph, pipelines, {3, 7}, visibility, target),
               "the visibility buffer \\(32x8\\) and the outlined frame \\(16x8\\) differ in size");
}

}  // namespace
}  // namespace tavik_mesh_outliner
