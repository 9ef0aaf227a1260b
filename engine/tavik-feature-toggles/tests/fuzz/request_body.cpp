// The inspection server hands request bodies straight to the toggles: every
// value form must refuse what it cannot read, never crash or panic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/set_from_text.hpp"
#include "tavik_foundation/panic.hpp"

namespace fuzz_toggles {
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kBool;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kU32;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kF32;
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::string>> kText;
extern constinit const tavik_feature_toggles::FeatureToggle<std::array<float, 3>> kColour;

TAVIK_FEATURE_TOGGLE(kBool, "f000000000000001", false);
TAVIK_FEATURE_TOGGLE(kU32, "f000000000000002", 16u);
TAVIK_FEATURE_TOGGLE(kF32, "f000000000000003", 0.5f);
TAVIK_FEATURE_TOGGLE(kText, "f000000000000004");
TAVIK_FEATURE_TOGGLE(kColour, "f000000000000005", 0.1f, 0.2f, 0.3f);
}  // namespace fuzz_toggles

namespace {

bool holds_null(const tavik_feature_toggles::Json& json) {
  if (json.is_null()) return true;
  if (!json.is_structured()) return false;  // iterating a primitive yields the primitive itself
  for (const auto& item : json) {
    if (holds_null(item)) return true;
  }
  return false;
}

// A value a toggle accepted must come back unchanged through its own JSON form
// (non-finite floats excepted: their JSON form is null by design).
void check_value_round_trips(std::string_view id) {
  tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [](tavik_feature_toggles::DynFeatureToggle* toggle) {
        const auto value = toggle->current_json();
        const bool absent_optional = value.is_null() && toggle->type_name().starts_with("std::optional<");
        if (holds_null(value) && !absent_optional) return;
        TAVIK_ASSERT(toggle->set_from_json(value).has_value(), "toggle {} refuses its own JSON form {}", toggle->id(),
                     value.dump());
        TAVIK_ASSERT_EQ(toggle->current_json().dump(), value.dump());
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 5> kIds = {"f000000000000001", "f000000000000002", "f000000000000003",
                                                           "f000000000000004", "f000000000000005"};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const std::string_view id : kIds) {
    if (tavik_feature_toggles::set_toggle_from_request_body(id, body)) check_value_round_trips(id);
    if (tavik_feature_toggles::set_toggle_from_text(id, body)) check_value_round_trips(id);
  }
  return 0;
}
