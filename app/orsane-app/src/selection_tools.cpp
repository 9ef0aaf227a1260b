/*
 * Turns a mouse press in the scene view into either a manipulator drag or a mesh pick.
 * `interface_frame` reduces ImGui's mouse to a normalized cursor and press flags, `manipulate`
 * offers them to the manipulator and queues a pick for a click it leaves, and `draw` passes that
 * request to the picker and writes an answer into the caller's selection. Cursor and flags are
 * members, so `manipulate` acts on whatever the last `interface_frame` stored. The picker's last
 * result stays in `picked_` and is outlined only while the caller's selection still matches it.
 */
#include "selection_tools.hpp"

#include <imgui.h>

#include <variant>

#include "tavik_foundation/log.hpp"
#include "tavik_input/key_translation.hpp"
#include "tavik_manipulators/renderer.hpp"
#include "tavik_manipulators/settings.hpp"
#include "tavik_mesh_outliner/mesh_outliner.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace orsane_app {

namespace rg = tavik_render_graph;
namespace manipulators = tavik_manipulators;
namespace picker = tavik_mesh_picker;
namespace node_selection = tavik_scene_runtime::hierarchy_visualizer::node_selection;
using tavik_scene_runtime::hierarchy_visualizer::NodeSelection;

namespace {

// glm indexes by column first, so the array is column-major: the translation, column 3, lands in
// elements 12 to 14.
std::array<float, 16> matrix_floats(const glm::mat4& matrix) {
  std::array<float, 16> floats{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) floats[column * 4 + row] = matrix[column][row];
  }
  return floats;
}

std::array<float, 3> eye_of(const tavik_camera::Camera& camera) {
  return {camera.current.position.x, camera.current.position.y, camera.current.position.z};
}

// The world editor's form of a pick: the hit part and the node of the hit instance.
node_selection::Picked picked_node(const picker::MeshPickInfo& info) {
  return {info.mesh_part(), info.words[kPickedNodeWord]};
}

glm::vec3 world_position(const tavik_scene_runtime::hierarchy::Hierarchy& hierarchy,
                         tavik_scene_runtime::hierarchy::NodeHandle node) {
  const auto transform = hierarchy.world_transform(node);
  return {transform[12], transform[13], transform[14]};
}

bool newly_pressed(const tavik_input::InputState& current, const tavik_input::InputState& previous,
                   std::string_view key) {
  const tavik_input::InputKeyCode code = tavik_input::translate_key_code(key);
  // Comparing with the previous state makes a held key count once, which the space toggle needs:
  // otherwise it would flip on every frame of the press.
  return current.key(code) && !previous.key(code);
}

// The meshlet path's clusters are in the frame's visibility buffer (which
// names their nodes) but in no classical top level; the classical path traces
// the world's top level, whose hits the outline traces again.
picker::PickSource pick_source(const SelectionFrame& frame, const picker::GeometryBindings& geometry,
                               const picker::BindingStep& scene) {
  // Each condition must hold, or the traced source is used even with the cluster path on. A 1280
  // by 720 buffer in a 1920 by 1080 frame, for example, fails the size test.
  if (tavik_scene_runtime::world::kClusterPath.get() && frame.visibility != nullptr && frame.depth != nullptr &&
      frame.visibility->desc.width == frame.render_width && frame.visibility->desc.height == frame.render_height) {
    return picker::RasterPickSource{geometry, frame.visibility, frame.depth};
  }
  // `top_level` may be null here; `draw` checks for that before it traces an outline.
  return picker::TracedPickSource{geometry, frame.top_level, scene, frame.render_width, frame.render_height};
}

}  // namespace

std::optional<glm::vec2> pointer_to_render_position(const ViewPointer& pointer) {
  if (!pointer.position || (!pointer.over_view && !pointer.dragging)) return std::nullopt;
  const glm::vec2 min(pointer.view.min.x, pointer.view.min.y);
  const glm::vec2 size(pointer.view.max.x - pointer.view.min.x, pointer.view.max.y - pointer.view.min.y);
  // Written as a negated comparison so that a NaN size is refused along with a zero or negative
  // one, before the division below.
  if (!(size.x > 0.0F) || !(size.y > 0.0F)) return std::nullopt;
  // With a view from (100, 50) to (900, 650), a pointer at (300, 200) gives (0.25, 0.25). A drag
  // that has left the view to x = 1000 gives 1.125, which is not clamped.
  return (*pointer.position - min) / size;
}

void switch_manipulator(manipulators::Manipulator& manipulator, const tavik_input::InputState& current,
                        const tavik_input::InputState& previous) {
  constexpr std::pair<std::string_view, manipulators::ManipulatorMode> kModeKeys[] = {
      {"KeyT", manipulators::ManipulatorMode::Translate},
      {"KeyR", manipulators::ManipulatorMode::Rotate},
      {"KeyY", manipulators::ManipulatorMode::Scale},
      {"KeyU", manipulators::ManipulatorMode::None},
  };
  // There is no early exit: if two of these keys go down in the same frame, the one later in the
  // table wins.
  for (const auto& [key, mode] : kModeKeys) {
    if (newly_pressed(current, previous, key)) manipulator.mode = mode;
  }
  if (newly_pressed(current, previous, "KeyL")) {
    manipulator.space = manipulator.space == manipulators::ManipulatorSpace::World
                            ? manipulators::ManipulatorSpace::Local
                            : manipulators::ManipulatorSpace::World;
  }
}

void SelectionTools::interface_frame(const InterfaceLayout& layout, bool node_selected) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool down = io.MouseDown[ImGuiMouseButton_Left];
  clicked_ = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && layout.scene_hovered;
  // Set before `pressed_` is computed, so the frame of the click already counts as pressed. A
  // press that began outside the view never sets it, and moving into the view with the button held
  // starts nothing.
  if (clicked_) press_in_view_ = true;
  if (!down) press_in_view_ = false;
  pressed_ = down && press_in_view_;
  // Over a click, a hold and a release, `clicked_`, `pressed_` and `drag_continuing_` go 1 1 0,
  // then 0 1 1, then 0 0 0.
  drag_continuing_ = pressed_ && !clicked_;
  snapping_ = io.KeyCtrl;
  // Cleared before the early return, so a frame without a scene view leaves no stale cursor;
  // `manipulate` then neither drags nor picks.
  cursor_.reset();
  if (layout.scene_rects.empty()) return;
  ViewPointer pointer{.position = std::nullopt,
                      .view = layout.scene_rects.front(),
                      .over_view = layout.scene_hovered,
                      .dragging = pressed_};
  if (ImGui::IsMousePosValid(&io.MousePos)) pointer.position = glm::vec2(io.MousePos.x, io.MousePos.y);
  cursor_ = pointer_to_render_position(pointer);
  if (node_selected) {
    const ScreenRect& view = layout.scene_rects.front();
    manipulators::settings_panel(manipulator_, ImVec2(1.0F, 0.0F), view.min, view.max);
  }
}

void SelectionTools::manipulate(tavik_scene_runtime::world::World& world, const tavik_camera::Camera& shown,
                                std::optional<tavik_scene_runtime::hierarchy::NodeHandle> node) {
  std::optional<tavik_math::Aabb> bounds;
  // A node without mesh bounds can still be manipulated; it just passes no box on.
  if (node) {
    if (const auto box = world.node_mesh_bounds(*node)) {
      bounds = tavik_math::Aabb{{(*box)[0], (*box)[1], (*box)[2]}, {(*box)[3], (*box)[4], (*box)[5]}};
    }
  }
  manipulate(world.hierarchy(), shown, node, bounds);
}

void SelectionTools::manipulate(tavik_scene_runtime::hierarchy::Hierarchy& hierarchy, const tavik_camera::Camera& shown,
                                std::optional<tavik_scene_runtime::hierarchy::NodeHandle> node,
                                const std::optional<tavik_math::Aabb>& bounds) {
  // The end of the previous drag is handled before any new one. The node may have been removed
  // while it was dragged, so its transform is read only if it is still live.
  if (moved_ && !pressed_) {
    if (hierarchy.is_live(moved_->node)) {
      const glm::vec3 to = world_position(hierarchy, moved_->node);
      TAVIK_INFO("orsane_app",
                 "The manipulator moved node {} from ({:.3f}, {:.3f}, {:.3f}) to ({:.3f}, {:.3f}, {:.3f})",
                 moved_->node.index, moved_->from.x, moved_->from.y, moved_->from.z, to.x, to.y, to.z);
    }
    moved_.reset();
  }
  // Once taken, the press stays held until release, even through frames where the manipulator
  // reports no change, so the camera does not pick up the rest of the drag.
  if (!pressed_) holding_ = false;
  bool taken = false;
  if (node && cursor_) {
    const manipulators::ManipulatorCamera camera{shown.current.world_to_clip_no_jitter,
                                                 glm::vec3(shown.current.position), shown.vertical_fov_degrees};
    const manipulators::ManipulatorInput input{*cursor_, pressed_, drag_continuing_, snapping_};
    const std::expected<bool, manipulators::HierarchyError> changed =
        manipulators::update(manipulator_, hierarchy, camera, *node, input, bounds);
    // An error from the manipulator counts as not taken, so a click in that frame still becomes a
    // pick.
    taken = changed.value_or(false);
    if (taken) {
      holding_ = true;
      // The place before the drag: the world's transforms follow the drag's writes a world update later.
      if (!moved_) moved_ = Drag{*node, world_position(hierarchy, *node)};
    }
  }
  // The manipulator's own press is no pick; the pick waits for the next update of the picker.
  if (clicked_ && cursor_ && !taken) {
    TAVIK_INFO("orsane_app", "Picking the mesh at ({:.3f}, {:.3f}) of the view", cursor_->x, cursor_->y);
    // There is one request slot: a further click before the picker has taken this one replaces it.
    picker_.pending_request = std::array<float, 2>{cursor_->x, cursor_->y};
  }
}

bool SelectionTools::shows_pick(const NodeSelection& selection) const {
  const auto* held = std::get_if<node_selection::Picked>(&selection);
  const auto* mesh = std::get_if<picker::PickedMesh>(&picked_.current);
  if (held == nullptr || mesh == nullptr) return false;
  const node_selection::Picked made = picked_node(mesh->info);
  // Both fields must match: part 12 of node 3 and part 12 of node 5 are different picks. Choosing
  // another node in the world editor thus ends the outline although `picked_` still holds the old
  // mesh.
  return held->mesh_part == made.mesh_part && held->node_slot == made.node_slot;
}

bool SelectionTools::needs_top_level(const NodeSelection& selection) const {
  return picker_.pending_request.has_value() || shows_pick(selection);
}

// A miss clears the selection, including one made in the world editor. Any other outcome leaves it
// as it was, so frames without an answer change nothing.
void SelectionTools::apply_pick(const picker::PickOutcome& outcome, NodeSelection& selection) {
  if (const auto* hit = std::get_if<picker::Hit>(&outcome)) {
    const node_selection::Picked made = picked_node(hit->info);
    TAVIK_INFO("orsane_app", "Picked mesh part {} of node {}", made.mesh_part, made.node_slot);
    selection = made;
  } else if (std::holds_alternative<picker::Missed>(outcome)) {
    TAVIK_INFO("orsane_app", "Picked nothing");
    selection = node_selection::None{};
  }
}

rg::RenderGraphTexture SelectionTools::draw(rg::RenderGraph& graph,
                                            const tavik_shader_database::ShaderPipelineSource& shaders,
                                            const SelectionFrame& frame, rg::RenderGraphTexture target,
                                            NodeSelection& selection, bool outline) {
  const std::array<float, 16> clip_to_world = matrix_floats(frame.camera.current.clip_to_world_no_jitter);
  const std::array<float, 3> eye = eye_of(frame.camera);
  // This step and `scene` below capture the frame's bindings by reference, so the bindings must
  // outlive every use of the two.
  const tavik_mesh_picker::GeometryBindings geometry{0, [&bindings = frame.bindings](rg::PassBuilder pass) {
                                                       return bindings.mesh_bindings.bind_to_pass(std::move(pass));
                                                     }};
  const tavik_mesh_picker::BindingStep scene = [&bindings = frame.bindings](rg::PassBuilder pass) {
    return std::move(pass).read(bindings.scene.material_data);
  };
  // One source serves both the outline and the pick, so the two agree on raster or traced within a
  // frame.
  const picker::PickSource source = pick_source(frame, geometry, scene);
  // The handles first: the outline's target is no render target.
  manipulators::render(manipulator_, graph, shaders, target);
  if (outline && shows_pick(selection)) {
    // The outline finds the picked mesh where the pick found it.
    if (const auto* raster = std::get_if<picker::RasterPickSource>(&source)) {
      // The outline passes return the texture to go on with, so `target` is replaced and later
      // work must use the new one.
      target = tavik_mesh_outliner::mask_selection(
          graph, shaders, tavik_mesh_outliner::selection_mask_constants(picked_.current), *raster->visibility, target);
    } else if (frame.top_level != nullptr) {
      const tavik_mesh_outliner::SelectionTraceConstants constants =
          tavik_mesh_outliner::selection_trace_constants(clip_to_world, eye, picked_.current);
      target =
          tavik_mesh_outliner::trace_selection(graph, shaders, constants, geometry, scene, *frame.top_level, target);
    }
  }
  // A world without a top level shows nothing a ray could pick: the picker drops the request.
  if (const auto* traced = std::get_if<picker::TracedPickSource>(&source);
      traced != nullptr && traced->top_level == nullptr && picker_.pending_request && picker::kPickingEnabled.get()) {
    TAVIK_INFO("orsane_app", "Nothing to pick: the world has no ray-tracing structure");
  }
  // Called on every draw, with or without a request, because answers arrive frames after their
  // click. It comes after the outline, so a mesh picked here is first outlined by the next `draw`.
  apply_pick(picker_.update(picked_, graph, shaders, source, clip_to_world, eye), selection);
  return target;
}

}  // namespace orsane_app
