#pragma once
// The swapchain the render thread renders into: a back-end swapchain of a
// window or surface, or (headless rendering with no presentation) three plain
// textures rotated without any back-end call. Created on the window thread,
// then moved to and used by the render thread alone.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/swapchain.hpp"
#include "tavik_render_loop/swapchain_protocol.hpp"

namespace tavik_render_loop {

inline constexpr std::string_view kSwapchainLogTarget = "tavik_render_loop::v2::swapchain";

// The back end's format rule for a window description's `swapchain_mode`.
tavik_render_backend_api::SwapchainCreateDesc backend_swapchain_desc(const SwapchainCreateDesc& desc);

class RenderLoopSwapchain {
 public:
  static RenderLoopSwapchain from_device(std::unique_ptr<tavik_render_backend_api::Swapchain> swapchain);
  // Three "swapchain texture {n}" render targets of the size.
  static RenderLoopSwapchain make_textures(tavik_render_backend_api::Device& device, std::uint32_t width,
                                           std::uint32_t height);

  bool is_headless() const { return device_swapchain_ == nullptr; }
  std::shared_ptr<tavik_render_backend_api::Texture> back_buffer(std::uint32_t index) const;
  // Empty when the swapchain is out of date.
  std::optional<std::uint32_t> acquire_next_image(tavik_render_backend_api::SwapchainSync& sync);
  // True when the swapchain must be recreated.
  bool present(const QueueHandle& queue, std::uint32_t index, tavik_render_backend_api::SwapchainSync& sync);
  std::uint32_t back_buffer_count() const;
  std::pair<std::uint32_t, std::uint32_t> size() const;
  // The back-end swapchain, absent for the texture swapchain.
  tavik_render_backend_api::Swapchain* device_swapchain() const { return device_swapchain_.get(); }

  // Recreates at the size; the texture swapchain keeps its textures and index
  // when the size is unchanged.
  void resize(tavik_render_backend_api::Device& device, std::uint32_t width, std::uint32_t height);

 private:
  std::unique_ptr<tavik_render_backend_api::Swapchain> device_swapchain_;
  std::array<std::shared_ptr<tavik_render_backend_api::Texture>, 3> textures_;
  std::uint32_t index_ = 0;
};

}  // namespace tavik_render_loop
