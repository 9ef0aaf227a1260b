#pragma once
// What every buffer and texture of a device keeps alive and uses: the device
// function table, the memory allocator, the bindless registry and the
// device-removal handler, plus the few device facts resource creation reads.
// Plain shared references; copying a context shares them.

#include <tavik_render_backend_api/device_removal_handler.hpp>
#include <tavik_render_backend_api/handle.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "memory_allocator.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

// Where resources register the descriptors shaders reach them through, and
// give them back. The bindless descriptor pool implements it; every call may
// come from any thread.
class BindlessRegistry {
 public:
  virtual ~BindlessRegistry() = default;
  virtual tavik_render_backend_api::RenderResourceHandle bind_buffer(VkBuffer buffer, VkDeviceSize offset,
                                                                     VkDeviceSize range) = 0;
  // `usage` decides whether the view is entered as sampled, storage or both;
  // a depth view, when given, is the one sampled.
  virtual tavik_render_backend_api::RenderResourceHandle bind_texture(VkImageView view,
                                                                      std::optional<VkImageView> depth_view,
                                                                      std::optional<VkImageView> stencil_view,
                                                                      VkImageUsageFlags usage,
                                                                      VkImageLayout layout) = 0;
  virtual void free_handle(tavik_render_backend_api::RenderResourceHandle handle) = 0;
};

class DescriptorPool;
// The device's bindless descriptor pool as the registry resources use.
std::shared_ptr<BindlessRegistry> bindless_registry(std::shared_ptr<DescriptorPool> pool);

// Buffers and textures made through one device's contexts (resource_creations.hpp).
struct CreationCounters {
  std::atomic<std::uint64_t> buffers{0};
  std::atomic<std::uint64_t> textures{0};
};

struct ResourceContext {
  std::shared_ptr<const DeviceFunctions> device;
  std::shared_ptr<MemoryAllocator> allocator;
  // Absent until the device has a bindless pool; resources then get no handles.
  std::shared_ptr<BindlessRegistry> bindless;
  std::shared_ptr<tavik_render_backend_api::device_removal_handler::DeviceRemovalHandler> device_removal_handler;
  // `VK_KHR_image_format_list` is enabled.
  bool image_format_list = false;
  // Ray-tracing pipeline property; absent without ray-tracing pipelines.
  std::optional<std::uint32_t> shader_group_base_alignment;
  // minAccelerationStructureScratchOffsetAlignment; absent without acceleration structures.
  std::optional<std::uint64_t> acceleration_structure_scratch_alignment;
  // "VK_EXT_debug_utils" is on: objects carry their debug names, so the
  // validation layer's reports name the resources they are about.
  bool debug_names = false;
  // maxStorageBufferRange: a storage descriptor may cover no more than this
  // (VUID-VkWriteDescriptorSet-descriptorType-00333), so larger buffers are
  // bound over their first this-many bytes. 0 binds the whole buffer.
  std::uint64_t max_storage_buffer_range = 0;
  // Absent: nothing is counted.
  std::shared_ptr<CreationCounters> creations;
};

// Gives the object its debug name when `context.debug_names` is set.
void set_object_name(const ResourceContext& context, VkObjectType type, std::uint64_t handle, std::string_view name);

// A resource's current debug name: a pooled resource is renamed for each use,
// and commands are labelled with the names of what they bind (any thread).
class CurrentDebugName {
 public:
  explicit CurrentDebugName(std::string_view name) : name_(name) {}
  void set(std::string_view name) {
    const std::lock_guard lock(mutex_);
    name_ = name;
  }
  std::string get() const {
    const std::lock_guard lock(mutex_);
    return name_;
  }

 private:
  mutable std::mutex mutex_;
  std::string name_;
};

}  // namespace tavik_render_backend_vulkan
