/*
 * Drives the drivetrain on its own through the pair of calls it needs in each sub-step, control()
 * and then step(), and checks gear changes, throttle cuts, the rev limiter, fuel and the
 * differential. Most tests pass no driven wheels, so the engine revs freely and the outcome
 * depends on the inputs and the setup alone. Each test adjusts the sample car first and then
 * builds a drivetrain from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "tavik_vehicle/drivetrain.hpp"
#include "tavik_vehicle/testing/sample_car.hpp"

namespace {

using tavik_vehicle::DifferentialKind;
using tavik_vehicle::DrivenWheel;
using tavik_vehicle::Drivetrain;
using tavik_vehicle::DrivetrainInputs;
using tavik_vehicle::VehicleSetup;

// Ten sub-steps of this length cover the shift time of 0.1 used by several tests.
constexpr float kH = 0.01f;
// Gears are indices with reverse at the bottom, so the first forward gear is 2 and the next one up
// is kFirst + 1.
constexpr std::uint64_t kReverse = 0;
constexpr std::uint64_t kNeutral = 1;
constexpr std::uint64_t kFirst = 2;

Drivetrain make(const VehicleSetup& setup) {
  auto drivetrain = Drivetrain::create(setup);
  EXPECT_TRUE(drivetrain.has_value());
  return std::move(*drivetrain);
}

// One sub-step without driven wheels: the engine turns freely.
void free_step(Drivetrain& drivetrain, const DrivetrainInputs& inputs) {
  drivetrain.control(kH, inputs, 0.0f);
  drivetrain.step(kH, inputs, {});
}

TEST(DrivetrainTest, HoldingShiftUpShiftsOnceAndRequestsDuringAShiftAreIgnored) {
  VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  setup.gearbox.shift_time = 0.1f;
  Drivetrain drivetrain = make(setup);
  // Pressed at 0, released at 5, pressed again during the shift at 6 and held to 40.
  for (int i = 0; i <= 40; ++i) free_step(drivetrain, {.shift_up = i != 5});
  EXPECT_EQ(drivetrain.gear(), kFirst);
  EXPECT_EQ(drivetrain.target_gear(), kFirst);
  EXPECT_FALSE(drivetrain.shifting());

  // A sub-step with the input released, so that the next press counts as a new one.
  free_step(drivetrain, {});
  free_step(drivetrain, {.shift_up = true});
  EXPECT_TRUE(drivetrain.shifting());
  EXPECT_EQ(drivetrain.gear(), kFirst);  // the gear changes when the shift ends
  // Twenty sub-steps last 0.2, twice the shift time, and the input stays held so that a second
  // shift would show up as a higher gear.
  for (int i = 0; i < 20; ++i) free_step(drivetrain, {.shift_up = true});
  EXPECT_EQ(drivetrain.gear(), kFirst + 1);
}

TEST(DrivetrainTest, AutomaticGearboxEngagesFirstGearFromNeutralOnThrottle) {
  VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  setup.gearbox.auto_shift = true;
  // Without a shift time the new gear is in place by the end of the sub-step that requests it.
  setup.gearbox.shift_time = 0.0f;
  Drivetrain drivetrain = make(setup);
  for (int i = 0; i < 10; ++i) free_step(drivetrain, {.throttle = 0.0f});
  EXPECT_EQ(drivetrain.gear(), kNeutral);
  free_step(drivetrain, {.throttle = 0.01f});
  EXPECT_EQ(drivetrain.gear(), kFirst);
}

TEST(DrivetrainTest, AutomaticUpshiftWaitsForTheClutchAndNeverLeavesReverse) {
  VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  setup.gearbox.auto_shift = true;
  setup.gearbox.shift_time = 0.0f;
  // Engaging takes about 100 sub-steps, long enough for the free engine to pass the upshift speed
  // while the clutch is still slipping.
  setup.clutch.engage_time = 1.0f;
  Drivetrain drivetrain = make(setup);
  bool revved_while_engaging = false;
  for (int i = 0; i < 200 && drivetrain.gear() <= kFirst; ++i) {
    // Read before control(), because that call decides on the shift from the values the previous
    // sub-step left behind.
    const float engagement = drivetrain.clutch_engagement();
    const float rpm = drivetrain.rpm();
    drivetrain.control(kH, {.throttle = 1.0f}, 0.0f);
    // The gear is checked between control() and step(), so the values above are those that led to
    // the shift.
    if (drivetrain.gear() > kFirst) {
      EXPECT_GT(engagement, 0.9f);
      EXPECT_GT(rpm, setup.gearbox.auto_upshift_rpm);
    } else if (drivetrain.gear() == kFirst && rpm > setup.gearbox.auto_upshift_rpm) {
      revved_while_engaging = true;
    }
    drivetrain.step(kH, {.throttle = 1.0f}, {});
  }
  // Proves that the loop really met high revs with the clutch not yet ready; without this the test
  // could pass while never reaching the case it is about.
  EXPECT_TRUE(revved_while_engaging);
  EXPECT_EQ(drivetrain.gear(), kFirst + 1);

  Drivetrain reverse = make(setup);
  free_step(reverse, {.shift_down = true});
  ASSERT_EQ(reverse.gear(), kReverse);
  for (int i = 0; i < 200; ++i) free_step(reverse, {.throttle = 1.0f});
  // Clutch and engine speed both satisfy the upshift conditions here, so staying in reverse is due
  // to the gear itself.
  EXPECT_GT(reverse.clutch_engagement(), 0.9f);
  EXPECT_GT(reverse.rpm(), setup.gearbox.auto_upshift_rpm);
  EXPECT_EQ(reverse.gear(), kReverse);
}

TEST(DrivetrainTest, UpshiftsCutTheThrottleAndDownshiftsBlipIt) {
  VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  setup.gearbox.shift_time = 0.1f;
  const float idle_limit = setup.engine.idle_throttle_limit;
  Drivetrain drivetrain = make(setup);
  // Fifteen sub-steps outlast the shift time of 0.1, so first gear is engaged before the release
  // that follows.
  for (int i = 0; i < 15; ++i) free_step(drivetrain, {.shift_up = true});
  free_step(drivetrain, {});
  ASSERT_EQ(drivetrain.gear(), kFirst);

  free_step(drivetrain, {.throttle = 1.0f, .shift_up = true});
  ASSERT_TRUE(drivetrain.shifting());
  // The driver asks for full throttle, so a value this low can only come from the cut.
  EXPECT_LE(drivetrain.effective_throttle(), idle_limit);
  for (int i = 0; i < 15; ++i) free_step(drivetrain, {.throttle = 1.0f});
  ASSERT_EQ(drivetrain.gear(), kFirst + 1);
  // One more sub-step after the gear change, so the throttle is read with the shift fully over.
  free_step(drivetrain, {.throttle = 1.0f});
  EXPECT_EQ(drivetrain.effective_throttle(), 1.0f);
  for (int i = 0; i < 100; ++i) free_step(drivetrain, {});  // back towards idle

  // Down to first: the engine is far below what the wheels need in first, so
  // it is blipped although the driver is off the throttle; with the wheels at
  // rest nothing is needed and only the idle control acts.
  for (const float wheel_spin : {50.0f, 0.0f}) {
    // Each wheel speed starts from a copy, so both cases see the same engine speed and gear.
    Drivetrain copy = drivetrain;
    DrivenWheel wheels[2] = {{wheel_spin, 1.2f, 0.0f, 0.5f, 0.0f}, {wheel_spin, 1.2f, 0.0f, 0.5f, 0.0f}};
    copy.control(kH, {.shift_down = true}, 0.0f);
    ASSERT_TRUE(copy.shifting());
    ASSERT_EQ(copy.target_gear(), kFirst);
    // The wheel spins reach the drivetrain only through this call, so the blip can be checked only
    // after it.
    copy.step(kH, {}, wheels);
    if (wheel_spin > 0.0f) {
      EXPECT_EQ(copy.effective_throttle(), 1.0f);
    } else {
      EXPECT_LE(copy.effective_throttle(), idle_limit);
    }
  }
}

TEST(DrivetrainTest, LimiterCutsThrottleUntilRpmFallsBelowTheHysteresis) {
  const VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  // The limiter switches on at this speed and off below the lower one. With, say, 7000 and a
  // hysteresis of 200, a reading of 6900 keeps whatever state it had.
  const float on = setup.engine.limiter_rpm;
  const float off = on - setup.engine.limiter_hysteresis_rpm;
  Drivetrain drivetrain = make(setup);
  bool was_active = false;
  int held_on_in_band = 0;
  int held_off_in_band = 0;
  for (int i = 0; i < 400; ++i) {
    // Taken before the sub-step, because the limiter judges the speed the engine had when the
    // sub-step began.
    const float rpm = drivetrain.rpm();
    free_step(drivetrain, {.throttle = 1.0f});
    if (rpm >= on) {
      EXPECT_TRUE(drivetrain.limiter_active()) << rpm;
    } else if (rpm < off) {
      EXPECT_FALSE(drivetrain.limiter_active()) << rpm;
    } else {
      EXPECT_EQ(drivetrain.limiter_active(), was_active) << rpm;
      (was_active ? held_on_in_band : held_off_in_band) += 1;
    }
    // Holds in both directions: full throttle is requested throughout, so zero throttle must mean
    // the limiter and nothing else.
    EXPECT_EQ(drivetrain.effective_throttle() == 0.0f, drivetrain.limiter_active()) << rpm;
    was_active = drivetrain.limiter_active();
  }
  // The band between the two speeds has to be crossed both falling, with the limiter on, and
  // rising, with it off; otherwise the hysteresis would go untested.
  EXPECT_GT(held_on_in_band, 0);
  EXPECT_GT(held_off_in_band, 0);
}

TEST(DrivetrainTest, DryTankStopsTheEngineAndAnEmptyOneNeverStarts) {
  VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  // At a litre per second each sub-step burns about 0.01, so this lasts roughly five sub-steps.
  // The limit of 100 keeps the loop finite if the fuel never runs out.
  setup.fuel.level = 0.05f;
  setup.fuel.idle_draw = 3600.0f;  // a litre per second
  Drivetrain drivetrain = make(setup);
  ASSERT_TRUE(drivetrain.running());
  int steps = 0;
  while (drivetrain.fuel_level() > 0.0f && steps < 100) {
    EXPECT_TRUE(drivetrain.running());
    free_step(drivetrain, {.ignition = true});
    ++steps;
  }
  EXPECT_LT(steps, 100);
  EXPECT_FALSE(drivetrain.running());  // in the sub-step that emptied the tank
  // Ignition stays on to show that it cannot restart an engine without fuel.
  for (int i = 0; i < 100; ++i) free_step(drivetrain, {.ignition = true});
  EXPECT_FALSE(drivetrain.running());
  EXPECT_EQ(drivetrain.fuel_flow(), 0.0f);

  setup.fuel.level = 0.0f;
  Drivetrain empty = make(setup);
  EXPECT_FALSE(empty.running());
  for (int i = 0; i < 100; ++i) {
    free_step(empty, {.ignition = true});
    ASSERT_FALSE(empty.running()) << i;
  }
}

TEST(DrivetrainTest, DifferentialLocksTheTwoDrivenWheelsWithinItsLimit) {
  struct Case {
    DifferentialKind kind;
    float preload;
    // Divided by the sub-step of 0.01 these become torques: 0.5 is 50 N·m and 3 is 300 N·m on each
    // wheel.
    float impulse;  // opposite tyre impulses on the two wheels, N·m·s
    bool equal_spins;
    // Holding the wheels together takes the full torque on both sides, 2 * 300 = 600. A clutch
    // type limited to 100 passes 100 each way, 200 in all, and an open one passes none.
    float torque_difference;  // right minus left drive torque
  };
  const Case cases[] = {
      {DifferentialKind::Clutch, 100.0f, 0.5f, true, 100.0f},   // needs 50 N·m each way: held
      {DifferentialKind::Clutch, 100.0f, 3.0f, false, 200.0f},  // needs 300: slips at the preload
      {DifferentialKind::Lsd, 100.0f, 3.0f, true, 600.0f},     {DifferentialKind::Spool, 0.0f, 3.0f, true, 600.0f},
      {DifferentialKind::Open, 100.0f, 3.0f, false, 0.0f},
  };
  for (const Case& c : cases) {
    VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
    setup.gearbox.shift_time = 0.0f;
    // Shorter than one sub-step, so a single control() call both selects first gear and closes the
    // clutch completely.
    setup.clutch.engage_time = 0.001f;
    // Large enough for the clutch not to slip, which leaves the differential as the only thing
    // that can separate the wheels.
    setup.clutch.torque_capacity = 1e5f;
    setup.differential = {c.kind, c.preload, 0.0f, 0.0f};
    Drivetrain drivetrain = make(setup);
    drivetrain.control(kH, {.shift_up = true}, 0.0f);
    ASSERT_EQ(drivetrain.gear(), kFirst);
    ASSERT_EQ(drivetrain.clutch_engagement(), 1.0f);
    // Equal spins and opposite impulses mean that any difference in spin afterwards comes from the
    // tyres and the differential.
    DrivenWheel wheels[2] = {{10.0f, 1.2f, c.impulse, 0.5f, 0.0f}, {10.0f, 1.2f, -c.impulse, 0.5f, 0.0f}};
    drivetrain.step(kH, {}, wheels);
    const auto kind = static_cast<int>(c.kind);
    EXPECT_EQ(drivetrain.clutch_slip(), 0.0f) << kind;  // the clutch held
    if (c.equal_spins) {
      EXPECT_NEAR(wheels[0].spin, wheels[1].spin, 1e-4f) << kind;
    } else {
      // For the slipping clutch, 200 N·m remain on each side: 200 * 0.01 / 1.2 is 1.67 per wheel,
      // or 3.33 apart. The open differential ends 5 apart.
      EXPECT_GT(wheels[0].spin - wheels[1].spin, 1.0f) << kind;
    }
    // Positive because the second wheel is the one being slowed, so the torque moves towards it.
    EXPECT_NEAR(wheels[1].drive_torque - wheels[0].drive_torque, c.torque_difference, 0.05f) << kind;
  }
}

}  // namespace
