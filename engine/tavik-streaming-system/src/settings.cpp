/*
 * Defines the four toggles, each from an identifier and a default, and builds the schema that
 * describes build-flag values as text.
 */
#include "tavik_streaming_system/settings.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_streaming_system {

TAVIK_FEATURE_TOGGLE(kStreamingBudget, "7093be4899458dcd", std::uint64_t{0});
TAVIK_FEATURE_TOGGLE(kBuildFlags3b11, "3b118931af161f11", std::optional<BuildFlags>{});
TAVIK_FEATURE_TOGGLE(kBuildFlags2ae8, "2ae88d909c636d01", std::optional<BuildFlags>{});
TAVIK_FEATURE_TOGGLE(kAssetServerAddress, "bc0ee151342c3259", std::optional<ServerAddress>{});

tavik_feature_toggles::Json build_flags_schema() {
  std::string names;
  for (const auto& flag : kBuildFlagNames) {
    if (!names.empty()) names += ", ";
    names += flag.name;
  }
  // The pattern spells out the flag names itself, while the description takes them from
  // kBuildFlagNames, so a new flag has to be added in both places. Empty text matches, and so does
  // FAST_BUILD | 0x40.
  return tavik_feature_toggles::Json{
      {"title", "BuildFlags"},
      {"type", "string"},
      {"pattern",
       R"(^\s*((FAST_BUILD|FAST_TRACE|ALLOW_REFIT|ALLOW_COMPACTION|LOW_MEMORY|ALLOW_CLUSTER_OPACITY_MICROMAPS|0x[0-9A-Fa-f]+)\s*(\|\s*(FAST_BUILD|FAST_TRACE|ALLOW_REFIT|ALLOW_COMPACTION|LOW_MEMORY|ALLOW_CLUSTER_OPACITY_MICROMAPS|0x[0-9A-Fa-f]+)\s*)*)?$)"},
      {"description", "Flag names joined by `|` (unnamed bits as one 0x hexadecimal number). Flags: " + names}};
}

}  // namespace tavik_streaming_system
