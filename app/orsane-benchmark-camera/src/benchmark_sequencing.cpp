/*
 * Plays a benchmark camera path made of two animated scene cameras, one after the other, and works
 * out how long the benchmark runs. find_sequence yields an object only when the benchmark toggle
 * is on and both cameras carry an animation. From then on one clock, elapsed_, drives playback:
 * advance moves it, sequence_at picks the sequence from it, and camera_driver samples the active
 * animation at local_time. Choosing a camera by hand goes through swap_camera_index, which
 * restarts the clock and can leave the benchmark sequences. The duration methods turn the main
 * path's length, or a toggle in its place, into frame counts and timeline speeds.
 */
#include "orsane_benchmark_camera/benchmark_sequencing.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "orsane_result_files/profiling_scopes.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_global_time/duration.hpp"
#include "toggle_access.hpp"

namespace orsane_benchmark_camera {

// The seconds into the main sequence its clock starts at: with the sequence
// stood still ("43e57067fd006f6a") the camera holds the pose of that moment.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kMainSequenceStart;
TAVIK_FEATURE_TOGGLE(kMainSequenceStart, "9c2fbaaa7e5ff87a", 0.0F);

namespace {

constexpr float kDegreesPerRadian = 57.29578F;

float seconds_f32(Duration duration) {
  // The cast truncates toward zero, so the remainder keeps the sign of the whole: 2.5 s becomes 2
  // + 0.5, and -1.5 s becomes -1 - 0.5.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return static_cast<float>(whole.count()) + static_cast<float>((duration - whole).count()) / 1e9F;
}

// Both parts are added as integers, so sequence_at compares the clock with an exact length and not
// a rounded float.
Duration animation_length(const tavik_camera::CameraAnimation& animation) {
  return std::chrono::seconds(animation.duration_seconds_part) + Duration(animation.duration_nanoseconds_part);
}

// f32 to u32 as a saturating cast: truncated toward zero, negative and NaN to 0.
std::uint32_t saturating_u32(float value) {
  if (!(value > 0.0F)) return 0;
  // 2^32 is the first float past the 32-bit range; casting it or anything larger would be
  // undefined behaviour.
  if (value >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string_view active_sequence_name(ActiveSequence sequence) {
  switch (sequence) {
    case ActiveSequence::Main: return "Main";
    case ActiveSequence::EggPan: return "EggPan";
    case ActiveSequence::NonBenchmark: return "NonBenchmark";
  }
  // Reached only by a value that matches none of the enumerators above.
  return "NonBenchmark";
}

// Any one of the gate's flags stops the clock. The toggle can stop it too, but a missing or
// non-boolean toggle value counts as not paused.
bool sequence_advances(const SequenceGate& gate) {
  if (!gate.scene_shown || gate.paused || gate.photo_mode_paused || gate.benchmark_stopped) return false;
  const auto paused_by_hand = detail::toggle_json(detail::kPauseAnimationsToggle);
  return !(paused_by_hand && paused_by_hand->is_boolean() && paused_by_hand->get<bool>());
}

// Turns float seconds into clock time: NaN gives nullopt so the caller can keep its old value, and
// negative input stops at 0, which keeps the clock from running below its start.
std::optional<Duration> clock_from_seconds(float seconds) {
  if (std::isnan(seconds)) return std::nullopt;
  if (seconds <= 0.0F) return Duration(0);
  // Widened to double before scaling, since a float has too few digits for nanoseconds: 1.5
  // becomes exactly 1500000000. The limit checked next lies just below 2^63, which keeps the final
  // cast in range.
  const double nanoseconds = std::round(static_cast<double>(seconds) * 1e9);
  // Duration holds signed 64-bit nanoseconds (about 292 years).
  if (nanoseconds >= 9.2e18) return Duration(std::numeric_limits<Duration::rep>::max());
  return Duration(static_cast<Duration::rep>(nanoseconds));
}

tavik_camera::CameraController camera_from_preset(const PresetCamera& preset) {
  tavik_camera::CameraDescription description;
  description.position = preset.position;
  description.rotation = tavik_camera::CameraRotation{tavik_camera::CameraRotation::Quat{preset.rotation}};
  // The preset stores radians while the description takes degrees: 1.0472 becomes about 60.
  description.vertical_fov_degrees = preset.vertical_fov_radians * kDegreesPerRadian;
  description.aspect_ratio = preset.aspect_ratio;
  return tavik_camera::Camera::from_description(description);
}

// The first camera with the name decides: if it has no animation the search ends with nullopt,
// even if a later camera shares the name. Indices that yield no camera are skipped.
std::optional<SequenceCamera> SequenceCamera::find(std::string_view name, const PresetCameras& scene) {
  const std::uint64_t count = scene.camera_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto camera = scene.camera(index);
    if (!camera || camera->name != name) continue;
    if (!camera->animation) return std::nullopt;
    // Copied before the camera is moved, so the result holds the animation both on its own and
    // inside the preset.
    tavik_camera::CameraAnimation animation = *camera->animation;
    return SequenceCamera{std::move(*camera), std::move(animation), index};
  }
  return std::nullopt;
}

// The warning is logged only in benchmark mode; with the toggle off the scene is not searched at
// all.
std::optional<BenchmarkSequencing> BenchmarkSequencing::find_sequence(const PresetCameras& scene) {
  if (!orsane_core::toggles::kBenchmarkMode.get()) return std::nullopt;
  auto main = SequenceCamera::find(kMainSequenceCamera, scene);
  auto egg_pan = main ? SequenceCamera::find(kEggPanSequenceCamera, scene) : std::nullopt;
  if (!main || !egg_pan) {
    TAVIK_WARN(kSequencingLogTarget, "Could not find or match animation data for benchmark in scene data.");
    return std::nullopt;
  }
  return BenchmarkSequencing(std::move(*main), std::move(*egg_pan));
}

// The later initialisers read main_ because the parameter main has been moved from, so main_ must
// be declared before them in the class. A NaN start toggle falls back to 0.
BenchmarkSequencing::BenchmarkSequencing(SequenceCamera main, SequenceCamera egg_pan)
    : main_(std::move(main)),
      egg_pan_(std::move(egg_pan)),
      active_animation_(main_.animation),
      elapsed_(clock_from_seconds(kMainSequenceStart.get()).value_or(Duration(0))),
      camera_(camera_from_preset(main_.camera)),
      active_camera_index_(main_.camera_index) {}

Duration BenchmarkSequencing::main_length() const { return animation_length(main_.animation); }

// The comparison is strict: with a 60 s main path, a clock at exactly 60 s is still Main and one
// nanosecond more is EggPan.
ActiveSequence BenchmarkSequencing::sequence_at(Duration elapsed) const {
  return elapsed > main_length() ? ActiveSequence::EggPan : ActiveSequence::Main;
}

void BenchmarkSequencing::update(const tavik_global_time::GlobalTime& clock) { advance(clock.delta_time()); }

// Moves the clock by the scaled step, then notes whether the animation cut to a new view on the
// way, then changes sequence if the clock has passed the main path. For a 60 s main path, 59.5 s
// plus a 1 s step at speed 1 gives 60.5 s, so EggPan begins at local time 0.5 s.
void BenchmarkSequencing::advance(Duration delta_time) {
  const float seconds = seconds_f32(delta_time) * detail::timeline_speed() + seconds_f32(elapsed_);
  // Must be read before the clock moves, since local_time works from elapsed_.
  const float local_before = local_time();
  // A NaN step (an unbounded speed toggle) leaves the clock where it was.
  if (const auto clock = clock_from_seconds(seconds)) elapsed_ = *clock;
  view_cut_ = active_animation_ && active_animation_->cuts_between(local_before, local_time(), loops());
  // A hand-picked camera keeps its advancing clock but is not switched away from by it.
  if (active_ == ActiveSequence::NonBenchmark) return;
  const ActiveSequence wanted = sequence_at(elapsed_);
  if (wanted == active_) return;
  // The new sequence's camera is a cut of its own.
  view_cut_ = false;
  // Logged before take_sequence, which overwrites active_.
  TAVIK_INFO(kSequencingLogTarget, "Switching active sequence from {} to {} at time {}", active_sequence_name(active_),
             active_sequence_name(wanted), tavik_global_time::duration_debug_text(elapsed_));
  take_sequence(wanted);
}

// Leaves elapsed_ alone, so time that ran past the end of the main path carries over into the new
// sequence.
void BenchmarkSequencing::take_sequence(ActiveSequence wanted) {
  const SequenceCamera& sequence = wanted == ActiveSequence::EggPan ? egg_pan_ : main_;
  active_animation_ = sequence.animation;
  active_camera_index_ = sequence.camera_index;
  camera_ = camera_from_preset(sequence.camera);
  active_ = wanted;
}

// Time within the active animation. The egg pan shares the main clock, so the main length is taken
// off: with a 60 s main path, a clock of 75 s is 15 s into it. A hand-picked camera uses the clock
// as it is.
float BenchmarkSequencing::local_time() const {
  const Duration offset = active_ == ActiveSequence::EggPan ? main_length() : Duration(0);
  // Picking the main camera from a free camera can leave EggPan with a clock
  // below the main length until the next update; the egg pan then starts at 0.
  return std::max(seconds_f32(elapsed_ - offset), 0.0F);
}

bool BenchmarkSequencing::loops() const { return active_ != ActiveSequence::Main; }

// The pose is sampled at the clock's value during this call. Without an animation, as with a plain
// preset picked by hand, the camera is left to free flight.
std::unique_ptr<tavik_camera::CameraDriver> BenchmarkSequencing::camera_driver() const {
  if (!active_animation_) return std::make_unique<tavik_camera::FreeFlyDriver>();
  const float local = local_time();
  // The main sequence plays once: at its very end (the clock at its length,
  // where it still plays) the camera stands where the path ends, not back at
  // its start.
  const tavik_camera::CameraPose pose =
      loops() ? active_animation_->sample_looped(local)
              : active_animation_->sample(std::min(local, active_animation_->duration_seconds()));
  TAVIK_DEBUG(kSequencingLogTarget,
              "Camera pose at {:.4f} s of {}: position ({:.4f}, {:.4f}, {:.4f}), view ({:.5f}, {:.5f}, {:.5f})", local,
              active_sequence_name(active_), pose.translation.x, pose.translation.y, pose.translation.z, pose.z_axis.x,
              pose.z_axis.y, pose.z_axis.z);
  return std::make_unique<tavik_camera::AnimationPoseDriver>(pose);
}

BenchmarkDuration BenchmarkSequencing::benchmark_duration() const {
  if (auto duration = orsane_core::toggles::kBenchmarkDuration.get()) return *duration;
  return BenchmarkDuration{BenchmarkDuration::TimeSeconds{seconds_f32(main_length())}};
}

// Gives nullopt when the duration is not expressed in seconds, or when the seconds are zero,
// negative or NaN, so the callers can divide by a result derived from it.
std::optional<float> BenchmarkSequencing::timed_seconds() const {
  const BenchmarkDuration duration = benchmark_duration();
  const auto* timed = std::get_if<BenchmarkDuration::TimeSeconds>(&duration.value);
  if (timed == nullptr || !(timed->seconds > 0.0F)) return std::nullopt;
  return timed->seconds;
}

// Rounds down to whole frames: 10 s at 62.5 ms per frame is 160.
std::optional<std::uint32_t> BenchmarkSequencing::frames_in_sequence(Duration frame_time) const {
  const auto seconds = timed_seconds();
  if (!seconds || frame_time <= Duration(0)) return std::nullopt;
  return saturating_u32(*seconds / seconds_f32(frame_time));
}

std::optional<float> BenchmarkSequencing::timeline_speed_for_frames(std::uint32_t count, Duration frame_time) const {
  const auto seconds = timed_seconds();
  if (!seconds || count == 0 || frame_time <= Duration(0)) return std::nullopt;
  return (*seconds / static_cast<float>(count)) / seconds_f32(frame_time);
}

// Selecting the main camera while a benchmark sequence runs changes nothing. Another index, the
// egg pan's own included, becomes NonBenchmark and so loops from 0 without leading into another
// sequence.
void BenchmarkSequencing::swap_camera_index(std::uint64_t index, const PresetCameras& scene) {
  ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kBenchmarkSequencing[0]);
  if (index == main_.camera_index) {
    if (active_ != ActiveSequence::NonBenchmark) {
      TAVIK_INFO(kSequencingLogTarget,
                 "Benchmark camera sequence selected while running benchmark sequence, camera will not be updated.");
      return;
    }
    // Decided from the old clock, before it is reset below.
    active_ = sequence_at(elapsed_);
  } else {
    active_ = ActiveSequence::NonBenchmark;
  }
  auto preset = scene.camera(index);
  if (!preset) return;
  view_cut_ = false;
  active_camera_index_ = index;
  camera_ = camera_from_preset(*preset);
  elapsed_ = Duration(0);
  // Moved out last, because camera_from_preset still reads the preset above.
  active_animation_ = std::move(preset->animation);
}

void BenchmarkSequencing::camera_selection_ui(const PresetCameras& scene) {
  // The picker works on a copy, so active_camera_index_ changes only if swap_camera_index accepts
  // the choice.
  std::uint64_t selected = active_camera_index_;
  if (scene.picker_ui(selected)) swap_camera_index(selected, scene);
}

}  // namespace orsane_benchmark_camera
