#pragma once
// A small car for the physics tests: a 1200 kg hatchback whose flat chassis
// box rides on four wheels hanging 0.3 m below it, rear-wheel drive, with 40
// litres of fuel on board. Header-only; tests only.

#include <tavik_world_api/components.hpp>

#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_scene_runtime::testing {

// A placement at a point, unturned: where a test drops its car or ground.
inline hierarchy::Mat4 moved_to(float x, float y, float z) {
  hierarchy::Mat4 m = hierarchy::kIdentity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

inline tavik_world_api::components::CarWheel test_car_wheel(float x, float z, bool front) {
  tavik_world_api::components::CarWheel w{};
  w.offset = {x, 0.0f, z};
  w.tire = {0.32f, 0.22f, 1.2f, {10.0f, 1.3f, 0.97f, 1.0f}, {10.0f, 1.9f, 0.97f, 1.05f}, {3000.0f, 0.1f},
            0.3f,  0.1f,  0.5f};
  w.suspension = {0.3f,
                  30000.0f,
                  {{0.0f, 0.0f}, {1.0f, 3000.0f}, {4.0f, 6000.0f}},
                  {{0.0f, 0.0f}, {1.0f, 3500.0f}, {4.0f, 7000.0f}},
                  {0.12f, 0.1f},
                  50000.0f,
                  5000.0f,
                  -1.0f,
                  0.1f,
                  0.1f};
  w.brake_torque = 2500.0f;
  w.steered = front;
  w.drive_share = front ? 0.0f : 0.5f;
  return w;
}

// Chassis half extents (0.9, 0.25, 2.2) m, wheel radius 0.32 m, fuel density 0.74 kg/l.
inline tavik_world_api::components::CarPhysicsComponent test_car(const hierarchy::Mat4& at) {
  namespace components = tavik_world_api::components;
  components::CarPhysicsComponent car{};
  car.transform = at;
  car.chassis_half_extents = {0.9f, 0.25f, 2.2f};
  car.chassis_density = 1200.0f / (8.0f * 0.9f * 0.25f * 2.2f);
  car.max_steering_angle = 0.6f;
  car.substeps = 4;
  car.aero = {2.0f, 0.32f, -0.1f, 0.5f, 0.5f, 1.225f};
  car.engine = {{{0.0f, 150.0f}, {1000.0f, 200.0f}, {4000.0f, 300.0f}, {7000.0f, 250.0f}},
                0.2f,
                900.0f,
                2.0f,
                0.3f,
                7000.0f,
                200.0f,
                10.0f,
                0.005f,
                400.0f,
                80.0f};
  car.clutch = {400.0f, 0.3f, 2.0f, 2500.0f, true};
  car.gearbox = {
      {-3.2f, 0.0f, 3.5f, 2.2f, 1.5f, 1.1f, 0.9f, 0.75f}, 3.7f, 0.15f, 0.05f, 0.9f, 2.0f, false, 6500.0f, 2500.0f};
  car.differential = {components::CarDifferentialKind::Open, 0.0f, 0.0f, 0.0f};
  car.fuel = {50.0f, 40.0f, 0.74f, 250.0f, 0.8f, {0.0f, 0.1f, -1.2f}};
  car.front_left = test_car_wheel(0.8f, 1.3f, true);
  car.front_right = test_car_wheel(-0.8f, 1.3f, true);
  car.rear_left = test_car_wheel(0.8f, -1.3f, false);
  car.rear_right = test_car_wheel(-0.8f, -1.3f, false);
  return car;
}

}  // namespace tavik_scene_runtime::testing
