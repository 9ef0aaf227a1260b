// What the instance upload records: the mirror flush, the frame buffers and
// their growth, the patch mode and its flags word, the demand reset and the
// two kernels' dispatch shapes, on a recording device.
#include "tavik_meshlet_rt_world/instance_upload.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_shader_database/testing/named_pipelines.hpp"

namespace tavik_meshlet_rt_world {
namespace {

namespace fakes = api::fakes;

using tavik_shader_database::testing::NamedPipelines;

// Keeps every DMA and compute packet in recording order.
class PacketLog final : public api::CommandBuffer {
 public:
  using Packet = std::variant<api::DmaPacket, api::ComputePacket>;
  // DMA and compute packets share one list, so a test can compare the position of a fill with that
  // of a dispatch. Packets arrive when their encoder is ended, not when they are recorded.
  std::vector<Packet> packets;
  // Counted in end_dma, so an encoder that was begun but never ended does not show up here.
  std::size_t dma_encoders = 0;

  std::string debug_text() const override { return "PacketLog"; }
  // The unsupported entry points need no return value because unused() is [[noreturn]]. An upload
  // that starts using one of them stops the test instead of going unnoticed.
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo&) override { unused(); }
  void end_render(std::unique_ptr<api::RenderCommandEncoder>) override { unused(); }
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override {
    return std::make_unique<api::ComputeCommandEncoder>(false);
  }
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override { unused(); }
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) override { keep(*encoder); }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return std::make_unique<api::DmaCommandEncoder>(); }
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc&) override { unused(); }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override {
    ++dma_encoders;
    keep(*encoder);
  }
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override { unused(); }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder>) override { unused(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override { unused(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override { unused(); }
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder>) override { unused(); }
  // The bytes are dropped and a counter takes their place: the first handle carries 1, the next 2.
  // Two descriptor sets therefore never share a handle, even if their contents are equal.
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte>) override {
    return api::RenderResourceHandle::make(0, api::RenderResourceTag::Buffer, ++sets_, api::AccessType::ReadOnly);
  }

  // A packet is a variant inside a variant, so each is unwrapped twice; fills and compute packets
  // fall through. The result holds copies, which stay valid after clear() and the next run.
  std::vector<api::dma_packet::CopyBufferToBuffer> copies() const {
    std::vector<api::dma_packet::CopyBufferToBuffer> out;
    for (const Packet& p : packets) {
      if (const auto* dma = std::get_if<api::DmaPacket>(&p)) {
        if (const auto* copy = std::get_if<api::dma_packet::CopyBufferToBuffer>(dma)) out.push_back(*copy);
      }
    }
    return out;
  }
  // T is one alternative of ComputePacket, such as Dispatch or DispatchIndirect. Order is kept
  // among packets of that type, but their position relative to other types is lost; use `packets`
  // for that.
  template <typename T>
  std::vector<T> compute() const {
    std::vector<T> out;
    for (const Packet& p : packets) {
      if (const auto* c = std::get_if<api::ComputePacket>(&p)) {
        if (const auto* d = std::get_if<T>(c)) out.push_back(*d);
      }
    }
    return out;
  }
  // sets_ is left alone, so descriptor handles stay distinct across all frames of one log.
  void clear() {
    packets.clear();
    dma_encoders = 0;
  }

 private:
  [[noreturn]] static void unused() { TAVIK_PANIC("not recorded by the instance upload"); }
  // The end_* caller owns the encoder and destroys it on return, so the packets are copied out
  // here. The encoder's own packet type selects the variant alternative.
  template <typename Encoder>
  void keep(Encoder& encoder) {
    encoder.mark_submitted();
    for (const auto& packet : encoder.packets()) packets.emplace_back(packet);
  }
  std::uint32_t sets_ = 0;
};

// Dereferences its argument, so a test whose buffer may be null asserts that first. Returning a
// std::string makes comparisons with literals go by content, not by pointer.
std::string name_of(const std::shared_ptr<api::Buffer>& buffer) { return std::string(buffer->name()); }

std::string pipeline_of(const std::shared_ptr<api::Pipeline>& pipeline) { return std::string(pipeline->name()); }

// x shifts the camera and also the distance term of all six planes: view_at(0) has 100 and
// view_at(1) has 101. Two different x values therefore count as a frustum change, not merely a
// camera move.
TlasLodView view_at(float x) {
  TlasLodView view;
  view.camera_position = {x, 0, 0};
  for (std::size_t p = 0; p < 6; ++p) view.frustum_planes[p] = {p == 0 ? 1.0f : 0.0f, 0, 0, 100.0f + x};
  return view;
}

// A staging of `count` static instances of one mesh and a frame over it plus
// `skinned` skinned instances.
class UploadFrame : public ::testing::Test {
 protected:
  // next_ runs on across calls, so a test that stages twice gets new instance ids instead of
  // staging an id again.
  void stage(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      staging.stage({.instance = next_, .mesh = 0, .node_index = next_}, {0x1000, {{0, 4}}});
      ++next_;
    }
  }
  // Static records come first and skinned ones follow, matching the static_count that run()
  // passes. These are copies of the staging's arrays, so call this again after changing the
  // staging and before run(); otherwise static_count and the array sizes disagree.
  void assemble(std::uint32_t skinned) {
    instances.assign(staging.tlas_records().begin(), staging.tlas_records().end());
    lods.assign(staging.lod_records().begin(), staging.lod_records().end());
    patch_inputs.assign(staging.patch_inputs().begin(), staging.patch_inputs().end());
    for (std::uint32_t k = 0; k < skinned; ++k) {
      // Ids from 9000 up keep skinned records apart from the static ones, which count from 0.
      instances.push_back({.id_and_mask = 9000 + k});
      lods.push_back({});
      // The top bit sets skinned records apart, while the low bits hold the index: k = 1 gives
      // 0x80000001.
      patch_inputs.push_back({.node_index = 7, .first_slot = k | 0x80000000u});
    }
  }
  // Clears the log first, so afterwards it holds the packets of this one frame. Without a view the
  // tiers are off whatever lod_tiers says.
  InstanceUploadResult run(const std::optional<TlasLodView>& view, bool lod_tiers = true) {
    log.clear();
    // An empty frame has zero ranges; the clamp to 1 keeps the tier buffers from being created
    // with size 0. With 300 instances there are 2 ranges, so tier_state gets 4 * 2 * 256 = 2048
    // bytes.
    const std::uint32_t ranges = std::max<std::uint32_t>(1, instance_range_count(instances.size()));
    // These buffers are new on each run, yet the tests expect partial patches on a repeated frame.
    // A new tier buffer alone must therefore not force a full patch.
    tiers = {.tier_state = device.create_buffer("tier state", 4 * ranges * 256, {}),
             .offscreen_state = device.create_buffer("off-screen", 4 * ranges * 256, {}),
             .world_bounds = device.create_buffer("bounds", 16 * ranges * 256, {}),
             .range_records = device.create_buffer("range records", 64 * ranges, {}),
             .range_list = device.create_buffer("range list", 4 * ranges, {}),
             .tier_demand = device.create_buffer("demand", 64, {})};
    return upload.upload_and_patch_instances(device, log, shaders,
                                             {.staging = &staging,
                                              .instances = instances,
                                              .lods = lods,
                                              .patch_inputs = patch_inputs,
                                              .static_count = staging.staged_count(),
                                              .static_batches_built = batches_built,
                                              .instance_buffer_location = api::MemoryLocation::CpuToGpu,
                                              .transforms = transforms,
                                              .tiers = tiers,
                                              .static_blas_addresses = addresses,
                                              .skinned_blas_addresses = nullptr,
                                              .view = view,
                                              .lod_tiers = lod_tiers && view.has_value()});
  }
  // Counts creations, not buffers in use: a frame buffer replaced by a larger one is still
  // counted, which the growth test relies on.
  std::size_t created(std::string_view name) const {
    return std::ranges::count_if(device.buffers, [&](const auto& b) { return b->name() == name; });
  }

  // Must stay declared before `transforms` and `addresses`: members are initialized in declaration
  // order, and the initializers of those two call the device.
  fakes::FakeDevice device;
  PacketLog log;
  NamedPipelines shaders;
  RetainedStaticStaging staging;
  // Room for 1024 static elements in each mirror. Skinned instances do not pass through the
  // mirrors, so the growth test can go past 1024 of them.
  InstanceUpload upload{1024};
  std::vector<StagedTlasInstance> instances;
  std::vector<InstanceLodRecord> lods;
  std::vector<InstancePatchInput> patch_inputs;
  TierBuffers tiers;
  std::shared_ptr<api::Buffer> transforms = device.create_buffer("world transforms", 64 * 16, {});
  std::shared_ptr<api::Buffer> addresses = device.create_buffer("static dst_addresses", 8 * 16, {});
  // Handed to the upload on each run; raising it between runs stands for a rebuilt static batch
  // and must lead to a full patch.
  std::uint64_t batches_built = 0;

 private:
  std::uint32_t next_ = 0;
};

// With no skinned records there is nothing to append, so the mirrors themselves are returned and
// no frame buffer is created at all.
TEST_F(UploadFrame, OnlyStaticInstancesBindTheMirrorsAndCopyNothingIntoFrameBuffers) {
  stage(3);
  assemble(0);
  const InstanceUploadResult result = run(std::nullopt);
  ASSERT_NE(upload.static_instances_buffer(), nullptr);
  EXPECT_EQ(result.instances, upload.static_instances_buffer());
  EXPECT_EQ(result.lods, upload.static_lods_buffer());
  EXPECT_EQ(created("MeshletRaytraced TLAS instances"), 0u);
  EXPECT_EQ(created("MeshletRaytraced skinned instances (staged)"), 0u);
  // The only copies are the three mirror uploads, from their staging buffers.
  const auto copies = log.copies();
  ASSERT_EQ(copies.size(), 3u);
  // Each number is the size in bytes of one element, so three instances give copies of 192, 72 and
  // 24 bytes.
  const std::array<std::pair<const char*, std::uint64_t>, 3> mirrors{{
      {"MeshletRaytraced static instances (staged)", 64},
      {"MeshletRaytraced static instance LOD", 24},
      {"MeshletRaytraced static instance patch inputs", 8},
  }};
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_EQ(name_of(copies[m].src), std::string(mirrors[m].first) + " staging");
    EXPECT_EQ(name_of(copies[m].dst), mirrors[m].first);
    EXPECT_EQ(copies[m].dst_offset_in_bytes, 0u);
    EXPECT_EQ(copies[m].size_in_bytes, 3 * mirrors[m].second);
    EXPECT_EQ(copies[m].dst->desc().location, api::MemoryLocation::GpuOnly);
  }
  const auto patches = log.compute<api::compute_packet::Dispatch>();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(pipeline_of(patches[0].pipeline), kInstancePatchPipeline);
  // Three instances fit in one range, hence one group. The single push constant is the instance
  // count, not the range count.
  EXPECT_EQ(patches[0].x, 1u);
  EXPECT_EQ(patches[0].push_constants.size(), 1u);
  EXPECT_EQ(patches[0].push_constants.words()[0], 3u);
}

// With an empty static prefix both the mirror uploads and the prefix copies drop out, and the
// skinned records start at element 0.
TEST_F(UploadFrame, OneSkinnedInstanceAndNoStaticCopiesOnlyTheTransientBuffersToOffsetZero) {
  assemble(1);
  const InstanceUploadResult result = run(std::nullopt);
  ASSERT_NE(result.instances, nullptr);
  EXPECT_EQ(name_of(result.instances), "MeshletRaytraced TLAS instances");
  EXPECT_EQ(result.instances->desc().location, api::MemoryLocation::CpuToGpu);  // the builder's
  EXPECT_EQ(name_of(result.lods), "MeshletRaytraced TLAS instance LOD");
  const auto copies = log.copies();
  ASSERT_EQ(copies.size(), 3u);
  const std::array<std::tuple<const char*, const char*, std::uint64_t>, 3> expected{{
      {"MeshletRaytraced skinned instances (staged)", "MeshletRaytraced TLAS instances", 64},
      {"MeshletRaytraced skinned instance LOD", "MeshletRaytraced TLAS instance LOD", 24},
      {"MeshletRaytraced skinned instance patch inputs", "MeshletRaytraced TLAS instance patch inputs", 8},
  }};
  for (std::size_t m = 0; m < 3; ++m) {
    const auto& [source, destination, size] = expected[m];
    EXPECT_EQ(name_of(copies[m].src), source);
    EXPECT_EQ(copies[m].src->desc().location, api::MemoryLocation::CpuToGpu);
    EXPECT_EQ(name_of(copies[m].dst), destination);
    EXPECT_EQ(copies[m].dst_offset_in_bytes, 0u);
    EXPECT_EQ(copies[m].size_in_bytes, size);
  }
}

TEST_F(UploadFrame, StaticPrefixReachesTheFrameBuffersByGpuCopiesOnFullPatches) {
  stage(5);
  assemble(2);
  run(view_at(0));
  // Mirror uploads first, then one encoder: the three prefixes, then the three transients.
  const auto copies = log.copies();
  // Copies 0 to 2 fill the mirrors, 3 to 5 move the static prefix and 6 to 8 append the skinned
  // records. The appended ones start after five static elements: byte 320 for instances and byte
  // 40 for patch inputs.
  ASSERT_EQ(copies.size(), 9u);
  EXPECT_EQ(name_of(copies[3].src), "MeshletRaytraced static instances (staged)");
  EXPECT_EQ(name_of(copies[3].dst), "MeshletRaytraced TLAS instances");
  EXPECT_EQ(copies[3].size_in_bytes, 5u * 64);
  EXPECT_EQ(name_of(copies[5].src), "MeshletRaytraced static instance patch inputs");
  EXPECT_EQ(copies[5].size_in_bytes, 5u * 8);
  EXPECT_EQ(name_of(copies[6].src), "MeshletRaytraced skinned instances (staged)");
  EXPECT_EQ(copies[6].dst_offset_in_bytes, 5u * 64);
  EXPECT_EQ(copies[6].size_in_bytes, 2u * 64);
  EXPECT_EQ(copies[8].dst_offset_in_bytes, 5u * 8);

  // A partial patch keeps the patched static prefix: only the skinned records cross again.
  run(view_at(0));
  // Staging, transforms and view are the same as in the first run, so the mirrors have nothing to
  // flush and the prefix stays put. That removes six of the nine copies.
  EXPECT_EQ(upload.lod_patch_flags(), kPatchSelectedRanges);
  const auto again = log.copies();
  ASSERT_EQ(again.size(), 3u);
  for (const auto& copy : again)
    EXPECT_TRUE(name_of(copy.src).starts_with("MeshletRaytraced skinned")) << name_of(copy.src);
}

TEST_F(UploadFrame, FlagsWordFollowsTheStagingTheTransformsAndTheView) {
  // 300 instances span two ranges, and the 299 left after the removal still do. This lets the
  // checks below tell a range count from a group count of 1.
  stage(300);
  assemble(0);
  const auto other_transforms = device.create_buffer("moved world transforms", 64 * 16, {});
  // `change` runs just before the frame is uploaded, and `flags` is the exact word expected, not a
  // subset of its bits.
  struct Frame {
    const char* what;
    std::function<void()> change;
    std::optional<TlasLodView> view;
    std::uint32_t flags;
  };
  // The rows depend on their order, since each is judged against the frame before it. "staging
  // changed" repeats view_at(1), so the frustum bit is clear there. Losing the view and getting it
  // back each set that bit, and the frame where it returns is patched in full even though
  // view_at(1) was the last view seen.
  const std::vector<Frame> frames{
      {"first frame", [] {}, view_at(0), kPatchFull + kPatchFrustumChanged},
      {"nothing changed", [] {}, view_at(0), kPatchSelectedRanges},
      {"camera only", [] {}, view_at(1), kPatchSelectedRanges + kPatchFrustumChanged},
      {"staging changed",
       [&] {
         // remove() takes an instance id, not a slot. The frame arrays must be assembled again, or
         // they would hold 300 records against a static_count of 299.
         staging.remove(0);
         assemble(0);
       },
       view_at(1), kPatchFull},
      {"static batch rebuilt", [&] { ++batches_built; }, view_at(1), kPatchFull},
      {"transforms moved", [&] { transforms = other_transforms; }, view_at(1), kPatchFull},
      {"settled", [] {}, view_at(1), kPatchSelectedRanges},
      {"view gone", [] {}, std::nullopt, kPatchFull + kPatchFrustumChanged},
      {"still no view", [] {}, std::nullopt, kPatchFull},
      {"view back", [] {}, view_at(1), kPatchFull + kPatchFrustumChanged},
  };
  for (const Frame& frame : frames) {
    frame.change();
    run(frame.view);
    EXPECT_EQ(upload.lod_patch_flags(), frame.flags) << frame.what;
    const auto direct = log.compute<api::compute_packet::Dispatch>();
    const auto indirect = log.compute<api::compute_packet::DispatchIndirect>();
    // Computed after `change`, which may have altered the number of instances.
    const std::uint32_t ranges = instance_range_count(instances.size());
    if ((frame.flags & kPatchFull) != 0) {
      // Every range, 256 instances a group; no range selection.
      ASSERT_EQ(direct.size(), 1u) << frame.what;
      EXPECT_EQ(pipeline_of(direct[0].pipeline), kInstancePatchPipeline) << frame.what;
      EXPECT_EQ(direct[0].x, ranges) << frame.what;
      EXPECT_TRUE(indirect.empty()) << frame.what;
    } else {
      // Range selection (64 ranges a group, `ranges` pushed), then the indirect patch from the range args.
      ASSERT_EQ(direct.size(), 1u) << frame.what;
      EXPECT_EQ(pipeline_of(direct[0].pipeline), kRangeSelectPipeline) << frame.what;
      // Two ranges at 64 to a group round up to one group.
      EXPECT_EQ(direct[0].x, 1u) << frame.what;
      EXPECT_EQ(direct[0].push_constants.words()[0], ranges) << frame.what;
      ASSERT_EQ(indirect.size(), 1u) << frame.what;
      EXPECT_EQ(pipeline_of(indirect[0].pipeline), kInstancePatchPipeline) << frame.what;
      // The group count comes from the buffer that range selection fills, so the CPU does not know
      // how many ranges get patched.
      EXPECT_EQ(indirect[0].indirect_buffer, upload.lod_range_args()) << frame.what;
      EXPECT_EQ(indirect[0].offset, 0u) << frame.what;
      // The patch kernel is pushed the number of instances, while the selection kernel above is
      // pushed the number of ranges.
      EXPECT_EQ(indirect[0].push_constants.words()[0], instances.size()) << frame.what;
    }
  }
}

TEST_F(UploadFrame, DemandIsResetBeforeTheKernelsAndRangeArgsStartAtZero) {
  stage(4);
  assemble(0);
  run(view_at(0));
  run(view_at(0));  // partial: range selection runs
  // fill_at is overwritten by each later fill and select_at keeps the first compute packet. The
  // comparison below therefore requires the last fill to come before the first dispatch.
  std::optional<std::size_t> fill_at, select_at;
  for (std::size_t i = 0; i < log.packets.size(); ++i) {
    if (const auto* dma = std::get_if<api::DmaPacket>(&log.packets[i])) {
      if (const auto* fill = std::get_if<api::dma_packet::Fill>(dma)) {
        // Checked for each fill in the log, so a fill of another buffer fails the test too.
        EXPECT_EQ(fill->buffer, tiers.tier_demand);
        EXPECT_EQ(fill->data, 0xFFFFFFFFu);
        fill_at = i;
      }
    } else if (!select_at) {
      select_at = i;
    }
  }
  ASSERT_TRUE(fill_at && select_at);
  EXPECT_LT(*fill_at, *select_at);
  // The cast to the fake type gives access to the mapped bytes. The device records and runs no
  // kernel, so these are still the values written from the CPU.
  const auto args = std::dynamic_pointer_cast<fakes::FakeBuffer>(upload.lod_range_args());
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->name(), "MeshletRaytraced TLAS LOD range args");
  EXPECT_EQ(args->desc().usage, api::BufferUsage::IndirectArgs);
  std::array<std::uint32_t, 3> words{};
  std::memcpy(words.data(), args->mapped_contents().data(), 12);
  // Group counts in x, y and z. Starting x at 0 means that no group runs unless selection adds
  // one, while y and z must already be 1 for the product to be non-zero.
  EXPECT_EQ(words, (std::array<std::uint32_t, 3>{0, 1, 1}));
}

// An empty frame records nothing, not even the demand fill, and returns a null instance buffer
// that callers must expect. The range args buffer exists all the same.
TEST_F(UploadFrame, NoInstancesMeansNoRangesAndNoDispatch) {
  assemble(0);
  const InstanceUploadResult result = run(view_at(0));
  EXPECT_EQ(instance_range_count(0), 0u);
  EXPECT_EQ(result.instances, nullptr);
  EXPECT_TRUE(log.packets.empty());
  EXPECT_NE(upload.lod_range_args(), nullptr);
}

TEST_F(UploadFrame, FrameBuffersGrowByAnEighthAndAreReusedWhileLargeEnough) {
  // The new capacity is the need plus an eighth, rounded down: 1000 + 125 = 1125 and 1126 + 140 =
  // 1266. A need of exactly 1125 still fits, and dropping to 10 does not shrink the buffers.
  struct Step {
    std::uint32_t skinned;
    std::uint64_t capacity;
    bool new_buffers;
  };
  // Starts null, so the first step counts as new. Holding the previous buffer also keeps its
  // address from being reused, which would spoil the pointer comparison.
  std::shared_ptr<api::Buffer> held;
  for (const Step& step : {Step{1000, 1125, true}, Step{1001, 1125, false}, Step{1125, 1125, false},
                           Step{1126, 1266, true}, Step{10, 1266, false}}) {
    assemble(step.skinned);
    const InstanceUploadResult result = run(std::nullopt);
    EXPECT_EQ(upload.frame_buffer_capacity(), step.capacity) << step.skinned;
    EXPECT_EQ(result.instances->size_in_bytes(), step.capacity * 64) << step.skinned;
    EXPECT_EQ(result.lods->size_in_bytes(), step.capacity * 24) << step.skinned;
    EXPECT_EQ(result.instances != held, step.new_buffers) << step.skinned;
    held = result.instances;
  }
  // Only the steps with 1000 and 1126 instances create buffers; the other three reuse them.
  EXPECT_EQ(created("MeshletRaytraced TLAS instance patch inputs"), 2u);
}

TEST_F(UploadFrame, FlushCopiesDirtyRangesMergedWithinSixteenElements) {
  stage(100);
  assemble(0);
  // Uploads all 100 elements, so that the flushes below see nothing but the slots dirtied by the
  // removals.
  run(std::nullopt);
  // The gap runs from the end of one dirty range to the start of the next. Slots 10 and 27 leave
  // 27 - 11 = 16 clean elements, so one copy covers [10, 28), which is 18 elements. Slots 10 and
  // 28 leave 17, so two single-element copies remain.
  struct Case {
    std::uint32_t second_hole;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> copied;  // (first, count) of each copy
  };
  // Removing staged slot h moves the last slot into it: dirty [h, h + 1).
  for (const Case& c : {Case{27, {{10, 18}}}, Case{28, {{10, 1}, {28, 1}}}}) {
    // The id is looked up by slot at the moment of removal. The slot vacated at the end needs no
    // upload, as the expected copies show.
    staging.remove(staging.staged_instances()[10]);
    staging.remove(staging.staged_instances()[c.second_hole]);
    log.clear();
    upload.flush_gpu_mirrors(device, log, staging);
    const auto copies = log.copies();
    // All three mirrors have the same dirty slots, so each repeats the same list of copies. The
    // first c.copied.size() entries belong to the instance mirror, which is why the offsets below
    // use 64 bytes per element.
    ASSERT_EQ(copies.size(), 3 * c.copied.size()) << c.second_hole;
    for (std::size_t k = 0; k < c.copied.size(); ++k) {
      EXPECT_EQ(copies[k].dst_offset_in_bytes, c.copied[k].first * 64) << c.second_hole;
      EXPECT_EQ(copies[k].size_in_bytes, c.copied[k].second * 64) << c.second_hole;
    }
    // One encoder per mirror, however many copies it holds: the second case puts six copies into
    // three encoders.
    EXPECT_EQ(log.dma_encoders, 3u);
  }
}

TEST(InstanceUploadDeathTest, BrokenPreconditionsStopWithTheirMessages) {
  fakes::FakeDevice device;
  PacketLog log;
  NamedPipelines shaders;
  const auto some = device.create_buffer("some", 1024, {});
  // With a static_count of 0 this one record counts as skinned, which is why its patch input has
  // the top bit set.
  const std::vector<StagedTlasInstance> one(1);
  const std::vector<InstanceLodRecord> lod(1);
  const std::vector<InstancePatchInput> patch{{.node_index = 0, .first_slot = 0x80000000u}};
  const TierBuffers tiers{some, some, some, some, some, some};
  // Builds a new InstanceUpload per call, and EXPECT_DEATH runs the call in a child process, so no
  // case leaves state behind for the next.
  const auto frame = [&](RetainedStaticStaging& staging, std::uint64_t static_count,
                         std::shared_ptr<api::Buffer> addresses, TierBuffers t) {
    InstanceUpload upload(16);
    upload.upload_and_patch_instances(device, log, shaders,
                                      {.staging = &staging,
                                       .instances = one,
                                       .lods = lod,
                                       .patch_inputs = patch,
                                       .static_count = static_count,
                                       .static_batches_built = 0,
                                       .instance_buffer_location = api::MemoryLocation::GpuOnly,
                                       .transforms = some,
                                       .tiers = t,
                                       .static_blas_addresses = addresses,
                                       .skinned_blas_addresses = nullptr,
                                       .view = std::nullopt,
                                       .lod_tiers = false});
  };
  RetainedStaticStaging empty;
  EXPECT_DEATH(frame(empty, 0, nullptr, tiers), "build_cblas_batch ran");
  TierBuffers no_records = tiers;
  // The other five buffers stay set, so the message must come from the check on the range records.
  no_records.range_records = nullptr;
  EXPECT_DEATH(frame(empty, 0, some, no_records), "allocated with the world bounds");
  // Claims one static instance while the staging is empty and nothing was flushed, so there is no
  // mirror for that instance to come from.
  EXPECT_DEATH(frame(empty, 1, some, tiers), "static instances are staged and flushed, so their arenas exist");

  RetainedStaticStaging full;
  for (std::uint32_t i = 0; i < 5; ++i) full.stage({.instance = i}, {0x1000, {{0, 1}}});
  // Four elements reserved against five staged. The flush is called directly, and the instance
  // mirror is the one whose overflow is reported. The parentheses in its name are escaped because
  // EXPECT_DEATH takes a regular expression.
  InstanceUpload small(4);
  EXPECT_DEATH(small.flush_gpu_mirrors(device, log, full),
               "RetainedGpuArray 'MeshletRaytraced static instances \\(staged\\)' overflowed its 4 element "
               "reservation; raise it");
}

}  // namespace
}  // namespace tavik_meshlet_rt_world
