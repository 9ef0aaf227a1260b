/*
 * Records a planned batch into a command buffer: a compute dispatch that fills the cluster source
 * records, then the acceleration structure build that consumes them. Buffers sized by the batch
 * live in SkinnedBatchResources and are reused until the plan asks for a rebuild, whereas pool
 * addresses and fill records are uploaded anew on each recording. Replaced resources move to the
 * deferred list with the frame number. The caller gets back ranges that locate each instance's
 * clusters in the shared dst_addresses buffer.
 */
#include "tavik_clas_composer/skinned_batch_recording.hpp"

#include <tavik_foundation/panic.hpp>

#include <array>
#include <span>

#include "tavik_clas_composer/skinned_fill.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/build_requests.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/geometry.hpp"

namespace tavik_clas_composer {
namespace {

constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};

// The planner's flag bits are the device's.
api::BuildFlags build_flags(std::uint32_t bits) { return static_cast<api::BuildFlags>(bits); }

// The build info has to come first because storage and scratch take their sizes from it. The
// remaining buffers are sized from total_clusters.
void create_resources(const SkinnedClasBatchPlan& plan, SkinnedBatchResources& resources, api::Device& device) {
  std::vector<api::ClusterInput> inputs;
  inputs.reserve(plan.cluster_shapes.size());
  for (const ClusterShape& shape : plan.cluster_shapes) {
    // Three indices per triangle, widened first so the multiplication is done in 64 bits.
    inputs.push_back({.vertex_count = shape.vertex_count,
                      .index_count = std::uint64_t{shape.triangle_count} * 3,
                      .vertex_format = api::VertexFormat::R32g32b32Sfloat});
  }
  resources.build_info = device.create_cluster_triangle_build_info(build_flags(plan.build_flags), inputs);
  const api::ClasSizeRequirements sizes = resources.build_info->build_sizes();
  const std::uint64_t total = plan.total_clusters;
  resources.storage = device.create_buffer(
      plan.names.storage, sizes.acceleration_structure_size_in_bytes,
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::AccelerationStructure});
  resources.dst_addresses = device.create_buffer(plan.names.dst_addresses, total * 8, kStorage);
  resources.scratch =
      device.create_buffer(plan.names.scratch, sizes.scratch_size_in_bytes,
                           {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::ScratchBuild});
  resources.src_infos = device.create_buffer(plan.names.src_infos, total * kClusterSourceRecordBytes, kStorage);
  // Uploaded only at creation. Reuse works because an unchanged key means unchanged counts per
  // entry, hence the same total.
  const std::array<std::uint32_t, 1> count{plan.total_clusters};
  resources.src_infos_count =
      device.create_buffer_with_data(plan.names.src_infos_count, kStorage, std::as_bytes(std::span(count)));
  resources.index_scratch = device.create_buffer(plan.names.index_scratch, total * kSkinnedClusterIndexBytes, kStorage);
}

// Packs in plan order without gaps, so record n starts at byte n * kSkinnedFillRecordBytes.
std::vector<std::byte> fill_record_bytes(const SkinnedClasBatchPlan& plan) {
  std::vector<std::byte> bytes;
  bytes.reserve(plan.fill_records.size() * kSkinnedFillRecordBytes);
  for (const SkinnedClasFillRecord& record : plan.fill_records) {
    const auto packed = pack(record);
    for (const std::uint8_t b : packed) bytes.push_back(std::byte{b});
  }
  return bytes;
}

}  // namespace

std::vector<RecordedSkinnedRange> record_skinned_clas_batch(
    const SkinnedClasBatchPlan& plan, SkinnedBatchResources& resources, std::vector<DeferredRelease>& deferred,
    std::uint64_t frame, const SkinnedBatchPools& pools, const tavik_shader_database::ShaderPipelineSource& pipelines,
    api::Device& device, api::CommandBuffer& command_buffer) {
  // Without the skinned slice there is nothing to bind at slot 6, so nothing is recorded and the
  // existing resources stay untouched.
  if (plan.empty() || plan.total_clusters == 0 || !pools.skinned_slice) return {};
  if (plan.rebuild || resources.empty()) {
    if (!resources.empty()) {
      // Command buffers recorded earlier may still use the old buffers on the GPU, so ownership
      // passes to the deferred list instead of ending here.
      deferred.push_back({frame, std::make_shared<const SkinnedBatchResources>(std::move(resources))});
      resources = {};
    }
    create_resources(plan, resources, device);
  }
  if (resources.empty()) TAVIK_PANIC("filled above");

  const auto pool_addresses = device.create_buffer_with_data("SkinnedCLAS-poolVAs[batch]", kStorage,
                                                             std::as_bytes(std::span(plan.pool_addresses)));
  const auto fill_records =
      device.create_buffer_with_data("SkinnedCLAS-fillRecords[batch]", kStorage, fill_record_bytes(plan));

  const auto pipeline = pipelines.get_pipeline(kSkinnedFillPipeline);
  // The slot numbers are a contract with the fill pipeline and must change together with it. The
  // dispatch writes only src_infos and index_scratch, hence the two rw bindings.
  const auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                  .bind_buffer(0, pool_addresses)
                                                  .bind_buffer(1, fill_records)
                                                  .bind_buffer(2, pools.main_page_table)
                                                  .bind_buffer(3, pools.main_page_handles)
                                                  .bind_buffer(4, pools.skinned_page_table)
                                                  .bind_rw_buffer(5, resources.src_infos)
                                                  .bind_buffer(6, pools.skinned_slice)
                                                  .bind_rw_buffer(7, resources.index_scratch),
                                              command_buffer);
  auto compute = command_buffer.begin_compute();
  const std::uint64_t index_scratch = resources.index_scratch->gpu_va();
  // The 64-bit address travels as low word, then high word: 0x500001000 becomes 0x00001000 and 5.
  const std::array<std::uint32_t, 5> constants{plan.constants[0], plan.constants[1], pools.main_slice_shift,
                                               static_cast<std::uint32_t>(index_scratch),
                                               static_cast<std::uint32_t>(index_scratch >> 32)};
  compute->dispatch(pipeline, set, plan.groups[0], plan.groups[1], plan.groups[2], constants);
  command_buffer.end_compute(std::move(compute));

  // Opened after the compute pass has ended, as this build reads the src_infos that the dispatch
  // writes.
  auto build = command_buffer.begin_acceleration_structure();
  // With implicit destinations the build places the clusters inside storage itself and reports
  // where each one went in dst_addresses, so no destination list has to be prepared.
  const std::array<api::ClasBuildRequest, 1> requests{
      api::ClasBuildRequest{.build_info = resources.build_info,
                            .cluster_count = plan.total_clusters,
                            .op_mode = api::ClasOpMode::ImplicitDestinations,
                            .dst_implicit_data = resources.storage,
                            .src_infos = resources.src_infos,
                            .src_infos_count = resources.src_infos_count,
                            .dst_addresses_array = resources.dst_addresses,
                            .dst_sizes_array = nullptr}};
  build->build_cluster_acceleration_structures(requests, resources.scratch);
  command_buffer.end_acceleration_structure(std::move(build));

  std::vector<RecordedSkinnedRange> ranges;
  ranges.reserve(plan.ranges.size());
  // A range with first 3 and count 5 covers entries 3 to 7 of dst_addresses, which are bytes 24 to
  // 63.
  for (const SkinnedClasRange& range : plan.ranges) {
    ranges.push_back({range.instance_slot, resources.dst_addresses, range.first, range.count});
  }
  return ranges;
}

}  // namespace tavik_clas_composer
