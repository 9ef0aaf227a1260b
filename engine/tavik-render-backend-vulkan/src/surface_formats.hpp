#pragma once
// The choices a swapchain makes from what its surface reports: the
// (colour space, format) pair from a fixed preference order, the image count,
// extent, transform, compositing alpha and present mode. Pure functions of the
// surface's answers, so every rule can be checked without a window; used by
// swapchain creation. Stateless and callable from any thread.

#include <tavik_render_backend_api/swapchain.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include "format_mapping.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

// The swapchain images we want: one per frame in flight.
inline constexpr std::uint32_t kSwapchainImageCount = 3;

// The Vulkan colour space of each output colour space, and whether it is HDR.
VkColorSpaceKHR vk_color_space(api::SwapchainColorSpace space);
bool is_hdr(api::SwapchainColorSpace space);
// "Srgb", "DisplayP3" or "Hdr10".
std::string_view color_space_name(api::SwapchainColorSpace space);

// A surface format the back end can present to, keyed as the searches look it up.
struct SurfaceFormatKey {
  api::SwapchainColorSpace color_space = api::SwapchainColorSpace::Srgb;
  api::TextureFormat format = api::TextureFormat::R8g8b8a8Unorm;
  bool hdr = false;
  // Texture formats have no order of their own; their Vulkan values do.
  friend bool operator<(const SurfaceFormatKey& a, const SurfaceFormatKey& b) {
    return std::tuple(a.color_space, to_vk_format(a.format), a.hdr) <
           std::tuple(b.color_space, to_vk_format(b.format), b.hdr);
  }
  friend bool operator==(const SurfaceFormatKey&, const SurfaceFormatKey&) = default;
};
using SupportedSurfaceFormats = std::map<SurfaceFormatKey, VkSurfaceFormatKHR>;

// The reported formats whose format and colour space both have a counterpart;
// the rest are ignored.
SupportedSurfaceFormats supported_surface_formats(std::span<const VkSurfaceFormatKHR> reported);

struct SurfaceFormatChoice {
  SurfaceFormatKey key;
  VkSurfaceFormatKHR surface_format{};
};

// The first supported pair in the preference order of `mode`: colour spaces
// outside, their candidate formats inside.
std::optional<SurfaceFormatChoice> find_preferred_surface_format(api::SwapchainFormatMode mode,
                                                                 const SupportedSurfaceFormats& supported);
// The first of `candidates` supported for one fixed colour space.
std::optional<SurfaceFormatChoice> find_fallback_surface_format(api::SwapchainColorSpace space,
                                                                std::span<const api::TextureFormat> candidates,
                                                                const SupportedSurfaceFormats& supported);

struct SwapchainShape {
  std::uint32_t image_count = kSwapchainImageCount;
  VkExtent2D extent{};
  VkSurfaceTransformFlagBitsKHR transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  VkCompositeAlphaFlagBitsKHR composite_alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
};

// Ends the program when the surface allows fewer images than frames in flight;
// warns when it requires more.
SwapchainShape swapchain_shape(const VkSurfaceCapabilitiesKHR& capabilities, std::uint32_t width, std::uint32_t height,
                               bool premultiplied_alpha);

// Mailbox when offered (no tearing, no waiting), else FIFO, which every surface has.
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> modes);

}  // namespace tavik_render_backend_vulkan
