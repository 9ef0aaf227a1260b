#pragma once
// The render loop's one output surface: an SDL window (X11) or no window at all
// (headless rendering into a surface-less swapchain, a headless surface or a
// display). It answers its drawable size and creates the swapchain for it.
// Lives on the window thread; the SDL window is destroyed with it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_loop/swapchain.hpp"

struct SDL_Window;

namespace tavik_render_loop {

inline constexpr std::string_view kWindowLogTarget = "tavik_render_loop::v2::window";

// fce218bbc3bd1838, retail 2560 x 1440: the default surface size.
extern constinit const tavik_feature_toggles::FeatureToggle<std::array<std::uint32_t, 2>> kDefaultSurfaceSize;

// The size of a default window on a display whose usable area (without
// panels and docks) is `usable_width` × `usable_height`: the requested size
// when it fits, else the largest size of the same aspect ratio that does (at
// least 1 × 1). A usable area of zero leaves the request as it is.
std::pair<std::uint32_t, std::uint32_t> fit_window_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t usable_width, std::uint32_t usable_height);

// How headless rendering presents: nowhere (three textures), to a display, or
// to a headless surface.
enum class PresentPlatform : std::uint8_t { None = 0, VulkanKhrDisplay = 1, VulkanExtHeadlessSurface = 2 };

class RenderLoopWindow {
 public:
  // Takes ownership of the SDL window.
  static std::unique_ptr<RenderLoopWindow> cross_platform(SDL_Window* window, std::uint8_t swapchain_mode,
                                                          bool swapchain_flag);
  static std::unique_ptr<RenderLoopWindow> headless(std::uint32_t width, std::uint32_t height,
                                                    std::uint8_t swapchain_mode, PresentPlatform platform);
  ~RenderLoopWindow();
  RenderLoopWindow(const RenderLoopWindow&) = delete;
  RenderLoopWindow& operator=(const RenderLoopWindow&) = delete;

  bool is_cross_platform() const { return sdl_window_ != nullptr; }
  // The SDL window id; 0 for headless windows.
  std::uint32_t id() const;
  SDL_Window* sdl_window() const { return sdl_window_; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const;
  std::uint8_t swapchain_mode() const { return swapchain_mode_; }
  bool swapchain_flag() const { return swapchain_flag_; }

  // Logs "Created swapchain with size {w}×{h}". A headless window takes the
  // size of the swapchain made (a display decides its own).
  RenderLoopSwapchain create_swapchain(tavik_render_backend_api::Device& device, const QueueHandle& queue,
                                       SwapchainCreateDesc& made_desc);

 private:
  RenderLoopWindow() = default;

  SDL_Window* sdl_window_ = nullptr;
  mutable std::shared_mutex size_lock_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t swapchain_mode_ = 0;
  bool swapchain_flag_ = false;
  PresentPlatform platform_ = PresentPlatform::None;
};

}  // namespace tavik_render_loop
