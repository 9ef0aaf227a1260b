/*
 * Holds the window behind the render loop, either an SDL window it owns or, with sdl_window_ null,
 * just a size for headless rendering. That pointer selects the path in inner_size and
 * create_swapchain. Creating a swapchain reads the current size, picks the back end's surface
 * kind, and writes the size really obtained back to the caller.
 */
#include "tavik_render_loop/window.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
// Xlib defines `None`, which is also a presentation platform here.
#undef None

#include <algorithm>
#include <mutex>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_render_backend_api/window_handles.hpp"

namespace tavik_render_loop {

namespace api = tavik_render_backend_api;

TAVIK_FEATURE_TOGGLE(kDefaultSurfaceSize, "fce218bbc3bd1838", 2560U, 1440U);

// Only ever shrinks, keeping the shape: 2560 by 1440 in a usable 1280 by 800 gives scales 0.5 and
// 0.56, and the smaller one makes 1280 by 720. A usable side of 0 counts as unknown and leaves the
// size alone.
std::pair<std::uint32_t, std::uint32_t> fit_window_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t usable_width, std::uint32_t usable_height) {
  if (usable_width == 0 || usable_height == 0 || (width <= usable_width && height <= usable_height)) {
    return {width, height};
  }
  const double scale = std::min(static_cast<double>(usable_width) / width, static_cast<double>(usable_height) / height);
  const auto side = [scale](std::uint32_t size) {
    // The cast rounds down, so a very thin window could reach 0; the floor of 1 keeps both sides
    // valid.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<double>(size) * scale));
  };
  return {side(width), side(height)};
}

namespace {

// The X11 handles of an SDL window, asked for when the back end makes its surface.
class SdlWindowHandles final : public api::DisplayHandleSource, public api::WindowHandleSource {
 public:
  explicit SdlWindowHandles(SDL_Window* window) : window_(window) {}
  std::expected<api::RawDisplayHandle, std::string> display_handle() const override {
    auto info = wm_info();
    if (!info) return std::unexpected(info.error());
    return api::RawDisplayHandle{api::X11Connection::Xlib, info->info.x11.display, 0};
  }
  std::expected<api::RawWindowHandle, std::string> window_handle() const override {
    auto info = wm_info();
    if (!info) return std::unexpected(info.error());
    return api::RawWindowHandle{static_cast<std::uint64_t>(info->info.x11.window), 0};
  }

 private:
  std::expected<SDL_SysWMinfo, std::string> wm_info() const {
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to learn its layout, so it must be filled in before
    // the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) return std::unexpected(std::string(SDL_GetError()));
    // The handles sit in a union, so the x11 member may be read only after this check. Under
    // Wayland, for example, the caller gets this error instead.
    if (info.subsystem != SDL_SYSWM_X11) return std::unexpected(std::string("the window is not an X11 window"));
    return info;
  }
  // Borrowed, not owned: the window must outlive this object.
  SDL_Window* window_;
};

}  // namespace

// Takes ownership of the SDL window. The stored width and height stay unused here, as inner_size
// asks SDL each time.
std::unique_ptr<RenderLoopWindow> RenderLoopWindow::cross_platform(SDL_Window* window, std::uint8_t swapchain_mode,
                                                                   bool swapchain_flag) {
  std::unique_ptr<RenderLoopWindow> result(new RenderLoopWindow());
  result->sdl_window_ = window;
  result->swapchain_mode_ = swapchain_mode;
  result->swapchain_flag_ = swapchain_flag;
  return result;
}

// A size of 0 by 0 is valid for a display platform, where create_swapchain later fills in the real
// one.
std::unique_ptr<RenderLoopWindow> RenderLoopWindow::headless(std::uint32_t width, std::uint32_t height,
                                                             std::uint8_t swapchain_mode, PresentPlatform platform) {
  std::unique_ptr<RenderLoopWindow> result(new RenderLoopWindow());
  result->width_ = width;
  result->height_ = height;
  result->swapchain_mode_ = swapchain_mode;
  result->platform_ = platform;
  return result;
}

RenderLoopWindow::~RenderLoopWindow() {
  if (sdl_window_ != nullptr) SDL_DestroyWindow(sdl_window_);
}

// SDL gives no window the id 0, so a headless window cannot match a window event's id.
std::uint32_t RenderLoopWindow::id() const { return sdl_window_ != nullptr ? SDL_GetWindowID(sdl_window_) : 0; }

std::pair<std::uint32_t, std::uint32_t> RenderLoopWindow::inner_size() const {
  if (sdl_window_ != nullptr) {
    int width = 0;
    int height = 0;
    // Pixels, not window coordinates: on a high-DPI display at scale 2, a 1280 by 720 window gives
    // 2560 by 1440. Negative values are clamped because the unsigned cast would wrap them to huge
    // sizes.
    SDL_GetWindowSizeInPixels(sdl_window_, &width, &height);
    return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
  }
  std::shared_lock lock(size_lock_);
  return {width_, height_};
}

RenderLoopSwapchain RenderLoopWindow::create_swapchain(api::Device& device, const QueueHandle& queue,
                                                       SwapchainCreateDesc& made_desc) {
  const auto [width, height] = inner_size();
  // This holds the size asked for; it is overwritten below with the size obtained, which the
  // caller records and sends to the render thread.
  made_desc = SwapchainCreateDesc{width, height, swapchain_mode_, swapchain_flag_};
  RenderLoopSwapchain swapchain;
  if (sdl_window_ != nullptr) {
    // One object serves as both display and window source, and it lives only until the swapchain
    // has been created.
    const SdlWindowHandles handles(sdl_window_);
    swapchain = RenderLoopSwapchain::from_device(
        device.create_swapchain(handles, handles, queue, backend_swapchain_desc(made_desc)));
  } else {
    switch (platform_) {
      case PresentPlatform::VulkanExtHeadlessSurface:
        swapchain = RenderLoopSwapchain::from_device(
            device.create_headless_swapchain(queue, backend_swapchain_desc(made_desc)));
        break;
      case PresentPlatform::VulkanKhrDisplay:
        swapchain =
            RenderLoopSwapchain::from_device(device.create_display_swapchain(queue, backend_swapchain_desc(made_desc)));
        break;
      case PresentPlatform::None: swapchain = RenderLoopSwapchain::make_textures(device, width, height); break;
    }
    const auto [made_width, made_height] = swapchain.size();
    // The lock covers just the two writes, so inner_size sees a matching pair and never waits for
    // the device to finish creating.
    std::unique_lock lock(size_lock_);
    width_ = made_width;
    height_ = made_height;
  }
  const auto [made_width, made_height] = swapchain.size();
  made_desc.width = made_width;
  made_desc.height = made_height;
  TAVIK_INFO(kWindowLogTarget, "Created swapchain with size {}\u00d7{}", made_width, made_height);
  return swapchain;
}

}  // namespace tavik_render_loop
