#pragma once
// Descriptor sets: everything a draw, dispatch or ray dispatch hands its
// shaders besides vertex streams, as one small GPU-visible byte image. Every
// back end is bindless, so a set is the bound resources' 32-bit render handles
// and inline constant blocks packed in slot order (no header, no padding,
// little-endian); shaders receive the image's own handle in constant slot 0 and
// load it whole with `loadBindings` (shaders/bindless.glsl).
//
// A `DescriptorSetBuilder` is a plain value passed from step to step on one
// thread. A finished `DescriptorSet` is immutable, shared by pointer (encoders
// and packets add references), may be read from any thread, and keeps every
// bound resource alive while it lives. A changed binding means a new set.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/keep_alive_resource.hpp"

namespace tavik_render_backend_api {

// Inline constants; the length is a multiple of 4 bytes. The builder copies the
// caller's bytes when they are bound, so a temporary record may be bound.
struct ConstantData {
  std::vector<std::byte> bytes;
};

// A resource (or, when absent, the invalid handle). `mip_index` and
// `castable_format` select a texture view; at most one of them is present.
// `writable` says the shader may write it (the `bind_rw_*` forms).
struct ResourceBinding {
  std::optional<KeepAliveResource> resource;
  std::optional<std::uint32_t> mip_index;
  std::optional<TextureFormat> castable_format;
  bool writable = false;
};

using DescriptorBinding = std::variant<ConstantData, ResourceBinding>;

class DescriptorSetBuilder {
 public:
  // `pipeline` names the buffer of a set made with `DescriptorSet::create_named`.
  explicit DescriptorSetBuilder(std::shared_ptr<Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}

  // Each step appends slot `slot`, which must equal the number of bindings so
  // far (slots go 0, 1, 2, ...). Read-only and read-write forms write the same
  // handle; the access form is the shader's business, and the set records it
  // for debugging tools.
  DescriptorSetBuilder bind_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer) &&;
  DescriptorSetBuilder bind_texture(std::uint32_t slot, std::shared_ptr<Texture> texture) &&;
  DescriptorSetBuilder bind_resource(std::uint32_t slot, KeepAliveResource resource) &&;
  DescriptorSetBuilder bind_rw_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer) &&;
  DescriptorSetBuilder bind_rw_texture(std::uint32_t slot, std::shared_ptr<Texture> texture) &&;
  DescriptorSetBuilder bind_rw_resource(std::uint32_t slot, KeepAliveResource resource) &&;
  // The writable view of one mip level.
  DescriptorSetBuilder bind_rw_texture_mip(std::uint32_t slot, std::shared_ptr<Texture> texture,
                                           std::uint32_t mip_level) &&;
  // The view in one of the texture's castable formats.
  DescriptorSetBuilder bind_rw_texture_format(std::uint32_t slot, std::shared_ptr<Texture> texture,
                                              TextureFormat format) &&;
  // A null buffer or texture writes the invalid handle 0xFFFFFFFF.
  DescriptorSetBuilder bind_optional_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer) &&;
  DescriptorSetBuilder bind_optional_texture(std::uint32_t slot, std::shared_ptr<Texture> texture) &&;
  // The work the set is bound for (a render-graph pass names it after
  // itself); a back end that names its commands for debugging tools shows it.
  DescriptorSetBuilder label(std::string text) && {
    label_ = std::move(text);
    return std::move(*this);
  }
  // A length that is not a multiple of 4 ends the program.
  DescriptorSetBuilder bind_constant_data(std::uint32_t slot, std::span<const std::byte> bytes) &&;

  // A plain record's object representation, as the shader's `Bindings` member sees it.
  template <typename Record>
  DescriptorSetBuilder bind_constants(std::uint32_t slot, const Record& record) && {
    static_assert(std::is_trivially_copyable_v<Record>, "constants are copied byte for byte");
    static_assert(sizeof(Record) % 4 == 0, "constant records are whole 32-bit words");
    return std::move(*this).bind_constant_data(slot, std::as_bytes(std::span<const Record, 1>(&record, 1)));
  }

  const std::vector<DescriptorBinding>& bindings() const { return bindings_; }
  const std::shared_ptr<Pipeline>& pipeline() const { return pipeline_; }
  const std::string& label_text() const { return label_; }
  std::vector<DescriptorBinding> take_bindings() && { return std::move(bindings_); }

 private:
  DescriptorSetBuilder append(std::uint32_t slot, DescriptorBinding binding) &&;

  std::vector<DescriptorBinding> bindings_;
  std::shared_ptr<Pipeline> pipeline_;
  std::string label_;
};

class DescriptorSet {
 public:
  // Where the set's bytes live: its own buffer, or an ephemeral copy in a
  // command buffer's linear allocator (valid for that command buffer's work).
  using Inner = std::variant<std::shared_ptr<Buffer>, RenderResourceHandle>;

  struct CollectedBindings {
    std::vector<KeepAliveResource> bindings;  // present resources, in slot order
    std::vector<bool> writable;               // per entry of `bindings`: bound in a read-write form
    std::vector<std::byte> bytes;             // the GPU byte image
  };

  // The byte image and the resources to keep alive. Ends the program on a
  // constant block whose length is not a multiple of 4, and on a texture
  // binding with both a mip level and a castable format.
  static CollectedBindings collect_bindings(std::vector<DescriptorBinding> bindings);

  // The per-frame form: the bytes go into `command_buffer`'s linear allocator;
  // no GPU buffer is created.
  static std::shared_ptr<DescriptorSet> create(DescriptorSetBuilder builder, CommandBuffer& command_buffer);
  // A set with its own CPU-to-GPU buffer "<pipeline name>-descriptor-set-buffer",
  // usable with any command buffer while it lives.
  static std::shared_ptr<DescriptorSet> create_named(DescriptorSetBuilder builder, DeviceResources& device);
  // As `create_named`, but the one of `previous` that was made from the same
  // bytes (the same constants and resources, which it keeps alive): a set a
  // frame builds again unchanged makes no new buffer. Null entries are passed over.
  static std::shared_ptr<DescriptorSet> create_named_or_reuse(DescriptorSetBuilder builder, DeviceResources& device,
                                                              std::span<const std::shared_ptr<DescriptorSet>> previous);
  static std::shared_ptr<DescriptorSet> create_named_or_reuse(DescriptorSetBuilder builder, DeviceResources& device,
                                                              const std::shared_ptr<DescriptorSet>& previous) {
    return create_named_or_reuse(std::move(builder), device, std::span(&previous, 1));
  }

  // What constant slot 0 carries at replay.
  RenderResourceHandle render_handle() const;
  const Inner& inner() const { return inner_; }
  const std::vector<KeepAliveResource>& bindings() const { return bindings_; }
  // Per entry of `bindings`: bound in a read-write form.
  const std::vector<bool>& writable() const { return writable_; }
  // The builder's label; empty when it was given none.
  const std::string& label() const { return label_; }

  // "DescriptorSet { inner: ..., bindings: [...] }".
  std::string debug_text() const;

 private:
  DescriptorSet(Inner inner, CollectedBindings collected, std::string label)
      : inner_(std::move(inner)),
        bindings_(std::move(collected.bindings)),
        writable_(std::move(collected.writable)),
        label_(std::move(label)) {}

  Inner inner_;
  std::vector<KeepAliveResource> bindings_;
  std::vector<bool> writable_;
  std::string label_;
  std::vector<std::byte> named_bytes_;  // what a named set's buffer holds
};

}  // namespace tavik_render_backend_api
