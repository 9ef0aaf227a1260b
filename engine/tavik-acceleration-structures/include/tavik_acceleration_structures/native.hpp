/*
 * Implements the builder interface for structures that are built by the GPU and live in GPU-only
 * memory. The description and creation methods work from the device passed to them, while the
 * build and refit methods take a `BuildArguments` with the command buffer to record into and the
 * device for any extra scratch. The default scratch buffer is the only state the builds share, and
 * no const operation can replace it, so its size stays fixed for the builder's lifetime.
 */
#pragma once
// `AccelerationStructureBuilderNativeDevice`: records every build on the GPU
// through the back end's acceleration-structure encoder. It owns one default
// scratch buffer (size from `kDefaultScratchSize` when made), cuts request
// lists into batches that fit it, and for a call whose requests need more
// allocates a temporary scratch buffer for that call and warns. Builds that
// share one packet without batching (cluster lists) get a range each, so
// their scratch is sized for the sum of the requests.

#include <memory>
#include <string_view>

#include "tavik_acceleration_structures/acceleration_structure_builder.hpp"

namespace tavik_acceleration_structures::native {

inline constexpr std::string_view kLogTarget = "tavik_acceleration_structures::native";
inline constexpr std::string_view kScratchName = "acceleration_structure_scratch";

class AccelerationStructureBuilderNativeDevice final : public AccelerationStructureBuilder {
 public:
  // Creates the default scratch buffer of the toggle's current size.
  static std::unique_ptr<AccelerationStructureBuilderNativeDevice> create(api::Device& device);
  // A builder with the given default scratch buffer, or none: then every build stops the program.
  explicit AccelerationStructureBuilderNativeDevice(std::shared_ptr<api::Buffer> scratch)
      : scratch_(std::move(scratch)) {}

  // Refers to the member itself, so the reference is valid only while the builder lives; copy the
  // pointer to keep the buffer longer. It is null when the builder was constructed without a
  // buffer.
  const std::shared_ptr<api::Buffer>& scratch() const { return scratch_; }

  std::string debug_text() const override;
  bool builds_on_host() const override { return false; }
  api::MemoryLocation acceleration_structure_memory_location() const override { return api::MemoryLocation::GpuOnly; }
  // With false here and in `builds_on_host`, callers may leave the instance records to the GPU.
  bool needs_cpu_instances() const override { return false; }
  // Empty because the builder holds no per-frame state: its one member is the default scratch
  // buffer, which carries over from frame to frame.
  void end_frame() const override {}

  std::shared_ptr<api::OpacityMicromapBuildInfo> opacity_micromap_build_info(
      api::Device& device, api::BuildFlags flags, const api::OpacityMicromapInputDesc& input) const override;
  std::shared_ptr<api::BottomLevelBuildInfo> bottom_level_build_info(
      api::Device& device, api::BuildFlags flags,
      std::span<const std::shared_ptr<api::Geometry>> geometries) const override;
  std::shared_ptr<api::TopLevelBuildInfo> top_level_build_info(api::Device& device, api::BuildFlags flags,
                                                               std::shared_ptr<api::Buffer> instance_buffer,
                                                               std::uint32_t instance_count) const override;
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_build_info(
      api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const override;
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> cluster_bottom_level_build_info(api::Device& device,
                                                                                    api::BuildFlags flags,
                                                                                    std::uint32_t count) const override;
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_template_build_info(
      api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const override;
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_instantiate_build_info(
      api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const override;
  std::shared_ptr<api::OpacityMicromapArray> create_opacity_micromap_array(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const override;
  std::shared_ptr<api::BottomLevelAccelerationStructure> create_bottom_level(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const override;
  std::shared_ptr<api::TopLevelAccelerationStructure> create_top_level(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const override;
  std::shared_ptr<api::ClusterAccelerationStructure> create_cluster_acceleration_structure(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const override;
  std::shared_ptr<api::ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const override;

  void build_opacity_micromap_array(const BuildArguments& arguments,
                                    std::span<const api::OpacityMicromapArrayBuildRequest> requests) const override;
  // With a 256 MiB scratch buffer, three requests of 100 MiB each are cut into the batches [0, 2)
  // and [2, 3), since a third would bring the sum to 300 MiB. One request of 300 MiB fits no
  // batch, so that call needs a larger temporary buffer before it is cut up.
  void build_bottom_level(const BuildArguments& arguments,
                          std::span<const api::BottomLevelBuildRequest> requests) const override;
  void refit_bottom_level(const BuildArguments& arguments,
                          std::span<const api::BottomLevelBuildRequest> requests) const override;
  // Takes one request rather than a list, so there is nothing to batch and the scratch must hold
  // that request alone.
  void build_top_level(const BuildArguments& arguments, const api::TopLevelBuildRequest& request) const override;
  // The requests need their scratch at the same time, so the sum counts here and not the largest
  // one: three of 100 MiB need 300 MiB and outgrow a 256 MiB default buffer, though each would fit
  // by itself.
  void build_cluster_acceleration_structures(const BuildArguments& arguments,
                                             std::span<const api::ClasBuildRequest> requests) const override;
  void build_cluster_bottom_level(const BuildArguments& arguments,
                                  const api::ClusterBlasBuildRequest& request) const override;
  void build_cluster_template_acceleration_structures(
      const BuildArguments& arguments, std::span<const api::ClasTemplateBuildRequest> requests) const override;
  void instantiate_cluster_acceleration_structures(
      const BuildArguments& arguments, std::span<const api::ClasInstantiateBuildRequest> requests) const override;

 private:
  const std::shared_ptr<api::Buffer>& default_scratch() const;
  // Returns an owning pointer by value, so the default buffer and a temporary one can be handed
  // back the same way. No member keeps a temporary, so the caller's copy must be held while its
  // build is recorded.
  std::shared_ptr<api::Buffer> scratch_for(const BuildArguments& arguments, std::uint64_t required,
                                           std::string_view what) const;

  // May be null, since the constructor takes the pointer unchecked. Ownership is shared, so the
  // buffer can outlive the builder while others hold it.
  std::shared_ptr<api::Buffer> scratch_;
};

}  // namespace tavik_acceleration_structures::native
