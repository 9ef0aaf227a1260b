/*
 * Checks what a pass builder leaves in the graph's pass list without executing anything. Each test
 * makes a graph on a fake device, creates resources, chains builder calls up to a closing call
 * such as dispatch or draw, and then inspects the newest pass record. The thread through the tests
 * is the handle, a pair of resource index and version: a read records the current version, while a
 * write records the current version and then advances the caller's handle. Call order within a
 * chain therefore matters. Broken preconditions are expected to end the process, so they run as
 * death tests in a child process and leave the parent's graph untouched.
 */
#include "tavik_render_graph/pass_builders.hpp"

#include <gtest/gtest.h>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {
namespace {

using backend::TextureFormat;
using backend::TextureUsage;
using testing::TestDevice;

class PassBuilderTest : public ::testing::Test {
 protected:
  // Builds a new persistent store for every call, so resource indices and versions start from zero
  // in each graph even though the device is shared within a test.
  RenderGraph graph() { return RenderGraph(RenderGraphPersistentStore(device)); }
  RenderGraphTexture target(RenderGraph& g, const char* name = "target") {
    return g.create_texture(name, TextureDesc::simple(TextureDimension::d2(4, 4), TextureFormat::R8g8b8a8Unorm));
  }
  TestDevice device;
};

// std::get throws when the binding holds another alternative, so a wrong binding kind fails the
// test instead of being misread. The result refers into the binding and must not outlive its
// record.
template <class Variant>
const auto& as(const Binding& binding) {
  return std::get<Variant>(binding);
}

// The filler resources and passes push the indices away from zero, so that a mix-up between
// resource index, version and pass index shows. T gets index 3 after three fillers, the fourth
// filler takes 4, and B gets 5.
TEST_F(PassBuilderTest, WorkedExampleRecordsReadsWritesBindingsIndexAndVersions) {
  RenderGraph g = graph();
  for (int i = 0; i < 3; ++i) g.create_buffer("filler", 4, {});
  RenderGraphTexture t = target(g, "T");  // index 3
  PassBuilder(g, "bump T").write(t).dispatch(nullptr, 1, 1, 1);
  g.create_buffer("filler", 4, {});
  RenderGraphBuffer b = g.create_buffer("B", 64, {});  // index 5
  // With the pass that bumps T, these three make four passes, so the example pass below is
  // expected at pass_index 4.
  for (int i = 0; i < 3; ++i) PassBuilder(g, "filler").dispatch(nullptr, 1, 1, 1);
  ASSERT_EQ(g.passes().size(), 4u);
  ASSERT_EQ(t.handle.current(), (RenderGraphHandle{3, 1}));

  // A null pipeline is enough, because the tests only record passes and do not run them.
  const auto pipeline = std::shared_ptr<backend::Pipeline>();
  PassBuilder(g, "example").read(t).write(b).push_constants({7}).dispatch(pipeline, 8, 8, 1);

  const PassRecord& record = g.passes().back();
  EXPECT_EQ(record.reads, (std::vector<RenderGraphHandle>{{3, 1}}));
  // The write is recorded at the version before the bump, {5, 0}, and b itself ends at {5, 1}. T
  // was only read, so it stays at {3, 1}.
  EXPECT_EQ(record.writes, (std::vector<RenderGraphHandle>{{5, 0}}));
  ASSERT_EQ(record.bindings.size(), 2u);
  EXPECT_EQ(as<binding::Read>(record.bindings[0]).handle, (RenderGraphHandle{3, 1}));
  EXPECT_EQ(as<binding::ReadWrite>(record.bindings[1]).handle, (RenderGraphHandle{5, 0}));
  EXPECT_EQ(std::vector<std::uint32_t>(record.push_constants.words().begin(), record.push_constants.words().end()),
            std::vector<std::uint32_t>{7});
  const auto& dispatch = std::get<pass_kind::Dispatch>(record.kind);
  EXPECT_EQ(std::tie(dispatch.x, dispatch.y, dispatch.z), std::make_tuple(8u, 8u, 1u));
  EXPECT_EQ(record.pass_index, 4u);
  EXPECT_EQ(b.handle.current(), (RenderGraphHandle{5, 1}));
  EXPECT_EQ(t.handle.current(), (RenderGraphHandle{3, 1}));
}

TEST_F(PassBuilderTest, RepeatedWritesAndReadAfterWriteSeeEachBump) {
  RenderGraph g = graph();
  RenderGraphBuffer b = g.create_buffer("B", 16, {});
  // Each call sees the result of the one before it: the writes record versions 0 and 1, and the
  // read that follows records version 2. Moving the read to the front would make it record version
  // 0.
  PassBuilder(g, "twice").write(b).write(b).read(b).dispatch(nullptr, 1, 1, 1);
  const PassRecord& record = g.passes().back();
  EXPECT_EQ(record.writes, (std::vector<RenderGraphHandle>{{0, 0}, {0, 1}}));
  EXPECT_EQ(record.reads, (std::vector<RenderGraphHandle>{{0, 2}}));
  EXPECT_EQ(as<binding::ReadWrite>(record.bindings[1]).handle, (RenderGraphHandle{0, 1}));
}

TEST_F(PassBuilderTest, TextureMipsBindEachLevelAndWriteOnce) {
  RenderGraph g = graph();
  RenderGraphTexture t = target(g);
  const std::uint64_t mips[] = {0, 1, 2};
  // Three mips give three bindings but one write record and one version step, since versions
  // belong to the whole texture and not to a level. An empty run of zero slots adds no binding, so
  // the count stays at 3.
  PassBuilder(g, "mips").write_texture_mips(t, mips).bind_empty_n(0).dispatch(nullptr, 1, 1, 1);
  const PassRecord& record = g.passes().back();
  ASSERT_EQ(record.bindings.size(), 3u);
  for (std::uint64_t mip = 0; mip < 3; ++mip) EXPECT_EQ(as<binding::ReadWriteMip>(record.bindings[mip]).mip_level, mip);
  EXPECT_EQ(record.writes.size(), 1u);
  EXPECT_EQ(t.handle.current().version, 1u);
}

TEST_F(PassBuilderTest, PushConstantsKeepTheLastListOfAtMostSix) {
  RenderGraph g = graph();
  // A second list replaces the first instead of extending it, so only the 9 remains. Six values
  // are accepted, which is the upper limit.
  PassBuilder(g, "six").push_constants({1, 2, 3, 4, 5, 6}).push_constants({9}).dispatch(nullptr, 1, 1, 1);
  EXPECT_EQ(g.passes().back().push_constants.words().size(), 1u);
  EXPECT_EQ(g.passes().back().push_constants.words()[0], 9u);
  // The length is checked as soon as the list is given; no dispatch is needed to trigger it.
  EXPECT_DEATH(PassBuilder(g, "seven").push_constants({1, 2, 3, 4, 5, 6, 7}),
               "assertion failed: values.len\\(\\) <= NUM_EXPOSED_PUSH_CONSTANTS");
}

TEST_F(PassBuilderTest, RasterPreconditionsStopTheProgram) {
  RenderGraph g = graph();
  std::vector<RenderGraphTexture> targets;
  // Nine targets are created: eight to reach the limit and one to exceed it.
  for (int i = 0; i < 9; ++i) targets.push_back(target(g));
  auto eight = PassBuilder(g, "eight").into_render_pass();
  // The builder is consumed by each call and handed back, so the result has to be assigned to the
  // variable again before the next target is added.
  for (int i = 0; i < 8; ++i)
    eight = std::move(eight).render_target(targets[i], backend::LoadOp::Clear, backend::StoreOp::Store);
  EXPECT_EQ(eight.raster().render_targets.size(), 8u);
  // The move takes place in the child process only.
  EXPECT_DEATH(std::move(eight).render_target(targets[8], backend::LoadOp::Clear, backend::StoreOp::Store),
               "Cannot have more than 8 render targets");

  // A phantom attachment supplies the area of a pass that has no real attachments, so adding a
  // colour or depth attachment after it is refused.
  EXPECT_DEATH(PassBuilder(g, "phantom")
                   .into_render_pass()
                   .phantom_attachment(4, 4)
                   .render_target(targets[0], backend::LoadOp::Load, backend::StoreOp::Store),
               "Must not have a phantom attachment if assigning a render target attachment");
  EXPECT_DEATH(PassBuilder(g, "phantom")
                   .into_render_pass()
                   .phantom_attachment(4, 4)
                   .depth_stencil(targets[0], backend::LoadOp::Load, backend::StoreOp::Store, 0, backend::LoadOp::Load,
                                  backend::StoreOp::Store),
               "Must not have a phantom attachment if assigning a depth-stencil attachment");
  // The second assignment is refused even though it repeats the first one exactly.
  EXPECT_DEATH(PassBuilder(g, "depth twice")
                   .into_render_pass()
                   .depth_stencil(targets[0], backend::LoadOp::Load, backend::StoreOp::Store, 0, backend::LoadOp::Load,
                                  backend::StoreOp::Store)
                   .depth_stencil(targets[0], backend::LoadOp::Load, backend::StoreOp::Store, 0, backend::LoadOp::Load,
                                  backend::StoreOp::Store),
               "depth-stencil attachment is already assigned");

  // Only a phantom area and bindings: a valid raster pass.
  PassBuilder(g, "phantom only").into_render_pass().phantom_attachment(4, 4).write(targets[1]).draw(nullptr, 3, 1);
  EXPECT_TRUE(std::get<pass_kind::Draw>(g.passes().back().kind).raster.phantom.has_value());
}

// A depth attachment is a read of the pass only when both aspects are loaded
// and neither is stored; anything else may change it and makes a new version.
TEST_F(PassBuilderTest, DepthAttachmentLoadedAndNotStoredIsARead) {
  using backend::LoadOp;
  using backend::StoreOp;
  // One combination of load and store operations, with the expected classification in read_only;
  // what labels the case in failure output.
  struct Case {
    const char* what;
    LoadOp depth_load;
    StoreOp depth_store;
    LoadOp stencil_load;
    StoreOp stencil_store;
    bool read_only;
  };
  // The first row is the only read. Each later row changes a single operation from it, so a
  // failure points at the operation that was misjudged. The stencil operations count even though
  // D32Float has no stencil aspect.
  const Case cases[] = {
      {"loaded, nothing stored", LoadOp::Load, StoreOp::None, LoadOp::Load, StoreOp::None, true},
      {"loaded and stored", LoadOp::Load, StoreOp::Store, LoadOp::Load, StoreOp::None, false},
      {"loaded and discarded", LoadOp::Load, StoreOp::Discard, LoadOp::Load, StoreOp::None, false},
      {"cleared, nothing stored", LoadOp::Clear, StoreOp::None, LoadOp::Load, StoreOp::None, false},
      {"stencil stored", LoadOp::Load, StoreOp::None, LoadOp::Load, StoreOp::Store, false},
      {"stencil discarded on load", LoadOp::Load, StoreOp::None, LoadOp::Discard, StoreOp::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderGraph g = graph();
    RenderGraphTexture depth = g.create_texture(
        "depth", TextureDesc::create(TextureDimension::d2(4, 4), TextureFormat::D32Float, TextureUsage::DEPTH));
    // Has to be captured before the pass is built, because a writing attachment advances the
    // handle inside depth.
    const RenderGraphHandle before = depth.handle.current();
    PassBuilder(g, "depth pass")
        .into_render_pass()
        .depth_stencil(depth, c.depth_load, c.depth_store, 0, c.stencil_load, c.stencil_store)
        .draw(nullptr, 3, 1);
    const PassRecord& record = g.passes().back();
    // The handle from before the pass must appear in exactly one of the two lists. A read keeps
    // version 0, while a write is recorded at version 0 and leaves the texture at version 1.
    const std::vector<RenderGraphHandle> touched{before};
    EXPECT_EQ(record.reads, c.read_only ? touched : std::vector<RenderGraphHandle>{});
    EXPECT_EQ(record.writes, c.read_only ? std::vector<RenderGraphHandle>{} : touched);
    EXPECT_EQ(depth.handle.current().version, before.version + (c.read_only ? 0u : 1u));
    const auto& attachment = *std::get<pass_kind::Draw>(record.kind).raster.depth_stencil;
    EXPECT_EQ(attachment.depth_store_op, c.depth_store);
    EXPECT_EQ(attachment.stencil_store_op, c.stencil_store);
  }
}

TEST_F(PassBuilderTest, ClearTextureNeedsAnAttachmentUsage) {
  RenderGraph g = graph();
  RenderGraphTexture rt = g.create_texture(
      "rt", TextureDesc::create(TextureDimension::d2(4, 4), TextureFormat::R8g8b8a8Unorm, TextureUsage::RENDER_TARGET));
  // A clear counts as a write, so the handle moves to version 1. The storage texture below lacks
  // an attachment usage and is refused.
  PassBuilder(g, "clear").clear_texture(rt);
  EXPECT_EQ(rt.handle.current().version, 1u);
  RenderGraphTexture storage =
      g.create_texture("s", TextureDesc::storage(TextureDimension::d2(4, 4), TextureFormat::R8g8b8a8Unorm));
  EXPECT_DEATH(PassBuilder(g, "clear").clear_texture(storage),
               "Trying to clear a texture that is not used as a Render, Depth or Stencil target.");
}

// One input list for the optional-list test. A false entry in present becomes a null pointer, and
// dies marks a list longer than the capacity.
struct ListCase {
  const char* name;
  std::vector<bool> present;  // one entry per item
  bool dies;
};

// An optional list takes up kCapacity binding slots however many items it holds, so the slot
// numbers of whatever is bound after it do not depend on the list's length.
TEST_F(PassBuilderTest, OptionalListsAlwaysFillTheirCapacity) {
  constexpr std::size_t kCapacity = 8;
  const ListCase cases[] = {
      {"present, absent, present", {true, false, true}, false},
      {"empty", {}, false},
      {"exactly full", std::vector<bool>(kCapacity, true), false},
      {"one too many", std::vector<bool>(kCapacity + 1, true), true},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderGraph g = graph();
    RenderGraphBuffer buffer = g.create_buffer("item", 4, {});
    std::vector<const RenderGraphBuffer*> items;
    for (bool present : c.present) items.push_back(present ? &buffer : nullptr);
    if (c.dies) {
      EXPECT_DEATH(
          PassBuilder(g, "list").read_optional_list<kCapacity>(std::span<const RenderGraphBuffer* const>(items)),
          "More resources bound than the limit allows.");
      continue;
    }
    // The leading empty binding occupies slot 0, which shifts the list to slots 1 to 8 and shows
    // that it starts where the previous binding ended.
    PassBuilder(g, "list")
        .bind_empty()
        .read_optional_list<kCapacity>(std::span<const RenderGraphBuffer* const>(items))
        .dispatch(nullptr, 1, 1, 1);
    const PassRecord& record = g.passes().back();
    ASSERT_EQ(record.bindings.size(), 1 + kCapacity);
    std::size_t reads = 0;
    // For {true, false, true}, slots 0 and 2 of the list are reads; slot 1 and the unused slots 3
    // to 7 are not.
    for (std::size_t slot = 0; slot < kCapacity; ++slot) {
      const bool is_read = std::holds_alternative<binding::Read>(record.bindings[1 + slot]);
      EXPECT_EQ(is_read, slot < c.present.size() && c.present[slot]) << "slot " << slot;
      reads += is_read;
    }
    // The same buffer listed twice gives two read entries; repeated reads are not merged.
    EXPECT_EQ(record.reads.size(), reads);
  }
}

TEST_F(PassBuilderTest, ConstantBuffersAreDistinctDataBuffersReadByThePass) {
  RenderGraph g = graph();
  struct Value {
    std::uint32_t words[4];
  };
  // Both values have identical contents, yet each call must create a buffer of its own. The
  // buffers take the name of the pass and are registered as its reads.
  PassBuilder(g, "constants").constant_buffer(Value{}).constant_buffer(Value{}).dispatch(nullptr, 1, 1, 1);
  const PassRecord& record = g.passes().back();
  ASSERT_EQ(record.reads.size(), 2u);
  EXPECT_NE(record.reads[0].index, record.reads[1].index);
  for (const RenderGraphHandle& read : record.reads) {
    const auto& entry = std::get<BufferWithData>(*g.resources()[read.index]);
    EXPECT_EQ(entry.name.view(), "constants");
    EXPECT_EQ(entry.contents->size(), sizeof(Value));
    EXPECT_EQ(entry.desc.location, backend::MemoryLocation::CpuToGpu);
  }
}

// The toggles are global and take effect when a resource is created, so each is set around a
// single creation and reset at once. Otherwise later resources, also those of other tests, would
// gain extra passes.
TEST_F(PassBuilderTest, DefaultInitialisationPassesFollowTheirToggles) {
  RenderGraph g = graph();
  g.create_buffer("plain", 16, {});
  EXPECT_TRUE(g.passes().empty());

  kDefaultBufferFill.set(0xABCDu);
  RenderGraphBuffer filled = g.create_buffer("filled", 16, {});
  kDefaultBufferFill.set(std::nullopt);
  ASSERT_EQ(g.passes().size(), 1u);
  EXPECT_EQ(g.passes()[0].name.view(), "Default Buffer Initialization Pass");
  const auto& clear = std::get<pass_kind::ClearBuffer>(g.passes()[0].kind);
  EXPECT_EQ(clear.value, 0xABCDu);
  // Index 1 because the plain buffer took 0. The pass names version 0, and the caller already
  // receives the handle at version 1, as if it had written the buffer itself.
  EXPECT_EQ(clear.buffer, (RenderGraphHandle{1, 0}));
  EXPECT_EQ(filled.handle.current().version, 1u);
  EXPECT_TRUE(g.passes()[0].bindings.empty());

  kDefaultTextureClear.set(true);
  RenderGraphTexture cleared = target(g);
  kDefaultTextureClear.set(false);
  ASSERT_EQ(g.passes().size(), 2u);
  EXPECT_EQ(g.passes()[1].name.view(), "Default Texture Clear Pass");
  EXPECT_EQ(cleared.handle.current().version, 1u);
}

}  // namespace
}  // namespace tavik_render_graph
