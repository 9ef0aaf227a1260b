/*
 * Describes graph resources and classifies, converts and names them. The texture factories fill in
 * a description whose clear value follows from the format, and to_create_desc turns it into the
 * form the back end takes. Entries registered in a graph are sorted into kinds by resource_type
 * and get their text from debug_label and display_name. The as_ functions unpack a live resource
 * and, when it is of the wrong kind, return the kind found as the error. That error and the
 * positional gets depend on the order in which the kinds are declared.
 */
#include "tavik_render_graph/resources.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>

namespace tavik_render_graph {

// Doubled braces print as single ones, giving for example "MutRenderGraphHandle { index: 3,
// version: 1 }".
std::string MutRenderGraphHandle::debug_text() const {
  return fmt::format("MutRenderGraphHandle {{ index: {}, version: {} }}", index_, version_);
}

// Needs meta_data to be set, as it is dereferenced without a test. The usage is printed as its
// integer value.
std::string RenderGraphBuffer::debug_text() const {
  return fmt::format(
      "RenderGraphBuffer {{ handle: {}, meta_data: RenderGraphBufferMetaData {{ name: \"{}\", size_in_bytes: {}, desc: "
      "BufferCreateDesc {{ location: {}, usage: {} }} }} }}",
      handle.debug_text(), meta_data->name.view(), meta_data->size_in_bytes,
      backend::location_name(meta_data->desc.location), static_cast<int>(meta_data->desc.usage));
}

namespace {

// Chooses by format alone: the two D32 formats clear to depth 0.0 and stencil 0, others to a
// default colour value. A caller wanting another depth, such as 1.0, must set clear_value itself.
backend::ClearValue clear_value_for(backend::TextureFormat format) {
  using Kind = backend::TextureFormat::Kind;
  if (format.kind() == Kind::D32Float || format.kind() == Kind::D32FloatS8x24Uint) {
    return backend::DepthClearValue{0.0f, 0};
  }
  return backend::ColorClearValue{};
}

// The factories below all go through here and so share the clear value rule. The initialiser is
// positional and must follow the member order of TextureDesc.
TextureDesc make_desc(TextureDimension dimension, backend::TextureFormat format, backend::TextureUsage usage,
                      std::uint32_t mips, backend::Msaa msaa) {
  return TextureDesc{{}, dimension, format, clear_value_for(format), usage, mips, msaa};
}

using U = backend::TextureUsage;

}  // namespace

TextureDesc TextureDesc::create(TextureDimension dimension, backend::TextureFormat format,
                                backend::TextureUsage usage) {
  return make_desc(dimension, format, usage, 1, backend::Msaa::None);
}
TextureDesc TextureDesc::with_mips(TextureDimension dimension, backend::TextureFormat format,
                                   backend::TextureUsage usage, std::uint32_t mip_levels) {
  return make_desc(dimension, format, usage, mip_levels, backend::Msaa::None);
}
TextureDesc TextureDesc::simple(TextureDimension dimension, backend::TextureFormat format) {
  return make_desc(dimension, format, U::SAMPLED | U::RENDER_TARGET, 1, backend::Msaa::None);
}
// Sets no render target flag, so a texture that is also drawn to needs create with its own usage.
TextureDesc TextureDesc::storage(TextureDimension dimension, backend::TextureFormat format) {
  return make_desc(dimension, format, U::STORAGE | U::SAMPLED, 1, backend::Msaa::None);
}
TextureDesc TextureDesc::render_target_msaa(TextureDimension dimension, backend::TextureFormat format,
                                            backend::Msaa msaa) {
  return make_desc(dimension, format, U::SAMPLED | U::RENDER_TARGET, 1, msaa);
}
// The usage flags are set whatever the format, but a depth clear value results only from D32Float
// or D32FloatS8x24Uint.
TextureDesc TextureDesc::depth_stencil_msaa(TextureDimension dimension, backend::TextureFormat format,
                                            backend::Msaa msaa) {
  return make_desc(dimension, format, U::SAMPLED | U::DEPTH | U::STENCIL, 1, msaa);
}
TextureDesc TextureDesc::depth(TextureDimension dimension, backend::TextureFormat format) {
  return make_desc(dimension, format, U::SAMPLED | U::DEPTH, 1, backend::Msaa::None);
}

// Evens out the extents a dimension does not use: a 1D texture of width 256 becomes 256 x 1 x 1
// whatever its height and depth hold, and a cube gets depth 1, not 6. previous_texture compares
// this result with last frame's description, so stray values there would prevent reuse.
backend::TextureCreateDesc TextureDesc::to_create_desc() const {
  backend::TextureCreateDesc desc;
  switch (dimension.kind) {
    case TextureDimension::Kind::D1: desc.texture_type = backend::TextureType::Type1d; break;
    case TextureDimension::Kind::D2: desc.texture_type = backend::TextureType::Type2d; break;
    case TextureDimension::Kind::D3: desc.texture_type = backend::TextureType::Type3d; break;
    case TextureDimension::Kind::Cube: desc.texture_type = backend::TextureType::TypeCube; break;
  }
  desc.width = dimension.width;
  desc.height = dimension.kind == TextureDimension::Kind::D1 ? 1 : dimension.height;
  desc.depth = dimension.kind == TextureDimension::Kind::D3 ? dimension.depth : 1;
  // Textures described here are placed in GPU memory, so enqueue_readback copies them into a
  // buffer first.
  desc.location = backend::MemoryLocation::GpuOnly;
  desc.video_profile.reset();
  desc.usage = usage;
  desc.format = format;
  desc.castable_formats = castable_formats;
  desc.clear_value = clear_value;
  desc.mip_levels = mip_levels;
  desc.msaa = msaa;
  return desc;
}

std::string_view debug_text(RenderGraphResourceType type) {
  switch (type) {
    case RenderGraphResourceType::Buffer: return "Buffer";
    case RenderGraphResourceType::Texture: return "Texture";
    case RenderGraphResourceType::BottomLevel: return "BottomLevel";
    case RenderGraphResourceType::TopLevel: return "TopLevel";
    case RenderGraphResourceType::ShaderBindingTable: return "ShaderBindingTable";
  }
  // Reached only for a value outside the enumerators, which an enum class can hold after a cast;
  // without it control would run off the end.
  return "Buffer";
}

// Gives the wording for messages, as in the panic of take_last_frame, while error_name gives the
// enumerator's spelling.
std::string_view display_text(ResourceTypeError error) {
  switch (error) {
    case ResourceTypeError::ResourceIsABuffer: return "Resource is a Buffer";
    case ResourceTypeError::ResourceIsATexture: return "Resource is a Texture";
    case ResourceTypeError::ResourceIsABottomLevel: return "Resource is a Blas";
    case ResourceTypeError::ResourceIsATopLevel: return "Resource is a Tlas";
    case ResourceTypeError::ResourceIsAShaderBindingTable: return "Resource is a Shader Bind Table";
  }
  return "Resource is a Buffer";
}

// The cast relies on both enums giving matching kinds the same value. A kind inserted into only
// one of them would make later errors name the wrong resource.
ResourceTypeError resource_type_error(RenderGraphResourceType found) {
  return static_cast<ResourceTypeError>(static_cast<std::uint8_t>(found));
}

namespace {

// Merges several lambdas into one visitor: the using line puts their call operators into a single
// overload set, from which std::visit picks by the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The object's own name, or the placeholder of its kind.
std::string object_name(const RenderGraphResource& resource) {
  // get_if tests only which alternative is held; the shared pointer inside must be non-null.
  if (const auto* buffer = std::get_if<std::shared_ptr<backend::Buffer>>(&resource)) {
    return (*buffer)->name().empty() ? std::string("Unnamed Buffer") : std::string((*buffer)->name());
  }
  if (const auto* texture = std::get_if<std::shared_ptr<backend::Texture>>(&resource)) {
    return (*texture)->name().empty() ? std::string("Unnamed Texture") : std::string((*texture)->name());
  }
  return "Unnamed Buffer";
}

// " - Size: {size} bytes" or " - W: {width} H: {height}" from the object; nothing for other kinds.
std::string extent_suffix(const RenderGraphResource& resource) {
  if (const auto* buffer = std::get_if<std::shared_ptr<backend::Buffer>>(&resource)) {
    return fmt::format(" - Size: {} bytes", (*buffer)->size_in_bytes());
  }
  if (const auto* texture = std::get_if<std::shared_ptr<backend::Texture>>(&resource)) {
    return fmt::format(" - W: {} H: {}", (*texture)->desc().width, (*texture)->desc().height);
  }
  return {};
}

}  // namespace

// register_resource uses this text as its key, so the extent separates textures of one name: "Blur
// - W: 960 H: 540" and "Blur - W: 480 H: 270" are two keys. With no catch-all lambda, a new kind
// of entry does not compile until it gets a label here.
std::string debug_label(const ResourceEntry& entry) {
  return std::visit(
      Overloaded{
          [](const TransientBuffer& e) { return fmt::format("{} - Size: {} bytes", e.name, e.size_in_bytes); },
          [](const BufferWithData& e) { return fmt::format("{} - Size: {} bytes", e.name, e.contents->size()); },
          [](const TransientTexture& e) {
            return fmt::format("{} - W: {} H: {}", e.name, e.desc.width, e.desc.height);
          },
          [](const TextureWithData& e) { return fmt::format("{} - W: {} H: {}", e.name, e.desc.width, e.desc.height); },
          [](const TopLevelEntry& e) { return fmt::format("{} (tlas handle)", e.name); },
          [](const BottomLevelEntry& e) { return fmt::format("{} (blas handle)", e.name); },
          [](const ShaderBindingTableDesc& e) { return std::string(e.name.view()); },
          [](const PersistentEntry& e) { return fmt::format("{} (persistent){}", e.name, extent_suffix(e.resource)); },
          [](const StaticEntry& e) {
            return fmt::format("{} (static){}", object_name(e.resource), extent_suffix(e.resource));
          },
          [](const ImportedEntry& e) {
            return fmt::format("{} (imported){}", object_name(e.resource), extent_suffix(e.resource));
          },
          [](const BufferOfAddresses& e) { return std::string(e.name.view()); },
          [](const BufferOfRenderHandles& e) { return std::string(e.name.view()); },
          [](const BufferFromCallback& e) { return std::string(e.name.view()); },
      },
      entry);
}

// Leaves out size and extent, so it cannot stand in for debug_label as a key. The generic lambda
// serves the remaining kinds, which must have a name; for the listed kinds the exact non-template
// lambda wins.
std::string display_name(const ResourceEntry& entry) {
  return std::visit(Overloaded{
                        [](const TopLevelEntry& e) { return fmt::format("{} (tlas handle)", e.name); },
                        [](const BottomLevelEntry& e) { return fmt::format("{} (blas handle)", e.name); },
                        [](const PersistentEntry& e) { return fmt::format("{} (persistent)", e.name); },
                        [](const StaticEntry& e) { return fmt::format("{} (static)", object_name(e.resource)); },
                        [](const ImportedEntry& e) { return fmt::format("{} (imported)", object_name(e.resource)); },
                        [](const auto& e) { return std::string(e.name.view()); },
                    },
                    entry);
}

// Persistent, static and imported entries take the kind of the object they hold. The catch-all
// reports Buffer, so a new entry that is not a buffer needs its own lambda, or it is classed as
// one without a compile error.
RenderGraphResourceType resource_type(const ResourceEntry& entry) {
  using T = RenderGraphResourceType;
  return std::visit(Overloaded{
                        [](const TransientTexture&) { return T::Texture; },
                        [](const TextureWithData&) { return T::Texture; },
                        [](const TopLevelEntry&) { return T::TopLevel; },
                        [](const BottomLevelEntry&) { return T::BottomLevel; },
                        [](const ShaderBindingTableDesc&) { return T::ShaderBindingTable; },
                        [](const PersistentEntry& e) { return resource_type(e.resource); },
                        [](const StaticEntry& e) { return resource_type(e.resource); },
                        [](const ImportedEntry& e) { return resource_type(e.resource); },
                        [](const auto&) { return T::Buffer; },
                    },
                    entry);
}

namespace {
// Moves the alternative out if it is the wanted one. On a mismatch nothing has been moved, so the
// kind can still be read for the error.
template <class Wanted>
std::expected<Wanted, ResourceTypeError> convert(RenderGraphResource resource) {
  if (auto* wanted = std::get_if<Wanted>(&resource)) return std::move(*wanted);
  return std::unexpected(resource_type_error(resource_type(resource)));
}
}  // namespace

// Accepts a plain buffer only; resource_as_buffer also reaches the buffers behind acceleration
// structures and binding tables.
std::expected<std::shared_ptr<backend::Buffer>, ResourceTypeError> as_buffer(RenderGraphResource resource) {
  return convert<std::shared_ptr<backend::Buffer>>(std::move(resource));
}
std::expected<std::shared_ptr<backend::Texture>, ResourceTypeError> as_texture(RenderGraphResource resource) {
  return convert<std::shared_ptr<backend::Texture>>(std::move(resource));
}
std::expected<BottomLevelResource, ResourceTypeError> as_bottom_level(RenderGraphResource resource) {
  return convert<BottomLevelResource>(std::move(resource));
}
std::expected<backend::ShaderBindingTable, ResourceTypeError> as_shader_binding_table(RenderGraphResource resource) {
  return convert<backend::ShaderBindingTable>(std::move(resource));
}
// Bottom-level structures and binding tables come back as errors. The numbers are positions in
// RenderGraphResource and must agree with what resource_type reports, since std::get throws on the
// wrong alternative.
std::expected<BindableResource, ResourceTypeError> as_bindable(RenderGraphResource resource) {
  switch (resource_type(resource)) {
    case RenderGraphResourceType::Buffer: return std::get<0>(std::move(resource));
    case RenderGraphResourceType::Texture: return std::get<1>(std::move(resource));
    case RenderGraphResourceType::TopLevel: return std::get<3>(std::move(resource));
    default: return std::unexpected(resource_type_error(resource_type(resource)));
  }
}

std::expected<std::shared_ptr<backend::TopLevelAccelerationStructure>, ResourceTypeError> as_top_level(
    RenderGraphResource resource) {
  return convert<std::shared_ptr<backend::TopLevelAccelerationStructure>>(std::move(resource));
}

std::string_view error_name(ResourceTypeError error) {
  switch (error) {
    case ResourceTypeError::ResourceIsABuffer: return "ResourceIsABuffer";
    case ResourceTypeError::ResourceIsATexture: return "ResourceIsATexture";
    case ResourceTypeError::ResourceIsABottomLevel: return "ResourceIsABottomLevel";
    case ResourceTypeError::ResourceIsATopLevel: return "ResourceIsATopLevel";
    case ResourceTypeError::ResourceIsAShaderBindingTable: return "ResourceIsAShaderBindingTable";
  }
  return "ResourceIsABuffer";
}

// Returns a view into the object's own name or of a literal, not a copy, so it must not be used
// after the object is gone or renamed.
std::string_view resource_debug_name(const RenderGraphResource& resource) {
  const auto named_or = [](std::string_view name, std::string_view fallback) { return name.empty() ? fallback : name; };
  return std::visit(
      Overloaded{
          [&](const std::shared_ptr<backend::Buffer>& buffer) { return named_or(buffer->name(), "Unnamed Buffer"); },
          [&](const std::shared_ptr<backend::Texture>& texture) {
            return named_or(texture->name(), "Unnamed Texture");
          },
          // The backing buffer is held by the structure, so its name outlives this call.
          [&](const BottomLevelResource& blas) {
            return named_or(blas.acceleration_structure->buffer()->name(), "Unnamed BLAS");
          },
          [&](const std::shared_ptr<backend::TopLevelAccelerationStructure>& tlas) {
            return named_or(tlas->buffer()->name(), "Unnamed TLAS");
          },
          [&](const backend::ShaderBindingTable& table) { return named_or(table.buffer->name(), "Unnamed SBT"); },
      },
      resource);
}

// A texture is the one kind with no buffer to give. For a top-level structure as_buffer returns
// ResourceIsATopLevel, while this returns the buffer that backs it. The positions 0, 2, 3 and 4
// follow the variant's order, as in as_bindable.
std::expected<std::shared_ptr<backend::Buffer>, ResourceTypeError> resource_as_buffer(
    const RenderGraphResource& resource) {
  switch (resource_type(resource)) {
    case RenderGraphResourceType::Buffer: return std::get<0>(resource);
    case RenderGraphResourceType::Texture: return std::unexpected(ResourceTypeError::ResourceIsATexture);
    case RenderGraphResourceType::BottomLevel: return std::get<2>(resource).acceleration_structure->buffer();
    case RenderGraphResourceType::TopLevel: return std::get<3>(resource)->buffer();
    case RenderGraphResourceType::ShaderBindingTable: return std::get<4>(resource).buffer;
  }
  return std::unexpected(ResourceTypeError::ResourceIsATexture);
}

}  // namespace tavik_render_graph
