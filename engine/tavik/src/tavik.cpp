/*
 * Creates the engine in a fixed sequence and takes it down in another. `Tavik::create` makes the
 * event loop, runs the once-per-process start-up, applies the toggles to its own copy of the
 * description, reports the start, and then makes devices, the streaming system and the inspection
 * server. The later steps depend on the earlier ones: toggles are read after their development
 * values are loaded, and the server is given the finished device list. A function-local process
 * state remembers what the first engine set up, and later engines read it. A failed event loop or
 * asset store is returned as an error, a failed inspection server is only logged, and unsupported
 * requests stop the program.
 */
#include "tavik/tavik.hpp"

#include <cstdlib>
#include <mutex>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/profiler.hpp"
#include "tavik_render_backend_dx12/device_factory.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"

namespace tavik {

TAVIK_FEATURE_TOGGLE(kForceDx12, "dbe933740bb4b272", false);
TAVIK_FEATURE_TOGGLE(kDisableValidation, "e61debfc53e80e86", false);
TAVIK_FEATURE_TOGGLE(kDisableDebugUtil, "a4aeedd4d5be773b", false);
TAVIK_FEATURE_TOGGLE(kForceStablePowerState, "4c56e54150a0cf72", false);
TAVIK_FEATURE_TOGGLE(kUnreadToggle153f, "153fb9205e2819f8", true);
TAVIK_FEATURE_TOGGLE(kProfilerNamedScopes, "7c5de11be9981996", true);
// Three states: unset leaves the choice to the description's `enable_tolmar_server`, while true or
// false overrides it in either direction.
TAVIK_FEATURE_TOGGLE(kInspectionServer, "62829a81daf691fc", std::nullopt);
TAVIK_FEATURE_TOGGLE(kUnreadToggleA885, "a8854a0abb827c9f", true);

namespace {

// Created by the first engine and kept for the rest of the process.
struct ProcessState {
  std::once_flag once;
  // Decided by the first engine's description alone. If that one turned crash reporting on, later
  // engines send breadcrumbs and start events too, even with the flag off in their own
  // description; if it did not, later engines cannot turn it on.
  bool telemetry_on = false;
  bool development_values_loaded = false;
  bool exists = false;
};

ProcessState& process_state() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive together.
  static ProcessState state;
  return state;
}

// Only the first completed call has an effect; the name, description and services of later engines
// are ignored here. Callers that arrive during the first run wait for it to finish. If a service
// throws, the once flag stays unset and the next engine runs the whole sequence again.
void process_start_up(std::string_view app_name, const TavikCreateDesc& desc, const EngineServices& services) {
  ProcessState& state = process_state();
  std::call_once(state.once, [&] {
    if (desc.enable_crash_reporting) {
      state.telemetry_on = true;
      if (services.init_telemetry) {
        // Without overrides the release is the first eight characters of the commit, so
        // 0123456789abcdef gives 01234567. A shorter or empty commit is used whole, since `substr`
        // from position 0 does not throw.
        services.init_telemetry(
            TelemetryInit{std::string(app_name), desc.sentry_dsn_client_key_override,
                          desc.sentry_release_override.value_or(services.build_info.commit.substr(0, 8)),
                          desc.sentry_environment_override.value_or(services.build_info.build_environment)});
      }
    }
    if (services.setup_logging) services.setup_logging(app_name);
    state.development_values_loaded = services.load_development_values && services.load_development_values();
    if (services.platform_profile) services.platform_profile();
    TAVIK_INFO(kLogTarget, "Tavik version {}", services.build_info.version);
    // Has to follow the loading of development values, or a value loaded there for this toggle
    // would not count for the initial recording state.
    tavik_profiler::set_recording(kProfilerNamedScopes.get());
    // Set last, so that it is true only once every step above has finished.
    state.exists = true;
  });
}

// Joins with single spaces and adds no quoting: {"app", "--name", "a b"} gives app --name a b. The
// result is meant for reading, not for splitting back into arguments.
std::string command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += argument;
  }
  return line;
}

}  // namespace

std::string_view TavikInitError::text() const {
  switch (kind) {
    case Kind::EventLoopError: return "Event loop failed to initialize";
    case Kind::Dx12InitError: break;
    case Kind::AssetStoreError: return "The cooked asset store cannot be opened";
  }
  return "Failed to initialize DirectX 12 backend";
}

std::uint16_t inspection_port(std::optional<std::string_view> value) {
  if (!value) return kDefaultInspectionPort;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // At most five digits keeps the sum within 99999, so the 32-bit arithmetic below cannot
  // overflow. A lone "+" is empty by now and gives the default.
  if (digits.empty() || digits.size() > 5) return kDefaultInspectionPort;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultInspectionPort;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // For "+8080" the loop builds 8, 80, 808, 8080 and that port is returned. "70000" passes the
  // length check but exceeds 65535, so the default comes back instead of a truncated number.
  return port > 65535 ? kDefaultInspectionPort : static_cast<std::uint16_t>(port);
}

std::vector<DeviceHandle> create_vulkan_devices(std::string_view app_name, const TavikCreateDesc& desc,
                                                tavik_render_loop::PresentTarget target) {
  namespace vk = tavik_render_backend_vulkan;
  return vk::create_instance(
      app_name, tavik_build_info::Version::default_engine(),
      {desc.enable_validation, desc.enable_debug_util, desc.enable_stable_power_state, desc.warm_up_pipelines},
      static_cast<vk::PresentPlatform>(static_cast<std::uint8_t>(target)));
}

std::vector<DeviceHandle> create_dx12_devices(std::string_view app_name, const TavikCreateDesc& desc) {
  return tavik_render_backend_dx12::create_devices(
      {std::string(app_name), desc.enable_validation, desc.enable_stable_power_state, std::nullopt});
}

std::optional<std::string> wine_version() { return std::nullopt; }
std::optional<std::string> proton_version() { return std::nullopt; }

std::expected<Tavik, TavikInitError> Tavik::create(std::string_view app_name, TavikCreateDesc desc,
                                                   const EngineServices& services) {
  // Comes before the process start-up: when it fails, the once flag is untouched and a later
  // engine can still do the start-up with its own name and services.
  auto event_loop = tavik_render_loop::create_event_loop(desc.present_platform_override);
  if (!event_loop) {
    return std::unexpected(
        TavikInitError{TavikInitError::Kind::EventLoopError, std::string(error_text(event_loop.error()))});
  }
  const tavik_render_loop::PresentTarget target = event_loop->present_target();
  TavikCreateDesc working = std::move(desc);
  process_start_up(app_name, working, services);

  const std::string line = command_line(services.arguments);
  // Read after the start-up so that loaded development values count. Each toggle pushes in one
  // direction only: the first two can switch a feature off but never on, and the third can only
  // switch it on.
  if (kDisableValidation.get()) working.enable_validation = false;
  if (kDisableDebugUtil.get()) working.enable_debug_util = false;
  if (kForceStablePowerState.get()) working.enable_stable_power_state = true;

  const tavik_build_info::BuildInfo& build = services.build_info;
  if (process_state().telemetry_on) {
    if (services.add_breadcrumb) {
      services.add_breadcrumb("build-info", tavik_build_info::to_json(build));
      services.add_breadcrumb("cmdline", line);
    }
    if (services.send_started) services.send_started(StartedEvent{build, line, working, std::string(app_name), target});
  }
  TAVIK_INFO(kLogTarget, "Build created on: {}", build.datetime);
  TAVIK_INFO(kLogTarget, "Git commit date: {}", build.commit_datetime);
  TAVIK_INFO(kLogTarget, "Git commit: {}", build.commit);
  TAVIK_INFO(kLogTarget, "Git branch: {}", build.branch);
  TAVIK_INFO(kLogTarget, "Author: {}", build.author);
  TAVIK_INFO(kLogTarget, "Uncommitted changes: {}", build.has_uncommitted_changes);
  if (auto wine = wine_version()) TAVIK_INFO(kLogTarget, "Running under Wine {}", *wine);

  // Tested on the values after the toggles. A description that asks for both passes if the toggle
  // that disables validation is on, and one that asks only for validation stops here if stable
  // power is forced.
  if (working.enable_stable_power_state && working.enable_validation) {
    tavik_panic(
        "Can't enable validation layer and stable power clock at the same time since validation will impact "
        "performance");
  }

  Tavik engine;
  // Forcing DX12 replaces the list for device creation only; `working.render_backends` keeps what
  // the application asked for.
  const std::vector<RenderBackend> backends =
      kForceDx12.get() ? std::vector<RenderBackend>{RenderBackend::Dx12} : working.render_backends;
  for (RenderBackend backend : backends) {
    switch (backend) {
      case RenderBackend::Vulkan:
        // Matters when a back end is listed twice: the engine drops its handles to the earlier
        // devices before the factory makes new ones, instead of holding both sets during creation.
        engine.vulkan_devices_.reset();
        engine.vulkan_devices_ = services.create_vulkan_devices
                                     ? services.create_vulkan_devices(app_name, working, target)
                                     : std::vector<DeviceHandle>{};
        break;
      case RenderBackend::Dx12:
        engine.dx12_devices_.reset();
        engine.dx12_devices_ = services.create_dx12_devices ? services.create_dx12_devices(app_name, working)
                                                            : std::vector<DeviceHandle>{};
        break;
      case RenderBackend::Metal: tavik_panic("Render backend not supported");
      case RenderBackend::None: break;
    }
  }

  if (services.start_streaming_system) {
    auto streaming = services.start_streaming_system(working);
    // Returning here destroys the local `engine`, which drops its handles to the devices made
    // above.
    if (!streaming) return std::unexpected(TavikInitError{TavikInitError::Kind::AssetStoreError, streaming.error()});
    engine.streaming_system_.emplace(std::move(*streaming));
  }

  const bool start_server = kInspectionServer.get().value_or(working.enable_tolmar_server);
  if (start_server && services.start_inspection_server) {
    const char* port_text = std::getenv("TAVIK_TOLMAR_PORT");
    const std::uint16_t port =
        inspection_port(port_text != nullptr ? std::optional<std::string_view>(port_text) : std::nullopt);
    auto server = services.start_inspection_server(fmt::format("127.0.0.1:{}", port), engine.devices());
    // The server is optional: on failure the engine is still returned, and `has_inspection_server`
    // gives false.
    if (server) {
      engine.inspection_server_ = std::move(*server);
    } else {
      TAVIK_WARN(kLogTarget, "Failed to start tolmar server: {}", server.error());
    }
  }
  engine.event_loop_ = std::move(*event_loop);
  return engine;
}

// Implicit destruction would go in reverse order of declaration, with the streaming system first
// and the event loop last, so the order is spelled out with resets. A part that was not made is
// empty, and resetting it does nothing.
Tavik::~Tavik() {
  // The parts go in a fixed order: the event loop, the streaming system (its
  // final owner must hold the last reference), the devices, and the
  // inspection server (which may still hold devices) last.
  event_loop_.reset();
  streaming_system_.reset();
  vulkan_devices_.reset();
  dx12_devices_.reset();
  inspection_server_.reset();
}

tavik_arc_final_owner::Arc<tavik_streaming_system::StreamingSystem> Tavik::streaming_system() const {
  if (!streaming_system_) tavik_panic("the engine was created without a streaming system");
  return streaming_system_->clone();
}

tavik_render_loop::EventLoopKind& Tavik::render_loop() {
  if (!event_loop_) tavik_panic("RenderLoop not available (created without render loop)");
  return *event_loop_;
}

// Returns copies of the handles, so a caller that keeps the list keeps those devices alive after
// the engine has released its own. With no back end listed the result is empty.
std::vector<DeviceHandle> Tavik::devices() const {
  std::vector<DeviceHandle> all;
  if (vulkan_devices_) all.insert(all.end(), vulkan_devices_->begin(), vulkan_devices_->end());
  if (dx12_devices_) all.insert(all.end(), dx12_devices_->begin(), dx12_devices_->end());
  return all;
}

std::optional<DeviceHandle> Tavik::device_by_name(std::string_view name) const {
  // The first match wins, so when both back ends expose a GPU under the same name the Vulkan
  // device is returned. Handles are dereferenced unchecked, so the device factories must not
  // return null ones.
  for (const DeviceHandle& device : devices()) {
    if (device->driver_info().device_name == name) return device;
  }
  return std::nullopt;
}

bool Tavik::development_values_loaded() {
  const ProcessState& state = process_state();
  return state.exists && state.development_values_loaded;
}

}  // namespace tavik
