// Acceleration-structure rules that need no GPU: flag mappings, scratch
// rounding, the shader-binding-table layout, and the opacity-micromap batch
// build recorded against a fake function table (no driver here has them).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acceleration_structure_recording.hpp"
#include "acceleration_structures.hpp"
#include "shader_binding_table.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using api::BuildFlags;

// Combined flags are expected as the sum of their Vulkan bits: fast trace 4 and compaction 2 give
// 6, update 1 and low memory 16 give 17. The numbers are written out so that the mapping is not
// compared with itself.
TEST(AccelerationStructureRulesTest, BuildFlagsMapToVulkanBits) {
  const struct {
    BuildFlags flags;
    VkBuildAccelerationStructureFlagsKHR expected;
  } cases[] = {
      {BuildFlags::None, 0},
      {BuildFlags::FAST_BUILD, 8},
      {BuildFlags::FAST_TRACE | BuildFlags::ALLOW_COMPACTION, 6},
      {BuildFlags::ALLOW_REFIT | BuildFlags::LOW_MEMORY, 17},
      {BuildFlags::ALLOW_CLUSTER_OPACITY_MICROMAPS, 4096},
  };
  // A failing case prints the number of its api flags, since the table has no names.
  for (const auto& c : cases) EXPECT_EQ(vk_build_flags(c.flags), c.expected) << std::to_underlying(c.flags);
}

// Vulkan marks opaque geometry with a bit while the api marks the opposite, so no flags at all
// must give the opaque bit and NON_OPAQUE must take it away. The third case shows that a further
// flag is added without bringing the opaque bit back.
TEST(AccelerationStructureRulesTest, GeometryFlagsInvertOpacity) {
  using api::GeometryFlags;
  EXPECT_EQ(vk_geometry_flags(GeometryFlags::None), VkGeometryFlagsKHR{VK_GEOMETRY_OPAQUE_BIT_KHR});
  EXPECT_EQ(vk_geometry_flags(GeometryFlags::NON_OPAQUE), 0u);
  EXPECT_EQ(vk_geometry_flags(GeometryFlags::NON_OPAQUE | GeometryFlags::NO_DUPLICATE_ANYHIT),
            VkGeometryFlagsKHR{VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR});
}

// Covers a size between two multiples, one already on a multiple, which must not grow, and zero,
// which stays zero.
TEST(AccelerationStructureRulesTest, ScratchSizesRoundUpToTheAlignment) {
  EXPECT_EQ(align_scratch(1000, 256), 1024u);
  EXPECT_EQ(align_scratch(1024, 256), 1024u);
  EXPECT_EQ(align_scratch(0, 128), 0u);
  // An alignment of zero has no multiple to round to and ends the program with this message
  // instead of returning a size.
  EXPECT_DEATH(align_scratch(1000, 0), "attempt to calculate the remainder with a divisor of zero");
}

TEST(AccelerationStructureRulesTest, ShaderBindingTableRegionsStartAtTheBaseAlignment) {
  // Handles of 32 bytes, tables at multiples of 64.
  const auto empty = shader_binding_table_layout(32, 16, 64, 0, 0);
  // The ray generation record comes first, and its 32 bytes round up to 64, where the miss table
  // starts. With no miss records the hit table starts at the same address, and the whole size is
  // 64 as well.
  EXPECT_EQ(empty.strides.miss_shader_table_start_address, 64u);
  EXPECT_EQ(empty.strides.miss_shader_table_size_in_bytes, 0u);
  EXPECT_EQ(empty.strides.hit_group_table_start_address, 64u);
  EXPECT_EQ(empty.size_in_bytes, 64u);

  const auto table = shader_binding_table_layout(32, 48, 64, 1, 2);
  // A handle alignment of 48 widens the 32-byte handle to a record of 48. The ray generation
  // record ends at 48, so the miss table starts at 64; its one record ends at 112, so the hit
  // table starts at 128; two hit records take 96 bytes and end at 224, which rounds up to 256.
  EXPECT_EQ(table.record_stride, 48u);
  EXPECT_EQ(table.strides.ray_generation_shader_record_size_in_bytes, 48u);
  EXPECT_EQ(table.strides.miss_shader_table_start_address, 64u);
  EXPECT_EQ(table.strides.miss_shader_table_stride_in_bytes, 48u);
  EXPECT_EQ(table.strides.hit_group_table_start_address, 128u);
  EXPECT_EQ(table.strides.hit_group_table_size_in_bytes, 96u);
  EXPECT_EQ(table.size_in_bytes, 256u);
  EXPECT_EQ(table.strides.callable_shader_table_size_in_bytes, 0u);
}

// ---- Opacity-micromap builds against a recording table ----

struct RecordedOmmBuild {
  // The fields are copies of what the build command was given, taken during the call, so a test
  // can read them after the arrays behind the command's pointers are gone.
  VkAccelerationStructureTypeKHR type{};
  VkBuildAccelerationStructureFlagsKHR flags = 0;
  VkBuildAccelerationStructureModeKHR mode{};
  VkAccelerationStructureKHR source = VK_NULL_HANDLE;
  VkAccelerationStructureKHR destination = VK_NULL_HANDLE;
  std::uint32_t geometry_count = 0;
  VkGeometryTypeKHR geometry_type{};
  VkStructureType data_type{};
  std::vector<ext::MicromapUsage> usage_counts;
  std::uint64_t data_address = 0;
  std::uint64_t triangle_array_address = 0;
  std::uint64_t triangle_array_stride = 0;
  std::uint64_t scratch_address = 0;
  // Tells whether the entry for this build in the array of range pointers was null; the array
  // itself is read without a check.
  bool range_pointer_null = false;
};

// Commands and barriers share the one list of names, which makes their relative order testable;
// the details of each build are kept apart, in the order of the command's infos.
struct CallLog {
  std::vector<std::string> calls;
  std::vector<RecordedOmmBuild> builds;
};
// The fakes are plain function pointers without a context argument, so they reach the log through
// this function-local static. It outlives a single test and has to be reset between tests.
CallLog& call_log() {
  static CallLog log;
  return log;
}

// Replaces just the build command. Recording code that starts to use another entry point needs a
// fake for it here too.
DeviceFunctions recording_functions() {
  DeviceFunctions functions;
  functions.vkCmdBuildAccelerationStructuresKHR = [](VkCommandBuffer, std::uint32_t count,
                                                     const VkAccelerationStructureBuildGeometryInfoKHR* infos,
                                                     const VkAccelerationStructureBuildRangeInfoKHR* const* ranges) {
    call_log().calls.emplace_back("vkCmdBuildAccelerationStructuresKHR");
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto& info = infos[i];
      RecordedOmmBuild build{.type = info.type,
                             .flags = info.flags,
                             .mode = info.mode,
                             .source = info.srcAccelerationStructure,
                             .destination = info.dstAccelerationStructure,
                             .geometry_count = info.geometryCount,
                             .geometry_type = {},
                             .data_type = {},
                             .usage_counts = {},
                             .data_address = 0,
                             .triangle_array_address = 0,
                             .triangle_array_stride = 0,
                             .scratch_address = info.scratchData.deviceAddress,
                             .range_pointer_null = ranges[i] == nullptr};
      // The geometry is read for a count of exactly one; otherwise the geometry fields keep their
      // empty values and the checks on them fail, rather than this fake reading past the array.
      if (info.geometryCount == 1) {
        build.geometry_type = info.pGeometries[0].geometryType;
        // The micromap data is taken to be the first structure on the geometry's pNext chain. Its
        // sType is recorded so that a test can confirm the cast.
        const auto* data =
            static_cast<const ext::AccelerationStructureGeometryOpacityMicromapDataKHR*>(info.pGeometries[0].pNext);
        build.data_type = data->sType;
        build.usage_counts.assign(data->pUsageCounts, data->pUsageCounts + data->usageCountsCount);
        build.data_address = data->data.deviceAddress;
        build.triangle_array_address = data->triangleArray.deviceAddress;
        build.triangle_array_stride = data->triangleArrayStride;
      }
      call_log().builds.push_back(std::move(build));
    }
  };
  return functions;
}

class OpacityMicromapRecordingTest : public ::testing::Test {
 protected:
  // Without this a test would also see the commands of tests that ran before it in the same
  // process.
  void SetUp() override { call_log() = {}; }

  // The barrier is passed as a callback and logged under a plain name, so no real barrier command
  // is needed. The null command buffer is harmless because the fake ignores it.
  static void record(std::span<const OpacityMicromapBuild> builds, const ScratchSpace& scratch) {
    record_opacity_micromap_builds(recording_functions(), VkCommandBuffer{}, builds, scratch,
                                   [] { call_log().calls.emplace_back("barrier"); });
  }

  // A build with no histogram or addresses, for tests that look at how the scratch space is
  // divided.
  static OpacityMicromapBuild scratch_only(VkAccelerationStructureKHR destination, std::uint64_t scratch_size) {
    OpacityMicromapBuild build;
    build.destination = destination;
    build.scratch_size = scratch_size;
    return build;
  }

  const std::vector<api::OpacityMicromapHistogramEntry> histogram_{
      {.count = 4, .subdivision_level = 2, .format = api::OpacityMicromapFormat::Oc1_4State},
      {.count = 1, .subdivision_level = 0, .format = api::OpacityMicromapFormat::Oc1_2State}};
  // Handles are made from distinct numbers and merely compared, never dereferenced.
  VkAccelerationStructureKHR first_ = reinterpret_cast<VkAccelerationStructureKHR>(std::uintptr_t{0x1000});
  VkAccelerationStructureKHR second_ = reinterpret_cast<VkAccelerationStructureKHR>(std::uintptr_t{0x2000});
};

// Two builds with different values in each field show that nothing is taken from the neighbouring
// build, and that both go into a single command behind a single barrier.
TEST_F(OpacityMicromapRecordingTest, ABatchIsOneBuildCommandAfterItsBarrier) {
  const std::vector<OpacityMicromapBuild> builds{
      {.destination = first_,
       .flags = 4,
       .histogram_entries = histogram_,
       .input_address = 0xA000,
       .per_omm_descs_address = 0xB000,
       .scratch_size = 256},
      {.destination = second_,
       .flags = 2,
       .histogram_entries = {},
       .input_address = 0xC000,
       .per_omm_descs_address = 0xD000,
       .scratch_size = 512},
  };
  // The scratch size is an exact fit: 256 bytes for the first build and 512 for the second, which
  // starts at offset 256.
  record(builds, {.address = 0x10000, .size = 768, .alignment = 256});

  EXPECT_EQ(call_log().calls, (std::vector<std::string>{"barrier", "vkCmdBuildAccelerationStructuresKHR"}));
  const auto& recorded = call_log().builds;
  ASSERT_EQ(recorded.size(), 2u);
  const std::uint64_t scratch_offsets[] = {0, 256};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recorded[i].type, static_cast<VkAccelerationStructureTypeKHR>(1000623000));
    EXPECT_EQ(recorded[i].mode, VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR);
    EXPECT_EQ(recorded[i].source, VK_NULL_HANDLE);
    EXPECT_EQ(recorded[i].destination, builds[i].destination);
    EXPECT_EQ(recorded[i].flags, builds[i].flags);
    EXPECT_EQ(recorded[i].geometry_count, 1u);
    EXPECT_EQ(recorded[i].geometry_type, static_cast<VkGeometryTypeKHR>(1000623000));
    EXPECT_EQ(recorded[i].data_type, static_cast<VkStructureType>(1000623002));
    EXPECT_EQ(recorded[i].data_address, builds[i].input_address);
    EXPECT_EQ(recorded[i].triangle_array_address, builds[i].per_omm_descs_address);
    EXPECT_EQ(recorded[i].triangle_array_stride, 8u);
    EXPECT_EQ(recorded[i].scratch_address, 0x10000 + scratch_offsets[i]);
    EXPECT_TRUE(recorded[i].range_pointer_null);
  }
  // Usage counts keep the order of the histogram entries, with the four-state format as 2 and the
  // two-state format as 1. The second build has no entries and must record none.
  ASSERT_EQ(recorded[0].usage_counts.size(), 2u);
  EXPECT_EQ(recorded[0].usage_counts[0].count, 4u);
  EXPECT_EQ(recorded[0].usage_counts[0].subdivisionLevel, 2u);
  EXPECT_EQ(recorded[0].usage_counts[0].format, 2u);
  EXPECT_EQ(recorded[0].usage_counts[1].format, 1u);
  EXPECT_TRUE(recorded[1].usage_counts.empty());
}

TEST_F(OpacityMicromapRecordingTest, ScratchRangesStartAtAlignedOffsets) {
  // Sizes that are not multiples of the alignment still get aligned addresses.
  const std::vector<OpacityMicromapBuild> builds{scratch_only(first_, 100), scratch_only(second_, 60),
                                                 scratch_only(first_, 8)};
  // The first range ends at 100, so the second starts at 128; that one ends at 188, so the third
  // starts at 256 and ends at 264. The buffer of exactly 264 bytes suffices because the end of the
  // last range is not rounded up.
  record(builds, {.address = 0x40000, .size = 264, .alignment = 128});
  ASSERT_EQ(call_log().builds.size(), 3u);
  EXPECT_EQ(call_log().builds[0].scratch_address, 0x40000u);
  EXPECT_EQ(call_log().builds[1].scratch_address, 0x40000u + 128);
  EXPECT_EQ(call_log().builds[2].scratch_address, 0x40000u + 256);
}

TEST_F(OpacityMicromapRecordingTest, AnOverflowingBatchStops) {
  const std::vector<OpacityMicromapBuild> builds{scratch_only(first_, 256), scratch_only(second_, 512)};
  // The two builds need 256 + 512 = 768 bytes, one more than this buffer has. The death test runs
  // the call in a child process, so nothing it logs reaches this process, and the count of two
  // below comes from the fitting batch alone.
  EXPECT_DEATH(record(builds, {.address = 0x10000, .size = 767, .alignment = 256}),
               "OMM build is using more scratch memory than the buffer is large");
  record(builds, {.address = 0x10000, .size = 768, .alignment = 256});
  EXPECT_EQ(call_log().builds.size(), 2u);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
