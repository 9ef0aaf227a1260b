#include "tavik_feature_toggles/listing.hpp"

#include <array>
#include <map>
#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "tavik_feature_toggles/value_forms.hpp"

namespace tavik_feature_toggles {
namespace {

// Value types the inspection tool edits as plain values.
bool is_plain_type(std::string_view type_name) {
  static const std::array<std::string, 11> kPlainTypes = {"f32",
                                                          "f64",
                                                          "u32",
                                                          "u64",
                                                          "i32",
                                                          "i64",
                                                          "bool",
                                                          "usize",
                                                          "isize",
                                                          ToggleValue<std::string>::type_name(),
                                                          ToggleValue<std::optional<bool>>::type_name()};
  for (const std::string& plain : kPlainTypes) {
    if (plain == type_name) return true;
  }
  return false;
}

// The string choices of an enumeration's schema: its "enum" strings, or the
// "const" strings of its "oneOf" alternatives.
std::optional<std::vector<std::string>> enum_options(const Json& schema) {
  std::vector<std::string> options;
  if (const auto names = schema.find("enum"); names != schema.end() && names->is_array()) {
    for (const Json& name : *names) {
      if (!name.is_string()) return std::nullopt;
      options.push_back(name.get<std::string>());
    }
    return options;
  }
  if (const auto alternatives = schema.find("oneOf"); alternatives != schema.end() && alternatives->is_array()) {
    for (const Json& alternative : *alternatives) {
      if (!alternative.is_object()) return std::nullopt;
      const auto constant = alternative.find("const");
      if (constant == alternative.end() || !constant->is_string()) return std::nullopt;
      options.push_back(constant->get<std::string>());
    }
    return options;
  }
  return std::nullopt;
}

Json shown_value(const DynFeatureToggle& toggle) {
  if (toggle.visibility() == Visibility::Secret) return Json(std::string(detail::kRedacted));
  return toggle.current_json();
}

}  // namespace

Json FeatureValue::to_json() const {
  Json json{{"identifier", identifier}, {"name", name}, {"description", description}, {"ty", ty}, {"value", value}};
  if (!options.empty()) json["options"] = options;
  return json;
}

std::optional<FeatureValue> describe_feature_toggle(const DynFeatureToggle& toggle) {
  FeatureValue described;
  if (is_plain_type(toggle.type_name())) {
    described.ty = std::string(toggle.type_name());
  } else {
    auto options = enum_options(toggle.json_schema());
    if (!options) return std::nullopt;
    described.ty = "enum";
    described.options = std::move(*options);
  }
  described.identifier = std::string(toggle.id());
  described.name = described.identifier;
  described.description =
      "(retail: " + xxh64_hex(toggle.id(), kRetailLabelSeed) + ") " + std::string(toggle.description());
  described.value = shown_value(toggle);
  return described;
}

std::vector<FeatureValue> feature_value_list(const FeatureToggleRegistry& registry) {
  std::vector<FeatureValue> list;
  registry.for_each([&](const DynFeatureToggle& toggle) {
    if (auto described = describe_feature_toggle(toggle)) list.push_back(std::move(*described));
  });
  return list;
}

std::string feature_value_list_json(const FeatureToggleRegistry& registry) {
  Json array = Json::array();
  for (const FeatureValue& value : feature_value_list(registry)) array.push_back(value.to_json());
  return detail::compact_json(array);
}

std::string list_feature_toggles(const FeatureToggleRegistry& registry) {
  // Gathered under the lock, written after it; the registry's order is already byte order.
  Json values = Json::object();
  registry.for_each([&](const DynFeatureToggle& toggle) { values[std::string(toggle.id())] = shown_value(toggle); });
  return detail::compact_json(values);
}

}  // namespace tavik_feature_toggles
