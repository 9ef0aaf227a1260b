#pragma once
// The eight kernels of one build, as the dispatch stores them. Each build
// defines its table in a namespace of its own (its object is compiled with that
// build's instruction-set flags); the two scalar references define theirs in
// reference_kernels.cpp.

#include "tavik_cloth/cloth_simd.hpp"

namespace tavik_cloth::cloth_simd {

using PredictPositionsFn = decltype(&predict_positions);
using DetectColliderContactsFn = decltype(&detect_collider_contacts);
using SolveDistanceConstraintsFn = decltype(&solve_distance_constraints);
using SolveBendingConstraintsFn = decltype(&solve_bending_constraints);
using SolveTethersFn = decltype(&solve_tethers);
using ProjectColliderContactsFn = decltype(&project_collider_contacts);
using SolveSelfContactsFn = decltype(&solve_self_contacts);
using UpdateVelocitiesFn = decltype(&update_velocities);

struct KernelTable {
  PredictPositionsFn predict_positions;
  DetectColliderContactsFn detect_collider_contacts;
  SolveDistanceConstraintsFn solve_distance_constraints;
  SolveBendingConstraintsFn solve_bending_constraints;
  SolveTethersFn solve_tethers;
  ProjectColliderContactsFn project_collider_contacts;
  SolveSelfContactsFn solve_self_contacts;
  UpdateVelocitiesFn update_velocities;
};

namespace reference {
extern const KernelTable unfused;
extern const KernelTable fused;
}  // namespace reference
namespace sse2 {
extern const KernelTable table;
}
namespace sse4 {
extern const KernelTable table;
}
namespace avx {
extern const KernelTable table;
}
namespace avx2 {
extern const KernelTable table;
}
namespace avx512 {
extern const KernelTable table;
}

const KernelTable& table_of(KernelBuild build);

}  // namespace tavik_cloth::cloth_simd
