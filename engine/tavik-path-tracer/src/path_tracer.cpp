#include "tavik_path_tracer/path_tracer.hpp"

#include <span>
#include <string>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_path_tracer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Features = tavik_shader_database::ShaderFeatureFlags;

namespace {

constexpr const char* kLogTarget = "tavik_path_tracer";
constexpr std::uint32_t kGeometryKindBit = 1u << 5;

const api::TextureFormat kAccumulationFormat =
    api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);

// The hash-grid cache's slots are words: its grid's constants block takes
// several, every other binding one.
rg::PassBuilder bind_hash_grid(rg::PassBuilder pass, const rg::BindingStep& step) {
  if (!step) return std::move(pass).bind_empty_n(PathTracerParams::kHashGridSlots);
  const std::size_t before = pass.record().bindings.size();
  rg::PassBuilder bound = step(std::move(pass));
  const std::size_t words = rg::binding_words(std::span(bound.record().bindings).subspan(before));
  if (words != PathTracerParams::kHashGridSlots) {
    tavik_panic("assertion failed: the hash-grid cache bind " + std::to_string(PathTracerParams::kHashGridSlots) +
                " slots, as the pass's kernel reads them");
  }
  return bound;
}

}  // namespace

std::expected<PathTracer, std::string> PathTracer::create(const api::Device& device,
                                                          rg::RenderGraphPersistentStore& store) {
  const api::TextureFormatSupport support =
      device.must_query_format_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
  if (!api::contains_any(support, api::TextureFormatSupport::STORAGE)) {
    return std::unexpected(std::string("R32g32b32a32Sfloat does not support STORAGE"));
  }
  return PathTracer(store.allocate_persistent_handles(1).at(0));
}

rg::RenderGraphTexture PathTracer::trace(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         const PathTracerParams& params, bool use_flags, std::uint32_t pipeline_flags,
                                         bool reset) const {
  TAVIK_ASSERT(params.tlas != nullptr && params.sky != nullptr,
               "assertion failed: the path tracer is given the structure and the sky");
  PathTracerConstants constants = params.constants;
  constants.light_sampling = params.light_sampling.light_bvh() ? 1u : 0u;
  if (constants.bounces > kMaxBounces) {
    TAVIK_WARN(kLogTarget, "Path tracer - Num bounces requested ({}) is above the max number of allowed bounces ({}).",
               constants.bounces, kMaxBounces);
  }

  auto [output, reused] = graph.persistent_texture(
      persistent_handle_, std::string(kAccumulationOutputName),
      rg::TextureDesc::create(rg::TextureDimension::d2(constants.width, constants.height), kAccumulationFormat,
                              api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  const std::uint32_t reset_word = reset || !reused ? 1u : 0u;

  const bool cluster = params.geometry.tag == WorldGeometryBindings::kCluster;
  const std::string_view name = params.light_sampling.light_bvh() ? kLightBvhPipelineName : kPipelineName;
  std::shared_ptr<api::Pipeline> pipeline;
  if (use_flags) {
    const std::uint32_t key = (pipeline_flags & ~kGeometryKindBit) | (cluster ? kGeometryKindBit : 0u);
    pipeline = shaders.get_pipeline_with_features(name, static_cast<Features>(key));
  } else if (cluster) {
    pipeline = shaders.get_pipeline_with_features(name, static_cast<Features>(kGeometryKindBit));
  } else {
    pipeline = shaders.get_pipeline(name);
  }
  const rg::MutRenderGraphHandle sbt =
      graph.import_shared_resource(std::string(kShaderBindingTableName), pipeline,
                                   {.hit_group_entries = {kHitGroups.begin(), kHitGroups.end()},
                                    .miss_entries = {kMissGroups.begin(), kMissGroups.end()},
                                    .ray_generation_entry = kRayGenerationGroup});

  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kTracePassName)).read(*params.tlas);
  pass = rg::bind_exactly(std::move(pass), params.geometry.bind_to_pass, WorldGeometryBindings::kSlots[cluster ? 1 : 0],
                          "world geometry");
  pass = rg::bind_exactly(std::move(pass), params.mesh_bindings, PathTracerParams::kMeshSlots, "mesh bindings");
  pass = rg::bind_exactly(std::move(pass), params.scene_bindings, PathTracerParams::kSceneSlots, "scene bindings");
  const bool bvh = params.light_sampling.light_bvh();
  const rg::BindingStep none;
  pass = rg::bind_exactly(std::move(pass), bvh ? none : params.light_sampling.bind_to_pass,
                          LightSamplingBindings::kCdfSlots, "light hierarchy");
  pass = rg::bind_exactly(std::move(pass), bvh ? params.light_sampling.bind_to_pass : none,
                          LightSamplingBindings::kBvhSlots, "light BVH");
  pass = tavik_sky::Sky::bind_resources(std::move(pass), *params.sky);
  if (params.blue_noise != nullptr) {
    pass = std::move(pass)
               .read(params.blue_noise->sobol)
               .read(params.blue_noise->scrambling)
               .read(params.blue_noise->ranking);
  } else {
    pass = std::move(pass).bind_empty_n(3);
  }
  pass = std::move(pass).constants(constants).write(output);
  pass = bind_hash_grid(std::move(pass), params.hash_grid);
  pass = std::move(pass).bind_empty_n(kNrcSlots + kNrcPathTracingSlots + kGrtSlots);
  for (std::size_t i = 0; i < kWaterWords; ++i) pass = std::move(pass).constants(std::uint32_t{0});
  std::move(pass).push_constants({reset_word}).raytrace(pipeline, sbt, constants.width, constants.height, 1);
  return std::move(output);
}

}  // namespace tavik_path_tracer
