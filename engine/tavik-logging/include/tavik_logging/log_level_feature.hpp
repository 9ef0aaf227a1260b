#pragma once
// `LogLevelFeature`: the level the logger lets through when no TAVIK_LOG filter
// is set, changeable while the program runs. The feature-toggle registry will
// own it as toggle `3739f74727bfff4c`; until that registry exists the value
// lives in the process-wide cell behind `level_toggle_value()`.
//
// Thread safety: the cell is atomic; the logger reads it for every record, so a
// change takes effect at the next record.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_foundation/log.hpp"

namespace tavik_logging {

enum class LogLevelFeature : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kLogLevelToggleId = "3739f74727bfff4c";
inline constexpr std::string_view kLogLevelFeatureTypeName = "tavik_logging::LogLevelFeature";
inline constexpr LogLevelFeature kLogLevelRetailDefault = LogLevelFeature::Info;

// The variant names in value order, as written in dev.yaml and JSON.
inline constexpr std::array<std::string_view, 6> kLogLevelFeatureNames = {"Off",  "Error", "Warn",
                                                                          "Info", "Debug", "Trace"};

std::string_view log_level_feature_name(LogLevelFeature value);

// Exact, case-sensitive match against `kLogLevelFeatureNames`.
std::optional<LogLevelFeature> parse_log_level_feature(std::string_view name);

// A record passes when its level number is at most the feature's value.
inline bool allows(LogLevelFeature feature, tavik_foundation::log::Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(feature);
}

// The current value of the level toggle (retail default `Info`), kept here until
// the feature-toggle registry exists.
LogLevelFeature level_toggle_value();
void set_level_toggle_value(LogLevelFeature value);

}  // namespace tavik_logging
