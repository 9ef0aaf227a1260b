#include "orsane_app/render_thread_runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/build.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/frame_limiter.hpp"
#include "orsane_app/handler_window.hpp"
#include "orsane_app/interface.hpp"
#include "orsane_app/loading_screen.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_app/startup.hpp"
#include "orsane_app/termination_signals.hpp"
#include "orsane_core/availability.hpp"
#include "orsane_core/features.hpp"
#include "orsane_core/run_request.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_frame/window_state.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_result_files/profiling_scopes.hpp"
#include "orsane_result_files/unfinished_files.hpp"
#include "orsane_score_submission/service.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_streaming_system/shader_database.hpp"
#include "tavik_tolmar_server/render_graph_bridge.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace rl = tavik_render_loop;
namespace init = orsane_core::init_error;
namespace runtime = orsane_core::runtime_error;
using orsane_core::AppError;
using orsane_core::InitError;
using orsane_core::RunError;
namespace toggles = orsane_core::toggles;

namespace {

RunError startup_error(InitError error) { return RunError(AppError(std::move(error))); }

// How often the loading screen shows a new frame while the run's first frame is drawn.
constexpr std::chrono::milliseconds kLoadingFrameInterval{250};
// How long a piece of the run's first frame may follow the last loading
// frame before another shows: each presentation costs the frame time too
// (about 30 ms at 1280 x 720 on lavapipe, some 2 s of the first frame's 20 s).
constexpr std::chrono::milliseconds kLoadingFrameBetweenPieces{250};
// How long the run's first frame waits for its pipelines compiled ahead.
constexpr std::chrono::seconds kPipelineWarmUpBound{120};

// With fixed timing every frame advances the clock by 1/60 s, whatever the wall clock says.
LoadingScreen::Clock frame_clock(bool fixed_timing) {
  if (!fixed_timing) return std::chrono::steady_clock::now;
  return [frame = std::int64_t{0}]() mutable {
    return LoadingTimeline::Instant() + std::chrono::nanoseconds(16'666'667) * frame++;
  };
}

// Quitting is the one run event this program handles itself until the
// benchmark runner takes the run events over.
class QuitOnly final : public RunEvents {
 public:
  std::expected<void, std::string> handle(AppEvent event, AppFlow& flow) override {
    if (event.kind == AppEventKind::Quit) flow.quit = true;
    return {};
  }
};

// What a frame shows a screen from outside: the game input, the screen and
// the window's size. A change of any, or an interface event, is the screens'
// activity.
struct FrameSeen {
  tavik_input::InputState input;
  ScreenKind screen = ScreenKind::Loading;
  std::uint8_t flag = 0;
  std::pair<std::uint32_t, std::uint32_t> size;
  bool operator==(const FrameSeen&) const = default;
};

FrameSeen frame_seen(const rl::RenderFrame& frame, const AppFlow& flow) {
  const UiScreen& screen = flow.app_state.get();
  return {frame.snapshot.input, screen.kind, screen.flag, frame.swapchain->size()};
}

bool interface_events(const rl::RenderFrame& frame) {
  const auto* input = std::any_cast<tavik_ui_platform::UiFrameInput>(&frame.snapshot.interface_input);
  return input != nullptr && !input->events.empty();
}

// Sleeps what the limiter asks for.
void pace(FrameLimiter& limiter) {
  const Duration wait = limiter.wait(std::chrono::steady_clock::now());
  if (wait > Duration::zero()) std::this_thread::sleep_for(wait);
}

// What the loading rounds wait for: the content alone, or the content and
// every registered virtual texture's coarsest level (a run's start, so the
// first frame finds data in every page it looks up).
enum class LoadingGoal { Content, ContentAndTextures };

// One round of the loading phase: the world takes in what streaming
// delivered and the scene system finishes the model instances whose models
// arrived. True when `goal` is reached.
bool advance_loading(SceneContent& content, api::Queue& queue, LoadingGoal goal = LoadingGoal::ContentAndTextures) {
  auto commands = queue.create_command_buffer();
  content.world().streaming_update(content.device(), *commands);
  content.scene().complete_model_instances(content.next_context(), content.scene_world());
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(commands));
  const std::shared_ptr<api::Fence> done = queue.submit(std::move(submission), {});
  // A round that serviced virtual textures waits for its GPU work: the next
  // round reads its feedback and loads into the ring slots its copies read.
  if (content.world().virtual_texture_system().registered_count() > 0 && done) done->wait();
  const bool ready = content.ready(toggles::kBenchmarkMode.get());
  if (goal == LoadingGoal::Content) return ready;
  return ready && content.world().coarsest_textures_resident();
}

// Why the scene is not the scene a run measures: the first of its assets
// whose load failed (damaged or missing data), or nothing.
std::optional<std::string> lost_scene_asset(tavik_streaming_system::StreamingSystem& streaming) {
  const auto failed = streaming.asset_database()->first_failed_load();
  if (!failed) return std::nullopt;
  return fmt::format("The scene's data is damaged: {} {} could not be loaded ({}); reinstall Orsane to repair it",
                     failed->type_path, failed->cid, failed->cause);
}

// Further rounds of loading, the streaming system advanced between them, until
// `goal` is reached; false when a termination signal or a lost asset came first.
bool load_until_ready(SceneContent& content, api::Queue& queue, LoadingGoal goal = LoadingGoal::ContentAndTextures) {
  while (termination_signal() == 0 && !lost_scene_asset(content.streaming())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    content.streaming().update();
    if (advance_loading(content, queue, goal)) return true;
  }
  return false;
}

SceneContentDesc scene_content_desc(const orsane_commandline::CommandlineOpts& options) {
  SceneContentDesc desc{toggles::kWorldName.get(), {}};
  if (options.model) {
    desc.model_names.push_back(*options.model);
  } else if (auto model = toggles::kSpawnModelName.get()) {
    desc.model_names.push_back(*model);
  }
  return desc;
}

FrameComposerDesc frame_composer_desc(const orsane_commandline::CommandlineOpts& options,
                                      const std::shared_ptr<api::Device>& device,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      SceneContent& content) {
  std::optional<tavik_global_time::Duration> fixed_frame_time;
  if (options.fixed_timing || options.stop_at_frame) {
    fixed_frame_time = std::chrono::duration_cast<tavik_global_time::Duration>(
        std::chrono::duration<double>(toggles::kFixedFrameTimeMs.get() / 1000.0));
  }
  FrameComposerDesc desc;
  desc.device = device;
  desc.shaders = &shaders;
  desc.content = &content;
  desc.fixed_frame_time = fixed_frame_time;
  desc.stop_at_frame = options.stop_at_frame;
  desc.fixed_timing = options.fixed_timing;
  return desc;
}

}  // namespace

std::string duration_debug_text(std::chrono::nanoseconds duration) {
  const std::uint64_t nanos = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  const auto text = [](std::uint64_t whole, std::uint64_t fraction, std::uint64_t fraction_digits,
                       std::string_view unit) {
    std::string out = std::to_string(whole);
    if (fraction != 0) {
      std::string digits = std::to_string(fraction);
      digits.insert(0, fraction_digits - digits.size(), '0');
      while (digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    return out + std::string(unit);
  };
  if (nanos >= 1'000'000'000) return text(nanos / 1'000'000'000, nanos % 1'000'000'000, 9, "s");
  if (nanos >= 1'000'000) return text(nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
  if (nanos >= 1'000) return text(nanos / 1'000, nanos % 1'000, 3, "µs");
  return text(nanos, 0, 0, "ns");
}

std::expected<StartupResolution, InitError> startup_resolution(const orsane_commandline::CommandlineOpts& options,
                                                               const api::DeviceCapabilities& capabilities,
                                                               const orsane_core::UpscalerSupport& upscalers) {
  orsane_core::DeviceContext device{
      capabilities, upscalers, orsane_core::platform_kind(), {}, orsane_core::kind_offered};
  std::expected<orsane_core::RunSettings, orsane_core::BenchmarkConfigError> settings;
  if (options.app.command) {
    settings = orsane_core::resolve_run_command(*options.app.command, orsane_core::WindowMode::Windowed,
                                                options.app.window.fixed(), device);
  } else {
    orsane_core::RequestedSettings request = default_request(options.kiosk);
    if (!request.render_resolution) request.render_resolution = orsane_core::Resolution{2560, 1440};
    settings = orsane_core::resolve_settings(request, device);
  }
  if (!settings) return std::unexpected(InitError(init::InvalidBenchmarkConfiguration{settings.error()}));
  const orsane_core::SettingDefaults& values = settings->values;
  return StartupResolution{values.render_resolution.width, values.render_resolution.height,
                           values.render_resolution_scale};
}

namespace {
bool names_folder(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  std::error_code error;
  return name.empty() || name == "." || name == ".." || std::filesystem::is_directory(path, error);
}
}  // namespace

std::expected<void, InitError> check_result_files(const orsane_commandline::AppOpts& options) {
  if (!options.command) return {};
  const orsane_commandline::SharedRunParameters& shared = options.command->shared();
  // Each option with the extension its writer gives the file.
  struct Request {
    std::string_view option;
    const std::optional<std::string>& path;
    std::string_view extension;
  };
  const Request requests[] = {
      {"--result", shared.result, "orsane"},
      {"--export-scores", shared.export_scores, "csv"},
      {"--export-per-frame", shared.export_per_frame, "csv"},
      {"--export-deep-analysis", shared.export_deep_analysis, "json"},
      {"--export-csv", shared.export_csv, "csv"},
      {"--export-pdf", shared.export_pdf, "pdf"},
  };
  const auto refused = [](std::string context, std::string reason) {
    return std::unexpected(
        InitError(init::ExportError{orsane_core::ChainedError(std::move(context), orsane_core::ChainedError(reason))}));
  };
  std::vector<std::pair<std::filesystem::path, std::string_view>> taken;
  for (const Request& request : requests) {
    if (!request.path) continue;
    if (request.path->empty())
      return refused(fmt::format("Cannot create the result file of {}", request.option), "the path is empty");
    std::error_code error;
    std::filesystem::path file = std::filesystem::absolute(*request.path, error);
    if (error) return refused(fmt::format("Cannot create the result file {}", *request.path), error.message());
    // A folder's name would take the extension as a hidden file inside it
    // ("runs/" becomes "runs/.orsane") or beside it.
    if (names_folder(file)) {
      return refused(fmt::format("Cannot create the result file {}", *request.path), "it is a directory");
    }
    file.replace_extension(request.extension);
    file = std::filesystem::weakly_canonical(file, error);
    if (error) return refused(fmt::format("Cannot create the result file {}", *request.path), error.message());
    const std::string shown = file.string();
    if (std::filesystem::is_directory(file, error)) {
      return refused(fmt::format("Cannot create the result file {}", shown), "it is a directory");
    }
    for (const auto& [other, option] : taken) {
      if (other == file) {
        return refused(fmt::format("Cannot create the result file {}", shown),
                       fmt::format("{} and {} name the same file", option, request.option));
      }
    }
    taken.emplace_back(file, request.option);
    // Missing folders are made now, so a run never finds out at its end.
    error = orsane_result_files::make_folders(file.parent_path());
    if (error) return refused(fmt::format("Cannot create the result file {}", shown), error.message());
    if (::access(file.parent_path().c_str(), W_OK) != 0) {
      return refused(fmt::format("Cannot create the result file {}", shown),
                     fmt::format("{} is not a writable directory", file.parent_path().string()));
    }
  }
  return {};
}

std::vector<ExportTarget> export_targets(const orsane_commandline::AppOpts& options) {
  std::vector<ExportTarget> targets;
  if (!options.command) return targets;
  const orsane_commandline::SharedRunParameters& shared = options.command->shared();
  struct Export {
    std::string_view option;
    const std::optional<std::filesystem::path>* path;
    std::string_view extension;  // its writer's
  };
  const Export exports[] = {
      {"--export-scores", &shared.export_scores, "csv"},
      {"--export-per-frame", &shared.export_per_frame, "csv"},
      {"--export-deep-analysis", &shared.export_deep_analysis, "json"},
      {"--export-csv", &shared.export_csv, "csv"},
      {"--export-pdf", &shared.export_pdf, "pdf"},
  };
  for (const Export& wanted : exports) {
    if (!*wanted.path || (*wanted.path)->empty()) continue;
    std::error_code error;
    std::filesystem::path file = std::filesystem::absolute(**wanted.path, error);
    file.replace_extension(wanted.extension);
    targets.push_back({wanted.option, (*wanted.path)->string(), file.lexically_normal()});
  }
  return targets;
}

std::string export_line(const ExportTarget& target) {
  const std::string given_extension = std::filesystem::path(target.given).extension().string();
  const std::string extension = target.file.extension().string();
  if (given_extension == extension) return fmt::format("Wrote {} ({})", target.file.string(), target.option);
  return fmt::format("Wrote {} ({} {}, written as {})", target.file.string(), target.option, target.given, extension);
}

rl::WindowArgs launch_window_args(const orsane_commandline::WindowArgs& window) {
  rl::WindowArgs args{window.fullscreen, std::nullopt};
  if (window.size && window.size->size() == 2) args.size = std::pair((*window.size)[0], (*window.size)[1]);
  return args;
}

bool starts_fullscreen(const orsane_commandline::WindowArgs& window, bool handheld) {
  return launch_window_args(window).window_desc({}, 0, false, handheld).mode == rl::WindowMode::Fullscreen;
}

std::function<void()> sign_in_start(tavik_oauth::web_flow::WebFlow* flow) {
  if (flow == nullptr || !flow->has_config()) return {};
  return [flow] { flow->start_login(); };
}

RenderThreadRunner::RenderThreadRunner(std::shared_ptr<api::Device> device,
                                       std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming,
                                       orsane_commandline::CommandlineOpts options, DeterminismSettings determinism,
                                       tavik_tolmar_server::RenderGraphBridge* bridge)
    : device_(std::move(device)),
      streaming_(std::move(streaming)),
      options_(std::move(options)),
      determinism_(determinism),
      bridge_(bridge) {}

void follow_locale_override() {
  if (const std::optional<std::string> code = toggles::kLocaleOverride.get()) orsane_i18n::set_locale(*code);
}

rl::WindowSnapshot with_unread_input(rl::WindowSnapshot earlier, rl::WindowSnapshot next) {
  tavik_input::InputState& input = next.input;
  const tavik_input::InputState& before = earlier.input;
  for (std::size_t key = 0; key < input.keys.size(); ++key) {
    input.keys[key] = input.keys[key] || before.key_presses[key] > 0;
    input.key_presses[key] = static_cast<std::uint8_t>(std::min(255, before.key_presses[key] + input.key_presses[key]));
  }
  input.mouse_delta = {before.mouse_delta[0] + input.mouse_delta[0], before.mouse_delta[1] + input.mouse_delta[1]};
  input.mouse_wheel += before.mouse_wheel;
  next.lifecycle_notes.insert(next.lifecycle_notes.begin(), earlier.lifecycle_notes.begin(),
                              earlier.lifecycle_notes.end());
  next.close_requested = next.close_requested || earlier.close_requested;
  auto* interface = std::any_cast<tavik_ui_platform::UiFrameInput>(&next.interface_input);
  auto* interface_before = std::any_cast<tavik_ui_platform::UiFrameInput>(&earlier.interface_input);
  if (interface == nullptr) {
    if (interface_before != nullptr) next.interface_input = std::move(earlier.interface_input);
  } else if (interface_before != nullptr) {
    interface_before->events.insert(interface_before->events.end(), std::make_move_iterator(interface->events.begin()),
                                    std::make_move_iterator(interface->events.end()));
    interface->events = std::move(interface_before->events);
    interface->delta_seconds += interface_before->delta_seconds;
  }
  return next;
}

void RenderThreadRunner::switch_offline(bool offline) {
  TAVIK_INFO(kAppLogTarget, "Switching to {} mode", offline ? "offline" : "online");
  set_offline_mode(login_, offline);
  options_.app.offline = offline;
  if (offline_follower_) offline_follower_(offline);
}

std::expected<void, RunError> RenderThreadRunner::run(rl::EventReceiver receiver, rl::WindowCommandSender commands) && {
  // Start-up.
  const SubmissionPlan submission = submission_plan(options_.app);
  if (options_.app.offline) {
    TAVIK_INFO(kAppLogTarget, "Offline: benchmark results are not submitted to the highscore server");
  } else if (submission.sends) {
    TAVIK_INFO(kAppLogTarget, "Online: benchmark results are submitted to {}",
               orsane_score_submission::highscore_api_url.get());
  } else {
    TAVIK_INFO(kAppLogTarget, "Online, but this run's results are not submitted: {}", submission.reason);
  }
  const auto queue = device_->graphics_queue();
  const auto startup_start = std::chrono::steady_clock::now();
  if (!vendor_upscalers_) vendor_upscalers_ = probe_installed_upscalers(*device_);
  auto resolution = startup_resolution(options_, device_->capabilities(), device_upscalers(*vendor_upscalers_));
  if (!resolution) return std::unexpected(startup_error(std::move(resolution.error())));
  TAVIK_INFO(kAppLogTarget, "Startup render resolution is {}×{}",
             scaled_dimension(resolution->width, resolution->scale),
             scaled_dimension(resolution->height, resolution->scale));
  HandlerWindow::post(commands, window_request::SetMinSize{1280, 720});
  if (auto recipe = set_program_build_recipe(*streaming_); !recipe) {
    return std::unexpected(startup_error(InitError(init::Other{orsane_core::ChainedError(recipe.error())})));
  }
  auto shaders = tavik_streaming_system::load_shader_database(*streaming_, device_);
  if (!shaders) {
    return std::unexpected(startup_error(InitError(init::Other{orsane_core::ChainedError(
        "Failed to open the shader database", orsane_core::ChainedError(shaders.error().message))})));
  }
  // The frames' one render-graph store; the world's neural materials are made in it.
  std::optional<rg::RenderGraphPersistentStore> store;
  store.emplace(*device_);
  SceneContentDesc content_desc = scene_content_desc(options_);
  content_desc.store = &*store;
  auto content = SceneContent::create(device_, **shaders, streaming_, content_desc);
  if (!content) {
    return std::unexpected(startup_error(InitError(init::Other{orsane_core::ChainedError(content.error())})));
  }
  LoadingScreen loading_screen(*shaders, frame_clock(options_.fixed_timing));
  FrameInterface frame_interface(*device_, **shaders);
  frame_interface.set_focus_sink(interface_focus_);
  std::unique_ptr<OutputRecording> recording;
  if (options_.record_frames) {
    auto created = OutputRecording::create(*options_.record_frames);
    if (!created) {
      return std::unexpected(startup_error(InitError(init::Other{orsane_core::ChainedError(created.error())})));
    }
    recording = std::move(*created);
    TAVIK_INFO(kAppLogTarget, "Recording the frames to {}",
               (recording->target().directory / recording->target().stem).string());
  }
  FrameComposerDesc composer_desc = frame_composer_desc(options_, device_, **shaders, **content);
  composer_desc.recording = recording.get();
  composer_desc.interface = &frame_interface;
  composer_desc.vendor_upscalers = std::move(vendor_upscalers_);
  // In a determinism check what a frame draws must not depend on how fast the
  // GPU and the loading threads were: each frame waits for the one before it
  // and, as the loading phase does, for what it asked the streaming for.
  if (determinism_.check_frame) {
    composer_desc.one_frame_in_flight = true;
    composer_desc.keep_linear_view = true;
    // The frame has recorded its world commands and services its virtual
    // textures there: it waits for the content alone, not for pages.
    composer_desc.settle_streaming = [&content = **content, &queue = *queue] {
      if (!content.ready(toggles::kBenchmarkMode.get())) (void)load_until_ready(content, queue, LoadingGoal::Content);
    };
  }
  FrameComposer composer(std::move(composer_desc));
  composer.set_hooks(hooks_);
  if (renderers_setup_) renderers_setup_(composer.renderers());
  const DeterminismOutput determinism_output{std::filesystem::current_path(), program_build_info().branch,
                                             program_build_info().commit};
  TAVIK_INFO(kAppLogTarget, "Startup took {}", duration_debug_text(std::chrono::steady_clock::now() - startup_start));
  AppFlow flow(tag_sink_ ? tag_sink_ : crash_report_tag_sink());
  // The mode the window goes back to when a stopped run returns to the start screen.
  const bool fullscreen_setting =
      starts_fullscreen(options_.app.window, orsane_core::platform_kind() == orsane_core::PlatformKind::Handheld);
  frame_interface.set_screens(screens_.get(), [this, &flow, fullscreen_setting] {
    ScreenFrame frame;
    frame.flow = &flow;
    frame.offline = options_.app.offline;
    if (!login_.settings_file.empty()) frame.set_offline = [this](bool offline) { switch_offline(offline); };
    auto& sign_in = login_.sign_in;
    frame.start_sign_in = sign_in_start(sign_in ? &*sign_in : nullptr);
    if (sign_in) frame.access_token = [login = &*sign_in] { return login->access_token(); };
    frame.fullscreen_setting = fullscreen_setting;
    if (screen_feed_) screen_feed_(frame);
    return frame;
  });
  if (auto files = check_result_files(options_.app); !files) {
    return std::unexpected(startup_error(std::move(files.error())));
  }

  // The frame loop's state.
  QuitOnly quit_only;
  RunEvents* runs = runs_ != nullptr ? runs_ : &quit_only;
  DispatchContext dispatch{runs, [&](const WindowRequest& request) { HandlerWindow::post(commands, request); },
                           fullscreen_setting};
  FrameLimiter limiter;
  ScreenActivity screen_activity;
  std::optional<FrameSeen> last_seen;
  LiveFrameTime live_frame_time;
  std::uint64_t run_frames = 0;  // frames drawn in runs, for the determinism check
  std::shared_ptr<api::Texture> output;
  bool loading = true;
  bool run_loading_shown = false;  // the loading screen shows for the run start in the queue
  // The loading screen's frames while the run's first frame is drawn.
  std::optional<rg::RenderGraphPersistentStore> loading_store;
  std::shared_ptr<api::Texture> loading_output;
  // The window snapshots taken meanwhile, which the next frame acts on.
  std::optional<rl::WindowSnapshot> unread_snapshot;
  std::optional<RunError> failure;
  auto frame_start = std::chrono::steady_clock::now();
  auto last_drawing = frame_start;  // when the frame loop last drew the screens anew
  bool quit_posted = false;
  bool window_loop_ended = false;
  bool first_scene_frame_announced = false;
  ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[0]);
  while (true) {
    ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[1]);
    std::optional<rl::RenderFrame> frame = receiver.receive(device_, queue);
    if (!frame) {
      window_loop_ended = true;
      break;
    }
    if (unread_snapshot) {
      frame->snapshot = with_unread_input(std::move(*unread_snapshot), std::move(frame->snapshot));
      unread_snapshot.reset();
    }
    follow_locale_override();
    // A window placed on a monitor; a target without a placement has no window mode.
    if (const auto* window = std::any_cast<orsane_frame::WindowStateSample>(&frame->snapshot.window_state);
        window != nullptr && window->monitor_size) {
      flow.window_fullscreen = window->fullscreen;
    }
    // Window signals and SIGINT or SIGTERM: while loading they end the run at
    // once; afterwards they, like every interruption, go through dispatch.
    // Either way the run events learn why the program ends.
    const int signal = termination_signal();
    if ((frame->snapshot.close_requested || signal != 0) && !quit_posted) {
      const QuitCause cause = signal != 0 ? static_cast<QuitCause>(signal) : QuitCause::WindowClosed;
      const AppEvent quit = AppEvent::of(AppEventKind::Quit, static_cast<std::uint8_t>(cause));
      if (loading) {
        (void)runs->handle(quit, flow);
        HandlerWindow::post(commands, window_request::Exit{});
        break;
      }
      flow.post(quit);
      quit_posted = true;
    }
    for (const rl::LifecycleNote note : frame->snapshot.lifecycle_notes) {
      flow.post(AppEvent::of(AppEventKind::InterruptBenchmark, static_cast<std::uint8_t>(note)));
    }
    // Service polls.
    if (bridge_ != nullptr) bridge_->pump();
    (void)poll_offline_mode(login_);
    if (login_.sign_in) login_.sign_in->poll();
    if (login_follower_) login_follower_(login_.sign_in ? &*login_.sign_in : nullptr);
    (*content)->streaming().update();
    // Nothing the frame does with a scene that lost an asset counts, and
    // this is checked before any event is dispatched, so no results are written.
    if (auto lost = lost_scene_asset(*streaming_)) {
      failure = RunError(orsane_core::RuntimeError(runtime::StreamingError{orsane_core::ChainedError(*lost)}));
      receiver.done(false);
      break;
    }

    rl::RenderLoopSwapchain& swapchain = *frame->swapchain;
    if (!output || std::pair(output->desc().width, output->desc().height) != swapchain.size()) {
      output = FrameComposer::create_output(*device_, swapchain.size().first, swapchain.size().second, false);
    }
    const bool presents = swapchain.device_swapchain() != nullptr;
    // The copy of `shown` to the back buffer of `onto`.
    const auto copy_to_back_buffer = [&](const std::shared_ptr<api::Texture>& shown, const rl::RenderFrame& onto) {
      ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[22]);
      auto blit = queue->create_command_buffer();
      auto dma = blit->begin_dma();
      if (presents) {
        dma->final_blit_to_swapchain(shown, *onto.swapchain->device_swapchain(), onto.back_buffer_index);
      } else {
        dma->final_blit(shown, onto.swapchain->back_buffer(onto.back_buffer_index));
      }
      blit->end_dma(std::move(dma));
      return blit;
    };
    // A frame of the loading screen drawn into `shown` by `draw` (or `shown`
    // as it stands, without one) through `frame_store`, presented on `onto`'s back buffer.
    using LoadingDraw =
        void (LoadingScreen::*)(api::Device&, rg::RenderGraph&, const rg::RenderGraphTexture&, std::array<float, 3>);
    const auto present_frame = [&](rg::RenderGraphPersistentStore& frame_store,
                                   const std::shared_ptr<api::Texture>& shown, const rl::RenderFrame& onto,
                                   LoadingDraw draw) {
      rg::RenderGraph graph(std::move(frame_store));
      const rg::RenderGraphTexture target = graph.import_texture(shown);
      if (draw != nullptr) (loading_screen.*draw)(*device_, graph, target, kLoadingBackground);
      std::vector<std::unique_ptr<api::CommandBuffer>> trailing;
      trailing.push_back(copy_to_back_buffer(shown, onto));
      rg::SubmittedExecution submitted = rg::compile(std::move(graph), target)
                                             .execute_and_submit(*device_, *queue,
                                                                 {.wait_fences = {},
                                                                  .signal_fences = {},
                                                                  .swapchain_sync = presents ? onto.sync : nullptr,
                                                                  .frame_token = nullptr},
                                                                 rg::ExtraCommandBuffers{{}, std::move(trailing)});
      frame_store = std::move(submitted.executed).release_store();
      receiver.done(onto.swapchain->present(queue, onto.back_buffer_index, *onto.sync));
    };
    // A frame of the loading screen (or of the output as it stands), presented and paced as a screen.
    const auto present_loading_frame = [&](bool draw_loading_screen,
                                           PacingSituation situation = PacingSituation::Screen) {
      present_frame(*store, output, *frame, draw_loading_screen ? &LoadingScreen::render : nullptr);
      if (!options_.fixed_timing) {
        limiter.set_max_fps(true, frame_rate_cap(situation, toggles::kFrameRateCap.get()).value_or(0));
        pace(limiter);
      }
    };

    if (loading) {
      composer.request_sky_image(*store);
      LoadingInputs inputs{loading_screen_flag_ && !options_.fixed_timing, toggles::kLeaveLoadingPhase.get(),
                           toggles::kKeepLoadingScreen.get(), advance_loading(**content, *queue), false};
      // Without a loading screen nothing may be presented before the content is
      // ready, yet this frame's back buffer is acquired: the frame advances the
      // streaming in rounds until the content is ready and then becomes the first
      // full frame.
      if ((!inputs.loading_screen_flag || !inputs.leave_loading_phase) && !inputs.keep_loading_screen) {
        if (!inputs.content_ready) inputs.content_ready = load_until_ready(**content, *queue);
      }
      LoadingStep step = loading_step(inputs);
      if (step.start_finish_animation) {
        loading_screen.request_finish();
        inputs.animation_finished = loading_screen.phase() == LoadingPhase::Done;
        step = loading_step(inputs);
      }
      if (!step.loading_ends) {
        present_loading_frame(step.draw_loading_screen);
        continue;
      }
      loading = false;
      const bool run_subcommand = options_.app.command.has_value();
      choose_first_screen(
          {options_.app.challenge, toggles::kKioskMode.get(), toggles::kBenchmarkMode.get(), run_subcommand}, flow);
    }

    if (loading_screen_flag_ && loading_screen_before_run(flow, options_.app.command.has_value(), run_loading_shown)) {
      // The start-up load left the finished, still logo. The scene stays
      // loaded between runs, so what a run's start loads is its first frame:
      // the loop starts over here and stays up while that frame is drawn.
      loading_screen.restart();
      present_loading_frame(true);
      run_loading_shown = true;
      continue;
    }
    // An idle screen that nothing changed shows its last drawing again; a
    // determinism check counts the frames drawn, and draws every one.
    const FrameSeen seen = frame_seen(*frame, flow);
    const bool changed = !last_seen || seen != *last_seen || interface_events(*frame);
    if (!options_.fixed_timing && !determinism_.check_frame) {
      const auto looked_at = std::chrono::steady_clock::now();
      const ScreenRedrawInputs redraw{composer.pacing_situation(flow, !changed && screen_activity.idle(looked_at)),
                                      changed, !flow.queue.empty(), looked_at - last_drawing};
      if (!draws_screen_anew(redraw)) {
        // The inspection server keeps showing the last drawn frame's graph:
        // this frame only presents that drawing again.
        std::shared_ptr<rg::InspectionLink> link = store->link();
        store->set_link(nullptr);
        present_loading_frame(false, redraw.situation);
        store->set_link(std::move(link));
        continue;
      }
    }
    if (auto dispatched = dispatch_events(flow, dispatch); !dispatched) {
      failure = RunError(orsane_core::RuntimeError(runtime::Other{orsane_core::ChainedError(dispatched.error())}));
      receiver.done(false);
      break;
    }
    // The first frame of a scene compiles its pipelines and builds its
    // acceleration structures: on a CPU device that takes a minute or more
    // in which nothing else shows, so the log says what it is doing.
    if (!first_scene_frame_announced && hooks_ != nullptr && hooks_->scene_kind() && !hooks_->benchmark_finished()) {
      first_scene_frame_announced = true;
      TAVIK_INFO(kAppLogTarget,
                 "Preparing the first frame: compiling shaders and building acceleration structures (on a CPU "
                 "device this takes a minute or more) ...");
    }
    FrameTarget target{std::move(*store),
                       output,
                       nullptr,
                       presents ? frame->sync : nullptr,
                       &frame->snapshot.input,
                       swapchain.device_swapchain(),
                       frame->back_buffer_index,
                       std::any_cast<tavik_ui_platform::UiFrameInput>(&frame->snapshot.interface_input)};
    // The run's first frame is drawn under the loading screen, whose loop
    // goes on between its pieces on back buffers acquired meanwhile; the
    // frame shows on the last of them.
    std::optional<rl::RenderFrame> later_frame;
    bool window_gone = false;
    bool close_seen = false;
    if (run_loading_shown && presents) {
      // Its own store and target: the frame's resources stay the frame's
      // while its later pieces wait.
      if (!loading_store) {
        loading_store.emplace(*device_);
        // The inspection server goes on showing the graphs of the frames themselves.
        loading_store->set_link(nullptr);
      }
      auto last_shown = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
      // One loading frame on the latest back buffer; false when the window went.
      auto show_loading_frame = [&, last_shown] {
        const rl::RenderFrame& held = later_frame ? *later_frame : *frame;
        const auto [width, height] = held.swapchain->size();
        if (!loading_output || loading_output->desc().width != width || loading_output->desc().height != height) {
          loading_output = FrameComposer::create_output(*device_, width, height, false);
        }
        present_frame(*loading_store, loading_output, held, &LoadingScreen::render_in_own_store);
        *last_shown = std::chrono::steady_clock::now();
        later_frame = receiver.receive(device_, queue);
        if (!later_frame) {
          window_gone = true;
          return false;
        }
        close_seen = close_seen || later_frame->snapshot.close_requested;
        unread_snapshot = unread_snapshot ? with_unread_input(std::move(*unread_snapshot), later_frame->snapshot)
                                          : later_frame->snapshot;
        return true;
      };
      // The pipelines are compiled off the queue while the loading frames go
      // on; past the bound the pieces compile the rest as they run.
      target.before_pieces = [&, show_loading_frame](api::Device::PipelinesCompilingAhead& compiling) {
        const auto start = std::chrono::steady_clock::now();
        bool compiled = compiling.wait(std::chrono::milliseconds(0));
        while (!compiled && !window_gone && termination_signal() == 0 &&
               std::chrono::steady_clock::now() - start < kPipelineWarmUpBound) {
          compiled = compiling.wait(kLoadingFrameInterval);
          if (!compiled) show_loading_frame();
        }
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (compiled) {
          TAVIK_INFO(kAppLogTarget, "The first frame's {} compute pipelines were compiled ahead in {:.1f} s",
                     compiling.pipelines, seconds);
        } else {
          TAVIK_INFO(kAppLogTarget,
                     "The first frame's {} compute pipelines were not all compiled ahead after {:.1f} s; the rest "
                     "compile as the frame runs",
                     compiling.pipelines, seconds);
        }
      };
      target.between_pieces = [&, last_shown, show_loading_frame](api::Fence& submitted, bool last,
                                                                  std::unique_ptr<api::CommandBuffer>& trailing,
                                                                  std::shared_ptr<api::SwapchainSync>& sync) {
        submitted.wait();
        if (window_gone || (!last && std::chrono::steady_clock::now() - *last_shown < kLoadingFrameBetweenPieces)) {
          return;
        }
        // After the last piece the loop eases into the finished logo before the frame shows.
        do {
          if (last) loading_screen.request_finish();
          if (!show_loading_frame()) {
            trailing = nullptr;
            sync = nullptr;
            return;
          }
        } while (last && loading_screen.phase() != LoadingPhase::Done);
        if (last) {
          trailing = copy_to_back_buffer(output, *later_frame);
          sync = later_frame->sync;
        }
      };
    } else {
      target.trailing = copy_to_back_buffer(output, *frame);
    }
    run_loading_shown = false;
    auto composed = composer.compose(std::move(target), flow);
    if (!composed) {
      failure = RunError(orsane_core::RuntimeError(runtime::Other{orsane_core::ChainedError(composed.error())}));
      receiver.done(false);
      break;
    }
    store.emplace(std::move(composed->store));
    if (window_gone) {
      window_loop_ended = true;
      break;
    }
    if (close_seen && !quit_posted) {
      flow.post(AppEvent::of(AppEventKind::Quit, static_cast<std::uint8_t>(QuitCause::WindowClosed)));
      quit_posted = true;
    }
    {
      ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[24]);
      const rl::RenderFrame& shown = later_frame ? *later_frame : *frame;
      receiver.done(shown.swapchain->present(queue, shown.back_buffer_index, *shown.sync));
    }
    if (auto finished = composer.finish(flow, output); !finished) {
      failure = RunError(orsane_core::RuntimeError(runtime::Other{orsane_core::ChainedError(finished.error())}));
      break;
    }
    print_allocator_breakdown(*device_, stdout);
    // A command-line run's finished loop is handled at once: its files are
    // written and, after the last loop, the program quits without drawing the
    // score screen, which nobody watches and a slow device takes seconds over.
    if (options_.app.command && std::any_of(flow.queue.begin(), flow.queue.end(), [](const AppEvent& event) {
          return event.kind == AppEventKind::BenchmarkFinished;
        })) {
      if (auto lost = lost_scene_asset(*streaming_)) {
        failure = RunError(orsane_core::RuntimeError(runtime::StreamingError{orsane_core::ChainedError(*lost)}));
        break;
      }
      if (auto dispatched = dispatch_events(flow, dispatch); !dispatched) {
        failure = RunError(orsane_core::RuntimeError(runtime::Other{orsane_core::ChainedError(dispatched.error())}));
        break;
      }
    }
    if (flow.quit) {
      HandlerWindow::post(commands, window_request::Exit{});
      break;
    }
    if (integrations_ != nullptr) {
      IntegrationInputs inputs;
      inputs.screen = flow.app_state.get().kind;
      inputs.gpu_name = device_->driver_info().device_name;
      if (integration_feed_) integration_feed_(inputs);
      integrations_->frame(inputs);
    }

    // The determinism check of the command line. With a run on the command
    // line it counts the run's own frames, so that every run checks the same
    // frame of the run however long its loading took (the drawings of its
    // first view while its texture pages settle are none of them); otherwise
    // it counts the frames presented outside runs.
    const ScreenKind screen = flow.app_state.get().kind;
    const bool in_run = screen == ScreenKind::RunBenchmark || screen == ScreenKind::RunPhotoMode;
    if (in_run && !composer.settling_first_view()) ++run_frames;
    if (in_run == options_.app.command.has_value() && !composer.settling_first_view()) {
      const std::vector<NamedTexture> targets = composer.offscreen_targets(output);
      const std::uint64_t counted = in_run ? run_frames : composer.counters().presented;
      const auto checked = run_determinism_check(*device_, determinism_, static_cast<std::uint32_t>(counted), targets,
                                                 targets.back(), determinism_output);
      if (!checked) {
        failure =
            RunError(orsane_core::RuntimeError(runtime::Other{orsane_core::ChainedError(checked.error().message)}));
        break;
      }
      if (*checked == DeterminismOutcome::Completed) {  // the check ends the run
        if (in_run && hooks_ != nullptr) hooks_->determinism_check_completed();
        break;
      }
    }

    const auto seen_at = std::chrono::steady_clock::now();
    last_drawing = seen_at;
    screen_activity.note_frame(changed, seen_at);
    last_seen = seen;
    // No pacing while the clock steps by a fixed frame time of its own.
    if (!options_.fixed_timing && !(hooks_ != nullptr && hooks_->fixed_frame_time())) {
      const std::optional<double> cap =
          composer.frame_rate_cap(flow, toggles::kFrameRateCap.get(), screen_activity.idle(seen_at));
      limiter.set_max_fps(cap.has_value(), cap.value_or(0.0));
      ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[29]);
      pace(limiter);
    }
    const auto now = std::chrono::steady_clock::now();
    live_frame_time.update(std::chrono::duration_cast<Duration>(now - frame_start), limiter.interval());
    frame_start = now;
  }
  // The window loop ends on its own when the window is closed before the
  // frame saw the request; the run events still learn why.
  if (window_loop_ended && !flow.quit) {
    const int signal = termination_signal();
    const QuitCause cause = signal != 0 ? static_cast<QuitCause>(signal) : QuitCause::WindowClosed;
    (void)runs->handle(AppEvent::of(AppEventKind::Quit, static_cast<std::uint8_t>(cause)), flow);
  }
  TAVIK_INFO(kAppLogTarget, "Quitting Orsane...");
  queue->submit({}, {})->wait();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace orsane_app
