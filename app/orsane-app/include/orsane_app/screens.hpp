#pragma once
// The main screens as the frame's interface sees them: a build hands the
// program its screens (`ProgramExtensions::screens`), and every frame after
// the loading phase the interface lets them draw over the central view,
// before the developer windows. Screens change the application's course only
// by posting events to the flow; dispatch handles them after the frame.
//
// Render thread only.

#include <imgui.h>

#include <glm/mat4x4.hpp>

#include <array>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orsane_app/app_flow.hpp"
#include "orsane_core/availability.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_highscore_api/gpu_metrics.hpp"
#include "orsane_overlay/state_assembly.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_input/input_state.hpp"
#include "tavik_ui_platform/ui_platform.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace orsane_benchmark_run {
struct FinishedBenchmark;
}

namespace orsane_frame {
struct UpscalingOverlayView;
}

namespace orsane_benchmark_storage {
class RunStorage;
}  // namespace orsane_benchmark_storage

namespace orsane_app {

// The running benchmark as its screens read it.
// One pass of the upscaling demo's comparison runs (a native pass, then an
// upscaled one), as its results screen reads it.
struct DemoPassView {
  std::optional<double> average_fps;
  std::optional<double> average_power;                 // watts
  std::vector<std::array<double, 2>> fps_over_time;    // (seconds, frames per second)
  std::vector<std::array<double, 2>> power_over_time;  // (seconds, watts), one point per power sample
};

struct RunView {
  static constexpr std::uint8_t kStopped = 0;
  static constexpr std::uint8_t kRunning = 1;
  static constexpr std::uint8_t kFinished = 2;
  static constexpr std::uint8_t kNoUpscaler = 255;

  std::uint8_t phase = kRunning;
  std::optional<std::uint8_t> interruption;  // why a stopped run stopped (`BenchmarkInterruption`)
  std::uint8_t kind = 0;                     // the effective `BenchmarkKind`
  std::optional<std::uint32_t> loop;         // the loop number while the run loops
  std::string sequence_name;
  std::uint8_t upscaler_kind = kNoUpscaler;  // the run's configured upscaler
  std::uint8_t upscaler_quality = 0;
  // The upscaler the frame draws through now; none while the run draws natively.
  std::optional<std::uint8_t> active_upscaler;
  // The camera-sequence time of the last recorded frame; none before the first.
  std::optional<std::chrono::nanoseconds> last_sequence_time;
  orsane_core::Resolution render_resolution{0, 0};
  std::optional<orsane_core::Resolution> target_resolution;  // upscaling kinds
  // The demo comparison kinds' two passes, each once it has its result.
  std::optional<DemoPassView> native_pass;
  std::optional<DemoPassView> upscaled_pass;
};

// The render device as the hardware overlay names it.
struct DeviceView {
  std::uint8_t backend = 3;  // Vulkan 0, Dx12 1, Metal 2, none 3
  std::string device_name;
  std::optional<std::array<std::uint32_t, 3>> driver_version;
};

// The frame clock as the previous frame left it.
struct FrameClock {
  std::chrono::nanoseconds cpu{0};
  std::optional<std::chrono::nanoseconds> gpu;  // none: no GPU timing came back
  bool fixed = false;                           // the clock steps by a fixed frame time
  // Time since the clock's first frame: the fixed frame time times the frame count under fixed timing.
  std::chrono::nanoseconds elapsed{0};
};

// The running photo mode as its screen reads it.
struct PhotoModeView {
  enum class Phase : std::uint8_t { Interactive, Capturing, Paused, Restarting };
  Phase phase = Phase::Interactive;
  bool accumulation = false;             // the renderer accumulates samples over frames
  std::uint32_t capture_samples = 0;     // the capture under way accumulates this many; 0: a plain one
  std::uint32_t accumulated_frames = 0;  // ... of which this many are drawn
  // Starts a capture of `samples` accumulated frames (0: the next frame).
  std::function<void(std::uint32_t samples)> begin_capture;
  // Leaves the pause for the interactive state.
  std::function<void()> resume;
  // The next click picks a new focus point.
  std::function<void()> rearm_focus_pick;
  // Pauses or resumes the camera sequence; paused, the photo mode holds a free camera.
  std::function<void(bool paused)> set_spline_paused;
  // The free camera while the sequence is paused, which the frame renders
  // with and the panel steers; null otherwise (and in the frame that paused it
  // until the sequence's camera exists).
  std::function<tavik_camera::CameraController*()> free_camera;
  // The camera the sequence drives, whose values the panel shows while it
  // plays; null without a sequence.
  const tavik_camera::CameraController* active_camera = nullptr;
  // The free camera's view-projection in the last frame drawn with it, the
  // focus marker's projection; none before one.
  std::optional<glm::mat4> world_to_clip;
  // A click in the view at `uv` (0..1 across it, y down) asks for a focus
  // pick; false when none is awaited.
  std::function<bool(std::array<float, 2> uv)> request_focus_pick;
  // The picked point once the GPU answered with one; none meanwhile.
  std::optional<std::array<float, 3>> picked_point;
};

// What the screens read of the application in one frame.
struct ScreenFrame {
  AppFlow* flow = nullptr;
  // Where finished runs are stored, for the screens that list them; none: no storage.
  std::shared_ptr<const orsane_benchmark_storage::RunStorage> run_storage;
  bool offline = false;
  // Switches the application to offline mode or back at once (the score
  // client, the kept choice in "client-settings.json" and, on a worker, the
  // sign-in); none: this build cannot switch.
  std::function<void(bool offline)> set_offline;
  // No user is signed in to the score service (never while offline).
  bool needs_sign_in = false;
  // Opens the login page; none: this build has no sign-in.
  std::function<void()> start_sign_in;
  // The signed-in user's access token, read when a request needs it; none
  // (or an empty function) while nobody is signed in. Never logged.
  std::function<std::optional<std::string>()> access_token;
  // The finished run answers a challenge the user accepted.
  bool answering_challenge = false;
  // The id of that challenge; none: no challenge is being answered.
  std::optional<std::string> active_challenge_id;
  // Forgets the accepted challenge: its answer went out, or the run's score screen was left.
  std::function<void()> clear_active_challenge;
  // Hands the overlay the challenge created from a run; the first one offered is kept.
  std::function<void(orsane_overlay::CreatedChallenge)> offer_created_challenge;
  // The controller drives the interface: the first button of a screen takes the focus.
  bool navigation_active = false;
  // The device the runs would use, for what the selection offers.
  orsane_core::AdapterFacts adapter;
  orsane_core::DeviceContext device;
  // Makes `settings` the selection that the next StartBenchmark runs; none: this build keeps its own.
  std::function<void(const orsane_core::RunSettings&)> select_settings;
  // The selection `select_settings` last made; none: the device's defaults.
  std::optional<orsane_core::RunSettings> selected_settings;
  // The controller's trigger step this frame (-1, 0 or +1): tabs move by it.
  std::int64_t tab_delta = 0;
  // The controller's buttons held this frame, in the input layer's order
  // (south, east, north, west, ..., select at 8); all up without a controller.
  std::array<bool, 17> gamepad_held{};
  // The controller's back button was pressed with nothing for Escape to act on: the screen goes back.
  bool back_requested = false;
  // Where the screens show: the display below the menu bar, in pixels.
  ImVec2 area_min{0, 0};
  ImVec2 area_max{0, 0};
  // Where the scene shows, minimum and maximum corners: one view, or four in the split view.
  std::vector<std::array<ImVec2, 2>> scene_views;
  FrameClock clock;
  // The benchmark run; none outside runs.
  std::optional<RunView> run;
  // The finished run's record, frame times and submission; null unless the run has finished.
  const orsane_benchmark_run::FinishedBenchmark* finished = nullptr;
  DeviceView render_device;
  // The newest hardware metrics sample; null before the first or without a collector.
  const orsane_highscore_api::GpuMetrics* metrics = nullptr;
  // The user's window mode (fullscreen or not), which a run may have overridden.
  bool fullscreen_setting = false;
  // The application's version, "16.1".
  std::string version;
  // The photo mode while it runs; none outside it.
  std::optional<PhotoModeView> photo_mode;
  // The image-quality comparison view the upscaling overlay labels; null when the frame shows none.
  const orsane_frame::UpscalingOverlayView* upscaling_overlay = nullptr;
};

// The interface window that shows the scene: a click there, not on an
// overlay, is a click in the scene.
inline constexpr const char* kSceneViewWindow = "central_panel";

// What the screens make of the pointer in one frame.
struct ScreenPointer {
  // The controller drives: the pointer is gone from the interface, so
  // nothing shows hovered under a pointer the user left resting.
  bool hidden = false;
  // Where the controller's scrolling placed the pointer, which scrolls what is under it.
  std::optional<ImVec2> placed;
};

// Applied to the interface's input after the window's pointer.
inline void apply_screen_pointer(const ScreenPointer& pointer, ImGuiIO& io) {
  if (pointer.placed) {
    io.MousePos = *pointer.placed;
  } else if (pointer.hidden) {
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }
}

class ProgramScreens {
 public:
  virtual ~ProgramScreens() = default;
  // Before the interface frame begins: the screens may add key events of
  // their own (the controller's) to the window's `events`; `state` is the
  // frame's game input (none: no input). Returns what becomes of the pointer.
  virtual ScreenPointer input(const tavik_input::InputState* state,
                              std::vector<tavik_ui_platform::UiInputEvent>& events) {
    (void)state;
    (void)events;
    return {};
  }
  virtual void update(tavik_interface::ExtendedContext& context, ScreenFrame& frame) = 0;
};

}  // namespace orsane_app
