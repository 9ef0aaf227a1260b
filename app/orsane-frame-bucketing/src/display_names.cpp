/*
 * Turns category codes into text for a chart of frame timings. A category first becomes an English
 * key, and that key goes through the caller's look-up, so the key serves both as the translation
 * id and as the fallback label. A bar label starts from a chart row, which is a position in
 * kAllBudgetCategories and not a bucket's code, and ends with the time in milliseconds.
 */
#include "orsane_frame_bucketing/display_names.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace orsane_frame_bucketing {
namespace {

// Indexed by the numeric value of BudgetCategory, so the order must follow the codes: "Post" sits
// at 11 and "Uncategorized" at 26. The empty entries hold places 20 to 25, and removing one would
// shift the last label.
constexpr std::array<std::string_view, kBudgetCategoryCodes> kBucketKeys = {
    "Rasterization Culling",
    "Rasterization",
    "Deferred Rendering",
    "Global Illumination Tracing",
    "Global Illumination Resolve",
    "Water Tracing",
    "Water Resolve",
    "Reflections Tracing",
    "Reflections Resolve",
    "Shadows Tracing",
    "Shadows Resolve",
    "Post",
    "World Update",
    "Wavefront Pathtracing",
    "Build top level",
    "Build bottom level",
    "Refit bottom level",
    "Compact bottom level",
    "Forward pass",
    "Backward pass",
    "",
    "",
    "",
    "",
    "",
    "",
    "Uncategorized",
};

std::string translated_or_key(std::string_view key, std::string_view language, const Translate& translate) {
  if (translate) {
    // The look-up takes language before key, the reverse of this helper's own parameters; both are
    // string views, so a swap would still compile. A found but empty text is returned as it is.
    if (auto text = translate(language, key)) return std::move(*text);
  }
  return std::string(key);
}

}  // namespace

std::string_view workload_display_key(WorkloadCategory category) {
  switch (category) {
    case WorkloadCategory::Raytracing: return "Raytracing";
    case WorkloadCategory::AccelerationStructureBuilds: return "Acceleration Structure Builds";
    case WorkloadCategory::Rasterization: return "Rasterization";
    case WorkloadCategory::Compute: return "Compute";
    case WorkloadCategory::Workgraphs: return "Workgraphs";
    case WorkloadCategory::Nrc: return "NRC";
    case WorkloadCategory::Upscaling: return "upscaling";
    case WorkloadCategory::Uncategorized: return "Uncategorized";
  }
  return "Uncategorized";
}

std::string_view bucket_display_key(BudgetCategory bucket) {
  const auto code = static_cast<std::size_t>(bucket);
  return code < kBucketKeys.size() ? kBucketKeys[code] : std::string_view();
}

std::string workload_display_name(WorkloadCategory category, std::string_view language, const Translate& translate) {
  return translated_or_key(workload_display_key(category), language, translate);
}

std::string bucket_display_name(BudgetCategory bucket, std::string_view language, const Translate& translate) {
  const std::string_view key = bucket_display_key(bucket);
  // Codes without a label return here, so the look-up never sees an empty key.
  if (key.empty()) return {};
  return translated_or_key(key, language, translate);
}

std::string bucket_bar_label(double x_ms, double y, std::string_view language, const Translate& translate) {
  // Clamping happens on the double, before the cast to an index, because converting a negative or
  // too large double is undefined. NaN needs its own test since std::max would pass it through.
  // For example 11.7 gives row 11, and -3 gives row 0.
  const double row = std::isnan(y) ? 0.0 : std::max(std::floor(y), 0.0);
  const std::string name =
      row < static_cast<double>(kAllBudgetCategories.size())
          ? bucket_display_name(kAllBudgetCategories[static_cast<std::size_t>(row)], language, translate)
          : std::string();
  return fmt::format("{} - {:.3f}ms", name, x_ms);
}

std::string named_bar_label(std::string_view name, double value_ms) {
  return fmt::format("{} - {:.3f}ms", name, value_ms);
}

}  // namespace orsane_frame_bucketing
