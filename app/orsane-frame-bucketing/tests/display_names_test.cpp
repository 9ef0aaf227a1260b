/*
 * Checks the labels of buckets, workload categories and chart bars against a small fake
 * translation table. Most cases miss in that table, which exercises the fallback to the English
 * key. The bar cases also cover the step from a fractional chart position to a row and from there
 * to a bucket, including positions outside the list.
 */
#include <orsane_frame_bucketing/display_names.hpp>

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace orsane_frame_bucketing {
namespace {

// A look-up that knows two Spanish labels and nothing else.
std::optional<std::string> spanish_only(std::string_view language, std::string_view key) {
  static const std::map<std::pair<std::string_view, std::string_view>, std::string> table = {
      {{"es", "Post"}, "Posprocesado"}, {{"es", "Compute"}, "Cómputo"}};
  if (auto found = table.find({language, key}); found != table.end()) return found->second;
  return std::nullopt;
}

TEST(DisplayNames, BucketsShowTheirTranslationOrElseTheirEnglishName) {
  // Codes are written as numbers to pin the label table's order. "Post" is known in Spanish but
  // not in French, so code 11 shows both outcomes.
  const std::tuple<std::uint8_t, const char*, const char*> cases[] = {
      {11, "es", "Posprocesado"},       {11, "fr", "Post"},          {14, "es", "Build top level"},
      {15, "en", "Build bottom level"}, {26, "en", "Uncategorized"}, {0, "zh", "Rasterization Culling"},
  };
  for (const auto& [code, language, label] : cases) {
    EXPECT_EQ(bucket_display_name(static_cast<BudgetCategory>(code), language, spanish_only), label) << int(code);
  }
}

TEST(DisplayNames, CodesWithoutABucketShowEmptyTextWithoutALookUp) {
  int look_ups = 0;
  // Translates whatever it is asked, so a look-up for a code without a bucket would show in the
  // label as well as in the count.
  const Translate counting = [&](std::string_view, std::string_view) -> std::optional<std::string> {
    ++look_ups;
    return "translated";
  };
  for (std::uint8_t code = 20; code <= 25; ++code) {
    EXPECT_EQ(bucket_display_name(static_cast<BudgetCategory>(code), "en", counting), "");
  }
  EXPECT_EQ(look_ups, 0);
}

// Rows follow the display order, where bottom-level builds come before the
// top-level build and "Uncategorized" closes the list.
TEST(DisplayNames, BarLabelsNameTheRowsBucketOrTheBarAndGiveMilliseconds) {
  // Position 11.7 is floored to row 11. Row 14 holds code 15 and row 15 holds code 14, hence
  // bottom level before top level. -3 is raised to row 0, while 21 lies past the last row, 20, and
  // leaves the name empty but keeps the time.
  const std::tuple<double, double, const char*> cases[] = {
      {1.25, 11.7, "Posprocesado - 1.250ms"},         {0.0004, 14.0, "Build bottom level - 0.000ms"},
      {2.0, 15.2, "Build top level - 2.000ms"},       {3.5, 20.9, "Uncategorized - 3.500ms"},
      {0.5, -3.0, "Rasterization Culling - 0.500ms"}, {0.5, 21.0, " - 0.500ms"},
  };
  for (const auto& [x, y, label] : cases) EXPECT_EQ(bucket_bar_label(x, y, "es", spanish_only), label) << y;
  EXPECT_EQ(named_bar_label("Shadow rays", 0.1254), "Shadow rays - 0.125ms");
}

TEST(DisplayNames, WorkloadCategoriesUseTheirKeysAsFallback) {
  EXPECT_EQ(workload_display_name(WorkloadCategory::Upscaling, "es", spanish_only), "upscaling");
  EXPECT_EQ(workload_display_name(WorkloadCategory::Nrc, "es", spanish_only), "NRC");
  EXPECT_EQ(workload_display_name(WorkloadCategory::Compute, "es", spanish_only), "Cómputo");
  // A bucket and a category of one name share the key, hence the label.
  EXPECT_EQ(workload_display_key(WorkloadCategory::Rasterization), bucket_display_key(BudgetCategory::Rasterization));
  EXPECT_EQ(workload_display_key(WorkloadCategory::Uncategorized), bucket_display_key(BudgetCategory::Uncategorized));
}

}  // namespace
}  // namespace orsane_frame_bucketing
