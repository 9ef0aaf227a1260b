#pragma once
// Building and driving a `CameraController`: `Camera::from_description` makes
// one from a description and the camera toggles; once per frame the owner
// calls `Camera::handle_input` (interactive cameras) and `Camera::update` with
// a `CameraDriver`: the input-driven `FreeFlyDriver`, or an
// `AnimationPoseDriver` holding the pose of a camera path. The K key records
// the current camera as a key when the recording toggle is on. All of it runs
// on the render thread.

#include <optional>

#include <glm/vec3.hpp>

#include "tavik_camera/animation.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_camera/rotation.hpp"
#include "tavik_input/input_state.hpp"

namespace tavik_camera {

inline constexpr std::string_view kLogTarget = "tavik_camera";

struct CameraDescription {
  std::optional<glm::vec3> position;
  std::optional<CameraRotation> rotation;
  std::optional<float> vertical_fov_degrees;
  std::optional<float> aspect_ratio;
  std::optional<CameraLens> lens;
  // Whether the initial-position, initial-rotation and field-of-view toggles win.
  bool allow_toggle_overrides = false;
};

// One frame's input as the camera sees it. Physical controls: left mouse
// button drags forward and yaws, middle pans, right (or the gamepad's left
// shoulder) flies with W/A/S/D/Q/E; Shift (or the gamepad's right shoulder)
// boosts.
struct CameraInput {
  tavik_input::InputState current;
  tavik_input::InputState previous;  // tells a press in this frame from a held key
  bool gamepad_present = false;
  bool interface_wants_keyboard = false;  // a text field has focus
};

class CameraDriver {
 public:
  virtual ~CameraDriver() = default;
  // Once per frame from `Camera::update`, before the rig advances.
  virtual void apply(CameraController& controller, float delta_time) = 0;
  // Once per frame from `Camera::handle_input`.
  virtual void handle_input(CameraController& controller, const CameraInput& input, float delta_time) = 0;
};

class FreeFlyDriver final : public CameraDriver {
 public:
  void apply(CameraController&, float) override {}
  void handle_input(CameraController& controller, const CameraInput& input, float delta_time) override;
};

class AnimationPoseDriver final : public CameraDriver {
 public:
  explicit AnimationPoseDriver(CameraPose pose) : pose_(pose) {}
  // Puts the pose on the rig without smoothing; sets the lens values when the
  // pose has them.
  void apply(CameraController& controller, float delta_time) override;
  void handle_input(CameraController&, const CameraInput&, float) override {}

 private:
  CameraPose pose_;
};

// The rotation looking from `position` at `target` with +Y up; identity when
// the direction or the right axis cannot be normalised.
glm::quat look_at_rotation(const glm::vec3& position, const glm::vec3& target);

}  // namespace tavik_camera
