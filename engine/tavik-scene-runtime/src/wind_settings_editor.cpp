/*
 * Draws the wind editor, a camera lock control and details of the selected node's procedural mesh,
 * reading the selection again on each call. The details appear only when the selection names a
 * node that has a procedural instance.
 */
#include "tavik_scene_runtime/wind_settings_editor.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

#include "tavik_scene_runtime/world_wind_parameters.hpp"

namespace tavik_scene_runtime::procedural_mesh {
namespace {

std::string mesh_text(const std::optional<hierarchy::SharedMesh>& mesh) {
  if (!mesh) return "None";
  const hierarchy::MeshKey key = mesh->key();
  // Doubled braces print as single ones: index 3, version 1 reads `Some(MeshKey { index: 3,
  // version: 1 })`.
  return fmt::format("Some(MeshKey {{ index: {}, version: {} }})", key.index, key.version);
}

// Unformatted output keeps a percent sign in the text from being read as a format specifier.
void label(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

}  // namespace

void draw_wind_settings_editor(ProceduralMeshes& system, const std::optional<std::array<float, 16>>& camera,
                               const hierarchy_visualizer::NodeSelection& selection,
                               const hierarchy::Hierarchy& hierarchy) {
  wind::draw_editor(system.wind_pass().wind());

  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextUnformatted("Debug");
  if (system.locked_camera()) {
    // The button is tested before `camera`, so it is drawn even without a camera; a click then
    // does nothing.
    if (ImGui::Button("Unlock camera transform")) system.unlock_camera();
  } else if (ImGui::Button("Lock camera transform") && camera) {
    system.lock_camera(*camera);
  }

  const std::optional<hierarchy::NodeHandle> node = hierarchy_visualizer::selected_node(selection);
  if (!node) return;
  const std::optional<ProceduralMeshes::NodeInstance> instance = system.instance_of_node(*node);
  if (!instance) return;
  std::optional<hierarchy::SharedMesh> current;
  // The bounds check leaves `current` empty for a slot beyond the hierarchy, which prints as
  // `None`.
  if (node->index < hierarchy.slot_count()) current = hierarchy.node(node->index).mesh;
  label(fmt::format("Distance {}", instance->distance));
  label("Current mesh: " + mesh_text(current));
  label("Procedural mesh: " + mesh_text(instance->animated));
  label("Base mesh: " + mesh_text(instance->base));
  label(fmt::format("Buffer index: {}", instance->index));
}

}  // namespace tavik_scene_runtime::procedural_mesh
