#pragma once
// Reads and writes feature toggles that other components declare, by their
// identifier through the global registry, so that this library needs none of
// those components.

#include <string_view>

#include <tavik_feature_toggles/dyn_feature_toggle.hpp>

namespace orsane_result_files {

// The toggle's boolean value; false when no such toggle is registered or it
// does not hold a boolean.
bool bool_toggle_on(std::string_view id);

// Stores `value` through the toggle's setter; false (with a warning logged)
// when the toggle is not registered or refuses the value.
bool set_toggle(std::string_view id, const tavik_feature_toggles::Json& value);

}  // namespace orsane_result_files
