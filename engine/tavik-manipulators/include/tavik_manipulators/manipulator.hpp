#pragma once
// `Manipulator`: the editor's 3-D gizmo for one selected scene node. Each
// frame, on the render thread, the application calls `settings_panel` (while a
// node is selected), `update` (while the pointer position over the viewport is
// known) and `render` (after the scene passes), in that order. `update` turns a
// drag of the hovered handle into a translation, rotation or scaling of the
// node, writes the new local transform through the hierarchy and emits the
// handle geometry of the mode; `render` (renderer.hpp) draws that geometry and
// picks the handle under the cursor through an asynchronous read-back.
// Render thread only; no locks.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "tavik_math/aabb.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_manipulators {

using tavik_scene_runtime::hierarchy::Hierarchy;
using tavik_scene_runtime::hierarchy::HierarchyError;
using tavik_scene_runtime::hierarchy::NodeHandle;

enum class ManipulatorMode : std::uint8_t { None = 0, Translate = 1, Rotate = 2, Scale = 3 };
enum class ManipulatorSpace : std::uint8_t { World = 0, Local = 1 };

// Handle identifiers, as the action passes write them and the interaction
// dispatches on them. In rotate mode 1 is the view ring and 2-4 the axis rings.
using ManipulatorHandle = std::uint32_t;
namespace handle {
inline constexpr ManipulatorHandle kNone = 0;
inline constexpr ManipulatorHandle kCenter = 1;
inline constexpr ManipulatorHandle kAxisX = 2;
inline constexpr ManipulatorHandle kAxisY = 3;
inline constexpr ManipulatorHandle kAxisZ = 4;
inline constexpr ManipulatorHandle kPlaneYZ = 5;
inline constexpr ManipulatorHandle kPlaneXZ = 6;
inline constexpr ManipulatorHandle kPlaneXY = 7;
// A read-back value at or above it is no handle.
inline constexpr ManipulatorHandle kCount = 8;
}  // namespace handle

// The GPU records of the handle geometry, in gizmo units and gizmo coordinates.
struct DrawLine {
  glm::vec4 colour;
  glm::vec3 start;
  glm::vec3 end;
  std::uint32_t padding[2] = {0, 0};
};
struct DrawTriangle {
  glm::vec4 colour;
  glm::vec3 corners[3];
  std::uint32_t padding[3] = {0, 0, 0};
};
struct ActionLine {
  glm::vec3 start;
  glm::vec3 end;
  ManipulatorHandle id;
};
struct ActionTriangle {
  glm::vec3 corners[3];
  ManipulatorHandle id;
};
static_assert(sizeof(DrawLine) == 48 && sizeof(DrawTriangle) == 64 && sizeof(ActionLine) == 28 &&
              sizeof(ActionTriangle) == 40);

// One frame's geometry; filled by `update`, emptied by the renderer.
struct ManipulatorGeometry {
  std::vector<DrawLine> draw_lines;
  std::vector<DrawTriangle> draw_triangles;
  std::vector<ActionLine> action_lines;
  std::vector<ActionTriangle> action_triangles;

  bool empty() const {
    return draw_lines.empty() && draw_triangles.empty() && action_lines.empty() && action_triangles.empty();
  }
  void clear();
};

struct ManipulatorTransform {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  glm::vec3 translation{0.0f};

  // The sign of a negative determinant goes to the x scale.
  static ManipulatorTransform from_matrix(const glm::mat4& matrix);
  // translation × rotation × scale.
  glm::mat4 to_matrix() const;
};

// The per-frame working record; while a drag lasts `local` is the node's
// transform from the frame in which the drag started.
struct ManipulatorFrame {
  glm::mat4 camera_matrix{1.0f};
  ManipulatorTransform local;
  ManipulatorTransform parent;
  glm::quat world_orientation{1.0f, 0.0f, 0.0f, 0.0f};
  // In the node's local coordinates.
  glm::vec3 pivot_offset{0.0f};
  // Maps (u, v, 1) to (2u - 1, 1 - 2v, 1).
  glm::mat3 cursor_to_clip{glm::vec3(2, 0, 0), glm::vec3(0, -2, 0), glm::vec3(-1, 1, 1)};
  glm::vec3 camera_position{0.0f};
  float tan_half_fov = 0.0f;
  glm::vec3 snap_origin{0.0f};
  std::optional<glm::vec2> drag_start;
  std::optional<glm::vec2> cursor;
  bool snapping = false;

  glm::vec3 gizmo_center_parent() const;
  glm::vec3 gizmo_center_world() const;
  glm::vec3 world_to_parent(const glm::vec3& v) const;
  glm::vec3 parent_to_local(const glm::vec3& v) const;
  glm::vec3 world_to_space(const glm::vec3& v, ManipulatorSpace space) const;
  // Columns X, Y, Z of the handles' orientation.
  glm::mat3 gizmo_axes(ManipulatorSpace space, const glm::quat& world_orientation) const;
};

// Built by the caller every frame.
struct ManipulatorInput {
  // (pointer - viewport min) / (viewport max - viewport min): (0, 0) top left.
  glm::vec2 cursor{0.0f};
  // The primary button is pressed on the viewport.
  bool pressed = false;
  // The toolkit reports the press as a drag continuing from an earlier frame.
  bool drag_continuing = false;
  // Left CTRL is held.
  bool snapping = false;
};

// What the update reads of the frame's camera. Any matrix whose inverse maps
// clip positions (x, y, 0.01, 1) to points on the camera's rays will do.
struct ManipulatorCamera {
  glm::mat4 view_projection{1.0f};
  glm::vec3 position{0.0f};
  float vertical_fov_degrees = 60.0f;
};

// A read-back request of the pick pass: the render graph's read-back number.
using PickReadback = std::uint64_t;

struct Manipulator {
  std::deque<PickReadback> pending_pick_readbacks;
  ManipulatorGeometry geometry;
  ManipulatorFrame frame;
  glm::mat4 gizmo_matrix{1.0f};
  glm::quat world_orientation{1.0f, 0.0f, 0.0f, 0.0f};
  ManipulatorHandle hovered_handle = handle::kNone;
  // Degrees for rotation snapping, the step of scale snapping.
  float snap_value = 5.0f;
  float translation_snap_step = 1.0f;
  glm::vec3 snap_origin{0.0f};
  float size = 1.0f;
  ManipulatorSpace space = ManipulatorSpace::World;
  bool center_on_bounding_box = true;
  ManipulatorMode mode = ManipulatorMode::Translate;
};

// Moves the node by the drag of the hovered handle and emits the geometry of
// the mode. `node_bounds` is the node's bounding box in its local coordinates,
// when it has one. True when the drag wrote the node this frame. A node that is
// no longer live (or that the hierarchy refuses to update) is the hierarchy's
// error: the caller drops its selection; nothing is written or emitted then.
std::expected<bool, HierarchyError> update(Manipulator& manipulator, Hierarchy& hierarchy,
                                           const ManipulatorCamera& camera, NodeHandle node,
                                           const ManipulatorInput& input,
                                           const std::optional<tavik_math::Aabb>& node_bounds);

// --- The interaction's pieces, for the renderer and for checking ---------------

struct Ray {
  glm::vec3 origin;
  glm::vec3 direction;
};
Ray cursor_ray(const ManipulatorFrame& frame, const glm::vec2& cursor);

// The start and current points on the constraint of a handle type (axis
// line, plane, or camera-facing plane); none for type 0 or without a drag
// start or a cursor.
std::optional<std::pair<glm::vec3, glm::vec3>> drag_points(ManipulatorHandle handle_type, const ManipulatorFrame& frame,
                                                           ManipulatorSpace space, const glm::quat& world_orientation);

// Nearest multiple of `step` (halves away from zero) for the components the handle moves.
glm::vec3 snap_vector(const glm::vec3& v, ManipulatorHandle handle, float step);
// The same on the intrinsic X-Y-Z Euler angles of `q`, `snap_degrees` apart.
glm::quat snap_rotation(const glm::quat& q, ManipulatorHandle ring, float snap_degrees);

// The signed turn from `a` to `b` about `n`, in [0, 2π).
float signed_angle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& n);

// --- Handle geometry ------------------------------------------------------------

struct HandleGeometryInput {
  ManipulatorMode mode = ManipulatorMode::Translate;
  ManipulatorHandle hovered = handle::kNone;
  bool dragging = false;
  // Unit vector from the gizmo centre towards the camera, in gizmo coordinates.
  glm::vec3 view_direction{0.0f, 0.0f, 1.0f};
};
// Appends the handles of the mode.
void emit_handles(ManipulatorGeometry& geometry, const HandleGeometryInput& input);

// --- Settings panel ---------------------------------------------------------------

// The "Snap Value" field's range for the mode.
std::pair<std::uint32_t, std::uint32_t> snap_value_range(ManipulatorMode mode);
// The snap value as the field shows it: saturated to u32, then limited to the range.
std::uint32_t snap_value_shown(float snap_value, ManipulatorMode mode);

}  // namespace tavik_manipulators
