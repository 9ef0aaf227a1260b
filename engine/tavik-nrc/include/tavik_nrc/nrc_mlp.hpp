#pragma once
// Whether a device can run a configuration's network path, asked before a
// cache is built from it (a cooperative path the device lacks is refused
// with a message naming the configuration and the path) and by the controls
// that offer the paths.
//
// Pure functions of their arguments; safe from any thread.

#include <expected>
#include <string>
#include <string_view>

#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"

namespace tavik_nrc::nrc_mlp {

// Whether `mode` has what it needs in `desc` (cooperative-vector pipelines, a
// cooperative-matrix variant) and the device can run it; the scalar path
// always runs.
bool is_supported(const tavik_nrc_config::NrcMlpDesc& desc, tavik_nrc_config::MlpExecutionMode mode,
                  const tavik_render_backend_api::DeviceCapabilities& capabilities);

// "Sequential" or the execution mode's display name.
std::string_view path_name(const tavik_nrc_config::NrcMlpDesc& desc);

}  // namespace tavik_nrc::nrc_mlp

namespace tavik_nrc {

// The refusal a cache's creation returns when the device cannot run the
// configuration's path.
std::expected<void, std::string> check_device_support(const tavik_nrc_config::NrcConfig& config,
                                                      const tavik_render_backend_api::DeviceCapabilities& capabilities);

}  // namespace tavik_nrc
