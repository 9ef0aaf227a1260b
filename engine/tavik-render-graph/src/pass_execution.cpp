/*
 * Turns one group of recorded render-graph passes into commands on a single backend command
 * buffer. The main loop takes the passes in order, resolves their handles through the resource
 * table, builds descriptor sets from their bindings and sends the work to an encoder suited to the
 * pass kind. Transfer, compute and ray-tracing passes share one encoder each for the whole group,
 * while most raster passes open their own. Acceleration-structure builds, block draws and custom
 * callbacks instead reach the command buffer while the loop is still running. A handle that cannot
 * be resolved, or that names the wrong kind of resource, stops the program instead of returning an
 * error.
 */
#include "tavik_render_graph/pass_execution.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/acceleration_structure_encoder.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/raytrace_encoder.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>

#include <algorithm>

#include "tavik_profiler/scope.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {

namespace {

// Inherits the call operator of every lambda it is given, so std::visit can pick a handler by the
// alternative held. An alternative that no lambda accepts fails to compile, so a new pass or
// binding kind cannot be forgotten silently in the visits below.
template <class... F>
struct PassExecutionOverloaded : F... {
  using F::operator()...;
};

// Returns a reference into the table, valid only while that slot keeps its resource. With three
// slots, index 3 fails the bounds check, while index 2 with nothing stored gets past it and stops
// at the missing-resource message.
const RenderGraphResource& entry_or_stop(const ResourceTable& table, std::uint32_t index) {
  if (index >= table.size()) tavik_foundation::panic_index_out_of_bounds(index, table.size());
  if (!table[index].resource) TAVIK_PANIC("Resource {} is missing from the render graph's resource table.", index);
  return *table[index].resource;
}

// Takes the result by value so its content can be moved out to the caller. The panic must not
// return, because the dereference after it is only valid when a value is present.
template <class T>
T pass_execution_expect_type(std::expected<T, ResourceTypeError> converted) {
  if (!converted) TAVIK_PANIC("Unexpected resource type: {}", error_name(converted.error()));
  return std::move(*converted);
}

// The returned pointer is a share of its own in the buffer, so a command being recorded does not
// depend on the table slot staying filled.
std::shared_ptr<backend::Buffer> buffer_at(const ResourceTable& table, RenderGraphHandle handle) {
  return pass_execution_expect_type(as_buffer(entry_or_stop(table, handle.index)));
}
std::shared_ptr<backend::Texture> texture_at(const ResourceTable& table, RenderGraphHandle handle) {
  return pass_execution_expect_type(as_texture(entry_or_stop(table, handle.index)));
}

// Transfer, compute and ray-tracing work of one group, ended in that order,
// followed by the raster passes in the order they were met.
struct GroupEncoders {
  std::unique_ptr<backend::DmaCommandEncoder> dma;
  std::unique_ptr<backend::ComputeCommandEncoder> compute;
  std::unique_ptr<backend::RaytraceCommandEncoder> raytrace;
  // Holds one open encoder per raster pass until the group ends. DrawBlocks passes add nothing
  // here, because their dispatcher is given the command buffer directly.
  std::vector<std::unique_ptr<backend::RenderCommandEncoder>> render;
};

// Resolves all handles first, then splits the work so that the structures in one encoder call fit
// the scratch buffer together. With scratch needs of 60, 30 and 20 and a 100-byte buffer there are
// two calls, one for positions 0 and 1 and one for position 2. An empty handle list makes no call
// at all.
void record_bottom_levels(backend::AccelerationStructureCommandEncoder& encoder,
                          std::span<const RenderGraphHandle> handles, bool refit,
                          const std::shared_ptr<backend::Buffer>& scratch, const ResourceTable& table) {
  std::vector<backend::BottomLevelBuildRequest> requests;
  std::vector<std::uint64_t> needs;
  requests.reserve(handles.size());
  needs.reserve(handles.size());
  for (const RenderGraphHandle& handle : handles) {
    BottomLevelResource blas = pass_execution_expect_type(as_bottom_level(entry_or_stop(table, handle.index)));
    // The sizes have to be read before build_info is moved into the request below.
    const backend::AccelerationStructureSizeInfo sizes = blas.build_info->build_sizes();
    // Builds and refits have separate scratch figures, so the same structures can be batched
    // differently in the two modes. This list and requests grow in step, which lets a position
    // from the batches index either one.
    needs.push_back(refit ? sizes.refit_scratch_size_in_bytes : sizes.scratch_size_in_bytes);
    requests.push_back({std::move(blas.acceleration_structure), std::move(blas.build_info)});
  }
  for (const std::vector<std::size_t>& batch : bottom_level_batches(needs, scratch->size_in_bytes())) {
    std::vector<backend::BottomLevelBuildRequest> batch_requests;
    batch_requests.reserve(batch.size());
    for (const std::size_t position : batch) batch_requests.push_back(requests[position]);
    if (refit) {
      encoder.refit_bottom_levels(batch_requests, scratch);
    } else {
      encoder.build_bottom_levels(batch_requests, scratch);
    }
  }
}

// A whole dispatch, or a band of one from its base group on.
void record_dispatch(backend::ComputeCommandEncoder& encoder, const pass_kind::Dispatch& k,
                     const std::shared_ptr<backend::DescriptorSet>& set, std::span<const std::uint32_t> constants) {
  // A base of {0, 0, 0} starts at the origin and needs only the group counts. A band that begins
  // at slice 4 along z has base {0, 0, 4} and takes the other call, which passes the base along
  // with the band's own counts.
  if (k.base == std::array<std::uint32_t, 3>{}) {
    encoder.dispatch(k.pipeline, set, k.x, k.y, k.z, constants);
  } else {
    encoder.dispatch_from(k.pipeline, set, k.base, k.x, k.y, k.z, constants);
  }
}

}  // namespace

// The counterpart of entry_or_stop that does not panic. An index out of range and an empty slot
// both give nullopt, so a caller cannot tell them apart. The result is a copy, and the table slot
// stays as it was.
std::optional<RenderGraphResource> resource_entry(const ResourceTable& table, std::uint32_t index) {
  if (index >= table.size()) return std::nullopt;
  return table[index].resource;
}

// A binding's position in the list is its slot number, so the third binding goes to slot 2
// whatever its kind. The caller has to keep the list in the order the pipeline's slots expect.
std::shared_ptr<backend::DescriptorSet> build_render_graph_descriptor_set(
    const std::shared_ptr<backend::Pipeline>& pipeline, std::span<const Binding> bindings, const ResourceTable& table,
    backend::CommandBuffer& command_buffer, std::string_view pass_name) {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::pass_execution::build_render_graph_descriptor_set");
  backend::DescriptorSetBuilder builder = backend::DescriptorSetBuilder(pipeline).label(std::string(pass_name));
  // Returns the resource by value, so the as_ conversions below can consume it without touching
  // the table.
  const auto lookup = [&](RenderGraphHandle handle) {
    std::optional<RenderGraphResource> found = resource_entry(table, handle.index);
    if (!found) tavik_panic("Unable to find specified resource for descriptor bindings");
    return std::move(*found);
  };
  const auto mip_texture = [&](RenderGraphHandle handle) {
    auto texture = as_texture(lookup(handle));
    if (!texture) TAVIK_PANIC("Resource bound with a mip index is not a texture.: {}", error_name(texture.error()));
    return std::move(*texture);
  };
  // The builder is moved into each bind call and the result assigned back, so every handler has to
  // return the builder or the slots bound so far would be lost. An Empty binding still uses up its
  // slot and is bound as a null optional buffer.
  for (std::uint32_t slot = 0; slot < bindings.size(); ++slot) {
    builder = std::visit(
        PassExecutionOverloaded{
            [&](const binding::Read& b) {
              auto bindable = as_bindable(lookup(b.handle));
              if (!bindable) {
                TAVIK_PANIC("Unable to use specified resource for descriptor bindings: {}",
                            error_name(bindable.error()));
              }
              // The bindable is itself a variant, so this second visit hands bind_resource the
              // concrete object instead of the wrapper.
              return std::visit([&](auto object) { return std::move(builder).bind_resource(slot, std::move(object)); },
                                std::move(*bindable));
            },
            [&](const binding::ReadWrite& b) {
              auto bindable = as_bindable(lookup(b.handle));
              if (!bindable) {
                TAVIK_PANIC("Unable to use specified resource for descriptor bindings: {}",
                            error_name(bindable.error()));
              }
              return std::visit(
                  [&](auto object) { return std::move(builder).bind_rw_resource(slot, std::move(object)); },
                  std::move(*bindable));
            },
            [&](const binding::ReadWriteMip& b) {
              return std::move(builder).bind_rw_texture_mip(slot, mip_texture(b.handle),
                                                            static_cast<std::uint32_t>(b.mip_level));
            },
            [&](const binding::TextureSubresource& b) {
              // `second` picks one of the texture's castable formats; without any, `first` is the mip level.
              std::shared_ptr<backend::Texture> texture = mip_texture(b.handle);
              const auto& formats = texture->desc().castable_formats;
              // With two castable formats, a second of 1 picks formats[1], while a second of 2 is
              // out of range and falls through to the mip binding, where first is used.
              if (b.second < formats.size()) {
                // Copied out before the call, because formats refers into the texture that is
                // moved away in the same call.
                const backend::TextureFormat format = formats[b.second];
                return std::move(builder).bind_rw_texture_format(slot, std::move(texture), format);
              }
              return std::move(builder).bind_rw_texture_mip(slot, std::move(texture), b.first);
            },
            [&](const binding::Constants& b) { return std::move(builder).bind_constant_data(slot, b.bytes); },
            [&](const binding::Empty&) { return std::move(builder).bind_optional_buffer(slot, nullptr); },
        },
        bindings[slot]);
  }
  return backend::DescriptorSet::create(std::move(builder), command_buffer);
}

// Resolves the attachments, derives the sample count and render area from them and has the device
// create a render pass to match. Attachments of different sizes are rendered over the area they
// have in common: a 1920x1080 colour target with a 1024x2048 depth target gives 1024x1080.
backend::RenderPassBeginInfo render_pass_begin_info(std::string_view name, const RasterState& raster,
                                                    std::shared_ptr<backend::DescriptorSet> descriptor_set,
                                                    std::vector<std::shared_ptr<backend::Buffer>> indirect_buffers,
                                                    backend::Device& device, const ResourceTable& table) {
  backend::RenderPassBeginInfo info;
  backend::RenderPassCreateDesc desc;
  std::optional<backend::Msaa> msaa;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> area;
  // Runs once per attachment, depth included. The first one sets the sample count and area; each
  // later one must have the same sample count and can only shrink the area.
  const auto take_target = [&](RenderGraphHandle handle) {
    std::shared_ptr<backend::Texture> texture = texture_at(table, handle);
    const backend::TextureCreateDesc& texture_desc = texture->desc();
    if (!msaa) {
      msaa = texture_desc.msaa;
    } else if (*msaa != texture_desc.msaa) {
      tavik_panic("Msaa setting needs to match for all render targets in a render pass");
    }
    if (!area) {
      area.emplace(texture_desc.width, texture_desc.height);
    } else {
      area->first = std::min(area->first, texture_desc.width);
      area->second = std::min(area->second, texture_desc.height);
    }
    return texture;
  };
  for (const RenderTargetAttachment& target : raster.render_targets) {
    std::shared_ptr<backend::Texture> texture = take_target(target.handle);
    // The format is read here because the texture is moved into info on the next line. Both lists
    // grow together, so entry i of the pass description always belongs to texture i.
    desc.render_targets.push_back({target.load_op, target.store_op, texture->desc().format});
    info.render_targets.push_back(std::move(texture));
  }
  if (raster.depth_stencil) {
    const DepthStencilAttachment& depth = *raster.depth_stencil;
    std::shared_ptr<backend::Texture> texture = take_target(depth.handle);
    // Any nonzero flag means read-only. The result goes into the pass description and also selects
    // the depth-stencil mode below, and the two have to agree.
    const bool read_only = depth.flag != 0;
    desc.depth_stencil_target =
        backend::DepthStencilTargetDesc{texture->desc().format, depth.depth_load_op,    depth.depth_store_op,
                                        depth.stencil_load_op,  depth.stencil_store_op, read_only};
    info.depth_stencil_state = backend::DepthStencilState{
        read_only ? backend::DepthStencilMode::StencilReadOnly : backend::DepthStencilMode::DepthStencilRenderTarget,
        std::move(texture)};
  }
  // The area is still unset only when there was no attachment at all. The phantom size is
  // therefore ignored as soon as one real target exists, and it is required when none does.
  if (!area) {
    if (!raster.phantom) tavik_panic("Must have at least one render target or depth/stencil");
    area.emplace(raster.phantom->width, raster.phantom->height);
  }
  // Without attachments no sample count was collected, so the pass is created without
  // multisampling.
  desc.msaa = msaa.value_or(backend::Msaa::None);
  info.name = std::string(name);
  info.width = area->first;
  info.height = area->second;
  info.render_pass = device.create_render_pass(desc, name);
  info.descriptor_set = std::move(descriptor_set);
  info.indirect_buffers = std::move(indirect_buffers);
  return info;
}

// Gives one buffer per entry in entry order, repeats included, so two draws that share an argument
// buffer list it twice.
std::vector<std::shared_ptr<backend::Buffer>> indirect_argument_buffers(std::span<const IndirectDrawEntry> entries,
                                                                        const ResourceTable& table) {
  std::vector<std::shared_ptr<backend::Buffer>> buffers;
  buffers.reserve(entries.size());
  for (const IndirectDrawEntry& entry : entries) buffers.push_back(buffer_at(table, entry.argument_buffer));
  return buffers;
}

backend::IndexFormat index_format_of(IndexFormat format) {
  switch (format) {
    case IndexFormat::U32: return backend::IndexFormat::Uint32;
    case IndexFormat::U16: return backend::IndexFormat::Uint16;
    case IndexFormat::U8: return backend::IndexFormat::Uint8;
  }
  // Reached only by values outside the enum, which the cast in the DrawIndexedIndirect pass could
  // let through. They are treated as 32-bit indices.
  return backend::IndexFormat::Uint32;
}

// Turns a position counted in indices into bytes. A first index of 100 gives 400 for 32-bit, 200
// for 16-bit and 100 for 8-bit indices. The arithmetic is 64-bit, so a large 32-bit index does not
// wrap when multiplied.
std::uint64_t index_byte_offset(std::uint64_t first_index, backend::IndexFormat format) {
  switch (format) {
    case backend::IndexFormat::Uint32: return first_index * 4;
    case backend::IndexFormat::Uint16: return first_index * 2;
    case backend::IndexFormat::Uint8: return first_index;
  }
  return first_index * 4;
}

// Packs greedily and never reorders: a batch takes positions until the next need would go over the
// scratch size. Needs of 40, 50, 30 and 100 with 100 bytes give {0, 1}, {2} and {3}. No needs give
// no batches.
std::vector<std::vector<std::size_t>> bottom_level_batches(std::span<const std::uint64_t> scratch_needs,
                                                           std::uint64_t scratch_size_in_bytes) {
  std::vector<std::vector<std::size_t>> batches;
  std::vector<std::size_t> batch;
  std::uint64_t total = 0;
  for (std::size_t position = 0; position < scratch_needs.size(); ++position) {
    const std::uint64_t need = scratch_needs[position];
    // A need larger than the whole buffer would not fit even in a batch of its own, so splitting
    // cannot help and the build stops.
    if (need > scratch_size_in_bytes) {
      TAVIK_PANIC(
          "The scratch buffer is too small to accommodate a build of some BLASes. Ensure the scratch buffer is at "
          "least {} bytes",
          need);
    }
    // Because of the check above, the first need after a flush always fits. The sum can therefore
    // only go over the limit when the batch already holds something, and no empty batch is ever
    // pushed.
    if (total + need > scratch_size_in_bytes) {
      batches.push_back(std::move(batch));
      // A moved-from vector has unspecified contents, so it is cleared before it is filled again.
      batch.clear();
      total = 0;
    }
    total += need;
    batch.push_back(position);
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  return batches;
}

// Covers the whole grid with bands that do not overlap, in ascending order along one dimension.
// Groups of {64, 32, 10} with max_groups 8192 are cut along z: a slice has 2048 groups, a band
// holds 4 slices, and the bands start at z 0, 4 and 8 with 4, 4 and 2 slices.
std::vector<DispatchBand> dispatch_bands(std::array<std::uint32_t, 3> groups, std::uint64_t max_groups) {
  // The last dimension with more than one group is cut into runs of whole slices.
  std::size_t cut = 2;
  while (cut > 0 && groups[cut] <= 1) --cut;
  // The groups in one slice are the product of the two dimensions that are not cut. For {64, 32,
  // 1} the cut falls on y and a slice has 64 groups. Two 32-bit factors cannot overflow the 64-bit
  // product.
  std::uint64_t slice = 1;
  for (std::size_t d = 0; d < 3; ++d) {
    if (d != cut) slice *= groups[d];
  }
  // The outer maximum gives every band at least one slice, without which the loop below would
  // never advance. A slice is never split, so max_groups is a target and not a hard cap: {64, 64,
  // 3} with a limit of 1000 gives three bands of 4096 groups. The inner maximum avoids a division
  // by zero when another dimension has no groups.
  const std::uint64_t per_band = std::max<std::uint64_t>(1, max_groups / std::max<std::uint64_t>(1, slice));
  std::vector<DispatchBand> bands;
  // The counter is 64-bit, so stepping past a group count near the 32-bit limit cannot wrap round
  // and restart the loop.
  for (std::uint64_t first = 0; first < groups[cut]; first += per_band) {
    DispatchBand band{{0, 0, 0}, groups};
    band.base[cut] = static_cast<std::uint32_t>(first);
    // The last band takes whatever is left, which may be less than per_band.
    band.groups[cut] = static_cast<std::uint32_t>(std::min<std::uint64_t>(per_band, groups[cut] - first));
    bands.push_back(band);
  }
  // Reached when the cut dimension has no groups, as with {0, 1, 1}. The caller still gets one
  // band, equal to the original dispatch.
  if (bands.empty()) bands.push_back({{0, 0, 0}, groups});
  return bands;
}

// Returns true when the group held at least one DrawIndexedIndirect or DispatchMeshIndirect pass;
// indirect compute and ray-tracing passes do not count. The records are taken by value because
// they are used up during the walk, and callbacks are moved out of them.
bool record_group_to_command_buffer(backend::Device& device, backend::CommandBuffer& command_buffer,
                                    const ResourceTable& table, std::vector<PassRecord> passes) {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::pass_execution::record_group_to_command_buffer");
  GroupEncoders encoders;
  // The three shared encoders are opened before any pass is looked at and are ended at the bottom
  // even when no pass used them.
  encoders.dma = command_buffer.begin_dma();
  // The toggle is read once per group, so compute and ray tracing always run in the same mode
  // within it.
  if (kParallelEncoders.get()) {
    encoders.compute = command_buffer.begin_parallel_compute();
    encoders.raytrace = command_buffer.begin_parallel_raytrace();
  } else {
    encoders.compute = command_buffer.begin_compute();
    encoders.raytrace = command_buffer.begin_raytrace();
  }
  bool recorded_indirect_draw = false;

  for (PassRecord& pass : passes) {
    // This span and the name view refer to data held by the record, so they must not be used after
    // it is reset at the end of the iteration.
    const std::span<const std::uint32_t> push_constants = pass.push_constants.words();
    const std::string_view name = pass.name.view();
    // Looks at the pass's bindings when it is called, so kinds that never call it, such as clears
    // and copies, create no descriptor set.
    const auto descriptor_set = [&](const std::shared_ptr<backend::Pipeline>& pipeline) {
      return build_render_graph_descriptor_set(pipeline, pass.bindings, table, command_buffer, name);
    };
    const auto begin_render = [&](const RasterState& raster, std::shared_ptr<backend::DescriptorSet> set,
                                  std::vector<std::shared_ptr<backend::Buffer>> indirect) {
      auto info = render_pass_begin_info(name, raster, std::move(set), std::move(indirect), device, table);
      return command_buffer.begin_render(info);
    };
    std::visit(PassExecutionOverloaded{
                   [&](const pass_kind::Draw& k) {
                     TAVIK_PROFILE_SCOPE("Draw Pass");
                     auto set = descriptor_set(k.pipeline);
                     // The set is copied into the begin info, not moved, because the draw call
                     // below needs it too. It has to exist before the encoder does, since the
                     // begin info carries it.
                     auto encoder = begin_render(k.raster, set, {});
                     encoder->draw(k.pipeline, set, k.vertex_count, k.instance_count, push_constants);
                     encoders.render.push_back(std::move(encoder));
                   },
                   [&](const pass_kind::DrawIndexed& k) {
                     TAVIK_PROFILE_SCOPE("DrawIndexed Pass");
                     auto set = descriptor_set(k.pipeline);
                     auto encoder = begin_render(k.raster, set, {});
                     // Resolved once so that the byte offset and the range agree on the index
                     // width: first index 300 in a 16-bit buffer starts at byte 600.
                     const backend::IndexFormat format = index_format_of(k.index_format);
                     const backend::IndexBufferRange range{buffer_at(table, k.index_buffer),
                                                           index_byte_offset(k.first_index, format), k.index_count,
                                                           format};
                     encoder->draw_indexed(k.pipeline, set, range, k.instance_count, push_constants);
                     encoders.render.push_back(std::move(encoder));
                   },
                   [&](const pass_kind::DrawIndexedIndirect& k) {
                     TAVIK_PROFILE_SCOPE("Draw Indexed Indirect Pass");
                     // The descriptor set is built from the first entry's pipeline, so an empty
                     // list has to stop before entries[0] is read.
                     if (k.entries.empty()) tavik_foundation::panic_index_out_of_bounds(0, 0);
                     // One set, made for the first entry's pipeline, serves every entry, so all
                     // the pipelines in the list have to accept the same bindings.
                     auto set = descriptor_set(k.entries[0].pipeline);
                     auto encoder = begin_render(k.raster, set, indirect_argument_buffers(k.entries, table));
                     // The offset is passed on as stored, unlike in DrawIndexed, where a first
                     // index is converted to bytes.
                     const backend::IndexBufferBinding index{buffer_at(table, k.index_buffer), k.index_buffer_offset,
                                                             index_format_of(static_cast<IndexFormat>(k.index_format))};
                     for (const IndirectDrawEntry& entry : k.entries) {
                       // An entry without a count buffer passes null in its place. Push constants
                       // also come from the entry here; those of the pass are not used by the
                       // indirect draws.
                       const backend::IndirectDrawSource source{
                           buffer_at(table, entry.argument_buffer),
                           entry.count_buffer ? buffer_at(table, *entry.count_buffer) : nullptr, entry.max_draw_count,
                           entry.argument_offset, entry.count_offset};
                       encoder->draw_indexed_indirect(entry.pipeline, set, index, source, entry.push_constants.words());
                     }
                     encoders.render.push_back(std::move(encoder));
                     recorded_indirect_draw = true;
                   },
                   [&](const pass_kind::DispatchMeshIndirect& k) {
                     TAVIK_PROFILE_SCOPE("Dispatch Mesh Indirect Pass");
                     if (k.entries.empty()) tavik_foundation::panic_index_out_of_bounds(0, 0);
                     auto set = descriptor_set(k.entries[0].pipeline);
                     // Follows the same steps as the indexed indirect pass, with the argument
                     // buffers listed in the begin info, but binds no index buffer.
                     auto encoder = begin_render(k.raster, set, indirect_argument_buffers(k.entries, table));
                     for (const IndirectDrawEntry& entry : k.entries) {
                       const backend::IndirectDrawSource source{
                           buffer_at(table, entry.argument_buffer),
                           entry.count_buffer ? buffer_at(table, *entry.count_buffer) : nullptr, entry.max_draw_count,
                           entry.argument_offset, entry.count_offset};
                       encoder->dispatch_mesh_indirect(entry.pipeline, set, source, entry.push_constants.words());
                     }
                     encoders.render.push_back(std::move(encoder));
                     recorded_indirect_draw = true;
                   },
                   [&](const pass_kind::DrawBlocks& k) {
                     TAVIK_PROFILE_SCOPE("DrawBlocks Pass");
                     if (k.pipelines.empty()) tavik_foundation::panic_index_out_of_bounds(0, 0);
                     auto set = descriptor_set(k.pipelines[0]);
                     // The dispatcher gets the begin info instead of an open encoder. The set can
                     // be moved this time, as nothing later in this branch uses it.
                     const auto info = render_pass_begin_info(name, k.raster, std::move(set), {}, device, table);
                     std::unique_ptr<backend::ShaderDispatcher> dispatcher = device.shader_dispatcher();
                     // Works on the command buffer during the walk, and so before any of the
                     // group's shared encoders has been ended.
                     dispatcher->dispatch_draws(command_buffer, info, k.pipelines, k.stencil_reference, k.draws);
                   },
                   [&](const pass_kind::Dispatch& k) {
                     TAVIK_PROFILE_SCOPE("Dispatch Pass");
                     record_dispatch(*encoders.compute, k, descriptor_set(k.pipeline), push_constants);
                   },
                   [&](const pass_kind::DispatchIndirect& k) {
                     TAVIK_PROFILE_SCOPE("DispatchIndirect Pass");
                     encoders.compute->dispatch_indirect(k.pipeline, descriptor_set(k.pipeline),
                                                         buffer_at(table, k.args), k.offset, push_constants);
                   },
                   [&](const pass_kind::DispatchGraph& k) {
                     TAVIK_PROFILE_SCOPE("DispatchGraph Pass");
                     encoders.compute->dispatch_graph(k.pipeline, descriptor_set(k.pipeline),
                                                      buffer_at(table, k.backing_buffer), k.input, push_constants);
                   },
                   [&](const pass_kind::DispatchGraphIndirect& k) {
                     TAVIK_PROFILE_SCOPE("DispatchGraph indirect Pass");
                     // The argument buffer and the backing buffer have the same type, so swapping
                     // them would still compile. The arguments come first.
                     encoders.compute->dispatch_graph_indirect(k.pipeline, descriptor_set(k.pipeline),
                                                               buffer_at(table, k.args),
                                                               buffer_at(table, k.backing_buffer), push_constants);
                   },
                   [&](const pass_kind::ConvertLinearAlgebraMatrix& k) {
                     TAVIK_PROFILE_SCOPE("ConvertLinearAlgebraMatrix Pass");
                     // The packets name their buffers directly, so no descriptor set or push
                     // constants are involved, and the whole list goes to the encoder in one call.
                     std::vector<backend::ConvertLinearAlgebraMatrixPacket> conversions;
                     conversions.reserve(k.conversions.size());
                     for (const MatrixConversion& c : k.conversions) {
                       conversions.push_back({buffer_at(table, c.source), buffer_at(table, c.destination),
                                              c.source_layout, c.destination_layout});
                     }
                     encoders.compute->convert_linear_algebra_matrix(conversions);
                   },
                   [&](const pass_kind::Raytrace& k) {
                     TAVIK_PROFILE_SCOPE("Raytrace Pass");
                     auto set = descriptor_set(k.pipeline);
                     // Held by value for the length of the branch, so its buffer and strides stay
                     // valid while the rays are recorded.
                     const backend::ShaderBindingTable sbt = pass_execution_expect_type(
                         as_shader_binding_table(entry_or_stop(table, k.shader_binding_table.index)));
                     encoders.raytrace->dispatch_rays(k.pipeline, set, sbt.buffer, sbt.strides,
                                                      {k.width, k.height, k.depth}, push_constants);
                   },
                   [&](const pass_kind::RaytraceIndirect& k) {
                     TAVIK_PROFILE_SCOPE("Raytrace Indirect Pass");
                     auto set = descriptor_set(k.pipeline);
                     const backend::ShaderBindingTable sbt = pass_execution_expect_type(
                         as_shader_binding_table(entry_or_stop(table, k.shader_binding_table.index)));
                     encoders.raytrace->dispatch_rays_indirect(k.pipeline, set, sbt.buffer, sbt.strides,
                                                               buffer_at(table, k.args), k.offset, push_constants);
                   },
                   [&](const pass_kind::ClearBuffer& k) {
                     TAVIK_PROFILE_SCOPE("ClearBuffer Pass");
                     // Clears, copies and resolves share the transfer encoder, which is ended
                     // ahead of the compute one. A copy listed after a dispatch in the same group
                     // therefore still sits in the earlier encoder, so a group must not rely on
                     // list order between the two.
                     encoders.dma->fill_buffer(buffer_at(table, k.buffer), k.value);
                   },
                   [&](const pass_kind::ClearTexture& k) {
                     TAVIK_PROFILE_SCOPE("ClearTexture Pass");
                     encoders.dma->clear_texture(texture_at(table, k.texture));
                   },
                   [&](const pass_kind::CopyBufferToBuffer& k) {
                     TAVIK_PROFILE_SCOPE("CopyBufferToBuffer Pass");
                     // The source is converted with resource_as_buffer, while the destination goes
                     // through as_buffer inside buffer_at, so a change to one conversion does not
                     // reach the other.
                     std::shared_ptr<backend::Buffer> source =
                         pass_execution_expect_type(resource_as_buffer(entry_or_stop(table, k.source.index)));
                     encoders.dma->copy_buffer_to_buffer(source, buffer_at(table, k.destination));
                   },
                   [&](const pass_kind::CopyTextureToBuffer& k) {
                     TAVIK_PROFILE_SCOPE("CopyTextureToBuffer Pass");
                     encoders.dma->copy_texture_to_buffer(texture_at(table, k.source), buffer_at(table, k.destination));
                   },
                   [&](const pass_kind::CopyBufferToTexture& k) {
                     TAVIK_PROFILE_SCOPE("CopyBufferToTexture Pass");
                     encoders.dma->copy_buffer_to_texture(buffer_at(table, k.source), texture_at(table, k.destination));
                   },
                   [&](const pass_kind::CopyBufferToTextureSubresource& k) {
                     TAVIK_PROFILE_SCOPE("CopyBufferToTexture Pass");
                     encoders.dma->copy_buffer_to_texture_subresource(buffer_at(table, k.source),
                                                                      texture_at(table, k.destination), k.desc);
                   },
                   [&](const pass_kind::BuildBottomLevelBatches& k) {
                     std::shared_ptr<backend::Buffer> scratch = buffer_at(table, k.scratch_buffer);
                     auto encoder = command_buffer.begin_acceleration_structure();
                     // Builds are recorded before refits, on one encoder and with the same scratch
                     // buffer, each list being split into batches of its own.
                     record_bottom_levels(*encoder, k.builds, false, scratch, table);
                     record_bottom_levels(*encoder, k.refits, true, scratch, table);
                     // Ended straight away, so these builds are not held back until the group's
                     // shared encoders are ended.
                     command_buffer.end_acceleration_structure(std::move(encoder));
                   },
                   [&](const pass_kind::AccelerationStructureBuild& k) {
                     TAVIK_PROFILE_SCOPE("AccelerationStructureBuild Pass");
                     auto tlas =
                         pass_execution_expect_type(as_top_level(entry_or_stop(table, k.acceleration_structure.index)));
                     // first_buffer supplies the instances and second_buffer, read further down,
                     // the scratch space. Both are plain buffer handles, so the types would not
                     // reveal a mix-up.
                     std::shared_ptr<backend::Buffer> instances = buffer_at(table, k.first_buffer);
                     // The instance count may be absent in the record but is required here. A
                     // count of zero is present and passes this check.
                     if (!k.count) tavik_foundation::panic_missing_value();
                     auto build_info = device.create_top_level_build_info(
                         static_cast<backend::BuildFlags>(k.build_flags), instances, *k.count, false);
                     auto encoder = command_buffer.begin_acceleration_structure();
                     std::shared_ptr<backend::Buffer> scratch = buffer_at(table, k.second_buffer);
                     encoder->build_top_level({std::move(tlas), std::move(build_info)}, scratch);
                     command_buffer.end_acceleration_structure(std::move(encoder));
                   },
                   [&](const pass_kind::MsaaResolve& k) {
                     TAVIK_PROFILE_SCOPE("MsaaResolve Pass");
                     encoders.dma->msaa_resolve(texture_at(table, k.source), texture_at(table, k.destination));
                   },
                   [&](pass_kind::Custom& k) {
                     TAVIK_PROFILE_SCOPE("Custom Pass");
                     // The callback gets the device, command buffer and table through this
                     // context, along with its raw bindings. No descriptor set is built for it
                     // beforehand.
                     CustomPassContext context(device, command_buffer, table);
                     // Moved into a local, so the callback and whatever it captured are destroyed
                     // when this branch ends. This is why the handler takes its pass by non-const
                     // reference.
                     CustomPassCallback callback = std::move(k.callback);
                     callback(pass.bindings, push_constants, context);
                   },
                   [&](const pass_kind::Nothing&) {},
               },
               pass.kind);
    // Releases what the record still owns right after its pass, so a long group does not keep
    // every binding list until the end.
    pass = PassRecord{};
  }

  TAVIK_PROFILE_SCOPE("Submit CommandEncoders to CommandBuffer");
  // Work inside each shared encoder keeps pass order, but between encoders this sequence counts,
  // not the order of the passes. Changing it would change which kind of work the others can build
  // on within a group.
  command_buffer.end_dma(std::move(encoders.dma));
  command_buffer.end_compute(std::move(encoders.compute));
  command_buffer.end_raytrace(std::move(encoders.raytrace));
  // Raster encoders were stored as they were opened, so raster passes keep their order relative to
  // each other.
  for (auto& encoder : encoders.render) command_buffer.end_render(std::move(encoder));
  return recorded_indirect_draw;
}

}  // namespace tavik_render_graph
