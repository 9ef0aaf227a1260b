// The single-phase frame on lavapipe (validation and its synchronization
// checks on): a packed square cluster streamed into the pool is selected,
// kept by the cull and drawn by the mesh shaders, so the visibility buffer
// holds it over exactly the square's pixels; with its page unmapped, or its
// instance past the view, nothing is drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <vector>

#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/render.hpp"
#include "test_bytes.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;
namespace cw = tavik_cluster_world;
using testing::bytes_of;

constexpr std::uint32_t kSize = 64;
constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Two counter-clockwise triangles over [-0.5, 0.5]^2 at depth 0.5.
PackedClusters square() {
  const std::vector<std::array<float, 3>> positions{
      {-0.5F, -0.5F, 0.5F}, {0.5F, -0.5F, 0.5F}, {0.5F, 0.5F, 0.5F}, {-0.5F, 0.5F, 0.5F}};
  const std::vector<std::uint32_t> indices{0, 1, 2, 3};
  const std::vector<std::uint8_t> corners{0, 1, 2, 0, 2, 3};
  const std::array<ClusterSource, 1> cluster{{{0, 4, 0, 2, {0, 0, 0.5F, 0.75F}, 0, 0, 0, kNoFinerGroup}}};
  return *pack_clusters({positions, indices, corners, cluster, {}, {}});
}

class SinglePhaseGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    tavik_render_backend_vulkan::test_support::submit_and_wait(device(), record);
  }

  // The visibility texels of one frame; `x_offset` moves the instance's node.
  std::vector<std::array<std::uint16_t, 4>> frame(bool resident, float x_offset) {
    const PackedClusters packed = square();
    cw::ClusterPagePool pool(device(), 2 * cw::kClusterPageSize, "Meshlet Cluster Pool");
    EXPECT_EQ(pool.allocate_virtual(1), 0u);
    if (resident) pool.map_page(0, *pool.take_free());
    submit([&](api::CommandBuffer& command_buffer) {
      pool.upload_page_table(command_buffer, device());
      if (!resident) return;
      auto dma = command_buffer.begin_dma();
      auto source = device().create_buffer_with_data(
          "cluster page", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
          packed.pages);
      const std::uint32_t physical = *pool.lookup(0);
      dma->copy_buffer_to_buffer_range(source, 0, pool.slice_of(physical), pool.byte_offset_of(physical),
                                       source->size_in_bytes());
      command_buffer.end_dma(std::move(dma));
    });

    tavik_render_graph::RenderGraph graph = new_graph();
    const auto storage = [&](const char* name, const std::vector<std::byte>& bytes) {
      return graph.create_buffer_from_bytes(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, bytes);
    };
    const std::vector<std::uint32_t> zero{0};
    std::vector<float> node;
    testing::append_node_transform(node, {1, 0, 0, x_offset, 0, 1, 0, 0, 0, 0, 1, 0});
    SingleCullInputs inputs{
        .view = {.view_projection = kIdentity, .projection_scale = 32.0F},
        .culling = {},
        .extent = {kSize, kSize},
        .instance_count = 1,
        .world_cluster_count = 1,
        .pool_page_count = pool.page_count(),
        .slice_shift = pool.slice_shift(),
        .lod_level_count = 1,
        // Node 0 draws mesh 0 from cluster descriptor 0.
        .clusters = {storage("meshlet instance descs", bytes_of(std::vector<std::uint32_t>{0, 0, 0, 0, 0})),
                     storage("world meshlet cluster descs", bytes_of(packed.descs)),
                     graph.import_buffer(pool.page_table_buffer()), graph.import_buffer(pool.page_data_handles()),
                     storage("skinned root pages", bytes_of(zero)), storage("skinned page table", bytes_of(zero)),
                     storage("skinned pool page table", bytes_of(zero))},
        .cluster_roots = storage("world meshlet cluster roots", bytes_of(std::vector<std::uint32_t>{0, 0, 1, 1})),
        .group_records = storage("world meshlet group records", bytes_of(std::vector<std::uint32_t>{0, 1, 0, 0})),
        .group_children = storage("world meshlet group children", bytes_of(zero)),
        .root_groups = storage("world meshlet root groups", bytes_of(zero)),
        .mesh_buffer = storage("mesh buffer", bytes_of(zero)),
        .node_transforms = storage("node transforms", bytes_of(node)),
    };
    inputs.culling.view_projection = kIdentity;
    inputs.culling.frustum = Frustum::from_matrix(kIdentity);
    const SingleCullOutput output = render_single_phase(std::move(inputs), shaders(), graph);

    auto copy = graph.create_buffer("vbuffer texels", output.targets.vbuffer.desc.mip_level_size_in_bytes(0),
                                    {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    tavik_render_graph::PassBuilder(graph, "copy vbuffer").copy_texture_to_buffer(output.targets.vbuffer, copy);
    const std::uint64_t pitch = output.targets.vbuffer.desc.format.aligned_row_pitch(kSize);
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    const auto contents = run_and_read_back(tavik_render_graph::compile(std::move(graph)), id);
    std::vector<std::array<std::uint16_t, 4>> texels(std::size_t{kSize} * kSize);
    if (!contents) {
      ADD_FAILURE() << "no read-back";
      return texels;
    }
    const auto bytes = contents->buffers.at(0)->mapped_contents();
    for (std::uint32_t y = 0; y < kSize; ++y) std::memcpy(&texels[y * kSize], bytes.data() + y * pitch, kSize * 8);
    return texels;
  }
};

TEST_F(SinglePhaseGpuTest, TheSelectedClusterCoversExactlyItsSquare) {
  // Resident and in view; its page not resident; moved out of the view.
  const std::tuple<bool, float, std::size_t> cases[] = {{true, 0.0F, 32 * 32}, {false, 0.0F, 0}, {true, 3.0F, 0}};
  for (const auto& [resident, x_offset, expected] : cases) {
    const auto texels = frame(resident, x_offset);
    std::size_t covered = 0, misplaced = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const auto& t = texels[y * kSize + x];
        if (t[0] == 0 && t[1] == 0) continue;
        ++covered;
        // Pixel centres 16.5 to 47.5 lie inside [-0.5, 0.5]; cluster 0 (stored + 1), instance 0, triangle 0 or 1.
        const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
        const bool ours = t[0] == 1 && t[1] == 0 && t[2] == 0 && (t[3] == 0 || t[3] == 256);
        if (!inside || !ours) ++misplaced;
      }
    }
    EXPECT_EQ(covered, expected) << "resident " << resident << ", moved " << x_offset;
    EXPECT_EQ(misplaced, 0u) << "resident " << resident << ", moved " << x_offset;
  }
}

}  // namespace
}  // namespace tavik_virtualized_geometry
