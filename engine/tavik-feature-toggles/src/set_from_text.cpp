#include "tavik_feature_toggles/set_from_text.hpp"

#include <fmt/format.h>

#include "json_text.hpp"

namespace tavik_feature_toggles {
namespace {

ChainedError feature_toggle_not_found(std::string_view id) {
  return ChainedError(fmt::format("Could not find feature toggle `{}`", id));
}

ChainedError feature_toggle_parse_failed(const FeatureToggleError& error, std::string_view id, std::string_view text) {
  return ChainedError(fmt::format("Could not parse feature toggle `{}` with value `{}`", id, text), error.chain());
}

}  // namespace

std::expected<void, ChainedError> set_toggle_from_text(std::string_view id, std::string_view text,
                                                       FeatureToggleRegistry& registry) {
  return registry.with_toggle(id, [&](DynFeatureToggle* toggle) -> std::expected<void, ChainedError> {
    if (toggle == nullptr) return std::unexpected(feature_toggle_not_found(id));
    if (toggle->visibility() == Visibility::LocalOnly) {
      return std::unexpected(ChainedError(fmt::format("Feature toggle `{}` can only be set in dev.yaml", id)));
    }
    auto set = toggle->set_from_yaml(text);
    if (!set) return std::unexpected(feature_toggle_parse_failed(set.error(), id, text));
    return {};
  });
}

std::string toggle_text_from_json(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // A JSON string literal is also a valid YAML double-quoted scalar: same
  // escapes, and quoting keeps the reader from resolving it as null, a number
  // or a collection.
  return detail::compact_json(value);
}

std::expected<void, ChainedError> set_toggle_from_request_body(std::string_view id, std::string_view body,
                                                               FeatureToggleRegistry& registry) {
  auto request = detail::read_json_value(body);
  if (!request || !request->is_object() || !request->contains("value")) {
    std::string reason = request ? "no `value` member" : request.error();
    return std::unexpected(
        ChainedError("Request body must be a JSON object with a `value` member", ChainedError(std::move(reason))));
  }
  return set_toggle_from_text(id, toggle_text_from_json(request->at("value")), registry);
}

}  // namespace tavik_feature_toggles
