#pragma once
// Whether a device can run a configuration's network path, asked before a
// cache is built from it (a cooperative path the device lacks is refused
// with a message naming the configuration and the path) and by the controls
// that offer the paths.
//
// Pure functions of their arguments; safe from any thread.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_nn/layer.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"

namespace tavik_nrc::nrc_mlp {

// Whether `mode` has what it needs in `desc` (cooperative-vector pipelines, a
// cooperative-matrix variant) and the device can run it; the scalar path
// always runs.
bool is_supported(const tavik_nrc_config::NrcMlpDesc& desc, tavik_nrc_config::MlpExecutionMode mode,
                  const tavik_render_backend_api::DeviceCapabilities& capabilities);

// "Sequential" or the execution mode's display name.
std::string_view path_name(const tavik_nrc_config::NrcMlpDesc& desc);

// The network's layers: the sequential chain (linear layers without bias and
// the hidden activation between them, `Exp` last for an exponential output)
// or one fused MLP on the description's path. Stops with "The device cannot
// run the NRC MLP on <path>." when the path is missing its pipelines or the
// device cannot run it.
std::vector<std::unique_ptr<tavik_nn::NnLayer>> build(const tavik_nrc_config::NrcMlpDesc& desc,
                                                      std::uint32_t input_width, std::uint32_t output_width,
                                                      tavik_render_backend_api::Device& device);

}  // namespace tavik_nrc::nrc_mlp

namespace tavik_nrc {

// The refusal a cache's creation returns when the device cannot run the
// configuration's path.
std::expected<void, std::string> check_device_support(const tavik_nrc_config::NrcConfig& config,
                                                      const tavik_render_backend_api::DeviceCapabilities& capabilities);

}  // namespace tavik_nrc
