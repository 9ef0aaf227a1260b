// The cloth pass's per-frame decisions and render output on small sheets:
// step counts, resets, teleports, pin sets and pin modes, the simulation mesh
// for a vertex budget (with a scripted simplifier), packing and tangents, and
// the CPU skinning of render vertices.

#include "tavik_scene_runtime/cloth_pass.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik_scene_runtime::cloth {
namespace {

using tavik_cloth::ClothSolver;
using tavik_cloth::ClothTriangle;

// An n x n sheet of unit size hanging in the x-y plane, top row at y = 1.
struct Sheet {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec2> uvs;
  std::vector<ClothTriangle> triangles;
  std::vector<std::uint32_t> indices;

  // Vertex row * n + column has u growing along x and v growing downwards as y falls. At least two
  // vertices a side are needed, since the spacing divides by n - 1.
  explicit Sheet(std::size_t n) {
    for (std::size_t row = 0; row < n; ++row) {
      for (std::size_t column = 0; column < n; ++column) {
        const float u = static_cast<float>(column) / static_cast<float>(n - 1);
        const float v = static_cast<float>(row) / static_cast<float>(n - 1);
        positions.push_back({u, 1.0F - v, 0.0F});
        uvs.push_back({u, v});
      }
    }
    for (std::size_t row = 0; row + 1 < n; ++row) {
      for (std::size_t column = 0; column + 1 < n; ++column) {
        // The cell's corners are a and b above, c and d below. For n = 4 the first cell gives {0,
        // 4, 1} and {1, 4, 5}, both wound so that their normals point along +z, which later tests
        // rely on.
        const std::size_t a = row * n + column, b = a + 1, c = a + n, d = c + 1;
        triangles.push_back({a, c, b});
        triangles.push_back({b, c, d});
      }
    }
    // The same triangles as a flat 32-bit list, in the same order, so that triangle numbers mean
    // the same in both forms.
    for (const ClothTriangle& t : triangles) {
      for (const std::size_t v : t) indices.push_back(static_cast<std::uint32_t>(v));
    }
  }

  // Builds a new solver on each call, so a test can deform or pin one without affecting the next.
  ClothSolver solver(float density = 5.0F) const {
    tavik_cloth::ClothSolverSettings settings;
    settings.density = density;
    auto made = ClothSolver::create(positions, triangles, std::nullopt, settings);
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
};

TEST(ClothPassTime, FrameTimeIsCappedAndTurnedIntoOneToFourSteps) {
  // The cap is 1/15 s, and NaN or infinity also end up there. Negative times pass through
  // unchanged; solver_step_count turns them into no steps.
  EXPECT_EQ(capped_frame_time(1.0F / 60.0F), 1.0F / 60.0F);
  EXPECT_EQ(capped_frame_time(0.1F), 1.0F / 15.0F);
  EXPECT_EQ(capped_frame_time(std::numeric_limits<float>::quiet_NaN()), 1.0F / 15.0F);
  EXPECT_EQ(capped_frame_time(std::numeric_limits<float>::infinity()), 1.0F / 15.0F);
  EXPECT_EQ(capped_frame_time(-0.5F), -0.5F);

  struct Case {
    const char* name;
    float frequency;
    float dt;
    bool paused;
    std::uint32_t steps;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Steps are frequency x time held between 1 and 4: 60 x 1/30 is 2, 60 x 1/15 is 4, and 1000 x
  // 1/60, about 16.7, is cut to 4. A frequency that is zero, negative or NaN falls back to one
  // step. Pausing, or time that does not advance, gives 0 whatever the frequency.
  const std::vector<Case> cases = {
      {"60 Hz at 60 fps", 60.0F, 1.0F / 60.0F, false, 1},
      {"60 Hz at 30 fps", 60.0F, 1.0F / 30.0F, false, 2},
      {"60 Hz, a 0.1 s frame", 60.0F, capped_frame_time(0.1F), false, 4},
      {"60 Hz, a NaN frame", 60.0F, capped_frame_time(nan), false, 4},
      {"no frequency", 0.0F, 1.0F / 60.0F, false, 1},
      {"negative frequency", -60.0F, 1.0F / 60.0F, false, 1},
      {"NaN frequency", nan, 1.0F / 60.0F, false, 1},
      {"1000 Hz", 1000.0F, 1.0F / 60.0F, false, 4},
      {"paused", 60.0F, 1.0F / 60.0F, true, 0},
      {"no time", 60.0F, 0.0F, false, 0},
      {"time backwards", 60.0F, -0.01F, false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(solver_step_count(c.frequency, c.dt, c.paused), c.steps) << c.name;
}

TEST(ClothPassTime, ResetOncePerEpochChangeNeverOnTheFirstValue) {
  // One object serves all the steps, since it remembers the last epoch of each instance; the rows
  // therefore depend on their order.
  ResetEpochs epochs;
  const ClothInstanceKey a{3, 1}, b{3, 2};
  struct Step {
    ClothInstanceKey key;
    std::uint32_t epoch;
    bool reset;
  };
  // Any difference counts, not just an increase: going from 8 back to 7 also resets. The seventh
  // row shows that b's epoch of 8 left a's remembered 7 alone.
  const std::vector<Step> steps = {
      {a, 7, false}, {a, 7, false}, {a, 8, true},
      {a, 8, false}, {a, 7, true},  {b, 8, false},  // another generation of the same slot is another instance
      {a, 7, false}, {b, 9, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(epochs.reset_requested(steps[i].key, steps[i].epoch), steps[i].reset) << "step " << i;
  }
}

TEST(ClothPassTeleport, JumpsWholeInRestShapeOnlyPastTheRestDiagonal) {
  const Sheet sheet(4);
  const float diagonal = rest_diagonal(sheet.positions);
  EXPECT_FLOAT_EQ(diagonal, std::sqrt(2.0F));
  // With no vertices the limit is infinite, so no distance can exceed it and an empty cloth never
  // teleports.
  EXPECT_EQ(rest_diagonal({}), std::numeric_limits<float>::infinity());
  const ClothPinSets pins = find_pin_sets(sheet.positions);
  std::vector<glm::vec3> rest_normals(sheet.positions.size(), glm::vec3(0, 0, 1));
  // The first vertex of the left corner group is the one whose distance to the target is measured.
  // Here it is vertex 0, the sheet's top left.
  const std::size_t corner = pins.corners[0].front();
  ASSERT_EQ(corner, 0U);

  struct Case {
    const char* name;
    glm::vec3 target;
    bool jumps;
  };
  // The diagonal is about 1.414, so offsets of 1.4 and 1.5 sit just on either side of it.
  const std::vector<Case> cases = {
      {"within the diagonal", sheet.positions[corner] + glm::vec3(1.4F, 0, 0), false},
      {"past the diagonal", sheet.positions[corner] + glm::vec3(0, 0, 1.5F), true},
      {"far away", {100, 50, -20}, true},
  };
  for (const Case& c : cases) {
    ClothSolver solver = sheet.solver();
    // Vertex 0 has x = 0 and so stays where it was, which keeps the distances in the table exact
    // in spite of the deformation.
    for (glm::vec3& p : solver.positions) p.z += 0.01F * p.x;  // a slightly deformed, moving sheet
    for (glm::vec3& v : solver.velocities) v = {0, -1, 0};
    const std::vector<glm::vec3> before = solver.positions;
    const glm::vec3 target = c.target;
    EXPECT_EQ(teleport_to_pin_target(solver, pins.corners[0], {&target, 1}, sheet.positions, rest_normals, diagonal),
              c.jumps)
        << c.name;
    for (std::size_t i = 0; i < solver.positions.size(); ++i) {
      // A jump discards the deformation: the rest shape is moved so that the pinned corner lands
      // on the target, and velocities become zero. Without a jump, both positions and velocities
      // must be untouched.
      const glm::vec3 expected = c.jumps ? sheet.positions[i] - sheet.positions[corner] + target : before[i];
      EXPECT_LT(glm::distance(solver.positions[i], expected), 1e-5F) << c.name << " vertex " << i;
      EXPECT_EQ(solver.velocities[i], c.jumps ? glm::vec3(0) : glm::vec3(0, -1, 0)) << c.name;
    }
  }
  ClothSolver solver = sheet.solver();
  const glm::vec3 far{100, 0, 0};
  // Without a pinned vertex or without a target there is nothing to measure, so even a target 100
  // units away causes no jump.
  EXPECT_FALSE(teleport_to_pin_target(solver, {}, {&far, 1}, sheet.positions, rest_normals, diagonal));
  EXPECT_FALSE(teleport_to_pin_target(solver, pins.corners[0], {}, sheet.positions, rest_normals, diagonal));
}

TEST(ClothPassPinning, TopEdgeAndCornerGroupsFollowTheTopRowLength) {
  struct Case {
    const char* name;
    std::vector<glm::vec3> positions;
    std::vector<std::size_t> top_edge;
    std::vector<std::size_t> left, right;
  };
  // Top vertices given right to left, so the sort by x shows.
  const auto row = [](std::size_t top, std::size_t below) {
    std::vector<glm::vec3> p;
    // Every second top vertex sits 0.00005 lower, which must still count as the top edge; the row
    // at y = 1 must not. With three vertices x runs 2, 1, 0, so sorting by x gives the order 2, 1,
    // 0.
    for (std::size_t i = 0; i < top; ++i) p.push_back({static_cast<float>(top - 1 - i), 2.0F - 0.00005F * (i % 2), 0});
    for (std::size_t i = 0; i < below; ++i) p.push_back({static_cast<float>(i), 1.0F, 0});
    return p;
  };
  // A corner group takes half the top row, at least 1 and at most 5 vertices, listed from the
  // outside inwards. Nine give 4 a side and leave the middle vertex in neither; a single vertex is
  // in both groups.
  const std::vector<Case> cases = {
      {"three top vertices", row(3, 2), {2, 1, 0}, {2}, {0}},
      {"nine", row(9, 3), {8, 7, 6, 5, 4, 3, 2, 1, 0}, {8, 7, 6, 5}, {0, 1, 2, 3}},
      {"ten", row(10, 1), {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {9, 8, 7, 6, 5}, {0, 1, 2, 3, 4}},
      {"one", row(1, 4), {0}, {0}, {0}},
      {"none", {}, {}, {}, {}},
      {"equal x keeps index order", {{1, 0, 0}, {0, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {1, 3, 0, 2}, {1, 3}, {2, 0}},
  };
  for (const Case& c : cases) {
    const ClothPinSets sets = find_pin_sets(c.positions);
    EXPECT_EQ(sets.top_edge, c.top_edge) << c.name;
    EXPECT_EQ(sets.corners[0], c.left) << c.name;
    EXPECT_EQ(sets.corners[1], c.right) << c.name;
  }
  // A flat sheet lying in y = 0: every vertex is on the top edge.
  std::vector<glm::vec3> flat;
  for (int z = 0; z < 4; ++z) {
    for (int x = 0; x < 4; ++x) flat.push_back({static_cast<float>(x), 0, static_cast<float>(z)});
  }
  const ClothPinSets sets = find_pin_sets(flat);
  EXPECT_EQ(sets.top_edge.size(), 16U);
  // All 16 are sorted by x with ties in index order, giving 0, 4, 8, 12 and then 1, 5 and so on.
  // The limit of five cuts the left group after 1, and the right group counts back from 15 in the
  // same way.
  EXPECT_EQ(sets.corners[0], (std::vector<std::size_t>{0, 4, 8, 12, 1}));
  EXPECT_EQ(sets.corners[1], (std::vector<std::size_t>{15, 11, 7, 3, 14}));
}

TEST(ClothPassPinning, ModesPinTheirVerticesAndRestoreMassesAtTheCurrentDensity) {
  const Sheet sheet(4);
  ClothSolver solver = sheet.solver(5.0F);
  // Taken before any pinning, because pinning overwrites inverse masses with 0 and the originals
  // could not be recovered from the solver afterwards.
  const ClothMassSnapshot built = ClothMassSnapshot::of(solver);
  const ClothPinSets pins = find_pin_sets(sheet.positions);
  ASSERT_EQ(pins.top_edge, (std::vector<std::size_t>{0, 1, 2, 3}));
  ASSERT_EQ(pins.corners[0], (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(pins.corners[1], (std::vector<std::size_t>{3, 2}));

  // A component's density of 2 makes every particle lighter than at the 5 the
  // snapshot was taken at: inverse masses x 2.5.
  tavik_cloth::ClothSolverSettings lighter = solver.settings;
  lighter.density = 2.0F;
  solver.apply_settings(lighter);
  // A solver built at density 2 supplies the expected masses, so the restored values are compared
  // with real ones rather than with a scaling repeated in the test.
  ClothSolver fresh = sheet.solver(2.0F);

  struct Case {
    ClothPinMode mode;
    std::vector<std::size_t> pinned;
  };
  // The modes run one after another on the same solver, so each has to undo the one before it. The
  // unpinned rows show that zeroed masses come back. With a top row of four, two corner groups of
  // two cover the same vertices as the whole edge.
  for (const Case& c : {Case{ClothPinMode::TopEdge, {0, 1, 2, 3}}, Case{ClothPinMode::Unpinned, {}},
                        Case{ClothPinMode::Corners, {0, 1, 2, 3}}, Case{ClothPinMode::Unpinned, {}}}) {
    apply_pin_mode(solver, built, pins, c.mode);
    for (std::size_t v = 0; v < solver.inverse_masses.size(); ++v) {
      const bool pinned = std::find(c.pinned.begin(), c.pinned.end(), v) != c.pinned.end();
      // An inverse mass of 0 marks a particle that no force can move, which is how a pin is
      // expressed.
      EXPECT_NEAR(solver.inverse_masses[v], pinned ? 0.0F : fresh.inverse_masses[v], 1e-6F * fresh.inverse_masses[v])
          << "mode " << static_cast<int>(c.mode) << " vertex " << v;
    }
  }
  // The corner groups differ from the top edge once the row is longer than four.
  const Sheet wide(12);
  ClothSolver wide_solver = wide.solver();
  const ClothPinSets wide_pins = find_pin_sets(wide.positions);
  apply_pin_mode(wide_solver, ClothMassSnapshot::of(wide_solver), wide_pins, ClothPinMode::Corners);
  std::size_t pinned = 0;
  for (const float w : wide_solver.inverse_masses) pinned += w == 0.0F ? 1 : 0;
  // Twelve top vertices give groups of five, 0 to 4 and 11 to 7, so vertices 5 and 6 stay free.
  EXPECT_EQ(pinned, 10U);
  EXPECT_GT(wide_solver.inverse_masses[5], 0.0F);
}

// Returns the first `keep[call]` vertices' triangles of a sheet, recording the targets asked for.
struct ScriptedSimplifier {
  const Sheet* sheet;
  std::vector<std::size_t> keep;
  std::vector<std::size_t> targets;

  // The returned function captures this object by address, so the simplifier has to stay alive and
  // in place while the function is in use.
  ClothSimplifier bind() {
    return [this](std::span<const std::uint32_t>, std::span<const glm::vec3>, std::size_t target) {
      // The number of targets recorded so far is the index of this call, so it must be read before
      // the new target is added. Calls beyond the script repeat its last entry.
      const std::size_t vertices = keep[std::min(targets.size(), keep.size() - 1)];
      targets.push_back(target);
      // Triangles each naming vertices below `vertices`, together covering all of them.
      std::vector<std::uint32_t> indices;
      // For 5 vertices this gives (0, 1, 2), (1, 2, 3) and (2, 3, 4), so each vertex is named at
      // least once and the caller counts exactly 5.
      for (std::uint32_t v = 0; v + 2 < vertices; ++v) indices.insert(indices.end(), {v, v + 1, v + 2});
      // One or two vertices cannot fill a triangle, so a degenerate one names them; zero vertices
      // return an empty list.
      if (vertices > 0 && vertices < 3) indices.insert(indices.end(), {0, 0, static_cast<std::uint32_t>(vertices - 1)});
      return indices;
    };
  }
};

TEST(ClothPassSimulationMesh, BudgetRetriesWithTheShrunkTargetAtMostThreeTimes) {
  const Sheet sheet(30);  // 900 render vertices
  struct Case {
    const char* name;
    std::uint32_t budget;
    std::vector<std::size_t> keep;
    std::vector<std::size_t> targets;
    std::size_t vertices;  // 0: the render mesh is simulated
  };
  // The first target is six per vertex of budget. Each retry scales it by budget over the vertices
  // obtained: 600 x 100 / 400 = 150, then 150 x 100 / 300 = 50. After three passes the result is
  // accepted even over budget. With a budget of 1, 6 x 1 / 300 is raised to 3, and since the
  // target cannot go lower the 10 vertices are kept without a third pass.
  const std::vector<Case> cases = {
      {"400 then 300 then 200 of 100", 100, {400, 300, 200}, {600, 150, 50}, 200},
      {"400 then within budget", 100, {400, 90}, {600, 150}, 90},
      {"within budget at once", 100, {80}, {600}, 80},
      {"every vertex kept", 100, {900}, {600}, 0},
      {"no vertex kept", 100, {0}, {600}, 0},
      {"a later pass keeps every vertex", 100, {400, 900}, {600, 150}, 0},
      {"target floor of 3", 1, {300, 10, 5}, {6, 3}, 10},
  };
  for (const Case& c : cases) {
    ScriptedSimplifier simplifier{&sheet, c.keep, {}};
    const auto mesh = simplify_for_budget(sheet.positions, sheet.uvs, sheet.indices, c.budget, simplifier.bind());
    EXPECT_EQ(simplifier.targets, c.targets) << c.name;
    // An absent mesh counts as 0. That is the result when a pass drops nothing or leaves nothing,
    // even if an earlier pass had already produced a smaller mesh.
    EXPECT_EQ(mesh ? mesh->positions.size() : 0, c.vertices) << c.name;
    if (mesh) {
      EXPECT_EQ(mesh->uvs.size(), mesh->positions.size()) << c.name;
    }
  }
}

TEST(ClothPassSimulationMesh, SourceBudgetAndTextureCoordinatesChooseTheMesh) {
  const Sheet sheet(10);
  // Two render meshes that differ in one thing: the second has no texture coordinates, which rules
  // out both the authored and the simplified mesh.
  ClothRenderMesh render{sheet.positions, sheet.indices, sheet.uvs};
  ClothRenderMesh bare{sheet.positions, sheet.indices, std::nullopt};
  tavik_cloth::ClothSimMesh authored;
  authored.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  authored.uvs = {{0, 0}, {1, 0}, {0, 1}};
  authored.triangles = {{0, 1, 2}};
  std::size_t calls = 0;
  // Wraps the real simplifier so that a test can tell a mesh that was never simplified from one
  // whose result was thrown away.
  const ClothSimplifier counting = [&](std::span<const std::uint32_t> indices, std::span<const glm::vec3> positions,
                                       std::size_t target) {
    ++calls;
    return simplify_with_meshoptimizer(indices, positions, target);
  };
  struct Case {
    const char* name;
    const ClothRenderMesh* mesh;
    ClothMeshSource source;
    std::uint32_t budget;
    std::size_t vertices;  // 0: the render mesh
    std::size_t simplifications;
  };
  // The budget matters to the simplified source alone, and just when it is below the sheet's 100
  // vertices: at 100 or more the render mesh is used and the simplifier is not called.
  const std::vector<Case> cases = {
      {"render mesh", &render, ClothMeshSource::RenderMesh, 20, 0, 0},
      {"authored", &render, ClothMeshSource::Authored, 0, 3, 0},
      {"authored, no texture coordinates", &bare, ClothMeshSource::Authored, 0, 0, 0},
      {"budget at the vertex count", &render, ClothMeshSource::Simplified, 100, 0, 0},
      {"budget above it", &render, ClothMeshSource::Simplified, 1000, 0, 0},
      {"no texture coordinates", &bare, ClothMeshSource::Simplified, 20, 0, 0},
  };
  for (const Case& c : cases) {
    calls = 0;
    const auto mesh = choose_simulation_mesh(*c.mesh, c.source, c.budget, authored, counting);
    EXPECT_EQ(mesh ? mesh->positions.size() : 0, c.vertices) << c.name;
    EXPECT_EQ(calls, c.simplifications) << c.name;
  }
  // meshoptimizer itself brings a flat 100-vertex sheet well below its vertex count.
  const auto simplified = choose_simulation_mesh(render, ClothMeshSource::Simplified, 20, authored, counting);
  ASSERT_TRUE(simplified.has_value());
  EXPECT_GE(calls, 1U);
  // The exact count is up to meshoptimizer, so the test sets limits instead of a number.
  EXPECT_LT(simplified->positions.size(), 100U);
  EXPECT_GE(simplified->positions.size(), 3U);
  EXPECT_FALSE(simplified->triangles.empty());
}

TEST(ClothPassOutput, OctahedralPackingTruncatesAndFolds) {
  struct Case {
    glm::vec3 v;
    std::uint32_t low, high;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The vector is divided by the sum of its absolute components, then x and y go from -1..1 to
  // 0..65535, cut off rather than rounded: 0 gives 32767 and 0.5 gives 49151. For negative z the
  // halves fold over, so (-0.5, 0, -0.5) becomes (-1, 0.5), or 0 and 49151. Zero counts as
  // positive in the fold, which sends (0, 0, -1) to the (1, 1) corner. A NaN gives 0 in both
  // halves.
  const std::vector<Case> cases = {
      {{0, 0, 1}, 32767, 32767},       {{0, 0, -1}, 65535, 65535},    {{1, 0, 0}, 65535, 32767},
      {{-1, 0, 0}, 0, 32767},          {{0, -1, 0}, 32767, 0},        {{0, 2, 0}, 32767, 65535},
      {{0.5F, 0.5F, 0}, 49151, 49151}, {{-0.5F, 0, -0.5F}, 0, 49151}, {{nan, 0, 1}, 0, 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t packed = pack_unit_vector(c.v);
    EXPECT_EQ(packed & 0xFFFFU, c.low) << c.v.x << " " << c.v.y << " " << c.v.z;
    EXPECT_EQ(packed >> 16, c.high) << c.v.x << " " << c.v.y << " " << c.v.z;
    for (const bool handedness : {false, true}) {
      // The handedness takes over the lowest bit of x, so a tangent loses one step of 65535 in x
      // at most and the other 31 bits match the plain packing.
      const std::uint32_t tangent = pack_tangent(c.v, handedness);
      EXPECT_EQ(tangent & 1U, handedness ? 1U : 0U);
      EXPECT_EQ(tangent & ~1U, packed & ~1U);
    }
  }
}

TEST(ClothPassOutput, TangentsFollowTheTextureAndSurviveDegenerateTriangles) {
  // Two triangles of a unit quad in the x-y plane, u along +x, and a third,
  // zero-area triangle sharing vertex 0.
  const std::vector<glm::vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  const std::vector<glm::vec3> normals(5, glm::vec3(0, 0, 1));
  const std::optional<std::vector<glm::vec2>> uvs = std::vector<glm::vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  const std::vector<ClothTriangle> triangles = {{0, 1, 2}, {0, 2, 3}, {0, 4, 4}};
  std::vector<glm::vec3> tangents;
  accumulate_tangents(positions, normals, triangles, uvs, tangents);
  ASSERT_EQ(tangents.size(), 5U);
  // Vertex 0 also belongs to the zero-area triangle, so this shows that such a triangle neither
  // bends the sum nor brings in a NaN.
  for (std::size_t v = 0; v < 4; ++v) {
    EXPECT_LT(glm::distance(tangents[v], glm::vec3(1, 0, 0)), 1e-5F) << "vertex " << v;
  }
  // Vertex 4 is touched by the degenerate triangle only: the basis tangent of (0, 0, 1).
  EXPECT_LT(glm::distance(tangents[4], tavik_cloth::orthonormal_tangent({0, 0, 1})), 1e-6F);
  // States the fallback's value outright, since the line above would still pass if the helper
  // itself changed.
  EXPECT_LT(glm::distance(tangents[4], glm::vec3(0, 1, 0)), 1e-6F);
}

TEST(ClothPassOutput, BoundsWidenByTheMarginAndSkinGroupsCoverEveryVertex) {
  const std::vector<glm::vec3> positions = {{1, -2, 3}, {-1, 4, 0}};
  const ClothBounds box = bounds_with_margin(positions, 0.5F);
  EXPECT_EQ(box.minimum, glm::vec3(-1.5F, -2.5F, -0.5F));
  EXPECT_EQ(box.maximum, glm::vec3(1.5F, 4.5F, 3.5F));
  // An empty box starts with its minimum at the largest float and its maximum below that.
  // Subtracting 1 from a number that large changes nothing, so the box stays inverted and can be
  // recognised as empty.
  const ClothBounds empty = bounds_with_margin({}, 1.0F);
  EXPECT_EQ(empty.minimum, glm::vec3(std::numeric_limits<float>::max() - 1.0F));
  EXPECT_GT(empty.minimum.x, empty.maximum.x);

  // Groups of 64, rounded up. The largest count checks for overflow: adding 63 in 32 bits before
  // dividing would wrap round to 62 and give 0 groups.
  for (const auto& [count, groups] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 0}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}, {0xFFFFFFFFU, 0x4000000U}}) {
    EXPECT_EQ(cloth_skin_group_count(count), groups) << count;
  }
}

TEST(ClothPassOutput, SkinnedRenderVerticesReturnToWhereTheyWereBound) {
  // Render vertices bound to a coarse sheet reproduce their own positions on
  // the sheet they were bound to, and move with it when it moves rigidly.
  const Sheet coarse(4);
  const Sheet fine(9);
  tavik_cloth::ClothSimMesh sim{coarse.positions, coarse.uvs, coarse.triangles};
  std::vector<glm::vec3> render_positions = fine.positions;
  // Moves each vertex off the flat sheet, so the binding has to carry a distance along the normal
  // as well as a place within a triangle.
  for (glm::vec3& p : render_positions) p.z = 0.02F * std::sin(7.0F * p.x);  // off the sheet, within the margin
  const auto bindings = sim.build_render_bindings(render_positions, fine.uvs, false);
  ASSERT_EQ(bindings.size(), render_positions.size());
  std::vector<glm::vec3> normals, scratch, tangents;
  tavik_cloth::compute_vertex_normals(sim.positions, sim.triangles, normals, scratch, false);
  // Normals and tangents are computed once for the rest sheet and used for the moved one too,
  // since a pure shift does not turn them.
  accumulate_tangents(sim.positions, normals, sim.triangles, std::optional(sim.uvs), tangents);

  const glm::vec3 shift{2, -1, 5};
  std::vector<glm::vec3> moved = sim.positions;
  for (glm::vec3& p : moved) p += shift;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const ClothSkinnedVertex at_rest =
        skin_render_vertex(bindings[i], coarse.indices, sim.positions, normals, tangents, true);
    EXPECT_LT(glm::distance(at_rest.position, render_positions[i]), 1e-5F) << "vertex " << i;
    // Packed values can be compared exactly because the coarse sheet is flat: its normals are (0,
    // 0, 1) and its tangents follow u along +x.
    EXPECT_EQ(at_rest.normal, pack_unit_vector({0, 0, 1})) << "vertex " << i;
    EXPECT_EQ(at_rest.tangent, pack_tangent({1, 0, 0}, true)) << "vertex " << i;
    const ClothSkinnedVertex shifted = skin_render_vertex(bindings[i], coarse.indices, moved, normals, tangents, false);
    EXPECT_LT(glm::distance(shifted.position, render_positions[i] + shift), 1e-5F) << "vertex " << i;
    EXPECT_EQ(shifted.tangent & 1U, 0U);
  }
}

TEST(ClothPassNodeFrame, ScaleRotationAndAccelerationsComeFromTheNodeMatrix) {
  // A quarter turn about y, scaled by 2 along the first axis and 3 along the others.
  glm::mat4 world(0.0F);
  world[0] = {0, 0, -2, 0};
  world[1] = {0, 3, 0, 0};
  world[2] = {3, 0, 0, 0};
  world[3] = {5, 6, 7, 1};
  const ClothNodeFrame frame = ClothNodeFrame::of(world);
  // One scale stands for the whole node, taken from the first axis; the 3 on the other two is
  // ignored.
  EXPECT_FLOAT_EQ(frame.scale, 2.0F);
  EXPECT_LT(glm::distance(frame.rotation * glm::vec3(1, 0, 0), glm::vec3(0, 0, -1)), 1e-6F);
  // Accelerations are turned back by the rotation and divided by that single scale. Gravity along
  // y is therefore halved although the y axis itself is scaled by 3, and (0, 0, -4) becomes (2, 0,
  // 0).
  EXPECT_LT(glm::distance(frame.to_node_acceleration({0, -9.81F, 0}), glm::vec3(0, -9.81F / 2.0F, 0)), 1e-6F);
  EXPECT_LT(glm::distance(frame.to_node_acceleration({0, 0, -4}), glm::vec3(2, 0, 0)), 1e-6F);
  EXPECT_LT(glm::distance(glm::vec3(frame.inverse * glm::vec4(5, 6, 7, 1)), glm::vec3(0)), 1e-6F);
  // A node scaled to nothing still divides by a positive scale.
  EXPECT_FLOAT_EQ(ClothNodeFrame::of(glm::mat4(0.0F)).scale, 1.1920929e-7F);
}

TEST(ClothPassNodeFrame, PinnedCornersMoveToTheirTargetsInRestShapeOverTheSteps) {
  const std::vector<glm::vec3> rest = {{0, 1, 0}, {0.25F, 1, 0}, {1, 1, 0}, {0.75F, 1, 0}, {0.5F, 0, 0}};
  std::vector<glm::vec3> positions = rest;
  // The current positions are set apart from the rest shape, so a move that started from rest
  // instead of from here would fail.
  for (glm::vec3& p : positions) p.z += 1.0F;
  // The first vertex of each group lands on the target, and the others keep their rest offset from
  // it. Vertex 4 is in neither group and never moves.
  const std::array<std::vector<std::size_t>, 2> groups = {std::vector<std::size_t>{0, 1},
                                                          std::vector<std::size_t>{2, 3}};
  struct Case {
    const char* name;
    std::vector<glm::vec3> targets;
    std::vector<std::size_t> moved;
  };
  // With targets at x = 10 and x = 20, vertex 1 goes to 10 + 0.25 = 10.25 and vertex 3 to 20 -
  // 0.25 = 19.75. Targets pair with groups by index, so extra targets are unused and a group
  // without one is left out.
  const std::vector<Case> cases = {
      {"both targets", {{10, 0, 0}, {20, 0, 0}}, {0, 1, 2, 3}},
      {"a third is ignored", {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, {0, 1, 2, 3}},
      {"one target drives the first group", {{10, 0, 0}}, {0, 1}},
      {"no target", {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<ClothPinMove> moves = pin_moves(groups, c.targets, positions, rest);
    ASSERT_EQ(moves.size(), c.moved.size()) << c.name;
    for (std::size_t m = 0; m < moves.size(); ++m) {
      const std::size_t v = c.moved[m];
      const std::size_t group = v < 2 ? 0 : 1;
      EXPECT_EQ(moves[m].vertex, v) << c.name;
      EXPECT_EQ(moves[m].start, positions[v]) << c.name;
      EXPECT_EQ(moves[m].target, rest[v] - rest[groups[group].front()] + c.targets[group]) << c.name;
    }
    // Reused over both steps: pins_for_step has to replace the contents, or the size check would
    // fail on the second step.
    std::vector<tavik_cloth::ClothPin> pins;
    // Steps count from 1, so the fraction is step / count: step 1 of 2 is halfway and the last
    // step lands on the target.
    for (std::uint32_t step = 1; step <= 2; ++step) {
      pins_for_step(moves, step, 2, pins);
      ASSERT_EQ(pins.size(), moves.size());
      for (std::size_t m = 0; m < moves.size(); ++m) {
        const glm::vec3 expected = step == 2 ? moves[m].target : 0.5F * (moves[m].start + moves[m].target);
        EXPECT_LT(glm::distance(pins[m].target, expected), 1e-5F) << c.name << " step " << step;
      }
    }
  }
}

TEST(ClothPassNodeFrame, WindOffsetIsPlacedOnceThenScrollsAndWraps) {
  struct Case {
    const char* name;
    glm::vec2 offset;
    glm::vec3 translation;
    float speed, dt;
    glm::vec2 expected;
  };
  // An unplaced offset becomes the fraction of a tenth of the node's x and z: 23 gives 2.3, so
  // 0.3, and -4 gives -0.4, so 0.6. No scrolling is added in that call. Once placed, the
  // translation is ignored and the offset moves by direction x speed x time. Past 3600 it wraps
  // and keeps its sign: 3600.1 becomes 0.1 and -3600.3 becomes -0.3.
  const std::vector<Case> cases = {
      {"placed from the node", kUnplacedWindOffset, {23, 100, -4}, 0.1F, 1.0F, {0.3F, 0.6F}},
      {"scrolled", {0.25F, 0.5F}, {23, 100, -4}, 0.5F, 2.0F, {0.25F + 0.6F, 0.5F - 0.8F}},
      {"wraps at 3600",
       {3599.5F, -3599.5F},
       {0, 0, 0},
       1.0F,
       1.0F,
       {3599.5F + 0.6F - 3600.0F, -3599.5F - 0.8F + 3600.0F}},
      {"still", {0.25F, 0.5F}, {0, 0, 0}, 0.1F, 0.0F, {0.25F, 0.5F}},
  };
  for (const Case& c : cases) {
    const glm::vec2 offset = advance_wind_offset(c.offset, c.translation, {0.6F, -0.8F}, c.speed, c.dt);
    // Neighbouring floats near 3600 are about 0.00024 apart, so the wrapped values cannot be held
    // to a much tighter tolerance.
    EXPECT_NEAR(offset.x, c.expected.x, 1e-3F) << c.name;
    EXPECT_NEAR(offset.y, c.expected.y, 1e-3F) << c.name;
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::cloth
