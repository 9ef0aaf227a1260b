#pragma once
// Photo mode: the user flies a free camera through a benchmark scene and
// saves still images. `PhotoMode::create` applies the run's settings, saves
// the toggles photo mode changes and starts the image writer; destroying the
// `PhotoMode` writes the saved toggles back. A capture is requested through
// `pending_capture` (optionally a few frames later); `capture_frame`, called
// once per frame, names it by the local time and hands the frame to the
// writer: PNG files in the user's Pictures folder under "Orsane", or, in
// kiosk mode (toggle 2fa3eadc1d2306d9), the kiosk sink that submits them.
// `update` is the per-frame input step (playback, idle restart, camera
// snapshot of a capture). While the screen pauses the camera sequence
// (`set_spline_paused`) the user holds a free camera, built from the camera
// the sequence left, which the frame renders with; a click picks a focus
// point through the focus-pick states.
//
// Owned by the frame function on the render thread; the writer's IO threads
// save the frames. Log target "orsane::photomode".

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <nlohmann/json.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_foundation/chained_error.hpp"
#include "tavik_input/input_state.hpp"
#include "tavik_recorder/recorder.hpp"

struct ImDrawList;

namespace orsane_benchmark_camera {

inline constexpr std::string_view kPhotoModeLogTarget = "orsane::photomode";
inline constexpr std::string_view kPictureSubfolder = "Orsane";

// The free camera's toggles (read by the main screens' free-camera driver).
namespace camera_driver_toggles {
using tavik_feature_toggles::FeatureToggle;
extern constinit const FeatureToggle<float> kPositionSmoothing;        // 2373cf45621b13db, 0.2
extern constinit const FeatureToggle<float> kRotationSmoothing;        // d7d8aeb791ba6dc3, 0.5
extern constinit const FeatureToggle<float> kBoostMovementFactor;      // 1aa0c32d464cfc39, 2.5
extern constinit const FeatureToggle<float> kBoostRotationFactor;      // 6fa5ae51f8aa7eda, 2.5
extern constinit const FeatureToggle<float> kPrecisionMovementFactor;  // c489a5cd89224ab7, 0.15
extern constinit const FeatureToggle<float> kPrecisionRotationFactor;  // a3141631d7a0b058, 0.2
}  // namespace camera_driver_toggles

// The free camera's smoothing: the two smoothing toggles, or 0.1 for both
// while the camera precision toggle (4ad9d3fd52a4c2b9) is on.
struct FreeCameraSmoothing {
  float position = 0.0F;
  float rotation = 0.0F;
};
FreeCameraSmoothing free_camera_smoothing();

// What the renderer is set back to when a capture ends or is cancelled.
struct PhotoModeSettings {
  float timeline_speed = 1.0F;         // b88f11ef5e1703b4
  bool temporal_accumulation = false;  // 3a15a88d622919d8
  bool pause_animations = false;       // 43e57067fd006f6a

  // Timeline speed, then pause animations, then temporal accumulation.
  void apply_to_toggles() const;
};

struct PendingCapture {
  static constexpr std::uint32_t kArmed = 0;
  static constexpr std::uint32_t kCounting = 1;
  static constexpr std::uint32_t kIdle = 2;

  std::uint32_t state = kIdle;
  std::uint32_t start_frame = 0;
  std::uint32_t delay_frames = 0;  // 0 takes the image on the first call
  PhotoModeSettings settings;
};

// A wall-clock instant in the local time zone.
struct LocalTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;  // 60 for a leap second
  std::uint32_t nanoseconds = 0;
  std::int32_t utc_offset_seconds = 0;
};
LocalTime local_time_now();

// RFC 3339 ("2026-03-02T09:05:07+01:00", "...07.5Z"): a fraction only when the
// nanoseconds are not zero, trailing zeros dropped. Years outside 0..9999,
// offsets of 24 hours or more and offsets with seconds cannot be written.
std::expected<std::string, std::string> format_rfc3339(const LocalTime& time);
// The RFC 3339 text with every "-" and ":" replaced by "_".
std::expected<std::string, std::string> capture_name(const LocalTime& time);

// The user's Pictures folder joined with "Orsane": `xdg-user-dir PICTURES`,
// else "$HOME/Pictures" when that program cannot be run; none when neither
// gives an absolute path.
std::optional<std::filesystem::path> pictures_directory();
// One line of `xdg-user-dir` output: an absolute path, then an optional newline.
std::expected<std::filesystem::path, std::string> parse_user_dir_output(std::string_view output);

// Receives the kiosk writer's frames on an IO thread: the capture's name and
// the tightly packed pixels.
using KioskSink = std::function<std::expected<void, tavik_recorder::RecorderError>(
    const std::string& name, std::span<const std::byte> pixels, const tavik_recorder::ImageFormat& format,
    const tavik_render_backend_api::TextureCreateDesc& description)>;

// The per-frame input of `PhotoMode::update`.
struct PhotoModeFrameInput {
  std::chrono::steady_clock::time_point now;
  bool pause_pressed = false;      // the bound pause input, this frame
  bool pause_was_pressed = false;  // ... and in the previous frame
  // Presses of the pause input since the previous frame: each one pauses or
  // resumes, so taps quicker than a frame are not lost. A frame that only
  // says `pause_pressed` and not `pause_was_pressed` counts as one press.
  std::uint32_t pause_presses = 0;
  bool binding_newly_pressed = false;  // any photo-mode binding pressed this frame and not the last
  bool binding_held = false;           // any photo-mode binding held this frame
  bool capture_requested = false;      // the screen asks for a capture
  glm::mat4 camera_view{1.0F};         // world to view of the override camera, else the scene camera
  bool frame_rendered = false;         // a frame has been rendered with the stored snapshot
  std::optional<std::pair<std::uint64_t, std::uint64_t>> recorder_result{};  // the writer finished the image
};

// The photo-mode inputs of one frame against those of the frame before:
// Escape or the gamepad's Start button pauses; the camera's keys (W, A, S, D,
// Q, E, Space) and the right mouse button are the bindings that take the
// camera over. The left button is not one: its clicks are the overlays' and
// the focus pick's.
struct PhotoModeBindings {
  bool pause = false;
  bool pause_before = false;
  bool newly_pressed = false;
  bool held = false;
  std::uint32_t pause_presses = 0;  // Escape's presses since the last frame, and the Start button's
};
PhotoModeBindings read_bindings(const tavik_input::InputState& now, const tavik_input::InputState& before);

// What photo mode takes from its surroundings; tests replace parts of it.
struct PhotoModeEnvironment {
  // The Pictures folder with "Orsane" joined; `pictures_directory` by default.
  std::function<std::optional<std::filesystem::path>()> picture_directory = pictures_directory;
  unsigned processor_count = tavik_recorder::detail::reported_processor_count();
  std::function<LocalTime()> local_clock = local_time_now;
  // The kiosk screenshot submission; the kiosk writer refuses frames without one.
  KioskSink kiosk_sink;
};

class PhotoMode {
 public:
  // Playback states: 0 and 1 automatic, 2 manual, 3 restarting, 5 paused.
  static constexpr std::uint32_t kManual = 2;
  static constexpr std::uint32_t kRestarting = 3;
  static constexpr std::uint32_t kPaused = 5;

  // `apply_settings` writes the run's benchmark settings into the toggles
  // (the settings appliers bound to the run's settings and window requests).
  // Fails with "Could not determine picture directory" or the writer's error
  // ("Failed to start thread"); every toggle the start wrote is then set back.
  static std::expected<std::unique_ptr<PhotoMode>, tavik_foundation::ChainedError> create(
      const std::function<void()>& apply_settings, PhotoModeEnvironment environment = {});
  // Applies the settings of a capture still pending, then restores the toggles.
  ~PhotoMode();
  PhotoMode(const PhotoMode&) = delete;
  PhotoMode& operator=(const PhotoMode&) = delete;

  // Once per frame. Takes the image when a capture is armed and its delay has
  // passed; `target` must be in the writer's format (R8g8b8a8Unorm for PNG).
  std::expected<void, tavik_recorder::RecorderError> capture_frame(
      tavik_render_backend_api::Device& device, tavik_render_backend_api::Queue& queue, std::uint32_t frame_index,
      const std::shared_ptr<tavik_render_backend_api::Texture>& target);
  // Arms a capture after `samples` accumulated frames (0: the next frame):
  // saves the timeline speed, the accumulation's reset-history and the
  // animation pause toggles into the request, then stops the timeline, keeps
  // the accumulated history and pauses the animations until it is taken.
  void begin_capture(std::uint32_t samples);
  // Applies the pending settings and returns the request to idle.
  void cancel_capture();
  // Writes the six saved toggles back.
  void restore_toggles() const;

  // True when the application event `StartPhotoMode` is to be posted. The
  // pause input switches to `kPaused` and back; a binding ends automatic
  // playback; in the manual state a binding held or pressed keeps the idle
  // deadline `idle_limit` ahead, and when it passes the photo mode restarts.
  bool update(const PhotoModeFrameInput& input);
  // Leaves the pause for the state it interrupted (the pause input does the same).
  void resume(std::chrono::steady_clock::time_point now);

  // How long the manual state waits without input before automatic playback starts over.
  static constexpr std::chrono::seconds kIdleLimit{60};

  PendingCapture& pending_capture() { return pending_capture_; }
  const std::filesystem::path& picture_directory() const { return picture_directory_; }
  bool kiosk() const { return kiosk_; }
  std::size_t writer_thread_count() const { return writer_->thread_count(); }

  // Focus-pick states: no free camera; waiting for a click; a click asked
  // for a pick; the picked point is ready.
  static constexpr std::uint32_t kPickIdle = 0;
  static constexpr std::uint32_t kPickWaiting = 1;
  static constexpr std::uint32_t kPickRequested = 2;
  static constexpr std::uint32_t kPickReady = 3;

  // Paused, the free camera is made from `active` (the camera the sequence
  // left; none: it waits for one) and the next click picks; running, the
  // free camera goes and nothing is picked.
  void set_spline_paused(bool paused, const tavik_camera::CameraController* active);
  bool spline_paused() const { return spline_paused_; }
  // A click at `uv` (0..1 across the view, y down): asks for a pick when one is awaited.
  bool request_focus_pick(std::array<float, 2> uv);
  // The requested pick's position, until `focus_pick_issued`.
  std::optional<std::array<float, 2>> pending_focus_pick() const;
  void focus_pick_issued() { pick_issued_ = true; }
  // The GPU's answer: a point makes it ready; a miss waits for the next click.
  void focus_picked(std::optional<std::array<float, 3>> point);
  // The screen has used the point, or its marker ended: the next click picks.
  void rearm_focus_pick();

  std::uint32_t playback_state = 0;
  std::optional<std::chrono::steady_clock::time_point> idle_deadline;
  // The camera the user flies while the sequence is paused.
  std::optional<tavik_camera::CameraController> free_camera;
  std::uint32_t focus_pick_state = kPickIdle;
  std::array<float, 3> picked_point{};
  std::uint32_t capture_state = 0;  // 0 none, 1 snapshot stored, 2 rendered, 3 finished
  std::optional<glm::mat4> camera_snapshot;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> capture_result;

 private:
  struct SavedToggle {
    std::string_view id;
    std::optional<tavik_feature_toggles::Json> value;
  };
  PhotoMode() = default;

  std::filesystem::path picture_directory_;
  std::unique_ptr<tavik_recorder::detail::RecorderCore> writer_;
  bool kiosk_ = false;
  std::shared_ptr<const KioskSink> kiosk_sink_;
  std::function<LocalTime()> local_clock_;
  PendingCapture pending_capture_;
  std::vector<SavedToggle> saved_;
  bool spline_paused_ = false;
  std::uint32_t paused_from_ = 0;
  std::array<float, 2> pick_at_{};
  bool pick_issued_ = false;
};

// The rule-of-thirds guide over `min`..`max` (screen points): two vertical and
// two horizontal dashed white lines, 1 point wide, dashes of 3 and gaps of 6
// physical pixels, on the foreground layer.
void draw_rule_of_thirds(ImDrawList& foreground, float min_x, float min_y, float max_x, float max_y,
                         float pixels_per_point);

}  // namespace orsane_benchmark_camera
