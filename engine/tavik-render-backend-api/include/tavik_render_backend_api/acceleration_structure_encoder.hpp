#pragma once
// `AccelerationStructureCommandEncoder`: records builds, refits, compactions
// and compacted-size queries of ray-tracing acceleration structures (classic
// bottom and top levels, opacity-micromap arrays, cluster structures,
// partitioned top levels) as `AccelerationStructurePacket`s. Made by
// `CommandBuffer::begin_acceleration_structure`, consumed by
// `end_acceleration_structure`. Lists are copied into the packet (cloning the
// references); nothing is checked while recording: sizes are checked at
// replay, where the batch packets share their scratch buffer through
// `BatchScratchAllocator`. Single owner.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/command_encoder.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kAccelerationStructureCommandEncoderName = "AccelerationStructureCommandEncoder";

class AccelerationStructureCommandEncoder
    : public CommandEncoder<AccelerationStructurePacket, kAccelerationStructureCommandEncoderName> {
 public:
  using Scratch = std::shared_ptr<Buffer>;
  AccelerationStructureCommandEncoder() = default;

  void build_opacity_micromap_arrays(std::span<const OpacityMicromapArrayBuildRequest> requests,
                                     const Scratch& scratch);
  void build_bottom_levels(std::span<const BottomLevelBuildRequest> requests, const Scratch& scratch);
  // In place: each request's structure is both source and destination.
  void refit_bottom_levels(std::span<const BottomLevelBuildRequest> requests, const Scratch& scratch);
  // Into the paired destinations; the sources stay as they are.
  void refit_bottom_levels_into(std::span<const BottomLevelRefit> refits, const Scratch& scratch);
  void compact_bottom_level(const std::shared_ptr<BottomLevelAccelerationStructure>& blas,
                            const std::shared_ptr<BottomLevelAccelerationStructure>& compacted_blas);
  void compact_top_level(const std::shared_ptr<TopLevelAccelerationStructure>& tlas,
                         const std::shared_ptr<TopLevelAccelerationStructure>& compacted_tlas);
  void build_top_level(const TopLevelBuildRequest& request, const Scratch& scratch);
  void build_partitioned_top_level(const PartitionedTopLevelBuildRequest& request, const Scratch& scratch);
  void refit_top_level(const TopLevelBuildRequest& request, const Scratch& scratch);
  void refit_top_level_into(const TopLevelBuildRequest& request,
                            const std::shared_ptr<TopLevelAccelerationStructure>& destination, const Scratch& scratch);
  void write_blas_compacted_sizes(std::vector<std::shared_ptr<BottomLevelAccelerationStructure>> blases,
                                  std::shared_ptr<AccelerationStructurePropertiesReadback> readback);
  void write_tlas_compacted_size(std::shared_ptr<TopLevelAccelerationStructure> tlas,
                                 std::shared_ptr<AccelerationStructurePropertiesReadback> readback);
  void build_cluster_acceleration_structures(std::span<const ClasBuildRequest> requests, const Scratch& scratch);
  void build_cluster_bottom_level(const ClusterBlasBuildRequest& request, const Scratch& scratch);
  void build_cluster_template_acceleration_structures(std::span<const ClasTemplateBuildRequest> requests,
                                                      const Scratch& scratch);
  void instantiate_cluster_acceleration_structures(std::span<const ClasInstantiateBuildRequest> requests,
                                                   const Scratch& scratch);
};

}  // namespace tavik_render_backend_api
