/*
 * Reads and writes feature toggles of the global registry by id, with JSON as the common value
 * form; an id that is not registered reads as off and cannot be written.
 */
#include "toggles.hpp"

#include <nlohmann/json.hpp>
#include <tavik_feature_toggles/registry.hpp>
#include <tavik_foundation/log.hpp>

#include "log_target.hpp"

namespace orsane_result_files {

bool bool_toggle_on(std::string_view id) {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        if (toggle == nullptr) return false;
        const auto value = toggle->current_json();
        // The type test comes first because `get<bool>` throws on a value that is not a boolean.
        return value.is_boolean() && value.get<bool>();
      });
}

bool set_toggle(std::string_view id, const tavik_feature_toggles::Json& value) {
  auto* toggle = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [](tavik_feature_toggles::DynFeatureToggle* found) { return found; });
  if (toggle == nullptr) {
    TAVIK_WARN(kLogTarget, "Feature toggle `{}` is not registered; {} was not applied", id, value.dump());
    return false;
  }
  // A refused value is logged and reported as false, not thrown.
  if (auto stored = toggle->set_from_json(value); !stored) {
    TAVIK_WARN(kLogTarget, "Feature toggle `{}` refused {}: {} -> {}", id, value.dump(), stored.error().message(),
               stored.error().reader_error());
    return false;
  }
  return true;
}

}  // namespace orsane_result_files
