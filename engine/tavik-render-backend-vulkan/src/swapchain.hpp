#pragma once
// The Vulkan `Swapchain`: a surface (an X11 window's, a display plane's or a
// headless one), the `VkSwapchainKHR` made on it with the format, image count,
// extent and present mode of surface_formats.hpp, its images wrapped as
// back-buffer textures, and presentation with optional display timing. Owned
// uniquely; resizing builds a new swapchain that takes the old one's surface
// over. Dropping it waits for the present queue to go idle first. Acquire and
// present run on the render thread; the timing records have their own lock,
// taken after the queue's.

#include <tavik_render_backend_api/profiling.hpp>
#include <tavik_render_backend_api/swapchain.hpp>
#include <tavik_render_backend_api/window_handles.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "queue.hpp"
#include "resource_context.hpp"
#include "texture.hpp"
#include "vulkan_instance.hpp"

namespace tavik_render_backend_vulkan {

inline constexpr std::size_t kPresentationTimingRing = 256;

// What a swapchain needs of its device.
struct SwapchainContext {
  std::shared_ptr<const VulkanInstance> instance;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  std::uint32_t queue_family_index = 0;
  ResourceContext resources;  // its device table also holds the swapchain entry points
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler;
  bool display_timing = false;  // VK_GOOGLE_display_timing enabled
};

class Swapchain;

// Where a new swapchain's surface comes from.
struct SurfaceSource {
  VkSurfaceKHR ready = VK_NULL_HANDLE;  // made beforehand (headless, display plane)
  Swapchain* replaced = nullptr;        // take this swapchain's surface over
};

// The timing of one finished present, as VK_GOOGLE_display_timing reports it.
struct PastPresentation {
  std::uint64_t actual_present_time = 0;
  std::uint64_t earliest_present_time = 0;
  std::uint64_t present_margin = 0;
  std::uint32_t present_id = 0;
};

// What display timing remembers between presents: present ids, the desired
// time of the next present, the profiler-clock offsets of recent presents and
// the finished presents not yet taken. Both rings keep their newest 256
// entries. Ids and the desired time are atomics; the rings share one lock.
class PresentationTimings {
 public:
  std::uint32_t take_present_id() { return next_present_id_.fetch_add(1); }
  std::uint32_t next_present_id() const { return next_present_id_.load(); }
  void set_desired_present_time(std::uint64_t time_ns) { desired_present_time_.store(time_ns); }
  // The desired time applies to one present only.
  std::uint64_t take_desired_present_time() { return desired_present_time_.exchange(0); }
  // `offset` = profiler clock minus the GPU's calibrated clock when `present_id` was presented.
  void record_clock_offset(std::uint64_t offset, std::uint32_t present_id);
  // Enters each finished present into the ring; those with a known clock
  // offset also come back as completed presents on the profiler clock, and go
  // to the profiler's display stream.
  std::vector<api::profiling::PresentTiming> record_past_presentations(
      std::span<const VkPastPresentationTimingGOOGLE> records);
  // Every finished present not yet taken, oldest first.
  std::vector<PastPresentation> take_past_presentations();

 private:
  std::atomic<std::uint64_t> desired_present_time_{0};
  std::atomic<std::uint32_t> next_present_id_{1};
  std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::uint32_t>> clock_offsets_;  // (offset, present id); guarded by mutex_
  std::deque<PastPresentation> past_presentations_;                    // guarded by mutex_
  api::profiling::DisplayTimingState completed_presents_;              // guarded by mutex_
};

class Swapchain final : public api::Swapchain {
 public:
  static std::unique_ptr<Swapchain> create(const SwapchainContext& context, SurfaceSource source,
                                           const api::SwapchainCreateDesc& desc,
                                           std::shared_ptr<api::Queue> present_queue,
                                           std::unique_ptr<Swapchain> replaced_owner = nullptr);
  // A surface for an X11 window; "Display handle" or "Window handle" when a source fails.
  static VkSurfaceKHR create_window_surface(const SwapchainContext& context, const api::DisplayHandleSource& display,
                                            const api::WindowHandleSource& window);
  static VkSurfaceKHR create_headless_surface(const SwapchainContext& context);
  // The first display's native mode on the first plane that can show it; sets `extent`.
  static VkSurfaceKHR create_display_surface(const SwapchainContext& context, VkExtent2D& extent);

  ~Swapchain() override;
  Swapchain(const Swapchain&) = delete;
  Swapchain& operator=(const Swapchain&) = delete;

  std::string debug_text() const override;
  std::optional<std::uint32_t> acquire_next_image(api::SwapchainSync& sync) override;
  std::shared_ptr<api::Texture> back_buffer(std::uint32_t image_index) const override;
  bool present(const std::shared_ptr<api::Queue>& queue, std::uint32_t image_index, api::SwapchainSync& sync) override;
  std::uint64_t image_count() const override { return images_.size(); }
  api::SwapchainExtent size() const override { return {extent_.width, extent_.height}; }
  std::pair<api::SwapchainColorSpace, bool> color_space() const override { return {color_space_, hdr_}; }
  std::optional<std::uint64_t> refresh_duration() const override;
  std::vector<api::PresentTiming> take_present_timings() override;
  // The id the next present will carry; none without display timing.
  std::optional<std::uint64_t> last_present_id() const override;
  void set_desired_present_time(std::uint64_t time_ns) override;

  VkSwapchainKHR handle() const { return swapchain_; }
  VkSurfaceKHR surface() const { return surface_.value_or(VK_NULL_HANDLE); }
  VkFormat vk_format() const { return vk_format_; }
  VkPresentModeKHR present_mode() const { return present_mode_; }
  const std::shared_ptr<api::Queue>& present_queue() const { return present_queue_; }
  std::uint32_t composite_alpha() const { return composite_alpha_; }
  // What it was created with; a resize keeps all but the size.
  const api::SwapchainCreateDesc& desc() const { return desc_; }

 private:
  Swapchain() = default;
  void collect_past_presentations();

  std::vector<std::shared_ptr<Texture>> images_;
  api::SwapchainColorSpace color_space_ = api::SwapchainColorSpace::Srgb;
  bool hdr_ = false;
  std::shared_ptr<api::Queue> present_queue_;
  std::shared_ptr<const DeviceFunctions> device_;
  std::shared_ptr<const VulkanInstance> instance_;  // outlives the surface
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  std::optional<VkSurfaceKHR> surface_;
  VkExtent2D extent_{};
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkFormat vk_format_ = VK_FORMAT_UNDEFINED;
  VkPresentModeKHR present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
  std::uint32_t composite_alpha_ = 0;
  bool display_timing_ = false;
  api::SwapchainCreateDesc desc_;
  PresentationTimings timings_;
};

}  // namespace tavik_render_backend_vulkan
