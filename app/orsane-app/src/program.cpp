#include "orsane_app/program.hpp"

#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/build.hpp"
#include "orsane_app/determinism.hpp"
#include "orsane_app/entry.hpp"
#include "orsane_app/frame_limiter.hpp"
#include "orsane_app/handler_window.hpp"
#include "orsane_app/integrations.hpp"
#include "orsane_app/interface.hpp"
#include "orsane_app/loading_screen.hpp"
#include "orsane_app/offline_mode.hpp"
#include "orsane_app/render_thread_runner.hpp"
#include "orsane_app/startup.hpp"
#include "orsane_app/termination_signals.hpp"
#include "orsane_app/window_icon.hpp"
#include "orsane_benchmark/error_report.hpp"
#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_benchmark_run/run_flow.hpp"
#include "orsane_client_settings/client_settings.hpp"
#include "orsane_commandline/commandline.hpp"
#include "orsane_core/features.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_frame/frame_helpers.hpp"
#include "orsane_i18n/locale_selection.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_result_files/unfinished_files.hpp"
#include "startup_login.hpp"
#include "tavik/tavik.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_logging/logging.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_api_types/toggles.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_telemetry/breadcrumbs.hpp"
#include "tavik_telemetry/telemetry.hpp"
#include "tavik_tolmar_server/render_graph_bridge.hpp"
#include "tavik_tolmar_server/state.hpp"
#include "tavik_workspace_recipe/build_recipe.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace rl = tavik_render_loop;
namespace init = orsane_core::init_error;
namespace runtime = orsane_core::runtime_error;
using orsane_core::AppError;
using orsane_core::InitError;
using orsane_core::RunError;
using orsane_core::toggles::kAllLocales;
using orsane_core::toggles::kGpuName;
using orsane_core::toggles::kKioskMode;
using orsane_core::toggles::kSkipDriverCheck;
using orsane_core::toggles::kWindowOptionMode;

namespace {

constexpr std::string_view kAppName = "Orsane";

// How long a termination signal waits for the frame loop before the program
// ends without it: well within the two seconds a user waits, longer than a
// probe-sized frame and the orderly teardown after it.
constexpr std::chrono::milliseconds kTerminationGrace{1200};

std::expected<std::filesystem::path, InitError> executable_directory(std::string_view context) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(InitError(init::Other{orsane_core::ChainedError(std::string(context))}));
  if (!exe.has_parent_path()) {
    return std::unexpected(
        InitError(init::Other{orsane_core::ChainedError("Failed to get parent directory of running executable")}));
  }
  return exe.parent_path();
}

std::expected<tavik::Tavik, InitError> init_engine(std::span<const std::string_view> argv, bool enable_debug_util) {
  auto root = executable_directory("Failed to get path of executable to set asset store root");
  if (!root) return std::unexpected(root.error());
  tavik::TavikCreateDesc desc;
  desc.app_git_commit = program_build_info().commit;
  desc.render_backends = {tavik::RenderBackend::Vulkan};
  desc.enable_debug_util = enable_debug_util;
  // On a CPU device the run's first frame would otherwise compile its
  // shaders on the queue the loading screen presents on.
  desc.warm_up_pipelines = true;
  desc.sentry_release_override =
      fmt::format("{}.{}", program_build_info().version.major, program_build_info().version.minor);
  desc.sentry_environment_override = "retail";
  // Crash reports and their minidumps; the endpoint is the telemetry setting's.
  desc.enable_crash_reporting = true;
  desc.local_asset_store_root = tavik::LocalAssetStoreRoot{*root};
  // Every object read from the installed store is checked against its id: a
  // damaged scene must end the run, not be measured with parts missing.
  desc.integrity_check = true;
  std::vector<std::string> arguments(argv.begin(), argv.end());
  tavik::EngineServices services = tavik::default_services(program_build_info(), std::move(arguments));
  services.platform_profile = [] { orsane_core::apply_platform_profile(); };
  auto engine = tavik::Tavik::create(kAppName, std::move(desc), services);
  if (!engine) {
    return std::unexpected(InitError(init::Tavik{orsane_core::ChainedError(
        std::string(engine.error().text()), orsane_core::ChainedError(engine.error().payload))}));
  }
  return std::move(*engine);
}

// An interactive start without a display would run screens nobody can see,
// until something ends the process.
constexpr std::string_view kNoDisplay =
    "No display is present, and Orsane's screens need one.\n"
    "Without a display, run a benchmark from the command line: `orsane run-official`, or `orsane run-custom` with\n"
    "the options `orsane run-custom --help` lists.\n";
constexpr int kNoDisplayExitStatus = 2;

// A developer's start that is meant to run without a display: a determinism
// check, fixed timing, frame recording or the inspection server.
bool developer_start(const orsane_commandline::CommandlineOpts& options, const tavik::Tavik& engine) {
  return options.determinism.frame || options.fixed_timing || options.stop_at_frame || options.record_frames ||
         engine.has_inspection_server();
}

// The engine interface's editor toggle (5b3afa84eaa5db10), off when this program does not carry it.
bool editor_toggle_on() {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      "5b3afa84eaa5db10", [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        return toggle != nullptr && toggle->current_json() == tavik_feature_toggles::Json(true);
      });
}

void log_build() {
  const tavik_build_info::BuildInfo& info = program_build_info();
  TAVIK_INFO(kAppLogTarget, "Orsane build created on: {}", info.datetime);
  TAVIK_INFO(kAppLogTarget, "Orsane git commit date: {}", info.commit_datetime);
  TAVIK_INFO(kAppLogTarget, "Orsane git commit: {}", info.commit);
  TAVIK_INFO(kAppLogTarget, "Orsane git branch: {}", info.branch);
  TAVIK_INFO(kAppLogTarget, "Orsane author: {}", info.author);
  TAVIK_INFO(kAppLogTarget, "Orsane uncommitted changes: {}", info.has_uncommitted_changes);
  TAVIK_INFO(kAppLogTarget, "Orsane version: {}.{}", info.version.major, info.version.minor);
}

// What `--version` prints: the version and the build it came from.
std::string version_text() {
  const tavik_build_info::BuildInfo& info = program_build_info();
  return fmt::format("Orsane {}\ncommit {} ({}){}\nbranch {}\nbuilt {}{}", info.version, info.commit,
                     info.commit_datetime, info.has_uncommitted_changes ? " with uncommitted changes" : "", info.branch,
                     info.datetime, info.author.empty() ? "" : " by " + info.author);
}

void select_language() {
  std::vector<std::string> candidates{"en", "zh", "zh-hant"};
  if (kAllLocales.get()) {
    candidates = orsane_i18n::available_locales();
    std::stable_sort(candidates.begin(), candidates.end());
  }
  if (const auto locale = orsane_i18n::select_locale(candidates)) {
    TAVIK_INFO(kAppLogTarget, "Selecting {} as best matching locale for this system", *locale);
    orsane_i18n::set_locale(*locale);
  } else {
    TAVIK_INFO(kAppLogTarget, "No matching locale found, defaulting to default locale");
  }
}

// The program's shader database is cooked for the SPIR-V target only: a
// device that needs another target stops here, by name, instead of failing
// inside its first pipeline creation.
std::expected<void, InitError> require_shader_target(const api::Device& device) {
  if (!device.is_dx12()) return {};
  namespace recipe = tavik_workspace_recipe;
  return std::unexpected(InitError(init::MissingShaderTarget{
      device.driver_info().device_name, std::string(recipe::display_name(recipe::ShaderTarget::Dxil)),
      std::string(recipe::display_name(recipe::ShaderTarget::SpirV))}));
}

std::expected<tavik::DeviceHandle, InitError> choose_gpu(const tavik::Tavik& engine,
                                                         const std::optional<std::string>& requested) {
  const std::vector<tavik::DeviceHandle> devices = engine.devices();
  // Only Direct3D 12 devices (the toggle that forces that back end): none can
  // run this program, whatever else the selection below would refuse them for.
  if (!devices.empty() && std::none_of(devices.begin(), devices.end(), [](const auto& d) { return d->is_vulkan(); })) {
    if (auto target = require_shader_target(*devices.front()); !target) return std::unexpected(target.error());
  }
  std::vector<AdapterInfo> adapters;
  std::vector<api::DeviceCapabilities> capabilities;
  for (const auto& device : devices) {
    const api::DeviceCapabilities& caps = device->capabilities();
    adapters.push_back({device->driver_info().device_name, caps.total_dedicated_vram,
                        caps.supports_pipeline_ray_tracing, caps.supports_inline_ray_tracing});
    capabilities.push_back(caps);
  }
  const bool ray_tracing = tavik_render_backend_api_types::kRayTracingEnabled.get();
  const std::optional<std::string> name = requested ? requested : kGpuName.get();
  std::expected<std::size_t, InitError> chosen =
      std::unexpected(InitError(orsane_core::init_error::UnsupportedDevices{}));
  if (name) {
    chosen = select_gpu(adapters, *name, ray_tracing);
  } else if (auto fallback = orsane_frame::choose_adapter(capabilities, ray_tracing)) {
    chosen = *fallback;
  }
  if (!chosen) return std::unexpected(chosen.error());
  const tavik::DeviceHandle& device = devices[*chosen];
  const api::DriverInfo driver = device->driver_info();
  TAVIK_INFO(kAppLogTarget, "Using `{}` on `{}`", driver.device_name, driver.driver_name);
  if (!kSkipDriverCheck.get()) {
    if (auto checked = check_driver(driver); !checked) return std::unexpected(checked.error());
  }
  if (auto target = require_shader_target(*device); !target) return std::unexpected(target.error());
  return device;
}

// `no_display`: set when an interactive start found no display, which it
// said on standard error; nothing else ran.
std::expected<void, RunError> run_app(orsane_commandline::CommandlineOpts& options, tavik::Tavik& engine,
                                      std::span<const std::string_view> argv, ProgramExtensions& extensions,
                                      bool& no_display) {
  auto lock = SingleInstanceLock::acquire(SingleInstanceLock::runtime_directory());
  if (!lock) return std::unexpected(RunError(AppError(lock.error())));
  const bool kiosk = kKioskMode.get();
  options.app.window.apply_kiosk_fullscreen(kiosk);
  log_build();
  if (kiosk) {
    auto kiosk_options = orsane_commandline::parse_kiosk_mode_opts(argv);
    if (!kiosk_options) {
      return std::unexpected(RunError(AppError(InitError::invalid_cli_args(kiosk_options.error().message, argv))));
    }
    options.kiosk = std::move(*kiosk_options);
  }
  select_language();
  auto device = choose_gpu(engine, options.app.gpu);
  if (!device) return std::unexpected(RunError(AppError(device.error())));
  if (!options.app.command && engine.render_loop().kind() == rl::EventLoopKind::Kind::Headless &&
      !developer_start(options, engine)) {
    std::fputs(kNoDisplay.data(), stderr);
    no_display = true;
    return {};
  }
  // What a crash report needs to say which adapter and which build it came from.
  nlohmann::ordered_json adapter;
  api::to_json(adapter, (*device)->driver_info());
  tavik_telemetry::add_breadcrumb("gpu_adapter", adapter);
  tavik_telemetry::add_breadcrumb("orsane_commit", program_build_info().commit);
  const std::jthread host_facts = orsane_benchmark_run::prefetch_host_facts();
  // A saved offline choice holds from the start, as `--offline` does: for the
  // login, the run storage and the screens.
  const orsane_client_settings::ClientSettings client_settings = orsane_client_settings::ClientSettings::load();
  options.app.offline = starts_offline(options.app.offline, client_settings);

  // Offline only when asked or chosen before: otherwise the stored token is renewed in the
  // background (never a browser at start-up), so a command-line run can submit.
  std::error_code exe_error;
  ProgramIntegrations integrations =
      ProgramIntegrations::start(std::filesystem::read_symlink("/proc/self/exe", exe_error), !options.app.command);
  auto login = startup_login(options.app.offline, integrations.login_host());
  if (!login) return std::unexpected(RunError(AppError(login.error())));

  const rl::WindowArgs window_args = launch_window_args(options.app.window);
  const std::uint8_t swapchain_mode = kWindowOptionMode.get() ? 1 : 2;
  rl::WindowDesc desc = window_args.window_desc(std::string(kAppName), swapchain_mode, !editor_toggle_on(),
                                                orsane_core::platform_kind() == orsane_core::PlatformKind::Handheld);

  std::optional<tavik_tolmar_server::RenderGraphBridge> bridge;
  if (engine.has_inspection_server()) {
    bridge.emplace(tavik_tolmar_server::tolmar_state());
    rg::set_inspection_link(bridge->link());
  }
  AppWindowHandler handler(window_icon());
  const DeterminismSettings determinism{options.determinism.frame, options.determinism.run,
                                        options.determinism.save_image, options.determinism.keep_failed};
  RenderThreadRunner runner(*device, tavik_arc_final_owner::shared_from_arc(engine.streaming_system()), options,
                            determinism, bridge ? &*bridge : nullptr);
  runner.set_web_flow(std::move(*login));
  runner.set_interface_focus(handler.interface_focus());
  if (auto web_view = integrations.take_web_view()) handler.set_web_view(std::move(*web_view));
  // The benchmark runs: driver polling, metrics, GPU tags and the run events.
  // Their result files are checked first: preparing them creates directories.
  if (auto files = check_result_files(options.app); !files) return std::unexpected(RunError(AppError(files.error())));
  // One probe of the vendor folder: the runs' settings offer what the frame's upscaler runs.
  tavik_upscaling::VendorUpscalers vendor_upscalers = probe_installed_upscalers(**device);
  auto benchmark = start_benchmark_services(*device, options, device_upscalers(vendor_upscalers), extensions.driver_api,
                                            std::move(extensions.kiosk_sink), std::move(extensions.metrics_sample));
  runner.set_vendor_upscalers(std::move(vendor_upscalers));
  if (!benchmark) {
    return std::unexpected(RunError(AppError(
        InitError(orsane_core::init_error::ExportError{orsane_core::ChainedError(std::move(benchmark.error()))}))));
  }
  runner.set_run_events((*benchmark)->hooks.get());
  runner.set_run_frame_hooks((*benchmark)->hooks.get());
  runner.set_login_follower(
      [hooks = (*benchmark)->hooks.get()](const tavik_oauth::web_flow::WebFlow* flow) { hooks->follow_login(flow); });
  runner.set_offline_switch(client_settings, orsane_client_settings::ClientSettings::path(),
                            oauth_refresh(integrations.login_host()),
                            [hooks = (*benchmark)->hooks.get()](bool offline) { hooks->follow_offline(offline); });
  // The overlay and the chat presence follow the running benchmark.
  runner.set_integrations(
      &integrations, [hooks = (*benchmark)->hooks.get(), progress = std::optional<orsane_overlay::BenchmarkProgress>()](
                         IntegrationInputs& inputs) mutable {
        progress = hooks->progress();
        if (progress) inputs.benchmark = &*progress;
        if (hooks->created_challenge()) inputs.created_challenge = &*hooks->created_challenge();
      });
  if (extensions.register_renderers) runner.set_scene_renderers(std::move(extensions.register_renderers));
  if (extensions.screens) {
    orsane_core::AdapterFacts adapter;
    adapter.vendor = (*device)->driver_info().vendor;
    adapter.capabilities = (*device)->capabilities();
    adapter.nrc_matrix_support = tavik_nrc_config::nrc_matrix_support(adapter.capabilities);
    DeviceView render_device;
    render_device.backend = static_cast<std::uint8_t>(tavik_render_backend_api::backend_type(**device));
    render_device.device_name = (*device)->driver_info().device_name;
    if (const auto& version = (*device)->driver_info().version) {
      render_device.driver_version = std::array<std::uint32_t, 3>{version->major, version->minor, version->patch};
    }
    runner.set_screens(extensions.screens(), [hooks = (*benchmark)->hooks.get(), adapter,
                                              render_device](ScreenFrame& frame) {
      frame.needs_sign_in = !frame.offline && hooks->login_state() != orsane_benchmark_run::SignIn::SignedIn;
      frame.adapter = adapter;
      frame.device = hooks->device();
      frame.run_storage = hooks->run_storage();
      frame.select_settings = [hooks](const orsane_core::RunSettings& settings) { hooks->select_settings(settings); };
      frame.selected_settings = hooks->selected_settings();
      frame.run = hooks->run_view();
      frame.answering_challenge = hooks->active_challenge().has_value();
      frame.active_challenge_id =
          hooks->active_challenge() ? std::optional(hooks->active_challenge()->id) : std::nullopt;
      frame.clear_active_challenge = [hooks] { hooks->clear_active_challenge(); };
      frame.offer_created_challenge = [hooks](orsane_overlay::CreatedChallenge challenge) {
        hooks->offer_created_challenge(std::move(challenge));
      };
      if (const auto* benchmark = hooks->session().benchmark()) frame.finished = benchmark->finished();
      frame.render_device = render_device;
      frame.metrics = hooks->metrics_sample();
      frame.photo_mode = hooks->photo_mode_view();
      frame.version = fmt::format("{}.{}", hooks->version().major, hooks->version().minor);
    });
  }
  // The display stays awake while the application runs.
  SDL_DisableScreenSaver();
  struct ScreenSaverBack {
    ~ScreenSaverBack() { SDL_EnableScreenSaver(); }
  } screen_saver_back;
  auto ran = rl::RenderLoop::start(engine.render_loop(), std::move(desc), handler,
                                   [&](rl::EventReceiver receiver, rl::WindowCommandSender commands) {
                                     return std::move(runner).run(std::move(receiver), std::move(commands));
                                   });
  if (!ran) {
    return std::unexpected(RunError(AppError::render_loop(orsane_core::ChainedError(ran.error().detail))));
  }
  // A run that ended with an error has said why; only a quiet end is checked.
  if (!*ran) return *ran;
  if (auto outcome = (*benchmark)->hooks->command_line_outcome(); !outcome) {
    return std::unexpected(RunError(
        orsane_core::RuntimeError(orsane_core::runtime_error::Other{orsane_core::ChainedError(outcome.error())})));
  }
  (*benchmark)->hooks->check_result_files();
  // With "fail on engine errors" on, a run whose engine logged an error or a
  // warning since start-up ends as a failure.
  if (auto failure =
          orsane_benchmark_run::engine_log_failure(orsane_core::toggles::kFailOnEngineErrors.get(),
                                                   tavik_logging::error_logged(), tavik_logging::warning_logged())) {
    return std::unexpected(RunError(orsane_core::RuntimeError(
        orsane_core::runtime_error::Other{orsane_core::ChainedError(std::string(*failure))})));
  }
  // Which file each export became, where the run was stored, whether it was submitted.
  const std::string lines = (*benchmark)->hooks->results_lines();
  if (options.app.command) note_results_kept(lines);
  std::fputs(lines.c_str(), stderr);
  return *ran;
}

}  // namespace

int run_program(std::span<const std::string_view> argv, ProgramExtensions extensions) {
  auto parsed = orsane_commandline::parse(argv, version_text());
  if (!parsed) {
    std::fputs(parsed.error().message.c_str(), parsed.error().is_error() ? stderr : stdout);
    return parsed.error().exit_status;
  }
  // A command-line benchmark run never shows a dialog.
  const bool show_dialogs = !parsed->app.command.has_value();
  install_panic_hook(show_dialogs);
  // Before SDL starts: it keeps handlers it finds installed, and the render
  // thread (started later) inherits the signal mask.
  install_termination_signals();
  end_after_termination_grace(kTerminationGrace, show_dialogs ? "Orsane ended on {} before it could finish"
                                                              : "The benchmark run ended before its results: {}");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window layer presents to X11 only: SDL's other video drivers (its
  // off-screen one when there is no display) would leave the engine a window it
  // cannot present to, where a failed X11 connection gives headless rendering.
  ::setenv("SDL_VIDEODRIVER", "x11", 0);
  EntryServices services;
  std::optional<RunError> failed;
  bool headless = false;
  {
    auto engine = init_engine(argv, extensions.enable_debug_util);
    if (!engine) {
      orsane_result_files::remove_unfinished_files();
      end_termination_grace();
      return run_entry(RunError(AppError(engine.error())), show_dialogs, false, services);
    }
    // Failures of run steps that the program survives go out as error reports.
    orsane_benchmark::send_error_reports_through(tavik_telemetry::init(std::string(kAppName), {}));
    if (tavik_telemetry::init(std::string(kAppName), {}).sends_crash_reports()) {
      services.report = [](std::string_view text) {
        (void)tavik_telemetry::init(std::string(kAppName), {}).send_crash_report(text, {});
      };
    }
    bool no_display = false;
    auto ran = run_app(*parsed, *engine, argv, extensions, no_display);
    if (no_display) return kNoDisplayExitStatus;
    if (!ran) {
      headless = engine->render_loop().kind() == rl::EventLoopKind::Kind::Headless;
      failed = std::move(ran.error());
    }
  }
  // Folders made for result files that no run filled.
  orsane_result_files::remove_unfinished_files();
  if (!failed) return termination_signal() != 0 && !results_kept() ? kTerminatedExitStatus : 0;
  // The engine and its threads are gone before the dialog opens. SDL shows the
  // box from a forked child, and a child forked while a streaming, driver or
  // pool thread held a lock (the allocator's, under a sanitizer) waits on that
  // lock forever.
  end_termination_grace();
  const int status = run_entry(*failed, show_dialogs, headless, services);
  return termination_signal() != 0 ? kTerminatedExitStatus : status;
}

}  // namespace orsane_app
