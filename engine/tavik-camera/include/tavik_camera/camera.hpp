#pragma once
// The physical camera: `CameraController` is the user-facing camera state (rig,
// lens, recorded keys, viewport size, free-fly speeds); `Camera` is the render
// camera that turns a controller into one frame's view and projection
// matrices once per frame, keeping the previous frame's beside them, and packs
// them into the 528-byte record the shaders read.
//
// Conventions: column vectors, matrices stored as four columns; a left-handed
// world with +Y up; the camera looks along its local +Z; an infinite,
// reversed-depth projection (depth 1 at the near plane, 0 at infinity).
// Everything here is a plain value used on the render thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "tavik_camera/lens.hpp"
#include "tavik_camera/rig.hpp"

namespace tavik_camera {

// Speeds and factors of the input-driven camera.
struct FreeFlyParams {
  float drag_forward_speed = 0.05F;
  float look_sensitivity = 0.05F;  // degrees per unit of pointer motion
  float pan_speed = 0.05F;
  float wheel_forward_step = 0.5F;
  float boost_speed = 120.0F;  // never below 0.01
  float wheel_speed_step = 1.0F;
  float position_smoothness = 0.2F;
  float rotation_smoothness = 0.2F;
};

struct RecordedCameraKey {
  glm::vec3 position{0.0F};
  glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
};

struct CameraController {
  CameraRig rig;
  std::vector<RecordedCameraKey> recorded_keys;
  CameraLens lens;
  glm::uvec2 viewport_size{0, 0};  // fitted to the sensor by Camera::set_viewport_size
  FreeFlyParams free_fly_params;
};

// One frame's matrix set.
struct CameraMatrices {
  glm::mat4 clip_to_view{1.0F};                // P^-1 J^-1
  glm::mat4 view_to_clip{1.0F};                // J P
  glm::mat4 world_to_view{1.0F};               // W^-1
  glm::mat4 view_to_world{1.0F};               // W
  glm::mat4 world_to_clip{1.0F};               // inverse of clip_to_world
  glm::mat4 clip_to_world{1.0F};               // W P^-1 J^-1
  glm::mat4 clip_to_view_no_jitter{1.0F};      // P^-1
  glm::mat4 view_to_clip_no_jitter{1.0F};      // P
  glm::mat4 clip_to_world_no_jitter{1.0F};     // W P^-1
  glm::mat4 world_to_clip_no_jitter{1.0F};     // inverse of clip_to_world_no_jitter
  glm::vec4 rotation{0.0F, 0.0F, 0.0F, 1.0F};  // quaternion (x, y, z, w)
  glm::vec4 position{0.0F};                    // (x, y, z, 0)
};

// The camera record of the shaders: the first eight matrices of a
// `CameraMatrices`, then the position and a zero.
struct CameraGpuConstants {
  static constexpr std::size_t kSize = 528;

  glm::mat4 clip_to_view{1.0F};
  glm::mat4 view_to_clip{1.0F};
  glm::mat4 world_to_view{1.0F};
  glm::mat4 view_to_world{1.0F};
  glm::mat4 world_to_clip{1.0F};
  glm::mat4 clip_to_world{1.0F};
  glm::mat4 clip_to_view_no_jitter{1.0F};
  glm::mat4 view_to_clip_no_jitter{1.0F};
  glm::vec3 position{0.0F};
  float padding = 0.0F;

  // The record as the GPU reads it: each field packed in order, four columns of
  // four little-endian f32 per matrix, at byte offsets 0, 64, ..., 448, then
  // the position at 512 and 0.0 at 524.
  std::array<std::byte, kSize> to_bytes() const;
};

struct CameraTransform {
  glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
  glm::vec3 translation{0.0F};
  glm::vec3 scale{1.0F};
};

struct CameraDescription;
struct CameraInput;
class CameraDriver;
class CameraDebugLines;
class Camera {
 public:
  // Sub-pixel jitter in pixels.
  using Jitter = glm::vec2;

  // A camera whose first frame shows no motion: one `new_frame` without jitter,
  // then `previous` = `current`.
  explicit Camera(const CameraController& controller);

  // Computes this frame's matrices from the controller's rig and lens; the
  // former `current` becomes `previous`. `frame_index` is not checked.
  void new_frame(const CameraController& controller, std::optional<Jitter> jitter, std::uint32_t frame_index);

  // J P with the given near plane instead of 0.01.
  glm::mat4 projection_matrix(float near) const;

  // True when a component of `current.world_to_view` differs from the previous
  // frame's by more than `threshold` (a NaN difference counts).
  bool has_moved(float threshold) const;

  static CameraGpuConstants gpu_constants(const CameraMatrices& matrices);

  // Records the viewport size in the controller, fitted to the sensor's aspect
  // ratio; a variable-aspect sensor takes the viewport's ratio instead.
  static void set_viewport_size(CameraController& controller, std::uint32_t width, std::uint32_t height);

  // Controllers (controller.hpp): building one from a description and the
  // camera toggles, and driving it once per frame.
  // Without a position the camera stands at (0, 120, 220), z negated while the
  // model streamer's coordinate conversion mirrors assets across z = 0.
  static CameraController from_description(const CameraDescription& description);
  static CameraDescription to_description(const CameraController& controller, const CameraDescription& base);
  // The driver's input step, then K-key recording.
  static void handle_input(CameraController& controller, CameraDriver& driver, const CameraInput& input,
                           float delta_time);
  // The driver's apply step, then the rig advances by `delta_time` seconds (or
  // the fixed-step toggle), then the ISO bounds come from their toggles.
  static void update(CameraController& controller, CameraDriver& driver, float delta_time);
  // The rig's position target.
  static glm::vec3 position(const CameraController& controller);
  // Yaw wraps at 720 degrees; pitch stays within -89..89.
  static void rotate_yaw_pitch(CameraController& controller, float yaw_delta_degrees, float pitch_delta_degrees);
  static float roll_degrees(const CameraController& controller);
  // Roll clamped to -89..89, yaw and pitch kept.
  static void set_roll_degrees(CameraController& controller, float roll_degrees);

  // The camera settings panel (settings_ui.hpp), drawn into the current ImGui
  // window. `camera` supplies the matrices of "Capture Frustum", shown only
  // with `debug_lines`.
  static void settings_ui(CameraController& controller, const Camera& camera, CameraDebugLines* debug_lines);

  glm::mat4 jitter_matrix{1.0F};
  glm::mat4 inverse_jitter_matrix{1.0F};
  CameraMatrices previous;
  CameraMatrices current;
  CameraTransform transform;
  glm::uvec2 viewport_size{0, 0};
  glm::vec4 jitter{0.0F};  // clip units (x, y), then pixels (x, y)
  float near_plane = 0.01F;
  float vertical_fov_degrees = 0.0F;
  float aspect_ratio = 0.0F;
};

// The infinite reversed-depth projection of a vertical field of view.
glm::mat4 reversed_infinite_projection(float vertical_fov_degrees, float aspect_ratio, float near);

}  // namespace tavik_camera
