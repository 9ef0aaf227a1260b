#include "orsane_frame/frame_helpers.hpp"

#include <fmt/format.h>

namespace orsane_frame {

std::optional<std::size_t> choose_adapter(std::span<const tavik_render_backend_api::DeviceCapabilities> adapters,
                                          bool capability_check) {
  for (std::size_t index = 0; index < adapters.size(); ++index) {
    const auto& capabilities = adapters[index];
    if (!capability_check || capabilities.supports_pipeline_ray_tracing || capabilities.supports_inline_ray_tracing) {
      return index;
    }
  }
  return std::nullopt;
}

std::expected<SpawnedModel, std::string> check_spawned_model(SpawnedModel spawned, std::string_view model_name) {
  if (spawned.handle == 0) return std::unexpected(fmt::format("Failed model loading {}", model_name));
  return spawned;
}

std::string capture_name(std::string_view recorder_name, std::optional<std::string_view> look_transform,
                         std::string_view color_space) {
  if (look_transform) return fmt::format("{}-LMT-{}-{}", recorder_name, *look_transform, color_space);
  return fmt::format("{}-{}", recorder_name, color_space);
}

}  // namespace orsane_frame
