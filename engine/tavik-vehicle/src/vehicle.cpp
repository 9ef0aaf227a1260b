/*
 * Advances a four-wheeled vehicle by one time step and returns five forces: one per wheel, then
 * the aerodynamic force. Suspension loads and wheel frames are worked out once from the chassis
 * state and stay fixed while tyres, drivetrain and wheel spins run through shorter sub-steps.
 * Suspension lengths, spins and slips persist in the wheel states between calls, so each step
 * builds on the one before. Tyre forces are averaged over the sub-steps before they are returned.
 */
#include "tavik_vehicle/vehicle.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_foundation/panic.hpp"

namespace tavik_vehicle {
namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
// Y is up, Z is forward and X is right, so cross(up, forward) points right; the wheel frames rely
// on this.
constexpr glm::vec3 kUp{0.0f, 1.0f, 0.0f};
constexpr glm::vec3 kForward{0.0f, 0.0f, 1.0f};
constexpr glm::vec3 kRight{1.0f, 0.0f, 0.0f};

float vehicle_clamp(float value, float lo, float hi) { return value < lo ? lo : (value > hi ? hi : value); }

// What a step works out once per wheel and then reuses in every sub-step.
struct WheelStepInput {
  bool contact = false;
  float compression = 0.0f;  // m from rest; also for a wheel in the air
  float spring_force = 0.0f;
  float v_long = 0.0f;
  float v_lat = 0.0f;
  // Absolute forward speed, at least 1, so it can divide the slip terms at standstill.
  float v_ref = 1.0f;
  float camber = 0.0f;  // rad
  float grip = 0.0f;
  float brake_torque = 0.0f;
};

// Positive compression and positive velocity both mean the suspension is getting or has got
// shorter. The result can be negative when the spring is extended or rebounding; step() clamps it
// after adding the anti-roll bar.
float spring_and_damper(const SuspensionSetup& suspension, float compression, float compression_velocity) {
  float force = suspension.spring_rate * compression;
  const float bump_stop = suspension.travel.bump_stop;
  if (bump_stop > 0.0f && compression > bump_stop) {
    const float into = compression - bump_stop;
    // The stop is eight times as stiff as the spring and stiffens further up to a factor of 3.
    // With a rate of 30000, a stop at 0.05 and a compression of 0.06, into is 0.01, the factor is
    // 1.2 and the stop adds 2880 to the spring's 1800.
    force += suspension.spring_rate * 8.0f * into * std::fmin(into / bump_stop + 1.0f, 3.0f);
  }
  // Both damper curves are sampled at a positive speed; the sign of the rebound force is applied
  // here.
  force += compression_velocity >= 0.0f ? suspension.bump.sample(compression_velocity)
                                        : -suspension.rebound.sample(-compression_velocity);
  return force;
}

}  // namespace

std::expected<Vehicle, VehicleSetupError> Vehicle::create(VehicleSetup setup) {
  // The drivetrain has to be created first, because setup is moved from when the vehicle is built.
  // If it fails, its error is passed on and no vehicle exists.
  auto drivetrain = Drivetrain::create(setup);
  if (!drivetrain) return std::unexpected(drivetrain.error());
  return Vehicle(std::move(setup), std::move(*drivetrain));
}

Vehicle::Vehicle(VehicleSetup setup, Drivetrain drivetrain)
    : setup_(std::move(setup)), drivetrain_(std::move(drivetrain)) {
  for (std::size_t i = 0; i < setup_.wheels.size(); ++i) {
    // Indices are stored in ascending order, and the same order links the drivetrain records back
    // to their wheels in step().
    if (setup_.wheels[i].drive_share > 0.0f) driven_wheels_.push_back(i);
    // Starting at rest length makes the first step measure its compression velocity from rest
    // instead of from zero length.
    wheels_[i].suspension_length = setup_.wheels[i].suspension.rest_length;
  }
}

const WheelState& Vehicle::wheel(std::size_t index) const {
  if (index >= wheels_.size()) tavik_foundation::panic_index_out_of_bounds(index, wheels_.size());
  return wheels_[index];
}

std::size_t Vehicle::driven_wheel_records(std::span<const std::size_t> driven, const std::array<float, 4>& spins,
                                          const std::array<std::pair<float, float>, 4>& inertia_and_tyre_torque,
                                          const std::array<WheelSetup, 4>& wheels, std::span<DrivenWheel> out) {
  // This branch needs at least one driven wheel, so driven.size() - 1 cannot wrap around.
  if (out.size() < driven.size()) tavik_foundation::panic_index_out_of_bounds(driven.size() - 1, out.size());
  for (std::size_t at = 0; at < driven.size(); ++at) {
    const std::size_t b = driven[at];
    if (b >= wheels.size()) tavik_foundation::panic_index_out_of_bounds(b, wheels.size());
    // The second value of the pair is a torque already multiplied by the sub-step, so it is an
    // impulse. The final 0 is the drive torque, which step() reads back after the drivetrain has
    // run.
    out[at] = DrivenWheel{spins[b], inertia_and_tyre_torque[b].first, inertia_and_tyre_torque[b].second,
                          wheels[b].drive_share, 0.0f};
  }
  return driven.size();
}

// A rejected dt returns zero forces and leaves the wheels, drivetrain and telemetry as they were.
// The order of the stages matters: the bars need all four compressions, the tyres need the clamped
// suspension forces, and the sub-steps need the wheel frames.
VehicleForces Vehicle::step(float dt, const ChassisState& chassis, const std::array<WheelContact, 4>& contacts,
                            const VehicleControls& controls) {
  VehicleForces forces{};
  // One NaN or infinite step would reach every wheel's spin and slip and
  // stay there for the rest of the run.
  if (!(dt > 0.0f) || !std::isfinite(dt)) return forces;

  const float throttle = vehicle_clamp(controls.throttle, 0.0f, 1.0f);
  const float brake = vehicle_clamp(controls.brake, 0.0f, 1.0f);
  // The maximum is in radians, since the result is added to the converted toe and used as a
  // rotation angle.
  const float steering_input = vehicle_clamp(controls.steering, -1.0f, 1.0f) * setup_.max_steering_angle;

  // Suspension. The limits were checked when the vehicle was created.
  std::array<WheelStepInput, 4> in{};
  for (std::size_t i = 0; i < 4; ++i) {
    const SuspensionSetup& suspension = setup_.wheels[i].suspension;
    const float longest = suspension.rest_length + suspension.travel.droop;
    WheelState& wheel = wheels_[i];
    in[i].contact = contacts[i].hit;
    // A hit distance of 0.62 with a tyre radius of 0.33 gives a length of 0.29. A wheel in the air
    // hangs at full droop, so its compression becomes minus the droop travel.
    const float length =
        in[i].contact ? vehicle_clamp(contacts[i].distance - setup_.wheels[i].tire.radius, 0.0f, longest) : longest;
    // Must be read before the stored length is replaced below. Shortening from 0.30 to 0.29 in
    // 0.01 s gives +1 m/s.
    const float velocity = (wheel.suspension_length - length) / dt;
    in[i].compression = suspension.rest_length - length;
    in[i].spring_force = in[i].contact ? spring_and_damper(suspension, in[i].compression, velocity) : 0.0f;
    wheel.suspension_length = length;
    wheel.compression_velocity = velocity;
  }

  // Anti-roll bars, one per axle, read from the axle's left wheel; wheels in
  // the air still twist the bar.
  const float bar_front = (in[0].compression - in[1].compression) * setup_.wheels[0].suspension.anti_roll_bar;
  const float bar_rear = (in[2].compression - in[3].compression) * setup_.wheels[2].suspension.anti_roll_bar;
  // The more compressed wheel gains what its partner loses: compressions of 0.05 and 0.02 with a
  // rate of 10000 give +300 and -300.
  const std::array<float, 4> bar{bar_front, -bar_front, bar_rear, -bar_rear};
  for (std::size_t i = 0; i < 4; ++i) {
    // The lower limit of zero is needed because the ground can push a wheel but not pull it down.
    wheels_[i].suspension_force =
        in[i].contact ? vehicle_clamp(in[i].spring_force + bar[i], 0.0f, setup_.wheels[i].suspension.max_force) : 0.0f;
  }

  // Wheel frames.
  const glm::vec3 chassis_forward = chassis.rotation * kForward;
  for (std::size_t i = 0; i < 4; ++i) {
    const WheelSetup& setup = setup_.wheels[i];
    WheelState& wheel = wheels_[i];
    const float toe = setup.suspension.toe * kRadiansPerDegree;
    const bool right_side = setup.offset.x >= 0.0f;  // NaN counts as the left side
    // A positive angle about up turns forward towards +X, so mirroring the toe by side makes
    // positive toe point both wheels outwards.
    wheel.steering_angle = (right_side ? toe : -toe) + (setup.steered ? steering_input : 0.0f);
    // The factor of 100 turns metres into centimetres, so the gain is in degrees per centimetre.
    // With 0.03 m of compression and a gain of 0.5, the camber changes by 1.5 degrees.
    in[i].camber = (setup.suspension.camber_at_rest +
                    (setup.suspension.rest_length - wheel.suspension_length) * setup.suspension.camber_gain * 100.0f) *
                   kRadiansPerDegree;
    in[i].grip = contacts[i].grip;
    in[i].brake_torque = setup.brake_torque * brake;
    if (!in[i].contact) {
      wheel.contact_point = wheel.contact_normal = wheel.forward = wheel.lateral = glm::vec3(0.0f);
      // The speeds keep their defaults for a wheel in the air, and the later loops test the
      // contact flag before using its frame.
      continue;
    }
    const WheelContact& contact = contacts[i];
    const float normal_length = glm::length(contact.normal);
    const glm::vec3 normal = normal_length > 1e-6f ? contact.normal / normal_length : kUp;
    const glm::vec3 heading = chassis.rotation * glm::angleAxis(wheel.steering_angle, kUp) * kForward;
    // Removing the part along the normal lays the heading in the contact plane. If almost nothing
    // is left, the heading was parallel to the normal and the chassis forward direction stands in.
    const glm::vec3 in_plane = heading - normal * glm::dot(heading, normal);
    const float in_plane_length = glm::length(in_plane);
    const glm::vec3 forward = in_plane_length > 1e-6f ? in_plane / in_plane_length : chassis_forward;
    const glm::vec3 lateral = glm::cross(normal, forward);
    // The velocity of the body at the contact point, so yaw and roll add to the slip of each wheel
    // according to its distance from the centre of mass.
    const glm::vec3 velocity =
        chassis.linear_velocity + glm::cross(chassis.angular_velocity, contact.point - chassis.centre_of_mass);
    in[i].v_long = glm::dot(velocity, forward);
    in[i].v_lat = glm::dot(velocity, lateral);
    in[i].v_ref = std::fmax(std::abs(in[i].v_long), 1.0f);
    wheel.contact_point = contact.point;
    wheel.contact_normal = normal;
    wheel.forward = forward;
    wheel.lateral = lateral;
  }

  // Sub-steps: tyres, wheels and drivetrain.
  const std::uint32_t substeps = std::max<std::uint32_t>(setup_.substeps, 1);
  // A dt of 0.01 with 4 sub-steps gives h = 0.0025; a setting of 0 still runs one sub-step.
  const float h = dt / static_cast<float>(substeps);
  const float chassis_speed = glm::length(chassis.linear_velocity);
  const DrivetrainInputs drivetrain_inputs{throttle, controls.clutch, controls.shift_up, controls.shift_down,
                                           controls.ignition};
  std::array<glm::vec3, 4> tyre_force_sum{};
  std::array<float, 4> spins{};
  std::array<std::pair<float, float>, 4> prepared{};
  std::array<float, 4> relaxation{};
  std::array<bool, 4> driven{};
  for (const std::size_t b : driven_wheels_) driven[b] = true;
  for (std::uint32_t s = 0; s < substeps; ++s) {
    // Runs before the tyres and before drivetrain_.step(), with the same inputs passed to both
    // calls in every sub-step.
    drivetrain_.control(h, drivetrain_inputs, chassis_speed);

    for (std::size_t i = 0; i < 4; ++i) {
      const TireSetup& tire = setup_.wheels[i].tire;
      WheelState& wheel = wheels_[i];
      const float base_inertia = std::fmax(tire.inertia, 1e-4f);
      if (!in[i].contact) {
        // Without contact the tyre gives no torque and the slip values are left as they were, so
        // they carry on from there at the next contact.
        wheel.tire = {};
        relaxation[i] = 0.0f;
        prepared[i] = {base_inertia, 0.0f};
        continue;
      }
      float b = in[i].v_ref / std::fmax(tire.relaxation_length, 0.001f) * h;
      // The form b / (b + 1) stays below 1, so the slip approaches its target without overshooting
      // however long the sub-step is. With v_ref = 20, a relaxation length of 0.4 and h = 0.0025,
      // b goes from 0.125 to 0.111.
      b = b / (b + 1.0f);
      relaxation[i] = b;
      wheel.slip_angle += (std::atan2(in[i].v_lat, in[i].v_ref) - wheel.slip_angle) * b;
      // Uses the slip angle just updated but the slip ratio from the end of the previous sub-step,
      // because the new ratio depends on the spin that this force helps to produce.
      wheel.tire = tire_forces(tire, wheel.suspension_force, wheel.slip_ratio, wheel.slip_angle, in[i].camber,
                               in[i].grip, wheel.spin * tire.radius - in[i].v_long, in[i].v_lat);
      // The stiction damping and the slip stiffness enter the wheel's inertia so
      // its spin integrates semi-implicitly against the tyre.
      const float inertia =
          base_inertia + h * tire.radius * (wheel.tire.c * tire.radius + wheel.tire.k * b * tire.radius / in[i].v_ref);
      // The sign is negative because a tyre force that drives the vehicle forwards slows the
      // wheel.
      prepared[i] = {inertia, -wheel.tire.fx * h * tire.radius};
    }

    for (std::size_t i = 0; i < 4; ++i) spins[i] = wheels_[i].spin;
    std::array<DrivenWheel, 4> records{};
    const std::size_t count = driven_wheel_records(driven_wheels_, spins, prepared, setup_.wheels, records);
    drivetrain_.step(h, drivetrain_inputs, std::span(records.data(), count));
    for (std::size_t at = 0; at < count; ++at) {
      // Record number at belongs to wheel driven_wheels_[at], not to wheel at.
      wheels_[driven_wheels_[at]].spin = records[at].spin;
      wheels_[driven_wheels_[at]].drive_torque = records[at].drive_torque;
    }
    const float reflected = drivetrain_.reflected_inertia(count);

    for (std::size_t i = 0; i < 4; ++i) {
      WheelState& wheel = wheels_[i];
      const auto [inertia, tyre_torque] = prepared[i];
      // Driven wheels already received their tyre impulse through the records, so adding it here
      // would count it twice.
      if (!driven[i]) {
        wheel.spin += tyre_torque / inertia;
        wheel.drive_torque = 0.0f;
      }
      const float total_inertia = inertia + (driven[i] ? reflected : 0.0f);
      const float brake_torque = in[i].brake_torque;
      if (brake_torque > 0.0f) {
        // A brake strong enough to stop the wheel within the sub-step holds it
        // at rest rather than spinning it backwards.
        if (brake_torque >= std::abs(wheel.spin) * total_inertia / h) {
          wheel.spin = 0.0f;
        } else {
          // With a torque of 1000, a spin of 10, an inertia of 1.2 and h = 0.0025, stopping would
          // take 4800, so the spin only drops by 2.08.
          wheel.spin -= std::copysign(brake_torque * h / total_inertia, wheel.spin);
        }
      }
      wheel.spin_angle += h * wheel.spin;
      if (in[i].contact) {
        const float radius = setup_.wheels[i].tire.radius;
        // Follows the spin after drive and brake have acted, and feeds the tyre in the next
        // sub-step.
        wheel.slip_ratio += relaxation[i] * ((radius * wheel.spin - in[i].v_long) / in[i].v_ref - wheel.slip_ratio);
        tyre_force_sum[i] += wheel.tire.fx * wheel.forward + wheel.tire.fy * wheel.lateral;
      }
    }
  }

  for (std::size_t i = 0; i < 4; ++i) {
    if (!in[i].contact) continue;
    // Dividing the sum by the sub-step count gives the mean tyre force for the whole dt. The
    // suspension force was constant, so it is added once.
    forces[i].force =
        tyre_force_sum[i] / static_cast<float>(substeps) + wheels_[i].suspension_force * wheels_[i].contact_normal;
    forces[i].point = wheels_[i].contact_point;
  }

  // Aerodynamics at the centre of pressure.
  const AeroSetup& aero = setup_.aero;
  const float speed = glm::length(chassis.linear_velocity);
  // Dynamic pressure times area, already a force: a density of 1.2, an area of 2 and a speed of 30
  // give 1080.
  const float q = 0.5f * aero.air_density * aero.frontal_area * speed * speed;
  const glm::vec3 drag =
      speed > 0.001f ? -(chassis.linear_velocity / speed) * q * aero.drag_coefficient : glm::vec3(0.0f);
  // Acts along the chassis's own up axis, so a negative coefficient presses the vehicle down.
  const glm::vec3 lift = q * aero.lift_coefficient * (chassis.rotation * kUp);
  const glm::vec3 front_mid = (setup_.wheels[0].offset + setup_.wheels[1].offset) * 0.5f;
  const glm::vec3 rear_mid = (setup_.wheels[2].offset + setup_.wheels[3].offset) * 0.5f;
  // A balance of 1 puts the point at the front axle and 0 at the rear. With axles at z = 1.3 and
  // -1.3, a balance of 0.4 gives z = -0.26.
  const glm::vec3 centre_of_pressure{rear_mid.x + (front_mid.x - rear_mid.x) * aero.balance,
                                     aero.centre_of_pressure_height,
                                     rear_mid.z + (front_mid.z - rear_mid.z) * aero.balance};
  // The centre of pressure is in chassis space and has to be rotated and translated into the
  // world.
  forces[4] = {drag + lift, chassis.rotation * centre_of_pressure + chassis.translation};

  // Telemetry.
  telemetry_.acceleration = telemetry_.has_previous_velocity
                                ? (chassis.linear_velocity - telemetry_.previous_velocity) / dt
                                : glm::vec3(0.0f);
  telemetry_.has_previous_velocity = true;
  // Stored only after the acceleration has been taken from the old value; the first step has no
  // old value and reports zero.
  telemetry_.previous_velocity = chassis.linear_velocity;
  telemetry_.speed = speed;
  telemetry_.body_slip_angle = speed > 1.0f ? std::atan2(glm::dot(chassis.linear_velocity, chassis.rotation * kRight),
                                                         glm::dot(chassis.linear_velocity, chassis_forward))
                                            : 0.0f;
  return forces;
}

}  // namespace tavik_vehicle
