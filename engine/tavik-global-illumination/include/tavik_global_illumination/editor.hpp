#pragma once
// Types of the global-illumination debug views: which stage of the ReSTIR
// diffuse passes the debug pass shows. A plain enumeration; its toggle form
// (the variant name, exact case) is declared below.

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
