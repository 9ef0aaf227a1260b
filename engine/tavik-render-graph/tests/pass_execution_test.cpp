// Recording of pass groups into a command buffer: the order of the encoders,
// descriptor sets, render-pass set-up, index offsets and bottom-level batching.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_render_graph/pass_execution.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {
namespace {

using ::testing::ElementsAre;
using testing::ExecutionDevice;
using testing::LoggingCommandBuffer;
using testing::TestBuffer;
using testing::TestPipeline;
using testing::TestTexture;

// Makes a fake buffer with a default description. The size matters only where a test uses the
// buffer as scratch memory.
std::shared_ptr<backend::Buffer> buffer(std::string name, std::uint64_t size = 64) {
  return std::make_shared<TestBuffer>(std::move(name), size, backend::BufferCreateDesc{});
}
// Makes a fake texture. Extent, sample count and format are the properties from which the
// render-pass set-up tests derive their expectations.
std::shared_ptr<backend::Texture> texture(std::string name, std::uint32_t width, std::uint32_t height,
                                          backend::Msaa msaa = backend::Msaa::None,
                                          backend::TextureFormat format = backend::TextureFormat::R8g8b8a8Unorm) {
  backend::TextureCreateDesc desc;
  desc.width = width;
  desc.height = height;
  desc.msaa = msaa;
  desc.format = format;
  return std::make_shared<TestTexture>(std::move(name), desc);
}

// Fills a record directly instead of going through a builder. No reads or writes are derived, and
// the handles in kind and bindings are written by hand to match the slots of the table.
PassRecord pass(std::string name, PassKind kind, std::vector<Binding> bindings = {}) {
  PassRecord record;
  record.name = DebugName(std::move(name));
  record.kind = std::move(kind);
  record.bindings = std::move(bindings);
  return record;
}

// Records hand-made passes against a fake device and command buffer and compares the text log or
// the captured encoders. A test calls set_table first, because the handle indices in its passes
// refer to table slots, and then record.
class PassRecordingTest : public ::testing::Test {
 protected:
  // Points the device's dispatch log at the command buffer's log, so entries from both end up in
  // one sequence and their relative order can be checked.
  PassRecordingTest() { device.dispatch_log = &command_buffer.own_log; }
  // Slot i of the table holds `resources[i]`.
  void set_table(std::vector<RenderGraphResource> resources) {
    table.clear();
    for (auto& resource : resources) table.push_back({std::move(resource), false});
  }
  // Passes the fixture's device, command buffer and table to the function under test and returns
  // its result. The tests expect true for the indirect draw, and false for the empty group and the
  // mixed group.
  bool record(std::vector<PassRecord> passes) {
    return record_group_to_command_buffer(device, command_buffer, table, std::move(passes));
  }
  const std::vector<std::string>& log() const { return command_buffer.own_log; }

  ExecutionDevice device;
  LoggingCommandBuffer command_buffer;
  ResourceTable table;
  std::shared_ptr<backend::Pipeline> pipeline = std::make_shared<TestPipeline>("p");
};

// The three shared encoders are opened even when no pass uses them, and they are ended in the
// order in which they were opened.
TEST_F(PassRecordingTest, EmptyGroupOpensAndEndsTheSharedEncodersInOrder) {
  EXPECT_FALSE(record({}));
  EXPECT_THAT(log(), ElementsAre("begin dma", "begin compute (parallel)", "begin raytrace (parallel)", "end dma",
                                 "end compute", "end raytrace"));
}

// The toggle is global, so it is set back to true right after recording and before the check,
// which keeps the later tests on the parallel form.
TEST_F(PassRecordingTest, ParallelEncoderToggleChoosesThePlainForm) {
  kParallelEncoders.set(false);
  record({});
  kParallelEncoders.set(true);
  EXPECT_THAT(log(),
              ElementsAre("begin dma", "begin compute", "begin raytrace", "end dma", "end compute", "end raytrace"));
}

// Direct recordings first (in pass order), then transfer, compute, ray tracing, then raster passes in pass order.
TEST_F(PassRecordingTest, GroupRecordsDmaComputeRaytraceThenRasterInPassOrder) {
  // Slot 0 is the buffer, and slots 1 and 2 are the targets of draw A and draw B. Separate targets
  // keep the two draws distinct.
  set_table({buffer("b"), texture("first target", 8, 8), texture("second target", 8, 8)});
  RasterState first;
  first.render_targets.push_back({{1, 0}});
  RasterState second;
  second.render_targets.push_back({{2, 0}});
  std::vector<PassRecord> passes;
  // The passes are listed in an order that differs from the expected log, so the grouping is
  // really exercised: the dispatch precedes the clear here but ends after it, and the custom pass
  // comes last.
  passes.push_back(pass("dispatch", pass_kind::Dispatch{pipeline, 1, 1, 1}, {binding::ReadWrite{{0, 0}}}));
  passes.push_back(pass("clear", pass_kind::ClearBuffer{{0, 1}, 5}));
  passes.push_back(pass("draw A", pass_kind::Draw{first, pipeline, 3, 1}));
  passes.push_back(pass("draw B", pass_kind::Draw{second, pipeline, 3, 1}));
  // The callback runs while the group is being recorded and writes its own line to the log. The
  // cast relies on the context carrying the fixture's LoggingCommandBuffer.
  passes.push_back(pass("custom", pass_kind::Custom{[](std::span<const Binding>, std::span<const std::uint32_t>,
                                                       CustomPassContext& context) {
                          context.command_buffer.allocate_descriptor_data({});
                          static_cast<LoggingCommandBuffer&>(context.command_buffer).own_log.push_back("custom");
                        }}));
  EXPECT_FALSE(record(std::move(passes)));
  // The raster encoders are begun before the custom callback runs but ended after the shared ones.
  // The buffer clear shows up as the Fill of the transfer encoder, and the dispatch lands in the
  // compute encoder.
  EXPECT_THAT(log(),
              ElementsAre("begin dma", "begin compute (parallel)", "begin raytrace (parallel)", "begin render draw A",
                          "begin render draw B", "custom", "end dma: Fill", "end compute: Dispatch", "end raytrace",
                          "end render draw A: Draw", "end render draw B: Draw"));
}

// A back end names its commands after the pass whose set they bind, so a
// validation report made while recording says which pass it is about.
TEST_F(PassRecordingTest, EachPassLabelsTheDescriptorSetsItBindsWithItsName) {
  set_table({buffer("b"), texture("target", 8, 8)});
  RasterState raster;
  raster.render_targets.push_back({{1, 0}});
  std::vector<PassRecord> passes;
  passes.push_back(pass("first dispatch", pass_kind::Dispatch{pipeline, 1, 1, 1}, {binding::ReadWrite{{0, 0}}}));
  passes.push_back(pass("second dispatch", pass_kind::Dispatch{pipeline, 1, 1, 1}, {binding::Read{{0, 1}}}));
  passes.push_back(pass("draw", pass_kind::Draw{raster, pipeline, 3, 1}, {binding::Read{{0, 1}}}));
  record(std::move(passes));
  // Both dispatches must share one compute encoder, so their sets are told apart by label and not
  // by encoder.
  ASSERT_EQ(command_buffer.ended_compute.size(), 1u);
  std::vector<std::string> labels;
  for (const auto& packet : command_buffer.ended_compute[0]->packets()) {
    labels.push_back(std::get<backend::compute_packet::Dispatch>(packet).descriptor_set->label());
  }
  EXPECT_THAT(labels, ElementsAre("first dispatch", "second dispatch"));
  ASSERT_EQ(command_buffer.ended_render.size(), 1u);
  const auto& draw = std::get<backend::render_packet::Draw>(command_buffer.ended_render[0]->packets()[0]);
  EXPECT_EQ(draw.descriptor_set->label(), "draw");
}

TEST_F(PassRecordingTest, IndirectDrawRecordsOneDrawPerEntryInOneEncoder) {
  set_table({texture("target", 16, 16), buffer("args"), buffer("indices")});
  RasterState raster;
  raster.render_targets.push_back({{0, 0}});
  // Three entries share one pipeline and one argument buffer, which makes repeated use of the same
  // resource part of the test.
  std::vector<IndirectDrawEntry> entries(3);
  for (IndirectDrawEntry& entry : entries) {
    entry.pipeline = pipeline;
    entry.argument_buffer = {1, 0};
  }
  std::vector<PassRecord> passes;
  passes.push_back(pass("indirect", pass_kind::DrawIndexedIndirect{raster, entries, {2, 0}, 1, 12}));
  EXPECT_TRUE(record(std::move(passes)));
  ASSERT_EQ(command_buffer.ended_render.size(), 1u);
  const auto& encoder = *command_buffer.ended_render[0];
  // The argument buffer is listed once per entry, so the same pointer is expected three times and
  // not merged into one.
  EXPECT_EQ(encoder.render_pass_begin_info().indirect_buffers,
            (std::vector<std::shared_ptr<backend::Buffer>>(3, as_buffer(*table[1].resource).value())));
  ASSERT_EQ(encoder.packets().size(), 3u);
  for (const auto& packet : encoder.packets()) {
    const auto& draw = std::get<backend::render_packet::DrawIndexedIndirect>(packet);
    // The offset is already in bytes and goes through unchanged as 12, unlike the first index of a
    // direct indexed draw, which is scaled by the index size.
    EXPECT_EQ(draw.index_offset_in_bytes, 12u);
    EXPECT_EQ(draw.index_format, backend::IndexFormat::Uint16);
  }
}

TEST_F(PassRecordingTest, Uint16FirstIndexBecomesAByteOffset) {
  set_table({texture("target", 4, 4), buffer("indices")});
  RasterState raster;
  raster.render_targets.push_back({{0, 0}});
  std::vector<PassRecord> passes;
  // The pass gives its start as an index, while the command needs bytes: first index 10 with
  // 2-byte indices becomes 20. The same index gives 40 with 4-byte indices and 10 with 1-byte
  // ones.
  passes.push_back(pass("indexed", pass_kind::DrawIndexed{raster, pipeline, {1, 0}, 10, IndexFormat::U16, 6, 1}));
  record(std::move(passes));
  ASSERT_EQ(command_buffer.ended_render.size(), 1u);
  const auto& draw = std::get<backend::render_packet::DrawIndexed>(command_buffer.ended_render[0]->packets()[0]);
  EXPECT_EQ(draw.index_offset, 20u);
  EXPECT_EQ(draw.index_type, backend::IndexFormat::Uint16);
  EXPECT_EQ(index_byte_offset(10, backend::IndexFormat::Uint32), 40u);
  EXPECT_EQ(index_byte_offset(10, backend::IndexFormat::Uint8), 10u);
}

TEST_F(PassRecordingTest, DrawBlocksGoThroughTheShaderDispatcher) {
  set_table({texture("target", 4, 4)});
  RasterState raster;
  raster.render_targets.push_back({{0, 0}});
  std::vector<PassRecord> passes;
  // Two pipelines with two matching entries form the two blocks named in the log line, and 7 is
  // passed through to it.
  passes.push_back(pass("blocks", pass_kind::DrawBlocks{raster, {pipeline, pipeline}, {{}, {}}, 7}));
  record(std::move(passes));
  EXPECT_THAT(log(), ::testing::Contains("dispatch draws blocks (2 blocks, stencil 7)"));
  // No render encoder of the command buffer is ended for this pass; the log line is the only trace
  // it leaves here.
  EXPECT_TRUE(command_buffer.ended_render.empty());
}

TEST_F(PassRecordingTest, ClearTextureOnABufferStops) {
  set_table({buffer("not a texture")});
  std::vector<PassRecord> passes;
  // The handle is valid but slot 0 holds a buffer. The kind of the resource is checked during
  // recording, and a mismatch ends the process.
  passes.push_back(pass("clear", pass_kind::ClearTexture{{0, 0}}));
  EXPECT_DEATH(record(std::move(passes)), "ResourceIsABuffer");
}

// Render-pass set-up.
TEST_F(PassRecordingTest, RenderAreaIsTheSmallestExtentAndTheFirstTargetFixesMsaa) {
  // Width and height are each the minimum over all attachments, so the 1280x720 target limits the
  // pass although the first target and the depth texture are 1920x1080.
  set_table({texture("a", 1920, 1080), texture("b", 1280, 720),
             texture("depth", 1920, 1080, backend::Msaa::None, backend::TextureFormat::D32Float)});
  RasterState raster;
  // The second target sets its load and store operations explicitly, so the checks below can show
  // that operations stay with their own target and keep the list order.
  raster.render_targets = {{{0, 0}}, {{1, 0}, backend::LoadOp::Load, backend::StoreOp::Discard}};
  raster.depth_stencil = DepthStencilAttachment{{2, 0}};
  const auto info = render_pass_begin_info("pass", raster, nullptr, {}, device, table);
  EXPECT_EQ(info.width, 1280u);
  EXPECT_EQ(info.height, 720u);
  EXPECT_EQ(info.render_targets.size(), 2u);
  ASSERT_TRUE(info.depth_stencil_state);
  // The cast relies on the fake device creating its render passes as NamedRenderPass, which keeps
  // the description it was given.
  const auto& desc = static_cast<const testing::NamedRenderPass&>(*info.render_pass).desc;
  EXPECT_EQ(desc.render_targets[1].load_op, backend::LoadOp::Load);
  EXPECT_EQ(desc.render_targets[1].store_op, backend::StoreOp::Discard);
  EXPECT_EQ(desc.depth_stencil_target->format, backend::TextureFormat::D32Float);
  EXPECT_TRUE(info.indirect_buffers.empty());
}

TEST_F(PassRecordingTest, DepthOnlyAndPhantomPassesTakeTheirArea) {
  // Without colour targets, both the area and the sample count come from the depth texture, so a
  // sample count other than the default is used here.
  set_table({texture("depth", 640, 480, backend::Msaa::SampleCount4, backend::TextureFormat::D32Float)});
  RasterState depth_only;
  depth_only.depth_stencil = DepthStencilAttachment{{0, 0}};
  const auto depth_info = render_pass_begin_info("depth", depth_only, nullptr, {}, device, table);
  EXPECT_EQ(std::pair(depth_info.width, depth_info.height), std::pair(640u, 480u));
  EXPECT_EQ(static_cast<const testing::NamedRenderPass&>(*depth_info.render_pass).desc.msaa,
            backend::Msaa::SampleCount4);

  // A phantom attachment contributes an area and nothing else: no targets, no depth state, and a
  // sample count of None.
  RasterState phantom;
  phantom.phantom = PhantomAttachment{512, 256};
  const auto phantom_info = render_pass_begin_info("phantom", phantom, nullptr, {}, device, table);
  EXPECT_EQ(std::pair(phantom_info.width, phantom_info.height), std::pair(512u, 256u));
  EXPECT_TRUE(phantom_info.render_targets.empty());
  EXPECT_FALSE(phantom_info.depth_stencil_state);
  EXPECT_EQ(static_cast<const testing::NamedRenderPass&>(*phantom_info.render_pass).desc.msaa, backend::Msaa::None);
}

TEST_F(PassRecordingTest, RenderPassSetUpStopsOnMsaaMismatchAndWithoutTargets) {
  set_table({texture("one sample", 8, 8), texture("four samples", 8, 8, backend::Msaa::SampleCount4),
             texture("depth", 8, 8, backend::Msaa::None, backend::TextureFormat::D32Float)});
  RasterState mismatch;
  // The first target fixes the sample count at None and the second has four samples, which stops
  // the set-up. The depth texture agrees with the first target, so the colour target alone causes
  // the mismatch.
  mismatch.render_targets = {{{0, 0}}, {{1, 0}}};
  mismatch.depth_stencil = DepthStencilAttachment{{2, 0}};
  EXPECT_DEATH(render_pass_begin_info("p", mismatch, nullptr, {}, device, table),
               "Msaa setting needs to match for all render targets in a render pass");
  // A default state has no colour target, no depth attachment and no phantom area, so there is
  // nothing to take an extent from.
  EXPECT_DEATH(render_pass_begin_info("p", RasterState{}, nullptr, {}, device, table),
               "Must have at least one render target or depth/stencil");
}

// Descriptor sets.
TEST_F(PassRecordingTest, DescriptorSetFillsSlotsInListOrder) {
  set_table({buffer("read")});
  const std::vector<std::byte> eight(8, std::byte{3});
  // The three bindings take 4, 4 and 8 bytes in list order: the raw handle of the buffer, an
  // all-ones word for the empty slot, and the constants copied inline. That gives the 16 bytes
  // checked below.
  const std::vector<Binding> bindings{binding::Read{{0, 0}}, binding::Empty{}, binding::Constants{eight}};
  auto set = build_render_graph_descriptor_set(pipeline, bindings, table, command_buffer);
  ASSERT_EQ(command_buffer.descriptor_data.size(), 1u);
  // Two handles and eight constant bytes, in slot order.
  const auto& bytes = command_buffer.descriptor_data[0];
  ASSERT_EQ(bytes.size(), 16u);
  std::uint32_t words[4];
  // Copying into words avoids reading the byte storage through a pointer of another type.
  std::memcpy(words, bytes.data(), 16);
  EXPECT_EQ(words[0], as_buffer(*table[0].resource).value()->render_handle().raw());
  EXPECT_EQ(words[1], 0xFFFFFFFFu);
  EXPECT_EQ(words[2], 0x03030303u);
  // Only one of the three list entries becomes a binding of the set; the empty slot and the
  // constants exist only in the data.
  EXPECT_EQ(set->bindings().size(), 1u);
}

TEST_F(PassRecordingTest, DescriptorSetStopsOnUnbindableOrMissingResources) {
  // Each case below fails for a different reason: slot 0 holds a kind that cannot be bound, slot 1
  // is a buffer where a mip needs a texture, and index 9 lies outside this two-entry table.
  set_table({BottomLevelResource{}, buffer("buffer")});
  EXPECT_DEATH(
      build_render_graph_descriptor_set(pipeline, std::vector<Binding>{binding::Read{{0, 0}}}, table, command_buffer),
      "Unable to use specified resource for descriptor bindings: ResourceIsABottomLevel");
  EXPECT_DEATH(build_render_graph_descriptor_set(pipeline, std::vector<Binding>{binding::ReadWriteMip{{1, 0}, 0}},
                                                 table, command_buffer),
               "Resource bound with a mip index is not a texture.: ResourceIsABuffer");
  EXPECT_DEATH(
      build_render_graph_descriptor_set(pipeline, std::vector<Binding>{binding::Read{{9, 0}}}, table, command_buffer),
      "Unable to find specified resource for descriptor bindings");
}

// Bottom-level batching.
class SizedBuildInfo final : public backend::BottomLevelBuildInfo {
 public:
  explicit SizedBuildInfo(std::uint64_t scratch) : scratch_(scratch) {}
  std::string debug_text() const override { return "SizedBuildInfo"; }
  // Batching has to use the second value. With the halved third one, needs of 40, 50, 30 and 100
  // would count as 20, 25, 15 and 50 and fall into batches of 3 and 1 instead of 2, 1 and 1.
  backend::AccelerationStructureSizeInfo build_sizes() const override { return {256, scratch_, scratch_ / 2}; }
  std::vector<std::shared_ptr<backend::Geometry>> geometries() const override { return {}; }
  bool is_host_build() const override { return false; }
  std::shared_ptr<backend::BottomLevelBuildInfo> with_value(std::uint64_t) const override { return nullptr; }

 private:
  std::uint64_t scratch_;
};
// A fake bottom-level structure that owns a buffer of its own, so code that asks for the backing
// storage gets a real object. Copies of the storage pointer share ownership with it.
class BackedBottomLevel final : public backend::BottomLevelAccelerationStructure {
 public:
  std::string debug_text() const override { return "BackedBottomLevel"; }
  void set_debug_name(std::string_view) override {}
  std::uint64_t gpu_address(bool) const override { return 0; }
  std::shared_ptr<backend::Buffer> buffer() const override { return storage; }
  std::shared_ptr<backend::Buffer> storage =
      std::make_shared<TestBuffer>("blas storage", 256, backend::BufferCreateDesc{});
};

TEST_F(PassRecordingTest, BottomLevelBuildsAreBatchedToFitTheScratchBuffer) {
  // Slot 0 is the scratch buffer of 100 bytes, and the four structures follow in slots 1 to 4,
  // which are the handles listed in the pass.
  std::vector<RenderGraphResource> resources{buffer("scratch", 100)};
  for (const std::uint64_t need : {40u, 50u, 30u, 100u}) {
    resources.push_back(
        BottomLevelResource{std::make_shared<BackedBottomLevel>(), std::make_shared<SizedBuildInfo>(need)});
  }
  set_table(std::move(resources));
  std::vector<PassRecord> passes;
  passes.push_back(pass("blas", pass_kind::BuildBottomLevelBatches{{{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {}, {0, 0}}));
  record(std::move(passes));
  // All batches go into a single encoder, one packet per batch, so the number of packets is the
  // number of batches.
  ASSERT_EQ(command_buffer.ended_acceleration_structure.size(), 1u);
  std::vector<std::size_t> batch_sizes;
  for (const auto& packet : command_buffer.ended_acceleration_structure[0]->packets()) {
    const auto& batch = std::get<backend::acceleration_structure_packet::BatchBuildBottomLevel>(packet);
    // The batches run one after another on the same memory, and none of them is given a separate
    // buffer.
    EXPECT_EQ(batch.scratch, as_buffer(*table[0].resource).value()) << "every batch uses the whole scratch buffer";
    batch_sizes.push_back(batch.build_requests.size());
  }
  EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{2, 1, 1}));
  // Recorded directly, before the group's shared encoders are ended.
  EXPECT_EQ(log()[3], "begin acceleration structure");
}

TEST(BottomLevelBatching, FillsEachBatchUpToTheScratchSize) {
  const std::vector<std::uint64_t> needs{40, 50, 30, 100};
  // Builds are taken in order and a batch is closed when the next one would not fit: 40 + 50 = 90
  // fits, adding 30 gives 120, and 30 + 100 is again too much. A need equal to the scratch size
  // still fits, and the inner lists hold indices into needs.
  EXPECT_EQ(bottom_level_batches(needs, 100), (std::vector<std::vector<std::size_t>>{{0, 1}, {2}, {3}}));
  EXPECT_TRUE(bottom_level_batches({}, 100).empty());
  // A build that does not fit even alone cannot be batched, so 101 against 100 stops the program,
  // and the message names the size required.
  const std::vector<std::uint64_t> too_big{101};
  EXPECT_DEATH(bottom_level_batches(too_big, 100),
               "The scratch buffer is too small to accommodate a build of some BLASes. Ensure the scratch buffer is "
               "at least 101 bytes");
}

// Bands cut the last dimension with more than one group into whole slices of
// at most the budget, one slice when a slice alone is larger; a dispatch
// within the budget stays one band.
TEST(DispatchBanding, CutsTheLastLongDimensionIntoBandsWithinTheBudget) {
  using Groups = std::array<std::uint32_t, 3>;
  // A band is written as its first group followed by its group counts, in x, y, z order.
  struct Case {
    Groups groups;
    std::uint64_t budget;
    std::vector<DispatchBand> bands;
  };
  // In the first case a row is 8 groups, so 32 / 8 gives 4 rows per band and 10 rows split into 4,
  // 4 and 2. For 4x4x3 a slice is 16 and only one fits into 20. For 50x2 a row alone exceeds 32,
  // so each band still gets one row. The 4x4 case uses its budget of 16 exactly and stays whole.
  const std::vector<Case> cases{
      {{8, 10, 1}, 32, {{{0, 0, 0}, {8, 4, 1}}, {{0, 4, 0}, {8, 4, 1}}, {{0, 8, 0}, {8, 2, 1}}}},
      {{10, 1, 1}, 4, {{{0, 0, 0}, {4, 1, 1}}, {{4, 0, 0}, {4, 1, 1}}, {{8, 0, 0}, {2, 1, 1}}}},
      {{4, 4, 3}, 20, {{{0, 0, 0}, {4, 4, 1}}, {{0, 0, 1}, {4, 4, 1}}, {{0, 0, 2}, {4, 4, 1}}}},
      {{50, 2, 1}, 32, {{{0, 0, 0}, {50, 1, 1}}, {{0, 1, 0}, {50, 1, 1}}}},
      {{4, 4, 1}, 16, {{{0, 0, 0}, {4, 4, 1}}}},
      {{1, 1, 1}, 16, {{{0, 0, 0}, {1, 1, 1}}}},
  };
  // The group counts are added to the message because the cases have no names.
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch_bands(c.groups, c.budget), c.bands) << c.groups[0] << "x" << c.groups[1] << "x" << c.groups[2];
  }
}

}  // namespace
}  // namespace tavik_render_graph
