/*
 * Draws debug views of the scene hierarchy in up to three render graph passes: links between nodes
 * and their parents, the skeleton of the selected node, and one marker per valid node. Bits in the
 * settings switch the passes on. `HierarchyVisualizer::draw` first reduces the selection to an
 * optional node handle, then makes a storage buffer with one bit per hierarchy slot that marks the
 * selected node and its ancestors. The link and marker passes share that buffer, while the
 * skeleton pass takes the selected slot as a constant.
 */
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_scene_runtime::hierarchy_visualizer {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

namespace {

// Goes to the marker pass in place of a slot when nothing is selected. Zero would not do, since
// slots count from zero.
constexpr std::uint32_t kNothingSelected = 0xFFFFFFFFu;

// Color is loaded and stored, so a pass adds to what the target already shows; the caller picks
// how depth is loaded. The builder comes in by value because turning it into a render pass
// consumes it, so its reads and constants must be declared beforehand.
rg::RenderPassBuilder attach_targets(rg::PassBuilder pass, const HierarchyVisualizerParams& params,
                                     api::LoadOp depth_load) {
  return std::move(pass)
      .into_render_pass()
      .render_target(params.color_target, api::LoadOp::Load, api::StoreOp::Store)
      .depth_stencil(params.depth_target, depth_load, api::StoreOp::Discard, 0, api::LoadOp::Discard,
                     api::StoreOp::Discard);
}

rg::RenderGraphBuffer selected_flags_buffer(const HierarchyVisualizerParams& params,
                                            const std::optional<NodeHandle>& selected) {
  // Rounds up to whole 32-bit words: 33 slots give (33 + 31) / 32 = 2 words, or 8 bytes.
  // `selected_node_flags` sizes its vector the same way, so both branches yield buffers of equal
  // length.
  const std::uint64_t words = (std::uint64_t{params.hierarchy.slot_count()} + 31) / 32;
  if (!selected.has_value()) {
    rg::RenderGraphBuffer flags =
        params.graph.create_buffer("Hierarchy visualizer selected flags", words * 4,
                                   {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
    // No data is uploaded on this path, so the clear gives the bits a defined value. Without it
    // the passes could read leftover memory as selected nodes.
    rg::PassBuilder(params.graph, "selected_node_flags_buffer Zero Pass").clear_buffer(flags, 0);
    return flags;
  }
  const std::vector<std::uint32_t> bits = selected_node_flags(params.hierarchy, *selected);
  return params.graph.create_buffer_from_data("Hierarchy visualizer selected flags", api::MemoryLocation::GpuOnly,
                                              api::BufferUsage::Storage, std::span<const std::uint32_t>(bits));
}

void draw_skeleton(const HierarchyVisualizerParams& params, NodeHandle selected) {
  // The lookup goes by slot alone; the handle's version plays no part here.
  const auto& mesh = params.hierarchy.node(selected.index).mesh;
  if (!mesh.has_value()) return;
  const std::optional<VisualizedSkeleton> skeleton = params.skeletons.skinned_skeleton(mesh->key());
  // Zero joints must stop here, because the draw below asks for 2 * (joint_count - 1) vertices.
  // Five joints give 8 vertices, two for each joint but one, and a single joint gives an empty
  // draw.
  if (!skeleton.has_value() || skeleton->joint_count == 0) return;
  const rg::RenderGraphBuffer joints = params.graph.import_buffer(skeleton->joint_transforms);
  const rg::RenderGraphBuffer parents = params.graph.import_buffer(skeleton->joint_parents);
  const SkeletonConstants constants{params.view, params.projection, selected.index};
  attach_targets(rg::PassBuilder(params.graph, "Visualize Skeletons")
                     .read(joints)
                     .read(parents)
                     .read(params.world_transforms)
                     .constants(constants),
                 params, api::LoadOp::Load)
      .draw(params.shaders.get_pipeline("visualize-skeletons"), 2 * (skeleton->joint_count - 1), 1);
}

}  // namespace

// A pick carries just a slot, so its handle gets version 0, while a node selection keeps its full
// handle. Any other selection counts as none.
std::optional<NodeHandle> selected_node(const NodeSelection& selection) {
  if (const auto* picked = std::get_if<node_selection::Picked>(&selection)) return NodeHandle{picked->node_slot, 0};
  if (const auto* node = std::get_if<node_selection::Node>(&selection)) return node->handle;
  return std::nullopt;
}

std::vector<std::uint32_t> selected_node_flags(const Hierarchy& hierarchy, const NodeHandle& selected) {
  std::vector<std::uint32_t> words((std::size_t{hierarchy.slot_count()} + 31) / 32, 0);
  // Slot 37 lands in word 1 as bit 5. A slot past the last word makes `at` throw instead of
  // writing out of bounds.
  const auto mark = [&](std::uint32_t slot) { words.at(slot / 32) |= 1u << (slot % 32); };
  // `ancestors` checks the selected handle's version first.
  const std::vector<NodeHandle> chain = hierarchy.ancestors(selected);
  mark(selected.index);
  for (const NodeHandle ancestor : chain) mark(ancestor.index);
  return words;
}

void HierarchyVisualizer::draw(const HierarchyVisualizerParams& params) {
  TAVIK_CPU_MARKER("tavik_scene_runtime::hierarchy_visualizer::HierarchyVisualizer::draw");
  const NodeVisualizationSettings& settings = params.settings;
  // Leaves before any buffer or pass is added to the graph.
  if (settings.flags == 0) return;
  const std::optional<NodeHandle> selected = selected_node(params.selection);
  const rg::RenderGraphBuffer flags = selected_flags_buffer(params, selected);
  const std::uint32_t valid_count = params.hierarchy.valid_count();

  if ((settings.flags & visualize::kParentLinks) != 0) {
    const Rgb& highlight = settings.highlight_color;
    // Highlighted links use 70% of the highlight color, so a channel of 1.0 becomes 0.7 and the
    // links look dimmer than the highlighted markers, which get the full color.
    const ParentingConstants constants{params.view, params.projection, settings.line_color,
                                       Rgb{highlight[0] * 0.7f, highlight[1] * 0.7f, highlight[2] * 0.7f}};
    // Two vertices per link and one link fewer than there are valid nodes: 10 nodes draw 18
    // vertices.
    attach_targets(rg::PassBuilder(params.graph, "Visualize Scene Hierarchy Parenting")
                       .read(params.world_transforms)
                       .read(params.valid_node_indices)
                       .read(params.parent_indices)
                       .read(flags)
                       .constant_buffer(constants),
                   params, api::LoadOp::Load)
        .draw(params.shaders.get_pipeline("visualize-hierarchy"), 2 * (valid_count - 1), 1);
  }
  if ((settings.flags & visualize::kSelectedSkeleton) != 0 && selected.has_value()) draw_skeleton(params, *selected);
  if ((settings.flags & visualize::kNodes) != 0) {
    const TransformsConstants constants{params.view,
                                        params.projection,
                                        selected.has_value() ? selected->index : kNothingSelected,
                                        settings.node_size,
                                        settings.highlight_node_size,
                                        settings.node_color,
                                        settings.highlight_color};
    // Three vertices per valid node, so 10 nodes draw 30. Unlike the other passes, this one
    // discards the depth contents on load, so its pipeline can't rely on the scene's depth.
    attach_targets(rg::PassBuilder(params.graph, "Visualize Scene Hierarchy Transforms")
                       .read(params.world_transforms)
                       .read(params.valid_node_indices)
                       .read(flags)
                       .constant_buffer(constants),
                   params, api::LoadOp::Discard)
        .draw(params.shaders.get_pipeline("visualize-hierarchy-transforms"), 3 * valid_count, 1);
  }
}

}  // namespace tavik_scene_runtime::hierarchy_visualizer
