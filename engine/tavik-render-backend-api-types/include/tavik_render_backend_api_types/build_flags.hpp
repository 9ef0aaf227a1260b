#pragma once
// The flag set of acceleration-structure builds, shared by the device's
// build-information operations, the build requests and the toggle that lets
// developers override the flags of streamed geometry. A plain value.

#include <cstdint>
#include <string>

#include "tavik_render_backend_api_types/bit_flags.hpp"

namespace tavik_render_backend_api_types {

enum class BuildFlags : std::uint32_t {
  None = 0,
  FAST_BUILD = 1,
  FAST_TRACE = 2,
  ALLOW_REFIT = 4,
  ALLOW_COMPACTION = 8,
  LOW_MEMORY = 16,
  ALLOW_CLUSTER_OPACITY_MICROMAPS = 32,
};
TAVIK_BIT_FLAGS(BuildFlags)

// The named flags in declaration order; text forms are derived from it.
inline constexpr FlagName kBuildFlagNames[] = {
    {1, "FAST_BUILD"},       {2, "FAST_TRACE"},  {4, "ALLOW_REFIT"},
    {8, "ALLOW_COMPACTION"}, {16, "LOW_MEMORY"}, {32, "ALLOW_CLUSTER_OPACITY_MICROMAPS"},
};

inline std::string flags_text(BuildFlags flags) { return flags_text(std::to_underlying(flags), kBuildFlagNames); }

}  // namespace tavik_render_backend_api_types
