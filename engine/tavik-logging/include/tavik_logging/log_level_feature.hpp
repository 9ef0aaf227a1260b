#pragma once
// `LogLevelFeature`: the level the logger lets through when no TAVIK_LOG filter
// is set, held by the feature toggle `kLogLevel` (`3739f74727bfff4c`, retail
// `Info`). The logger reads the toggle for every record, so a change made from
// "dev.yaml", the inspection server or a settings window takes effect at the
// next record.
//
// Thread safety: the toggle guards its value with its own lock; read and set it
// from any thread.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_logging {

enum class LogLevelFeature : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A record passes when its level number is at most the feature's value.
inline bool allows(LogLevelFeature feature, tavik_foundation::log::Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(feature);
}

}  // namespace tavik_logging

// Written and read as the exact-case variant name ("Info").
template <>
struct tavik_feature_toggles::ToggleValue<tavik_logging::LogLevelFeature>
    : tavik_feature_toggles::EnumForm<tavik_logging::LogLevelFeature> {
  static constexpr std::string_view kTypeName = "tavik_logging::LogLevelFeature";
  static constexpr std::array<EnumVariant<tavik_logging::LogLevelFeature>, 6> kVariants{{
      {tavik_logging::LogLevelFeature::Off, "Off"},
      {tavik_logging::LogLevelFeature::Error, "Error"},
      {tavik_logging::LogLevelFeature::Warn, "Warn"},
      {tavik_logging::LogLevelFeature::Info, "Info"},
      {tavik_logging::LogLevelFeature::Debug, "Debug"},
      {tavik_logging::LogLevelFeature::Trace, "Trace"},
  }};
};

namespace tavik_logging {

extern constinit const tavik_feature_toggles::FeatureToggle<LogLevelFeature> kLogLevel;

}  // namespace tavik_logging
