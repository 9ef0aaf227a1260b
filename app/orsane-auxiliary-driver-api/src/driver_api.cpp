/*
 * Chooses the driver implementation for the adapter's vendor and polls it on a detached thread.
 * `connect` creates a stop channel and a snapshot; the thread gets the receiver and a share of the
 * snapshot, and the handle keeps the sender and another share. The thread replaces the snapshot in
 * each cycle and the handle copies it under the same mutex, so a copy is empty until the first
 * reading is stored.
 */
#include "orsane_auxiliary_driver_api/driver_api.hpp"

#include <array>
#include <thread>

#include "amd.hpp"
#include "intel.hpp"
#include "nvidia.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/thread.hpp"

namespace orsane_auxiliary_driver_api {

std::string DriverApiError::debug() const {
  switch (kind_) {
    case Kind::NoApiAvailable: return "NoApiAvailable";
    case Kind::NoGpuFound: return "NoGpuFound";
    case Kind::ErrorUnknown: return "ErrorUnknown";
    case Kind::UnsupportedFunction: return "UnsupportedFunction";
    case Kind::Other: return "Other(" + message_ + ")";
  }
  // Reached only for a value outside the enum. Without a default case the compiler can warn when a
  // new kind is not handled.
  return {};
}

std::string_view dlss_preset_name(DlssPreset preset) {
  // Indexed by the enum's value, so the order and number of names must follow `DlssPreset`: C has
  // value 2 and finds the third name.
  static constexpr std::array<std::string_view, 15> kNames = {"A", "B", "C", "D", "E", "F", "G", "H",
                                                              "I", "J", "K", "L", "M", "N", "O"};
  return kNames[static_cast<std::size_t>(preset)];
}

std::string_view dlss_quality_mode_name(DlssQualityMode mode) {
  static constexpr std::array<std::string_view, 6> kNames = {"UltraPerformance", "Performance", "Balanced",
                                                             "Quality",          "Dlaa",        "Custom"};
  return kNames[static_cast<std::size_t>(mode)];
}

DriverResult<std::unique_ptr<DriverApi>> DriverApi::for_vendor(const DriverInfo& driver_info,
                                                               std::shared_ptr<AdlxHelper> adlx_helper) {
  // Moves a vendor's own pointer type into the base pointer, or passes its error on unchanged.
  const auto upcast = [](auto result) -> DriverResult<std::unique_ptr<DriverApi>> {
    if (!result) return std::unexpected(result.error());
    return std::unique_ptr<DriverApi>(std::move(*result));
  };
  switch (driver_info.vendor.kind()) {
    case tavik_render_backend_api::Vendor::Kind::Amd:
      if (!adlx_helper)
        return std::unexpected(DriverApiError::other("Can't initialize AMD display driver API without ADLX."));
      return upcast(amd::AmdDriverApi::create(std::move(adlx_helper), driver_info));
    case tavik_render_backend_api::Vendor::Kind::Intel:
      return upcast(intel::IntelDriverApi::create(driver_info, [] { return intel::igcl::Library::load(); }));
    case tavik_render_backend_api::Vendor::Kind::Nvidia: return upcast(nvidia::NvidiaDriverApi::read_profile());
    default: return std::unexpected(DriverApiError::Kind::NoApiAvailable);
  }
}

DriverSettings read_settings(DriverApi& api) {
  DriverSettings settings;
  settings.vertical_sync = api.vertical_sync().value_or(false);
  // The flag and the limit are taken from one reading, so they belong together.
  const auto limit = api.frame_rate_limit().value_or(FrameRateLimit{});
  settings.frame_rate_limit_enabled = limit.enabled;
  settings.frame_rate_limit = limit.limit;
  settings.lod_bias = api.lod_bias().value_or(0);
  settings.transparency_supersampling = api.transparency_supersampling().value_or(false);
  // The value is itself an optional, so a failed read and a successful "no override" both end up
  // as nullopt.
  settings.dlss_preset_override = api.dlss_preset_override().value_or(std::nullopt);
  settings.dlss_quality_override = api.dlss_quality_override().value_or(std::nullopt);
  return settings;
}

void SettingsSnapshot::store(const DriverSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

std::optional<DriverSettings> SettingsSnapshot::copy() const {
  // The result is copied before the lock is released, so a reader gets one whole reading and never
  // parts of two.
  std::lock_guard lock(mutex_);
  return settings_;
}

void run_poll_loop(std::unique_ptr<DriverApi> api, tavik_foundation::Receiver<std::monostate> stop,
                   std::shared_ptr<SettingsSnapshot> snapshot, std::uint64_t interval_ms) {
  const auto interval = std::chrono::milliseconds(interval_ms);
  // A stop message ends the loop; so does the loss of every sender, since no
  // owner is left to stop it or to read the snapshot.
  const auto ends_loop = [](const std::expected<std::monostate, tavik_foundation::RecvError>& received) {
    // Other errors, such as a wait that timed out, let the loop go on.
    return received.has_value() || received.error() == tavik_foundation::RecvError::Disconnected;
  };
  // Checked before the first reading, so a stop that is already waiting ends the thread without a
  // driver call.
  while (!ends_loop(stop.try_recv())) {
    // The reading is complete before `store` takes the lock, so a slow driver call doesn't hold up
    // `settings()`.
    snapshot->store(read_settings(*api));
    // Waiting on the channel lets a stop message end the wait at once.
    if (ends_loop(stop.recv_for(interval))) break;
  }
}

DriverApiHandle DriverApiHandle::connect(std::uint64_t interval_ms, const Device& device,
                                         std::shared_ptr<AdlxHelper> helper) {
  return connect(interval_ms, DriverApi::for_vendor(device.driver_info(), std::move(helper)));
}

DriverApiHandle DriverApiHandle::connect(std::uint64_t interval_ms, DriverResult<std::unique_ptr<DriverApi>> api) {
  auto [sender, receiver] = tavik_foundation::channel<std::monostate>();
  auto snapshot = std::make_shared<SettingsSnapshot>();
  if (!api) {
    // The handle is still usable after a failure: its snapshot simply stays empty.
    TAVIK_INFO(kLogTarget, "Could not initialize display driver api: {}", api.error().debug());
    return DriverApiHandle(std::move(sender), std::move(snapshot), false);
  }
  try {
    // The thread takes sole ownership of the API and the receiver but only a copy of the snapshot
    // pointer, so either side may go first.
    std::thread([api = std::move(*api), receiver = std::move(receiver), snapshot, interval_ms]() mutable {
      tavik_foundation::set_current_thread_name("Display Driver Polling Thread");
      run_poll_loop(std::move(api), std::move(receiver), std::move(snapshot), interval_ms);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started; the result is the same as for a failed connection, but nothing
    // is logged.
    return DriverApiHandle(std::move(sender), std::move(snapshot), false);
  }
  return DriverApiHandle(std::move(sender), std::move(snapshot), true);
}

// A plain move would leave `other.stop_` engaged, and its destructor could then stop the thread
// the new handle relies on. The snapshot pointer is copied, so `settings()` still works on the old
// handle.
DriverApiHandle::DriverApiHandle(DriverApiHandle&& other) noexcept
    : stop_(std::exchange(other.stop_, std::nullopt)), snapshot_(other.snapshot_), has_thread_(other.has_thread_) {}

DriverApiHandle::~DriverApiHandle() {
  // The send result is ignored, because the receiver may already be gone, as it is when no thread
  // was started.
  if (stop_) (void)stop_->send(std::monostate{});
}

}  // namespace orsane_auxiliary_driver_api
