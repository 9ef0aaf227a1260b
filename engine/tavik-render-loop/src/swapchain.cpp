/*
 * Gives the render loop one swapchain type with two forms: a wrapper around a swapchain the device
 * made, or three plain render-target textures used in turn. Whether device_swapchain_ is set
 * selects the form, and the methods forward to it when it is. A default-constructed object holds
 * neither, so it has to be replaced through from_device or make_textures before its size is asked
 * for.
 */
#include "tavik_render_loop/swapchain.hpp"

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_render_loop {

namespace api = tavik_render_backend_api;

// Modes 1 and 2 force an sRGB format; 0 and values above 2 fall back to Auto rather than failing.
api::SwapchainCreateDesc backend_swapchain_desc(const SwapchainCreateDesc& desc) {
  api::SwapchainFormatMode mode = api::SwapchainFormatMode::Auto;
  if (desc.swapchain_mode == 1) mode = api::SwapchainFormatMode::ForceSrgb8Bit;
  if (desc.swapchain_mode == 2) mode = api::SwapchainFormatMode::ForceSrgbAutoBitDepth;
  return {desc.width, desc.height, mode, desc.swapchain_flag};
}

RenderLoopSwapchain RenderLoopSwapchain::from_device(std::unique_ptr<api::Swapchain> swapchain) {
  RenderLoopSwapchain result;
  result.device_swapchain_ = std::move(swapchain);
  return result;
}

RenderLoopSwapchain RenderLoopSwapchain::make_textures(api::Device& device, std::uint32_t width, std::uint32_t height) {
  RenderLoopSwapchain result;
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::B8g8r8a8Unorm;
  desc.usage = api::TextureUsage::RENDER_TARGET;
  desc.clear_value = api::ColorClearValue{{0.0F, 0.0F, 0.0F, 0.0F}};
  desc.width = width;
  desc.height = height;
  desc.mip_levels = 1;
  // The count of 3 is repeated in acquire_next_image and back_buffer_count; all three must change
  // together.
  for (std::uint32_t i = 0; i < 3; ++i) {
    result.textures_[i] = device.create_texture(fmt::format("swapchain texture {}", i), desc);
  }
  return result;
}

std::shared_ptr<api::Texture> RenderLoopSwapchain::back_buffer(std::uint32_t index) const {
  if (device_swapchain_) return device_swapchain_->back_buffer(index);
  if (index >= textures_.size()) tavik_foundation::panic_index_out_of_bounds(index, textures_.size());
  return textures_[index];
}

std::optional<std::uint32_t> RenderLoopSwapchain::acquire_next_image(api::SwapchainSync& sync) {
  if (device_swapchain_) return device_swapchain_->acquire_next_image(sync);
  // Steps round the textures, so after index 2 comes 0. Nothing is waited for and sync stays
  // untouched.
  index_ = (index_ + 1) % 3;
  return index_;
}

bool RenderLoopSwapchain::present(const QueueHandle& queue, std::uint32_t index, api::SwapchainSync& sync) {
  if (device_swapchain_) return device_swapchain_->present(queue, index, sync);
  // Textures have no surface to be shown on, so this form reports false without using the queue.
  return false;
}

std::uint32_t RenderLoopSwapchain::back_buffer_count() const {
  if (device_swapchain_) return static_cast<std::uint32_t>(device_swapchain_->image_count());
  return 3;
}

std::pair<std::uint32_t, std::uint32_t> RenderLoopSwapchain::size() const {
  if (device_swapchain_) {
    const api::SwapchainExtent extent = device_swapchain_->size();
    return {extent.width, extent.height};
  }
  const api::TextureCreateDesc& desc = textures_[0]->desc();
  return {desc.width, desc.height};
}

void RenderLoopSwapchain::resize(api::Device& device, std::uint32_t width, std::uint32_t height) {
  TAVIK_INFO(kSwapchainLogTarget, "Recreating swapchain with size {}\u00d7{}", width, height);
  if (device_swapchain_) {
    device_swapchain_ = device.resize_swapchain(std::move(device_swapchain_), width, height);
    return;
  }
  // An unchanged size keeps the textures and their contents; otherwise the whole object is
  // replaced, index_ included.
  if (size() == std::pair{width, height}) return;
  *this = make_textures(device, width, height);
}

}  // namespace tavik_render_loop
