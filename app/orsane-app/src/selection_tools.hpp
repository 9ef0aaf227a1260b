#pragma once
// The editor's selection in the scene view while the developer interface is
// shown: a click into the view picks the mesh under the pointer on the GPU
// (one ray against the world's top level, or with meshlet rendering the
// frame's visibility buffer under the pointer, read back a few frames later), the
// pick becomes the world editor's selection, the picked mesh is outlined over
// the frame, and the manipulator moves, turns or scales the selected node
// (picked or chosen in the world editor) with its handles. A press that the
// manipulator takes selects nothing and does not move the camera.
//
// Render thread only. The frame composer owns one and calls it in the frame's
// order: `interface_frame` while the interface frame is open, `manipulate`
// before the frame's camera and world update, `switch_manipulator` after the
// camera read the window's input, `draw` after the scene's post pass.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <optional>

#include "orsane_app/interface.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_input/input_state.hpp"
#include "tavik_manipulators/manipulator.hpp"
#include "tavik_mesh_picker/mesh_picker.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace orsane_app {

// The pointer over the scene view as one interface frame saw it, in the
// interface's display pixels.
struct ViewPointer {
  std::optional<glm::vec2> position;  // none: the window has no pointer
  ScreenRect view;                    // where the scene image shows
  bool over_view = false;             // over the image and under no interface window
  bool dragging = false;              // a press that began over the image is still held
};

// Where the pointer lies across the rendered image, (0, 0) at its top left
// and (1, 1) at its bottom right, whatever size the image is drawn at; none
// without a pointer, and when the pointer is away from the image (or covered
// by a window) unless a press that began on it is still held, which may
// then lie outside 0..1.
std::optional<glm::vec2> pointer_to_render_position(const ViewPointer& pointer);

// The word of the pick record that names the hit's node, traced or from the visibility buffer.
inline constexpr std::size_t kPickedNodeWord = 6;

// The keys that switch the manipulator: "T" translate, "R" rotate, "Y" scale,
// "U" off, "L" between world and local space. Acts on keys newly pressed in
// `current`; nothing while the interface has the keyboard.
void switch_manipulator(tavik_manipulators::Manipulator& manipulator, const tavik_input::InputState& current,
                        const tavik_input::InputState& previous);

// What `SelectionTools::draw` takes of the frame.
struct SelectionFrame {
  const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& bindings;
  // The world's top level as this frame's graph imported it; none: no traced pick or outline this frame.
  const tavik_render_graph::MutRenderGraphHandle* top_level = nullptr;
  const tavik_camera::Camera& camera;
  std::uint32_t render_width = 0;
  std::uint32_t render_height = 0;
  // The frame's visibility buffer and depth at render resolution, where the
  // renderer keeps them. With meshlet rendering the pick reads them and the
  // outline the buffer: the clusters are in no top level every device can
  // build, and the buffer names each pixel's node on both paths.
  const tavik_render_graph::RenderGraphTexture* visibility = nullptr;
  const tavik_render_graph::RenderGraphTexture* depth = nullptr;
};

class SelectionTools {
 public:
  // Reads this frame's pointer and primary button over `layout`'s scene view
  // from the open interface frame; while `node_selected`, shows the
  // manipulator's settings panel at the view's right-top corner.
  void interface_frame(const InterfaceLayout& layout, bool node_selected);
  // Drags `node` (none: nothing selected) by the manipulator's handles with
  // the camera the pointer's frame was shown with, writing it through the
  // world's hierarchy; a click the manipulator did not take asks for a pick.
  void manipulate(tavik_scene_runtime::world::World& world, const tavik_camera::Camera& shown,
                  std::optional<tavik_scene_runtime::hierarchy::NodeHandle> node);
  // The same over a hierarchy, with the node's local box when it has one.
  void manipulate(tavik_scene_runtime::hierarchy::Hierarchy& hierarchy, const tavik_camera::Camera& shown,
                  std::optional<tavik_scene_runtime::hierarchy::NodeHandle> node,
                  const std::optional<tavik_math::Aabb>& bounds);
  // The manipulator holds the primary button this frame: the camera does not see it.
  bool holds_pointer() const { return holding_; }
  // Whether this frame's `draw` traces the world's top level (a pick to issue or a mesh to outline).
  bool needs_top_level(const tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection) const;
  // After the scene's post pass, over `target` (the post target at render
  // resolution): the outline of the picked mesh while `outline` is on, the
  // manipulator's handles, and the pick query; an answered pick replaces
  // `selection`. Returns what the rest of the frame shows.
  tavik_render_graph::RenderGraphTexture draw(tavik_render_graph::RenderGraph& graph,
                                              const tavik_shader_database::ShaderPipelineSource& shaders,
                                              const SelectionFrame& frame,
                                              tavik_render_graph::RenderGraphTexture target,
                                              tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection,
                                              bool outline);

  tavik_manipulators::Manipulator& manipulator() { return manipulator_; }
  const tavik_mesh_picker::MeshPicker& picker() const { return picker_; }

 private:
  // The picker's selection while the world editor still holds the pick it made.
  bool shows_pick(const tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection) const;
  void apply_pick(const tavik_mesh_picker::PickOutcome& outcome,
                  tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection);

  tavik_mesh_picker::MeshPicker picker_;
  tavik_mesh_picker::MeshSelection picked_;
  tavik_manipulators::Manipulator manipulator_;
  std::optional<glm::vec2> cursor_;
  bool clicked_ = false;
  bool pressed_ = false;
  bool drag_continuing_ = false;
  bool snapping_ = false;
  bool press_in_view_ = false;
  bool holding_ = false;
  // The node a drag changes and its world position before, logged with its new place once the button is released.
  struct Drag {
    tavik_scene_runtime::hierarchy::NodeHandle node;
    glm::vec3 from;
  };
  std::optional<Drag> moved_;
};

}  // namespace orsane_app
