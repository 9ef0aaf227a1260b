// The skinned CLAS batch as it is recorded: the fill dispatch with its
// bindings and constants, the one cluster build, the resources it creates,
// keeps and retires, and nothing at all for a batch without clusters.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "recording_fakes.hpp"
#include "skinned_meshes.hpp"
#include "tavik_clas_composer/skinned_batch_recording.hpp"
#include "tavik_clas_composer/skinned_fill.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace tavik_clas_composer {
namespace {

namespace fakes = api::fakes;
using testing::ClusterDevice;
using testing::FakeMeshes;
using testing::LogCommandBuffer;
using testing::NamedPipelines;

// One slice address here and two in the main pool make three, which fits the 24 bytes expected of
// the pool address buffer below.
const SkinnedPoolView kRecordedSkinnedPool{"Meshlet Skinned Cluster Pool 0", {0xA000}};
const SkinnedPoolView kRecordedMainPool{"Meshlet Cluster Pool", {0x1000, 0x2000}};

class SkinnedBatchRecording : public ::testing::Test {
 protected:
  // The pools' own buffers are made on the same device, so the list is cleared at the end to leave
  // only what a batch creates. The buffers live on through `pools_`.
  SkinnedBatchRecording() {
    pools_.main_page_table = device_.create_buffer("main page_table", 64, {});
    pools_.main_page_handles = device_.create_buffer("main page_data handles", 8, {});
    pools_.skinned_page_table = device_.create_buffer("skinned page_table", 64, {});
    // The same value as the last of the three constants expected in the fill dispatch.
    pools_.main_slice_shift = 10;
    pools_.skinned_slice = device_.create_buffer("skinned slice", 64, {});
    device_.created.clear();
  }
  // By default the instance does not select a tier and stands for its whole mesh; `tier` matters
  // only when `tiered` is set.
  SkinnedClasInstance instance(std::uint32_t mesh, std::uint64_t slot, std::uint32_t tier = 0,
                               bool tiered = false) const {
    return {.tier_selected = tiered, .selected_tier = tier, .instance_slot = slot, .mesh = mesh};
  }
  // Plans and records one frame; the names of the buffers it created.
  std::vector<RecordedSkinnedRange> frame(std::span<const SkinnedClasInstance> instances, std::uint64_t number) {
    // Buffers and log start afresh for each frame, while the queries, the plan state, the
    // resources and the retired list carry over. That carry-over is what lets a test call this
    // repeatedly and see what a later frame reuses.
    device_.created.clear();
    command_buffer_.log.clear();
    const SkinnedClasBatchPlan plan =
        plan_skinned_clas_batch(meshes_, state_, instances, kRecordedSkinnedPool, kRecordedMainPool);
    return record_skinned_clas_batch(plan, resources_, deferred_, number, pools_, pipelines_, device_, command_buffer_);
  }
  // Each entry is the name and the size in bytes, in creation order, so the comparisons below also
  // fix the order in which buffers are made.
  std::vector<std::string> created() const {
    std::vector<std::string> names;
    for (const auto& buffer : device_.created) {
      names.push_back(fmt::format("{} {}", buffer->name(), buffer->size_in_bytes()));
    }
    return names;
  }

  FakeMeshes meshes_;
  ClusterDevice device_;
  LogCommandBuffer command_buffer_;
  NamedPipelines pipelines_;
  SkinnedBatchPools pools_;
  SkinnedClasBatchState state_;
  SkinnedBatchResources resources_;
  std::vector<DeferredRelease> deferred_;
};

TEST_F(SkinnedBatchRecording, TwoInstancesOfAHundredClustersFillInFourGroupsAndBuildOnce) {
  meshes_.entries[2].cluster_count = 100;
  // The shapes must match the count set above. Two instances give 200 clusters, 200 * 64 = 12800
  // vertices and 200 * 300 = 60000 indices.
  meshes_.entries[2].clusters.assign(100, ClusterShape{.vertex_count = 64, .triangle_count = 100});
  const std::vector<SkinnedClasInstance> instances{instance(2, 11), instance(2, 12)};
  const auto ranges = frame(instances, 5);

  EXPECT_EQ(device_.queries, (std::vector<std::string>{"flags=FAST_BUILD clusters=200 vertices=12800 indices=60000"}));
  // For 200 clusters: 1000 bytes of storage and 24 of scratch each from the fake device, 8 for a
  // destination address, 64 for a source record and 768 of index scratch. The fill records take 48
  // bytes for each of the two instances.
  EXPECT_EQ(created(), (std::vector<std::string>{
                           "SkinnedCLAS-storage[batch x2] 200000", "SkinnedCLAS-dst_addresses[batch x2] 1600",
                           "SkinnedCLAS-scratch[batch x2] 4800", "SkinnedCLAS-src_infos[batch x2] 12800",
                           "SkinnedCLAS-src_infos_count[batch x2] 4", "SkinnedCLAS-index-scratch[batch x2] 153600",
                           "SkinnedCLAS-poolVAs[batch] 24", "SkinnedCLAS-fillRecords[batch] 96"}));
  // The dispatch has to come before the build, which reads the source records it writes. 200
  // clusters at 64 a group need 3.125 groups, rounded up to 4.
  EXPECT_EQ(command_buffer_.log,
            (std::vector<std::string>{
                "dispatch cs-fill-clas-cluster-src-infos-skinned groups=(4,1,1) constants=(200,2,10) "
                "bindings=[SkinnedCLAS-poolVAs[batch], SkinnedCLAS-fillRecords[batch], main page_table, main "
                "page_data handles, skinned page_table, SkinnedCLAS-src_infos[batch x2] rw, skinned slice, "
                "SkinnedCLAS-index-scratch[batch x2] rw]",
                "build clusters=200 mode=ImplicitDestinations implicit=SkinnedCLAS-storage[batch x2] "
                "src=SkinnedCLAS-src_infos[batch x2] count=SkinnedCLAS-src_infos_count[batch x2] "
                "dst=SkinnedCLAS-dst_addresses[batch x2] sizes=null scratch=SkinnedCLAS-scratch[batch x2]"}));
  ASSERT_EQ(ranges.size(), 2u);
  // The fields are widened to 64 bits so that the array has a single element type. The first
  // instance owns addresses 0 to 99 and the second 100 to 199 of one shared buffer.
  EXPECT_EQ((std::array{ranges[0].instance_slot, std::uint64_t{ranges[0].first}, std::uint64_t{ranges[0].count}}),
            (std::array<std::uint64_t, 3>{11, 0, 100}));
  EXPECT_EQ((std::array{ranges[1].instance_slot, std::uint64_t{ranges[1].first}, std::uint64_t{ranges[1].count}}),
            (std::array<std::uint64_t, 3>{12, 100, 100}));
  EXPECT_EQ(ranges[0].dst_addresses, ranges[1].dst_addresses);
  EXPECT_EQ(ranges[0].dst_addresses, resources_.dst_addresses);
  // The count buffer holds the total the device reads.
  const auto count = resources_.src_infos_count->mapped_contents();
  ASSERT_EQ(count.size(), 4u);
  // Puts the low two bytes together, lowest first; 200 fits in the first alone. The upper two are
  // not looked at.
  EXPECT_EQ(std::to_integer<std::uint32_t>(count[0]) | std::to_integer<std::uint32_t>(count[1]) << 8, 200u);
}

TEST_F(SkinnedBatchRecording, BatchesWithoutClustersRecordNothing) {
  struct Case {
    const char* what;
    std::uint32_t cluster_count;
    std::vector<std::uint32_t> tier;  // the mesh's one tier
    bool tiered;                      // the instance selects it
  };
  // Both cases run on the same fixture, so the second also shows that the first left nothing
  // behind. Its mesh has 30 clusters, but the selected tier is empty, so the tier has to decide
  // and not the mesh's count.
  for (const Case& c :
       {Case{"mesh without clusters", 0, {}, false}, Case{"tier that lists no clusters", 30, {}, true}}) {
    SkinnedMeshEntry& mesh = meshes_.entries[4];
    mesh.cluster_count = c.cluster_count;
    mesh.tiers = {SkinnedTier{.clusters = c.tier}};
    const std::vector<SkinnedClasInstance> instances{instance(4, 1, 0, c.tiered)};
    EXPECT_TRUE(frame(instances, 1).empty()) << c.what;
    EXPECT_TRUE(command_buffer_.log.empty()) << c.what << ": " << fmt::format("{}", command_buffer_.log);
    EXPECT_TRUE(device_.created.empty()) << c.what;
    EXPECT_TRUE(device_.queries.empty()) << c.what;
    // Empty resources matter as much as an empty log: nothing may be allocated for a batch that
    // has nothing to build.
    EXPECT_TRUE(resources_.empty()) << c.what;
  }
}

TEST_F(SkinnedBatchRecording, ASteadyShapeKeepsItsResourcesAndANewOneRetiresThem) {
  meshes_.entries[1].cluster_count = 40;
  // The tiered instance adds its tier's clusters to the 40 of the untiered one: 43 with either of
  // the first two tiers, 41 with the last. Only the last changes the total.
  meshes_.entries[1].tiers = {SkinnedTier{.clusters = {0, 1, 2}}, SkinnedTier{.clusters = {3, 4, 5}},
                              SkinnedTier{.clusters = {6}}};
  std::vector<SkinnedClasInstance> instances{instance(1, 7, 0, true), instance(1, 8)};
  frame(instances, 10);
  // Holding the pointer keeps the first storage alive, so a new allocation cannot land at the same
  // address and pass for the old one.
  const auto storage = resources_.storage;

  struct Step {
    const char* what;
    std::uint32_t tier;
    bool rebuilt;
  };
  // The rebuilding step has to stay last, because each step compares against the first frame's
  // storage.
  for (const Step& step : {Step{"same instances", 0, false}, Step{"a tier of the same size", 1, false},
                           Step{"a tier of another size", 2, true}}) {
    instances[0].selected_tier = step.tier;
    const std::size_t queued = deferred_.size();
    frame(instances, 11);
    // These two are made anew each frame even when the rest is kept. A rebuild makes them along
    // with the six kept buffers, hence the eight expected below.
    const std::vector<std::string> per_frame{"SkinnedCLAS-poolVAs[batch] 24", "SkinnedCLAS-fillRecords[batch] 96"};
    if (step.rebuilt) {
      EXPECT_EQ(created().size(), 8u) << step.what;
      ASSERT_EQ(deferred_.size(), queued + 1) << step.what;
      // The entry carries the number of the frame that retired the resources, 11, not of frame 10
      // that created them.
      EXPECT_EQ(deferred_.back().frame, 11u) << step.what;
      // The cast is not checked at run time, so it is right only while the queue's last entry
      // holds this type of resources.
      const auto* old = static_cast<const SkinnedBatchResources*>(deferred_.back().resources.get());
      EXPECT_EQ(old->storage, storage) << "the retired resources are the first frame's";
      EXPECT_NE(resources_.storage, storage) << step.what;
    } else {
      EXPECT_EQ(created(), per_frame) << step.what;
      EXPECT_EQ(deferred_.size(), queued) << step.what;
      EXPECT_EQ(resources_.storage, storage) << step.what;
    }
    EXPECT_EQ(command_buffer_.log.size(), 2u) << "one dispatch and one build every frame: " << step.what;
  }
}

}  // namespace
}  // namespace tavik_clas_composer
