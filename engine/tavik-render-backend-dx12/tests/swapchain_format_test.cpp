// The swapchain's format and colour space, chosen from what a surface lists.

#include <gtest/gtest.h>

#include "swapchain.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// The order of preference comes from the mode and not from the surface: a format listed later can
// win, and a candidate counts only if both its format and its colour space are listed.
TEST(Dx12SwapchainFormat, TheFirstCandidateOfTheModeThatTheSurfaceListsIsChosen) {
  using Mode = api::SwapchainFormatMode;
  using Space = api::SwapchainColorSpace;
  using F = api::TextureFormat;
  constexpr VkColorSpaceKHR kSrgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  constexpr VkColorSpaceKHR kHdr10 = VK_COLOR_SPACE_HDR10_ST2084_EXT;
  // What lavapipe lists for a 24-bit X11 window.
  const std::vector<VkSurfaceFormatKHR> x11 = {{VK_FORMAT_B8G8R8A8_SRGB, kSrgb}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}};
  // The 10-bit format stands last, yet Auto must choose it over the two 8-bit ones before it.
  const std::vector<VkSurfaceFormatKHR> deep = {{VK_FORMAT_B8G8R8A8_UNORM, kSrgb},
                                                {VK_FORMAT_R8G8B8A8_UNORM, kSrgb},
                                                {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kSrgb}};
  // The 10-bit format is listed with HDR10 only. Forcing sRGB must therefore fall back to 8 bits
  // and not pair that format with a colour space the surface doesn't offer.
  const std::vector<VkSurfaceFormatKHR> hdr = {{VK_FORMAT_B8G8R8A8_UNORM, kSrgb},
                                               {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kHdr10}};
  // Display P3 is listed, but has no form here.
  const std::vector<VkSurfaceFormatKHR> p3_only = {
      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT}};
  struct Case {
    const char* name;
    Mode mode;
    std::vector<VkSurfaceFormatKHR> listed;
    std::optional<api::SwapchainFormatChoice> choice;
    VkFormat vk_format;
    VkColorSpaceKHR vk_color_space;
  };
  // In the first case the surface lists the _SRGB format first, but the UNORM one is chosen. With
  // 8 bits forced on the deeper surface, R8G8B8A8 wins although B8G8R8A8 is listed before it.
  const Case cases[] = {
      {"X11, auto", Mode::Auto, x11, api::SwapchainFormatChoice{Space::Srgb, F::B8g8r8a8Unorm},
       VK_FORMAT_B8G8R8A8_UNORM, kSrgb},
      {"10-bit sRGB, auto", Mode::Auto, deep, api::SwapchainFormatChoice{Space::Srgb, F::R10g10b10a2Unorm},
       VK_FORMAT_A2B10G10R10_UNORM_PACK32, kSrgb},
      {"10-bit sRGB, 8-bit forced", Mode::ForceSrgb8Bit, deep,
       api::SwapchainFormatChoice{Space::Srgb, F::R8g8b8a8Unorm}, VK_FORMAT_R8G8B8A8_UNORM, kSrgb},
      {"HDR10, auto", Mode::Auto, hdr, api::SwapchainFormatChoice{Space::Hdr10, F::R10g10b10a2Unorm},
       VK_FORMAT_A2B10G10R10_UNORM_PACK32, kHdr10},
      {"HDR10, sRGB forced", Mode::ForceSrgbAutoBitDepth, hdr,
       api::SwapchainFormatChoice{Space::Srgb, F::B8g8r8a8Unorm}, VK_FORMAT_B8G8R8A8_UNORM, kSrgb},
      {"Display P3 only", Mode::Auto, p3_only, std::nullopt, VK_FORMAT_UNDEFINED, kSrgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = choose_surface_format(c.mode, c.listed);
    ASSERT_EQ(chosen.has_value(), c.choice.has_value());
    // Nothing was chosen and nothing was expected, so the Vulkan values in the last case are
    // placeholders that no check reads.
    if (!chosen) continue;
    EXPECT_EQ(chosen->choice, *c.choice);
    EXPECT_EQ(chosen->surface_format.format, c.vk_format);
    EXPECT_EQ(chosen->surface_format.colorSpace, c.vk_color_space);
  }
}

}  // namespace
}  // namespace tavik_render_backend_dx12
