#pragma once
// The level-of-detail selection pass "lod-designation": per node with a mesh
// the LOD whose activation size the node's projected size falls below, and
// that LOD's range of mesh parts. The constant record, the push words, the
// recording of the pass and the CPU form of the kernel's rule. Render thread
// for the recording; the rest is pure (the settings are read under their own
// locks).

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::world {

// The level-of-detail designator's settings (declared once, with the scene
// runtime's settings), copied into the constant record.
inline constexpr const auto& kLodScreenSizeSelection = lod_designator::kLodFlag;
inline constexpr const auto& kLodScreenSizeFactor = lod_designator::kLodFactor;
inline constexpr const auto& kLodBias = lod_designator::kLodBias;

// 28 bytes in this order.
struct LodConstants {
  std::array<float, 3> camera_position{};
  float solid_angle = 0;
  std::uint32_t screen_size_selection = 0;  // setting bd73a6f8fedaad92 as 1 or 0
  float screen_size_factor = 0;             // setting d1023b6280ec18b0
  std::uint32_t bias = 0;                   // setting 80f63f850460be65
};
static_assert(sizeof(LodConstants) == 28);

// 4 asin(sin h sin v) for half opening angles h and v; 0.5 rad each without angles.
float view_solid_angle(const WorldUpdateParams::LodView& view);
LodConstants lod_constants(const WorldUpdateParams::LodView& view);

// The node count, then the override's presence and its node and LOD (both 0 when absent).
std::array<std::uint32_t, 4> lod_push_words(std::uint32_t nodes_with_mesh, const WorldUpdateParams::LodOverride& lod);

struct LodDesignationArgs {
  tavik_render_backend_api::Device* device = nullptr;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
  tavik_render_backend_api::CommandBuffer* command_buffer = nullptr;
  tavik_render_backend_api::ComputeCommandEncoder* compute = nullptr;
  std::shared_ptr<tavik_render_backend_api::Buffer> nodes_with_mesh;
  std::shared_ptr<tavik_render_backend_api::Buffer> lod_info_offsets;  // optional
  std::shared_ptr<tavik_render_backend_api::Buffer> node_aabbs;        // optional
  std::shared_ptr<tavik_render_backend_api::Buffer> world_transforms;
  std::shared_ptr<tavik_render_backend_api::Buffer> inverse_transposes;
  std::shared_ptr<tavik_render_backend_api::Buffer> lod_infos;  // optional
  std::uint64_t nodes_with_mesh_count = 0;
  std::uint32_t node_count = 0;
  WorldUpdateParams::LodView view;
  WorldUpdateParams::LodOverride lod_override;
  // Last frame's outputs, written again in place while they hold a word per node.
  const LodOutputs* previous = nullptr;
};

// Three buffers of one word per node. A skipped dispatch (no nodes with a
// mesh, or an optional input missing) leaves every node at LOD 0 with no
// parts, which later passes read as such: the buffers are zero-filled when
// they are made, and made again only when they are too small or a skipped
// frame follows a designated one. A designated frame writes every node with a
// mesh; the words of other slots are read by no pass.
LodOutputs designate_lods(const LodDesignationArgs& args);

// The kernel's choice for one node: `activation` holds each LOD's activation
// size (0 for LOD 0), `box` the mesh's box (min then max) and `world` the
// node's world transform (column-major).
std::uint32_t designated_lod(std::span<const float> activation, const std::array<float, 6>& box,
                             const std::array<float, 16>& world, const LodConstants& constants, std::uint32_t node_slot,
                             const WorldUpdateParams::LodOverride& lod);

}  // namespace tavik_scene_runtime::world
