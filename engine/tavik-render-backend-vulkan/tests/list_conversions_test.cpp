// The list conversions: order, length and the one appended or pointed-at
// element, with a registry fake for the bindless registration.

#include <gtest/gtest.h>

#include "list_conversions.hpp"

namespace tavik_render_backend_vulkan {
namespace {

// Stands in for the real bindless registry by noting what each texture registration was given and
// returning a predictable handle. The three vectors grow together, so index i in each belongs to
// the i-th call.
class CountingRegistry final : public BindlessRegistry {
 public:
  // The tests register no buffers, so a default handle is enough.
  api::RenderResourceHandle bind_buffer(VkBuffer, VkDeviceSize, VkDeviceSize) override { return {}; }
  api::RenderResourceHandle bind_texture(VkImageView view, std::optional<VkImageView>, std::optional<VkImageView>,
                                         VkImageUsageFlags usage, VkImageLayout layout) override {
    views.push_back(view);
    usages.push_back(usage);
    layouts.push_back(layout);
    // The size is read after the push, so the first handle has index 10 and the second 11.
    // Starting away from zero tells a real result from a default handle.
    return api::RenderResourceHandle::make(0, api::RenderResourceTag::Texture,
                                           static_cast<std::uint32_t>(views.size() + 9), api::AccessType::ReadOnly);
  }
  void free_handle(api::RenderResourceHandle) override {}

  std::vector<VkImageView> views;
  std::vector<VkImageUsageFlags> usages;
  std::vector<VkImageLayout> layouts;
};

TEST(ListConversionTest, EmptyInputsGiveEmptyOutputs) {
  CountingRegistry registry;
  EXPECT_TRUE(view_format_list({}).empty());
  EXPECT_TRUE(max_primitive_counts({}).empty());
  EXPECT_TRUE(bindless_view_handles({}, registry, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_GENERAL).empty());
  EXPECT_TRUE(h264_dpb_slot_infos({}).empty());
  EXPECT_TRUE(name_pointers({}).empty());
  // An empty list must not reach the registry at all.
  EXPECT_TRUE(registry.views.empty());
}

TEST(ListConversionTest, ViewFormatsKeepOrderAndEndWithTheSuppliedFormat) {
  const std::vector<api::TextureFormat> formats{api::TextureFormat::R8g8b8a8Unorm, api::TextureFormat::R32Uint};
  EXPECT_EQ(view_format_list(formats, VK_FORMAT_R8_UNORM),
            (std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_UINT, VK_FORMAT_R8_UNORM}));
  // Without a second argument nothing is appended, so the length stays that of the input.
  EXPECT_EQ(view_format_list(formats).size(), 2u);
}

TEST(ListConversionTest, SlotRecordsAndNamesPointAtTheirInputs) {
  const std::vector<StdVideoDecodeH264ReferenceInfo> references(3);
  const auto slots = h264_dpb_slot_infos(references);
  ASSERT_EQ(slots.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(slots[i].sType, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR);
    EXPECT_EQ(slots[i].pNext, nullptr);
    // Compares addresses: a slot record refers to the caller's element and does not copy it. The
    // references must therefore outlive the slots, and their vector must not reallocate in
    // between.
    EXPECT_EQ(slots[i].pStdReferenceInfo, &references[i]);
  }
  const std::vector<std::string> names{"VK_LAYER_KHRONOS_validation", "VK_EXT_debug_utils"};
  const auto pointers = name_pointers(names);
  ASSERT_EQ(pointers.size(), 2u);
  // Both sides are char pointers, so this compares addresses and not text; the names have to stay
  // alive and unmodified while the pointers are used.
  EXPECT_EQ(pointers[1], names[1].c_str());
}

TEST(ListConversionTest, PrimitiveCountsAndViewHandlesFollowTheirInputs) {
  std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges(2);
  ranges[0].primitiveCount = 12;
  // A value in a neighbouring field, to show that only primitiveCount is picked up.
  ranges[0].firstVertex = 99;
  ranges[1].primitiveCount = 7;
  EXPECT_EQ(max_primitive_counts(ranges), (std::vector<std::uint32_t>{12, 7}));

  CountingRegistry registry;
  // Made-up handles are fine here because the fake only stores and compares them.
  std::vector<VkImageView> views{reinterpret_cast<VkImageView>(0x10), reinterpret_cast<VkImageView>(0x20)};
  const auto handles = bindless_view_handles(views, registry, VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_LAYOUT_GENERAL);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(registry.views, views);
  EXPECT_EQ(registry.usages, (std::vector<VkImageUsageFlags>(2, VK_IMAGE_USAGE_STORAGE_BIT)));
  EXPECT_EQ(registry.layouts, (std::vector<VkImageLayout>(2, VK_IMAGE_LAYOUT_GENERAL)));
  // Indices 10 and 11 in this order show that the views were registered front to back and that the
  // handles came back in the same order.
  EXPECT_EQ(handles[0].index(), 10u);
  EXPECT_EQ(handles[1].index(), 11u);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
