#pragma once
// A four-wheeled car simulated as forces on a rigid chassis that another system
// integrates. `Vehicle::step` takes the chassis's motion, one ground contact per
// wheel and the driver's controls, advances suspension, wheels, tyres and
// drivetrain by one time step and returns one force per wheel plus the
// aerodynamic force, each with its point of application in world space.
//
// Single-threaded: the owner steps each vehicle on its update thread. Setups
// come from world assets; `Vehicle::create` refuses an invalid one with an
// error naming the field.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavik_vehicle/drivetrain.hpp"
#include "tavik_vehicle/setup.hpp"
#include "tavik_vehicle/tire.hpp"

namespace tavik_vehicle {

struct ChassisState {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // unit
  glm::vec3 translation{0.0f};
  glm::vec3 centre_of_mass{0.0f};  // world
  glm::vec3 linear_velocity{0.0f};
  glm::vec3 angular_velocity{0.0f};
};

// What the suspension ray of one wheel found.
struct WheelContact {
  glm::vec3 point{0.0f};   // world
  glm::vec3 normal{0.0f};  // world
  float distance = 0.0f;   // along the suspension ray from the mount point, m
  float grip = 1.0f;       // surface grip multiplier
  bool hit = false;
};

// The car controls component's fields.
struct VehicleControls {
  float throttle = 0.0f;  // [0, 1]
  float brake = 0.0f;     // [0, 1]
  float steering = 0.0f;  // [-1, 1]
  float clutch = 0.0f;    // pedal, 1 fully pressed
  bool shift_up = false;
  bool shift_down = false;
  bool ignition = false;
};

struct AppliedForce {
  glm::vec3 force{0.0f};  // world, N
  glm::vec3 point{0.0f};  // world
};

// Wheels 0 to 3, then the aerodynamic force.
using VehicleForces = std::array<AppliedForce, 5>;

struct WheelState {
  float spin = 0.0f;                  // ω, rad/s
  float spin_angle = 0.0f;            // rad
  float steering_angle = 0.0f;        // rad, toe included
  float suspension_length = 0.0f;     // m
  float slip_ratio = 0.0f;            // relaxed κ
  float slip_angle = 0.0f;            // relaxed α, rad
  float suspension_force = 0.0f;      // N along the contact normal, after anti-roll bar and limits
  float compression_velocity = 0.0f;  // m/s
  float drive_torque = 0.0f;          // N·m
  TireOutput tire;                    // of the last sub-step
  glm::vec3 contact_point{0.0f};
  glm::vec3 contact_normal{0.0f};
  glm::vec3 forward{0.0f};
  glm::vec3 lateral{0.0f};
};

struct VehicleTelemetry {
  float speed = 0.0f;  // m/s
  glm::vec3 acceleration{0.0f};
  bool has_previous_velocity = false;
  glm::vec3 previous_velocity{0.0f};
  float body_slip_angle = 0.0f;  // rad
};

class Vehicle {
 public:
  static std::expected<Vehicle, VehicleSetupError> create(VehicleSetup setup);

  // Advances the car by `dt` seconds. A `dt` at or below 0, NaN or infinite
  // returns zero forces and changes nothing; a wheel without contact yields a zero force at the origin.
  VehicleForces step(float dt, const ChassisState& chassis, const std::array<WheelContact, 4>& contacts,
                     const VehicleControls& controls);

  // Fills `out` (reserved by the caller, at least one entry per index) with
  // one record per driven wheel in the order of `driven`; returns the number
  // written. An index outside 0 to 3 is a broken invariant.
  static std::size_t driven_wheel_records(std::span<const std::size_t> driven, const std::array<float, 4>& spins,
                                          const std::array<std::pair<float, float>, 4>& inertia_and_tyre_torque,
                                          const std::array<WheelSetup, 4>& wheels, std::span<DrivenWheel> out);

  const VehicleSetup& setup() const { return setup_; }
  const Drivetrain& drivetrain() const { return drivetrain_; }
  const WheelState& wheel(std::size_t index) const;  // index 0 to 3
  std::span<const std::size_t> driven_wheels() const { return driven_wheels_; }
  const VehicleTelemetry& telemetry() const { return telemetry_; }

 private:
  Vehicle(VehicleSetup setup, Drivetrain drivetrain);

  VehicleSetup setup_;
  std::vector<std::size_t> driven_wheels_;
  Drivetrain drivetrain_;
  std::array<WheelState, 4> wheels_{};
  VehicleTelemetry telemetry_;
};

}  // namespace tavik_vehicle
