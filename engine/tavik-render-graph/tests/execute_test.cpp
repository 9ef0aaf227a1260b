// Execution of compiled graphs on a fake device: fence values, pooling across
// frames and within one, read-back life, the inspection snapshot, submission
// order and the indirect-draw split.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_render_graph {
namespace {

using ::testing::ElementsAre;
using testing::ExecutionDevice;
using testing::LoggingCommandBuffer;
using testing::LoggingQueue;
using testing::TestPipeline;

// Each test builds a small graph, compiles it and executes it against a fake device, then judges
// the result by the names, log lines and fence values the fakes record. A persistent store is
// moved into a graph, passes through the compiled and executed graph, and comes back from
// `release_store`, so pools, the execution counter and pending read-backs reach the next frame
// through the store a test puts back. The fixture's `run` covers frames that need no queue; tests
// about submission order, pieces or recorded packets call the execute variants themselves. The
// description below is shared so that two buffers of equal size also have equal descriptions,
// which is what lets one take the other's place in the pool.
const backend::BufferCreateDesc kStorage{backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage};

// GoogleTest builds a new fixture for every test, so the device's list of created buffers and its
// fence start afresh and counts in one test don't depend on another.
class ExecutionTest : public ::testing::Test {
 protected:
  // Executes into a command buffer that is gone before the frame is released, as after GPU completion.
  RenderGraphPersistentStore run(CompiledRenderGraph compiled,
                                 const std::function<void(ExecutedRenderGraph&)>& inspect = {},
                                 std::uint64_t* fence_value = nullptr) {
    // Declared outside the inner block so that the result outlives the command buffer, which could
    // otherwise still hold the frame's resources when the store is released.
    std::optional<ExecutionResult> result;
    {
      LoggingCommandBuffer command_buffer;
      // No queue takes part here, so nothing is submitted by this helper. A test that depends on
      // how far the GPU has come sets `device.fence->completed` itself.
      result.emplace(std::move(compiled).execute(device, command_buffer));
    }
    if (fence_value != nullptr) *fence_value = result->signal.value;
    EXPECT_EQ(result->signal.fence, device.fence);
    // Look-ups must happen here, because the next step consumes the executed graph. The check is
    // needed since calling an empty `std::function` throws.
    if (inspect) inspect(result->executed);
    return std::move(result->executed).release_store();
  }

  ExecutionDevice device;
  // Its name, "p", is what the tests see when they list pipelines.
  std::shared_ptr<backend::Pipeline> pipeline = std::make_shared<TestPipeline>("p");
};

TEST_F(ExecutionTest, FenceValuesCountExecutionsFromOne) {
  RenderGraphPersistentStore store(device);
  // The count lives in the store, not the device or graph: ten frames give values 1 to 10 because
  // each iteration hands its returned store to the next.
  for (std::uint64_t frame = 1; frame <= 10; ++frame) {
    RenderGraph graph(std::move(store));
    std::uint64_t value = 0;
    // Assigning the result back is required: the store was moved into the graph above and the next
    // iteration moves from it again.
    store = run(compile(std::move(graph)), {}, &value);
    EXPECT_EQ(value, frame);
  }
  EXPECT_EQ(store.execution_counter(), 10u);
}

TEST_F(ExecutionTest, PooledBufferIsReusedNextFrameAndReleasedAfterTheSecondRelease) {
  RenderGraphPersistentStore store(device);
  // A weak pointer watches the buffer without owning it. A shared one would count as another
  // holder and keep the buffer out of the pool, which is the very thing under test.
  std::weak_ptr<backend::Buffer> first;
  {
    RenderGraph graph(std::move(store));
    RenderGraphBuffer buffer = graph.create_buffer("cleared", 256, kStorage);
    PassBuilder(graph, "clear").clear_buffer(buffer, 1);
    CompiledRenderGraph compiled = compile(std::move(graph), buffer);
    store = run(std::move(compiled), [&](ExecutedRenderGraph& executed) { first = executed.get_buffer(buffer); });
  }
  ASSERT_FALSE(first.expired()) << "an unshared buffer goes to the pool at release";
  {
    RenderGraph graph(std::move(store));
    RenderGraphBuffer buffer = graph.create_buffer("cleared again", 256, kStorage);
    PassBuilder(graph, "clear").clear_buffer(buffer, 2);
    CompiledRenderGraph compiled = compile(std::move(graph), buffer);
    // Comparing with `first.lock()` proves that the second frame got the same object, not merely
    // one of the same description.
    store = run(std::move(compiled),
                [&](ExecutedRenderGraph& executed) { EXPECT_EQ(executed.get_buffer(buffer), first.lock()); });
  }
  // The list covers both frames, so a size of one means that the second frame allocated nothing.
  EXPECT_EQ(device.created_buffers.size(), 1u);

  // Pooled again at the second release; the next release without a taker frees it.
  EXPECT_FALSE(first.expired());
  // An empty graph is still a frame to the pools: it takes nothing from them, but its release ages
  // what they hold.
  store = run(compile(RenderGraph(std::move(store))));
  EXPECT_TRUE(first.expired());
}

// A transient still held at its frame's end (by commands in flight, here by
// the test) is kept out of the pools while held and goes to them at a later
// frame's end once nothing else holds it: a frame after that takes it again.
TEST_F(ExecutionTest, ATransientHeldAtItsFramesEndIsPooledOnceItIsLetGo) {
  RenderGraphPersistentStore store(device);
  // Runs one frame with a single 256-byte buffer. With a non-null `made` the caller keeps a
  // reference past the frame's end, which makes the buffer a held transient; with null nothing
  // outside the frame holds it.
  const auto clear_frame = [&](std::shared_ptr<backend::Buffer>* made) {
    RenderGraph graph(std::move(store));
    RenderGraphBuffer buffer = graph.create_buffer("cleared", 256, kStorage);
    PassBuilder(graph, "clear").clear_buffer(buffer, 1);
    CompiledRenderGraph compiled = compile(std::move(graph), buffer);
    store = run(std::move(compiled), [&](ExecutedRenderGraph& executed) {
      if (made != nullptr) *made = executed.get_buffer(buffer);
    });
  };
  std::shared_ptr<backend::Buffer> held;
  clear_frame(&held);
  std::shared_ptr<backend::Buffer> second;
  // The first buffer is still held, so this frame has to create a second one of the same
  // description.
  clear_frame(&second);
  EXPECT_NE(second, held) << "a held buffer was handed to the next frame";
  EXPECT_EQ(device.created_buffers.size(), 2u);
  // Both references go before the empty frame below, since it is that frame's end that can find
  // the buffers unheld.
  second.reset();
  held.reset();
  store = run(compile(RenderGraph(std::move(store))));  // the first goes to the pool here
  // A third buffer here would raise the count to 3; taking either of the two released ones leaves
  // it at 2.
  clear_frame(nullptr);
  EXPECT_EQ(device.created_buffers.size(), 2u) << "the let-go buffers did not come back to the pool";
}

// A history buffer is freed after its last group. Unshared, a later transient
// of the same description aliases it within the frame; held by someone else,
// it stays out of the pool.
// A pipeline's binding table is made once and kept while a frame among the
// last two traces with it; other records make a table of their own.
TEST_F(ExecutionTest, ABindingTableIsMadeOnceAndKeptWhileFramesTraceWithIt) {
  RenderGraphPersistentStore store(device);
  // Traces one frame with the given hit groups. The miss and ray generation entries stay fixed, so
  // the hit groups alone decide whether two frames ask for the same table.
  const auto trace_frame = [&](std::vector<std::uint32_t> hit_groups) {
    RenderGraph graph(std::move(store));
    RenderGraphBuffer output = graph.create_buffer("traced", 256, kStorage);
    // The name given here ends up in the name of the table's buffer, which is how `tables_made`
    // finds it.
    const MutRenderGraphHandle sbt = graph.import_shared_resource(
        "rays", pipeline, {.hit_group_entries = std::move(hit_groups), .miss_entries = {2}, .ray_generation_entry = 0});
    PassBuilder(graph, "trace").write(output).raytrace(pipeline, sbt, 8, 8, 1);
    store = run(compile(std::move(graph), output));
  };
  const auto tables_made = [&] {
    // The device's list records creations and keeps the name after a buffer is freed, so this
    // number can only grow. A rise means a new table, and a table that was dropped shows up when
    // it has to be made again.
    return std::ranges::count(device.created_buffers, std::string("Shader binding table rays"));
  };
  // Over the seven frames below the count of tables runs 1, 1, 2, 2, 2, 2, 3.
  trace_frame({1});
  trace_frame({1});
  EXPECT_EQ(tables_made(), 1);
  trace_frame({1, 3});
  EXPECT_EQ(tables_made(), 2) << "other hit groups, another table";
  trace_frame({1});
  EXPECT_EQ(tables_made(), 2) << "one frame without it keeps the first table";
  // This frame reuses the table of {1, 3}, which sat out just one frame. Together with the next it
  // leaves {1} unused twice in a row, so the last call has to make that table anew.
  trace_frame({1, 3});
  trace_frame({1, 3});
  trace_frame({1});
  EXPECT_EQ(tables_made(), 3) << "two frames without it let the first table go";
}

// Runs the same two frames twice, with the test's own reference to the history buffer as the sole
// difference: dropped in the first round, kept in the second.
TEST_F(ExecutionTest, FreedResourceIsPooledOnlyWhenNobodyElseHoldsIt) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held" : "unshared");
    // A device and store per round keep buffers pooled in the unshared round from reaching the
    // held one.
    ExecutionDevice frame_device;
    RenderGraphPersistentStore store(frame_device);
    // The same handle is used in both frames. It is what turns the first frame's current buffer
    // into the second frame's previous one.
    const RenderGraphPersistentHandle handle = store.allocate_persistent_handles(1)[0];
    std::shared_ptr<backend::Buffer> history;
    {
      RenderGraph graph(std::move(store));
      auto [current, previous] =
          graph.persistent_buffer_with_history(handle, "acc", 256, kStorage.location, kStorage.usage);
      PassBuilder(graph, "fill").clear_buffer(current, 1);
      CompiledRenderGraph compiled = compile(std::move(graph), current);
      // This block drops the first frame's command buffer and result, so that `history` is the one
      // reference the test itself still keeps.
      LoggingCommandBuffer command_buffer;
      auto result = std::move(compiled).execute(frame_device, command_buffer);
      history = result.executed.get_buffer(current);
      store = std::move(result.executed).release_store();
    }
    // The address is taken before the reference may be dropped. It is used for comparison and
    // never dereferenced, so it does no harm that it doesn't keep the buffer alive.
    const backend::Buffer* history_object = history.get();
    if (!hold) history.reset();

    RenderGraph graph(std::move(store));
    auto [current, previous] =
        graph.persistent_buffer_with_history(handle, "acc", 256, kStorage.location, kStorage.usage);
    // Must stop the test on failure, because `previous` is dereferenced below.
    ASSERT_TRUE(previous);
    // At 16 bytes this buffer can't stand in for the 256-byte history. Its role is to order the
    // passes: X writes it and Y reads it, so Y falls in a later group than X.
    RenderGraphBuffer small = graph.create_buffer("small", 16, kStorage);
    // Matches the history in size and usage, which makes it a candidate for the freed buffer.
    RenderGraphBuffer same_size = graph.create_buffer("same size", 256, kStorage);
    // The history's reader X has the first group to itself; the history is
    // free after it, before W and Y create the current value and "same size",
    // either of which may then take it from the pool.
    PassBuilder(graph, "W").clear_buffer(current, 2);
    PassBuilder(graph, "X").read(*previous).write(small).dispatch(pipeline, 1, 1, 1);
    PassBuilder(graph, "Y").read(small).write(same_size).dispatch(pipeline, 1, 1, 1);
    CompiledRenderGraph compiled = compile(std::move(graph), current, same_size);
    // W is recorded first but has to land in the second group beside Y. If it shared the group
    // with X, the current value would be created while the history was still in use and couldn't
    // take its place.
    ASSERT_EQ(compiled.pass_groups.size(), 2u);
    ASSERT_EQ(compiled.pass_groups[0].passes.size(), 1u);
    EXPECT_EQ(compiled.pass_groups[0].passes[0].name.view(), "X");
    LoggingCommandBuffer command_buffer;
    auto result = std::move(compiled).execute(frame_device, command_buffer);
    const bool aliased = result.executed.get_buffer(same_size).get() == history_object ||
                         result.executed.get_buffer(current).get() == history_object;
    // Unshared, one of the two buffers must sit at the old address. Held, neither may, or a frame
    // would write into a buffer its holder still reads.
    EXPECT_EQ(aliased, !hold);
  }
}

// Three transients of one description with disjoint lifetimes share one object:
// each is pooled after its last group and taken by the next.
TEST_F(ExecutionTest, DisjointTransientsOfOneDescriptionShareOneObject) {
  RenderGraph graph(RenderGraphPersistentStore{device});
  std::vector<RenderGraphBuffer> same;
  std::vector<RenderGraphBuffer> links;
  // The three buffers differ in name alone, so they are interchangeable to the pool.
  for (int i = 0; i < 3; ++i) same.push_back(graph.create_buffer(fmt::format("same {}", i), 256, kStorage));
  // The links serialise the passes: "write 1" reads link 0, which "use 0" wrote, so "same 0" is
  // finished before "same 1" is needed. Without them the three writes would be independent and the
  // lifetimes could overlap.
  for (int i = 0; i < 3; ++i) links.push_back(graph.create_buffer(fmt::format("link {}", i), 16, kStorage));
  for (int i = 0; i < 3; ++i) {
    PassBuilder builder(graph, DebugName(fmt::format("write {}", i)));
    // The builder's steps are called on an rvalue, so a step taken under a condition has to be
    // assigned back before the chain goes on.
    if (i > 0) builder = std::move(builder).read(links[i - 1]);
    std::move(builder).write(same[i]).dispatch(pipeline, 1, 1, 1);
    PassBuilder(graph, DebugName(fmt::format("use {}", i))).read(same[i]).write(links[i]).dispatch(pipeline, 1, 1, 1);
  }
  // Naming the last link is enough, as the chain leads back from it through every pass.
  run(compile(std::move(graph), links[2]), [&](ExecutedRenderGraph& executed) {
    EXPECT_EQ(executed.get_buffer(same[0]), executed.get_buffer(same[1]));
    EXPECT_EQ(executed.get_buffer(same[1]), executed.get_buffer(same[2]));
  });
  // A reused object stays listed under the name it was created with: "same 0" appears once, and
  // "same 2" never does because it took the pooled object.
  EXPECT_EQ(std::count(device.created_buffers.begin(), device.created_buffers.end(), "same 0"), 1);
  EXPECT_EQ(std::count(device.created_buffers.begin(), device.created_buffers.end(), "same 2"), 0);
}

TEST_F(ExecutionTest, ReadbackIdsAreConsecutiveAndNotReadyInTheirOwnFrame) {
  LoggingQueue queue;
  RenderGraphPersistentStore store(device);
  RenderGraph graph(std::move(store));
  RenderGraphBuffer source = graph.create_buffer("source", 64, kStorage);
  PassBuilder(graph, "fill").clear_buffer(source, 9);
  // A request for no resources still gets an id of its own and is answered like any other.
  const std::uint64_t first = graph.enqueue_readback({}, {});
  const std::uint64_t second = graph.enqueue_readback(std::span(&source, 1), {});
  EXPECT_EQ(second, first + 1);
  EXPECT_FALSE(graph.take_readback(second)) << "requested this frame";

  // Submitting, rather than using `run`, signals the frame's fence, so both read-backs are ready
  // for the next graph.
  auto submitted = compile(std::move(graph)).execute_and_submit(device, queue, {});
  RenderGraph next(std::move(submitted.executed).release_store());
  const std::optional<ReadbackContents> empty = next.take_readback(first);
  // An engaged result with empty lists means "finished, nothing asked for", which differs from the
  // empty optional that means "not ready".
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->buffers.empty() && empty->textures.empty());
  const std::optional<ReadbackContents> copied = next.take_readback(second);
  ASSERT_TRUE(copied);
  ASSERT_EQ(copied->buffers.size(), 1u);
  // The source is GPU-only, so the contents arrive in a separate CPU-readable buffer of the same
  // 64 bytes.
  EXPECT_EQ(copied->buffers[0]->desc().location, backend::MemoryLocation::GpuToCpu);
  EXPECT_EQ(copied->buffers[0]->size_in_bytes(), 64u);
}

TEST_F(ExecutionTest, ReadbackWaitsForItsFenceValue) {
  RenderGraphPersistentStore store(device);
  RenderGraph graph(std::move(store));
  RenderGraphBuffer source = graph.create_buffer("source", 64, kStorage);
  PassBuilder(graph, "fill").clear_buffer(source, 9);
  const std::uint64_t id = graph.enqueue_readback(std::span(&source, 1), {});
  // The store is new, so this frame's fence value is 1. Holding the fence at 0 puts the GPU one
  // step behind it.
  device.fence->completed = 0;
  RenderGraph next(run(compile(std::move(graph))));
  // Asking too early doesn't use up the request: the same id is answered below once the fence
  // reaches 1.
  EXPECT_FALSE(next.take_readback(id)) << "the GPU has not reached value 1";
  device.fence->completed = 1;
  EXPECT_TRUE(next.take_readback(id));
}

TEST_F(ExecutionTest, SubmissionChainsLeadingGraphAndTrailingCommandBuffers) {
  LoggingQueue queue;
  ExtraCommandBuffers extra;
  // The fake numbers command buffers by creation: the leading one is cb1, the trailing one cb2,
  // and the graph's own, made during execution, cb3. The expected order 1, 3, 2 therefore follows
  // from their roles and not from when they were created.
  extra.leading.push_back(queue.create_command_buffer());
  extra.trailing.push_back(queue.create_command_buffer());
  RenderGraphPersistentStore store(device);
  auto submitted = compile(RenderGraph(std::move(store))).execute_and_submit(device, queue, {}, std::move(extra));
  // The three go to the queue in a single submission.
  ASSERT_EQ(queue.submissions.size(), 1u);
  EXPECT_THAT(queue.submissions[0], ElementsAre("cb1", "cb3", "cb2"));
  EXPECT_EQ(device.fence->completed, 1u) << "the submission signals the render-graph fence";
}

// Groups 0..3 where groups 1 and 3 hold an indirect draw.
CompiledRenderGraph indirect_groups(RenderGraphPersistentStore store,
                                    const std::shared_ptr<backend::Pipeline>& pipeline) {
  RenderGraph graph(std::move(store));
  // Each later pass loads and stores this one target, so each has to wait for the one before and
  // gets a group to itself.
  RenderGraphTexture target = graph.create_render_target("target", 8, 8, backend::TextureFormat::R8g8b8a8Unorm,
                                                         backend::Msaa::None, backend::ColorClearValue{});
  RenderGraphBuffer indices =
      graph.create_buffer("indices", 64, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::IndexBuffer});
  RenderGraphBuffer args = graph.create_buffer("args", 64, kStorage);
  // The two clears touch different buffers and depend on nothing, so they share group 0. Groups 1
  // to 3 are then "indirect 1", "between" and "indirect 2".
  PassBuilder(graph, "args").clear_buffer(args, 0);
  PassBuilder(graph, "indices").clear_buffer(indices, 0);
  const auto draw = [&](std::string name) {
    IndirectDrawEntry entry;
    entry.pipeline = pipeline;
    // The entry refers to its arguments by handle, apart from the index buffer, which is passed to
    // the draw call itself.
    entry.argument_buffer = args.handle.current();
    PassBuilder(graph, DebugName(std::move(name)))
        .into_render_pass()
        .render_target(target, backend::LoadOp::Load, backend::StoreOp::Store)
        .draw_indexed_indirect(IndexFormat::U32, indices, 0, {entry});
  };
  draw("indirect 1");
  PassBuilder(graph, "between")
      .into_render_pass()
      .render_target(target, backend::LoadOp::Load, backend::StoreOp::Store)
      .draw(pipeline, 3, 1);
  draw("indirect 2");
  return compile(std::move(graph), target);
}

TEST_F(ExecutionTest, IndirectDrawWorkaroundSplitsOnceOnIntelOnly) {
  for (const auto kind : {backend::Vendor::Kind::Nvidia, backend::Vendor::Kind::Intel}) {
    // The vendor is what selects the split. The graph, store and queue are built anew for each
    // vendor, so the logs don't mix.
    device.vendor = backend::Vendor::named(kind);
    LoggingQueue queue;
    CompiledRenderGraph compiled = indirect_groups(RenderGraphPersistentStore(device), pipeline);
    ASSERT_EQ(compiled.pass_groups.size(), 4u);
    SplitExecution split = std::move(compiled).indirect_draw_sync_workaround_execute(device, queue);
    // The graph has two indirect draws, yet Intel gets two command buffers and not three: the
    // split happens after the first one and isn't repeated.
    EXPECT_EQ(split.command_buffers.size(), kind == backend::Vendor::Kind::Intel ? 2u : 1u);
    if (kind == backend::Vendor::Kind::Intel) {
      // The second command buffer is created right after the group of the first indirect draw.
      const auto& log = queue.log;
      // The log is written in the order things happen, so comparing iterators into it compares
      // times.
      const auto created = std::find(log.begin(), log.end(), "create command buffer 2");
      const auto first_draw = std::find(log.begin(), log.end(), "end render indirect 1: DrawIndexedIndirect");
      const auto second_draw = std::find(log.begin(), log.end(), "end render indirect 2: DrawIndexedIndirect");
      EXPECT_TRUE(first_draw < created && created < second_draw);
    }
  }
}

// A frame that goes to the queue a piece at a time: a command buffer of its own
// per pass, the two unordered passes of the first group too, each created and
// recorded only once the piece before was submitted and the caller's step
// after it returned, each submitted alone in order with the frame's token;
// the frame's fence is signalled only by the caller's closing submission.
TEST_F(ExecutionTest, PieceAtATimeExecutionRecordsEachPassJustBeforeItsSubmission) {
  LoggingQueue queue;
  CompiledRenderGraph compiled = indirect_groups(RenderGraphPersistentStore(device), pipeline);
  ASSERT_EQ(compiled.pass_groups.size(), 4u);
  const auto token = std::make_shared<const backend::FrameToken>();
  std::vector<std::string> recorded;  // the creations, each pass's work, the submissions and steps, in order
  // Index of the first log line not yet looked at. Each call of `take_log` goes on from there, so
  // no line is taken twice.
  std::size_t seen = 0;
  const auto take_log = [&] {
    for (; seen < queue.log.size(); ++seen) {
      const std::string& line = queue.log[seen];
      // Keeps creations, submissions and the end of each pass's work, and drops the rest of the
      // log. The plain and the indexed indirect draw need a test each, since "DrawIndexedIndirect"
      // doesn't end with "Draw".
      if (line.starts_with("create command buffer") || line.starts_with("submit") || line.ends_with(": Fill") ||
          line.ends_with("Draw") || line.ends_with("DrawIndexedIndirect")) {
        recorded.push_back(line);
      }
    }
  };
  ExecutionResult result = std::move(compiled).execute_in_pieces(
      device, queue, token, [&](backend::Fence& submitted, CompiledRenderGraph::Piece piece) {
        EXPECT_EQ(piece, CompiledRenderGraph::Piece::WholePass);
        // The callback gets the queue's own fence for the piece, not the render graph's, which is
        // still unsignalled at this point.
        EXPECT_EQ(&submitted, queue.queue_fence.get());
        // The log is drained before "step" is added. Had the next piece been created early, its
        // line would appear ahead of "step" and the list below wouldn't match.
        take_log();
        recorded.push_back("step");
      });
  // Catches whatever was logged after the last step; the expected list ends with "step", so
  // nothing may be.
  take_log();
  // Five command buffers come from four groups, because the two clears of group 0 are submitted
  // separately.
  EXPECT_THAT(recorded,
              ElementsAre("create command buffer 1", "end dma: Fill", "submit cb1", "step", "create command buffer 2",
                          "end dma: Fill", "submit cb2", "step", "create command buffer 3",
                          "end render indirect 1: DrawIndexedIndirect", "submit cb3", "step", "create command buffer 4",
                          "end render between: Draw", "submit cb4", "step", "create command buffer 5",
                          "end render indirect 2: DrawIndexedIndirect", "submit cb5", "step"));
  EXPECT_THAT(queue.tokens, ::testing::Each(token));
  // All the pieces are submitted, and still the frame's value isn't reached. Anything waiting on
  // it, such as a read-back, isn't released by the pieces alone.
  EXPECT_LT(device.fence->completed_value(), result.signal.value);
  // A submission without command buffers is enough to signal the frame's fence.
  CompiledRenderGraph::submit(result.signal, {}, queue, {});
  EXPECT_EQ(device.fence->completed_value(), result.signal.value);
}

// A large dispatch of a pipeline that may be banded is a piece per band of
// its groups, each band with the pass's set and constants; a smaller one and
// one of a pipeline that may not be banded stay whole, and every dispatch of
// the one-buffer path stays whole. The warm-up is told each compute pipeline once.
TEST_F(ExecutionTest, PieceAtATimeExecutionCutsLargeBandedDispatchesIntoPieces) {
  // The second argument marks the pipeline as one that may be banded; the fixture's pipeline is
  // made without it.
  const auto banded = std::make_shared<TestPipeline>("banded", true);
  constexpr std::uint64_t kBudget = 256;
  // 256 / 64 + 1 gives 5 rows. 64 x 5 is 320 groups, over the budget, while the 64 x 4 of the
  // "small" pass is exactly 256 and still fits.
  const std::uint32_t rows = kBudget / 64 + 1;  // two bands of 64 groups a row
  const auto frame = [&](RenderGraphPersistentStore store) {
    RenderGraph graph(std::move(store));
    RenderGraphBuffer a = graph.create_buffer("a", 16, kStorage);
    RenderGraphBuffer b = graph.create_buffer("b", 16, kStorage);
    RenderGraphBuffer c = graph.create_buffer("c", 16, kStorage);
    // The one pass with push constants, so that the check below can tell that both of its bands
    // carry them.
    PassBuilder(graph, "large").write(a).push_constants({7, 9}).dispatch(banded, 64, rows, 1);
    PassBuilder(graph, "small").read(a).write(b).dispatch(banded, 64, rows - 1, 1);
    // Has as many groups as the large pass, so its staying whole is due to the pipeline and not to
    // its size.
    PassBuilder(graph, "whole").read(b).write(c).dispatch(pipeline, 64, rows, 1);
    return compile(std::move(graph), c);
  };
  using Dispatch = backend::compute_packet::Dispatch;
  // Collects the dispatches recorded in a command buffer, in order, skipping other packets. The
  // cast to a reference throws if the buffer isn't one of the logging kind.
  const auto dispatches = [](const backend::CommandBuffer& command_buffer) {
    std::vector<Dispatch> found;
    for (const auto& encoder : dynamic_cast<const LoggingCommandBuffer&>(command_buffer).ended_compute) {
      for (const auto& packet : encoder->packets()) {
        if (const auto* dispatch = std::get_if<Dispatch>(&packet)) found.push_back(*dispatch);
      }
    }
    return found;
  };
  // The queue drops what it is given; each piece is read as it is submitted.
  class KeepingQueue final : public backend::Queue {
   public:
    LoggingQueue inner;
    // Owns the submitted command buffers, which lets their packets be read after execution has
    // returned.
    std::vector<std::unique_ptr<backend::CommandBuffer>> kept;
    std::unique_ptr<backend::CommandBuffer> create_command_buffer() override { return inner.create_command_buffer(); }
    std::shared_ptr<backend::Fence> submit(std::vector<std::unique_ptr<backend::CommandBuffer>> command_buffers,
                                           const backend::SubmitDesc& desc) override {
      for (auto& command_buffer : command_buffers) kept.push_back(std::move(command_buffer));
      // The inner queue still gets the submission's description, but an empty list, since the
      // buffers now belong to `kept`.
      return inner.submit({}, desc);
    }
    std::optional<std::vector<backend::CommandBufferProfilingResult>> take_profiling_results(
        const std::shared_ptr<const backend::FrameToken>&,
        const std::shared_ptr<backend::ScopeNameInterner>&) override {
      return std::nullopt;
    }
    std::optional<std::uint64_t> calibrated_timestamp() override { return std::nullopt; }
  };
  KeepingQueue queue;
  CompiledRenderGraph compiled = frame(RenderGraphPersistentStore(device));
  // Views into the pipelines' names stay valid because the test itself holds both pipelines.
  std::vector<std::string_view> named;
  for (const auto& dispatched : compiled.dispatched_pipelines()) named.push_back(dispatched->name());
  // "banded" is dispatched by two passes and is listed once.
  EXPECT_THAT(named, ElementsAre("banded", "p"));
  std::vector<bool> banded_pieces;
  (void)std::move(compiled).execute_in_pieces(
      device, queue, nullptr,
      [&](backend::Fence&, CompiledRenderGraph::Piece piece) {
        banded_pieces.push_back(piece == CompiledRenderGraph::Piece::Band);
      },
      kBudget);
  // Two bands of the large pass, then the small and the whole pass with one piece each.
  ASSERT_EQ(queue.kept.size(), 4u);
  EXPECT_THAT(banded_pieces, ElementsAre(true, true, false, false));
  using Band = std::tuple<std::string_view, std::array<std::uint32_t, 3>, std::array<std::uint32_t, 3>>;
  std::vector<Band> bands;
  for (std::size_t i = 0; i < queue.kept.size(); ++i) {
    const std::vector<Dispatch> found = dispatches(*queue.kept[i]);
    ASSERT_EQ(found.size(), 1u);
    const Dispatch& d = found[0];
    EXPECT_NE(d.descriptor_set, nullptr);
    bands.emplace_back(d.pipeline->name(), d.base, std::array{d.x, d.y, d.z});
    const std::span<const std::uint32_t> words = d.push_constants.words();
    // Pieces 0 and 1 are the bands of the large pass.
    if (i < 2) {
      EXPECT_THAT(std::vector(words.begin(), words.end()), ElementsAre(7, 9));
    }
  }
  using Groups = std::array<std::uint32_t, 3>;
  // The bands cover rows 0 to 3 and row 4: the second starts at base row 4 and is one row high, so
  // no row is skipped or run twice.
  EXPECT_THAT(bands, ElementsAre(Band{"banded", Groups{0, 0, 0}, Groups{64, rows - 1, 1}},
                                 Band{"banded", Groups{0, rows - 1, 0}, Groups{64, 1, 1}},
                                 Band{"banded", Groups{0, 0, 0}, Groups{64, rows - 1, 1}},
                                 Band{"p", Groups{0, 0, 0}, Groups{64, rows, 1}}));

  // The same frame through the one-buffer path: three dispatches for three passes, and the large
  // one keeps its 5 rows although it exceeds the budget used above.
  LoggingCommandBuffer whole_frame;
  (void)std::move(frame(RenderGraphPersistentStore(device))).execute(device, whole_frame);
  const std::vector<Dispatch> whole = dispatches(whole_frame);
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0].y, rows);
}

// The snapshot document a requested inspection gets, checked by python3 as the inspection tools read it.
TEST_F(ExecutionTest, SnapshotJsonDescribesTheGraphAndCountsDown) {
  auto [sender, receiver] = tavik_foundation::channel<InspectionReadbackRequest>();
  auto link = std::make_shared<InspectionLink>(std::move(receiver));
  // The request has to come before the frame runs, as the snapshot is published while the frame
  // executes.
  link->request_snapshot();
  RenderGraphPersistentStore store(device);
  // Execution finds the link through the store, so it is set before the store moves into the
  // graph.
  store.set_link(link);
  RenderGraph graph(std::move(store));
  RenderGraphBuffer a = graph.create_buffer("a", 16, kStorage);
  // No pass touches this buffer. It must still be listed, so that indices match creation order,
  // but as stripped and with version 0.
  RenderGraphBuffer unused = graph.create_buffer("unused", 32, kStorage);
  RenderGraphBuffer b = graph.create_buffer("b", 16, kStorage);
  PassBuilder(graph, "write a").write(a).dispatch(pipeline, 1, 1, 1);
  PassBuilder(graph, "a to b").read(a).write(b).dispatch(pipeline, 1, 1, 1);
  store = run(compile(std::move(graph), b));
  // Publishing one frame uses up one count of the request.
  EXPECT_EQ(link->activity_countdown.load(), InspectionLink::kSnapshotFrames - 1);
  const std::optional<std::string> snapshot = link->current_snapshot();
  ASSERT_TRUE(snapshot);

  const tavik_foundation::testing::TempDir temp("rg-snapshot");
  const auto path = temp / "snapshot.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before python3 opens it.
  std::ofstream(path) << *snapshot;
  // With `a` as resource 0 and `b` as 2, the second pass reads version 1 of `a`, the one left by
  // the first write, and its write names version 0 of `b`, the one before it. The free counts are
  // 0 and 1: `a` goes after its last reader, while `b` is the graph's output and isn't freed.
  const std::string script = R"(
import json, sys
doc = json.load(open(sys.argv[1]))
assert list(doc) == ["resources", "pass_groups"], list(doc)
res = doc["resources"]
assert [r["name"] for r in res] == ["a - Size: 16 bytes", "unused - Size: 32 bytes", "b - Size: 16 bytes"], res
assert [r["resource_type"] for r in res] == ["Buffer"] * 3
assert [r["stripped"] for r in res] == [False, True, False]
assert [r["final_version"] for r in res] == [1, 0, 1]
assert list(res[0]) == ["name", "final_version", "stripped", "resource_type"]
groups = doc["pass_groups"]
assert [[p["name"] for p in g["passes"]] for g in groups] == [["write a"], ["a to b"]], groups
second = groups[1]["passes"][0]
assert second["pass_index"] == 1 and second["reads"] == [{"index": 0, "version": 1}], second
assert second["writes"] == [{"index": 2, "version": 0}], second
assert [g["resource_creation_count"] for g in groups] == [1, 1] and [g["resource_free_count"] for g in groups] == [0, 1]
)";
  // The script is passed to the shell in single quotes, so its text must not contain one; its
  // strings use double quotes for that reason.
  const std::string command = fmt::format("python3 -c '{}' {}", script, path.string());
  // A failed assertion makes python3 exit with a non-zero status, and the message then shows the
  // document it rejected.
  EXPECT_EQ(std::system(command.c_str()), 0) << *snapshot;
}

TEST_F(ExecutionTest, SnapshotRequestLastsOneHundredTwentyPublications) {
  RenderGraphPersistentStore store(device);
  auto link = std::make_shared<InspectionLink>(tavik_foundation::channel<InspectionReadbackRequest>().receiver);
  store.set_link(link);
  link->request_snapshot();
  // Goes one publication past the request, so the last call must have no effect.
  for (int i = 1; i <= 121; ++i) {
    const std::vector<DebugResourceRow> rows{{fmt::format("frame {}", i), 0, 0, RenderGraphResourceType::Buffer}};
    // Without a graph to describe, the document still carries the `pass_groups` key, with an empty
    // list.
    publish_tolmar_snapshot(store, rows, std::nullopt);
  }
  // The extra call leaves the countdown at zero and doesn't take it below.
  EXPECT_EQ(link->activity_countdown.load(), 0u);
  // The snapshot from the last counted publication stays available; "frame 121" didn't replace it.
  EXPECT_THAT(*link->current_snapshot(), ::testing::HasSubstr("\"frame 120\""));
  EXPECT_THAT(*link->current_snapshot(), ::testing::HasSubstr("\"pass_groups\":[]"));
}

TEST_F(ExecutionTest, InspectionReadbacksAreAnsweredOnceTheirCopiesFinish) {
  RenderGraphPersistentStore store(device);
  auto [reply, answers] = tavik_foundation::channel<InspectionReadbackAnswer>();
  // Number 10 gets no submitted copy below, so polling has to leave it waiting.
  store.pending_inspection_readbacks().push_back(PendingBufferReadback{reply, "never submitted", 10});
  store.pending_inspection_readbacks().push_back(PendingBufferReadback{reply, "finished", 11});
  const std::vector<std::byte> bytes{std::byte{1}, std::byte{2}, std::byte{3}};
  store.pending_inspection_readbacks().push_back(
      PendingTextureReadback{reply, "texture", backend::TextureFormat::R8g8b8a8Unorm, 12, 3, 2, 1, 4, 256, 2});
  // Pending requests and submitted copies are matched by number. This one and the next finish at
  // fence value 1.
  store.record_submitted_readback(
      11, {{std::make_shared<backend::fakes::FakeBuffer>("copy", 3, backend::BufferCreateDesc{}, bytes)}, {}}, 1);
  store.record_submitted_readback(
      12, {{std::make_shared<backend::fakes::FakeBuffer>("copy", 3, backend::BufferCreateDesc{}, bytes)}, {}}, 1);
  device.fence->completed = 1;
  poll_tolmar_readbacks(store);
  const std::vector<InspectionReadbackAnswer> received = answers.drain();
  // Both finished requests are answered by the one poll, in the order they were queued.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].readback_number, 11u);
  EXPECT_EQ(received[0].contents, bytes);
  // A buffer's answer carries no layout, and that is how a reader tells it from a texture's.
  EXPECT_FALSE(received[0].texture.has_value());
  // The writer cannot decode a texture's bytes without the layout the graph resolved.
  ASSERT_TRUE(received[1].texture.has_value());
  const InspectionTextureLayout& layout = *received[1].texture;
  EXPECT_EQ(layout.format, backend::TextureFormat::R8g8b8a8Unorm);
  // The row pitch of 256 is far more than the 3 x 4 bytes of a row, so it can't be worked out from
  // the width and has to travel with the answer.
  EXPECT_EQ(std::tie(layout.width, layout.height, layout.depth, layout.bytes_per_block, layout.row_pitch),
            std::make_tuple(3u, 2u, 1u, 4u, 256u));
  EXPECT_EQ(layout.extra, 2u);
  ASSERT_EQ(store.pending_inspection_readbacks().size(), 1u);
  EXPECT_EQ(std::get<PendingBufferReadback>(store.pending_inspection_readbacks()[0]).readback_number, 10u);
  // Polling removes the copies it has answered, so a second poll wouldn't answer them again.
  EXPECT_EQ(store.submitted_readback_count(), 0u);
}

TEST_F(ExecutionTest, LookUpsAnswerNothingForStrippedAndStopForTheWrongKind) {
  RenderGraphPersistentStore store(device);
  RenderGraph graph(std::move(store));
  // No pass uses this buffer, so it never gets an object behind it.
  RenderGraphBuffer stripped = graph.create_buffer("stripped", 16, kStorage);
  RenderGraphTexture target = graph.create_render_target("target", 4, 4, backend::TextureFormat::R8g8b8a8Unorm,
                                                         backend::Msaa::None, backend::ColorClearValue{});
  PassBuilder(graph, "clear").clear_texture(target);
  // Builds a buffer handle around the texture's index, a mismatch that the typed create calls
  // wouldn't give.
  RenderGraphBuffer texture_as_buffer{std::make_unique<RenderGraphBufferMetaData>(),
                                      MutRenderGraphHandle(target.handle.index())};
  run(compile(std::move(graph), target), [&](ExecutedRenderGraph& executed) {
    // Being stripped is an ordinary outcome that callers can test for, unlike the wrong kind
    // below, which ends the process.
    EXPECT_EQ(executed.get_buffer(stripped), nullptr);
    EXPECT_NE(executed.get_texture(target), nullptr);
    // The death test runs the call in a child process, so this one survives, and matches the text
    // against the child's error output.
    EXPECT_DEATH(executed.get_buffer(texture_as_buffer), "ResourceIsATexture");
  });
}

}  // namespace
}  // namespace tavik_render_graph
