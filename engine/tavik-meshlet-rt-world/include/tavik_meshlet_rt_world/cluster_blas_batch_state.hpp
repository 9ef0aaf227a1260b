#pragma once
// The GPU side of one cluster-BLAS batch ("static" or "skinned"): the batch's
// source, count and destination-address arrays, one cluster-BLAS object with
// its storage and scratch per chunk of 2048 slots, and the staging rings the
// CPU writes the source records through. `ClusterBlasBatch::build` plans the
// frame with `ClusterBlasBatchPlanner` and records the upload and one
// `BuildClusterBottomLevel` command per chunk that is rebuilt.
//
// Used by the meshlet ray-traced world's TLAS update, on the render thread
// only; the device must have cluster acceleration structures. Objects the
// batch replaces are handed back in the result, to be kept alive by the
// caller until the frames that may read them have retired.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_meshlet_rt_world/cluster_blas_batch.hpp"
#include "tavik_meshlet_rt_world/slot_table.hpp"
#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_meshlet_rt_world {

namespace api = tavik_render_backend_api;

// Build flags of the two batches: the static one is built once and traced
// for many frames, the skinned one is rebuilt every frame.
inline constexpr api::BuildFlags kStaticClusterBlasFlags =
    api::BuildFlags::FAST_TRACE | api::BuildFlags::ALLOW_CLUSTER_OPACITY_MICROMAPS;
inline constexpr api::BuildFlags kSkinnedClusterBlasFlags =
    api::BuildFlags::FAST_BUILD | api::BuildFlags::ALLOW_CLUSTER_OPACITY_MICROMAPS;

// Staging buffers rotate over this many frames.
inline constexpr std::size_t kClusterBlasStagingRing = 4;

// Keeps a CPU-written GPU buffer in `slot`: the slot's buffer is rewritten in
// place when it holds at least max(minimum_size, bytes) bytes and nobody else
// (an encoder the GPU has not finished) holds it; otherwise a new CpuToGpu
// storage buffer `name` is created from `bytes`, padded with zeros. Returns
// a handle to the buffer holding `bytes` at its start.
std::shared_ptr<api::Buffer> upload_reusing(api::Device& device, std::shared_ptr<api::Buffer>& slot,
                                            std::string_view name, std::uint64_t minimum_size,
                                            std::span<const std::byte> bytes);

// What one frame's batch is built from, borrowed for the call.
struct ClusterBlasBatchInput {
  std::span<const ClusterBlasSourceRecord> sources;  // one per slot
  std::span<const std::uint32_t> slot_meshes;        // mesh index per slot, for diagnostics
  std::uint32_t total_references = 0;                // sum of the sources' reference counts
  api::BuildFlags build_flags = api::BuildFlags::None;
  bool force = false;  // rebuild every chunk even when nothing changed
  std::uint64_t frame_index = 0;
};

struct ClusterBlasBatchResult {
  bool built = false;  // GPU work was recorded
  // Replaced GPU objects (arrays, chunks), for the caller's deferred releases.
  std::vector<std::shared_ptr<const void>> retired;
};

// One chunk of 2048 slots: one cluster BLAS per slot, all in one object.
struct ClusterBlasChunk {
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> build_info;
  std::shared_ptr<api::ClusterBottomLevelAccelerationStructure> blas;
  std::shared_ptr<api::Buffer> pool;
  std::shared_ptr<api::Buffer> scratch;
  std::uint64_t structure_size = 0;
  std::uint64_t scratch_size = 0;
  std::uint32_t references_capacity = 0;
  std::uint32_t per_slot_limit = 0;
};

// The batch's arrays, created for `capacity` slots and replaced, never
// shrunk, when the slot count outgrows it.
struct ClusterBlasBatchState {
  std::vector<ClusterBlasChunk> chunks;        // index = chunk number; empty until first built
  std::shared_ptr<api::Buffer> dst_addresses;  // u64 BLAS address per slot
  std::shared_ptr<api::Buffer> src_infos;      // 16-byte source record per slot
  std::shared_ptr<api::Buffer> src_counts;     // u32 slot count per chunk
  std::array<std::shared_ptr<api::Buffer>, kClusterBlasStagingRing> src_infos_staging;
  std::array<std::shared_ptr<api::Buffer>, kClusterBlasStagingRing> src_counts_staging;
  std::uint32_t capacity = 0;
  std::uint32_t total_references = 0;  // of the last encoded batch
};

class ClusterBlasBatch {
 public:
  // `name` is "static" or "skinned"; it names the buffers and the log lines.
  explicit ClusterBlasBatch(std::string name);

  // Records the frame's batch on `command_buffer`: nothing when the batch is
  // empty or its sources equal the last ones (unless forced); otherwise the
  // source records and chunk counts are uploaded (one DMA encoder) and every
  // changed chunk is rebuilt (one acceleration-structure encoder). A changed
  // chunk holding a slot without references is logged and not built; it is
  // built once its references arrive. New arrays start with every BLAS
  // address 0, so an instance of a chunk not built yet is inactive, never
  // pointed at uninitialised memory.
  ClusterBlasBatchResult build(api::Device& device, api::CommandBuffer& command_buffer,
                               const ClusterBlasBatchInput& input);

  // The built BLAS addresses, one u64 per slot, read by the instance patch;
  // null before the first non-empty batch. Replaced when the capacity grows.
  const std::shared_ptr<api::Buffer>& dst_addresses() const;
  // Absent before the first non-empty batch.
  const ClusterBlasBatchState* state() const { return state_.get(); }
  std::string_view name() const { return name_; }

 private:
  void replace_state(api::Device& device, std::uint32_t capacity, ClusterBlasBatchResult& result);
  void allocate_chunk(api::Device& device, const ClusterBlasChunkBuild& build, api::BuildFlags flags,
                      ClusterBlasBatchResult& result);
  void upload_sources(api::Device& device, api::CommandBuffer& command_buffer, const ClusterBlasBatchInput& input,
                      const ClusterBlasBatchPlan& plan);
  void record_builds(api::CommandBuffer& command_buffer, const ClusterBlasBatchPlan& plan);

  std::string name_;
  ClusterBlasBatchPlanner planner_;
  std::shared_ptr<ClusterBlasBatchState> state_;
};

}  // namespace tavik_meshlet_rt_world
