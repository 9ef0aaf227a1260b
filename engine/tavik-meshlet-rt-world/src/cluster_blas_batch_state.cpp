/*
 * Carries out the plans of ClusterBlasBatchPlanner: it owns the GPU buffers of a batch, uploads
 * the source records and records the chunk builds. ClusterBlasBatch::build asks for a plan,
 * replaces the shared state if capacity ran out, allocates the chunks that outgrew their limits,
 * then records the upload ahead of the builds that read it. Replaced states and chunks are handed
 * back in the result's retired list instead of being dropped here. With an empty input or an
 * unchanged plan, no commands are recorded.
 */
#include "tavik_meshlet_rt_world/cluster_blas_batch_state.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "log_target.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/device_removal_handler.hpp"

namespace tavik_meshlet_rt_world {
namespace {

// The planner computes chunk offsets with its own strides of 16, 8 and 4 bytes. These three sizes
// have to agree with them, or builds would read and write at the wrong places.
constexpr std::uint64_t kSourceRecordBytes = sizeof(ClusterBlasSourceRecord);
constexpr std::uint64_t kBlasAddressBytes = 8;
constexpr std::uint64_t kChunkCountBytes = 4;
// Meshes a chunk description lists before it elides the rest.
constexpr std::size_t kChunkDescribedMeshes = 12;

constexpr api::BufferCreateDesc kBatchArrayDesc{.location = api::MemoryLocation::GpuOnly,
                                                .usage = api::BufferUsage::Storage};

std::string batch_buffer_name(std::string_view batch, std::string_view what) {
  return fmt::format("MeshletRaytraced {} ClusterBLAS {}", batch, what);
}

// Chunk descriptions go over each slot of a built chunk, so they are produced only while
// device-removal logging is on.
bool chunk_descriptions_enabled() {
  using tavik_render_backend_api::device_removal_handler::kTdrLogging;
  using tavik_render_backend_api::device_removal_handler::TdrLogLevel;
  return kTdrLogging.get() != TdrLogLevel::Off;
}

void describe_chunk(std::string_view batch, const ClusterBlasChunkBuild& build, const ClusterBlasBatchInput& input) {
  // Starts at the largest value so that the first record replaces it. The upper bound adds 8 bytes
  // per reference, making the logged range end just past the last reference.
  std::uint64_t lowest = ~std::uint64_t{0};
  std::uint64_t highest = 0;
  // Removes duplicates and sorts, so a mesh used by many slots is listed once.
  std::set<std::uint32_t> meshes;
  for (std::uint32_t slot = build.first_slot; slot < build.end_slot; ++slot) {
    const ClusterBlasSourceRecord& record = input.sources[slot];
    lowest = std::min(lowest, record.cluster_references);
    highest = std::max(highest, record.cluster_references + std::uint64_t{record.cluster_references_count} * 8);
    if (slot < input.slot_meshes.size()) meshes.insert(input.slot_meshes[slot]);
  }
  std::vector<std::uint32_t> listed(meshes.begin(), meshes.end());
  const bool elided = listed.size() > kChunkDescribedMeshes;
  // Only the listing is cut; the message still reports the full number. With 15 meshes it says 15
  // and names the first 12.
  if (elided) listed.resize(kChunkDescribedMeshes);
  TAVIK_DEBUG(kLogTarget, "meshlet ClusterBLAS {} chunk {}: slots {}..{}, refs VA {:#x}..{:#x}, {} meshes [{}]{}",
              batch, build.chunk, build.first_slot, build.end_slot, lowest, highest, meshes.size(),
              fmt::join(listed, ", "), elided ? " …" : "");
}

void log_encode(std::string_view batch, const ClusterBlasBatchInput& input, const ClusterBlasBatchPlan& plan) {
  std::uint32_t heaviest_slot = 0;
  std::uint32_t heaviest = 0;
  for (std::uint32_t slot = 0; slot < input.sources.size(); ++slot) {
    // The strict comparison keeps the lowest slot on a tie, and slot 0 when all counts are zero.
    if (input.sources[slot].cluster_references_count > heaviest) {
      heaviest = input.sources[slot].cluster_references_count;
      heaviest_slot = slot;
    }
  }
  TAVIK_INFO(kLogTarget,
             "meshlet ClusterBLAS {} batch encode: {} BLASes, {} total refs, heaviest slot {} with {} refs, {}/{} "
             "chunks built",
             batch, input.sources.size(), input.total_references, heaviest_slot, heaviest, plan.builds.size(),
             plan.chunk_count);
}

}  // namespace

std::shared_ptr<api::Buffer> upload_reusing(api::Device& device, std::shared_ptr<api::Buffer>& slot,
                                            std::string_view name, std::uint64_t minimum_size,
                                            std::span<const std::byte> bytes) {
  // Callers pass the full size of the destination buffer as the minimum, so a later, larger upload
  // within the same capacity can reuse this one.
  const std::uint64_t size = std::max<std::uint64_t>(minimum_size, bytes.size());
  // Another holder is an encoder whose GPU work may still read the buffer.
  if (slot != nullptr && slot->size_in_bytes() >= size && slot.use_count() == 1) {
    const std::span<std::byte> mapped = slot->mapped_contents();
    TAVIK_ASSERT(mapped.size() >= bytes.size(), "{} is not mapped", name);
    // Bytes past the payload keep what an earlier upload left there, so readers must stop at the
    // payload size. A newly created buffer is zero there instead.
    if (!bytes.empty()) std::memcpy(mapped.data(), bytes.data(), bytes.size());
    return slot;
  }
  std::vector<std::byte> contents(size);
  if (!bytes.empty()) std::memcpy(contents.data(), bytes.data(), bytes.size());
  slot = device.create_buffer_with_data(
      name, {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage}, contents);
  return slot;
}

// Members initialise in declaration order, so name_ must be declared before planner_; otherwise it
// would copy a string that had already been moved from.
ClusterBlasBatch::ClusterBlasBatch(std::string name) : name_(name), planner_(std::move(name)) {}

const std::shared_ptr<api::Buffer>& ClusterBlasBatch::dst_addresses() const {
  // Gives callers a null pointer to refer to before the first non-empty build. Once a state
  // exists, the reference points into it, so fetch it again after a build that may have replaced
  // the state.
  static const std::shared_ptr<api::Buffer> none;
  return state_ ? state_->dst_addresses : none;
}

ClusterBlasBatchResult ClusterBlasBatch::build(api::Device& device, api::CommandBuffer& command_buffer,
                                               const ClusterBlasBatchInput& input) {
  ClusterBlasBatchResult result;
  // Called once per build, and also for empty input, because planning updates the snapshot that
  // the next call is compared with.
  const ClusterBlasBatchPlan plan = planner_.plan(input.sources, input.force);
  if (input.sources.empty()) {
    // The state and its buffers stay for later reuse; only the total is reset.
    if (state_) state_->total_references = 0;
    return result;
  }
  if (plan.new_state) replace_state(device, plan.capacity, result);
  // Holds because the planner reports a new state on its first non-empty input.
  TAVIK_ASSERT(state_ != nullptr, "filled above");
  if (!plan.encode) return result;

  if (state_->chunks.size() < plan.chunk_count) state_->chunks.resize(plan.chunk_count);
  for (const ClusterBlasChunkBuild& build : plan.builds) {
    // Must come before record_builds, which takes the acceleration structure, build info and
    // scratch from the chunk.
    if (build.reallocated) allocate_chunk(device, build, input.build_flags, result);
  }
  log_encode(name_, input, plan);
  state_->total_references = input.total_references;

  // A new state's addresses must be zeroed even when no chunk can be built yet.
  if (plan.builds.empty() && !plan.new_state) return result;
  upload_sources(device, command_buffer, input, plan);
  if (chunk_descriptions_enabled()) {
    for (const ClusterBlasChunkBuild& build : plan.builds) describe_chunk(name_, build, input);
  }
  record_builds(command_buffer, plan);
  result.built = true;
  return result;
}

void ClusterBlasBatch::replace_state(api::Device& device, std::uint32_t capacity, ClusterBlasBatchResult& result) {
  // Command buffers recorded earlier may still refer to the old buffers, so ownership passes to
  // the caller, who decides when to release them.
  if (state_) result.retired.push_back(std::move(state_));
  state_ = std::make_shared<ClusterBlasBatchState>();
  state_->capacity = capacity;
  state_->dst_addresses =
      device.create_buffer(batch_buffer_name(name_, "dst_addresses"), capacity * kBlasAddressBytes, kBatchArrayDesc);
  state_->src_infos =
      device.create_buffer(batch_buffer_name(name_, "src_infos"), capacity * kSourceRecordBytes, kBatchArrayDesc);
  // Holds one count per chunk. The division is exact because the planner rounds capacity up to a
  // multiple of kChunkSlots.
  state_->src_counts = device.create_buffer(batch_buffer_name(name_, "src_counts"),
                                            capacity / kChunkSlots * kChunkCountBytes, kBatchArrayDesc);
}

void ClusterBlasBatch::allocate_chunk(api::Device& device, const ClusterBlasChunkBuild& build, api::BuildFlags flags,
                                      ClusterBlasBatchResult& result) {
  ClusterBlasChunk& chunk = state_->chunks[build.chunk];
  // The old contents are moved to the retired list before the chunk is reset and refilled. A chunk
  // without an acceleration structure has nothing to hand over.
  if (chunk.blas) result.retired.push_back(std::make_shared<const ClusterBlasChunk>(std::move(chunk)));
  chunk = {};
  chunk.references_capacity = build.references_capacity;
  chunk.per_slot_limit = build.per_slot_limit;
  // The order is fixed by the data: the limits give the build info, the build info gives the
  // sizes, and the sizes give the pool that the structure is created in. The limits must be those
  // the planner recorded, as it tests later inputs against them.
  chunk.build_info = device.create_cluster_bottom_level_build_info_with_limits(
      flags, kChunkSlots, build.references_capacity, build.per_slot_limit);
  const api::ClusterBlasSizeRequirements sizes = chunk.build_info->blas_build_sizes();
  chunk.structure_size = sizes.acceleration_structure_size_in_bytes;
  chunk.scratch_size = sizes.scratch_size_in_bytes;
  chunk.pool = device.create_buffer(
      fmt::format("MeshletRaytraced {} ClusterBLAS pool #{}", name_, build.chunk), chunk.structure_size,
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::AccelerationStructure});
  chunk.blas = device.create_cluster_bottom_level_acceleration_structure(
      fmt::format("MeshletRaytraced {} ClusterBLAS #{}", name_, build.chunk), chunk.pool);
  chunk.scratch = device.create_buffer(
      fmt::format("MeshletRaytraced {} ClusterBLAS scratch #{}", name_, build.chunk), chunk.scratch_size,
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::ScratchBuild});
}

void ClusterBlasBatch::upload_sources(api::Device& device, api::CommandBuffer& command_buffer,
                                      const ClusterBlasBatchInput& input, const ClusterBlasBatchPlan& plan) {
  // Rotates through the staging buffers by frame, so that consecutive frames tend to find one that
  // no encoder holds any more. upload_reusing still checks this and creates a new buffer if
  // needed.
  const std::size_t ring = input.frame_index % kClusterBlasStagingRing;
  const auto infos = std::as_bytes(input.sources);
  const auto counts = std::as_bytes(std::span(plan.src_counts));
  const auto infos_staging =
      upload_reusing(device, state_->src_infos_staging[ring], batch_buffer_name(name_, "src_infos staging"),
                     state_->src_infos->size_in_bytes(), infos);
  const auto counts_staging =
      upload_reusing(device, state_->src_counts_staging[ring], batch_buffer_name(name_, "src_counts staging"),
                     state_->src_counts->size_in_bytes(), counts);

  auto dma = command_buffer.begin_dma();
  // Clears the addresses of a new state, so slots in chunks that were skipped read as 0 rather
  // than as leftover memory.
  if (plan.new_state) dma->fill_buffer(state_->dst_addresses, 0);
  // Copies just the bytes in use; the staging buffer is as large as the whole destination and may
  // hold older data behind them.
  dma->copy_buffer_to_buffer_range(infos_staging, 0, state_->src_infos, 0, infos.size());
  dma->copy_buffer_to_buffer_range(counts_staging, 0, state_->src_counts, 0, counts.size());
  command_buffer.end_dma(std::move(dma));
}

void ClusterBlasBatch::record_builds(api::CommandBuffer& command_buffer, const ClusterBlasBatchPlan& plan) {
  if (plan.builds.empty()) return;
  auto encoder = command_buffer.begin_acceleration_structure();
  // The builds share one encoder, but each passes its own chunk's scratch buffer, so no two of
  // them work in the same scratch memory.
  for (const ClusterBlasChunkBuild& build : plan.builds) {
    const ClusterBlasChunk& chunk = state_->chunks[build.chunk];
    TAVIK_ASSERT(chunk.blas != nullptr, "chunk {} of the {} batch was never allocated", build.chunk, name_);
    encoder->build_cluster_bottom_level(
        api::ClusterBlasBuildRequest{.cluster_blas = chunk.blas,
                                     .build_info = chunk.build_info,
                                     .cluster_references = state_->src_infos,
                                     .src_infos = state_->src_infos,
                                     .src_infos_count = state_->src_counts,
                                     .dst_addresses_array = state_->dst_addresses,
                                     .src_infos_offset_bytes = build.src_infos_offset,
                                     .src_infos_count_offset_bytes = build.src_counts_offset,
                                     .dst_addresses_offset_bytes = build.dst_addresses_offset},
        chunk.scratch);
  }
  command_buffer.end_acceleration_structure(std::move(encoder));
}

}  // namespace tavik_meshlet_rt_world
