#pragma once
// Camera paths: a chain of animated nodes ending at the camera (root first),
// each with a position and a rotation spline, plus optional lens splines
// (focal length, f-stop, focus distance). `CameraAnimation` is built once from
// the keys of a streamed camera animation and then sampled every frame, at a
// time or wrapped into its duration. Built values are immutable; any thread
// may sample them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "tavik_model_streamer/camera.hpp"
#include "tavik_splines/spline.hpp"

namespace tavik_camera {

// The key lists of a camera animation, with the importer's
// interpolation codes (0 step, 1 linear, 2 Catmull-Rom).
struct CameraAnimationKeys {
  struct Node {
    std::vector<std::pair<float, glm::vec3>> position_keys;
    std::uint32_t position_interpolation = 0;
    std::vector<std::pair<float, glm::quat>> rotation_keys;
    std::uint32_t rotation_interpolation = 0;
  };
  struct Scalar {
    std::vector<std::pair<float, float>> keys;
    std::uint32_t interpolation = 0;
  };
  struct Lens {
    Scalar focal_length;
    Scalar f_stop;
    Scalar focus_distance;
  };

  std::vector<Node> nodes;
  std::optional<Lens> lens;
  std::uint64_t duration_seconds = 0;
  std::uint32_t duration_nanoseconds = 0;
};

// A sampled camera pose: rotation as three axis columns, and the lens values
// when the animation has them.
struct CameraPose {
  std::uint32_t has_lens = 0;
  float focal_length = 0.0F;
  float f_stop = 0.0F;
  float focus_distance = 0.0F;
  glm::vec4 x_axis{1.0F, 0.0F, 0.0F, 0.0F};
  glm::vec4 y_axis{0.0F, 1.0F, 0.0F, 0.0F};
  glm::vec4 z_axis{0.0F, 0.0F, 1.0F, 0.0F};
  glm::vec3 translation{0.0F};
};

class CameraAnimation {
 public:
  struct NodeTrack {
    tavik_splines::Spline<glm::vec3> position;
    tavik_splines::Spline<glm::quat> rotation;
  };
  struct LensTrack {
    tavik_splines::Spline<float> focal_length;
    tavik_splines::Spline<float> f_stop;
    tavik_splines::Spline<float> focus_distance;
  };

  // Refuses a key list that could give no value: "Failed to sample position
  // spline", "Failed to sample look direction spline" or "Failed to sample lens
  // spline" (an empty list), so sampling never fails afterwards.
  static std::expected<CameraAnimation, std::string> from_keys(const CameraAnimationKeys& keys);
  // The same from a streamed camera animation (scale keys are not used).
  static std::expected<CameraAnimation, std::string> from_streamed(
      const tavik_model_streamer::camera::StreamedCameraAnimation& streamed);

  // The pose at `time` seconds: the node transforms composed root first.
  CameraPose sample(float time) const;
  // The pose at `time` wrapped into [0, duration); a zero duration samples at
  // 0 and a NaN time gives the first keys.
  CameraPose sample_looped(float time) const;

  float duration_seconds() const;
  // Whether the camera cuts on the way from `from` to `to` seconds (either
  // order): it passes a cut declared in its keys (two consecutive keys of a
  // list at one time, with different values), and when `looped` (the times
  // unwrapped, sampled looped) the seam of a loop whose end pose is not its
  // start pose or a cut of a later round. A cut at `to` counts (the pose there
  // is the one after it); one at `from` does not.
  bool cuts_between(float from, float to, bool looped = true) const;

  std::vector<NodeTrack> tracks;
  std::optional<LensTrack> lens_track;
  std::uint64_t duration_seconds_part = 0;
  std::uint32_t duration_nanoseconds_part = 0;
  // The times strictly inside the duration where a key list declares a cut, ascending.
  std::vector<float> cut_times;
  // The pose at the end of the duration is the pose at its start.
  bool seamless_loop = true;
};

}  // namespace tavik_camera
