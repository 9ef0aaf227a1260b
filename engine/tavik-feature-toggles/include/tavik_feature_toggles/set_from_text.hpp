#pragma once
// Setting one registered toggle from a text, as the inspection server does:
// the text is read by the toggle's own value form as one small YAML document,
// so one entry point serves every value type. Failures are error chains that
// name the identifier and the text, with the toggle's `FeatureToggleError`
// (and the reader's message) as causes.
//
// Thread safety: holds the registry lock from the lookup until the set has
// finished (then the toggle's own lock inside it).

#include <expected>
#include <string>
#include <string_view>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/chained_error.hpp"

namespace tavik_feature_toggles {

// "Could not find feature toggle `<id>`", or "Could not parse feature toggle
// `<id>` with value `<text>`" caused by "Can't parse Yaml" caused by the reader.
// A local-only toggle is refused with "Feature toggle `<id>` can only be set in
// dev.yaml".
std::expected<void, ChainedError> set_toggle_from_text(
    std::string_view id, std::string_view text, FeatureToggleRegistry& registry = global_feature_toggle_registry());

// The text handed to `set_toggle_from_text` for a JSON value received by the
// inspection server: booleans and numbers as written in JSON; a string as a
// double-quoted YAML scalar, so that "null", "~", "" or "[x" stay strings;
// null, arrays and objects as compact JSON (YAML flow collections).
std::string toggle_text_from_json(const Json& value);

// The inspection server's feature request: `body` is a JSON object whose
// "value" member is the new value. A body that is not such an object is refused
// with "Request body must be a JSON object with a `value` member".
std::expected<void, ChainedError> set_toggle_from_request_body(
    std::string_view id, std::string_view body, FeatureToggleRegistry& registry = global_feature_toggle_registry());

}  // namespace tavik_feature_toggles
