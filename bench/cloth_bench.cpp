// The cloth kernels on a 256 x 256 sheet, each build as a ratio to the scalar
// reference without fused multiply-adds (the baseline of the same kernel), and
// ClothSolver::step with 20 substeps and self-contacts on, per build against
// the step on the scalar kernels. Builds this processor cannot run are skipped.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavik_cloth/cloth_simd.hpp"
#include "tavik_cloth/solver.hpp"

namespace {

using tavik_cloth::cloth_simd::KernelBuild;
namespace simd = tavik_cloth::cloth_simd;

constexpr std::int32_t kSide = 256;
constexpr std::int32_t kVertices = kSide * kSide;

// Row-major index of a vertex: column 3 of row 2 is 2 * 256 + 3 = 515. Nothing is range-checked,
// so callers keep both arguments below kSide.
std::int32_t at(std::int32_t column, std::int32_t row) { return row * kSide + column; }

// The arrays of every kernel over one sheet, with batches coloured by parity.
struct SheetArrays {
  // Positions are split into one array per axis, while velocity is interleaved as three floats per
  // vertex.
  std::vector<float> x, y, z, px, py, pz, w, velocity;
  // Batch i of the edges spans distance_offsets[i] up to distance_offsets[i + 1], so the offsets
  // hold one entry more than there are batches. The bending offsets work the same way.
  std::vector<std::int32_t> a, b, distance_offsets;
  std::vector<float> wa, wb, rest, lambda;
  std::vector<std::int32_t> bend_index[4], bend_offsets;
  std::vector<float> bend_w[4], bend_k[4], bend_rest, bend_lambda;
  std::vector<std::int32_t> tethered, anchors;
  std::vector<float> tether_rest;
  std::vector<std::uint8_t> shape, flags;
  std::vector<float> p0, p1, radius, axis, length, ortho, points, normals;
  std::vector<std::uint8_t> contact_type;
  std::vector<std::int32_t> cv[4], entries, offsets;
  std::vector<float> cd[6], sx, sy, sz;

  // The positions and weights are filled first because the constraint arrays below copy from them.
  SheetArrays() {
    for (std::int32_t r = 0; r < kSide; ++r) {
      for (std::int32_t c = 0; c < kSide; ++c) {
        x.push_back(static_cast<float>(c) * 0.01f);
        // A small uneven height from 0 to 0.004 keeps the sheet from being exactly flat: column 1
        // of row 0 gives 7 % 5 = 2, hence 0.002.
        y.push_back(0.001f * static_cast<float>((c * 7 + r * 3) % 5));
        z.push_back(static_cast<float>(r) * 0.01f);
        // Weight 0 pins row 0; the other vertices are free.
        w.push_back(r == 0 ? 0.0f : 1.0f);
      }
    }
    px = x, py = y, pz = z;
    for (float& v : py) v += 0.002f;
    velocity.assign(3 * kVertices, 0.1f);
    // Edges: horizontal even, horizontal odd, vertical even, vertical odd rows.
    distance_offsets.push_back(0);
    // No two edges of one colour share a vertex, so a batch can be solved several edges at a time
    // without one overwriting another's result. The batches hold 32,768, 32,512, 32,768 and 32,512
    // edges, which makes the offsets 0, 32768, 65280, 98048 and 130560.
    for (int colour = 0; colour < 4; ++colour) {
      for (std::int32_t r = 0; r < kSide; ++r) {
        for (std::int32_t c = 0; c < kSide; ++c) {
          const bool horizontal = colour < 2;
          const std::int32_t parity = horizontal ? c : r;
          // Drops edges of the other parity and those that would leave the sheet. Column 255 is
          // odd and has no right neighbour, which is why the odd batches are smaller.
          if (parity % 2 != colour % 2 || (horizontal ? c + 1 >= kSide : r + 1 >= kSide)) continue;
          a.push_back(at(c, r));
          b.push_back(horizontal ? at(c + 1, r) : at(c, r + 1));
        }
      }
      distance_offsets.push_back(static_cast<std::int32_t>(a.size()));
    }
    for (std::size_t e = 0; e < a.size(); ++e) {
      // The end weights are copied per edge, so a change to w after this point would not reach
      // them. The rest length equals the grid spacing of 0.01.
      wa.push_back(w[a[e]]), wb.push_back(w[b[e]]), rest.push_back(0.01f), lambda.push_back(0.0f);
    }
    // Quads (c, r), (c + 1, r), (c, r + 1), (c + 1, r + 1), coloured by the parity of c and r.
    bend_offsets.push_back(0);
    // The colour's low bit picks the starting column and its high bit the starting row. Steps of
    // two then keep quads of one colour from sharing a corner. The batches hold 16,384, 16,256,
    // 16,256 and 16,129 quads, together 255 * 255 = 65,025.
    for (int colour = 0; colour < 4; ++colour) {
      for (std::int32_t r = colour / 2; r + 1 < kSide; r += 2) {
        for (std::int32_t c = colour % 2; c + 1 < kSide; c += 2) {
          // The first two indices are one diagonal and the last two the other, matching the signs
          // in k. The coefficients sum to zero, and for a flat grid quad the weighted corners
          // cancel too, which agrees with the rest value of 0.
          const std::int32_t v[4] = {at(c, r), at(c + 1, r + 1), at(c + 1, r), at(c, r + 1)};
          const float k[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
          for (int m = 0; m < 4; ++m) {
            bend_index[m].push_back(v[m]), bend_w[m].push_back(w[v[m]]), bend_k[m].push_back(k[m]);
          }
          bend_rest.push_back(0.0f), bend_lambda.push_back(0.0f);
        }
      }
      bend_offsets.push_back(static_cast<std::int32_t>(bend_rest.size()));
    }
    // Two tethers per free vertex, to the two ends of the pinned row.
    for (std::int32_t v = kSide; v < kVertices; ++v) tethered.push_back(v);
    const std::size_t t = tethered.size();
    // The anchors lie in two blocks of t = 65,280 entries, one per tether slot. Vertex 256 is
    // entry 0, so its anchors are anchors[0] = 0 and anchors[65280] = 255.
    anchors.resize(2 * t), tether_rest.resize(2 * t);
    for (std::size_t e = 0; e < t; ++e) {
      anchors[e] = 0, anchors[t + e] = kSide - 1;
      // The rest lengths are constants, not measured distances. Column 0 of row 100 lies about 1.0
      // from its first anchor against a rest length of 0.5, so much of the sheet starts with
      // overstretched tethers.
      tether_rest[e] = 0.5f, tether_rest[t + e] = 0.6f;
    }
    // One capsule under the sheet and one plane.
    shape = {0, 1};
    // Each shape takes three consecutive floats here. The capsule's axis is at y = -0.05, but its
    // radius of 0.08 reaches y = 0.03, so vertices at height 0 within about 0.06 of z = 1 start
    // inside it.
    p0 = {0.0f, -0.05f, 1.0f, 0.0f, -0.1f, 0.0f};
    p1 = {2.56f, -0.05f, 1.0f, 0.0f, -0.1f, 0.0f};
    radius = {0.08f, 0.0f};
    axis = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    length = {2.56f, 0.0f};
    ortho = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    // There is one flag for each pair of shape and vertex, and three floats per pair for points
    // and normals, hence the factors 2 and 6.
    flags.assign(2 * kVertices, 0);
    points.assign(6 * kVertices, 0.0f);
    normals.assign(6 * kVertices, 0.0f);
    // Every third vertex gets a ready-made contact with an upward normal, so the kernels that
    // consume contacts have work without detection having run first.
    for (std::int32_t v = 0; v < kVertices; v += 3) flags[v] = 1, normals[3 * v + 1] = 1.0f;
    // A vertex-vertex contact between each even column and its right neighbour.
    std::vector<std::vector<std::int32_t>> lists(kVertices);
    // The row length is even, so v + 1 is always in the same row as v. This makes 32,768 contacts.
    for (std::int32_t v = 0; v < kVertices; v += 2) {
      const auto k = static_cast<std::int32_t>(contact_type.size());
      contact_type.push_back(0);
      // Only slots 0 and 1 differ; the other two repeat v so that they still hold valid indices.
      for (int m = 0; m < 4; ++m) cv[m].push_back(m == 1 ? v + 1 : v);
      const float data[6] = {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.02f};
      for (int m = 0; m < 6; ++m) cd[m].push_back(data[m]);
      // The contact is listed under both of its vertices, which gives every vertex exactly one
      // entry.
      lists[v].push_back(k), lists[v + 1].push_back(k);
    }
    offsets.push_back(0);
    // Flattens the lists: the contacts of vertex v are entries[offsets[v]] up to, but not
    // including, entries[offsets[v + 1]]. Here entries runs 0, 0, 1, 1, 2, 2 and offsets 0, 1, 2,
    // up to 65536.
    for (const auto& list : lists) {
      entries.insert(entries.end(), list.begin(), list.end());
      offsets.push_back(static_cast<std::int32_t>(entries.size()));
    }
    sx = x, sy = y, sz = z;
  }

  // The view holds raw pointers into the vectors and owns nothing, so it is built afresh for each
  // kernel call and must not outlive the arrays.
  simd::ClothVertexArrays vertices() {
    return {x.data(), y.data(), z.data(), px.data(), py.data(), pz.data(), w.data(), kVertices};
  }
  simd::ClothColliderShapes shapes() const {
    return {shape.data(), p0.data(), p1.data(), radius.data(), axis.data(), length.data(), ortho.data()};
  }
  // The trailing 2 is the shape count and has to agree with the sizes given to flags, points and
  // normals.
  simd::ClothColliderContacts contacts() { return {flags.data(), points.data(), normals.data(), 2}; }
};

// Positions drift under repeated projections; every iteration starts from the same sheet.
void run_kernel(benchmark::State& state, KernelBuild build, const std::function<void(SheetArrays&)>& kernel) {
  // This test has to precede force_build and any kernel call, since running instructions the
  // processor lacks would crash the whole benchmark program.
  if (!simd::can_run(build)) {
    state.SkipWithError("this processor cannot run the build");
    return;
  }
  // The kernel calls take no build argument, so this setting alone decides which code is measured.
  simd::testing::force_build(build);
  const SheetArrays initial;
  SheetArrays arrays = initial;
  for (auto _ : state) {
    // Pausing keeps the copying of 393,216 floats out of the measured time.
    state.PauseTiming();
    arrays.x = initial.x, arrays.y = initial.y, arrays.z = initial.z, arrays.velocity = initial.velocity;
    state.ResumeTiming();
    kernel(arrays);
    // Makes the compiler treat the kernel's writes to memory as observed, so they cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  // Items are vertices for every kernel, even those that loop over edges or quads. Rates therefore
  // compare builds of one kernel, not one kernel with another.
  state.SetItemsProcessed(state.iterations() * kVertices);
}

// Each entry adapts a kernel to one common signature. The table has to stay above kRegistered,
// which reads it during static initialization, because objects in one source file are initialized
// in order of definition.
const std::pair<const char*, std::function<void(SheetArrays&)>> kKernels[] = {
    {"predict_positions",
     [](SheetArrays& s) {
       const float g[3] = {0.0f, -9.81f, 0.0f};
       simd::predict_positions(s.vertices(), s.velocity.data(), g, 1.0f / 480.0f);
     }},
    {"detect_collider_contacts",
     [](SheetArrays& s) {
       benchmark::DoNotOptimize(simd::detect_collider_contacts(s.vertices(), s.shapes(), s.contacts()));
     }},
    {"solve_distance_constraints",
     [](SheetArrays& s) {
       // The 4 is the number of colour batches, matching the five offsets.
       simd::solve_distance_constraints(s.vertices(),
                                        {s.a.data(), s.b.data(), s.wa.data(), s.wb.data(), s.rest.data(),
                                         s.lambda.data(), s.distance_offsets.data(), 4},
                                        1e-4f, 0.01f);
     }},
    {"solve_bending_constraints",
     [](SheetArrays& s) {
       simd::solve_bending_constraints(
           s.vertices(),
           {s.bend_index[0].data(), s.bend_index[1].data(), s.bend_index[2].data(), s.bend_index[3].data(),
            s.bend_w[0].data(), s.bend_w[1].data(), s.bend_w[2].data(), s.bend_w[3].data(), s.bend_k[0].data(),
            s.bend_k[1].data(), s.bend_k[2].data(), s.bend_k[3].data(), s.bend_rest.data(), s.bend_lambda.data(),
            s.bend_offsets.data(), 4},
           1e-3f, 0.1f);
     }},
    {"solve_tethers",
     [](SheetArrays& s) {
       // The count is of tethered vertices and the 2 is tethers per vertex, so the anchor and rest
       // arrays must hold their product.
       simd::solve_tethers(
           s.vertices(),
           {s.tethered.data(), s.anchors.data(), s.tether_rest.data(), static_cast<std::int32_t>(s.tethered.size()), 2},
           1.05f, 0.5f, 0.03f);
     }},
    {"project_collider_contacts",
     [](SheetArrays& s) { simd::project_collider_contacts(s.vertices(), s.shapes(), s.contacts()); }},
    {"solve_self_contacts",
     [](SheetArrays& s) {
       simd::solve_self_contacts(s.vertices(), {s.sx.data(), s.sy.data(), s.sz.data()},
                                 {s.contact_type.data(), s.cv[0].data(), s.cv[1].data(), s.cv[2].data(), s.cv[3].data(),
                                  s.cd[0].data(), s.cd[1].data(), s.cd[2].data(), s.cd[3].data(), s.cd[4].data(),
                                  s.cd[5].data(), s.entries.data(), s.offsets.data()},
                                 1.0f, 1.0f);
     }},
    {"update_velocities",
     [](SheetArrays& s) { simd::update_velocities(s.vertices(), s.velocity.data(), s.contacts(), 480.0f, 0.2f); }},
};

// All builds are registered whatever the processor; those it cannot run are skipped when their
// benchmark starts.
constexpr KernelBuild kBuilds[] = {
    KernelBuild::reference, KernelBuild::reference_fused, KernelBuild::sse2, KernelBuild::sse4, KernelBuild::avx,
    KernelBuild::avx2,      KernelBuild::avx512};

std::string label(KernelBuild build) {
  const std::string name(simd::build_name(build));
  return build == KernelBuild::reference ? name + " (baseline)" : name;
}

// A 256 x 256 sheet pinned along one edge, falling onto itself over a capsule.
void step_solver(benchmark::State& state, KernelBuild build) {
  if (!simd::can_run(build)) {
    state.SkipWithError("this processor cannot run the build");
    return;
  }
  simd::testing::force_build(build);
  std::vector<glm::vec3> positions;
  std::vector<tavik_cloth::ClothTriangle> triangles;
  for (std::int32_t r = 0; r < kSide; ++r) {
    // Rows form the outer loop so that each position's index equals at(c, r), which the triangles
    // and weights below rely on.
    for (std::int32_t c = 0; c < kSide; ++c) positions.push_back({c * 0.01f, 0.0f, r * 0.01f});
  }
  for (std::int32_t r = 0; r + 1 < kSide; ++r) {
    for (std::int32_t c = 0; c + 1 < kSide; ++c) {
      const auto v = [](std::int32_t cc, std::int32_t rr) { return static_cast<std::size_t>(at(cc, rr)); };
      // Each quad is split along the diagonal from (c, r) to (c + 1, r + 1), giving 2 * 255 * 255
      // = 130,050 triangles.
      triangles.push_back({v(c, r), v(c + 1, r), v(c + 1, r + 1)});
      triangles.push_back({v(c, r), v(c + 1, r + 1), v(c, r + 1)});
    }
  }
  std::vector<float> weights(positions.size(), 1.0f);
  // The first 256 indices are row 0, the pinned edge.
  for (std::int32_t c = 0; c < kSide; ++c) weights[c] = 0.0f;
  tavik_cloth::ClothSolverSettings settings;
  settings.substeps = 20;
  settings.use_self_collision = true;
  // Distance and margin together make 0.006, below the 0.01 vertex spacing, so neighbours at rest
  // are not close enough to collide.
  settings.self_collision_distance = 0.004f;
  settings.self_collision_margin = 0.002f;
  auto solver = tavik_cloth::ClothSolver::create(positions, triangles, weights, settings);
  // The result is tested before use because create can refuse its input.
  if (!solver) {
    state.SkipWithError("the sheet was refused");
    return;
  }
  // The capsule's top is at y = -0.1, so the sheet starts clear of it and has to fall before
  // touching.
  solver->capsules = {{{0.0f, -0.3f, 1.2f}, {2.56f, -0.3f, 1.2f}, 0.2f}};
  for (int k = 0; k < 30; ++k) solver->step(1.0f / 60.0f);  // let it fold before measuring
  // The solver is not reset between iterations, so each one measures the next 1/60 s of the same
  // motion, beginning after the half second simulated above.
  for (auto _ : state) {
    solver->step(1.0f / 60.0f);
    benchmark::DoNotOptimize(solver->positions.data());
  }
}

// The initializer runs before main and registers eight kernels under seven builds, then seven
// solver benchmarks. The constant exists only to trigger it.
const int kRegistered = [] {
  for (const auto& [name, kernel] : kKernels) {
    for (KernelBuild build : kBuilds) {
      // The lambda takes its own copies of the build and kernel because it runs long after this
      // loop has ended.
      benchmark::RegisterBenchmark(
          (std::string("ClothKernel/") + name + "/" + label(build)).c_str(),
          [build, kernel = kernel](benchmark::State& state) { run_kernel(state, build, kernel); });
    }
  }
  for (KernelBuild build : kBuilds) {
    benchmark::RegisterBenchmark(("ClothSolverStep/substeps:20/self-contact/" + label(build)).c_str(),
                                 [build](benchmark::State& state) { step_solver(state, build); })
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
