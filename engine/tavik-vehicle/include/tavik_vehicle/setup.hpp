#pragma once
// The description of a car, field for field the world's car physics component:
// four wheels (suspension, tyre, mount point, brake, drive share, steering),
// engine, gearbox, clutch, differential, fuel tank and aerodynamics. Units are
// SI unless a field says otherwise; the chassis frame has +Y up and +Z forward.
//
// Setups come from world assets, so `validate_setup` refuses a setup whose
// limits cannot bound anything (a negative or NaN range) or whose sub-step
// count is beyond `kMaxSubsteps` with an error naming the field;
// `Vehicle::create` and `Drivetrain::create` call it.
//
// Plain values: copy and share them freely between threads.

#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik_vehicle {

struct CurveSample {
  float x = 0.0f;
  float y = 0.0f;
};

// A piecewise-linear function of x. The samples are sorted at construction,
// ascending and stable under the IEEE 754 total order of x (-0 before +0, NaNs
// by their sign beyond the infinities).
class Curve {
 public:
  Curve() = default;
  explicit Curve(std::vector<CurveSample> samples);

  // 0 for an empty curve; the first y at or below the first x, the last y at or
  // above the last x; linear in between (the later y when the two x are closer
  // than 2^-23). An x that compares with nothing (NaN) gives NaN.
  float sample(float x) const;

  // The number of leading samples whose x is less than or equal to `x` (for
  // sorted samples); NaN gives 0. Probes depend only on the sample count.
  static std::size_t segment_search(std::span<const CurveSample> samples, float x);

  std::span<const CurveSample> samples() const { return samples_; }

 private:
  std::vector<CurveSample> samples_;
};

// Sorts in place, stable, ascending by x in the IEEE 754 total order.
void sort_by_total_order(std::span<CurveSample> samples);

struct SuspensionTravel {
  float bump_stop = 0.0f;  // m of compression from rest at which the bump stop starts
  float droop = 0.0f;      // m of extension below rest
};

struct SuspensionSetup {
  Curve bump;     // damper force (N) by compression velocity (m/s)
  Curve rebound;  // damper force (N) by extension velocity (m/s)
  SuspensionTravel travel;
  float rest_length = 0.0f;     // m
  float spring_rate = 0.0f;     // N/m
  float max_force = 0.0f;       // N, upper limit of the suspension force
  float anti_roll_bar = 0.0f;   // N/m, read from the axle's left wheel
  float camber_at_rest = 0.0f;  // degrees
  float camber_gain = 0.0f;     // degrees per centimetre of compression
  float toe = 0.0f;             // degrees
};

// One axis of the magic formula.
struct PacejkaCurve {
  float b = 0.0f;  // stiffness factor
  float c = 0.0f;  // shape factor
  float e = 0.0f;  // curvature factor
  float peak_mu = 0.0f;
};

struct LoadSensitivity {
  float reference_load = 0.0f;  // N; 0 turns load sensitivity off
  float falloff = 0.0f;
};

struct TireSetup {
  PacejkaCurve lateral;
  PacejkaCurve longitudinal;
  LoadSensitivity load_sensitivity;
  float radius = 0.0f;             // m
  float width = 0.0f;              // m
  float inertia = 0.0f;            // kg·m² about the axle
  float relaxation_length = 0.0f;  // m
  float camber_stiffness = 0.0f;   // lateral force per radian of camber, as a fraction of load × friction
  float stiction_speed = 0.0f;     // m/s of slip speed below which the tyre sticks
};

struct WheelSetup {
  SuspensionSetup suspension;
  TireSetup tire;
  glm::vec3 offset{0.0f};     // mount point (top of the travel) in the chassis frame
  float brake_torque = 0.0f;  // N·m at full brake
  float drive_share = 0.0f;   // weight in the drive torque; above 0 the wheel is driven
  bool steered = false;
};

struct EngineSetup {
  Curve torque_curve;    // full-throttle torque (N·m) by engine rpm
  float inertia = 0.0f;  // crank and flywheel, kg·m²
  float idle_rpm = 0.0f;
  float idle_gain = 0.0f;
  float idle_throttle_limit = 0.0f;
  float limiter_rpm = 0.0f;
  float limiter_hysteresis_rpm = 0.0f;
  float friction_static = 0.0f;  // N·m
  float friction_linear = 0.0f;  // N·m per rpm
  float stall_rpm = 0.0f;
  float starter_torque = 0.0f;  // N·m
};

struct GearboxSetup {
  std::vector<float> ratios;  // 0 reverse, 1 neutral, 2 and up the forward gears from first
  float final_drive = 0.0f;
  float shift_time = 0.0f;  // s
  float inertia = 0.0f;     // kg·m², gearbox side
  float efficiency = 0.0f;  // 0 to 1
  float blip_gain = 0.0f;
  bool auto_shift = false;
  float auto_upshift_rpm = 0.0f;
  float auto_downshift_rpm = 0.0f;
};

struct ClutchSetup {
  float torque_capacity = 0.0f;    // N·m fully engaged
  float engage_time = 0.0f;        // s from open to closed
  float auto_engage_speed = 0.0f;  // m/s below which the automatic clutch limits engagement
  float launch_rpm = 0.0f;
  bool automatic = false;  // the clutch follows the throttle at launch
};

enum class DifferentialKind : std::uint32_t { Open = 0, Clutch = 1, Lsd = 2, Spool = 3 };

struct DifferentialSetup {
  DifferentialKind kind = DifferentialKind::Open;
  float preload = 0.0f;     // N·m
  float power_ramp = 0.0f;  // locking torque per N·m of drive torque under drive
  float coast_ramp = 0.0f;  // ... and under overrun
};

struct FuelSetup {
  float capacity = 0.0f;     // litres
  float level = 0.0f;        // litres at start
  float density = 0.0f;      // kg per litre
  float bsfc = 0.0f;         // g/kWh
  float idle_draw = 0.0f;    // litres per hour
  glm::vec3 position{0.0f};  // chassis-frame point of the tank
};

struct AeroSetup {
  float frontal_area = 0.0f;  // m²
  float drag_coefficient = 0.0f;
  float lift_coefficient = 0.0f;           // positive lifts, negative presses down
  float balance = 0.0f;                    // 0 centre of pressure between the rear wheels, 1 between the front wheels
  float centre_of_pressure_height = 0.0f;  // m, chassis y
  float air_density = 0.0f;                // kg/m³
};

struct VehicleSetup {
  std::array<WheelSetup, 4> wheels;  // front left, front right, rear left, rear right
  EngineSetup engine;
  GearboxSetup gearbox;
  DifferentialSetup differential;
  FuelSetup fuel;
  ClutchSetup clutch;
  AeroSetup aero;
  std::uint32_t substeps = 1;       // 0 counts as 1; at most kMaxSubsteps
  float max_steering_angle = 0.0f;  // radians at full steering input
};

// Every sub-step runs the tyres, wheels and drivetrain once; far more than a
// car needs for stability, and few enough that a step stays well under a
// millisecond however the asset was authored.
inline constexpr std::uint32_t kMaxSubsteps = 64;

// A limit of the setup whose range [min, max] is empty or NaN, or a count
// above its bound.
struct VehicleSetupError {
  enum class Kind : std::uint8_t { EmptyRange, CountAboveBound };

  Kind kind = Kind::EmptyRange;
  std::string field;  // e.g. "wheels[2].suspension.max_force"
  float min = 0.0f;
  float max = 0.0f;
  std::uint32_t count = 0;  // CountAboveBound: the count given
  std::uint32_t bound = 0;  // ... and its bound

  // EmptyRange: "<field>: min > max, or either was NaN. min = <min>, max = <max>"
  // CountAboveBound: "<field>: <count> is more than the bound of <bound>"
  std::string message() const;
};

std::expected<void, VehicleSetupError> validate_setup(const VehicleSetup& setup);

}  // namespace tavik_vehicle
