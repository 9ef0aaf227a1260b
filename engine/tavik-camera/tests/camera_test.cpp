/*
 * Tests the step from a controller's lens, viewport and rig to the camera's field of view,
 * matrices and GPU record. Controllers are filled in by hand, a camera is built from one, and
 * new_frame then moves it on, keeping the former matrices as the previous set. Most expectations
 * are worked out from the sensor size or pixel counts, while the GPU record is compared with one
 * that a Python script computes on its own.
 */
#include "tavik_camera/camera.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "tavik_foundation/testing/subprocess.hpp"

namespace tavik_camera {
namespace {

CameraController controller_with(CameraLens lens, glm::uvec2 viewport = {1920, 1080}) {
  CameraController controller;
  controller.lens = lens;
  controller.viewport_size = viewport;
  return controller;
}

CameraLens lens_with(CameraSensor sensor, float focal_length) {
  CameraLens lens;
  lens.sensor = sensor;
  lens.focal_length = focal_length;
  return lens;
}

// The angle follows from twice the arctangent of sensor height over twice the focal length. For
// the 36 x 24 sensor at 12 that is 24 / 24 = 1, or 45 degrees to each side, 90 in all.
struct FieldOfViewCase {
  const char* name;
  CameraSensor sensor;
  float focal_length;
  float fov_degrees;
  float aspect_ratio;
};

TEST(CameraFieldOfView, FollowsSensorHeightAndFocalLength) {
  const FieldOfViewCase cases[] = {
      {"FullFrame", CameraSensor::full_frame(), 18.0F, 67.16F, 1.5021F},
      {"ApsC", CameraSensor::aps_c(), 18.0F, 46.85F, 1.5128F},
      {"Custom", CameraSensor::custom(36.0F, 24.0F), 12.0F, 90.0F, 1.5F},
      {"VariableAspect", CameraSensor::variable_aspect(23.76F, 16.0F / 9.0F), 16.1335F, 45.0F, 1.7777778F},
  };
  for (const FieldOfViewCase& c : cases) {
    const Camera camera(controller_with(lens_with(c.sensor, c.focal_length)));
    EXPECT_NEAR(camera.vertical_fov_degrees, c.fov_degrees, 0.01F) << c.name;
    EXPECT_NEAR(camera.aspect_ratio, c.aspect_ratio, 0.0001F) << c.name;
  }
}

// A fixed sensor shrinks the request to its own ratio and never enlarges it: at 1.5021, 1920 x
// 1080 keeps its height and gets 1080 * 1.5021 = 1622 wide, while 1000 x 1000 keeps its width and
// gets 666 high, rounded to the nearest pixel.
struct ViewportCase {
  const char* name;
  CameraSensor sensor;
  glm::uvec2 requested;
  glm::uvec2 stored;
};

TEST(CameraViewport, FitsTheSensorAspectRatio) {
  const ViewportCase cases[] = {
      {"FullFrameWide", CameraSensor::full_frame(), {1920, 1080}, {1622, 1080}},
      {"FullFrameSquare", CameraSensor::full_frame(), {1000, 1000}, {1000, 666}},
      {"CustomSameRatio", CameraSensor::custom(2.0F, 1.0F), {200, 100}, {200, 100}},
      {"VariableAspectKeepsSize", CameraSensor::variable_aspect(23.76F, 1.0F), {1920, 1080}, {1920, 1080}},
  };
  for (const ViewportCase& c : cases) {
    // Starting from a zero viewport makes sure that the size compared below was written by the
    // call.
    CameraController controller = controller_with(lens_with(c.sensor, 18.0F), {0, 0});
    Camera::set_viewport_size(controller, c.requested.x, c.requested.y);
    EXPECT_EQ(controller.viewport_size, c.stored) << c.name;
  }
}

// Here the sensor gives way instead of the viewport. Its width stays 23.76 and its height becomes
// 23.76 / 1.7778 = 13.365, which also changes the field of view at an unchanged focal length.
TEST(CameraViewport, VariableAspectSensorTakesTheViewportRatio) {
  CameraController controller = controller_with(lens_with(CameraSensor::variable_aspect(23.76F, 1.0F), 18.0F));
  Camera::set_viewport_size(controller, 1920, 1080);
  EXPECT_FLOAT_EQ(controller.lens.sensor.b, 1.7777778F);
  EXPECT_NEAR(controller.lens.sensor.size().y, 13.365F, 1e-4F);
}

TEST(CameraMatricesTest, JitterShiftsOnlyTheJitteredSet) {
  CameraController controller = controller_with(lens_with(CameraSensor::custom(2.0F, 1.0F), 18.0F), {1000, 500});
  Camera camera(controller);
  // Exact equality is intended: without jitter both sets must hold the same values, with no
  // rounding between them.
  EXPECT_EQ(camera.current.view_to_clip, camera.current.view_to_clip_no_jitter);
  EXPECT_EQ(camera.current.clip_to_world, camera.current.clip_to_world_no_jitter);
  EXPECT_EQ(camera.jitter, glm::vec4(0.0F));

  camera.new_frame(controller, Camera::Jitter(0.5F, -0.25F), 1);
  // Jitter comes in pixels and is stored twice: x and y as clip space offsets, z and w as given.
  // Clip space is 2 wide, so half a pixel of 1000 is 2 * 0.5 / 1000 = 0.001, and -0.25 of 500 is
  // -0.001.
  EXPECT_NEAR(camera.jitter.x, 0.001F, 1e-9F);
  EXPECT_NEAR(camera.jitter.y, -0.001F, 1e-9F);
  EXPECT_EQ(camera.jitter.z, 0.5F);
  EXPECT_EQ(camera.jitter.w, -0.25F);
  // The matrix shifts by the negated offset, so its signs are opposite to those of the stored
  // jitter.
  EXPECT_NEAR(camera.jitter_matrix[3].x, -0.001F, 1e-9F);
  EXPECT_NEAR(camera.jitter_matrix[3].y, 0.001F, 1e-9F);
  EXPECT_NE(camera.current.view_to_clip, camera.current.view_to_clip_no_jitter);
  EXPECT_EQ(camera.projection_matrix(0.5F)[3].z, 0.5F);
  // The offset sits in the column multiplied by view depth. Clip w equals that depth, so the
  // perspective divide cancels it and the shift is the same at every distance.
  EXPECT_EQ(camera.projection_matrix(0.5F)[2].x, camera.jitter_matrix[3].x);
}

// Depth is near over distance, with the near plane at 0.01: 1 at the near plane, 0.001 at 10, and
// still above 0 at a million, as there is no far plane. Depth comparisons therefore treat the
// larger value as closer.
TEST(CameraMatricesTest, ProjectionIsReversedAndInfinite) {
  const Camera camera(controller_with(lens_with(CameraSensor::full_frame(), 18.0F)));
  float last_depth = 2.0F;
  for (const float z : {0.01F, 0.1F, 10.0F, 1000.0F, 1e6F}) {
    const glm::vec4 clip = camera.current.view_to_clip * glm::vec4(0.0F, 0.0F, z, 1.0F);
    const float depth = clip.z / clip.w;
    if (z == 0.01F) {
      EXPECT_FLOAT_EQ(depth, 1.0F);
    }
    EXPECT_LT(depth, last_depth) << z;
    EXPECT_GT(depth, 0.0F) << z;
    last_depth = depth;
  }
}

TEST(CameraMotion, HasMovedOnlyInTheFrameOfAMove) {
  CameraController controller = controller_with(lens_with(CameraSensor::full_frame(), 18.0F));
  Camera camera(controller);
  EXPECT_FALSE(camera.has_moved(0.00005F));
  // Taken before the move, to prove below that new_frame hands the old matrices on to previous
  // unchanged.
  const CameraGpuConstants before = Camera::gpu_constants(camera.current);

  controller.rig.final_transform.position.x += 1.0F;
  camera.new_frame(controller, std::nullopt, 0);
  EXPECT_TRUE(camera.has_moved(0.00005F));
  EXPECT_EQ(Camera::gpu_constants(camera.previous).to_bytes(), before.to_bytes());

  // Nothing changed since the last frame, but this call is still needed: it makes previous catch
  // up with current, which ends the reported movement.
  camera.new_frame(controller, std::nullopt, 1);
  EXPECT_FALSE(camera.has_moved(0.00005F));

  controller.lens.focal_length = 0.0F / 0.0F;  // NaN matrices count as movement
  // Comparisons with NaN are false, so a plain "difference above threshold" test would report a
  // still camera here.
  controller.rig.final_transform.position.x = std::numeric_limits<float>::quiet_NaN();
  camera.new_frame(controller, std::nullopt, 2);
  EXPECT_TRUE(camera.has_moved(0.00005F));
}

std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  // The bound drops an odd last character, which is how the newline printed after the 1056 hex
  // digits is left out.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// numpy builds the matrices from the same inputs and `struct` packs the record.
constexpr const char* kPackScript = R"(
import struct, sys
import numpy as np
qx, qy, qz, qw, px, py, pz, fov, aspect, jx, jy, w, h = map(float, sys.argv[1:])
f32 = np.float32
n = np.sqrt(qx*qx + qy*qy + qz*qz + qw*qw); qx, qy, qz, qw = qx/n, qy/n, qz/n, qw/n
R = np.array([[1-2*(qy*qy+qz*qz), 2*(qx*qy-qz*qw), 2*(qx*qz+qy*qw)],
              [2*(qx*qy+qz*qw), 1-2*(qx*qx+qz*qz), 2*(qy*qz-qx*qw)],
              [2*(qx*qz-qy*qw), 2*(qy*qz+qx*qw), 1-2*(qx*qx+qy*qy)]])
W = np.eye(4, dtype=f32); W[:3, :3] = R; W[:3, 3] = (px, py, pz)
half = np.radians(fov) * 0.5; F = np.cos(half) / np.sin(half)
P = np.zeros((4, 4), dtype=f32); P[0, 0] = F / aspect; P[1, 1] = F; P[3, 2] = 1.0; P[2, 3] = 0.01
dx, dy = 2 * jx / w, 2 * jy / h
J = np.eye(4, dtype=f32); J[0, 3] = -dx; J[1, 3] = -dy
Ji = np.eye(4, dtype=f32); Ji[0, 3] = dx; Ji[1, 3] = dy
inv = np.linalg.inv
c2w = W @ inv(P) @ Ji
mats = [inv(P) @ Ji, J @ P, inv(W), W, inv(c2w), c2w, inv(P), P]
record = b''.join(struct.pack('<16f', *np.asarray(m, dtype=f32).flatten(order='F')) for m in mats)
record += struct.pack('<4f', px, py, pz, 0.0)
assert len(record) == 528
print(record.hex())
)";

// The record is eight 4 x 4 matrices in column order followed by the position padded to four
// floats: 8 * 64 + 16 = 528 bytes. A tilted rotation and uneven offsets are used so that a
// transposed or swapped matrix cannot pass by symmetry.
TEST(CameraGpuConstantsTest, MatchesARecordPackedByPython) {
  CameraController controller = controller_with(lens_with(CameraSensor::custom(36.0F, 24.0F), 24.0F), {1200, 800});
  controller.rig.final_transform.rotation = glm::normalize(glm::quat(0.9F, 0.1F, 0.3F, -0.2F));
  controller.rig.final_transform.position = glm::vec3(1.5F, -2.0F, 3.25F);
  Camera camera(controller);
  camera.new_frame(controller, Camera::Jitter(0.3F, -0.7F), 0);

  const glm::quat q = controller.rig.final_transform.rotation;
  const glm::vec3 p = controller.rig.final_transform.position;
  std::vector<std::string> argv = {tavik_foundation::testing::kPython3, "-c", kPackScript};
  // The order must match the unpacking line of the script, with the quaternion's w last. The field
  // of view is taken from the camera, so this test checks the matrices and not the angle.
  for (const float v : {q.x, q.y, q.z, q.w, p.x, p.y, p.z, camera.vertical_fov_degrees, camera.aspect_ratio, 0.3F,
                        -0.7F, 1200.0F, 800.0F}) {
    // Nine significant digits are enough to carry a float through text and back without change.
    argv.push_back(fmt::format("{:.9g}", v));
  }
  const auto result = tavik_foundation::testing::run_process(argv, {});
  ASSERT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  const std::vector<float> expected = floats_of(unhex(result.standard_output));
  // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
  // counter.
  ASSERT_EQ(expected.size(), CameraGpuConstants::kSize / 4);

  const auto bytes = Camera::gpu_constants(camera.current).to_bytes();
  std::vector<float> actual(CameraGpuConstants::kSize / 4);
  std::memcpy(actual.data(), bytes.data(), bytes.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Absolute up to 1 and relative above it: the inverse projection holds 1 / 0.01 = 100, which
    // is allowed an error of 1e-4.
    EXPECT_NEAR(actual[i], expected[i], 1e-6F * std::max(1.0F, std::abs(expected[i]))) << "word " << i;
  }
}

}  // namespace
}  // namespace tavik_camera
