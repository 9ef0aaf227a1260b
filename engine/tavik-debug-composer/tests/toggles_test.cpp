/*
 * Compares the registered toggles with a table of identifier, type name and expected value, and
 * passes only if the check returns an empty text, so a failing run prints the mismatches
 * themselves.
 */
#include "tavik_debug_composer/filters.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(DebugComposerToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"fcb631a3593123bd", "tavik_render_graph::debug_ui::DefaultFiltersMap",
       R"({"Buffer":false,"Texture":true,"BottomLevel":false,"TopLevel":false,"ShaderBindingTable":false})"},
      {"ff35c3d28576ea0b", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
