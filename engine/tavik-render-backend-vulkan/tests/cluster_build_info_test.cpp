// Cluster and partitioned build-size queries against a recording function
// table: lavapipe has neither extension.

#include <gtest/gtest.h>

#include "cluster_inputs.hpp"
#include "recorded_calls.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace api = tavik_render_backend_api;
using recorded::calls;
using recorded::record;

// Answers per operation mode, so that the largest answer is the mode-1 one.
constexpr std::uint64_t kScratchByMode[] = {100, 130, 120};
// The largest structure belongs to mode 2 while the largest scratch belongs to mode 1. A query
// over all three modes must therefore take each maximum by itself, giving 1100 and 130, and not
// the pair of one mode.
constexpr std::uint64_t kStructureByMode[] = {1000, 900, 1100};

// Writes the input it was given as one line of text and answers with sizes that depend on the mode
// alone. Tests compare the text, so a changed format string here needs the same change in the
// expected strings.
void fake_cluster_sizes(VkDevice, const VkClusterAccelerationStructureInputInfoNV* info,
                        VkAccelerationStructureBuildSizesInfoKHR* sizes) {
  // The operation input is a union of pointers, and the type of the operation says which one is
  // set. Bottom-level builds use their own input; the other operations queried in these tests use
  // the triangle-cluster input.
  if (info->opType == VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_BUILD_CLUSTERS_BOTTOM_LEVEL_NV) {
    const auto* input = info->opInput.pClustersBottomLevel;
    record("sizes op=1 mode={} count={} flags={:#x} total_clusters={} per_structure={} stype={}", int(info->opMode),
           info->maxAccelerationStructureCount, info->flags, input->maxTotalClusterCount,
           input->maxClusterCountPerAccelerationStructure, int(input->sType));
  } else {
    const auto* t = info->opInput.pTriangleClusters;
    record(
        "sizes op={} mode={} count={} flags={:#x} format={} tri={} vtx={} total_tri={} total_vtx={} trunc={} "
        "geometry_index={} unique_geometries={} stype={}/{}",
        int(info->opType), int(info->opMode), info->maxAccelerationStructureCount, info->flags, int(t->vertexFormat),
        t->maxClusterTriangleCount, t->maxClusterVertexCount, t->maxTotalTriangleCount, t->maxTotalVertexCount,
        t->minPositionTruncateBitCount, t->maxGeometryIndexValue, t->maxClusterUniqueGeometryCount, int(info->sType),
        int(t->sType));
  }
  // The mode is used directly as an index, which holds for the values 0 to 2 that the two tables
  // cover.
  sizes->accelerationStructureSize = kStructureByMode[info->opMode];
  sizes->buildScratchSize = kScratchByMode[info->opMode];
  sizes->updateScratchSize = 7;
}

// Answers with three different numbers, so that sizes stored in the wrong result field would show.
void fake_partitioned_sizes(VkDevice, const VkPartitionedAccelerationStructureInstancesInputNV* input,
                            VkAccelerationStructureBuildSizesInfoKHR* sizes) {
  record("partitioned sizes flags={:#x} instances={} per_partition={} partitions={} global={} stype={}", input->flags,
         input->instanceCount, input->maxInstancePerPartitionCount, input->partitionCount,
         input->maxInstanceInGlobalPartitionCount, int(input->sType));
  sizes->accelerationStructureSize = 4096;
  sizes->buildScratchSize = 333;
  sizes->updateScratchSize = 222;
}

class ClusterBuildInfo : public ::testing::Test {
 protected:
  // The list of recorded calls is shared by the whole program and is emptied before each test. The
  // table gets just the two size queries, the sole entry points these tests expect to be called.
  void SetUp() override {
    calls().clear();
    device_.vkGetClusterAccelerationStructureBuildSizesNV = &fake_cluster_sizes;
    device_.vkGetPartitionedAccelerationStructuresBuildSizesNV = &fake_partitioned_sizes;
  }
  DeviceFunctions device_{};
};

// The recorded lines show these modes as 0 and 2; the mode between them, explicit destinations, is
// left out.
constexpr ClusterOpMode kTriangleModes[] = {ClusterOpMode::ImplicitDestinations, ClusterOpMode::ComputeSizes};
constexpr ClusterOpMode kInstantiateModes[] = {ClusterOpMode::ImplicitDestinations, ClusterOpMode::ExplicitDestinations,
                                               ClusterOpMode::ComputeSizes};

// Both counts and limits come from the two descriptions: 372 / 3 = 124 and 300 / 3 = 100 triangles
// give a maximum of 124 and a total of 224, and 64 and 128 vertices give 128 and 192. The
// truncation is a minimum, so 4 wins over 8.
TEST_F(ClusterBuildInfo, DescriptionsAreSummarisedAndEveryModeIsQueried) {
  const std::vector<api::ClusterInput> inputs{
      {.vertex_count = 64, .index_count = 372, .position_truncate_bit_count = 8},
      {.vertex_count = 128,
       .index_count = 300,
       .position_truncate_bit_count = 4,
       .vertex_format = api::VertexFormat::R16g16b16a16Sfloat}};
  const auto info = cluster_build_info(device_, api::BuildFlags::FAST_TRACE, inputs,
                                       ClusterOpType::BuildTriangleCluster, kTriangleModes, 1);
  EXPECT_EQ(info->max_cluster_triangle_count, 124U);
  EXPECT_EQ(info->max_cluster_vertex_count, 128U);
  EXPECT_EQ(info->max_total_triangle_count, 224U);
  EXPECT_EQ(info->max_total_vertex_count, 192U);
  EXPECT_EQ(info->min_position_truncate_bit_count, 4U);
  EXPECT_EQ(info->max_acceleration_structure_count, 2U);
  // The second description has a different format, which must not replace this one.
  EXPECT_EQ(info->vertex_format, VK_FORMAT_R32G32B32_SFLOAT);  // of the first description
  const std::string shared =
      "count=2 flags=0x4 format=106 tri=124 vtx=128 total_tri=224 total_vtx=192 trunc=4 geometry_index=0 "
      "unique_geometries=1 stype=1000569005/1000569003";
  // One query per mode, with the same input each time. Mode 0 answers 1000 and 100, mode 2 answers
  // 1100 and 120, hence the result of 1100 and 120; the 130 of mode 1 must not appear, as that
  // mode was not asked for.
  EXPECT_EQ(calls(), (std::vector<std::string>{"sizes op=2 mode=0 " + shared, "sizes op=2 mode=2 " + shared}));
  // The largest answers over the queried modes.
  EXPECT_EQ(info->build_sizes(), (api::ClasSizeRequirements{1100, 120}));
}

// With no descriptions the minimum of the truncation bits must come out as 0 and not as the start
// value of a search for a minimum, and the format has no first description to come from. The span
// is cut to its first mode, so a single call is expected.
TEST_F(ClusterBuildInfo, EmptyDescriptionListStillQueries) {
  const auto info = cluster_build_info(device_, api::BuildFlags::None, {}, ClusterOpType::BuildTriangleClusterTemplate,
                                       std::span<const ClusterOpMode>(kInstantiateModes).first(1), 1);
  EXPECT_EQ(info->vertex_format, VK_FORMAT_UNDEFINED);
  EXPECT_EQ(info->min_position_truncate_bit_count, 0U);
  EXPECT_EQ(info->max_total_vertex_count, 0U);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "sizes op=3 mode=0 count=0 flags=0x0 format=0 tri=0 vtx=0 total_tri=0 total_vtx=0 trunc=0 "
                         "geometry_index=0 unique_geometries=1 stype=1000569005/1000569003"}));
}

// The scratch maximum of 130 goes up to 192 for 64 and to 256 for 128, and stays as it is when the
// alignment is 130 itself. Alignments of 0 and 1 both leave it unrounded, so 0 must not reach a
// division.
TEST_F(ClusterBuildInfo, ScratchSizeIsRoundedToTheAlignment) {
  struct Case {
    std::uint64_t alignment;
    std::uint64_t scratch;
  };
  // The instantiate modes answer at most 130 bytes of scratch.
  for (const Case& c : {Case{0, 130}, Case{1, 130}, Case{64, 192}, Case{128, 256}, Case{130, 130}}) {
    const auto info = cluster_build_info(device_, api::BuildFlags::None, {}, ClusterOpType::InstantiateTriangleCluster,
                                         kInstantiateModes, c.alignment);
    EXPECT_EQ(info->build_sizes().scratch_size_in_bytes, c.scratch) << c.alignment;
    // A structure size rounded to 64 by mistake would be 1152 here.
    EXPECT_EQ(info->build_sizes().acceleration_structure_size_in_bytes, 1100U) << "structure size is not rounded";
  }
}

// This query uses mode 0 alone, so the answers are 1000 and 100, and the scratch size rounds up to
// 128 for an alignment of 64. The two flags join as 0x1000 and 0x8 into 0x1008.
TEST_F(ClusterBuildInfo, BottomLevelQueryAndFlags) {
  const auto info = cluster_bottom_level_build_info(
      device_, api::BuildFlags::ALLOW_CLUSTER_OPACITY_MICROMAPS | api::BuildFlags::FAST_BUILD, 3, 40, 16, 64);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                "sizes op=1 mode=0 count=3 flags=0x1008 total_clusters=40 per_structure=16 stype=1000569002"}));
  EXPECT_EQ(info->blas_build_sizes(), (api::ClusterBlasSizeRequirements{1000, 128}));
  EXPECT_EQ(info->acceleration_structure_count(), 3U);
  EXPECT_EQ(info->max_total_cluster_references(), 40U);
  EXPECT_EQ(info->max_cluster_references_count(), 16U);
}

// Flags are tried one at a time, so two bits swapped in the mapping cannot cancel out as they
// could in a combination.
TEST(ClusterBuildFlags, EachFlagMapsToItsVulkanBit) {
  using F = api::BuildFlags;
  struct Case {
    F flags;
    VkBuildAccelerationStructureFlagsKHR vk;
  };
  for (const Case& c : {Case{F::FAST_BUILD, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR},
                        Case{F::FAST_TRACE, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR},
                        Case{F::ALLOW_REFIT, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR},
                        Case{F::ALLOW_COMPACTION, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR},
                        Case{F::LOW_MEMORY, VK_BUILD_ACCELERATION_STRUCTURE_LOW_MEMORY_BIT_KHR},
                        Case{F::ALLOW_CLUSTER_OPACITY_MICROMAPS, 0x1000}, Case{F::None, 0}}) {
    EXPECT_EQ(cluster_build_flags(c.flags), c.vk) << flags_text(c.flags);
  }
}

// The description lists the partition count before the instances per partition, and the Vulkan
// structure has them the other way round. The four counts differ, so an initialisation by position
// in the wrong order would change the recorded line. The sizes come back as answered, without
// rounding.
TEST_F(ClusterBuildInfo, PartitionedInputTakesTheVulkanFieldOrder) {
  const api::PartitionedTopLevelDesc desc{.flags = api::BuildFlags::ALLOW_REFIT,
                                          .instance_count = 10,
                                          .partition_count = 2,
                                          .max_instance_per_partition_count = 6,
                                          .max_instance_in_global_partition_count = 4};
  const api::AccelerationStructureSizeInfo sizes = partitioned_build_sizes(device_, desc);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"partitioned sizes flags=0x1 instances=10 per_partition=6 partitions=2 global=4 "
                                      "stype=1000570003"}));
  EXPECT_EQ(sizes, (api::AccelerationStructureSizeInfo{4096, 333, 222}));
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
