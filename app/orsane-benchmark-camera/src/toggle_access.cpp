/*
 * Reads and writes feature toggles by identifier through the global registry. Each function passes
 * the registry a callback that does its work on the toggle while the registry holds the lookup,
 * and the callback handles a null toggle itself.
 */
#include "toggle_access.hpp"

#include "tavik_feature_toggles/development_feature_toggle.hpp"

#include <nlohmann/json.hpp>

namespace orsane_benchmark_camera::detail {

std::optional<Json> toggle_json(std::string_view id) {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) -> std::optional<Json> {
        if (toggle == nullptr) return std::nullopt;
        return toggle->current_json();
      });
}

bool set_toggle_json(std::string_view id, const Json& value) {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
        // The null test comes first, so an unknown identifier gives false without a write.
        return toggle != nullptr && toggle->set_from_json(value).has_value();
      });
}

float timeline_speed() {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      kTimelineSpeedToggle, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        // Read typed: the JSON form has no NaN or infinity.
        const auto* speed = dynamic_cast<const tavik_feature_toggles::DevelopmentFeatureToggle<float>*>(toggle);
        // The cast gives null both for an absent toggle and for one that does not hold a float,
        // and both fall back to normal speed.
        return speed != nullptr ? speed->get() : 1.0F;
      });
}

}  // namespace orsane_benchmark_camera::detail
