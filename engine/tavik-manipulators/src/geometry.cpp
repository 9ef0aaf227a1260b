// The handles of each mode as plain geometry in gizmo units: coloured lines
// and triangles to see, and lines and triangles carrying handle identifiers
// to pick. The unit primitives are built once and shared.
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "tavik_manipulators/manipulator.hpp"

namespace tavik_manipulators {

namespace {

using Segment = std::array<glm::vec3, 2>;
using Triangle = std::array<glm::vec3, 3>;

const glm::vec4 kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kYellow{1, 1, 0, 1},
    kGrey{0.6f, 0.6f, 0.6f, 1};
// Copies the colours above, which must stay defined first: initialisation within a file runs from
// top to bottom.
const glm::vec4 kAxisColours[3] = {kRed, kGreen, kBlue};

glm::vec4 translucent(glm::vec4 colour) { return {colour.r, colour.g, colour.b, 0.3f}; }

// glm's quaternion constructor takes (w, x, y, z).
const glm::quat kOrientations[3] = {glm::quat(0.70710677f, 0, 0.70710677f, 0),
                                    glm::quat(0.70710677f, -0.70710677f, 0, 0), glm::quat(1, 0, 0, 0)};
// `kOrientations[k]` turns +Z into entry k, so a flat primitive modelled in the XY plane ends up
// perpendicular to axis k. Both tables must keep the same X, Y, Z order.
const glm::vec3 kUnitAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

const std::array<Segment, 4> kSquareOutline = {
    {{{{1, 1, 0}, {-1, 1, 0}}}, {{{-1, 1, 0}, {-1, -1, 0}}}, {{{-1, -1, 0}, {1, -1, 0}}}, {{{1, -1, 0}, {1, 1, 0}}}}};
const std::array<Triangle, 2> kSquareFill = {
    {{{{1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}}}, {{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}}}}};
// Two triangles per face, in the order +Y, -Y, -X, +X, -Z, +Z. The winding is not uniform (by the
// right-hand rule +Y points inwards and -Y outwards), so back-face culling would drop some of the
// faces.
const std::array<Triangle, 12> kCube = {{
    {{{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}}},
    {{{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}}},
    {{{1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}}},
    {{{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}}},
    {{{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}}},
    {{{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}},
    {{{1, 1, -1}, {1, 1, 1}, {1, -1, 1}}},
    {{{1, -1, 1}, {1, -1, -1}, {1, 1, -1}}},
    {{{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}}},
    {{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}}},
    {{{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}}},
    {{{1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}}},
}};
// Four edges around the top, four around the bottom, then the four uprights. Listed apart from the
// triangles so that the outline shows no face diagonals.
const std::array<Segment, 12> kCubeEdges = {{
    {{{1, 1, 1}, {-1, 1, 1}}},
    {{{-1, 1, 1}, {-1, 1, -1}}},
    {{{-1, 1, -1}, {1, 1, -1}}},
    {{{1, 1, -1}, {1, 1, 1}}},
    {{{1, -1, 1}, {-1, -1, 1}}},
    {{{-1, -1, 1}, {-1, -1, -1}}},
    {{{-1, -1, -1}, {1, -1, -1}}},
    {{{1, -1, -1}, {1, -1, 1}}},
    {{{1, 1, 1}, {1, -1, 1}}},
    {{{-1, 1, 1}, {-1, -1, 1}}},
    {{{-1, 1, -1}, {-1, -1, -1}}},
    {{{1, 1, -1}, {1, -1, -1}}},
}};

// Shapes of radius 1 around the Z axis. Circle, arc and disc lie in the plane z = 0; the cone has
// its open base at z = -1 and its apex at z = 1.
struct RoundPrimitives {
  std::vector<Segment> circle, arc;
  std::vector<Triangle> disc, cone;
};

// Built on the first call and kept until the program ends, so callers may hold the reference and
// must not expect a copy.
const RoundPrimitives& round_primitives() {
  static const RoundPrimitives primitives = [] {
    constexpr int kPoints = 48;
    std::array<glm::vec3, kPoints> p{};
    for (int i = 0; i < kPoints; ++i) {
      const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kPoints;
      // Sine goes to x and cosine to y, so point 0 is at +Y and point 12 at +X. The arc below and
      // the ring code rely on +Y being the start.
      p[i] = {std::sin(angle), std::cos(angle), 0.0f};
    }
    RoundPrimitives out;
    for (int i = 0; i < kPoints; ++i) {
      // The remainder closes the loop: segment 47 runs from point 47 back to point 0.
      const glm::vec3 a = p[i], b = p[(i + 1) % kPoints];
      out.circle.push_back({a, b});
      out.disc.push_back({a, b, glm::vec3(0.0f)});
      out.cone.push_back({a - glm::vec3(0, 0, 1), b - glm::vec3(0, 0, 1), glm::vec3(0, 0, 1)});
    }
    // Segments 34 to 47 and then 0 to 13 are 28 steps of 7.5 degrees: an arc of 210 degrees
    // reaching 105 degrees to each side of +Y.
    for (int i = 34; i < kPoints; ++i) out.arc.push_back(out.circle[i]);
    for (int i = 0; i < 14; ++i) out.arc.push_back(out.circle[i]);
    return out;
  }();
  return primitives;
}

// Scales, then rotates, then moves a unit primitive. Used as an aggregate, so the field order is
// part of the interface: callers write {scale, rotation, position}, and {} leaves the primitive as
// it is.
struct Placement {
  glm::vec3 scale{1.0f};
  glm::quat rotation{1, 0, 0, 0};
  glm::vec3 position{0.0f};

  glm::mat4 matrix() const {
    const glm::mat3 r = glm::mat3_cast(rotation);
    // Scaling the columns of the rotation applies the scale along the primitive's own axes, before
    // it is turned.
    return {glm::vec4(r[0] * scale.x, 0), glm::vec4(r[1] * scale.y, 0), glm::vec4(r[2] * scale.z, 0),
            glm::vec4(position, 1)};
  }
};

glm::vec3 apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// Transforms primitives on the CPU and appends them to the geometry's four lists, never clearing
// them. Visible records carry a colour, pickable ones a handle identifier, so a shape that should
// be both seen and picked has to be emitted twice. It keeps a reference, so the geometry must
// outlive it.
class Emitter {
 public:
  Emitter(ManipulatorGeometry& geometry) : g_(geometry) {}

  void lines(std::span<const Segment> segments, const Placement& at, const glm::vec4& colour) {
    const glm::mat4 m = at.matrix();
    g_.draw_lines.reserve(g_.draw_lines.size() + segments.size());
    for (const Segment& s : segments) g_.draw_lines.push_back({colour, apply(m, s[0]), apply(m, s[1])});
  }
  void triangles(std::span<const Triangle> triangles, const Placement& at, const glm::vec4& colour) {
    const glm::mat4 m = at.matrix();
    g_.draw_triangles.reserve(g_.draw_triangles.size() + triangles.size());
    for (const Triangle& t : triangles) {
      g_.draw_triangles.push_back({colour, {apply(m, t[0]), apply(m, t[1]), apply(m, t[2])}});
    }
  }
  void action_lines(std::span<const Segment> segments, const Placement& at, ManipulatorHandle id) {
    const glm::mat4 m = at.matrix();
    g_.action_lines.reserve(g_.action_lines.size() + segments.size());
    for (const Segment& s : segments) g_.action_lines.push_back({apply(m, s[0]), apply(m, s[1]), id});
  }
  void action_triangles(std::span<const Triangle> triangles, const Placement& at, ManipulatorHandle id) {
    const glm::mat4 m = at.matrix();
    g_.action_triangles.reserve(g_.action_triangles.size() + triangles.size());
    for (const Triangle& t : triangles) {
      g_.action_triangles.push_back({{apply(m, t[0]), apply(m, t[1]), apply(m, t[2])}, id});
    }
  }

 private:
  ManipulatorGeometry& g_;
};

// The shortest rotation turning +Z into `v`.
glm::quat facing_rotation(const glm::vec3& v) {
  // For a unit vector this is the cosine of the angle to +Z; a `v` of another length would give a
  // wrong rotation.
  const float d = v.z;
  if (d >= 1.0f - 2.4e-7f) return {1, 0, 0, 0};
  // Opposite to +Z the cross product vanishes and the formula below would normalise zero, so a
  // half turn about X is used.
  if (d <= -1.0f + 2.4e-7f) return {0, 1, 0, 0};
  const glm::vec3 axis = glm::cross(glm::vec3(0, 0, 1), v);
  // (1 + cos, sin · axis) is a multiple of the half-angle quaternion, so no trigonometry is
  // needed. For +X it is (1, 0, 1, 0), normalised to (0.707, 0, 0.707, 0), the same as
  // `kOrientations[0]`.
  return glm::normalize(glm::quat(1.0f + d, axis.x, axis.y, axis.z));
}

float smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The planes of each axis: X lies in XZ (6) and XY (7), Y in YZ (5) and XY, Z in YZ and XZ.
bool plane_contains_axis(ManipulatorHandle plane, int axis) {
  // Plane 5 + k is perpendicular to axis k and contains the other two: 6 - 5 = 1, so XZ holds X
  // and Z but not Y. The range test must come first, since the unsigned subtraction wraps for
  // smaller identifiers.
  return plane >= handle::kPlaneYZ && plane <= handle::kPlaneXY && static_cast<int>(plane - handle::kPlaneYZ) != axis;
}

// `segments` turned about Z by 0, 90, 180 and 270 degrees, in that order.
std::vector<Segment> four_turns(std::span<const Segment> segments) {
  std::vector<Segment> out;
  for (int turn = 0; turn < 4; ++turn) {
    // A shape modelled pointing along +X comes out pointing along +X, +Y, -X and -Y.
    const glm::quat q = glm::angleAxis(std::numbers::pi_v<float> * 0.5f * static_cast<float>(turn), glm::vec3(0, 0, 1));
    for (const Segment& s : segments) out.push_back({q * s[0], q * s[1]});
  }
  return out;
}

struct HandleContext {
  Emitter& emit;
  const HandleGeometryInput& in;
};

// An axis lights up with everything that moves it: the centre handle, its own handle, or a plane
// containing it. Hovering XY lights X and Y.
bool axis_highlighted(const HandleGeometryInput& in, int axis) {
  return in.hovered == handle::kCenter || in.hovered == handle::kAxisX + static_cast<ManipulatorHandle>(axis) ||
         plane_contains_axis(in.hovered, axis);
}

void axis_shaft(Emitter& emit, const glm::vec3& end, const glm::vec4& colour, ManipulatorHandle id) {
  // Leaves a gap around the centre handle: with an end 10 units out, the shaft runs from 0.5 to 10
  // and its tail from -0.5 to -2.5.
  const std::array<Segment, 2> shaft = {{{0.05f * end, end}, {-0.05f * end, -0.25f * end}}};
  emit.lines(shaft, {}, colour);
  emit.action_lines(shaft, {}, id);
}

void translate_axis(Emitter& emit, const HandleGeometryInput& in, int k) {
  const ManipulatorHandle id = handle::kAxisX + static_cast<ManipulatorHandle>(k);
  const bool highlighted = axis_highlighted(in, k);
  // During a drag just the axes taking part stay visible; a plane drag therefore keeps two of
  // them.
  if (!highlighted && in.dragging) return;
  const glm::vec4 c = highlighted ? kYellow : kAxisColours[k];
  const glm::vec3 end = kUnitAxes[k] * 10.0f;
  const glm::quat& o = kOrientations[k];
  const RoundPrimitives& round = round_primitives();
  axis_shaft(emit, end, c, id);
  const Placement tail{glm::vec3(0.3f), o, -0.25f * end};
  emit.lines(round.circle, tail, c);
  emit.action_triangles(round.disc, tail, id);
  // While another handle is hovered the tip shrinks to a plain circle with no pick area; shaft and
  // tail can still be picked.
  if (!highlighted && in.hovered != handle::kNone) {
    emit.lines(round.circle, {glm::vec3(0.3f), o, end}, c);
    return;
  }
  const Placement tip{glm::vec3(0.6f), o, end};
  // The cone's centre is at 10.6 and its half height is 0.6, so the base meets the tip disc at 10
  // and the apex is at 11.2.
  const Placement cone{glm::vec3(0.6f), o, 1.06f * end};
  emit.triangles(round.disc, tip, translucent(c));
  emit.triangles(round.cone, cone, translucent(c));
  emit.action_triangles(round.cone, cone, id);
  emit.lines(round.circle, tip, c);
  const glm::vec3 v = glm::conjugate(o) * in.view_direction;
  // In the cone's own coordinates, (v.y, -v.x) is at right angles to the view within the base
  // plane, which approximates the two base points where the outline runs. A view along the axis
  // makes this 0/0, hence the finite check.
  const glm::vec3 w = glm::normalize(glm::vec3(v.y, -v.x, 0.0f));
  // Looking straight along the axis leaves no silhouette to draw.
  if (std::isfinite(w.x) && std::isfinite(w.y)) {
    // These lines use the tip placement, not the cone's: z = 2 scaled by 0.6 from 10 gives the
    // same apex at 11.2.
    const std::array<Segment, 2> silhouette = {{{glm::vec3(0, 0, 2), w}, {glm::vec3(0, 0, 2), -w}}};
    emit.lines(silhouette, tip, c);
  }
}

void scale_axis(Emitter& emit, const HandleGeometryInput& in, int k) {
  const ManipulatorHandle id = handle::kAxisX + static_cast<ManipulatorHandle>(k);
  const bool highlighted = axis_highlighted(in, k);
  if (!highlighted && in.dragging) return;
  const glm::vec4 c = highlighted ? kYellow : kAxisColours[k];
  const glm::vec3 end = kUnitAxes[k] * 10.0f;
  const glm::quat& o = kOrientations[k];
  axis_shaft(emit, end, c, id);
  const Placement tail{glm::vec3(0.3f), o, -0.25f * end};
  emit.lines(kSquareOutline, tail, c);
  emit.action_triangles(kSquareFill, tail, id);
  if (!highlighted && in.hovered != handle::kNone) {
    emit.lines(kSquareOutline, {glm::vec3(0.3f), o, end}, c);
    return;
  }
  // Spans 10 to 11.2 along the axis, like the translate cone. No rotation is needed because
  // quarter turns map the cube onto itself.
  const Placement tip{glm::vec3(0.6f), glm::quat(1, 0, 0, 0), 1.06f * end};
  emit.triangles(kCube, tip, translucent(c));
  emit.lines(kCubeEdges, tip, c);
  emit.action_triangles(kCube, tip, id);
}

void plane_handle(Emitter& emit, const HandleGeometryInput& in, int k, bool scale_glyph) {
  const ManipulatorHandle id = handle::kPlaneYZ + static_cast<ManipulatorHandle>(k);
  const bool highlighted = in.hovered == id;
  if (!highlighted && in.dragging) return;
  // Fades the handle as its plane turns edge-on: 0 when the cosine between the plane's normal and
  // the view is at most 0.05, 1 from 0.3 upwards.
  const float e = smoothstep(0.05f, 0.3f, std::abs(glm::dot(kUnitAxes[k], in.view_direction)));
  // Below this the handle is neither drawn nor pickable, even when it is the hovered one. It also
  // keeps `e` from reaching the glyph sizes as zero.
  if (e < 0.1f) return;
  // Zero along the plane's normal and 3 along the other two axes: (0, 3, 3) for YZ.
  const glm::vec3 position = (glm::vec3(3.0f) - kUnitAxes[k] * 3.0f);
  const glm::quat& o = kOrientations[k];
  emit.lines(round_primitives().circle, {glm::vec3(0.4f * e), o, position}, kAxisColours[k]);
  // The small circle alone remains while another handle is hovered, so this plane cannot be picked
  // then.
  if (in.hovered != handle::kNone && !highlighted) return;
  const glm::vec4 glyph_colour = highlighted ? kYellow : kGrey;
  const Placement glyph{glm::vec3(1.7f), o, position};
  if (!scale_glyph) {
    // Dividing by the glyph scale of 1.7 states the size in gizmo units: the arrowhead reaches
    // back 0.6 at full visibility and shrinks with `e`.
    const float a = 0.4f * e / 1.7f * 1.5f;
    const std::array<Segment, 3> arrow = {{{glm::vec3(1 - 0.5f * e, 0, 0), glm::vec3(1 - 0.3f * e, 0, 0)},
                                           {glm::vec3(1, 0, 0), glm::vec3(1 - a, a, 0)},
                                           {glm::vec3(1, 0, 0), glm::vec3(1 - a, -a, 0)}}};
    emit.lines(four_turns(arrow), glyph, glyph_colour);
    // The corners are the four arrow tips. Unlike the arrows, the pick area does not shrink with
    // `e`.
    const std::array<Triangle, 2> diamond = {{{glm::vec3(-1, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 1, 0)},
                                              {glm::vec3(-1, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, -1, 0)}}};
    emit.action_triangles(diamond, glyph, id);
  } else {
    // Half the bracket's width, again in units divided by the scale: 0.4 gizmo units at full
    // visibility, with arms twice as long.
    const float a = 0.4f * e / 1.7f;
    const std::array<Segment, 3> bracket = {{{glm::vec3(1, a, 0), glm::vec3(1, -a, 0)},
                                             {glm::vec3(1, a, 0), glm::vec3(1 - 2 * a, a, 0)},
                                             {glm::vec3(1, -a, 0), glm::vec3(1 - 2 * a, -a, 0)}}};
    emit.lines(four_turns(bracket), glyph, glyph_colour);
    const std::array<Triangle, 4> sides = {{{glm::vec3(a, 1, 0), glm::vec3(-a, 1, 0), glm::vec3(a, -1, 0)},
                                            {glm::vec3(a, -1, 0), glm::vec3(-a, -1, 0), glm::vec3(a, 1, 0)},
                                            {glm::vec3(1, a, 0), glm::vec3(1, -a, 0), glm::vec3(-1, a, 0)},
                                            {glm::vec3(-1, a, 0), glm::vec3(-1, -a, 0), glm::vec3(1, a, 0)}}};
    emit.action_triangles(sides, glyph, id);
  }
}

void center_handle(Emitter& emit, const HandleGeometryInput& in) {
  const glm::quat facing = facing_rotation(in.view_direction);
  const glm::vec4 c = in.hovered == handle::kCenter ? kYellow : kGrey;
  const RoundPrimitives& round = round_primitives();
  emit.lines(round.circle, {glm::vec3(0.2f), facing, glm::vec3(0.0f)}, c);
  // The outer ring and its pick disc give way while another handle is hovered; the small circle
  // stays as a mark of the centre.
  if (in.hovered == handle::kNone || in.hovered == handle::kCenter) {
    const Placement ring{glm::vec3(1.0f), facing, glm::vec3(0.0f)};
    emit.lines(round.circle, ring, c);
    emit.action_triangles(round.disc, ring, handle::kCenter);
  }
}

void rotation_ring(Emitter& emit, const HandleGeometryInput& in, int k) {
  const ManipulatorHandle id = handle::kAxisX + static_cast<ManipulatorHandle>(k);
  if (in.dragging && in.hovered != id) return;
  const glm::vec4 c = in.hovered == id ? kYellow : kAxisColours[k];
  const glm::quat& o = kOrientations[k];
  const glm::vec3 n = kUnitAxes[k];
  // Where the orientation puts +Y, the middle of the arc. The turn below is measured from here.
  const glm::vec3 middle = o * glm::vec3(0, 1, 0);
  const glm::vec3 projected = in.view_direction - n * glm::dot(n, in.view_direction);
  // Looking straight along the axis gives no direction to face: the arc keeps its rest position.
  const float angle = glm::dot(projected, projected) > 1e-12f ? signed_angle(middle, projected, n) : 0.0f;
  // The turn about Z is applied first and `o` then carries Z onto the ring's axis, so the result
  // is a turn by `angle` about `n`. It brings the arc's middle towards the camera, leaving the far
  // 150 degrees of the ring undrawn.
  const glm::quat turn = o * glm::quat(std::cos(angle * 0.5f), 0, 0, std::sin(angle * 0.5f));
  const Placement arc{glm::vec3(6.0f), turn, glm::vec3(0.0f)};
  emit.lines(round_primitives().arc, arc, c);
  emit.action_lines(round_primitives().arc, arc, id);
}

void view_ring(Emitter& emit, const HandleGeometryInput& in) {
  if (in.dragging && in.hovered != handle::kCenter) return;
  // Radius 8.4 keeps this full circle outside the axis arcs of radius 6. It shares the centre's
  // identifier, which in rotate mode means this ring.
  const Placement ring{glm::vec3(8.4f), facing_rotation(in.view_direction), glm::vec3(0.0f)};
  emit.lines(round_primitives().circle, ring, in.hovered == handle::kCenter ? kYellow : kGrey);
  emit.action_lines(round_primitives().circle, ring, handle::kCenter);
}

}  // namespace

// Appends to whatever the lists already hold and adds nothing in mode `None`. The visible handles
// are drawn without a depth test, so the order of calls matters: the centre handle or view ring
// comes last in each mode.
void emit_handles(ManipulatorGeometry& geometry, const HandleGeometryInput& in) {
  Emitter emit(geometry);
  switch (in.mode) {
    case ManipulatorMode::Translate:
      for (int k = 0; k < 3; ++k) translate_axis(emit, in, k);
      for (int k = 0; k < 3; ++k) plane_handle(emit, in, k, false);
      center_handle(emit, in);
      break;
    case ManipulatorMode::Rotate:
      for (int k = 0; k < 3; ++k) rotation_ring(emit, in, k);
      view_ring(emit, in);
      break;
    case ManipulatorMode::Scale:
      for (int k = 0; k < 3; ++k) scale_axis(emit, in, k);
      for (int k = 0; k < 3; ++k) plane_handle(emit, in, k, true);
      center_handle(emit, in);
      break;
    case ManipulatorMode::None: break;
  }
}

}  // namespace tavik_manipulators
