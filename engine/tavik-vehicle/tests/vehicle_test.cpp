/*
 * Runs whole vehicles through `Vehicle::create` and `Vehicle::step` on a flat ground at y = 0 and
 * checks refusals, wheel states and returned forces. A typical test alters the sample setup,
 * places a chassis at a height, casts the wheel rays with `ground_contacts` and passes both to
 * `step`. The returned forces hold the four wheels at 0 to 3 and the aerodynamic force at 4.
 * `step` does not move the chassis, so in most tests it stays where it was put; the settling test
 * closes the loop with `RigidChassis`. A vehicle keeps state between steps, which is why cases
 * that must not affect each other build their own.
 */
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "tavik_vehicle/testing/sample_car.hpp"
#include "tavik_vehicle/vehicle.hpp"

namespace {

using tavik_vehicle::ChassisState;
using tavik_vehicle::DrivenWheel;
using tavik_vehicle::Vehicle;
using tavik_vehicle::VehicleControls;
using tavik_vehicle::VehicleForces;
using tavik_vehicle::VehicleSetup;
using tavik_vehicle::WheelContact;
using tavik_vehicle::testing::sample_car_setup;

constexpr float kVehicleNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kDt = 1.0f / 120.0f;
constexpr float kGravity = 9.81f;

// For setups that must be accepted; a refusal fails the test with the reason in its output. Tests
// that expect a refusal call `Vehicle::create` themselves.
Vehicle vehicle_make(const VehicleSetup& setup) {
  auto vehicle = Vehicle::create(setup);
  if (!vehicle) ADD_FAILURE() << vehicle.error().message();
  return std::move(*vehicle);
}

// Casts each wheel's suspension ray (down the chassis's -Y from its mount
// point) against the ground plane y = 0.
std::array<WheelContact, 4> ground_contacts(const VehicleSetup& setup, const ChassisState& chassis) {
  // A wheel whose ray finds no ground within reach keeps the default record from this
  // initialisation.
  std::array<WheelContact, 4> contacts{};
  const glm::vec3 down = chassis.rotation * glm::vec3(0.0f, -1.0f, 0.0f);
  for (std::size_t i = 0; i < 4; ++i) {
    const glm::vec3 mount = chassis.rotation * setup.wheels[i].offset + chassis.translation;
    // A level or upward ray never meets the plane, and the division below needs a non-zero
    // `down.y`. Written as a negation, the test also skips a NaN direction.
    if (!(down.y < 0.0f)) continue;
    // The ray is a unit vector, so the height is divided by its downward share: a mount 0.5 above
    // the ground with `down.y` = -0.5 has a ray length of 1.0.
    const float distance = mount.y / -down.y;
    const auto& suspension = setup.wheels[i].suspension;
    // A negative distance means that the mount is already below the plane. The far limit is the
    // fully drooped suspension plus the wheel radius, the lowest point that the tire can touch.
    if (distance < 0.0f || distance > suspension.rest_length + suspension.travel.droop + setup.wheels[i].tire.radius)
      continue;
    contacts[i] = {mount + down * distance, {0.0f, 1.0f, 0.0f}, distance, 1.0f, true};
  }
  return contacts;
}

ChassisState chassis_at(float height, glm::vec3 velocity = glm::vec3(0.0f)) {
  ChassisState chassis;
  // The centre of mass coincides with the chassis origin, which `RigidChassis::integrate` also
  // maintains.
  chassis.translation = chassis.centre_of_mass = {0.0f, height, 0.0f};
  chassis.linear_velocity = velocity;
  return chassis;
}

TEST(VehicleSetupTest, RefusesEmptyOrNaNClampRangesNamingTheField) {
  struct Case {
    std::function<void(VehicleSetup&)> spoil;
    std::string field;
  };
  // Each range starts at 0, so a negative or NaN upper end makes it invalid. The first row spoils
  // only the droop, but the checked value is its sum with the rest length, and the error names
  // that sum.
  const Case cases[] = {
      {[](VehicleSetup& s) { s.wheels[1].suspension.travel.droop = -0.5f; },
       "wheels[1].suspension.rest_length + travel.droop"},
      {[](VehicleSetup& s) { s.wheels[2].suspension.rest_length = kVehicleNaN; },
       "wheels[2].suspension.rest_length + travel.droop"},
      {[](VehicleSetup& s) { s.wheels[3].suspension.max_force = -1.0f; }, "wheels[3].suspension.max_force"},
      {[](VehicleSetup& s) { s.wheels[0].suspension.max_force = kVehicleNaN; }, "wheels[0].suspension.max_force"},
      {[](VehicleSetup& s) { s.engine.idle_throttle_limit = kVehicleNaN; }, "engine.idle_throttle_limit"},
      {[](VehicleSetup& s) { s.engine.idle_throttle_limit = -0.1f; }, "engine.idle_throttle_limit"},
      {[](VehicleSetup& s) { s.fuel.capacity = -1.0f; }, "fuel.capacity"},
      {[](VehicleSetup& s) { s.fuel.capacity = kVehicleNaN; }, "fuel.capacity"},
  };
  for (const Case& c : cases) {
    VehicleSetup setup = sample_car_setup();
    // Only one field is spoiled in a fresh setup, so the reported field cannot stem from another
    // row.
    c.spoil(setup);
    const auto vehicle = Vehicle::create(setup);
    ASSERT_FALSE(vehicle.has_value()) << c.field;
    EXPECT_EQ(vehicle.error().field, c.field);
    // `rfind` with position 0 is a prefix test. The text after "max = " is left out because it
    // differs from row to row and may be a NaN.
    EXPECT_EQ(vehicle.error().message().rfind(c.field + ": min > max, or either was NaN. min = 0, max = ", 0), 0u)
        << vehicle.error().message();
  }
  VehicleSetup setup = sample_car_setup();
  setup.fuel.capacity = -2.5f;
  EXPECT_EQ(Vehicle::create(setup).error().message(),
            "fuel.capacity: min > max, or either was NaN. min = 0, max = -2.5");

  // Empty-but-valid ranges are accepted.
  setup = sample_car_setup();
  // With an upper end of 0 the range holds the single value 0, which is still valid: the check is
  // min > max, not min >= max.
  setup.wheels[0].suspension.max_force = 0.0f;
  setup.engine.idle_throttle_limit = 0.0f;
  setup.fuel.capacity = 0.0f;
  EXPECT_TRUE(Vehicle::create(setup).has_value());
}

TEST(VehicleTest, DrivenWheelRecordsFollowTheDrivenIndices) {
  const std::array<float, 4> spins{1.0f, 2.0f, 3.0f, 4.0f};
  // The numbers differ from wheel to wheel, so a record filled from the wrong index cannot pass.
  const std::array<std::pair<float, float>, 4> prepared{{{1.1f, 0.1f}, {1.2f, 0.2f}, {1.3f, 0.3f}, {1.4f, 0.4f}}};
  VehicleSetup setup = sample_car_setup();  // shares 0, 0, 0.5, 0.5
  const Vehicle rear = vehicle_make(setup);
  ASSERT_EQ(rear.driven_wheels().size(), 2u);
  std::array<DrivenWheel, 4> records{};
  // Filled with a marker first, so a field that the call fails to write shows up as 9. This
  // matters most for `drive_torque`, which must come out as 0.
  records.fill({9, 9, 9, 9, 9});
  ASSERT_EQ(Vehicle::driven_wheel_records(rear.driven_wheels(), spins, prepared, setup.wheels, records), 2u);
  for (std::size_t at = 0; at < 2; ++at) {
    // Records are packed from 0 while the driven wheels are 2 and 3: record 0 belongs to wheel 2
    // and record 1 to wheel 3.
    const std::size_t wheel = at + 2;
    EXPECT_EQ(records[at].spin, spins[wheel]);
    EXPECT_EQ(records[at].inertia, prepared[wheel].first);
    EXPECT_EQ(records[at].tyre_torque, prepared[wheel].second);
    EXPECT_EQ(records[at].drive_share, 0.5f);
    EXPECT_EQ(records[at].drive_torque, 0.0f);
  }

  for (auto& wheel : setup.wheels) wheel.drive_share = 0.0f;
  const Vehicle coasting = vehicle_make(setup);
  EXPECT_TRUE(coasting.driven_wheels().empty());
  EXPECT_EQ(Vehicle::driven_wheel_records(coasting.driven_wheels(), spins, prepared, setup.wheels, records), 0u);

  // Index 1 is valid and index 4 is one past the last wheel, so the call must stop at the second
  // entry. The death test runs in a child process, and this one carries on.
  const std::size_t bad[] = {1, 4};
  EXPECT_DEATH(Vehicle::driven_wheel_records(bad, spins, prepared, setup.wheels, records),
               "index out of bounds: the len is 4 but the index is 4");
}

TEST(VehicleTest, SpringAddsTheBumpStopBeyondItsStart) {
  constexpr float kSpring = 30000.0f;
  constexpr float kBumpStop = 0.05f;
  struct Case {
    float compression;  // in bump-stop lengths
    float force;        // in kSpring · kBumpStop
  };
  // One unit is 30000 * 0.05 = 1500. At two bump-stop lengths the spring gives 2 units and the
  // stop 8 * 1 * 2 = 16, together 18 units or 27000. The factor equals the compression in
  // bump-stop lengths until it is held at 3, so five lengths give 5 + 96 = 101 units.
  const Case cases[] = {
      {0.5f, 0.5f},
      {1.0f, 1.0f},
      {2.0f, 2.0f + 16.0f},         // 8 · k · (x − b) · 2
      {3.0f, 3.0f + 8.0f * 2 * 3},  // the factor reaches 3
      {5.0f, 5.0f + 8.0f * 4 * 3},  // and stays there
  };
  for (const Case& c : cases) {
    VehicleSetup setup = sample_car_setup();
    for (auto& wheel : setup.wheels) {
      // Dampers and anti-roll bar are taken out so that only the spring and the stop remain. The
      // force limit is far above the largest expected value, 101 * 1500 = 151500, so clamping
      // cannot hide an error.
      wheel.suspension.bump = {};
      wheel.suspension.rebound = {};
      wheel.suspension.anti_roll_bar = 0.0f;
      wheel.suspension.spring_rate = kSpring;
      wheel.suspension.travel.bump_stop = kBumpStop;
      wheel.suspension.max_force = 1e7f;
    }
    Vehicle vehicle = vehicle_make(setup);
    const auto& wheel = setup.wheels[0];
    // Mounts at chassis y 0: the chassis height is the ray length.
    const float height = wheel.suspension.rest_length - c.compression * kBumpStop + wheel.tire.radius;
    const ChassisState chassis = chassis_at(height);
    const VehicleForces forces = vehicle.step(kDt, chassis, ground_contacts(setup, chassis), {});
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(vehicle.wheel(i).suspension_force, c.force * kSpring * kBumpStop, 0.5f) << c.compression;
      // On level ground the contact normal is +Y and friction lies in the plane, so the vertical
      // part of the wheel's force is the suspension force alone.
      EXPECT_NEAR(forces[i].force.y, vehicle.wheel(i).suspension_force, 1e-3f);
    }
  }
}

TEST(VehicleTest, SuspensionForceStaysWithinZeroAndMaxForce) {
  VehicleSetup setup = sample_car_setup();
  setup.wheels[0].suspension.max_force = 1000.0f;
  Vehicle vehicle = vehicle_make(setup);
  // Deep in the travel, then lifted so the rebound damper pulls.
  ChassisState chassis = chassis_at(0.4f);
  // Only wheel 0 has the low limit. Wheel 1 exceeding 1000 at the same height proves that the
  // clamp was what held wheel 0 there.
  vehicle.step(kDt, chassis, ground_contacts(setup, chassis), {});
  EXPECT_EQ(vehicle.wheel(0).suspension_force, 1000.0f);
  EXPECT_GT(vehicle.wheel(1).suspension_force, 1000.0f);
  // A rise of 0.3 within one step of 1/120 s is an extension speed of 36 per second. The result
  // must still be exactly 0, since a suspension may push the chassis up but not pull it down.
  chassis = chassis_at(0.7f);
  vehicle.step(kDt, chassis, ground_contacts(setup, chassis), {});
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(vehicle.wheel(i).suspension_force, 0.0f);
}

TEST(VehicleTest, BrakesStopTheWheelExactlyWithoutReversingIt) {
  struct Case {
    float brake_torque;
    bool stops;
  };
  // In one step the strong brake can take 1e6 / 120, about 8333, of angular momentum from a wheel,
  // far more than it has; the weak one takes about 0.17. The first must end at exactly 0, not at a
  // negative spin, and the second must only slow the wheel.
  for (const Case c : {Case{1e6f, true}, Case{20.0f, false}}) {
    VehicleSetup setup = sample_car_setup();
    for (auto& wheel : setup.wheels) wheel.brake_torque = c.brake_torque;
    Vehicle vehicle = vehicle_make(setup);
    const ChassisState chassis = chassis_at(0.52f, {0.0f, 0.0f, 10.0f});
    const auto contacts = ground_contacts(setup, chassis);
    // The chassis is held at 10 forward for half a second, so the ground spins the wheels up
    // before the brake is applied.
    for (int i = 0; i < 60; ++i) vehicle.step(kDt, chassis, contacts, {});
    std::array<float, 4> rolling{};
    for (std::size_t i = 0; i < 4; ++i) {
      rolling[i] = vehicle.wheel(i).spin;
      // Without a real spin here, the later check for a stop would pass even if the brakes did
      // nothing.
      ASSERT_GT(rolling[i], 10.0f) << "wheel " << i << " should roll with the ground";
    }
    vehicle.step(kDt, chassis, contacts, {.brake = 1.0f});
    for (std::size_t i = 0; i < 4; ++i) {
      if (c.stops) {
        EXPECT_EQ(vehicle.wheel(i).spin, 0.0f) << c.brake_torque << " wheel " << i;
      } else {
        EXPECT_GT(vehicle.wheel(i).spin, 0.0f) << c.brake_torque << " wheel " << i;
        EXPECT_LT(vehicle.wheel(i).spin, rolling[i]) << c.brake_torque << " wheel " << i;
      }
    }
  }
}

TEST(VehicleTest, ZeroSubstepsRunOnceLikeOne) {
  auto run = [](std::uint32_t substeps) {
    VehicleSetup setup = sample_car_setup();
    setup.substeps = substeps;
    Vehicle vehicle = vehicle_make(setup);
    std::vector<VehicleForces> out;
    for (int i = 0; i < 40; ++i) {
      const ChassisState chassis = chassis_at(0.5f, {0.5f, 0.0f, 8.0f});
      // Throttle, steering and one gear change at the third step bring the drivetrain and the
      // steering into the comparison as well.
      const VehicleControls controls{.throttle = 0.8f, .steering = 0.3f, .shift_up = i == 2};
      out.push_back(vehicle.step(kDt, chassis, ground_contacts(setup, chassis), controls));
    }
    return out;
  };
  const auto same = [](const std::vector<VehicleForces>& a, const std::vector<VehicleForces>& b) {
    // The comparison is exact and covers all five forces with their points. Both runs have 40
    // steps, so one size serves for both.
    for (std::size_t s = 0; s < a.size(); ++s)
      for (std::size_t i = 0; i < 5; ++i)
        if (a[s][i].force != b[s][i].force || a[s][i].point != b[s][i].point) return false;
    return true;
  };
  const auto once = run(1);
  EXPECT_TRUE(same(run(0), once));
  // Two sub-steps must give different forces; this shows that the comparison can tell sub-step
  // counts apart and that the equality above means something.
  EXPECT_FALSE(same(run(2), once));
}

TEST(VehicleTest, NonPositiveOrNonFiniteTimeStepChangesNothing) {
  const VehicleSetup setup = sample_car_setup();
  const ChassisState chassis = chassis_at(0.5f, {0.0f, 0.0f, 5.0f});
  const auto contacts = ground_contacts(setup, chassis);
  const VehicleControls controls{.throttle = 1.0f, .ignition = true};
  Vehicle fresh = vehicle_make(setup);
  // This first step of an untouched vehicle is the reference for the step that follows each
  // refused one.
  const VehicleForces expected = fresh.step(kDt, chassis, contacts, controls);
  const float inf = std::numeric_limits<float>::infinity();
  for (const float dt : {0.0f, -kDt, kVehicleNaN, inf, -inf}) {
    Vehicle vehicle = vehicle_make(setup);
    const VehicleForces forces = vehicle.step(dt, chassis, contacts, controls);
    for (const auto& f : forces) {
      EXPECT_EQ(f.force, glm::vec3(0.0f)) << dt;
      EXPECT_EQ(f.point, glm::vec3(0.0f)) << dt;
    }
    // The suspension still has its initial length and telemetry holds no velocity, so the refused
    // step ended before it changed either.
    EXPECT_EQ(vehicle.wheel(0).suspension_length, setup.wheels[0].suspension.rest_length) << dt;
    EXPECT_FALSE(vehicle.telemetry().has_previous_velocity) << dt;
    // The refused step left nothing behind: the next one is a first step.
    const VehicleForces next = vehicle.step(kDt, chassis, contacts, controls);
    for (std::size_t i = 0; i < next.size(); ++i) {
      EXPECT_EQ(next[i].force, expected[i].force) << dt << " force " << i;
      EXPECT_EQ(next[i].point, expected[i].point) << dt << " force " << i;
    }
  }
}

TEST(VehicleSetupTest, RefusesSubstepsBeyondTheBound) {
  struct Case {
    std::uint32_t substeps;
    bool accepted;
  };
  // The bound itself is accepted and the next value refused. The largest 32-bit count is included
  // to catch a check that wraps around.
  const Case cases[] = {{0, true},
                        {1, true},
                        {tavik_vehicle::kMaxSubsteps, true},
                        {tavik_vehicle::kMaxSubsteps + 1, false},
                        {1'000'000, false},
                        {std::numeric_limits<std::uint32_t>::max(), false}};
  for (const Case& c : cases) {
    VehicleSetup setup = sample_car_setup();
    setup.substeps = c.substeps;
    const auto vehicle = Vehicle::create(setup);
    ASSERT_EQ(vehicle.has_value(), c.accepted) << c.substeps;
    if (c.accepted) continue;
    EXPECT_EQ(vehicle.error().field, "substeps");
    EXPECT_EQ(vehicle.error().message(),
              fmt::format("substeps: {} is more than the bound of {}", c.substeps, tavik_vehicle::kMaxSubsteps));
  }
}

TEST(VehicleTest, WheelInTheAirDroopsAndStillLoadsTheAntiRollBar) {
  const VehicleSetup setup = sample_car_setup();
  Vehicle vehicle = vehicle_make(setup);
  const ChassisState chassis = chassis_at(0.5f);
  auto contacts = ground_contacts(setup, chassis);
  // The ray did find the ground, but a cleared `hit` must be enough to treat the wheel as
  // airborne, whatever the other fields hold.
  contacts[0].hit = false;
  const VehicleForces forces = vehicle.step(kDt, chassis, contacts, {});
  const auto& suspension = setup.wheels[0].suspension;
  EXPECT_EQ(vehicle.wheel(0).suspension_length, suspension.rest_length + suspension.travel.droop);
  EXPECT_EQ(forces[0].force, glm::vec3(0.0f));
  EXPECT_EQ(forces[0].point, glm::vec3(0.0f));
  // The extended left wheel twists the bar: the right front carries more than the rear right.
  const float compression = suspension.rest_length - vehicle.wheel(1).suspension_length;
  // The bar acts on the difference in compression between the two sides. The airborne wheel counts
  // as -droop, so with a droop of 0.1 and a compression of 0.05, for example, the twist is 0.15.
  const float bar = (suspension.travel.droop + compression) * suspension.anti_roll_bar;
  // Wheels 1 and 3 are at the same height, so their spring and damper forces cancel in the
  // difference. The rear pair is evenly compressed and its bar adds nothing, which leaves the
  // front bar alone.
  EXPECT_NEAR(vehicle.wheel(1).suspension_force - vehicle.wheel(3).suspension_force, bar, 1.0f);
}

TEST(VehicleTest, ToeMirrorsAcrossTheCarAndSteeringTurnsOnlySteeredWheels) {
  const VehicleSetup setup = sample_car_setup();
  Vehicle vehicle = vehicle_make(setup);
  const ChassisState chassis = chassis_at(0.5f);
  vehicle.step(kDt, chassis, ground_contacts(setup, chassis), {.steering = 0.5f});
  // Toe is set in degrees, and the factor is pi / 180. The steering limit is used as it is,
  // because it is in radians already.
  const float toe = setup.wheels[0].suspension.toe * 0.017453292f;
  const float steer = 0.5f * setup.max_steering_angle;
  // Even indices are the left wheels and 0 and 1 the front pair: toe changes sign from side to
  // side, while steering adds the same angle to both front wheels and nothing to the rear.
  const float expected[4] = {toe + steer, -toe + steer, toe, -toe};  // +X is the left side
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(vehicle.wheel(i).steering_angle, expected[i]) << i;
  // Full lock clamps the input.
  vehicle.step(kDt, chassis, ground_contacts(setup, chassis), {.steering = -3.0f});
  // An input of -3 acts as -1, so the wheel turns by one full steering angle and not three, and
  // its toe stays on top.
  EXPECT_FLOAT_EQ(vehicle.wheel(0).steering_angle, toe - setup.max_steering_angle);
}

TEST(VehicleTest, AerodynamicForceActsAtTheCentreOfPressure) {
  VehicleSetup setup = sample_car_setup();
  setup.aero.balance = 1.0f;  // between the front wheels
  const auto& aero = setup.aero;
  struct Case {
    float speed;
    bool drag;
  };
  for (const Case c : {Case{0.0f, false}, Case{0.0005f, false}, Case{30.0f, true}}) {
    Vehicle vehicle = vehicle_make(setup);
    ChassisState chassis = chassis_at(0.5f);
    // Turning the car makes its forward direction differ from the world's +Z, so a force or point
    // left in chassis axes would land on the wrong world axis.
    chassis.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));  // facing +X
    chassis.linear_velocity = {c.speed, 0.0f, 0.0f};
    const VehicleForces forces = vehicle.step(kDt, chassis, ground_contacts(setup, chassis), {});
    // Dynamic pressure times frontal area. It grows with the square of the speed, so both
    // coefficients below multiply the same quantity.
    const float q = 0.5f * aero.air_density * aero.frontal_area * c.speed * c.speed;
    const glm::vec3 expected{c.drag ? -q * aero.drag_coefficient : 0.0f, q * aero.lift_coefficient, 0.0f};
    EXPECT_NEAR(forces[4].force.x, expected.x, 1e-3f) << c.speed;
    EXPECT_FLOAT_EQ(forces[4].force.y, expected.y) << c.speed;
    EXPECT_NEAR(forces[4].force.z, 0.0f, 1e-3f) << c.speed;
    // The quarter turn carries the front wheels' offset along Z onto world X, and the chassis
    // height of 0.5 is added to the height of the pressure point.
    const glm::vec3 point{setup.wheels[0].offset.z, aero.centre_of_pressure_height + 0.5f, 0.0f};
    EXPECT_NEAR(glm::length(forces[4].point - point), 0.0f, 1e-5f) << c.speed;
  }
}

// The chassis as a rigid box integrated with the vehicle's forces and gravity.
struct RigidChassis {
  float mass = tavik_vehicle::testing::kSampleCarMass;
  glm::vec3 box{1.8f, 1.2f, 4.2f};
  ChassisState state;

  void integrate(const VehicleForces& forces, float dt) {
    glm::vec3 force{0.0f, -mass * kGravity, 0.0f};
    glm::vec3 torque{0.0f};
    for (const auto& f : forces) {
      force += f.force;
      // The lever arm starts at the centre of mass, so a wheel force applied off-centre also turns
      // the box.
      torque += glm::cross(f.point - state.centre_of_mass, f.force);
    }
    // Moments of a solid box: about X, for example, mass / 12 * (1.2² + 4.2²) = 1.59 * mass. The
    // smallest is about the long Z axis, 0.39 * mass.
    const glm::vec3 body_inertia =
        mass / 12.0f *
        glm::vec3(box.y * box.y + box.z * box.z, box.x * box.x + box.z * box.z, box.x * box.x + box.y * box.y);
    const glm::mat3 rotation = glm::mat3_cast(state.rotation);
    // The moments are fixed in the box's own axes, so they are turned into world axes again at
    // each step, to match the world-space torque.
    const glm::mat3 inertia =
        rotation *
        glm::mat3(glm::vec3(body_inertia.x, 0, 0), glm::vec3(0, body_inertia.y, 0), glm::vec3(0, 0, body_inertia.z)) *
        glm::transpose(rotation);
    const glm::vec3 w = state.angular_velocity;
    state.linear_velocity += force / mass * dt;
    // The cross product is the gyroscopic term: a box with unequal moments changes its angular
    // velocity even without torque.
    state.angular_velocity += glm::inverse(inertia) * (torque - glm::cross(w, inertia * w)) * dt;
    // Position uses the velocity just updated, not the old one. This order (semi-implicit Euler)
    // keeps stiff springs far steadier than moving first.
    state.translation += state.linear_velocity * dt;
    const glm::quat spin(0.0f, state.angular_velocity);
    // Adding half the spin product is a first-order step that lengthens the quaternion slightly;
    // without normalising, the rotation would gradually scale the box.
    state.rotation = glm::normalize(state.rotation + 0.5f * dt * spin * state.rotation);
    state.centre_of_mass = state.translation;
  }
};

TEST(VehicleTest, CarDroppedOnAPlaneSettlesCarryingItsWeight) {
  const VehicleSetup setup = sample_car_setup();
  Vehicle vehicle = vehicle_make(setup);
  RigidChassis chassis;
  chassis.state = chassis_at(0.6f);
  // 960 steps are 8 seconds, time for the bouncing to die out. Forces are taken from the current
  // pose and only then integrated, so each step sees contacts that match its chassis.
  for (int i = 0; i < 120 * 8; ++i) {
    const VehicleForces forces = vehicle.step(kDt, chassis.state, ground_contacts(setup, chassis.state), {});
    chassis.integrate(forces, kDt);
  }
  float carried = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) carried += vehicle.wheel(i).suspension_force;
  const float weight = chassis.mass * kGravity;
  // At rest the suspension must balance gravity, within 2 percent. The two speed checks below rule
  // out a bounce that only happens to pass through this value.
  EXPECT_NEAR(carried, weight, 0.02f * weight);
  EXPECT_LT(glm::length(chassis.state.linear_velocity), 0.01f);
  EXPECT_LT(glm::length(chassis.state.angular_velocity), 0.01f);
  // Each spring is compressed by its share of the weight.
  const auto& suspension = setup.wheels[0].suspension;
  // The car rests level, so the anti-roll bars are not twisted and the dampers are still: a
  // quarter of the weight over the spring rate is the whole compression.
  EXPECT_NEAR(suspension.rest_length - vehicle.wheel(0).suspension_length, weight / 4.0f / suspension.spring_rate,
              0.005f);
}

}  // namespace
