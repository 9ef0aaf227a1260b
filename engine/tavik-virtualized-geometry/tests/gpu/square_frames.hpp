#pragma once
// What the frame fixtures share: instances of the square cluster streamed
// into a pool, the frame inputs that draw them through the identity view,
// and the visibility texels read back after the frame.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_virtualized_geometry/render.hpp"
#include "test_bytes.hpp"

namespace tavik_virtualized_geometry::testing {

using Texels = std::vector<std::array<std::uint16_t, 4>>;

// Virtual page 0 of `pool` for the square's page, mapped and filled when `resident`.
inline void put_square_page(tavik_render_backend_api::Device& device, tavik_cluster_world::ClusterPagePool& pool,
                            const PackedClusters& packed, bool resident) {
  namespace api = tavik_render_backend_api;
  EXPECT_EQ(pool.allocate_virtual(1), 0u);
  if (resident) pool.map_page(0, *pool.take_free());
  tavik_render_backend_vulkan::test_support::submit_and_wait(device, [&](api::CommandBuffer& command_buffer) {
    pool.upload_page_table(command_buffer, device);
    if (!resident) return;
    auto dma = command_buffer.begin_dma();
    auto source = device.create_buffer_with_data(
        "cluster page", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage}, packed.pages);
    const std::uint32_t physical = *pool.lookup(0);
    dma->copy_buffer_to_buffer_range(source, 0, pool.slice_of(physical), pool.byte_offset_of(physical),
                                     source->size_in_bytes());
    command_buffer.end_dma(std::move(dma));
  });
}

// One instance of the square's mesh per node transform (16 floats each):
// instance i draws node i, all from cluster descriptor 0, through the
// identity view at `side` x `side` pixels; instance i's flags are
// `flags[i]` (0 past its end).
inline SingleCullInputs square_frame_inputs(tavik_render_graph::RenderGraph& graph,
                                            tavik_cluster_world::ClusterPagePool& pool, const PackedClusters& packed,
                                            const std::vector<float>& nodes, std::uint32_t side,
                                            const std::vector<std::uint32_t>& flags = {}) {
  namespace api = tavik_render_backend_api;
  const auto storage = [&](const char* name, const std::vector<std::byte>& bytes) {
    return graph.create_buffer_from_bytes(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, bytes);
  };
  const auto count = static_cast<std::uint32_t>(nodes.size() / 16);
  std::vector<std::uint32_t> descs;
  for (std::uint32_t i = 0; i < count; ++i) descs.insert(descs.end(), {i, 0, i < flags.size() ? flags[i] : 0, 0, 0});
  const std::vector<std::uint32_t> zero{0};
  SingleCullInputs inputs{
      .view = {.view_projection = kIdentity, .projection_scale = 32.0F},
      .culling = {},
      .extent = {side, side},
      .instance_count = count,
      .world_cluster_count = count,
      .pool_page_count = pool.page_count(),
      .slice_shift = pool.slice_shift(),
      .lod_level_count = 1,
      .clusters = {storage("meshlet instance descs", bytes_of(descs)),
                   storage("world meshlet cluster descs", bytes_of(packed.descs)),
                   graph.import_buffer(pool.page_table_buffer()), graph.import_buffer(pool.page_data_handles()),
                   storage("skinned root pages", bytes_of(zero)), storage("skinned page table", bytes_of(zero)),
                   storage("skinned pool page table", bytes_of(zero))},
      .cluster_roots = storage("world meshlet cluster roots", bytes_of(std::vector<std::uint32_t>{0, 0, 1, 1})),
      .group_records = storage("world meshlet group records", bytes_of(std::vector<std::uint32_t>{0, 1, 0, 0})),
      .group_children = storage("world meshlet group children", bytes_of(zero)),
      .root_groups = storage("world meshlet root groups", bytes_of(zero)),
      .mesh_buffer = storage("mesh buffer", bytes_of(zero)),
      .node_transforms = storage("node transforms", bytes_of(nodes)),
  };
  inputs.culling.view_projection = kIdentity;
  inputs.culling.frustum = Frustum::from_matrix(kIdentity);
  return inputs;
}

// A CPU-readable copy of a visibility buffer, filled by a copy pass.
inline tavik_render_graph::RenderGraphBuffer vbuffer_copy(tavik_render_graph::RenderGraph& graph,
                                                          const tavik_render_graph::RenderGraphTexture& vbuffer,
                                                          const char* name = "vbuffer texels") {
  namespace api = tavik_render_backend_api;
  auto copy = graph.create_buffer(name, vbuffer.desc.mip_level_size_in_bytes(0),
                                  {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
  tavik_render_graph::PassBuilder(graph, std::string("copy ") + name).copy_texture_to_buffer(vbuffer, copy);
  return copy;
}
inline tavik_render_graph::RenderGraphBuffer vbuffer_copy(tavik_render_graph::RenderGraph& graph,
                                                          const MeshletTargets& targets) {
  return vbuffer_copy(graph, targets.vbuffer);
}

// The texels of read-back buffer `at`, a `vbuffer_copy` of a `side` x `side` visibility buffer.
inline Texels vbuffer_texels(const tavik_render_graph::ReadbackContents& contents, std::size_t at, std::uint32_t side) {
  const auto bytes = contents.buffers.at(at)->mapped_contents();
  const std::uint64_t pitch = tavik_render_backend_api::TextureFormat::R16g16b16a16Uint.aligned_row_pitch(side);
  Texels texels(std::size_t{side} * side);
  for (std::uint32_t y = 0; y < side; ++y) std::memcpy(&texels[y * side], bytes.data() + y * pitch, side * 8);
  return texels;
}

}  // namespace tavik_virtualized_geometry::testing
