#pragma once
// Vulkan render passes with exactly one graphics subpass, made from the back
// end's `RenderPassCreateDesc`. The device hands them out as the back-end
// `RenderPass`; graphics pipeline creation makes one for the pipeline's
// attachment layout and drops it once the pipeline exists. A `RenderPass` is
// immutable, may be shared between threads, and destroys its handle when the
// last reference goes.

#include <tavik_render_backend_api/gpu_objects.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

class RenderPass final : public api::RenderPass {
 public:
  RenderPass(std::shared_ptr<const DeviceFunctions> device, VkRenderPass handle)
      : device_(std::move(device)), handle_(handle) {}
  ~RenderPass() override;
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  // "RenderPass { handle: 0x... }".
  std::string debug_text() const override;
  VkRenderPass handle() const { return handle_; }

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  VkRenderPass handle_ = VK_NULL_HANDLE;
};

// A framebuffer made for one render pass instance; the command buffer keeps it
// until the GPU has finished with the recorded pass.
class Framebuffer {
 public:
  Framebuffer(std::shared_ptr<const DeviceFunctions> device, VkFramebuffer handle)
      : device_(std::move(device)), handle_(handle) {}
  ~Framebuffer() { device_->vkDestroyFramebuffer(device_->device, handle_, nullptr); }
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;
  VkFramebuffer handle() const { return handle_; }

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  VkFramebuffer handle_ = VK_NULL_HANDLE;
};

// The attachments and references of the one subpass: colour targets first,
// the depth-stencil target (when there is one) last.
struct RenderPassAttachments {
  std::vector<VkAttachmentDescription> descriptions;
  std::vector<VkAttachmentReference> color_references;
  std::optional<VkAttachmentReference> depth_stencil_reference;
};

// One description per render target, in order, all with the pass's sample count.
std::vector<VkAttachmentDescription> color_attachment_descriptions(std::span<const api::RenderTargetDesc> targets,
                                                                   api::Msaa msaa);

VkAttachmentStoreOp vk_store_op(api::StoreOp op);

// The layout a depth-stencil attachment has inside the pass, by its mode. A
// read-only pass over a format that also holds depth uses the combined
// read-only layout: Vulkan forbids the stencil-only layouts on such formats.
VkImageLayout depth_stencil_layout(VkFormat format, bool read_only);

RenderPassAttachments render_pass_attachments(const api::RenderPassCreateDesc& desc);

// Stops with the Vulkan result when the driver refuses. The name is not used
// by Vulkan; it is taken so every creation call reads alike.
std::shared_ptr<RenderPass> create_render_pass(std::shared_ptr<const DeviceFunctions> device, std::string_view name,
                                               const api::RenderPassCreateDesc& desc);

}  // namespace tavik_render_backend_vulkan
