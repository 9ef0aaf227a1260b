#pragma once
// Element-by-element conversions from the back end's own lists to the arrays
// Vulkan creation and recording calls take: one output element per input
// element, in input order, the output reserved once at the input's length.
// Outputs that point into their input (slot records, name pointers) are valid
// only while the input lives. Stateless; callable from any thread (the
// bindless registration goes through the registry's own lock).

#include <span>
#include <string>
#include <vector>

#include "format_mapping.hpp"
#include "resource_context.hpp"
#include "tavik_render_backend_api/graphics_state.hpp"

namespace tavik_render_backend_vulkan {

// By table, not by value: the two numberings differ from source alpha on.
VkBlendFactor vk_blend_factor(api::BlendMode mode);

// All four channels are written; the operations pass through unchanged.
VkPipelineColorBlendAttachmentState blend_attachment_state(const api::BlendState& state);

// One attachment state per blend state, in render-target order.
std::vector<VkPipelineColorBlendAttachmentState> blend_attachment_states(std::span<const api::BlendState> states);

// The view formats of a texture, then `extra` (already converted) when given.
std::vector<VkFormat> view_format_list(std::span<const api::TextureFormat> formats,
                                       std::optional<VkFormat> extra = std::nullopt);

// The `primitiveCount` of each range: the maximum counts of a build-size query.
std::vector<std::uint32_t> max_primitive_counts(std::span<const VkAccelerationStructureBuildRangeInfoKHR> ranges);

// Each view registered as a texture descriptor with the same usage and layout.
std::vector<api::RenderResourceHandle> bindless_view_handles(std::span<const VkImageView> views,
                                                             BindlessRegistry& registry, VkImageUsageFlags usage,
                                                             VkImageLayout layout);

// One DPB slot record per reference entry, pointing at that entry.
std::vector<VkVideoDecodeH264DpbSlotInfoKHR> h264_dpb_slot_infos(
    std::span<const StdVideoDecodeH264ReferenceInfo> references);

// The texts' pointers, for `ppEnabledLayerNames` or `ppEnabledExtensionNames`.
std::vector<const char*> name_pointers(std::span<const std::string> names);

}  // namespace tavik_render_backend_vulkan
