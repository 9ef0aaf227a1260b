#pragma once
// The hierarchy visualizer: debug geometry for the scene hierarchy drawn over
// a rendered frame: a marker per node, a line from each node to its parent and
// the joints of the selected node's skeleton, with the selected node and its
// ancestors highlighted. The world calls it once per frame while node
// visualisation is on; it only adds buffers and raster passes to the frame's
// render graph, which runs them later. Render thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_scene_runtime::hierarchy_visualizer {

using hierarchy::Hierarchy;
using hierarchy::Mat4;
using hierarchy::MeshKey;
using hierarchy::NodeHandle;
using Rgb = std::array<float, 3>;

// What `NodeVisualizationSettings::flags` turns on.
namespace visualize {
inline constexpr std::uint32_t kSelectedSkeleton = 0x1;
inline constexpr std::uint32_t kParentLinks = 0x2;
inline constexpr std::uint32_t kNodes = 0x4;
}  // namespace visualize

// Edited by the world editor.
struct NodeVisualizationSettings {
  Rgb line_color{};
  Rgb node_color{};
  Rgb highlight_color{};
  float node_size = 0;
  float highlight_node_size = 0;
  std::uint32_t flags = 0;
};

// The current selection, owned by the world's owner.
namespace node_selection {
struct None {};
// A pick result; the node is addressed by slot only (unversioned).
struct Picked {
  std::uint32_t mesh_part = 0;
  std::uint32_t node_slot = 0;
};
struct Node {
  NodeHandle handle;
};
}  // namespace node_selection
using NodeSelection = std::variant<node_selection::None, node_selection::Picked, node_selection::Node>;

// The handle a selection names, if any.
std::optional<NodeHandle> selected_node(const NodeSelection& selection);

// The skeleton a skinned mesh is drawn with: the animated joints' model-space
// matrices (64 bytes each, column-major) and the skeleton's parent joint per
// joint (u32, 0xFFFFFFFF for a root joint).
struct VisualizedSkeleton {
  std::shared_ptr<tavik_render_backend_api::Buffer> joint_transforms;
  std::shared_ptr<tavik_render_backend_api::Buffer> joint_parents;
  std::uint32_t joint_count = 0;
};

// Answers for the meshes the mesh composer knows as skinned; the world
// implements it over its mesh composer, animation composer and skeleton store.
class SkeletonSource {
 public:
  virtual ~SkeletonSource() = default;
  virtual std::optional<VisualizedSkeleton> skinned_skeleton(MeshKey mesh) const = 0;
};

struct HierarchyVisualizerParams {
  tavik_render_graph::RenderGraph& graph;
  const tavik_shader_database::ShaderPipelineSource& shaders;
  const tavik_render_graph::RenderGraphTexture& color_target;
  const tavik_render_graph::RenderGraphTexture& depth_target;
  // This frame's "World Transforms", "Valid node indices" and "Parent indices".
  const tavik_render_graph::RenderGraphBuffer& world_transforms;
  const tavik_render_graph::RenderGraphBuffer& valid_node_indices;
  const tavik_render_graph::RenderGraphBuffer& parent_indices;
  Mat4 view{};
  Mat4 projection{};
  const NodeSelection& selection;
  const Hierarchy& hierarchy;
  const SkeletonSource& skeletons;
  const NodeVisualizationSettings& settings;
};

// The constant blocks of the passes, as their shaders read them.
#pragma pack(push, 1)
struct ParentingConstants {
  Mat4 view;
  Mat4 projection;
  Rgb line_color;
  Rgb highlight_line_color;
};
struct TransformsConstants {
  Mat4 view;
  Mat4 projection;
  std::uint32_t selected_slot;  // 0xFFFFFFFF when nothing is selected
  float node_size;
  float highlight_node_size;
  Rgb node_color;
  Rgb highlight_color;
};
struct SkeletonConstants {
  Mat4 view;
  Mat4 projection;
  std::uint32_t selected_slot;
};
#pragma pack(pop)
static_assert(sizeof(ParentingConstants) == 152 && sizeof(TransformsConstants) == 164 &&
              sizeof(SkeletonConstants) == 132);

// One bit per slot (word slot / 32, bit slot % 32): set for the selected node
// and each of its ancestors. A stale selected handle stops the program.
std::vector<std::uint32_t> selected_node_flags(const Hierarchy& hierarchy, const NodeHandle& selected);

class HierarchyVisualizer {
 public:
  // Adds the selected-flags buffer and the passes `settings.flags` asks for.
  static void draw(const HierarchyVisualizerParams& params);
};

}  // namespace tavik_scene_runtime::hierarchy_visualizer
