#pragma once
// The scene group of the developer interface: a column of collapsible
// sections, each opening one of the engine's editors on the loaded scene.
// "Material Editor" opens the "Materials Editor" window on the world's
// materials; "World Info" shows the world's mesh statistics and the picked mesh part,
// with the "Terrain Debug Tools" window while the world has a terrain;
// "World Editor" opens the world editor windows. The group only refers to what
// it edits and keeps nothing between frames; while no world is loaded the
// headers stay and their bodies are empty. A body runs only while its header
// is open and is timed as a CPU profiling scope.
//
// Render thread, inside an ImGui window, once per frame after the frame's
// render graph has executed.

#include <functional>
#include <optional>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"
#include "tavik_scene_runtime/mesh_instance_stats.hpp"
#include "tavik_scene_runtime/scene_system.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_editor.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

namespace orsane_app {

// What the sections edit of a loaded scene, all owned by the frame's owner.
struct SceneGroupWorld {
  tavik_scene_runtime::world::World& world;
  tavik_scene_runtime::scene_system::SceneSystem& scene;
  tavik_asset_streamer::StreamingContext& streaming;
  tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection;
  tavik_scene_runtime::hierarchy_visualizer::NodeVisualizationSettings& visualization;
  std::optional<tavik_scene_runtime::world_editor::ForcedLod>& forced_lod;
  tavik_scene_runtime::world::MeshInstanceStatsView& world_info;
  // The streaming system's current table of contents; absent: no "Model Loader" window.
  const tavik_table_of_contents::TableOfContent* table_of_contents = nullptr;
  // Absent: no mesh counts towards the BLAS instances.
  const tavik_scene_runtime::world::BlasPresence* blas = nullptr;
  // The "Materials Editor" window's frame over the world's materials.
  std::function<void()> material_editor = {};
  // The wind settings editor's window, opened while its section is; none: the section is left out.
  std::function<void(bool* open)> wind_settings_editor = {};
};

class SceneGroup {
 public:
  // Absent while no scene is loaded.
  explicit SceneGroup(const SceneGroupWorld* world) : world_(world) {}

  // The sections, in their order, into the current window.
  void ui_executed_render_graph() const;

 private:
  void world_info() const;
  void world_editor() const;

  const SceneGroupWorld* world_;
};

}  // namespace orsane_app
