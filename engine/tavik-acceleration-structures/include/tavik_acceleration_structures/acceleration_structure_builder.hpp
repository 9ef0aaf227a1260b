#pragma once
// `AccelerationStructureBuilder`: the one interface through which the scene
// runtime records builds and refits of ray-tracing acceleration structures
// (bottom and top levels, opacity-micromap arrays, cluster structures) into a
// command buffer, and creates their build descriptions and structure objects
// through the device. Implementations decide how scratch memory is provided.
// Operations take the builder by const reference and change nothing in it, so
// one builder may serve several callers in turn on the render thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/build_requests.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_acceleration_structures {

namespace api = tavik_render_backend_api;

// Bytes of the default scratch buffer, read when a builder is made. A value
// of 0 or above `kMaxDefaultScratchSize` is refused with a warning and the
// retail size used: a build that needs more gets a buffer of its own anyway.
extern constinit const tavik_feature_toggles::FeatureToggle<tavik_feature_toggles::Usize> kDefaultScratchSize;
inline constexpr std::size_t kRetailScratchSize = 0x10000000;
inline constexpr std::size_t kMaxDefaultScratchSize = std::size_t{1} << 32;
// The toggle's size when it is one a builder can use, else the retail size (with a warning).
std::size_t default_scratch_size();

// The caller's per-frame GPU context; the native builder does not read it.
struct GpuFrameContext;

// What every build operation receives besides its requests.
struct BuildArguments {
  std::shared_ptr<api::Device> device;  // creates temporary scratch buffers
  api::CommandBuffer& command_buffer;
  const tavik_shader_database::ShaderPipelineSource* pipelines = nullptr;
  const GpuFrameContext* frame = nullptr;
};

// Consecutive runs of a request list whose scratch sizes sum to at most the
// capacity, each as long as fits. A single request larger than the capacity
// breaks the precondition and stops the program.
class ScratchBatches {
 public:
  struct Batch {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Batch&, const Batch&) = default;
  };

  ScratchBatches(std::vector<std::uint64_t> scratch_sizes, std::uint64_t capacity)
      : sizes_(std::move(scratch_sizes)), capacity_(capacity) {}

  std::optional<Batch> next();

 private:
  std::vector<std::uint64_t> sizes_;
  std::uint64_t capacity_;
  std::size_t position_ = 0;
};

class AccelerationStructureBuilder {
 public:
  virtual ~AccelerationStructureBuilder() = default;

  virtual std::string debug_text() const = 0;
  // Whether builds run on the host instead of the GPU.
  virtual bool builds_on_host() const = 0;
  virtual api::MemoryLocation acceleration_structure_memory_location() const = 0;
  // Whether top-level instance records must be written by the CPU.
  virtual bool needs_cpu_instances() const = 0;
  virtual void end_frame() const = 0;

  virtual std::shared_ptr<api::OpacityMicromapBuildInfo> opacity_micromap_build_info(
      api::Device& device, api::BuildFlags flags, const api::OpacityMicromapInputDesc& input) const = 0;
  virtual std::shared_ptr<api::BottomLevelBuildInfo> bottom_level_build_info(
      api::Device& device, api::BuildFlags flags, std::span<const std::shared_ptr<api::Geometry>> geometries) const = 0;
  virtual std::shared_ptr<api::TopLevelBuildInfo> top_level_build_info(api::Device& device, api::BuildFlags flags,
                                                                       std::shared_ptr<api::Buffer> instance_buffer,
                                                                       std::uint32_t instance_count) const = 0;
  virtual std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_build_info(
      api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const = 0;
  virtual std::shared_ptr<api::ClusterBottomLevelBuildInfo> cluster_bottom_level_build_info(
      api::Device& device, api::BuildFlags flags, std::uint32_t count) const = 0;
  virtual std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_template_build_info(
      api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const = 0;
  virtual std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_instantiate_build_info(
      api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const = 0;
  virtual std::shared_ptr<api::OpacityMicromapArray> create_opacity_micromap_array(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const = 0;
  virtual std::shared_ptr<api::BottomLevelAccelerationStructure> create_bottom_level(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const = 0;
  virtual std::shared_ptr<api::TopLevelAccelerationStructure> create_top_level(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const = 0;
  virtual std::shared_ptr<api::ClusterAccelerationStructure> create_cluster_acceleration_structure(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const = 0;
  virtual std::shared_ptr<api::ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level(
      api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const = 0;

  virtual void build_opacity_micromap_array(const BuildArguments& arguments,
                                            std::span<const api::OpacityMicromapArrayBuildRequest> requests) const = 0;
  virtual void build_bottom_level(const BuildArguments& arguments,
                                  std::span<const api::BottomLevelBuildRequest> requests) const = 0;
  virtual void refit_bottom_level(const BuildArguments& arguments,
                                  std::span<const api::BottomLevelBuildRequest> requests) const = 0;
  virtual void build_top_level(const BuildArguments& arguments, const api::TopLevelBuildRequest& request) const = 0;
  virtual void build_cluster_acceleration_structures(const BuildArguments& arguments,
                                                     std::span<const api::ClasBuildRequest> requests) const = 0;
  virtual void build_cluster_bottom_level(const BuildArguments& arguments,
                                          const api::ClusterBlasBuildRequest& request) const = 0;
  virtual void build_cluster_template_acceleration_structures(
      const BuildArguments& arguments, std::span<const api::ClasTemplateBuildRequest> requests) const = 0;
  virtual void instantiate_cluster_acceleration_structures(
      const BuildArguments& arguments, std::span<const api::ClasInstantiateBuildRequest> requests) const = 0;
};

}  // namespace tavik_acceleration_structures
