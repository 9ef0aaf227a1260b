/*
 * Turns engine-side lists and blend settings into the arrays that Vulkan structures point to. Each
 * list function reserves the final size and emits one element per input in the same order, so
 * indexes match between input and output and an empty input gives an empty vector. Some results
 * hold values, while h264_dpb_slot_infos and name_pointers return pointers into the caller's
 * storage, which must outlive them.
 */
#include "list_conversions.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_vulkan {

VkBlendFactor vk_blend_factor(api::BlendMode mode) {
  using enum api::BlendMode;
  // There is no default label, so compilers that check enum switches can point out an enumerator
  // without a case. A value outside the enum, such as one from a bad cast, reaches the panic
  // below.
  switch (mode) {
    case Zero: return VK_BLEND_FACTOR_ZERO;
    case One: return VK_BLEND_FACTOR_ONE;
    case SrcColor: return VK_BLEND_FACTOR_SRC_COLOR;
    case OneMinusSrcColor: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case DstColor: return VK_BLEND_FACTOR_DST_COLOR;
    case OneMinusDstColor: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case SrcAlphaSaturate: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case ConstantColor: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case OneMinusConstantColor: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case ConstantAlpha: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case OneMinusConstantAlpha: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    case Src1Color: return VK_BLEND_FACTOR_SRC1_COLOR;
    case OneMinusSrc1Color: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case Src1Alpha: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case OneMinusSrc1Alpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
  }
  TAVIK_PANIC("blend mode {} out of range", static_cast<int>(mode));
}

// Factors are translated by name, but the two operations are cast, so the engine's operation enum
// must keep the same numeric values as VkBlendOp. All four channels are always written, whether or
// not blending is enabled.
VkPipelineColorBlendAttachmentState blend_attachment_state(const api::BlendState& state) {
  return {
      .blendEnable = state.enable ? VK_TRUE : VK_FALSE,
      .srcColorBlendFactor = vk_blend_factor(state.src_color),
      .dstColorBlendFactor = vk_blend_factor(state.dst_color),
      .colorBlendOp = static_cast<VkBlendOp>(state.op_color),
      .srcAlphaBlendFactor = vk_blend_factor(state.src_alpha),
      .dstAlphaBlendFactor = vk_blend_factor(state.dst_alpha),
      .alphaBlendOp = static_cast<VkBlendOp>(state.op_alpha),
      .colorWriteMask =
          VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT,
  };
}

// Vulkan matches these states to colour attachments by index, so the order of `states` must follow
// the attachments.
std::vector<VkPipelineColorBlendAttachmentState> blend_attachment_states(std::span<const api::BlendState> states) {
  std::vector<VkPipelineColorBlendAttachmentState> out;
  out.reserve(states.size());
  for (const api::BlendState& state : states) out.push_back(blend_attachment_state(state));
  return out;
}

// The extra format goes last and is not checked against the others: two formats plus an extra give
// three entries, with the extra at index 2.
std::vector<VkFormat> view_format_list(std::span<const api::TextureFormat> formats, std::optional<VkFormat> extra) {
  std::vector<VkFormat> out;
  out.reserve(formats.size() + (extra ? 1 : 0));
  for (const api::TextureFormat format : formats) out.push_back(to_vk_format(format));
  if (extra) out.push_back(*extra);
  return out;
}

// Uses the actual count of each range as its maximum: ranges of 12 and 300 primitives give 12 and
// 300. Sizes computed from this leave no room for a later build with more primitives.
std::vector<std::uint32_t> max_primitive_counts(std::span<const VkAccelerationStructureBuildRangeInfoKHR> ranges) {
  std::vector<std::uint32_t> out;
  out.reserve(ranges.size());
  for (const auto& range : ranges) out.push_back(range.primitiveCount);
  return out;
}

// Registers every view with the same usage and layout. The handles remain bound on return, and
// releasing them is left to the caller.
std::vector<api::RenderResourceHandle> bindless_view_handles(std::span<const VkImageView> views,
                                                             BindlessRegistry& registry, VkImageUsageFlags usage,
                                                             VkImageLayout layout) {
  std::vector<api::RenderResourceHandle> out;
  out.reserve(views.size());
  for (const VkImageView view : views) {
    out.push_back(registry.bind_texture(view, std::nullopt, std::nullopt, usage, layout));
  }
  return out;
}

std::vector<VkVideoDecodeH264DpbSlotInfoKHR> h264_dpb_slot_infos(
    std::span<const StdVideoDecodeH264ReferenceInfo> references) {
  std::vector<VkVideoDecodeH264DpbSlotInfoKHR> out;
  out.reserve(references.size());
  // Must bind by reference: the address stored below has to be that of the caller's element, not
  // of a loop copy that ends with each iteration.
  for (const auto& reference : references) {
    out.push_back({.sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR,
                   .pNext = nullptr,
                   .pStdReferenceInfo = &reference});
  }
  return out;
}

// The pointers lead into the strings themselves. Changing, moving or destroying a string can
// invalidate its pointer, and short strings usually keep their characters inside the object, so
// even a reallocating vector of names would break them.
std::vector<const char*> name_pointers(std::span<const std::string> names) {
  std::vector<const char*> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(name.c_str());
  return out;
}

}  // namespace tavik_render_backend_vulkan
