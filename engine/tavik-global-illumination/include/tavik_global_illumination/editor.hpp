#pragma once
// Types of the global-illumination debug views: which stage of the ReSTIR
// diffuse passes the debug pass shows, and what of it. Plain enumerations;
// their toggle forms (the variant name, exact case) are declared below.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/enum_form.hpp"

namespace tavik_global_illumination::editor {

// 32 bits: it travels in the debug pass's constants.
enum class RestirDebugType : std::uint32_t {
  CandidateInfo = 0,
  TemporalInfo = 1,
  SpatialPass0Info = 2,
  SpatialPass1Info = 3,
  ResolveInfo = 4,
  TemporalFilter = 5,
  SpatialFilter = 6,
  TraceValidateInfo = 7,
};

// What the debug pass shows of the chosen stage.
enum class RestirDebugMode : std::uint32_t {
  SampleDirection = 0,
  HitNormal = 1,
  CosTheta = 2,
  ContributionWeight = 3,
  Irradiance = 4,
  OriginalOutput = 5,
  ReservoirSelection = 6,
  Validity = 7,
  ResolveValidity = 8,
};

}  // namespace tavik_global_illumination::editor

template <>
struct tavik_feature_toggles::ToggleValue<tavik_global_illumination::editor::RestirDebugType>
    : tavik_feature_toggles::EnumForm<tavik_global_illumination::editor::RestirDebugType> {
  using Type = tavik_global_illumination::editor::RestirDebugType;
  static constexpr std::string_view kTypeName = "tavik_global_illumination::editor::RestirDebugType";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Type>, 8> kVariants{{
      {Type::CandidateInfo, "CandidateInfo"},
      {Type::TemporalInfo, "TemporalInfo"},
      {Type::SpatialPass0Info, "SpatialPass0Info"},
      {Type::SpatialPass1Info, "SpatialPass1Info"},
      {Type::ResolveInfo, "ResolveInfo"},
      {Type::TemporalFilter, "TemporalFilter"},
      {Type::SpatialFilter, "SpatialFilter"},
      {Type::TraceValidateInfo, "TraceValidateInfo"},
  }};
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_global_illumination::editor::RestirDebugMode>
    : tavik_feature_toggles::EnumForm<tavik_global_illumination::editor::RestirDebugMode> {
  using Mode = tavik_global_illumination::editor::RestirDebugMode;
  static constexpr std::string_view kTypeName = "tavik_global_illumination::editor::RestirDebugMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Mode>, 9> kVariants{{
      {Mode::SampleDirection, "SampleDirection"},
      {Mode::HitNormal, "HitNormal"},
      {Mode::CosTheta, "CosTheta"},
      {Mode::ContributionWeight, "ContributionWeight"},
      {Mode::Irradiance, "Irradiance"},
      {Mode::OriginalOutput, "OriginalOutput"},
      {Mode::ReservoirSelection, "ReservoirSelection"},
      {Mode::Validity, "Validity"},
      {Mode::ResolveValidity, "ResolveValidity"},
  }};
};

namespace tavik_global_illumination::editor {

// The variant names, as the toggle files and the debug panel's selectors show them.
constexpr std::string_view display_name(RestirDebugType type) {
  return tavik_feature_toggles::ToggleValue<RestirDebugType>::kVariants[static_cast<std::size_t>(type)].name;
}
constexpr std::string_view display_name(RestirDebugMode mode) {
  return tavik_feature_toggles::ToggleValue<RestirDebugMode>::kVariants[static_cast<std::size_t>(mode)].name;
}

}  // namespace tavik_global_illumination::editor
