#pragma once
// GPU shader logging settings: which kinds of messages shaders may write to the
// GPU log buffer, held by the toggle `kShaderLogging` (84de22404eeedd51) that
// both back ends read when they create a device. The record is a plain value;
// the toggle guards its own copy.

#include <string_view>
#include <tuple>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/record_form.hpp"

namespace tavik_render_backend_api::shader_logging {

struct GpuLogInfo {
  bool enable_timestamps = true;
  bool shader_warnings = false;
  bool shader_asserts = false;
  bool shader_prints = false;
  bool bounds_checks = false;
  bool gpu_resource_validation = false;

  bool operator==(const GpuLogInfo&) const = default;
};

}  // namespace tavik_render_backend_api::shader_logging

// A mapping of the six kebab-case members. When read, a missing member takes
// its default (not its previous value), unknown members are skipped, and a
// repeated member or a non-boolean value refuses the whole value.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_backend_api::shader_logging::GpuLogInfo>
    : tavik_feature_toggles::RecordForm<tavik_render_backend_api::shader_logging::GpuLogInfo> {
  using GpuLogInfo = tavik_render_backend_api::shader_logging::GpuLogInfo;
  static constexpr std::string_view kTypeName = "tavik_render_backend_api::shader_logging::GpuLogInfo";
  static constexpr auto kFields = std::make_tuple(
      field("enable-timestamps", &GpuLogInfo::enable_timestamps),
      field("shader-warnings", &GpuLogInfo::shader_warnings), field("shader-asserts", &GpuLogInfo::shader_asserts),
      field("shader-prints", &GpuLogInfo::shader_prints), field("bounds-checks", &GpuLogInfo::bounds_checks),
      field("gpu-resource-validation", &GpuLogInfo::gpu_resource_validation));
};

namespace tavik_render_backend_api::shader_logging {

extern constinit const tavik_feature_toggles::FeatureToggle<GpuLogInfo> kShaderLogging;

}  // namespace tavik_render_backend_api::shader_logging
