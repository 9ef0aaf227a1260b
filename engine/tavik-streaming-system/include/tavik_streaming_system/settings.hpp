#pragma once
// The streaming system's development settings: the per-frame byte budget of
// GPU resources made by loads (7093be4899458dcd, retail 0 = no limit), two
// acceleration-structure build-flag overrides (3b118931af161f11 and
// 2ae88d909c636d01, retail none) and an asset-server address
// (bc0ee151342c3259, retail none). Only the budget is read; the other three
// are kept so that their values are accepted and shown.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/flag_set_form.hpp"
#include "tavik_render_backend_api_types/build_flags.hpp"
#include "tavik_zmq_client/server_address.hpp"

namespace tavik_streaming_system {

using tavik_render_backend_api_types::BuildFlags;
using tavik_zmq_client::ServerAddress;

inline constexpr std::array<tavik_feature_toggles::FlagName, 6> kBuildFlagNames{{
    {"FAST_BUILD", 0x1},
    {"FAST_TRACE", 0x2},
    {"ALLOW_REFIT", 0x4},
    {"ALLOW_COMPACTION", 0x8},
    {"LOW_MEMORY", 0x10},
    {"ALLOW_CLUSTER_OPACITY_MICROMAPS", 0x20},
}};

// The schema of a build-flag value: the text that is read and written.
tavik_feature_toggles::Json build_flags_schema();

}  // namespace tavik_streaming_system

// Build flags as toggle values, in their text form ("FAST_TRACE | ALLOW_COMPACTION").
template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_backend_api_types::BuildFlags>
    : tavik_feature_toggles::FlagSetForm<tavik_render_backend_api_types::BuildFlags> {
  static constexpr std::string_view kTypeName = "tavik_render_backend_api_types::BuildFlags";
  static constexpr std::string_view kSchemaName = "BuildFlags";
  static constexpr const auto& kFlags = tavik_streaming_system::kBuildFlagNames;
  // The value is read and written as text, so the schema describes text.
  static Json json_schema() { return tavik_streaming_system::build_flags_schema(); }
};

namespace tavik_streaming_system {

extern constinit const tavik_feature_toggles::FeatureToggle<std::uint64_t> kStreamingBudget;
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<BuildFlags>> kBuildFlags3b11;
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<BuildFlags>> kBuildFlags2ae8;
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<ServerAddress>> kAssetServerAddress;

}  // namespace tavik_streaming_system
