#include "pipeline.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <vector>

#include "extension_structs.hpp"
#include "pipeline_helpers.hpp"
#include "shader_module.hpp"
#include "spirv_patch.hpp"

namespace tavik_render_backend_vulkan {
namespace {

constexpr std::uint32_t kExecutionModelRayGeneration = 5313;
constexpr std::uint32_t kExecutionModelMiss = 5317;

VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, const Shader& shader, const std::string& name) {
  return {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
          .pNext = nullptr,
          .flags = 0,
          .stage = stage,
          .module = shader.module(),
          .pName = name.c_str(),
          .pSpecializationInfo = nullptr};
}

// Ray generation or miss, by what the SPIR-V declares of its entry point.
VkShaderStageFlagBits general_stage(const api::CompiledShaderAsset& shader) {
  const auto* spirv = std::get_if<api::SpirvCode>(&shader.container);
  if (spirv != nullptr && spirv->shader.size() % 4 == 0) {
    std::vector<std::uint32_t> words(spirv->shader.size() / 4);
    std::memcpy(words.data(), spirv->shader.data(), spirv->shader.size());
    const auto model = spirv::execution_model(words, spirv->entry_point);
    if (model == kExecutionModelRayGeneration) return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (model == kExecutionModelMiss) return VK_SHADER_STAGE_MISS_BIT_KHR;
  }
  TAVIK_PANIC("a ray-tracing entry with one shader must be a ray-generation or miss shader (entry point `{}`)",
              api::container_entry_point(shader.container));
}

}  // namespace

Pipeline::~Pipeline() { device_->vkDestroyPipeline(device_->device, pipeline_, nullptr); }

std::string Pipeline::debug_text() const {
  return fmt::format("Pipeline {{ pipeline: {:#x}, group_count: {}, name: {:?} }}",
                     reinterpret_cast<std::uintptr_t>(pipeline_), group_count_, name_);
}

const api::WorkGraphData& Pipeline::work_graph_data() const { api::not_implemented("No workgraph support in Vulkan"); }

std::shared_ptr<Pipeline> create_compute_pipeline(const PipelineContext& context, std::string_view name,
                                                  const api::CompiledShaderAsset& compiled_shader) {
  const Shader shader = Shader::from_spirv(context.device, context.driver, name, compiled_shader);
  const std::string entry_point = entry_point_cstring(shader.entry_point());
  const VkComputePipelineCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
      .pNext = nullptr,
      .flags = VK_PIPELINE_CREATE_DISPATCH_BASE_BIT,
      .stage = stage_info(VK_SHADER_STAGE_COMPUTE_BIT, shader, entry_point),
      .layout = context.layout,
      .basePipelineHandle = VK_NULL_HANDLE,
      .basePipelineIndex = 0,
  };
  const DeviceFunctions& d = *context.device;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (const VkResult result = d.vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
      result != VK_SUCCESS) {
    pipeline_creation_failed(name, std::span(&pipeline, 1), result);
  }
  return std::make_shared<Pipeline>(
      std::string(name), context.device, pipeline, 1,
      context.keep_source ? std::make_shared<const api::CompiledShaderAsset>(compiled_shader) : nullptr,
      !shader.reads_group_count());
}

VkPipelineCreateFlags raytracing_create_flags(api::PipelineCreationFlags flags) {
  using enum api::PipelineCreationFlags;
  VkPipelineCreateFlags vk = 0;
  if ((flags & SKIP_TRIANGLES) != None) vk |= VK_PIPELINE_CREATE_RAY_TRACING_SKIP_TRIANGLES_BIT_KHR;
  if ((flags & SKIP_PROCEDURAL_PRIMITIVES) != None) vk |= VK_PIPELINE_CREATE_RAY_TRACING_SKIP_AABBS_BIT_KHR;
  if ((flags & ALLOW_OPACITY_MICROMAPS) != None) vk |= VK_PIPELINE_CREATE_RAY_TRACING_OPACITY_MICROMAP_BIT_EXT;
  return vk;
}

std::shared_ptr<Pipeline> create_raytracing_pipeline(const PipelineContext& context, std::string_view name,
                                                     std::span<const api::RayTracingShaderEntry> entries,
                                                     api::PipelineCreationFlags flags,
                                                     std::uint32_t max_recursion_depth,
                                                     bool cluster_acceleration_structures) {
  const std::vector<ConvertedShaderGroup> converted = convert_shader_groups(entries);
  // Reserved up front: stage infos point at the shaders' modules and names.
  std::vector<Shader> shaders;
  std::vector<std::string> names;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
  shaders.reserve(3 * converted.size());
  names.reserve(3 * converted.size());
  const auto add_stage = [&](VkShaderStageFlagBits stage, const std::optional<GroupShader>& member) -> std::uint32_t {
    if (!member) return VK_SHADER_UNUSED_KHR;
    shaders.push_back(Shader::from_spirv(context.device, context.driver, name, *member->shader));
    names.push_back(member->entry_point);
    stages.push_back(stage_info(stage, shaders.back(), names.back()));
    return static_cast<std::uint32_t>(stages.size() - 1);
  };
  for (const ConvertedShaderGroup& group : converted) {
    VkRayTracingShaderGroupCreateInfoKHR info{
        .sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR,
        .pNext = nullptr,
        .type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR,
        .generalShader = VK_SHADER_UNUSED_KHR,
        .closestHitShader = VK_SHADER_UNUSED_KHR,
        .anyHitShader = VK_SHADER_UNUSED_KHR,
        .intersectionShader = VK_SHADER_UNUSED_KHR,
        .pShaderGroupCaptureReplayHandle = nullptr,
    };
    if (!group.is_hit_group) {
      info.generalShader = add_stage(general_stage(*group.general->shader), group.general);
    } else {
      info.closestHitShader = add_stage(VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, group.closest_hit);
      info.anyHitShader = add_stage(VK_SHADER_STAGE_ANY_HIT_BIT_KHR, group.any_hit);
      info.intersectionShader = add_stage(VK_SHADER_STAGE_INTERSECTION_BIT_KHR, group.intersection);
      info.type = group.intersection ? VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR
                                     : VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
    }
    groups.push_back(info);
  }
  ext::RayTracingPipelineClusterAccelerationStructureCreateInfoNV cluster{.allowClusterAccelerationStructure = VK_TRUE};
  const VkRayTracingPipelineCreateInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR,
      .pNext = cluster_acceleration_structures ? &cluster : nullptr,
      .flags = raytracing_create_flags(flags),
      .stageCount = static_cast<std::uint32_t>(stages.size()),
      .pStages = stages.data(),
      .groupCount = static_cast<std::uint32_t>(groups.size()),
      .pGroups = groups.data(),
      .maxPipelineRayRecursionDepth = max_recursion_depth,
      .pLibraryInfo = nullptr,
      .pLibraryInterface = nullptr,
      .pDynamicState = nullptr,
      .layout = context.layout,
      .basePipelineHandle = VK_NULL_HANDLE,
      .basePipelineIndex = 0,
  };
  const DeviceFunctions& d = *context.device;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (const VkResult result =
          d.vkCreateRayTracingPipelinesKHR(d.device, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
      result != VK_SUCCESS) {
    pipeline_creation_failed(name, std::span(&pipeline, 1), result);
  }
  return std::make_shared<Pipeline>(std::string(name), context.device, pipeline,
                                    static_cast<std::uint32_t>(groups.size()));
}

}  // namespace tavik_render_backend_vulkan
