/*
 * Gives the polling code a `DriverApi` for one AMD GPU, in which only vertical sync and the
 * frame-rate limit can yield a value. The other operations return an error directly, which
 * `read_settings` replaces with defaults. Objects come from `create`, since the constructor is
 * private.
 */
#pragma once
// The AMD display-driver settings: ADLX's wait-for-vertical-refresh, Chill and
// frame-rate target control of the matched GPU, read on every poll.

#include <orsane_auxiliary_driver_api/driver_api.hpp>

namespace orsane_auxiliary_driver_api::amd {

namespace adlx = orsane_hardware_metrics::amd::adlx;

class AmdDriverApi final : public DriverApi {
 public:
  static DriverResult<std::unique_ptr<AmdDriverApi>> create(std::shared_ptr<AdlxHelper> helper,
                                                            const DriverInfo& driver_info);

  DriverResult<bool> vertical_sync() override;
  DriverResult<FrameRateLimit> frame_rate_limit() override;
  DriverResult<std::int32_t> lod_bias() override { return std::unexpected(DriverApiError::Kind::NoApiAvailable); }
  DriverResult<bool> transparency_supersampling() override {
    return std::unexpected(DriverApiError::Kind::NoApiAvailable);
  }
  DriverResult<std::optional<DlssPreset>> dlss_preset_override() override {
    return std::unexpected(DriverApiError::Kind::NoApiAvailable);
  }
  DriverResult<std::optional<DlssQualityMode>> dlss_quality_override() override {
    return std::unexpected(DriverApiError::Kind::NoApiAvailable);
  }

 private:
  AmdDriverApi(std::shared_ptr<AdlxHelper> helper, std::shared_ptr<adlx::Gpu> gpu)
      : helper_(std::move(helper)), gpu_(std::move(gpu)) {}
  // Declared before `gpu_`, so on destruction the GPU interface is dropped first and this share of
  // the helper last.
  std::shared_ptr<AdlxHelper> helper_;
  std::shared_ptr<adlx::Gpu> gpu_;
};

}  // namespace orsane_auxiliary_driver_api::amd
