#pragma once
// The GPU side of the composer's static CLAS batches and tier references.
// `record_static_clas_batch` records one planned batch: the batch buffers
// sized by the device's cluster build info, the cluster table and pool
// addresses, the fill kernel "cs-fill-clas-cluster-src-infos" (one build
// record per cluster) and one implicit-destination cluster build whose CLAS
// addresses land in "CLAS-dst_addresses[static batch x{}]", then copied into
// "CLAS-addresses readback[static batch]" so that the composer can measure
// the built CLASes a few frames later. With the back end's profiling toggle
// on, the batch's address ranges and each mesh's destination slots are
// logged.
// A mesh with opacity micromaps gets its micromap array from
// `create_clas_micromaps` on a device that offers them; the frame's arrays are
// built by `record_micromap_builds` with one shared scratch buffer, before
// the batch, whose build then allows cluster micromaps when an entry uses them.
// `record_clas_ref_gather` records the kernel "cs-gather-clas-refs" that
// copies a mesh's per-tier CLAS addresses into its references buffer.
// `ClasGpuRecorder` binds both to one frame's device and command buffer for
// the composer. Render thread only; the cluster build needs a device with
// cluster acceleration structures.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_clas_composer/composer.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_clas_composer {

namespace api = tavik_render_backend_api;

// What the fill kernel binds of the main cluster page pool.
struct StaticBatchPool {
  std::vector<std::uint64_t> slice_addresses;  // GPU addresses of the slices, in slice order
  std::shared_ptr<api::Buffer> page_table;     // "page_table"
  std::shared_ptr<api::Buffer> page_handles;   // "page_data handles"
  std::uint32_t slice_shift = 0;
};

struct RecordedStaticBatch {
  std::shared_ptr<api::Buffer> storage;
  std::shared_ptr<api::Buffer> dst_addresses;
  std::shared_ptr<api::Buffer> scratch;
  std::shared_ptr<api::Buffer> src_infos;
  std::shared_ptr<api::Buffer> src_infos_count;
  std::shared_ptr<api::Buffer> position_scratch;
  std::shared_ptr<api::Buffer> addresses_readback;  // the destination addresses, registered for read-back
  std::uint64_t slab_bytes = 0;                     // the storage buffer's size
};

// A plan without clusters records nothing: its read-back is the 4-byte
// "CLAS-sizes readback[empty]" and it has no other buffers. A pool without its
// page table ends the program ("created with the pool").
RecordedStaticBatch record_static_clas_batch(const StaticBatchPlan& plan, const StaticBatchPool& pool,
                                             const tavik_shader_database::ShaderPipelineSource& pipelines,
                                             api::Device& device, api::CommandBuffer& command_buffer);

// None on a device whose capabilities report no opacity micromaps.
std::optional<ClasMicromapBinding> create_clas_micromaps(std::string_view name,
                                                         const std::shared_ptr<const ClusterMicromaps>& micromaps,
                                                         std::span<const std::uint32_t> index_byte_offsets,
                                                         const StaticBatchPool& pool, api::Device& device);

// Builds every binding's array with one scratch buffer
// "Meshlet OMM scratch[batch x{}]" of the largest scratch size; each binding
// then holds it. No bindings record nothing.
void record_micromap_builds(std::span<ClasMicromapBinding> bindings, api::Device& device,
                            api::CommandBuffer& command_buffer);

// An empty slot list records nothing.
void record_clas_ref_gather(const ClasRefGather& gather, const tavik_shader_database::ShaderPipelineSource& pipelines,
                            api::Device& device, api::CommandBuffer& command_buffer);

// One frame's GPU side of the composer.
class ClasGpuRecorder final : public ClasBatchBuilder {
 public:
  ClasGpuRecorder(api::Device& device, api::CommandBuffer& command_buffer,
                  const tavik_shader_database::ShaderPipelineSource& pipelines, StaticBatchPool pool);

  std::uint64_t build(const StaticBatchPlan& plan) override { return record(plan).slab_bytes; }
  ClasBatchBuffers record(const StaticBatchPlan& plan) override;
  std::shared_ptr<api::Buffer> create_storage_buffer(std::string_view name, std::uint64_t bytes) override;
  std::shared_ptr<api::Buffer> upload_storage_buffer(std::string_view name, std::span<const std::byte> bytes) override;
  void gather_tier_refs(const ClasRefGather& gather) override;
  std::optional<ClasMicromapBinding> create_micromaps(std::string_view name,
                                                      const std::shared_ptr<const ClusterMicromaps>& micromaps,
                                                      std::span<const std::uint32_t> index_byte_offsets) override;
  void build_micromaps(std::span<ClasMicromapBinding> bindings) override;

 private:
  api::Device& device_;
  api::CommandBuffer& command_buffer_;
  const tavik_shader_database::ShaderPipelineSource& pipelines_;
  StaticBatchPool pool_;
};

}  // namespace tavik_clas_composer
