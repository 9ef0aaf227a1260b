/*
 * Turns cursor drags on a gizmo into transform changes of one hierarchy node. The update function
 * refreshes the shared frame from node, parent, camera and input. It then lets the drag function
 * for the current mode build a delta matrix, writes the changed local transform back and emits the
 * handles to draw. Both cursor positions, at the start and now, become rays that are projected
 * onto an axis line or a plane, and their difference is the drag. The handle being dragged is the
 * hovered one, so it has to be known before the press arrives.
 */
#include "tavik_manipulators/manipulator.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "tavik_cpu_marker/cpu_marker.hpp"

namespace tavik_manipulators {

namespace hierarchy = tavik_scene_runtime::hierarchy;

namespace {

constexpr float kParallelEpsilon = 1e-19f;
constexpr float kDegreesToRadians = 0.017453292f;

// Never returns 0: +0.0 gives 1 and -0.0 gives -1, so multiplying by the result cannot collapse an
// axis.
float sign_of(float value) { return std::signbit(value) ? -1.0f : 1.0f; }

// Nearest multiple of `step`, halves away from zero.
float snap(float value, float step) { return std::round(value / step) * step; }

// Copies the 16 floats in order without transposing. Both types must therefore be column-major,
// with the translation in elements 12 to 14, because from_matrix reads it from column 3.
glm::mat4 to_glm(const hierarchy::Mat4& m) {
  glm::mat4 out;
  std::memcpy(&out[0][0], m.data(), sizeof(float) * 16);
  return out;
}

hierarchy::Mat4 from_glm(const glm::mat4& m) {
  hierarchy::Mat4 out;
  std::memcpy(out.data(), &m[0][0], sizeof(float) * 16);
  return out;
}

// Finds the point of the axis line nearest to the ray. The vector n is the part of the axis
// perpendicular to the ray, so the ray's own direction drops out of the equation for s. A ray from
// (3, 0, 10) along -Z, with the X axis through the origin, gives n = (1, 0, 0), s = 3 and the
// point (3, 0, 0). When ray and axis count as parallel, the centre itself is returned.
glm::vec3 line_point(const Ray& ray, const glm::vec3& center, const glm::vec3& axis) {
  const glm::vec3 n = glm::cross(ray.direction, glm::cross(axis, ray.direction));
  const float denominator = glm::dot(axis, n);
  const float s = std::abs(denominator) < kParallelEpsilon ? 0.0f : glm::dot(ray.origin - center, n) / denominator;
  return center + axis * s;
}

// Intersects the ray with the plane through the centre. From (0, 0, 20) along -Z onto the plane z
// = 0, t is -20 / -1 = 20. A ray that counts as parallel to the plane yields its own origin.
glm::vec3 plane_point(const Ray& ray, const glm::vec3& center, const glm::vec3& normal) {
  const float denominator = glm::dot(ray.direction, normal);
  const float t = std::abs(denominator) < kParallelEpsilon ? 0.0f : glm::dot(center - ray.origin, normal) / denominator;
  return ray.origin + ray.direction * t;
}

// The rotation drag's ring → the handle type of its constraint plane.
constexpr ManipulatorHandle kRingToPlane[8] = {0, 1, 5, 6, 7, 2, 3, 4};

// Returns the move since the drag began and shifts pivot_offset by the same amount. The frame
// keeps the node's starting transform during a drag, so without that shift the gizmo would stay
// behind while the node moves.
std::optional<glm::mat4> translation_drag(const Manipulator& m, ManipulatorFrame& frame) {
  const ManipulatorHandle handle = m.hovered_handle;
  const auto points = drag_points(handle, frame, m.space, m.world_orientation);
  if (!points) return std::nullopt;
  const glm::vec3 delta = points->second - points->first;
  glm::vec3 t;
  if (!frame.snapping) {
    t = frame.world_to_space(delta, m.space);
    frame.pivot_offset += m.space == ManipulatorSpace::Local ? t : frame.parent_to_local(t);
  } else if (m.space == ManipulatorSpace::Local) {
    // Local snapping rounds the distance moved, not the resulting position: 1.3 along X with a
    // step of 0.5 becomes 1.5 wherever the node started.
    t = snap_vector(frame.world_to_space(delta, m.space), handle, m.translation_snap_step);
    frame.pivot_offset += t;
  } else {
    // The centre has to be read before pivot_offset changes below, since it is computed from that
    // offset.
    const glm::vec3 center = frame.gizmo_center_world();
    const glm::quat& w = m.world_orientation;
    // World snapping rounds the resulting position on a grid through snap_origin, turned by the
    // world orientation. With the origin at 0, a centre at 0.3, a drag of 0.9 and a step of 1, the
    // target 1.2 snaps to 1 and the node moves 0.7. A centre off the grid is thus pulled onto it
    // along the handle's axes even by a very small drag.
    const glm::vec3 on_grid = glm::conjugate(w) * (center + delta - frame.snap_origin);
    const glm::vec3 snapped = snap_vector(on_grid, handle, m.translation_snap_step);
    const glm::vec3 world_delta = frame.snap_origin + w * snapped - center;
    t = frame.world_to_parent(world_delta);
    frame.pivot_offset += frame.parent_to_local(t);
  }
  return glm::translate(glm::mat4(1.0f), t);
}

// Wraps the change so that the gizmo centre stays fixed. The pivot must be in the space where the
// delta is multiplied: the node's own coordinates for a right-hand delta in Local, the parent's
// for a left-hand one in World.
glm::mat4 pivot_delta(const Manipulator& m, const ManipulatorFrame& frame, const glm::mat4& change) {
  const glm::vec3 p = m.space == ManipulatorSpace::Local ? frame.pivot_offset : frame.gizmo_center_parent();
  return glm::translate(glm::mat4(1.0f), p) * change * glm::translate(glm::mat4(1.0f), -p);
}

std::optional<glm::mat4> rotation_drag(const Manipulator& m, const ManipulatorFrame& frame) {
  const ManipulatorHandle ring = m.hovered_handle;
  // Only the view ring and the three axis rings rotate. A plane identifier left
  // over from another mode until the next pick arrives drags nothing.
  if (ring < handle::kCenter || ring > handle::kAxisZ) return std::nullopt;
  // An axis ring is dragged on the plane perpendicular to it, so the X ring uses the YZ plane,
  // whose normal is the X axis.
  const auto points = drag_points(kRingToPlane[ring], frame, m.space, m.world_orientation);
  if (!points) return std::nullopt;
  const glm::vec3 center = frame.gizmo_center_world();
  const glm::vec3 a = points->first - center;
  const glm::vec3 b = points->second - center;
  // A point on the centre gives no direction: no rotation this frame.
  if (glm::dot(b, b) < 1e-4f || glm::dot(a, a) < 1e-4f) return std::nullopt;
  const glm::vec3 n = ring == handle::kCenter ? glm::normalize(frame.camera_position - center)
                                              : frame.gizmo_axes(m.space, m.world_orientation)[ring - handle::kAxisX];
  const float phi = signed_angle(a, b, glm::normalize(n));
  // Converting to the target space divides by scale and changes the length, so the axis is
  // normalized again; the quaternion needs a unit axis.
  const glm::vec3 axis = glm::normalize(frame.world_to_space(glm::normalize(n), m.space));
  const float half = -phi * 0.5f;
  glm::quat q(std::cos(half), axis * std::sin(half));
  if (frame.snapping) q = snap_rotation(q, ring, m.snap_value);
  return pivot_delta(m, frame, glm::mat4_cast(q));
}

// Each unit dragged adds 0.05 to the factor, so 10 units along X scale X by 1.5. Snapping rounds
// the added part and not the factor: with a step of 1, that 0.5 becomes 1 and the factor 2.
std::optional<glm::mat4> scale_drag(const Manipulator& m, const ManipulatorFrame& frame) {
  const auto points = drag_points(m.hovered_handle, frame, m.space, m.world_orientation);
  if (!points) return std::nullopt;
  glm::vec3 s = frame.world_to_space(points->second - points->first, m.space) * 0.05f;
  if (frame.snapping) s = snap_vector(s, m.hovered_handle, m.snap_value);
  return pivot_delta(m, frame, glm::scale(glm::mat4(1.0f), glm::vec3(1.0f) + s));
}

}  // namespace

// Empties the lists but keeps their capacity, so refilling them each frame seldom allocates.
void ManipulatorGeometry::clear() {
  draw_lines.clear();
  draw_triangles.clear();
  action_lines.clear();
  action_triangles.clear();
}

// Splits a matrix into scale, rotation and translation; shear has no place in the result. All
// three columns must be non-zero, since each is divided by its length. A mirroring matrix gets its
// negative sign on X, because a quaternion cannot hold a reflection: diag(1, -1, 1) has
// determinant -1 and becomes scale (-1, 1, 1) with a half turn about Z.
ManipulatorTransform ManipulatorTransform::from_matrix(const glm::mat4& matrix) {
  const glm::vec3 c0(matrix[0]), c1(matrix[1]), c2(matrix[2]);
  const float det = glm::determinant(glm::mat3(matrix));
  // The sign bit of a NaN means nothing, so a NaN determinant is passed on as NaN and not turned
  // into 1 or -1.
  const float x_sign = std::isnan(det) ? std::numeric_limits<float>::quiet_NaN() : sign_of(det);
  ManipulatorTransform out;
  out.scale = glm::vec3(x_sign * glm::length(c0), glm::length(c1), glm::length(c2));
  out.rotation = glm::quat_cast(glm::mat3(c0 / out.scale.x, c1 / out.scale.y, c2 / out.scale.z));
  out.translation = glm::vec3(matrix[3]);
  return out;
}

glm::mat4 ManipulatorTransform::to_matrix() const {
  return glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation) * glm::scale(glm::mat4(1.0f), scale);
}

glm::vec3 ManipulatorFrame::gizmo_center_parent() const {
  return local.translation + local.rotation * (local.scale * pivot_offset);
}

glm::vec3 ManipulatorFrame::gizmo_center_world() const {
  return parent.translation + parent.rotation * (parent.scale * gizmo_center_parent());
}

// Takes directions and differences, not points, as the parent's translation is left out. The
// conjugate inverts the rotation only for a unit quaternion.
glm::vec3 ManipulatorFrame::world_to_parent(const glm::vec3& v) const {
  return (glm::conjugate(parent.rotation) * v) / parent.scale;
}

glm::vec3 ManipulatorFrame::parent_to_local(const glm::vec3& v) const {
  return (glm::conjugate(local.rotation) * v) / local.scale;
}

// World here means the parent's coordinates, not the scene's, because a World delta is multiplied
// onto the left of the local matrix.
glm::vec3 ManipulatorFrame::world_to_space(const glm::vec3& v, ManipulatorSpace space) const {
  const glm::vec3 in_parent = world_to_parent(v);
  return space == ManipulatorSpace::Local ? parent_to_local(in_parent) : in_parent;
}

// The columns are unit directions in world coordinates. For Local, scale contributes only its
// signs, so a mirrored axis points the way the node's axis really runs while lengths stay 1.
glm::mat3 ManipulatorFrame::gizmo_axes(ManipulatorSpace space, const glm::quat& orientation) const {
  if (space == ManipulatorSpace::World) return glm::mat3_cast(orientation);
  const auto signed_rotation = [](const ManipulatorTransform& t) {
    glm::mat3 r = glm::mat3_cast(t.rotation);
    for (int c = 0; c < 3; ++c) r[c] *= sign_of(t.scale[c]);
    return r;
  };
  return signed_rotation(parent) * signed_rotation(local);
}

// The cursor runs from 0 to 1 with y downwards; cursor_to_clip maps (0.75, 0.25) to (0.5, 0.5).
// The depth 0.01 only picks some point on the line of sight, as the direction is taken from the
// camera position afterwards.
Ray cursor_ray(const ManipulatorFrame& frame, const glm::vec2& cursor) {
  const glm::vec3 clip = frame.cursor_to_clip * glm::vec3(cursor, 1.0f);
  glm::vec4 p = glm::inverse(frame.camera_matrix) * glm::vec4(clip.x, clip.y, 0.01f, 1.0f);
  p /= p.w;
  return {frame.camera_position, glm::normalize(glm::vec3(p) - frame.camera_position)};
}

// Gives the world points under the cursor at the start of the drag and now. Both rays use the
// current camera and the same centre and axes, so a cursor that has not moved gives two equal
// points. Without a handle, a started drag or a cursor there is no result.
std::optional<std::pair<glm::vec3, glm::vec3>> drag_points(ManipulatorHandle handle_type, const ManipulatorFrame& frame,
                                                           ManipulatorSpace space, const glm::quat& world_orientation) {
  if (handle_type == handle::kNone || !frame.drag_start || !frame.cursor) return std::nullopt;
  const glm::vec3 center = frame.gizmo_center_world();
  const glm::mat3 axes = frame.gizmo_axes(space, world_orientation);
  const Ray start = cursor_ray(frame, *frame.drag_start);
  const Ray current = cursor_ray(frame, *frame.cursor);
  if (handle_type >= handle::kAxisX && handle_type <= handle::kAxisZ) {
    const glm::vec3 axis = axes[handle_type - handle::kAxisX];
    return std::pair{line_point(start, center, axis), line_point(current, center, axis)};
  }
  glm::vec3 normal;
  if (handle_type >= handle::kPlaneYZ && handle_type <= handle::kPlaneXY) {
    normal = axes[handle_type - handle::kPlaneYZ];
  } else {
    const glm::vec3 d = glm::normalize(frame.camera_position - center);
    normal = axes[0] * d.x + axes[1] * d.y + axes[2] * d.z;
  }
  return std::pair{plane_point(start, center, normal), plane_point(current, center, normal)};
}

// Rounds only the components the handle can move and passes the others through: (1.3, 0.2, 0) on
// the X axis with a step of 0.5 becomes (1.5, 0.2, 0). The step must not be zero, as it is a
// divisor.
glm::vec3 snap_vector(const glm::vec3& v, ManipulatorHandle handle, float step) {
  bool moves[3] = {true, true, true};
  switch (handle) {
    case handle::kAxisX: moves[1] = moves[2] = false; break;
    case handle::kAxisY: moves[0] = moves[2] = false; break;
    case handle::kAxisZ: moves[0] = moves[1] = false; break;
    case handle::kPlaneYZ: moves[0] = false; break;
    case handle::kPlaneXZ: moves[1] = false; break;
    case handle::kPlaneXY: moves[2] = false; break;
    default: break;
  }
  glm::vec3 out = v;
  for (int i = 0; i < 3; ++i) {
    if (moves[i]) out[i] = snap(v[i], step);
  }
  return out;
}

// Snaps in XYZ Euler angles, only about the ring's own axis; the view ring snaps all three. With
// 45 degrees, a turn of 50 about X becomes 45.
glm::quat snap_rotation(const glm::quat& q, ManipulatorHandle ring, float snap_degrees) {
  float angles[3];
  glm::extractEulerAngleXYZ(glm::mat4_cast(q), angles[0], angles[1], angles[2]);
  const float step = snap_degrees * kDegreesToRadians;
  bool snapped[3] = {true, true, true};
  switch (ring) {
    case handle::kAxisX: snapped[1] = snapped[2] = false; break;
    case handle::kAxisY: snapped[0] = snapped[2] = false; break;
    case handle::kAxisZ: snapped[0] = snapped[1] = false; break;
    case handle::kPlaneYZ: snapped[0] = false; break;
    case handle::kPlaneXZ: snapped[1] = false; break;
    case handle::kPlaneXY: snapped[2] = false; break;
    default: break;
  }
  for (int i = 0; i < 3; ++i) {
    if (snapped[i]) angles[i] = snap(angles[i], step);
  }
  return glm::quat_cast(glm::eulerAngleXYZ(angles[0], angles[1], angles[2]));
}

// Neither vector may be zero. The arccosine covers only 0 to pi, so the side of b relative to a ×
// n decides between theta and 2 pi - theta. Equal vectors give 2 pi and not 0, which is the same
// rotation.
float signed_angle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& n) {
  // Rounding can push the cosine of parallel vectors past 1.
  const float cosine = std::clamp(glm::dot(a, b) / std::sqrt(glm::dot(a, a) * glm::dot(b, b)), -1.0f, 1.0f);
  const float theta = std::acos(cosine);
  return glm::dot(b, glm::cross(a, n)) < 0.0f ? theta : 2.0f * std::numbers::pi_v<float> - theta;
}

// Returns true when a transform was written, false when there was nothing to drag. After an error
// the gizmo matrix and handles are not refreshed.
std::expected<bool, HierarchyError> update(Manipulator& m, Hierarchy& hierarchy, const ManipulatorCamera& camera,
                                           NodeHandle node, const ManipulatorInput& input,
                                           const std::optional<tavik_math::Aabb>& node_bounds) {
  TAVIK_CPU_MARKER("tavik_manipulators::update");
  if (m.mode == ManipulatorMode::None) return false;
  if (!hierarchy.is_live(node)) return std::unexpected(HierarchyError::BadVersion);
  ManipulatorFrame& frame = m.frame;
  const ManipulatorTransform fresh = ManipulatorTransform::from_matrix(to_glm(hierarchy.local_transform(node.index)));
  // While a drag goes on, frame.local keeps the transform from its start. Each frame applies the
  // whole drag to that, so rounding and snapping do not accumulate.
  if (input.pressed && input.drag_continuing) {
    // The drag goes on from the transform and cursor of its start.
  } else if (input.pressed) {
    frame.drag_start = input.cursor;
    frame.local = fresh;
  } else {
    frame.drag_start.reset();
    frame.local = fresh;
  }
  const std::optional<NodeHandle> parent = hierarchy.node(node.index).parent;
  frame.parent =
      parent ? ManipulatorTransform::from_matrix(to_glm(hierarchy.world_transform(*parent))) : ManipulatorTransform{};
  // Reset on every call, before the drag functions run, because translation_drag adds the whole
  // movement to it. Bounds from (0, 0, 0) to (2, 4, 0) put the pivot at (1, 2, 0).
  frame.pivot_offset =
      m.center_on_bounding_box && node_bounds ? (node_bounds->min + node_bounds->max) * 0.5f : glm::vec3(0.0f);
  frame.camera_matrix = camera.view_projection;
  frame.world_orientation = m.world_orientation;
  frame.cursor_to_clip = glm::mat3(glm::vec3(2, 0, 0), glm::vec3(0, -2, 0), glm::vec3(-1, 1, 1));
  frame.camera_position = camera.position;
  frame.tan_half_fov = std::tan(camera.vertical_fov_degrees * kDegreesToRadians * 0.5f);
  frame.snap_origin = m.snap_origin;
  frame.cursor = input.cursor;
  frame.snapping = input.snapping;

  std::optional<glm::mat4> delta;
  switch (m.mode) {
    case ManipulatorMode::Translate: delta = translation_drag(m, frame); break;
    case ManipulatorMode::Rotate: delta = rotation_drag(m, frame); break;
    case ManipulatorMode::Scale: delta = scale_drag(m, frame); break;
    case ManipulatorMode::None: break;
  }
  if (delta) {
    const glm::mat4 local = frame.local.to_matrix();
    // The side of the multiplication must match the space the delta was built in: right for Local,
    // left for World.
    const glm::mat4 changed = m.space == ManipulatorSpace::Local ? local * *delta : *delta * local;
    const auto written = hierarchy.update_node(node, hierarchy::node_change::Transform{from_glm(changed)});
    if (!written) return std::unexpected(written.error());
  }

  // Computed after the drag so that the centre includes the shifted pivot_offset. The matrix
  // carries no size; the renderer adds it.
  const glm::mat3 axes = frame.gizmo_axes(m.space, m.world_orientation);
  const glm::vec3 center = frame.gizmo_center_world();
  m.gizmo_matrix = glm::mat4(glm::vec4(axes[0], 0), glm::vec4(axes[1], 0), glm::vec4(axes[2], 0), glm::vec4(center, 1));
  const glm::vec3 towards_camera = glm::normalize(frame.camera_position - center);
  emit_handles(m.geometry, {.mode = m.mode,
                            .hovered = m.hovered_handle,
                            .dragging = frame.drag_start.has_value(),
                            .view_direction = glm::normalize(glm::inverse(axes) * towards_camera)});
  return delta.has_value();
}

std::pair<std::uint32_t, std::uint32_t> snap_value_range(ManipulatorMode mode) {
  return mode == ManipulatorMode::Rotate ? std::pair<std::uint32_t, std::uint32_t>{1, 360}
                                         : std::pair<std::uint32_t, std::uint32_t>{1, 4294967295u};
}

// Truncates, then clamps to the mode's range: 22.5 shows as 22, 0.5 as 1, and 400 as 360 in Rotate
// mode.
std::uint32_t snap_value_shown(float snap_value, ManipulatorMode mode) {
  std::uint32_t value = 0;
  // Written as a negated comparison so that NaN also takes this branch; it would fail a plain test
  // for <= 0.
  if (!(snap_value > 0.0f)) {
    value = 0;
  } else if (snap_value >= 4294967296.0f) {
    value = 4294967295u;
  } else {
    value = static_cast<std::uint32_t>(snap_value);
  }
  const auto [low, high] = snap_value_range(mode);
  return std::clamp(value, low, high);
}

}  // namespace tavik_manipulators
