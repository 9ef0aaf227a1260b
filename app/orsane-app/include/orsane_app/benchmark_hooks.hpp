#pragma once
// The benchmark runner's side of the application frame: the run events
// (starting, interrupting, finishing, submitting, exporting, switching the
// upscaler and quitting) and the per-frame hooks of a running benchmark, over
// one `RunSession`.
//
// A run starts from the command line's run subcommand (or, for an interactive
// start, from the default settings), refused when the build has no renderer
// for its kind. Every frame with GPU timings polls the display driver's
// settings snapshot for interruptions and updates the run with the frame's
// read-back GPU results; a finished pass writes the command line's result
// files, then starts the next loop or ends the program. Render thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orsane_app/app_flow.hpp"
#include "orsane_app/demo_comparison.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/screens.hpp"
#include "orsane_auxiliary_driver_api/driver_api.hpp"
#include "orsane_benchmark_camera/benchmark_sequencing.hpp"
#include "orsane_benchmark_camera/photo_mode.hpp"
#include "orsane_benchmark_run/run_session.hpp"
#include "orsane_commandline/commandline.hpp"
#include "orsane_core/run_parameters.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_hardware_metrics/collector.hpp"
#include "orsane_overlay/state_assembly.hpp"
#include "orsane_score_submission/submission_status.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace orsane_app {

// Registers the scene renderer of a benchmark kind (none: frames outside
// runs) and lets runs of that kind start. Every renderer is registered here.
void register_scene_renderer(SceneRenderers& renderers, std::optional<std::uint8_t> kind,
                             std::shared_ptr<SceneRenderer> renderer);

// The settings a run started without a run command asks for: the defaults,
// with a kiosk installation's render resolution and graphics preset where its
// command line gives them.
orsane_core::RequestedSettings default_request(const std::optional<orsane_commandline::KioskModeOpts>& kiosk);

struct BenchmarkHooksDesc {
  orsane_commandline::AppOpts options;
  // The kiosk installation's options; none outside kiosk mode.
  std::optional<orsane_commandline::KioskModeOpts> kiosk;
  orsane_core::DeviceContext device;
  // Where finished runs are stored and submitted from; given the login's token every frame.
  std::shared_ptr<orsane_benchmark_run::RunStorage> storage;
  // The command line asks for fixed timing (or a stop frame): every run steps by a fixed frame time.
  bool fixed_timing = false;
  // `--frames N [--frame-sampling ...]`: the frames a run records.
  std::optional<orsane_commandline::FrameSamplingRequest> frame_sampling;
  // Where the photo mode saves its pictures (defaults: the user's Pictures folder).
  orsane_benchmark_camera::PhotoModeEnvironment photo_environment;
  // The display driver's latest settings snapshot; none before its first report.
  std::function<std::optional<orsane_auxiliary_driver_api::DriverSettings>()> driver_snapshot;
  // The newest hardware metrics sample of the frame; none when there is none.
  std::function<const orsane_highscore_api::GpuMetrics*()> metrics_sample;
  // The collector behind those samples, for the developer window; null when none runs.
  std::function<const orsane_hardware_metrics::HardwareMetricsCollector*()> metrics_collector;
  // The sign-in state at a run's start; none: the state of the login flow `follow_login` saw last.
  std::function<orsane_benchmark_run::SignIn()> sign_in;
  // The record as the application knows it before a run (device, driver, build).
  orsane_highscore_api::ClientHighscoreData record_base;
  orsane_highscore_api::OrsaneVersion version;
  // The machine's device description for the record, read at a run's start
  // (gathered once per process); none: the record has none.
  std::function<std::shared_ptr<const nlohmann::ordered_json>()> device_info;
  // The results export's save dialog; none: the export reports the error.
  orsane_benchmark_run::SaveDialog save_dialog;
  // The scope names of the frame's GPU timings (the frame composer's).
  std::shared_ptr<tavik_render_backend_api::ScopeNameInterner> scope_names;
};

// The progress line a command-line run prints on standard error once a second:
// "Loop 1 of 3: 12.0 s of 30.0 s, 720 frames recorded", or for a run whose
// length is a frame count "Loop 1 of 1: 2.5 s, 5 of 8 frames recorded".
std::string progress_line(std::uint32_t loop, std::uint32_t loops, double sequence_seconds,
                          const orsane_core::BenchmarkDuration& length, std::size_t frames_recorded);

// The progress lines of one loop: a line at most once a second while it runs,
// whose time and frame count never go back (the frame in which the scores
// are computed takes long and leaves no collected frames), and the loop's
// last line with its length and the frames its scores use.
class RunProgress {
 public:
  RunProgress() = default;
  RunProgress(std::uint32_t loop, std::uint32_t loops, orsane_core::BenchmarkDuration length,
              std::chrono::steady_clock::time_point started)
      : loop_(loop), loops_(loops), length_(length), last_line_(started) {}
  // A line at most once a second, and none that repeats the last one.
  std::optional<std::string> running(double sequence_seconds, std::size_t frames,
                                     std::chrono::steady_clock::time_point now);
  // The loop's last line, unless it is the last one printed.
  std::optional<std::string> finished(std::size_t frames);

 private:
  std::optional<std::string> news(std::string line);

  std::uint32_t loop_ = 1;
  std::uint32_t loops_ = 1;
  orsane_core::BenchmarkDuration length_{orsane_core::BenchmarkDuration::TimeSeconds{}};
  std::chrono::steady_clock::time_point last_line_{};
  double seconds_ = 0.0;
  std::size_t frames_ = 0;
  std::string last_text_;
};

// A finished run whose scores rest on fewer frames than this measures noise:
// one slow frame (a pipeline compiled late) moves every average.
inline constexpr std::size_t kFramesForStableScores = 10;
// The warning for a run of fewer frames than that; none for enough frames.
std::optional<std::string> few_frames_note(std::size_t frames);

// Whether the runs of this start send their records to the score service, as
// the command line's help says: an official run does unless `--result` keeps
// it in a file instead or the program is offline; a custom run never does
// ("Scores will not be added to the leaderboards"); the runs of an
// interactive start do unless offline. Every run is stored locally.
struct SubmissionPlan {
  bool sends = false;
  std::string reason;  // why not, when it does not send
};
SubmissionPlan submission_plan(const orsane_commandline::AppOpts& options);
// Whether the score service stored the run (a run kept on this machine only was not submitted).
bool submitted_to_service(const orsane_score_submission::SubmissionStatus* status);
// The one line that ends a command-line run: "The run was submitted to the
// leaderboards", or "The run was not submitted: " and why (the plan's reason,
// or the submission's error). `status`: the last run's submission, if any.
std::string submission_line(const SubmissionPlan& plan, const orsane_score_submission::SubmissionStatus* status);

// The loops a command-line run runs, which its result files are made for:
// `--loop` (1 without it), or more where its kind runs more (the upscaling
// comparisons run upscaled, then natively); 1 for an interactive start and
// for a command the device cannot run, which is refused when it starts.
std::uint32_t planned_loops(const orsane_commandline::AppOpts& options, const orsane_core::DeviceContext& device);

// The frame upscaler's selection request for an upscaler kind of the run
// settings with its quality byte; none for a byte that names no upscaler.
std::optional<tavik_upscaling::UpscalerRequest> upscaler_request(std::uint8_t kind, std::uint8_t quality);

class BenchmarkHooks final : public RunFrameHooks, public RunEvents {
 public:
  // Prepares the command line's result files; an error names the file that
  // cannot be written.
  static std::expected<std::unique_ptr<BenchmarkHooks>, std::string> create(BenchmarkHooksDesc desc);
  // Where finished runs are stored; the history screen lists it.
  std::shared_ptr<const orsane_benchmark_run::RunStorage> run_storage() const { return desc_.storage; }

  // RunEvents
  std::expected<void, std::string> handle(AppEvent event, AppFlow& flow) override;

  // RunFrameHooks
  std::optional<std::uint8_t> benchmark_kind() const override;
  std::optional<std::uint8_t> scene_kind() const override;
  bool benchmark_finished() const override;
  bool all_loops_finished() const override;
  bool recorded_frames_drawn() const override;
  void determinism_check_completed() override { ended_by_determinism_check_ = true; }
  std::optional<tavik_global_time::Duration> fixed_frame_time() const override;
  bool samples_whole_sequence() const override { return samples_whole_sequence_; }
  void set_scope_names(std::shared_ptr<tavik_render_backend_api::ScopeNameInterner> names) override {
    scope_names_ = std::move(names);
  }
  std::expected<void, std::string> update_benchmark(const BenchmarkFrame& frame, AppFlow& flow) override;
  void set_scene_content(SceneContent* content) override { content_ = content; }
  bool advance_camera_sequence(const tavik_global_time::GlobalTime& time) override;
  tavik_camera::CameraController* active_camera() override;
  std::unique_ptr<tavik_camera::CameraDriver> camera_driver() override;
  tavik_camera::CameraController* free_camera() override;
  std::optional<std::array<float, 2>> pending_focus_pick() const override;
  void focus_pick_issued() override;
  void focus_picked(std::optional<std::array<float, 3>> point) override;
  std::optional<FrameResolutionSettings> resolution_settings() const override;
  std::optional<tavik_upscaling::UpscalerRequest> take_upscaler_request() override {
    return std::exchange(upscaler_request_, std::nullopt);
  }
  bool camera_window(const tavik_camera::Camera& camera) override;
  std::optional<std::uint8_t> photo_mode_state() const override;
  bool holds_camera() const override;
  void update_photo_mode(const PhotoModeFrame& frame, AppFlow& flow) override;
  std::expected<void, std::string> capture_photo(const PresentedFrame& frame) override;

  // At the end of the program: warns when result files were asked for and none were written.
  bool check_result_files() const { return session_.check_result_files(); }
  bool result_files_written() const { return session_.result_files_written(); }
  // At the end of the program, after the run events' `Quit`: a command-line
  // run that did not leave every loop's results (its window closed, a signal,
  // its `--result` file not written) is the error the program ends with.
  std::expected<void, std::string> command_line_outcome() const;
  // Where a finished command-line run was stored: its `--result` file, else
  // the local run storage's folder; nothing without either, or when no pass
  // finished with a record.
  std::optional<std::filesystem::path> stored_in() const;
  // The line saying whether the last finished run was submitted, and why not.
  std::string submission_outcome() const;
  // What a run that left its results says at its end, one a line: which
  // file each export became and, on the command line, where the run was
  // stored and the submission line. Also the termination note
  // (termination_signals.hpp) once the run events' `Quit` found every result
  // written, so a signal during the teardown says the same and ends with
  // success.
  std::string results_lines() const;
  orsane_benchmark_run::RunSession& session() { return session_; }
  // The photo mode while one runs (its playback state and capture request); null otherwise.
  orsane_benchmark_camera::PhotoMode* photo_mode() { return photo_mode_.get(); }
  // The photo mode as its screen reads and drives it; none while none runs.
  std::optional<PhotoModeView> photo_mode_view();

  // Once per frame after the login flow was polled (null: the program started
  // none): the sign-in state a run starts with, and the token the storage
  // submits with.
  void follow_login(const tavik_oauth::web_flow::WebFlow* flow);
  // The user switched offline mode: later runs are sent (or kept on this
  // machine) as `submission_plan` says for the new choice.
  void follow_offline(bool offline);
  // The settings the next run from a screen starts with.
  void select_settings(const orsane_core::RunSettings& settings) { settings_ = settings; }
  const std::optional<orsane_core::RunSettings>& selected_settings() const { return settings_; }
  const orsane_core::DeviceContext& device() const { return desc_.device; }
  // The state of the login flow `follow_login` saw last.
  orsane_benchmark_run::SignIn login_state() const { return login_state_; }
  // The challenge the runs answer, once one was accepted.
  const std::optional<ChallengeRecord>& active_challenge() const { return active_challenge_; }
  // Its answer went out, or the score screen of its run was left: later runs answer nothing.
  void clear_active_challenge() { active_challenge_.reset(); }
  // The challenge created from a run that the overlay shows; the first one offered stays.
  void offer_created_challenge(orsane_overlay::CreatedChallenge challenge) {
    if (!created_challenge_) created_challenge_ = std::move(challenge);
  }
  const std::optional<orsane_overlay::CreatedChallenge>& created_challenge() const { return created_challenge_; }

  // What the overlay and the chat presence show of the current run: running
  // with its recorded frame times so far, or complete with its scores;
  // nothing without a run or after an interruption. The frame times stay
  // valid until the next call.
  std::optional<orsane_overlay::BenchmarkProgress> progress();
  // The current run as the screens read it; none without a run.
  std::optional<RunView> run_view() const;
  // The newest hardware metrics sample; null when there is none.
  // The newest GPU metrics sample, for the screens; null before the first.
  const orsane_highscore_api::GpuMetrics* metrics_sample() const {
    poll_metrics();
    return latest_metrics_;
  }
  const orsane_hardware_metrics::HardwareMetricsCollector* hardware_metrics() const override {
    return desc_.metrics_collector ? desc_.metrics_collector() : nullptr;
  }
  const orsane_highscore_api::OrsaneVersion& version() const { return desc_.version; }

 private:
  BenchmarkHooks(BenchmarkHooksDesc desc, std::optional<orsane_benchmark_run::ResultFiles> files);

  std::expected<void, std::string> start(AppFlow& flow);
  void accept_challenge(ChallengeRecord challenge, AppFlow& flow);
  std::expected<void, std::string> finished(AppFlow& flow);
  // The run's pass ended without a record (`ReturnToStartScreen`): back to
  // the start screen, and a command-line run goes on as after a finished pass.
  std::expected<void, std::string> left(AppFlow& flow);
  // Posts what the session answered at the end of a pass.
  std::expected<void, std::string> follow(orsane_benchmark_run::RunSession::Next next, AppFlow& flow);
  // A finished run of a demo comparison kind joins the comparison.
  void record_demo_comparison();
  void start_photo_mode(AppFlow& flow);
  // The scene's camera sequence for a run or a photo mode starting now; none when the scene has none.
  void find_camera_sequence();
  // A run or a photo mode plays the camera sequence and its camera is the frame's.
  bool drives_sequence() const;
  // `SetUpscaler`: the running upscaling run draws natively from the next
  // frame on (kind `RunView::kNoUpscaler`), or asks the frame's upscaler for
  // that kind and quality and expects its type from then on.
  void switch_upscaler(std::uint8_t kind, std::uint8_t quality);
  // Asks the frame's upscaler for `kind` at `quality` and expects the type it stands for.
  void request_upscaler(std::uint8_t kind, std::uint8_t quality);
  std::expected<orsane_core::RunSettings, std::string> run_settings() const;
  std::expected<void, std::string> interrupt(orsane_benchmark_run::BenchmarkInterruption reason, AppFlow& flow);
  orsane_result_files::ReportGenerator report() const;

  BenchmarkHooksDesc desc_;
  orsane_benchmark_run::RunSession session_;
  std::array<orsane_benchmark_run::SlotName, 3> slots_;
  orsane_benchmark::Duration sequence_time_{};
  // The run's timeline (its camera sequence and its sequence time) stands at
  // zero until the run sees its first finished frame: a cold driver creates
  // the run's pipelines while its first frames are recorded and run, and the
  // seconds that takes would otherwise move every recorded frame along the
  // sequence.
  bool timeline_held_ = false;
  SceneContent* content_ = nullptr;
  std::vector<std::uint64_t> progress_durations_;
  // The running benchmark's camera sequence, found in the scene at its start.
  std::optional<orsane_benchmark_camera::BenchmarkSequencing> sequencing_;
  // The running benchmark's render size and scale, from its settings at the
  // start; whether it draws through the upscaler follows `SetUpscaler`.
  std::optional<FrameResolutionSettings> resolution_;
  // The photo mode while one runs; replaced when it restarts.
  std::unique_ptr<orsane_benchmark_camera::PhotoMode> photo_mode_;
  std::uint32_t photo_frame_index_ = 0;     // the frame the photo mode last saw
  std::optional<std::uint8_t> photo_kind_;  // the kind the photo mode's settings chose, while it runs
  bool photo_accumulation_ = false;         // the photo mode's last frame was drawn by an accumulating renderer
  // The view-projection of the last frame drawn with the photo mode's free camera.
  std::optional<glm::mat4> free_camera_world_to_clip_;
  std::shared_ptr<tavik_render_backend_api::ScopeNameInterner> scope_names_ =
      std::make_shared<tavik_render_backend_api::ScopeNameInterner>();
  orsane_benchmark_run::SignIn login_state_ = orsane_benchmark_run::SignIn::NoLoginFlow;
  // The running pass's fixed frame time; none: the clock as the program started it.
  std::optional<tavik_global_time::Duration> run_fixed_frame_time_;
  bool samples_whole_sequence_ = false;
  // The application's graphics settings once a challenge replaced them; none: the command line's or the defaults.
  std::optional<orsane_core::RunSettings> settings_;
  std::optional<ChallengeRecord> active_challenge_;
  std::optional<orsane_overlay::CreatedChallenge> created_challenge_;
  // Why the program was asked to end; the first `Quit` decides.
  std::optional<QuitCause> quit_cause_;
  // The determinism check ended the command line's run at its frame: a quiet end without results.
  bool ended_by_determinism_check_ = false;
  // The running pass's upscaler (kind, quality), loop count and target resolution, from its settings.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> run_upscaler_;
  // The selection the next frame hands its upscaler, and the per-frame check
  // that the upscaler the run draws through is the one it asked for.
  std::optional<tavik_upscaling::UpscalerRequest> upscaler_request_;
  orsane_benchmark_run::UpscalerCheck upscaler_check_;
  std::uint32_t run_loops_ = 1;
  std::optional<orsane_core::Resolution> run_target_;
  // The demo comparison kinds' finished runs: run 1 upscaled, the next native.
  DemoComparison demo_comparison_;
  // The running pass's length and its progress lines (command-line runs only).
  orsane_core::BenchmarkDuration run_length_{orsane_core::BenchmarkDuration::TimeSeconds{}};
  // Takes a new sample from the source, if one came. Polling takes it: the
  // screens and the running benchmark share one sample, which the benchmark
  // records once (`fresh_metrics_`).
  void poll_metrics() const {
    if (!desc_.metrics_sample) return;
    if (const orsane_highscore_api::GpuMetrics* sample = desc_.metrics_sample()) {
      latest_metrics_ = sample;
      fresh_metrics_ = true;
    }
  }
  mutable const orsane_highscore_api::GpuMetrics* latest_metrics_ = nullptr;
  mutable bool fresh_metrics_ = false;
  bool progress_shown_ = false;
  RunProgress progress_;
};

// What the benchmark runs need at start-up beside the frame: the display
// driver's polling thread and the hardware metrics collector (both with the
// vendor helper of the render device), and the crash-report tags of the GPU.
struct BenchmarkServices {
  orsane_auxiliary_driver_api::DriverApiHandle driver;
  std::optional<orsane_hardware_metrics::HardwareMetricsCollector> metrics;
  std::unique_ptr<BenchmarkHooks> hooks;
};

// Starts the services and the hooks for the program's command line, whose
// runs resolve against `upscalers` (the frame's upscaler's); an error names
// the result file that cannot be written.
// `driver_api`, when given, replaces the vendor's driver interface and
// `metrics_sample` the hardware metrics collector.
using DriverApiFactory =
    std::function<orsane_auxiliary_driver_api::DriverResult<std::unique_ptr<orsane_auxiliary_driver_api::DriverApi>>(
        const tavik_render_backend_api::Device&)>;
using MetricsSampleSource = std::function<const orsane_highscore_api::GpuMetrics*()>;
std::expected<std::unique_ptr<BenchmarkServices>, std::string> start_benchmark_services(
    const std::shared_ptr<tavik_render_backend_api::Device>& device, const orsane_commandline::CommandlineOpts& options,
    const orsane_core::UpscalerSupport& upscalers, const DriverApiFactory& driver_api = {},
    orsane_benchmark_camera::KioskSink kiosk_sink = {}, MetricsSampleSource metrics_sample = {});

}  // namespace orsane_app
