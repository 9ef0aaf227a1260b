// Vehicle::step with eight sub-steps against the same car with one, the
// baseline. Sub-stepping repeats the tyre, wheel and drivetrain work but not
// the suspension or aerodynamics, so read the 8-sub-step figure as a ratio to
// the 1-sub-step one: below 8 means the once-per-step work is a visible share.

#include <benchmark/benchmark.h>

#include <array>

#include "tavik_vehicle/testing/sample_car.hpp"
#include "tavik_vehicle/vehicle.hpp"

namespace {

void step_vehicle(benchmark::State& state) {
  tavik_vehicle::VehicleSetup setup = tavik_vehicle::testing::sample_car_setup();
  setup.substeps = static_cast<std::uint32_t>(state.range(0));
  auto vehicle = tavik_vehicle::Vehicle::create(setup);
  if (!vehicle) {
    state.SkipWithError(vehicle.error().message().c_str());
    return;
  }
  tavik_vehicle::ChassisState chassis;
  chassis.translation = chassis.centre_of_mass = {0.0f, 0.52f, 0.0f};
  chassis.linear_velocity = {0.3f, 0.0f, 15.0f};
  std::array<tavik_vehicle::WheelContact, 4> contacts{};
  for (std::size_t i = 0; i < 4; ++i) {
    const glm::vec3 mount = setup.wheels[i].offset + chassis.translation;
    contacts[i] = {{mount.x, 0.0f, mount.z}, {0.0f, 1.0f, 0.0f}, mount.y, 1.0f, true};
  }
  const tavik_vehicle::VehicleControls controls{.throttle = 0.7f, .steering = 0.2f};
  vehicle->step(1.0f / 120.0f, chassis, contacts, {.shift_up = true});  // into first gear
  for (auto _ : state) {
    benchmark::DoNotOptimize(vehicle->step(1.0f / 120.0f, chassis, contacts, controls));
  }
}
BENCHMARK(step_vehicle)->Arg(1)->Name("VehicleStep/substeps:1 (baseline)");
BENCHMARK(step_vehicle)->Arg(8)->Name("VehicleStep/substeps:8");

}  // namespace
