// The partitioned TLAS update as it is recorded: the sizing of the structure
// from the settings and the device, the three emit passes with their
// constants and bindings, the one partitioned build (build, then update),
// the progressive write cursor, dirty slots and full rewrites, the resized
// buffers, and the publication delay. The device answers partitioned size
// queries from a fixed rule, since no driver here has the extension.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstring>
#include <numeric>

#include <tavik_foundation/log.hpp>

#include "tavik_meshlet_rt_world/ptlas.hpp"
#include "tavik_meshlet_rt_world/ptlas_update.hpp"
#include "tavik_meshlet_rt_world/toggles.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_shader_database/testing/named_pipelines.hpp"

namespace tavik_meshlet_rt_world {
namespace ptlas_recording {
namespace {

namespace fakes = api::fakes;
namespace as = api::acceleration_structure_packet;

// Partitioned structures of 128 bytes an instance (or `structure_bytes`),
// 4096 bytes of build scratch and 1024 of update scratch.
class PtlasDevice final : public fakes::FakeDevice {
 public:
  // nullopt makes the device report no support for partitioned structures at all, which differs
  // from a limit of 0.
  std::optional<std::uint32_t> max_partitions = 4096;
  std::optional<std::uint64_t> structure_bytes;
  std::vector<api::PartitionedTopLevelDesc> queries;
  std::size_t structures_created = 0;

  const api::DeviceCapabilities& capabilities() const override {
    // Copied on each call, so a test that changes max_partitions between frames is heard at the
    // next query. The call is const and returns a reference, hence the mutable member.
    capabilities_.supports_partitioned_acceleration_structures = max_partitions;
    return capabilities_;
  }
  api::AccelerationStructureSizeInfo partitioned_top_level_build_sizes(
      const api::PartitionedTopLevelDesc& desc) override {
    queries.push_back(desc);
    // The count is widened to 64 bits before it is multiplied. The two scratch sizes, 4096 for a
    // build and 1024 for an update, differ so that a test can tell from the scratch buffer which
    // kind was sized.
    return {structure_bytes.value_or(std::uint64_t{desc.instance_count} * 128), 4096, 1024};
  }
  std::shared_ptr<api::TopLevelAccelerationStructure> create_partitioned_top_level_acceleration_structure(
      std::string_view name, const api::PartitionedTopLevelDesc&, std::shared_ptr<api::Buffer> buffer) override {
    // Counted so that a test can tell a structure that is kept from one created anew under the
    // same name.
    ++structures_created;
    return std::make_shared<fakes::FakeTopLevel>(std::string(name), std::move(buffer));
  }

 private:
  mutable api::DeviceCapabilities capabilities_;
};

using tavik_shader_database::testing::NamedPipelines;

std::string name_of(const std::shared_ptr<api::Buffer>& buffer) {
  return buffer ? std::string(buffer->name()) : "null";
}

std::vector<std::uint32_t> words_of(const std::shared_ptr<api::Buffer>& buffer) {
  const auto bytes = buffer->mapped_contents();
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// One recorded dispatch: its pass constants and what it bound.
struct RecordedPass {
  // Copied when the pass is recorded, so tests read the values of that dispatch. The bindings keep
  // their order: 0 is the constants, 8 the dirty slots, and 9 the range list, or the dirty slots
  // again when there is none.
  PtlasEmitConstants constants;
  std::string groups;  // "(x,y,z)" or "indirect <buffer>"
  std::vector<std::shared_ptr<api::Buffer>> bindings;
};

// Logs DMA fills, dispatches and partitioned builds.
class PtlasCommandBuffer final : public api::CommandBuffer {
 public:
  // One list for DMA, compute and builds together, filled as encoders end. This lets a test check
  // the order across encoders, for instance that the counters are cleared before the dispatches
  // and the build comes last.
  std::vector<std::string> log;
  std::vector<RecordedPass> passes;
  std::vector<as::BuildPartitionedTopLevel> builds;

  void clear() {
    log.clear();
    passes.clear();
    builds.clear();
  }
  std::string debug_text() const override { return "PtlasCommandBuffer"; }
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo&) override { unused(); }
  void end_render(std::unique_ptr<api::RenderCommandEncoder>) override { unused(); }
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override {
    return std::make_unique<api::ComputeCommandEncoder>(false);
  }
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override { unused(); }
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) override {
    encoder->mark_submitted();
    for (const auto& packet : encoder->packets()) {
      std::visit(
          [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, api::compute_packet::Dispatch>) {
              add_pass(*p.descriptor_set, fmt::format("({},{},{})", p.x, p.y, p.z), p.pipeline->name());
            } else if constexpr (std::is_same_v<P, api::compute_packet::DispatchIndirect>) {
              add_pass(*p.descriptor_set, fmt::format("indirect {}+{}", name_of(p.indirect_buffer), p.offset),
                       p.pipeline->name());
            } else {
              // Packets of other kinds are logged by name instead of being dropped, so an
              // unexpected one shows up in the tests that compare the whole log.
              log.emplace_back(api::packet_name(packet));
            }
          },
          packet);
    }
  }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return std::make_unique<api::DmaCommandEncoder>(); }
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc&) override { unused(); }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override {
    encoder->mark_submitted();
    for (const auto& packet : encoder->packets()) {
      if (const auto* fill = std::get_if<api::dma_packet::Fill>(&packet)) {
        log.push_back(fmt::format("fill {} {}", name_of(fill->buffer), fill->data));
      } else if (const auto* copy = std::get_if<api::dma_packet::CopyBufferToBuffer>(&packet)) {
        log.push_back(fmt::format("copy {}+{} to {}+{} {}", name_of(copy->src), copy->src_offset_in_bytes,
                                  name_of(copy->dst), copy->dst_offset_in_bytes, copy->size_in_bytes));
      } else if (const auto* marked = std::get_if<api::dma_packet::MarkBufferForReadback>(&packet)) {
        log.push_back(fmt::format("read back {}", name_of(marked->dst)));
      } else {
        log.emplace_back(api::packet_name(packet));
      }
    }
  }
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    return std::make_unique<api::AccelerationStructureCommandEncoder>();
  }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override {
    encoder->mark_submitted();
    for (const auto& packet : encoder->packets()) {
      const auto* build = std::get_if<as::BuildPartitionedTopLevel>(&packet);
      // The partitioned build is the one packet expected here; the assertion leaves the function
      // before a null pointer could be read.
      ASSERT_NE(build, nullptr) << api::packet_name(packet);
      builds.push_back(*build);
      log.push_back(fmt::format("build {} count={} update={} scratch={} {}", name_of(build->request.ptlas),
                                name_of(build->request.src_infos_count), build->request.update, name_of(build->scratch),
                                build->scratch->size_in_bytes()));
    }
  }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override { unused(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override { unused(); }
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder>) override { unused(); }
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte>) override {
    return api::RenderResourceHandle::make(0, api::RenderResourceTag::Buffer, 1, api::AccessType::ReadOnly);
  }

 private:
  [[noreturn]] static void unused() { TAVIK_PANIC("not used by the partitioned TLAS"); }
  void add_pass(const api::DescriptorSet& set, std::string groups, std::string_view pipeline) {
    RecordedPass pass;
    // The passes bind buffers only: std::get throws for a binding of another kind. The order is
    // kept because the tests address the bindings by index.
    for (const auto& binding : set.bindings()) pass.bindings.push_back(std::get<std::shared_ptr<api::Buffer>>(binding));
    const auto bytes = pass.bindings.at(0)->mapped_contents();
    // The first binding must be exactly the constants, as the copy below reads that many bytes
    // from it.
    EXPECT_EQ(bytes.size(), sizeof(PtlasEmitConstants));
    std::memcpy(static_cast<void*>(&pass.constants), bytes.data(), sizeof(PtlasEmitConstants));
    pass.groups = std::move(groups);
    log.push_back(fmt::format("dispatch {} mode={} {}", pipeline, pass.constants.mode, pass.groups));
    passes.push_back(std::move(pass));
  }
};

class PtlasRecording : public ::testing::Test {
 protected:
  // The settings are shared by the tests of this program. They are put back after each test,
  // including one that failed, since others count on these values, such as the 1024 partitions of
  // the first test.
  void TearDown() override {
    kPtlasPartitions.set(1024);
    kPtlasPerPartitionFactor.set(0xFFFFFFFF);
    kPtlasWriteOps.set(0xFFFFFFFF);
    kPtlasUpdateOps.set(0xFFFFFFFF);
    kPtlasMaxDirty.set(1000000);
    kMaxTlasInstances.set(0xFFFFFFFF);
    kPtlasDebugBits.set(0);
  }

  // One frame of n instances whose instance index is their slot, unless
  // `assembled` says otherwise.
  PtlasFrameResult frame(std::uint32_t n, std::uint64_t version, std::vector<std::uint32_t> moved = {},
                         std::optional<std::vector<std::uint32_t>> assembled = std::nullopt) {
    // Both records are emptied before the update, so the log, the passes and created() describe
    // the latest frame alone. The device's size queries and its count of structures are not reset.
    command_buffer_.clear();
    device_.buffers.clear();
    if (assembled) {
      // Replaces the list for this frame only; a later call without one goes back to 0, 1, 2 and
      // so on, which by itself changes the slots that an earlier list had altered.
      assembled_ = *assembled;
    } else {
      assembled_.resize(n);
      std::iota(assembled_.begin(), assembled_.end(), 0u);
    }
    PtlasFrameInput input{.instances = instances_,
                          .instance_lod = lod_,
                          .instance_count = n,
                          .instance_records = records_ == 0 ? n : records_,
                          .skinned_count = skinned_,
                          .assembled_instances = assembled_,
                          .assembled_version = version,
                          .moved_slots = std::move(moved),
                          .lod_range_args = range_args_,
                          .lod_patch_flags = patch_flags_,
                          .range_list = range_list_,
                          .frame_index = ++frame_index_};
    // The index is raised before the update, so the first frame of a test is 1. The publication
    // test relies on this.
    return ptlas_.update(device_, command_buffer_, pipelines_, std::move(input));
  }
  std::vector<std::string> created() const {
    std::vector<std::string> names;
    for (const auto& buffer : device_.buffers) {
      names.push_back(fmt::format("{} {}", buffer->name(), buffer->size_in_bytes()));
    }
    return names;
  }
  // Finds a pass by the mode in its constants: 0 visits the instances by direct dispatch, 2 the
  // listed dirty slots and movers, 3 the selected ranges by indirect dispatch, and 1 follows them
  // before the build. A missing mode fails the test and returns the first pass; with no pass at
  // all, at() throws.
  const RecordedPass& pass(std::uint32_t mode) const {
    for (const RecordedPass& p : command_buffer_.passes) {
      if (p.constants.mode == mode) return p;
    }
    ADD_FAILURE() << "no pass of mode " << mode;
    return command_buffer_.passes.at(0);
  }

  PtlasDevice device_;
  PtlasCommandBuffer command_buffer_;
  NamedPipelines pipelines_;
  PartitionedTlas ptlas_;
  std::shared_ptr<api::Buffer> instances_ = std::make_shared<fakes::HandleBuffer>("frame instances", 64);
  std::shared_ptr<api::Buffer> lod_ = std::make_shared<fakes::HandleBuffer>("frame instance LOD", 24);
  std::shared_ptr<api::Buffer> range_args_;
  std::shared_ptr<api::Buffer> range_list_;
  std::uint32_t patch_flags_ = 0;
  std::uint32_t records_ = 0;  // length of the instance table; 0: n
  std::uint32_t skinned_ = 0;  // the last ones of the frame's instances
  std::vector<std::uint32_t> assembled_;
  std::uint64_t frame_index_ = 0;
};

TEST_F(PtlasRecording, TheFirstFrameAllocatesBuildsOnceAndBindsTheSameBuffersToEveryPass) {
  // The expected sizes follow from 300 instances: 128 bytes each for the structure, 8 for the held
  // BLAS, 104 for the write args, 16 for the update args and 48 for the held transforms. The op
  // list is two entries of 24 bytes. The 2 groups are 300 instances at 256 a group, rounded up.
  frame(300, 1);
  EXPECT_EQ(created(), (std::vector<std::string>{
                           "MeshletRaytraced PTLAS 38400", "MeshletRaytraced PTLAS scratch 4096",
                           "MeshletRaytraced PTLAS held BLAS 2400", "MeshletRaytraced PTLAS write args 31200",
                           "MeshletRaytraced PTLAS update args 4800", "MeshletRaytraced PTLAS counters 8",
                           "MeshletRaytraced PTLAS op list 48", "MeshletRaytraced PTLAS op count (build) 4",
                           "MeshletRaytraced PTLAS op count (update) 4", "MeshletRaytraced PTLAS held transforms 14400",
                           "MeshletRaytraced PTLAS dirty constants 68", "MeshletRaytraced PTLAS emit constants 68",
                           "MeshletRaytraced PTLAS finalize constants 68", "MeshletRaytraced PTLAS dirty slots 4"}));
  // Two count buffers exist side by side: the one for a build says one operation, the one for an
  // update says two. Which of them the build request names decides what is executed.
  EXPECT_EQ(words_of(device_.buffers[7]), std::vector<std::uint32_t>{1});
  EXPECT_EQ(words_of(device_.buffers[8]), std::vector<std::uint32_t>{2});
  // No dirty slot: the dirty pass does not run, and its buffer holds a single 0.
  EXPECT_EQ(words_of(device_.buffers[13]), std::vector<std::uint32_t>{0});
  EXPECT_EQ(command_buffer_.log,
            (std::vector<std::string>{
                "fill MeshletRaytraced PTLAS held BLAS 0", "fill MeshletRaytraced PTLAS held transforms 0",
                "fill MeshletRaytraced PTLAS counters 0", "dispatch cs-meshlet-ptlas-emit mode=0 (2,1,1)",
                "dispatch cs-meshlet-ptlas-emit mode=1 (1,1,1)",
                "build MeshletRaytraced PTLAS count=MeshletRaytraced PTLAS op count (build) "
                "update=false scratch=MeshletRaytraced PTLAS scratch 4096"}));
  const api::PartitionedTopLevelDesc desc{.flags = api::BuildFlags::FAST_TRACE | api::BuildFlags::ALLOW_REFIT,
                                          .instance_count = 300,
                                          .partition_count = 1024,
                                          .max_instance_per_partition_count = 300,
                                          .max_instance_in_global_partition_count = 0};
  // The structure is sized once; with information logging on (as it is
  // whenever a test of this program has captured the logs) three size probes
  // follow, and they size nothing.
  ASSERT_FALSE(device_.queries.empty());
  EXPECT_EQ(device_.queries.front(), desc);
  const std::size_t probes = tavik_foundation::log::enabled(tavik_foundation::log::Level::Info,
                                                            "tavik_meshlet_rt_world::meshlet_raytraced_world")
                                 ? 3
                                 : 0;
  EXPECT_EQ(device_.queries.size(), 1 + probes);
  ASSERT_EQ(command_buffer_.builds.size(), 1u);
  EXPECT_EQ(command_buffer_.builds[0].request.desc, desc);
  EXPECT_EQ(name_of(command_buffer_.builds[0].request.src_infos), "MeshletRaytraced PTLAS op list");

  // Without a range list, binding 9 gets the dirty slot buffer a second time, so no binding is
  // left null.
  const std::vector<std::string> bound{"MeshletRaytraced PTLAS emit constants", "frame instances",
                                       "MeshletRaytraced PTLAS held BLAS",      "MeshletRaytraced PTLAS write args",
                                       "MeshletRaytraced PTLAS update args",    "MeshletRaytraced PTLAS counters",
                                       "MeshletRaytraced PTLAS op list",        "frame instance LOD",
                                       "MeshletRaytraced PTLAS dirty slots",    "MeshletRaytraced PTLAS dirty slots",
                                       "MeshletRaytraced PTLAS held transforms"};
  std::vector<std::string> names;
  for (const auto& b : pass(0).bindings) names.push_back(name_of(b));
  EXPECT_EQ(names, bound);
  const PtlasEmitConstants& c = pass(0).constants;
  // write_ops would be the 300 new instances and the margin of 16, but the capacity of 300 bounds
  // it. The grid dimension 32 is the root of 1024 partitions.
  EXPECT_EQ((std::array{c.instance_count, c.write_cursor, c.write_end, c.write_ops, c.update_capacity, c.grid_dimension,
                        c.debug_bits, c.dirty_count}),
            (std::array<std::uint32_t, 8>{300, 0, 300, 300, 300, 32, 0, 0}));
  // The grid spans 2048 units: 2048 / 32 = 64 a cell, and an origin of -1024 centres it on zero.
  EXPECT_EQ(c.cell_size, 64.0f);
  EXPECT_EQ(c.grid_origin, (std::array{-1024.0f, -1024.0f}));
  EXPECT_EQ(c.word15, 32.0f);
  EXPECT_EQ(pass(1).constants.write_end, 300u);
}

TEST_F(PtlasRecording, PartitionsAreTheSquareOfTheSettingsRootUnderTheDeviceCap) {
  struct Case {
    std::uint32_t setting;
    std::optional<std::uint32_t> device_max;
    std::uint32_t partitions, grid;
  };
  // The grid is the integer root of the partition count, so the two need not match. A device limit
  // of 1000 leaves 1000 partitions but a grid of 31, which uses 961 of them.
  for (const Case& c : {Case{1000, 4096, 961, 31}, Case{1024, 4096, 1024, 32}, Case{0, 4096, 1, 1},
                        Case{1024, 100, 100, 10}, Case{1024, 1000, 1000, 31}, Case{1024, 0, 1, 1}}) {
    kPtlasPartitions.set(c.setting);
    device_.max_partitions = c.device_max;
    device_.queries.clear();
    PartitionedTlas ptlas;
    // A new object for each case, because the partition count belongs to the structure and is
    // settled when that is created.
    ptlas_ = std::move(ptlas);
    frame(10, 1);
    ASSERT_FALSE(device_.queries.empty());
    EXPECT_EQ(device_.queries[0].partition_count, c.partitions) << c.setting << " " << *c.device_max;
    EXPECT_EQ(pass(0).constants.grid_dimension, c.grid) << c.setting << " " << *c.device_max;
    EXPECT_EQ(pass(0).constants.cell_size, 2048.0f / static_cast<float>(c.grid));
  }
}

TEST_F(PtlasRecording, PerPartitionMaximumFollowsTheFactor) {
  kPtlasPerPartitionFactor.set(2);
  frame(10000, 1);
  EXPECT_EQ(ptlas_.desc().max_instance_per_partition_count, 20u);  // ceil(10000 / 1024) x 2
}

TEST_F(PtlasRecording, TheWriteCursorAdmitsAThousandInstancesAFrame) {
  kPtlasWriteOps.set(1000);
  std::vector<std::string> frames;
  for (int f = 0; f < 6; ++f) {
    // The version stays 1 and no slot moves, so the cursor is the only source of writes. 5000
    // instances at 1000 a frame need five frames, and the sixth shows the state once all are
    // written.
    frame(5000, 1);
    const PtlasEmitConstants& c = pass(0).constants;
    const as::BuildPartitionedTopLevel& build = command_buffer_.builds.at(0);
    frames.push_back(fmt::format("cursor={} end={} w={} groups={} count={} scratch={}", c.write_cursor, c.write_end,
                                 c.write_ops, pass(0).groups, words_of(build.request.src_infos_count).at(0),
                                 build.scratch->size_in_bytes()));
  }
  // The first build executes the write command only, later ones both; the
  // scratch shrinks to the update size after the first build; the write
  // args hold the frame's new instances and the margin for instances that
  // move unannounced, the margin alone once every instance is written.
  EXPECT_EQ(frames, (std::vector<std::string>{"cursor=0 end=1000 w=1016 groups=(20,1,1) count=1 scratch=4096",
                                              "cursor=1000 end=2000 w=1016 groups=(20,1,1) count=2 scratch=1024",
                                              "cursor=2000 end=3000 w=1016 groups=(20,1,1) count=2 scratch=1024",
                                              "cursor=3000 end=4000 w=1016 groups=(20,1,1) count=2 scratch=1024",
                                              "cursor=4000 end=5000 w=1016 groups=(20,1,1) count=2 scratch=1024",
                                              "cursor=5000 end=5000 w=16 groups=(20,1,1) count=2 scratch=1024"}));
  // This is the sixth frame alone: the write args now hold just the margin, 16 records of 104
  // bytes, and the small per-frame buffers are made again. The structure, the scratch and the held
  // buffers are kept from earlier frames.
  EXPECT_EQ(created(), (std::vector<std::string>{
                           "MeshletRaytraced PTLAS write args 1664", "MeshletRaytraced PTLAS dirty constants 68",
                           "MeshletRaytraced PTLAS emit constants 68", "MeshletRaytraced PTLAS finalize constants 68",
                           "MeshletRaytraced PTLAS dirty slots 4"}));
  EXPECT_EQ(ptlas_.write_cursor(), 5000u);
  EXPECT_TRUE(ptlas_.built());
}

TEST_F(PtlasRecording, MovedSlotsOfANewGenerationAreRewrittenInADirtyPass) {
  frame(600, 1);
  // Removals moved slots 7 and 3; the assembly changed there.
  std::vector<std::uint32_t> assembled(600);
  std::iota(assembled.begin(), assembled.end(), 0u);
  assembled[3] = 900;
  assembled[7] = 901;
  // Slot 7 is named twice and out of order; the pass gets {3, 7}, sorted and without the repeat.
  frame(600, 2, {7, 3, 7}, assembled);
  EXPECT_EQ(words_of(pass(2).bindings.at(8)), (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(pass(2).groups, "(1,1,1)");
  EXPECT_EQ(pass(2).constants.dirty_count, 2u);
  EXPECT_EQ(pass(0).constants.write_ops, 2u + kPtlasRewriteMargin);
  // The dirty pass comes before the pass over the instances; only the clearing of the counters
  // precedes it.
  EXPECT_EQ(command_buffer_.log.at(1), "dispatch cs-meshlet-ptlas-emit mode=2 (1,1,1)");
  EXPECT_EQ(ptlas_.write_cursor(), 600u);

  // A new generation that leaves the written instances as they were rewrites nothing.
  frame(600, 3, {5}, assembled);
  EXPECT_EQ(pass(0).constants.dirty_count, 0u);
  EXPECT_EQ(command_buffer_.passes.size(), 2u);
  // The same generation discards the moved slots.
  frame(600, 3, {4});
  EXPECT_EQ(pass(0).constants.dirty_count, 0u);
}

TEST_F(PtlasRecording, SlotsWhoseInstanceChangedAreDirtyEvenWhenNoSlotMoved) {
  // Two static instances, then a skinned one at slot 2: a new static instance
  // shifts the skinned one to slot 3 with no removal in the staging.
  records_ = 10;
  frame(3, 1, {}, std::vector<std::uint32_t>{10, 11, 50});
  frame(3, 1, {}, std::vector<std::uint32_t>{10, 11, 50});
  // Slot 2 held instance 50 and now holds 12, below the cursor of 3, so it is dirty. Slot 3
  // changed as well, but it lies at the cursor and is written as a new slot.
  frame(4, 2, {}, std::vector<std::uint32_t>{10, 11, 12, 50});
  EXPECT_EQ(words_of(pass(2).bindings.at(8)), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(pass(0).constants.write_cursor, 3u);
  EXPECT_EQ(pass(0).constants.write_end, 4u);
  // The write args would hold W (10) for the new instance past the cursor,
  // the dirty slot and the margin; the capacity bounds them.
  EXPECT_EQ(pass(0).constants.write_ops, 10u);
  // One fewer: the vacated slot is dirty too, to be taken out.
  frame(3, 3, {}, std::vector<std::uint32_t>{10, 11, 50});
  // Slot 2 goes back from 12 to 50, and slot 3, written in the frame before, no longer has an
  // instance. Both must reach the dirty pass although no slot was reported as moved.
  EXPECT_EQ(words_of(pass(2).bindings.at(8)), (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(PtlasRecording, SkinnedInstancesThatGoOrTradePlacesDirtyTheirSlotsUnderTheSameGeneration) {
  // Four static instances, then three skinned ones (10, 11, 12) at slots 4 .. 6.
  struct Case {
    const char* why;
    std::vector<std::uint32_t> assembled;  // of the next frame, same generation
    std::uint32_t max_dirty;
    std::vector<std::uint32_t> dirty;
    std::uint32_t cursor, write_end;
    bool update;
  };
  // In the second case slot 5 changes from 11 to 12 and slot 6 falls empty, which makes both dirty
  // and lowers the cursor from 7 to 6. When an instance is added, slot 7 is past the cursor, so it
  // is a plain write and not dirty.
  const std::vector<Case> cases{
      {"none changes", {0, 1, 2, 3, 10, 11, 12}, 1000000, {}, 7, 7, true},
      {"the middle one goes: the last moves down, its old slot is taken out",
       {0, 1, 2, 3, 10, 12},
       1000000,
       {5, 6},
       6,
       6,
       true},
      {"the last one goes", {0, 1, 2, 3, 10, 11}, 1000000, {6}, 6, 6, true},
      {"one is replaced in its slot", {0, 1, 2, 3, 10, 15, 12}, 1000000, {5}, 7, 7, true},
      {"one comes: the cursor writes it", {0, 1, 2, 3, 10, 11, 12, 13}, 1000000, {}, 7, 8, true},
      {"more dirty slots than the setting: a full rewrite", {0, 1, 2, 3, 10, 12}, 1, {}, 0, 6, false},
  };
  // Keeps the capacity at 20 in all cases. If it followed the instance count, the case with eight
  // instances would outgrow seven and get a new structure instead of an update.
  records_ = 20;
  for (const Case& c : cases) {
    ptlas_ = PartitionedTlas();
    kPtlasMaxDirty.set(c.max_dirty);
    skinned_ = 3;
    frame(7, 1, {}, std::vector<std::uint32_t>{0, 1, 2, 3, 10, 11, 12});
    frame(7, 1, {}, std::vector<std::uint32_t>{0, 1, 2, 3, 10, 11, 12});
    const auto n = static_cast<std::uint32_t>(c.assembled.size());
    // The first four slots stay static; the remaining ones are skinned, and those are compared
    // even though the version does not change.
    skinned_ = n - 4;
    frame(n, 1, {}, c.assembled);
    const PtlasEmitConstants& k = pass(0).constants;
    EXPECT_EQ((std::array{k.write_cursor, k.write_end, k.dirty_count}),
              (std::array{c.cursor, c.write_end, static_cast<std::uint32_t>(c.dirty.size())}))
        << c.why;
    // The instances are all visited in these frames, so skinned ones need no entry in the dirty
    // list merely for being able to move. With nothing dirty, two passes remain.
    if (c.dirty.empty()) {
      EXPECT_EQ(command_buffer_.passes.size(), 2u) << c.why << ": no dirty pass";
    } else {
      EXPECT_EQ(words_of(pass(2).bindings.at(8)), c.dirty) << c.why;
    }
    ASSERT_EQ(command_buffer_.builds.size(), 1u);
    EXPECT_EQ(command_buffer_.builds[0].request.update, c.update) << c.why;
    // The comparison is with the last frame, not with the generation's first.
    frame(n, 1, {}, c.assembled);
    EXPECT_EQ(command_buffer_.passes.size(), 2u) << c.why << ": dirty again a frame later";
  }
}

TEST_F(PtlasRecording, FullRewrites) {
  struct Case {
    const char* why;
    std::uint64_t version;
    std::vector<std::uint32_t> moved;
  };
  kPtlasMaxDirty.set(2);
  // The setting allows two dirty slots, and the first case names three. In the second, slot 100 is
  // one past the end of a capacity of 100. In the third, the highest version number forces the
  // rewrite with just one slot moved.
  for (const Case& c :
       {Case{"more dirty slots than the setting", 2, {1, 2, 3}}, Case{"a dirty slot past the capacity", 2, {100}},
        Case{"the assembly was invalidated", 0xFFFFFFFFFFFFFFFF, {1}}}) {
    ptlas_ = PartitionedTlas();
    frame(100, 1);
    // The second frame makes the structure update with the smaller scratch, so a return to a build
    // and to 4096 bytes can be seen afterwards.
    frame(100, 1);
    std::vector<std::uint32_t> assembled(100);
    std::iota(assembled.begin(), assembled.end(), 0u);
    // The written slots must really differ; a new version over an unchanged assembly would rewrite
    // nothing, whatever slots are named.
    assembled[1] = 500;
    frame(100, c.version, c.moved, assembled);
    // The cursor starts over at 0 and all 100 instances fit in one frame. The dirty count is 0,
    // since a full rewrite covers those slots anyway.
    const PtlasEmitConstants& k = pass(0).constants;
    EXPECT_EQ((std::array{k.write_cursor, k.write_end, k.dirty_count}), (std::array<std::uint32_t, 3>{0, 100, 0}))
        << c.why;
    ASSERT_EQ(command_buffer_.builds.size(), 1u);
    EXPECT_FALSE(command_buffer_.builds[0].request.update) << c.why;
    EXPECT_EQ(name_of(command_buffer_.builds[0].request.src_infos_count), "MeshletRaytraced PTLAS op count (build)")
        << c.why;
    // Back to the build size for the rebuild.
    EXPECT_EQ(command_buffer_.builds[0].scratch->size_in_bytes(), 4096u) << c.why;
  }
}

TEST_F(PtlasRecording, SelectedRangesAreEmittedByAnIndirectDispatchOnceEveryInstanceIsWritten) {
  range_args_ = std::make_shared<fakes::HandleBuffer>("range args", 12);
  range_list_ = std::make_shared<fakes::HandleBuffer>("range list", 16);
  // 600 instances at 500 a frame take two frames, so there is a second frame that still has
  // instances to write. Selected ranges alone could miss those.
  kPtlasWriteOps.set(500);
  patch_flags_ = 2 + 4;
  frame(600, 1);  // not every instance written yet
  EXPECT_EQ(pass(0).groups, "(3,1,1)");
  EXPECT_EQ(name_of(pass(0).bindings.at(9)), "range list");
  frame(600, 1);
  EXPECT_EQ(pass(0).groups, "(3,1,1)");
  // The cursor stands at 600 from the start of this frame, so the indirect dispatch over the
  // selected ranges may replace the one over all instances.
  frame(600, 1);
  EXPECT_EQ(pass(3).groups, "indirect range args+0");
  EXPECT_EQ(name_of(pass(3).bindings.at(9)), "range list");
  // With flag 1 set the direct dispatch returns, although the range buffers are still there and
  // everything has been written.
  patch_flags_ = 1 + 4;  // every instance patched
  frame(600, 1);
  EXPECT_EQ(pass(0).groups, "(3,1,1)");
}

TEST_F(PtlasRecording, InstancesThatMayMoveAreVisitedAfterTheDirtySlotsWhenOnlySelectedRangesAre) {
  range_args_ = std::make_shared<fakes::HandleBuffer>("range args", 12);
  range_list_ = std::make_shared<fakes::HandleBuffer>("range list", 16);
  patch_flags_ = 2;
  skinned_ = 5;  // slots 595 .. 599
  frame(600, 1);
  // Slot 12 moved in the staging under the same generation; the skinned
  // instances may move every frame. None of them need be in a selected range.
  frame(600, 1, {12, 597});
  EXPECT_EQ(pass(3).groups, "indirect range args+0");
  EXPECT_EQ(command_buffer_.log.at(1), "dispatch cs-meshlet-ptlas-emit mode=2 (1,1,1)");
  EXPECT_EQ(words_of(pass(2).bindings.at(8)), (std::vector<std::uint32_t>{12, 595, 596, 597, 598, 599}));
  // The dirty pass runs with a dirty count of 0: the movers share its buffer, and the count marks
  // where the dirty slots end and the movers begin.
  EXPECT_EQ(pass(2).constants.dirty_count, 0u);
  EXPECT_EQ(pass(3).constants.write_ops, 6u + kPtlasRewriteMargin);

  // A dirty slot comes first; the dirty count tells it from the movers.
  std::vector<std::uint32_t> assembled(600);
  std::iota(assembled.begin(), assembled.end(), 0u);
  assembled[3] = 900;
  // Slot 12 is gone from the list, since it moved in the frame before and not in this one. Slot 3
  // is dirty and leads the list, followed by the five skinned slots.
  frame(600, 2, {3}, assembled);
  EXPECT_EQ(words_of(pass(2).bindings.at(8)), (std::vector<std::uint32_t>{3, 595, 596, 597, 598, 599}));
  EXPECT_EQ(pass(2).constants.dirty_count, 1u);
  EXPECT_EQ(pass(3).constants.write_ops, 1u + 5u + kPtlasRewriteMargin);

  // Every instance is visited: the movers are not listed, and keep their room.
  patch_flags_ = 1;
  frame(600, 2, {12}, assembled);
  EXPECT_EQ(command_buffer_.passes.size(), 2u);
  EXPECT_EQ(words_of(pass(0).bindings.at(8)), std::vector<std::uint32_t>{0});
  // No dirty pass runs, yet the write args still reserve 5 skinned slots, the moved slot 12 and
  // the margin, because the pass over all instances may find that these have moved and write them.
  EXPECT_EQ(pass(0).constants.write_ops, 6u + kPtlasRewriteMargin);
}

TEST_F(PtlasRecording, PublishedOnTheThirdFrameAfterCreationAndAgainAfterGrowth) {
  std::vector<std::string> published;
  const auto run = [&](std::uint32_t n) {
    const PtlasFrameResult result = frame(n, 1);
    published.push_back(result.publish ? fmt::format("{}@{}", name_of(result.publish->buffer()), n) : "none");
    return result;
  };
  // The structure is created in frame 1 and published from frame 4 on, so three frames return
  // nothing to publish and the last two return the structure.
  for (int f = 0; f < 5; ++f) run(100);
  EXPECT_EQ(ptlas_.activation_frame(), 1u);
  EXPECT_EQ(device_.structures_created, 1u);
  // More instances than the capacity: a new structure; the old one retires
  // and the world keeps it published for three more frames.
  const PtlasFrameResult grown = run(200);
  EXPECT_EQ(grown.retired.size(), 1u);
  EXPECT_EQ(ptlas_.desc().instance_count, 200u);
  for (int f = 0; f < 3; ++f) run(200);
  EXPECT_EQ(published, (std::vector<std::string>{"none", "none", "none", "MeshletRaytraced PTLAS@100",
                                                 "MeshletRaytraced PTLAS@100", "none", "none", "none",
                                                 "MeshletRaytraced PTLAS@200"}));
  EXPECT_EQ(device_.structures_created, 2u);
  EXPECT_EQ(ptlas_.phase(), PartitionedTlas::Phase::Active);

  // The structure is active and was published in the frame before; the debug bit alone holds it
  // back.
  kPtlasDebugBits.set(kPtlasDebugHoldPublication);
  EXPECT_EQ(frame(200, 1).publish, nullptr);
}

TEST_F(PtlasRecording, TheDebugBitReadsTheOperationsBack) {
  kPtlasDebugBits.set(kPtlasDebugReadback);
  range_args_ = std::make_shared<fakes::HandleBuffer>("range args", 12);
  frame(10, 1);
  // The readback ends at 320 bytes because its last part, 64 bytes of the structure, starts at
  // 256. The parts begin at 0, 48, 64, 72, 128 and 256 and do not overlap.
  EXPECT_EQ(created().back(), "MeshletRaytraced PTLAS debug readback 320");
  const std::vector<std::string> tail(command_buffer_.log.end() - 7, command_buffer_.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "copy MeshletRaytraced PTLAS op list+0 to MeshletRaytraced PTLAS debug readback+0 48",
                      "copy MeshletRaytraced PTLAS op count (update)+0 to MeshletRaytraced PTLAS debug readback+48 4",
                      "copy MeshletRaytraced PTLAS counters+0 to MeshletRaytraced PTLAS debug readback+64 8",
                      "copy range args+0 to MeshletRaytraced PTLAS debug readback+72 12",
                      "copy MeshletRaytraced PTLAS write args+0 to MeshletRaytraced PTLAS debug readback+128 104",
                      "copy MeshletRaytraced PTLAS+0 to MeshletRaytraced PTLAS debug readback+256 64",
                      "read back MeshletRaytraced PTLAS debug readback"}));
}

TEST_F(PtlasRecording, CapacityNeverShrinksAndFollowsTheMaximumSetting) {
  kMaxTlasInstances.set(50);
  // The instance table of 80 records would set the capacity, not the 20 instances of this frame,
  // and the maximum setting cuts it to 50. The smaller frame after it keeps the 50.
  PtlasFrameInput input{.instances = instances_, .instance_lod = lod_, .instance_count = 20, .instance_records = 80};
  ptlas_.update(device_, command_buffer_, pipelines_, input);
  EXPECT_EQ(ptlas_.desc().instance_count, 50u);
  frame(10, 1);
  EXPECT_EQ(ptlas_.desc().instance_count, 50u);
}

using PtlasRecordingDeathTest = PtlasRecording;

// The alias gives the fixture a suite name that ends in DeathTest, which makes GoogleTest run
// these tests before the others.
TEST_F(PtlasRecordingDeathTest, ADeviceWithoutPartitionedTopLevelsEndsTheProgram) {
  device_.max_partitions = std::nullopt;
  EXPECT_DEATH(frame(10, 1), "a partitioned top level needs the capability");
}

TEST_F(PtlasRecordingDeathTest, AStructureAbove2GiBEndsTheProgram) {
  // The largest size still accepted is 0x7FFFFFFE bytes; one byte more ends the program. The
  // message shows that size in whole megabytes, rounded down to 2047.
  device_.structure_bytes = 0x7FFFFFFE;
  frame(10, 1);
  EXPECT_EQ(created().at(0), "MeshletRaytraced PTLAS 2147483646");
  // A new object has to ask for the size again; the old one already has a structure large enough
  // for 10 instances.
  ptlas_ = PartitionedTlas();
  device_.structure_bytes = 0x7FFFFFFF;
  EXPECT_DEATH(frame(10, 1),
               "meshlet PTLAS: 2047 MB structure exceeds the 2 GiB buffer limit; lower "
               "`meshlet-rt-max-tlas-instances` or `meshlet-rt-ptlas-partitions`, or turn "
               "`vulkan-partitioned-acceleration-structures` off");
}

// The slots from first up to but not including end. The end must not be below first, or the
// unsigned difference would wrap to a huge length.
std::vector<std::uint32_t> slot_range(std::uint32_t first, std::uint32_t end) {
  std::vector<std::uint32_t> slots(end - first);
  std::iota(slots.begin(), slots.end(), first);
  return slots;
}

TEST(PtlasWriteRoom, TheWriteArgsHoldEveryInstanceThatMayMoveBesidesTheNewOnes) {
  struct Case {
    const char* why;
    std::uint32_t cursor;  // written before the frame: 1000 or all 5000
    std::uint32_t skinned;
    std::vector<std::uint32_t> moved;
    bool staging_changed;
    std::vector<std::uint32_t> movers;
    std::uint32_t write_ops;
  };
  // Joins the lists without sorting them, so the lower slots have to be passed first to match the
  // ascending order of the movers.
  const auto with = [](std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In the case still filling, 4500 skinned instances begin at slot 500, but only 500 to 999 are
  // written and can move. Slot 3000 is not written yet and drops out, slot 20 stays. That is 501
  // movers, and with 1000 new writes and the margin of 16 it makes 1517.
  const std::vector<Case> cases{
      {"skinned instances", 5000, 10, {}, false, slot_range(4990, 5000), 10 + kPtlasRewriteMargin},
      {"staged slots moved in the same generation", 5000, 0, {7, 3, 7}, false, {3, 7}, 2 + kPtlasRewriteMargin},
      {"a moved skinned slot counts once",
       5000,
       10,
       {4995, 3},
       false,
       with({3}, slot_range(4990, 5000)),
       11 + kPtlasRewriteMargin},
      {"slots moved in a new generation are dirty",
       5000,
       10,
       {3, 9},
       true,
       slot_range(4990, 5000),
       2 + 10 + kPtlasRewriteMargin},
      {"while filling, only written instances move",
       1000,
       4500,
       {3000, 20},
       false,
       with({20}, slot_range(500, 1000)),
       1000 + 501 + kPtlasRewriteMargin},
      {"bounded by the capacity", 5000, 5000, {}, false, slot_range(0, 5000), 5000},
  };
  for (const Case& c : cases) {
    PtlasWriteCursor cursor;
    // The first frame's write capacity is the cursor the case wants, so a single begin and end
    // bring it there; the checks are made on the second frame.
    const PtlasWriteCursor::FrameInput fill{.n = 5000, .write_capacity = c.cursor, .capacity = 5000};
    cursor.end_frame(cursor.begin_frame(fill, {}));
    ASSERT_EQ(cursor.cursor(), c.cursor) << c.why;
    const PtlasWriteCursor::Frame f = cursor.begin_frame({.n = 5000,
                                                          .write_capacity = 1000,
                                                          .capacity = 5000,
                                                          .skinned_count = c.skinned,
                                                          .staging_changed = c.staging_changed},
                                                         c.moved);
    EXPECT_EQ(f.movers, c.movers) << c.why;
    EXPECT_EQ(f.write_ops, c.write_ops) << c.why;
    EXPECT_EQ(f.write_end, std::min(c.cursor + 1000, 5000u)) << c.why;  // the fill rule is W a frame
  }
}

TEST(PtlasDirtySlots, ChangedSlotsBelowTheCursor) {
  struct Case {
    std::vector<std::uint32_t> snapshot, assembled;
    std::uint32_t first, cursor;
    std::vector<std::uint32_t> changed;
  };
  // A slot counts as changed if its instance differs or if the new list has become too short to
  // hold it. Slots before first are passed over, as are those from the cursor on: with a cursor of
  // 2, four new values give just {0, 1}.
  for (const Case& c : {Case{{1, 2, 3}, {1, 2, 3}, 0, 3, {}}, Case{{1, 2, 3}, {1, 9, 3}, 0, 3, {1}},
                        Case{{1, 2, 3}, {1, 2}, 0, 3, {2}}, Case{{1, 2, 3}, {9, 9, 9, 9}, 0, 2, {0, 1}},
                        Case{{1, 2, 3}, {9, 9, 3}, 1, 3, {1}}, Case{{1, 2, 3}, {1}, 2, 3, {2}}}) {
    EXPECT_EQ(ptlas_changed_slots(c.snapshot, c.assembled, c.first, c.cursor), c.changed)
        << fmt::format("{} from {}", c.assembled, c.first);
  }
  // Only the slots below the cursor matter here: the third value differs, but the cursor is 2. In
  // the second check the cursor is 3 and the list has shrunk to 2, so a written slot has lost its
  // instance.
  EXPECT_TRUE(
      ptlas_written_prefix_unchanged(std::vector<std::uint32_t>{1, 2, 3}, std::vector<std::uint32_t>{1, 2, 4}, 3, 2));
  EXPECT_FALSE(
      ptlas_written_prefix_unchanged(std::vector<std::uint32_t>{1, 2, 3}, std::vector<std::uint32_t>{1, 2}, 2, 3));
}

}  // namespace
}  // namespace ptlas_recording
}  // namespace tavik_meshlet_rt_world
