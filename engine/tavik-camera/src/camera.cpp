/*
 * Derives a frame's view and projection matrices from the controller's rig and lens, and packs
 * them into the byte record for the GPU. `new_frame` moves the current matrices into `previous`
 * before computing new ones, and `has_moved` compares the two sets. `set_viewport_size` changes
 * only the controller; a camera picks the size up at its next `new_frame`.
 */
#include "tavik_camera/camera.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/matrix_inverse.hpp>

namespace tavik_camera {

namespace {

static_assert(std::endian::native == std::endian::little, "the camera record is packed little-endian");

constexpr float kNearPlane = 0.01F;

glm::mat4 translation(float x, float y) {
  glm::mat4 m(1.0F);
  m[3] = glm::vec4(x, y, 0.0F, 1.0F);
  return m;
}

// Round half away from zero, saturating into u32.
std::uint32_t round_to_u32(float value) {
  const double rounded = std::round(static_cast<double>(value));
  // The negated test sends NaN to 0 along with negatives and values that round to zero.
  if (!(rounded > 0.0)) {
    return 0;
  }
  // Converting an out-of-range double to an integer is undefined, so large values and infinity
  // stop here. The comparison is done in double because float cannot represent 4294967295.
  if (rounded >= 4294967295.0) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

// Returns the offset after the value, so calls chain without gaps.
template <typename T>
std::size_t pack(std::array<std::byte, CameraGpuConstants::kSize>& bytes, std::size_t offset, const T& value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
  return offset + sizeof(value);
}

std::size_t pack_matrix(std::array<std::byte, CameraGpuConstants::kSize>& bytes, std::size_t offset,
                        const glm::mat4& m) {
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      offset = pack(bytes, offset, m[column][row]);
    }
  }
  return offset;
}

}  // namespace

std::array<std::byte, CameraGpuConstants::kSize> CameraGpuConstants::to_bytes() const {
  std::array<std::byte, kSize> bytes{};
  std::size_t offset = 0;
  // This order is the record's layout: eight matrices of 64 bytes, column by column, then the
  // position at byte 512 and the padding at 524.
  for (const glm::mat4* m : {&clip_to_view, &view_to_clip, &world_to_view, &view_to_world, &world_to_clip,
                             &clip_to_world, &clip_to_view_no_jitter, &view_to_clip_no_jitter}) {
    offset = pack_matrix(bytes, offset, *m);
  }
  offset = pack(bytes, offset, position.x);
  offset = pack(bytes, offset, position.y);
  offset = pack(bytes, offset, position.z);
  pack(bytes, offset, padding);
  return bytes;
}

// Clip w is view z and clip z is `near`, so depth is near / z: 1 at the near plane, falling
// towards 0 with distance. A 90 degree field of view gives f = 1, and an aspect ratio of 2 then
// gives an x scale of 0.5. The angle must lie between 0 and 180 degrees, and the aspect ratio must
// not be zero.
glm::mat4 reversed_infinite_projection(float vertical_fov_degrees, float aspect_ratio, float near) {
  const float half = vertical_fov_degrees * 0.017453292F * 0.5F;
  const float f = std::cos(half) / std::sin(half);
  glm::mat4 p(0.0F);
  p[0][0] = f / aspect_ratio;
  p[1][1] = f;
  p[2][3] = 1.0F;
  p[3][2] = near;
  return p;
}

Camera::Camera(const CameraController& controller) {
  new_frame(controller, std::nullopt, 0xFFFFFFFFU);
  // `new_frame` filled `previous` before any matrices existed; this copy makes a new camera report
  // no motion.
  previous = current;
}

void Camera::new_frame(const CameraController& controller, std::optional<Jitter> pixel_jitter,
                       std::uint32_t /*frame_index*/) {
  near_plane = kNearPlane;
  // Qualified because the member of the same name hides the free function.
  vertical_fov_degrees = tavik_camera::vertical_fov_degrees(controller.lens);
  aspect_ratio = controller.lens.sensor.aspect_ratio();
  viewport_size = controller.viewport_size;

  if (pixel_jitter) {
    // Clip space is 2 units wide, so half a pixel on a 1000 pixel viewport is 0.001. `jitter`
    // keeps the clip offset in xy and the pixel offset in zw.
    const glm::vec2 d(2.0F * pixel_jitter->x / static_cast<float>(viewport_size.x),
                      2.0F * pixel_jitter->y / static_cast<float>(viewport_size.y));
    jitter_matrix = translation(-d.x, -d.y);
    inverse_jitter_matrix = translation(d.x, d.y);
    jitter = glm::vec4(d, *pixel_jitter);
  } else {
    jitter_matrix = glm::mat4(1.0F);
    inverse_jitter_matrix = glm::mat4(1.0F);
    jitter = glm::vec4(0.0F);
  }

  transform.rotation = controller.rig.final_transform.rotation;
  transform.translation = controller.rig.final_transform.position;
  transform.scale = glm::vec3(1.0F);

  // Must run before `current` is rewritten below, or the last frame's matrices are lost.
  previous = current;

  // The matrices use the normalised rotation; `m.rotation` below stores the rig's value as it is.
  const glm::quat rotation = glm::normalize(transform.rotation);
  glm::mat4 w = glm::mat4_cast(rotation);
  w[3] = glm::vec4(transform.translation, 1.0F);
  const glm::mat4 p = reversed_infinite_projection(vertical_fov_degrees, aspect_ratio, near_plane);
  const glm::mat4 p_inverse = glm::inverse(p);

  CameraMatrices& m = current;
  // The inverse of a product reverses its order: the jitter is undone first, then the projection.
  m.clip_to_view = p_inverse * inverse_jitter_matrix;
  m.view_to_clip = jitter_matrix * p;
  m.world_to_view = glm::inverse(w);
  m.view_to_world = w;
  m.clip_to_world = w * p_inverse * inverse_jitter_matrix;
  m.world_to_clip = glm::inverse(m.clip_to_world);
  m.clip_to_view_no_jitter = p_inverse;
  m.view_to_clip_no_jitter = p;
  m.clip_to_world_no_jitter = w * p_inverse;
  m.world_to_clip_no_jitter = glm::inverse(m.clip_to_world_no_jitter);
  m.rotation = glm::vec4(transform.rotation.x, transform.rotation.y, transform.rotation.z, transform.rotation.w);
  m.position = glm::vec4(transform.translation, 0.0F);
}

// Reuses the jitter, field of view and aspect ratio of the latest `new_frame` with another near
// plane.
glm::mat4 Camera::projection_matrix(float near) const {
  return jitter_matrix * reversed_infinite_projection(vertical_fov_degrees, aspect_ratio, near);
}

// Looks at the view matrix alone, so a change of lens or jitter is not motion. A NaN difference
// counts as moved.
bool Camera::has_moved(float threshold) const {
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      const float difference = std::abs(current.world_to_view[column][row] - previous.world_to_view[column][row]);
      if (!(difference <= threshold)) {
        return true;
      }
    }
  }
  return false;
}

CameraGpuConstants Camera::gpu_constants(const CameraMatrices& m) {
  return CameraGpuConstants{
      .clip_to_view = m.clip_to_view,
      .view_to_clip = m.view_to_clip,
      .world_to_view = m.world_to_view,
      .view_to_world = m.view_to_world,
      .world_to_clip = m.world_to_clip,
      .clip_to_world = m.clip_to_world,
      .clip_to_view_no_jitter = m.clip_to_view_no_jitter,
      .view_to_clip_no_jitter = m.view_to_clip_no_jitter,
      .position = glm::vec3(m.position),
      .padding = 0.0F,
  };
}

void Camera::set_viewport_size(CameraController& controller, std::uint32_t width, std::uint32_t height) {
  CameraSensor& sensor = controller.lens.sensor;
  const float ratio = static_cast<float>(width) / static_cast<float>(height);
  if (sensor.kind == CameraSensor::Kind::CustomVariableAspectRatio) {
    sensor.b = ratio;
    controller.viewport_size = {width, height};
    return;
  }
  const float sensor_ratio = sensor.aspect_ratio();
  // The viewport is wider than the sensor, so the height stays and the width shrinks: 1920 x 1080
  // with the 35.9 x 23.9 sensor becomes 1622 x 1080.
  if (ratio > sensor_ratio) {
    controller.viewport_size = {round_to_u32(sensor_ratio * static_cast<float>(height)), height};
  } else if (ratio < sensor_ratio) {
    // The viewport is narrower, so the width stays: 1000 x 1000 becomes 1000 x 666.
    controller.viewport_size = {width, round_to_u32(static_cast<float>(width) / sensor_ratio)};
  } else {
    controller.viewport_size = {width, height};
  }
}

}  // namespace tavik_camera
