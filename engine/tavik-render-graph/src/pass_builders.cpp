/*
 * Builds pass records step by step and hands each finished one to the graph. A builder gathers
 * reads, writes and, for raster work, attachments; a final call such as dispatch or draw adds the
 * pass kind and appends the record. Writing follows one pattern: record the handle's current
 * version as written, then bump it, so that passes declared later refer to the new contents. Most
 * methods are callable only on an rvalue, because the record and attachments are moved along and a
 * builder is spent after its final call.
 */
#include "tavik_render_graph/pass_builders.hpp"

#include <algorithm>

#include "tavik_render_graph/render_graph.hpp"

namespace tavik_render_graph {

// Replaces the length but not the unused tail. After assigning four words and then two, words_[2]
// and words_[3] still hold the old values, so only the first length_ words count.
void PassPushConstants::assign(std::span<const std::uint32_t> values) {
  // The limit has to be checked before copying, since std::copy does not know the size of the
  // destination.
  TAVIK_ASSERT(values.size() <= NUM_EXPOSED_PUSH_CONSTANTS,
               "assertion failed: values.len() <= NUM_EXPOSED_PUSH_CONSTANTS");
  std::copy(values.begin(), values.end(), words_.begin());
  length_ = static_cast<std::uint16_t>(values.size());
}

// Common end of the pass-building chains. The record is moved into the graph, so reads and writes
// have to be declared before this call.
template <class Self>
void PassDeclaration<Self>::finish(PassKind kind) && {
  record_.kind = std::move(kind);
  graph_->append_pass(std::move(record_));
}

// Registers the bytes as a new graph resource and declares a read of it on this pass, so callers
// need not create a buffer themselves.
template <class Self>
Self PassDeclaration<Self>::constant_buffer_bytes(std::vector<std::byte> bytes) && {
  const std::uint32_t index = graph_->allocate_index();
  // The size must be taken before the vector is moved into the shared pointer below; afterwards it
  // would no longer be reliable.
  const auto size = static_cast<std::uint64_t>(bytes.size());
  const backend::BufferCreateDesc desc{backend::MemoryLocation::CpuToGpu, backend::BufferUsage::Storage};
  graph_->register_resource(
      index, BufferWithData{desc, std::make_shared<const std::vector<std::byte>>(std::move(bytes)), "constants"});
  const RenderGraphBuffer buffer{
      std::make_unique<RenderGraphBufferMetaData>(RenderGraphBufferMetaData{"constants", size, desc}),
      MutRenderGraphHandle(index)};
  return std::move(*this).read(buffer);
}

// The template members are defined in this source file, so other translation units can link only
// against the instantiations listed here. A further builder type needs its own line.
template class PassDeclaration<PassBuilder>;
template class PassDeclaration<RenderPassBuilder>;

// Carries over the reads and writes declared so far, so bindings may be set up before switching to
// raster work.
RenderPassBuilder PassBuilder::into_render_pass() && { return RenderPassBuilder(graph_, std::move(record_)); }

void PassBuilder::dispatch(const std::shared_ptr<backend::Pipeline>& pipeline, std::uint32_t x, std::uint32_t y,
                           std::uint32_t z) && {
  std::move(*this).finish(pass_kind::Dispatch{pipeline, x, y, z});
}

void PassBuilder::dispatch_indirect(const std::shared_ptr<backend::Pipeline>& pipeline, const RenderGraphBuffer& args,
                                    std::uint64_t offset) && {
  const RenderGraphHandle handle = args.handle.current();
  // The indirect arguments are consumed by the GPU, so they count as a read and tie this pass to
  // whichever pass wrote them.
  record_.reads.push_back(handle);
  std::move(*this).finish(pass_kind::DispatchIndirect{pipeline, handle, offset});
}

// Declares both the new backing buffer and the argument buffer as written, so the caller's args
// handle moves to a new version even though it is passed by const reference.
void PassBuilder::dispatch_graph_indirect(const std::shared_ptr<backend::Pipeline>& pipeline,
                                          const RenderGraphBuffer& args, std::uint64_t max_backing_size_in_bytes) && {
  const std::uint64_t size = max_backing_size_in_bytes;
  const RenderGraphBuffer backing = graph_->create_buffer(
      "WorkGraph backing buffer", size, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage});
  record_.writes.push_back(backing.handle.current());
  backing.handle.bump_version();
  record_.writes.push_back(args.handle.current());
  args.handle.bump_version();
  // The handles are read after the bumps. If args was at version 1, the write list holds 1 and the
  // pass kind holds 2.
  std::move(*this).finish(pass_kind::DispatchGraphIndirect{pipeline, args.handle.current(), backing.handle.current()});
}

void PassBuilder::clear_buffer(const RenderGraphBuffer& buffer, std::uint32_t value) && {
  // Captured before the write is declared, so the pass kind keeps the version that was current on
  // entry.
  const RenderGraphHandle handle = buffer.handle.current();
  std::move(*this).write_without_binding(buffer).add_to_graph(pass_kind::ClearBuffer{handle, value});
}

// Panics unless the texture was declared with at least one of the depth, stencil or render target
// usages.
void PassBuilder::clear_texture(const RenderGraphTexture& texture) && {
  if (!backend::contains_any(texture.desc.usage, backend::TextureUsage::DEPTH | backend::TextureUsage::STENCIL |
                                                     backend::TextureUsage::RENDER_TARGET)) {
    tavik_panic("Trying to clear a texture that is not used as a Render, Depth or Stencil target.");
  }
  std::move(*this).clear_texture_unchecked(texture);
}

// Leaves the usage check to the caller; clear_texture is the variant that performs it.
void PassBuilder::clear_texture_unchecked(const RenderGraphTexture& texture) && {
  const RenderGraphHandle handle = texture.handle.current();
  std::move(*this).write_without_binding(texture).add_to_graph(pass_kind::ClearTexture{handle});
}

// Both handles are captured before the bump, so the pass kind names the destination by the same
// version as the write list, unlike dispatch_graph_indirect.
void PassBuilder::msaa_resolve(const RenderGraphTexture& source, const RenderGraphTexture& destination) && {
  const RenderGraphHandle from = source.handle.current();
  const RenderGraphHandle to = destination.handle.current();
  record_.reads.push_back(from);
  record_.writes.push_back(to);
  destination.handle.bump_version();
  std::move(*this).finish(pass_kind::MsaaResolve{from, to});
}

// Handles are read inside the loop, so conversions may form a chain: if the first one writes a
// matrix that the second one uses as its source, the second reads the bumped version.
void PassBuilder::convert_linear_algebra_matrix(std::span<const ConversionRequest> conversions) && {
  pass_kind::ConvertLinearAlgebraMatrix kind;
  kind.conversions.reserve(conversions.size());
  for (const ConversionRequest& conversion : conversions) {
    const RenderGraphHandle source = conversion.source->current();
    record_.reads.push_back(source);
    record_.writes.push_back(conversion.destination->current());
    conversion.destination->bump_version();
    // A destination found at version 0 appears as 0 in the write list but as 1 here, because the
    // bump has already happened.
    kind.conversions.push_back(
        {source, conversion.destination->current(), conversion.source_layout, conversion.destination_layout});
  }
  std::move(*this).finish(std::move(kind));
}

// Adds no dependencies itself. Resources that the callback touches must be declared on the builder
// beforehand, or the graph will not know about them.
void PassBuilder::custom(CustomPassCallback callback) && {
  std::move(*this).finish(pass_kind::Custom{std::move(callback)});
}

RenderPassBuilder RenderPassBuilder::render_target(const RenderGraphTexture& texture, backend::LoadOp load_op,
                                                   backend::StoreOp store_op) && {
  // Tested before the push, so the list never grows past kMaxRenderTargets through this method.
  if (raster_.render_targets.size() >= kMaxRenderTargets) tavik_panic("Cannot have more than 8 render targets");
  if (raster_.phantom) tavik_panic("Must not have a phantom attachment if assigning a render target attachment");
  // The attachment and the write record must both be stored before the bump, so that they name the
  // same version.
  raster_.render_targets.push_back({texture.handle.current(), load_op, store_op});
  record_.writes.push_back(texture.handle.current());
  texture.handle.bump_version();
  return take();
}

// Accepts one depth-stencil attachment per pass and records it as either a read or a write,
// depending on the load and store operations.
RenderPassBuilder RenderPassBuilder::depth_stencil(const RenderGraphTexture& texture, backend::LoadOp depth_load_op,
                                                   backend::StoreOp depth_store_op, std::uint8_t flag,
                                                   backend::LoadOp stencil_load_op,
                                                   backend::StoreOp stencil_store_op) && {
  if (raster_.depth_stencil) tavik_panic("depth-stencil attachment is already assigned");
  if (raster_.phantom) tavik_panic("Must not have a phantom attachment if assigning a depth-stencil attachment");
  raster_.depth_stencil = DepthStencilAttachment{texture.handle.current(), depth_load_op,   depth_store_op, flag,
                                                 stencil_load_op,          stencil_store_op};
  // An attachment that is loaded and left without a store is only tested
  // against: later passes see the contents this pass found.
  const auto only_read = [](backend::LoadOp load, backend::StoreOp store) {
    return load == backend::LoadOp::Load && store == backend::StoreOp::None;
  };
  // Both aspects must be untouched. Depth with Load and None next to stencil with Load and Store
  // still counts as a write. In the read case the version is not bumped, so later passes keep
  // referring to the same contents.
  if (only_read(depth_load_op, depth_store_op) && only_read(stencil_load_op, stencil_store_op)) {
    record_.reads.push_back(texture.handle.current());
    return take();
  }
  record_.writes.push_back(texture.handle.current());
  texture.handle.bump_version();
  return take();
}

// Once this is set, later calls to render_target or depth_stencil panic. Calling it again replaces
// the previous extent.
RenderPassBuilder RenderPassBuilder::phantom_attachment(std::uint32_t width, std::uint32_t height) && {
  raster_.phantom = PhantomAttachment{width, height};
  return take();
}

// Declares the argument buffer of each entry as a read, plus the count buffer where one is given.
// Callers must run it before moving the entries into the pass kind.
void RenderPassBuilder::read_entries(const std::vector<IndirectDrawEntry>& entries) {
  for (const IndirectDrawEntry& entry : entries) {
    record_.reads.push_back(entry.argument_buffer);
    if (entry.count_buffer) record_.reads.push_back(*entry.count_buffer);
  }
}

void RenderPassBuilder::draw(const std::shared_ptr<backend::Pipeline>& pipeline, std::uint32_t vertex_count,
                             std::uint32_t instance_count) && {
  // The attachments move into the pass kind, which leaves the builder without raster state.
  pass_kind::Draw kind{std::move(raster_), pipeline, vertex_count, instance_count};
  std::move(*this).finish(std::move(kind));
}

void RenderPassBuilder::draw_indexed_indirect(IndexFormat index_format, const RenderGraphBuffer& index_buffer,
                                              std::uint64_t offset, std::vector<IndirectDrawEntry> entries) && {
  read_entries(entries);
  const RenderGraphHandle indices = index_buffer.handle.current();
  // The index buffer is read by the GPU just like the indirect arguments, so it needs its own
  // entry in the read list.
  record_.reads.push_back(indices);
  pass_kind::DrawIndexedIndirect kind{std::move(raster_), std::move(entries), indices,
                                      static_cast<std::uint32_t>(index_format), offset};
  std::move(*this).finish(std::move(kind));
}

void RenderPassBuilder::dispatch_mesh_indirect(std::vector<IndirectDrawEntry> entries) && {
  read_entries(entries);
  pass_kind::DispatchMeshIndirect kind{std::move(raster_), std::move(entries)};
  std::move(*this).finish(std::move(kind));
}

// Adds no reads on behalf of the draws; buffers they depend on have to be declared on the builder
// before this call.
void RenderPassBuilder::draw_blocks(std::vector<std::shared_ptr<backend::Pipeline>> pipelines,
                                    std::uint32_t stencil_reference,
                                    std::vector<std::vector<backend::IndexedDraw>> draws) && {
  pass_kind::DrawBlocks kind{std::move(raster_), std::move(pipelines), std::move(draws), stencil_reference};
  std::move(*this).finish(std::move(kind));
}

}  // namespace tavik_render_graph
