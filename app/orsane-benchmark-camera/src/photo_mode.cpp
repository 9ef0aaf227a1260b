/*
 * Runs photo mode: it takes over a set of feature toggles, captures frames to disk or to a kiosk,
 * and tracks pausing, manual camera use and idling. PhotoMode::create applies the settings and
 * saves the toggles that the destructor writes back. begin_capture freezes the scene through
 * toggles, and capture_frame, called with successive frame indices, waits out the delay, queues
 * the image and releases the scene again. Separately, update advances the playback and snapshot
 * states from the input that read_bindings condenses, and the focus pick methods pass one request
 * and its answer back and forth.
 */
#include "orsane_benchmark_camera/photo_mode.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "orsane_core/toggles.hpp"
#include "tavik_camera/toggles.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_profiler/scope.hpp"
#include "toggle_access.hpp"

namespace orsane_benchmark_camera {

namespace camera_driver_toggles {
TAVIK_FEATURE_TOGGLE(kPositionSmoothing, "2373cf45621b13db", 0.2F);
TAVIK_FEATURE_TOGGLE(kRotationSmoothing, "d7d8aeb791ba6dc3", 0.5F);
TAVIK_FEATURE_TOGGLE(kBoostMovementFactor, "1aa0c32d464cfc39", 2.5F);
TAVIK_FEATURE_TOGGLE(kBoostRotationFactor, "6fa5ae51f8aa7eda", 2.5F);
TAVIK_FEATURE_TOGGLE(kPrecisionMovementFactor, "c489a5cd89224ab7", 0.15F);
TAVIK_FEATURE_TOGGLE(kPrecisionRotationFactor, "a3141631d7a0b058", 0.2F);
}  // namespace camera_driver_toggles

namespace {

using tavik_feature_toggles::Json;
using tavik_recorder::RecorderError;

constexpr std::string_view kTemporalAccumulationToggle = "3a15a88d622919d8";
constexpr std::string_view kMeshPickerToggle = "34f408a8d37acd47";

// Saved when photo mode starts and written back, in this order, when it ends.
constexpr std::array<std::string_view, 6> kRestoredToggles{
    "5dd9190956a3675f",            // depth of field
    "4ad9d3fd52a4c2b9",            // camera precision
    detail::kTimelineSpeedToggle,  // global animation timeline speed
    "3c9f3017083115ef",            // exposure compensation mode
    "fa9f3a30c94e3d08",            // sky value
    kMeshPickerToggle,
};

// Every toggle's value, so that a start that fails part-way can set back
// whatever it wrote (the settings appliers write many toggles).
class ToggleSnapshot {
 public:
  static ToggleSnapshot take() {
    ToggleSnapshot snapshot;
    tavik_feature_toggles::global_feature_toggle_registry().for_each(
        [&](const tavik_feature_toggles::DynFeatureToggle& toggle) {
          snapshot.values_.emplace(std::string(toggle.id()), toggle.current_json());
        });
    return snapshot;
  }
  // Collects the differences first and writes afterwards, so no toggle is set while the registry
  // is being walked. Toggles registered since the snapshot have no saved value and are left alone.
  void restore_changed() const {
    std::vector<std::pair<std::string, Json>> changed;
    tavik_feature_toggles::global_feature_toggle_registry().for_each(
        [&](const tavik_feature_toggles::DynFeatureToggle& toggle) {
          const auto saved = values_.find(toggle.id());
          if (saved != values_.end() && saved->second != toggle.current_json()) changed.emplace_back(*saved);
        });
    for (const auto& [id, value] : changed) {
      // A toggle that refuses its old value is logged and the rest are still restored.
      if (!detail::set_toggle_json(id, value)) {
        TAVIK_ERROR(kPhotoModeLogTarget, "Could not set toggle {} back to {}", id, value.dump());
      }
    }
  }

 private:
  // The transparent comparison lets find take an id without building a std::string for it.
  std::map<std::string, Json, std::less<>> values_;
};

// Export used outside kiosk mode; capture_frame wraps it for the recorder, which then deals with
// both kinds of export in the same way.
struct PictureExport {
  tavik_recorder::DefaultExportType file;
  std::string debug_text() const { return file.debug_text(); }
  std::expected<void, RecorderError> save(const std::filesystem::path& directory, std::span<const std::byte> pixels,
                                          const tavik_recorder::ImageFormat& format,
                                          const tavik_render_backend_api::TextureCreateDesc& description) const {
    return file.save(directory, pixels, format, description);
  }
};

// Export that hands the pixels to the kiosk sink and ignores the directory. It shares ownership of
// the sink, so a queued capture can still use it after PhotoMode is gone.
struct KioskExport {
  std::string name;
  std::shared_ptr<const KioskSink> sink;
  std::string debug_text() const { return "KioskExport { name: \"" + name + "\" }"; }
  std::expected<void, RecorderError> save(const std::filesystem::path&, std::span<const std::byte> pixels,
                                          const tavik_recorder::ImageFormat& format,
                                          const tavik_render_backend_api::TextureCreateDesc& description) const {
    // Both levels are tested because create wraps whatever sink the environment supplies, even an
    // empty one. A kiosk without a connection therefore fails here, when saving, and not when
    // photo mode starts.
    if (!sink || !*sink) return std::unexpected(RecorderError("No kiosk screenshot submission is connected"));
    return (*sink)(name, pixels, format, description);
  }
};

// Writes the last two decimal digits: 7 gives "07" and 123 gives "23". Callers check the range or
// split the number beforehand.
std::string two_digits(std::uint32_t value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

// The smoothing for code without a driver at hand; it has to agree with the choice in
// BoundedCameraDriver::handle_input.
FreeCameraSmoothing free_camera_smoothing() {
  if (tavik_camera::kFineCameraControl.get()) return {0.1F, 0.1F};
  return {camera_driver_toggles::kPositionSmoothing.get(), camera_driver_toggles::kRotationSmoothing.get()};
}

// Writes the same three toggles that begin_capture overrides, which is how a capture is undone.
void PhotoModeSettings::apply_to_toggles() const {
  detail::set_toggle_json(detail::kTimelineSpeedToggle, timeline_speed);
  detail::set_toggle_json(detail::kPauseAnimationsToggle, pause_animations);
  detail::set_toggle_json(kTemporalAccumulationToggle, temporal_accumulation);
}

// Validates before formatting, because two_digits would silently drop the higher digits of a value
// that is too large.
std::expected<std::string, std::string> format_rfc3339(const LocalTime& time) {
  if (time.year < 0 || time.year > 9999) return std::unexpected("The year cannot be written in RFC 3339");
  const std::int32_t offset = time.utc_offset_seconds;
  // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart.
  const std::uint32_t magnitude =
      offset < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(offset)) : static_cast<std::uint32_t>(offset);
  // The text has room only for hours and minutes, so an offset with odd seconds, or of a day or
  // more, is refused.
  if (magnitude >= 24 * 3600 || magnitude % 60 != 0) {
    return std::unexpected("The UTC offset cannot be written in RFC 3339");
  }
  // Second 60 is accepted for leap seconds. The nanosecond limit also guarantees at most nine
  // digits, which the zero padding below relies on.
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 || time.minute > 59 ||
      time.second > 60 || time.nanoseconds > 999'999'999) {
    return std::unexpected("The local time is not a valid date and time");
  }
  const auto year = static_cast<std::uint32_t>(time.year);
  std::string text = two_digits(year / 100) + two_digits(year % 100) + "-" + two_digits(time.month) + "-" +
                     two_digits(time.day) + "T" + two_digits(time.hour) + ":" + two_digits(time.minute) + ":" +
                     two_digits(time.second);
  // Padding restores the place value before trailing zeros are cut: 50000000 ns becomes
  // "050000000", then "05", and is written as ".05". Zero must skip this block, or a bare dot
  // would remain.
  if (time.nanoseconds != 0) {
    std::string fraction = std::to_string(time.nanoseconds);
    fraction.insert(0, 9 - fraction.size(), '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  if (offset == 0) return text + "Z";
  text += offset < 0 ? "-" : "+";
  // An offset of -12600 s is written as -03:30: 12600 / 3600 is 3, and 12600 / 60 % 60 is 30.
  return text + two_digits(magnitude / 3600) + ":" + two_digits(magnitude / 60 % 60);
}

// The RFC 3339 text with hyphens and colons replaced by underscores. This includes the sign of a
// negative offset, while a plus sign stays: 07:08:09+02:00 becomes 07_08_09+02_00. A formatting
// error is passed on unchanged.
std::expected<std::string, std::string> capture_name(const LocalTime& time) {
  auto text = format_rfc3339(time);
  if (!text) return text;
  std::ranges::replace(*text, '-', '_');
  std::ranges::replace(*text, ':', '_');
  return text;
}

LocalTime local_time_now() {
  // The clock is read once, so the calendar fields and the nanoseconds describe the same instant.
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  // The reentrant form fills the caller's own struct instead of a shared static one, so other
  // threads cannot overwrite the result.
  localtime_r(&whole, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the added 1900 and 1; tm_gmtoff is in
  // seconds east of UTC.
  return LocalTime{.year = std::int64_t{local.tm_year} + 1900,
                   .month = static_cast<std::uint32_t>(local.tm_mon + 1),
                   .day = static_cast<std::uint32_t>(local.tm_mday),
                   .hour = static_cast<std::uint32_t>(local.tm_hour),
                   .minute = static_cast<std::uint32_t>(local.tm_min),
                   .second = static_cast<std::uint32_t>(local.tm_sec),
                   .nanoseconds = static_cast<std::uint32_t>(
                       std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()),
                   .utc_offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff)};
}

// The order matters: the directory is checked before any toggle is touched, the snapshot is taken
// before the settings are applied, and the toggles to restore are recorded only once the writer
// exists.
std::expected<std::unique_ptr<PhotoMode>, tavik_foundation::ChainedError> PhotoMode::create(
    const std::function<void()>& apply_settings, PhotoModeEnvironment environment) {
  auto directory = environment.picture_directory ? environment.picture_directory() : std::nullopt;
  if (!directory) return std::unexpected(tavik_foundation::ChainedError("Could not determine picture directory"));

  std::unique_ptr<PhotoMode> mode(new PhotoMode());
  mode->picture_directory_ = std::move(*directory);
  mode->local_clock_ = std::move(environment.local_clock);

  const ToggleSnapshot before = ToggleSnapshot::take();
  if (apply_settings) apply_settings();
  // Read after the settings are applied but before the toggle is forced on, so that leaving photo
  // mode does not restore the forced value.
  const auto mesh_picker = detail::toggle_json(kMeshPickerToggle);
  detail::set_toggle_json(kMeshPickerToggle, true);

  mode->kiosk_ = orsane_core::toggles::kKioskMode.get();
  // One writer thread per processor, at most two.
  auto writer = tavik_recorder::detail::RecorderCore::create(mode->picture_directory_, environment.processor_count);
  if (!writer) {
    // Photo mode does not start: nothing it wrote may outlive it.
    before.restore_changed();
    return std::unexpected(std::move(writer.error()));
  }
  mode->writer_ = std::move(*writer);
  mode->kiosk_sink_ = std::make_shared<const KioskSink>(std::move(environment.kiosk_sink));

  // Filled only after the last failure exit, so a mode destroyed by a failed start has nothing
  // here to write back. Apart from the mesh picker, the values are those in force after
  // apply_settings.
  for (const std::string_view id : kRestoredToggles) {
    mode->saved_.push_back({id, id == kMeshPickerToggle ? mesh_picker : detail::toggle_json(id)});
  }
  mode->pending_capture_.state = PendingCapture::kIdle;
  return mode;
}

// States below kIdle mean a capture is still armed or counting, with its three toggles overridden;
// these are put back before the general restore.
PhotoMode::~PhotoMode() {
  // The saved timeline speed wins over the pending capture's.
  if (pending_capture_.state < PendingCapture::kIdle) pending_capture_.settings.apply_to_toggles();
  restore_toggles();
}

void PhotoMode::restore_toggles() const {
  for (const SavedToggle& saved : saved_) {
    // A toggle that had no value when photo mode started is skipped.
    if (saved.value) detail::set_toggle_json(saved.id, *saved.value);
  }
}

// Arms a capture: the current toggle values are saved, the scene is held still, and capture_frame
// does the rest. Calling it again while one is pending restarts the wait with the new sample
// count.
void PhotoMode::begin_capture(std::uint32_t samples) {
  PhotoModeSettings saved;
  saved.timeline_speed = detail::timeline_speed();
  const auto reset_history = detail::toggle_json(kTemporalAccumulationToggle);
  // A missing or non-boolean toggle counts as true here, whereas the pause toggle below counts as
  // false.
  saved.temporal_accumulation = !reset_history || !reset_history->is_boolean() || reset_history->get<bool>();
  const auto paused = detail::toggle_json(detail::kPauseAnimationsToggle);
  saved.pause_animations = paused && paused->is_boolean() && paused->get<bool>();
  // A capture already armed keeps the values from before it.
  if (pending_capture_.state >= PendingCapture::kIdle) pending_capture_.settings = saved;
  detail::set_toggle_json(detail::kTimelineSpeedToggle, 0.0F);
  detail::set_toggle_json(kTemporalAccumulationToggle, false);
  detail::set_toggle_json(detail::kPauseAnimationsToggle, true);
  pending_capture_.state = PendingCapture::kArmed;
  // With 0 samples the next capture_frame call takes the picture at once.
  pending_capture_.delay_frames = samples;
  pending_capture_.start_frame = 0;
}

void PhotoMode::cancel_capture() {
  pending_capture_.settings.apply_to_toggles();
  pending_capture_.state = PendingCapture::kIdle;
}

// Does nothing while no capture is pending. An error return leaves the state and the overridden
// toggles as they are, so a later call tries again.
std::expected<void, RecorderError> PhotoMode::capture_frame(
    tavik_render_backend_api::Device& device, tavik_render_backend_api::Queue& queue, std::uint32_t frame_index,
    const std::shared_ptr<tavik_render_backend_api::Texture>& target) {
  PendingCapture& pending = pending_capture_;
  if (pending.state >= PendingCapture::kIdle) return {};
  if (pending.delay_frames != 0) {
    // The first call only notes the starting frame. With 8 samples and a first call at frame 100,
    // the calls up to frame 107 return early and frame 108 is captured.
    if (pending.state == PendingCapture::kArmed) {
      pending.state = PendingCapture::kCounting;
      pending.start_frame = frame_index;
      return {};
    }
    // Checked before the subtraction below, which is unsigned and would wrap to a huge count.
    if (frame_index < pending.start_frame) return std::unexpected(RecorderError("Did we go back in time?"));
    if (frame_index - pending.start_frame < pending.delay_frames) return {};
  }
  auto name = capture_name(local_clock_());
  if (!name) return std::unexpected(RecorderError("Could not name the capture", RecorderError(name.error())));

  std::unique_ptr<tavik_recorder::detail::ErasedExport> export_value;
  if (kiosk_) {
    export_value = std::make_unique<tavik_recorder::detail::ExportModel<KioskExport>>(KioskExport{*name, kiosk_sink_});
  } else {
    export_value = std::make_unique<tavik_recorder::detail::ExportModel<PictureExport>>(
        PictureExport{tavik_recorder::DefaultExportType{*name}});
  }
  auto queued = writer_->enqueue_frame(device, queue, queue.create_command_buffer(), std::move(export_value), target,
                                       tavik_recorder::ImageFormat::png());
  if (!queued) return queued;
  TAVIK_INFO(kPhotoModeLogTarget, "Capturing {}", *name);
  // The scene is released only once the frame has been queued.
  pending.settings.apply_to_toggles();
  pending.state = PendingCapture::kIdle;
  return {};
}

// Pausing copies the active camera into a free camera, once: a repeated pause keeps the one that
// may already have been moved. Without an active camera none is made. Resuming drops the free
// camera and abandons an outstanding focus pick.
void PhotoMode::set_spline_paused(bool paused, const tavik_camera::CameraController* active) {
  spline_paused_ = paused;
  if (!paused) {
    free_camera.reset();
    focus_pick_state = kPickIdle;
    return;
  }
  if (!free_camera && active != nullptr) {
    free_camera = *active;
    focus_pick_state = kPickWaiting;
  }
}

// Accepts one pick at a time, and only with a free camera. The state goes from kPickWaiting to
// kPickRequested; focus_picked then moves it to kPickReady on a hit or back to kPickWaiting on a
// miss.
bool PhotoMode::request_focus_pick(std::array<float, 2> uv) {
  if (!free_camera || focus_pick_state != kPickWaiting) return false;
  focus_pick_state = kPickRequested;
  pick_at_ = uv;
  pick_issued_ = false;
  return true;
}

// Keeps returning the same position until pick_issued_ is set; the call itself does not mark the
// request as issued.
std::optional<std::array<float, 2>> PhotoMode::pending_focus_pick() const {
  if (focus_pick_state != kPickRequested || pick_issued_) return std::nullopt;
  return pick_at_;
}

void PhotoMode::focus_picked(std::optional<std::array<float, 3>> point) {
  // An answer that outlived its free camera has nothing to focus.
  if (focus_pick_state != kPickRequested) return;
  if (point) {
    picked_point = *point;
    focus_pick_state = kPickReady;
  } else {
    focus_pick_state = kPickWaiting;
  }
}

void PhotoMode::rearm_focus_pick() {
  // Without a free camera the state stays put, since there would be nothing to focus.
  if (free_camera) focus_pick_state = kPickWaiting;
}

// Compares two input states to tell a held input from a new press. A key that goes down while
// another is already held still counts as newly pressed: D pressed during W sets the flag.
PhotoModeBindings read_bindings(const tavik_input::InputState& now, const tavik_input::InputState& before) {
  constexpr std::array<tavik_input::InputKeyCode, 7> kCameraKeys{'w', 'a', 's', 'd', 'q', 'e', ' '};
  constexpr std::size_t kRightMouse = 2;
  constexpr std::size_t kGamepadStart = 9;
  const auto pause = [](const tavik_input::InputState& state) {
    return state.key(tavik_input::kKeyEscape) || state.gamepad_buttons[kGamepadStart];
  };
  PhotoModeBindings bindings{pause(now), pause(before), false, false, now.presses(tavik_input::kKeyEscape)};
  // Escape contributes its own count of presses, while the gamepad button can add at most one per
  // call, when it goes from up to down.
  if (now.gamepad_buttons[kGamepadStart] && !before.gamepad_buttons[kGamepadStart]) ++bindings.pause_presses;
  const auto binding = [&](bool held, bool held_before) {
    bindings.held = bindings.held || held;
    bindings.newly_pressed = bindings.newly_pressed || (held && !held_before);
  };
  for (const tavik_input::InputKeyCode key : kCameraKeys) binding(now.key(key), before.key(key));
  binding(now.mouse_buttons[kRightMouse], before.mouse_buttons[kRightMouse]);
  return bindings;
}

// Returns to the state that was paused. The manual state gets a full idle period again, so time
// spent paused does not count as idling.
void PhotoMode::resume(std::chrono::steady_clock::time_point now) {
  if (playback_state != kPaused) return;
  playback_state = paused_from_;
  if (playback_state == kManual) idle_deadline = now + kIdleLimit;
}

// Returns true on the one call in which the manual state runs out of idle time, telling the caller
// to start photo mode. The state is then kRestarting, so the next call does not report it again
// and pause presses are ignored.
bool PhotoMode::update(const PhotoModeFrameInput& input) {
  TAVIK_PROFILE_SCOPE("PhotoMode::update");
  // Taking the larger of the two counts a press once, whether it arrives as a number of presses,
  // as a change from up to down, or as both.
  const std::uint32_t pause_presses =
      std::max(input.pause_presses, input.pause_pressed && !input.pause_was_pressed ? 1U : 0U);
  // Each press flips between paused and running, so two presses within one frame end in the state
  // they began in.
  for (std::uint32_t press = 0; press < pause_presses && playback_state != kRestarting; ++press) {
    if (playback_state == kPaused) {
      resume(input.now);
    } else {
      paused_from_ = playback_state;
      playback_state = kPaused;
    }
  }
  // A new camera input in these states hands control to the user, and the block below then starts
  // the idle time.
  if (playback_state <= 1 && input.binding_newly_pressed) {
    pending_capture_.settings.apply_to_toggles();
    playback_state = kManual;
  }
  // Any use of the camera's inputs keeps the manual state from going idle.
  if (playback_state == kManual && (input.binding_newly_pressed || input.binding_held || !idle_deadline)) {
    idle_deadline = input.now + kIdleLimit;
  }
  bool start_photo_mode = false;
  if (playback_state == kManual && (!idle_deadline || input.now >= *idle_deadline)) {
    playback_state = kRestarting;
    start_photo_mode = true;
  }
  // An existing snapshot blocks further requests, so the camera view stays the one from the first.
  if (input.capture_requested && !camera_snapshot) {
    camera_snapshot = input.camera_view;
    capture_state = 1;
  }
  // These checks run in sequence, so a single call can go from request to result if the input
  // already carries the rendered flag and the recorder's answer.
  if (capture_state == 1 && input.frame_rendered) capture_state = 2;
  if (capture_state == 2 && input.recorder_result) {
    capture_result = input.recorder_result;
    capture_state = 3;
  }
  return start_photo_mode;
}
}  // namespace orsane_benchmark_camera
