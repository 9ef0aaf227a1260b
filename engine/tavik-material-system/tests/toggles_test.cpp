// The material system's two toggles are registered with their retail values,
// and the database reads the mip bias from its toggle.

#include "tavik_material_system/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_system/material_database.hpp"

namespace tavik_material_system {
namespace {

TEST(MaterialSystemToggles, BothAreRegistered) {
  static constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"ac02892e17b18346", "f32", "0.0"},
      {"63fe1a59f72fe6ad", "std::vector<std::string>", "[]"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

TEST(MaterialSystemToggles, TheDatabaseReadsTheMipBiasFromItsToggle) {
  const MaterialDatabase database({.diffuse_specular = tavik_material_diffuse_specular::ops()},
                                  MaterialModel::DiffuseSpecular, std::nullopt);
  EXPECT_EQ(database.global_mip_bias(), 0.0f);
  kGlobalMipBias.set(-1.5f);
  EXPECT_EQ(database.global_mip_bias(), -1.5f);
  kGlobalMipBias.set(0.0f);
}

}  // namespace
}  // namespace tavik_material_system
