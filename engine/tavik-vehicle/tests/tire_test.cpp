/*
 * Checks `tire_forces` and `peak_slip` by direct calls: a test takes the sample tire, changes the
 * fields it is about, and compares the returned `TireOutput` with values worked out by hand. The
 * last two arguments of `tire_forces` are sliding speeds and choose the regime. At the tire's
 * stiction speed and above, the slip formula rules; towards zero the output turns into sticking,
 * with `q` as the blend between the two. Tests that want the formula alone therefore pass `kFast`.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tavik_vehicle/testing/sample_car.hpp"
#include "tavik_vehicle/tire.hpp"

namespace {

using tavik_vehicle::PacejkaCurve;
using tavik_vehicle::peak_slip;
using tavik_vehicle::tire_forces;
using tavik_vehicle::TireOutput;
using tavik_vehicle::TireSetup;

TireSetup sample_tire() { return tavik_vehicle::testing::sample_wheel(0.8f, 1.3f, true).tire; }

// Slip speeds far above the stiction speed leave the magic formula alone.
constexpr float kFast = 50.0f;

TEST(TireTest, NoLoadGivesAnAllZeroRecord) {
  // Zero and negative loads must both clear the whole record, `q` and `c` included, although slip
  // and sliding speeds are present; otherwise an unloaded wheel would still stick or rub.
  for (const float fz : {0.0f, -100.0f}) {
    const TireOutput out = tire_forces(sample_tire(), fz, 0.2f, 0.1f, 0.05f, 1.0f, 3.0f, 2.0f);
    EXPECT_EQ(out.fx, 0.0f);
    EXPECT_EQ(out.fy, 0.0f);
    EXPECT_EQ(out.mz, 0.0f);
    EXPECT_EQ(out.mu_max, 0.0f);
    EXPECT_EQ(out.k, 0.0f);
    EXPECT_EQ(out.c, 0.0f);
    EXPECT_EQ(out.q, 0.0f);
  }
}

TEST(TireTest, LoadSensitivityScalesFrictionBetweenLimits) {
  struct Case {
    float reference_load;
    float falloff;
    float fz;
    float scale;
  };
  // The rows fit 1 - falloff * (fz / reference_load - 1), clamped to 0.05 and 2: a load of 2000
  // gives 1 - 0.5 * 1 = 0.5, and a load of 10 with falloff 4 gives 4.96, cut to 2.
  const Case cases[] = {
      {1000, 0.5f, 2000, 0.5f},   // twice the reference load
      {1000, 0.5f, 1000, 1.0f},   // at the reference load
      {1000, 0.5f, 1e6f, 0.05f},  // far above: never below 0.05
      {1000, 4.0f, 10, 2.0f},     // a small load never above 2
      {0, 0.5f, 5000, 1.0f},      // no reference load: no sensitivity
  };
  for (const Case& c : cases) {
    TireSetup tire = sample_tire();
    tire.load_sensitivity = {c.reference_load, c.falloff};
    tire.lateral.peak_mu = 0.8f;
    tire.longitudinal.peak_mu = 1.2f;
    const TireOutput out = tire_forces(tire, c.fz, 0.0f, 0.0f, 0.0f, 1.0f, kFast, 0.0f);
    // `mu_max` follows the larger of the two peak values, here the longitudinal 1.2 and not the
    // lateral 0.8.
    EXPECT_FLOAT_EQ(out.mu_max, 1.2f * c.scale) << "fz " << c.fz << " falloff " << c.falloff;
  }
}

TEST(TireTest, PeakSlipOfTheMagicFormula) {
  EXPECT_EQ(peak_slip({10.0f, 0.0f, 0.97f, 1.0f}), 1.0f);  // C = 0
  EXPECT_EQ(peak_slip({0.0f, 1.9f, 0.97f, 1.0f}), 1.0f);   // B = 0
  // At the peak slip the formula reaches its maximum, the full friction.
  for (const PacejkaCurve curve : {PacejkaCurve{10.0f, 1.9f, 0.97f, 1.0f}, PacejkaCurve{12.0f, 1.65f, -0.5f, 1.0f},
                                   PacejkaCurve{8.0f, 1.3f, 0.0f, 1.0f}}) {
    TireSetup tire = sample_tire();
    tire.longitudinal = curve;
    // With no load sensitivity and a peak friction of 1, the greatest possible force is the load
    // itself, 4000.
    tire.load_sensitivity = {};
    // For E = 0 the peak has a closed form, tan(pi / (2C)) / B: B 8 and C 1.3 give about 0.33.
    const float kappa = peak_slip(curve);
    const float fz = 4000.0f;
    const float at_peak = tire_forces(tire, fz, kappa, 0.0f, 0.0f, 1.0f, kFast, 0.0f).fx;
    EXPECT_NEAR(at_peak, fz, fz * 1e-4f) << "B " << curve.b << " C " << curve.c;
    EXPECT_LT(tire_forces(tire, fz, kappa * 0.8f, 0.0f, 0.0f, 1.0f, kFast, 0.0f).fx, at_peak);
    EXPECT_LT(tire_forces(tire, fz, kappa * 1.25f, 0.0f, 0.0f, 1.0f, kFast, 0.0f).fx, at_peak);
  }
}

TEST(TireTest, PureLongitudinalSlipHasNoLateralForceAndCombinedSlipShares) {
  TireSetup tire = sample_tire();
  // Camber would add a lateral force of its own, so it is switched off to let `fy` be exactly
  // zero.
  tire.camber_stiffness = 0.0f;
  const TireOutput pure = tire_forces(tire, 4000.0f, 0.05f, 0.0f, 0.0f, 1.0f, kFast, 0.0f);
  EXPECT_EQ(pure.fy, 0.0f);
  EXPECT_GT(pure.fx, 0.0f);
  const TireOutput combined = tire_forces(tire, 4000.0f, 0.05f, 0.05f, 0.0f, 1.0f, kFast, kFast);
  EXPECT_LT(combined.fx, pure.fx);
  EXPECT_LT(combined.fy, 0.0f);  // opposes the slip angle
  EXPECT_LE(std::hypot(combined.fx, combined.fy), 4000.0f * combined.mu_max * 1.0001f);
}

TEST(TireTest, LowSlipSpeedBlendsIntoSticking) {
  const TireSetup tire = sample_tire();
  const float fz = 3000.0f;
  const TireOutput rest = tire_forces(tire, fz, 0.3f, 0.2f, 0.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(rest.q, 1.0f);
  EXPECT_EQ(rest.fx, 0.0f);
  EXPECT_EQ(rest.fy, 0.0f);
  EXPECT_EQ(rest.k, 0.0f);
  const float mu_long = tire.longitudinal.peak_mu;  // at the reference load the scale is 1
  // `c` is a force per unit of sliding speed: multiplied by the stiction speed it gives the full
  // friction, `mu_long * fz`.
  EXPECT_FLOAT_EQ(rest.c, mu_long * fz / tire.stiction_speed);

  const TireOutput fast = tire_forces(tire, fz, 0.3f, 0.2f, 0.0f, 1.0f, tire.stiction_speed, 0.0f);
  EXPECT_EQ(fast.q, 0.0f);
  EXPECT_EQ(fast.c, 0.0f);
  EXPECT_GT(fast.k, 0.0f);

  // Halfway: friction opposes the sliding direction.
  const TireOutput half = tire_forces(tire, fz, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, tire.stiction_speed * 0.5f);
  // Both slips are zero in this call, so the sign of `fy` can come only from the sliding speed.
  EXPECT_FLOAT_EQ(half.q, 0.5f);
  EXPECT_LT(half.fy, 0.0f);
}

TEST(TireTest, AligningTorqueVanishesFromThePeakSlipAngle) {
  const TireSetup tire = sample_tire();
  const float tan_peak = peak_slip(tire.lateral);
  EXPECT_NE(tire_forces(tire, 3000.0f, 0.0f, tan_peak * 0.5f, 0.0f, 1.0f, 0.0f, kFast).mz, 0.0f);
  for (const float alpha : {tan_peak, -tan_peak, tan_peak * 1.5f}) {
    EXPECT_EQ(tire_forces(tire, 3000.0f, 0.0f, alpha, 0.0f, 1.0f, 0.0f, kFast).mz, 0.0f) << alpha;
  }
}

}  // namespace
