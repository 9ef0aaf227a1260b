#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_rasterization/raster_pass_inputs.hpp>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/light_bvh.hpp"

namespace orsane_hybrid_frame {

namespace rg = tavik_render_graph;
namespace hybrid = tavik_hybrid_renderer;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

TAVIK_FEATURE_TOGGLE(kLightBvhSampling, "eef85b5043769168", false);

namespace {

// The camera lens in the units depth of field reads (the focal length in metres).
hybrid::LensValues lens_values(const tavik_camera::CameraLens& lens) {
  return {lens.focal_length / 1000.0F, lens.focus_distance, lens.f_stop};
}

// A second value of `buffer` at its current version, for passes that only
// read it while this frame's graph is declared; a write through it would
// leave `buffer` behind, so it is never written.
rg::RenderGraphBuffer read_only_view(const rg::RenderGraphBuffer& buffer) {
  return {std::make_unique<rg::RenderGraphBufferMetaData>(*buffer.meta_data),
          rg::MutRenderGraphHandle(buffer.handle.index(), buffer.handle.current().version)};
}

}  // namespace

bool HybridSceneRenderer::jitters_camera() const { return hybrid::kTaa.get(); }

std::function<void(tavik_interface::ExtendedContext& context, bool* open)>
HybridSceneRenderer::subsurface_scattering_window() {
  return [this](tavik_interface::ExtendedContext& context, bool* open) {
    if (renderer_) renderer_->subsurface_scattering().editor_window(context, open);
  };
}

std::function<void()> HybridSceneRenderer::irradiance_probes_settings() {
  if (!renderer_ || renderer_->irradiance_probes() == nullptr) return {};
  return [this] {
    if (renderer_ && renderer_->irradiance_probes() != nullptr) renderer_->irradiance_probes()->draw_editor();
  };
}

std::function<void()> HybridSceneRenderer::vbuffer_settings() {
  return [this] {
    if (renderer_) renderer_->vbuffer().draw_settings_ui();
  };
}

bool HybridSceneRenderer::radiance_cache_window(tavik_interface::ExtendedContext& context, bool* open,
                                                rg::RenderGraph& graph, tavik_render_backend_api::Device& device,
                                                const tavik_shader_database::ShaderPipelineSource& shaders) {
  tavik_nrc::StandaloneNrc* cache = renderer_ ? renderer_->standalone_caches().nrc() : nullptr;
  if (cache == nullptr) return false;
  bool changed = false;
  cache->editor_window(context, open, changed, shaders, graph, device);
  return changed;
}

hybrid::LightSamplingSource HybridSceneRenderer::choose_light_sampling(rg::RenderGraph& graph,
                                                                       const orsane_app::SceneRenderContext& context,
                                                                       hybrid::HybridLightingInputs& lighting) {
  const tavik_light_sampling::CdfHierarchy* cdf = context.light_sampling;
  light_bvh_.reset();
  if (!kLightBvhSampling.get()) {
    if (cdf != nullptr) {
      lighting.light_structure = [cdf](rg::PassBuilder pass) { return cdf->bind_to_pass(std::move(pass)); };
      lighting.cdf = cdf;
    }
    return hybrid::LightSamplingSource::Cdf;
  }
  // The tree covers the triangle lights the application gathered for its CDF;
  // a frame without them gets the empty tree.
  const mesh_bindings::WorldRenderGraphBindings& bindings = context.scene_bindings;
  tavik_light_sampling::LightBvhInputs tree{.mesh_bindings = &bindings.mesh_bindings,
                                            .scene_bindings = &bindings.scene,
                                            .mesh_light_bindings = &bindings.mesh_bindings};
  if (cdf != nullptr) {
    tree.light_list = read_only_view(cdf->lights);
    tree.num_lights = cdf->debug.num_triangles;
  }
  const tavik_light_sampling::LightBvh& bvh =
      light_bvh_.emplace(tavik_light_sampling::LightBvh::build(graph, context.shaders, std::move(tree)));
  lighting.light_structure = [&bvh](rg::PassBuilder pass) { return bvh.bind_to_pass(std::move(pass)); };
  lighting.light_bvh = &bvh;
  return hybrid::LightSamplingSource::LightBvh;
}

orsane_app::SceneRenderOutput HybridSceneRenderer::render(rg::RenderGraph& graph,
                                                          const orsane_app::SceneRenderContext& context) {
  // The frame composer gives all three while the scene is shown.
  if (context.sky == nullptr) tavik_panic("the hybrid frame needs the frame's sky");
  if (context.blue_noise == nullptr) tavik_panic("the hybrid frame needs the frame's blue noise");
  if (context.raster_world == nullptr) tavik_panic("the hybrid frame needs the world's raster draw lists");
  if (!renderer_) renderer_.emplace(context.device, graph, orsane_app::kFrameRandomStart);

  const mesh_bindings::WorldRenderGraphBindings& bindings = context.scene_bindings;
  std::optional<rg::MutRenderGraphHandle> imported;
  const rg::MutRenderGraphHandle* tlas = context.tlas;
  if (tlas == nullptr) {
    if (auto top_level = context.world.tlas({})) tlas = &imported.emplace(graph.import_top_level(top_level));
  }

  const hybrid::HybridRendererInputs inputs{
      .device = context.device,
      .graph = graph,
      .shaders = context.shaders,
      .camera = context.camera,
      .lens = lens_values(context.lens),
      .vbuffer_scene = {context.raster_world, context.world.hierarchy().slot_count()},
      .raster = tavik_rasterization::RasterPassInputs::from_world(context.device, bindings),
      // The frame's own passes read the materials' records.
      .scene_bindings =
          [&bindings](rg::PassBuilder pass) { return std::move(pass).read(bindings.scene.material_data); },
      .geometry_bindings =
          [&bindings](rg::PassBuilder pass) { return bindings.mesh_bindings.bind_to_pass(std::move(pass)); },
      // The world has no mesh buffer record: its slots stay empty.
      .mesh_buffer_bindings =
          [](rg::PassBuilder pass) { return std::move(pass).bind_empty_n(hybrid::kMeshBufferBindingSlots); },
      .world_bindings = bindings,
      // Sun shadow casters come from the culling, which the world does not run yet.
      .shadow_casters = std::nullopt,
      .tlas = tlas,
      .sky = *context.sky,
      .blue_noise = *context.blue_noise,
      .frame_index = context.frame_index,
      .frame_flags = context.frame_flags,
      .material_model = context.material_model,
      // The material database fills it once, on its first update.
      .preintegrated_fg = bindings.scene.extra_material.texture ? &*bindings.scene.extra_material.texture : nullptr,
      .neural_materials = {context.neural_materials, context.neural_material_indices},
      .meshlet_geometry =
          [&graph, &world = context.world](rg::RenderGraphBuffer node_transforms, rg::RenderGraphBuffer mesh_buffer) {
            return world.meshlet_frame_inputs(graph, std::move(node_transforms), std::move(mesh_buffer));
          },
      .scene_bounds = context.world.scene_bounds(),
      .pages_published = context.world.virtual_texture_system().last_stats().published > 0,
      .bloom_levels = context.bloom_levels};
  // The frame's accumulation takes global illumination's reset requests.
  hybrid::HybridLightingInputs lighting{.light_structure = {}, .accumulation = context.accumulation};
  const hybrid::LightSamplingSource light_source = choose_light_sampling(graph, context, lighting);
  last_outputs_ = renderer_->render(inputs, light_source, true, context.history_reset, lighting);
  // The version cells go to the caller, who writes after them.
  hybrid::HybridRendererOutputs& out = *last_outputs_;
  orsane_app::SceneRenderOutput drawn(std::move(out.color));
  drawn.surface_ids = &out.geometry.visibility;
  drawn.depth = std::move(out.geometry.depth);
  drawn.reprojection = std::move(out.reprojection);
  drawn.debug_textures = std::move(out.debug_textures);
  drawn.bloom_levels = std::move(out.bloom_levels);
  return drawn;
}

void register_hybrid_renderer(orsane_app::SceneRenderers& renderers) {
  auto renderer = std::make_shared<HybridSceneRenderer>();
  using Kind = orsane_benchmark_run::BenchmarkKind;
  // The two ray-tracing kinds, the neural radiance cache's kind (whose run
  // settings choose the `nrc` backing cache) and the upscaling kinds, which
  // draw through the frame's upscaler.
  for (const auto kind : {Kind::RayTracingInline, Kind::RayTracingPipeline, Kind::Nrc, Kind::Upscaling,
                          Kind::UpscalingBrenholdToggleMode, Kind::UpscalingBrenholdBackToBack,
                          Kind::UpscalingBrenholdPowerEfficiency, Kind::UpscalingBrenholdImageQuality}) {
    orsane_app::register_scene_renderer(renderers, static_cast<std::uint8_t>(kind), renderer);
  }
  orsane_app::register_scene_renderer(renderers, std::nullopt, renderer);
  // The image-quality kinds' supersampled reference is drawn by a renderer of its own.
  renderers.set_reference(std::make_shared<HybridSceneRenderer>());
}

}  // namespace orsane_hybrid_frame
