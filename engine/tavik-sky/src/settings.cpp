/*
 * Defines the sky and cloud feature toggles with their defaults, the equality of their values, and
 * their conversion from and to YAML, JSON and JSON schema. Equality matters at run time, because
 * `Sky::update` compares sky modes to decide whether to redraw. The two record types go through
 * `RecordForm` for YAML, while `SkyMode` is read by hand as a tagged choice: a bare name or a
 * mapping with one key. Its JSON and YAML readers share `variant_with_payload`, so both accept the
 * same variants.
 */
#include "tavik_sky/settings.hpp"

#include <algorithm>
#include <cctype>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/yaml_tree.hpp"

namespace tavik_sky {

namespace {

// Exact comparison with no tolerance, so the smallest edit counts as a change. A NaN differs even
// from itself, which makes a mode holding one compare unequal each time.
bool same_float(float a, float b) { return a == b; }

// Two empty options are equal, and an empty one differs from a set one even if the set value is
// the default. `same` is called only when both hold a value.
template <typename T, typename Same>
bool same_option(const std::optional<T>& a, const std::optional<T>& b, Same same) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || same(*a, *b);
}

}  // namespace

bool operator==(const SunFeatureToggleParams& a, const SunFeatureToggleParams& b) {
  return same_float(a.azimuth, b.azimuth) && same_float(a.elevation, b.elevation);
}

bool hdri::operator==(const HdriSettings& a, const HdriSettings& b) {
  return a.name == b.name &&
         same_option(a.direction_offset, b.direction_offset,
                     [](const auto& x, const auto& y) { return same_float(x[0], y[0]) && same_float(x[1], y[1]); }) &&
         same_option(a.intensity_clamp_threshold, b.intensity_clamp_threshold, same_float);
}

bool operator==(const SkyMode& a, const SkyMode& b) {
  // If either side is physically based, they are equal only when both are. Past this line both are
  // HDRI modes, which is what allows the two settings to be dereferenced below.
  if (a.is_physically_based() || b.is_physically_based()) return a.is_physically_based() == b.is_physically_based();
  return *a.hdri_settings() == *b.hdri_settings();
}

// While this is empty, `update_sun` computes the sun from date and place. A set value is in
// degrees.
TAVIK_FEATURE_TOGGLE(kSunDirection, "dbaebbe010def323", std::nullopt);
TAVIK_FEATURE_TOGGLE(kSunIntensity, "fa9f3a30c94e3d08", 10.0f);
// With both options unset, readers fall back to the `_or_default` values of the settings.
TAVIK_FEATURE_TOGGLE(
    kSkyMode, "7418b6648a131bbf",
    SkyMode::hdri({.name = "sky17", .direction_offset = std::nullopt, .intensity_clamp_threshold = std::nullopt}));
TAVIK_FEATURE_TOGGLE(kSunDiskDetection, "089b8de49f16b169", true);
// 512 gives the cubemap pass 64 by 128 groups on each of the six faces.
TAVIK_FEATURE_TOGGLE(kCubemapFaceSize, "a0ec5120f161ad48", 512u);
// Width, then height. 400 by 200 gives the sky-view pass 50 by 25 groups.
TAVIK_FEATURE_TOGGLE(kSkyViewLutSize, "ea2c171b7b006040", std::array<std::uint32_t, 2>{400, 200});

}  // namespace tavik_sky

namespace tavik_clouds {

TAVIK_FEATURE_TOGGLE(kCloudsEnabled, "bee40b1fa3f55b5f", false);
TAVIK_FEATURE_TOGGLE(kCloudsCoverage, "d5320d16522ad20e", 0.25f);

}  // namespace tavik_clouds

namespace tavik_feature_toggles {

namespace {

using tavik_sky::SkyMode;
using tavik_sky::SunFeatureToggleParams;
using tavik_sky::hdri::HdriSettings;

// "~", "null" in any letter case, or nothing: a record given as a plain null
// reads as an empty mapping, so the first required field is reported missing.
bool plain_null(const YamlNode& node) {
  if (node.is_null()) return true;
  // A quoted "null" is ordinary text, so only unquoted scalars may count as null.
  if (!node.is_scalar() || node.quoted) return false;
  std::string lower = node.text;
  // The cast to unsigned char is needed because `tolower` is undefined for negative char values.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.empty() || lower == "~" || lower == "null";
}

// YAML offers records no sequence form.
template <typename R>
FormResult<R> record_from_yaml(const YamlNode& node) {
  // For `HdriSettings` this turns `hdri: ~` into an error about the missing `name` instead of one
  // about a wrong type.
  if (plain_null(node)) {
    YamlNode empty;
    empty.kind = YamlNode::Kind::Mapping;
    return RecordForm<R>::from_yaml(empty);
  }
  if (!node.is_mapping()) return std::unexpected(invalid_type(node, "mapping start"));
  return RecordForm<R>::from_yaml(node);
}

Json float_schema() { return Json{{"type", "number"}, {"format", "float"}}; }

// Widens the type of a schema to admit null: "number" becomes ["number", "null"], and the other
// keywords stay. The schema passed in must already have a "type" holding a single name.
Json nullable(Json schema) {
  Json type = Json::array({schema["type"], "null"});
  schema["type"] = std::move(type);
  return schema;
}

Json sun_schema() {
  return Json{{"type", "object"},
              {"properties", {{"azimuth", float_schema()}, {"elevation", float_schema()}}},
              {"required", {"azimuth", "elevation"}}};
}

// Only `name` is required. The two options may be left out or given as null.
Json hdri_schema() {
  Json offset{{"type", "array"}, {"items", float_schema()}, {"minItems", 2}, {"maxItems", 2}};
  return Json{{"type", "object"},
              {"properties",
               {{"name", {{"type", "string"}}},
                {"direction_offset", nullable(std::move(offset))},
                {"intensity_clamp_threshold", nullable(float_schema())}}},
              {"required", {"name"}}};
}

// Describes the two forms that `to_json` writes: the bare string, or an object whose single key is
// `hdri`. Forbidding further properties matches the reader, which rejects a map with more than one
// key.
Json sky_mode_schema(SchemaGenerator& generator) {
  Json hdri = Json{{"type", "object"},
                   {"properties", {{"hdri", schema_of<HdriSettings>(generator)}}},
                   {"required", {"hdri"}},
                   {"additionalProperties", false}};
  return Json{{"oneOf", Json::array({Json{{"type", "string"}, {"enum", {"physicallybased"}}}, std::move(hdri)})}};
}

FormResult<SkyMode> unknown_variant(std::string_view name) {
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `physicallybased`, `hdri`", name));
}

// Shared by the JSON and YAML readers. A null `payload` pointer means the value was a bare name,
// while `payload_is_null` means a key was given with a null value. So `physicallybased` and
// `{physicallybased: null}` both read as the atmosphere, but a bare `hdri` is an error because its
// settings are missing. `read_settings` runs only for `hdri`, and its error is passed on
// unchanged.
template <typename Payload, typename ReadSettings>
FormResult<SkyMode> variant_with_payload(std::string_view name, const Payload* payload, bool payload_is_null,
                                         ReadSettings read_settings) {
  if (name == "physicallybased") {
    if (payload != nullptr && !payload_is_null)
      return std::unexpected(std::string("invalid type: expected unit variant"));
    return SkyMode::physically_based();
  }
  if (name == "hdri") {
    if (payload == nullptr) return std::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
    auto settings = read_settings(*payload);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return SkyMode::hdri(std::move(*settings));
  }
  return unknown_variant(name);
}

}  // namespace

FormResult<SunFeatureToggleParams> ToggleValue<SunFeatureToggleParams>::from_yaml(const YamlNode& node) {
  return record_from_yaml<SunFeatureToggleParams>(node);
}
Json ToggleValue<SunFeatureToggleParams>::json_schema() { return sun_schema(); }
Json ToggleValue<SunFeatureToggleParams>::json_schema(SchemaGenerator& generator) {
  return generator.definition("tavik_sky::SunFeatureToggleParams", "SunFeatureToggleParams",
                              [](SchemaGenerator&) { return sun_schema(); });
}

FormResult<HdriSettings> ToggleValue<HdriSettings>::from_yaml(const YamlNode& node) {
  return record_from_yaml<HdriSettings>(node);
}
Json ToggleValue<HdriSettings>::json_schema() { return hdri_schema(); }
Json ToggleValue<HdriSettings>::json_schema(SchemaGenerator& generator) {
  return generator.definition("tavik_sky::hdri::HdriSettings", "HdriSettings",
                              [](SchemaGenerator&) { return hdri_schema(); });
}

// Writes the bare string for the atmosphere and a one-key object for an image, both of which
// `from_json` reads back.
Json ToggleValue<SkyMode>::to_json(const SkyMode& value) {
  if (value.is_physically_based()) return Json("physicallybased");
  return Json{{"hdri", ToggleValue<HdriSettings>::to_json(*value.hdri_settings())}};
}

FormResult<SkyMode> ToggleValue<SkyMode>::from_json(const Json& json) {
  const auto read_settings = [](const Json& payload) { return ToggleValue<HdriSettings>::from_json(payload); };
  if (json.is_string()) {
    // The payload type is spelled out because it cannot be deduced from `nullptr`.
    return variant_with_payload<Json>(json.get_ref<const std::string&>(), nullptr, false, read_settings);
  }
  if (json.is_object()) {
    // The single key names the variant, so an empty object or one with two keys is ambiguous and
    // refused.
    if (json.size() != 1) return std::unexpected(invalid_value(json, "map with a single key"));
    const auto member = json.begin();
    return variant_with_payload(member.key(), &member.value(), member.value().is_null(), read_settings);
  }
  return std::unexpected(invalid_type(json, "string or map"));
}

FormResult<SkyMode> ToggleValue<SkyMode>::from_yaml(const YamlNode& node) {
  const auto read_settings = [](const YamlNode& payload) { return ToggleValue<HdriSettings>::from_yaml(payload); };
  if (node.is_scalar()) return variant_with_payload<YamlNode>(node.text, nullptr, false, read_settings);
  if (node.is_mapping()) {
    if (node.items.size() != 1) return std::unexpected(invalid_type(node, "map with a single key"));
    // `keys` and `items` run in parallel, so the first of each form one pair.
    return variant_with_payload(node.keys.front(), &node.items.front(), node.items.front().is_null(), read_settings);
  }
  return std::unexpected(invalid_type(node, "string or map"));
}

Json ToggleValue<SkyMode>::json_schema() {
  // With subschemas inlined, the result stands alone and does not depend on definitions held by a
  // caller's generator.
  SchemaGenerator inline_all({.inline_subschemas = true});
  return sky_mode_schema(inline_all);
}
Json ToggleValue<SkyMode>::json_schema(SchemaGenerator& generator) { return sky_mode_schema(generator); }

}  // namespace tavik_feature_toggles
