#pragma once
// The drivetrain of a car: engine with starter, idle control and rev limiter,
// manual or automatic clutch, sequential gearbox with manual and automatic
// shifting, the coupling of the driven wheels through the gearbox, a two-wheel
// differential and fuel consumption. The vehicle calls `control` and then
// `step` once per sub-step; single-threaded like its vehicle.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "tavik_vehicle/setup.hpp"

namespace tavik_vehicle {

// Engine speed in rpm per rad/s.
inline constexpr float kRpmPerRadPerSecond = 9.549296f;

// The driver's controls the drivetrain reads. `throttle` is clamped to [0, 1].
struct DrivetrainInputs {
  float throttle = 0.0f;
  float clutch = 0.0f;  // pedal, 1 fully pressed (open)
  bool shift_up = false;
  bool shift_down = false;
  bool ignition = false;
};

// One driven wheel as the drivetrain sees it for a sub-step; `spin` and
// `drive_torque` are updated by `Drivetrain::step`.
struct DrivenWheel {
  float spin = 0.0f;         // rad/s
  float inertia = 0.0f;      // effective rotational inertia, kg·m²
  float tyre_torque = 0.0f;  // the tyre's impulse on the wheel over the sub-step, N·m·s
  float drive_share = 0.0f;
  float drive_torque = 0.0f;  // N·m
};

class Drivetrain {
 public:
  // Refuses a setup `validate_setup` refuses.
  static std::expected<Drivetrain, VehicleSetupError> create(const VehicleSetup& setup);

  // Gearbox and clutch control for one sub-step of length `h`.
  void control(float h, const DrivetrainInputs& inputs, float chassis_speed);

  // Engine, clutch, wheel coupling, differential and fuel for one sub-step.
  // Returns whether there was fuel at the start of the sub-step.
  bool step(float h, const DrivetrainInputs& inputs, std::span<DrivenWheel> wheels);

  // The engine and gearbox inertia seen at each of `driven_count` wheels while
  // the clutch is locked and no shift runs; else 0.
  float reflected_inertia(std::size_t driven_count) const;

  std::uint64_t gear() const { return gear_; }
  std::uint64_t target_gear() const { return target_gear_; }
  bool shifting() const { return shift_timer_ > 0.0f; }
  float engine_speed() const { return engine_speed_; }  // rad/s
  float rpm() const { return engine_speed_ * kRpmPerRadPerSecond; }
  float clutch_engagement() const { return engagement_; }
  float clutch_slip() const { return clutch_slip_; }
  float clutch_torque() const { return clutch_torque_; }
  float net_engine_torque() const { return net_torque_; }
  float effective_throttle() const { return effective_throttle_; }
  float fuel_level() const { return fuel_level_; }  // litres
  float fuel_flow() const { return fuel_flow_; }    // litres per second
  bool running() const { return running_; }
  bool limiter_active() const { return limiter_active_; }

 private:
  Drivetrain(const VehicleSetup& setup);

  float ratio(std::uint64_t gear) const;
  float idle_throttle(float rpm) const;
  float blip_throttle(float mean_wheel_speed) const;
  void couple_wheels(std::span<DrivenWheel> wheels, float inertia, float wheel_torque, float h, float share_sum) const;
  void apply_differential(std::span<DrivenWheel> wheels, float wheel_torque, float h) const;

  EngineSetup engine_;
  GearboxSetup gearbox_;
  ClutchSetup clutch_;
  DifferentialSetup differential_;
  FuelSetup fuel_;

  std::uint64_t gear_ = 1;
  std::uint64_t target_gear_ = 1;
  float engine_speed_ = 0.0f;
  float shift_timer_ = 0.0f;
  float engagement_ = 0.0f;
  float clutch_slip_ = 0.0f;
  float clutch_torque_ = 0.0f;
  float net_torque_ = 0.0f;
  float effective_throttle_ = 0.0f;
  float fuel_level_ = 0.0f;
  float fuel_flow_ = 0.0f;
  bool running_ = false;
  bool limiter_active_ = false;
  bool shift_up_held_ = false;
  bool shift_down_held_ = false;
};

}  // namespace tavik_vehicle
