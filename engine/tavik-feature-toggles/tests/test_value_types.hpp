/*
 * Supplies small value types and, for each except the helper types of the library, a `ToggleValue`
 * specialization that turns it into something a toggle can hold. The specializations contain only
 * names and tables; reading, writing and schemas come from the form each one derives from. Those
 * tables point back at the members, enumerators and bits declared first, so a change to a type
 * needs the same change in its table. A specialization has to be visible before a toggle of its
 * type is instantiated, which is why both live in this header.
 */
#pragma once
// Value types declared the way components declare theirs: an enumeration, an
// enumeration with described variants, two records and a flag set.

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>

#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_feature_toggles/flag_set_form.hpp"
#include "tavik_feature_toggles/record_form.hpp"

namespace toggles_test {

enum class TraceLevel : std::uint8_t { Off, Minimal, Full };

enum class StoreBackend : std::uint8_t { Naive, Platform, Dravel };

// The member initializers serve as defaults for fields missing from the input, and the schema
// reports them. Changing one here changes both results.
struct LogSwitches {
  bool enable_timestamps = true;
  bool shader_warnings = false;
  bool shader_asserts = false;
  bool operator==(const LogSwitches&) const = default;
};

struct SunAngles {
  float azimuth = 0.0f;
  float elevation = 0.0f;
};

// Fields with their own default and an optional left out while absent.
struct Exposure {
  // An `Exposure` built in C++ starts with 0 here, but one read from an object without `ev` gets
  // 1.5 from `default_ev`. The two differ so that a test can tell which default was used.
  float ev = 0.0f;
  std::optional<float> clamp;
};

inline float default_ev() { return 1.5f; }

// The fixed underlying type makes every 32-bit value valid, so combinations and unnamed bits can
// be held without enumerators.
enum class BuildBits : std::uint32_t {};

// Each entry is one bit. A bit with no entry is written in hexadecimal after the names: 0x41 is 1
// + 0x40 and becomes `FAST_BUILD | 0x40`.
inline constexpr std::array<tavik_feature_toggles::FlagName, 6> kBuildBitNames{{
    {"FAST_BUILD", 1},
    {"FAST_TRACE", 2},
    {"ALLOW_REFIT", 4},
    {"ALLOW_COMPACTION", 8},
    {"LOW_MEMORY", 16},
    {"ALLOW_CLUSTER_OPACITY_MICROMAPS", 32},
}};

}  // namespace toggles_test

template <>
struct tavik_feature_toggles::ToggleValue<toggles_test::TraceLevel>
    : tavik_feature_toggles::EnumForm<toggles_test::TraceLevel> {
  static constexpr std::string_view kTypeName = "toggles_test::TraceLevel";
  // Names match by exact case, so `minimal` is refused. Their order here is also the order in the
  // error text and the schema.
  static constexpr std::array<EnumVariant<toggles_test::TraceLevel>, 3> kVariants{{
      {toggles_test::TraceLevel::Off, "Off"},
      {toggles_test::TraceLevel::Minimal, "Minimal"},
      {toggles_test::TraceLevel::Full, "Full"},
  }};
};

template <>
struct tavik_feature_toggles::ToggleValue<toggles_test::StoreBackend>
    : tavik_feature_toggles::EnumForm<toggles_test::StoreBackend> {
  static constexpr std::string_view kTypeName = "toggles_test::StoreBackend";
  static constexpr std::string_view kDescription = "Which store a cook reads from.";
  // The written name is independent of the enumerator, as with `Platform`. The third text makes
  // the schema list each variant with its own description.
  static constexpr std::array<EnumVariant<toggles_test::StoreBackend>, 3> kVariants{{
      {toggles_test::StoreBackend::Naive, "naive", "The raw store."},
      {toggles_test::StoreBackend::Platform, "tavik-platform", "The cloud store."},
      {toggles_test::StoreBackend::Dravel, "dravel", "The pinned repository."},
  }};
};

template <>
struct tavik_feature_toggles::ToggleValue<toggles_test::LogSwitches>
    : tavik_feature_toggles::RecordForm<toggles_test::LogSwitches> {
  static constexpr std::string_view kTypeName = "toggles_test::LogSwitches";
  // Order matters, since an array fills the fields by position: `[false,true]` sets the first two
  // and leaves `shader_asserts` at its default.
  static constexpr auto kFields =
      std::make_tuple(field("enable-timestamps", &toggles_test::LogSwitches::enable_timestamps),
                      field("shader-warnings", &toggles_test::LogSwitches::shader_warnings),
                      field("shader-asserts", &toggles_test::LogSwitches::shader_asserts));
};

template <>
struct tavik_feature_toggles::ToggleValue<toggles_test::SunAngles>
    : tavik_feature_toggles::RecordForm<toggles_test::SunAngles> {
  static constexpr std::string_view kTypeName = "toggles_test::SunAngles";
  // A missing member or a short array is refused here instead of being filled with the zeros of
  // the struct.
  static constexpr auto kFields = std::make_tuple(required_field("azimuth", &toggles_test::SunAngles::azimuth),
                                                  required_field("elevation", &toggles_test::SunAngles::elevation));
};

template <>
struct tavik_feature_toggles::ToggleValue<toggles_test::Exposure>
    : tavik_feature_toggles::RecordForm<toggles_test::Exposure> {
  static constexpr std::string_view kTypeName = "toggles_test::Exposure";
  static constexpr auto kFields =
      std::make_tuple(field("ev", &toggles_test::Exposure::ev).or_default(&toggles_test::default_ev),
                      field("clamp", &toggles_test::Exposure::clamp).omit_if_absent());
};

template <>
struct tavik_feature_toggles::ToggleValue<toggles_test::BuildBits>
    : tavik_feature_toggles::FlagSetForm<toggles_test::BuildBits> {
  static constexpr std::string_view kTypeName = "toggles_test::BuildBits";
  static constexpr const auto& kFlags = toggles_test::kBuildBitNames;
};
