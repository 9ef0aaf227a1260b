/*
 * Connects resources to the bindless descriptor pool and gives Vulkan objects their debug names.
 * `bindless_registry` wraps the pool in an adapter that forwards each registration and release, so
 * resources depend only on the `BindlessRegistry` interface.
 */
#include "resource_context.hpp"

#include <string>

#include "bindless_pool.hpp"

namespace tavik_render_backend_vulkan {

namespace {

// Holds no state but the shared pool, which therefore lives at least as long as a resource context
// still refers to the registry.
class DescriptorPoolRegistry final : public BindlessRegistry {
 public:
  explicit DescriptorPoolRegistry(std::shared_ptr<DescriptorPool> pool) : pool_(std::move(pool)) {}
  RenderResourceHandle bind_buffer(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range) override {
    return pool_->bind_buffer(buffer, offset, range);
  }
  RenderResourceHandle bind_texture(VkImageView view, std::optional<VkImageView> depth_view,
                                    std::optional<VkImageView> stencil_view, VkImageUsageFlags usage,
                                    VkImageLayout layout) override {
    return pool_->bind_texture(view, depth_view, stencil_view, usage, layout);
  }
  void free_handle(RenderResourceHandle handle) override { pool_->free_handle(handle); }

 private:
  std::shared_ptr<DescriptorPool> pool_;
};

}  // namespace

void set_object_name(const ResourceContext& context, VkObjectType type, std::uint64_t handle, std::string_view name) {
  // A zero handle is skipped because Vulkan does not accept a null object here.
  if (!context.debug_names || handle == 0) return;
  // A `string_view` need not end in a zero byte, which Vulkan requires, so the name is copied; the
  // copy must outlive the call.
  const std::string terminated(name);
  const VkDebugUtilsObjectNameInfoEXT info{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT,
                                           .pNext = nullptr,
                                           .objectType = type,
                                           .objectHandle = handle,
                                           .pObjectName = terminated.c_str()};
  // A name the driver could not store leaves the object unnamed; nothing depends on it.
  static_cast<void>(context.device->vkSetDebugUtilsObjectNameEXT(context.device->device, &info));
}

std::shared_ptr<BindlessRegistry> bindless_registry(std::shared_ptr<DescriptorPool> pool) {
  // No pool gives no registry, which `ResourceContext` treats as resources without handles.
  if (pool == nullptr) return nullptr;
  return std::make_shared<DescriptorPoolRegistry>(std::move(pool));
}

}  // namespace tavik_render_backend_vulkan
