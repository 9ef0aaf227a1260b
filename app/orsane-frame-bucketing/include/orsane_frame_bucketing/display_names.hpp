#pragma once
// Labels of workload categories and frame buckets as the screens, the result
// files and the score names show them. Each label has a translation key that
// is also its English text; the interface's translation look-up is passed in,
// so the label follows the language in effect at the call. Stateless.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orsane_frame_bucketing/categories.hpp"

namespace orsane_frame_bucketing {

// The interface's translation look-up: the text stored under `key` for
// `language` (after its own fallbacks), or nothing when no table has the key.
using Translate = std::function<std::optional<std::string>(std::string_view language, std::string_view key)>;

// "upscaling" for Upscaling; the other keys read as their English labels.
std::string_view workload_display_key(WorkloadCategory category);

// The bucket's English name; empty for codes 20 to 25.
std::string_view bucket_display_key(BudgetCategory bucket);

// The translation of the key, or the key itself when no table has it.
std::string workload_display_name(WorkloadCategory category, std::string_view language, const Translate& translate);

// As above; codes 20 to 25 give the empty text without a look-up.
std::string bucket_display_name(BudgetCategory bucket, std::string_view language, const Translate& translate);

// Hover labels of the bar charts of pass times, whose values are milliseconds.
// A chart with one row per bucket in display order (`kAllBudgetCategories`):
// the bucket of row floor(y) (rows below 0 read as 0; none past the last),
// then " - " and x with three decimals, as "Post - 1.250ms".
std::string bucket_bar_label(double x_ms, double y, std::string_view language, const Translate& translate);
// A named bar: "Shadows - 0.125ms".
std::string named_bar_label(std::string_view name, double value_ms);

}  // namespace orsane_frame_bucketing
