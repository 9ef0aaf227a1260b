#include "resource_context.hpp"

#include "bindless_pool.hpp"

namespace tavik_render_backend_vulkan {

namespace {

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

std::shared_ptr<BindlessRegistry> bindless_registry(std::shared_ptr<DescriptorPool> pool) {
  if (pool == nullptr) return nullptr;
  return std::make_shared<DescriptorPoolRegistry>(std::move(pool));
}

}  // namespace tavik_render_backend_vulkan
