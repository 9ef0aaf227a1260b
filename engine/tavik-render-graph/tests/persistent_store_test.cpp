/*
 * Drives the persistent store through whole simulated frames and checks what it keeps, hands back,
 * pools and frees. The store moves in a circle: a test moves it into a RenderGraph, compiling
 * moves the graph into a CompiledRenderGraph, and run_frame plays the resource side of execution
 * and returns the store for the next frame. Other tests call the store directly and use
 * release_frame to mark the end of a frame. GPU progress is simulated by setting the completed
 * value of the fake device's fence.
 */
#include "tavik_render_graph/persistent_store.hpp"

#include <gtest/gtest.h>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/materialise.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {
namespace {

using backend::TextureFormat;
using testing::TestBuffer;
using testing::TestDevice;

// What execution does with a compiled graph's resources, without recording:
// materialise each group's creation list, pool transients after their last
// use, store persistent outputs, then end the frame.
RenderGraphPersistentStore run_frame(CompiledRenderGraph compiled, TestDevice& device) {
  // A reference into compiled, so everything done below lands in the same store that is moved out
  // at the end.
  RenderGraphPersistentStore& store = compiled.store;
  ResourceTable retrieved(compiled.resource_counter->load());
  // Runs before the first creation, so whatever it puts in the pool can already back a resource
  // made in this frame.
  store.pool_untaken_persistent();
  std::set<std::uint32_t> outliving;
  // Persistent outputs have to stay in the table until they are inserted below; pooling one at its
  // last use would leave an empty optional to dereference there.
  for (const auto& [handle, index] : compiled.persistent_outputs) outliving.insert(index);
  for (PassGroup& group : compiled.pass_groups) {
    for (auto& [index, entry] : group.resources_to_create) {
      MaterialisedResource made = materialise_resource(std::move(entry), device, store, retrieved);
      retrieved[index] = {std::move(made.resource), made.owned_elsewhere};
    }
    for (const std::uint32_t index : group.resources_to_free) {
      // An object owned elsewhere must not enter the pool, because a later taker would share it
      // with its owner. An index with no resource has nothing to return.
      if (outliving.contains(index) || retrieved[index].owned_elsewhere || !retrieved[index].resource) continue;
      store.return_to_pool(std::move(*retrieved[index].resource));
      // Moving from the value leaves the optional engaged, so without the reset the table would
      // still claim a resource when release_frame receives it.
      retrieved[index].resource.reset();
    }
  }
  // Passed as an lvalue, so the table keeps its own entry for release_frame, which comes last.
  for (const auto& [handle, index] : compiled.persistent_outputs) store.insert(handle, *retrieved[index].resource);
  store.release_frame(retrieved);
  // The explicit move is needed because a member of a by-value parameter is not moved implicitly
  // on return.
  return std::move(compiled.store);
}

class PersistentTest : public ::testing::Test {
 protected:
  TestDevice device;
  // Declared after device because it is constructed from it; the reverse destruction order also
  // ends the store before its device.
  RenderGraphPersistentStore store{device};
};

// A previous texture is expected only when the stored one matches this frame's size. Frame 0 has
// nothing stored, frames 1 and 2 find 16 wide again, frame 3 asks for 32 while 16 is stored and
// starts over, and frame 4 finds the 32 wide texture from frame 3.
TEST_F(PersistentTest, HistoryIsCarriedAcrossFramesAndRestartsWhenTheSizeChanges) {
  const RenderGraphPersistentHandle handle = store.allocate_persistent_handles(1)[0];
  const std::uint32_t widths[] = {16, 16, 16, 32, 32};
  const bool expect_previous[] = {false, true, true, false, true};
  // Used for identity only and not dereferenced. It is still null in frame 0, where no previous
  // texture exists to compare it with.
  const backend::Texture* carried = nullptr;
  for (std::size_t frame = 0; frame < std::size(widths); ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    // The fixture's store is moved from here until run_frame's result is assigned back to it.
    RenderGraph graph(std::move(store));
    const TextureDesc desc = TextureDesc::simple(TextureDimension::d2(widths[frame], 8), TextureFormat::R16g16Sfloat);
    auto [current, previous] = graph.persistent_texture_with_history(handle, "Shading Normal", desc);
    EXPECT_EQ(current.name.view(), "Current Shading Normal");
    ASSERT_EQ(previous.has_value(), expect_previous[frame]);
    if (previous) {
      EXPECT_EQ(previous->name.view(), "Previous Shading Normal");
      const auto& entry = std::get<PersistentEntry>(*graph.resources()[previous->handle.index()]);
      // Last frame's current texture is this frame's previous one.
      EXPECT_EQ(std::get<std::shared_ptr<backend::Texture>>(entry.resource).get(), carried);
      // The history's reader feeds the history's writer, as a purge pass feeds
      // the list that becomes next frame's history.
      RenderGraphBuffer between = graph.create_buffer("between", 4, {});
      PassBuilder(graph, "use history").read(*previous).write(between).dispatch(nullptr, 1, 1, 1);
      PassBuilder(graph, "write history").read(between).write(current).dispatch(nullptr, 1, 1, 1);
    } else {
      PassBuilder(graph, "fill").write(current).dispatch(nullptr, 1, 1, 1);
    }
    CompiledRenderGraph compiled = compile_handle_agnostic(std::move(graph), {}, nullptr);
    store = run_frame(std::move(compiled), device);
    // Taken out only to learn the object's address, then inserted again under the same handle so
    // the next frame's graph finds its history.
    auto stored = store.take_persistent(handle);
    ASSERT_TRUE(stored.has_value());
    carried = std::get<std::shared_ptr<backend::Texture>>(*stored).get();
    store.insert(handle, *stored);
  }
}

// Frame 0 has nothing to reuse, frame 1 asks for the same 64 bytes and gets the buffer back, and
// frame 2 asks for 128 bytes, which the stored 64 byte buffer does not match.
TEST_F(PersistentTest, ReusedFlagSaysWhetherLastFramesObjectCameBack) {
  const RenderGraphPersistentHandle handle = store.allocate_persistent_handles(1)[0];
  const std::uint64_t sizes[] = {64, 64, 128};
  const bool reused_expected[] = {false, true, false};
  for (std::size_t frame = 0; frame < 3; ++frame) {
    RenderGraph graph(std::move(store));
    auto [buffer, reused] = graph.persistent_buffer(handle, "Accumulation", sizes[frame],
                                                    backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage);
    EXPECT_EQ(reused, reused_expected[frame]) << "frame " << frame;
    PassBuilder(graph, "accumulate").write(buffer).dispatch(nullptr, 1, 1, 1);
    store = run_frame(compile_handle_agnostic(std::move(graph), {}, nullptr), device);
  }
}

// A graph starting over (a cut) is handed nothing of the frames before it, as
// in the first frame; the frame after it carries on from what it made.
TEST_F(PersistentTest, AGraphStartingOverIsHandedNoResourceOfTheFramesBefore) {
  const std::vector<RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(2);
  const bool starts_over[] = {false, false, true, false};
  const bool kept_expected[] = {false, true, false, true};
  // The texture description and the buffer size stay the same in every frame, so the loss in frame
  // 2 can only come from starting over. Frame 3 then shows that what frame 2 made was stored as
  // usual.
  const TextureDesc desc = TextureDesc::simple(TextureDimension::d2(16, 8), TextureFormat::R16g16Sfloat);
  for (std::size_t frame = 0; frame < std::size(starts_over); ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    RenderGraph graph =
        starts_over[frame] ? RenderGraph::new_starting_over(std::move(store)) : RenderGraph(std::move(store));
    auto [buffer, reused] = graph.persistent_buffer(handles[0], "Accumulation", 64, backend::MemoryLocation::GpuOnly,
                                                    backend::BufferUsage::Storage);
    auto [current, previous] = graph.persistent_texture_with_history(handles[1], "Shading Normal", desc);
    EXPECT_EQ(reused, kept_expected[frame]);
    EXPECT_EQ(previous.has_value(), kept_expected[frame]);
    PassBuilder(graph, "accumulate").write(buffer).write(current).dispatch(nullptr, 1, 1, 1);
    store = run_frame(compile_handle_agnostic(std::move(graph), {}, nullptr), device);
  }
}

// The pairing is one to one in both directions: a resource cannot go under two handles, nor a
// handle to two resources. Each death statement runs in a child process, so the graph here keeps
// only the first marking, {1} on b, and that is what the second statement collides with.
TEST_F(PersistentTest, MarkingTwiceStops) {
  RenderGraph graph(std::move(store));
  RenderGraphBuffer b = graph.create_buffer("b", 4, {});
  graph.mark_persistent_output({1}, b.handle.index());
  EXPECT_DEATH(graph.mark_persistent_output({2}, b.handle.index()),
               "mark_persistent_output called twice on the same resource.");
  RenderGraphBuffer c = graph.create_buffer("c", 4, {});
  EXPECT_DEATH(graph.mark_persistent_output({1}, c.handle.index()),
               "mark_persistent_output called twice on the same RenderGraphPersistentHandle.");
}

// The pool has two generations. The first release_frame ages the current one and the second drops
// it, so an unused object survives one frame end but not two.
TEST_F(PersistentTest, PoolsAreLastInFirstOutAndReleaseAtTheSecondFrameEnd) {
  const backend::BufferCreateDesc desc{};
  auto first = std::make_shared<TestBuffer>("first", 256, desc);
  auto second = std::make_shared<TestBuffer>("second", 256, desc);
  std::weak_ptr<TestBuffer> first_alive = first;
  store.return_buffer_to_pool(first);
  store.return_buffer_to_pool(second);
  // Leaves the pool as the only strong owner, so first_alive expires exactly when the pool lets
  // go.
  first.reset();
  EXPECT_EQ(store.take_buffer_from_pool(256, desc.location, desc.usage).get(), second.get());
  // The 256 byte first is still pooled here, yet a request for 999 bytes gets nothing.
  EXPECT_EQ(store.take_buffer_from_pool(999, desc.location, desc.usage), nullptr);

  // An empty table, so each release_frame call below does nothing but age the pool.
  ResourceTable nothing;
  store.release_frame(nothing);  // the pool becomes the previous generation
  EXPECT_FALSE(first_alive.expired());
  store.release_frame(nothing);  // the previous generation is released
  EXPECT_TRUE(first_alive.expired());

  // Still taken from the previous generation in between.
  auto third = std::make_shared<TestBuffer>("third", 256, desc);
  store.return_buffer_to_pool(third);
  store.release_frame(nothing);
  EXPECT_EQ(store.take_buffer_from_pool(256, desc.location, desc.usage).get(), third.get());
}

// The toggle is global, so it is set back at the end for the tests that follow. The check is an
// EXPECT, which does not return early, so a failure still reaches that line.
TEST_F(PersistentTest, PoolingOffReusesNothing) {
  kResourcePooling.set(false);
  store.return_buffer_to_pool(std::make_shared<TestBuffer>("b", 16, backend::BufferCreateDesc{}));
  EXPECT_EQ(store.take_buffer_from_pool(16, backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage), nullptr);
  kResourcePooling.set(true);
}

TEST_F(PersistentTest, TransientBuffersReuseAPooledObjectUnderTheirNewName) {
  RenderGraph graph(std::move(store));
  auto pooled = std::make_shared<TestBuffer>("old name", 64, backend::BufferCreateDesc{});
  // Pooled through the graph because the store has already been moved into it.
  graph.store().return_buffer_to_pool(pooled);
  ResourceTable retrieved;
  // Size and description decide the match and the old name plays no part; the object is renamed
  // for its new use.
  auto made = materialise_resource(TransientBuffer{{}, 64, "new name"}, device, graph.store(), retrieved);
  EXPECT_EQ(std::get<0>(made.resource).get(), pooled.get());
  EXPECT_EQ(pooled->name(), "new name");
  // One byte more than the pooled object, which has also been handed out already, so a new buffer
  // is made.
  auto fresh = materialise_resource(TransientBuffer{{}, 65, "other"}, device, graph.store(), retrieved);
  EXPECT_NE(std::get<0>(fresh.resource).get(), pooled.get());
}

// A buffer made with data is written again in place once the GPU has
// finished the frame that last used it, while nobody else holds it and its
// description matches; memory the host cannot see is made anew.
TEST_F(PersistentTest, BuffersWithDataAreRewrittenInPlaceOnceTheirFramesAreDone) {
  const std::vector<std::byte> first(16, std::byte{1});
  const std::vector<std::byte> second(16, std::byte{2});
  const backend::BufferCreateDesc storage{backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage};
  struct Case {
    const char* what;
    bool host_visible;
    bool gpu_done;
    bool held;
    backend::BufferCreateDesc desc;
    std::size_t size;
    bool reused;
  };
  // The first row meets every condition for reuse, and each later row breaks exactly one of them,
  // so a failure points at the condition in its text.
  const Case cases[] = {
      {"the same description after its frame", true, true, false, storage, 16, true},
      {"while the GPU may still read it", true, false, false, storage, 16, false},
      {"while someone else holds it", true, true, true, storage, 16, false},
      {"another size", true, true, false, storage, 8, false},
      {"another usage",
       true,
       true,
       false,
       {backend::MemoryLocation::GpuOnly, backend::BufferUsage::IndirectArgs},
       16,
       false},
      {"memory the host cannot see", false, true, false, storage, 16, false},
  };
  for (const Case& c : cases) {
    // A new device and store for each case, so created_buffers counts only this case's buffers and
    // the fence starts afresh.
    TestDevice frames_device;
    frames_device.host_visible_data = c.host_visible;
    RenderGraphPersistentStore frames{frames_device};
    std::shared_ptr<backend::Buffer> made = frames.buffer_with_data(frames_device, "constants", storage, first);
    // Weak, because a strong reference kept here would itself count as someone else holding the
    // buffer.
    const std::weak_ptr<backend::Buffer> first_object = made;
    std::shared_ptr<backend::Buffer> holder = c.held ? made : nullptr;
    // Drops the test's own reference; only holder, in the case that asks for it, still keeps the
    // buffer in use from outside.
    made.reset();
    ResourceTable nothing;
    frames.release_frame(nothing);
    // A completed value of 1 covers the frame just ended, while 0 leaves it in flight.
    frames_device.fence->completed = c.gpu_done ? 1 : 0;
    const std::span<const std::byte> bytes = std::span(second).first(c.size);
    const std::shared_ptr<backend::Buffer> again = frames.buffer_with_data(frames_device, "again", c.desc, bytes);
    // If the first buffer is already gone, lock gives null, which differs from the new buffer, so
    // the comparison also holds for cases without reuse.
    EXPECT_EQ(again == first_object.lock(), c.reused) << c.what;
    EXPECT_EQ(frames_device.created_buffers.size(), c.reused ? 1u : 2u) << c.what;
    if (c.reused) {
      const std::span<std::byte> contents = again->mapped_contents_unchecked();
      EXPECT_EQ(std::vector<std::byte>(contents.begin(), contents.end()), second) << c.what;
      EXPECT_EQ(again->name(), "again") << c.what;
    }
  }
}

// Readback 4 is submitted with fence value 10. At 9 it is not ready, at 10 it is, so reaching the
// value is enough. Once taken, try_take_readback answers with an empty result, whereas
// take_readback treats the same request as an error and stops the process.
TEST_F(PersistentTest, ReadbacksAreTakenOnceTheFenceHasPassed) {
  store.record_submitted_readback(4, {}, 10);
  device.fence->completed = 9;
  EXPECT_FALSE(store.take_readback(4).has_value());
  device.fence->completed = 10;
  EXPECT_TRUE(store.take_readback(4).has_value());
  EXPECT_FALSE(store.try_take_readback(4).has_value());
  EXPECT_DEATH(store.take_readback(4),
               "Attempting to take a readback that either has already been taken, or has not been submitted.");
}

// The first frame's entry asks for the buffer to be built; after the result is written back to the
// static resource, the next frame's entry carries the finished object instead.
TEST_F(PersistentTest, StaticBuffersAreBuiltOnceThenSharedAndFreedWhenDropped) {
  const std::uint32_t words[] = {1, 2, 3, 4};
  auto table = store.create_static_buffer<std::uint32_t>("Kernel", backend::MemoryLocation::GpuOnly,
                                                         backend::BufferUsage::Storage, words);
  std::shared_ptr<backend::Buffer> built;
  for (int frame = 0; frame < 2; ++frame) {
    RenderGraph graph(std::move(store));
    const MutRenderGraphHandle& cell = graph.static_resource_handle(table->static_handle);
    // Asking twice within a graph must give the very same cell, not a second registration.
    EXPECT_EQ(&graph.static_resource_handle(table->static_handle), &cell);
    CompiledRenderGraph compiled = compile_handle_agnostic(std::move(graph), {}, nullptr);
    // No pass uses the buffer, so it turns up among the unscheduled roots, and one entry confirms
    // that the two lookups added it once.
    ASSERT_EQ(compiled.unscheduled_roots.size(), 1u);
    ResourceEntry entry = std::move(compiled.unscheduled_roots[0].second);
    // The position in the ResourceEntry variant tells the two states apart: 1 while it is still to
    // be built, 8 once it exists. The size in the label below is four words of 4 bytes, 16.
    EXPECT_EQ(entry.index(), frame == 0 ? 1u : 8u);
    if (frame == 1) {
      EXPECT_EQ(debug_label(entry), "Kernel (static) - Size: 16 bytes");
    }
    auto made = materialise_resource(std::move(entry), device, compiled.store, {});
    if (frame == 0) {
      built = std::get<0>(made.resource);
      *compiled.store.static_resources().get(table->static_handle) = made.resource;
    } else {
      EXPECT_EQ(std::get<0>(made.resource).get(), built.get());
    }
    store = std::move(compiled.store);
  }
  // The test's own reference and the table are dropped first; the frame end must then release what
  // the store still held.
  std::weak_ptr<backend::Buffer> alive = built;
  built.reset();
  table.reset();
  ResourceTable nothing;
  store.release_frame(nothing);
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace tavik_render_graph
