// Car setups come from world assets: any values must either be refused with a
// reason by `Vehicle::create` or simulate without crashing, whatever NaNs,
// infinities or unordered curves they hold; a sub-step count beyond the
// bound is refused, and a NaN or infinite time step yields no force. The
// input overrides the sample car's fields in order, then drives a few steps
// with contacts and controls read from what is left.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/testing/fuzz_input.hpp"
#include "tavik_vehicle/testing/sample_car.hpp"
#include "tavik_vehicle/vehicle.hpp"

namespace {

using Reader = tavik_foundation::testing::FuzzInput;

void read(Reader& in, float& field) { field = in.number(field); }

tavik_vehicle::Curve read_curve(Reader& in, const tavik_vehicle::Curve& fallback) {
  const std::size_t count = in.byte(0xff) % 9;
  if (count == 8) return fallback;
  std::vector<tavik_vehicle::CurveSample> samples(count);
  for (auto& sample : samples) sample = {in.number(0.0f), in.number(0.0f)};
  return tavik_vehicle::Curve(std::move(samples));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in({data, size});
  tavik_vehicle::VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  for (auto& wheel : setup.wheels) {
    auto& s = wheel.suspension;
    s.bump = read_curve(in, s.bump);
    for (float* field :
         {&s.travel.bump_stop, &s.travel.droop, &s.rest_length, &s.spring_rate, &s.max_force, &s.anti_roll_bar, &s.toe,
          &wheel.tire.radius, &wheel.tire.inertia, &wheel.tire.relaxation_length, &wheel.tire.stiction_speed,
          &wheel.tire.lateral.c, &wheel.tire.longitudinal.b, &wheel.tire.longitudinal.e, &wheel.drive_share,
          &wheel.brake_torque})
      read(in, *field);
  }
  setup.engine.torque_curve = read_curve(in, setup.engine.torque_curve);
  for (float* field :
       {&setup.engine.inertia, &setup.engine.idle_rpm, &setup.engine.idle_throttle_limit, &setup.engine.limiter_rpm,
        &setup.engine.stall_rpm, &setup.gearbox.final_drive, &setup.gearbox.shift_time, &setup.gearbox.efficiency,
        &setup.clutch.torque_capacity, &setup.clutch.engage_time, &setup.differential.preload, &setup.fuel.capacity,
        &setup.fuel.level, &setup.fuel.density})
    read(in, *field);
  const std::uint8_t flags = in.byte(0);
  setup.gearbox.auto_shift = flags & 1;
  setup.clutch.automatic = flags & 2;
  setup.differential.kind = static_cast<tavik_vehicle::DifferentialKind>((flags >> 2) & 3);
  // With the top bit a whole 32-bit count follows, so the sub-step bound and
  // everything past it are reachable.
  setup.substeps = (flags & 0x80) ? in.count(0) : (flags >> 4) & 7;
  const std::size_t ratios = in.byte(8) % 12;
  setup.gearbox.ratios.resize(ratios);
  for (float& ratio : setup.gearbox.ratios) read(in, ratio);

  auto vehicle = tavik_vehicle::Vehicle::create(setup);
  TAVIK_ASSERT(!vehicle || setup.substeps <= tavik_vehicle::kMaxSubsteps, "a setup of {} sub-steps was accepted",
               setup.substeps);
  if (!vehicle) {
    (void)vehicle.error().message();
    return 0;
  }
  tavik_vehicle::ChassisState chassis;
  chassis.translation = chassis.centre_of_mass = {0.0f, in.number(0.5f), 0.0f};
  chassis.linear_velocity = {in.number(0.0f), in.number(0.0f), in.number(5.0f)};
  for (int step = 0; step < 8; ++step) {
    std::array<tavik_vehicle::WheelContact, 4> contacts{};
    for (auto& contact : contacts) {
      contact.distance = in.number(0.5f);
      contact.normal = {in.number(0.0f), 1.0f, 0.0f};
      contact.grip = in.number(1.0f);
      contact.hit = in.byte(1) & 1;
    }
    const std::uint8_t buttons = in.byte(0);
    const tavik_vehicle::VehicleControls controls{in.number(0.5f),  in.number(0.0f),   in.number(0.0f),
                                                  in.number(0.0f),  bool(buttons & 1), bool(buttons & 2),
                                                  bool(buttons & 4)};
    const float dt = in.number(1.0f / 120.0f);
    const auto forces = vehicle->step(dt, chassis, contacts, controls);
    if (!std::isfinite(dt)) {
      for (const auto& f : forces) {
        TAVIK_ASSERT(f.force == glm::vec3(0.0f) && f.point == glm::vec3(0.0f), "a step of {} s gave forces", dt);
      }
    }
  }
  return 0;
}
