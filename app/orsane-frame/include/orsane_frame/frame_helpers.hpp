#pragma once
// Small steps the frame function delegates: the adapter choice, the check of
// a model spawned by name, and the name of a captured frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tavik_render_backend_api/device_capabilities.hpp>

namespace orsane_frame {

// The position in the device's adapter list of the adapter to use: the first
// one, or with `capability_check` the first that has ray-tracing pipelines or
// inline ray tracing; none when no adapter qualifies.
std::optional<std::size_t> choose_adapter(std::span<const tavik_render_backend_api::DeviceCapabilities> adapters,
                                          bool capability_check);

struct SpawnedModel {
  std::uint64_t handle = 0;  // 0: the name was not found
  std::uint32_t index = 0;
  friend bool operator==(const SpawnedModel&, const SpawnedModel&) = default;
};

// The spawned model, or the error "Failed model loading <name>" for a zero handle.
std::expected<SpawnedModel, std::string> check_spawned_model(SpawnedModel spawned, std::string_view model_name);

// "<recorder>-LMT-<look transform>-<colour space>" with a look transform
// ("Arri", "Red" or "Sony"), else "<recorder>-<colour space>".
std::string capture_name(std::string_view recorder_name, std::optional<std::string_view> look_transform,
                         std::string_view color_space);

}  // namespace orsane_frame
