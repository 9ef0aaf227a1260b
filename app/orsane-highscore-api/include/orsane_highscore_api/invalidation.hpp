#pragma once
// Why the score service invalidated a submitted run: the "invalidation_reason"
// of a submission summary. Only ever read; a name outside the sixteen makes the
// whole summary unreadable. Plain values.

#include <cstdint>
#include <string>

#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

enum class DriverIssue : std::uint8_t { NvidiaWorkGraph, IntelRendering };

struct InvalidationReason {
  enum class Kind : std::uint8_t {
    KnownDriverIssue,  // carries `driver_issue`
    Manual,            // carries `text`
    UserBanned,
    Deprecated,
    UnlistedVersion,
    ExternallyLoadedFeatures,
    PrivateBenchmarkMode,
    ServerValidationError,  // carries `text`
    InvalidExecutableName,  // carries `text`
    TextureFilteringLodBiasChanged,
    AATransparencySupersamplingChanged,
    DlssPresetOverridden,
    DlssQualityModeOverridden,
    TilingGpuRasterizationScore,
    RasterizationScoreChange,
    BrenholdRayTracingNoHits,
  };

  Kind kind = Kind::UserBanned;
  std::string text;  // the service's text, as received
  DriverIssue driver_issue = DriverIssue::NvidiaWorkGraph;

  friend bool operator==(const InvalidationReason&, const InvalidationReason&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct EnumTraits<DriverIssue> {
  static const std::array<EnumName<DriverIssue>, 2> names;
};

template <>
struct Codec<InvalidationReason> {
  static InvalidationReason read(Reader& r);
};

}  // namespace orsane_highscore_api::record_json
