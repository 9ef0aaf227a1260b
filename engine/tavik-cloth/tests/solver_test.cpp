// Construction, settings and the step of ClothSolver, from the constraint
// counts of small meshes to a hanging sheet on every build.

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <map>

#include "cloth_test_support.hpp"
#include "tavik_cloth/solver.hpp"

namespace tavik_cloth {
namespace {

using cloth_simd::KernelBuild;
using testing::make_sheet;

// Weights left out leave the cloth without pins, as the tether test relies on. The error text is
// only built when the expectation fails, because gtest evaluates the streamed operands in the
// failing branch alone.
ClothSolver solver_of(std::vector<glm::vec3> positions, std::vector<ClothTriangle> triangles,
                      const ClothSolverSettings& settings = {}, std::optional<std::span<const float>> weights = {}) {
  auto solver = ClothSolver::create(std::move(positions), std::move(triangles), weights, settings);
  EXPECT_TRUE(solver.has_value()) << solver.error().message(0);
  return std::move(*solver);
}

// One NaN or infinite component in any vertex is enough for false; an empty list counts as finite.
bool finite(const std::vector<glm::vec3>& values) {
  for (const auto& v : values) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  }
  return true;
}

TEST(ClothSolverCreate, OneTriangleHasThreeStretchConstraintsAndAThirdOfItsMassPerCorner) {
  ClothSolverSettings settings;
  settings.density = 2.0f;
  const ClothSolver solver = solver_of({{0, 0, 0}, {2, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, settings);
  EXPECT_EQ(solver.stretch_constraints().size(), 3u);
  EXPECT_TRUE(solver.shear_constraints().empty());
  EXPECT_TRUE(solver.bending_constraints().empty());
  // The legs of 2 and 1 give an area of 1, so at density 2 the triangle weighs 2. Each corner
  // carries 2/3 of that mass unit, an inverse mass of 1.5.
  for (float w : solver.inverse_masses) EXPECT_FLOAT_EQ(w, 1.0f / (1.0f * 2.0f / 3.0f));
}

TEST(ClothSolverCreate, ConstraintsOfSmallMeshes) {
  struct Case {
    const char* name;
    std::vector<glm::vec3> positions;
    std::vector<ClothTriangle> triangles;
    std::size_t stretch, shear, bend;
  };
  // The unit square has five edges, but its two right-angled triangles make a rectangle: the
  // shared diagonal leaves the stretch list and both diagonals become shear constraints, giving 4
  // and 2. The skewed quad fails that test and keeps all five edges as stretch. In the 2 x 2
  // sheet, 12 grid edges stretch, 4 cells give 2 diagonals each, and 8 inner edges shared by two
  // triangles bend.
  const Case cases[] = {
      {"unit square", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}, 4, 2, 1},
      {"skewed quad", {{0, 0, 0}, {1, 0, 0}, {1.6f, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}, 5, 0, 1},
      {"2 x 2 sheet", make_sheet(2, 2, 1.0f).positions, make_sheet(2, 2, 1.0f).triangles, 12, 8, 8},
  };
  for (const auto& c : cases) {
    const ClothSolver solver = solver_of(c.positions, c.triangles);
    EXPECT_EQ(solver.stretch_constraints().size(), c.stretch) << c.name;
    EXPECT_EQ(solver.shear_constraints().size(), c.shear) << c.name;
    EXPECT_EQ(solver.bending_constraints().size(), c.bend) << c.name;
  }
}

TEST(ClothSolverCreate, RefusesIndicesPastTheVerticesAndNonFinitePositions) {
  auto past = ClothSolver::create({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {2, 1, 7}}, std::nullopt, {});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind, ClothMeshError::Kind::index_out_of_range);
  // The reported index counts through the flattened triangle list: second triangle, third corner,
  // so 1 * 3 + 2 = 5.
  EXPECT_EQ(past.error().index, 5u);
  EXPECT_EQ(past.error().value, 7u);
  // The argument of `message` is the vertex count, which the error itself does not carry.
  EXPECT_EQ(past.error().message(3), "cloth triangle index 5 is 7, past the 3 vertices");

  auto infinite = ClothSolver::create({{0, 0, 0}, {1, std::numeric_limits<float>::infinity(), 0}, {0, 0, 1}},
                                      {{0, 1, 2}}, std::nullopt, {});
  ASSERT_FALSE(infinite.has_value());
  EXPECT_EQ(infinite.error().kind, ClothMeshError::Kind::non_finite_position);
  // For a bad position the index names the vertex, not a place in the triangle list.
  EXPECT_EQ(infinite.error().index, 1u);
  EXPECT_EQ(infinite.error().message(3), "cloth vertex 1 has a non-finite position");
}

TEST(ClothSolverCreateDeathTest, StopsOnWeightsOfTheWrongLength) {
  const std::vector<float> weights{1.0f, 1.0f};
  // A wrong weight count ends the process instead of coming back as a `ClothMeshError`, so it
  // needs a death test; the text is matched against what the dying child process prints.
  EXPECT_DEATH(ClothSolver::create({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, weights, {}),
               "cloth weights must have one entry per vertex");
}

// A strip of 7 x 2 vertices pinned at the two ends of its top row.
TEST(ClothSolverCreate, TethersEachFreeVertexToThePinNearestAlongEdges) {
  const auto sheet = make_sheet(6, 1, 1.0f);
  std::vector<float> weights(sheet.positions.size(), 1.0f);
  // A weight of 0 pins a vertex. Indices 0 and 6 are the two ends of the first row of seven.
  weights[0] = weights[6] = 0.0f;
  ClothSolverSettings settings;
  settings.max_tethers_per_vertex = 1;
  const ClothSolver solver = solver_of(sheet.positions, sheet.triangles, settings, weights);
  // With one tether allowed per vertex, the 12 free vertices get exactly one each and the 2 pinned
  // ones get none.
  ASSERT_EQ(solver.tethers().size(), sheet.positions.size() - 2);
  for (const auto& tether : solver.tethers()) {
    // Vertices are numbered row by row, so the remainder is the column in either row: vertex 8 is
    // in column 1 and belongs to anchor 0.
    const std::size_t column = tether.vertex % 7;
    if (column == 3) continue;  // as near to both
    EXPECT_EQ(tether.anchor, column < 3 ? 0u : 6u) << "vertex " << tether.vertex;
    // The anchor is chosen by the path along edges, but the rest length is the straight distance
    // between the two starting positions.
    EXPECT_FLOAT_EQ(tether.rest_length, glm::distance(sheet.positions[tether.vertex], sheet.positions[tether.anchor]));
  }
  // Without weights nothing is pinned, so there is no anchor to tether to.
  EXPECT_TRUE(solver_of(sheet.positions, sheet.triangles, settings).tethers().empty());
}

TEST(ClothSolverSettings, DensityRescalesInverseMassesAndIgnoresNonPositiveValues) {
  const auto sheet = make_sheet(2, 2, 0.5f);
  ClothSolver solver = solver_of(sheet.positions, sheet.triangles);
  const std::vector<float> before = solver.inverse_masses;
  ClothSolverSettings settings;
  settings.density = 0.2f;  // twice the default
  solver.apply_settings(settings);
  for (std::size_t v = 0; v < before.size(); ++v) EXPECT_FLOAT_EQ(solver.inverse_masses[v], before[v] / 2.0f);
  // The refused values must keep the last accepted density. The expected result therefore stays
  // half of `before`; falling back to the default density would show up as the full value.
  for (const float ignored : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    settings.density = ignored;
    solver.apply_settings(settings);
    for (std::size_t v = 0; v < before.size(); ++v) EXPECT_FLOAT_EQ(solver.inverse_masses[v], before[v] / 2.0f);
  }
}

// A massless cloth (density 0) got its masses scaled by 0 / new: it never moved.
TEST(ClothSolverSettings, AMasslessClothMovesOnceItGetsADensity) {
  const auto sheet = make_sheet(2, 2, 0.5f);
  ClothSolverSettings settings;
  settings.density = 0.0f;
  ClothSolver solver = solver_of(sheet.positions, sheet.triangles, settings);
  // Zero inverse mass is how the solver marks a vertex that cannot move, so a massless cloth
  // starts out looking like one that is pinned everywhere.
  for (float w : solver.inverse_masses) EXPECT_EQ(w, 0.0f);
  settings.density = 5.0f;
  solver.apply_settings(settings);
  solver.step(1.0f / 60.0f);
  for (std::size_t v = 0; v < sheet.positions.size(); ++v) EXPECT_LT(solver.positions[v].y, 0.0f) << v;
}

TEST(ClothSolverStep, APinnedVertexEndsOnItsTarget) {
  const auto sheet = make_sheet(3, 3, 0.25f);
  std::vector<float> weights(sheet.positions.size(), 1.0f);
  weights[0] = 0.0f;
  ClothSolver solver = solver_of(sheet.positions, sheet.triangles, {}, weights);
  solver.pins = {{0, {0.1f, 0.2f, -0.3f}}};
  for (int k = 0; k < 3; ++k) solver.step(1.0f / 60.0f);
  // Both comparisons are exact: the pin is placed on its target rather than pulled towards it, and
  // after further steps with an unchanged target no velocity may remain.
  EXPECT_EQ(solver.positions[0], glm::vec3(0.1f, 0.2f, -0.3f));
  EXPECT_EQ(solver.velocities[0], glm::vec3(0.0f));
}

TEST(ClothSolverStep, NoTimeOrNoSubstepsChangesOnlyTheNormals) {
  const auto sheet = make_sheet(3, 3, 0.25f);
  // The first three values are steps without usable time. The last is a valid time step, paired
  // below with zero substeps.
  for (const float dt : {0.0f, -0.01f, std::numeric_limits<float>::quiet_NaN(), 0.01f}) {
    ClothSolverSettings settings;
    // Exact float comparison works here because both sides come from the same literal.
    if (dt == 0.01f) settings.substeps = 0;
    ClothSolver solver = solver_of(sheet.positions, sheet.triangles, settings);
    // The velocity would move the cloth if any integration ran, and the normals of 7 are a marker
    // that only a recomputation can replace.
    solver.velocities.assign(sheet.positions.size(), glm::vec3(0.5f, 0.0f, 0.0f));
    solver.normals.assign(sheet.positions.size(), glm::vec3(7.0f));
    solver.step(dt);
    EXPECT_EQ(solver.positions, sheet.positions) << dt;
    EXPECT_EQ(solver.velocities, std::vector<glm::vec3>(sheet.positions.size(), glm::vec3(0.5f, 0.0f, 0.0f)));
    // The sheet is flat, so its unit normals point along y; the absolute value accepts either
    // winding.
    for (const auto& n : solver.normals) EXPECT_NEAR(std::abs(n.y), 1.0f, 1e-6f) << dt;
  }
}

// Xorshift never leaves 0: a seed of 0 gave the same push in every substep.
TEST(ClothSolverStep, AZeroTurbulenceSeedStillDrawsVaryingNumbers) {
  ClothSolverSettings settings;
  settings.turbulence_seed = 0;
  // With gravity off and a single substep, the random acceleration is the only outside push in
  // each step.
  settings.use_gravity = false;
  settings.random_acceleration = {1.0f, 1.0f, 1.0f};
  settings.substeps = 1;
  ClothSolver solver = solver_of({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, settings);
  EXPECT_NE(solver.settings.turbulence_seed, 0u);
  std::vector<glm::vec3> pushes;
  for (int k = 0; k < 3; ++k) {
    const glm::vec3 before = solver.velocities[0];
    solver.step(0.1f);
    // Velocity accumulates, so it would differ between steps even under a constant push. Only the
    // change per step shows whether new numbers were drawn.
    pushes.push_back(solver.velocities[0] - before);
  }
  EXPECT_NE(pushes[0], pushes[1]);
  EXPECT_NE(pushes[1], pushes[2]);
}

TEST(ClothSolverStep, NanSettingsDoNotPoisonTheCloth) {
  const auto sheet = make_sheet(4, 4, 0.1f, 0.05f);
  std::vector<float> weights(sheet.positions.size(), 1.0f);
  // The pin gives the tethers an anchor; without it the NaN slack and far weight would have no
  // tether to act on.
  weights[0] = 0.0f;
  ClothSolverSettings settings;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  settings.friction = nan;
  settings.tether_far_weight = nan;
  settings.self_collision_stiffness = nan;
  settings.tether_slack = nan;
  settings.max_tethers_per_vertex = 3;
  ClothSolver solver = solver_of(sheet.positions, sheet.triangles, settings, weights);
  solver.planes = {ClothPlane::from_point_normal({0, 0, 0}, {0, 1, 0})};
  for (int k = 0; k < 30; ++k) solver.step(1.0f / 60.0f);
  EXPECT_TRUE(finite(solver.positions));
  EXPECT_TRUE(finite(solver.velocities));
  for (const auto& p : solver.positions) EXPECT_GE(p.y, -1e-5f);
}

TEST(ClothSolverStep, CollidersKeepTheClothOutside) {
  const auto sheet = make_sheet(8, 8, 0.05f, 0.3f, {-0.2f, 0.0f, -0.2f});
  ClothSolver solver = solver_of(sheet.positions, sheet.triangles);
  solver.capsules = {{{-1, 0, 0}, {1, 0, 0}, 0.15f}};
  // The normal has length 2 on purpose: callers need not pass a unit vector.
  solver.planes = {ClothPlane::from_point_normal({0, -0.2f, 0}, {0, 2, 0})};
  for (int k = 0; k < 90; ++k) solver.step(1.0f / 60.0f);
  for (const auto& p : solver.positions) {
    // The capsule's axis is the x axis from -1 to 1, so between its ends the distance to the axis
    // is the length of (y, z).
    EXPECT_GE(std::hypot(p.y, p.z), 0.15f - 1e-3f) << p.x << " " << p.y << " " << p.z;
    EXPECT_GE(p.y, -0.2f - 1e-5f);
  }
  // Without this the test would also pass for a cloth that never touched a collider.
  EXPECT_GT(solver.collider_contact_count(), 0);
}

// 32 x 32 vertices pinned at two corners, hanging for ten seconds (12 x 12
// for four seconds in instrumented builds).
constexpr std::size_t kSide = testing::kInstrumented ? 12 : 32;
constexpr int kFrames = testing::kInstrumented ? 240 : 600;
struct HangingRun {
  std::vector<glm::vec3> positions;
};

// The spacing is the inverse of the cell count, so the sheet keeps the same overall size at either
// resolution. `sheet` is initialised before the constructor body, which sizes the weights from it.
struct HangingSheet {
  testing::Sheet sheet = make_sheet(kSide - 1, kSide - 1, 1.0f / static_cast<float>(kSide - 1));
  std::vector<float> weights;
  ClothSolverSettings settings;
  HangingSheet() {
    weights.assign(sheet.positions.size(), 1.0f);
    weights[0] = weights[kSide - 1] = 0.0f;
    settings.substeps = 8;
    settings.solver_iterations = 4;
    settings.tether_slack = 1.1f;
    // Enough drag that the swing dies out within the ten seconds: the builds
    // round differently, and only a settled cloth ends in the same place.
    settings.drag = testing::kInstrumented ? 3.0f : 1.5f;
    settings.bend_compliance = 1e-6f;
  }
};

// `forced` is declared first and lives until the return, so the solver is both created and stepped
// under the chosen build. `check` turns on the physical expectations; the final positions are
// returned either way.
HangingRun hang(KernelBuild build, bool check) {
  const testing::ForcedBuild forced(build);
  HangingSheet h;
  ClothSolver solver = solver_of(h.sheet.positions, h.sheet.triangles, h.settings, h.weights);
  auto energy = [&] {
    double e = 0.0;
    for (std::size_t v = 0; v < solver.positions.size(); ++v) {
      // Pinned vertices have inverse mass 0, and the division below would make the sum infinite.
      if (solver.inverse_masses[v] == 0.0f) continue;
      const double m = 1.0 / solver.inverse_masses[v];
      e += m * (0.5 * glm::dot(solver.velocities[v], solver.velocities[v]) + 9.81 * solver.positions[v].y);
    }
    return e;
  };
  std::vector<double> energies;
  for (int frame = 0; frame < kFrames; ++frame) {
    solver.step(1.0f / 60.0f);
    // Samples after the last frame of each second: frames 59, 119 and so on.
    if (frame % 60 == 59) energies.push_back(energy());
    // Stops at the first bad frame, so one NaN gives one failure instead of one per remaining
    // frame.
    if (check && !finite(solver.positions)) {
      ADD_FAILURE() << "NaN at frame " << frame;
      break;
    }
  }
  HangingRun run{solver.positions};
  if (!check) return run;
  // Energy leaves the hanging cloth: every second ends with less than the first.
  for (std::size_t k = 1; k < energies.size(); ++k) EXPECT_LT(energies[k], energies[0]) << "second " << k + 1;
  EXPECT_LT(energies.back(), energies[1]);
  for (const auto& tether : solver.tethers()) {
    // The last factor is a 0.1 % solver tolerance: a tether of rest length 0.5 may reach 0.55055.
    EXPECT_LE(glm::distance(solver.positions[tether.vertex], solver.positions[tether.anchor]),
              h.settings.tether_slack * tether.rest_length * 1.001f);
  }
  // The tethers allow 10 % of stretch; the edges stay near that.
  for (const auto& c : solver.stretch_constraints()) {
    EXPECT_NEAR(glm::distance(solver.positions[c.a], solver.positions[c.b]), c.rest_length, 0.12f * c.rest_length);
  }
  // No pin targets are set, so the zero-weight corners must stay exactly where they started.
  EXPECT_EQ(solver.positions[0], h.sheet.positions[0]);
  EXPECT_EQ(solver.positions[kSide - 1], h.sheet.positions[kSide - 1]);
  return run;
}

// The static runs the long reference simulation once, on first use, and shares it between the
// parameterised tests.
const HangingRun& scalar_hanging_run() {
  static const HangingRun run = hang(KernelBuild::reference, true);
  return run;
}

class HangingSheetTest : public ::testing::TestWithParam<KernelBuild> {};

TEST_P(HangingSheetTest, SettlesWithinSlackAndWithinAMillimetreOfTheScalarRun) {
  // Comes before the reference run, so a build this machine cannot run does not pay for it.
  TAVIK_CLOTH_SKIP_UNLESS_RUNNABLE(GetParam());
  const HangingRun& scalar = scalar_hanging_run();
  const HangingRun run = hang(GetParam(), true);
  float largest = 0.0f;
  for (std::size_t v = 0; v < run.positions.size(); ++v) {
    // `std::max` keeps `largest` when the distance is NaN, so a poisoned run is caught by the
    // check inside `hang`, not by this loop.
    largest = std::max(largest, glm::distance(run.positions[v], scalar.positions[v]));
  }
  EXPECT_LT(largest, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Builds, HangingSheetTest, ::testing::ValuesIn(testing::simd_builds()),
                         testing::build_test_name);

}  // namespace
}  // namespace tavik_cloth
