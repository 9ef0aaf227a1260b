/*
 * Builds a complete VehicleSetup in two layers: sample_wheel fills one corner from its position
 * and axle, and sample_car_setup places four of them and sets the engine, driveline, fuel and
 * aerodynamics. Both return fresh values, so a test can alter its own copy freely. The mass stands
 * apart because VehicleSetup has no field for it.
 */
#pragma once
// A plausible rear-driven 1200 kg hatchback for tests, benchmarks and fuzz
// seeds: soft damped suspension, magic-formula tyres, six forward gears.
// +X is the car's left, +Z its front; mount points sit at chassis y 0.

#include "tavik_vehicle/setup.hpp"

namespace tavik_vehicle::testing {

inline constexpr float kSampleCarMass = 1200.0f;  // kg

inline WheelSetup sample_wheel(float x, float z, bool front) {
  WheelSetup wheel;
  wheel.suspension.bump = Curve({{0.0f, 0.0f}, {1.0f, 3000.0f}, {4.0f, 6000.0f}});
  wheel.suspension.rebound = Curve({{0.0f, 0.0f}, {1.0f, 3500.0f}, {4.0f, 7000.0f}});
  wheel.suspension.travel = {0.12f, 0.1f};
  wheel.suspension.rest_length = 0.3f;
  wheel.suspension.spring_rate = 30000.0f;
  wheel.suspension.max_force = 50000.0f;
  wheel.suspension.anti_roll_bar = 5000.0f;
  wheel.suspension.camber_at_rest = -1.0f;
  wheel.suspension.camber_gain = 0.1f;
  wheel.suspension.toe = 0.1f;
  wheel.tire.lateral = {10.0f, 1.3f, 0.97f, 1.0f};
  wheel.tire.longitudinal = {10.0f, 1.9f, 0.97f, 1.05f};
  wheel.tire.load_sensitivity = {3000.0f, 0.1f};
  wheel.tire.radius = 0.32f;
  wheel.tire.width = 0.22f;
  wheel.tire.inertia = 1.2f;
  wheel.tire.relaxation_length = 0.3f;
  wheel.tire.camber_stiffness = 0.1f;
  wheel.tire.stiction_speed = 0.5f;
  wheel.offset = {x, 0.0f, z};
  wheel.brake_torque = 2500.0f;
  // The two rear shares add up to 1, so each rear wheel takes half of the drive torque.
  wheel.drive_share = front ? 0.0f : 0.5f;
  wheel.steered = front;
  return wheel;
}

inline VehicleSetup sample_car_setup() {
  VehicleSetup setup;
  setup.wheels = {sample_wheel(0.8f, 1.3f, true), sample_wheel(-0.8f, 1.3f, true), sample_wheel(0.8f, -1.3f, false),
                  sample_wheel(-0.8f, -1.3f, false)};
  setup.engine.torque_curve = Curve({{0.0f, 150.0f}, {1000.0f, 200.0f}, {4000.0f, 300.0f}, {7000.0f, 250.0f}});
  setup.engine.inertia = 0.2f;
  setup.engine.idle_rpm = 900.0f;
  setup.engine.idle_gain = 2.0f;
  setup.engine.idle_throttle_limit = 0.3f;
  setup.engine.limiter_rpm = 7000.0f;
  // Once tripped at 7000 rpm, the limiter holds until the engine falls below 6800 rpm.
  setup.engine.limiter_hysteresis_rpm = 200.0f;
  setup.engine.friction_static = 10.0f;
  setup.engine.friction_linear = 0.005f;
  setup.engine.stall_rpm = 400.0f;
  setup.engine.starter_torque = 80.0f;
  // Eight entries put sixth gear at index 7. In first, the engine turns 3.5 × 3.7 = 12.95 times
  // per wheel turn.
  setup.gearbox.ratios = {-3.2f, 0.0f, 3.5f, 2.2f, 1.5f, 1.1f, 0.9f, 0.75f};
  setup.gearbox.final_drive = 3.7f;
  setup.gearbox.shift_time = 0.15f;
  setup.gearbox.inertia = 0.05f;
  setup.gearbox.efficiency = 0.9f;
  setup.gearbox.blip_gain = 2.0f;
  // auto_shift keeps its default of false, so these two thresholds matter only once a test
  // switches it on.
  setup.gearbox.auto_upshift_rpm = 6500.0f;
  setup.gearbox.auto_downshift_rpm = 2500.0f;
  // Filled by position, so reordering the fields of ClutchSetup would change what these numbers
  // mean.
  setup.clutch = {400.0f, 0.3f, 2.0f, 2500.0f, false};
  setup.differential = {DifferentialKind::Open, 0.0f, 0.0f, 0.0f};
  setup.fuel = {50.0f, 40.0f, 0.74f, 250.0f, 0.8f, {0.0f, 0.3f, -1.2f}};
  setup.aero = {2.0f, 0.32f, -0.1f, 0.5f, 0.5f, 1.225f};
  setup.substeps = 4;
  setup.max_steering_angle = 0.6f;
  return setup;
}

}  // namespace tavik_vehicle::testing
