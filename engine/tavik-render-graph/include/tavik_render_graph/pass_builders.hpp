#pragma once
// Pass declaration: the pass record that compilation orders and execution
// records, its descriptor bindings and kinds, and the builders renderers
// declare passes with. A builder is a value moved through a chain of calls
// (`PassBuilder(graph, "Blur").read(a).write(b).dispatch(pipeline, x, y, 1);`);
// the finishing call appends the record to the graph. Nothing touches the GPU
// here. Builders hold their graph exclusively and are used on the render thread.

#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/command_packets.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/linear_algebra.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tavik_render_graph/handle.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_render_graph {

class RenderGraph;

inline constexpr std::size_t NUM_EXPOSED_PUSH_CONSTANTS = 6;
inline constexpr std::size_t kMaxRenderTargets = 8;

namespace binding {
struct Read {
  RenderGraphHandle handle;
};
struct ReadWrite {
  RenderGraphHandle handle;
};
struct ReadWriteMip {
  RenderGraphHandle handle;
  std::uint64_t mip_level = 0;
};
struct TextureSubresource {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  RenderGraphHandle handle;
};
struct Constants {
  std::vector<std::byte> bytes;
};
struct Empty {};
}  // namespace binding

// One descriptor slot; the n-th binding of a pass is descriptor n.
using Binding = std::variant<binding::Read, binding::ReadWrite, binding::ReadWriteMip, binding::TextureSubresource,
                             binding::Constants, binding::Empty>;

// Up to six words stored inline.
class PassPushConstants {
 public:
  std::span<const std::uint32_t> words() const { return {words_.data(), length_}; }
  void assign(std::span<const std::uint32_t> values);

 private:
  std::array<std::uint32_t, NUM_EXPOSED_PUSH_CONSTANTS> words_{};
  std::uint16_t length_ = 0;
};

struct RenderTargetAttachment {
  RenderGraphHandle handle;
  backend::LoadOp load_op = backend::LoadOp::Clear;
  backend::StoreOp store_op = backend::StoreOp::Store;
};
struct PhantomAttachment {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct DepthStencilAttachment {
  RenderGraphHandle handle;
  backend::LoadOp depth_load_op = backend::LoadOp::Clear;
  backend::StoreOp depth_store_op = backend::StoreOp::Store;
  std::uint8_t flag = 0;  // kept with the depth texture by execution
  backend::LoadOp stencil_load_op = backend::LoadOp::Discard;
  backend::StoreOp stencil_store_op = backend::StoreOp::Discard;
};
struct RasterState {
  std::vector<RenderTargetAttachment> render_targets;
  std::optional<PhantomAttachment> phantom;
  std::optional<DepthStencilAttachment> depth_stencil;
};

// One indirect draw of a raster pass: the argument buffer the pass reads, an
// optional count buffer it also reads, and what the draw needs at execution.
struct IndirectDrawEntry {
  std::shared_ptr<backend::Pipeline> pipeline;
  RenderGraphHandle argument_buffer;
  std::uint64_t argument_offset = 0;
  std::optional<RenderGraphHandle> count_buffer;
  std::uint64_t count_offset = 0;
  std::uint32_t max_draw_count = 1;
  // Used by this draw in place of the pass's push constants.
  PassPushConstants push_constants;
};

struct MatrixConversion {
  RenderGraphHandle source;
  RenderGraphHandle destination;
  backend::MatrixSrcDesc source_layout;
  backend::MatrixDstDesc destination_layout;
};

enum class IndexFormat : std::uint8_t { U32 = 0, U16 = 1, U8 = 2 };

// Execution hands a custom pass this context; its definition belongs to execution.
class CustomPassContext;
using CustomPassCallback = std::function<void(std::span<const Binding> bindings,
                                              std::span<const std::uint32_t> push_constants, CustomPassContext&)>;

namespace pass_kind {
struct Draw {
  RasterState raster;
  std::shared_ptr<backend::Pipeline> pipeline;
  std::uint32_t vertex_count = 0;
  std::uint32_t instance_count = 0;
};
struct DrawIndexed {
  RasterState raster;
  std::shared_ptr<backend::Pipeline> pipeline;
  RenderGraphHandle index_buffer;
  std::uint64_t first_index = 0;
  IndexFormat index_format = IndexFormat::U32;
  std::uint32_t index_count = 0;
  std::uint32_t instance_count = 0;
};
struct DrawIndexedIndirect {
  RasterState raster;
  std::vector<IndirectDrawEntry> entries;
  RenderGraphHandle index_buffer;
  std::uint32_t index_format = 0;
  std::uint64_t index_buffer_offset = 0;
};
struct DispatchMeshIndirect {
  RasterState raster;
  std::vector<IndirectDrawEntry> entries;
};
// Block i draws `draws[i]` with `pipelines[i]`; the whole pass shares one stencil reference.
struct DrawBlocks {
  RasterState raster;
  std::vector<std::shared_ptr<backend::Pipeline>> pipelines;
  std::vector<std::vector<backend::IndexedDraw>> draws;
  std::uint32_t stencil_reference = 0;
};
// `x`, `y`, `z` groups from group `base` on: a band of a larger dispatch when `base` is not zero.
struct Dispatch {
  std::shared_ptr<backend::Pipeline> pipeline;
  std::uint32_t x = 0, y = 0, z = 0;
  std::array<std::uint32_t, 3> base{};
};
struct DispatchIndirect {
  std::shared_ptr<backend::Pipeline> pipeline;
  RenderGraphHandle args;
  std::uint64_t offset = 0;
};
struct DispatchGraph {
  backend::CpuInput input;
  std::shared_ptr<backend::Pipeline> pipeline;
  RenderGraphHandle backing_buffer;
};
struct DispatchGraphIndirect {
  std::shared_ptr<backend::Pipeline> pipeline;
  RenderGraphHandle args;
  RenderGraphHandle backing_buffer;
};
struct ConvertLinearAlgebraMatrix {
  std::vector<MatrixConversion> conversions;
};
struct Raytrace {
  std::shared_ptr<backend::Pipeline> pipeline;
  RenderGraphHandle shader_binding_table;
  std::uint32_t width = 0, height = 0, depth = 0;
};
struct RaytraceIndirect {
  std::shared_ptr<backend::Pipeline> pipeline;
  RenderGraphHandle shader_binding_table;
  RenderGraphHandle args;
  std::uint64_t offset = 0;
};
struct ClearBuffer {
  RenderGraphHandle buffer;
  std::uint32_t value = 0;
};
struct ClearTexture {
  RenderGraphHandle texture;
};
struct CopyBufferToBuffer {
  RenderGraphHandle source;
  RenderGraphHandle destination;
};
struct CopyTextureToBuffer {
  RenderGraphHandle source;
  RenderGraphHandle destination;
};
struct CopyBufferToTexture {
  RenderGraphHandle source;
  RenderGraphHandle destination;
};
struct CopyBufferToTextureSubresource {
  backend::TextureSubresourceCopyDesc desc;
  RenderGraphHandle source;
  RenderGraphHandle destination;
};
struct BuildBottomLevelBatches {
  std::vector<RenderGraphHandle> builds;
  std::vector<RenderGraphHandle> refits;
  RenderGraphHandle scratch_buffer;
};
struct AccelerationStructureBuild {
  RenderGraphHandle acceleration_structure;
  RenderGraphHandle first_buffer;
  RenderGraphHandle second_buffer;
  std::uint32_t build_flags = 0;
  std::optional<std::uint32_t> count;
};
struct MsaaResolve {
  RenderGraphHandle source;
  RenderGraphHandle destination;
};
struct Custom {
  CustomPassCallback callback;
};
struct Nothing {};
}  // namespace pass_kind

// The 23 kinds, in their fixed order (the variant index is the kind number).
using PassKind =
    std::variant<pass_kind::Draw, pass_kind::DrawIndexed, pass_kind::DrawIndexedIndirect,
                 pass_kind::DispatchMeshIndirect, pass_kind::DrawBlocks, pass_kind::Dispatch,
                 pass_kind::DispatchIndirect, pass_kind::DispatchGraph, pass_kind::DispatchGraphIndirect,
                 pass_kind::ConvertLinearAlgebraMatrix, pass_kind::Raytrace, pass_kind::RaytraceIndirect,
                 pass_kind::ClearBuffer, pass_kind::ClearTexture, pass_kind::CopyBufferToBuffer,
                 pass_kind::CopyTextureToBuffer, pass_kind::CopyBufferToTexture,
                 pass_kind::CopyBufferToTextureSubresource, pass_kind::BuildBottomLevelBatches,
                 pass_kind::AccelerationStructureBuild, pass_kind::MsaaResolve, pass_kind::Custom, pass_kind::Nothing>;

struct PassRecord {
  std::vector<RenderGraphHandle> reads;
  // A write is recorded with the version it consumes; it produces version + 1.
  std::vector<RenderGraphHandle> writes;
  std::vector<Binding> bindings;
  DebugName name;
  PassKind kind = pass_kind::Nothing{};
  PassPushConstants push_constants;
  std::uint64_t pass_index = 0;
  // Present: the pass is a root of compilation by itself.
  std::optional<std::uint64_t> root_marker;
};

// Operations shared by both builder types. Every call takes the builder by
// value (`&&`) and hands it back, so a pass is declared as one chain.
template <class Self>
class PassDeclaration {
 public:
  template <GraphResource R>
  Self read(const R& resource) && {
    const RenderGraphHandle handle = handle_cell(resource).current();
    record_.bindings.emplace_back(binding::Read{handle});
    record_.reads.push_back(handle);
    return take();
  }
  template <GraphResource R>
  Self write(const R& resource) && {
    const MutRenderGraphHandle& cell = handle_cell(resource);
    record_.bindings.emplace_back(binding::ReadWrite{cell.current()});
    record_.writes.push_back(cell.current());
    cell.bump_version();
    return take();
  }
  template <GraphResource R>
  Self read_without_binding(const R& resource) && {
    record_.reads.push_back(handle_cell(resource).current());
    return take();
  }
  template <GraphResource R>
  Self write_without_binding(const R& resource) && {
    const MutRenderGraphHandle& cell = handle_cell(resource);
    record_.writes.push_back(cell.current());
    cell.bump_version();
    return take();
  }
  Self read_buffer(const RenderGraphBuffer& buffer) && { return std::move(*this).read(buffer); }
  Self write_buffer(const RenderGraphBuffer& buffer) && { return std::move(*this).write(buffer); }
  Self read_texture(const RenderGraphTexture& texture) && { return std::move(*this).read(texture); }
  Self read_texture_ref(const RenderGraphTexture* texture) && { return std::move(*this).read(*texture); }
  Self write_texture(const RenderGraphTexture& texture) && { return std::move(*this).write(texture); }

  Self read_raw_handle(std::uint32_t index, std::uint32_t version) && {
    record_.bindings.emplace_back(binding::Read{{index, version}});
    record_.reads.push_back({index, version});
    return take();
  }
  Self depend_on_raw_handle(std::uint32_t index, std::uint32_t version) && {
    record_.reads.push_back({index, version});
    return take();
  }
  // One `ReadWriteMip` per level in list order, then a single write.
  Self write_texture_mips(const RenderGraphTexture& texture, std::span<const std::uint64_t> mips) && {
    for (const std::uint64_t mip : mips) {
      record_.bindings.emplace_back(binding::ReadWriteMip{texture.handle.current(), mip});
    }
    record_.writes.push_back(texture.handle.current());
    texture.handle.bump_version();
    return take();
  }
  Self bind_empty() && {
    record_.bindings.emplace_back(binding::Empty{});
    return take();
  }
  Self bind_empty_n(std::size_t count) && {
    record_.bindings.insert(record_.bindings.end(), count, Binding(binding::Empty{}));
    return take();
  }
  Self read_optional_texture(const RenderGraphTexture* texture) && {
    if (texture != nullptr) return std::move(*this).read(*texture);
    return std::move(*this).bind_empty();
  }
  // The same slot whether present or not.
  template <GraphResource R>
  Self read_optional(const R* resource) && {
    if (resource != nullptr) return std::move(*this).read(*resource);
    return std::move(*this).bind_empty();
  }
  // Exactly `N` slots: the items in order (absent ones `Empty`), then `Empty` padding.
  template <std::size_t N, GraphResource R>
  Self read_optional_list(std::span<const R* const> items) && {
    return std::move(*this).template bind_optional_list<N>(items, false);
  }
  template <std::size_t N, GraphResource R>
  Self write_optional_list(std::span<const R* const> items) && {
    return std::move(*this).template bind_optional_list<N>(items, true);
  }
  // One `Constants` binding with the value's bytes; no dependency.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  Self constants(const T& value) && {
    std::vector<std::byte> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    record_.bindings.emplace_back(binding::Constants{std::move(bytes)});
    return take();
  }
  Self constant_bytes(std::span<const std::byte> bytes) && {
    record_.bindings.emplace_back(binding::Constants{{bytes.begin(), bytes.end()}});
    return take();
  }
  // A "constants" buffer in CPU-to-GPU memory holding the value, read by the pass.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  Self constant_buffer(const T& value) && {
    std::vector<std::byte> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return std::move(*this).constant_buffer_bytes(std::move(bytes));
  }
  Self constant_buffer_bytes(std::vector<std::byte> bytes) &&;

  // At most six words; a later call replaces an earlier one.
  Self push_constants(std::span<const std::uint32_t> values) && {
    TAVIK_ASSERT(values.size() <= NUM_EXPOSED_PUSH_CONSTANTS,
                 "assertion failed: values.len() <= NUM_EXPOSED_PUSH_CONSTANTS");
    record_.push_constants.assign(values);
    return take();
  }
  Self push_constants(std::initializer_list<std::uint32_t> values) && {
    return std::move(*this).push_constants(std::span<const std::uint32_t>(values.begin(), values.size()));
  }
  // Binds a set of bindings the pass cannot do without (a type with
  // `kBindingTypeName` and `bind_to_pass`); an absent set stops the program.
  template <class Set>
  Self bind_expect(const std::optional<Set>& set) && {
    if (!set) panic_missing_binding_set(Set::kBindingTypeName, false);
    return set->bind_to_pass(take());
  }
  template <class Set>
  Self bind_expect(const std::optional<std::reference_wrapper<const Set>>& set) && {
    if (!set) panic_missing_binding_set(Set::kBindingTypeName, true);
    return set->get().bind_to_pass(take());
  }
  // Makes the pass a root of compilation by itself, carrying `value`.
  Self root_marker(std::uint64_t value) && {
    record_.root_marker = value;
    return take();
  }

  RenderGraph& graph() const { return *graph_; }
  const PassRecord& record() const { return record_; }

 protected:
  PassDeclaration(RenderGraph& graph, DebugName name) : graph_(&graph) { record_.name = std::move(name); }
  PassDeclaration(RenderGraph* graph, PassRecord record) : graph_(graph), record_(std::move(record)) {}

  [[noreturn]] static void panic_missing_binding_set(std::string_view type_name, bool by_reference) {
    tavik_panic(std::string("bind_expect: `") + (by_reference ? "&" : "") + std::string(type_name) +
                "` is None \u2014 this pass must not be constructed on a code path where its geometry/bindings "
                "source is absent");
  }
  Self take() { return std::move(static_cast<Self&>(*this)); }
  // Appends the record with `kind` to the graph; the builder is spent.
  void finish(PassKind kind) &&;

  template <std::size_t N, GraphResource R>
  Self bind_optional_list(std::span<const R* const> items, bool writable) && {
    std::size_t count = 0;
    for (const R* item : items) {
      if (item == nullptr) {
        record_.bindings.emplace_back(binding::Empty{});
      } else if (writable) {
        record_.bindings.emplace_back(binding::ReadWrite{handle_cell(*item).current()});
        record_.writes.push_back(handle_cell(*item).current());
        handle_cell(*item).bump_version();
      } else {
        record_.bindings.emplace_back(binding::Read{handle_cell(*item).current()});
        record_.reads.push_back(handle_cell(*item).current());
      }
      ++count;
      if (count > N) tavik_panic("More resources bound than the limit allows.");
    }
    record_.bindings.insert(record_.bindings.end(), N - count, Binding(binding::Empty{}));
    return take();
  }

  RenderGraph* graph_;
  PassRecord record_;
};

class RenderPassBuilder;

class PassBuilder : public PassDeclaration<PassBuilder> {
 public:
  PassBuilder(RenderGraph& graph, DebugName name) : PassDeclaration(graph, std::move(name)) {}

  RenderPassBuilder into_render_pass() &&;

  void dispatch(const std::shared_ptr<backend::Pipeline>& pipeline, std::uint32_t x, std::uint32_t y,
                std::uint32_t z) &&;
  void dispatch_indirect(const std::shared_ptr<backend::Pipeline>& pipeline, const RenderGraphBuffer& args,
                         std::uint64_t offset) &&;
  template <GraphResource Sbt>
  void raytrace(const std::shared_ptr<backend::Pipeline>& pipeline, const Sbt& sbt, std::uint32_t width,
                std::uint32_t height, std::uint32_t depth) && {
    const RenderGraphHandle table = handle_cell(sbt).current();
    record_.reads.push_back(table);
    std::move(*this).finish(pass_kind::Raytrace{pipeline, table, width, height, depth});
  }
  // The launch size is the three words at `offset` of `args`, written on the GPU.
  template <GraphResource Sbt>
  void raytrace_indirect(const std::shared_ptr<backend::Pipeline>& pipeline, const Sbt& sbt,
                         const RenderGraphBuffer& args, std::uint64_t offset) && {
    const RenderGraphHandle table = handle_cell(sbt).current();
    const RenderGraphHandle launch = args.handle.current();
    record_.reads.push_back(table);
    record_.reads.push_back(launch);
    std::move(*this).finish(pass_kind::RaytraceIndirect{pipeline, table, launch, offset});
  }
  // Creates the "WorkGraph backing buffer" of the pipeline's largest memory
  // requirement, which the caller reads from the pipeline's work-graph data.
  void dispatch_graph_indirect(const std::shared_ptr<backend::Pipeline>& pipeline, const RenderGraphBuffer& args,
                               std::uint64_t max_backing_size_in_bytes) &&;
  // Fills the whole buffer with `value`.
  void clear_buffer(const RenderGraphBuffer& buffer, std::uint32_t value) &&;
  // Requires a render-target, depth or stencil usage.
  void clear_texture(const RenderGraphTexture& texture) &&;
  void clear_texture_unchecked(const RenderGraphTexture& texture) &&;
  template <GraphResource Source>
  void copy_buffer_to_buffer(const Source& source, const RenderGraphBuffer& destination) && {
    copy_to_buffer<pass_kind::CopyBufferToBuffer>(handle_cell(source).current(), destination);
  }
  template <GraphResource Source>
  void copy_texture_to_buffer(const Source& source, const RenderGraphBuffer& destination) && {
    copy_to_buffer<pass_kind::CopyTextureToBuffer>(handle_cell(source).current(), destination);
  }
  // The raw-handle sources of the readback passes compilation adds.
  void copy_buffer_to_buffer_raw(RenderGraphHandle source, const RenderGraphBuffer& destination) && {
    copy_to_buffer<pass_kind::CopyBufferToBuffer>(source, destination);
  }
  void copy_texture_to_buffer_raw(RenderGraphHandle source, const RenderGraphBuffer& destination) && {
    copy_to_buffer<pass_kind::CopyTextureToBuffer>(source, destination);
  }
  void msaa_resolve(const RenderGraphTexture& source, const RenderGraphTexture& destination) &&;
  struct ConversionRequest {
    const MutRenderGraphHandle* source = nullptr;
    const MutRenderGraphHandle* destination = nullptr;
    backend::MatrixSrcDesc source_layout;
    backend::MatrixDstDesc destination_layout;
  };
  void convert_linear_algebra_matrix(std::span<const ConversionRequest> conversions) &&;
  void custom(CustomPassCallback callback) &&;
  // Any kind built by the caller; declares no further dependency.
  void add_to_graph(PassKind kind) && { std::move(*this).finish(std::move(kind)); }

 private:
  template <class Kind>
  void copy_to_buffer(RenderGraphHandle source, const RenderGraphBuffer& destination) {
    record_.reads.push_back(source);
    const RenderGraphHandle target = destination.handle.current();
    record_.writes.push_back(target);
    destination.handle.bump_version();
    std::move(*this).finish(Kind{source, target});
  }
};

class RenderPassBuilder : public PassDeclaration<RenderPassBuilder> {
 public:
  // Colour output n of the pipeline is the n-th render target; at most eight.
  RenderPassBuilder render_target(const RenderGraphTexture& texture, backend::LoadOp load_op,
                                  backend::StoreOp store_op) &&;
  // Loading both aspects and storing neither (`StoreOp::None`) makes the
  // attachment a read of the pass; any other ops make it a write.
  RenderPassBuilder depth_stencil(const RenderGraphTexture& texture, backend::LoadOp depth_load_op,
                                  backend::StoreOp depth_store_op, std::uint8_t flag, backend::LoadOp stencil_load_op,
                                  backend::StoreOp stencil_store_op) &&;
  // The render area of a pass without attachments; exclusive of real attachments.
  RenderPassBuilder phantom_attachment(std::uint32_t width, std::uint32_t height) &&;

  void draw(const std::shared_ptr<backend::Pipeline>& pipeline, std::uint32_t vertex_count,
            std::uint32_t instance_count) &&;
  void draw_indexed_indirect(IndexFormat index_format, const RenderGraphBuffer& index_buffer, std::uint64_t offset,
                             std::vector<IndirectDrawEntry> entries) &&;
  void dispatch_mesh_indirect(std::vector<IndirectDrawEntry> entries) &&;
  void draw_blocks(std::vector<std::shared_ptr<backend::Pipeline>> pipelines, std::uint32_t stencil_reference,
                   std::vector<std::vector<backend::IndexedDraw>> draws) &&;

  const RasterState& raster() const { return raster_; }

 private:
  friend class PassBuilder;
  RenderPassBuilder(RenderGraph* graph, PassRecord record) : PassDeclaration(graph, std::move(record)) {}
  void read_entries(const std::vector<IndirectDrawEntry>& entries);

  RasterState raster_;
};

}  // namespace tavik_render_graph
