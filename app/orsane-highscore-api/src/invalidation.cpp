/*
 * Reads an invalidation reason from JSON. The position of its name in a table gives the kind, and
 * the kind decides whether a driver issue, a text or no data belongs to it.
 */
#include "orsane_highscore_api/invalidation.hpp"

namespace orsane_highscore_api::record_json {

const std::array<EnumName<DriverIssue>, 2> EnumTraits<DriverIssue>::names{{
    {DriverIssue::NvidiaWorkGraph, "NvidiaWorkGraph"},
    {DriverIssue::IntelRendering, "IntelRendering"},
}};

namespace {

// The order must match InvalidationReason::Kind, because the reader casts the position to the
// kind: "Manual" is 1 and "Deprecated" is 3.
constexpr std::array<std::string_view, 16> kReasonNames{
    "KnownDriverIssue",
    "Manual",
    "UserBanned",
    "Deprecated",
    "UnlistedVersion",
    "ExternallyLoadedFeatures",
    "PrivateBenchmarkMode",
    "ServerValidationError",
    "InvalidExecutableName",
    "TextureFilteringLodBiasChanged",
    "AATransparencySupersamplingChanged",
    "DlssPresetOverridden",
    "DlssQualityModeOverridden",
    "TilingGpuRasterizationScore",
    "RasterizationScoreChange",
    "BrenholdRayTracingNoHits",
};

}  // namespace

InvalidationReason Codec<InvalidationReason>::read(Reader& r) {
  using Kind = InvalidationReason::Kind;
  const VariantHead head = r.read_variant_head(kReasonNames);
  InvalidationReason reason;
  reason.kind = static_cast<Kind>(head.index);
  switch (reason.kind) {
    case Kind::KnownDriverIssue:
      Reader::require_payload(head);
      reason.driver_issue = read_value<DriverIssue>(r);
      break;
    case Kind::Manual:
    case Kind::ServerValidationError:
    case Kind::InvalidExecutableName:
      Reader::require_payload(head);
      reason.text = r.read_string("a string");
      break;
    // The remaining kinds carry no data. A new kind that does needs its own case above, or its
    // payload is not stored in the reason.
    default: r.read_unit_payload(head); break;
  }
  r.end_variant(head);
  return reason;
}

}  // namespace orsane_highscore_api::record_json
