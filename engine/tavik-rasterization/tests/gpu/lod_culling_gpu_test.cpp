// The view culling on lavapipe (validation and synchronization checks on)
// draws each node's mesh at the LOD the designation chose for it: five nodes
// in view, one record each, with "Node Selected LOD Buffer" and "Node
// MeshPart Offsets" filled as the designation leaves them. The draw commands
// and per-draw entries must name, per node, the draw slot of its LOD.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <glm/matrix.hpp>

#include "tavik_rasterization/culling.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_rasterization::culling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kDepthSide = 64;

// A mesh of three LODs of one part (draw slots 0, 1 and 2, fewer indices in
// each) and a mesh of one part (slot 5) whose records always draw LOD 0.
struct DrawSlot {
  std::uint32_t first_index, index_count, vertex_offset;
};
// The index ranges lie end to end (0 + 36 = 36, 36 + 12 = 48, 48 + 6 = 54), and the four slots
// that draw differ in every field, so a command built from the wrong slot cannot match by chance.
// Slots 3 and 4 stay empty and are wanted by no node.
const std::array<DrawSlot, 6> kSlots{DrawSlot{0, 36, 0}, DrawSlot{36, 12, 8}, DrawSlot{48, 6, 16},
                                     DrawSlot{},         DrawSlot{},          DrawSlot{54, 3, 20}};
// Set over slot 0 in four records below, where the slot may move with the selected LOD. The fifth
// record is a plain 5 and must stay at slot 5 although its node's selected LOD is 2.
constexpr std::uint32_t kStrideOne = 1u << 29;

struct NodeCase {
  const char* name;
  std::uint32_t record;
  std::uint32_t selected_lod;
  std::uint32_t lod_first_part;  // "Node MeshPart Offsets"
  // Indexes kSlots and is also the mesh part expected in the node's per-draw entry.
  std::uint32_t want_slot;
};
// In the second case slot 0 plus LOD 2 gives slot 2, and the first-part word is 2 as well, so slot
// 2 is wanted. The fourth case has the same LOD but a first part of 5; the two disagree, so the
// wanted slot falls back to 0.
const std::vector<NodeCase> kNodes{
    {"near: LOD 0", kStrideOne | 0, 0, 0, 0},
    {"far: the last LOD", kStrideOne | 0, 2, 2, 2},
    {"designated past LOD 0: LOD 1", kStrideOne | 0, 1, 1, 1},
    {"words written for another mesh: LOD 0", kStrideOne | 0, 2, 5, 0},
    {"a mesh outside the rule keeps LOD 0", 5, 2, 5, 5},
};

class LodCullingGpuTest : public rg::gpu_testing::GpuFrameTest {};

TEST_F(LodCullingGpuTest, EachNodeDrawsTheDrawSlotOfItsDesignatedLod) {
  rg::RenderGraph graph = new_graph();
  // Holds the graph by reference, so call it only before the graph is moved into the compile step.
  const auto buffer = [&](const char* name, const std::vector<std::uint32_t>& words) {
    return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                         std::span<const std::uint32_t>(words));
  };
  const auto n = static_cast<std::uint32_t>(kNodes.size());
  std::vector<std::uint32_t> slots;
  for (std::uint32_t s = 0; s < kSlots.size(); ++s) {
    // Four words per slot, the last being the slot's own index: slot 1 becomes 36, 12, 8, 1.
    slots.insert(slots.end(), {kSlots[s].first_index, kSlots[s].index_count, kSlots[s].vertex_offset, s});
  }
  std::vector<std::uint32_t> records, nodes, counts, lods, first_parts, transforms;
  for (std::uint32_t i = 0; i < n; ++i) {
    records.push_back(kNodes[i].record);
    // Record i belongs to node i, so the node word read back from an entry indexes kNodes
    // directly.
    nodes.push_back(i);
    counts.push_back(1);
    lods.push_back(kNodes[i].selected_lod);
    first_parts.push_back(kNodes[i].lod_first_part);
    const glm::mat4 identity(1.0F);
    std::array<std::uint32_t, 16> words{};
    std::memcpy(words.data(), &identity, 64);
    transforms.insert(transforms.end(), words.begin(), words.end());
  }
  const std::vector<std::uint32_t> zeros(16, 0);
  // Without node boxes (mesh slot 5) every node is kept, whatever the view.
  const mesh_bindings::SceneBindings scene{0, std::nullopt, buffer("Material data", zeros), {}, std::nullopt};
  // The inverse transpose of an identity is the identity, so one set of words serves both buffers.
  const mesh_bindings::SceneBufferBindings scene_buffers{buffer("World", transforms),
                                                         buffer("Inverse transposes", transforms), std::nullopt};
  const mesh_bindings::RenderGraphMeshBindings mesh{
      mesh_bindings::MeshSlots{std::nullopt, buffer("Node MeshPart Offsets", first_parts),
                               buffer("Node Selected LOD Buffer", lods), buffer("MeshData pointers", zeros),
                               buffer("Previous MeshData pointers", zeros), std::nullopt, std::nullopt, std::nullopt}};
  // Sixteen index words are fewer than the 36 indices of slot 0; that is enough here because the
  // test reads the commands back and records no draw itself.
  const mesh_bindings::IndirectRasterizationBindings indirect{buffer("Indices", zeros),
                                                              buffer("Draw slots", slots),
                                                              buffer("Draw parts", records),
                                                              buffer("Nodes", nodes),
                                                              buffer("Record counts", counts),
                                                              kSlots.size(),
                                                              n,
                                                              n};
  const std::optional<rg::RenderGraphBuffer> none;
  // Holds addresses and references of the locals above, so they must outlive every use of the
  // inputs.
  const RasterPassInputs inputs{&device(), &scene, &scene_buffers, &none, &none, std::cref(mesh), std::cref(indirect)};

  rg::RenderGraphTexture depth = graph.create_texture(
      "Depth", rg::TextureDesc::create(rg::TextureDimension::d2(kDepthSide, kDepthSide), api::TextureFormat::D32Float,
                                       api::TextureUsage::DEPTH | api::TextureUsage::SAMPLED));
  // Gives the new depth texture defined contents before the culling receives it.
  rg::PassBuilder(graph, "Clear depth").clear_texture(depth);
  const glm::mat4 view(1.0F);
  std::array<std::byte, 64> view_bytes{};
  std::memcpy(view_bytes.data(), &view, 64);
  const std::array<StageEntry, 1> stages{StageEntry{"vbuffer-indirect"}};
  std::vector<Bucket> buckets = prefix_sum_mesh_parts(graph, depth, shaders(), inputs, view_bytes, {}, stages);
  ASSERT_EQ(buckets.size(), 3u);
  ASSERT_TRUE(buckets[0].buffers.has_value());
  std::vector<rg::RenderGraphBuffer> read;
  // The order of these three pushes fixes the indices passed to `words` below: 0 is the count, 1
  // the commands, 2 the per-draw entries.
  read.push_back(std::move(buckets[0].buffers->count));
  read.push_back(std::move(buckets[0].buffers->indirect_draw_indexed));
  read.push_back(std::move(buckets[0].buffers->per_draw_data_compacted));
  // The readback has to be queued before the graph is moved away; its number then picks out the
  // contents after the run.
  const std::uint64_t number = graph.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  const auto words = [&](std::size_t i) {
    const std::span<const std::byte> bytes = contents->buffers.at(i)->mapped_contents();
    std::vector<std::uint32_t> result(bytes.size() / 4);
    std::memcpy(result.data(), bytes.data(), result.size() * 4);
    return result;
  };
  const std::vector<std::uint32_t> count = words(0);
  const std::vector<std::uint32_t> commands = words(1);
  const std::vector<std::uint32_t> entries = words(2);

  // Per node: the command that draws it (slot, index count, first index,
  // vertex offset) and the mesh part its entry names.
  struct Drawn {
    std::array<std::uint32_t, 4> command;
    std::uint32_t mesh_part;
  };
  // Keyed by node. A node that no command draws gets an empty list on lookup, so it fails the size
  // check below instead of being skipped.
  std::map<std::uint32_t, std::vector<Drawn>> drawn;
  // Bounds the loop that follows, which indexes `commands` by this count without another check.
  ASSERT_LE(count[0], kSlots.size());
  for (std::uint32_t k = 0; k < count[0]; ++k) {
    // Six words per command: the draw slot, then index count, instance count, first index, vertex
    // offset and first instance. The instance range selects the entries, so first instance 2 with
    // instance count 2 covers entries 2 and 3.
    const std::uint32_t* command = &commands[6 * k];
    for (std::uint32_t e = command[5]; e < command[5] + command[2]; ++e) {
      // An entry is three words, of which the node and the mesh part are read; 3 * e + 1 is the
      // highest index touched.
      ASSERT_LT(3 * e + 1, entries.size());
      drawn[entries[3 * e]].push_back({{command[0], command[1], command[3], command[4]}, entries[3 * e + 1]});
    }
  }
  // Five nodes make four commands because the first and fourth both want slot 0 and share one
  // command with two instances.
  EXPECT_EQ(count[0], 4u) << "slots 0, 1, 2 and 5 draw";
  for (std::uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kNodes[i].name);
    ASSERT_EQ(drawn[i].size(), 1u) << "each node is drawn once";
    const DrawSlot& want = kSlots[kNodes[i].want_slot];
    EXPECT_EQ(drawn[i][0].command, (std::array<std::uint32_t, 4>{kNodes[i].want_slot, want.index_count,
                                                                 want.first_index, want.vertex_offset}));
    EXPECT_EQ(drawn[i][0].mesh_part, kNodes[i].want_slot);
  }
}

}  // namespace
}  // namespace tavik_rasterization::culling
