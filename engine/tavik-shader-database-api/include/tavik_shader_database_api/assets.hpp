#pragma once
// The two asset types that make up the ahead-of-time shader database, in their
// owned form: `ShaderDatabaseAsset` (pipeline name to the stored pipeline) and
// `ShaderPipelineAsset` (one pipeline: kind, name, base feature set, raster
// descriptions and compiled shaders per feature-set permutation). The shader
// cooker builds them, the shader database reads them; archive.hpp converts
// them to and from the stored layout. Plain values that own their bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_render_backend_api/compiled_shader.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"
#include "tavik_render_backend_api/graphics_state.hpp"
#include "tavik_render_backend_api_types/shader_features.hpp"

namespace tavik_shader_database_api {

using tavik_render_backend_api::CompiledShaderAsset;
using tavik_render_backend_api::CooperativeMatrixConfig;
using tavik_render_backend_api::GraphicsPipelineCreateDesc;
using tavik_render_backend_api::ShaderContainer;
using tavik_render_backend_api_types::ShaderFeatureFlags;

struct ShaderFeatureFlagsHash {
  std::size_t operator()(ShaderFeatureFlags flags) const {
    return std::hash<std::uint32_t>{}(std::to_underlying(flags));
  }
};
template <class Value>
using PermutationMap = std::unordered_map<ShaderFeatureFlags, Value, ShaderFeatureFlagsHash>;

struct CompiledVsPs {
  CompiledShaderAsset vs;
  CompiledShaderAsset ps;
};
struct CompiledVsGsPs {
  CompiledShaderAsset vs;
  CompiledShaderAsset gs;
  CompiledShaderAsset ps;
};
struct CompiledMsPs {
  CompiledShaderAsset ms;
  CompiledShaderAsset ps;
};
struct CompiledTsMsPs {
  CompiledShaderAsset ts;
  CompiledShaderAsset ms;
  CompiledShaderAsset ps;
};

struct OwnedHitGroup {
  std::optional<CompiledShaderAsset> closest_hit;
  std::optional<CompiledShaderAsset> any_hit;
  std::optional<CompiledShaderAsset> intersection;
};
struct RayGen {
  CompiledShaderAsset shader;
};
struct RayMiss {
  CompiledShaderAsset shader;
};
// Alternatives in tag order: 0 RayGen, 1 RayMiss, 2 HitGroup.
using OwnedShaderGroup = std::variant<RayGen, RayMiss, OwnedHitGroup>;

// Fields every kind shares.
struct PipelineHeader {
  std::string name;
  ShaderFeatureFlags base_features = ShaderFeatureFlags::None;
};

struct ComputePipelineAsset : PipelineHeader {
  std::optional<CooperativeMatrixConfig> required_cooperative_matrix_config;
  PermutationMap<CompiledShaderAsset> permutations;
};
template <class Shaders>
struct RasterPipelineAsset : PipelineHeader {
  std::vector<GraphicsPipelineCreateDesc> descs;
  PermutationMap<Shaders> permutations;
};
struct VsOnlyPipelineAsset : RasterPipelineAsset<CompiledShaderAsset> {};
struct VsPsPipelineAsset : RasterPipelineAsset<CompiledVsPs> {};
struct VsGsPsPipelineAsset : RasterPipelineAsset<CompiledVsGsPs> {};
struct MsPsPipelineAsset : RasterPipelineAsset<CompiledMsPs> {};
struct TsMsPsPipelineAsset : RasterPipelineAsset<CompiledTsMsPs> {};
struct RaytracingPipelineAsset : PipelineHeader {
  std::uint32_t max_recursion_depth = 1;
  PermutationMap<std::vector<OwnedShaderGroup>> permutations;
};
struct WorkGraphPipelineAsset : PipelineHeader {
  PermutationMap<CompiledShaderAsset> permutations;
};

// Alternatives in tag order (0 Compute ... 7 WorkGraph).
using ShaderPipelineAsset =
    std::variant<ComputePipelineAsset, VsOnlyPipelineAsset, VsPsPipelineAsset, VsGsPsPipelineAsset, MsPsPipelineAsset,
                 TsMsPsPipelineAsset, RaytracingPipelineAsset, WorkGraphPipelineAsset>;

enum class PipelineKind : std::uint8_t { Compute, VsOnly, VsPs, VsGsPs, MsPs, TsMsPs, Raytracing, WorkGraph };
inline constexpr std::uint8_t kPipelineKindCount = 8;

inline PipelineKind kind_of(const ShaderPipelineAsset& asset) { return static_cast<PipelineKind>(asset.index()); }
// "Cs", "VsOnly", "VsPs", "VsGsPs", "MsPs", "TsMsPs", "Rt", "WorkGraph".
std::string_view short_name(PipelineKind kind);
bool is_raster(PipelineKind kind);

inline const PipelineHeader& header_of(const ShaderPipelineAsset& asset) {
  return std::visit([](const auto& pipeline) -> const PipelineHeader& { return pipeline; }, asset);
}
// The permutation keys in the map's iteration order.
std::vector<ShaderFeatureFlags> permutation_keys(const ShaderPipelineAsset& asset);

// The stored reference to one pipeline asset.
using ShaderPipelineRef = tavik_content_addressable_storage::TypedCid<ShaderPipelineAsset>;

struct ShaderDatabaseAsset {
  std::map<std::string, ShaderPipelineRef, std::less<>> pipelines;
};

}  // namespace tavik_shader_database_api
