#include "tavik_upscaling/vulkan_recorder.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_upscaling {

namespace rg = tavik_render_graph;

void to_vendor_states(NativeRecorder& recorder) {
  for (std::size_t i = 0; i < kVendorPassTextures; ++i) {
    const TextureState required = i == kOutputTexture ? TextureState{kAccessShaderReadWrite, kVulkanLayoutGeneral}
                                                      : TextureState{kAccessShaderRead, kVulkanLayoutShaderReadOnly};
    recorder.barrier(i, {kAccessShaderReadWrite, recorder.tracked_layout(i)}, required);
  }
}

void from_vendor_states(NativeRecorder& recorder) {
  for (std::size_t i = 0; i < kVendorPassTextures; ++i) {
    const TextureState required = i == kOutputTexture ? TextureState{kAccessShaderReadWrite, kVulkanLayoutGeneral}
                                                      : TextureState{kAccessShaderRead, kVulkanLayoutShaderReadOnly};
    recorder.barrier(i, required, {kAccessShaderReadWrite, recorder.resting_layout(i)});
  }
}

VulkanImageView image_view(const vk_native::ImageHandles& image) {
  return VulkanImageView{image.view, image.image, image.range, image.format, image.width, image.height};
}

PassTextures vendor_pass_textures(std::span<const rg::Binding> bindings, const rg::ResourceTable& resources) {
  TAVIK_ASSERT(bindings.size() == kVendorPassTextures, "a vendor pass has {} resources instead of {}", bindings.size(),
               kVendorPassTextures);
  PassTextures textures;
  for (std::size_t i = 0; i < kVendorPassTextures; ++i) {
    const rg::RenderGraphHandle handle = std::visit(
        [](const auto& binding) -> rg::RenderGraphHandle {
          using B = std::decay_t<decltype(binding)>;
          if constexpr (std::is_same_v<B, rg::binding::Read> || std::is_same_v<B, rg::binding::ReadWrite>) {
            return binding.handle;
          } else {
            TAVIK_PANIC("a vendor pass binds only textures");
          }
        },
        bindings[i]);
    auto resource = rg::resource_entry(resources, handle.index);
    TAVIK_ASSERT(resource.has_value(), "a vendor pass's texture is gone before the pass runs");
    auto texture = rg::as_texture(std::move(*resource));
    TAVIK_ASSERT(texture.has_value(), "a vendor pass's resource is not a texture");
    textures[i] = std::move(*texture);
  }
  return textures;
}

namespace {

vk_native::NativeCommands vulkan_commands(tavik_render_backend_api::CommandBuffer& command_buffer,
                                          std::string_view downcast_failure) {
  auto commands = vk_native::NativeCommands::of(command_buffer);
  if (!commands) TAVIK_PANIC("{}", downcast_failure);
  return *commands;
}

}  // namespace

VulkanNativeRecorder::VulkanNativeRecorder(tavik_render_backend_api::CommandBuffer& command_buffer,
                                           const PassTextures& textures, std::string_view downcast_failure)
    : commands_(vulkan_commands(command_buffer, downcast_failure)) {
  for (std::size_t i = 0; i < kVendorPassTextures; ++i) {
    textures_[i] = vk_native::NativeTexture::of(textures[i]);
    if (!textures_[i]) TAVIK_PANIC("{}", downcast_failure);
    images_[i] = textures_[i]->handles();
  }
}

std::uint32_t VulkanNativeRecorder::tracked_layout(std::size_t index) {
  std::optional<std::uint32_t>& tracked = tracked_.at(index);
  if (!tracked) tracked = textures_.at(index)->tracked_layout();
  return *tracked;
}

std::uint32_t VulkanNativeRecorder::resting_layout(std::size_t index) { return textures_.at(index)->resting_layout(); }

void VulkanNativeRecorder::barrier(std::size_t index, TextureState from, TextureState to) {
  const vk_native::ImageHandles& image = images_.at(index);
  commands_.image_barrier(image.image, from.access, from.layout, to.access, to.layout, image.range);
}

void VulkanNativeRecorder::add_global_access(std::uint32_t access) { commands_.add_global_access(access); }

void VulkanNativeRecorder::flush_barriers() { commands_.flush_barriers(); }

void VulkanNativeRecorder::begin_scope(std::string_view name) { scope_ = commands_.begin_scope(name); }

void VulkanNativeRecorder::end_scope() { scope_.reset(); }

void VulkanNativeRecorder::restore_bindings() { commands_.apply_bindless_state(); }

void* VulkanNativeRecorder::native_command_list() {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(commands_.command_buffer()));
}

}  // namespace tavik_upscaling
