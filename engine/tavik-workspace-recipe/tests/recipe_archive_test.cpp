/*
 * Pins the archive format from both sides: recipes must come back equal after a round trip, and
 * damaged bytes must be refused with a trace that names the field. Both tests build on
 * `busy_recipe()`, whose layout the byte positions in the table rely on, so changing that recipe
 * can move what a position hits.
 */
#include "tavik_workspace_recipe/recipe_archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tavik_workspace_recipe;
using tavik_archive::TraceFrame;

// Every field away from its default; texts on both sides of the inline limit.
BuildRecipe busy_recipe() {
  BuildRecipe recipe;
  recipe.shader_targets = {ShaderTarget::SpirV, ShaderTarget::Metal};
  recipe.platform = kPlatformHandheld;
  recipe.workspace_recipe = false;
  recipe.packages = {"orsane", "a package name longer than sixteen bytes"};
  recipe.name_selections[0] = Everything{};
  recipe.name_selections[3] = Only<std::string>{{"b", "a", "a selection name of some length"}};
  // A list with no items is a different value from `Everything`, and the round trip has to keep
  // the two apart.
  recipe.name_selections[9] = Only<std::string>{};
  recipe.id_selection = Only<Id128>{{Id128{1, 2, 3}, Id128{255}}};
  recipe.extra_texts = {"x"};
  recipe.optional_text = "välue";
  recipe.optional_count = 4096;
  // The extreme 64-bit value here and the set top bit of `value32` would expose any narrowing on
  // the way through.
  recipe.values = {7, 0xFFFF'FFFF'FFFF'FFFF, 3};
  recipe.value32 = 0x8000'0001;
  recipe.flags = {true, false, true, false};
  return recipe;
}

TEST(RecipeArchiveTest, RoundTripsEveryFieldDeterministically) {
  for (const BuildRecipe& recipe : {BuildRecipe{}, busy_recipe()}) {
    const auto bytes = serialize(recipe);
    EXPECT_EQ(serialize(recipe), bytes);
    const auto decoded = deserialize_build_recipe(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, recipe);
  }
}

TEST(RecipeArchiveTest, RefusesMalformedArchivesNamingTheField) {
  const auto good = serialize(busy_recipe());
  // The fixed-size root record ends the archive and the data it refers to comes first, so position
  // 0 is the first shader target.
  const std::size_t root = good.size() - kBuildRecipeSize;
  struct Row {
    const char* what;
    std::size_t position;
    std::uint8_t value;
    std::string reason;
    std::vector<TraceFrame> trace;
  };
  // Selection 0 is `Everything`: its tag is at root + 34 and its unused 16 bytes run from root +
  // 35 to root + 50, so the filler row's root + 43 lands inside them. Traces list the innermost
  // field first.
  const Row rows[] = {
      {"shader target 3", 0, 3, "invalid ShaderTarget tag 3", {{"ArchivedBuildRecipe", "shader_targets"}}},
      {"workspace flag 2", root + 17, 2, "invalid bool tag 2", {{"ArchivedBuildRecipe", "workspace_recipe"}}},
      {"selection tag 3",
       root + 34,
       3,
       "invalid ArchivedSelection tag 3",
       {{"ArchivedSelection", "tag"}, {"ArchivedBuildRecipe", "name_selections"}}},
      {"filler under an everything selection",
       root + 34 + 9,
       1,
       "16 bytes at " + std::to_string(root + 35) + " that must be zero are not",
       {{"ArchivedSelection", "items"}, {"ArchivedBuildRecipe", "name_selections"}}},
      {"packages offset past the record", root + 18 + 8, 0x7F, "", {{"ArchivedBuildRecipe", "packages"}}},
      {"flag 7", root + 290, 7, "invalid bool tag 7", {{"ArchivedBuildRecipe", "flags"}}},
  };
  for (const Row& row : rows) {
    auto bytes = good;
    bytes[row.position] = row.value;
    const auto decoded = deserialize_build_recipe(bytes);
    ASSERT_FALSE(decoded.has_value()) << row.what;
    // The packages row gives no reason text, so only its trace is checked.
    if (!row.reason.empty()) {
      EXPECT_EQ(decoded.error().reason, row.reason) << row.what;
    }
    EXPECT_EQ(decoded.error().trace, row.trace) << row.what << ": " << decoded.error().text();
  }

  // One byte short of a root record, so the failure is reported at the root before any field.
  const auto truncated = deserialize_build_recipe(tavik_archive::ByteSpan(good).last(kBuildRecipeSize - 1));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().trace, (std::vector<TraceFrame>{{"ArchivedBuildRecipe", "root"}}));
}

}  // namespace
