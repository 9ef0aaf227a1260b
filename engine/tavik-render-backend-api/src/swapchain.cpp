/*
 * Chooses a swapchain's colour space and texture format by walking ordered preference lists and
 * returning the first pair the caller's predicate accepts. Colour spaces form the outer loop, so a
 * preferred space wins even if a later one supports more formats.
 */
#include "tavik_render_backend_api/swapchain.hpp"

#include <span>

namespace tavik_render_backend_api {
namespace {

// The arrays are static, so the returned spans stay valid after the call.
std::span<const TextureFormat> candidate_formats(SwapchainFormatMode mode, SwapchainColorSpace space) {
  static constexpr TextureFormat kSrgb8Bit[] = {TextureFormat::R8g8b8a8Unorm, TextureFormat::B8g8r8a8Unorm};
  static constexpr TextureFormat kSrgbAutoBitDepth[] = {TextureFormat::R10g10b10a2Unorm, TextureFormat::R8g8b8a8Unorm,
                                                        TextureFormat::B8g8r8a8Unorm};
  static constexpr TextureFormat kWideGamut[] = {TextureFormat::R10g10b10a2Unorm};
  if (space == SwapchainColorSpace::Srgb) {
    return mode == SwapchainFormatMode::ForceSrgb8Bit ? std::span<const TextureFormat>(kSrgb8Bit)
                                                      : std::span<const TextureFormat>(kSrgbAutoBitDepth);
  }
  // Modes other than `Auto` are only offered `Srgb` by `candidate_color_spaces`, so they do not
  // get past this point unless the two functions fall out of step.
  if (mode == SwapchainFormatMode::Auto) return kWideGamut;
  TAVIK_PANIC("internal error: entered unreachable code: swapchain format mode {} with colour space {}",
              std::to_underlying(mode), std::to_underlying(space));
}

std::span<const SwapchainColorSpace> candidate_color_spaces(SwapchainFormatMode mode) {
  static constexpr SwapchainColorSpace kAuto[] = {SwapchainColorSpace::Hdr10, SwapchainColorSpace::DisplayP3,
                                                  SwapchainColorSpace::Srgb};
  static constexpr SwapchainColorSpace kForced[] = {SwapchainColorSpace::Srgb};
  return mode == SwapchainFormatMode::Auto ? std::span<const SwapchainColorSpace>(kAuto)
                                           : std::span<const SwapchainColorSpace>(kForced);
}

}  // namespace

std::optional<SwapchainFormatChoice> select_swapchain_format(
    SwapchainFormatMode mode, const std::function<bool(SwapchainColorSpace, TextureFormat)>& is_supported,
    bool skip_display_p3) {
  for (const SwapchainColorSpace space : candidate_color_spaces(mode)) {
    if (skip_display_p3 && space == SwapchainColorSpace::DisplayP3) continue;
    for (const TextureFormat format : candidate_formats(mode, space)) {
      // In `Auto` mode, if only `Srgb` with `B8g8r8a8Unorm` is supported, the predicate is asked
      // five times: once each for `Hdr10` and `DisplayP3`, then for three `Srgb` formats.
      if (is_supported(space, format)) return SwapchainFormatChoice{space, format};
    }
  }
  // An empty result means every candidate was refused; the caller has to handle it.
  return std::nullopt;
}

}  // namespace tavik_render_backend_api
