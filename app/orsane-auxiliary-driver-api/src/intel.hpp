#pragma once
// The Intel display-driver settings: IGCL's gaming flip mode of the rendering
// adapter, read on every poll, tells whether the driver forces vertical sync.
// The other settings are not available through IGCL.

#include <orsane_auxiliary_driver_api/driver_api.hpp>
#include <orsane_hardware_metrics/intel/igcl.hpp>

#include <functional>

namespace orsane_auxiliary_driver_api::intel {

namespace igcl = orsane_hardware_metrics::intel::igcl;

// Flip-mode flags to "vertical sync forced": exactly one of bits 0..5 must be set.
DriverResult<bool> vertical_sync_of(std::uint32_t flip_mode_flags);

class IntelDriverApi final : public DriverApi {
 public:
  static DriverResult<std::unique_ptr<IntelDriverApi>> create(
      const DriverInfo& driver_info,
      const std::function<std::expected<std::shared_ptr<igcl::Library>, igcl::IgclError>()>& load);

  DriverResult<bool> vertical_sync() override;
  DriverResult<FrameRateLimit> frame_rate_limit() override {
    return std::unexpected(DriverApiError::Kind::UnsupportedFunction);
  }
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
  explicit IntelDriverApi(igcl::Device device) : device_(std::move(device)) {}
  igcl::Device device_;
};

}  // namespace orsane_auxiliary_driver_api::intel
