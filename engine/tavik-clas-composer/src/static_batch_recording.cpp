/*
 * Records the GPU work that builds CLASes, their opacity micromaps and the gathered per-tier
 * references. A batch runs through three passes in one command buffer: a compute pass writes
 * source records and copies geometry into scratch, an acceleration structure pass builds from
 * them, and a copy pass brings the resulting addresses back for the CPU. Micromaps are set up in
 * two steps, creation per mesh and then one build for a group of them. ClasGpuRecorder ties these
 * functions to one device, command buffer, pipeline source and page pool.
 */
#include "tavik_clas_composer/static_batch_recording.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>

#include "log_target.hpp"
#include "tavik_clas_composer/static_fill.hpp"
#include "tavik_clas_composer/tier_gather.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/build_requests.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_backend_api/profiling.hpp"

namespace tavik_clas_composer {
namespace {

// Memory for data that shaders read and write; the CPU does not map it, so initial contents go
// through create_buffer_with_data.
constexpr api::BufferCreateDesc kGpuStorage{.location = api::MemoryLocation::GpuOnly,
                                            .usage = api::BufferUsage::Storage};
// CPU-written memory for the small per-batch inputs of the fill pass.
constexpr api::BufferCreateDesc kUploaded{.location = api::MemoryLocation::CpuToGpu,
                                          .usage = api::BufferUsage::Storage};

// Describes the clusters in the same entry and cluster order as cluster_table. The counts come
// from the plan, so storage and scratch can be sized before the GPU has written a single record.
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> batch_build_info(const StaticBatchPlan& plan,
                                                                             api::Device& device) {
  std::vector<api::ClusterInput> inputs;
  inputs.reserve(plan.cluster_count);
  for (const ClasBatchEntry& entry : plan.entries) {
    for (const ClusterBuildInfo& cluster : entry.clusters) {
      inputs.push_back({.vertex_count = cluster.vertex_count,
                        .index_count = cluster.index_count,
                        .vertex_format = api::VertexFormat::R32g32b32Sfloat});
    }
  }
  // The flags apply to the whole build, so one entry with micromaps turns the flag on for the
  // batch. Entries without them carry zero addresses in the table.
  const bool micromaps = std::ranges::any_of(plan.entries, [](const ClasBatchEntry& entry) { return entry.has_omm; });
  const api::BuildFlags flags = micromaps
                                    ? api::BuildFlags::FAST_TRACE | api::BuildFlags::ALLOW_CLUSTER_OPACITY_MICROMAPS
                                    : api::BuildFlags::FAST_TRACE;
  return device.create_cluster_triangle_build_info(flags, inputs);
}

// Support for either ray tracing pipelines or inline queries is enough to make micromaps worth
// building.
bool supports_micromaps(const api::Device& device) {
  const api::DeviceCapabilities& capabilities = device.capabilities();
  return capabilities.supports_pipeline_opacity_micromaps || capabilities.supports_inline_opacity_micromaps;
}

// Only while GPU profiling is on: where the batch's CLASes and addresses lie.
void log_batch_addresses(const StaticBatchPlan& plan, const RecordedStaticBatch& batch) {
  if (!api::profiling::kOpenUnforcedGpuScopes.get()) return;
  const std::uint64_t storage = batch.storage->gpu_va();
  const std::uint64_t dst = batch.dst_addresses->gpu_va();
  TAVIK_INFO(kLogTarget, "CLAS static batch x{}: clusters={} storage VA {:#x}..{:#x}, dst_addresses VA {:#x}..{:#x}",
             plan.entries.size(), plan.cluster_count, storage, storage + batch.storage->size_in_bytes(), dst,
             dst + batch.dst_addresses->size_in_bytes());
  for (const ClasBatchEntry& entry : plan.entries) {
    const auto count = static_cast<std::uint32_t>(entry.clusters.size());
    TAVIK_DEBUG(kLogTarget, "  mesh {}: dst slots {}..{} ({} clusters)", entry.mesh, entry.first_slot,
                entry.first_slot + count, count);
  }
}

// Entries are laid end to end without padding, so entry i starts at i * kClusterTableEntryBytes.
std::vector<std::byte> table_bytes(const ClusterTable& table) {
  std::vector<std::byte> bytes;
  bytes.reserve(table.entries.size() * kClusterTableEntryBytes);
  for (const ClusterTableEntry& entry : table.entries) {
    for (const std::uint8_t b : pack(entry)) bytes.push_back(std::byte{b});
  }
  return bytes;
}

}  // namespace

// Only records commands: the buffers hold results after the command buffer has run on the GPU.
// plan.cluster_count sizes the address and record buffers and the dispatch, while the table is
// made from the entries, so it must equal the number of clusters in all entries together.
RecordedStaticBatch record_static_clas_batch(const StaticBatchPlan& plan, const StaticBatchPool& pool,
                                             const tavik_shader_database::ShaderPipelineSource& pipelines,
                                             api::Device& device, api::CommandBuffer& command_buffer) {
  if (plan.entries.empty() || plan.cluster_count == 0) {
    // Nothing to build: a zero-cluster build or a fill of zero groups would be refused.
    RecordedStaticBatch empty;
    // Gives callers a readback buffer to hold even for an empty batch; the other members keep
    // their defaults.
    empty.addresses_readback =
        device.create_buffer("CLAS-sizes readback[empty]", 4,
                             {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    return empty;
  }
  // Checked after the empty case, so a plan without clusters does not need a page table.
  if (!pool.page_table) TAVIK_PANIC("created with the pool");
  const std::size_t k = plan.entries.size();
  const std::uint64_t n = plan.cluster_count;
  // The same build info gives the sizes here and goes into the build request below, so the
  // allocations match what is built.
  const auto build_info = batch_build_info(plan, device);
  const api::ClasSizeRequirements sizes = build_info->build_sizes();
  const ClusterTable table = cluster_table(plan);

  RecordedStaticBatch batch;
  batch.storage = device.create_buffer(
      fmt::format("CLAS-storage[static batch x{}]", k), sizes.acceleration_structure_size_in_bytes,
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::AccelerationStructure});
  // One 64-bit address per cluster, written by the build.
  batch.dst_addresses =
      device.create_buffer(fmt::format("CLAS-dst_addresses[static batch x{}]", k), n * 8, kGpuStorage);
  batch.scratch =
      device.create_buffer(fmt::format("CLAS-scratch[static batch x{}]", k), sizes.scratch_size_in_bytes,
                           {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::ScratchBuild});
  // Filled by the compute pass and read by the build, one record of kClusterSourceRecordWords
  // words per cluster.
  batch.src_infos = device.create_buffer(fmt::format("CLAS-src_infos[static batch x{}]", k),
                                         n * kClusterSourceRecordWords * 4, kGpuStorage);
  // The build takes its cluster count from a GPU buffer, so the number is uploaded as a single
  // word.
  const std::array<std::uint32_t, 1> count{plan.cluster_count};
  batch.src_infos_count = device.create_buffer_with_data(fmt::format("CLAS-src_infos_count[static batch x{}]", k),
                                                         kGpuStorage, std::as_bytes(std::span(count)));
  batch.position_scratch =
      device.create_buffer(fmt::format("CLAS-pos-scratch[static batch x{}]", k), table.scratch_bytes, kGpuStorage);
  // This is the size reserved from the build estimate, not the bytes the CLASes end up using;
  // clas_sizes_line compares the two.
  batch.slab_bytes = batch.storage->size_in_bytes();

  // The scratch address comes first and the slices follow, so slice s is found at index s + 1.
  // cluster_record in static_fill.cpp relies on the same shift.
  std::vector<std::uint64_t> pool_addresses{batch.position_scratch->gpu_va()};
  pool_addresses.insert(pool_addresses.end(), pool.slice_addresses.begin(), pool.slice_addresses.end());
  const auto pool_buffer =
      device.create_buffer_with_data("CLAS-poolVAs[static batch]", kUploaded, std::as_bytes(std::span(pool_addresses)));
  const auto table_buffer =
      device.create_buffer_with_data("CLAS-cluster_table[static batch]", kUploaded, table_bytes(table));

  const auto pipeline = pipelines.get_pipeline(kStaticFillPipeline);
  // Slots 0 to 3 are inputs and 4 and 5 are written. The numbers are a contract with the shader,
  // so a change here needs the same change there.
  const auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                  .bind_buffer(0, pool_buffer)
                                                  .bind_buffer(1, table_buffer)
                                                  .bind_buffer(2, pool.page_table)
                                                  .bind_buffer(3, pool.page_handles)
                                                  .bind_rw_buffer(4, batch.src_infos)
                                                  .bind_rw_buffer(5, batch.position_scratch),
                                              command_buffer);
  auto compute = command_buffer.begin_compute();
  const std::array<std::uint32_t, 2> constants{plan.cluster_count, pool.slice_shift};
  // One group per cluster, so the table entry, source record and destination slot share an index.
  compute->dispatch(pipeline, set, plan.cluster_count, 1, 1, constants);
  // The fill pass has to end before the build begins, since the build reads the records and
  // positions it writes.
  command_buffer.end_compute(std::move(compute));
  log_batch_addresses(plan, batch);
  batch.addresses_readback =
      device.create_buffer("CLAS-addresses readback[static batch]", n * 8,
                           {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});

  auto build = command_buffer.begin_acceleration_structure();
  // With implicit destinations the build places the CLASes in batch.storage itself and reports
  // where each one went in dst_addresses. No size array is requested, which is why clas_sizes
  // works sizes out from the addresses.
  const std::array<api::ClasBuildRequest, 1> requests{
      api::ClasBuildRequest{.build_info = build_info,
                            .cluster_count = plan.cluster_count,
                            .op_mode = api::ClasOpMode::ImplicitDestinations,
                            .dst_implicit_data = batch.storage,
                            .src_infos = batch.src_infos,
                            .src_infos_count = batch.src_infos_count,
                            .dst_addresses_array = batch.dst_addresses,
                            .dst_sizes_array = nullptr}};
  build->build_cluster_acceleration_structures(requests, batch.scratch);
  command_buffer.end_acceleration_structure(std::move(build));

  // The addresses live in GPU-only memory, so they are copied into a CPU-readable buffer of the
  // same size. The copy must follow the build that writes them.
  auto copy = command_buffer.begin_dma();
  copy->copy_buffer_to_buffer(batch.dst_addresses, batch.addresses_readback);
  copy->mark_buffer_for_readback(batch.addresses_readback);
  command_buffer.end_dma(std::move(copy));
  return batch;
}

// Creates the objects but records no build. Returns nothing when the mesh has no micromaps or the
// device cannot use them, so callers must handle a missing binding.
std::optional<ClasMicromapBinding> create_clas_micromaps(std::string_view name,
                                                         const std::shared_ptr<const ClusterMicromaps>& micromaps,
                                                         std::span<const std::uint32_t> index_byte_offsets,
                                                         const StaticBatchPool& pool, api::Device& device) {
  if (!micromaps || !supports_micromaps(device)) return std::nullopt;
  ClasMicromapBinding binding;
  binding.build_info = device.create_opacity_micromap_build_info(api::BuildFlags::FAST_TRACE, micromaps->input);
  const api::AccelerationStructureSizeInfo sizes = binding.build_info->build_sizes();
  // Only the size is noted here; record_micromap_builds allocates one scratch buffer for a whole
  // group.
  binding.scratch_bytes = sizes.scratch_size_in_bytes;
  const std::string array_name = fmt::format("Meshlet OMM array[{}]", name);
  binding.array_buffer = device.create_buffer(
      array_name, sizes.acceleration_structure_size_in_bytes,
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::AccelerationStructure});
  binding.array = device.create_opacity_micromap_array(array_name, binding.array_buffer);
  // A buffer is never empty: a mesh without built clusters still gets one word.
  const std::array<std::uint32_t, 1> none{0};
  const std::span<const std::uint32_t> offsets = index_byte_offsets.empty() ? std::span(none) : index_byte_offsets;
  binding.index_offsets = device.create_buffer_with_data(fmt::format("Meshlet OMM index offsets[{}]", name),
                                                         kGpuStorage, std::as_bytes(offsets));
  binding.source = micromaps;
  binding.page_handles = pool.page_handles;
  return binding;
}

// Builds all arrays with one call and one scratch buffer. An empty span records nothing and
// allocates nothing.
void record_micromap_builds(std::span<ClasMicromapBinding> bindings, api::Device& device,
                            api::CommandBuffer& command_buffer) {
  if (bindings.empty()) return;
  std::uint64_t scratch_bytes = 0;
  std::vector<api::OpacityMicromapArrayBuildRequest> requests;
  requests.reserve(bindings.size());
  for (const ClasMicromapBinding& binding : bindings) {
    // The buffer is sized for the largest need, not the sum: needs of 100, 300 and 200 bytes give
    // 300.
    scratch_bytes = std::max(scratch_bytes, binding.scratch_bytes);
    requests.push_back({.omm = binding.array, .build_info = binding.build_info});
  }
  const auto scratch =
      device.create_buffer(fmt::format("Meshlet OMM scratch[batch x{}]", bindings.size()), scratch_bytes,
                           {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::ScratchBuild});
  auto build = command_buffer.begin_acceleration_structure();
  build->build_opacity_micromap_arrays(requests, scratch);
  command_buffer.end_acceleration_structure(std::move(build));
  // Each binding shares ownership, so the scratch lives until the last of them lets go of it.
  for (ClasMicromapBinding& binding : bindings) binding.scratch = scratch;
}

// GPU counterpart of gather_clas_refs: looks up each slot in dst_addresses and writes the address
// into refs from gather.base on. It reads what the CLAS build writes, so it has to be recorded
// after that build.
void record_clas_ref_gather(const ClasRefGather& gather, const tavik_shader_database::ShaderPipelineSource& pipelines,
                            api::Device& device, api::CommandBuffer& command_buffer) {
  if (gather.slots.empty()) return;
  const auto n = static_cast<std::uint32_t>(gather.slots.size());
  const auto indices = device.create_buffer_with_data(fmt::format("MeshletRT tier cut indices[{}]", gather.name),
                                                      kGpuStorage, std::as_bytes(gather.slots));
  const auto pipeline = pipelines.get_pipeline(kGatherClasRefsPipeline);
  const auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                  .bind_buffer(0, indices)
                                                  .bind_buffer(1, gather.dst_addresses)
                                                  .bind_rw_buffer(2, gather.refs),
                                              command_buffer);
  auto compute = command_buffer.begin_compute();
  const std::array<std::uint32_t, 3> constants{n, gather.first_slot, gather.base};
  // Rounds up so a partial last group still runs; with a group size of 64, 65 slots would need 2
  // groups. The exact count n goes along as a constant, because the last group can have more
  // invocations than slots left.
  compute->dispatch(pipeline, set, (n + kGatherGroupSize - 1) / kGatherGroupSize, 1, 1, constants);
  command_buffer.end_compute(std::move(compute));
}

// The pool description is taken by value, so changes the caller makes to its own copy later do not
// reach this recorder.
ClasGpuRecorder::ClasGpuRecorder(api::Device& device, api::CommandBuffer& command_buffer,
                                 const tavik_shader_database::ShaderPipelineSource& pipelines, StaticBatchPool pool)
    : device_(device), command_buffer_(command_buffer), pipelines_(pipelines), pool_(std::move(pool)) {}

// Hands on the CLAS storage, the addresses and their readback. The source records and scratch
// buffers serve only the build and are not part of the result.
ClasBatchBuffers ClasGpuRecorder::record(const StaticBatchPlan& plan) {
  const RecordedStaticBatch batch = record_static_clas_batch(plan, pool_, pipelines_, device_, command_buffer_);
  return {.slab_bytes = batch.slab_bytes,
          .storage = batch.storage,
          .dst_addresses = batch.dst_addresses,
          .addresses_readback = batch.addresses_readback};
}

// The contents are undefined until a GPU pass writes them; use upload_storage_buffer when the data
// is already known.
std::shared_ptr<api::Buffer> ClasGpuRecorder::create_storage_buffer(std::string_view name, std::uint64_t bytes) {
  return device_.create_buffer(name, bytes, kGpuStorage);
}

std::shared_ptr<api::Buffer> ClasGpuRecorder::upload_storage_buffer(std::string_view name,
                                                                    std::span<const std::byte> bytes) {
  return device_.create_buffer_with_data(name, kGpuStorage, bytes);
}

// Call it after record() for the batch whose addresses are gathered, as both append to the same
// command buffer in call order.
void ClasGpuRecorder::gather_tier_refs(const ClasRefGather& gather) {
  record_clas_ref_gather(gather, pipelines_, device_, command_buffer_);
}

std::optional<ClasMicromapBinding> ClasGpuRecorder::create_micromaps(
    std::string_view name, const std::shared_ptr<const ClusterMicromaps>& micromaps,
    std::span<const std::uint32_t> index_byte_offsets) {
  return create_clas_micromaps(name, micromaps, index_byte_offsets, pool_, device_);
}

// Takes bindings made by create_micromaps and also sets their scratch member, hence the mutable
// span.
void ClasGpuRecorder::build_micromaps(std::span<ClasMicromapBinding> bindings) {
  record_micromap_builds(bindings, device_, command_buffer_);
}

}  // namespace tavik_clas_composer
