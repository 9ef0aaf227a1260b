/*
 * Advances engine, clutch, gearbox and driven wheels by one sub-step in two phases. The control
 * phase settles the gear, the shift timer and the clutch engagement; the step phase reads them,
 * turns throttle and engine speed into a torque, and passes it to the wheels through a clutch that
 * either locks or slips. A running shift, neutral or an open clutch separates the two sides, which
 * then spin independently. The slip left by one sub-step tells reflected_inertia whether the
 * engine's inertia still hangs on the wheels.
 */
#include "tavik_vehicle/drivetrain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavik_foundation/panic.hpp"

namespace tavik_vehicle {
namespace {

constexpr std::uint64_t kNeutral = 1;
constexpr std::uint64_t kFirstGear = 2;

// NaN passes through, like the comparisons it is built from; callers have
// checked that lo <= hi.
float clamp(float value, float lo, float hi) { return value < lo ? lo : (value > hi ? hi : value); }

// Torque through the gearbox: losses reduce driving torque and increase the
// torque needed to be driven back.
float through_gearbox(float torque, float efficiency, float ratio) {
  // With an efficiency of 0.9, 90 N·m of driving torque leaves as 81, while -90 N·m of engine
  // braking becomes -100 at the wheels, before the ratio.
  return (torque >= 0.0f ? torque * efficiency : torque / std::fmax(efficiency, 0.001f)) * ratio;
}

float mean_spin(std::span<const DrivenWheel> wheels) {
  if (wheels.empty()) return 0.0f;
  float sum = 0.0f;
  for (const DrivenWheel& wheel : wheels) sum += wheel.spin;
  return sum / static_cast<float>(wheels.size());
}

}  // namespace

std::expected<Drivetrain, VehicleSetupError> Drivetrain::create(const VehicleSetup& setup) {
  if (auto valid = validate_setup(setup); !valid) return std::unexpected(valid.error());
  return Drivetrain(setup);
}

// The car starts in neutral at idle speed, with the engine running if there is fuel. Members
// initialise in declaration order, so fuel_level_ must stay declared before running_, which reads
// it.
Drivetrain::Drivetrain(const VehicleSetup& setup)
    : engine_(setup.engine),
      gearbox_(setup.gearbox),
      clutch_(setup.clutch),
      differential_(setup.differential),
      fuel_(setup.fuel),
      engine_speed_(setup.engine.idle_rpm / kRpmPerRadPerSecond),
      fuel_level_(clamp(setup.fuel.level, 0.0f, setup.fuel.capacity)),
      running_(fuel_level_ > 0.0f) {}

// A gear beyond the table has ratio 0 and so transmits nothing, like neutral.
float Drivetrain::ratio(std::uint64_t gear) const {
  return gear < gearbox_.ratios.size() ? gearbox_.ratios[gear] : 0.0f;
}

void Drivetrain::control(float h, const DrivetrainInputs& inputs, float chassis_speed) {
  const float throttle = clamp(inputs.throttle, 0.0f, 1.0f);
  const float engine_rpm = rpm();
  if (shift_timer_ > 0.0f) {
    shift_timer_ -= h;
    if (shift_timer_ <= 0.0f) {
      shift_timer_ = 0.0f;
      gear_ = target_gear_;
    }
  } else {
    // top is the highest forward gear; a gearbox without ratios has none.
    const auto top = static_cast<std::int64_t>(gearbox_.ratios.size()) - 1;
    // Signed arithmetic lets top be -1 for an empty gearbox and leaves -1 free to mean no request,
    // since 0 is a real request for reverse.
    const auto g = static_cast<std::int64_t>(gear_);
    std::int64_t request = -1;
    if (inputs.shift_up && !shift_up_held_ && g < top) {
      request = g + 1;
    } else if (inputs.shift_down && !shift_down_held_ && g > 0) {
      request = g - 1;
    } else if (gearbox_.auto_shift && gear_ == kNeutral && throttle > 0.0f) {
      request = static_cast<std::int64_t>(kFirstGear);
    } else if (gearbox_.auto_shift && gear_ > kNeutral && engagement_ > 0.9f) {
      // The engagement test above makes the clutch close again after a shift before engine speed
      // can trigger another one.
      if (engine_rpm > gearbox_.auto_upshift_rpm && g < top) {
        request = g + 1;
      } else if (engine_rpm < gearbox_.auto_downshift_rpm && gear_ > kFirstGear) {
        request = g - 1;
      }
    }
    if (request >= 0) {
      target_gear_ = static_cast<std::uint64_t>(request);
      shift_timer_ = std::fmax(gearbox_.shift_time, 0.0f);
      // A zero shift time never enters the countdown above, so the gear has to change here.
      if (shift_timer_ == 0.0f) gear_ = target_gear_;
    }
  }
  // Recorded even while a shift runs: a button held through it asks for nothing more, and a press
  // begun during it is not queued.
  shift_up_held_ = inputs.shift_up;
  shift_down_held_ = inputs.shift_down;

  float target = 0.0f;
  if (shift_timer_ <= 0.0f && gear_ != kNeutral && running_) {
    target = 1.0f - clamp(inputs.clutch, 0.0f, 1.0f);
    if (clutch_.automatic && chassis_speed < clutch_.auto_engage_speed) {
      // Engagement grows with engine speed above idle, so pulling away does not drag the engine
      // down. With idle at 900 and launch at 2500 rpm, 1700 rpm allows 0.5, or less if the
      // throttle is lower.
      const float launch =
          clamp((engine_rpm - engine_.idle_rpm) / std::fmax(clutch_.launch_rpm - engine_.idle_rpm, 1.0f), 0.0f, 1.0f);
      target = std::fmin(target, std::fmin(throttle, launch));
    }
  }
  // With an engage time of 0.3 s and h of 0.003 s, engagement moves at most 0.01 per call, opening
  // as well as closing.
  const float max_move = h / std::fmax(clutch_.engage_time, 0.001f);
  engagement_ = clamp(engagement_ + clamp(target - engagement_, -max_move, max_move), 0.0f, 1.0f);
}

float Drivetrain::idle_throttle(float engine_rpm) const {
  if (!(engine_.idle_rpm > 0.0f)) return 0.0f;
  // With idle at 900 rpm and a gain of 2, an engine at 810 rpm gets 90 × 2 / 900 = 0.2 throttle,
  // if the limit allows it.
  return clamp((engine_.idle_rpm - engine_rpm) * engine_.idle_gain / engine_.idle_rpm, 0.0f,
               engine_.idle_throttle_limit);
}

// Throttle that brings the engine up to the speed of the lower gear during a
// downshift to a forward gear.
float Drivetrain::blip_throttle(float mean_wheel_speed) const {
  if (!(shift_timer_ > 0.0f) || target_gear_ <= kNeutral || target_gear_ >= gear_) return 0.0f;
  // For a total ratio of 8 and wheels at 50 rad/s the engine needs 400 rad/s; at 350 with a gain
  // of 2 the blip is 50 / 400 × 2 = 0.25.
  const float needed = ratio(target_gear_) * mean_wheel_speed * gearbox_.final_drive;
  if (engine_speed_ >= needed) return 0.0f;
  return clamp((needed - engine_speed_) / std::fmax(needed, 1.0f) * gearbox_.blip_gain, 0.0f, 1.0f);
}

// Solves the wheels and a shared inertia `inertia` driven by `wheel_torque`
// together, each wheel also taking its tyre impulse.
void Drivetrain::couple_wheels(std::span<DrivenWheel> wheels, float inertia, float wheel_torque, float h,
                               float share_sum) const {
  float impulse_over_inertia = 0.0f;
  float inverse_inertia = 0.0f;
  for (const DrivenWheel& wheel : wheels) {
    const float p = wheel.drive_share * wheel_torque * h / share_sum + wheel.tyre_torque;
    const float i = std::fmax(wheel.inertia, 1e-6f);
    impulse_over_inertia += p / i;
    inverse_inertia += 1.0f / i;
  }
  // The shared inertia resists the sum of the wheels' spin changes. Solving for that sum first
  // gives the impulse it takes from each wheel. Two wheels of inertia 1 with impulse 3 each and a
  // shared inertia of 1 give 6 / 3 = 2, so each wheel gains 1 rad/s.
  const float shared = inertia * impulse_over_inertia / (inertia * inverse_inertia + 1.0f);
  for (DrivenWheel& wheel : wheels) {
    const float p = wheel.drive_share * wheel_torque * h / share_sum + wheel.tyre_torque;
    wheel.spin += (p - shared) / std::fmax(wheel.inertia, 1e-6f);
  }
}

void Drivetrain::apply_differential(std::span<DrivenWheel> wheels, float wheel_torque, float h) const {
  if (wheels.size() != 2 || differential_.kind == DifferentialKind::Open) return;
  float limit = std::numeric_limits<float>::infinity();
  if (differential_.kind == DifferentialKind::Clutch) {
    limit = differential_.preload +
            std::abs(wheel_torque) * (wheel_torque >= 0.0f ? differential_.power_ramp : differential_.coast_ramp);
    if (!(limit > 0.0f)) return;
  }
  const float i0 = std::fmax(wheels[0].inertia, 1e-6f);
  const float i1 = std::fmax(wheels[1].inertia, 1e-6f);
  const float d = (1.0f / i0 + 1.0f / i1) * h;
  if (!(d > 0.0f)) return;
  // Dividing by d gives the torque that equalises both spins within this sub-step; the limit caps
  // it. For inertias of 1, h of 0.01 and a difference of 4 rad/s, that is 200 N·m, moving each
  // wheel by 2.
  const float locking = clamp((wheels[0].spin - wheels[1].spin) / d, -limit, limit);
  wheels[0].spin -= h * locking / i0;
  wheels[1].spin += h * locking / i1;
  wheels[0].drive_torque -= locking;
  wheels[1].drive_torque += locking;
}

bool Drivetrain::step(float h, const DrivetrainInputs& inputs, std::span<DrivenWheel> wheels) {
  TAVIK_ASSERT(wheels.size() <= 4, "a car drives at most four wheels, got {}", wheels.size());
  const float throttle = clamp(inputs.throttle, 0.0f, 1.0f);
  const bool shift_running = shift_timer_ > 0.0f;
  const float r = shift_running ? 0.0f : ratio(gear_) * gearbox_.final_drive;
  const float mean_wheel_speed = mean_spin(wheels);
  const float blip = blip_throttle(mean_wheel_speed);
  const float engine_rpm = rpm();

  // Taken before any fuel burns, so the sub-step that empties the tank still returns true and the
  // next one returns false.
  const bool fuel_present = fuel_level_ > 0.0f;
  if (!fuel_present) running_ = false;

  // Between the two thresholds the flag keeps its last value, which stops the limiter from
  // toggling every sub-step.
  if (engine_rpm >= engine_.limiter_rpm) {
    limiter_active_ = true;
  } else if (engine_rpm < engine_.limiter_rpm - engine_.limiter_hysteresis_rpm) {
    limiter_active_ = false;
  }

  const float friction = std::fmax(engine_rpm, 0.0f) * engine_.friction_linear + engine_.friction_static;
  float t = 0.0f;
  bool burns_fuel = false;
  if (running_) {
    // Throttle is cut while an upshift runs.
    const float driver = (!shift_running || target_gear_ <= gear_) ? throttle : 0.0f;
    // The limiter overrides idle control and blip as well as the driver. At zero throttle only
    // friction remains, which makes the torque negative and brakes the car.
    effective_throttle_ = limiter_active_ ? 0.0f : std::fmax(std::fmax(driver, idle_throttle(engine_rpm)), blip);
    t = std::fmax(engine_.torque_curve.sample(engine_rpm), 0.0f) * effective_throttle_ - friction;
    if (engine_rpm < engine_.stall_rpm) {
      running_ = false;
    } else {
      burns_fuel = true;
    }
  } else {
    const float starter = inputs.ignition && fuel_present ? engine_.starter_torque : 0.0f;
    // If this speed lay below stall_rpm, the next sub-step would stall the engine again unless it
    // had sped up enough by then.
    if (starter > 0.0f && engine_rpm > 0.6f * engine_.idle_rpm) {
      running_ = true;
      burns_fuel = true;
    }
    effective_throttle_ = 0.0f;
    t = starter - (engine_speed_ > 0.0f ? friction : 0.0f);
  }

  const float wheels_engine_speed = mean_wheel_speed * ratio(gear_) * gearbox_.final_drive;
  const float capacity = clutch_.torque_capacity * engagement_;
  const float ie = std::fmax(engine_.inertia, 1e-4f);
  if (!wheels.empty() && r != 0.0f && capacity > 0.0f) {
    const float eta = clamp(gearbox_.efficiency, 0.0f, 1.0f);
    const float ig = std::fmax(gearbox_.inertia, 0.0f);
    const auto n = static_cast<float>(wheels.size());
    float share_sum = 0.0f;
    for (const DrivenWheel& wheel : wheels) share_sum += wheel.drive_share;
    // Keeps the divisions by the sum finite; wheels whose shares are all 0 then simply receive no
    // drive torque.
    if (!(share_sum > 0.0f)) share_sum = n;

    // Try the clutch locked: engine, gearbox and wheels turn together.
    float wheel_torque = through_gearbox(t, eta, r);
    DrivenWheel locked[4];
    const std::size_t count = wheels.size();
    std::copy_n(wheels.begin(), count, locked);
    const std::span<DrivenWheel> locked_wheels(locked, count);
    // The engine turns at r times the mean spin, r / n times the sum of the spins, so its inertia
    // reaches the wheels scaled by the square of r / n. The trial runs on copies because a
    // slipping clutch must start again from the untouched wheels.
    couple_wheels(locked_wheels, (ie + ig) * r * r / (n * n), wheel_torque, h, share_sum);
    // The clutch must carry the engine torque less what the engine's own acceleration absorbs.
    // With t of 200, ie of 0.2, h of 0.01 and a gain of 2 rad/s, that is 200 - 40 = 160 N·m; a
    // capacity of 120 would slip.
    const float needed = t - (mean_spin(locked_wheels) * r - engine_speed_) * ie / h;

    const bool is_locked = capacity >= std::abs(needed);
    if (is_locked) {
      clutch_torque_ = needed;
      clutch_slip_ = 0.0f;
      std::copy_n(locked, count, wheels.begin());
    } else {
      const float k = engine_speed_ - wheels_engine_speed >= 0.0f ? capacity : -capacity;
      const float old_engine_speed = engine_speed_;
      engine_speed_ += (t - k) * h / ie;
      clutch_slip_ = old_engine_speed - wheels_engine_speed;
      clutch_torque_ = k;
      wheel_torque = through_gearbox(k, eta, r);
      // Only the gearbox inertia rides on the wheels here, since the slipping engine was
      // integrated on its own above.
      couple_wheels(wheels, ig * r * r / (n * n), wheel_torque, h, share_sum);
    }
    for (DrivenWheel& wheel : wheels) wheel.drive_torque = wheel.drive_share * wheel_torque / share_sum;
    apply_differential(wheels, wheel_torque, h);
    // Read after the differential, because locking wheels of unequal inertia shifts their mean
    // spin.
    if (is_locked) engine_speed_ = r * mean_spin(wheels);
  } else {
    clutch_torque_ = 0.0f;
    engine_speed_ += h * t / ie;
    clutch_slip_ = engine_speed_ - wheels_engine_speed;
    for (DrivenWheel& wheel : wheels) {
      wheel.spin += wheel.tyre_torque / std::fmax(wheel.inertia, 1e-6f);
      wheel.drive_torque = 0.0f;
    }
  }
  net_torque_ = t;

  engine_speed_ = std::fmax(engine_speed_, 0.0f);
  const float power_kw = std::fmax(engine_speed_ * std::fmax(t, 0.0f), 0.0f) / 1000.0f;
  if (fuel_present && burns_fuel) {
    // Power times bsfc is grams per hour; the divisions lead to litres per second. At 50 kW, 250
    // g/kWh and 0.74 kg per litre this is about 0.0047, plus the idle draw.
    fuel_flow_ =
        power_kw * fuel_.bsfc / 3600.0f / 1000.0f / std::fmax(fuel_.density, 0.001f) + fuel_.idle_draw / 3600.0f;
    fuel_level_ = std::fmax(fuel_level_ - h * fuel_flow_, 0.0f);
    if (fuel_level_ <= 0.0f) running_ = false;
  } else {
    fuel_flow_ = 0.0f;
  }
  return fuel_present;
}

float Drivetrain::reflected_inertia(std::size_t driven_count) const {
  if (driven_count == 0 || clutch_slip_ != 0.0f || shift_timer_ > 0.0f) return 0.0f;
  const float r = ratio(gear_) * gearbox_.final_drive;
  const auto n = static_cast<float>(driven_count);
  return (engine_.inertia + gearbox_.inertia) * r * r / (n * n);
}

}  // namespace tavik_vehicle
