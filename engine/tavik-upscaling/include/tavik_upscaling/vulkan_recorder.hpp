#pragma once
// The Vulkan back end's side of a vendor pass: `VulkanNativeRecorder` turns
// the recording steps of `NativeRecorder` into pending barriers, scopes and
// bindings on the pass's Vulkan command buffer, and gives the native handles
// of the pass's four textures (colour, depth, motion vectors, output).
// Created inside the pass's execute callback, on the thread executing the
// render graph, and used only there.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tavik_render_backend_vulkan/native_recording.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/pass_execution.hpp"
#include "tavik_upscaling/native_recording.hpp"

namespace tavik_upscaling {

namespace vk_native = tavik_render_backend_vulkan::native;

using PassTextures = std::array<std::shared_ptr<tavik_render_backend_api::Texture>, kVendorPassTextures>;

// A texture as the vendor libraries' Vulkan records describe it: view, image,
// the whole subresource range, format and size.
struct VulkanImageView {
  std::uint64_t view = 0;
  std::uint64_t image = 0;
  vk_native::SubresourceRange range{};
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
static_assert(sizeof(VulkanImageView) == 48);
VulkanImageView image_view(const vk_native::ImageHandles& image);

// The textures behind a vendor pass's four bindings, in declaration order.
// A pass of other bindings or resources that are not textures stops the program.
PassTextures vendor_pass_textures(std::span<const tavik_render_graph::Binding> bindings,
                                  const tavik_render_graph::ResourceTable& resources);

class VulkanNativeRecorder final : public NativeRecorder {
 public:
  // Stops the program with `downcast_failure` when the command buffer or a
  // texture is not the Vulkan back end's.
  VulkanNativeRecorder(tavik_render_backend_api::CommandBuffer& command_buffer, const PassTextures& textures,
                       std::string_view downcast_failure);

  std::uint32_t tracked_layout(std::size_t index) override;
  std::uint32_t resting_layout(std::size_t index) override;
  void barrier(std::size_t index, TextureState from, TextureState to) override;
  void add_global_access(std::uint32_t access) override;
  void flush_barriers() override;
  void begin_scope(std::string_view name) override;
  void end_scope() override;
  void restore_bindings() override;
  void* native_command_list() override;

  const std::array<vk_native::ImageHandles, kVendorPassTextures>& images() const { return images_; }

 private:
  vk_native::NativeCommands commands_;
  std::array<std::optional<vk_native::NativeTexture>, kVendorPassTextures> textures_;
  std::array<vk_native::ImageHandles, kVendorPassTextures> images_{};
  // The tracked layout is read once per pass: on a first use the second read
  // would already give the resting layout.
  std::array<std::optional<std::uint32_t>, kVendorPassTextures> tracked_{};
  std::optional<vk_native::NativeScope> scope_;
};

}  // namespace tavik_upscaling
