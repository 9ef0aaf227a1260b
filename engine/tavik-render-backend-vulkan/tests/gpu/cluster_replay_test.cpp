// The cluster and partitioned acceleration-structure packets, recorded into a
// recording function table (lavapipe has neither extension). Buffers are real
// lavapipe buffers so their device addresses are real; the log names each
// address as "<buffer>+<offset>".

#include <gtest/gtest.h>

#include <tavik_render_backend_api/build_requests.hpp>

#include <map>

#include "buffer.hpp"
#include "cluster_inputs.hpp"
#include "cluster_replay.hpp"
#include "command_buffer.hpp"
#include "device.hpp"
#include "recorded_calls.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace api = tavik_render_backend_api;
namespace as = api::acceleration_structure_packet;
using recorded::calls;
using recorded::record;

// Address → "name+offset" of the test's buffers.
std::map<std::uint64_t, std::pair<std::string, std::uint64_t>>& named_buffers() {
  // A function-local static, because the fakes below are plain function pointers that capture
  // nothing and still need this table. Entries hold only a base address, a name and a size, so
  // they keep no buffer alive and stay listed after their buffer is gone.
  static std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> buffers;
  return buffers;
}

// Zero is answered first, so an absent address reads "0" in the log. Otherwise the half-open range
// [base, base + size) decides: with "src" 256 bytes long, base + 32 gives "src+32", while base +
// 256 no longer belongs to it. An address outside the registered buffers falls through to plain
// hex, which makes a stray pointer visible in a failed comparison.
std::string name_of(std::uint64_t address) {
  if (address == 0) return "0";
  for (const auto& [base, entry] : named_buffers()) {
    if (address >= base && address < base + entry.second) return fmt::format("{}+{}", entry.first, address - base);
  }
  return fmt::format("{:#x}", address);
}

// Scratch ranges of a batch start at the first 256-byte aligned address of
// the scratch buffer ("@0"); an unaligned one is shown as such.
std::string scratch_name(std::uint64_t address) {
  // The check is on the absolute device address, not on the offset into the buffer, since a
  // buffer's base need not be a multiple of 256 itself.
  if (address % 256 != 0) return "unaligned " + name_of(address);
  for (const auto& [base, entry] : named_buffers()) {
    // Rounds the base up to a multiple of 256: base 4112 gives 4367 / 256 = 17, so first is 4352
    // and that address prints as "@0". Counting from there keeps the expected strings the same
    // wherever the driver places the buffer.
    const std::uint64_t first = (base + 255) / 256 * 256;
    if (address >= first && address < base + entry.second) return fmt::format("{}@{}", entry.first, address - first);
  }
  return name_of(address);
}

// The doubled braces are fmt escapes for literal ones, so the result is "{address stride size}".
// An unset region prints as "{0 0 0}", which is how the tests recognise an omitted array.
std::string region(const VkStridedDeviceAddressRegionKHR& r) {
  return fmt::format("{{{} {} {}}}", name_of(r.deviceAddress), r.stride, r.size);
}

// Stands in for the driver entry point. It formats its text during the call, because info and the
// structures it points to are only sure to live that long.
void fake_cluster_command(VkCommandBuffer, const VkClusterAccelerationStructureCommandsInfoNV* info) {
  const auto& input = info->input;
  std::string op_input;
  // opInput is a union of pointers, so opType has to pick the member before it is read.
  if (input.opType == VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_BUILD_CLUSTERS_BOTTOM_LEVEL_NV) {
    op_input = fmt::format("clusters={}/{}", input.opInput.pClustersBottomLevel->maxTotalClusterCount,
                           input.opInput.pClustersBottomLevel->maxClusterCountPerAccelerationStructure);
  } else {
    // Treats the remaining operations as triangle work, which holds for the ones the tests let
    // through to this fake: building clusters (2), building templates (3) and instantiating (4).
    op_input = fmt::format("tri={} vtx={}", input.opInput.pTriangleClusters->maxClusterTriangleCount,
                           input.opInput.pTriangleClusters->maxClusterVertexCount);
  }
  // Operation and mode are logged as their raw Vulkan numbers. In the expected strings mode 0 is
  // implicit destinations, 1 explicit destinations and 2 compute sizes. Scratch goes through
  // scratch_name, the other addresses through name_of.
  record(
      "vkCmdBuildClusterAccelerationStructureIndirectNV op={} mode={} count={} flags={:#x} {} implicit={} "
      "scratch={} dst_addresses={} dst_sizes={} src_infos={} src_count={}",
      int(input.opType), int(input.opMode), input.maxAccelerationStructureCount, input.flags, op_input,
      name_of(info->dstImplicitData), scratch_name(info->scratchData), region(info->dstAddressesArray),
      region(info->dstSizesArray), region(info->srcInfosArray), name_of(info->srcInfosCount));
}

// Scratch is printed with name_of here, so a partitioned build shows "scratch+0" where a cluster
// batch shows "scratch@0".
void fake_partitioned_command(VkCommandBuffer, const VkBuildPartitionedAccelerationStructureInfoNV* info) {
  record(
      "vkCmdBuildPartitionedAccelerationStructuresNV instances={} per_partition={} partitions={} global={} src={} "
      "dst={} scratch={} src_infos={} src_count={}",
      info->input.instanceCount, info->input.maxInstancePerPartitionCount, info->input.partitionCount,
      info->input.maxInstanceInGlobalPartitionCount, name_of(info->srcAccelerationStructureData),
      name_of(info->dstAccelerationStructureData), name_of(info->scratchData), name_of(info->srcInfos),
      name_of(info->srcInfosCount));
}

// Fixture that replays packets against a function table whose two build entries are the fakes
// above, then compares the text log. The devices last for the whole suite, while the table, the
// command buffer, the log and the buffer names start afresh for each test.
class ClusterReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-cluster-replay-tests"); }
  static void TearDownTestSuite() {
    // The suite owns this vector through a raw pointer, so it must be released here by hand.
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    // The log and the name table outlive a single test. Without clearing both, an earlier test's
    // calls would fail the comparison, and its stale address ranges could be matched to new
    // buffers.
    calls().clear();
    named_buffers().clear();
    // A new table per test matters because RefusalsStopTheProgram sets entries to null.
    fake_ = std::make_shared<DeviceFunctions>();
    fake_->vkCmdBuildClusterAccelerationStructureIndirectNV = &fake_cluster_command;
    fake_->vkCmdBuildPartitionedAccelerationStructuresNV = &fake_partitioned_command;
    CommandBufferCreateInfo info;
    // The command buffer shares this same table object, so a later change through fake_ reaches it
    // as well.
    info.resources.device = fake_;
    owner_ = std::make_unique<CommandBuffer>(std::move(info));
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }

  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  std::shared_ptr<api::Buffer> buffer(const std::string& name, std::uint64_t size,
                                      api::BufferUsage usage = api::BufferUsage::Storage) {
    auto created = device().create_buffer(name, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
    // A zero address would print as "0" and look like an absent buffer in the log.
    EXPECT_NE(created->gpu_va(), 0U);
    // Indexing replaces an entry when a later buffer lands on a base address used before, so the
    // newest name wins.
    named_buffers()[created->gpu_va()] = {name, size};
    return created;
  }
  // These limits reappear in the log as count=8, tri=124 and vtx=128. The scratch size is what the
  // batch tests vary to move the following build's range.
  static std::shared_ptr<ClusterAccelerationStructureBuildInfo> build_info(ClusterOpType type, std::uint64_t scratch) {
    auto info = std::make_shared<ClusterAccelerationStructureBuildInfo>();
    info->op_type = type;
    info->max_acceleration_structure_count = 8;
    info->max_cluster_triangle_count = 124;
    info->max_cluster_vertex_count = 128;
    info->sizes.scratch_size_in_bytes = scratch;
    return info;
  }
  // The default alignment has to agree with the 256 built into scratch_name. A null command buffer
  // handle is enough because the fakes ignore it, and the barrier callback writes to the same log,
  // so the order of barrier and builds is tested too.
  void replay(const api::AccelerationStructurePacket& packet, std::uint64_t scratch_alignment = 256) {
    AccelerationStructureReplayContext context{
        .vk = *fake_,
        .command_buffer = VK_NULL_HANDLE,
        .owner = *owner_,
        .scratch_alignment = scratch_alignment,
        .barrier = [](std::uint64_t access) { record("barrier {:#x}", access); },
    };
    replay_cluster_packet(context, packet);
  }
  api::ClasBuildRequest clas_request(const std::string& prefix, ClusterOpType type, std::uint64_t scratch,
                                     api::ClasOpMode mode, bool sizes) {
    // The count of 5 sets the region sizes in the expected strings: 5 * 8 = 40 bytes of addresses,
    // 5 * 4 = 20 of sizes, and 5 times the info stride for the sources. It differs from the
    // maximum of 8 on purpose of telling the two apart in the log.
    return {.build_info = build_info(type, scratch),
            .cluster_count = 5,
            .op_mode = mode,
            .dst_implicit_data = buffer(prefix + "implicit", 4096),
            .src_infos = buffer(prefix + "src", 4096),
            .src_infos_count = buffer(prefix + "count", 16),
            .dst_addresses_array = buffer(prefix + "addresses", 256),
            .dst_sizes_array = sizes ? buffer(prefix + "sizes", 256) : nullptr};
  }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
  // Also held by owner_, and passed by dereference into the replay context.
  std::shared_ptr<DeviceFunctions> fake_;
  std::unique_ptr<CommandBuffer> owner_;
};
std::vector<std::shared_ptr<api::Device>>* ClusterReplay::devices_ = nullptr;

// 0x200000 + 0x400000 + 0x1. The tests expect it once per packet, ahead of the builds, however
// many requests the packet holds.
constexpr std::string_view kBuildBarrier = "barrier 0x600001";  // AS read | AS write | indirect read

// The first build needs 300 bytes, which rounds up to 512, so the second starts at "@512" and ends
// at 712, within the 1024 bytes. Source infos have a stride of 64 here, hence 5 * 64 = 320.
TEST_F(ClusterReplay, BuildsInOnePacketGetSeparateAlignedScratchRanges) {
  as::BuildClusterAccelerationStructures packet{
      .requests = {clas_request("a.", ClusterOpType::BuildTriangleCluster, 300, api::ClasOpMode::ComputeSizes, true),
                   clas_request("b.", ClusterOpType::BuildTriangleCluster, 200, api::ClasOpMode::ImplicitDestinations,
                                false)},
      .scratch = buffer("scratch", 1024, api::BufferUsage::ScratchBuild)};
  replay(packet);
  // A plain build ignores the request's mode and sizes array.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                std::string(kBuildBarrier),
                "vkCmdBuildClusterAccelerationStructureIndirectNV op=2 mode=0 count=8 flags=0x0 tri=124 vtx=128 "
                "implicit=a.implicit+0 scratch=scratch@0 dst_addresses={a.addresses+0 8 40} dst_sizes={0 0 0} "
                "src_infos={a.src+0 64 320} src_count=a.count+0",
                "vkCmdBuildClusterAccelerationStructureIndirectNV op=2 mode=0 count=8 flags=0x0 tri=124 vtx=128 "
                "implicit=b.implicit+0 scratch=scratch@512 dst_addresses={b.addresses+0 8 40} dst_sizes={0 0 0} "
                "src_infos={b.src+0 64 320} src_count=b.count+0"}));
}

// Three requests of 64 bytes each take a full 256-byte step: "@0", "@256", "@512". Computing sizes
// drops the implicit destination even though the request carries one, and explicit destinations
// drop the sizes array in the same way.
TEST_F(ClusterReplay, InstantiationHonoursItsModeAndSizesArray) {
  const api::ClasBuildRequest with_sizes =
      clas_request("a.", ClusterOpType::InstantiateTriangleCluster, 64, api::ClasOpMode::ComputeSizes, true);
  // Computing sizes without a sizes array is accepted and yields an empty region.
  const api::ClasBuildRequest without_sizes =
      clas_request("b.", ClusterOpType::InstantiateTriangleCluster, 64, api::ClasOpMode::ComputeSizes, false);
  const api::ClasBuildRequest explicit_destinations =
      clas_request("c.", ClusterOpType::InstantiateTriangleCluster, 64, api::ClasOpMode::ExplicitDestinations, true);
  as::InstantiateClusterAccelerationStructures packet;
  packet.scratch = buffer("scratch", 1024, api::BufferUsage::ScratchBuild);
  for (const auto& request : {with_sizes, without_sizes, explicit_destinations}) {
    packet.requests.push_back(api::ClasInstantiateBuildRequest{request});
  }
  replay(packet);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                std::string(kBuildBarrier),
                "vkCmdBuildClusterAccelerationStructureIndirectNV op=4 mode=2 count=8 flags=0x0 tri=124 vtx=128 "
                "implicit=0 scratch=scratch@0 dst_addresses={a.addresses+0 8 40} dst_sizes={a.sizes+0 4 20} "
                "src_infos={a.src+0 32 160} src_count=a.count+0",
                "vkCmdBuildClusterAccelerationStructureIndirectNV op=4 mode=2 count=8 flags=0x0 tri=124 vtx=128 "
                "implicit=0 scratch=scratch@256 dst_addresses={b.addresses+0 8 40} dst_sizes={0 0 0} "
                "src_infos={b.src+0 32 160} src_count=b.count+0",
                "vkCmdBuildClusterAccelerationStructureIndirectNV op=4 mode=1 count=8 flags=0x0 tri=124 vtx=128 "
                "implicit=c.implicit+0 scratch=scratch@512 dst_addresses={c.addresses+0 8 40} dst_sizes={0 0 0} "
                "src_infos={c.src+0 32 160} src_count=c.count+0"}));
}

TEST_F(ClusterReplay, TemplatesUseTheirStrideAndAnEmptyPacketOnlyBarriers) {
  // Used only as a source of buffers; its fields are repacked below into the template request,
  // which is given no mode. Template infos are 72 bytes apart, so five of them span 360.
  const api::ClasBuildRequest r =
      clas_request("t.", ClusterOpType::BuildTriangleClusterTemplate, 16, api::ClasOpMode::ImplicitDestinations, false);
  replay(as::BuildClusterTemplateAccelerationStructures{
      .requests = {{r.build_info, r.cluster_count, r.dst_implicit_data, r.src_infos, r.src_infos_count,
                    r.dst_addresses_array}},
      .scratch = buffer("scratch", 256, api::BufferUsage::ScratchBuild)});
  replay(as::BuildClusterAccelerationStructures{.requests = {},
                                                .scratch = buffer("scratch2", 256, api::BufferUsage::ScratchBuild)});
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                std::string(kBuildBarrier),
                "vkCmdBuildClusterAccelerationStructureIndirectNV op=3 mode=0 count=8 flags=0x0 tri=124 vtx=128 "
                "implicit=t.implicit+0 scratch=scratch@0 dst_addresses={t.addresses+0 8 40} dst_sizes={0 0 0} "
                "src_infos={t.src+0 72 360} src_count=t.count+0",
                std::string(kBuildBarrier)}));
}

// The build info's 3, 40 and 16 show up as count=3 and clusters=40/16, and the regions follow from
// the 3: 3 * 8 = 24 bytes of addresses, 3 * 16 = 48 of source infos.
TEST_F(ClusterReplay, ClusterBottomLevelAddsTheOffsets) {
  const auto info = std::make_shared<ClusterBottomLevelBuildInfo>(
      api::ClusterBlasSizeRequirements{}, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR, 3, 40, 16);
  as::BuildClusterBottomLevel packet;
  packet.request.cluster_blas = std::make_shared<ClusterBottomLevel>(buffer("blas", 4096));
  packet.request.build_info = info;
  packet.request.cluster_references = buffer("references", 256);
  packet.request.src_infos = buffer("src", 256);
  packet.request.src_infos_count = buffer("count", 64);
  packet.request.dst_addresses_array = buffer("addresses", 256);
  // Three different offsets, so that mixing them up would change the log.
  packet.request.src_infos_offset_bytes = 32;
  packet.request.src_infos_count_offset_bytes = 4;
  packet.request.dst_addresses_offset_bytes = 16;
  packet.scratch = buffer("scratch", 256, api::BufferUsage::ScratchBuild);
  // The scratch text is computed from the buffer's address instead of written out, since an
  // address that is not a multiple of 256 prints as "unaligned scratch+0" and not "scratch@0".
  replay(packet);
  // One build: it takes the scratch buffer's own address.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         std::string(kBuildBarrier),
                         fmt::format("vkCmdBuildClusterAccelerationStructureIndirectNV op=1 mode=0 count=3 flags=0x4 "
                                     "clusters=40/16 implicit=blas+0 scratch={} dst_addresses={{addresses+16 8 24}} "
                                     "dst_sizes={{0 0 0}} src_infos={{src+32 16 48}} src_count=count+4",
                                     scratch_name(packet.scratch->gpu_va()))}));
}

TEST_F(ClusterReplay, PartitionedUpdateReadsAndWritesTheSameStructure) {
  // A fresh build must log src=0, and an update must name the destination as its source too. Each
  // pass creates new buffers under the same names, and since the log holds names and not
  // addresses, both passes share one expected tail.
  for (const bool update : {false, true}) {
    replay(as::BuildPartitionedTopLevel{.request = {.ptlas = buffer("ptlas", 4096),
                                                    .desc = {.instance_count = 10,
                                                             .partition_count = 2,
                                                             .max_instance_per_partition_count = 6,
                                                             .max_instance_in_global_partition_count = 4},
                                                    .src_infos = buffer("src", 256),
                                                    .src_infos_count = buffer("count", 16),
                                                    .update = update},
                                        .scratch = buffer("scratch", 256, api::BufferUsage::ScratchBuild)});
  }
  const std::string tail = " dst=ptlas+0 scratch=scratch+0 src_infos=src+0 src_count=count+0";
  const std::string head =
      "vkCmdBuildPartitionedAccelerationStructuresNV instances=10 per_partition=6 partitions=2 global=4";
  EXPECT_EQ(calls(), (std::vector<std::string>{std::string(kBuildBarrier), head + " src=0" + tail,
                                               std::string(kBuildBarrier), head + " src=ptlas+0" + tail}));
}

TEST_F(ClusterReplay, LavapipeRefusesClusterWork) {
  EXPECT_FALSE(device().capabilities().supports_cluster_acceleration_structures);
  // A death test runs its statement in a child process and matches the pattern against what that
  // prints to stderr, so the test carries on afterwards with its own state intact.
  EXPECT_DEATH(device().create_cluster_triangle_build_info(api::BuildFlags::None, {}),
               "VK_NV_cluster_acceleration_structure not supported on this device; gate on "
               "`DeviceCapabilities::supports_cluster_acceleration_structures` before calling");
  EXPECT_DEATH(device().create_cluster_bottom_level_build_info(api::BuildFlags::None, 4),
               "VK_NV_cluster_acceleration_structure not supported on this device");
  EXPECT_DEATH(device().create_partitioned_top_level_acceleration_structure("ptlas", {}, buffer("ptlas", 256)),
               "VK_NV_partitioned_acceleration_structure not supported");
  // The device's own table: the recorders find the extensions absent.
  AccelerationStructureReplayContext context{.vk = *device().functions(),
                                             .command_buffer = VK_NULL_HANDLE,
                                             .owner = *owner_,
                                             .scratch_alignment = 256,
                                             .barrier = [](std::uint64_t) {}};
  const auto scratch = buffer("scratch", 256, api::BufferUsage::ScratchBuild);
  EXPECT_DEATH(
      replay_cluster_packet(context, as::BuildClusterAccelerationStructures{.requests = {}, .scratch = scratch}),
      "VK_NV_cluster_acceleration_structure not supported");
  // The request stays at its defaults, so the expected message has to come before anything in it
  // is needed.
  as::BuildPartitionedTopLevel partitioned;
  partitioned.scratch = scratch;
  EXPECT_DEATH(replay_cluster_packet(context, partitioned), "VK_NV_partitioned_acceleration_structure not supported");
  // Cluster objects are only their buffers and need no extension.
  const auto backing = buffer("clas", 256);
  EXPECT_EQ(device().create_cluster_bottom_level_acceleration_structure("blas", backing)->gpu_address(),
            backing->gpu_va());
  EXPECT_EQ(device().create_cluster_acceleration_structure("clas", backing)->buffer(), backing);
}

TEST_F(ClusterReplay, RefusalsStopTheProgram) {
  const auto scratch = buffer("scratch", 256, api::BufferUsage::ScratchBuild);
  // The request is otherwise complete, which leaves the operation type as the reason for the
  // refusal.
  const api::ClasBuildRequest move = clas_request("m.", ClusterOpType::MoveObjects, 16, {}, false);
  EXPECT_DEATH(replay(as::BuildClusterAccelerationStructures{.requests = {move}, .scratch = scratch}),
               "clas_op_info_size: unsupported op_type MOVE_OBJECTS");
  // One such build fits in the 256-byte scratch buffer. Two do not: the second would start at 256
  // and end at 456.
  const api::ClasBuildRequest large =
      clas_request("l.", ClusterOpType::BuildTriangleCluster, 200, api::ClasOpMode::ImplicitDestinations, false);
  EXPECT_DEATH(replay(as::BuildClusterAccelerationStructures{.requests = {large, large}, .scratch = scratch}),
               "Batch CLAS build is using more scratch memory than the buffer is large");
  // The "storage" buffer has the helper's default usage, Storage, and that is what trips the
  // assertion. The parentheses are escaped because the expected text is a regular expression.
  const as::BuildPartitionedTopLevel partitioned{.request = {.ptlas = buffer("ptlas", 256),
                                                             .desc = {},
                                                             .src_infos = buffer("src", 16),
                                                             .src_infos_count = buffer("count", 16)},
                                                 .scratch = buffer("storage", 256)};
  EXPECT_DEATH(replay(partitioned), "assertion failed: scratch.desc\\(\\).usage == api::BufferUsage::ScratchBuild");

  // Clearing the entries imitates a device without the extensions. This happens in the test
  // process itself, not in a death test's child, so it holds for the rest of this test.
  fake_->vkCmdBuildClusterAccelerationStructureIndirectNV = nullptr;
  fake_->vkCmdBuildPartitionedAccelerationStructuresNV = nullptr;
  EXPECT_DEATH(replay(as::BuildClusterAccelerationStructures{.requests = {}, .scratch = scratch}),
               "VK_NV_cluster_acceleration_structure not supported");
  // Takes the same request with a proper scratch buffer, so that the usage assertion above cannot
  // be what stops it.
  as::BuildPartitionedTopLevel valid = partitioned;
  valid.scratch = scratch;
  EXPECT_DEATH(replay(valid), "VK_NV_partitioned_acceleration_structure not supported");
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
