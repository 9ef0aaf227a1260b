/*
 * Builds single-subpass Vulkan render passes from the API's description. `create_render_pass` has
 * `render_pass_attachments` turn the description into attachment descriptions and references,
 * points the create info at those arrays, and wraps the new handle in a shared `RenderPass`.
 * Attachment numbers follow one order throughout, colour targets and then depth-stencil, and a
 * framebuffer used with the pass must list its views the same way. Each attachment enters and
 * leaves the pass in the same layout, so the pass transitions nothing and the barriers around it
 * must do so.
 */
#include "render_pass.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <cstdint>

#include "barriers.hpp"
#include "format_mapping.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

// LoadOp shares Vulkan's numbering, so it converts by value.
static_assert(static_cast<int>(api::LoadOp::Load) == VK_ATTACHMENT_LOAD_OP_LOAD);
static_assert(static_cast<int>(api::LoadOp::Clear) == VK_ATTACHMENT_LOAD_OP_CLEAR);
static_assert(static_cast<int>(api::LoadOp::Discard) == VK_ATTACHMENT_LOAD_OP_DONT_CARE);

namespace {

// The cast is right only for values covered by the assertions above; a new `LoadOp` needs an
// assertion of its own.
VkAttachmentLoadOp vk_load_op(api::LoadOp op) { return static_cast<VkAttachmentLoadOp>(op); }
}  // namespace

// Mapped by name because Vulkan's NONE value comes from an extension range and does not follow on
// from STORE and DONT_CARE. A value outside the enumeration falls out of the switch and panics.
VkAttachmentStoreOp vk_store_op(api::StoreOp op) {
  switch (op) {
    case api::StoreOp::Store: return VK_ATTACHMENT_STORE_OP_STORE;
    case api::StoreOp::Discard: return VK_ATTACHMENT_STORE_OP_DONT_CARE;
    case api::StoreOp::None:
      // Core from Vulkan 1.3, the version the instance asks for.
      return VK_ATTACHMENT_STORE_OP_NONE;
  }
  tavik_panic("unknown store op");
}

RenderPass::~RenderPass() { device_->vkDestroyRenderPass(device_->device, handle_, nullptr); }

std::string RenderPass::debug_text() const {
  // Doubled braces are fmt's escape for literal ones, so a handle of 0x1f prints as "RenderPass {
  // handle: 0x1f }".
  return fmt::format("RenderPass {{ handle: {:#x} }}", reinterpret_cast<std::uintptr_t>(handle_));
}

std::vector<VkAttachmentDescription> color_attachment_descriptions(std::span<const api::RenderTargetDesc> targets,
                                                                   api::Msaa msaa) {
  std::vector<VkAttachmentDescription> descriptions;
  descriptions.reserve(targets.size());
  for (const api::RenderTargetDesc& target : targets) {
    // Equal initial and final layouts mean the image must already be in the colour layout when the
    // pass begins, which `setup_render_pass` arranges. The stencil operations have no effect on a
    // colour format.
    descriptions.push_back({
        .flags = 0,
        .format = to_vk_format(target.format),
        .samples = vk_sample_count(msaa),
        .loadOp = vk_load_op(target.load_op),
        .storeOp = vk_store_op(target.store_op),
        .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
        .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
        .initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        .finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    });
  }
  return descriptions;
}

// Pass creation and replay both take the layout from here, which keeps the barriers in step with
// the pass. Read-only S8_UINT gives the stencil-only layout, read-only D32_SFLOAT the combined
// one.
VkImageLayout depth_stencil_layout(VkFormat format, bool read_only) {
  if (!read_only) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  return format == VK_FORMAT_S8_UINT ? VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL
                                     : VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
}

RenderPassAttachments render_pass_attachments(const api::RenderPassCreateDesc& desc) {
  RenderPassAttachments out;
  out.descriptions = color_attachment_descriptions(desc.render_targets, desc.msaa);
  out.color_references.reserve(desc.render_targets.size());
  for (std::uint32_t i = 0; i < desc.render_targets.size(); ++i) {
    out.color_references.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
  }
  if (const auto& depth = desc.depth_stencil_target) {
    const VkFormat format = to_vk_format(depth->format);
    const VkImageLayout layout = depth_stencil_layout(format, depth->read_only);
    out.descriptions.push_back({
        .flags = 0,
        .format = format,
        .samples = vk_sample_count(desc.msaa),
        .loadOp = vk_load_op(depth->depth_load_op),
        .storeOp = vk_store_op(depth->depth_store_op),
        .stencilLoadOp = vk_load_op(depth->stencil_load_op),
        .stencilStoreOp = vk_store_op(depth->stencil_store_op),
        .initialLayout = layout,
        .finalLayout = layout,
    });
    // The depth-stencil description was appended after the colours, so its index is the colour
    // count: with two colour targets they are 0 and 1 and this is 2; with none it is 0.
    out.depth_stencil_reference = VkAttachmentReference{static_cast<std::uint32_t>(desc.render_targets.size()), layout};
  }
  return out;
}

std::shared_ptr<RenderPass> create_render_pass(std::shared_ptr<const DeviceFunctions> device, std::string_view,
                                               const api::RenderPassCreateDesc& desc) {
  // The create info and the subpass hold pointers into this object, so it must live until
  // `vkCreateRenderPass` returns.
  const RenderPassAttachments attachments = render_pass_attachments(desc);
  const VkSubpassDescription subpass{
      .flags = 0,
      .pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
      .inputAttachmentCount = 0,
      .pInputAttachments = nullptr,
      .colorAttachmentCount = static_cast<std::uint32_t>(attachments.color_references.size()),
      .pColorAttachments = attachments.color_references.data(),
      .pResolveAttachments = nullptr,
      .pDepthStencilAttachment = attachments.depth_stencil_reference ? &*attachments.depth_stencil_reference : nullptr,
      .preserveAttachmentCount = 0,
      .pPreserveAttachments = nullptr,
  };
  const VkRenderPassCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .attachmentCount = static_cast<std::uint32_t>(attachments.descriptions.size()),
      .pAttachments = attachments.descriptions.data(),
      .subpassCount = 1,
      .pSubpasses = &subpass,
      .dependencyCount = 1,
      .pDependencies = &kAttachmentReadDependency,
  };
  VkRenderPass handle = VK_NULL_HANDLE;
  if (const VkResult result = device->vkCreateRenderPass(device->device, &info, nullptr, &handle);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateRenderPass", result);
  }
  // `device` is moved only here, after its last use for the call above; from now on the object
  // owns the handle.
  return std::make_shared<RenderPass>(std::move(device), handle);
}

}  // namespace tavik_render_backend_vulkan
