#pragma once
// The engine instance: `Tavik::create` turns the application's name and its
// creation description into the event loop of the render loop and the GPU
// devices, after the one-time process start-up (telemetry, logging,
// development toggle values, the platform profile). The services that live in
// other libraries (telemetry, logging, the inspection server, the device
// factory) are reached through `EngineServices`, so the engine does not tie
// the application to one implementation of them. Create the engine on the
// main thread; the engine must outlive the references it hands out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik_arc_final_owner/arc_final_owner.hpp"
#include "tavik_build_info/build_info.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_loop/event_loop.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace tavik {

inline constexpr std::string_view kLogTarget = "tavik::tavik";
inline constexpr std::uint16_t kDefaultInspectionPort = 19837;

using DeviceHandle = std::shared_ptr<tavik_render_backend_api::Device>;
using StreamingSystemOwner = tavik_arc_final_owner::ArcFinalOwner<tavik_streaming_system::StreamingSystem>;

// dbe933740bb4b272 (DX12 only), e61debfc53e80e86 (no validation), a4aeedd4d5be773b
// (no debug utilities), 4c56e54150a0cf72 (stable power state), 153fb9205e2819f8 and
// a8854a0abb827c9f (registered, unread), 7c5de11be9981996 (profiler named
// scopes), 62829a81daf691fc (inspection server on or off).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kForceDx12;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDisableValidation;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDisableDebugUtil;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kForceStablePowerState;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kUnreadToggle153f;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kProfilerNamedScopes;
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<bool>> kInspectionServer;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kUnreadToggleA885;

enum class RenderBackend : std::uint8_t { Vulkan = 0, Dx12 = 1, Metal = 2, None = 3 };

// Where the streaming system's cooked store lives: a custom root or its default.
using LocalAssetStoreRoot = tavik_streaming_system::LocalAssetStoreRoot;

struct TavikCreateDesc {
  std::optional<std::string> app_git_commit;
  bool enable_validation = false;
  bool enable_debug_util = false;
  bool enable_stable_power_state = false;
  // Compute pipelines compiled ahead on a second device where the driver
  // compiles at first dispatch (Vulkan's `InstanceCreateDesc::warm_up_pipelines`).
  bool warm_up_pipelines = false;
  std::vector<RenderBackend> render_backends;
  std::optional<tavik_render_loop::PresentPlatform> present_platform_override;
  std::optional<std::string> sentry_dsn_client_key_override;
  std::optional<std::string> sentry_release_override;
  std::optional<std::string> sentry_environment_override;
  LocalAssetStoreRoot local_asset_store_root;
  bool integrity_check = false;
  bool enable_tolmar_server = false;
  bool enable_crash_reporting = false;
};

struct TavikInitError {
  enum class Kind : std::uint8_t { EventLoopError, Dx12InitError, AssetStoreError };
  Kind kind;
  std::string payload;  // for diagnostics; not part of the text
  // "Event loop failed to initialize" / "Failed to initialize DirectX 12 backend" /
  // "The cooked asset store cannot be opened".
  std::string_view text() const;
};

struct TelemetryInit {
  std::string app_name;
  std::optional<std::string> endpoint_override;  // the built-in endpoint when empty
  std::string release;
  std::string environment;
};

struct StartedEvent {
  tavik_build_info::BuildInfo build_info;
  std::string command_line;
  TavikCreateDesc desc;  // after the toggles changed it
  std::string app_name;
  tavik_render_loop::PresentTarget present_target;
};

// What the engine asks of the services around it. Empty functions do nothing
// (device creation then makes no devices).
struct EngineServices {
  tavik_build_info::BuildInfo build_info;
  std::vector<std::string> arguments;  // the program path first
  std::function<void(const TelemetryInit&)> init_telemetry;
  std::function<void(std::string_view name, const nlohmann::ordered_json& value)> add_breadcrumb;
  std::function<void(const StartedEvent&)> send_started;
  std::function<void(std::string_view app_name)> setup_logging;
  std::function<bool()> load_development_values;
  std::function<void()> platform_profile;
  std::function<std::vector<DeviceHandle>(std::string_view app_name, const TavikCreateDesc& desc,
                                          tavik_render_loop::PresentTarget target)>
      create_vulkan_devices;
  // The Direct3D 12 back end's devices, asked for when the description (or the
  // toggle that forces it) lists that back end.
  std::function<std::vector<DeviceHandle>(std::string_view app_name, const TavikCreateDesc& desc)> create_dx12_devices;
  // Starts the inspection server on the address; the handle stops it when released.
  std::function<std::expected<std::shared_ptr<void>, std::string>(const std::string& address,
                                                                  std::vector<DeviceHandle> devices)>
      start_inspection_server;
  // Starts the streaming system from the description's local store root and
  // integrity check; the error says why its store cannot be opened.
  std::function<std::expected<StreamingSystemOwner, std::string>(const TavikCreateDesc& desc)> start_streaming_system;
};

// The engine's own services, as the program uses them: telemetry from the
// telemetry toggles (it sends only to addresses configured there or in the
// description's override), the log file and "dev.yaml" in the per-user data
// directory, the Vulkan and Direct3D 12 devices the toggles and the platform ask for, and the
// inspection server on the loopback address, and the streaming system over the
// cooked store the description names. The platform profile is the
// application's and left empty; the application may replace any member.
EngineServices default_services(tavik_build_info::BuildInfo build_info, std::vector<std::string> arguments);

// The description as the start event carries it: members in declaration order.
nlohmann::ordered_json to_json(const TavikCreateDesc& desc);
std::string_view present_target_text(tavik_render_loop::PresentTarget target);

// The inspection server's port from `TAVIK_TOLMAR_PORT`: decimal digits with
// one optional leading '+', at most 65535; 19837 otherwise.
std::uint16_t inspection_port(std::optional<std::string_view> value);

// The Vulkan back end's devices for the description (the default factory).
std::vector<DeviceHandle> create_vulkan_devices(std::string_view app_name, const TavikCreateDesc& desc,
                                                tavik_render_loop::PresentTarget target);
// The Direct3D 12 back end's devices (vkd3d on this platform) for the description (the default factory).
std::vector<DeviceHandle> create_dx12_devices(std::string_view app_name, const TavikCreateDesc& desc);

class Tavik {
 public:
  static std::expected<Tavik, TavikInitError> create(std::string_view app_name, TavikCreateDesc desc,
                                                     const EngineServices& services);
  Tavik(Tavik&&) noexcept = default;
  Tavik& operator=(Tavik&&) noexcept = default;
  ~Tavik();

  // Stops the program when the engine holds no event loop.
  tavik_render_loop::EventLoopKind& render_loop();
  // The Vulkan devices, then the DX12 devices.
  std::vector<DeviceHandle> devices() const;
  std::optional<DeviceHandle> device_by_name(std::string_view name) const;
  // A shared reference to the streaming system; stops the program when the
  // engine was made without one.
  tavik_arc_final_owner::Arc<tavik_streaming_system::StreamingSystem> streaming_system() const;
  bool has_inspection_server() const { return inspection_server_ != nullptr; }
  static bool development_values_loaded();

 private:
  Tavik() = default;

  std::optional<tavik_render_loop::EventLoopKind> event_loop_;
  std::optional<std::vector<DeviceHandle>> vulkan_devices_;
  std::optional<std::vector<DeviceHandle>> dx12_devices_;
  std::shared_ptr<void> inspection_server_;
  std::optional<StreamingSystemOwner> streaming_system_;
};

// Never running under Wine on this platform.
std::optional<std::string> wine_version();
std::optional<std::string> proton_version();

}  // namespace tavik
