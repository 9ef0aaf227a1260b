#pragma once
// Records a planned skinned CLAS batch (`plan_skinned_clas_batch`) into a
// command buffer: on a new shape the five batch resources are created, sized
// by the device's cluster build info, and the old ones handed to the
// deferred-release queue; then every frame the pool addresses and fill
// records are uploaded, the fill kernel "cs-fill-clas-cluster-src-infos-skinned"
// repacks each cluster's indices into the batch's index scratch and writes
// one build record per cluster, and one cluster build turns them into
// CLASes whose addresses land in the destination-address buffer. An empty plan
// records nothing: no upload, no dispatch (a zero-group dispatch is refused),
// no build. Render thread only; needs a device with cluster acceleration
// structures.

#include <cstdint>
#include <memory>
#include <vector>

#include "tavik_clas_composer/skinned_batch.hpp"
#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_clas_composer {

namespace api = tavik_render_backend_api;

// The GPU side of one `SkinnedClasBatchState`.
struct SkinnedBatchResources {
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> build_info;
  std::shared_ptr<api::Buffer> storage;
  std::shared_ptr<api::Buffer> dst_addresses;
  std::shared_ptr<api::Buffer> scratch;
  std::shared_ptr<api::Buffer> src_infos;
  std::shared_ptr<api::Buffer> src_infos_count;
  std::shared_ptr<api::Buffer> index_scratch;  // the clusters' packed indices, which the build reads
  bool empty() const { return storage == nullptr; }
};

// Replaced resources, released once the frame that queued them has retired.
struct DeferredRelease {
  std::uint64_t frame = 0;
  std::shared_ptr<const void> resources;
};

// What the fill kernel binds besides the batch's own buffers.
struct SkinnedBatchPools {
  std::shared_ptr<api::Buffer> main_page_table;
  std::shared_ptr<api::Buffer> main_page_handles;
  std::shared_ptr<api::Buffer> skinned_page_table;
  std::uint32_t main_slice_shift = 0;
  std::shared_ptr<api::Buffer> skinned_slice;  // the chosen skinned pool's one slice; without it nothing is recorded
};

struct RecordedSkinnedRange {
  std::uint64_t instance_slot = 0;
  std::shared_ptr<api::Buffer> dst_addresses;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

std::vector<RecordedSkinnedRange> record_skinned_clas_batch(
    const SkinnedClasBatchPlan& plan, SkinnedBatchResources& resources, std::vector<DeferredRelease>& deferred,
    std::uint64_t frame, const SkinnedBatchPools& pools, const tavik_shader_database::ShaderPipelineSource& pipelines,
    api::Device& device, api::CommandBuffer& command_buffer);

}  // namespace tavik_clas_composer
