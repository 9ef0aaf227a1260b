// The swapchain's choices from a surface's answers: format and colour space by
// preference, image count, extent, compositing alpha and present mode.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "surface_formats.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using api::SwapchainColorSpace;
using api::SwapchainFormatMode;
using api::TextureFormat;

// Runs the swapchain's choices on hand-written surface answers, without a device. For formats, the
// reported pairs first go through supported_surface_formats, and the preferred or the fallback
// search then picks from that result. In both searches the order of preference decides, not the
// order in which the surface lists its formats. The shape tests start from one set of capabilities
// and change single fields to see how image count, extent, alpha and transform react.
constexpr VkSurfaceFormatKHR kRgba8{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
constexpr VkSurfaceFormatKHR kBgra8{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
// Has the same channel layout as kBgra8 but an sRGB-encoded format, to show that the encoding
// matters for a match.
constexpr VkSurfaceFormatKHR kBgra8Srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
constexpr VkSurfaceFormatKHR kRgb10{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
// kRgb10, this one and kHdr10 share one 10-bit format and differ only in colour space, so a choice
// between them has to come from the colour space.
constexpr VkSurfaceFormatKHR kP3Rgb10{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
constexpr VkSurfaceFormatKHR kHdr10{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT};
constexpr VkSurfaceFormatKHR kHdr10Rgba8{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_HDR10_ST2084_EXT};

// An empty expected value means that no reported pair is usable. The name is printed when a case
// fails.
struct FormatCase {
  const char* name;
  SwapchainFormatMode mode;
  std::vector<VkSurfaceFormatKHR> reported;
  std::optional<SurfaceFormatKey> expected;
};

// In Auto mode the colour spaces are tried in the order HDR10, Display P3, sRGB. The forced modes
// stay in sRGB and differ in whether 10 bits may win over 8.
TEST(SurfaceFormatTest, ThePreferredSupportedPairWins) {
  const std::vector<FormatCase> cases{
      {"8-bit: RGBA before BGRA whatever the surface order",
       SwapchainFormatMode::ForceSrgb8Bit,
       {kBgra8, kRgba8},
       SurfaceFormatKey{SwapchainColorSpace::Srgb, TextureFormat::R8g8b8a8Unorm, false}},
      {"8-bit ignores 10 bits",
       SwapchainFormatMode::ForceSrgb8Bit,
       {kRgb10, kBgra8},
       SurfaceFormatKey{SwapchainColorSpace::Srgb, TextureFormat::B8g8r8a8Unorm, false}},
      {"auto bit depth prefers 10 bits",
       SwapchainFormatMode::ForceSrgbAutoBitDepth,
       {kRgba8, kRgb10},
       SurfaceFormatKey{SwapchainColorSpace::Srgb, TextureFormat::R10g10b10a2Unorm, false}},
      {"HDR10 first",
       SwapchainFormatMode::Auto,
       {kRgba8, kP3Rgb10, kHdr10},
       SurfaceFormatKey{SwapchainColorSpace::Hdr10, TextureFormat::R10g10b10a2Unorm, true}},
      {"no HDR10: Display P3 10-bit",
       SwapchainFormatMode::Auto,
       {kRgb10, kP3Rgb10},
       SurfaceFormatKey{SwapchainColorSpace::DisplayP3, TextureFormat::R10g10b10a2Unorm, false}},
      {"no wide gamut: sRGB preferring 10 bits",
       SwapchainFormatMode::Auto,
       {kRgba8, kRgb10},
       SurfaceFormatKey{SwapchainColorSpace::Srgb, TextureFormat::R10g10b10a2Unorm, false}},
      // The HDR10 preference has no 8-bit candidate, so the next colour space's
      // first supported candidate is taken.
      {"a later preference's first supported candidate",
       SwapchainFormatMode::Auto,
       {kHdr10Rgba8, kBgra8, kRgba8},
       SurfaceFormatKey{SwapchainColorSpace::Srgb, TextureFormat::R8g8b8a8Unorm, false}},
      {"an sRGB-encoded format is not in the table", SwapchainFormatMode::ForceSrgb8Bit, {kBgra8Srgb}, std::nullopt},
      {"nothing reported", SwapchainFormatMode::Auto, {}, std::nullopt},
  };
  for (const FormatCase& c : cases) {
    const auto choice = find_preferred_surface_format(c.mode, supported_surface_formats(c.reported));
    // Stops the test on a mismatch, because the code below reads both optionals.
    ASSERT_EQ(choice.has_value(), c.expected.has_value()) << c.name;
    // Both sides are empty here, so there is nothing left to compare.
    if (!choice) continue;
    EXPECT_EQ(choice->key, *c.expected) << c.name;
    // The Vulkan pair chosen is the one the surface reported for that key.
    EXPECT_EQ(choice->surface_format.colorSpace, vk_color_space(c.expected->color_space)) << c.name;
  }
}

// RGBA comes first among the candidates but is not reported, so the search moves on to BGRA and
// stops there, although the 10-bit format is supported too. In Display P3 none of the candidates
// is reported, so the result is empty.
TEST(SurfaceFormatTest, TheFallbackSearchTakesTheFirstSupportedCandidate) {
  const auto supported = supported_surface_formats(std::vector{kBgra8, kRgb10});
  const TextureFormat candidates[] = {TextureFormat::R8g8b8a8Unorm, TextureFormat::B8g8r8a8Unorm,
                                      TextureFormat::R10g10b10a2Unorm};
  const auto found = find_fallback_surface_format(SwapchainColorSpace::Srgb, candidates, supported);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->surface_format.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_FALSE(find_fallback_surface_format(SwapchainColorSpace::DisplayP3, candidates, supported).has_value());
}

// A surface of fixed size 800 by 600 that offers opaque and inherited alpha but not premultiplied;
// the alpha checks rely on that gap. A maximum of 0 images means no upper limit in Vulkan.
VkSurfaceCapabilitiesKHR capabilities(std::uint32_t min_images, std::uint32_t max_images) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageCount = min_images;
  caps.maxImageCount = max_images;
  caps.currentExtent = {800, 600};
  caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  caps.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  caps.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  return caps;
}

TEST(SwapchainShapeTest, ImageCountFollowsTheSurfaceLimits) {
  struct Case {
    std::uint32_t min_images, max_images, expected;
  };
  // Three images are wanted, and the surface's minimum raises that when it is larger: 2..8 gives
  // 3, and a minimum of 5 gives 5.
  for (const Case c : {Case{2, 8, 3}, Case{1, 0, 3}, Case{3, 3, 3}, Case{5, 0, 5}}) {
    EXPECT_EQ(swapchain_shape(capabilities(c.min_images, c.max_images), 1, 1, false).image_count, c.expected)
        << c.min_images << ".." << c.max_images;
  }
  // A maximum below three is not met by using fewer images; the process stops instead.
  EXPECT_DEATH(swapchain_shape(capabilities(1, 2), 1, 1, false),
               "Surface only supports at most 2 out of 3 requested images");
}

TEST(SwapchainShapeTest, ExtentTransformAndAlpha) {
  VkSurfaceCapabilitiesKHR caps = capabilities(2, 0);
  // The surface dictates its size, so the requested 64 by 32 is ignored.
  EXPECT_EQ(swapchain_shape(caps, 64, 32, false).extent.width, 800u);
  // In Vulkan this extent means that the surface takes its size from the swapchain, so the
  // requested size applies.
  caps.currentExtent = {std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()};
  const SwapchainShape free_size = swapchain_shape(caps, 64, 32, false);
  EXPECT_EQ(free_size.extent.width, 64u);
  EXPECT_EQ(free_size.extent.height, 32u);
  // Without a request for transparency, inherited alpha is chosen even though opaque is offered as
  // well.
  EXPECT_EQ(free_size.composite_alpha, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
  // Premultiplied alpha is wanted but not offered: opaque.
  EXPECT_EQ(swapchain_shape(caps, 64, 32, true).composite_alpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
  caps.supportedCompositeAlpha |= VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
  EXPECT_EQ(swapchain_shape(caps, 64, 32, true).composite_alpha, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
  // With identity no longer offered, the surface's current transform has to be used.
  caps.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  caps.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  EXPECT_EQ(swapchain_shape(caps, 64, 32, false).transform, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
}

// Mailbox wins although it is listed second. Immediate is passed over even when listed first, and
// FIFO is the fallback because Vulkan requires surfaces to support it.
TEST(SwapchainShapeTest, MailboxWhenOfferedElseFifo) {
  EXPECT_EQ(choose_present_mode(std::vector{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}),
            VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(choose_present_mode(std::vector{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}),
            VK_PRESENT_MODE_FIFO_KHR);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
