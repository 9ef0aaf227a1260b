#pragma once
// The body of the "Wind Settings Editor" window, drawn into the current
// ImGui window: the world's wind (the wind pass's own parameters, so the
// kernels get what it shows), then under "Debug" the button that locks the
// wind-region test to the current camera or unlocks it, and for the selected
// node the procedural instance it shows. Render thread only.

#include <array>
#include <optional>

#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"
#include "tavik_scene_runtime/procedural_mesh_system.hpp"

namespace tavik_scene_runtime::procedural_mesh {

inline constexpr const char* kWindSettingsEditorTitle = "Wind Settings Editor";

// `camera`: the frame's world-to-view transform, none before the first frame
// gave one (the lock button then locks nothing).
void draw_wind_settings_editor(ProceduralMeshes& system, const std::optional<std::array<float, 16>>& camera,
                               const hierarchy_visualizer::NodeSelection& selection,
                               const hierarchy::Hierarchy& hierarchy);

}  // namespace tavik_scene_runtime::procedural_mesh
