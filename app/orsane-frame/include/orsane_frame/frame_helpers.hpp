#pragma once
// Small steps the frame function delegates: the adapter choice and the check
// of a model spawned by name.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tavik_render_backend_api/device_capabilities.hpp>

namespace orsane_frame {

// The position in the device's adapter list of the adapter to use: among all
// adapters, or with `capability_check` among those with ray-tracing pipelines
// or inline ray tracing, the one with the most dedicated video memory (the
// later one on a tie); none when no adapter qualifies.
std::optional<std::size_t> choose_adapter(std::span<const tavik_render_backend_api::DeviceCapabilities> adapters,
                                          bool capability_check);

// The model spawned by name, or the error "Failed model loading <name>" when
// the name was not found.
template <typename Model>
std::expected<Model, std::string> check_spawned_model(const std::optional<Model>& spawned,
                                                      std::string_view model_name) {
  if (!spawned) return std::unexpected("Failed model loading " + std::string(model_name));
  return *spawned;
}

}  // namespace orsane_frame
