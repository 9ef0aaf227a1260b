#include "tavik_render_backend_vulkan/native_recording.hpp"

#include "barriers.hpp"
#include "command_buffer.hpp"
#include "device.hpp"
#include "texture.hpp"
#include "vulkan_instance.hpp"

namespace tavik_render_backend_vulkan::native {

namespace {

template <typename Handle>
std::uint64_t integer_of(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<std::uintptr_t>(handle);
  } else {
    return static_cast<std::uint64_t>(handle);
  }
}

template <typename Handle>
Handle handle_of(std::uint64_t value) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(value));
  } else {
    return static_cast<Handle>(value);
  }
}

}  // namespace

std::optional<DeviceHandles> device_handles(const tavik_render_backend_api::Device& device) {
  const auto* vk_device = dynamic_cast<const Device*>(&device);
  if (vk_device == nullptr) return std::nullopt;
  const VulkanInstance& instance = vk_device->vulkan_instance();
  const Version version = instance.api_version();
  return DeviceHandles{
      .instance = integer_of(instance.functions().instance),
      .physical_device = integer_of(vk_device->physical_device()),
      .device = integer_of(vk_device->functions()->device),
      .get_instance_proc_addr = reinterpret_cast<void*>(instance.get_instance_proc_addr()),
      .get_device_proc_addr = reinterpret_cast<void*>(instance.functions().vkGetDeviceProcAddr),
      .api_version = VK_MAKE_API_VERSION(0, version.major, version.minor, version.patch),
      .enabled_extensions = vk_device->enabled_extension_names(),
  };
}

std::optional<NativeTexture> NativeTexture::of(std::shared_ptr<tavik_render_backend_api::Texture> texture) {
  if (texture == nullptr || dynamic_cast<Texture*>(texture.get()) == nullptr) return std::nullopt;
  return NativeTexture(std::move(texture));
}

ImageHandles NativeTexture::handles() const {
  const auto& texture = static_cast<const Texture&>(*texture_);
  const VkImageSubresourceRange& range = texture.subresource_range();
  return ImageHandles{
      .image = integer_of(texture.image()),
      .view = integer_of(texture.view()),
      .range = {range.aspectMask, range.baseMipLevel, range.levelCount, range.baseArrayLayer, range.layerCount},
      .format = static_cast<std::uint32_t>(to_vk_format(texture.desc().format)),
      .width = texture.desc().width,
      .height = texture.desc().height,
  };
}

std::uint32_t NativeTexture::tracked_layout() {
  return static_cast<std::uint32_t>(static_cast<Texture&>(*texture_).layout_before_use());
}

std::uint32_t NativeTexture::resting_layout() const {
  return static_cast<std::uint32_t>(static_cast<const Texture&>(*texture_).steady_layout());
}

NativeScope::NativeScope() = default;
NativeScope::NativeScope(std::unique_ptr<GpuScope> scope) : scope_(std::move(scope)) {}
NativeScope::NativeScope(NativeScope&&) noexcept = default;
NativeScope& NativeScope::operator=(NativeScope&&) noexcept = default;
NativeScope::~NativeScope() = default;

std::optional<NativeCommands> NativeCommands::of(tavik_render_backend_api::CommandBuffer& command_buffer) {
  auto* vk_command_buffer = dynamic_cast<CommandBuffer*>(&command_buffer);
  if (vk_command_buffer == nullptr) return std::nullopt;
  return NativeCommands(*vk_command_buffer);
}

std::uint64_t NativeCommands::command_buffer() const { return integer_of(command_buffer_->handle()); }

void NativeCommands::image_barrier(std::uint64_t image, std::uint64_t src_access, std::uint32_t old_layout,
                                   std::uint64_t dst_access, std::uint32_t new_layout, const SubresourceRange& range) {
  const VkImageSubresourceRange vk_range{range.aspect_mask, range.base_mip, range.mip_count, range.base_layer,
                                         range.layer_count};
  command_buffer_->image_barrier(handle_of<VkImage>(image), src_access, static_cast<VkImageLayout>(old_layout),
                                 dst_access, static_cast<VkImageLayout>(new_layout), vk_range);
}

void NativeCommands::add_global_access(std::uint64_t access) { command_buffer_->add_global_access(access); }

void NativeCommands::flush_barriers() { command_buffer_->flush_barriers(); }

void NativeCommands::apply_bindless_state() { command_buffer_->reapply_bindless_state(); }

NativeScope NativeCommands::begin_scope(std::string_view name) {
  return NativeScope(std::make_unique<GpuScope>(command_buffer_->begin_scope(name, true)));
}

}  // namespace tavik_render_backend_vulkan::native
