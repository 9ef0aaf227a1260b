/*
 * Answers the driver interface for Intel through IGCL and for AMD through ADLX. Each create
 * function first matches the described GPU against those the vendor library lists and builds an
 * object only on a match, so later queries can rely on the stored device. Those queries ask the
 * library again on every call and keep no result.
 */
#include <bit>
#include <climits>

#include "amd.hpp"
#include "intel.hpp"

namespace orsane_auxiliary_driver_api {

namespace intel {

// Accepts exactly one set bit among bits 0 to 5. So 4 and 32 give true, 1 gives false, while 0 (no
// bit), 6 (two bits) and 64 (too high) are errors.
DriverResult<bool> vertical_sync_of(std::uint32_t flags) {
  if (std::popcount(flags) != 1 || flags > (1u << 5)) return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  // Vertical sync on (bit 2) and capped frame rate (bit 5) both hold frames for the display.
  return flags == (1u << 2) || flags == (1u << 5);
}

DriverResult<std::unique_ptr<IntelDriverApi>> IntelDriverApi::create(
    const DriverInfo& driver_info,
    const std::function<std::expected<std::shared_ptr<igcl::Library>, igcl::IgclError>()>& load) {
  // Without a LUID the adapter cannot be told apart from others.
  if (!driver_info.luid) return std::unexpected(DriverApiError::Kind::NoGpuFound);
  // The library is loaded only after the LUID check, so a description without one costs no load.
  auto library = load();
  if (!library) return std::unexpected(DriverApiError::other("Could not load IGCL -> " + library.error().text()));
  auto devices = igcl::enumerate_devices(*library);
  if (!devices)
    return std::unexpected(DriverApiError::other("Could not query devices from IGCL. -> " + devices.error().text()));
  auto device = igcl::find_device(std::move(*devices), *driver_info.luid);
  if (!device) return std::unexpected(DriverApiError::Kind::NoGpuFound);
  return std::unique_ptr<IntelDriverApi>(new IntelDriverApi(std::move(*device)));
}

DriverResult<bool> IntelDriverApi::vertical_sync() {
  const auto flags = igcl::flip_mode(device_, igcl::CurrentExecutable{});
  if (!flags)
    return std::unexpected(
        DriverApiError::other("Could not query flip mode. -> " + igcl::describe_result(flags.error())));
  return vertical_sync_of(*flags);
}

}  // namespace intel

namespace amd {

DriverResult<std::unique_ptr<AmdDriverApi>> AmdDriverApi::create(std::shared_ptr<AdlxHelper> helper,
                                                                 const DriverInfo& driver_info) {
  std::shared_ptr<adlx::GpuList> gpus;
  // A success code with a null list is also refused, because the list is dereferenced below.
  if (const auto result = helper->system->gpus(&gpus); result != adlx::kOk || !gpus) {
    return std::unexpected(
        DriverApiError::other("Failed to retrieve a list of GPUs -> " + adlx::describe_result(result)));
  }
  auto gpu = adlx::match_gpu(driver_info, helper->full_version, *gpus);
  if (!gpu) return std::unexpected(DriverApiError::Kind::NoGpuFound);
  // helper is moved last, since the matching above still reads its full_version.
  return std::unique_ptr<AmdDriverApi>(new AmdDriverApi(std::move(helper), std::move(gpu)));
}

DriverResult<bool> AmdDriverApi::vertical_sync() {
  const DriverApiError unknown = DriverApiError::Kind::ErrorUnknown;
  std::shared_ptr<adlx::ThreeDSettingsServices> services;
  if (helper_->system->three_d_settings_services(&services) != adlx::kOk || !services) return std::unexpected(unknown);
  std::shared_ptr<adlx::WaitForVerticalRefresh> setting;
  if (services->wait_for_vertical_refresh(gpu_, &setting) != adlx::kOk || !setting) return std::unexpected(unknown);
  bool enabled = false;
  int mode = 0;
  // Both reads must succeed, even when the setting turns out to be disabled; otherwise the answer
  // is an error and not false.
  if (setting->is_enabled(&enabled) != adlx::kOk || setting->mode(&mode) != adlx::kOk) return std::unexpected(unknown);
  // Modes 2 (on unless the application says otherwise) and 3 (always on) force it.
  return enabled && (mode == 2 || mode == 3);
}

DriverResult<FrameRateLimit> AmdDriverApi::frame_rate_limit() {
  std::shared_ptr<adlx::ThreeDSettingsServices> services;
  if (helper_->system->three_d_settings_services(&services) != adlx::kOk || !services) {
    return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  }
  // INT_MAX stands for "no limit known" and lets std::min take the first real one. Chill at 60
  // with a target of 144 gives 60; a target of 90 alone gives 90. An enabled feature whose rate
  // cannot be read leaves the limit as it was.
  FrameRateLimit limit{false, INT_MAX};
  std::shared_ptr<adlx::Chill> chill;
  // Failing to get or query either feature counts as that feature being off; only missing services
  // make the whole query fail.
  if (services->chill(gpu_, &chill) == adlx::kOk && chill) {
    bool enabled = false;
    if (chill->is_enabled(&enabled) == adlx::kOk && enabled) {
      limit.enabled = true;
      if (int fps = 0; chill->max_fps(&fps) == adlx::kOk) limit.limit = fps;
    }
  }
  std::shared_ptr<adlx::FrameRateTargetControl> target;
  if (services->frame_rate_target_control(gpu_, &target) == adlx::kOk && target) {
    bool enabled = false;
    if (target->is_enabled(&enabled) == adlx::kOk && enabled) {
      limit.enabled = true;
      if (int fps = 0; target->fps(&fps) == adlx::kOk) limit.limit = std::min(limit.limit, fps);
    }
  }
  return limit;
}

}  // namespace amd

}  // namespace orsane_auxiliary_driver_api
