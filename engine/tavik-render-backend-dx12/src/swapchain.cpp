// Only this unit sees the xcb surface declarations.
#define VK_USE_PLATFORM_XCB_KHR
#include <vulkan/vulkan.h>

#include "swapchain.hpp"

#include <platform_d3d12/vkd3d_bridge.hpp>
#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>

#include "queue.hpp"
#include "texture.hpp"

namespace tavik_render_backend_dx12 {
namespace {

constexpr std::string_view kSwapchainLogTarget = "tavik_render_backend_dx12::swapchain";

// The Vulkan forms of the candidates (the images are wrapped with the DXGI
// form of the same format).
VkFormat surface_vk_format(api::TextureFormat format) {
  if (format == api::TextureFormat::R8g8b8a8Unorm) return VK_FORMAT_R8G8B8A8_UNORM;
  if (format == api::TextureFormat::B8g8r8a8Unorm) return VK_FORMAT_B8G8R8A8_UNORM;
  // Vulkan names packed formats from the highest bit down, DXGI from the lowest up, so A2B10G10R10
  // here and R10G10B10A2 there both keep red in the low ten bits.
  if (format == api::TextureFormat::R10g10b10a2Unorm) return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
  // The undefined format marks a candidate without a Vulkan form here; choose_surface_format tests
  // for it and turns the candidate down.
  return VK_FORMAT_UNDEFINED;
}
std::optional<VkColorSpaceKHR> surface_color_space(api::SwapchainColorSpace color_space) {
  switch (color_space) {
    case api::SwapchainColorSpace::Srgb: return VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    case api::SwapchainColorSpace::Hdr10: return VK_COLOR_SPACE_HDR10_ST2084_EXT;
    case api::SwapchainColorSpace::DisplayP3: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Passes the candidate selection a predicate that accepts a candidate when one listed entry
// matches both its format and its colour space. A surface that lists B8G8R8A8_UNORM with the sRGB
// space accepts that pair, but not the same format with Hdr10.
std::optional<SurfaceFormatChoice> choose_surface_format(api::SwapchainFormatMode mode,
                                                         std::span<const VkSurfaceFormatKHR> surface_formats) {
  const auto chosen = api::select_swapchain_format(
      mode,
      [&](api::SwapchainColorSpace color_space, api::TextureFormat format) {
        const auto vk_color_space = surface_color_space(color_space);
        const VkFormat vk_format = surface_vk_format(format);
        // The colour space is tested for a value first, because the search below dereferences it.
        return vk_color_space && vk_format != VK_FORMAT_UNDEFINED &&
               std::ranges::any_of(surface_formats, [&](const VkSurfaceFormatKHR& listed) {
                 return listed.format == vk_format && listed.colorSpace == *vk_color_space;
               });
      },
      true);
  if (!chosen) return std::nullopt;
  // Dereferencing the colour space relies on the chosen candidate having passed the predicate,
  // which rejects one without a Vulkan form.
  return SurfaceFormatChoice{*chosen, {surface_vk_format(chosen->format), *surface_color_space(chosen->color_space)}};
}

std::string SwapchainSync::debug_text() const {
  return fmt::format("SwapchainSync {{ fence: {}, frame: {} }}", fence_->debug_text(), counter_.frame());
}

// Asks whether the GPU has reached the value last stored for the current slot. A slot that has not
// been signalled yet holds 0. The acquire load pairs with the release store in signal, which may
// run on another thread.
bool SwapchainSync::is_slot_free() const {
  return fence_->is_complete(slot_values_[counter_.frame_slot().slot].load(std::memory_order_acquire));
}

// The value goes into the slot the counter points at now, so a frame's signals must come before
// advance moves on. A second signal in the same frame overwrites the first, and the slot then
// waits for the later submission.
void SwapchainSync::signal(ID3D12CommandQueue* queue) {
  const std::uint64_t value = fence_->signal(queue);
  slot_values_[counter_.frame_slot().slot].store(value, std::memory_order_release);
}

// The surface of the window, or a headless one; VK_NULL_HANDLE (after an
// error log) when it cannot be made.
VkSurfaceKHR create_surface(VkInstance instance, const std::optional<Swapchain::WindowTarget>& window) {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!window) {
    // The headless entry point belongs to an instance extension, so it is looked up at run time.
    // The lookup gives null if the instance lacks the extension, which is why the pointer is
    // tested before the call.
    const auto create_headless =
        reinterpret_cast<PFN_vkCreateHeadlessSurfaceEXT>(vkGetInstanceProcAddr(instance, "vkCreateHeadlessSurfaceEXT"));
    VkHeadlessSurfaceCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT;
    if (create_headless == nullptr || create_headless(instance, &info, nullptr, &surface) != VK_SUCCESS) {
      TAVIK_ERROR(kSwapchainLogTarget, "Failed to create a headless surface");
      return VK_NULL_HANDLE;
    }
    return surface;
  }
  // The surface refers to the caller's connection and window without owning either, so both must
  // outlive it.
  VkXcbSurfaceCreateInfoKHR surface_info{};
  surface_info.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
  surface_info.connection = static_cast<xcb_connection_t*>(window->display.connection);
  surface_info.window = static_cast<xcb_window_t>(window->window.window);
  if (vkCreateXcbSurfaceKHR(instance, &surface_info, nullptr, &surface) != VK_SUCCESS) {
    TAVIK_ERROR(kSwapchainLogTarget, "Failed to create the window's surface");
    return VK_NULL_HANDLE;
  }
  return surface;
}

// Builds the object step by step and stores each Vulkan handle in it as soon as it exists. An
// early return therefore cleans up through the destructor, whose release skips the handles that
// are still null. New steps should store their handles in the same way.
std::unique_ptr<Swapchain> Swapchain::create(ID3D12Device* device, std::shared_ptr<Queue> queue, VkInstance instance,
                                             const std::optional<WindowTarget>& window,
                                             const api::SwapchainCreateDesc& desc) {
  // create_surface casts the connection to an xcb one, so another kind of connection has to be
  // turned away before that.
  if (window && window->display.kind != api::X11Connection::Xcb) {
    log_unsupported("Xlib swapchains");
    return nullptr;
  }
  std::unique_ptr<Swapchain> swapchain(new Swapchain());
  // This reference is the one device_ holds; the caller keeps its own.
  device->AddRef();
  swapchain->device_ = ComPtr<ID3D12Device>(device);
  swapchain->window_ = window;
  swapchain->desc_ = desc;
  swapchain->queue_ = std::move(queue);
  swapchain->instance_ = instance;
  swapchain->vk_device_ = platform_d3d12::vk_device(device);
  const VkPhysicalDevice physical_device = platform_d3d12::vk_physical_device(device);
  swapchain->surface_ = create_surface(instance, window);
  if (swapchain->surface_ == VK_NULL_HANDLE) return nullptr;
  VkBool32 supported = VK_FALSE;
  // Support for presenting can differ between queue families, so it is asked for the family of the
  // Vulkan queue under this direct queue.
  const std::uint32_t family = platform_d3d12::vk_queue_family_index(swapchain->queue_->native());
  vkGetPhysicalDeviceSurfaceSupportKHR(physical_device, family, swapchain->surface_, &supported);
  VkSurfaceCapabilitiesKHR caps{};
  if (!supported ||
      vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, swapchain->surface_, &caps) != VK_SUCCESS) {
    TAVIK_ERROR(kSwapchainLogTarget, "The direct queue cannot present to this window");
    return nullptr;
  }
  VkExtent2D extent = caps.currentExtent;
  // This width is Vulkan's mark for a surface that takes its size from the swapchain. Then the
  // requested size counts, clamped to the limits: a width of 5000 with a maximum of 4096 becomes
  // 4096. Otherwise the surface's current size wins and the requested one is ignored.
  if (extent.width == 0xFFFFFFFF) {
    extent = {std::clamp(desc.width, caps.minImageExtent.width, caps.maxImageExtent.width),
              std::clamp(desc.height, caps.minImageExtent.height, caps.maxImageExtent.height)};
  }
  // The first call gets the count and the second fills the array. The second may write fewer
  // entries than were counted, so the vector is cut to the count it returns.
  std::uint32_t format_count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, swapchain->surface_, &format_count, nullptr);
  std::vector<VkSurfaceFormatKHR> surface_formats(format_count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, swapchain->surface_, &format_count, surface_formats.data());
  surface_formats.resize(format_count);
  const auto format = choose_surface_format(desc.format_mode, surface_formats);
  if (!format) tavik_panic("There should always at least be sRGB + 8-bit swapchain support");
  TAVIK_INFO(kSwapchainLogTarget, "Creating swapchain with {}", format->choice.format.name());
  swapchain->color_space_ = format->choice.color_space;
  // Asks for at least MAX_FRAME_LATENCY images, but the surface's maximum wins: with a maximum of
  // 2 the request is at most 2. A maximum of 0 means that the surface sets no upper limit, so it
  // must not enter the min.
  std::uint32_t images = std::max<std::uint32_t>(caps.minImageCount, api::MAX_FRAME_LATENCY);
  if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = swapchain->surface_;
  info.minImageCount = images;
  info.imageFormat = format->surface_format.format;
  info.imageColorSpace = format->surface_format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage =
      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  // A request for premultiplied alpha becomes opaque, without a log entry, when the surface does
  // not offer that mode.
  info.compositeAlpha =
      desc.premultiplied_alpha && (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) != 0
          ? VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR
          : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // FIFO is the one mode Vulkan requires for presentable surfaces, so the supported modes need no
  // query.
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  if (vkCreateSwapchainKHR(swapchain->vk_device_, &info, nullptr, &swapchain->swapchain_) != VK_SUCCESS) {
    TAVIK_ERROR(kSwapchainLogTarget, "Failed to create the swapchain");
    return nullptr;
  }
  swapchain->extent_ = {extent.width, extent.height};

  // The driver may make more images than were asked for, so the wrapping below follows this count
  // and not the requested one.
  std::uint32_t count = 0;
  vkGetSwapchainImagesKHR(swapchain->vk_device_, swapchain->swapchain_, &count, nullptr);
  std::vector<VkImage> vk_images(count);
  vkGetSwapchainImagesKHR(swapchain->vk_device_, swapchain->swapchain_, &count, vk_images.data());
  api::TextureCreateDesc texture_desc;
  texture_desc.format = format->choice.format;
  texture_desc.usage = api::TextureUsage::RENDER_TARGET;
  texture_desc.width = extent.width;
  texture_desc.height = extent.height;
  // Describes the Vulkan images to vkd3d as they were created: same size and format, one layer,
  // one mip level, one sample. A change to the swapchain's creation info has to be repeated here.
  D3D12_RESOURCE_DESC resource{};
  resource.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  resource.Width = extent.width;
  resource.Height = extent.height;
  resource.DepthOrArraySize = 1;
  resource.MipLevels = 1;
  resource.Format = to_dxgi_format(format->choice.format);
  resource.SampleDesc.Count = 1;
  resource.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  // The bridge receives the description by address, so the build stops if its size differs from
  // what the bridge expects.
  static_assert(sizeof resource == platform_d3d12::kResourceDescSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Fresh swapchain images start in Vulkan's undefined layout, hence the request for an initial
    // transition.
    auto wrapped = platform_d3d12::create_image_resource(device, {.image = vk_images[i],
                                                                  .resource_desc = &resource,
                                                                  .initial_state_transition = true,
                                                                  .present_state_transition = true,
                                                                  .present_state = D3D12_RESOURCE_STATE_PRESENT});
    check(wrapped ? S_OK : wrapped.error(), "Swapchain image wrap: {}");
    swapchain->back_buffers_.push_back(
        std::make_shared<Texture>(ComPtr<ID3D12Resource>(static_cast<ID3D12Resource*>(*wrapped)),
                                  fmt::format("Back buffer {}", i), texture_desc));
  }
  // With no flags set the fence starts unsignalled, as vkAcquireNextImageKHR requires.
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (vkCreateFence(swapchain->vk_device_, &fence_info, nullptr, &swapchain->acquired_) != VK_SUCCESS) {
    TAVIK_ERROR(kSwapchainLogTarget, "Failed to create the swapchain's fence");
    return nullptr;
  }
  TAVIK_INFO(kSwapchainLogTarget, "Swapchain of {} images of {}x{}", count, extent.width, extent.height);
  return swapchain;
}

// Takes ownership and needs a non-null swapchain. If creation fails the result is null and the old
// swapchain is already gone, so the caller is left with none.
std::unique_ptr<Swapchain> Swapchain::resize(std::unique_ptr<Swapchain> swapchain, std::uint32_t width,
                                             std::uint32_t height) {
  // All that create needs is copied out before the reset destroys its source; the local references
  // keep the device and the queue alive in between.
  const ComPtr<ID3D12Device> device = swapchain->device_;
  std::shared_ptr<Queue> queue = swapchain->queue_;
  const VkInstance instance = swapchain->instance_;
  const std::optional<WindowTarget> window = swapchain->window_;
  api::SwapchainCreateDesc desc = swapchain->desc_;
  desc.width = width;
  desc.height = height;
  // A window has one swapchain at a time.
  swapchain.reset();
  return create(device.get(), std::move(queue), instance, window, desc);
}

Swapchain::~Swapchain() { release(); }

// Also runs on a half-built object. Wrapped images go before the swapchain that owns their memory,
// and the swapchain before its surface, as Vulkan demands. device_ is still held at this point, so
// vk_device_ is valid for the destroy calls.
void Swapchain::release() {
  // Submitted work may still use the back buffers, so the queue has to drain before they go.
  if (queue_ != nullptr) queue_->wait_for_idle();
  back_buffers_.clear();
  if (acquired_ != VK_NULL_HANDLE) vkDestroyFence(vk_device_, acquired_, nullptr);
  if (swapchain_ != VK_NULL_HANDLE) vkDestroySwapchainKHR(vk_device_, swapchain_, nullptr);
  if (surface_ != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance_, surface_, nullptr);
  acquired_ = VK_NULL_HANDLE;
  swapchain_ = VK_NULL_HANDLE;
  surface_ = VK_NULL_HANDLE;
}

std::string Swapchain::debug_text() const {
  return fmt::format("Swapchain {{ images: {}, size: {}x{} }}", back_buffers_.size(), extent_.width, extent_.height);
}

// Blocks without a time limit, first for an image and then for the fence. An empty result means
// that no image was acquired, for instance because the swapchain is out of date.
std::optional<std::uint32_t> Swapchain::acquire_next_image(api::SwapchainSync&) {
  std::uint32_t index = 0;
  const VkResult acquired =
      vkAcquireNextImageKHR(vk_device_, swapchain_, UINT64_MAX, VK_NULL_HANDLE, acquired_, &index);
  // A suboptimal result still hands over an image and signals the fence, so it must take the
  // normal path. On an error the fence stays unsignalled and needs no reset.
  if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return std::nullopt;
  // The image may still be read by the presentation engine until the fence signals.
  vkWaitForFences(vk_device_, 1, &acquired_, VK_TRUE, UINT64_MAX);
  // The next acquire needs an unsignalled fence again.
  vkResetFences(vk_device_, 1, &acquired_);
  return index;
}

std::shared_ptr<api::Texture> Swapchain::back_buffer(std::uint32_t image_index) const {
  TAVIK_ASSERT(image_index < back_buffers_.size(), "index out of bounds: back buffer {} of {}", image_index,
               back_buffers_.size());
  return back_buffers_[image_index];
}

bool Swapchain::present(const std::shared_ptr<api::Queue>& queue, std::uint32_t image_index, api::SwapchainSync&) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_dx12::Swapchain::present");
  // The queue must be one of this back end. The wait covers the fence's latest value, so the
  // frame's submissions must have been signalled before this call. It also explains why the
  // present info below names no semaphores.
  auto& native_queue = api::downcast<Queue>(*queue);
  // Presentation takes no Direct3D 12 wait: the frame's work is finished on the CPU's side first.
  native_queue.fence()->busy_wait(native_queue.fence()->fence_value());
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain_;
  info.pImageIndices = &image_index;
  // vkd3d submits to this same Vulkan queue, and Vulkan wants such access serialised. The queue is
  // held just for the present call and released before the result is looked at, so a failed
  // present gives it back too.
  const VkQueue vk_queue = platform_d3d12::acquire_vk_queue(native_queue.native());
  const VkResult presented = vkQueuePresentKHR(vk_queue, &info);
  platform_d3d12::release_vk_queue(native_queue.native());
  // Suboptimal still counts as presented; other results, such as an out-of-date swapchain, give
  // false.
  return presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR;
}

}  // namespace tavik_render_backend_dx12
