// The grid's constants, centre placement and pass list, and its upkeep
// passes declared in render graphs of consecutive frames and run on lavapipe,
// with an owner's pass filling the grid through its bindings.
#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_gpu_hash_grid {
namespace {

using Words = std::vector<std::uint32_t>;

// Copies the raw bytes, so floats are compared by bit pattern and a misplaced field shows up as a
// wrong word. Twelve words match the record's asserted 48 bytes.
Words words_of(const GpuHashGridConstants& constants) {
  Words words(12);
  std::memcpy(words.data(), &constants, sizeof(constants));
  return words;
}

std::vector<std::string_view> names(const std::vector<GridPass>& passes) {
  std::vector<std::string_view> result;
  for (const GridPass& pass : passes) result.push_back(pass.name);
  return result;
}

namespace rg = tavik_render_graph;

class GpuHashGridTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Toggles are globals that outlive a test, and some tests leave them changed, so each test
  // starts by resetting both.
  void SetUp() override {
    GpuFrameTest::SetUp();
    kFreezeCenter.set(false);
    kCenterOffset.set(0.0f);
  }
  // A grid uses the store only in its constructor, to take handles, so `run_frame` may replace the
  // store's contents later.
  rg::RenderGraphPersistentStore& store() { return *store_; }
};

TEST_F(GpuHashGridTest, ConstantsComeFromTheDescriptionWithCountsSwapped) {
  // The description gives 7 for `count_a` and 9 for `count_b`; the record holds them as 9, 7 in
  // words 1 and 2. The 64 is `value_c`, which lands in word 9.
  const GpuHashGrid grid(store(), {0.5f, 7, 9, 2.0f, 64});
  EXPECT_EQ(words_of(grid.constants()), (Words{std::bit_cast<std::uint32_t>(0.5f), 9, 7, 0,
                                               std::bit_cast<std::uint32_t>(2.0f), 0, 0, 0, 0, 64, 0x40000000, 0}));
  EXPECT_EQ(GpuHashGrid(store(), {0, 1024, 512, 0, 0}).buffer_size_in_bytes(), 2097152u);
  EXPECT_EQ(grid.decay_buffer_handle().key, grid.hash_buffer_handle().key + 1);
  EXPECT_EQ(grid.tile_index_handle().key, grid.hash_buffer_handle().key + 2);
}

TEST_F(GpuHashGridTest, NewBuffersAreClearedAndAFirstFrameHasNoPreviousList) {
  GpuHashGrid grid(store(), {1, 4, 4, 1, 8});
  // A default `KeptBuffers` marks nothing as kept, so both clears lead the list.
  const auto first = grid.prepare_frame({}, 1, {});
  EXPECT_EQ(names(first),
            (std::vector<std::string_view>{"Clear hash buffer", "Clear cell decay buffer", "Clear hash grid counters",
                                           "Fill purge entries indirect args", "Purge entries"}));
  const auto later = grid.prepare_frame({}, 2, {true, true, true});
  EXPECT_EQ(names(later), (std::vector<std::string_view>{"Clear hash grid counters", "Fill purge entries indirect args",
                                                         "Purge entries"}));
  const GridPass& purge = later.back();
  EXPECT_EQ(purge.kind, GridPassKind::DispatchIndirect);
  EXPECT_EQ(purge.pipeline, "purge-entries");
  EXPECT_EQ(purge.bindings, (std::vector<GridBinding>{{GridBuffer::Hash, true},
                                                      {GridBuffer::DecayCell, true},
                                                      {GridBuffer::TileIndex, true},
                                                      {GridBuffer::PreviousTileIndex, false},
                                                      {GridBuffer::KilledEntries, true}}));
  // Frame 2, freeze off, and the limit 8 from the last field of the description.
  EXPECT_EQ(purge.push_constants, (Words{2, 0, 8}));
}

TEST_F(GpuHashGridTest, CentreFollowsTheCameraAlongItsViewAxisUnlessFrozen) {
  GpuHashGrid grid(store(), {1, 4, 4, 1, 8});
  // With offset 0 the axis has no effect, whatever its length, and the centre is the camera
  // position.
  grid.prepare_frame({{1, 2, 3}, {0, 0, 5}}, 1, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{1, 2, 3}));
  kCenterOffset.set(2.0f);
  // The axis of length 5 is normalised before the offset applies, so z becomes 3 + 2 = 5 and not 3
  // + 10.
  grid.prepare_frame({{1, 2, 3}, {0, 0, 5}}, 2, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{1, 2, 5}));

  kFreezeCenter.set(true);
  // The first frozen frame still places the centre from its own camera: {10, 0, 0} moved 2 along y
  // gives {10, 2, 0}.
  const auto passes = grid.prepare_frame({{10, 0, 0}, {0, 3, 0}}, 3, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{10, 2, 0}));
  EXPECT_EQ(grid.constants().freeze, 1u);
  EXPECT_EQ(passes.back().push_constants[1], 1u);
  // A new position and axis must leave the captured centre alone.
  grid.prepare_frame({{-50, 7, 7}, {1, 0, 0}}, 4, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{10, 2, 0}));

  kFreezeCenter.set(false);
  // Unfreezing follows the camera again at once: -50 + 2 = -48 along x.
  grid.prepare_frame({{-50, 7, 7}, {1, 0, 0}}, 5, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{-48, 7, 7}));
  EXPECT_EQ(grid.constants().frame, 5u);
  EXPECT_EQ(grid.constants().freeze, 0u);
}

// An owner's pass: binds the grid, then a list of (entry, key, last used
// frame) triples, and marks each entry as used in this frame's list.
constexpr const char* kOwnerShader = R"(#version 460
#include "bindless.glsl"
#include "hash_grid.glsl"
struct Bindings {
  uint constants[12];
  RwRawBuffer hash;
  RwRawBuffer decay;
  RwRawBuffer tileIndex;
  RwRawBuffer previousTileIndex;
  RwRawBuffer killedEntries;
  RawBuffer uses;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  for (uint i = 0u; i < userData0; ++i) {
    uint entry = rawLoad(b.uses, i * 12u);
    rawStore(b.hash, entry * 4u, rawLoad(b.uses, i * 12u + 4u));
    rawStore(b.decay, entry * 4u, rawLoad(b.uses, i * 12u + 8u));
    appendEntry(b.tileIndex, entry);
  }
}
)";

// Uploaded as raw bytes, so the layout must match the shader's 12-byte stride: entry at 0, key at
// 4, last used frame at 8.
struct EntryUse {
  std::uint32_t entry = 0;
  std::uint32_t key = 0;
  std::uint32_t last_used = 0;
};

// Each frame is one render graph: the grid's update, then the owner's pass
// when it has entries to mark, then read-backs of the grid's buffers.
class GpuHashGridGpuTest : public GpuHashGridTest {
 protected:
  // The shared pointers keep each frame's buffers alive after the run, so two frames comparing
  // equal really did use the same object and not a reused address.
  struct Frame {
    Words hash, decay, tile_index, killed;
    std::vector<std::string> pass_names;
    bool has_previous = false;
    std::shared_ptr<api::Buffer> hash_object, tile_index_object, previous_tile_index_object;
  };

  // Runs one whole frame and returns the buffer contents as words. The frame number is just an
  // argument, so a test can jump from frame 2 to frame 10 without running those in between.
  Frame run_frame(GpuHashGrid& grid, std::uint32_t frame, const std::vector<EntryUse>& uses = {}) {
    // Compiled on the first call that needs it and reused for the rest of the test.
    if (owner_ == nullptr) {
      owner_ = device().create_compute_pipeline(
          "hash grid owner", rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                                 "hash_grid_owner", "comp", kOwnerShader,
                                 {"-I", TAVIK_TEST_GRID_GLSL.string(), "-I", TAVIK_TEST_BACKEND_GLSL.string()})));
    }
    rg::RenderGraph graph = new_graph();
    GpuHashGridResources resources = grid.update(graph, shaders(), {}, frame);
    Frame result;
    // Names are taken before the owner's pass is added, so only the passes present after the
    // update are listed. They are copied into strings because the graph is moved away below.
    for (const rg::PassRecord& pass : graph.passes()) result.pass_names.emplace_back(pass.name.view());
    result.has_previous = resources.previous_tile_index_buffer.has_value();
    if (!uses.empty()) {
      const auto data = graph.create_buffer_from_data("entry uses", api::MemoryLocation::CpuToGpu,
                                                      api::BufferUsage::Storage, std::span<const EntryUse>(uses));
      // The grid's slots come first and the uses list is bound after them, matching the order of
      // the shader's struct. The count is pushed as the shader's loop bound.
      resources.bind_to_pass(rg::PassBuilder(graph, "Mark used entries"))
          .read(data)
          .push_constants({static_cast<std::uint32_t>(uses.size())})
          .dispatch(owner_, 1, 1, 1);
    }
    // This order must match `targets` below, since read-backs are paired with their destinations
    // by index.
    const rg::RenderGraphBuffer* read[] = {&resources.hash_buffer, &resources.decay_cell_buffer,
                                           &resources.tile_index_buffer, &resources.killed_entries_buffer};
    std::vector<std::uint64_t> readbacks;
    for (const rg::RenderGraphBuffer* buffer : read)
      readbacks.push_back(graph.enqueue_readback(std::span(buffer, 1), {}));
    // The buffer objects are looked up in the executed graph, so the callback has to pick them out
    // while it is at hand.
    run(rg::compile(std::move(graph)), [&](rg::ExecutedRenderGraph& executed) {
      result.hash_object = executed.get_buffer(resources.hash_buffer);
      result.tile_index_object = executed.get_buffer(resources.tile_index_buffer);
      if (resources.previous_tile_index_buffer) {
        result.previous_tile_index_object = executed.get_buffer(*resources.previous_tile_index_buffer);
      }
    });
    // A second graph serves only to collect the read-backs after the run; no passes are added to
    // it here.
    rg::RenderGraph next = new_graph();
    Words* targets[] = {&result.hash, &result.decay, &result.tile_index, &result.killed};
    for (std::size_t i = 0; i < readbacks.size(); ++i) {
      const auto contents = next.take_readback(readbacks[i]);
      // `ASSERT_TRUE` cannot be used in a function that returns a value, so a missing read-back is
      // recorded as a failure and its words stay empty.
      EXPECT_TRUE(contents.has_value());
      if (!contents) continue;
      const auto bytes = contents->buffers.at(0)->mapped_contents();
      targets[i]->resize(bytes.size() / 4);
      std::memcpy(targets[i]->data(), bytes.data(), targets[i]->size() * 4);
    }
    // Moves the store out of the second graph and back into the fixture, so the persistent buffers
    // carry over to the next frame.
    store_.emplace(std::move(next.store()));
    return result;
  }

  std::shared_ptr<api::Pipeline> owner_;
};

TEST_F(GpuHashGridGpuTest, OnlyNewBuffersAreClearedAndTheTileListCarriesOverAsHistory) {
  // 8 × 8 gives 64 entries, hence the 64 words expected in each cleared buffer.
  GpuHashGrid grid(store(), {1, 8, 8, 1, 4});
  const Frame first = run_frame(grid, 1);
  const std::vector<std::string> upkeep = {"Clear hash grid counters", "Fill purge entries indirect args",
                                           "Purge entries"};
  std::vector<std::string> first_expected = {"Clear hash buffer", "Clear cell decay buffer"};
  first_expected.insert(first_expected.end(), upkeep.begin(), upkeep.end());
  // Leaves out the read-back copies, which belong to the test and not to the grid's upkeep.
  const auto grid_passes = [](const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
      if (!name.starts_with("Copy Buffer to Readback")) kept.push_back(name);
    }
    return kept;
  };
  EXPECT_EQ(grid_passes(first.pass_names), first_expected);
  EXPECT_FALSE(first.has_previous);
  EXPECT_EQ(first.hash, Words(64, 0u));
  EXPECT_EQ(first.decay, Words(64, 0u));
  // Word 0 of a tile list is its entry count; the entries follow from word 1.
  EXPECT_EQ(first.tile_index[0], 0u);

  const Frame second = run_frame(grid, 2);
  EXPECT_EQ(grid_passes(second.pass_names), upkeep);
  ASSERT_TRUE(second.has_previous);
  EXPECT_EQ(second.hash_object, first.hash_object) << "the persistent store keeps the hash buffer";
  EXPECT_EQ(second.previous_tile_index_object, first.tile_index_object) << "last frame's list is this frame's history";
  // The current list must be a separate buffer, because the purge reads the previous one while it
  // writes this one.
  EXPECT_NE(second.tile_index_object, first.tile_index_object);
}

TEST_F(GpuHashGridGpuTest, EntriesUnusedForTooLongArePurgedAndTheRestStayListed) {
  GpuHashGrid grid(store(), {1, 8, 8, 1, 4});
  run_frame(grid, 1);
  // The owner used entries 5, 6 and 7 last in frames 1, 9 and 10.
  run_frame(grid, 2, {{5, 100, 1}, {6, 101, 9}, {7, 102, 10}});
  // At frame 10 the entries have been unused for 9, 1 and 0 frames. With a limit of 4, only entry
  // 5 is purged.
  const Frame purged = run_frame(grid, 10);
  EXPECT_EQ((Words{purged.hash[5], purged.hash[6], purged.hash[7]}), (Words{0, 101, 102}));
  EXPECT_EQ(purged.decay[5], 0u);
  // The killed list has the same shape, a count and then the entries: one killed, number 5.
  EXPECT_EQ((Words{purged.killed[0], purged.killed[1]}), (Words{1, 5}));
  ASSERT_EQ(purged.tile_index[0], 2u);
  Words kept{purged.tile_index[1], purged.tile_index[2]};
  // Sorted first, so the check does not depend on the order in which the purge lists the
  // survivors.
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (Words{6, 7}));
}

TEST_F(GpuHashGridGpuTest, AFrozenGridKeepsEveryEntry) {
  GpuHashGrid grid(store(), {1, 8, 8, 1, 4});
  run_frame(grid, 1);
  run_frame(grid, 2, {{5, 100, 1}});
  kFreezeCenter.set(true);
  // Entry 5 is 49 frames old against a limit of 4, so only the freeze saves it. The purge pass
  // must still copy it into the new tile list, or the next frame would lose track of it.
  const Frame frozen = run_frame(grid, 50);
  EXPECT_EQ(frozen.hash[5], 100u);
  EXPECT_EQ(frozen.killed[0], 0u);
  EXPECT_EQ(frozen.tile_index[0], 1u);
  EXPECT_EQ(frozen.tile_index[1], 5u);
}

}  // namespace
}  // namespace tavik_gpu_hash_grid
