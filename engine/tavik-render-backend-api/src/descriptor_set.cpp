#include "tavik_render_backend_api/descriptor_set.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <expected>

namespace tavik_render_backend_api {

namespace {

void require_whole_words(std::size_t length) {
  if (length % 4 != 0) tavik_panic("Constant data needs to be a multiple of 4 bytes");
}

void append_word(std::vector<std::byte>& bytes, std::uint32_t word) {
  // The GPU reads the image little-endian; so does every platform we build for.
  static_assert(std::endian::native == std::endian::little);
  const auto* raw = reinterpret_cast<const std::byte*>(&word);
  bytes.insert(bytes.end(), raw, raw + sizeof word);
}

RenderResourceHandle texture_view_handle(const Texture& texture, const ResourceBinding& binding) {
  if (binding.castable_format) {
    if (binding.mip_index) tavik_panic("assertion failed: mip_index.is_none()");
    return texture.castable_format_render_handle(*binding.castable_format);
  }
  if (binding.mip_index) return texture.mip_render_handle(*binding.mip_index);
  return texture.render_handle();
}

RenderResourceHandle binding_handle(const ResourceBinding& binding) {
  const KeepAliveResource& resource = *binding.resource;
  if (const auto* texture = std::get_if<std::shared_ptr<Texture>>(&resource)) {
    return texture_view_handle(**texture, binding);
  }
  return render_handle(resource);  // a mip level or format means nothing for buffers and structures
}

std::string resource_text(const KeepAliveResource& resource) {
  static constexpr std::string_view kVariants[] = {"TopLevel", "Buffer", "Texture"};
  return std::visit(
      [&](const auto& object) { return fmt::format("{}({})", kVariants[resource.index()], object->debug_text()); },
      resource);
}

}  // namespace

DescriptorSetBuilder DescriptorSetBuilder::append(std::uint32_t slot, DescriptorBinding binding) && {
  TAVIK_ASSERT_EQ(std::uint64_t{bindings_.size()}, std::uint64_t{slot},
                  "descriptor slots are bound in order: the builder holds {} bindings, slot {} was requested",
                  bindings_.size(), slot);
  bindings_.push_back(std::move(binding));
  return std::move(*this);
}

DescriptorSetBuilder DescriptorSetBuilder::bind_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer) && {
  return std::move(*this).bind_resource(slot, std::move(buffer));
}

DescriptorSetBuilder DescriptorSetBuilder::bind_texture(std::uint32_t slot, std::shared_ptr<Texture> texture) && {
  return std::move(*this).bind_resource(slot, std::move(texture));
}

DescriptorSetBuilder DescriptorSetBuilder::bind_resource(std::uint32_t slot, KeepAliveResource resource) && {
  return std::move(*this).append(slot, ResourceBinding{std::move(resource), std::nullopt, std::nullopt, false});
}

DescriptorSetBuilder DescriptorSetBuilder::bind_rw_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer) && {
  return std::move(*this).bind_rw_resource(slot, std::move(buffer));
}

DescriptorSetBuilder DescriptorSetBuilder::bind_rw_texture(std::uint32_t slot, std::shared_ptr<Texture> texture) && {
  return std::move(*this).bind_rw_resource(slot, std::move(texture));
}

DescriptorSetBuilder DescriptorSetBuilder::bind_rw_resource(std::uint32_t slot, KeepAliveResource resource) && {
  return std::move(*this).append(slot, ResourceBinding{std::move(resource), std::nullopt, std::nullopt, true});
}

DescriptorSetBuilder DescriptorSetBuilder::bind_rw_texture_mip(std::uint32_t slot, std::shared_ptr<Texture> texture,
                                                               std::uint32_t mip_level) && {
  return std::move(*this).append(slot, ResourceBinding{std::move(texture), mip_level, std::nullopt, true});
}

DescriptorSetBuilder DescriptorSetBuilder::bind_rw_texture_format(std::uint32_t slot, std::shared_ptr<Texture> texture,
                                                                  TextureFormat format) && {
  return std::move(*this).append(slot, ResourceBinding{std::move(texture), std::nullopt, format, true});
}

DescriptorSetBuilder DescriptorSetBuilder::bind_optional_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer) && {
  if (!buffer) return std::move(*this).append(slot, ResourceBinding{});
  return std::move(*this).bind_resource(slot, std::move(buffer));
}

DescriptorSetBuilder DescriptorSetBuilder::bind_optional_texture(std::uint32_t slot,
                                                                 std::shared_ptr<Texture> texture) && {
  if (!texture) return std::move(*this).append(slot, ResourceBinding{});
  return std::move(*this).bind_resource(slot, std::move(texture));
}

DescriptorSetBuilder DescriptorSetBuilder::bind_constant_data(std::uint32_t slot, std::span<const std::byte> bytes) && {
  require_whole_words(bytes.size());
  return std::move(*this).append(slot, ConstantData{{bytes.begin(), bytes.end()}});
}

DescriptorSet::CollectedBindings DescriptorSet::collect_bindings(std::vector<DescriptorBinding> bindings) {
  CollectedBindings collected;
  collected.bytes.reserve(bindings.size() * 4);
  for (DescriptorBinding& binding : bindings) {
    if (auto* constants = std::get_if<ConstantData>(&binding)) {
      require_whole_words(constants->bytes.size());
      collected.bytes.insert(collected.bytes.end(), constants->bytes.begin(), constants->bytes.end());
      continue;
    }
    auto& resource = std::get<ResourceBinding>(binding);
    if (!resource.resource) {
      append_word(collected.bytes, RenderResourceHandle::kInvalid);
      continue;
    }
    append_word(collected.bytes, binding_handle(resource).raw());
    collected.bindings.push_back(std::move(*resource.resource));
    collected.writable.push_back(resource.writable);
  }
  return collected;
}

std::shared_ptr<DescriptorSet> DescriptorSet::create(DescriptorSetBuilder builder, CommandBuffer& command_buffer) {
  std::string label = builder.label_text();
  CollectedBindings collected = collect_bindings(std::move(builder).take_bindings());
  const RenderResourceHandle handle = command_buffer.allocate_descriptor_data(collected.bytes);
  return std::shared_ptr<DescriptorSet>(new DescriptorSet(handle, std::move(collected), std::move(label)));
}

std::shared_ptr<DescriptorSet> DescriptorSet::create_named(DescriptorSetBuilder builder, DeviceResources& device) {
  return create_named_or_reuse(std::move(builder), device, std::span<const std::shared_ptr<DescriptorSet>>());
}

std::shared_ptr<DescriptorSet> DescriptorSet::create_named_or_reuse(
    DescriptorSetBuilder builder, DeviceResources& device, std::span<const std::shared_ptr<DescriptorSet>> previous) {
  TAVIK_ASSERT(builder.pipeline() != nullptr, "a set with its own buffer is named after its pipeline");
  const std::string name = fmt::format("{}-descriptor-set-buffer", builder.pipeline()->name());
  std::string label = builder.label_text();
  CollectedBindings collected = collect_bindings(std::move(builder).take_bindings());
  // Equal bytes name equal resources: a handle is not given to another
  // resource while `previous` keeps its own alive.
  for (const std::shared_ptr<DescriptorSet>& set : previous) {
    if (set != nullptr && set->label_ == label && std::holds_alternative<std::shared_ptr<Buffer>>(set->inner_) &&
        set->named_bytes_ == collected.bytes && set->writable_ == collected.writable) {
      return set;
    }
  }
  const std::span<const std::byte> bytes = collected.bytes;
  std::shared_ptr<Buffer> buffer = device.create_buffer_from_reader(
      name, BufferCreateDesc{MemoryLocation::CpuToGpu, BufferUsage::Storage}, bytes.size(),
      [bytes](std::span<std::byte> destination) -> std::expected<void, std::string> {
        if (destination.size() != bytes.size()) {
          return std::unexpected(fmt::format("expected {} bytes, asked for {}", bytes.size(), destination.size()));
        }
        std::copy(bytes.begin(), bytes.end(), destination.begin());
        return {};
      });
  std::vector<std::byte> named_bytes = collected.bytes;
  auto set =
      std::shared_ptr<DescriptorSet>(new DescriptorSet(std::move(buffer), std::move(collected), std::move(label)));
  set->named_bytes_ = std::move(named_bytes);
  return set;
}

RenderResourceHandle DescriptorSet::render_handle() const {
  if (const auto* buffer = std::get_if<std::shared_ptr<Buffer>>(&inner_)) return (*buffer)->render_handle();
  return std::get<RenderResourceHandle>(inner_);
}

std::string DescriptorSet::debug_text() const {
  std::string inner;
  if (const auto* buffer = std::get_if<std::shared_ptr<Buffer>>(&inner_)) {
    inner = fmt::format("Buffer({})", (*buffer)->debug_text());
  } else {
    inner = fmt::format("Ephemeral({})", std::get<RenderResourceHandle>(inner_));
  }
  std::string list;
  for (const KeepAliveResource& resource : bindings_) {
    if (!list.empty()) list += ", ";
    list += resource_text(resource);
  }
  return fmt::format("DescriptorSet {{ inner: {}, bindings: [{}] }}", inner, list);
}

}  // namespace tavik_render_backend_api
