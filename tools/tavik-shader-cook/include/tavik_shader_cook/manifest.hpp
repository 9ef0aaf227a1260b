#pragma once
// The shader manifest of one library, `shaders/tavik.yaml`: the pipelines the
// library declares, the GLSL file of each stage, and the feature-set
// permutations the cooker compiles. For example:
//
//   pipelines:
//     - name: blur_horizontal          # the name renderers look the pipeline up by
//       kind: compute                  # compute, vs_only, vs_ps, vs_gs_ps, ms_ps, ts_ms_ps, raytracing
//       compute: blur.comp.glsl        # stage files, relative to the manifest
//       base_features: []              # flag names: RayQuery, ShaderExecutionReordering, ...
//       permutations: [[], [RayQuery]] # one compile each; default: [[]]
//       defines: [TAPS=9]              # extra -D definitions for every permutation
//
// Rasterization pipelines name the stages `vertex`, `geometry`, `pixel`,
// `mesh` and `task`, and list their `descs` (one device pipeline each):
//
//       descs:
//         - render_targets: [R16g16b16a16Sfloat]
//           depth_target: D32Float          # optional
//           depth_test: true                # optional, default false
//           depth_write: true               # optional, default false
//           cull: Back                      # None, Front or Back (default None)
//           primitive: TriangleList         # default TriangleList
//
// Ray-tracing pipelines list their shader groups in the order the shader
// binding table refers to them, and their recursion depth (default 1):
//
//     - name: trace_shadows
//       kind: raytracing
//       max_recursion_depth: 1
//       groups:
//         - ray_generation: shadows.rgen.glsl
//         - miss: shadows.rmiss.glsl
//         - closest_hit: shadows.rchit.glsl  # a hit group: closest_hit, any_hit and
//           any_hit: alpha.rahit.glsl        # intersection, each optional
//
// Work-graph pipelines are refused: the Vulkan back end creates none.
//
// Plain values; parsing reads only the file it is given.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tavik_shader_database_api/assets.hpp"

namespace tavik_shader_cook {

using tavik_shader_database_api::GraphicsPipelineCreateDesc;
using tavik_shader_database_api::PipelineKind;
using tavik_shader_database_api::ShaderFeatureFlags;

// One line, for a person running the tool.
struct ShaderCookError {
  std::string message;
};

// One shader group of a ray-tracing pipeline: glslc stage name ("rgen",
// "rmiss", "rchit", "rahit", "rint") to the GLSL file.
struct RayGroupDecl {
  enum class Kind : std::uint8_t { RayGeneration, Miss, Hit };
  Kind kind = Kind::RayGeneration;
  std::map<std::string, std::filesystem::path> stages;
};

struct PipelineDecl {
  std::string name;
  PipelineKind kind = PipelineKind::Compute;
  // glslc stage name ("compute", "vertex", "fragment", ...) to the GLSL file.
  std::map<std::string, std::filesystem::path> stages;
  ShaderFeatureFlags base_features = ShaderFeatureFlags::None;
  std::vector<ShaderFeatureFlags> permutations;
  std::vector<std::string> defines;
  std::vector<GraphicsPipelineCreateDesc> descs;
  std::vector<RayGroupDecl> groups;  // ray tracing only
  std::uint32_t max_recursion_depth = 1;
  // The pipeline's entry as written, so a changed declaration re-cooks it.
  std::string source_text;
};

struct ShaderManifest {
  std::filesystem::path path;
  std::vector<PipelineDecl> pipelines;
};

std::expected<ShaderManifest, ShaderCookError> load_manifest(const std::filesystem::path& path);

// "RayQuery" and the other flag names of `ShaderFeatureFlags`.
std::expected<ShaderFeatureFlags, ShaderCookError> parse_feature(std::string_view name);

// The glslc stages a kind is made of, in pipeline order.
std::vector<std::string_view> stages_of(PipelineKind kind);

}  // namespace tavik_shader_cook
