#include "tavik_logging/log_level_feature.hpp"

#include <atomic>

#include "tavik_foundation/panic.hpp"

namespace tavik_logging {
namespace {

std::atomic<LogLevelFeature>& level_toggle_cell() {
  static std::atomic<LogLevelFeature> cell{kLogLevelRetailDefault};
  return cell;
}

}  // namespace

std::string_view log_level_feature_name(LogLevelFeature value) {
  const auto index = static_cast<std::size_t>(value);
  if (index >= kLogLevelFeatureNames.size()) {
    tavik_foundation::panic_index_out_of_bounds(index, kLogLevelFeatureNames.size());
  }
  return kLogLevelFeatureNames[index];
}

std::optional<LogLevelFeature> parse_log_level_feature(std::string_view name) {
  for (std::size_t i = 0; i < kLogLevelFeatureNames.size(); ++i) {
    if (kLogLevelFeatureNames[i] == name) return static_cast<LogLevelFeature>(i);
  }
  return std::nullopt;
}

LogLevelFeature level_toggle_value() { return level_toggle_cell().load(std::memory_order_relaxed); }

void set_level_toggle_value(LogLevelFeature value) { level_toggle_cell().store(value, std::memory_order_relaxed); }

}  // namespace tavik_logging
