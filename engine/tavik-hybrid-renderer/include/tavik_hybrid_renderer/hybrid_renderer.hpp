#pragma once
// `HybridRenderer`: the frame renderer of the ray-tracing workloads. It draws
// the scene into a visibility buffer and G-buffer on the classical raster
// path, lights it by the sun (shadowed by traced rays, else by sun shadow
// maps when they are on; neural BTF materials by a pass of their own),
// diffuse global illumination over a clipmap cache, traced reflections and
// transmission, irradiance probes, ambient occlusion and the skin blur, adds
// volumetric fog and water, composes the result and
// runs the post chain (temporal anti-aliasing, depth of field, bloom). The
// traced systems run only with a top-level acceleration structure. `render`
// only records passes into the frame's graph and returns the handles of the
// frame's textures. A missing prerequisite of the caller (no classical mesh
// bindings) stops the program, and so does a reflection system that cannot be
// made; a system that cannot run for a frame is skipped with one warning.
//
// One renderer per workload, created and used on the render thread. The
// toggles marked "construction" in toggles.hpp are read when it is made.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_foundation/random.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_gtao/gtao.hpp"
#include "tavik_hybrid_renderer/passes.hpp"
#include "tavik_hybrid_renderer/standalone_caches.hpp"
#include "tavik_irradiance_probes/irradiance_probes.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/light_bvh.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_ray_traced_reflections/reflections.hpp"
#include "tavik_ray_traced_shadows/ray_traced_shadows.hpp"
#include "tavik_ray_traced_transmission/ray_traced_transmission.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_pass_bloom/bloom.hpp"
#include "tavik_render_pass_taa/taa.hpp"
#include "tavik_restir/restir.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_shadow_mapping/csm.hpp"
#include "tavik_sky/sky.hpp"
#include "tavik_subsurface_scattering/subsurface_scattering.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_virtualized_geometry/render.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"
#include "tavik_volumetric_fog/volumetric_fog.hpp"
#include "tavik_water_renderer/water_renderer.hpp"

namespace tavik_hybrid_renderer {

// Where emissive light sampling comes from; the frame builds nothing for the
// caller-supplied forms.
enum class LightSamplingSource : std::uint64_t { Cdf = 0, LightBvh = 1, BuildLightBvh = 2, BuildCdf = 3 };

// The camera lens values depth of field reads.
struct LensValues {
  float focal_length = 0.05F;    // metres
  float focus_distance = 10.0F;  // metres
  float f_number = 2.8F;
};

// Everything borrowed for one `render` call.
struct HybridRendererInputs {
  tavik_render_backend_api::Device& device;  // the skin blur uploads its kernels through it
  tavik_render_graph::RenderGraph& graph;
  const tavik_shader_database::ShaderPipelineSource& shaders;
  const tavik_camera::Camera& camera;
  LensValues lens;
  // The scene as the visibility buffer draws it; `raster.mesh_bindings` is
  // the classical geometry source.
  tavik_visibility_buffer::VbufferScene vbuffer_scene;
  tavik_rasterization::RasterPassInputs raster;
  // Binding groups of the frame's passes, given by the systems that own them.
  BindingStep scene_bindings;        // kSceneBindingSlots
  BindingStep geometry_bindings;     // the classical mesh bindings' slots
  BindingStep mesh_buffer_bindings;  // kMeshBufferBindingSlots
  // The world's bindings the G-buffer kernel decodes the visibility buffer
  // over: its scene records and classical mesh slots.
  const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& world_bindings;
  // The sun shadow casters, when the world has raster geometry for them.
  std::optional<tavik_shadow_mapping::ShadowCasterDraws> shadow_casters;
  const tavik_render_graph::MutRenderGraphHandle* tlas = nullptr;  // absent: nothing is traced
  const tavik_sky::SkyResources& sky;
  const tavik_blue_noise::BlueNoiseGraphBuffers& blue_noise;
  std::uint32_t frame_index = 0;
  std::uint32_t frame_flags = 0;
  // The model of every record in the scene's material buffer, which the
  // reflections read their surfaces and hits in; absent: of no known model.
  std::optional<tavik_material_api::MaterialModel> material_model{};
  // The material database's preintegrated FG texture ("Preintegrate FG
  // texture"), which the sun lighting, the reflections' hit shading and
  // their resolve evaluate the materials' specular lobes by; absent (before
  // the database made it): they use the fitted curve of the same terms.
  const tavik_render_graph::RenderGraphTexture* preintegrated_fg = nullptr;
  // The material database's neural materials; none: every pixel takes the
  // analytic sun lighting.
  NeuralMaterialInputs neural_materials{};
  // Under meshlet rendering, the meshlet raster world's cluster inputs of
  // this frame over the node transforms and mesh buffer handed in, the view
  // left to the renderer; absent, or none returned: no cluster draw.
  std::function<std::optional<tavik_virtualized_geometry::SingleCullInputs>(tavik_render_graph::RenderGraphBuffer,
                                                                            tavik_render_graph::RenderGraphBuffer)>
      meshlet_geometry{};
  // The world's bounds (minimum x, y, z, then maximum), in which the
  // standalone neural cache encodes positions; the default, every minimum
  // above every maximum, knows none.
  std::array<float, 6> scene_bounds{kNoBound, kNoBound, kNoBound, -kNoBound, -kNoBound, -kNoBound};
  // The world published virtual-texture pages this frame: the surfaces they
  // cover changed their look, so TAA keeps no range from the still frames
  // before (a map first drawn white would otherwise stay white while the
  // camera holds).
  bool pages_published = false;
  // Another frame's bloom levels over the part of its view this frame shows
  // (a zoomed reference of that frame's centre): the frame takes that frame's
  // glow in place of one of its own, which could not see the bright parts
  // outside its view and would spread at its own texel size. Absent: its own.
  std::optional<tavik_render_pass_bloom::BloomLevelsView> bloom_levels{};

  static constexpr float kNoBound = std::numeric_limits<float>::infinity();
};

// What the lighting systems take of the caller besides the frame's inputs.
struct HybridLightingInputs {
  // The caller's light-sampling structure, as the light source says: the
  // CDF's or the light BVH's slots. Absent: as many empty slots.
  BindingStep light_structure;
  // The caller's CDF hierarchy or light BVH itself, whichever the light
  // source says, which ReSTIR samples; a source without its structure draws
  // the frame without ReSTIR.
  const tavik_light_sampling::CdfHierarchy* cdf = nullptr;
  const tavik_light_sampling::LightBvh* light_bvh = nullptr;
  // The frame's accumulation-reset state; global illumination requests a
  // reset through it when its debug settings changed. Absent: no request.
  tavik_temporal_accumulation::TemporalAccumulation* accumulation = nullptr;
};

// The geometry output: one layout on every geometry path.
struct GeometryOutput {
  tavik_render_graph::RenderGraphTexture visibility;  // entry 0
  tavik_render_graph::RenderGraphTexture depth;       // entry 1
  std::optional<tavik_render_graph::RenderGraphTexture> previous_visibility;
  std::optional<tavik_render_graph::RenderGraphTexture> previous_depth;
  std::optional<tavik_render_graph::RenderGraphTexture> oit_sum;
  std::optional<tavik_render_graph::RenderGraphTexture> oit_alpha_product;
  std::optional<tavik_render_graph::RenderGraphTexture> water_visibility;
  std::optional<tavik_render_graph::RenderGraphTexture> water_depth;
  std::optional<tavik_render_graph::RenderGraphTexture> extension;
  bool has_transparency = false;
};

struct HybridRendererOutputs {
  GeometryOutput geometry;
  tavik_render_graph::RenderGraphTexture reprojection;  // also the upscaler's motion
  tavik_gbuffer::GBuffers gbuffer;
  tavik_render_graph::RenderGraphTexture color;  // the frame colour after the post chain
  // The blurred levels of the frame's own bloom, when it drew one.
  std::optional<tavik_render_graph::RenderGraphTexture> bloom_levels;
  std::vector<tavik_render_graph::RenderGraphTexture> debug_textures;
  // The meshlet targets the cluster passes drew, under meshlet rendering.
  std::optional<tavik_virtualized_geometry::MeshletTargets> meshlet;
  tavik_render_graph::RenderGraphTexture sun_lighting;
  std::optional<tavik_render_graph::RenderGraphTexture> global_illumination;
  std::optional<tavik_render_graph::RenderGraphTexture> sun_shadow;
  std::optional<tavik_shadow_mapping::RasterShadowMaps> shadow_maps;
  std::optional<tavik_render_graph::RenderGraphTexture> reflections;
  // The reflection system's own debug textures, when reflections ran.
  std::vector<tavik_render_graph::RenderGraphTexture> reflection_debug_textures;
};

// The nine floats the renderer's passes read of the camera's frustum cut at
// 200 units: the world-space top-left far corner, then the vectors from it to
// the top-right and to the bottom-left far corners.
FrustumValues frustum_values(const tavik_camera::Camera& camera);

class HybridRenderer {
 public:
  using Seed = tavik_foundation::Pcg64Mcg;

  // Takes the renderer's persistent handles from `graph`'s store.
  HybridRenderer(tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph, Seed seed);

  HybridRendererOutputs render(const HybridRendererInputs& inputs, LightSamplingSource light_sampling, bool taa_allowed,
                               bool history_reset, const HybridLightingInputs& lighting = {});

  // The frame's textures for the debug composer's viewer, each present one
  // once, in the viewer's order; the list points into `outputs`.
  static std::vector<const tavik_render_graph::RenderGraphTexture*> debug_textures(
      const HybridRendererOutputs& outputs);

  // The persistent handles the renderer holds itself and of the systems that
  // show theirs, in the order they were taken.
  std::vector<tavik_render_graph::RenderGraphPersistentHandle> persistent_handles() const;
  const FrustumValues& frustum() const { return frustum_; }
  const tavik_shadow_mapping::Resolution& near_cascade_resolution() const { return near_cascade_; }
  bool has_restir() const { return restir_.has_value(); }
  bool has_fog() const { return fog_.has_value(); }
  // The irradiance probes, made when their toggle was on at construction;
  // the settings window draws their editor.
  const tavik_irradiance_probes::IrradianceProbes* irradiance_probes() const { return probes_ ? &*probes_ : nullptr; }
  // The backing cache of global illumination, made by the first frame that
  // asks for one.
  const tavik_global_illumination::ClipmapCache* clipmap_cache() const { return clipmap_ ? &*clipmap_ : nullptr; }
  // The `hash-grid` and `nrc` backing caches, of which at most one exists.
  const StandaloneCaches& standalone_caches() const { return standalone_caches_; }
  StandaloneCaches& standalone_caches() { return standalone_caches_; }
  // The skin blur, whose editor changes its settings between frames.
  tavik_subsurface_scattering::SubsurfaceScattering& subsurface_scattering() { return subsurface_; }
  // The visibility buffer, whose settings panel changes how the next frame fills it.
  tavik_visibility_buffer::VbufferRenderingSystem& vbuffer() { return vbuffer_; }
  // The bloom record the post chain reads, which the bloom window edits between frames.
  tavik_render_pass_bloom::BloomSettings& bloom_settings() { return bloom_; }

 private:
  void prepare_backing_cache(const HybridRendererInputs& inputs);
  // The world as the standalone caches' path tracer binds it.
  StandaloneCacheFrame standalone_cache_frame(const HybridRendererInputs& inputs, const HybridLightingInputs& lighting,
                                              bool light_bvh) const;
  // The diffuse irradiance and the caches' resources it read.
  struct GlobalIlluminationResult {
    std::optional<tavik_render_graph::RenderGraphTexture> irradiance;
    std::optional<tavik_global_illumination::ClipmapCacheResources> clipmap;
    std::optional<tavik_radiance_cache::HashGridCache> hash_grid;
    // What each cache holds for the surfaces on screen, for the frame's debug views.
    std::vector<tavik_render_graph::RenderGraphTexture> cache_views;
  };
  GlobalIlluminationResult global_illumination(const HybridRendererInputs& inputs, const GeometryOutput& geometry,
                                               const tavik_gbuffer::GBuffers& gbuffer,
                                               const tavik_render_graph::RenderGraphTexture& reprojection,
                                               const HybridLightingInputs& lighting, bool light_bvh);
  std::optional<tavik_render_graph::RenderGraphTexture> restir(
      const HybridRendererInputs& inputs, const GeometryOutput& geometry, const tavik_gbuffer::GBuffers& gbuffer,
      const tavik_render_graph::RenderGraphTexture& reprojection, const HybridLightingInputs& lighting, bool light_bvh);
  std::optional<tavik_ray_traced_reflections::RaytracedReflectionsOutput> reflections(
      const HybridRendererInputs& inputs, const GeometryOutput& geometry, const tavik_gbuffer::GBuffers& gbuffer,
      const tavik_render_graph::RenderGraphTexture& reprojection, const std::array<float, 16>& reprojection_matrix,
      const tavik_render_graph::RenderGraphTexture* global_illumination, const HybridLightingInputs& lighting,
      const tavik_global_illumination::ClipmapCacheResources* clipmap,
      const tavik_radiance_cache::HashGridCache* hash_grid);
  std::optional<tavik_render_graph::RenderGraphTexture> traced_sun_shadow(
      const HybridRendererInputs& inputs, const tavik_render_graph::RenderGraphTexture& depth,
      const tavik_gbuffer::GBuffers& gbuffer, const tavik_render_graph::RenderGraphTexture& reprojection,
      const std::array<float, 16>& reprojection_matrix) const;
  std::optional<tavik_ray_traced_transmission::RayTracedTransmissionOutput> transmission(
      const HybridRendererInputs& inputs, const GeometryOutput& geometry, const tavik_gbuffer::GBuffers& gbuffer,
      const tavik_render_graph::RenderGraphTexture* sun_shadow,
      const tavik_render_graph::RenderGraphTexture* global_illumination) const;
  std::optional<tavik_render_graph::RenderGraphTexture> ambient_occlusion(const HybridRendererInputs& inputs,
                                                                          const GeometryOutput& geometry,
                                                                          const tavik_gbuffer::GBuffers& gbuffer,
                                                                          const rg::RenderGraphTexture& motion);
  tavik_volumetric_fog::VolumetricFogOutput volumetric_fog(
      const HybridRendererInputs& inputs, const tavik_render_graph::RenderGraphTexture& depth,
      const tavik_shadow_mapping::RasterShadowMaps* shadow_maps) const;
  std::optional<tavik_water_renderer::WaterRenderOutputs> render_water(
      const HybridRendererInputs& inputs, const GeometryOutput& geometry,
      const tavik_render_graph::RenderGraphTexture& scene_color,
      const tavik_render_graph::RenderGraphTexture* sun_shadow,
      const tavik_global_illumination::ClipmapCacheResources* clipmap,
      const tavik_water_renderer::ClusterWater* cluster_water);
  tavik_render_graph::RenderGraphTexture post_chain(
      const HybridRendererInputs& inputs, tavik_render_graph::RenderGraphTexture color,
      const tavik_render_graph::RenderGraphTexture& depth, const tavik_render_graph::RenderGraphTexture& reprojection,
      bool taa_allowed, bool history_reset, std::optional<tavik_render_graph::RenderGraphTexture>& bloom_levels) const;

  tavik_visibility_buffer::VbufferRenderingSystem vbuffer_;
  tavik_render_graph::RenderGraphPersistentHandle gbuffer_history_;
  tavik_ray_traced_reflections::RaytracedReflectionsSystem reflections_;
  tavik_ray_traced_shadows::RayTracedShadows traced_shadows_;
  tavik_shadow_mapping::Resolution near_cascade_;
  tavik_shadow_mapping::RasterShadows raster_shadows_;
  tavik_global_illumination::GlobalIlluminationSystem global_illumination_;
  std::optional<tavik_restir::Restir> restir_;
  FrustumValues frustum_{};
  FrustumValues previous_frustum_{};
  tavik_gtao::Gtao gtao_;
  tavik_subsurface_scattering::SubsurfaceScattering subsurface_;
  tavik_render_pass_taa::TaaSystem taa_;
  std::optional<tavik_volumetric_fog::VolumetricFog> fog_;
  std::optional<tavik_irradiance_probes::IrradianceProbes> probes_;
  tavik_water_renderer::WaterRenderer water_;
  tavik_neubtf_hybrid::NeuBtfHybrid neubtf_;
  // The conductors' F0 table the sun lights layered records with.
  std::shared_ptr<tavik_render_backend_api::Buffer> conductor_f0_;
  std::array<tavik_render_graph::RenderGraphPersistentHandle, 2> meshlet_history_;
  // The meshlet clusters' visibility flags, kept for the next frame's first
  // cull phase, and their depth pyramid, kept while the culling view is frozen.
  tavik_virtualized_geometry::TwoPhaseCulling meshlet_cull_handles_;
  // The cluster selection's queue statistics and LOD histogram, read back frame by frame.
  tavik_virtualized_geometry::InstanceStateReadbacks meshlet_readbacks_;
  tavik_render_pass_bloom::BloomSettings bloom_{10.0F, 1.0F, 1.0F};
  Seed frame_rng_;
  std::optional<tavik_global_illumination::ClipmapCache> clipmap_;
  StandaloneCaches standalone_caches_;
  bool warned_global_illumination_ = false;
  bool warned_reflections_ = false;
  bool warned_light_bvh_ = false;
  bool warned_missing_cdf_ = false;
  bool warned_ambient_occlusion_ = false;
  bool warned_cluster_path_ = false;
  // Behind a pointer: the freeze holds a lock, and the renderer moves.
  std::unique_ptr<tavik_virtualized_geometry::CullingViewFreeze> meshlet_culling_freeze_ =
      std::make_unique<tavik_virtualized_geometry::CullingViewFreeze>();
};

}  // namespace tavik_hybrid_renderer
