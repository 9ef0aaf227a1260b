/*
 * Runs benchmarks and the photo mode on behalf of the application's events. `start` resolves the
 * settings, finds the camera sequence and hands a run to the session; `update_benchmark` then
 * feeds it every finished frame and posts what follows from it. When a run finishes or is left,
 * `follow` either posts the next loop's start or ends the program. The photo mode shares the
 * settings and the camera sequence, and the view functions turn this state into what screens and
 * overlay read. `start_benchmark_services` builds the driver connection, metrics collector and
 * storage before the hooks that use them.
 */
#include "orsane_app/benchmark_hooks.hpp"

#include <glm/geometric.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "orsane_app/integrations.hpp"

#include "orsane_app/benchmark_start.hpp"
#include "orsane_app/build.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/render_thread_runner.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_app/termination_signals.hpp"
#include "orsane_auxiliary_driver_api/adlx_library.hpp"
#include "orsane_benchmark_run/report_input.hpp"
#include "orsane_benchmark_run/run_facts.hpp"
#include "orsane_benchmark_settings/panels.hpp"
#include "orsane_core/availability.hpp"
#include "orsane_core/run_parameters.hpp"
#include "orsane_core/run_request.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_device_info/device_info.hpp"
#include "orsane_frame/crash_tags.hpp"
#include "orsane_pdf_report/report.hpp"
#include "tavik/tavik.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_telemetry/client_id.hpp"

namespace orsane_app {

namespace run = orsane_benchmark_run;
namespace toggles = orsane_core::toggles;

namespace {

constexpr std::string_view kLogTarget = "orsane";

// Negative times become zero, since the cast to unsigned would turn them into huge ones.
// 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
orsane_benchmark::Duration record_duration(std::chrono::nanoseconds time) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(time.count(), 0));
  return {ns / 1'000'000'000ULL, static_cast<std::uint32_t>(ns % 1'000'000'000ULL)};
}

std::chrono::nanoseconds to_chrono(const orsane_benchmark::Duration& duration) {
  return std::chrono::nanoseconds(orsane_benchmark::to_nanoseconds(duration));
}

// Light is the fallback: its case leaves the switch, and so does a value outside the enumeration.
orsane_pdf_report::ReportTheme report_theme(orsane_commandline::CertificateTheme theme) {
  switch (theme) {
    case orsane_commandline::CertificateTheme::Dark: return orsane_pdf_report::ReportTheme::Dark;
    case orsane_commandline::CertificateTheme::Print: return orsane_pdf_report::ReportTheme::Print;
    case orsane_commandline::CertificateTheme::Light: break;
  }
  return orsane_pdf_report::ReportTheme::Light;
}

// The command line's result files, prepared before the first frame.
std::expected<std::optional<run::ResultFiles>, std::string> result_files(const orsane_commandline::AppOpts& options,
                                                                         std::uint32_t loops) {
  // Without a command there are no result files, which is an empty success and not an error.
  if (!options.command) return std::optional<run::ResultFiles>();
  orsane_result_files::ResultFileRequest request{options.export_scores_path(), options.export_per_frame_path(),
                                                 options.export_deep_analysis_path(), options.export_csv_path(), loops};
  auto exports = orsane_result_files::ResultFileExports::create(request);
  if (!exports) return std::unexpected(exports.error().chain());
  std::optional<orsane_result_files::PdfReportExport> pdf;
  // The PDF report is optional and has its own writer; if that cannot be created the whole
  // preparation fails, even when the other exports were fine.
  if (auto path = options.export_pdf_path()) {
    auto created = orsane_result_files::PdfReportExport::create(*path, report_theme(options.certificate_theme()));
    if (!created) return std::unexpected(created.error().chain());
    pdf.emplace(std::move(*created));
  }
  return std::optional<run::ResultFiles>(run::ResultFiles(std::move(*exports), std::move(pdf)));
}

// The loop count the command line asks for. Custom runs alone carry one, and a missing count or 0
// means 1.
std::uint32_t loop_count(const orsane_commandline::AppOpts& options) {
  if (!options.command) return 1;
  if (const auto* custom = std::get_if<orsane_commandline::CustomRunCommand>(&options.command->command)) {
    return std::max<std::uint32_t>(custom->looping.value_or(1), 1);
  }
  return 1;
}

// The kinds that run once upscaled and once natively and compare the two.
bool is_demo_comparison(run::BenchmarkKind kind) {
  return kind == run::BenchmarkKind::UpscalingBrenholdBackToBack ||
         kind == run::BenchmarkKind::UpscalingBrenholdPowerEfficiency;
}

}  // namespace

// The length of a loop is either a number of frames or a time, and the wording follows it: "Loop 1
// of 2: 3.5 s, 100 of 500 frames recorded" against "Loop 1 of 2: 3.5 s of 30.0 s, 100 frames
// recorded". The frame count is cut at the target, so it never reads 501 of 500.
std::string progress_line(std::uint32_t loop, std::uint32_t loops, double sequence_seconds,
                          const orsane_core::BenchmarkDuration& length, std::size_t frames_recorded) {
  if (const auto* frames = std::get_if<orsane_core::BenchmarkDuration::RecordedFrames>(&length.value)) {
    return fmt::format("Loop {} of {}: {:.1f} s, {} of {} frames recorded", loop, loops, sequence_seconds,
                       std::min<std::size_t>(frames_recorded, frames->frames), frames->frames);
  }
  const auto* time = std::get_if<orsane_core::BenchmarkDuration::TimeSeconds>(&length.value);
  const double seconds = time != nullptr ? static_cast<double>(time->seconds) : 0.0;
  // The last frame of a loop ends past its length; the loop measured no more.
  return fmt::format("Loop {} of {}: {:.1f} s of {:.1f} s, {} frames recorded", loop, loops,
                     std::min(sequence_seconds, seconds), seconds, frames_recorded);
}

// Reaching `kFramesForStableScores` exactly is enough for no note. One frame reads "Only 1 frame
// was recorded", five read "Only 5 frames were recorded".
std::optional<std::string> few_frames_note(std::size_t frames) {
  if (frames >= kFramesForStableScores) return std::nullopt;
  return fmt::format(
      "Only {} frame{} recorded: scores need at least {} for a stable figure, so these scores say little; a "
      "longer run or a faster device gives more",
      frames, frames == 1 ? " was" : "s were", kFramesForStableScores);
}

// Gives at most one line a second. Both figures keep their maximum, so a shown count or time never
// falls within a loop.
std::optional<std::string> RunProgress::running(double sequence_seconds, std::size_t frames,
                                                std::chrono::steady_clock::time_point now) {
  frames_ = std::max(frames_, frames);
  seconds_ = std::max(seconds_, sequence_seconds);
  if (now - last_line_ < std::chrono::seconds(1)) return std::nullopt;
  // The second starts again even if `news` then holds the line back as a repeat, so a repeated
  // line also uses up its turn.
  last_line_ = now;
  return news(progress_line(loop_, loops_, seconds_, length_, frames_));
}

// Not bound to the one-second limit, so the closing line follows at once. A timed loop shows its
// full length here: one last seen at 29.4 s of 30 closes with "30.0 s of 30.0 s". The frame count
// is the caller's final one, not the maximum kept by `running`.
std::optional<std::string> RunProgress::finished(std::size_t frames) {
  double seconds = seconds_;
  if (const auto* time = std::get_if<orsane_core::BenchmarkDuration::TimeSeconds>(&length_.value)) {
    seconds = time->seconds;
  }
  return news(progress_line(loop_, loops_, seconds, length_, frames));
}

std::optional<std::string> RunProgress::news(std::string line) {
  // Past the loop's end the frames still in flight bring nothing new: the
  // same line again would read as a program that is stuck.
  if (line == last_text_) return std::nullopt;
  last_text_ = line;
  return line;
}

// How many loops the result files must be prepared for, known before a run starts. The settings of
// a command may loop more often than the command line asks: asked 1 and settings 2 give 2. A
// configuration that does not resolve is no error here, because `run_settings` reports it when the
// run starts.
std::uint32_t planned_loops(const orsane_commandline::AppOpts& options, const orsane_core::DeviceContext& device) {
  const std::uint32_t asked = loop_count(options);
  if (!options.command) return asked;
  const auto settings = orsane_core::resolve_run_command(*options.command, orsane_core::WindowMode::Windowed,
                                                         options.window.fixed(), device);
  return settings ? std::max(asked, settings->values.looping) : asked;
}

// Giving a kind also announces to the benchmark side that this kind can be drawn. Without a kind
// the renderer is set but no benchmark kind is announced.
void register_scene_renderer(SceneRenderers& renderers, std::optional<std::uint8_t> kind,
                             std::shared_ptr<SceneRenderer> renderer) {
  renderers.set(kind, std::move(renderer));
  if (kind) run::RendererRegistry::instance().provide(static_cast<run::BenchmarkKind>(*kind));
}

// The result files come first, so a failure to prepare them is returned before a session exists.
std::expected<std::unique_ptr<BenchmarkHooks>, std::string> BenchmarkHooks::create(BenchmarkHooksDesc desc) {
  auto files = result_files(desc.options, planned_loops(desc.options, desc.device));
  if (!files) return std::unexpected(std::move(files.error()));
  return std::unique_ptr<BenchmarkHooks>(new BenchmarkHooks(std::move(desc), std::move(*files)));
}

BenchmarkHooks::BenchmarkHooks(BenchmarkHooksDesc desc, std::optional<run::ResultFiles> files)
    : desc_(std::move(desc)),
      session_({.command_line_run = desc_.options.command.has_value(), .loop_count = loop_count(desc_.options)},
               std::move(files)) {
  // One shared label per slot, made once. `update_benchmark` passes these same pointers as the key
  // of a frame's GPU results, so a slot has the same key object for the life of the hooks.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    slots_[i] = std::make_shared<const std::string>(frame_in_flight_label(i));
  }
}

std::optional<std::uint8_t> BenchmarkHooks::benchmark_kind() const {
  const run::Benchmark* benchmark = session_.benchmark();
  if (benchmark == nullptr) return std::nullopt;
  return static_cast<std::uint8_t>(benchmark->kind());
}

// A benchmark decides the kind ahead of the photo mode. `photo_kind_` may hold a value while no
// photo mode runs, hence the test of `photo_mode_`.
std::optional<std::uint8_t> BenchmarkHooks::scene_kind() const {
  if (std::optional<std::uint8_t> kind = benchmark_kind()) return kind;
  return photo_mode_ ? photo_kind_ : std::nullopt;
}

// Holds while the run is in its running state; an interrupted or finished run yields none, even
// though `run_fixed_frame_time_` keeps its value until the next start.
std::optional<tavik_global_time::Duration> BenchmarkHooks::fixed_frame_time() const {
  run::Benchmark* benchmark = const_cast<run::RunSession&>(session_).benchmark();
  if (benchmark == nullptr || !std::holds_alternative<run::Benchmark::Running>(benchmark->state())) return std::nullopt;
  return run_fixed_frame_time_;
}

bool BenchmarkHooks::benchmark_finished() const {
  run::Benchmark* benchmark = const_cast<run::RunSession&>(session_).benchmark();
  return benchmark != nullptr && benchmark->finished() != nullptr;
}

// The run counter is 1 during the first loop. With two loops, the first finished loop compares 1
// with 2 and gives false, the second gives true.
bool BenchmarkHooks::all_loops_finished() const { return benchmark_finished() && session_.run_counter() >= run_loops_; }

bool BenchmarkHooks::recorded_frames_drawn() const {
  const run::Benchmark* benchmark = session_.benchmark();
  // Only the last loop's tail goes blank: a loop after it draws the scene
  // again, and a scene shown anew renders its sky once more in a timed frame.
  return desc_.options.command && benchmark != nullptr && session_.run_counter() >= run_loops_ &&
         (benchmark->last_frame_recorded() || benchmark->finished() != nullptr);
}

// The entry for every run event that `dispatch_events` passes on. An error returned here also ends
// that dispatch, so failures a user can live with are turned into state or a log line instead.
std::expected<void, std::string> BenchmarkHooks::handle(AppEvent event, AppFlow& flow) {
  switch (event.kind) {
    case AppEventKind::StartBenchmark: {
      auto started = start(flow);
      // A command-line run has no screen to show a refusal on, so its error goes back to the
      // caller.
      if (started || desc_.options.command) return started;
      // A run asked for on a screen that cannot start is told there, and the program goes on.
      TAVIK_WARN(kLogTarget, "The benchmark run did not start: {}", started.error());
      flow.start_refusal = std::move(started.error());
      flow.app_state.set(UiScreen::of(ScreenKind::StartScreen));
      return {};
    }
    case AppEventKind::AcceptChallenge: accept_challenge(std::move(event.challenge), flow); return {};
    case AppEventKind::InterruptBenchmark: return interrupt(static_cast<run::BenchmarkInterruption>(event.byte), flow);
    case AppEventKind::BenchmarkFinished: return finished(flow);
    case AppEventKind::StartPhotoMode: start_photo_mode(flow); return {};
    case AppEventKind::SubmitResults: session_.submit(desc_.storage); return {};
    case AppEventKind::ExportResults: {
      // Without a configured dialog this lambda answers with an error, so `export_results` is
      // called the same way in both cases.
      const run::SaveDialog dialog =
          desc_.save_dialog ? desc_.save_dialog
                            : [](std::string_view, std::string_view, std::string_view,
                                 std::string_view) -> std::expected<std::optional<std::filesystem::path>, std::string> {
        return std::unexpected("no save dialog on this system");
      };
      run::export_results(session_.benchmark(), dialog, report());
      return {};
    }
    case AppEventKind::SetUpscaler: switch_upscaler(event.byte, event.quality); return {};
    case AppEventKind::Quit:
      // The first cause is kept. A later quit event cannot replace it, and `command_line_outcome`
      // names it if the results are missing.
      if (!quit_cause_) quit_cause_ = static_cast<QuitCause>(event.byte);
      session_.quit();
      // The submission threads are joined: every result file is in place or
      // its failure known.
      if (desc_.options.command && command_line_outcome()) note_results_kept(results_lines());
      flow.quit = true;
      return {};
    default:
      TAVIK_DEBUG(kLogTarget, "Run event {} is not handled by the benchmark runner", static_cast<int>(event.kind));
      return {};
  }
}

// Translates an upscaler kind and quality into the renderer's request, or none when the
// configuration has no branch below. The request's fields are positional and the branches fill
// them differently: FSR 1 puts its quality second, FidelityFX its version third and quality
// fourth, the others their quality third, and DLSS adds its preset second. A new configuration
// type needs its own branch, or it silently asks for nothing.
std::optional<tavik_upscaling::UpscalerRequest> upscaler_request(std::uint8_t kind, std::uint8_t quality) {
  namespace up = tavik_upscaling;
  return std::visit(
      [](const auto& config) -> std::optional<up::UpscalerRequest> {
        using Config = std::decay_t<decltype(config)>;
        if constexpr (std::is_same_v<Config, orsane_core::FidelityFxConfig>) {
          return up::UpscalerRequest{up::kRequestFidelityFx, 0, config.version, config.quality};
        } else if constexpr (std::is_same_v<Config, orsane_core::Fsr1Config>) {
          return up::UpscalerRequest{up::kRequestFsr1, config.quality, 0, 1};
        } else if constexpr (std::is_same_v<Config, orsane_core::XessConfig>) {
          return up::UpscalerRequest{up::kRequestXess, 0, config.quality, 1};
        } else if constexpr (std::is_same_v<Config, orsane_core::NssConfig>) {
          return up::UpscalerRequest{up::kRequestNss, 0, config.quality, 1};
        } else if constexpr (std::is_same_v<Config, orsane_core::DlssConfig>) {
          return up::UpscalerRequest{up::kRequestDlss, config.preset, config.quality, 1};
        } else {
          return std::nullopt;
        }
      },
      orsane_core::upscaler_config(kind, quality));
}

// Success or failure of the program as the command line sees it. Without a command there is
// nothing to fail.
std::expected<void, std::string> BenchmarkHooks::command_line_outcome() const {
  if (!desc_.options.command) return {};
  // Tested ahead of completeness: a run with all its results still fails when one of its files
  // could not be written.
  if (auto failure = session_.result_file_failure()) return std::unexpected(std::move(*failure));
  if (session_.complete() || ended_by_determinism_check_) return {};
  // A closed window gives "The benchmark run ended before its results: the window was closed". A
  // requested quit has no text, so the sentence then stands without a cause.
  const std::string_view cause = quit_cause_ ? quit_cause_text(*quit_cause_) : std::string_view();
  return std::unexpected(cause.empty() ? std::string("The benchmark run ended before its results")
                                       : fmt::format("The benchmark run ended before its results: {}", cause));
}

// Whether a run is sent to the score service, and if not, the reason shown for it. The first
// matching test wins, so a custom run in offline mode is explained by offline mode. The same
// answer decides in `start_benchmark_services` whether the storage works offline and in `start`
// whether a login is asked for, so the three cannot disagree.
SubmissionPlan submission_plan(const orsane_commandline::AppOpts& options) {
  if (options.offline) return {false, "offline mode is on"};
  if (!options.command) return {true, {}};
  if (std::holds_alternative<orsane_commandline::CustomRunCommand>(options.command->command)) {
    return {false, "custom runs are not added to the leaderboards"};
  }
  if (options.command->shared().result) return {false, "--result keeps the run in its file instead"};
  return {true, {}};
}

// A null status, as there is without a finished run, counts as not submitted.
bool submitted_to_service(const orsane_score_submission::SubmissionStatus* status) {
  if (status == nullptr) return false;
  return status->read([](const orsane_score_submission::SubmissionStatus::State& state) {
    const auto* stored = std::get_if<orsane_score_submission::SubmissionStatus::Submitted>(&state);
    // A run kept on this machine only has no submission id.
    return stored != nullptr && !stored->submission_id.empty();
  });
}

std::string submission_line(const SubmissionPlan& plan, const orsane_score_submission::SubmissionStatus* status) {
  using orsane_score_submission::SubmissionStatus;
  // The plan comes first: a run that was never meant to be sent gets its reason, whatever the
  // status says.
  if (!plan.sends) return "The run was not submitted: " + plan.reason;
  if (status == nullptr) return "The run was not submitted: no run finished";
  // The state is held locally, so the tests for failed and pending look at the same one even if
  // the submission moves on between them.
  const SubmissionStatus::State state = status->state();
  if (const auto* failed = std::get_if<SubmissionStatus::Failed>(&state)) {
    return "The run was not submitted: " + failed->error;
  }
  if (std::holds_alternative<SubmissionStatus::Pending>(state)) {
    return "The run was not submitted: the submission did not finish";
  }
  // What reaches this test has neither failed nor is pending, so an empty submission id is what
  // separates a local run from a sent one.
  if (!submitted_to_service(status)) return "The run was not submitted: it is kept on this machine only";
  return "The run was submitted to the leaderboards";
}

// The status stays null unless the session's benchmark has finished; `submission_line` then says
// that no run finished.
std::string BenchmarkHooks::submission_outcome() const {
  const orsane_score_submission::SubmissionStatus* status = nullptr;
  if (run::Benchmark* benchmark = const_cast<run::RunSession&>(session_).benchmark()) {
    if (const run::FinishedBenchmark* done = benchmark->finished()) status = done->submission_status.get();
  }
  return submission_line(submission_plan(desc_.options), status);
}

// The closing report, one line per item: the exported files, where the run was stored, then what
// became of the submission. Without a command the last two are left out. The quit event hands it
// to `note_results_kept` once the session has joined its threads, as the outcome is not settled
// earlier.
std::string BenchmarkHooks::results_lines() const {
  std::string lines;
  // A writer's extension may replace the given one.
  if (result_files_written()) {
    for (const ExportTarget& target : export_targets(desc_.options)) lines += export_line(target) + "\n";
  }
  if (!desc_.options.command) return lines;
  if (auto stored = stored_in()) lines += fmt::format("The run was stored in {}\n", stored->string());
  return lines + submission_outcome() + "\n";
}

std::optional<std::filesystem::path> BenchmarkHooks::stored_in() const {
  // A pass its kind discards (or none that finished) stored nothing.
  if (!benchmark_finished()) return std::nullopt;
  // The file named with the command comes before the storage folder and is made absolute, so the
  // printed path does not depend on the reader's working directory.
  if (auto result = desc_.options.result_path()) return std::filesystem::absolute(*result);
  if (desc_.storage && desc_.storage->local()) return desc_.storage->local()->directory();
  return std::nullopt;
}

// The request behind a run that has neither chosen settings nor a command. Without kiosk options
// it is empty and leaves the choice to the device's defaults.
orsane_core::RequestedSettings default_request(const std::optional<orsane_commandline::KioskModeOpts>& kiosk) {
  orsane_core::RequestedSettings request;
  if (!kiosk) return request;
  // A resolution is taken when it has exactly two numbers, width then height; a list of another
  // length is passed over.
  if (kiosk->base_render_resolution && kiosk->base_render_resolution->size() == 2) {
    request.render_resolution =
        orsane_core::Resolution{(*kiosk->base_render_resolution)[0], (*kiosk->base_render_resolution)[1]};
  }
  if (kiosk->preset) request.preset = static_cast<std::uint8_t>(*kiosk->preset);
  return request;
}

// Where settings come from, in order: those already chosen, the command line, then the defaults
// with the kiosk's wishes. `start` and the photo mode both ask here, so they draw with the same
// settings.
std::expected<orsane_core::RunSettings, std::string> BenchmarkHooks::run_settings() const {
  if (settings_) return *settings_;
  std::expected<orsane_core::RunSettings, orsane_core::BenchmarkConfigError> settings;
  if (desc_.options.command) {
    settings = orsane_core::resolve_run_command(*desc_.options.command, orsane_core::WindowMode::Windowed,
                                                desc_.options.window.fixed(), desc_.device);
  } else {
    settings = orsane_core::resolve_settings(default_request(desc_.kiosk), desc_.device);
  }
  if (!settings) return std::unexpected("Invalid benchmark configuration: " + settings.error().to_string());
  return *settings;
}

// Starts one loop; further loops come through here again. The checks that can refuse the run stand
// before `session_.start` or are that call itself, and the members describing the run are set
// after it. They depend on it: the run counter already counts this run by then, and it tells the
// demo comparison's first pass from its second.
std::expected<void, std::string> BenchmarkHooks::start(AppFlow& flow) {
  auto settings = run_settings();
  if (!settings) return std::unexpected(std::move(settings.error()));

  // The camera sequence of the scene; a run without one keeps the default camera.
  find_camera_sequence();
  // Needs the sequence found just above, because sampled frames may be spread over its length.
  auto sampling =
      frame_sampling(desc_.frame_sampling, sequencing_ ? &*sequencing_ : nullptr, settings->values.benchmark_speed);
  if (!sampling) return std::unexpected(std::move(sampling.error()));

  run::BenchmarkStart start;
  // A copy for this run, so the device description and window mode written into it below do not
  // stay in the base for later loops.
  start.record_base = desc_.record_base;
  if (desc_.device_info) {
    if (auto info = desc_.device_info()) start.record_base.device_info = *info;
  }
  std::vector<orsane_benchmark_settings::WindowRequest> requests;
  run::configure_run(*settings, std::nullopt, std::nullopt, requests, start);
  // A run of the command line keeps the window it was launched with, whatever
  // its kind's window mode: the record says what the run was drawn in.
  if (desc_.options.command && flow.window_fullscreen) {
    // When the window's state is not known, the mode that `configure_run` entered stays in the
    // record.
    start.record_base.run_info.window_mode = *flow.window_fullscreen ? orsane_highscore_api::WindowMode::Fullscreen
                                                                     : orsane_highscore_api::WindowMode::Windowed;
  }
  orsane_frame::set_settings_tags(*settings);
  // The developer's length wins, else the sequence's; 30 s without either.
  start.duration = toggles::kBenchmarkDuration.get().value_or(
      sequencing_ ? sequencing_->benchmark_duration()
                  : orsane_core::BenchmarkDuration{orsane_core::BenchmarkDuration::TimeSeconds{30.0F}});
  // `--frames N` records N frames at the fixed time step.
  if (sampling->sampled) {
    // Assigned last, so the frame count of a sampled run beats both the developer's length and the
    // sequence's.
    start.duration = orsane_core::BenchmarkDuration{orsane_core::BenchmarkDuration::RecordedFrames{sampling->count}};
  }
  start.storage = desc_.storage;
  start.bucketing.names = scope_names_;
  start.result_path = desc_.options.result_path();
  // A run that is not sent needs no login: no warning about one.
  const run::SignIn sign_in = !submission_plan(desc_.options).sends ? run::SignIn::NoLoginFlow
                              : desc_.sign_in                       ? desc_.sign_in()
                                                                    : login_state_;
  const run::BenchmarkKind kind = start.kind;
  // A kind forced in "dev.yaml" is the one the run draws: the device must run it as well.
  if (kind != settings->kind) {
    // `configure_run` may have set a kind other than the resolved one, whose own check does not
    // cover it.
    if (auto refusal = orsane_core::kind_refusal(kind, desc_.device)) return std::unexpected(refusal->to_string());
  }
  if (auto started = session_.start(std::move(start), sign_in); !started) return started;
  const orsane_core::SettingDefaults& values = settings->values;
  // The frame's resolution settings carry the kind that is really drawn, which may differ from
  // `settings->kind`.
  resolution_ = FrameResolutionSettings{static_cast<std::uint8_t>(kind),
                                        {values.render_resolution.width, values.render_resolution.height},
                                        values.render_resolution_scale,
                                        static_cast<std::uint8_t>(values.target_resolution)};
  // The demo comparison's first run is the upscaled one; the runs after it draw natively.
  if (is_demo_comparison(kind)) {
    // The first pass clears the previous comparison. The second must leave it alone, or the two
    // passes could not be shown side by side.
    if (session_.run_counter() == 1) demo_comparison_.reset();
    resolution_->upscaled = session_.run_counter() == 1;
  }
  run_fixed_frame_time_ = run_fixed_frame_time(desc_.fixed_timing || sampling->sampled, kind);
  samples_whole_sequence_ = sampling->sampled;
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  // Cleared for every run first, so a kind without an upscaler setting inherits neither the
  // upscaler nor the expectation of the run before it.
  run_upscaler_.reset();
  upscaler_check_.expect(std::nullopt);
  if (definition.allows_value(orsane_core::SettingKind::Upscaler)) {
    run_upscaler_.emplace(static_cast<std::uint8_t>(values.upscaler), values.upscaler_quality);
    // The demo comparison's native runs ask for no upscaler and expect none.
    if (!is_demo_comparison(kind) || session_.run_counter() == 1)
      request_upscaler(run_upscaler_->first, run_upscaler_->second);
  }
  run_target_.reset();
  // Relies on the order of the enumeration: `Upscaling` and the kinds after it have a target
  // resolution. The preset is looked up with `at`, which throws for a value outside the table.
  if (kind >= run::BenchmarkKind::Upscaling) {
    const Resolution target = kUpscalingTargetPresets.at(static_cast<std::size_t>(values.target_resolution));
    run_target_ = orsane_core::Resolution{target[0], target[1]};
  }
  // The larger of the command line's count and the settings' own: 1 and 2 give two runs. `follow`
  // compares the run counter with this.
  run_loops_ = std::max(loop_count(desc_.options), values.looping);
  // Read back from the benchmark, since `start` was moved into the session above.
  run_length_ = session_.benchmark()->duration();
  // Shown wherever standard error goes: a log file or pipe reads what a terminal showed.
  progress_shown_ = desc_.options.command.has_value();
  // Made anew for each loop, so the highest time and frame count of the previous loop do not carry
  // over.
  progress_ = RunProgress(session_.run_counter(), run_loops_, run_length_, std::chrono::steady_clock::now());
  if (desc_.options.command) {
    if (const auto* custom = std::get_if<orsane_commandline::CustomRunCommand>(&desc_.options.command->command)) {
      if (custom->speed) set_animation_speed(speed_factor(*custom->speed));
    }
  }
  // Spread over the whole sequence, the frames step its timeline as far as it takes to cover it.
  if (sampling->whole_sequence) set_animation_speed(static_cast<float>(sampling->playback_speed));

  // Without a camera sequence this is the sum the frames add to, so it has to begin at zero for
  // each loop.
  sequence_time_ = {};
  // Measured time only: a fixed frame time steps the clock the same however
  // long the first frames take. A sampled run holds it as well, so that its
  // frames start at the sequence's start and cover it to the end.
  timeline_held_ = !run_fixed_frame_time_ || sampling->sampled;
  UiScreen screen = UiScreen::of(ScreenKind::RunBenchmark);
  screen.run = std::make_shared<RunObject>();
  flow.app_state.set(std::move(screen));
  // The world resets, which rewinds its animations to time zero; the demo
  // toggle keeps the world as it is.
  if (!toggles::kKvfDemo.get()) flow.world_reset = true;
  return {};
}

// Changes the upscaler in the middle of a run. It needs a benchmark of an upscaling kind;
// otherwise the request is logged and dropped. `run_upscaler_` keeps the configured upscaler, so
// `run_view` can show that one beside the one in use.
void BenchmarkHooks::switch_upscaler(std::uint8_t kind, std::uint8_t quality) {
  if (session_.benchmark() == nullptr || !resolution_ || resolution_->kind < kFirstUpscalingKind) {
    TAVIK_DEBUG(kLogTarget, "No upscaling run to switch the upscaler of");
    return;
  }
  // Drawing natively takes back the expectation as well, as the check would otherwise go on
  // comparing frames with an upscaler that was switched off.
  if (kind == RunView::kNoUpscaler) {
    resolution_->upscaled = false;
    upscaler_check_.expect(std::nullopt);
    return;
  }
  request_upscaler(kind, quality);
  resolution_->upscaled = true;
}

// Keeps the request and the expectation in step: what the frame is asked to use is also what
// `update_benchmark` checks for. A kind without a request clears both.
void BenchmarkHooks::request_upscaler(std::uint8_t kind, std::uint8_t quality) {
  upscaler_request_ = upscaler_request(kind, quality);
  // Kinds past the last upscaler expect nothing.
  std::optional<orsane_highscore_api::UpscalerKind> expected;
  if (upscaler_request_) expected = static_cast<orsane_highscore_api::UpscalerKind>(kind);
  upscaler_check_.expect(upscaler_request_ ? std::optional(run::expected_upscaler_type(expected)) : std::nullopt);
}

std::expected<void, std::string> BenchmarkHooks::interrupt(run::BenchmarkInterruption reason, AppFlow& flow) {
  // The toggle is read at the moment of the interruption, so changing it during a run takes
  // effect.
  auto outcome = session_.interrupt(reason, toggles::kPauseOnlyInterruptions.get());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  (void)flow;
  return {};
}

// The comparison reads the finished run and its counter from the session, so it comes before the
// session is told to go on. The report is built at the same point, for the same reason.
std::expected<void, std::string> BenchmarkHooks::finished(AppFlow& flow) {
  record_demo_comparison();
  auto next = session_.finished(report());
  if (!next) return std::unexpected(std::move(next.error()));
  return follow(*next, flow);
}

// A run that ended without finishing. `Nothing` means no further step from the session, so the
// user returns to the start screen.
std::expected<void, std::string> BenchmarkHooks::left(AppFlow& flow) {
  const run::RunSession::Next next = session_.left();
  // Only a user at the screens goes back to the start screen.
  if (next == run::RunSession::Next::Nothing) {
    flow.post(AppEvent::of(AppEventKind::ReturnToStart));
    return {};
  }
  return follow(next, flow);
}

std::expected<void, std::string> BenchmarkHooks::follow(run::RunSession::Next next, AppFlow& flow) {
  // A kind's own looping count (the demo comparison's two runs) can ask for
  // more runs than the command line's; a command-line run that ends without
  // its results (`complete` false) asks for none.
  if (next != run::RunSession::Next::StartNextLoop && session_.run_counter() < run_loops_ &&
      (next != run::RunSession::Next::Quit || session_.complete())) {
    // A demo comparison has `run_loops_` 2: after its first run the counter is 1, so another start
    // replaces the session's answer. After the second, 2 is not below 2 and the answer stands.
    next = run::RunSession::Next::StartNextLoop;
  }
  // The next loop is posted and starts with the next dispatch, while a quit is carried out at
  // once.
  switch (next) {
    case run::RunSession::Next::StartNextLoop: flow.post(AppEvent::of(AppEventKind::StartBenchmark)); break;
    // A command-line run ends with its files: no frame of the score screen
    // follows, which nobody may be watching and which costs seconds of a
    // slow device.
    case run::RunSession::Next::Quit: return handle(AppEvent::of(AppEventKind::Quit), flow);
    case run::RunSession::Next::Nothing: break;
  }
  return {};
}

// Feeds one finished frame to the running benchmark. Interruptions are posted and take effect when
// the events are next dispatched, so the frame that raised one is still recorded. The timeline,
// the progress lines on standard error and the run's own events follow from the same frame.
std::expected<void, std::string> BenchmarkHooks::update_benchmark(const BenchmarkFrame& frame, AppFlow& flow) {
  run::Benchmark* benchmark = session_.benchmark();
  if (benchmark == nullptr || !std::holds_alternative<run::Benchmark::Running>(benchmark->state())) return {};
  // Taken once per frame, so the interruptions and the recorded settings come from the same
  // snapshot.
  const std::optional<orsane_auxiliary_driver_api::DriverSettings> driver =
      desc_.driver_snapshot ? desc_.driver_snapshot() : std::nullopt;
  for (const run::BenchmarkInterruption reason : run::driver_interruptions(driver)) {
    flow.post(AppEvent::of(AppEventKind::InterruptBenchmark, static_cast<std::uint8_t>(reason)));
  }
  if (const std::optional<run::BenchmarkInterruption> reason =
          upscaler_check_.check(frame.upscaler_type, frame.upscaler_selection_pending)) {
    flow.post(AppEvent::of(AppEventKind::InterruptBenchmark, static_cast<std::uint8_t>(*reason)));
  }
  const auto delta = frame.time.delta_time();
  // The run's first finished frame is recorded at time zero; its timeline
  // runs from the next frame on.
  const bool timeline_starts = std::exchange(timeline_held_, false);
  if (sequencing_) {
    // With a camera sequence its own elapsed time is the timeline; the deltas are summed only
    // without one.
    sequence_time_ = record_duration(sequencing_->elapsed());
  } else if (!timeline_starts) {
    // For a held timeline, frames of 20, 16 and 16 ms land at 0, 16 and 32 ms: the first frame's
    // own time is not counted.
    sequence_time_ = record_duration(to_chrono(sequence_time_) + delta);
  }
  run::GpuTimingRecords records(frame.gpu_results);
  run::BenchmarkUpdateInput input;
  input.sequence_time = sequence_time_;
  input.frame_time = record_duration(delta);
  // The remainder keeps the slot inside the array, so a growing frame number works as well as a
  // slot number.
  input.gpu_results_key = slots_.at(frame.gpu_results_slot % slots_.size());
  input.gpu_results = records.records();
  input.image_quality_samples = frame.image_quality_samples;
  poll_metrics();
  // A sample is handed over once. Frames without a new one pass null, so the same measurement is
  // not recorded twice.
  input.metrics_sample = std::exchange(fresh_metrics_, false) ? latest_metrics_ : nullptr;
  input.driver_settings = driver;
  input.version = desc_.version;
  std::vector<run::RunEvent> events;
  benchmark->update(input, events);
  // The benchmark can finish within the update just made. The note appears once, because the
  // running test at the top ends later calls early.
  if (const run::FinishedBenchmark* done = benchmark->finished()) {
    if (auto note = few_frames_note(done->frame_times.size())) TAVIK_WARN(kLogTarget, "{}", *note);
  }
  if (progress_shown_) {
    // The frames the scores are computed from: collected while the loop runs,
    // the finished record's once it ended.
    if (const run::FinishedBenchmark* done = benchmark->finished()) {
      if (auto line = progress_.finished(done->frame_times.size())) fmt::print(stderr, "{}\n", *line);
    } else if (const auto* collected = benchmark->collected()) {
      const double seconds = static_cast<double>(orsane_benchmark::to_nanoseconds(sequence_time_)) / 1e9;
      if (auto line = progress_.running(seconds, collected->frame_times.size(), std::chrono::steady_clock::now())) {
        fmt::print(stderr, "{}\n", *line);
      }
    }
  }
  // Finishing is posted and handled by `finished` in a dispatch. Other events mean the run was
  // left, which is dealt with at once.
  for (const run::RunEvent event : events) {
    if (event == run::RunEvent::BenchmarkFinished) {
      flow.post(AppEvent::of(AppEventKind::BenchmarkFinished));
    } else if (auto gone = left(flow); !gone) {
      return gone;
    }
  }
  return {};
}

// Drops the old sequence first. Without content or an asset database there is then none, instead
// of one that belongs to earlier content. It runs for every start, so each run gets a sequence
// object of its own.
void BenchmarkHooks::find_camera_sequence() {
  sequencing_.reset();
  if (content_ != nullptr && content_->streaming().asset_database()) {
    sequencing_ = orsane_benchmark_camera::BenchmarkSequencing::find_sequence(
        orsane_benchmark_camera::ScenePresetCameras(content_->scene(), *content_->streaming().asset_database()));
  }
}

// A sequence stays stored after the run or photo mode that looked it up; it counts as driving the
// camera while one of them exists.
bool BenchmarkHooks::drives_sequence() const { return sequencing_ && (photo_mode_ || session_.benchmark() != nullptr); }

// Moves the camera sequence on by one frame and returns true when the view jumps instead of moving
// smoothly. While a benchmark holds its timeline the sequence stands still, which makes the first
// recorded frame show time zero; `update_benchmark` releases the hold.
bool BenchmarkHooks::advance_camera_sequence(const tavik_global_time::GlobalTime& time) {
  if (!drives_sequence() || (session_.benchmark() != nullptr && timeline_held_)) return false;
  // Remembered before the update: a change of sequence or camera index counts as a cut even if the
  // sequence does not report one.
  const auto before = std::pair(sequencing_->active(), sequencing_->active_camera_index());
  sequencing_->update(time);
  return sequencing_->view_cut() || before != std::pair(sequencing_->active(), sequencing_->active_camera_index());
}

// The camera belongs to the sequence, and `find_camera_sequence` destroys that at the next start.
// Ask again every frame instead of keeping the pointer.
tavik_camera::CameraController* BenchmarkHooks::active_camera() {
  if (!drives_sequence()) return nullptr;
  return &sequencing_->camera();
}

// A stored sequence is enough here; unlike `active_camera`, this does not ask whether a run or the
// photo mode is using it.
std::unique_ptr<tavik_camera::CameraDriver> BenchmarkHooks::camera_driver() {
  if (!sequencing_) return nullptr;
  return sequencing_->camera_driver();
}

// The stored settings outlast their run, so the session's benchmark decides whether they apply.
std::optional<FrameResolutionSettings> BenchmarkHooks::resolution_settings() const {
  if (const_cast<run::RunSession&>(session_).benchmark() == nullptr) return std::nullopt;
  return resolution_;
}

// False means nothing was drawn, for want of a sequence or of the scene's assets.
bool BenchmarkHooks::camera_window(const tavik_camera::Camera& camera) {
  if (!sequencing_ || content_ == nullptr || !content_->streaming().asset_database()) return false;
  const orsane_benchmark_camera::ScenePresetCameras scene(content_->scene(), *content_->streaming().asset_database());
  orsane_benchmark_settings::camera_window_contents(sequencing_->camera(), camera, nullptr,
                                                    [&] { sequencing_->camera_selection_ui(scene); });
  return true;
}

void BenchmarkHooks::start_photo_mode(AppFlow& flow) {
  // The previous photo mode gives its toggles back before the new one saves them.
  photo_mode_.reset();
  photo_accumulation_ = false;
  // If the settings do not resolve, the kind stays empty and the photo mode still starts.
  photo_kind_.reset();
  // The photo mode draws with the renderer of the kind its settings chose.
  if (auto settings = run_settings()) photo_kind_ = static_cast<std::uint8_t>(orsane_core::effective_kind(*settings));
  // Resolves the settings when it is called, not when it is made, so it applies whatever is
  // selected at that time. It captures `this`, so the hooks must outlive the photo mode that
  // received it.
  const auto apply_settings = [this] {
    auto settings = run_settings();
    if (!settings) {
      TAVIK_ERROR(kLogTarget, "{}", settings.error());
      return;
    }
    // `configure_run` needs somewhere to put a run's start data and window requests. The photo
    // mode starts no run, so both are dropped.
    run::BenchmarkStart unused;
    std::vector<orsane_benchmark_settings::WindowRequest> requests;
    run::configure_run(*settings, std::nullopt, std::nullopt, requests, unused);
  };
  auto created = orsane_benchmark_camera::PhotoMode::create(apply_settings, desc_.photo_environment);
  // On failure `photo_mode_` stays empty and the screen does not change. A photo kind set above
  // has no effect then, as `scene_kind` ignores it without a photo mode.
  if (!created) {
    TAVIK_ERROR(kLogTarget, "Failed to start photo mode: {}", created.error().report());
    return;
  }
  photo_mode_ = std::move(*created);
  // The photo mode plays the scene's camera sequence until the user takes the camera over.
  find_camera_sequence();
  // Not a failure: the photo mode goes on without camera animations.
  if (!sequencing_) {
    TAVIK_WARN(kLogTarget,
               "Did not find camera animations for the benchmark. Provide camera sequences through feature toggles "
               "or selecting a content drop");
  }
  UiScreen screen = UiScreen::of(ScreenKind::RunPhotoMode);
  screen.run = std::make_shared<RunObject>();
  flow.app_state.set(std::move(screen));
  flow.world_reset = true;
}

std::optional<std::uint8_t> BenchmarkHooks::photo_mode_state() const {
  if (!photo_mode_) return std::nullopt;
  return static_cast<std::uint8_t>(photo_mode_->playback_state);
}

// Describes the photo mode for one frame. Restarting and paused are tested ahead of a capture, so
// they hide one that is pending. The functions in the view act on the photo mode directly and hold
// no reference to these hooks.
std::optional<PhotoModeView> BenchmarkHooks::photo_mode_view() {
  if (!photo_mode_) return std::nullopt;
  using Phase = PhotoModeView::Phase;
  using orsane_benchmark_camera::PendingCapture;
  using orsane_benchmark_camera::PhotoMode;
  PhotoModeView view;
  const PendingCapture& pending = photo_mode_->pending_capture();
  if (photo_mode_->playback_state == PhotoMode::kRestarting) {
    view.phase = Phase::Restarting;
  } else if (photo_mode_->playback_state == PhotoMode::kPaused) {
    view.phase = Phase::Paused;
  } else if (pending.state < PendingCapture::kIdle) {
    view.phase = Phase::Capturing;
    // States below `kIdle` are the stages of a capture under way, so the order of that enumeration
    // matters to the test above.
    view.capture_samples = pending.delay_frames;
    if (pending.state == PendingCapture::kCounting && photo_frame_index_ >= pending.start_frame) {
      // With start frame 100 and 64 samples, frame 110 shows 10 and frame 200 shows 64. Frames
      // before the start are kept out by the condition, as the difference would fall below zero.
      view.accumulated_frames = std::min(photo_frame_index_ - pending.start_frame, pending.delay_frames);
    }
  }
  view.accumulation = photo_accumulation_;
  // A plain pointer that the functions below capture. `start_photo_mode` destroys the object, so a
  // view must not be kept beyond its frame.
  PhotoMode* mode = photo_mode_.get();
  view.begin_capture = [mode](std::uint32_t samples) { mode->begin_capture(samples); };
  view.resume = [mode] { mode->resume(std::chrono::steady_clock::now()); };
  view.active_camera = active_camera();
  // Also captures the camera the sequence drives, which lives as long as the sequence. It is null
  // without one.
  view.set_spline_paused = [mode, active = view.active_camera](bool paused) {
    mode->set_spline_paused(paused, active);
  };
  view.free_camera = [mode]() -> tavik_camera::CameraController* {
    return mode->free_camera ? &*mode->free_camera : nullptr;
  };
  // The matrix comes from the last `update_photo_mode`, and is offered only while there is a free
  // camera it can belong to.
  if (mode->free_camera) view.world_to_clip = free_camera_world_to_clip_;
  view.request_focus_pick = [mode](std::array<float, 2> uv) { return mode->request_focus_pick(uv); };
  view.rearm_focus_pick = [mode] { mode->rearm_focus_pick(); };
  // The stored point may be from an earlier pick, so it is shown in the state that says a pick has
  // been answered.
  if (mode->focus_pick_state == PhotoMode::kPickReady) view.picked_point = mode->picked_point;
  return view;
}

// Null without a photo mode or while it has no free camera. The pointer leads into the photo mode,
// so it ends with it.
tavik_camera::CameraController* BenchmarkHooks::free_camera() {
  if (!photo_mode_ || !photo_mode_->free_camera) return nullptr;
  return &*photo_mode_->free_camera;
}

std::optional<std::array<float, 2>> BenchmarkHooks::pending_focus_pick() const {
  return photo_mode_ ? photo_mode_->pending_focus_pick() : std::nullopt;
}

void BenchmarkHooks::focus_pick_issued() {
  if (photo_mode_) photo_mode_->focus_pick_issued();
}

// Takes the GPU's answer to a pick; no point means that the click hit no surface. The photo mode
// is told in both cases, since it also has to learn that the pick came back empty. The distance is
// logged only with a free camera to measure from.
void BenchmarkHooks::focus_picked(std::optional<std::array<float, 3>> point) {
  if (!photo_mode_) return;
  if (point && photo_mode_->free_camera) {
    const glm::vec3 at((*point)[0], (*point)[1], (*point)[2]);
    TAVIK_INFO(kLogTarget, "Focus point picked at ({:.3f}, {:.3f}, {:.3f}), {:.3f} m from the camera", at.x, at.y, at.z,
               glm::distance(at, tavik_camera::Camera::position(*photo_mode_->free_camera)));
  } else if (!point) {
    TAVIK_INFO(kLogTarget, "The focus pick found no surface under the click");
  }
  photo_mode_->focus_picked(point);
}

bool BenchmarkHooks::holds_camera() const {
  return photo_mode_ && photo_mode_->playback_state == orsane_benchmark_camera::PhotoMode::kPaused;
}

// Called with a drawn frame: it stores what `photo_mode_view` shows later, then passes time,
// camera and key presses to the photo mode.
void BenchmarkHooks::update_photo_mode(const PhotoModeFrame& frame, AppFlow& flow) {
  if (!photo_mode_) return;
  photo_accumulation_ = frame.accumulation;
  // Cleared first, so the matrix of a free camera that is gone does not place a marker in a later
  // view.
  free_camera_world_to_clip_.reset();
  if (photo_mode_->free_camera) free_camera_world_to_clip_ = frame.camera.current.world_to_clip_no_jitter;
  orsane_benchmark_camera::PhotoModeFrameInput input;
  input.now = std::chrono::steady_clock::now();
  input.camera_view = frame.camera.current.world_to_view;
  // Presses are found by comparing two frames, so both inputs are needed. Without them the fields
  // keep their defaults.
  if (frame.input != nullptr && frame.previous_input != nullptr) {
    const orsane_benchmark_camera::PhotoModeBindings bindings =
        orsane_benchmark_camera::read_bindings(*frame.input, *frame.previous_input);
    input.pause_pressed = bindings.pause;
    input.pause_was_pressed = bindings.pause_before;
    input.pause_presses = bindings.pause_presses;
    input.binding_newly_pressed = bindings.newly_pressed;
    input.binding_held = bindings.held;
  }
  // The restart is posted because `start_photo_mode` destroys the present photo mode, which must
  // not happen while its own update is running.
  if (photo_mode_->update(input)) flow.post(AppEvent::of(AppEventKind::StartPhotoMode));
}

std::expected<void, std::string> BenchmarkHooks::capture_photo(const PresentedFrame& frame) {
  if (!photo_mode_) return {};
  // Stored before the capture; `photo_mode_view` counts the accumulated frames from it.
  photo_frame_index_ = frame.frame_index;
  auto captured =
      photo_mode_->capture_frame(frame.device, *frame.device.graphics_queue(), frame.frame_index, frame.output);
  // A photo that fails is logged and the function still returns success, so it does not count as a
  // failure of the frame.
  if (!captured) TAVIK_ERROR(kLogTarget, "Failed to capture the photo: {}", captured.error().report());
  return {};
}

// Returns a function that renders the certificate when it is called. It holds shared pointers to
// the record and the submission, so it works even after the session has moved on to another run.
// Without a finished run the record is null and the certificate is made from an empty input.
orsane_result_files::ReportGenerator BenchmarkHooks::report() const {
  std::shared_ptr<const orsane_benchmark::BenchmarkRunRecord> record;
  std::optional<std::string> note;
  std::shared_ptr<const orsane_score_submission::SubmissionStatus> submission;
  if (run::Benchmark* benchmark = const_cast<run::RunSession&>(session_).benchmark()) {
    if (const run::FinishedBenchmark* done = benchmark->finished()) {
      record = done->record;
      note = few_frames_note(done->frame_times.size());
      submission = done->submission_status;
    }
  }
  // The device reports no dedicated memory as 0.
  const std::uint64_t vram = desc_.device.capabilities.total_dedicated_vram;
  const std::optional<std::uint64_t> dedicated_memory = vram != 0 ? std::optional(vram) : std::nullopt;
  return [record, dedicated_memory, note, submission,
          user = std::optional<std::string>()](orsane_pdf_report::ReportTheme theme)
             -> std::expected<std::vector<std::uint8_t>, orsane_pdf_report::ReportError> {
    orsane_pdf_report::ReportInput input =
        record ? run::report_input(*record, dedicated_memory) : orsane_pdf_report::ReportInput{};
    input.note = note;
    // Read when the certificate is rendered, so a submission that completes after this function
    // was made still shows as submitted.
    input.submitted = submitted_to_service(submission.get());
    return orsane_pdf_report::render_certificate(input, theme, user);
  };
}

// Builds what a benchmark needs around a device. The hooks come last because their creation can
// fail and because they read the driver and metrics of the same object. If they fail, the services
// built so far are released with it.
std::expected<std::unique_ptr<BenchmarkServices>, std::string> start_benchmark_services(
    const std::shared_ptr<tavik_render_backend_api::Device>& device,
    const orsane_commandline::CommandlineOpts& command_line, const orsane_core::UpscalerSupport& upscalers,
    const DriverApiFactory& driver_api, orsane_benchmark_camera::KioskSink kiosk_sink,
    MetricsSampleSource metrics_sample) {
  const orsane_commandline::AppOpts& options = command_line.app;
  orsane_frame::set_gpu_tags(*device, program_build_info());
  auto helper = orsane_auxiliary_driver_api::adlx_helper_for(device->driver_info());
  // The hooks start out null and are set at the end. A given driver interface is connected in
  // place of the one derived from the device.
  auto services = std::unique_ptr<BenchmarkServices>(new BenchmarkServices{
      driver_api ? orsane_auxiliary_driver_api::DriverApiHandle::connect(1000, driver_api(*device))
                 : orsane_auxiliary_driver_api::DriverApiHandle::connect(1000, *device, helper),
      std::nullopt, nullptr});
  if (!metrics_sample)
    services->metrics = orsane_hardware_metrics::HardwareMetricsCollector::start_or_log(*device, helper);

  auto storage = std::make_shared<run::RunStorage>();
  // Offline storage keeps a run on this machine only: what a run that is not
  // sent needs, whatever the login says.
  storage->set_offline(!submission_plan(options).sends);
  BenchmarkHooksDesc desc;
  desc.options = options;
  desc.kiosk = command_line.kiosk;
  desc.photo_environment.kiosk_sink = std::move(kiosk_sink);
  // Stopping at a given frame brings fixed timing with it, even when that was not asked for.
  desc.fixed_timing = command_line.fixed_timing || command_line.stop_at_frame.has_value();
  desc.frame_sampling = command_line.frame_sampling;
  desc.device.capabilities = device->capabilities();
  desc.device.upscalers = upscalers;
  desc.device.platform = orsane_core::platform_kind();
  // Kinds this build does not offer are refused from the command line too.
  desc.device.kind_offered = orsane_core::kind_offered;
  const tavik_telemetry::ClientId client = tavik_telemetry::client_id();
  desc.record_base = run::record_base({device->driver_info(),
                                       desc.device.capabilities,
                                       tavik_render_backend_api::backend_type(*device),
                                       program_build_info(),
                                       desc.device.platform,
                                       {{client.session_id.bytes}, {client.install_id.bytes}},
                                       tavik::Tavik::development_values_loaded()});
  // The device description is gathered on its own thread while the content loads.
  orsane_device_info::start();
  // Asked anew at each start. If the description is not there yet, `start` keeps the base record
  // as it is.
  desc.device_info = [] { return orsane_device_info::get(); };
  desc.version = run::orsane_version(program_build_info());
  desc.storage = std::move(storage);
  desc.save_dialog = results_save_dialog();
  // The callbacks below capture this plain pointer, and the hooks that keep them are stored in the
  // same object. Returning the services moves the owning pointer and not the object, so the
  // address stays valid.
  BenchmarkServices* owner = services.get();
  desc.driver_snapshot = [owner] { return owner->driver.settings(); };
  desc.metrics_sample =
      metrics_sample ? std::move(metrics_sample) : [owner]() -> const orsane_highscore_api::GpuMetrics* {
    // Null when the collector could not be started, just as when it has no sample.
    return owner->metrics ? owner->metrics->poll() : nullptr;
  };
  desc.metrics_collector = [owner]() -> const orsane_hardware_metrics::HardwareMetricsCollector* {
    return owner->metrics ? &*owner->metrics : nullptr;
  };
  auto hooks = BenchmarkHooks::create(std::move(desc));
  if (!hooks) return std::unexpected(std::move(hooks.error()));
  services->hooks = std::move(*hooks);
  return services;
}

// Stores the result of one pass of a demo comparison. Other kinds, and runs that did not finish,
// leave the comparison unchanged.
void BenchmarkHooks::record_demo_comparison() {
  const run::Benchmark* benchmark = session_.benchmark();
  if (benchmark == nullptr || !is_demo_comparison(benchmark->kind())) return;
  const auto* done = std::get_if<run::FinishedBenchmark>(&benchmark->state());
  if (done == nullptr) return;
  // A finished run without a record still counts as a pass, with no power samples.
  const std::vector<DemoPowerSample> power =
      done->record ? soc_power_samples(done->record->metrics) : std::vector<DemoPowerSample>{};
  // The run counter tells the passes apart: 1 is the upscaled run, the one after it is native, as
  // `start` arranged them.
  demo_comparison_.record_run(session_.run_counter(), demo_pass_view(done->frame_times, power));
}

// A copy of the run's state for the screens, none without a benchmark. The phase set by the view's
// default is kept while the run is neither interrupted nor finished.
std::optional<RunView> BenchmarkHooks::run_view() const {
  const run::Benchmark* benchmark = session_.benchmark();
  if (benchmark == nullptr) return std::nullopt;
  RunView view;
  view.kind = static_cast<std::uint8_t>(benchmark->kind());
  if (const auto* interrupted = std::get_if<run::Benchmark::Interrupted>(&benchmark->state())) {
    view.phase = RunView::kStopped;
    view.interruption = static_cast<std::uint8_t>(interrupted->reason);
  } else if (benchmark->finished() != nullptr) {
    view.phase = RunView::kFinished;
  } else if (const auto* collected = benchmark->collected(); collected != nullptr && !collected->frame_times.empty()) {
    // Set once a running benchmark has collected a frame. Before that the stored time is just the
    // zero from the start.
    view.last_sequence_time = std::chrono::nanoseconds(orsane_benchmark::to_nanoseconds(sequence_time_));
  }
  // A single run has no loop number to show.
  if (run_loops_ > 1) view.loop = session_.run_counter();
  if (sequencing_) view.sequence_name = orsane_benchmark_camera::active_sequence_name(sequencing_->active());
  if (run_upscaler_) {
    view.upscaler_kind = run_upscaler_->first;
    view.upscaler_quality = run_upscaler_->second;
    // None while an upscaling run draws natively, whether `switch_upscaler` or the demo
    // comparison's native pass turned it off.
    if (!resolution_ || resolution_->upscaled) view.active_upscaler = run_upscaler_->first;
  }
  if (resolution_) view.render_resolution = {resolution_->base[0], resolution_->base[1]};
  view.target_resolution = run_target_;
  if (is_demo_comparison(benchmark->kind())) {
    view.native_pass = demo_comparison_.native();
    view.upscaled_pass = demo_comparison_.upscaled();
  }
  return view;
}

// The frame times for the overlay: from the finished record once there is one, otherwise from the
// frames collected so far. A run that has neither shows no progress.
std::optional<orsane_overlay::BenchmarkProgress> BenchmarkHooks::progress() {
  const run::Benchmark* benchmark = session_.benchmark();
  if (benchmark == nullptr) return std::nullopt;
  orsane_overlay::BenchmarkProgress progress;
  const std::vector<orsane_benchmark::Duration>* times = nullptr;
  if (const auto* finished = std::get_if<run::FinishedBenchmark>(&benchmark->state())) {
    progress.phase = orsane_overlay::BenchmarkProgress::kComplete;
    if (finished->record) progress.scores = finished->record->scores;
    times = &finished->frame_times;
  } else if (const auto* collected = benchmark->collected()) {
    progress.phase = orsane_overlay::BenchmarkProgress::kRunning;
    times = &collected->frame_times;
  } else {
    return std::nullopt;
  }
  // Refilled in full at each call; clearing keeps the memory, so a long run does not allocate
  // afresh every frame.
  progress_durations_.clear();
  progress_durations_.reserve(times->size());
  for (const orsane_benchmark::Duration& time : *times) {
    // 1 s and 500,000,000 ns become 1,500,000,000. The factor is 64 bits wide, so whole seconds do
    // not overflow a 32-bit product.
    progress_durations_.push_back(time.secs * 1'000'000'000ULL + time.nanos);
  }
  progress.frame_durations_ns = progress_durations_;
  progress.frame_counter = static_cast<std::uint32_t>(times->size());
  return progress;
}

}  // namespace orsane_app
