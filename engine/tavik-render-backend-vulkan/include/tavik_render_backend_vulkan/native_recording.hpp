#pragma once
// What a vendor library that records into the engine's own command buffer
// needs of the Vulkan back end: the native handles of the device, of a
// texture and of the command buffer, and the command buffer's pending
// barriers, which the next flush records as one batch. Handles are given as
// integers so that callers need no Vulkan headers.
//
// Only inside a pass's execute callback, on the thread that records the
// command buffer. Nothing here changes the layout a texture rests in: a
// vendor pass records its transitions out of that layout and back.

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_render_backend_vulkan {

class CommandBuffer;
class GpuScope;

namespace native {

struct DeviceHandles {
  std::uint64_t instance = 0;         // VkInstance
  std::uint64_t physical_device = 0;  // VkPhysicalDevice
  std::uint64_t device = 0;           // VkDevice
  void* get_instance_proc_addr = nullptr;
  void* get_device_proc_addr = nullptr;
  // The API version the instance was created with, packed as Vulkan packs it.
  std::uint32_t api_version = 0;
  // The device extensions the engine enabled.
  std::vector<std::string> enabled_extensions;
};
// Nothing for a device of another back end.
std::optional<DeviceHandles> device_handles(const tavik_render_backend_api::Device& device);

struct SubresourceRange {
  std::uint32_t aspect_mask = 0;
  std::uint32_t base_mip = 0;
  std::uint32_t mip_count = 0;
  std::uint32_t base_layer = 0;
  std::uint32_t layer_count = 0;
};

struct ImageHandles {
  std::uint64_t image = 0;  // VkImage
  std::uint64_t view = 0;   // VkImageView of all mips and layers
  SubresourceRange range{};
  std::uint32_t format = 0;  // VkFormat
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Vulkan layout numbers.
inline constexpr std::uint32_t kLayoutUndefined = 0;
inline constexpr std::uint32_t kLayoutGeneral = 1;
inline constexpr std::uint32_t kLayoutShaderReadOnly = 5;

// A Vulkan texture as a vendor library sees it. Nothing for a texture of another back end.
class NativeTexture {
 public:
  static std::optional<NativeTexture> of(std::shared_ptr<tavik_render_backend_api::Texture> texture);

  ImageHandles handles() const;
  // The layout the texture is in before this pass: undefined on its first
  // use (this call counts as that use), its resting layout afterwards.
  std::uint32_t tracked_layout();
  // The layout the engine expects the texture in after this pass.
  std::uint32_t resting_layout() const;

 private:
  explicit NativeTexture(std::shared_ptr<tavik_render_backend_api::Texture> texture) : texture_(std::move(texture)) {}
  std::shared_ptr<tavik_render_backend_api::Texture> texture_;
};

// An open GPU scope of a `NativeCommands`; closed when it goes.
class NativeScope {
 public:
  NativeScope();
  explicit NativeScope(std::unique_ptr<GpuScope> scope);
  NativeScope(NativeScope&&) noexcept;
  NativeScope& operator=(NativeScope&&) noexcept;
  ~NativeScope();

 private:
  std::unique_ptr<GpuScope> scope_;
};

// The Vulkan command buffer of one pass execution.
class NativeCommands {
 public:
  // Nothing when `command_buffer` is not a Vulkan command buffer.
  static std::optional<NativeCommands> of(tavik_render_backend_api::CommandBuffer& command_buffer);

  std::uint64_t command_buffer() const;  // VkCommandBuffer
  // A pending synchronization-2 image barrier of the whole `range`, all
  // commands on both sides, no ownership transfer.
  void image_barrier(std::uint64_t image, std::uint64_t src_access, std::uint32_t old_layout, std::uint64_t dst_access,
                     std::uint32_t new_layout, const SubresourceRange& range);
  // Adds `access` to the destination of the pending global barrier.
  void add_global_access(std::uint64_t access);
  // Records every pending barrier now.
  void flush_barriers();
  // Binds the engine's bindless sets again after foreign work.
  void apply_bindless_state();
  NativeScope begin_scope(std::string_view name);

 private:
  explicit NativeCommands(CommandBuffer& command_buffer) : command_buffer_(&command_buffer) {}
  CommandBuffer* command_buffer_;
};

}  // namespace native
}  // namespace tavik_render_backend_vulkan
