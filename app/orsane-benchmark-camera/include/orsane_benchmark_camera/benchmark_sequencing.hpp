#pragma once
// `BenchmarkSequencing` drives the camera of a benchmark scene. The scene
// carries two preset cameras with camera animations: "main-sequence", whose
// animation length is the length of a timed run, and "egg-pan-sequence",
// which plays once the main sequence has run out. Each frame the owner calls
// `update` with the frame clock, then runs the camera rig with the driver of
// `camera_driver`; a run reads its length from `benchmark_duration`. Picking
// another preset camera (`swap_camera_index`, `camera_selection_ui`) leaves
// the sequence; picking the main camera again returns to it.
//
// The frame function creates it with `find_sequence` once the scene's preset
// cameras and animations are loaded and owns it on the render thread; it is
// not shared between threads. Log target "orsane::benchmark_sequencing".

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "orsane_core/toggles.hpp"
#include "tavik_camera/animation.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_global_time/global_time.hpp"

namespace tavik_asset_streamer {
class AssetDatabase;
}
namespace tavik_scene_runtime::scene_system {
class SceneSystem;
}

namespace orsane_benchmark_camera {

inline constexpr std::string_view kSequencingLogTarget = "orsane::benchmark_sequencing";
inline constexpr std::string_view kMainSequenceCamera = "main-sequence";
inline constexpr std::string_view kEggPanSequenceCamera = "egg-pan-sequence";

using Duration = tavik_global_time::Duration;
using orsane_core::BenchmarkDuration;

// One preset camera of the scene as the sequencing reads it: placement, lens
// and its animation, resolved and playable.
struct PresetCamera {
  std::string name;  // empty when the camera has none
  glm::vec3 position{0.0F};
  glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
  float vertical_fov_radians = 0.0F;
  std::optional<float> aspect_ratio;
  // Absent when the camera names no animation, or when the one it names is not
  // (yet) held by the asset store: a sequence needs it loaded.
  std::optional<tavik_camera::CameraAnimation> animation;
};

// The scene's flat list of preset cameras.
class PresetCameras {
 public:
  virtual ~PresetCameras() = default;
  virtual std::uint64_t camera_count() const = 0;
  // None for an index past the end.
  virtual std::optional<PresetCamera> camera(std::uint64_t index) const = 0;
  // The scene's preset-camera picker with `selected` marked; true when the
  // user applied a camera, whose index is then in `selected`.
  virtual bool picker_ui(std::uint64_t& selected) const = 0;
};

// The preset cameras of a scene system's live instances, with their
// animations resolved in the asset database's camera-animation store.
class ScenePresetCameras final : public PresetCameras {
 public:
  ScenePresetCameras(const tavik_scene_runtime::scene_system::SceneSystem& scene,
                     tavik_asset_streamer::AssetDatabase& assets)
      : scene_(scene), assets_(assets) {}
  std::uint64_t camera_count() const override;
  std::optional<PresetCamera> camera(std::uint64_t index) const override;
  bool picker_ui(std::uint64_t& selected) const override;

 private:
  const tavik_scene_runtime::scene_system::SceneSystem& scene_;
  tavik_asset_streamer::AssetDatabase& assets_;
};

enum class ActiveSequence : std::uint8_t { Main = 0, EggPan = 1, NonBenchmark = 2 };
// "Main", "EggPan", "NonBenchmark".
std::string_view active_sequence_name(ActiveSequence sequence);

// One sequence's preset camera; its animation is always present.
struct SequenceCamera {
  PresetCamera camera;
  tavik_camera::CameraAnimation animation;
  std::uint64_t camera_index = 0;

  // The first preset camera whose name equals `name` byte for byte; none when
  // there is none or it has no (loaded) animation.
  static std::optional<SequenceCamera> find(std::string_view name, const PresetCameras& scene);
};

class BenchmarkSequencing {
 public:
  // None, silently, while the benchmark-mode toggle is off; none with the
  // warning "Could not find or match animation data for benchmark in scene
  // data." when either sequence camera or its animation is missing.
  static std::optional<BenchmarkSequencing> find_sequence(const PresetCameras& scene);

  // Once per frame, before `camera_driver`: advances the clock by the frame's
  // time step times the global animation timeline speed (never below zero)
  // and switches between the main and egg-pan sequences at the main length.
  void update(const tavik_global_time::GlobalTime& clock);
  // The same step with the frame's time step given directly.
  void advance(Duration delta_time);
  // Whether the last step took the active animation across a cut of its own
  // (one declared in its keys, or the seam of a loop that does not close); a
  // switch of sequence or camera is not counted here.
  bool view_cut() const { return view_cut_; }

  // The driver the camera rig runs this frame: the active animation sampled
  // at the sequence-local time (looped, but for the main sequence, which ends
  // on its last pose), or the plain free-fly driver when no animation is active.
  std::unique_ptr<tavik_camera::CameraDriver> camera_driver() const;

  // The run-length override toggle when set, else the main length in seconds.
  BenchmarkDuration benchmark_duration() const;
  // How many frames of `frame_time` the timed run holds; none for a
  // frame-count run, a zero frame time or a run of zero seconds or less.
  std::optional<std::uint32_t> frames_in_sequence(Duration frame_time) const;
  // The timeline speed at which `count` frames of `frame_time` cover the main
  // sequence; none for a frame-count run, no frames, no seconds or no frame time.
  std::optional<float> timeline_speed_for_frames(std::uint32_t count, Duration frame_time) const;

  // Leaves the sequence for another preset camera, or returns to it when
  // `index` is the main camera's (refused, with an info message, while a
  // sequence plays). An index that names no camera changes only `active`.
  void swap_camera_index(std::uint64_t index, const PresetCameras& scene);
  // The scene's preset-camera picker; a pick goes to `swap_camera_index`.
  void camera_selection_ui(const PresetCameras& scene);

  ActiveSequence active() const { return active_; }
  Duration elapsed() const { return elapsed_; }
  Duration main_length() const;
  std::uint64_t active_camera_index() const { return active_camera_index_; }
  const std::optional<tavik_camera::CameraAnimation>& active_animation() const { return active_animation_; }
  // The camera built from the preset camera now in use.
  const tavik_camera::CameraController& camera() const { return camera_; }
  tavik_camera::CameraController& camera() { return camera_; }

 private:
  BenchmarkSequencing(SequenceCamera main, SequenceCamera egg_pan);
  ActiveSequence sequence_at(Duration elapsed) const;
  void take_sequence(ActiveSequence wanted);
  std::optional<float> timed_seconds() const;
  // Seconds into the active animation (before looping).
  float local_time() const;
  // The active animation plays round and round: all but the main sequence,
  // which gives way to the egg pan at its end.
  bool loops() const;

  SequenceCamera main_;
  SequenceCamera egg_pan_;
  std::optional<tavik_camera::CameraAnimation> active_animation_;
  Duration elapsed_{0};
  tavik_camera::CameraController camera_;
  std::uint64_t active_camera_index_ = 0;
  ActiveSequence active_ = ActiveSequence::Main;
  bool view_cut_ = false;
};

// Whether the frame advances the camera sequence: the scene is shown, the
// application is not paused, animations are not paused by hand (toggle
// 43e57067fd006f6a, read when a component declares it) and neither a paused
// photo mode nor a stopped benchmark holds the camera.
struct SequenceGate {
  bool scene_shown = false;
  bool paused = false;
  bool photo_mode_paused = false;
  bool benchmark_stopped = false;
};
bool sequence_advances(const SequenceGate& gate);

// The engine camera of a preset camera: its position, rotation, vertical field
// of view in degrees and aspect ratio.
tavik_camera::CameraController camera_from_preset(const PresetCamera& preset);

// f32 seconds as a clock value rounded to the nanosecond: below zero gives 0,
// NaN gives none, and values past the clock's range saturate.
std::optional<Duration> clock_from_seconds(float seconds);

}  // namespace orsane_benchmark_camera
