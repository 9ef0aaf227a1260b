#include "tavik_render_backend_vulkan/list_conversions.hpp"

namespace tavik_render_backend_vulkan {

std::vector<VkFormat> view_format_list(std::span<const api::TextureFormat> formats, std::optional<VkFormat> extra) {
  std::vector<VkFormat> out;
  out.reserve(formats.size() + (extra ? 1 : 0));
  for (const api::TextureFormat format : formats) out.push_back(to_vk_format(format));
  if (extra) out.push_back(*extra);
  return out;
}

std::vector<std::uint32_t> max_primitive_counts(std::span<const VkAccelerationStructureBuildRangeInfoKHR> ranges) {
  std::vector<std::uint32_t> out;
  out.reserve(ranges.size());
  for (const auto& range : ranges) out.push_back(range.primitiveCount);
  return out;
}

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
  for (const auto& reference : references) {
    out.push_back({.sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR,
                   .pNext = nullptr,
                   .pStdReferenceInfo = &reference});
  }
  return out;
}

std::vector<const char*> name_pointers(std::span<const std::string> names) {
  std::vector<const char*> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(name.c_str());
  return out;
}

}  // namespace tavik_render_backend_vulkan
