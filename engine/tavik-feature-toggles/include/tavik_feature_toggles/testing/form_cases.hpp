#pragma once
// For tests of libraries that declare toggle value types: a table of inputs
// given to a toggle through `set_from_json` or `set_from_yaml`, each either
// accepted (with the JSON the toggle then writes) or refused (with a part of
// the reader's error, the value left as it was). A library tests its forms in
// one statement: `EXPECT_EQ(form_case_mismatches(cases), "");`.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>

#include "tavik_feature_toggles/dyn_feature_toggle.hpp"

namespace tavik_feature_toggles::testing {

enum class FormSource { Json, Yaml };

struct FormCase {
  const char* label;
  DynFeatureToggle* toggle;
  FormSource source;
  std::string input;
  std::optional<std::string> written;  // compact JSON after an accepted set; nullopt: refused
  std::string error = {};              // part of the reader's error, for refusals
};

// One line per row that behaved otherwise; empty when every row held.
inline std::string form_case_mismatches(std::span<const FormCase> cases) {
  std::string mismatches;
  for (const FormCase& row : cases) {
    const Json before = row.toggle->current_json();
    std::expected<void, FeatureToggleError> result;
    if (row.source == FormSource::Json) {
      const Json input = Json::parse(row.input, nullptr, false);
      if (input.is_discarded()) {
        mismatches += fmt::format("{}: the input is not JSON\n", row.label);
        continue;
      }
      result = row.toggle->set_from_json(input);
    } else {
      result = row.toggle->set_from_yaml(row.input);
    }
    const std::string after = row.toggle->current_json().dump();
    if (row.written) {
      if (!result) {
        mismatches +=
            fmt::format("{}: refused ({}), expected {}\n", row.label, result.error().reader_error(), *row.written);
      } else if (after != *row.written) {
        mismatches += fmt::format("{}: wrote {}, expected {}\n", row.label, after, *row.written);
      }
      continue;
    }
    const auto kind =
        row.source == FormSource::Json ? FeatureToggleError::Kind::JsonError : FeatureToggleError::Kind::YamlError;
    if (result) {
      mismatches += fmt::format("{}: accepted as {}, expected a refusal\n", row.label, after);
    } else if (result.error().kind() != kind || result.error().reader_error().find(row.error) == std::string::npos) {
      mismatches +=
          fmt::format("{}: refused with `{}`, expected `{}`\n", row.label, result.error().reader_error(), row.error);
    } else if (row.toggle->current_json() != before) {
      mismatches += fmt::format("{}: refused but the value changed to {}\n", row.label, after);
    }
  }
  return mismatches;
}

}  // namespace tavik_feature_toggles::testing
