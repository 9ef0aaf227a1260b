/*
 * Turns a deserialized pipeline asset into device pipelines, one list per feature permutation.
 * Filters run from coarse to fine: pipelines listed by name, then kinds the device lacks, then
 * single permutations, judged by their feature flags and by what their SPIR-V declares. What
 * remains is visited by Creator, which picks the device call for the asset's kind. Being filtered
 * out is not an error: the caller gets a ShaderPipeline whose permutation map is smaller or empty.
 */
#include "tavik_shader_database/shader_pipeline.hpp"

#include <algorithm>
#include <cstring>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_shader_database_api/feature_set.hpp"

namespace tavik_shader_database {

TAVIK_FEATURE_TOGGLE(kLogPipelineLoads, "3bd6d663489c1cb9", false);
TAVIK_FEATURE_TOGGLE(kSkipWorkGraphPipelines, "33215a5da544df39", false);
TAVIK_FEATURE_TOGGLE(kWarnFilteredFeatures, "6b5d41e98170e8b5", false);
// Holds a list of pipeline names rather than a switch. A name must equal the header's name in
// full, since the lookup uses plain equality.
TAVIK_FEATURE_TOGGLE(kKnownProblematicPipelines, "31d2e481f8def2dd");

namespace {

namespace api = tavik_render_backend_api;
namespace db = tavik_shader_database_api;
using db::PipelineKind;
using PipelineList = std::vector<std::shared_ptr<api::Pipeline>>;

bool is_known_problematic(const std::string& name) {
  // One read serves both the search and the end() it is compared with, so both iterators belong to
  // the same list.
  const auto names = kKnownProblematicPipelines.read();
  return std::ranges::find(*names, name) != names->end();
}

// Gate for a whole pipeline kind, run before any permutation is looked at. Kinds that fall to the
// default pass here, and so would a newly added one; ray queries inside their shaders are judged
// later, by code_runs_on.
bool kind_runs_on(PipelineKind kind, const api::DeviceCapabilities& capabilities, const std::string& name) {
  switch (kind) {
    case PipelineKind::MsPs:
    case PipelineKind::TsMsPs: return capabilities.supports_mesh_shading;
    case PipelineKind::Raytracing: return capabilities.supports_pipeline_ray_tracing;
    case PipelineKind::WorkGraph:
      if (!capabilities.supports_work_graphs) return false;
      // Asked only after the capability check, so the skip is logged only on devices that could
      // have run the work graph.
      if (kSkipWorkGraphPipelines.get()) {
        TAVIK_INFO(kLogTarget, "Skipping workgraph compilation due to feature toggle for '{}'", name);
        return false;
      }
      return true;
    default: return true;
  }
}

// Raster pipelines carry the index of their description even when there is just one: `sky` with
// two descriptions gives `sky_0` and `sky_1`. The other kinds keep the plain header name.
std::string raster_name(const std::string& name, std::size_t index) { return fmt::format("{}_{}", name, index); }

// SPIR-V's words for the instructions that open a module and the two
// ray-tracing capabilities a shader can declare.
constexpr std::uint32_t kSpirvMagic = 0x07230203;
constexpr std::uint32_t kOpExtension = 10;
constexpr std::uint32_t kOpCapability = 17;
constexpr std::uint32_t kCapabilityRayQuery = 4472;
constexpr std::uint32_t kCapabilityRayTracing = 4479;

// Whether the device offers the ray-tracing capabilities a SPIR-V module
// declares. A manifest may leave out a shader's ray queries, and a driver
// handed such code on a device made without them can crash: the code's own
// declarations decide. Anything that is not SPIR-V, or does not parse, is
// left to the back end.
bool code_runs_on(const db::CompiledShaderAsset& shader, const api::DeviceCapabilities& capabilities) {
  const auto* spirv = std::get_if<api::SpirvCode>(&shader.container);
  // A module starts with a header of five words, so below 20 bytes there is no instruction to look
  // at.
  if (spirv == nullptr || spirv->shader.size() < 5 * sizeof(std::uint32_t)) return true;
  // Rounds down, so trailing bytes that do not fill a word are never read: 23 bytes count as 5
  // words.
  const std::size_t count = spirv->shader.size() / sizeof(std::uint32_t);
  const auto word = [&](std::size_t i) {
    std::uint32_t w = 0;
    // Copied rather than read through a cast pointer, because a byte buffer need not be aligned
    // for 32-bit access.
    std::memcpy(&w, spirv->shader.data() + i * sizeof(std::uint32_t), sizeof w);
    return w;
  };
  // A module stored in the other byte order fails this comparison as well and is left to the back
  // end.
  if (word(0) != kSpirvMagic) return true;
  // Capabilities come first in a module, then its extensions.
  for (std::size_t at = 5; at < count;) {
    // The first word of an instruction packs the opcode in its low half and the length in words,
    // itself included, in its high half. 0x00020011 is opcode 17 with length 2: a capability whose
    // number is in the next word.
    const std::uint32_t opcode = word(at) & 0xFFFFu;
    const std::uint32_t length = word(at) >> 16;
    // A length of zero would keep the loop on the same word forever, and one past the end would
    // lead to reads outside the buffer.
    if (length == 0 || at + length > count) return true;
    // The first other opcode ends the scan, so its cost depends on the module's opening section
    // and not on the size of the shader.
    if (opcode != kOpCapability && opcode != kOpExtension) return true;
    // The length check guards the operand read: a one-word instruction at the very end has no word
    // at `at + 1`.
    if (opcode == kOpCapability && length >= 2) {
      const std::uint32_t capability = word(at + 1);
      // Ray queries and ray-tracing pipelines are separate device features. A compute shader that
      // declares only ray queries is refused by the first test even where the second feature is
      // present.
      if (capability == kCapabilityRayQuery && !capabilities.supports_inline_ray_tracing) return false;
      if (capability == kCapabilityRayTracing && !capabilities.supports_pipeline_ray_tracing) return false;
    }
    at += length;
  }
  return true;
}

// The same for every shader of one permutation.
struct PermutationRunsOn {
  const api::DeviceCapabilities& capabilities;
  // Must be one of the asset's own permutation keys, because the overloads look it up with at().
  ShaderFeatureFlags key;

  bool operator()(const db::ComputePipelineAsset& asset) const {
    return code_runs_on(asset.permutations.at(key), capabilities);
  }
  bool operator()(const db::WorkGraphPipelineAsset& asset) const {
    return code_runs_on(asset.permutations.at(key), capabilities);
  }
  bool operator()(const db::VsOnlyPipelineAsset& asset) const {
    return code_runs_on(asset.permutations.at(key), capabilities);
  }
  // The ray-tracing kind already needs the device's ray-tracing pipelines.
  bool operator()(const db::RaytracingPipelineAsset&) const { return true; }
  // Takes the raster kinds whose permutation is a struct of stages; the exact overloads above win
  // for their own types. Each `requires` tests whether the struct has that stage, so one body
  // covers vs+ps, vs+gs+ps, ms+ps and ts+ms+ps. A stage under another member name would go
  // unchecked, which is why the vertex-only kind, whose permutation is the shader itself, needs
  // its own overload.
  template <class Asset>
  bool operator()(const Asset& asset) const {
    const auto& s = asset.permutations.at(key);
    bool runs = true;
    if constexpr (requires { s.ts; }) runs = runs && code_runs_on(s.ts, capabilities);
    if constexpr (requires { s.ms; }) runs = runs && code_runs_on(s.ms, capabilities);
    if constexpr (requires { s.vs; }) runs = runs && code_runs_on(s.vs, capabilities);
    if constexpr (requires { s.gs; }) runs = runs && code_runs_on(s.gs, capabilities);
    if constexpr (requires { s.ps; }) runs = runs && code_runs_on(s.ps, capabilities);
    return runs;
  }
};

// The device pipelines of one permutation, in description order.
struct Creator {
  api::DevicePipelines& device;
  const db::PipelineHeader& header;
  ShaderFeatureFlags key;

  PipelineList operator()(const db::ComputePipelineAsset& asset) const {
    return {device.create_compute_pipeline(header.name, asset.permutations.at(key))};
  }
  PipelineList operator()(const db::VsOnlyPipelineAsset& asset) const {
    return each_desc(asset, [&](const std::string& name, const api::GraphicsState& state, const auto& s) {
      return device.create_vs_pipeline(name, s, state);
    });
  }
  PipelineList operator()(const db::VsPsPipelineAsset& asset) const {
    return each_desc(asset, [&](const std::string& name, const api::GraphicsState& state, const auto& s) {
      return device.create_vs_ps_pipeline(name, s.vs, s.ps, state);
    });
  }
  PipelineList operator()(const db::VsGsPsPipelineAsset& asset) const {
    return each_desc(asset, [&](const std::string& name, const api::GraphicsState& state, const auto& s) {
      return device.create_vs_gs_ps_pipeline(name, s.vs, s.gs, s.ps, state);
    });
  }
  PipelineList operator()(const db::MsPsPipelineAsset& asset) const {
    return each_desc(asset, [&](const std::string& name, const api::GraphicsState& state, const auto& s) {
      return device.create_ms_ps_pipeline(name, s.ms, s.ps, state);
    });
  }
  PipelineList operator()(const db::TsMsPsPipelineAsset& asset) const {
    return each_desc(asset, [&](const std::string& name, const api::GraphicsState& state, const auto& s) {
      return device.create_ts_ms_ps_pipeline(name, s.ts, s.ms, s.ps, state);
    });
  }
  PipelineList operator()(const db::RaytracingPipelineAsset& asset) const {
    // Filled in the cooked group order, which must be kept: shader binding tables pick groups by
    // index. The entries point into the asset, so it has to stay alive through the create call.
    std::vector<api::RayTracingShaderEntry> entries;
    for (const db::OwnedShaderGroup& group : asset.permutations.at(key)) {
      if (const auto* gen = std::get_if<db::RayGen>(&group)) {
        entries.emplace_back(&gen->shader);
      } else if (const auto* miss = std::get_if<db::RayMiss>(&group)) {
        entries.emplace_back(&miss->shader);
      } else {
        const auto& hit = std::get<db::OwnedHitGroup>(group);
        // Yields the address of the shader inside the asset, not of a copy, and null for a stage
        // the hit group does not have.
        const auto pointer = [](const std::optional<db::CompiledShaderAsset>& shader) {
          return shader ? &*shader : nullptr;
        };
        entries.emplace_back(
            api::RayTracingHitGroup{pointer(hit.closest_hit), pointer(hit.any_hit), pointer(hit.intersection)});
      }
    }
    // The mask lets just the opacity micromap bit through, and the cast keeps its value, so both
    // enums must use the same bit for it.
    const auto flags =
        static_cast<api::PipelineCreationFlags>(std::to_underlying(key & ShaderFeatureFlags::OpacityMicromaps));
    return {device.create_raytracing_pipeline(header.name, entries, asset.max_recursion_depth, flags)};
  }
  PipelineList operator()(const db::WorkGraphPipelineAsset& asset) const {
    const db::CompiledShaderAsset* shaders[] = {&asset.permutations.at(key)};
    return {device.create_work_graph_pipeline(header.name, shaders)};
  }

  // Builds one pipeline per graphics description, all from the same shaders, so position i in the
  // list belongs to `descs[i]`. No descriptions give an empty list, which is still stored under
  // the key and therefore does not count as a missing permutation.
  template <class Asset, class Create>
  PipelineList each_desc(const Asset& asset, Create&& create) const {
    PipelineList pipelines;
    const auto& shaders = asset.permutations.at(key);
    for (std::size_t i = 0; i < asset.descs.size(); ++i) {
      pipelines.push_back(create(raster_name(header.name, i), api::GraphicsState{asset.descs[i]}, shaders));
    }
    return pipelines;
  }
};

}  // namespace

ShaderPipeline load_shader_pipeline(const ShaderPipelineAsset& asset, api::DevicePipelines& device) {
  static const tavik_profiler::ScopeId kLoadScope =
      tavik_profiler::register_scope("load_shader_pipeline", __FILE__, __LINE__);
  static const tavik_profiler::ScopeId kPipelineScope =
      tavik_profiler::register_scope("Loading pipeline", __FILE__, __LINE__);
  const tavik_profiler::ScopeGuard load_scope(kLoadScope);
  const db::PipelineHeader& header = db::header_of(asset);
  // The base features are filled in before the first return, so a skipped pipeline still reports
  // them.
  ShaderPipeline pipeline{{}, header.base_features};
  if (is_known_problematic(header.name)) {
    TAVIK_WARN(kLogTarget, "Skipping known-problematic pipeline `{}`", header.name);
    return pipeline;
  }
  const tavik_profiler::ScopeGuard pipeline_scope(kPipelineScope);
  const PipelineKind kind = db::kind_of(asset);
  const std::string_view kind_name = db::short_name(kind);
  if (kLogPipelineLoads.get()) TAVIK_INFO(kLogTarget, "Loading {} {}", kind_name, header.name);
  const api::DeviceCapabilities& capabilities = device.capabilities();
  if (kind_runs_on(kind, capabilities, header.name)) {
    // Only compute assets can state a cooperative matrix configuration; the other kinds pass an
    // empty optional to the feature check.
    std::optional<db::CooperativeMatrixConfig> required;
    if (const auto* compute = std::get_if<db::ComputePipelineAsset>(&asset)) {
      required = compute->required_cooperative_matrix_config;
    }
    for (const ShaderFeatureFlags key : db::permutation_keys(asset)) {
      // The flag comparison goes first and skips silently; only a permutation that passes it has
      // its code scanned, and that skip is logged.
      if (!capabilities.supports_shader_features(key, required)) continue;
      if (!std::visit(PermutationRunsOn{capabilities, key}, asset)) {
        TAVIK_INFO(kLogTarget,
                   "Skipping permutation '{}' of {} '{}': its code uses ray tracing the device does not offer",
                   db::feature_set_text(key), kind_name, header.name);
        continue;
      }
      TAVIK_TRACE(kLogTarget, "Loading permutation '{}' for {} '{}'", db::feature_set_text(key), kind_name,
                  header.name);
      pipeline.permutations.insert_or_assign(key, std::visit(Creator{device, header, key}, asset));
    }
  }
  // Reached with an empty map when the kind is refused, when each permutation was filtered out, or
  // when the asset has none. Pipelines skipped by name returned earlier and do not get this
  // message.
  if (pipeline.permutations.empty()) {
    TAVIK_INFO(kLogTarget, "No compatible permutation found for {} '{}', device may lack required capabilities",
               kind_name, header.name);
  }
  return pipeline;
}

}  // namespace tavik_shader_database
