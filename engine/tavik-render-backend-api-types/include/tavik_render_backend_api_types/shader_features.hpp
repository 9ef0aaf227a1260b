#pragma once
// Optional shader features a pipeline may require. The shader database keeps
// only the pipelines whose required features the device supports (the test
// lives with `DeviceCapabilities` in tavik_render_backend_api). A plain value.

#include <cstdint>
#include <string>

#include "tavik_render_backend_api_types/bit_flags.hpp"

namespace tavik_render_backend_api_types {

enum class ShaderFeatureFlags : std::uint32_t {
  None = 0,
  RayQuery = 1,
  ShaderExecutionReordering = 2,
  OpacityMicromaps = 4,
  CooperativeMatrix = 8,
  CooperativeVector = 16,
  MeshletRendering = 32,
};
TAVIK_BIT_FLAGS(ShaderFeatureFlags)

inline constexpr FlagName kShaderFeatureNames[] = {
    {1, "RayQuery"},          {2, "ShaderExecutionReordering"}, {4, "OpacityMicromaps"},
    {8, "CooperativeMatrix"}, {16, "CooperativeVector"},        {32, "MeshletRendering"},
};

inline constexpr std::uint32_t kKnownShaderFeatureBits = 63;

inline std::string flags_text(ShaderFeatureFlags flags) {
  return flags_text(std::to_underlying(flags), kShaderFeatureNames);
}

}  // namespace tavik_render_backend_api_types
