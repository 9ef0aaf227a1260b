#pragma once
// The sky's settings: which sky is drawn (`SkyMode`: the physically based
// atmosphere or an HDRI image with its `HdriSettings`), an optional fixed sun
// direction (`SunFeatureToggleParams`), and the toggles that hold them with
// the sun intensity, the HDRI module's detection flag and cubemap size, the
// sky-view LUT size and the two clouds toggles. Values are read under each
// toggle's lock and copied out; any thread.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/record_form.hpp"

namespace tavik_sky {

// A fixed sun direction in degrees: azimuth clockwise from north, elevation
// above the horizon. Nothing clamps the angles.
struct SunFeatureToggleParams {
  float azimuth = 0.0f;
  float elevation = 0.0f;
};

namespace hdri {

// Which environment image the HDRI sky shows and how; absent options read as
// (0, 0) and 100.0.
struct HdriSettings {
  std::string name;
  std::optional<std::array<float, 2>> direction_offset;
  std::optional<float> intensity_clamp_threshold;

  std::array<float, 2> direction_offset_or_default() const { return direction_offset.value_or(std::array{0.f, 0.f}); }
  float intensity_clamp_threshold_or_default() const { return intensity_clamp_threshold.value_or(100.0f); }
};

bool operator==(const HdriSettings& a, const HdriSettings& b);

}  // namespace hdri

// The sky representation: `SkyMode::PhysicallyBased` or `SkyMode::Hdri`.
struct SkyMode {
  struct PhysicallyBased {};
  struct Hdri {
    hdri::HdriSettings settings;
  };

  std::variant<PhysicallyBased, Hdri> value;

  static SkyMode physically_based() { return SkyMode{PhysicallyBased{}}; }
  static SkyMode hdri(hdri::HdriSettings settings) { return SkyMode{Hdri{std::move(settings)}}; }
  bool is_physically_based() const { return std::holds_alternative<PhysicallyBased>(value); }
  // The settings in HDRI mode, else null.
  const hdri::HdriSettings* hdri_settings() const {
    const Hdri* h = std::get_if<Hdri>(&value);
    return h != nullptr ? &h->settings : nullptr;
  }
};

// Equality of the toggles' `is_retail` and the sky's change detection:
// floats compared as floats (NaN never equal, -0 equal to +0), an absent
// option differs from a present one.
bool operator==(const SunFeatureToggleParams& a, const SunFeatureToggleParams& b);
bool operator==(const SkyMode& a, const SkyMode& b);

}  // namespace tavik_sky

// Records are objects (or arrays of their fields in order) in JSON and
// mappings only in YAML, where a plain null reads as an empty mapping.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_sky::SunFeatureToggleParams>
    : tavik_feature_toggles::RecordForm<tavik_sky::SunFeatureToggleParams> {
  static constexpr std::string_view kTypeName = "tavik_sky::SunFeatureToggleParams";
  static constexpr auto kFields = std::make_tuple(
      tavik_feature_toggles::required_field("azimuth", &tavik_sky::SunFeatureToggleParams::azimuth),
      tavik_feature_toggles::required_field("elevation", &tavik_sky::SunFeatureToggleParams::elevation));
  static FormResult<tavik_sky::SunFeatureToggleParams> from_yaml(const YamlNode& node);
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const tavik_sky::SunFeatureToggleParams& a, const tavik_sky::SunFeatureToggleParams& b) {
    return a == b;
  }
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_sky::hdri::HdriSettings>
    : tavik_feature_toggles::RecordForm<tavik_sky::hdri::HdriSettings> {
  static constexpr std::string_view kTypeName = "tavik_sky::hdri::HdriSettings";
  static constexpr auto kFields = std::make_tuple(
      tavik_feature_toggles::required_field("name", &tavik_sky::hdri::HdriSettings::name),
      tavik_feature_toggles::field("direction_offset", &tavik_sky::hdri::HdriSettings::direction_offset),
      tavik_feature_toggles::field("intensity_clamp_threshold",
                                   &tavik_sky::hdri::HdriSettings::intensity_clamp_threshold));
  static FormResult<tavik_sky::hdri::HdriSettings> from_yaml(const YamlNode& node);
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const tavik_sky::hdri::HdriSettings& a, const tavik_sky::hdri::HdriSettings& b) { return a == b; }
};

// "physicallybased", or {"hdri": HdriSettings}.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_sky::SkyMode> {
  static std::string type_name() { return "tavik_sky::SkyMode"; }
  static Json to_json(const tavik_sky::SkyMode& value);
  static FormResult<tavik_sky::SkyMode> from_json(const Json& json);
  static FormResult<tavik_sky::SkyMode> from_yaml(const YamlNode& node);
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const tavik_sky::SkyMode& a, const tavik_sky::SkyMode& b) { return a == b; }
};

namespace tavik_sky {

using tavik_feature_toggles::FeatureToggle;

// "dbaebbe010def323": when present, the sun direction instead of the date-time's.
extern constinit const FeatureToggle<std::optional<SunFeatureToggleParams>> kSunDirection;
// "fa9f3a30c94e3d08": the sun intensity multiplier (editor range 0 to 40).
extern constinit const FeatureToggle<float> kSunIntensity;
// "7418b6648a131bbf": the sky representation; retail the HDRI "sky17".
extern constinit const FeatureToggle<SkyMode> kSkyMode;
// "089b8de49f16b169": find the sun disk in the HDRI image.
extern constinit const FeatureToggle<bool> kSunDiskDetection;
// "a0ec5120f161ad48": face size of the sky cubemap in texels.
extern constinit const FeatureToggle<std::uint32_t> kCubemapFaceSize;
// "ea2c171b7b006040": width and height of the atmosphere's sky-view LUT.
extern constinit const FeatureToggle<std::array<std::uint32_t, 2>> kSkyViewLutSize;

}  // namespace tavik_sky

namespace tavik_clouds {

// Declared for the clouds module; nothing reads them.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kCloudsEnabled;    // "bee40b1fa3f55b5f"
extern constinit const tavik_feature_toggles::FeatureToggle<float> kCloudsCoverage;  // "d5320d16522ad20e"

}  // namespace tavik_clouds
