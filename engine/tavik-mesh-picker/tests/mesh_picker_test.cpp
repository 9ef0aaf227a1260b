// What the picker adds to a frame's graph and when: the query pass with its
// constants and bindings, the cursor pixel, the toggle, a traced source
// without acceleration structure, and the read-back record checks. The GPU
// answers are checked in tests/gpu.
#include "tavik_mesh_picker/mesh_picker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_mesh_picker {
namespace {

namespace fakes = tavik_render_graph::testing;
namespace backend = tavik_render_backend_api;

using testing::NamedPipelines;

// All elements differ, so a swapped or shifted one shows up when the constants are compared.
constexpr std::array<float, 16> kCamera{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::array<float, 3> kEye{0.5f, -1.0f, 2.0f};

// Builds a graph on a fake device and inspects the recorded passes, without executing them. Each
// test gets a fresh graph, picker and selection.
class MeshPickerTest : public ::testing::Test {
 protected:
  // The toggle is shared by the whole test program, so a test that switches it off would otherwise
  // affect those that run after it.
  void TearDown() override { kPickingEnabled.set(true); }

  // The frame's visibility buffer and depth as the renderer makes them.
  rg::RenderGraphTexture visibility_texture(std::uint32_t width, std::uint32_t height) {
    return graph.create_texture(
        "Visibility buffer indices",
        rg::TextureDesc::simple(rg::TextureDimension::d2(width, height), backend::TextureFormat::R16g16b16a16Uint));
  }
  rg::RenderGraphTexture depth_texture(std::uint32_t width, std::uint32_t height) {
    rg::TextureDesc desc =
        rg::TextureDesc::create(rg::TextureDimension::d2(width, height), backend::TextureFormat::D32Float,
                                backend::TextureUsage::SAMPLED | backend::TextureUsage::DEPTH);
    desc.clear_value = backend::DepthClearValue{0.0F, 0};
    return graph.create_texture("Depth Target", desc);
  }
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph.create_buffer(name, 16, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage});
  }
  // Layout 0: four buffers and four absent optional ones.
  GeometryBindings geometry() {
    // The step captures the fixture and reads its buffers only when the picker runs it. Its four
    // reads and four empties add up to the eight slots that layout 0 requires.
    return {0, [this](rg::PassBuilder pass) {
              return std::move(pass)
                  .read(geometry_buffers[0])
                  .read(geometry_buffers[1])
                  .read(geometry_buffers[2])
                  .read(geometry_buffers[3])
                  .bind_empty_n(4);
            }};
  }
  PickOutcome update(const PickSource& source) {
    return picker.update(selection, graph, pipelines, source, kCamera, kEye);
  }
  // Returns pointers to the graph's own records, so call it after the update under test and don't
  // keep the result across another one.
  std::vector<const rg::PassRecord*> query_passes() const {
    std::vector<const rg::PassRecord*> found;
    for (const rg::PassRecord& pass : graph.passes()) {
      if (pass.name.view() == kPickPassName) found.push_back(&pass);
    }
    return found;
  }
  bool has_info_buffer() const {
    for (const auto& [name, index] : graph.resource_debug_name_to_index_map()) {
      // Compares the prefix only, so a debug name with something appended still counts as the info
      // buffer.
      if (name.starts_with(kPickInfoBufferName)) return true;
    }
    return false;
  }

  // Declaration order matters: the graph's store is built from `device`, and the buffers and
  // textures below are created in `graph` by their initialisers.
  fakes::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  NamedPipelines pipelines;
  MeshPicker picker;
  MeshSelection selection;
  std::array<rg::RenderGraphBuffer, 4> geometry_buffers{buffer("g0"), buffer("g1"), buffer("g2"), buffer("g3")};
  rg::RenderGraphTexture visibility = visibility_texture(640, 360);
  rg::RenderGraphTexture depth = depth_texture(640, 360);
};

TEST(MeshPickerToggle, IsRegisteredOnByDefault) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Pins the identifier, type and default together, so changing any of them in the toggle's
  // definition fails here.
  const ExpectedToggle expected[] = {{"34f408a8d37acd47", "bool", "true"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

// The cases sit on both sides of each limit: 0.249 of 4 is 0.996 and floors to 0, 0.25 gives
// exactly 1, and 1.0 gives 4, which equals the extent and is outside. The value 1e30 would not fit
// the integer cast, NaN fails every comparison, and an extent of 0 leaves no pixel to name.
TEST(CursorPixel, InsideTheGridIsTheFlooredPixelOutsideIsNone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float coordinate;
    std::uint32_t extent;
    std::uint32_t pixel;
  } cases[] = {
      {0.0f, 4, 0},        {0.249f, 4, 0},    {0.25f, 4, 1},   {0.999f, 4, 3},    {1.0f, 4, kNone},
      {-0.001f, 4, kNone}, {-5.0f, 4, kNone}, {nan, 4, kNone}, {1e30f, 4, kNone}, {0.5f, 0, kNone},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(cursor_pixel(row.coordinate, row.extent), row.pixel) << row.coordinate << " of " << row.extent;
  }
}

TEST(FirstPickRecord, TakesRecordZeroAndStopsOnABrokenReadback) {
  // Eighteen words are two records of nine words each.
  std::array<std::uint32_t, 18> two{};
  // Words run from 100 to 117, so a read that took the second record would show 109 as its part.
  for (std::uint32_t i = 0; i < two.size(); ++i) two[i] = 100 + i;
  const MeshPickInfo info = first_pick_record(std::as_bytes(std::span(two)));
  EXPECT_EQ(info.mesh_part(), 100u);
  EXPECT_EQ(info.mesh_instance(), 101u);
  EXPECT_EQ(info.words[8], 108u);
  // 35 bytes is one short of a record, which trips the size check.
  EXPECT_DEATH(first_pick_record(std::as_bytes(std::span(two)).first(35)), "cast_slice");
  // Zero bytes is a whole number of records, so this reaches the second check and its different
  // message.
  EXPECT_DEATH(first_pick_record({}), "index out of bounds");
}

TEST(MeshPickInfoTest, AnInstanceOfAllOnesIsAMissWhateverTheOtherWords) {
  MeshPickInfo info;
  // Word 1 is the instance, and it alone decides; a valid part in word 0 does not make this a hit.
  info.words = {7, kNone, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(info.hit());
  // Instance 0 is a real instance, so zero must not be read as a miss.
  info.words[1] = 0;
  EXPECT_TRUE(info.hit());
}

TEST_F(MeshPickerTest, WithoutARequestNothingIsAddedAndTheSelectionIsKept) {
  selection.current = OtherSelection{42};
  EXPECT_EQ(update(RasterPickSource{geometry(), &visibility, &depth}), PickOutcome(NoAnswer{}));
  EXPECT_TRUE(query_passes().empty());
  EXPECT_FALSE(has_info_buffer());
  EXPECT_EQ(selection.current, SelectionState(OtherSelection{42}));
  // Even an idle update copies the current selection to `previous`, so a change is visible for one
  // update only.
  EXPECT_EQ(selection.previous, SelectionState(OtherSelection{42}));
}

TEST_F(MeshPickerTest, ARasterRequestAddsOneQueryOverTheVisibilityBuffer) {
  picker.reserved = {11, 22};
  // Coordinates that the next line replaces; if this request survived, the cursor pixel would be
  // (64, 72) and not the one checked below.
  picker.pending_request = std::array<float, 2>{0.1f, 0.2f};
  picker.pending_request = std::array<float, 2>{0.5f, 0.75f};  // a later request replaces the earlier one
  EXPECT_EQ(update(RasterPickSource{geometry(), &visibility, &depth}), PickOutcome(NoAnswer{}));
  EXPECT_FALSE(picker.pending_request);
  ASSERT_EQ(query_passes().size(), 1u);
  const rg::PassRecord& pass = *query_passes()[0];

  const auto& bytes = std::get<rg::binding::Constants>(pass.bindings.at(0)).bytes;
  // 64 bytes of matrix, 8 each for cursor, size and reserved words, and 12 for the position make
  // 100, so the struct has no padding that would shift fields for the shader.
  ASSERT_EQ(bytes.size(), 100u);
  MeshPickerQuery query;
  std::memcpy(&query, bytes.data(), sizeof(query));
  EXPECT_EQ(query.camera_matrix, kCamera);
  // 0.5 of 640 is 320 and 0.75 of 360 is 270; an exchange of the axes would give other numbers.
  EXPECT_EQ(query.cursor_pixel, (std::array<std::uint32_t, 2>{320, 270}));
  EXPECT_EQ(query.target_size, (std::array<std::uint32_t, 2>{640, 360}));
  EXPECT_EQ(query.camera_position, kEye);
  EXPECT_EQ(query.reserved, (std::array<std::uint32_t, 2>{11, 22}));

  // Constants, eight geometry slots, the two textures, the info buffer.
  ASSERT_EQ(pass.bindings.size(), 12u);
  EXPECT_EQ(std::get<rg::binding::Read>(pass.bindings[1]).handle.index, geometry_buffers[0].handle.index());
  // Slot 0 holds the constants, so geometry takes slots 1 to 8, and the four empty ones are 5 to
  // 8. This is the last of them.
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(pass.bindings[8]));
  EXPECT_EQ(std::get<rg::binding::Read>(pass.bindings[9]).handle.index, visibility.handle.index());
  EXPECT_EQ(std::get<rg::binding::Read>(pass.bindings[10]).handle.index, depth.handle.index());
  const auto& info = std::get<rg::binding::ReadWrite>(pass.bindings[11]);
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
  EXPECT_EQ(dispatch.pipeline->name(), "pick_mesh#0");
  EXPECT_EQ((std::array{dispatch.x, dispatch.y, dispatch.z}), (std::array<std::uint32_t, 3>{1, 1, 1}));

  // Follows the handle from the pass's last binding to the resource itself, so the checks below
  // concern the buffer that the query writes.
  const auto& entry = graph.resources().at(info.handle.index);
  ASSERT_TRUE(entry.has_value());
  const auto* buffer = std::get_if<rg::TransientBuffer>(&*entry);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->name.view(), kPickInfoBufferName);
  // Nine 32-bit words, room for a single record.
  EXPECT_EQ(buffer->size_in_bytes, 36u);
  EXPECT_EQ(buffer->desc.location, backend::MemoryLocation::GpuToCpu);
  EXPECT_EQ(buffer->desc.usage, backend::BufferUsage::Storage);
  ASSERT_EQ(graph.readbacks().size(), 1u);
  // The buffer read back must be the one the pass writes, or the answer would come from something
  // else.
  EXPECT_EQ(graph.readbacks()[0].buffers.at(0).index, info.handle.index);
  // The picker keeps the number the graph gave this read-back, which is what it later asks the
  // graph for.
  EXPECT_EQ(picker.readbacks(), std::deque<std::uint64_t>{graph.readbacks()[0].number});
}

// -0.2 lies below 0, and 1.5 of 360 is 540, past the last row, so both axes become `kNone`. The
// query is still recorded, which lets the answer come back as a miss and clear the selection.
TEST_F(MeshPickerTest, ACursorOutsideTheViewAsksForAPixelOutsideTheGrid) {
  picker.pending_request = std::array<float, 2>{-0.2f, 1.5f};
  update(RasterPickSource{geometry(), &visibility, &depth});
  ASSERT_EQ(query_passes().size(), 1u);
  MeshPickerQuery query;
  std::memcpy(&query, std::get<rg::binding::Constants>(query_passes()[0]->bindings.at(0)).bytes.data(), 100);
  EXPECT_EQ(query.cursor_pixel, (std::array<std::uint32_t, 2>{kNone, kNone}));
}

// `update` returns before it takes the request while the toggle is off, so the request outlasts
// several frames and is issued once picking is on again.
TEST_F(MeshPickerTest, TheToggleHoldsTheRequestUntilPickingIsOnAgain) {
  kPickingEnabled.set(false);
  picker.pending_request = std::array<float, 2>{0.5f, 0.5f};
  for (int frame = 0; frame < 3; ++frame) update(RasterPickSource{geometry(), &visibility, &depth});
  EXPECT_TRUE(query_passes().empty());
  EXPECT_TRUE(picker.pending_request);
  kPickingEnabled.set(true);
  update(RasterPickSource{geometry(), &visibility, &depth});
  EXPECT_EQ(query_passes().size(), 1u);
  EXPECT_FALSE(picker.pending_request);
}

TEST_F(MeshPickerTest, ATracedRequestBindsTheTopLevelGeometryAndScene) {
  const auto top_level = graph.create_buffer("tlas stand-in", 16, {});
  const rg::RenderGraphBuffer scene = buffer("scene");
  // The corner (0, 0) is inside the view and maps to pixel (0, 0).
  picker.pending_request = std::array<float, 2>{0.0f, 0.0f};
  // The step holds `scene` by reference and the source holds the address of the top-level handle,
  // so both must stay alive until `update` returns.
  TracedPickSource source{geometry(), &top_level.handle,
                          [&](rg::PassBuilder pass) { return std::move(pass).read(scene); }, 64, 32};
  update(source);
  ASSERT_EQ(query_passes().size(), 1u);
  const rg::PassRecord& pass = *query_passes()[0];
  ASSERT_EQ(pass.bindings.size(), 12u);  // constants, top level, 8 geometry, scene, info
  // The top level comes directly after the constants, which moves the geometry to slots 2 to 9 and
  // the scene to slot 10.
  EXPECT_EQ(std::get<rg::binding::Read>(pass.bindings[1]).handle.index, top_level.handle.index());
  EXPECT_EQ(std::get<rg::binding::Read>(pass.bindings[10]).handle.index, scene.handle.index());
  EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(pass.bindings[11]));
  EXPECT_EQ(std::get<rg::pass_kind::Dispatch>(pass.kind).pipeline->name(), "pick_mesh_rt_inline#0");
}

// The request is used up although no query is made, so it does not fire later when a top level
// appears. The selection also stays, unlike after a miss, because no read-back was queued.
TEST_F(MeshPickerTest, ATracedRequestWithoutTopLevelIsDroppedSilently) {
  selection.current = OtherSelection{3};
  picker.pending_request = std::array<float, 2>{0.5f, 0.5f};
  // This scene step adds nothing and would fail the binding count if it ran; the missing top level
  // makes the picker return before that.
  const TracedPickSource source{geometry(), nullptr, [](rg::PassBuilder pass) { return pass; }, 64, 32};
  EXPECT_EQ(update(source), PickOutcome(NoAnswer{}));
  EXPECT_FALSE(picker.pending_request);
  EXPECT_TRUE(query_passes().empty());
  EXPECT_FALSE(has_info_buffer());
  EXPECT_TRUE(picker.readbacks().empty());
  EXPECT_EQ(selection.current, SelectionState(OtherSelection{3}));
}

TEST_F(MeshPickerTest, GeometryBindingsOfTheWrongSizeStopTheProgram) {
  picker.pending_request = std::array<float, 2>{0.5f, 0.5f};
  const GeometryBindings short_set{0,
                                   [this](rg::PassBuilder pass) { return std::move(pass).read(geometry_buffers[0]); }};
  // The constants are already bound when counting starts, so the message says 1 and not 2. The
  // update runs in the death test's child process, which leaves this fixture's picker and graph
  // unchanged.
  EXPECT_DEATH(update(RasterPickSource{short_set, &visibility, &depth}), "added 1 bindings, the pick shaders expect 8");
}

}  // namespace
}  // namespace tavik_mesh_picker
