/*
 * Draws the scene's developer panels with ImGui, each under a collapsible header whose profiling
 * scope and body run only while that header is open. The panels read and edit the state behind
 * world_, which may be null: the inline bodies test it first, and world_info and world_editor
 * return at once without it. Both helpers gather parts of the world into one argument and hand it
 * to a single draw call.
 */
#include "orsane_app/scene_group.hpp"

#include <imgui.h>

#include <vector>

#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "orsane_result_files/profiling_scopes.hpp"

namespace orsane_app {
namespace {

namespace world = tavik_scene_runtime::world;
namespace world_editor = tavik_scene_runtime::world_editor;
namespace selection_kind = tavik_scene_runtime::hierarchy_visualizer::node_selection;

namespace scopes = orsane_result_files::profiling_scopes;

// A collapsible section whose body runs only while it is open.
template <typename Body>
void section(const char* title, Body&& body) {
  // CollapsingHeader returns true while the section is open, so a closed one costs its header and
  // nothing else.
  if (ImGui::CollapsingHeader(title)) body();
}

}  // namespace

void SceneGroup::ui_executed_render_graph() const {
  section("Material Editor", [&] {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[2]);
    if (world_ != nullptr && world_->material_editor) world_->material_editor();
  });
  section("World Info", [&] {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[3]);
    world_info();
  });
  // The wind's editor belongs to the procedural meshes' GPU passes, shown while they run.
  if (world_ != nullptr && world_->wind_settings_editor &&
      orsane_benchmark_settings::renderer_toggles::kProceduralMeshes.get()) {
    // The test stands outside the section, so here the header disappears too, whereas the other
    // sections keep theirs and show an empty body when there is no world.
    section("Wind Settings Editor", [&] {
      ORSANE_PROFILE_SCOPE(scopes::kDevScene[7]);
      // A fresh flag on every call: whatever the editor writes to it is dropped, and the header
      // alone decides whether the editor shows.
      bool open = true;
      world_->wind_settings_editor(&open);
    });
  }
  section("World Editor", [&] {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[9]);
    world_editor();
  });
}

void SceneGroup::world_info() const {
  if (world_ == nullptr) return;
  world::World& scene_world = world_->world;
  const world::MeshInstanceStatsSources sources{scene_world.hierarchy(), scene_world.mesh_composer(),
                                                scene_world.mesh_database(), world_->blas,
                                                scene_world.streamed_mesh_count()};
  // Stays empty unless the selection currently holds a Picked; for its other alternatives get_if
  // gives null.
  std::optional<world::PickedMeshPart> picked;
  if (const auto* pick = std::get_if<selection_kind::Picked>(&world_->selection)) {
    picked = world::PickedMeshPart{pick->node_slot, pick->mesh_part};
  }
  world_->world_info.draw(sources, picked);
  // The terrain's tools stay up while "World Info" is open.
  if (const auto& terrain = scene_world.neighbours().terrain) {
    // This scope opens inside the "World Info" one, so the terrain's time counts towards both.
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[4]);
    terrain->debug_ui(nullptr);
  }
}

void SceneGroup::world_editor() const {
  if (world_ == nullptr) return;
  world::World& scene_world = world_->world;
  bool nodes_removed = false;
  std::vector<world_editor::ModelInstanceKey> removed_instances;
  // Designated initializers must follow the order in which the fields are declared, so a new field
  // goes in its declared place.
  world_editor::EditorWindowsContext context{
      .open = nullptr,
      .inspector = {.visualization = world_->visualization,
                    .selection = world_->selection,
                    .hierarchy = scene_world.hierarchy(),
                    .mesh_composer = &scene_world.mesh_composer(),
                    .mesh_database = &scene_world.mesh_database(),
                    .forced_lod = world_->forced_lod,
                    .nodes_removed = nodes_removed,
                    .scene = &world_->scene,
                    .removed_instances = removed_instances,
                    .geometry_instances = &scene_world.world_geometry_instance_indices()},
      .model_loader = world_->table_of_contents,
      .scene = world_->scene,
      .streaming = world_->streaming,
      .components = scene_world.components()};
  world_editor::draw_editor_windows(context);
}

}  // namespace orsane_app
