// The inspection server hands request bodies straight to the toggles: every
// value form must refuse what it cannot read, never crash or panic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/set_from_text.hpp"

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 5> kIds = {"f000000000000001", "f000000000000002",
                                                           "f000000000000003", "f000000000000004",
                                                           "f000000000000005"};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const std::string_view id : kIds) {
    (void)tavik_feature_toggles::set_toggle_from_request_body(id, body);
    (void)tavik_feature_toggles::set_toggle_from_text(id, body);
  }
  return 0;
}
