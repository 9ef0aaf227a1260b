/*
 * Turns a Vulkan surface into a presentable swapchain, then cycles its images through acquire and
 * present and gathers timing of finished presents. A surface is made first, or taken from the
 * swapchain being replaced, and create() asks it for formats, limits and modes before building
 * anything on it. Each frame acquires an image index under the current frame slot, renders to the
 * texture at that index, and presents with the same slot's semaphore. With display timing on, a
 * present also feeds PresentationTimings, which pairs driver records with clock offsets by present
 * id. Teardown runs in reverse: queue idle, textures, swapchain, then the surface if still owned.
 */
#include "swapchain.hpp"

#include <fmt/format.h>
#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/profiler.hpp>

#include <algorithm>
#include <functional>

#include "surface_formats.hpp"
#include "swapchain_sync.hpp"
#include "vk_result.hpp"
#include "x11_surface.hpp"

namespace tavik_render_backend_vulkan {
namespace {

constexpr std::string_view kSwapchainTarget = "tavik_render_backend_vulkan::swapchain";

// Count, then data, again while the answer is VK_INCOMPLETE; other errors are fatal.
template <typename T>
std::vector<T> enumerate(std::string_view what, const std::function<VkResult(std::uint32_t*, T*)>& call) {
  // The list can grow between the two calls: if the first reports 2 entries and a third appears,
  // the second answers VK_INCOMPLETE and the whole query starts over with a fresh count.
  while (true) {
    std::uint32_t count = 0;
    if (const VkResult result = call(&count, nullptr); result != VK_SUCCESS) vulkan_call_failed(what, result);
    std::vector<T> items(count);
    const VkResult result = call(&count, items.data());
    if (result == VK_INCOMPLETE) continue;
    if (result != VK_SUCCESS) vulkan_call_failed(what, result);
    // The second call writes back how many entries it filled. If 5 were announced and 4 written,
    // this drops the fifth, which would otherwise reach the caller as a zeroed element.
    items.resize(count);
    return items;
  }
}

// Serves only the log line in create(); a format outside these three still gets a readable text
// instead of failing.
std::string_view format_name(api::TextureFormat format) {
  if (format == api::TextureFormat::R8g8b8a8Unorm) return "R8g8b8a8Unorm";
  if (format == api::TextureFormat::B8g8r8a8Unorm) return "B8g8r8a8Unorm";
  if (format == api::TextureFormat::R10g10b10a2Unorm) return "R10g10b10a2Unorm";
  return "another format";
}

// Drops the oldest entry before adding, so a ring holding 256 goes to 255 and back to 256 and
// never exceeds the limit. It takes no lock itself: callers hold the mutex that guards the ring.
void append_bounded(auto& ring, auto value) {
  if (ring.size() >= kPresentationTimingRing) ring.pop_front();
  ring.push_back(std::move(value));
}

}  // namespace

// Both handles are fetched before any Vulkan call, and a source that yields none ends the program.
// The returned surface belongs to the caller until it is passed to create() as
// SurfaceSource::ready, after which the swapchain destroys it.
VkSurfaceKHR Swapchain::create_window_surface(const SwapchainContext& context, const api::DisplayHandleSource& display,
                                              const api::WindowHandleSource& window) {
  const auto display_handle = display.display_handle();
  if (!display_handle) tavik_panic("Display handle");
  const auto window_handle = window.window_handle();
  if (!window_handle) tavik_panic("Window handle");
  const X11SurfaceFunctions functions =
      load_x11_surface_functions(context.instance->get_instance_proc_addr(), context.instance->functions().instance);
  return create_x11_surface(functions, *display_handle, *window_handle);
}

// Makes a surface with no window or display behind it. As with the other surface makers, nothing
// here keeps the handle, so the caller must hand it on to create().
VkSurfaceKHR Swapchain::create_headless_surface(const SwapchainContext& context) {
  const VkHeadlessSurfaceCreateInfoEXT info{
      .sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT, .pNext = nullptr, .flags = 0};
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  const VkResult result = context.instance->headless_surface_functions().vkCreateHeadlessSurfaceEXT(
      context.instance->functions().instance, &info, nullptr, &surface);
  if (result != VK_SUCCESS) vulkan_call_failed("vkCreateHeadlessSurfaceEXT", result);
  return surface;
}

// Narrows down in a fixed order, as each query needs the previous answer: display, a plane that
// reaches it, a mode at native resolution, then the alpha modes of that mode and plane. Finding
// nothing at any step ends the program.
VkSurfaceKHR Swapchain::create_display_surface(const SwapchainContext& context, VkExtent2D& extent) {
  const DisplayFunctions& vk = context.instance->display_functions();
  const VkPhysicalDevice gpu = context.physical_device;
  const auto displays = enumerate<VkDisplayPropertiesKHR>(
      "vkGetPhysicalDeviceDisplayPropertiesKHR", [&](std::uint32_t* n, VkDisplayPropertiesKHR* p) {
        return vk.vkGetPhysicalDeviceDisplayPropertiesKHR(gpu, n, p);
      });
  if (displays.empty()) tavik_panic("No display found");
  // A reference into the local list, which therefore has to stay alive until the surface is
  // created.
  const VkDisplayPropertiesKHR& display = displays.front();
  // Vulkan allows a display to have no name and reports null then, which must not reach the
  // formatter as a string.
  TAVIK_TRACE(kSwapchainTarget, "Selecting display {}", display.displayName ? display.displayName : "");
  // Only the number of planes is used from this list; planes are addressed by their index in it.
  const auto planes = enumerate<VkDisplayPlanePropertiesKHR>(
      "vkGetPhysicalDeviceDisplayPlanePropertiesKHR", [&](std::uint32_t* n, VkDisplayPlanePropertiesKHR* p) {
        return vk.vkGetPhysicalDeviceDisplayPlanePropertiesKHR(gpu, n, p);
      });
  std::optional<std::uint32_t> plane_index;
  // Stops at the first match. If plane 0 lists no displays and plane 1 lists the chosen one,
  // plane_index becomes 1 and plane 2 is not queried.
  for (std::uint32_t plane = 0; plane < planes.size() && !plane_index; ++plane) {
    const auto supported = enumerate<VkDisplayKHR>(
        "vkGetDisplayPlaneSupportedDisplaysKHR",
        [&](std::uint32_t* n, VkDisplayKHR* p) { return vk.vkGetDisplayPlaneSupportedDisplaysKHR(gpu, plane, n, p); });
    TAVIK_TRACE(kSwapchainTarget, "Plane {} is supported on {} display(s)", plane, supported.size());
    if (std::ranges::find(supported, display.display) != supported.end()) plane_index = plane;
  }
  if (!plane_index) tavik_panic("No plane available for display properties");
  TAVIK_TRACE(kSwapchainTarget, "Selecting plane {}", *plane_index);
  const auto modes = enumerate<VkDisplayModePropertiesKHR>(
      "vkGetDisplayModePropertiesKHR", [&](std::uint32_t* n, VkDisplayModePropertiesKHR* p) {
        return vk.vkGetDisplayModePropertiesKHR(gpu, display.display, n, p);
      });
  // Points into the modes list; null means no candidate has matched the native resolution yet.
  const VkDisplayModePropertiesKHR* mode = nullptr;
  for (const VkDisplayModePropertiesKHR& candidate : modes) {
    // Only modes covering exactly the physical resolution compete, and the highest refresh rate
    // among them wins. On a 3840x2160 panel offering 1920x1080 at 144000 mHz and 3840x2160 at
    // 30000 and 60000 mHz, the first is skipped and the last is chosen.
    const VkExtent2D region = candidate.parameters.visibleRegion;
    if (region.width != display.physicalResolution.width || region.height != display.physicalResolution.height)
      continue;
    // The later of equal refresh rates wins.
    if (mode == nullptr || candidate.parameters.refreshRate >= mode->parameters.refreshRate) mode = &candidate;
  }
  if (mode == nullptr) tavik_panic("No mode found with native resolution");
  // Alpha support is a property of the mode and plane together, so it can only be read once both
  // are settled.
  VkDisplayPlaneCapabilitiesKHR capabilities{};
  if (const VkResult result = vk.vkGetDisplayPlaneCapabilitiesKHR(gpu, mode->displayMode, *plane_index, &capabilities);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkGetDisplayPlaneCapabilitiesKHR", result);
  }
  // Order of preference: opaque first, and the per-pixel modes last because they let the image's
  // alpha channel affect what is shown. If only global and per-pixel are supported, global is
  // taken, and the globalAlpha of 1.0 below keeps the image fully opaque.
  constexpr VkDisplayPlaneAlphaFlagBitsKHR kAlphaOrder[] = {
      VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR, VK_DISPLAY_PLANE_ALPHA_GLOBAL_BIT_KHR,
      VK_DISPLAY_PLANE_ALPHA_PER_PIXEL_BIT_KHR, VK_DISPLAY_PLANE_ALPHA_PER_PIXEL_PREMULTIPLIED_BIT_KHR};
  const auto alpha = std::ranges::find_if(
      kAlphaOrder, [&](VkDisplayPlaneAlphaFlagBitsKHR bit) { return (capabilities.supportedAlpha & bit) != 0; });
  if (alpha == std::end(kAlphaOrder)) tavik_panic("No supported display plane alpha mode");
  // Written only after every selection has succeeded. The caller gets the same size that the
  // surface is created with.
  extent = mode->parameters.visibleRegion;
  const VkDisplaySurfaceCreateInfoKHR info{.sType = VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR,
                                           .pNext = nullptr,
                                           .flags = 0,
                                           .displayMode = mode->displayMode,
                                           .planeIndex = *plane_index,
                                           .planeStackIndex = 0,
                                           .transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
                                           .globalAlpha = 1.0F,
                                           .alphaMode = *alpha,
                                           .imageExtent = extent};
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (const VkResult result =
          vk.vkCreateDisplayPlaneSurfaceKHR(context.instance->functions().instance, &info, nullptr, &surface);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateDisplayPlaneSurfaceKHR", result);
  }
  return surface;
}

// With source.replaced set, the surface moves over from that swapchain and source.ready is
// ignored; otherwise source.ready is used and must be a valid surface. The new object starts with
// fresh timing state, so present ids begin at 1 again and a desired present time still pending on
// the old swapchain is not carried over.
std::unique_ptr<Swapchain> Swapchain::create(const SwapchainContext& context, SurfaceSource source,
                                             const api::SwapchainCreateDesc& desc,
                                             std::shared_ptr<api::Queue> present_queue,
                                             std::unique_ptr<Swapchain> replaced_owner) {
  const SurfaceFunctions& surface_vk = context.instance->surface_functions();
  const DeviceFunctions& vk = *context.resources.device;
  const VkPhysicalDevice gpu = context.physical_device;
  // Stays null for a first swapchain, which Vulkan reads as nothing to replace.
  VkSwapchainKHR old_swapchain = VK_NULL_HANDLE;
  VkSurfaceKHR surface = source.ready;
  if (source.replaced != nullptr) {
    // A swapchain can give its surface away once. A second replacement from the same object would
    // find the optional empty and stops here.
    TAVIK_ASSERT(source.replaced->surface_.has_value(), "assertion failed: replaced swapchain still holds its surface");
    surface = *source.replaced->surface_;
    // Emptying the optional moves ownership: the old destructor then destroys its swapchain but
    // leaves the surface, which the new one is about to use.
    source.replaced->surface_.reset();
    old_swapchain = source.replaced->swapchain_;
  }

  // A queue family that can render may still be unable to present to a given surface, so this is
  // asked per surface. A failed query and a negative answer are treated alike.
  VkBool32 present_supported = VK_FALSE;
  if (surface_vk.vkGetPhysicalDeviceSurfaceSupportKHR(gpu, context.queue_family_index, surface, &present_supported) !=
          VK_SUCCESS ||
      present_supported != VK_TRUE) {
    tavik_panic("get_physical_device_surface_support failed");
  }

  const auto reported = enumerate<VkSurfaceFormatKHR>(
      "vkGetPhysicalDeviceSurfaceFormatsKHR", [&](std::uint32_t* n, VkSurfaceFormatKHR* p) {
        return surface_vk.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, n, p);
      });
  TAVIK_TRACE(kSwapchainTarget, "Supported surface formats: {} entries", reported.size());
  // The choice carries two forms of the format: the key with the back end's own names, used for
  // textures and logs, and the Vulkan pair, used for creation.
  const auto choice = find_preferred_surface_format(desc.format_mode, supported_surface_formats(reported));
  if (!choice) tavik_panic("Unable to find suitable surface format.");
  TAVIK_INFO(kSwapchainTarget, "Creating swapchain with {} {}", color_space_name(choice->key.color_space),
             format_name(choice->key.format));

  // Queried anew for every swapchain, since a window's limits and current size change when it is
  // resized.
  VkSurfaceCapabilitiesKHR capabilities{};
  if (const VkResult result = surface_vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &capabilities);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
  }
  const SwapchainShape shape = swapchain_shape(capabilities, desc.width, desc.height, desc.premultiplied_alpha);
  const auto modes = enumerate<VkPresentModeKHR>(
      "vkGetPhysicalDeviceSurfacePresentModesKHR", [&](std::uint32_t* n, VkPresentModeKHR* p) {
        return surface_vk.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, n, p);
      });

  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Swapchain> swapchain(new Swapchain());
  swapchain->present_mode_ = choose_present_mode(modes);
  // Exclusive sharing means one queue family owns an image at a time, so the family list stays
  // empty. The image count is a minimum; the driver may create more.
  const VkSwapchainCreateInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
      .pNext = nullptr,
      .flags = 0,
      .surface = surface,
      .minImageCount = shape.image_count,
      .imageFormat = choice->surface_format.format,
      .imageColorSpace = choice->surface_format.colorSpace,
      .imageExtent = shape.extent,
      .imageArrayLayers = 1,
      .imageUsage =
          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
      .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .queueFamilyIndexCount = 0,
      .pQueueFamilyIndices = nullptr,
      .preTransform = shape.transform,
      .compositeAlpha = shape.composite_alpha,
      .presentMode = swapchain->present_mode_,
      .clipped = VK_TRUE,
      .oldSwapchain = old_swapchain,
  };
  // Owned from here on, so a failing creation below still releases it.
  swapchain->surface_ = surface;
  // The destructor calls through instance_ and device_, so both must be set before the first call
  // below that can fail.
  swapchain->instance_ = context.instance;
  swapchain->device_ = context.resources.device;
  swapchain->device_removal_handler_ = context.device_removal_handler;
  swapchain->present_queue_ = std::move(present_queue);
  // A surface accepts only one active swapchain, so the replaced handle has to be named as
  // oldSwapchain. Its owner must stay alive until this call returns, which is why replaced_owner
  // is released only afterwards.
  if (const VkResult result = vk.vkCreateSwapchainKHR(vk.device, &info, nullptr, &swapchain->swapchain_);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateSwapchainKHR", result);
  }
  // The old swapchain is retired now; its surface is no longer its own.
  replaced_owner.reset();

  // The real number of images is read back here, and image_count() reports this rather than the
  // requested minimum.
  const auto images = enumerate<VkImage>("vkGetSwapchainImagesKHR", [&](std::uint32_t* n, VkImage* p) {
    return vk.vkGetSwapchainImagesKHR(vk.device, swapchain->swapchain_, n, p);
  });
  api::TextureCreateDesc image_desc;
  image_desc.texture_type = api::TextureType::Type2d;
  image_desc.usage = api::TextureUsage::RENDER_TARGET;
  image_desc.format = choice->key.format;
  image_desc.width = shape.extent.width;
  image_desc.height = shape.extent.height;
  image_desc.depth = 1;
  image_desc.mip_levels = 1;
  // Textures are stored in the driver's order, because an acquired image index is used directly as
  // a position in images_.
  for (std::size_t i = 0; i < images.size(); ++i) {
    swapchain->images_.push_back(Texture::from_swapchain(context.resources, images[i],
                                                         fmt::format("Swapchain present image {}", i), image_desc));
  }
  swapchain->color_space_ = choice->key.color_space;
  swapchain->hdr_ = choice->key.hdr;
  swapchain->extent_ = shape.extent;
  swapchain->vk_format_ = choice->surface_format.format;
  swapchain->composite_alpha_ = shape.composite_alpha;
  // Decides whether present() takes ids and attaches timing data, and whether the timing queries
  // go to the driver at all.
  swapchain->display_timing_ = context.display_timing;
  // Kept as requested, while extent_ holds the size the images were created with, so desc() and
  // size() may differ.
  swapchain->desc_ = desc;
  return swapchain;
}

// Also runs on an object that create() only partly filled, hence the null checks. Presents still
// in the queue may use the images, so the wait comes first. Destroying the swapchain destroys its
// images, so textures handed out by back_buffer() must not be used past this point. Vulkan
// requires the surface to go after the swapchain made on it.
Swapchain::~Swapchain() {
  if (present_queue_ != nullptr) api::downcast<Queue>(*present_queue_).wait_for_idle();
  images_.clear();
  if (swapchain_ != VK_NULL_HANDLE) device_->vkDestroySwapchainKHR(device_->device, swapchain_, nullptr);
  if (surface_) {
    instance_->surface_functions().vkDestroySurfaceKHR(instance_->functions().instance, *surface_, nullptr);
  }
}

std::string Swapchain::debug_text() const {
  return fmt::format("Vulkan Swapchain {}x{} ({} images)", extent_.width, extent_.height, images_.size());
}

// Returns no index when the surface no longer matches the swapchain, which tells the caller to
// build a new one. In that case the sync object records no image.
std::optional<std::uint32_t> Swapchain::acquire_next_image(api::SwapchainSync& sync_object) {
  auto& sync = api::downcast<SwapchainSync>(sync_object);
  // present() reads the frame slot again to pick its semaphore, so the slot must not advance
  // between acquiring an image and presenting it.
  const std::uint64_t slot = sync.frame_slot().slot;
  std::uint32_t image_index = 0;
  // With an unlimited timeout the call blocks until an image is free, so timeout results need no
  // handling.
  const VkResult result = device_->vkAcquireNextImageKHR(device_->device, swapchain_, UINT64_MAX,
                                                         sync.image_semaphore(slot), VK_NULL_HANDLE, &image_index);
  // A suboptimal result still hands over an image and signals the semaphore, so it has to be used
  // like a normal one.
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) {
    sync.set_acquired_image(slot, image_index);
    return image_index;
  }
  if (result == VK_ERROR_OUT_OF_DATE_KHR) return std::nullopt;
  fail_vulkan_call(*device_removal_handler_, result, "acquire_next_image failed: ", RemovalReport::OnlyOnDeviceLost);
}

std::shared_ptr<api::Texture> Swapchain::back_buffer(std::uint32_t image_index) const {
  if (image_index >= images_.size()) tavik_foundation::panic_index_out_of_bounds(image_index, images_.size());
  return images_[image_index];
}

// Returns true only when the swapchain is out of date and must be rebuilt; a suboptimal present
// counts as success and returns false. Other errors go to the device removal handler.
bool Swapchain::present(const std::shared_ptr<api::Queue>& queue_object, std::uint32_t image_index,
                        api::SwapchainSync& sync_object) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::Swapchain::present");
  // Ids start at 1 and are used up only with display timing on; otherwise the 0 here is never
  // sent.
  const std::uint32_t present_id = display_timing_ ? timings_.take_present_id() : 0;
  auto& queue = api::downcast<Queue>(*queue_object);
  auto& sync = api::downcast<SwapchainSync>(sync_object);
  const VkSemaphore wait = sync.present_semaphore(sync.frame_slot().slot);

  // The driver reads these through the pNext chain, so they must live until the present call.
  // times already points at time, whose values are filled in below.
  VkPresentTimeGOOGLE time{};
  VkPresentTimesInfoGOOGLE times{
      .sType = VK_STRUCTURE_TYPE_PRESENT_TIMES_INFO_GOOGLE, .pNext = nullptr, .swapchainCount = 1, .pTimes = &time};
  if (display_timing_) {
    // Taking the desired time resets it to 0, which the extension reads as no earliest time, so
    // the next present is unconstrained unless a new time is set.
    time = {present_id, timings_.take_desired_present_time()};
    if (tavik_profiler::is_recording()) {
      // Without a calibrated GPU timestamp no offset is stored; the present still goes ahead and
      // its record is kept, but it does not come back on the profiler clock.
      if (const std::optional<std::uint64_t> gpu_now = queue.calibrated_timestamp()) {
        timings_.record_clock_offset(static_cast<std::uint64_t>(tavik_profiler::clock_ns()) - *gpu_now, present_id);
      }
    }
  }
  const VkPresentInfoKHR info{.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                              .pNext = display_timing_ ? &times : nullptr,
                              .waitSemaphoreCount = 1,
                              .pWaitSemaphores = &wait,
                              .swapchainCount = 1,
                              .pSwapchains = &swapchain_,
                              .pImageIndices = &image_index,
                              .pResults = nullptr};
  VkResult result = VK_SUCCESS;
  {
    // Vulkan forbids concurrent use of a queue, so submissions from other threads must take this
    // same mutex. The scope ends before error handling and timing collection, neither of which
    // needs the queue.
    std::lock_guard lock(queue.vk_queue()->mutex);
    result = device_->vkQueuePresentKHR(queue.vk_queue()->queue, &info);
  }
  if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR && result != VK_ERROR_OUT_OF_DATE_KHR) {
    fail_vulkan_call(*device_removal_handler_, result, "queue_present failed: ", RemovalReport::OnlyOnDeviceLost);
  }
  // Records describe earlier presents, as the one just queued has usually not reached the screen.
  // Polling after each present keeps the driver's backlog short.
  if (display_timing_) collect_past_presentations();
  return result == VK_ERROR_OUT_OF_DATE_KHR;
}

// A failing query simply returns with nothing recorded, so timing trouble does not affect the
// result of present().
void Swapchain::collect_past_presentations() {
  std::vector<VkPastPresentationTimingGOOGLE> records;
  while (true) {
    std::uint32_t count = 0;
    if (device_->vkGetPastPresentationTimingGOOGLE(device_->device, swapchain_, &count, nullptr) != VK_SUCCESS) return;
    records.resize(count);
    const VkResult result =
        device_->vkGetPastPresentationTimingGOOGLE(device_->device, swapchain_, &count, records.data());
    if (result == VK_INCOMPLETE) continue;
    if (result != VK_SUCCESS) return;
    records.resize(count);
    break;
  }
  // The returned list is not needed here, since the call has already reported it to the profiler.
  timings_.record_past_presentations(records);
}

void PresentationTimings::record_clock_offset(std::uint64_t offset, std::uint32_t present_id) {
  std::lock_guard lock(mutex_);
  append_bounded(clock_offsets_, std::pair{offset, present_id});
}

// Matches records to offsets by present id, relying on both arriving in rising order. With offsets
// for ids 5, 6 and 7, a record for 6 discards 5, uses 6 and leaves 7. A record without an offset,
// for instance one presented while the profiler was not recording, only enters the ring.
std::vector<api::profiling::PresentTiming> PresentationTimings::record_past_presentations(
    std::span<const VkPastPresentationTimingGOOGLE> records) {
  std::lock_guard lock(mutex_);
  std::vector<api::profiling::PresentTiming> completed;
  for (const VkPastPresentationTimingGOOGLE& record : records) {
    while (!clock_offsets_.empty() && clock_offsets_.front().second < record.presentID) clock_offsets_.pop_front();
    // For an offset taken at GPU time 1000 and profiler time 400, the stored value is 2^64 - 600;
    // adding an actual present time of 1100 wraps round to 500.
    if (!clock_offsets_.empty() && clock_offsets_.front().second == record.presentID) {
      // Wrapping arithmetic: the offset may stand for a negative difference.
      completed.push_back(
          {static_cast<std::int64_t>(record.actualPresentTime + clock_offsets_.front().first), record.presentID});
      clock_offsets_.pop_front();
    }
    append_bounded(past_presentations_, PastPresentation{record.actualPresentTime, record.earliestPresentTime,
                                                         record.presentMargin, record.presentID});
  }
  // Called with the lock still held, because it works on completed_presents_.
  api::profiling::report_display_timings(completed_presents_, completed);
  return completed;
}

// Copies and clears under one lock, so a record is handed out once and none added in between is
// lost.
std::vector<PastPresentation> PresentationTimings::take_past_presentations() {
  std::lock_guard lock(mutex_);
  std::vector<PastPresentation> taken(past_presentations_.begin(), past_presentations_.end());
  past_presentations_.clear();
  return taken;
}

// Gives the length of one refresh cycle in nanoseconds, about 16.7 million at 60 Hz, or nothing
// when display timing is off or the driver cannot tell.
std::optional<std::uint64_t> Swapchain::refresh_duration() const {
  if (!display_timing_) return std::nullopt;
  VkRefreshCycleDurationGOOGLE duration{};
  if (device_->vkGetRefreshCycleDurationGOOGLE(device_->device, swapchain_, &duration) != VK_SUCCESS) {
    return std::nullopt;
  }
  return duration.refreshDuration;
}

// Empties the ring, so a second call returns only presents recorded since. Without display timing
// nothing is ever recorded and the list is empty.
std::vector<api::PresentTiming> Swapchain::take_present_timings() {
  std::vector<api::PresentTiming> timings;
  for (const PastPresentation& record : timings_.take_past_presentations()) {
    timings.push_back({record.actual_present_time, record.present_id});
  }
  return timings;
}

// Reads the counter without advancing it: 1 before the first present, 4 after three.
std::optional<std::uint64_t> Swapchain::last_present_id() const {
  if (!display_timing_) return std::nullopt;
  return timings_.next_present_id();
}

// A later call before the next present overwrites the earlier time. Without display timing the
// value is stored but never read.
void Swapchain::set_desired_present_time(std::uint64_t time_ns) { timings_.set_desired_present_time(time_ns); }

}  // namespace tavik_render_backend_vulkan
