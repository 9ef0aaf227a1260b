/*
 * Maintains a partitioned top-level acceleration structure whose build operations are written by
 * compute passes. Each update makes sure the structure is large enough, finds the slots to
 * rewrite, fits the scratch and argument buffers, records the emit passes and the build, and only
 * then advances the write cursor. A shared state object carries buffers, cursor and instance
 * snapshot between frames. Replaced objects go to the result's retired list, and the structure is
 * published only after a delay.
 */
#include "tavik_meshlet_rt_world/ptlas_update.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "log_target.hpp"
#include "tavik_meshlet_rt_world/toggles.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/build_requests.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"

namespace tavik_meshlet_rt_world {
namespace {

using tavik_foundation::log::Level;

// This is 2^31 - 2 bytes, just under 2 GiB; allocate panics on a larger structure.
constexpr std::uint64_t kPtlasMaxStructureBytes = 0x7FFFFFFE;
// Eighty 32-bit words. The last block that read_back_debug copies starts at byte 256 and is at
// most 64 bytes long, so it ends exactly here.
constexpr std::uint64_t kPtlasDebugReadbackBytes = 320;
// An assembled_version with this value makes the cursor start over once a slot change is seen.
constexpr std::uint64_t kPtlasNoGeneration = std::numeric_limits<std::uint64_t>::max();
constexpr api::BufferCreateDesc kPtlasStorage{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kPtlasScratch{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::ScratchBuild};

// Casting a float that does not fit is undefined, so out-of-range values are clamped first. The
// negated comparison also catches NaN, which fails every ordered comparison.
std::uint32_t ptlas_saturate(float value) {
  if (!(value > 0.0f)) return 0;  // negative or NaN
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The low word comes first: 0x100000002 becomes 2, 1.
std::array<std::uint32_t, 2> address_words(std::uint64_t address) {
  return {static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
}

std::shared_ptr<api::Buffer> ptlas_words_buffer(api::Device& device, std::string_view name,
                                                std::span<const std::uint32_t> words) {
  return device.create_buffer_with_data(name, kPtlasStorage, std::as_bytes(words));
}

std::shared_ptr<api::Buffer> ptlas_constants_buffer(api::Device& device, std::string_view name,
                                                    const PtlasEmitConstants& constants) {
  return device.create_buffer_with_data(name, kPtlasStorage, std::as_bytes(std::span(&constants, 1)));
}

// Logs what other partition layouts would cost and allocates nothing. With logging off it returns
// before asking the device for any sizes.
void log_ptlas_size_probes(api::Device& device, std::uint32_t capacity, std::uint32_t partitions) {
  if (!tavik_foundation::log::enabled(Level::Info, kLogTarget)) return;
  // For a capacity of 65536 and 256 partitions the probes are 256 by 4096, 1024 by 65536 and 16 by
  // 65536. A capacity below 16 shifts to 0, which is why the size query raises the limit to 1.
  const std::array<std::pair<std::uint32_t, std::uint32_t>, 3> probes{
      {{partitions, capacity >> 4}, {partitions * 4, capacity}, {16, capacity}}};
  for (const auto& [a, b] : probes) {
    const api::AccelerationStructureSizeInfo sizes =
        device.partitioned_top_level_build_sizes({.flags = api::BuildFlags::FAST_TRACE | api::BuildFlags::ALLOW_REFIT,
                                                  .instance_count = capacity,
                                                  .partition_count = a,
                                                  .max_instance_per_partition_count = std::max(b, 1u),
                                                  .max_instance_in_global_partition_count = 0});
    TAVIK_INFO(kLogTarget, "meshlet PTLAS size probe: {} partitions x {} per partition: {} MB structure, {} MB scratch",
               a, b, sizes.acceleration_structure_size_in_bytes >> 20,
               std::max(sizes.scratch_size_in_bytes, sizes.refit_scratch_size_in_bytes) >> 20);
  }
}

std::string ptlas_hex_words(std::span<const std::uint32_t> words) {
  std::vector<std::string> parts;
  parts.reserve(words.size());
  for (const std::uint32_t w : words) parts.push_back(fmt::format("{:08x}", w));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

}  // namespace

// Replaces the whole state instead of growing it. The new state has its own cursor and snapshot,
// so the instances are written again from the first slot and publication waits anew. It is
// installed only at the end, after the size checks.
void PartitionedTlas::allocate(api::Device& device, api::CommandBuffer& command_buffer, std::uint32_t capacity,
                               api::MemoryLocation structure_location, PtlasFrameResult& result) {
  const std::optional<std::uint32_t> device_partitions =
      device.capabilities().supports_partitioned_acceleration_structures;
  if (!device_partitions) tavik_panic("a partitioned top level needs the capability");
  const std::uint32_t partitions_setting = kPtlasPartitions.get();
  const std::uint32_t partitions = ptlas_partition_count(partitions_setting, *device_partitions);

  auto state = std::make_shared<State>();
  // The same description is used for the size query, each build and the published structure, so it
  // must stay unchanged for as long as this state lives.
  state->desc = {.flags = api::BuildFlags::FAST_TRACE | api::BuildFlags::ALLOW_REFIT,
                 .instance_count = capacity,
                 .partition_count = partitions,
                 .max_instance_per_partition_count =
                     ptlas_per_partition_max(capacity, partitions_setting, kPtlasPerPartitionFactor.get()),
                 .max_instance_in_global_partition_count = 0};
  const api::AccelerationStructureSizeInfo sizes = device.partitioned_top_level_build_sizes(state->desc);
  log_ptlas_size_probes(device, capacity, partitions);
  const std::uint64_t structure = sizes.acceleration_structure_size_in_bytes;
  if (structure > kPtlasMaxStructureBytes) {
    TAVIK_PANIC(
        "meshlet PTLAS: {} MB structure exceeds the 2 GiB buffer limit; lower `meshlet-rt-max-tlas-instances` or "
        "`meshlet-rt-ptlas-partitions`, or turn `vulkan-partitioned-acceleration-structures` off",
        structure >> 20);
  }
  state->build_scratch_size = sizes.scratch_size_in_bytes;
  // A refit size of 0 is taken as not reported, and updates then reserve as much as a build.
  state->update_scratch_size =
      sizes.refit_scratch_size_in_bytes == 0 ? sizes.scratch_size_in_bytes : sizes.refit_scratch_size_in_bytes;
  TAVIK_INFO(kLogTarget,
             "meshlet PTLAS allocation: {} instances, {} partitions, {} MB structure, {} MB build scratch, {} MB "
             "update scratch",
             capacity, partitions, structure >> 20, state->build_scratch_size >> 20, state->update_scratch_size >> 20);

  // These limit the batch of new instances per frame and the update records. Neither exceeds the
  // capacity or drops to 0.
  state->write_capacity = ptlas_operation_capacity(kPtlasWriteOps.get(), capacity);
  state->update_capacity = ptlas_operation_capacity(kPtlasUpdateOps.get(), capacity);
  state->ptlas =
      device.create_buffer("MeshletRaytraced PTLAS", structure,
                           {.location = structure_location, .usage = api::BufferUsage::AccelerationStructure});
  // The first scratch buffer fits the larger of the two uses; resize_scratch may replace it later
  // with one of the exact size.
  state->scratch = device.create_buffer("MeshletRaytraced PTLAS scratch",
                                        std::max(state->build_scratch_size, state->update_scratch_size), kPtlasScratch);
  state->held_blas =
      device.create_buffer("MeshletRaytraced PTLAS held BLAS", std::uint64_t{capacity} * 8, kPtlasStorage);
  state->write_args =
      device.create_buffer("MeshletRaytraced PTLAS write args",
                           std::uint64_t{state->write_capacity} * kPtlasWriteRecordBytes, kPtlasStorage);
  state->update_args =
      device.create_buffer("MeshletRaytraced PTLAS update args",
                           std::uint64_t{state->update_capacity} * kPtlasUpdateRecordBytes, kPtlasStorage);
  state->counters = device.create_buffer("MeshletRaytraced PTLAS counters", 8, kPtlasStorage);
  state->op_list = device.create_buffer("MeshletRaytraced PTLAS op list", 2 * kPtlasOpCommandBytes, kPtlasStorage);
  // The operation counts are constant, one for a build and two for an update, so both buffers are
  // filled once and record_passes picks between them.
  const std::array<std::uint32_t, 1> one{1};
  const std::array<std::uint32_t, 1> two{2};
  state->op_count_build = ptlas_words_buffer(device, "MeshletRaytraced PTLAS op count (build)", one);
  state->op_count_update = ptlas_words_buffer(device, "MeshletRaytraced PTLAS op count (update)", two);
  state->held_transforms = device.create_buffer("MeshletRaytraced PTLAS held transforms",
                                                std::uint64_t{capacity} * kPtlasHeldTransformBytes, kPtlasStorage);

  auto dma = command_buffer.begin_dma();
  // The held buffers keep their contents from frame to frame. A new buffer has no defined
  // contents, so both are zeroed before the first emit pass reads them.
  dma->fill_buffer(state->held_blas, 0);
  dma->fill_buffer(state->held_transforms, 0);
  command_buffer.end_dma(std::move(dma));

  // The old state is handed over whole, so its buffers live until the caller drops the retired
  // list.
  if (state_) result.retired.push_back(std::move(state_));
  state_ = std::move(state);
}

// Turns the differences between the last assembled list and the current one into slots for the
// cursor. Slots that the caller reported as moved are joined with slots whose instance changed. If
// any changed, begin_frame takes the joined list as dirty; otherwise the moved slots are left for
// it to treat as movers. The moved list is taken out of the input.
PtlasWriteCursor::Frame PartitionedTlas::take_dirty_slots(PtlasFrameInput& input) {
  State& state = *state_;
  std::vector<std::uint32_t> moved = std::move(input.moved_slots);
  input.moved_slots.clear();
  const std::span<const std::uint32_t> assembled = input.assembled_instances;
  const std::uint32_t cursor = state.cursor.cursor();
  bool changed = false;
  if (state.key_generation != input.assembled_version) {
    // A new generation that only appends leaves the written prefix alone, so nothing is dirty and
    // the cursor carries on to the new slots. The comparison must come before the snapshot is
    // overwritten.
    if (!ptlas_written_prefix_unchanged(state.key_snapshot, assembled, input.instance_count, cursor)) {
      changed = true;
      const std::vector<std::uint32_t> shifted = ptlas_changed_slots(state.key_snapshot, assembled, 0, cursor);
      moved.insert(moved.end(), shifted.begin(), shifted.end());
    }
    state.key_snapshot.assign(assembled.begin(), assembled.end());
    state.key_generation = input.assembled_version;
  } else {
    // The generation is the static staging's. The skinned instances follow
    // its instances and come, go or trade places without a new one, so the
    // entries past the static ones are compared every frame.
    const std::uint32_t first = input.instance_count - std::min(input.skinned_count, input.instance_count);
    const std::vector<std::uint32_t> shifted = ptlas_changed_slots(state.key_snapshot, assembled, first, cursor);
    if (!shifted.empty()) {
      changed = true;
      moved.insert(moved.end(), shifted.begin(), shifted.end());
    }
    // Only the tail of the snapshot is refreshed. Slots below kept hold static entries that the
    // unchanged generation vouches for, and kept is limited so that neither list is read past its
    // end.
    const std::size_t kept = std::min<std::size_t>({first, state.key_snapshot.size(), assembled.size()});
    state.key_snapshot.resize(kept);
    state.key_snapshot.insert(state.key_snapshot.end(), assembled.begin() + static_cast<std::ptrdiff_t>(kept),
                              assembled.end());
  }
  // version_reset has an effect only together with staging_changed, because begin_frame tests it
  // inside that branch.
  return state.cursor.begin_frame({.n = input.instance_count,
                                   .write_capacity = state.write_capacity,
                                   .capacity = state.desc.instance_count,
                                   .skinned_count = input.skinned_count,
                                   .max_dirty = kPtlasMaxDirty.get(),
                                   .staging_changed = changed,
                                   .version_reset = input.assembled_version == kPtlasNoGeneration},
                                  std::move(moved));
}

// Swaps the scratch buffer when the work changes between a build and an update. It must run after
// take_dirty_slots, which can send the cursor back to an unbuilt state, and before end_frame marks
// the structure as built.
void PartitionedTlas::resize_scratch(api::Device& device, PtlasFrameResult& result) {
  State& state = *state_;
  const bool need_build = !state.cursor.built();
  // Equal sizes need no swap, even if the kind of work changes.
  if (state.scratch_sized_for_build == need_build || state.build_scratch_size == state.update_scratch_size) return;
  const std::uint64_t size = need_build ? state.build_scratch_size : state.update_scratch_size;
  result.retired.push_back(std::move(state.scratch));
  state.scratch =
      device.create_buffer("MeshletRaytraced PTLAS scratch", std::max<std::uint64_t>(64, size), kPtlasScratch);
  state.scratch_sized_for_build = need_build;
}

// Replaces the buffer on any size difference, smaller or larger. It has to run before
// record_passes, which puts this buffer's GPU address into the constants. write_ops is at least 1,
// so the size is not zero.
void PartitionedTlas::resize_write_args(api::Device& device, std::uint32_t write_ops, PtlasFrameResult& result) {
  State& state = *state_;
  const std::uint64_t size = std::uint64_t{write_ops} * kPtlasWriteRecordBytes;
  if (state.write_args->size_in_bytes() == size) return;
  result.retired.push_back(std::move(state.write_args));
  state.write_args = device.create_buffer("MeshletRaytraced PTLAS write args", size, kPtlasStorage);
}

// Records the frame's GPU work in a fixed order: clear the counters, visit dirty slots, emit the
// remaining instances, finalize, then build from the operation list. The cursor still has its
// state from before the frame, and both the constants and the choice between build and update
// depend on that.
void PartitionedTlas::record_passes(api::Device& device, api::CommandBuffer& command_buffer,
                                    const tavik_shader_database::ShaderPipelineSource& pipelines,
                                    const PtlasFrameInput& input, const PtlasWriteCursor::Frame& frame) {
  State& state = *state_;
  const std::uint32_t n = input.instance_count;
  const std::uint32_t dirty_count = static_cast<std::uint32_t>(frame.dirty.size());

  // The partition count may have been capped to a number that is no square, so the grid side is
  // rounded down: 500 partitions give a 22 by 22 grid, and an extent of 2200 gives cells of 100.
  const float root = std::floor(std::sqrt(static_cast<float>(state.desc.partition_count)));
  const std::uint32_t g = ptlas_saturate(std::max(root, 1.0f));
  const float extent_setting = kPtlasGridExtent.get();
  // Values below 1 and NaN fail the comparison and become 1, so the cell size stays positive. The
  // grid is centred: centre 0, 0 with extent 1000 has its origin at -500, -500.
  const float extent = extent_setting >= 1.0f ? extent_setting : 1.0f;
  const std::array<float, 2> centre = kPtlasGridCentre.get();
  PtlasEmitConstants constants{
      .mode = 0,
      .instance_count = n,
      .write_cursor = state.cursor.cursor(),
      .write_end = frame.write_end,
      .write_ops = frame.write_ops,
      .update_capacity = state.update_capacity,
      .grid_dimension = g,
      .cell_size = extent / static_cast<float>(g),
      .write_args_address = address_words(state.write_args->gpu_va()),
      .update_args_address = address_words(state.update_args->gpu_va()),
      .grid_origin = {centre[0] - extent / 2.0f, centre[1] - extent / 2.0f},
      .debug_bits = kPtlasDebugBits.get(),
      .word15 = kPtlasEmitWord15.get(),
      .dirty_count = dirty_count,
  };
  // Visiting only the selected ranges is allowed when the frame writes no new instances, that is,
  // when write_end equals the cursor. New slots need not lie in a selected range and could be
  // missed.
  const bool by_ranges = input.lod_range_args != nullptr && input.range_list != nullptr &&
                         (input.lod_patch_flags & 2) != 0 && frame.write_end == state.cursor.cursor();
  // The selected ranges need not hold every instance that moves: the dirty
  // pass visits those after the dirty slots.
  std::vector<std::uint32_t> visited = frame.dirty;
  // Movers are appended only here because the other mode already goes over all instances. They
  // follow the dirty slots, and dirty_count still counts just the dirty part, so it marks where
  // the movers begin.
  if (by_ranges) visited.insert(visited.end(), frame.movers.begin(), frame.movers.end());
  const PtlasPassMode emit_mode = by_ranges ? PtlasPassMode::EmitRanges : PtlasPassMode::EmitAll;
  // One struct serves three passes. Each mode is set just before its buffer is created, since the
  // buffer takes its contents at creation; sharing one buffer would give all passes the same mode.
  constants.mode = std::to_underlying(PtlasPassMode::DirtySlots);
  const auto dirty_constants = ptlas_constants_buffer(device, "MeshletRaytraced PTLAS dirty constants", constants);
  constants.mode = std::to_underlying(emit_mode);
  const auto emit_constants = ptlas_constants_buffer(device, "MeshletRaytraced PTLAS emit constants", constants);
  constants.mode = std::to_underlying(PtlasPassMode::Finalize);
  const auto finalize_constants =
      ptlas_constants_buffer(device, "MeshletRaytraced PTLAS finalize constants", constants);
  // The binding needs a buffer even with nothing to visit, so one zero word fills it. It is not
  // read as slot 0, because the dirty pass is skipped when visited is empty.
  const std::array<std::uint32_t, 1> no_slot{0};
  const auto dirty_slots =
      ptlas_words_buffer(device, "MeshletRaytraced PTLAS dirty slots",
                         visited.empty() ? std::span<const std::uint32_t>(no_slot) : std::span(visited));
  // Without a range list the dirty slots fill this binding, so that the descriptor set is
  // complete.
  const auto ranges = input.range_list ? input.range_list : dirty_slots;

  const auto pipeline = pipelines.get_pipeline(kPtlasEmitPipeline);
  // The passes share one pipeline and differ only in the constants buffer at binding 0.
  const auto bind = [&](const std::shared_ptr<api::Buffer>& pass_constants) {
    return api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                          .bind_buffer(0, pass_constants)
                                          .bind_buffer(1, input.instances)
                                          .bind_rw_buffer(2, state.held_blas)
                                          .bind_rw_buffer(3, state.write_args)
                                          .bind_rw_buffer(4, state.update_args)
                                          .bind_rw_buffer(5, state.counters)
                                          .bind_rw_buffer(6, state.op_list)
                                          .bind_buffer(7, input.instance_lod)
                                          .bind_buffer(8, dirty_slots)
                                          .bind_buffer(9, ranges)
                                          .bind_rw_buffer(10, state.held_transforms),
                                      command_buffer);
  };

  // The counters start from zero each frame, and clearing ends before the first compute pass that
  // can write them.
  auto dma = command_buffer.begin_dma();
  dma->fill_buffer(state.counters, 0);
  command_buffer.end_dma(std::move(dma));

  // Rounds up, so a partly filled last group still runs: 65 slots in groups of 64 would take 2
  // groups.
  const auto groups = [](std::uint32_t count) { return (count + kPtlasEmitGroupSize - 1) / kPtlasEmitGroupSize; };
  auto compute = command_buffer.begin_compute();
  if (!visited.empty()) {
    compute->dispatch(pipeline, bind(dirty_constants), groups(static_cast<std::uint32_t>(visited.size())), 1, 1);
  }
  if (by_ranges) {
    // The group count is read on the GPU, from the arguments in lod_range_args; the CPU does not
    // know how many ranges were selected.
    compute->dispatch_indirect(pipeline, bind(emit_constants), input.lod_range_args, 0);
  } else {
    // With no instances one group still runs, so the dispatch is not empty.
    compute->dispatch(pipeline, bind(emit_constants), groups(std::max(n, 1u)), 1, 1);
  }
  compute->dispatch(pipeline, bind(finalize_constants), 1, 1, 1);
  command_buffer.end_compute(std::move(compute));

  // After a restart built() is false again, so the next build is a full one with a single
  // operation, although the structure buffer already exists.
  const bool update = state.cursor.built();
  auto build = command_buffer.begin_acceleration_structure();
  build->build_partitioned_top_level({.ptlas = state.ptlas,
                                      .desc = state.desc,
                                      .src_infos = state.op_list,
                                      .src_infos_count = update ? state.op_count_update : state.op_count_build,
                                      .update = update},
                                     state.scratch);
  command_buffer.end_acceleration_structure(std::move(build));
}

// Copies samples of the frame's buffers into one readback buffer with fixed offsets: operations at
// byte 0, their count at 48, counters at 64, range arguments at 72, the first write record at 128
// and the start of the structure at 256. log_debug_readbacks indexes words by the same layout, so
// byte 128 is word 32 there; change both together.
void PartitionedTlas::read_back_debug(api::Device& device, api::CommandBuffer& command_buffer,
                                      const PtlasFrameInput& input) {
  State& state = *state_;
  auto readback = device.create_buffer("MeshletRaytraced PTLAS debug readback", kPtlasDebugReadbackBytes,
                                       {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
  auto dma = command_buffer.begin_dma();
  dma->copy_buffer_to_buffer_range(state.op_list, 0, readback, 0, 2 * kPtlasOpCommandBytes);
  dma->copy_buffer_to_buffer_range(state.op_count_update, 0, readback, 48, 4);
  dma->copy_buffer_to_buffer_range(state.counters, 0, readback, 64, 8);
  // Without range arguments these 12 bytes are not written, and word 18 of the log line has no
  // meaning.
  if (input.lod_range_args) dma->copy_buffer_to_buffer_range(input.lod_range_args, 0, readback, 72, 12);
  dma->copy_buffer_to_buffer_range(state.write_args, 0, readback, 128, kPtlasWriteRecordBytes);
  dma->copy_buffer_to_buffer_range(state.ptlas, 0, readback, 256,
                                   std::min<std::uint64_t>(64, state.ptlas->size_in_bytes()));
  dma->mark_buffer_for_readback(readback);
  command_buffer.end_dma(std::move(dma));
  state.readbacks.push_back({input.frame_index, std::move(readback)});
}

// Drains the queue from the front, so messages come out in frame order. A readback from frame 10
// is first looked at in frame 13, and an unfinished one stops the loop until a later call.
void PartitionedTlas::log_debug_readbacks(const PtlasFrameInput& input, PtlasFrameResult& result) {
  State& state = *state_;
  while (!state.readbacks.empty() && input.frame_index - state.readbacks.front().frame >= 3) {
    const Readback& peeked = state.readbacks.front();
    const std::optional<std::span<const std::byte>> bytes = peeked.buffer->readback_contents();
    if (!bytes) break;  // not finished yet: the queue stays in frame order
    if (reinterpret_cast<std::uintptr_t>(bytes->data()) % 4 != 0 || bytes->size() < kPtlasDebugReadbackBytes) {
      TAVIK_PANIC("meshlet PTLAS debug readback of frame {} is misaligned or shorter than {} bytes", peeked.frame,
                  kPtlasDebugReadbackBytes);
    }
    std::array<std::uint32_t, kPtlasDebugReadbackBytes / 4> w{};
    // Copying into a local array gives properly typed words that do not depend on the mapped
    // memory.
    std::memcpy(w.data(), bytes->data(), kPtlasDebugReadbackBytes);
    const auto words = std::span<const std::uint32_t>(w);
    // Only the words come from the peeked frame. The patch flags and buffer addresses are those of
    // the current call, so they can differ if buffers were replaced in between.
    TAVIK_INFO(kLogTarget,
               "meshlet PTLAS debug frame {}: ranges visited {} patch flags {:#x} ops {} count {} counters [{}, {}] "
               "write0 {} header {} addrs ptlas {:#x} write {:#x} update {:#x} ops {:#x} count {:#x}",
               peeked.frame, w[18], input.lod_patch_flags, ptlas_hex_words(words.subspan(0, 12)), w[12], w[16], w[17],
               ptlas_hex_words(words.subspan(32, 26)), ptlas_hex_words(words.subspan(64, 16)), state.ptlas->gpu_va(),
               state.write_args->gpu_va(), state.update_args->gpu_va(), state.op_list->gpu_va(),
               state.op_count_update->gpu_va());
    if (state.readbacks.empty()) tavik_panic("peeked");
    // The peeked reference ends here: the buffer moves to the retired list and its queue entry is
    // removed.
    result.retired.push_back(std::move(state.readbacks.front().buffer));
    state.readbacks.pop_front();
  }
}

// Offers the structure to the caller once enough frames have passed since the state's first
// update. Until then result.publish is not set here. The delay starts again for each newly
// allocated state.
void PartitionedTlas::publish(api::Device& device, std::uint64_t frame_index, PtlasFrameResult& result) {
  State& state = *state_;
  if (state.phase == Phase::Created) {
    state.phase = Phase::Active;
    state.activation_frame = frame_index;
  }
  // The hold bit is tested after activation, so the delay keeps running while publication is held
  // back.
  if ((kPtlasDebugBits.get() & kPtlasDebugHoldPublication) != 0) return;
  if (frame_index < *state.activation_frame + kPtlasPublicationDelay) return;
  // The handle is created once and then returned again in later frames, since structure buffer and
  // description stay the same within a state.
  if (!state.published) {
    state.published =
        device.create_partitioned_top_level_acceleration_structure("MeshletRaytraced PTLAS", state.desc, state.ptlas);
  }
  result.publish = state.published;
}

// Entry point for a frame. The steps depend on each other: allocation comes first because the slot
// comparison reads the state, the slot comparison sets write_ops for the argument buffer, and the
// passes need the final buffers.
PtlasFrameResult PartitionedTlas::update(api::Device& device, api::CommandBuffer& command_buffer,
                                         const tavik_shader_database::ShaderPipelineSource& pipelines,
                                         PtlasFrameInput input) {
  PtlasFrameResult result;
  const std::uint32_t capacity = ptlas_capacity(kMaxTlasInstances.get(), input.instance_records, input.instance_count);
  // The structure only grows. Needing fewer instances than the current capacity keeps the existing
  // state.
  if (!state_ || state_->desc.instance_count < capacity) {
    allocate(device, command_buffer, capacity, input.structure_location, result);
  }
  if (!state_) tavik_panic("created above");

  const PtlasWriteCursor::Frame frame = take_dirty_slots(input);
  resize_scratch(device, result);
  resize_write_args(device, frame.write_ops, result);
  record_passes(device, command_buffer, pipelines, input, frame);
  // Advancing earlier would make record_passes see the new cursor and treat a first build as an
  // update.
  state_->cursor.end_frame(frame);

  // The copies are recorded after the passes and the build, so they show this frame's results.
  if ((kPtlasDebugBits.get() & kPtlasDebugReadback) != 0) read_back_debug(device, command_buffer, input);
  log_debug_readbacks(input, result);
  publish(device, input.frame_index, result);
  return result;
}

}  // namespace tavik_meshlet_rt_world
