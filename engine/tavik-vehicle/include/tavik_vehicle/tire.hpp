#pragma once
// The tyre model: one wheel's load and slip turned into contact forces by a
// combined-slip magic formula, a friction-circle limit and a blend into
// regularised Coulomb friction at low slip speeds, plus the derivatives the
// vehicle uses to integrate the wheel's spin semi-implicitly. A pure function.

#include "tavik_vehicle/setup.hpp"

namespace tavik_vehicle {

struct TireOutput {
  float fx = 0.0f;      // N, along the wheel's forward axis
  float fy = 0.0f;      // N, along the wheel's lateral axis
  float mz = 0.0f;      // aligning torque, N·m
  float mu_max = 0.0f;  // the larger of the two scaled peak frictions
  float k = 0.0f;       // longitudinal slip stiffness ∂Fx/∂κ
  float c = 0.0f;       // stiction damping, N per m/s
  float q = 0.0f;       // stiction weight in [0, 1]
};

// The slip at which a magic-formula curve peaks; 1 for a degenerate curve
// (|B| or |C| below 1e-6).
float peak_slip(const PacejkaCurve& curve);

// `fz` load (N), `kappa` slip ratio, `alpha` slip angle and `gamma` camber
// (rad), `grip` the surface's multiplier, `u` longitudinal slip velocity (wheel
// surface minus ground speed, m/s), `w` lateral velocity (m/s). A load at or
// below 0 gives an all-zero record.
TireOutput tire_forces(const TireSetup& setup, float fz, float kappa, float alpha, float gamma, float grip, float u,
                       float w);

}  // namespace tavik_vehicle
