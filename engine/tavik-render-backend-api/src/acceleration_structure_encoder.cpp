#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"

namespace tavik_render_backend_api {

namespace packet = acceleration_structure_packet;

namespace {
template <typename T>
std::vector<T> copy_of(std::span<const T> items) {
  return {items.begin(), items.end()};
}
}  // namespace

void AccelerationStructureCommandEncoder::build_opacity_micromap_arrays(
    std::span<const OpacityMicromapArrayBuildRequest> requests, const Scratch& scratch) {
  record(packet::BatchBuildOpacityMicromapArray{copy_of(requests), scratch});
}

void AccelerationStructureCommandEncoder::build_bottom_levels(std::span<const BottomLevelBuildRequest> requests,
                                                              const Scratch& scratch) {
  record(packet::BatchBuildBottomLevel{copy_of(requests), scratch});
}

void AccelerationStructureCommandEncoder::refit_bottom_levels(std::span<const BottomLevelBuildRequest> requests,
                                                              const Scratch& scratch) {
  std::vector<BottomLevelRefit> refits;
  refits.reserve(requests.size());
  for (const BottomLevelBuildRequest& request : requests) refits.push_back(BottomLevelRefit{request, nullptr});
  record(packet::BatchRefitBottomLevel{std::move(refits), scratch});
}

void AccelerationStructureCommandEncoder::refit_bottom_levels_into(std::span<const BottomLevelRefit> refits,
                                                                   const Scratch& scratch) {
  record(packet::BatchRefitBottomLevel{copy_of(refits), scratch});
}

void AccelerationStructureCommandEncoder::compact_bottom_level(
    const std::shared_ptr<BottomLevelAccelerationStructure>& blas,
    const std::shared_ptr<BottomLevelAccelerationStructure>& compacted_blas) {
  record(packet::CompactBottomLevel{blas, compacted_blas});
}

void AccelerationStructureCommandEncoder::compact_top_level(
    const std::shared_ptr<TopLevelAccelerationStructure>& tlas,
    const std::shared_ptr<TopLevelAccelerationStructure>& compacted_tlas) {
  record(packet::CompactTopLevel{tlas, compacted_tlas});
}

void AccelerationStructureCommandEncoder::build_top_level(const TopLevelBuildRequest& request, const Scratch& scratch) {
  record(packet::BuildTopLevel{request, scratch});
}

void AccelerationStructureCommandEncoder::build_partitioned_top_level(const PartitionedTopLevelBuildRequest& request,
                                                                      const Scratch& scratch) {
  record(packet::BuildPartitionedTopLevel{request, scratch});
}

void AccelerationStructureCommandEncoder::refit_top_level(const TopLevelBuildRequest& request, const Scratch& scratch) {
  record(packet::RefitTopLevel{request, nullptr, scratch});
}

void AccelerationStructureCommandEncoder::refit_top_level_into(
    const TopLevelBuildRequest& request, const std::shared_ptr<TopLevelAccelerationStructure>& destination,
    const Scratch& scratch) {
  record(packet::RefitTopLevel{request, destination, scratch});
}

void AccelerationStructureCommandEncoder::write_blas_compacted_sizes(
    std::vector<std::shared_ptr<BottomLevelAccelerationStructure>> blases,
    std::shared_ptr<AccelerationStructurePropertiesReadback> readback) {
  record(packet::WriteBlasCompactedSize{std::move(blases), std::move(readback)});
}

void AccelerationStructureCommandEncoder::write_tlas_compacted_size(
    std::shared_ptr<TopLevelAccelerationStructure> tlas,
    std::shared_ptr<AccelerationStructurePropertiesReadback> readback) {
  record(packet::WriteTlasCompactedSize{std::move(tlas), std::move(readback)});
}

void AccelerationStructureCommandEncoder::build_cluster_acceleration_structures(
    std::span<const ClasBuildRequest> requests, const Scratch& scratch) {
  record(packet::BuildClusterAccelerationStructures{copy_of(requests), scratch});
}

void AccelerationStructureCommandEncoder::build_cluster_bottom_level(const ClusterBlasBuildRequest& request,
                                                                     const Scratch& scratch) {
  record(packet::BuildClusterBottomLevel{request, scratch});
}

void AccelerationStructureCommandEncoder::build_cluster_template_acceleration_structures(
    std::span<const ClasTemplateBuildRequest> requests, const Scratch& scratch) {
  record(packet::BuildClusterTemplateAccelerationStructures{copy_of(requests), scratch});
}

void AccelerationStructureCommandEncoder::instantiate_cluster_acceleration_structures(
    std::span<const ClasInstantiateBuildRequest> requests, const Scratch& scratch) {
  record(packet::InstantiateClusterAccelerationStructures{copy_of(requests), scratch});
}

}  // namespace tavik_render_backend_api
