#pragma once
// What a render graph knows about its resources: the values renderers hold for
// graph buffers and textures, the descriptions transient textures are made
// from, the rows of the graph's resource table (`ResourceEntry`, one kind per
// way a resource comes into being) and the GPU objects an entry becomes when
// it is materialised (`RenderGraphResource`). Values are used on the render
// thread; entries of kinds `Persistent`, `Static` and `Imported` share their
// GPU objects with other holders.

#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/resource_desc.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_render_graph/handle.hpp"

namespace tavik_render_graph {

namespace backend = tavik_render_backend_api;

// Graph-side metadata of a buffer, owned separately so a buffer value stays small to move.
struct RenderGraphBufferMetaData {
  DebugName name;
  std::uint64_t size_in_bytes = 0;
  backend::BufferCreateDesc desc;
};

struct RenderGraphBuffer {
  std::unique_ptr<RenderGraphBufferMetaData> meta_data;
  MutRenderGraphHandle handle;

  std::string_view name() const { return meta_data->name.view(); }
  std::uint64_t size_in_bytes() const { return meta_data->size_in_bytes; }
  // "RenderGraphBuffer { handle: ..., meta_data: RenderGraphBufferMetaData { name: ..., size_in_bytes: ..., desc: ... }
  // }".
  std::string debug_text() const;
};

struct RenderGraphTexture {
  backend::TextureCreateDesc desc;
  DebugName name;
  MutRenderGraphHandle handle;
};

// Every graph resource value carries its handle cell; pass declaration reads
// and writes through it.
inline const MutRenderGraphHandle& handle_cell(const MutRenderGraphHandle& handle) { return handle; }
inline const MutRenderGraphHandle& handle_cell(const RenderGraphBuffer& buffer) { return buffer.handle; }
inline const MutRenderGraphHandle& handle_cell(const RenderGraphTexture& texture) { return texture.handle; }

template <class T>
concept GraphResource = requires(const T& resource) {
  { handle_cell(resource) } -> std::same_as<const MutRenderGraphHandle&>;
};

struct TextureDimension {
  enum class Kind : std::uint8_t { D1, D2, D3, Cube };
  Kind kind = Kind::D2;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth = 1;

  static TextureDimension d1(std::uint32_t width) { return {Kind::D1, width, 1, 1}; }
  static TextureDimension d2(std::uint32_t width, std::uint32_t height) { return {Kind::D2, width, height, 1}; }
  static TextureDimension d3(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    return {Kind::D3, width, height, depth};
  }
  static TextureDimension cube(std::uint32_t width, std::uint32_t height) { return {Kind::Cube, width, height, 1}; }
};

// The description `RenderGraph::create_texture` makes a transient texture from.
// The builders pick the clear value from the format: depth (0.0, 0) for the
// depth formats, four zeros otherwise.
struct TextureDesc {
  std::vector<backend::TextureFormat> castable_formats;
  TextureDimension dimension;
  backend::TextureFormat format;
  backend::ClearValue clear_value;
  backend::TextureUsage usage = backend::TextureUsage::None;
  std::uint32_t mip_levels = 1;
  backend::Msaa msaa = backend::Msaa::None;

  static TextureDesc create(TextureDimension dimension, backend::TextureFormat format, backend::TextureUsage usage);
  static TextureDesc with_mips(TextureDimension dimension, backend::TextureFormat format, backend::TextureUsage usage,
                               std::uint32_t mip_levels);
  static TextureDesc simple(TextureDimension dimension, backend::TextureFormat format);
  static TextureDesc storage(TextureDimension dimension, backend::TextureFormat format);
  static TextureDesc render_target_msaa(TextureDimension dimension, backend::TextureFormat format, backend::Msaa msaa);
  static TextureDesc depth_stencil_msaa(TextureDimension dimension, backend::TextureFormat format, backend::Msaa msaa);
  static TextureDesc depth(TextureDimension dimension, backend::TextureFormat format);

  // The device description of the transient texture: GPU-only, no video profile.
  backend::TextureCreateDesc to_create_desc() const;
};

// The five kinds of materialised resource; the values are the variant indices
// of `RenderGraphResource`.
enum class RenderGraphResourceType : std::uint8_t { Buffer, Texture, BottomLevel, TopLevel, ShaderBindingTable };
// "Buffer", "Texture", "BottomLevel", "TopLevel", "ShaderBindingTable".
std::string_view debug_text(RenderGraphResourceType type);

// The only error value of the render graph: a materialised resource asked for
// as the wrong kind, named after the kind actually found.
enum class ResourceTypeError : std::uint8_t {
  ResourceIsABuffer,
  ResourceIsATexture,
  ResourceIsABottomLevel,
  ResourceIsATopLevel,
  ResourceIsAShaderBindingTable,
};
// "Resource is a Buffer", ..., "Resource is a Shader Bind Table".
std::string_view display_text(ResourceTypeError error);
ResourceTypeError resource_type_error(RenderGraphResourceType found);

struct BottomLevelResource {
  std::shared_ptr<backend::BottomLevelAccelerationStructure> acceleration_structure;
  std::shared_ptr<backend::BottomLevelBuildInfo> build_info;  // kept for the pass that records the build
};

// One materialised resource; the variant index is its `RenderGraphResourceType`.
using RenderGraphResource =
    std::variant<std::shared_ptr<backend::Buffer>, std::shared_ptr<backend::Texture>, BottomLevelResource,
                 std::shared_ptr<backend::TopLevelAccelerationStructure>, backend::ShaderBindingTable>;

inline RenderGraphResourceType resource_type(const RenderGraphResource& resource) {
  return static_cast<RenderGraphResourceType>(resource.index());
}

// What execution keeps per resource index of a compiled graph.
struct ResourceSlot {
  std::optional<RenderGraphResource> resource;
  bool owned_elsewhere = false;
  // A transient the pools have not had back during the frame: at the frame's
  // end it goes to them once nothing else holds it.
  bool pool_when_unheld = false;
};
using ResourceTable = std::vector<ResourceSlot>;

// Resource table rows, in kind order (the variant index is the kind).
struct TransientBuffer {
  backend::BufferCreateDesc desc;
  std::uint64_t size_in_bytes = 0;
  DebugName name;
};
struct BufferWithData {
  backend::BufferCreateDesc desc;
  std::shared_ptr<const std::vector<std::byte>> contents;
  DebugName name;
};
struct TransientTexture {
  DebugName name;
  backend::TextureCreateDesc desc;
};
struct TextureWithData {
  std::shared_ptr<const std::vector<std::byte>> contents;
  DebugName name;
  backend::TextureCreateDesc desc;
};
struct TopLevelEntry {
  std::optional<std::uint32_t> instance_buffer_index;
  std::optional<std::uint32_t> build_flags;
  std::uint32_t instance_count = 0;
  bool host_build = false;
  DebugName name;
};
enum class AccelerationStructureBuildType : std::uint8_t { Device, Host };
struct BottomLevelEntry {
  AccelerationStructureBuildType build_type = AccelerationStructureBuildType::Device;
  std::uint32_t build_flags = 0;
  DebugName name;
  std::vector<std::shared_ptr<backend::Geometry>> geometries;
};
struct ShaderBindingTableDesc {
  std::shared_ptr<backend::Pipeline> raytracing_pipeline;
  DebugName name;
  backend::ShaderBindingTableRecords records;
};
struct PersistentEntry {
  DebugName name;
  RenderGraphResource resource;
};
struct StaticEntry {
  RenderGraphResource resource;
};
struct ImportedEntry {
  RenderGraphResource resource;
};
struct BufferOfAddresses {
  bool address_query_flag = false;
  backend::MemoryLocation location = backend::MemoryLocation::GpuOnly;
  backend::BufferUsage usage = backend::BufferUsage::Storage;
  std::vector<RenderGraphHandle> bottom_levels;
  DebugName name;
};
struct BufferOfRenderHandles {
  std::vector<RenderGraphHandle> buffers;
  DebugName name;
};
struct BufferFromCallback {
  backend::MemoryLocation location = backend::MemoryLocation::GpuOnly;
  backend::BufferUsage usage = backend::BufferUsage::Storage;
  std::function<std::vector<std::byte>(const ResourceTable&)> contents;
  DebugName name;
};

using ResourceEntry = std::variant<TransientBuffer, BufferWithData, TransientTexture, TextureWithData, TopLevelEntry,
                                   BottomLevelEntry, ShaderBindingTableDesc, PersistentEntry, StaticEntry,
                                   ImportedEntry, BufferOfAddresses, BufferOfRenderHandles, BufferFromCallback>;

// The label under which the graph lists the resource ("{name} - Size: {size} bytes", ...).
std::string debug_label(const ResourceEntry& entry);
// The short name used in messages and the graph dump ("{name} (persistent)", ...).
std::string display_name(const ResourceEntry& entry);
// The kind of materialised resource the entry becomes.
RenderGraphResourceType resource_type(const ResourceEntry& entry);

// Conversions of a materialised resource; the error names the kind found.
std::expected<std::shared_ptr<backend::Buffer>, ResourceTypeError> as_buffer(RenderGraphResource resource);
std::expected<std::shared_ptr<backend::Texture>, ResourceTypeError> as_texture(RenderGraphResource resource);
std::expected<BottomLevelResource, ResourceTypeError> as_bottom_level(RenderGraphResource resource);
std::expected<backend::ShaderBindingTable, ResourceTypeError> as_shader_binding_table(RenderGraphResource resource);
// Buffers, textures and top-level structures can be bound in descriptor sets.
using BindableResource = std::variant<std::shared_ptr<backend::Buffer>, std::shared_ptr<backend::Texture>,
                                      std::shared_ptr<backend::TopLevelAccelerationStructure>>;
std::expected<BindableResource, ResourceTypeError> as_bindable(RenderGraphResource resource);
std::expected<std::shared_ptr<backend::TopLevelAccelerationStructure>, ResourceTypeError> as_top_level(
    RenderGraphResource resource);

// "ResourceIsABuffer", ...: the variant's own name, as failure messages print it.
std::string_view error_name(ResourceTypeError error);

// The name the resource's GPU object was created with; a fixed text per kind
// ("Unnamed Buffer", "Unnamed Texture", "Unnamed BLAS", "Unnamed TLAS",
// "Unnamed SBT") when it has none. Acceleration structures are named after
// their backing buffer. The text is borrowed from the object.
std::string_view resource_debug_name(const RenderGraphResource& resource);
// The memory behind a resource: the buffer itself, the backing buffer of an
// acceleration structure or a shader binding table's buffer. Textures have none.
std::expected<std::shared_ptr<backend::Buffer>, ResourceTypeError> resource_as_buffer(
    const RenderGraphResource& resource);

}  // namespace tavik_render_graph
