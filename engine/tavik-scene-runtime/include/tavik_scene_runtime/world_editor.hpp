#pragma once
// The world's developer windows: "World Editor" (node visualisation settings
// and an inspector of the selected hierarchy node with live transform
// editing, a forced level of detail and removal of the node's subtree) and
// "Model Loader" (the model assets of the build, the loaded models and the
// model instances). The windows record what the user asked for in
// `EditorActions`; `execute_editor_actions` then streams in, instantiates,
// unloads and removes, in that order. Drawn with Dear ImGui into the current
// context, on the render thread, once per frame while open; they keep no state
// of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/scene_system.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

namespace tavik_scene_runtime::world_editor {

using hierarchy::NodeHandle;
using hierarchy_visualizer::NodeSelection;
using hierarchy_visualizer::NodeVisualizationSettings;
using scene_system::ModelInstanceKey;
using scene_system::RuntimeModelKey;

// The level of detail the user forced on one node's mesh.
struct ForcedLod {
  std::uint32_t node_slot = 0;
  std::uint32_t node_version = 0;
  std::uint32_t lod = 0;
  bool operator==(const ForcedLod&) const = default;
};

struct StreamInRequest {
  std::string name;
  scene_system::ModelRef model;
};

// What the windows asked for during one frame; each slot holds the last click.
struct EditorActions {
  std::vector<ModelInstanceKey> removed_instances;
  std::optional<StreamInRequest> stream_in;
  std::optional<RuntimeModelKey> instantiate;
  std::optional<RuntimeModelKey> unload;
};

// ---- Lists of the "Model Loader" window.

// A colour button editing `color` in place, then `label`; true when it changed.
bool color_row(const char* label, std::array<float, 3>& color);
// One "Stream in `name`" button per model asset of the table, in name order;
// a click asks for the asset's newest version. An asset without versions has
// its button disabled.
void model_asset_list(const tavik_table_of_contents::TableOfContent& table, EditorActions& actions);
// One row per runtime model with "Instantiate" and "Unload" in its context
// menu; a choice ends the listing for this frame.
void loaded_model_list(const scene_system::SceneSystem& scene, EditorActions& actions);
// One row per model instance with "Select" and "Delete" in its context menu;
// a choice ends the listing for this frame.
void model_instance_list(const scene_system::SceneSystem& scene, NodeSelection& selection, EditorActions& actions);
// The three columns "Model assets", "Loaded model assets" and "Model instances".
void model_loader_ui(const tavik_table_of_contents::TableOfContent& table, const scene_system::SceneSystem& scene,
                     NodeSelection& selection, EditorActions& actions);

// ---- The "World Editor" window.

struct NodeInspectorContext {
  NodeVisualizationSettings& visualization;
  NodeSelection& selection;
  hierarchy::Hierarchy& hierarchy;
  // Absent: no mesh lines.
  const world::MeshComposer* mesh_composer = nullptr;
  const world::MeshDatabase* mesh_database = nullptr;
  std::optional<ForcedLod>& forced_lod;
  // Set when "Nuke" removed nodes.
  bool& nodes_removed;
  const scene_system::SceneSystem* scene = nullptr;
  // Instances left without nodes by "Nuke".
  std::vector<ModelInstanceKey>& removed_instances;
  // Absent: no emissive-part count.
  const world::WorldGeometryInstanceIndices* geometry_instances = nullptr;
};
void node_inspector_ui(NodeInspectorContext& context);

// A node's world matrix taken apart as the inspector shows it.
struct Decomposed {
  std::array<float, 3> translation{};
  std::array<float, 3> rotation_degrees{};  // XYZ Euler angles
  std::array<float, 3> scale{};
  std::array<float, 4> rotation{};  // quaternion x, y, z, w
};
Decomposed decompose(const hierarchy::Mat4& world);
// The new local transform after the sliders moved from `before` to `after`
// under a parent whose world matrix is `parent`; a scale of 0 becomes 1e-10
// so the matrix stays invertible.
hierarchy::Mat4 edited_local_transform(const hierarchy::Mat4& parent, const Decomposed& before,
                                       const Decomposed& after);

// ---- The node visualisation.

// Draws the hierarchy visualisation while "Visualize nodes" is on; adds nothing to the graph otherwise.
void visualize_nodes(const hierarchy_visualizer::HierarchyVisualizerParams& params);

// ---- Running the recorded actions.

// Stream in, instantiate (identity transform, no entity), unload, then
// remove each instance in list order.
void execute_editor_actions(EditorActions actions, scene_system::SceneSystem& scene,
                            tavik_asset_streamer::StreamingContext& context, tavik_entity::ComponentStore& components);

struct EditorWindowsContext {
  bool* open = nullptr;
  NodeInspectorContext inspector;
  // Absent: no "Model Loader" window.
  const tavik_table_of_contents::TableOfContent* model_loader = nullptr;
  scene_system::SceneSystem& scene;
  tavik_asset_streamer::StreamingContext& streaming;
  tavik_entity::ComponentStore& components;
};
// "World Editor" (800 × 410) and, with a model-loader table, "Model Loader"
// (500 × 210); then runs what they recorded.
void draw_editor_windows(EditorWindowsContext& context);

}  // namespace tavik_scene_runtime::world_editor
