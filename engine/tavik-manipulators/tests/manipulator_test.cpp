// The manipulator's interaction and handle geometry on the CPU: constraint
// points of each handle type, drags of every mode written through a real
// hierarchy (with and without snapping), and the handle lists of each mode.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "tavik_manipulators/manipulator.hpp"
#include "tavik_manipulators/renderer.hpp"

namespace tavik_manipulators {
namespace {

namespace hierarchy = tavik_scene_runtime::hierarchy;

// Half of the 60 degree field of view that camera_at uses. At distance d the visible half-width is
// d · tan 30°, so from 20 units away the view spans about 11.55 units to each side of the centre.
constexpr float kTan30 = 0.57735026f;

// The aspect ratio is 1, so u and v cover equal world distances and the tests can use one factor
// for both. The far plane at 10000 leaves room for the scale test, which moves the camera out to
// 400. The field of view is given twice, in the projection and as the last member, and the two
// must agree.
ManipulatorCamera camera_at(float distance) {
  const glm::vec3 eye(0, 0, distance);
  return {glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 10000.0f) *
              glm::lookAtRH(eye, glm::vec3(0), glm::vec3(0, 1, 0)),
          eye, 60.0f};
}

// Copies the 16 floats as they lie in memory, column by column, so the translation ends up in
// elements 12 to 14. local_of is the inverse.
hierarchy::Mat4 to_array(const glm::mat4& m) {
  hierarchy::Mat4 out;
  std::memcpy(out.data(), &m[0][0], 64);
  return out;
}

// Looks the node up by index alone, without its version. For a removed node it would read whatever
// now occupies the slot, so the stale-node test passes the new handle here.
glm::mat4 local_of(const Hierarchy& h, NodeHandle node) {
  glm::mat4 m;
  std::memcpy(&m[0][0], h.local_transform(node.index).data(), 64);
  return m;
}

// The tolerance is absolute and applies to each component separately. A NaN component fails,
// because no comparison with NaN holds.
void expect_near(const glm::vec3& actual, const glm::vec3& expected, float tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

TEST(ManipulatorTransformTest, DecomposesAndRebuilds) {
  struct Case {
    const char* name;
    glm::mat4 matrix;
    glm::vec3 scale;
  };
  const glm::mat4 turned = glm::rotate(glm::mat4(1), 0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  const Case cases[] = {
      {"identity", glm::mat4(1), {1, 1, 1}},
      {"turned, scaled, moved",
       glm::translate(glm::mat4(1), {4, -5, 6}) * turned * glm::scale(glm::mat4(1), {2, 3, 0.5f}),
       {2, 3, 0.5f}},
      // A mirroring on y ends up as the sign of the x scale.
      {"mirrored", turned * glm::scale(glm::mat4(1), {1, -2, 1}), {-1, 2, 1}},
  };
  for (const Case& c : cases) {
    // For the mirrored case the column lengths are 1, 2 and 1 and the determinant is negative, so
    // one scale must carry the sign. With (-1, 2, 1) the remaining rotation has its first two
    // columns negated, which is still a proper rotation, and the rebuilt matrix matches the
    // original.
    const ManipulatorTransform t = ManipulatorTransform::from_matrix(c.matrix);
    expect_near(t.scale, c.scale, 1e-5f, c.name);
    const glm::mat4 rebuilt = t.to_matrix();
    for (int col = 0; col < 4; ++col) expect_near(glm::vec3(rebuilt[col]), glm::vec3(c.matrix[col]), 1e-5f, c.name);
  }
  // A matrix of NaNs has to come back as NaN in the scale instead of stopping the program.
  // glm::mat4(nan) fills only the diagonal, which is enough to spoil the length of the first
  // column.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(ManipulatorTransform::from_matrix(glm::mat4(nan)).scale.x));
}

// A frame with the gizmo at the origin, seen from (0, 0, 20) along -Z: the
// cursor at u = 0.75 looks at x = 20 · tan 30° · 0.5 on the plane z = 0.
TEST(DragPointsTest, PointsOnEachConstraint) {
  const ManipulatorCamera camera = camera_at(20);
  ManipulatorFrame frame;
  frame.camera_matrix = camera.view_projection;
  frame.camera_position = camera.position;
  // About 5.77: a quarter of the screen away from the centre is half of the visible half-width of
  // 11.55.
  const float x = 20 * kTan30 * 0.5f;
  struct Case {
    ManipulatorHandle handle;
    glm::vec2 start, cursor;
    glm::vec3 start_point, point;
  };
  // The expected 400x / (x² + 400) comes from the ray (s·x, s·x, 20 - 20s). Its distance to the X
  // axis is smallest at s = 400 / (x² + 400), about 0.923, which gives 5.33 instead of 5.77.
  // Screen v grows downwards, so v = 0.25 lies at positive y, and the centre handle's v = 0.75
  // gives -x.
  const Case cases[] = {
      {handle::kAxisX, {0.5f, 0.5f}, {0.75f, 0.5f}, {0, 0, 0}, {x, 0, 0}},
      // The point of the X axis nearest to a ray that passes above it, towards (x, x, 0).
      {handle::kAxisX, {0.5f, 0.5f}, {0.75f, 0.25f}, {0, 0, 0}, {400 * x / (x * x + 400), 0, 0}},
      {handle::kAxisY, {0.5f, 0.5f}, {0.75f, 0.25f}, {0, 0, 0}, {0, 400 * x / (x * x + 400), 0}},
      // Looking straight along Z: the parameter is 0 and the point stays on the centre.
      {handle::kAxisZ, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0, 0}, {0, 0, 0}},
      {handle::kPlaneXY, {0.5f, 0.5f}, {0.75f, 0.25f}, {0, 0, 0}, {x, x, 0}},
      // A ray parallel to the plane: the parameter is 0 and the point is the ray's origin.
      {handle::kPlaneYZ, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0, 20}, {0, 0, 20}},
      {handle::kCenter, {0.75f, 0.5f}, {0.5f, 0.75f}, {x, 0, 0}, {0, -x, 0}},
  };
  for (const Case& c : cases) {
    frame.drag_start = c.start;
    frame.cursor = c.cursor;
    const auto points = drag_points(c.handle, frame, ManipulatorSpace::World, glm::quat(1, 0, 0, 0));
    ASSERT_TRUE(points.has_value()) << "handle " << c.handle;
    expect_near(points->first, c.start_point, 1e-3f, "start of handle " + std::to_string(c.handle));
    expect_near(points->second, c.point, 1e-3f, "point of handle " + std::to_string(c.handle));
  }
  // Without a handle there is no constraint to intersect, and without a drag start there is no
  // first point. Both give an empty result, not a pair of zeros.
  EXPECT_FALSE(drag_points(handle::kNone, frame, ManipulatorSpace::World, glm::quat(1, 0, 0, 0)));
  frame.drag_start.reset();
  EXPECT_FALSE(drag_points(handle::kAxisX, frame, ManipulatorSpace::World, glm::quat(1, 0, 0, 0)));
}

TEST(SnapTest, VectorComponentsOfEachHandle) {
  // The values separate the rounding rules: 1.4 goes down to 1, 2.6 goes up to 3, and the tie -2.5
  // goes away from zero to -3.
  const glm::vec3 v(1.4f, -2.5f, 2.6f);
  struct Case {
    ManipulatorHandle handle;
    glm::vec3 expected;
  };
  // An axis handle snaps its own component, a plane handle the two components it moves in, and the
  // centre all three. Components the handle does not move must pass through unrounded, or a drag
  // along X would also shift the node in y and z.
  const Case cases[] = {{handle::kAxisX, {1, -2.5f, 2.6f}}, {handle::kAxisY, {1.4f, -3, 2.6f}},
                        {handle::kAxisZ, {1.4f, -2.5f, 3}}, {handle::kPlaneYZ, {1.4f, -3, 3}},
                        {handle::kPlaneXZ, {1, -2.5f, 3}},  {handle::kPlaneXY, {1, -3, 2.6f}},
                        {handle::kCenter, {1, -3, 3}}};
  for (const Case& c : cases) expect_near(snap_vector(v, c.handle, 1.0f), c.expected, 1e-6f, std::to_string(c.handle));
}

// Runs update on a real hierarchy with one child node. The manipulator and the hierarchy persist
// between calls within a test, so a second drag starts from the transform the first one left,
// unless the test writes the old one back.
class ManipulatorUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this off the pivot is the node's own origin, which most expectations below rely on. The
    // fractional position matters too: 0.3 is off any whole-number grid, so a snap that did
    // nothing would be noticed.
    manipulator.center_on_bounding_box = false;
    node =
        h.add_node({.local_transform = to_array(glm::translate(glm::mat4(1), {0.3f, 0.2f, 0.1f})), .parent = h.root()});
  }

  // Presses at `from`, drags through `to` (frames continuing the drag) and returns the last frame's result.
  bool drag(glm::vec2 from, std::initializer_list<glm::vec2> to, bool snapping = false) {
    // The press frame leaves drag_continuing false, which marks the start of a new drag; the later
    // frames set it. No release frame is sent at the end, so a test that needs one calls update
    // with only a cursor.
    auto first = update({.cursor = from, .pressed = true, .snapping = snapping});
    EXPECT_TRUE(first.has_value());
    bool result = first.value_or(false);
    for (const glm::vec2 cursor : to) {
      const auto next = update({.cursor = cursor, .pressed = true, .drag_continuing = true, .snapping = snapping});
      EXPECT_TRUE(next.has_value());
      result = next.value_or(false);
    }
    return result;
  }

  std::expected<bool, HierarchyError> update(const ManipulatorInput& input) {
    // Cleared before each frame, so that whatever the list holds afterwards was emitted by this
    // one call.
    manipulator.geometry.clear();
    // The qualification is needed: inside the class the plain name finds this member function,
    // which hides the free one.
    return tavik_manipulators::update(manipulator, h, camera, node, input, bounds);
  }

  Hierarchy h;
  Manipulator manipulator;
  NodeHandle node;
  ManipulatorCamera camera = camera_at(20);
  // Empty unless a test fills it; the box is given in the node's local coordinates.
  std::optional<tavik_math::Aabb> bounds;
};

TEST_F(ManipulatorUpdateTest, ModeNoneDoesNothing) {
  manipulator.mode = ManipulatorMode::None;
  // A handle is hovered on purpose, so that only the mode can be what stops the drag.
  manipulator.hovered_handle = handle::kAxisX;
  EXPECT_FALSE(drag({0.5f, 0.5f}, {{0.7f, 0.5f}}));
  EXPECT_TRUE(manipulator.geometry.empty());
  // The frame state must stay unset as well, not just the transform and the geometry.
  EXPECT_FALSE(manipulator.frame.cursor.has_value());
  EXPECT_EQ(local_of(h, node), glm::translate(glm::mat4(1), {0.3f, 0.2f, 0.1f}));
}

TEST_F(ManipulatorUpdateTest, StaleNodeIsAnErrorNotAnAbort) {
  ASSERT_TRUE(h.remove_nodes(std::span(&node, 1)));
  const NodeHandle reused = h.add_node({.parent = h.root()});
  // The slot has to be reused for the test to mean anything: the old handle then has a valid index
  // and only its version gives it away.
  ASSERT_EQ(reused.index, node.index);
  manipulator.hovered_handle = handle::kAxisX;
  const auto result = update({.cursor = {0.7f, 0.5f}, .pressed = true});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), HierarchyError::BadVersion);
  EXPECT_TRUE(manipulator.geometry.empty());
  // The new node in the slot keeps its default identity transform; a check of the index alone
  // would have moved the wrong node.
  EXPECT_EQ(local_of(h, reused), glm::mat4(1));
}

TEST_F(ManipulatorUpdateTest, TranslationFollowsTheDragFromItsStart) {
  // The XY plane handle moves in the plane z = 0.1, which the cursor at
  // (0.75, 0.25) meets at 0.995 · (x, x).
  manipulator.hovered_handle = handle::kPlaneXY;
  // The press frame already counts as a drag, with no movement.
  EXPECT_TRUE(drag({0.5f, 0.5f}, {}));
  expect_near(glm::vec3(local_of(h, node)[3]), {0.3f, 0.2f, 0.1f}, 1e-5f, "press frame");
  EXPECT_TRUE(drag({0.5f, 0.5f}, {{0.6f, 0.5f}, {0.75f, 0.25f}}));
  // The factor 0.995 is (20 - 0.1) / 20, as the plane z = 0.1 is slightly nearer to the camera
  // than the origin. The movement is about 5.745 on both axes.
  const float x = 0.995f * 20 * kTan30 * 0.5f;
  expect_near(glm::vec3(local_of(h, node)[3]), {0.3f + x, 0.2f + x, 0.1f}, 1e-3f, "in the plane");
  // Back to the start: the movement does not accumulate.
  update({.cursor = {0.5f, 0.5f}, .pressed = true, .drag_continuing = true});
  expect_near(glm::vec3(local_of(h, node)[3]), {0.3f, 0.2f, 0.1f}, 1e-4f, "back at the start");
  // Release, and a press on no handle drags nothing.
  EXPECT_FALSE(update({.cursor = {0.5f, 0.5f}}).value());
  manipulator.hovered_handle = handle::kNone;
  EXPECT_FALSE(drag({0.5f, 0.5f}, {{0.8f, 0.5f}}));
}

TEST_F(ManipulatorUpdateTest, WorldSnappingPutsTheCentreOnTheGrid) {
  manipulator.hovered_handle = handle::kAxisX;
  // The cursor sits at v = 0.45, off the axis, so y and z also show that the movement stays on X.
  // The test checks the resulting position, not the distance moved: a whole step from 0.3 would
  // end at 1.3 and fail.
  for (const float u : {0.55f, 0.61f, 0.68f, 0.33f}) {
    drag({0.5f, 0.5f}, {{u, 0.45f}}, true);
    const glm::vec3 t(local_of(h, node)[3]);
    EXPECT_FLOAT_EQ(t.x, std::round(t.x)) << "cursor u " << u;
    EXPECT_FLOAT_EQ(t.y, 0.2f);
    EXPECT_FLOAT_EQ(t.z, 0.1f);
    // Releases the button, so that the next pass begins as a separate drag from the position
    // reached here.
    update({.cursor = {u, 0.45f}});
  }
  // The grid is anchored at the snap origin.
  manipulator.snap_origin = {0.25f, 0, 0};
  drag({0.5f, 0.5f}, {{0.62f, 0.5f}}, true);
  const float x = local_of(h, node)[3].x;
  // The allowed positions are now 0.25, 1.25, 2.25 and so on. The difference is compared with a
  // tolerance because the subtraction may round.
  EXPECT_NEAR(x - 0.25f, std::round(x - 0.25f), 1e-5f);
}

TEST_F(ManipulatorUpdateTest, LocalSnappingMovesByWholeStepsOfTheNode) {
  // Turned by 30 degrees and scaled by 2, so that local and world steps differ. One step along the
  // node's X is 2 · (cos 30°, sin 30°), about (1.73, 1) in world units, and neither part lies on a
  // world grid by itself.
  const glm::mat4 start = glm::translate(glm::mat4(1), {0.3f, 0.2f, 0.1f}) *
                          glm::rotate(glm::mat4(1), glm::radians(30.0f), glm::vec3(0, 0, 1)) *
                          glm::scale(glm::mat4(1), glm::vec3(2));
  ASSERT_TRUE(h.update_node(node, hierarchy::node_change::Transform{to_array(start)}));
  manipulator.space = ManipulatorSpace::Local;
  manipulator.hovered_handle = handle::kAxisX;
  drag({0.5f, 0.5f}, {{0.83f, 0.4f}}, true);
  // The movement in the node's own (unscaled) coordinates.
  const glm::vec3 moved = glm::inverse(glm::mat3(start)) * (glm::vec3(local_of(h, node)[3]) - glm::vec3(start[3]));
  // Zero is a whole number too, so without this check a drag that moved nothing would pass.
  EXPECT_NE(moved.x, 0.0f);
  EXPECT_NEAR(moved.x, std::round(moved.x), 1e-4f);
  EXPECT_NEAR(moved.y, 0.0f, 1e-5f);
  EXPECT_NEAR(moved.z, 0.0f, 1e-5f);
}

TEST_F(ManipulatorUpdateTest, ZRingSnapsBy15Degrees) {
  manipulator.mode = ManipulatorMode::Rotate;
  manipulator.hovered_handle = handle::kAxisZ;
  // In Rotate mode the snap value is an angle in degrees.
  manipulator.snap_value = 15;
  std::set<int> seen;
  // Measured around the gizmo centre from the press point, these cursors turn by roughly 14, 85
  // and -151 degrees, or 0.95, 5.6 and -10.1 steps. The nearest whole steps all differ, which the
  // size of the set confirms at the end.
  for (const glm::vec2 cursor : {glm::vec2(0.7f, 0.45f), glm::vec2(0.55f, 0.2f), glm::vec2(0.3f, 0.6f)}) {
    drag({0.8f, 0.5f}, {cursor}, true);
    float x = 0, y = 0, z = 0;
    // Splitting the rotation into Euler angles shows that the ring turns about Z alone: x and y
    // must stay at zero.
    glm::extractEulerAngleXYZ(local_of(h, node), x, y, z);
    EXPECT_NEAR(x, 0.0f, 1e-5f);
    EXPECT_NEAR(y, 0.0f, 1e-5f);
    const float steps = glm::degrees(z) / 15.0f;
    EXPECT_NEAR(steps, std::round(steps), 1e-3f) << "degrees " << glm::degrees(z);
    seen.insert(static_cast<int>(std::lround(steps)));
    // Rotation about the gizmo centre, which is the node's origin here.
    expect_near(glm::vec3(local_of(h, node)[3]), {0.3f, 0.2f, 0.1f}, 1e-4f, "centre");
    update({.cursor = cursor});
    // Puts the node back without rotation, so that each pass measures its own angle and not the
    // sum of the earlier ones.
    ASSERT_TRUE(h.update_node(
        node, hierarchy::node_change::Transform{to_array(glm::translate(glm::mat4(1), {0.3f, 0.2f, 0.1f}))}));
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ManipulatorUpdateTest, RotateDragOnAPlaneIdentifierDoesNothing) {
  manipulator.mode = ManipulatorMode::Rotate;
  // Rotate mode emits no plane handles, but an identifier picked in another mode can still be set
  // when the mode changes. The drag must return false and leave the node untouched.
  for (const ManipulatorHandle left_over : {handle::kPlaneYZ, handle::kPlaneXZ, handle::kPlaneXY}) {
    manipulator.hovered_handle = left_over;
    EXPECT_FALSE(drag({0.8f, 0.5f}, {{0.6f, 0.3f}})) << "identifier " << left_over;
    EXPECT_EQ(local_of(h, node), glm::translate(glm::mat4(1), {0.3f, 0.2f, 0.1f}));
  }
}

TEST_F(ManipulatorUpdateTest, ScaleSnapsTheScaledMovement) {
  // From 400 units away the cursor's u maps to x = 800 · tan 30° · (u - 0.5).
  camera = camera_at(400);
  manipulator.mode = ManipulatorMode::Scale;
  manipulator.hovered_handle = handle::kAxisX;
  const float per_u = 800 * kTan30;
  struct Case {
    float distance;
    float factor;
  };
  // The factor is 1 plus 5 for every 100 units dragged: 100 gives 6, 200 gives 11, and -100 gives
  // 1 - 5 = -4, which mirrors the node. Distances of 20 and 45 do not reach the first step and
  // leave the scale at 1.
  for (const Case c : {Case{20, 1}, Case{45, 1}, Case{100, 6}, Case{200, 11}, Case{-100, -4}}) {
    // Turns the distance back into a cursor position; 100 units are 100 / 461.9, so u is about
    // 0.717. The node lies at z = 0.1 and not at 0, which makes the real distance slightly
    // different, and snapping absorbs that.
    drag({0.5f, 0.5f}, {{0.5f + c.distance / per_u, 0.5f}}, true);
    // The negative factor can be read back directly because from_matrix puts a mirroring on x, the
    // axis dragged here. On y the sign would show up on x instead.
    const ManipulatorTransform t = ManipulatorTransform::from_matrix(local_of(h, node));
    EXPECT_NEAR(t.scale.x, c.factor, 1e-4f) << "distance " << c.distance;
    EXPECT_NEAR(t.scale.y, 1.0f, 1e-5f);
    update({.cursor = {0.5f, 0.5f}});
    ASSERT_TRUE(h.update_node(
        node, hierarchy::node_change::Transform{to_array(glm::translate(glm::mat4(1), {0.3f, 0.2f, 0.1f}))}));
  }
}

TEST_F(ManipulatorUpdateTest, BoundingBoxCentreIsThePivot) {
  manipulator.center_on_bounding_box = true;
  // The local centre is (2, 1, 1); adding the node's translation gives the (2.3, 1.2, 1.1)
  // expected below.
  bounds = tavik_math::Aabb{{1, 1, 1}, {3, 1, 1}};
  manipulator.mode = ManipulatorMode::Scale;
  manipulator.hovered_handle = handle::kAxisX;
  // A frame without a press is enough to place the gizmo.
  update({.cursor = {0.5f, 0.5f}});
  expect_near(glm::vec3(manipulator.gizmo_matrix[3]), {2.3f, 1.2f, 1.1f}, 1e-5f, "gizmo centre");
  // Scaling x by f about the pivot must also move the node: its translation in x becomes 2.3 - 2f,
  // for example -0.7 for f = 1.5. Changing the scale alone would let the centre drift.
  drag({0.5f, 0.5f}, {{0.7f, 0.5f}});
  // The bounding-box centre stays where it was.
  expect_near(glm::vec3(local_of(h, node) * glm::vec4(2, 1, 1, 1)), {2.3f, 1.2f, 1.1f}, 1e-4f, "pivot");
}

TEST_F(ManipulatorUpdateTest, MirroredNodeKeepsItsSignOnTheGizmoAxes) {
  ASSERT_TRUE(h.update_node(node, hierarchy::node_change::Transform{to_array(glm::scale(glm::mat4(1), {-1, 1, 1}))}));
  manipulator.space = ManipulatorSpace::Local;
  update({.cursor = {0.5f, 0.5f}});
  // The gizmo's first column points along the node's mirrored X, so the handle follows the
  // direction in which the node's own X grows.
  expect_near(glm::vec3(manipulator.gizmo_matrix[0]), {-1, 0, 0}, 1e-6f, "X axis");
  expect_near(glm::vec3(manipulator.gizmo_matrix[1]), {0, 1, 0}, 1e-6f, "Y axis");
}

// --- Handle geometry ---------------------------------------------------------------

const glm::vec4 kYellow{1, 1, 0, 1};

ManipulatorGeometry emitted(ManipulatorMode mode, ManipulatorHandle hovered, bool dragging, glm::vec3 view) {
  ManipulatorGeometry g;
  // The direction is normalised here, so callers may pass any length except zero, which would turn
  // into NaN.
  emit_handles(g, {.mode = mode, .hovered = hovered, .dragging = dragging, .view_direction = glm::normalize(view)});
  return g;
}

// Gathers the handles that can be picked. Only action primitives carry an identifier, and the set
// folds the many primitives of one handle into a single entry.
std::set<ManipulatorHandle> action_ids(const ManipulatorGeometry& g) {
  std::set<ManipulatorHandle> ids;
  for (const ActionLine& l : g.action_lines) ids.insert(l.id);
  for (const ActionTriangle& t : g.action_triangles) ids.insert(t.id);
  return ids;
}

// Looking straight along an axis can make a projected direction zero-length, and normalising that
// gives NaN. The counts would not reveal it, so the coordinates are checked too.
bool all_finite(const ManipulatorGeometry& g) {
  const auto finite = [](const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  for (const DrawLine& l : g.draw_lines) {
    if (!finite(l.start) || !finite(l.end)) return false;
  }
  for (const DrawTriangle& t : g.draw_triangles) {
    for (const glm::vec3& c : t.corners) {
      if (!finite(c)) return false;
    }
  }
  for (const ActionLine& l : g.action_lines) {
    if (!finite(l.start) || !finite(l.end)) return false;
  }
  return true;
}

TEST(HandleGeometryTest, WhatEachModeEmits) {
  // No component is near zero, so no plane or silhouette is hidden and the full counts apply.
  const glm::vec3 oblique(0.4f, 0.5f, 0.77f);
  struct Case {
    const char* name;
    ManipulatorMode mode;
    ManipulatorHandle hovered;
    bool dragging;
    glm::vec3 view;
    // Identifier 1 is the centre, 2 to 4 are the axes X, Y and Z, and 5 to 7 are the planes, with
    // 7 being XY. A hovered value of 0 means no handle.
    std::set<ManipulatorHandle> ids;
    // The expected counts are written as sums per part: 48 is one full circle or disc and 28 one
    // ring arc. A different segment count changes all of them, as well as the fixed indices in the
    // two tests that follow.
    std::size_t draw_lines, draw_triangles, action_lines, action_triangles;
  };
  // Translate, nothing hovered: per axis 2 shaft lines, the tail circle, the tip circle and two
  // silhouette lines; tip disc and cone; per plane a circle and 12 glyph lines; the centre's two circles.
  const Case cases[] = {
      {"translate",
       ManipulatorMode::Translate,
       0,
       false,
       oblique,
       {1, 2, 3, 4, 5, 6, 7},
       3 * (2 + 48 + 48 + 2) + 3 * (48 + 12) + 96,
       3 * 96,
       6,
       3 * 96 + 3 * 2 + 48},
      // Hovering X leaves the others their small markers and the other planes their circles.
      {"translate hover X",
       ManipulatorMode::Translate,
       2,
       false,
       oblique,
       {2, 3, 4},
       (2 + 48 + 48 + 2) + 2 * (2 + 48 + 48) + 3 * 48 + 48,
       96,
       6,
       3 * 48 + 48},
      // Dragging X keeps only the X axis and the centre's small circle.
      {"translate drag X", ManipulatorMode::Translate, 2, true, oblique, {2}, 2 + 48 + 48 + 2 + 48, 96, 2, 96},
      // Looking along Z hides the planes containing Z and the silhouettes of Z.
      {"translate along Z",
       ManipulatorMode::Translate,
       0,
       false,
       {0, 0, 1},
       {1, 2, 3, 4, 7},
       2 * (2 + 48 + 48 + 2) + (2 + 48 + 48) + (48 + 12) + 96,
       3 * 96,
       6,
       3 * 96 + 2 + 48},
      {"rotate", ManipulatorMode::Rotate, 0, false, oblique, {1, 2, 3, 4}, 3 * 28 + 48, 0, 3 * 28 + 48, 0},
      {"rotate drag Z", ManipulatorMode::Rotate, 4, true, oblique, {4}, 28, 0, 28, 0},
      {"scale",
       ManipulatorMode::Scale,
       0,
       false,
       oblique,
       {1, 2, 3, 4, 5, 6, 7},
       3 * (2 + 4 + 12) + 3 * (48 + 12) + 96,
       3 * 12,
       6,
       3 * (2 + 12) + 3 * 4 + 48},
  };
  for (const Case& c : cases) {
    const ManipulatorGeometry g = emitted(c.mode, c.hovered, c.dragging, c.view);
    EXPECT_EQ(action_ids(g), c.ids) << c.name;
    EXPECT_EQ(g.draw_lines.size(), c.draw_lines) << c.name;
    EXPECT_EQ(g.draw_triangles.size(), c.draw_triangles) << c.name;
    EXPECT_EQ(g.action_lines.size(), c.action_lines) << c.name;
    EXPECT_EQ(g.action_triangles.size(), c.action_triangles) << c.name;
    EXPECT_TRUE(all_finite(g)) << c.name;
  }
}

TEST(HandleGeometryTest, HoveredCentreHighlightsEveryAxis) {
  const ManipulatorGeometry g = emitted(ManipulatorMode::Translate, handle::kCenter, false, {0.4f, 0.5f, 0.77f});
  // The first line of each axis handle is its shaft.
  for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_EQ(g.draw_lines[axis * 100].colour, kYellow) << axis;
  const ManipulatorGeometry idle = emitted(ManipulatorMode::Translate, handle::kNone, false, {0.4f, 0.5f, 0.77f});
  EXPECT_EQ(idle.draw_lines[0].colour, glm::vec4(1, 0, 0, 1));
  expect_near(idle.draw_lines[0].start, {0.5f, 0, 0}, 1e-6f, "shaft start");
  expect_near(idle.draw_lines[0].end, {10, 0, 0}, 1e-6f, "shaft end");
}

TEST(HandleGeometryTest, RingArcFacesTheCamera) {
  // The Z ring's arc (lines 56 to 83) turns its middle towards the view direction projected on XY.
  for (const glm::vec3 view : {glm::vec3(1, 0, 1), glm::vec3(-1, 1, 0.5f), glm::vec3(0, -1, 2)}) {
    const ManipulatorGeometry g = emitted(ManipulatorMode::Rotate, handle::kNone, false, view);
    const glm::vec3 middle = g.draw_lines[2 * 28 + 13].end;
    // The ring has a radius of 6. The view (0, -1, 2), for example, projects to (0, -1, 0), so the
    // middle must be at (0, -6, 0).
    const glm::vec3 expected = 6.0f * glm::normalize(glm::vec3(view.x, view.y, 0));
    expect_near(middle, expected, 1e-4f, "arc middle");
  }
}

// --- Settings and renderer bits ----------------------------------------------------

TEST(SnapValueFieldTest, ShownValueIsSaturatedAndLimited) {
  struct Case {
    float value;
    ManipulatorMode mode;
    std::uint32_t shown;
  };
  // The fraction is cut off, so 2.5 shows as 2. Negative values and NaN end at the lower limit of
  // 1, and 1e10 stops at the largest 32-bit value, or at 360 in Rotate mode. A plain cast of such
  // values to an unsigned integer would be undefined in C++.
  const Case cases[] = {{500, ManipulatorMode::Rotate, 360},
                        {2.5f, ManipulatorMode::Translate, 2},
                        {-3, ManipulatorMode::Scale, 1},
                        {std::numeric_limits<float>::quiet_NaN(), ManipulatorMode::Translate, 1},
                        {1e10f, ManipulatorMode::Translate, 4294967295u},
                        {1e10f, ManipulatorMode::Rotate, 360}};
  for (const Case& c : cases) EXPECT_EQ(snap_value_shown(c.value, c.mode), c.shown) << c.value;
}

TEST(RendererDeathTest, UnsupportedTargetFormatStops) {
  EXPECT_EQ(renderer::format_permutation(tavik_render_backend_api::TextureFormat::R16g16b16a16Sfloat), 3u);
  // The statement runs in a child process, so the stop does not end the test run; the text is
  // matched against what the child writes to stderr.
  EXPECT_DEATH(renderer::format_permutation(tavik_render_backend_api::TextureFormat::R16Sfloat),
               "R16Sfloat is unsupported");
}

}  // namespace
}  // namespace tavik_manipulators
