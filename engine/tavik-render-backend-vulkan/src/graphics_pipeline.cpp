#include "graphics_pipeline.hpp"

#include <tavik_foundation/panic.hpp>

#include <array>

#include "format_mapping.hpp"
#include "list_conversions.hpp"
#include "pipeline_helpers.hpp"
#include "render_pass.hpp"
#include "shader_module.hpp"

namespace tavik_render_backend_vulkan {

// These enumerations are handed to Vulkan by value.
static_assert(static_cast<int>(api::CompareFunc::Always) == VK_COMPARE_OP_ALWAYS);
static_assert(static_cast<int>(api::StencilOp::DecrementWrap) == VK_STENCIL_OP_DECREMENT_AND_WRAP);
static_assert(static_cast<int>(api::BlendOp::Max) == VK_BLEND_OP_MAX);
static_assert(static_cast<int>(api::CullMode::Back) == VK_CULL_MODE_BACK_BIT);
static_assert(static_cast<int>(api::ConservativeRasterMode::Underestimate) ==
              VK_CONSERVATIVE_RASTERIZATION_MODE_UNDERESTIMATE_EXT);

namespace {

bool is_vertex_kind(GraphicsPipelineKind kind) {
  return kind == GraphicsPipelineKind::VsOnly || kind == GraphicsPipelineKind::VsPs ||
         kind == GraphicsPipelineKind::VsGsPs;
}

VkStencilOpState stencil_face(const api::StencilSide& side, const api::StencilState& stencil) {
  return {.failOp = static_cast<VkStencilOp>(side.fail_op),
          .passOp = static_cast<VkStencilOp>(side.pass_op),
          .depthFailOp = static_cast<VkStencilOp>(side.depth_fail_op),
          .compareOp = static_cast<VkCompareOp>(side.func),
          .compareMask = stencil.read_mask,
          .writeMask = stencil.write_mask,
          .reference = 0};
}

}  // namespace

std::vector<VkShaderStageFlagBits> graphics_stages(GraphicsPipelineKind kind) {
  switch (kind) {
    case GraphicsPipelineKind::VsOnly: return {VK_SHADER_STAGE_VERTEX_BIT};
    case GraphicsPipelineKind::VsPs: return {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
    case GraphicsPipelineKind::VsGsPs:
      return {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
    case GraphicsPipelineKind::MsPs: return {VK_SHADER_STAGE_MESH_BIT_EXT, VK_SHADER_STAGE_FRAGMENT_BIT};
    case GraphicsPipelineKind::TsMsPs:
      return {VK_SHADER_STAGE_TASK_BIT_EXT, VK_SHADER_STAGE_MESH_BIT_EXT, VK_SHADER_STAGE_FRAGMENT_BIT};
  }
  TAVIK_PANIC("graphics pipeline kind {} out of range", static_cast<int>(kind));
}

VkPrimitiveTopology vk_primitive_topology(api::PrimitiveType type) {
  switch (type) {
    case api::PrimitiveType::PointList: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case api::PrimitiveType::LineList: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case api::PrimitiveType::LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case api::PrimitiveType::TriangleList: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case api::PrimitiveType::TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case api::PrimitiveType::PatchList: return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
  }
  TAVIK_PANIC("primitive type {} out of range", static_cast<int>(type));
}

std::shared_ptr<Pipeline> create_graphics_pipeline(const PipelineContext& context, bool conservative_rasterization,
                                                   std::string_view name, GraphicsPipelineKind kind,
                                                   std::span<const api::CompiledShaderAsset* const> compiled,
                                                   const api::GraphicsPipelineCreateDesc& desc) {
  const std::vector<VkShaderStageFlagBits> stage_bits = graphics_stages(kind);
  TAVIK_ASSERT_EQ(compiled.size(), stage_bits.size());
  const api::RenderState& state = desc.render_state;

  // Reserved up front: stage infos point at the shaders' modules and names.
  std::vector<Shader> shaders;
  std::vector<std::string> names;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  shaders.reserve(compiled.size());
  names.reserve(compiled.size());
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    shaders.push_back(Shader::from_spirv(context.device, context.driver, name, *compiled[i]));
    names.push_back(entry_point_cstring(shaders.back().entry_point()));
    stages.push_back({.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                      .pNext = nullptr,
                      .flags = 0,
                      .stage = stage_bits[i],
                      .module = shaders.back().module(),
                      .pName = names.back().c_str(),
                      .pSpecializationInfo = nullptr});
  }

  const VkPipelineViewportStateCreateInfo viewport{.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
                                                   .pNext = nullptr,
                                                   .flags = 0,
                                                   .viewportCount = 1,
                                                   .pViewports = nullptr,
                                                   .scissorCount = 1,
                                                   .pScissors = nullptr};
  const VkPipelineMultisampleStateCreateInfo multisample{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .rasterizationSamples = vk_sample_count(desc.render_pass_desc.msaa),
      .sampleShadingEnable = VK_FALSE,
      .minSampleShading = 0.0F,
      .pSampleMask = nullptr,
      .alphaToCoverageEnable = VK_FALSE,
      .alphaToOneEnable = VK_FALSE};

  // Chaining the conservative state needs the extension enabled, which not
  // every device has; without it only the disabled mode can be honoured.
  if (!conservative_rasterization && state.conservative_raster != api::ConservativeRasterMode::Disabled) {
    TAVIK_PANIC("Conservative rasterization asked for pipeline '{}' on a device without it", name);
  }
  const VkPipelineRasterizationConservativeStateCreateInfoEXT conservative{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_CONSERVATIVE_STATE_CREATE_INFO_EXT,
      .pNext = nullptr,
      .flags = 0,
      .conservativeRasterizationMode = static_cast<VkConservativeRasterizationModeEXT>(state.conservative_raster),
      .extraPrimitiveOverestimationSize = 0.0F};
  const api::DepthState& depth = state.depth;
  const VkPipelineRasterizationStateCreateInfo rasterization{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
      .pNext = conservative_rasterization ? &conservative : nullptr,
      .flags = 0,
      .depthClampEnable = depth.depth_clip ? VK_FALSE : VK_TRUE,
      .rasterizerDiscardEnable = VK_FALSE,
      .polygonMode = VK_POLYGON_MODE_FILL,
      .cullMode = static_cast<VkCullModeFlags>(state.cull_mode),
      .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE,
      .depthBiasEnable = depth.depth_bias_constant != 0.0F || depth.depth_bias_slope_scaled != 0.0F,
      .depthBiasConstantFactor = depth.depth_bias_constant,
      .depthBiasClamp = 0.0F,
      .depthBiasSlopeFactor = depth.depth_bias_slope_scaled,
      .lineWidth = 1.0F};
  const VkPipelineInputAssemblyStateCreateInfo input_assembly{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .topology = vk_primitive_topology(desc.primitive_type),
      .primitiveRestartEnable = VK_FALSE};
  const VkPipelineDepthStencilStateCreateInfo depth_stencil{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .depthTestEnable = depth.depth_test_enable ? VK_TRUE : VK_FALSE,
      .depthWriteEnable = depth.depth_write_enable ? VK_TRUE : VK_FALSE,
      .depthCompareOp = static_cast<VkCompareOp>(depth.depth_func),
      .depthBoundsTestEnable = VK_FALSE,
      .stencilTestEnable = state.stencil.enable ? VK_TRUE : VK_FALSE,
      .front = stencil_face(state.stencil.front, state.stencil),
      .back = stencil_face(state.stencil.back, state.stencil),
      .minDepthBounds = 0.0F,
      .maxDepthBounds = 0.0F};

  TAVIK_ASSERT_EQ(desc.render_pass_desc.render_targets.size(), state.blend_states.size(),
                  "Number of blend states must match the number of rendertargets for pipeline '{}'", name);
  const std::vector<VkPipelineColorBlendAttachmentState> attachments = blend_attachment_states(state.blend_states);
  const VkPipelineColorBlendStateCreateInfo blend{.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
                                                  .pNext = nullptr,
                                                  .flags = 0,
                                                  .logicOpEnable = VK_FALSE,
                                                  .logicOp = VK_LOGIC_OP_CLEAR,
                                                  .attachmentCount = static_cast<std::uint32_t>(attachments.size()),
                                                  .pAttachments = attachments.data(),
                                                  .blendConstants = {0.0F, 0.0F, 0.0F, 0.0F}};
  constexpr std::array kDynamicStates{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                      VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                                      VK_DYNAMIC_STATE_DEPTH_BOUNDS};
  const VkPipelineDynamicStateCreateInfo dynamic{.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
                                                 .pNext = nullptr,
                                                 .flags = 0,
                                                 .dynamicStateCount = kDynamicStates.size(),
                                                 .pDynamicStates = kDynamicStates.data()};
  const VkPipelineVertexInputStateCreateInfo vertex_input{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .vertexBindingDescriptionCount = 0,
      .pVertexBindingDescriptions = nullptr,
      .vertexAttributeDescriptionCount = 0,
      .pVertexAttributeDescriptions = nullptr};

  const std::shared_ptr<RenderPass> render_pass = create_render_pass(context.device, name, desc.render_pass_desc);
  const bool vertex_kind = is_vertex_kind(kind);
  const VkGraphicsPipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                          .pNext = nullptr,
                                          .flags = 0,
                                          .stageCount = static_cast<std::uint32_t>(stages.size()),
                                          .pStages = stages.data(),
                                          .pVertexInputState = vertex_kind ? &vertex_input : nullptr,
                                          .pInputAssemblyState = vertex_kind ? &input_assembly : nullptr,
                                          .pTessellationState = nullptr,
                                          .pViewportState = &viewport,
                                          .pRasterizationState = &rasterization,
                                          .pMultisampleState = &multisample,
                                          .pDepthStencilState = &depth_stencil,
                                          .pColorBlendState = &blend,
                                          .pDynamicState = &dynamic,
                                          .layout = context.layout,
                                          .renderPass = render_pass->handle(),
                                          .subpass = 0,
                                          .basePipelineHandle = VK_NULL_HANDLE,
                                          .basePipelineIndex = 0};
  const DeviceFunctions& d = *context.device;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (const VkResult result = d.vkCreateGraphicsPipelines(d.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
      result != VK_SUCCESS) {
    pipeline_creation_failed(name, std::span(&pipeline, 1), result);
  }
  return std::make_shared<Pipeline>(std::string(name), context.device, pipeline, 1);
}

}  // namespace tavik_render_backend_vulkan
