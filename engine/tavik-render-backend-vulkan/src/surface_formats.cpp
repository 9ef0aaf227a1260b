/*
 * Translates between the API's swapchain formats and Vulkan's, and chooses the settings a
 * swapchain is created with. The surface's reported formats are first reduced to the pairs known
 * to two constant tables; the preferred and fallback searches then query that reduced set. Extent,
 * image count, transform, alpha and present mode are derived separately from the surface's
 * capabilities and modes.
 */
#include "surface_formats.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace tavik_render_backend_vulkan {
namespace {

constexpr std::string_view kSwapchainLogTarget = "tavik_render_backend_vulkan::swapchain";

struct ColorSpaceEntry {
  api::SwapchainColorSpace space;
  VkColorSpaceKHR vk;
  bool hdr;
  std::string_view name;
};
// Both directions of the colour space mapping and the HDR flag come from these rows, so a new
// colour space is added here once.
constexpr std::array<ColorSpaceEntry, 3> kColorSpaces{{
    {api::SwapchainColorSpace::Srgb, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, false, "Srgb"},
    {api::SwapchainColorSpace::DisplayP3, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT, false, "DisplayP3"},
    {api::SwapchainColorSpace::Hdr10, VK_COLOR_SPACE_HDR10_ST2084_EXT, true, "Hdr10"},
}};

struct FormatEntry {
  api::TextureFormat format;
  VkFormat vk;
};
// Vulkan names packed formats from the highest bits down, so A2B10G10R10 keeps red in the lowest
// 10 bits, matching R10g10b10a2.
constexpr std::array<FormatEntry, 3> kFormats{{
    {api::TextureFormat::R8g8b8a8Unorm, VK_FORMAT_R8G8B8A8_UNORM},
    {api::TextureFormat::B8g8r8a8Unorm, VK_FORMAT_B8G8R8A8_UNORM},
    {api::TextureFormat::R10g10b10a2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
}};

// Each colour space passed in needs a row in kColorSpaces, because the found position is
// dereferenced directly.
const ColorSpaceEntry& entry(api::SwapchainColorSpace space) {
  return *std::ranges::find(kColorSpaces, space, &ColorSpaceEntry::space);
}

std::optional<SurfaceFormatChoice> lookup(const SupportedSurfaceFormats& supported, api::SwapchainColorSpace space,
                                          api::TextureFormat format) {
  // The HDR flag is derived from the colour space, just as when the set was filled, so keys from
  // both places agree.
  const SurfaceFormatKey key{space, format, is_hdr(space)};
  const auto found = supported.find(key);
  if (found == supported.end()) return std::nullopt;
  return SurfaceFormatChoice{key, found->second};
}

}  // namespace

VkColorSpaceKHR vk_color_space(api::SwapchainColorSpace space) { return entry(space).vk; }
bool is_hdr(api::SwapchainColorSpace space) { return entry(space).hdr; }
std::string_view color_space_name(api::SwapchainColorSpace space) { return entry(space).name; }

SupportedSurfaceFormats supported_surface_formats(std::span<const VkSurfaceFormatKHR> reported) {
  SupportedSurfaceFormats supported;
  for (const VkSurfaceFormatKHR& surface_format : reported) {
    TAVIK_TRACE(kSwapchainLogTarget, "Surface format {} with colour space {}", static_cast<int>(surface_format.format),
                static_cast<int>(surface_format.colorSpace));
    const auto space = std::ranges::find(kColorSpaces, surface_format.colorSpace, &ColorSpaceEntry::vk);
    const auto format = std::ranges::find(kFormats, surface_format.format, &FormatEntry::vk);
    // A pair is dropped unless both halves are known, so a known format in an unlisted colour
    // space is left out too.
    if (space == kColorSpaces.end() || format == kFormats.end()) continue;
    supported.emplace(SurfaceFormatKey{space->space, format->format, space->hdr}, surface_format);
  }
  return supported;
}

std::optional<SurfaceFormatChoice> find_preferred_surface_format(api::SwapchainFormatMode mode,
                                                                 const SupportedSurfaceFormats& supported) {
  // The shared selection policy sees only whether a pair is supported; the second lookup below
  // then fetches the Vulkan format belonging to its choice.
  const auto choice =
      api::select_swapchain_format(mode, [&](api::SwapchainColorSpace space, api::TextureFormat format) {
        return lookup(supported, space, format).has_value();
      });
  if (!choice) return std::nullopt;
  return lookup(supported, choice->color_space, choice->format);
}

std::optional<SurfaceFormatChoice> find_fallback_surface_format(api::SwapchainColorSpace space,
                                                                std::span<const api::TextureFormat> candidates,
                                                                const SupportedSurfaceFormats& supported) {
  // Candidates are tried in the caller's order, so the first supported one wins, and an empty list
  // gives no result.
  for (const api::TextureFormat format : candidates) {
    if (auto found = lookup(supported, space, format)) return found;
  }
  return std::nullopt;
}

SwapchainShape swapchain_shape(const VkSurfaceCapabilitiesKHR& capabilities, std::uint32_t width, std::uint32_t height,
                               bool premultiplied_alpha) {
  SwapchainShape shape;
  // The count is raised only if the surface demands more images; otherwise shape.image_count keeps
  // its default.
  if (capabilities.minImageCount > kSwapchainImageCount) {
    TAVIK_WARN(kSwapchainLogTarget, "Surface requires {} images which is more than our max latency {}",
               capabilities.minImageCount, kSwapchainImageCount);
    shape.image_count = capabilities.minImageCount;
  }
  // A maximum of 0 means the surface sets no limit.
  if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < kSwapchainImageCount) {
    TAVIK_PANIC("Surface only supports at most {} out of {} requested images", capabilities.maxImageCount,
                kSwapchainImageCount);
  }
  constexpr std::uint32_t kUndefinedSize = std::numeric_limits<std::uint32_t>::max();
  // Vulkan reports 0xFFFFFFFF in both dimensions when the swapchain decides the size. Otherwise
  // the surface's extent is used and the requested size ignored: a surface at 1920x1080 yields
  // that even for a request of 1280x720.
  const bool size_left_to_us =
      capabilities.currentExtent.width == kUndefinedSize && capabilities.currentExtent.height == kUndefinedSize;
  shape.extent = size_left_to_us ? VkExtent2D{width, height} : capabilities.currentExtent;
  // Identity is preferred when supported; otherwise matching the current transform means that
  // presentation adds no further rotation.
  shape.transform = (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) != 0
                        ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                        : capabilities.currentTransform;
  const VkCompositeAlphaFlagBitsKHR wanted =
      premultiplied_alpha ? VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  // If the surface lacks the wanted alpha mode, the window is composited as opaque.
  shape.composite_alpha =
      (capabilities.supportedCompositeAlpha & wanted) != 0 ? wanted : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  return shape;
}

// FIFO is the one mode Vulkan requires for presentable surfaces, so it serves as the fallback,
// also for an empty list. Mailbox replaces a waiting image with the newer one without tearing.
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> modes) {
  return std::ranges::find(modes, VK_PRESENT_MODE_MAILBOX_KHR) != modes.end() ? VK_PRESENT_MODE_MAILBOX_KHR
                                                                              : VK_PRESENT_MODE_FIFO_KHR;
}

}  // namespace tavik_render_backend_vulkan
