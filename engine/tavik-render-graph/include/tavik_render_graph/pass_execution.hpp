#pragma once
// Recording of compiled passes: each pass group becomes commands on the
// frame's one command buffer. Transfer, compute and ray-tracing work of a
// group shares one encoder of each kind, every raster pass gets a render
// encoder of its own; no barrier is recorded here — every operation names the
// resources it touches and the back end derives the transitions when an
// encoder is ended. Also the descriptor sets and render-pass set-up of passes.
// Render thread only; a failure is a broken invariant and stops the program.

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_render_graph {

// What a custom pass records with.
class CustomPassContext {
 public:
  CustomPassContext(backend::Device& device, backend::CommandBuffer& command_buffer, const ResourceTable& resources)
      : device(device), command_buffer(command_buffer), resources(resources) {}
  backend::Device& device;
  backend::CommandBuffer& command_buffer;
  const ResourceTable& resources;
};

// A copy of the resource at `index`; nothing when the index is past the table or the slot is empty.
std::optional<RenderGraphResource> resource_entry(const ResourceTable& table, std::uint32_t index);

// The n-th binding fills slot n; the set's bytes go into the command buffer's
// upload memory. The set is labelled with the name of the pass it is built for.
std::shared_ptr<backend::DescriptorSet> build_render_graph_descriptor_set(
    const std::shared_ptr<backend::Pipeline>& pipeline, std::span<const Binding> bindings, const ResourceTable& table,
    backend::CommandBuffer& command_buffer, std::string_view pass_name = {});

// Targets, render area (the smallest extent among the targets) and render-pass object of a raster pass.
backend::RenderPassBeginInfo render_pass_begin_info(std::string_view name, const RasterState& raster,
                                                    std::shared_ptr<backend::DescriptorSet> descriptor_set,
                                                    std::vector<std::shared_ptr<backend::Buffer>> indirect_buffers,
                                                    backend::Device& device, const ResourceTable& table);
// One argument buffer per entry, in entry order (count buffers are not listed).
std::vector<std::shared_ptr<backend::Buffer>> indirect_argument_buffers(std::span<const IndirectDrawEntry> entries,
                                                                        const ResourceTable& table);

backend::IndexFormat index_format_of(IndexFormat format);
std::uint64_t index_byte_offset(std::uint64_t first_index, backend::IndexFormat format);

// Splits bottom-level builds (given by their scratch needs, in order) into
// batches that each fit the scratch buffer; returns the entry positions of
// each batch. A single need larger than the buffer stops the program.
std::vector<std::vector<std::size_t>> bottom_level_batches(std::span<const std::uint64_t> scratch_needs,
                                                           std::uint64_t scratch_size_in_bytes);

// A band of a dispatch: `groups` groups from group `base` on.
struct DispatchBand {
  std::array<std::uint32_t, 3> base{};
  std::array<std::uint32_t, 3> groups{};
  friend constexpr bool operator==(const DispatchBand&, const DispatchBand&) = default;
};
// A dispatch of `groups` as bands in order, each of at most `max_groups`
// groups where whole slices allow: its last dimension with more than one
// group is cut, every band at least one slice of it. A dispatch that fits is one band.
std::vector<DispatchBand> dispatch_bands(std::array<std::uint32_t, 3> groups, std::uint64_t max_groups);

// Records one group's passes (taken over) into `command_buffer`; true when the
// group held an indirect draw (`DrawIndexedIndirect` or `DispatchMeshIndirect`).
bool record_group_to_command_buffer(backend::Device& device, backend::CommandBuffer& command_buffer,
                                    const ResourceTable& table, std::vector<PassRecord> passes);

}  // namespace tavik_render_graph
