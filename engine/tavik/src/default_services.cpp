/*
 * Connects the engine's service hooks to the telemetry, logging, toggle, device and inspection
 * libraries, and turns the creation description into the JSON sent with the start event.
 * `default_services` only stores closures; their work happens when `Tavik::create` calls them. The
 * closure that sets up telemetry and the one that sends the start event share a slot, through
 * which the first hands its instance to the second. The inspection closure builds a shared state,
 * starts a server on it and then attaches memory reports and profiler frames. Server and store
 * failures return as strings, and `Tavik::create` decides whether they are fatal.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik/tavik.hpp"
#include "tavik_allocator_visualizer/allocator_visualizer.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_logging/logging.hpp"
#include "tavik_profiler/profiler.hpp"
#include "tavik_render_backend_api/device_removal_handler.hpp"
#include "tavik_telemetry/breadcrumbs.hpp"
#include "tavik_telemetry/scope_tags.hpp"
#include "tavik_telemetry/telemetry.hpp"
#include "tavik_tolmar_server/profiler_frames.hpp"
#include "tavik_tolmar_server/server.hpp"
#include "tavik_tolmar_server/state.hpp"

namespace tavik {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new
// enumerator without a text. `None` leaves through the final return, which also catches a value
// outside the enumerators.
constexpr std::string_view backend_text(RenderBackend backend) {
  switch (backend) {
    case RenderBackend::Vulkan: return "Vulkan";
    case RenderBackend::Dx12: return "Dx12";
    case RenderBackend::Metal: return "Metal";
    case RenderBackend::None: break;
  }
  return "None";
}

constexpr std::string_view platform_text(tavik_render_loop::PresentPlatform platform) {
  switch (platform) {
    case tavik_render_loop::PresentPlatform::None: return "None";
    case tavik_render_loop::PresentPlatform::VulkanKhrDisplay: return "VulkanKhrDisplay";
    case tavik_render_loop::PresentPlatform::VulkanExtHeadlessSurface: break;
  }
  return "VulkanExtHeadlessSurface";
}

// The inspection server's memory report: one section per device of the
// engine that is still alive, titled with the device's name. It holds the
// devices weakly: the server's state may outlive the engine, and the devices
// go with the engine, in its order.
class DeviceAllocatorReports final : public tavik_tolmar_server::AllocatorReportProvider {
 public:
  // The range constructor turns each shared handle into a weak one, so building the provider adds
  // no owner to a device.
  explicit DeviceAllocatorReports(const std::vector<DeviceHandle>& devices)
      : devices_(devices.begin(), devices.end()) {}

  // `max_lines` goes to each device separately and is not shared out: with two live devices and a
  // limit of 50, each report is asked for with 50. Two devices of the same name give two sections,
  // because the result is a list of pairs and not a map.
  std::vector<std::pair<std::string, std::string>> report(std::uint32_t max_lines) override {
    std::vector<std::pair<std::string, std::string>> sections;
    for (const std::weak_ptr<tavik_render_backend_api::Device>& handle : devices_) {
      // The locked handle keeps the device alive while its report is built. If the engine lets go
      // of the device meanwhile, this handle may be the last one, and the device is then destroyed
      // at the end of this iteration.
      const DeviceHandle device = handle.lock();
      if (!device) continue;
      std::optional<std::string> text = tavik_allocator_visualizer::allocator_report(*device, max_lines);
      // A device without a report gets no section at all, not an empty one.
      if (text) sections.emplace_back(device->driver_info().device_name, std::move(*text));
    }
    return sections;
  }

 private:
  std::vector<std::weak_ptr<tavik_render_backend_api::Device>> devices_;
};

// An unset text becomes JSON null and an empty one stays "", so a reader can tell the two apart
// and the key is present either way.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Telemetry is made once per process by the first engine; the services made
// for later engines find it here to send their start events.
struct TelemetrySlot {
  // Not owned: it points at the instance that `tavik_telemetry::init` returned by reference. It
  // stays null in services whose `init_telemetry` was not run, as happens for every engine after
  // the first.
  tavik_telemetry::Telemetry* telemetry = nullptr;
};

}  // namespace

std::string_view present_target_text(tavik_render_loop::PresentTarget target) {
  switch (target) {
    case tavik_render_loop::PresentTarget::Windows: return "Windows";
    case tavik_render_loop::PresentTarget::None: return "None";
    case tavik_render_loop::PresentTarget::VulkanKhrDisplay: return "VulkanKhrDisplay";
    case tavik_render_loop::PresentTarget::VulkanExtHeadlessSurface: break;
  }
  return "VulkanExtHeadlessSurface";
}

nlohmann::ordered_json to_json(const TavikCreateDesc& desc) {
  // The ordered type keeps keys in insertion order; the plain `nlohmann::json` would sort them by
  // name. The order of the assignments below is therefore the order of the output.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["app_git_commit"] = optional_text(desc.app_git_commit);
  json["enable_validation"] = desc.enable_validation;
  json["enable_debug_util"] = desc.enable_debug_util;
  json["enable_stable_power_state"] = desc.enable_stable_power_state;
  nlohmann::ordered_json backends = nlohmann::ordered_json::array();
  for (RenderBackend backend : desc.render_backends) backends.push_back(backend_text(backend));
  json["render_backends"] = std::move(backends);
  json["present_platform_override"] = desc.present_platform_override
                                          ? nlohmann::ordered_json(platform_text(*desc.present_platform_override))
                                          : nlohmann::ordered_json(nullptr);
  json["sentry_dsn_client_key_override"] = optional_text(desc.sentry_dsn_client_key_override);
  json["sentry_release_override"] = optional_text(desc.sentry_release_override);
  json["sentry_environment_override"] = optional_text(desc.sentry_environment_override);
  if (desc.local_asset_store_root.custom) {
    // The inner pair makes this an object: a custom root of /data/store gives {"Custom":
    // "/data/store"}, while the default root is the bare string "Default". Readers have to accept
    // both shapes.
    json["local_asset_store_root"] = {{"Custom", desc.local_asset_store_root.custom->string()}};
  } else {
    json["local_asset_store_root"] = "Default";
  }
  json["integrity_check"] = desc.integrity_check;
  json["enable_tolmar_server"] = desc.enable_tolmar_server;
  json["enable_crash_reporting"] = desc.enable_crash_reporting;
  return json;
}

EngineServices default_services(tavik_build_info::BuildInfo build_info, std::vector<std::string> arguments) {
  // Held by shared pointer because two closures capture it and `EngineServices` can be copied:
  // every copy still sees the telemetry pointer that one of them stored.
  auto slot = std::make_shared<TelemetrySlot>();
  EngineServices services;
  services.build_info = std::move(build_info);
  services.arguments = std::move(arguments);
  services.init_telemetry = [slot](const TelemetryInit& init) {
    // The toggles give the starting settings and the values from `create` are laid over them. The
    // endpoint is replaced only when an override is present; release and environment are replaced
    // every time.
    tavik_telemetry::TelemetrySettings settings = tavik_telemetry::settings_from_toggles();
    if (init.endpoint_override) settings.crash_report_endpoint = *init.endpoint_override;
    settings.release = init.release;
    settings.environment = init.environment;
    slot->telemetry = &tavik_telemetry::init(init.app_name, std::move(settings));
    // The back ends classify a lost device by tags on the crash report that follows.
    tavik_render_backend_api::device_removal_handler::set_crash_report_tag_setter(
        [](std::string_view key, std::string_view value) { tavik_telemetry::set_tag(key, value); });
  };
  services.add_breadcrumb = [](std::string_view name, const nlohmann::ordered_json& value) {
    tavik_telemetry::add_breadcrumb(name, value);
  };
  services.send_started = [slot](const StartedEvent& event) {
    // Only the first engine's services made the telemetry; `init` hands the
    // existing instance to everyone after that.
    tavik_telemetry::Telemetry& telemetry =
        slot->telemetry != nullptr ? *slot->telemetry : tavik_telemetry::init(event.app_name, {});
    tavik_telemetry::send_started(
        telemetry,
        tavik_telemetry::TavikStarted{event.build_info, event.command_line, to_json(event.desc), event.app_name,
                                      std::string(present_target_text(event.present_target))});
  };
  services.setup_logging = [](std::string_view app_name) { tavik_logging::init(app_name); };
  services.load_development_values = [] { return tavik_feature_toggles::load_development_feature_toggles(); };
  services.create_vulkan_devices = [](std::string_view app_name, const TavikCreateDesc& desc,
                                      tavik_render_loop::PresentTarget target) {
    return create_vulkan_devices(app_name, desc, target);
  };
  services.create_dx12_devices = [](std::string_view app_name, const TavikCreateDesc& desc) {
    return create_dx12_devices(app_name, desc);
  };
  services.start_inspection_server =
      [](const std::string& address,
         std::vector<DeviceHandle> devices) -> std::expected<std::shared_ptr<void>, std::string> {
    // The state is shared between the process-wide slot, the server and this closure, so the
    // providers attached below reach the running server through the same object.
    auto state = std::make_shared<tavik_tolmar_server::TolmarState>();
    tavik_tolmar_server::set_tolmar_state(state);
    tavik_tolmar_server::server::ServerOptions options;
    options.address = address;
    auto server = tavik_tolmar_server::server::start(std::move(options), state);
    // The providers are attached only after a successful start, so a failed start returns before
    // any device is referenced by the state.
    if (!server) return std::unexpected(std::move(server.error()));
    // Into the state this server answers from, which is the process's own
    // unless an earlier engine set that first.
    state->set_allocator_report_provider(std::make_shared<DeviceAllocatorReports>(devices));
    // The frame function sets recording from the toggle every frame: turning
    // scopes on from the server sets the toggle too, so that they stay on.
    state->set_profiler_frame_source(std::make_shared<tavik_tolmar_server::NamedScopeProfilerFrames>([] {
      kProfilerNamedScopes.set(true);
      tavik_profiler::set_recording(true);
    }));
    // Converting to `std::shared_ptr<void>` hides the type but keeps the deleter, so releasing the
    // last handle still runs the destructor of `TolmarServer`. The caller needs no knowledge of
    // the server's type.
    return std::make_shared<tavik_tolmar_server::server::TolmarServer>(std::move(*server));
  };
  services.start_streaming_system =
      [](const TavikCreateDesc& desc) -> std::expected<StreamingSystemOwner, std::string> {
    const tavik_streaming_system::StreamingSystemDesc streaming{{desc.local_asset_store_root.custom},
                                                                desc.integrity_check};
    // The store is opened as a separate step first, so a store that cannot be opened is reported
    // as an error string before any streaming system is built. The opened store is then moved into
    // the new system.
    auto store = tavik_streaming_system::StreamingSystem::open_store(streaming);
    if (!store) return std::unexpected(std::move(store.error()));
    return StreamingSystemOwner::make(streaming, std::move(*store));
  };
  return services;
}

}  // namespace tavik
