#pragma once
// Vulkan pipelines: compute and ray-tracing pipelines made from compiled
// SPIR-V shaders against the bindless pool's single pipeline layout, handed
// out as the back-end `Pipeline`. Shader modules live only for the creation
// call; nothing is cached. A `Pipeline` is immutable, shared between threads,
// and destroys its Vulkan pipeline when the last reference goes.

#include <tavik_render_backend_api/device.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tavik_render_backend_api/compiled_shader.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

class Pipeline final : public api::Pipeline {
 public:
  Pipeline(std::string name, std::shared_ptr<const DeviceFunctions> device, VkPipeline pipeline,
           std::uint32_t group_count, std::shared_ptr<const api::CompiledShaderAsset> source = nullptr,
           bool dispatches_in_bands = false)
      : name_(std::move(name)),
        device_(std::move(device)),
        pipeline_(pipeline),
        group_count_(group_count),
        source_(std::move(source)),
        dispatches_in_bands_(dispatches_in_bands) {}
  ~Pipeline() override;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // "Pipeline { pipeline: 0x..., group_count: 1, name: \"...\" }".
  std::string debug_text() const override;
  std::string_view name() const override { return name_; }
  // Ends the program: "not implemented: No workgraph support in Vulkan".
  const api::WorkGraphData& work_graph_data() const override;
  // Compute pipelines are made with the dispatch-base flag; those whose
  // shader reads the group count are not banded.
  bool dispatches_in_bands() const override { return dispatches_in_bands_; }

  VkPipeline handle() const { return pipeline_; }
  // Shader groups of a ray-tracing pipeline; 1 otherwise.
  std::uint32_t group_count() const { return group_count_; }
  // The compute shader it was made from, kept only for a device that
  // compiles its pipelines ahead (pipeline_warm_up.hpp); null otherwise.
  const std::shared_ptr<const api::CompiledShaderAsset>& source() const { return source_; }

 private:
  std::string name_;
  std::shared_ptr<const DeviceFunctions> device_;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  std::uint32_t group_count_ = 1;
  std::shared_ptr<const api::CompiledShaderAsset> source_;
  bool dispatches_in_bands_ = false;
};

// What pipeline creation reads of the device.
struct PipelineContext {
  std::shared_ptr<const DeviceFunctions> device;
  const api::DriverInfo& driver;
  VkPipelineLayout layout = VK_NULL_HANDLE;  // the bindless pool's
  bool keep_source = false;                  // a compute pipeline keeps a copy of its shader
};

std::shared_ptr<Pipeline> create_compute_pipeline(const PipelineContext& context, std::string_view name,
                                                  const api::CompiledShaderAsset& shader);

// A ray-generation or miss entry is told apart by its shader's execution
// model. `cluster_acceleration_structures` chains the cluster create info.
std::shared_ptr<Pipeline> create_raytracing_pipeline(const PipelineContext& context, std::string_view name,
                                                     std::span<const api::RayTracingShaderEntry> entries,
                                                     api::PipelineCreationFlags flags,
                                                     std::uint32_t max_recursion_depth,
                                                     bool cluster_acceleration_structures);

// The Vulkan create flags of the back end's ray-tracing flags.
VkPipelineCreateFlags raytracing_create_flags(api::PipelineCreationFlags flags);

}  // namespace tavik_render_backend_vulkan
