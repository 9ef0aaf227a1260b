#pragma once
// Presentation to an X11 window. vkd3d has no DXGI, so the swapchain is a
// Vulkan swapchain on the device's own Vulkan objects: its images are wrapped
// as ID3D12Resources (resting in the PRESENT state, which vkd3d keeps in the
// present layout), acquired with a CPU-waited Vulkan fence, and presented on
// the Vulkan queue under the direct queue once the direct queue's fence shows
// the frame's work done. `SwapchainSync` paces frames: its fence is signalled
// by every submission that carries it and each frame slot keeps the value.
// A swapchain has one owner (the window thread); the sync object is shared.

#include <tavik_render_backend_api/swapchain.hpp>
#include <tavik_render_backend_api/window_handles.hpp>

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fence.hpp"
#include "native.hpp"

namespace tavik_render_backend_dx12 {

class Queue;
class Texture;

class SwapchainSync final : public api::SwapchainSync {
 public:
  explicit SwapchainSync(std::shared_ptr<Fence> fence) : fence_(std::move(fence)) {}

  std::string debug_text() const override;
  void advance() override { counter_.advance(); }
  bool is_slot_free() const override;
  api::FrameSlot frame_slot() const override { return counter_.frame_slot(); }

  // Signals the fence on the queue for the current frame and keeps the value in its slot.
  void signal(ID3D12CommandQueue* queue);

 private:
  std::shared_ptr<Fence> fence_;
  api::FrameCounter counter_;
  std::array<std::atomic<std::uint64_t>, api::MAX_FRAME_LATENCY> slot_values_{};
};

// The swapchain's format and colour space: the first candidate of the format
// mode (`select_swapchain_format`) that the surface lists, Display P3 passed
// over; none when the surface lists no candidate.
struct SurfaceFormatChoice {
  api::SwapchainFormatChoice choice;
  VkSurfaceFormatKHR surface_format;
};
std::optional<SurfaceFormatChoice> choose_surface_format(api::SwapchainFormatMode mode,
                                                         std::span<const VkSurfaceFormatKHR> surface_formats);

class Swapchain final : public api::Swapchain {
 public:
  struct WindowTarget {
    api::RawDisplayHandle display;
    api::RawWindowHandle window;
  };
  // Null (after an error log) when the window cannot be presented to. Without
  // a window the surface is a headless one (VK_EXT_headless_surface) of the
  // requested size, whose presents show nothing.
  static std::unique_ptr<Swapchain> create(ID3D12Device* device, std::shared_ptr<Queue> queue, VkInstance instance,
                                           const std::optional<WindowTarget>& window,
                                           const api::SwapchainCreateDesc& desc);
  // The same window at a new size: the old swapchain is released first (after
  // the queue is idle), then one is made as `create` does.
  static std::unique_ptr<Swapchain> resize(std::unique_ptr<Swapchain> swapchain, std::uint32_t width,
                                           std::uint32_t height);
  ~Swapchain() override;

  std::string debug_text() const override;
  std::optional<std::uint32_t> acquire_next_image(api::SwapchainSync& sync) override;
  std::shared_ptr<api::Texture> back_buffer(std::uint32_t image_index) const override;
  bool present(const std::shared_ptr<api::Queue>& queue, std::uint32_t image_index, api::SwapchainSync& sync) override;
  std::uint64_t image_count() const override { return back_buffers_.size(); }
  api::SwapchainExtent size() const override { return extent_; }
  std::pair<api::SwapchainColorSpace, bool> color_space() const override {
    return {color_space_, color_space_ == api::SwapchainColorSpace::Hdr10};
  }
  std::optional<std::uint64_t> refresh_duration() const override { return std::nullopt; }
  std::vector<api::PresentTiming> take_present_timings() override { return {}; }
  std::optional<std::uint64_t> last_present_id() const override { return std::nullopt; }
  void set_desired_present_time(std::uint64_t) override { log_unsupported("timed presentation"); }

 private:
  Swapchain() = default;
  void release();

  // What `resize` makes the next swapchain from; the window outlives both.
  ComPtr<ID3D12Device> device_;
  std::optional<WindowTarget> window_;
  api::SwapchainCreateDesc desc_;

  std::shared_ptr<Queue> queue_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDevice vk_device_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkFence acquired_ = VK_NULL_HANDLE;
  api::SwapchainExtent extent_;
  api::SwapchainColorSpace color_space_ = api::SwapchainColorSpace::Srgb;
  std::vector<std::shared_ptr<Texture>> back_buffers_;
};

}  // namespace tavik_render_backend_dx12
