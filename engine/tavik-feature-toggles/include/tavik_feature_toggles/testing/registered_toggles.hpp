#pragma once
// For tests of libraries that declare toggles: checks a table of expected
// toggles against the process-wide registry (present, with this type name and
// this retail value), so each declaring library tests its whole table in one
// statement: `EXPECT_EQ(registration_mismatches(kExpected), "");`.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "tavik_feature_toggles/registry.hpp"

namespace tavik_feature_toggles::testing {

struct ExpectedToggle {
  std::string_view id;
  std::string_view type_name;
  std::string_view retail_json;  // JSON text of the retail value
};

// Numbers compare equal when they are equal as doubles or as single-precision
// floats, so a table may write an f32 retail value as its short decimal (0.8627)
// rather than its widened double (0.8626999855041504).
inline bool same_json_value(const Json& actual, const Json& expected) {
  if (actual.is_number() && expected.is_number()) {
    if (actual.is_number_float() || expected.is_number_float()) {
      const double a = actual.get<double>();
      const double b = expected.get<double>();
      return a == b || static_cast<float>(a) == static_cast<float>(b);
    }
    return actual == expected;
  }
  if (actual.type() != expected.type() || actual.size() != expected.size()) return false;
  if (actual.is_array()) {
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (!same_json_value(actual[i], expected[i])) return false;
    }
    return true;
  }
  if (actual.is_object()) {
    for (auto member = actual.begin(), other = expected.begin(); member != actual.end(); ++member, ++other) {
      if (member.key() != other.key() || !same_json_value(member.value(), other.value())) return false;
    }
    return true;
  }
  return actual == expected;
}

// One line per expected toggle that is missing or differs; empty when all match.
inline std::string registration_mismatches(std::span<const ExpectedToggle> expected,
                                           const FeatureToggleRegistry& registry = global_feature_toggle_registry()) {
  std::string mismatches;
  for (const ExpectedToggle& row : expected) {
    const Json retail = Json::parse(row.retail_json, nullptr, /*allow_exceptions=*/false);
    if (retail.is_discarded()) {
      mismatches += fmt::format("{}: the expected retail value is not JSON\n", row.id);
      continue;
    }
    registry.with_toggle(row.id, [&](const DynFeatureToggle* toggle) {
      if (toggle == nullptr) {
        mismatches += fmt::format("{}: not registered\n", row.id);
      } else if (toggle->type_name() != row.type_name || !same_json_value(toggle->retail_json(), retail)) {
        mismatches += fmt::format("{}: registered as {} {}, expected {} {}\n", row.id, toggle->type_name(),
                                  toggle->retail_json().dump(), row.type_name, retail.dump());
      }
    });
  }
  return mismatches;
}

}  // namespace tavik_feature_toggles::testing
