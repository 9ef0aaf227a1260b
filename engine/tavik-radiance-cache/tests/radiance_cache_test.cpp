// The radiance cache in a recording graph: its buffers' names and sizes, the
// four upkeep passes with their bindings and indirect arguments, the 22
// slots of its binding, and the toggles it reads in every frame and those it
// reads only at creation.
#include "tavik_radiance_cache/radiance_cache.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <variant>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_radiance_cache {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Slots of a pass's bindings: an inline constant block takes one per 4 bytes.
std::size_t slots_of(const std::vector<rg::Binding>& bindings, std::size_t from = 0) {
  // Counting bindings would not do, as a constant block is one binding but several slots: the
  // prepare pass has 14 bindings and 25 slots.
  std::size_t slots = 0;
  for (std::size_t i = from; i < bindings.size(); ++i) {
    const auto* constants = std::get_if<rg::binding::Constants>(&bindings[i]);
    slots += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return slots;
}

std::uint32_t word_of(const rg::Binding& binding) {
  // `std::get` throws if the binding is not a constant block, so a shifted layout fails the test
  // here. The block must hold at least 4 bytes.
  const auto& bytes = std::get<rg::binding::Constants>(binding).bytes;
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data(), 4);
  return word;
}

// Records passes against a test device and inspects the graph; no kernel runs, so these tests
// check layout and order and not the light itself.
class RadianceCacheRecordingTest : public ::testing::Test {
 protected:
  // Toggles outlive a test, so the defaults from toggles.cpp are put back here, which also happens
  // when an assertion ends the test early.
  void TearDown() override {
    kBounceCount.set(4);
    kGridCountA.set(524288);
    kGridFloatA.set(0.016F);
    kGridFloatC.set(2.0F);
  }
  // Reads the toggles at the time of the call; a test must set the counts before it calls this for
  // them to have an effect.
  RadianceCacheCreateInfo info(std::uint32_t paths) const {
    const RadianceCacheSettings settings = RadianceCacheSettings::from_toggles();
    return {settings.grid_float_a, settings.grid_count_a, settings.grid_count_b, settings.grid_float_b, 8, paths};
  }
  // Finds the first pass of that name, or null. The pointer leads into the graph's own list, so
  // look passes up after the last one is recorded.
  const rg::PassRecord* pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes())
      if (record.name.view() == name) return &record;
    return nullptr;
  }

  // Declared before `graph`, whose store is built on it and which is destroyed first.
  tavik_render_graph::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

// With the default counts and a path for each of 1920 × 1080 = 2073600 pixels, the sizes are 16 ×
// 8388608, 96 × 2073600 and 32 × 2073600 + 4 bytes.
TEST_F(RadianceCacheRecordingTest, BuffersAreSizedBySlotsAndPathsAndClearedWhenNew) {
  RadianceCache cache(graph.store(), info(1920 * 1080));
  const HashGridCache frame = cache.create_buffers(graph, pipelines, {}, 1);
  const struct {
    const rg::RenderGraphBuffer* buffer;
    const char* name;
    std::uint64_t size;
    const char* clear;
  } cases[] = {
      {&frame.radiance_data, "Radiance cache radiance data buffer", 134'217'728,
       "Clear radiance cache radiance data buffer"},
      {&frame.path_data, "Radiance cache path data buffer", 199'065'600, "Clear radiance cache path vertices buffer"},
      {&frame.path_lengths, "Radiance cache path data buffer", 66'355'204, "Clear radiance cache path length buffer"},
  };
  // The clears have to stand before this pass in the list, since it is the first of the upkeep
  // passes to bind the three buffers.
  std::size_t prepare_index = 0;
  for (std::size_t i = 0; i < graph.passes().size(); ++i) {
    if (graph.passes()[i].name.view() == kPreparePassName) prepare_index = i;
  }
  for (const auto& c : cases) {
    EXPECT_EQ(c.buffer->meta_data->name.view(), c.name);
    EXPECT_EQ(c.buffer->meta_data->size_in_bytes, c.size) << c.name;
    EXPECT_EQ(c.buffer->meta_data->desc,
              (api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}));
    const rg::PassRecord* clear = pass(c.clear);
    ASSERT_NE(clear, nullptr) << c.clear;
    // The pass list is contiguous, so the pointer difference is the pass's index.
    EXPECT_LT(static_cast<std::size_t>(clear - graph.passes().data()), prepare_index) << c.clear;
  }
  EXPECT_EQ(frame.path_capacity, 1920u * 1080u);
}

// The grid takes 17 slots. Adding the radiance data gives the 18 of the clear pass; three buffers
// and two constants give 22; the three argument buffers bring the prepare pass to 25.
TEST_F(RadianceCacheRecordingTest, FourPassesSizedOnTheDeviceBindTheCacheInOrder) {
  // Values other than the defaults, so that a constant left at its default cannot pass.
  kBounceCount.set(6);
  kGridFloatA.set(0.5F);
  kGridFloatC.set(3.0F);
  RadianceCache cache(graph.store(), info(100));
  const HashGridCache frame = cache.create_buffers(graph, pipelines, {}, 1);
  EXPECT_EQ(frame.bounce_count, 6u);
  EXPECT_EQ(frame.grid_frame.constants.scalar_a, 0.5F);
  EXPECT_EQ(frame.grid_frame.constants.word10, std::bit_cast<std::uint32_t>(3.0F));
  const struct {
    std::string_view name;
    std::string_view pipeline;
    std::size_t slots;
    std::vector<const char*> args;  // written indirect arguments, or the one the pass reads
  } cases[] = {
      {kPreparePassName,
       "prepare-cache-indirect-args#0",
       25,
       {"Clear radiance cache stale entry indirect args", "Radiance cache propagate light indirect args",
        "Radiance cache resolve indirect args"}},
      {kClearStalePassName, "clear-stale-data#0", 18, {"Clear radiance cache stale entry indirect args"}},
      {kPropagatePassName, "propagate-light#0", 22, {"Radiance cache propagate light indirect args"}},
      {kResolvePassName, "resolve-cache#0", 22, {"Radiance cache resolve indirect args"}},
  };
  for (const auto& c : cases) {
    const rg::PassRecord* record = pass(c.name);
    ASSERT_NE(record, nullptr) << c.name;
    EXPECT_EQ(slots_of(record->bindings), c.slots) << c.name;
    // A handle without a resource yields an empty label, so the prefix check fails instead of the
    // lookup. Comparing prefixes leaves room for whatever the label adds after the name.
    const auto name_of = [&](rg::RenderGraphHandle handle) {
      const auto& entry = graph.resources().at(handle.index);
      return entry ? rg::debug_label(*entry) : std::string();
    };
    if (c.name == kPreparePassName) {
      // The grid makes six bindings and the buffers three, so the capacity is at index 9, the
      // bounce count at 10 and the argument buffers at 11 to 13.
      EXPECT_EQ(word_of(record->bindings.at(9)), 100u);
      EXPECT_EQ(word_of(record->bindings.at(10)), 6u);
      ASSERT_EQ(record->bindings.size(), 14u);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(
            name_of(std::get<rg::binding::ReadWrite>(record->bindings.at(11 + i)).handle).starts_with(c.args[i]));
      }
      const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record->kind);
      EXPECT_EQ(dispatch.pipeline->name(), c.pipeline);
      EXPECT_EQ((std::array{dispatch.x, dispatch.y, dispatch.z}), (std::array<std::uint32_t, 3>{1, 1, 1}));
    } else {
      // Throws if the pass was recorded with fixed group counts.
      const auto& dispatch = std::get<rg::pass_kind::DispatchIndirect>(record->kind);
      EXPECT_EQ(dispatch.pipeline->name(), c.pipeline);
      // Each pass has an argument buffer of its own, read from its start.
      EXPECT_EQ(dispatch.offset, 0u);
      EXPECT_TRUE(name_of(dispatch.args).starts_with(c.args[0])) << c.name;
    }
  }
}

// A consumer kernel has one fixed layout, so a pass without a cache must fill as many slots as the
// cache would. If `bind_to_pass` gains or loses a slot, `kBindingSlots` has to follow.
TEST_F(RadianceCacheRecordingTest, ABindingWithOrWithoutACacheLeavesTheSameSlotsAfterIt) {
  RadianceCache cache(graph.store(), info(16));
  const HashGridCache frame = cache.create_buffers(graph, pipelines, {}, 1);
  const rg::RenderGraphBuffer after = graph.create_buffer("after", 4, {});
  frame.bind_to_pass(rg::PassBuilder(graph, "with")).read(after).dispatch(pipelines.get_pipeline("consumer"), 1, 1, 1);
  rg::PassBuilder(graph, "without")
      .bind_empty_n(kBindingSlots)
      .read(after)
      .dispatch(pipelines.get_pipeline("consumer"), 1, 1, 1);
  const rg::PassRecord& with = *pass("with");
  const rg::PassRecord& without = *pass("without");
  EXPECT_EQ(slots_of(with.bindings), kBindingSlots + 1);
  EXPECT_EQ(slots_of(without.bindings), kBindingSlots + 1);
  // The slot counts alone would not show that the last binding is the same buffer in both passes.
  EXPECT_EQ(std::get<rg::binding::Read>(with.bindings.back()).handle,
            std::get<rg::binding::Read>(without.bindings.back()).handle);
}

TEST_F(RadianceCacheRecordingTest, ACacheWithoutPathsKeepsOneRecordOfPathData) {
  const struct {
    std::uint32_t paths;
    std::uint64_t data, lengths;
  } cases[] = {{0, 96, 4}, {1, 96, 36}, {3, 288, 100}};
  for (const auto& c : cases) {
    // A new store for each case, so no buffer of another size is carried over.
    rg::RenderGraph frame_graph{rg::RenderGraphPersistentStore(device)};
    RadianceCache cache(frame_graph.store(), info(c.paths));
    const HashGridCache frame = cache.create_buffers(frame_graph, pipelines, {}, 1);
    EXPECT_EQ(frame.path_data.meta_data->size_in_bytes, c.data) << c.paths;
    EXPECT_EQ(frame.path_lengths.meta_data->size_in_bytes, c.lengths) << c.paths;
    // Stays 0 for the first case: the padding record enlarges the buffer but is not offered to the
    // kernels as capacity.
    EXPECT_EQ(frame.path_capacity, c.paths);
  }
}

TEST_F(RadianceCacheRecordingTest, TheCountsAreReadAtCreationAndTheBouncesEveryFrame) {
  RadianceCache cache(graph.store(), info(16));
  // Changed after the cache exists: the radiance buffer must keep the size from the old count,
  // while the new bounce count must show in the next frame.
  kGridCountA.set(1024);
  kBounceCount.set(2);
  const HashGridCache frame = cache.create_buffers(graph, pipelines, {}, 1);
  EXPECT_EQ(frame.radiance_data.meta_data->size_in_bytes, 16u * 524288u * 16u);
  EXPECT_EQ(frame.bounce_count, 2u);
  // A second cache made now does pick up the changed count. Sharing the store is fine, as each
  // cache allocates handles of its own.
  EXPECT_EQ(RadianceCache(graph.store(), info(16)).grid.desc().count_a, 1024u);
}

}  // namespace
}  // namespace tavik_radiance_cache
