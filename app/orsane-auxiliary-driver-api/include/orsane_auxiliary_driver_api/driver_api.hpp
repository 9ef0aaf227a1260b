#pragma once
// The display-driver interface: reads the graphics-driver settings that change
// what a benchmark measures (forced vertical sync, a frame-rate limit, texture
// LOD bias, transparency supersampling, DLSS overrides) through the vendor's
// own driver library, on a "Display Driver Polling Thread" that refreshes a
// shared snapshot once per interval. The application connects once at
// start-up and copies the snapshot when it needs it.
//
// Thread safety: `DriverApiHandle::settings` may be called from any thread;
// a `DriverApi` implementation is used by the polling thread only.

#include <orsane_hardware_metrics/amd/adlx.hpp>

#include <tavik_foundation/channel.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orsane_auxiliary_driver_api {

using orsane_hardware_metrics::AdlxHelper;
using tavik_render_backend_api::Device;
using tavik_render_backend_api::DriverInfo;

inline constexpr std::string_view kLogTarget = "orsane::auxiliary_driver_api";

class DriverApiError {
 public:
  enum class Kind { NoApiAvailable, NoGpuFound, ErrorUnknown, UnsupportedFunction, Other };
  DriverApiError(Kind kind) : kind_(kind) {}  // implicit: the data-less variants convert
  static DriverApiError other(std::string message) {
    DriverApiError error(Kind::Other);
    error.message_ = std::move(message);
    return error;
  }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The variant name; `Other` with its message and causes in parentheses.
  std::string debug() const;
  friend bool operator==(const DriverApiError&, const DriverApiError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

enum class DlssPreset : std::uint8_t { A, B, C, D, E, F, G, H, I, J, K, L, M, N, O };
enum class DlssQualityMode : std::uint8_t { UltraPerformance, Performance, Balanced, Quality, Dlaa, Custom };
std::string_view dlss_preset_name(DlssPreset preset);
std::string_view dlss_quality_mode_name(DlssQualityMode mode);

template <class T>
using DriverResult = std::expected<T, DriverApiError>;

struct FrameRateLimit {
  bool enabled = false;
  std::int32_t limit = 0;
  friend bool operator==(const FrameRateLimit&, const FrameRateLimit&) = default;
};

class DriverApi {
 public:
  virtual ~DriverApi() = default;
  virtual DriverResult<bool> vertical_sync() = 0;
  virtual DriverResult<FrameRateLimit> frame_rate_limit() = 0;
  virtual DriverResult<std::int32_t> lod_bias() = 0;
  virtual DriverResult<bool> transparency_supersampling() = 0;
  virtual DriverResult<std::optional<DlssPreset>> dlss_preset_override() = 0;
  virtual DriverResult<std::optional<DlssQualityMode>> dlss_quality_override() = 0;

  // The implementation for the adapter's vendor.
  static DriverResult<std::unique_ptr<DriverApi>> for_vendor(const DriverInfo& driver_info,
                                                             std::shared_ptr<AdlxHelper> adlx_helper);
};

struct DriverSettings {
  bool frame_rate_limit_enabled = false;
  std::int32_t frame_rate_limit = 0;
  std::int32_t lod_bias = 0;
  bool vertical_sync = false;
  bool transparency_supersampling = false;
  std::optional<DlssQualityMode> dlss_quality_override = std::nullopt;
  std::optional<DlssPreset> dlss_preset_override = std::nullopt;
  friend bool operator==(const DriverSettings&, const DriverSettings&) = default;
};

// One polling cycle's reading: every operation in slot order, a failed one replaced by its default
// (absent frame-rate limit, 0, false, no override).
DriverSettings read_settings(DriverApi& api);

// The snapshot shared by the polling thread and the handle.
class SettingsSnapshot {
 public:
  void store(const DriverSettings& settings);
  std::optional<DriverSettings> copy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<DriverSettings> settings_;
};

// The body of the "Display Driver Polling Thread": until a stop message arrives
// or every sender of `stop` is gone, reads all settings, stores them in the
// snapshot, then waits `interval_ms` (a stop ends the wait at once). Logs
// nothing; the thread's shares of `api` and `snapshot` are released on return.
void run_poll_loop(std::unique_ptr<DriverApi> api, tavik_foundation::Receiver<std::monostate> stop,
                   std::shared_ptr<SettingsSnapshot> snapshot, std::uint64_t interval_ms);

class DriverApiHandle {
 public:
  // Connects for the render device; failures are logged at info level and give a handle without a thread.
  static DriverApiHandle connect(std::uint64_t interval_ms, const Device& device, std::shared_ptr<AdlxHelper> helper);
  static DriverApiHandle connect(std::uint64_t interval_ms, DriverResult<std::unique_ptr<DriverApi>> api);

  DriverApiHandle(DriverApiHandle&& other) noexcept;
  DriverApiHandle& operator=(DriverApiHandle&&) = delete;
  // Tells the thread to stop at its next cycle; it is not joined.
  ~DriverApiHandle();

  std::optional<DriverSettings> settings() const { return snapshot_->copy(); }
  bool has_thread() const { return has_thread_; }

 private:
  DriverApiHandle(tavik_foundation::Sender<std::monostate> stop, std::shared_ptr<SettingsSnapshot> snapshot,
                  bool thread)
      : stop_(std::move(stop)), snapshot_(std::move(snapshot)), has_thread_(thread) {}
  std::optional<tavik_foundation::Sender<std::monostate>> stop_;
  std::shared_ptr<SettingsSnapshot> snapshot_;
  bool has_thread_ = false;
};

}  // namespace orsane_auxiliary_driver_api
