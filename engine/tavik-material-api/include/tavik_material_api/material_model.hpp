#pragma once
// The material models the material system can build runtime materials for.
// The application keeps the active one in a development toggle, so the model
// has a toggle value form: its variant name as a plain string.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/enum_form.hpp"

namespace tavik_material_api {

enum class MaterialModel : std::uint8_t {
  WeidlichWilkie = 0,
  DiffuseSpecular = 1,
};

}  // namespace tavik_material_api

template <>
struct tavik_feature_toggles::ToggleValue<tavik_material_api::MaterialModel>
    : tavik_feature_toggles::EnumForm<tavik_material_api::MaterialModel> {
  static constexpr std::string_view kTypeName = "tavik_material_api::MaterialModel";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<tavik_material_api::MaterialModel>, 2> kVariants{{
      {tavik_material_api::MaterialModel::WeidlichWilkie, "WeidlichWilkie"},
      {tavik_material_api::MaterialModel::DiffuseSpecular, "DiffuseSpecular"},
  }};
};
