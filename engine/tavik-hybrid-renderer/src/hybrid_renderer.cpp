/*
 * Builds the render-graph passes of one frame, from rasterised geometry through ray-traced
 * lighting to the post-processed colour. The constructor takes the passes' persistent handles from
 * the graph's store, and `render` then runs the frame: visibility buffer, G-buffer, reprojection,
 * caches and indirect light, shadows, sun light, two compositing steps with water between them,
 * and the post chain. Optional steps return an empty optional, which the later steps receive as a
 * null pointer or an empty binding. Those pointers refer to locals of `render`, so its textures
 * are moved into the outputs only at the end. Between frames the renderer keeps the caches, the
 * last frustum, the random generator and its warn-once flags.
 */
#include "tavik_hybrid_renderer/hybrid_renderer.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tavik_depth_of_field/depth_of_field.hpp"
#include "tavik_depth_of_field/toggles.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_global_illumination/hash_grid_view.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"
#include "tavik_virtualized_geometry/visualize.hpp"
#include "tavik_visibility_buffer/toggles.hpp"

namespace tavik_hybrid_renderer {

namespace {

constexpr const char* kLogTarget = "tavik_hybrid_renderer";
constexpr float kFrustumFar = 200.0F;

// Takes N handles from the store in one allocation and returns them as a fixed-size array, so
// callers can unpack them by position. The order in which the callers run decides which handles
// each one gets.
template <std::size_t N>
std::array<rg::RenderGraphPersistentHandle, N> take_handles(rg::RenderGraphPersistentStore& store) {
  const std::vector<rg::RenderGraphPersistentHandle> taken = store.allocate_persistent_handles(N);
  std::array<rg::RenderGraphPersistentHandle, N> handles{};
  // The array has room for exactly N handles, so this copy relies on the store handing back no
  // more than it was asked for.
  std::copy(taken.begin(), taken.end(), handles.begin());
  return handles;
}

tavik_shadow_mapping::Resolution square(std::uint32_t side) { return {side, side}; }

// The two-phase cull's visibility flags and depth pyramid.
tavik_virtualized_geometry::TwoPhaseCulling meshlet_cull_handles(rg::RenderGraphPersistentStore& store) {
  const auto [flags, hzb] = take_handles<2>(store);
  // `frozen` is a placeholder here: `draw_meshlet_geometry` sets the real value each frame on its
  // own copy of this struct.
  return {.visibility_flags = flags, .hzb = hzb, .frozen = false};
}

// Copies the matrix in glm's column-major order, so row r of column c lands at index 4 * c + r. A
// translation, which sits in column 3, is therefore found at indices 12 to 14.
std::array<float, 16> as_floats(const glm::mat4& matrix) {
  std::array<float, 16> values{};
  std::memcpy(values.data(), glm::value_ptr(matrix), sizeof(values));
  return values;
}

// The low 32 bits of one draw: each consumer of the frame takes one.
std::uint32_t next_seed(tavik_foundation::Pcg64Mcg& rng) { return static_cast<std::uint32_t>(rng.next()); }

// The fog is lit through the sun's shadow maps, which read the world's
// geometry from one index buffer: a renderer with fog switches both on.
std::optional<tavik_volumetric_fog::VolumetricFog> make_fog(rg::RenderGraphPersistentStore& store) {
  // The toggle is read once per renderer. With fog off the function returns before it touches
  // either of the other toggles or takes any handle from the store.
  if (!kVolumetricFog.get()) return std::nullopt;
  // Both toggles are process-wide and stay on after this call; nothing here restores them when the
  // renderer goes away. `render` reads the shadow map toggle again each frame, so a later change
  // to it still decides whether the fog gets maps.
  kRenderSunShadowMaps.set(true);
  tavik_scene_runtime::world::kMonolithIndexBuffer.set(true);
  // Four handles are reserved, but only the key of the first is passed on. They match the four
  // textures, density, shadow, min-max and dilated, that `persistent_handles` reports for the fog.
  std::uint64_t counter = store.allocate_persistent_handles(4).front().key;
  return tavik_volumetric_fog::VolumetricFog(counter);
}

// The visibility buffer's targets in the geometry output's layout.
GeometryOutput geometry_output(tavik_visibility_buffer::VbufferTargets&& targets) {
  // The fields are filled by position and many share one type, so swapping two of them would still
  // compile. Keep this order in step with the declaration of `GeometryOutput`.
  return {std::move(targets.vbuffer),        std::move(targets.depth),       std::move(targets.previous_vbuffer),
          std::move(targets.previous_depth), std::move(targets.oit_sum),     std::move(targets.oit_alpha_product),
          std::move(targets.water_vbuffer),  std::move(targets.water_depth), std::move(targets.decal_buffer),
          targets.has_transparency};
}

// Packs the camera for the depth of field pass and derives the lens parameters from focal length,
// focus distance and f-number. It returns a new colour texture and leaves the given one as it was
// passed.
rg::RenderGraphTexture depth_of_field(const HybridRendererInputs& inputs, const rg::RenderGraphTexture& color,
                                      const rg::RenderGraphTexture& depth) {
  const tavik_camera::Camera& camera = inputs.camera;
  tavik_depth_of_field::DofCamera dof_camera;
  const tavik_camera::CameraMatrices& m = camera.current;
  // Three matrices lie back to back, each 16 floats or 64 bytes: clip-to-view from float 0,
  // view-to-clip from float 16 and view-to-world from float 32. The destination offsets count
  // floats, while the sizes count bytes.
  std::memcpy(dof_camera.matrices.data(), glm::value_ptr(m.clip_to_view), 64);
  std::memcpy(dof_camera.matrices.data() + 16, glm::value_ptr(m.view_to_clip), 64);
  std::memcpy(dof_camera.matrices.data() + 32, glm::value_ptr(m.view_to_world), 64);
  dof_camera.values = {camera.near_plane, static_cast<float>(camera.viewport_size.x),
                       static_cast<float>(camera.viewport_size.y), 0.0F};
  const tavik_depth_of_field::DofParameters parameters = tavik_depth_of_field::DepthOfField::parameters(
      inputs.lens.focal_length, inputs.lens.focus_distance, inputs.lens.f_number, tavik_depth_of_field::kSensorSize);
  return tavik_depth_of_field::DepthOfField::render(inputs.graph, inputs.shaders,
                                                    {depth, color, parameters, dof_camera});
}

namespace gi = tavik_global_illumination;

// The frame's clipmap as reflections and water bind it; none without a cache.
rg::BindingStep clipmap_binding(const gi::ClipmapCacheResources* clipmap) {
  // An empty step stands for "no cache". Otherwise the step keeps the bare pointer, so the
  // resources must stay in place until the passes that take the step have been built; `render`
  // ensures this by keeping its `indirect` result to the end of the frame.
  if (clipmap == nullptr) return {};
  return [clipmap](rg::PassBuilder builder) { return clipmap->bind_to_pass(std::move(builder)); };
}

// The standalone radiance cache's hash grid as reflections bind it; none without the cache.
rg::BindingStep hash_grid_binding(const tavik_radiance_cache::HashGridCache* cache) {
  // The same borrowing applies as for the clipmap: the step holds only the address of the cache
  // and does not extend its life.
  if (cache == nullptr) return {};
  return [cache](rg::PassBuilder builder) { return cache->bind_to_pass(std::move(builder)); };
}

// The frame's virtual-texturing set as the ray passes that shade hits bind
// it, without feedback of their own, or as the passes that shade the frame's
// own pixels do, writing it (`write_feedback`); none while nothing is virtual.
rg::BindingStep virtual_texture_binding(const HybridRendererInputs& inputs, bool write_feedback = false) {
  // `set` is a reference to the optional inside the inputs, and the lambda below captures the set
  // itself by reference. The step is therefore valid as long as the inputs are, not merely until
  // this function returns.
  const auto& set = inputs.world_bindings.scene.virtual_texturing;
  if (!set) return {};
  return [&set = *set, write_feedback](rg::PassBuilder builder) {
    return set.bind_to_pass(std::move(builder), write_feedback);
  };
}

// The shader features of the form the device traces in.
tavik_render_backend_api_types::ShaderFeatureFlags tracing_features(const tavik_render_backend_api::Device& device) {
  // Devices with inline ray tracing get the ray-query form and others get no feature flag. Global
  // illumination and the probes both take their flags from here, so the two agree on one form
  // within a frame.
  return device.capabilities().supports_inline_ray_tracing
             ? tavik_render_backend_api_types::ShaderFeatureFlags::RayQuery
             : tavik_render_backend_api_types::ShaderFeatureFlags::None;
}

tavik_ray_traced_reflections::RaytracedReflectionsSystem make_reflections(tavik_render_backend_api::Device& device,
                                                                          rg::RenderGraphPersistentStore& store) {
  // This runs inside the constructor's initialiser list, where a failure cannot be returned as a
  // value, so a failed creation ends the program.
  auto made = tavik_ray_traced_reflections::RaytracedReflectionsSystem::create(device, store);
  if (!made) TAVIK_PANIC("called `Result::unwrap()` on an `Err` value");
  return std::move(*made);
}

// Gathers what the diffuse rays need of the camera. The clip-to-world matrix is given for both the
// current and the previous frame, while the other matrices and the position are the current ones
// only; the w component of the position is dropped.
gi::DiffuseView diffuse_view(const tavik_camera::Camera& camera) {
  const glm::vec4& position = camera.current.position;
  return {.clip_to_world = as_floats(camera.current.clip_to_world),
          .previous_clip_to_world = as_floats(camera.previous.clip_to_world),
          .clip_to_view = as_floats(camera.current.clip_to_view),
          .world_to_view = as_floats(camera.current.world_to_view),
          .position = {position.x, position.y, position.z}};
}

// The meshlet raster world's clusters of this frame, selected, culled and
// drawn into the meshlet targets by the two-phase cluster passes (the
// single-phase ones with meshlet-two-phase-culling off), through
// the camera's jittered view as the classical raster draws and over its
// `depth`, so that the meshlet visibility buffer keeps the texels where a
// cluster is the nearest surface and `depth` holds both; culling may keep a
// frozen view (the raster world's freeze toggle).
struct MeshletFrame {
  // `drawn` holds the targets and cluster bindings that the cluster passes produced. `slice_shift`
  // travels with them because the G-buffer decode and the water renderer both need the value the
  // clusters were drawn with.
  tavik_virtualized_geometry::SingleCullOutput drawn;
  std::uint32_t slice_shift = 0;
};
std::optional<MeshletFrame> draw_meshlet_geometry(const HybridRendererInputs& inputs,
                                                  tavik_virtualized_geometry::CullingViewFreeze& freeze,
                                                  const tavik_virtualized_geometry::TwoPhaseCulling& handles,
                                                  tavik_virtualized_geometry::InstanceStateReadbacks& readbacks,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const rg::RenderGraphTexture& depth) {
  namespace vg = tavik_virtualized_geometry;
  namespace api = tavik_render_backend_api;
  // Without the callback there is nothing to draw, and returning here avoids recording the
  // transform copy below.
  if (!inputs.meshlet_geometry) return std::nullopt;
  // The graph imports the world's transforms once, for the scene bindings:
  // the cluster passes read a copy of this frame's.
  const rg::RenderGraphBuffer& world = inputs.world_bindings.scene_buffers.world;
  // The copy has the same byte size as the world's buffer, since all of it is copied. The copy
  // pass is recorded before the buffer is moved into the callback, so the cluster passes find it
  // filled.
  rg::RenderGraphBuffer node_transforms = inputs.graph.create_buffer(
      "meshlet node transforms", world.size_in_bytes(), {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  rg::PassBuilder(inputs.graph, "meshlet node transforms copy").copy_buffer_to_buffer(world, node_transforms);
  // The draw binds the mesh buffer slot, but no stage of it reads the buffer.
  constexpr std::array<std::uint32_t, 1> kZero{0};
  // One zero word is enough to give the slot a valid buffer.
  rg::RenderGraphBuffer mesh_buffer =
      inputs.graph.create_buffer_from_data("meshlet mesh buffer (unused)", api::MemoryLocation::GpuOnly,
                                           api::BufferUsage::Storage, std::span<const std::uint32_t>(kZero));
  // The callback takes ownership of both buffers and answers with the cull inputs, whose view,
  // extent, depth and readbacks are filled in below.
  std::optional<vg::SingleCullInputs> cull =
      inputs.meshlet_geometry(std::move(node_transforms), std::move(mesh_buffer));
  // The callback may decline a frame. The transform copy has already been recorded by then, but no
  // cluster pass follows it.
  if (!cull) return std::nullopt;
  const tavik_camera::Camera& camera = inputs.camera;
  std::array<float, 16> view_projection{};
  std::memcpy(view_projection.data(), glm::value_ptr(camera.current.world_to_clip), sizeof(view_projection));
  // This is the number of pixels that one world unit covers at distance one. With a height of 1080
  // and a vertical field of view of 90 degrees the tangent is 1 and the scale is 540, so an edge
  // of one unit at distance 10 spans about 54 pixels.
  const float projection_scale =
      static_cast<float>(height) / (2.0F * std::tan(glm::radians(camera.vertical_fov_degrees) * 0.5F));
  // The drawing view is always the live camera. A frozen view replaces only `culling` further
  // down, which lets one fly around and look at what an earlier view selected.
  cull->view = {.view_projection = view_projection,
                .projection_scale = projection_scale,
                .near_distance = camera.near_plane,
                .lod_error_scale = kMeshletLodErrorScale.get()};
  const glm::vec4& position = camera.current.position;
  // The same matrix, position and scale that the drawing uses, together with the frustum taken
  // from that matrix. This is what culling uses unless the view is frozen.
  const vg::CullingView live{view_projection,
                             vg::Frustum::from_matrix(view_projection),
                             {position.x, position.y, position.z},
                             projection_scale};
  // `freeze` keeps its state between frames. It returns the view to cull with and a flag that says
  // whether that view is a held one; the two-phase passes need the flag as well as the view.
  const auto [culling, frozen] =
      freeze.culling_view(live, tavik_scene_runtime::meshlet_raster_world::kRasterFlagB.get());
  cull->culling = culling;
  cull->extent = {width, height};
  // Water drawn apart goes through the cluster passes into the meshlet water targets.
  cull->water = tavik_visibility_buffer::kSeparateWaterTargets.get();
  // Only the address is handed over. The texture belongs to the caller's geometry output and must
  // stay there until the render call below has returned.
  cull->depth = &depth;
  cull->readbacks = &readbacks;
  // Leaves and other cut-outs are tested against the scene's materials, as the classical raster's cut-out pass does.
  if (inputs.material_model && inputs.world_bindings.mesh_bindings.mesh) {
    // Cut-outs need both a material model and the mesh slots, so with either missing the field
    // keeps what the callback put there. The virtual textures are bound without writing feedback.
    cull->cut_outs =
        vg::CutOutMaterials{.materials = &inputs.world_bindings.scene.material_data,
                            .node_mesh_parts = &inputs.world_bindings.mesh_bindings.mesh->node_mesh_part_offsets,
                            .model = static_cast<std::uint32_t>(*inputs.material_model),
                            .virtual_textures = virtual_texture_binding(inputs)};
  }
  // Read now, because both return paths below move the cull inputs away.
  const std::uint32_t slice_shift = cull->slice_shift;
  // The two-phase passes build their depth pyramid from `depth`, so the
  // classical raster's surfaces hide clusters behind them too.
  if (vg::kTwoPhaseCulling.get()) {
    // The flag goes onto a copy, so the renderer's own handles keep `frozen` at false and a thawed
    // view needs no reset in a later frame.
    vg::TwoPhaseCulling two_phase = handles;
    two_phase.frozen = frozen;
    return MeshletFrame{vg::render_two_phase(std::move(*cull), two_phase, inputs.shaders, inputs.graph), slice_shift};
  }
  // The single-phase path does not take the `frozen` flag, but a frozen view still applies to it
  // through `cull->culling`.
  return MeshletFrame{vg::render_single_phase(std::move(*cull), inputs.shaders, inputs.graph), slice_shift};
}

}  // namespace

// Returns nine floats: the far plane's top-left corner in the world, the edge vector to the
// top-right corner and the edge vector to the bottom-left one. Any point of the plane is then
// corner + u * across + v * down with u and v from 0 to 1, which gives the ray through a pixel
// without inverting a matrix.
FrustumValues frustum_values(const tavik_camera::Camera& camera) {
  // The far plane's corners in view space (looking down -z), then in the world.
  const float aspect = camera.aspect_ratio > 0.0F ? camera.aspect_ratio : 1.0F;
  // For a vertical field of view of 90 degrees the half height is 200 * tan(45 degrees) = 200. An
  // aspect ratio of 16:9 then gives a half width of about 355.6. An aspect ratio of zero or below,
  // as for an empty viewport, has been replaced by 1 above.
  const float half_height = kFrustumFar * std::tan(glm::radians(camera.vertical_fov_degrees) * 0.5F);
  const float half_width = half_height * aspect;
  const auto far_corner = [&](float x, float y) {
    // The w of 1 applies the camera's translation, so each corner is a world position.
    return glm::vec3(camera.current.view_to_world * glm::vec4(x * half_width, y * half_height, -kFrustumFar, 1.0F));
  };
  const glm::vec3 top_left = far_corner(-1.0F, 1.0F);
  // Subtracting two corners cancels the camera's translation, so both edges are pure directions
  // that keep their full length. For an unrotated camera with the numbers above, `across` is about
  // (711.1, 0, 0) and `down` is (0, -400, 0).
  const glm::vec3 across = far_corner(1.0F, 1.0F) - top_left;
  const glm::vec3 down = far_corner(-1.0F, -1.0F) - top_left;
  return {top_left.x, top_left.y, top_left.z, across.x, across.y, across.z, down.x, down.y, down.z};
}

// Members are initialised in the order the class declares them, whatever the order of this list.
// That matters twice: `raster_shadows_` reads `near_cascade_`, which must therefore be declared
// earlier, and the handles come from the shared store in declaration order. ReSTIR, the fog and
// the probes exist only if their toggles are on at this moment; switching one later acts on the
// next renderer.
HybridRenderer::HybridRenderer(tavik_render_backend_api::Device& device, rg::RenderGraph& graph, Seed seed)
    : vbuffer_(graph.store()),
      gbuffer_history_(take_handles<1>(graph.store())[0]),
      reflections_(make_reflections(device, graph.store())),
      traced_shadows_(graph.store()),
      near_cascade_(square(sun_shadow_cascade_resolutions()[0])),
      raster_shadows_(graph.store(), near_cascade_, square(sun_shadow_cascade_resolutions()[3])),
      global_illumination_(graph.store()),
      restir_(kRestir.get() ? std::optional<tavik_restir::Restir>(std::in_place, graph.store(),
                                                                  tavik_restir::kRendererLightBagCount,
                                                                  tavik_restir::kRendererLightsPerBag)
                            : std::nullopt),
      gtao_(graph.store()),
      subsurface_(device),
      taa_(graph.store()),
      fog_(make_fog(graph.store())),
      probes_(tavik_irradiance_probes::kProbeVolume.get()
                  ? std::optional<tavik_irradiance_probes::IrradianceProbes>(std::in_place, graph.store())
                  : std::nullopt),
      meshlet_history_(take_handles<2>(graph.store())),
      meshlet_cull_handles_(meshlet_cull_handles(graph.store())),
      frame_rng_(seed) {
  // The conductor table does not change with the frame, so it is uploaded once here. `render`
  // imports the same buffer into the graph for the sun lighting.
  const std::vector<tavik_material_api::ConductorF0> conductors = tavik_material_api::conductor_f0_values();
  conductor_f0_ = device.create_buffer_with_data("Sun lighting conductor F0",
                                                 {.location = tavik_render_backend_api::MemoryLocation::GpuOnly,
                                                  .usage = tavik_render_backend_api::BufferUsage::Storage},
                                                 std::as_bytes(std::span(conductors)));
  // The buffer is imported in each frame without a further check, so a renderer without it must
  // not come into being.
  if (conductor_f0_ == nullptr) TAVIK_PANIC("the device made no \"Sun lighting conductor F0\"");
}

// Lists the textures a viewer can show, leaving out the optional ones that are absent. The
// pointers lead into `outputs`, so the list is valid only while that object lives and is neither
// moved nor has its `debug_textures` vector changed. Positions shift with the optional textures,
// so an index does not name the same texture from frame to frame.
std::vector<const rg::RenderGraphTexture*> HybridRenderer::debug_textures(const HybridRendererOutputs& outputs) {
  std::vector<const rg::RenderGraphTexture*> list;
  // Takes the optional by reference because the address of its content goes into the list; a
  // parameter by value would leave a dangling pointer.
  const auto add = [&list](const std::optional<rg::RenderGraphTexture>& texture) {
    if (texture) list.push_back(&*texture);
  };
  const GeometryOutput& geometry = outputs.geometry;
  list.push_back(&geometry.visibility);
  add(geometry.previous_visibility);
  list.push_back(&geometry.depth);
  for (const auto* entry : {&geometry.previous_depth, &geometry.oit_sum, &geometry.oit_alpha_product,
                            &geometry.water_visibility, &geometry.water_depth, &geometry.extension}) {
    add(*entry);
  }
  const tavik_gbuffer::GBuffers& g = outputs.gbuffer;
  list.insert(list.end(), {&outputs.reprojection, &g.gbuffer_stencil, &g.geometric_normal, &g.shading_normal,
                           &g.vbuffer_tex_coords, &g.velocity_and_mip_level});
  add(outputs.sun_shadow);
  // The maps are listed whenever they were drawn, even if the frame's sun shadow came from rays
  // instead.
  if (outputs.shadow_maps) {
    for (const rg::RenderGraphTexture& map : outputs.shadow_maps->cascade_maps) list.push_back(&map);
  }
  add(g.previous_shading_normal);
  add(outputs.global_illumination);
  add(outputs.reflections);
  // These were gathered by `render` and include the cache views, transmittance, skin lighting,
  // water and ambient occlusion, as far as the frame had them.
  for (const rg::RenderGraphTexture& texture : outputs.debug_textures) list.push_back(&texture);
  if (outputs.meshlet) list.insert(list.end(), {&outputs.meshlet->vbuffer, &outputs.meshlet->normal});
  return list;
}

// Collects handles from the passes below. The optional parts add theirs only while they exist, so
// the length and the positions can differ between calls: choosing another backing cache adds or
// removes the clipmap's handles at the next frame. Ask again after such a change and do not keep
// an old list.
std::vector<rg::RenderGraphPersistentHandle> HybridRenderer::persistent_handles() const {
  std::vector<rg::RenderGraphPersistentHandle> handles{vbuffer_.depth_target(), vbuffer_.vbuffer(),
                                                       vbuffer_.node_visibility_flags(), gbuffer_history_};
  const tavik_ray_traced_reflections::ReflectionHandles& r = reflections_.handles();
  handles.insert(handles.end(),
                 {r.output, r.reservoirs, r.temporal_samples, r.subpixel_samples, r.temporal_filter, r.hit_t_cos_theta,
                  r.hit_direction_pdf, r.hit_normal, r.mesh_part_index, r.average_ray_length, r.spatial_filter});
  handles.insert(handles.end(), {traced_shadows_.moments_handle(), traced_shadows_.filtered_history_handle(),
                                 traced_shadows_.history_sun_handle()});
  const gi::GiPersistentHandles& g = global_illumination_.handles;
  handles.insert(handles.end(), {g.temporal_reservoirs_a, g.temporal_reservoirs_b, g.temporal_output,
                                 g.output_irradiance, g.diffuse_irradiance, g.moments, g.resolve_validity_output,
                                 g.hit_normal_output, g.output_irradiance_trace});
  // ReSTIR, the fog and the probes are fixed at construction, so for one renderer these blocks are
  // either always or never in the list.
  if (restir_) {
    handles.insert(handles.end(), restir_->reservoir_handles().begin(), restir_->reservoir_handles().end());
    handles.insert(handles.end(), restir_->light_sample_handles().begin(), restir_->light_sample_handles().end());
    handles.push_back(restir_->converge_handle());
  }
  handles.push_back(gtao_.history);
  if (fog_) {
    const tavik_volumetric_fog::FogPersistentHandles& fog = fog_->handles();
    handles.insert(handles.end(), {fog.density, fog.shadow, fog.min_max, fog.dilated});
  }
  if (probes_) {
    handles.insert(handles.end(),
                   {probes_->irradiance_atlas_handle, probes_->visibility_atlas_handle, probes_->probe_state_handle});
  }
  handles.insert(handles.end(), meshlet_history_.begin(), meshlet_history_.end());
  handles.insert(handles.end(), {meshlet_cull_handles_.visibility_flags, meshlet_cull_handles_.hzb});
  // Unlike the other optional parts, the clipmap comes and goes with the toggle.
  // `prepare_backing_cache` makes it at the first frame that chooses it, so before that frame its
  // handles are missing here.
  if (clipmap_) {
    const gi::ClipmapCache& c = *clipmap_;
    handles.insert(handles.end(), {c.clipmap_handle, c.lifetime_handle, c.entry_origins_handle, c.allocation_handle,
                                   c.cache_data_handle, c.shadow_mask_handle, c.spherical_harmonics_handle,
                                   c.determinism_locations_handle});
  }
  return handles;
}

// Exactly the cache of the choice exists: the clipmap, or one of the
// standalone caches. A standalone cache that cannot be made is reported once
// and global illumination runs without a backing cache.
void HybridRenderer::prepare_backing_cache(const HybridRendererInputs& inputs) {
  // The toggle is read once, so the clipmap and the standalone caches act on the same choice even
  // if another thread changes it meanwhile.
  const GlobalIlluminationBackingCache choice = kBackingCache.get();
  // Leaving the clipmap drops it with its handles. Coming back makes a new one, which starts
  // without the light gathered earlier.
  if (choice != GlobalIlluminationBackingCache::Clipmap) clipmap_.reset();
  // Made only when missing, so the cache keeps its content across frames for as long as the choice
  // stands.
  if (choice == GlobalIlluminationBackingCache::Clipmap && !clipmap_) clipmap_.emplace(inputs.graph.store());
  // Called for every choice, the clipmap included, because this call is also what removes a
  // standalone cache that is no longer chosen.
  const auto prepared = standalone_caches_.prepare(choice, inputs.device, inputs.graph, inputs.camera.viewport_size.x,
                                                   inputs.camera.viewport_size.y);
  // The failure is returned only at the first attempt for a choice, so this does not log in every
  // frame.
  if (!prepared) TAVIK_ERROR(kLogTarget, "The {} backing cache is off: {}", display_name(choice), prepared.error());
}

// Describes the frame to the standalone caches by borrowed addresses. It copies neither the camera
// nor the sky, so the result must not outlive `inputs`; `render` and `global_illumination` both
// build it directly in the call that uses it.
StandaloneCacheFrame HybridRenderer::standalone_cache_frame(const HybridRendererInputs& inputs,
                                                            const HybridLightingInputs& lighting,
                                                            bool light_bvh) const {
  // The classical world's eight mesh slots; none on other worlds.
  rg::BindingStep mesh_bindings;
  // The lambda refers to the mesh bindings themselves and not to the optional that holds them, so
  // it stays valid after this block ends.
  if (inputs.raster.mesh_bindings) {
    mesh_bindings = [&mesh = inputs.raster.mesh_bindings->get()](rg::PassBuilder builder) {
      return mesh.bind_to_pass(std::move(builder));
    };
  }
  // The light sampling tag tells the tracer which structure the binding step supplies: 1 for the
  // light BVH and 0 for the CDF. The scene bounds arrive as six floats, the minimum corner in the
  // first three and the maximum corner in the last three.
  return {.device = &inputs.device,
          .graph = &inputs.graph,
          .shaders = &inputs.shaders,
          .camera = &inputs.camera,
          .frame_index = inputs.frame_index,
          .world = {.geometry = {.tag = tavik_path_tracer::WorldGeometryBindings::kClassic,
                                 .bind_to_pass = inputs.geometry_bindings},
                    .light_sampling = {.tag = light_bvh ? 1u : 0u, .bind_to_pass = lighting.light_structure},
                    .primary_queue = nullptr,
                    .tlas = inputs.tlas,
                    .mesh_bindings = mesh_bindings,
                    .scene_bindings = inputs.scene_bindings,
                    // Without it every surface reads as black and ends its path unrecorded.
                    .material_model = inputs.material_model,
                    .sky = &inputs.sky,
                    .constants = nullptr,
                    .blue_noise = &inputs.blue_noise,
                    .hash_grid = nullptr,
                    .nrc = nullptr},
          .accumulation = lighting.accumulation,
          .scene_bounds = {.min = {inputs.scene_bounds[0], inputs.scene_bounds[1], inputs.scene_bounds[2]},
                           .max = {inputs.scene_bounds[3], inputs.scene_bounds[4], inputs.scene_bounds[5]}}};
}

// Updates whichever backing cache exists, then traces the diffuse light that reads it, then draws
// the cache views. At most one of the clipmap, the hash grid and the neural cache is present, as
// `prepare_backing_cache` arranged earlier in the frame. The result carries the cache along with
// the light, because reflections and water bind it as well.
HybridRenderer::GlobalIlluminationResult HybridRenderer::global_illumination(
    const HybridRendererInputs& inputs, const GeometryOutput& geometry, const tavik_gbuffer::GBuffers& gbuffer,
    const rg::RenderGraphTexture& reprojection, const HybridLightingInputs& lighting, bool light_bvh) {
  // Light gathered under the old debug settings would mix with the new, so a change asks for an
  // accumulation reset. Reflections run later in the frame and look at that request.
  if (gi::editor::kDebugSettingsChanged.get() && lighting.accumulation != nullptr)
    lighting.accumulation->request_reset();
  // The two light structures take different numbers of binding slots. If the caller gives no
  // structure, this many empty slots are bound in its place, so the bindings that follow keep
  // their positions.
  const std::size_t light_slots = light_bvh ? gi::kLightBvhBindingSlots : gi::kLightCdfBindingSlots;
  // Holds addresses of the frame's textures and is itself passed on by address, so it has to live
  // until the diffuse trace below has returned.
  const gi::GiSceneInputs scene{
      .geometry_bindings = inputs.geometry_bindings,
      .cluster_world = false,
      .light_sampling =
          lighting.light_structure ? lighting.light_structure : BindingStep([light_slots](rg::PassBuilder pass) {
            return std::move(pass).bind_empty_n(light_slots);
          }),
      .light_bvh = light_bvh,
      .mesh_bindings = inputs.mesh_buffer_bindings,
      .scene_bindings = inputs.scene_bindings,
      // The GI's rays read virtual maps too, from whatever is resident.
      .virtual_textures = virtual_texture_binding(inputs),
      .material_model = material_model_word(inputs.material_model),
      .tlas = inputs.tlas,
      .sky = [&inputs](rg::PassBuilder pass) { return tavik_sky::Sky::bind_resources(std::move(pass), inputs.sky); },
      .shading_normals = &gbuffer.shading_normal,
      .geometric_normals = &gbuffer.geometric_normal,
      .view_texture = &geometry.depth,
      .previous_view_texture = geometry.previous_depth ? &*geometry.previous_depth : nullptr,
      .reprojection_helper = &reprojection};
  const tavik_render_backend_api_types::ShaderFeatureFlags features = tracing_features(inputs.device);

  GlobalIlluminationResult result;
  // The clipmap is updated before the diffuse trace because that trace reads this frame's state of
  // it. The update is centred on the camera's position.
  if (clipmap_) {
    gi::ClipmapSceneInputs clipmap_scene = scene.clipmap_inputs();
    clipmap_scene.capabilities = &inputs.device.capabilities();
    const glm::vec4& position = inputs.camera.current.position;
    result.clipmap = clipmap_->update(inputs.graph, inputs.shaders, {position.x, position.y, position.z},
                                      inputs.frame_index, features, clipmap_scene);
  }
  // Fills the hash grid for this frame, or returns nothing when another cache is chosen.
  result.hash_grid = standalone_caches_.render_hash_grid(standalone_cache_frame(inputs, lighting, light_bvh));
  // Kept in a local because the bindings made from it below refer to it throughout the diffuse
  // trace.
  const std::optional<NrcDiffuseGi> nrc = standalone_caches_.prepare_diffuse_gi(inputs.graph);
  // The two cache pointers lead into `result`, so it must stay where it is until the trace
  // returns.
  gi::DiffuseIrradianceInputs diffuse{.scene = &scene,
                                      .blue_noise = &inputs.blue_noise,
                                      .view = diffuse_view(inputs.camera),
                                      .clipmap_cache = result.clipmap ? &*result.clipmap : nullptr,
                                      .hash_grid_cache = result.hash_grid ? &*result.hash_grid : nullptr,
                                      .nrc = {},
                                      .jitter = {inputs.camera.jitter.x, inputs.camera.jitter.y},
                                      .frame_index = inputs.frame_index,
                                      .shader_features = features};
  // Without the neural cache the `nrc` member keeps its empty value from above.
  if (nrc) standalone_caches_.bind_diffuse_gi(*nrc, diffuse);
  gi::DiffuseIrradianceResult irradiance =
      global_illumination_.diffuse_irradiance(inputs.device, inputs.graph, inputs.shaders, diffuse);
  if (!irradiance) {
    // A frame too small for the trace extent is lit without indirect light.
    if (!std::exchange(warned_global_illumination_, true)) {
      // The flag is exchanged for true as it is tested, so the message appears once per renderer
      // and not once per frame.
      TAVIK_WARN(kLogTarget, "Global illumination is skipped: {}", irradiance.error());
    }
    // The result still holds the cache that was updated above. Reflections and water can use it
    // although there is no diffuse light this frame.
    return result;
  }
  result.irradiance = std::move(*irradiance);
  // Both views read the diffuse result only to run after the passes that fill the caches this frame.
  const gi::Float3 position{inputs.camera.current.position.x, inputs.camera.current.position.y,
                            inputs.camera.current.position.z};
  const std::array<float, 16> clip_to_world = as_floats(inputs.camera.current.clip_to_world);
  if (result.clipmap) {
    // Assigning the whole list is fine here, since nothing has been added to it yet and the hash
    // grid's view is appended to it instead.
    result.cache_views =
        gi::visualize_clipmap(inputs.graph, inputs.shaders, *result.clipmap,
                              {&geometry.depth, &gbuffer.shading_normal, &*result.irradiance, clip_to_world, position});
  }
  if (result.hash_grid) {
    result.cache_views.push_back(
        gi::visualize_hash_grid_cache(inputs.graph, inputs.shaders, *result.hash_grid,
                                      {&geometry.depth, &*result.irradiance, clip_to_world, position}));
  }
  return result;
}

// Direct light of the emissive surfaces, resampled from the caller's CDF or
// light BVH, as the frame's light source says.
std::optional<rg::RenderGraphTexture> HybridRenderer::restir(const HybridRendererInputs& inputs,
                                                             const GeometryOutput& geometry,
                                                             const tavik_gbuffer::GBuffers& gbuffer,
                                                             const rg::RenderGraphTexture& reprojection,
                                                             const HybridLightingInputs& lighting, bool light_bvh) {
  // The frame's light source decides alone: with the BVH chosen a supplied CDF is ignored, and the
  // other way round. Exactly one of the two pointers can be set when the pass runs.
  const tavik_light_sampling::CdfHierarchy* cdf = light_bvh ? nullptr : lighting.cdf;
  const tavik_light_sampling::LightBvh* bvh = light_bvh ? lighting.light_bvh : nullptr;
  if (cdf == nullptr && bvh == nullptr) {
    // Each structure has its own flag, so a frame that later switches from the CDF to the BVH
    // still gets its one message about the other.
    if (!std::exchange(light_bvh ? warned_light_bvh_ : warned_missing_cdf_, true)) {
      TAVIK_WARN(kLogTarget, "ReSTIR is skipped: the frame has no light {}", light_bvh ? "BVH" : "CDF");
    }
    return std::nullopt;
  }
  const tavik_camera::Camera& camera = inputs.camera;
  const auto position = [](const tavik_camera::CameraMatrices& m) {
    return tavik_restir::Vector{m.position.x, m.position.y, m.position.z};
  };
  // The view looks down its -z axis.
  const auto direction = [](const tavik_camera::CameraMatrices& m) {
    // With w at 0 the camera's translation has no effect and only its rotation is applied. An
    // unrotated camera gives (0, 0, -1).
    const glm::vec3 forward = glm::normalize(glm::vec3(m.view_to_world * glm::vec4(0.0F, 0.0F, -1.0F, 0.0F)));
    return tavik_restir::Vector{forward.x, forward.y, forward.z};
  };
  // The previous frame's depth and shading normals are null when there is no history yet. Virtual
  // texture feedback is written here, unlike in the ray passes, because this pass shades the
  // frame's own visible pixels. The seed takes one draw from the renderer's generator, and only
  // when the pass really runs, since the return above comes first.
  tavik_restir::RestirInputs restir_inputs{
      .world_bindings = {.variant = 0, .first_resource_present = true, .bind_to_pass = inputs.geometry_bindings},
      .light_sampling_buffers = cdf,
      .light_bvh = bvh,
      .scene_bindings = inputs.scene_bindings,
      .mesh_bindings = inputs.raster.mesh_bindings ? &inputs.raster.mesh_bindings->get() : nullptr,
      .acceleration_structure = inputs.tlas,
      .reference_texture = &geometry.visibility,
      .input_texture_a = &geometry.depth,
      .input_texture_b = &gbuffer.shading_normal,
      .input_texture_c = &gbuffer.velocity_and_mip_level,
      .temporal_input = &reprojection,
      .optional_temporal_input_a = geometry.previous_depth ? &*geometry.previous_depth : nullptr,
      .optional_temporal_input_b = gbuffer.previous_shading_normal ? &*gbuffer.previous_shading_normal : nullptr,
      .tex_coords = &gbuffer.vbuffer_tex_coords,
      .virtual_textures = virtual_texture_binding(inputs, true),
      .material_model = material_model_word(inputs.material_model),
      .camera_matrix_a = as_floats(camera.current.clip_to_world),
      .camera_matrix_b = as_floats(camera.current.world_to_clip),
      .previous_camera_matrix = as_floats(camera.previous.clip_to_world),
      .camera_position = position(camera.current),
      .camera_direction = direction(camera.current),
      .previous_camera_position = position(camera.previous),
      .previous_camera_direction = direction(camera.previous),
      .camera_record = {},
      .previous_camera_record = {},
      .spatial_pass_count = 1,
      .pass_count = 1,
      .seed = next_seed(frame_rng_),
      .clear_output = true};
  // The camera records are copied as raw bytes, so this stops the build if the two layouts ever
  // differ in size. It cannot notice a change in the order of the nine floats.
  static_assert(sizeof(restir_inputs.camera_record) == sizeof(FrustumValues));
  std::memcpy(restir_inputs.camera_record.data(), frustum_.data(), sizeof(FrustumValues));
  // The previous frustum goes with the previous camera matrix and position above; `render` rotates
  // both frustums once at the start of each frame.
  std::memcpy(restir_inputs.previous_camera_record.data(), previous_frustum_.data(), sizeof(FrustumValues));
  return restir_->run(inputs.graph, inputs.shaders, restir_inputs);
}

// Traces and denoises the reflections. The diffuse light and the caches are optional: a null
// pointer or an empty step tells the pass to do without them. The call must follow global
// illumination in the frame, as it binds what that step filled.
std::optional<tavik_ray_traced_reflections::RaytracedReflectionsOutput> HybridRenderer::reflections(
    const HybridRendererInputs& inputs, const GeometryOutput& geometry, const tavik_gbuffer::GBuffers& gbuffer,
    const rg::RenderGraphTexture& reprojection, const std::array<float, 16>& reprojection_matrix,
    const rg::RenderGraphTexture* global_illumination, const HybridLightingInputs& lighting,
    const gi::ClipmapCacheResources* clipmap, const tavik_radiance_cache::HashGridCache* hash_grid) {
  namespace refl = tavik_ray_traced_reflections;
  // Converted once and used twice, for the trace and for the frame parameters, so both stages see
  // identical bytes.
  const CameraRecord current = tavik_camera::Camera::gpu_constants(inputs.camera.current).to_bytes();
  refl::RaytracedReflectionsInputs reflection_inputs{
      .world_bindings = {0, inputs.geometry_bindings},
      .camera_constants = current,
      .camera_record = {},
      .sky = &inputs.sky,
      .acceleration_structure = inputs.tlas,
      .mesh_bindings = inputs.raster.mesh_bindings ? &inputs.raster.mesh_bindings->get() : nullptr,
      .scene_bindings = inputs.scene_bindings,
      .material_model = inputs.material_model,
      .preintegrated_fg = inputs.preintegrated_fg,
      .blue_noise = &inputs.blue_noise,
      .reprojection_texture = &reprojection,
      .input_texture_a = &geometry.visibility,
      .tex_coords = &gbuffer.vbuffer_tex_coords,
      .velocity = &gbuffer.velocity_and_mip_level,
      .reference_texture = &geometry.depth,
      .shading_normals = &gbuffer.shading_normal,
      .geometric_normals = &gbuffer.geometric_normal,
      .camera_matrix = reprojection_matrix,
      .temporal_filter_input = geometry.previous_depth ? &*geometry.previous_depth : nullptr,
      .optional_temporal_input_a = geometry.previous_visibility ? &*geometry.previous_visibility : nullptr,
      .previous_shading_normals = gbuffer.previous_shading_normal ? &*gbuffer.previous_shading_normal : nullptr,
      .optional_shading_input = global_illumination,
      .clipmap_cache = clipmap_binding(clipmap),
      .hash_grid_cache = hash_grid_binding(hash_grid),
      .nrc = standalone_caches_.reflections_nrc(),
      // The reflected hits read virtual maps too, from whatever is resident.
      .virtual_textures = virtual_texture_binding(inputs)};
  static_assert(sizeof(reflection_inputs.camera_record) == sizeof(FrustumValues));
  std::memcpy(reflection_inputs.camera_record.data(), frustum_.data(), sizeof(FrustumValues));
  // The seed is drawn after the one for ReSTIR, so a run with ReSTIR skipped gives reflections a
  // different sequence from the same starting seed. The history is dropped when the accumulation
  // wants a reset, which includes a request made by `global_illumination` earlier in this frame.
  const refl::RaytracedReflectionsFrameParams params{
      .current_camera = current,
      .previous_camera = tavik_camera::Camera::gpu_constants(inputs.camera.previous).to_bytes(),
      .frame_vector = {inputs.frame_index, inputs.frame_flags},
      .frame_value = inputs.frame_index,
      .seed = next_seed(frame_rng_),
      .permutation = 0,
      .reset_history = lighting.accumulation != nullptr && lighting.accumulation->reset_requested()};
  auto result = reflections_.render(inputs.device, inputs.graph, inputs.shaders, reflection_inputs, params);
  // A failed trace costs the frame its reflections and nothing else; compositing then gets a null
  // pointer in their place.
  if (!result) {
    // A frame too small for the trace extent is drawn without reflections.
    if (!std::exchange(warned_reflections_, true)) {
      TAVIK_WARN(kLogTarget, "Ray-traced reflections are skipped: {}", result.error());
    }
    return std::nullopt;
  }
  return std::move(*result);
}

// Traces the sun's shadow and denoises it over time with the help of the reprojection texture.
// `render` calls it only with an acceleration structure present, and what it returns takes
// precedence over the shadow maps.
std::optional<rg::RenderGraphTexture> HybridRenderer::traced_sun_shadow(
    const HybridRendererInputs& inputs, const rg::RenderGraphTexture& depth, const tavik_gbuffer::GBuffers& gbuffer,
    const rg::RenderGraphTexture& reprojection, const std::array<float, 16>& reprojection_matrix) const {
  // `make_mat4` turns the 16 floats back into a glm matrix. It reads them in column-major order,
  // the order that `as_floats` writes.
  tavik_ray_traced_shadows::RayTracedShadowsInputs shadow_inputs{
      .world_bindings = {0, inputs.geometry_bindings},
      .reprojection_matrix = glm::make_mat4(reprojection_matrix.data()),
      .acceleration_structure = inputs.tlas,
      .camera_constants = tavik_camera::Camera::gpu_constants(inputs.camera.current).to_bytes(),
      .camera_record = {},
      .sky = &inputs.sky,
      .reference_texture = &depth,
      .input_texture_a = &gbuffer.geometric_normal,
      .input_texture_b = &gbuffer.shading_normal,
      .input_texture_c = &gbuffer.velocity_and_mip_level,
      .classification_input = &reprojection,
      .blue_noise = &inputs.blue_noise,
      .scene_bindings = {inputs.scene_bindings},
      .material_model = material_model_word(inputs.material_model),
      // The cut-out tests read virtual maps too, from whatever is resident.
      .virtual_textures = virtual_texture_binding(inputs),
      .frame_value = inputs.frame_index,
      .permutation = 0};
  static_assert(sizeof(shadow_inputs.camera_record) == sizeof(FrustumValues));
  std::memcpy(shadow_inputs.camera_record.data(), frustum_.data(), sizeof(FrustumValues));
  // The camera goes in twice on purpose: as packed bytes in the inputs for the shaders, and here
  // as plain matrices for the pass itself.
  return traced_shadows_.trace_and_denoise(inputs.device, inputs.graph, inputs.shaders, shadow_inputs,
                                           inputs.camera.current);
}

// Traces light through transmissive surfaces. The sun shadow and the diffuse light may both be
// null, and both must have been made earlier in the frame to count.
std::optional<tavik_ray_traced_transmission::RayTracedTransmissionOutput> HybridRenderer::transmission(
    const HybridRendererInputs& inputs, const GeometryOutput& geometry, const tavik_gbuffer::GBuffers& gbuffer,
    const rg::RenderGraphTexture* sun_shadow, const rg::RenderGraphTexture* global_illumination) const {
  tavik_ray_traced_transmission::RayTracedTransmissionInputs transmission_inputs{
      .world_bindings = {0, inputs.geometry_bindings},
      .camera_constants = tavik_camera::Camera::gpu_constants(inputs.camera.current).to_bytes(),
      .camera_record = {},
      .sky = &inputs.sky,
      .acceleration_structure = inputs.tlas,
      .mesh_bindings = inputs.raster.mesh_bindings ? &inputs.raster.mesh_bindings->get() : nullptr,
      .scene_bindings = {inputs.scene_bindings},
      .input_texture_a = &geometry.visibility,
      .tex_coords = &gbuffer.vbuffer_tex_coords,
      .velocity = &gbuffer.velocity_and_mip_level,
      .reference_texture = &geometry.depth,
      .shading_normals = &gbuffer.shading_normal,
      .optional_input_a = sun_shadow,
      .optional_input_b = global_illumination,
      .frame_value = inputs.frame_index};
  static_assert(sizeof(transmission_inputs.camera_record) == sizeof(FrustumValues));
  std::memcpy(transmission_inputs.camera_record.data(), frustum_.data(), sizeof(FrustumValues));
  // A static call: transmission has no object in this renderer and hence no handles in
  // `persistent_handles`.
  return tavik_ray_traced_transmission::RayTracedTransmission::render(inputs.device, inputs.graph, inputs.shaders,
                                                                      transmission_inputs);
}

// Works from depth, shading normals and the reprojection texture, which it takes as motion.
// `render` calls it only while the global illumination toggle is off.
std::optional<rg::RenderGraphTexture> HybridRenderer::ambient_occlusion(const HybridRendererInputs& inputs,
                                                                        const GeometryOutput& geometry,
                                                                        const tavik_gbuffer::GBuffers& gbuffer,
                                                                        const rg::RenderGraphTexture& motion) {
  const tavik_camera::CameraMatrices& m = inputs.camera.current;
  // The four matrices are given by position, in the order clip-to-view, view-to-clip,
  // world-to-view, view-to-world. They share one type, so the compiler would not notice a swap.
  const tavik_gtao::CameraMatrices matrices{m.clip_to_view, m.view_to_clip, m.world_to_view, m.view_to_world};
  std::expected<tavik_gtao::GtaoOutput, std::string> result =
      gtao_.render(inputs.graph, inputs.shaders, {geometry.depth, gbuffer.shading_normal, motion, matrices});
  if (!result) {
    // A frame too small for the working resolution draws without occlusion.
    if (!std::exchange(warned_ambient_occlusion_, true)) {
      TAVIK_WARN(kLogTarget, "Ambient occlusion is skipped: {}", result.error());
    }
    return std::nullopt;
  }
  // Only the occlusion texture is kept; the other parts of the output end here.
  return std::move(result->ao);
}

// Requires `fog_` to exist, which `render` checks before the call. The shadow maps may be null, in
// which case the fog is rendered without them.
tavik_volumetric_fog::VolumetricFogOutput HybridRenderer::volumetric_fog(
    const HybridRendererInputs& inputs, const rg::RenderGraphTexture& depth,
    const tavik_shadow_mapping::RasterShadowMaps* shadow_maps) const {
  tavik_volumetric_fog::VolumetricFogInputs fog_inputs{
      .sky = [&](rg::PassBuilder pass) { return tavik_sky::Sky::bind_resources(std::move(pass), inputs.sky); },
      .blue_noise = &inputs.blue_noise,
      .depth = &depth,
      .shadow_maps = std::nullopt,
      .camera = tavik_camera::Camera::gpu_constants(inputs.camera.current).to_bytes(),
      .previous_camera = tavik_camera::Camera::gpu_constants(inputs.camera.previous).to_bytes(),
      .frame_counter = inputs.frame_index};
  // The four map addresses are listed in cascade order beside the cascade data that describes
  // them, so the index of a map must match its entry in that data.
  if (shadow_maps != nullptr) {
    const auto& maps = shadow_maps->cascade_maps;
    fog_inputs.shadow_maps =
        tavik_volumetric_fog::FogShadowMaps{{&maps[0], &maps[1], &maps[2], &maps[3]}, &shadow_maps->cascade_data};
  }
  return fog_->render(inputs.graph, inputs.shaders, inputs.device, fog_inputs);
}

// Water is lit without global illumination when that is off: it reads only
// the caches, which are absent then.
std::optional<tavik_water_renderer::WaterRenderOutputs> HybridRenderer::render_water(
    const HybridRendererInputs& inputs, const GeometryOutput& geometry, const rg::RenderGraphTexture& scene_color,
    const rg::RenderGraphTexture* sun_shadow, const gi::ClipmapCacheResources* clipmap,
    const tavik_water_renderer::ClusterWater* cluster_water) {
  // `render` has checked the water visibility texture before calling, so it is dereferenced below
  // without a test. The depth is its partner: one without the other means the frame was put
  // together wrongly, and the frame stops here.
  if (!geometry.water_depth) TAVIK_PANIC("feature toggle is true, this should exist");
  const auto* mesh = inputs.raster.mesh_bindings ? &inputs.raster.mesh_bindings->get() : nullptr;
  // The water reads the scene colour beneath it, which is why the call comes after the first
  // compositing step and before the second.
  return water_.render(inputs.device, inputs.graph, inputs.shaders,
                       {.world_bindings = {0, inputs.geometry_bindings},
                        .camera_constants = tavik_camera::Camera::gpu_constants(inputs.camera.current).to_bytes(),
                        .sky = &inputs.sky,
                        .tlas = inputs.tlas,
                        .mesh_bindings = mesh,
                        .scene_bindings = {inputs.scene_bindings},
                        .material_model = inputs.material_model,
                        // The water's nodes are placed by the world's transforms.
                        .scene_transforms = &inputs.world_bindings.scene_buffers,
                        .water_visibility = &*geometry.water_visibility,
                        .clusters = cluster_water != nullptr ? std::optional(*cluster_water) : std::nullopt,
                        .water_depth = &*geometry.water_depth,
                        // The slot after the water pair takes the frame's depth.
                        .previous_visibility = &geometry.depth,
                        .scene_color = &scene_color,
                        .sun_shadow = sun_shadow,
                        .clipmap_cache = clipmap_binding(clipmap),
                        .hash_grid_cache = {},
                        .frame_value = inputs.frame_index});
}

// Temporal anti-aliasing, depth of field and bloom, each replacing the frame
// colour; `bloom_levels` takes the blurred levels of a bloom of the frame's own.
rg::RenderGraphTexture HybridRenderer::post_chain(const HybridRendererInputs& inputs, rg::RenderGraphTexture color,
                                                  const rg::RenderGraphTexture& depth,
                                                  const rg::RenderGraphTexture& reprojection, bool taa_allowed,
                                                  bool history_reset,
                                                  std::optional<rg::RenderGraphTexture>& bloom_levels) const {
  // Both the caller and the toggle must agree. The history is not used when the caller asks for a
  // reset.
  if (taa_allowed && kTaa.get()) {
    // TAA takes the offset in pixels, the camera's last two components.
    color = taa_.render(inputs.shaders, inputs.graph, {color, depth, reprojection}, inputs.camera.jitter.z,
                        inputs.camera.jitter.w, history_reset, !inputs.pages_published);
  }
  // Runs after temporal anti-aliasing, so the blur starts from a steadied image, and before bloom,
  // which then spreads the blurred highlights.
  if (tavik_depth_of_field::kDofExperimental.get()) color = depth_of_field(inputs, color, depth);
  if (kBloom.get() && inputs.bloom_levels) {
    // With levels supplied by the caller only the final resolve is left to do. `bloom_levels`
    // stays empty in this case, since the caller already holds them.
    color = tavik_render_pass_bloom::Bloom::resolve(bloom_, inputs.shaders, inputs.graph, color, *inputs.bloom_levels);
  } else if (kBloom.get()) {
    // Without supplied levels the whole bloom is rendered here. The output replaces the colour and
    // the second working texture is handed out, so that it can be returned with the frame.
    tavik_render_pass_bloom::BloomResult bloom =
        tavik_render_pass_bloom::Bloom::render(bloom_, inputs.shaders, inputs.graph, color, &depth);
    color = std::move(bloom.output);
    bloom_levels = std::move(bloom.working[1]);
  }
  // With all three effects off this is the very texture that came in.
  return color;
}

// Records the whole frame into the graph. The order of the steps is a chain of dependencies, and
// most steps borrow textures owned by locals of this function; moving a step, or moving a texture
// out early, breaks the steps that read it later. `inputs` and all it refers to must stay valid
// for the whole call.
HybridRendererOutputs HybridRenderer::render(const HybridRendererInputs& inputs, LightSamplingSource light_sampling,
                                             bool taa_allowed, bool history_reset,
                                             const HybridLightingInputs& lighting_inputs) {
  rg::RenderGraph& graph = inputs.graph;
  const tavik_shader_database::ShaderPipelineSource& shaders = inputs.shaders;
  const tavik_camera::Camera& camera = inputs.camera;
  const std::uint32_t width = camera.viewport_size.x;
  const std::uint32_t height = camera.viewport_size.y;
  // Comes first because everything below that binds a cache relies on exactly the chosen one being
  // there.
  prepare_backing_cache(inputs);
  // Read once for the frame: the diffuse trace, ambient occlusion and compositing all have to
  // agree on it, even if another thread flips the toggle meanwhile.
  const bool global_illumination = kGlobalIllumination.get();
  subsurface_.update(inputs.device);
  // The grid is moved to the camera before anything uses the probes in this frame; their update
  // and debug view come further down.
  if (probes_) {
    const glm::vec4& position = camera.current.position;
    probes_->recenter({position.x, position.y, position.z});
  }

  const CameraRecord camera_record = tavik_camera::Camera::gpu_constants(camera.current).to_bytes();
  const CameraRecord previous_camera = tavik_camera::Camera::gpu_constants(camera.previous).to_bytes();
  // The old value has to be saved before the new one is computed. Calling `render` is what
  // advances this history, so a frame that is rendered twice would lose its previous frustum.
  previous_frustum_ = frustum_;
  frustum_ = frustum_values(camera);

  rg::RenderGraphTexture reprojection_target = create_reprojection_texture(graph, width, height);
  // The skin targets are made only with the toggle on. Later steps test `lighting_targets.skin`
  // and do not read the toggle again, so a change in mid-frame cannot make them look for targets
  // that were never created.
  SunLightingTargets lighting_targets = create_sun_lighting_targets(graph, width, height, kSkinRendering.get());
  // One matrix serves the reprojection pass, the reflections and the traced shadows, so all three
  // map pixels to the previous frame in the same way.
  const std::array<float, 16> reprojection = reprojection_matrix(camera.current, camera.previous);

  // The trace pass's own block: our trace shader takes everything it needs
  // from the view, so the block is bound empty.
  const std::array<std::byte, tavik_visibility_buffer::kTraceConstantsBytes> trace_constants{};
  // Under meshlet rendering the water meshes are drawn from their clusters, not by the classical raster.
  const bool cluster_path = tavik_scene_runtime::world::kClusterPath.get() && inputs.meshlet_geometry;
  // Set before the raster runs, as it decides what the raster draws. It needs the callback as well
  // as the toggle: with the toggle alone there are no clusters to draw the water, so the classical
  // raster keeps it.
  vbuffer_.set_draws_water(!cluster_path);
  tavik_visibility_buffer::VbufferTargets targets =
      vbuffer_.render(graph, shaders, inputs.vbuffer_scene, inputs.raster, inputs.tlas, inputs.sky, camera_record,
                      trace_constants, {width, height});
  // `targets` is empty after this and `geometry` owns the textures for the rest of the frame.
  GeometryOutput geometry = geometry_output(std::move(targets));
  // The scene decode below needs the world's mesh slots, so a frame without them cannot go on.
  if (!inputs.raster.mesh_bindings) TAVIK_PANIC("classical raster requires mesh bindings");
  // The scene's visibility buffer, decoded over the world's mesh slots.
  tavik_gbuffer::GBuffers gbuffer =
      tavik_gbuffer::build_from_scene(gbuffer_history_, inputs.device, graph, shaders, geometry.visibility,
                                      inputs.world_bindings, camera_record, next_seed(frame_rng_));

  // Meshes with meshlet data draw through the cluster passes over the
  // classical raster of the others; the texels they win are decoded into the
  // G-buffer and the frame's visibility buffer.
  std::optional<tavik_virtualized_geometry::MeshletTargets> meshlet;
  // This and the two locals below are declared outside the branch because the water renderer and
  // the outputs use them long after it ends.
  std::vector<rg::RenderGraphTexture> meshlet_views;
  std::optional<tavik_virtualized_geometry::ClusterBindings> meshlet_clusters;
  std::optional<tavik_water_renderer::ClusterWater> cluster_water;
  if (tavik_scene_runtime::world::kClusterPath.get()) {
    // Draws over the classical raster's depth, so this must follow `vbuffer_.render`. The freeze
    // state and the readbacks belong to the renderer and carry over from frame to frame.
    std::optional<MeshletFrame> drawn = draw_meshlet_geometry(inputs, *meshlet_culling_freeze_, meshlet_cull_handles_,
                                                              meshlet_readbacks_, width, height, geometry.depth);
    // With a capacity of zero no cluster could have been drawn, so there is nothing to decode and
    // no seed is drawn from the generator. The targets are still kept below.
    if (drawn && drawn->drawn.cluster_capacity > 0) {
      // Updates the G-buffer and the visibility texture that the classical path has already
      // filled, so pixels where no cluster won keep their classical values.
      tavik_gbuffer::build_from_clusters(graph, shaders, gbuffer, geometry.visibility, drawn->drawn.targets.vbuffer,
                                         drawn->drawn.cluster_bindings, drawn->slice_shift, inputs.world_bindings,
                                         camera_record, next_seed(frame_rng_));
    }
    // The water clusters' own visibility buffer and depth take the classical water targets' place; the water
    // renderer decodes their texels through the cluster bindings.
    if (drawn && drawn->drawn.water_vbuffer && drawn->drawn.water_depth) {
      // Both textures are replaced together, as the water renderer needs them to describe the same
      // surface.
      geometry.water_visibility = std::move(drawn->drawn.water_vbuffer);
      geometry.water_depth = std::move(drawn->drawn.water_depth);
      // Moved only now because the G-buffer decode above still reads the bindings. They must be in
      // place before the lambda below is made, as it keeps a reference to the content of this
      // optional.
      meshlet_clusters.emplace(std::move(drawn->drawn.cluster_bindings));
      cluster_water = tavik_water_renderer::ClusterWater{
          .bind_to_pass =
              [&clusters = *meshlet_clusters](rg::PassBuilder pass) { return clusters.bind_to_pass(std::move(pass)); },
          .slice_shift = drawn->slice_shift};
    }
    // Taken last, since the decode and the water swap above work on other parts of the same
    // result.
    if (drawn) meshlet = std::move(drawn->drawn.targets);
    // The raster view of the cluster visibility buffer, for the frame's texture viewer.
    if (meshlet && tavik_virtualized_geometry::kVisualize.get()) {
      namespace api = tavik_render_backend_api;
      // The view needs both usages: it is drawn into as a render target here and sampled later by
      // whatever shows it.
      rg::RenderGraphTexture view = graph.create_texture(
          "meshlet visualize target",
          rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R8g8b8a8Unorm,
                                  api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
      tavik_virtualized_geometry::visualize_raster(graph, shaders, *meshlet, view, {width, height});
      meshlet_views.push_back(std::move(view));
    }
    // The steps guarded by a test of `inputs.tlas` below fall away in this case, among them global
    // illumination, ReSTIR, reflections, traced shadows, transmission, the probes and water. The
    // message appears once per renderer.
    if (inputs.tlas == nullptr && !std::exchange(warned_cluster_path_, true)) {
      TAVIK_WARN(kLogTarget,
                 "Meshlet rendering has no top-level acceleration structure on this device: the frame's ray-traced "
                 "steps are skipped");
    }
  }

  // Gathers addresses for the passes that follow. It has to come after the cluster branch: the
  // water depth may have been replaced there, or have come into being there, and an address taken
  // earlier could be null. `geometry` and `gbuffer` must not be moved while this is in use.
  PassFrame frame{
      .width = width,
      .height = height,
      .camera = camera_record,
      .frustum = frustum_,
      .geometry = {&geometry.visibility, &geometry.depth, geometry.previous_depth ? &*geometry.previous_depth : nullptr,
                   geometry.water_depth ? &*geometry.water_depth : nullptr,
                   geometry.extension ? &*geometry.extension : nullptr},
      .gbuffer = &gbuffer,
      .scene_bindings = inputs.scene_bindings,
      .geometry_bindings = inputs.geometry_bindings,
      .sky = &inputs.sky,
      .virtual_textures =
          inputs.world_bindings.scene.virtual_texturing ? &*inputs.world_bindings.scene.virtual_texturing : nullptr,
      .material_model = inputs.material_model};

  // The caller's structure serves both built forms: an emissive cluster list
  // exists only on the cluster path.
  const bool light_bvh =
      light_sampling == LightSamplingSource::LightBvh || light_sampling == LightSamplingSource::BuildLightBvh;

  // Runs once the G-buffer is complete, clusters included, and before every step that looks back
  // in time: global illumination, ReSTIR, reflections, traced shadows, ambient occlusion and
  // temporal anti-aliasing read this target.
  reproject_texture(graph, shaders, frame, previous_camera, reprojection, reprojection_target);

  // The standalone neural cache trains on this frame's paths before the GI rays query it.
  if (inputs.tlas != nullptr) standalone_caches_.update_nrc(standalone_cache_frame(inputs, lighting_inputs, light_bvh));

  // Starts out with all its parts absent. If the step is skipped, the later steps see null
  // pointers for the light as well as for the caches.
  GlobalIlluminationResult indirect;
  if (global_illumination && inputs.tlas != nullptr) {
    indirect = this->global_illumination(inputs, geometry, gbuffer, reprojection_target, lighting_inputs, light_bvh);
  }

  std::optional<rg::RenderGraphTexture> resampled;
  // Tests the object and not the toggle, since the object exists only if the toggle was on when
  // the renderer was made.
  if (restir_ && inputs.tlas != nullptr) {
    resampled = restir(inputs, geometry, gbuffer, reprojection_target, lighting_inputs, light_bvh);
  }

  std::optional<tavik_ray_traced_reflections::RaytracedReflectionsOutput> reflected;
  // Follows global illumination, whose light and caches it reads. With global illumination off the
  // reflections still run, without those inputs.
  if (kRayTracedReflections.get() && inputs.tlas != nullptr) {
    reflected = reflections(inputs, geometry, gbuffer, reprojection_target, reprojection,
                            indirect.irradiance ? &*indirect.irradiance : nullptr, lighting_inputs,
                            indirect.clipmap ? &*indirect.clipmap : nullptr,
                            indirect.hash_grid ? &*indirect.hash_grid : nullptr);
  }

  // The traced shadow when it ran, else the shadow maps resolved.
  std::optional<rg::RenderGraphTexture> sun_shadow;
  // An empty `sun_shadow` after this step is the signal to resolve the shadow maps further down.
  if (inputs.tlas != nullptr && kRayTracedShadows.get()) {
    sun_shadow = traced_sun_shadow(inputs, geometry.depth, gbuffer, reprojection_target, reprojection);
  }
  std::optional<tavik_shadow_mapping::RasterShadowMaps> shadow_maps;
  // The maps are drawn even when the traced shadow ran, because the fog reads them and they are
  // part of the outputs.
  if (kRenderSunShadowMaps.get()) {
    const tavik_shadow_mapping::DirectionalShadowInputs shadow_inputs{geometry.depth, camera, inputs.sky, {}, {}};
    // The world's indirect bindings give the casters the shadow culling keeps
    // per cascade; draws built elsewhere are drawn unculled into every map.
    tavik_shadow_mapping::RasterShadowMaps maps =
        inputs.raster.indirect || !inputs.shadow_casters
            ? raster_shadows_.render_directional_light_shadows_indirect(graph, shaders, inputs.raster, shadow_inputs,
                                                                        kSunShadowPermutationSplit.get())
            : raster_shadows_.render_directional_light_shadows_indirect(graph, shaders, inputs.shadow_casters,
                                                                        shadow_inputs);
    // Only the resolve is left out when there is a traced shadow.
    if (!sun_shadow) {
      sun_shadow = raster_shadows_.resolve_shadows(graph, shaders, maps, shadow_inputs, gbuffer.geometric_normal,
                                                   kHalfResolutionShadowResolve.get());
    }
    // Moved after the resolve, which still reads the local maps.
    shadow_maps = std::move(maps);
  }

  std::optional<tavik_ray_traced_transmission::RayTracedTransmissionOutput> transmitted;
  if (kRayTracedTransmission.get() && inputs.tlas != nullptr) {
    // Placed after the shadow steps, so it gets the traced shadow or the resolved maps, whichever
    // the frame has.
    transmitted = transmission(inputs, geometry, gbuffer, sun_shadow ? &*sun_shadow : nullptr,
                               indirect.irradiance ? &*indirect.irradiance : nullptr);
  }

  std::optional<rg::RenderGraphTexture> ambient;
  // This depends on the toggle and not on whether indirect light was made. With global
  // illumination on but no acceleration structure, the frame has neither indirect light nor this
  // occlusion.
  if (kGtao.get() && !global_illumination) ambient = ambient_occlusion(inputs, geometry, gbuffer, reprojection_target);

  // The neural materials light their pixels first; the sun pass leaves those
  // alone. Only the neural pass writes the albedo buffer, and compositing
  // reads it only for the pixels that pass lit, so a frame without neural
  // materials has neither.
  std::optional<rg::RenderGraphTexture> albedo;
  std::optional<NeuralMaterialResult> neural;
  // Needs materials as well as their index texture. `albedo` and `neural` are set together in this
  // branch, so a test of `neural` below also vouches for `albedo`.
  if (!inputs.neural_materials.materials.empty() && inputs.neural_materials.neural_indices) {
    albedo = graph.create_texture(
        "Albedo buffer",
        rg::TextureDesc::create(
            rg::TextureDimension::d2(width, height), tavik_render_backend_api::TextureFormat::R8g8b8a8Unorm,
            tavik_render_backend_api::TextureUsage::SAMPLED | tavik_render_backend_api::TextureUsage::STORAGE));
    neural = neural_materials(graph, shaders, neubtf_, frame, inputs.neural_materials, inputs.tlas, lighting_targets,
                              *albedo);
  }
  // The device buffer was made once by the constructor, while the graph needs its own reference to
  // it in each frame.
  const rg::RenderGraphBuffer conductor_f0 = graph.import_buffer(conductor_f0_);
  // Comes after the shadows, which it reads, and after the neural materials, whose map tells it
  // which pixels to leave alone. Either may be null.
  sun_direct_lighting(
      graph, shaders, frame,
      {sun_shadow ? &*sun_shadow : nullptr, neural ? &neural->map : nullptr, inputs.preintegrated_fg, &conductor_f0},
      lighting_targets);

  // The sun pass has just written the skin's diffuse light and mask, and this step spreads that
  // light under the surface. It must finish before compositing reads the lighting.
  if (lighting_targets.skin) {
    subsurface_.visualize_diffusion_profile(graph, shaders);
    subsurface_.render(graph, shaders,
                       {lighting_targets.skin->diffuse, lighting_targets.skin->mask, geometry.depth, inputs.blue_noise,
                        camera_record, camera.vertical_fov_degrees, inputs.frame_index});
  }

  // The world gives the probes no bounds yet: the grid follows the camera alone.
  std::optional<tavik_irradiance_probes::IrradianceProbesOutput> probe_output;
  // The probes need an acceleration structure, so `probe_output` can be empty although the probes
  // exist. The debug view at the end tests the output for that reason.
  if (probes_ && inputs.tlas != nullptr) {
    probe_output = probes_->update(inputs.device.capabilities(), graph, shaders,
                                   {.world_bindings = {0, inputs.geometry_bindings},
                                    .tlas = inputs.tlas,
                                    .sky = &inputs.sky,
                                    .scene_bindings = inputs.scene_bindings,
                                    .world_bounds_min = {},
                                    .world_bounds_max = {},
                                    .frame_value = inputs.frame_index,
                                    .permutation = static_cast<std::uint32_t>(tracing_features(inputs.device))});
  }

  std::optional<tavik_volumetric_fog::VolumetricFogOutput> fog;
  // Waits for the shadow maps, which light the fog. They are null in a frame that did not draw
  // them.
  if (fog_) fog = volumetric_fog(inputs, geometry.depth, shadow_maps ? &*shadow_maps : nullptr);

  // Each null leaves its contribution out. The toggle is passed besides the texture because a
  // missing texture has two meanings: global illumination is off, or it is on but gave nothing
  // this frame.
  CompositingPart1Inputs part1_inputs{.sun_lighting = &lighting_targets.lighting,
                                      .albedo = neural ? &*albedo : nullptr,
                                      .reflections = reflected ? &reflected->reflections : nullptr,
                                      .ambient_occlusion = ambient ? &*ambient : nullptr,
                                      .restir = resampled ? &*resampled : nullptr,
                                      .transmission = {transmitted ? &transmitted->transmittance : nullptr,
                                                       transmitted ? &transmitted->water_hit_t : nullptr},
                                      .neural_materials = neural ? &neural->indices : nullptr,
                                      .global_illumination = indirect.irradiance ? &*indirect.irradiance : nullptr,
                                      .global_illumination_on = global_illumination};
  const rg::RenderGraphTexture part1 = compositing_part1(graph, shaders, frame, part1_inputs);

  // Water is lit without global illumination when that is off: it reads only
  // the caches, which are absent then.
  std::optional<tavik_water_renderer::WaterRenderOutputs> water;
  // The texture may come from the classical raster or from the clusters, and `cluster_water` tells
  // the renderer which. It is set exactly when the clusters supplied the pair.
  if (geometry.water_visibility && inputs.tlas != nullptr) {
    // The first composite serves as the scene behind the water, so the water cannot move before
    // that step.
    water = render_water(inputs, geometry, part1, sun_shadow ? &*sun_shadow : nullptr,
                         indirect.clipmap ? &*indirect.clipmap : nullptr, cluster_water ? &*cluster_water : nullptr);
  }
  CompositingPart2Inputs part2_inputs{.part1 = &part1, .fog = fog ? &*fog : nullptr};
  // The three pointers are set together or not at all, so the second step sees either the whole of
  // the water or none of it.
  if (water) part2_inputs.water = {&water->shaded_output, &water->geometric_normals, &water->shading_normals};
  rg::RenderGraphTexture color = compositing_part2(graph, shaders, frame, part2_inputs);

  // The transparent layers resolve onto the composite before the post chain.
  if (geometry.has_transparency) {
    // The flag and the two targets come from the same raster step. If they disagree, going on
    // would lose the transparent surfaces without a word, so the frame stops instead.
    if (!geometry.oit_sum || !geometry.oit_alpha_product) {
      TAVIK_PANIC("transparency is present without its accumulation targets");
    }
    // Blends into `color` in place. It has to happen before the post chain, so that anti-aliasing,
    // depth of field and bloom cover the transparent layers too.
    tavik_visibility_buffer::VbufferRenderingSystem::apply_transparency(graph, shaders, *geometry.oit_sum,
                                                                        *geometry.oit_alpha_product, color);
  }

  std::optional<rg::RenderGraphTexture> bloom_levels;
  // The colour is given away and comes back as the result. `bloom_levels` is filled only when the
  // frame rendered its own bloom.
  color = post_chain(inputs, std::move(color), geometry.depth, reprojection_target, taa_allowed, history_reset,
                     bloom_levels);

  const tavik_camera::CameraGpuConstants constants = tavik_camera::Camera::gpu_constants(camera.current);
  // The toggle's value is passed as an argument and not tested here, so the call is recorded in
  // each frame, even with the view off.
  omm_visualization(graph, shaders, inputs.device, *kOmmVisualization, frame,
                    {inputs.tlas,
                     as_floats(constants.clip_to_world),
                     {constants.position.x, constants.position.y, constants.position.z},
                     inputs.mesh_buffer_bindings});

  // Draws onto the finished colour, after the post chain, so the probe markers are neither smeared
  // by anti-aliasing nor picked up by bloom. An output implies that `probes_` exists.
  if (probe_output) probes_->render_debug(graph, shaders, {camera_record, &color, &geometry.depth}, *probe_output);

  // From here on the frame's textures are moved into the outputs. The pointers held in `frame` and
  // in the compositing inputs must not be used any more, so a new pass belongs above this line.
  std::vector<rg::RenderGraphTexture> debug_textures = std::move(indirect.cache_views);
  // Only the transmittance is kept for viewing; the water hit distance has done its work in
  // compositing.
  if (transmitted) debug_textures.push_back(std::move(transmitted->transmittance));
  SunLightingTargets lighting = std::move(lighting_targets);
  if (lighting.skin) {
    // The skin's diffuse and specular light are kept for viewing and the mask is dropped.
    debug_textures.push_back(std::move(lighting.skin->diffuse));
    debug_textures.push_back(std::move(lighting.skin->specular));
  }
  if (water) debug_textures.push_back(std::move(water->shaded_output));
  if (ambient) debug_textures.push_back(std::move(*ambient));
  std::ranges::move(meshlet_views, std::back_inserter(debug_textures));
  // `reflected` is tested twice below, which works because moving a member out leaves the optional
  // itself engaged. The graph's passes have all been recorded by now, so handing over the textures
  // disturbs none of them.
  return {.geometry = std::move(geometry),
          .reprojection = std::move(reprojection_target),
          .gbuffer = std::move(gbuffer),
          .color = std::move(color),
          .bloom_levels = std::move(bloom_levels),
          .debug_textures = std::move(debug_textures),
          .meshlet = std::move(meshlet),
          .sun_lighting = std::move(lighting.lighting),
          .global_illumination = std::move(indirect.irradiance),
          .sun_shadow = std::move(sun_shadow),
          .shadow_maps = std::move(shadow_maps),
          .reflections = reflected ? std::optional(std::move(reflected->reflections)) : std::nullopt,
          .reflection_debug_textures =
              reflected ? std::move(reflected->debug_textures) : std::vector<rg::RenderGraphTexture>{}};
}

}  // namespace tavik_hybrid_renderer
