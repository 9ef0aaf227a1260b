/*
 * Builds the frame's sampling hierarchy over emissive triangles and feeds the debug window that
 * displays it. Lights come from classical mesh instances, from meshlet clusters, or from both, and
 * share one buffer with the mesh lights first. The window runs ahead of the build and leaves flags
 * that the build consumes; the build in turn leaves the counts that the window shows next time. A
 * requested dump is queued on the hierarchy and written later, when the graph's store holds its
 * data.
 */
#include "light_sampling_step.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <system_error>

#include "tavik_foundation/panic.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_light_sampling/cluster_lights.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"
#include "tavik_model_api/cluster_ref.hpp"
#include "tavik_scene_runtime/world_meshlet_raster.hpp"

namespace orsane_app {

namespace rg = tavik_render_graph;
namespace ls = tavik_light_sampling;
namespace world = tavik_scene_runtime::world;

namespace {

// Beside the program's logs, like them in a private file that refuses a link.
std::filesystem::path dump_path() {
  const std::filesystem::path folder = tavik_local_persistent_data::directory() / ".logs";
  std::error_code ignored;  // a folder that cannot be made fails the write, which is logged
  // The error-code overload keeps a failure here from throwing.
  std::filesystem::create_directories(folder, ignored);
  return folder / "cdf_debug_info.log";
}

// Under meshlet rendering, the frame's emissive cluster work list, uploaded
// as "Emissive Cluster Work List", with the cluster buffers it resolves
// against; none otherwise, and while no cluster emits.
struct FrameClusterLights {
  rg::RenderGraphBuffer work_list;
  std::uint32_t items = 0;
  std::uint32_t total = 0;
  world::ClusterMeshletRasterWorld::EmissiveClusterBindings bindings;
};

std::optional<FrameClusterLights> frame_cluster_lights(rg::RenderGraph& graph, world::World& scene_world) {
  if (!world::kClusterPath.get()) return std::nullopt;
  const auto* clusters =
      dynamic_cast<const world::ClusterMeshletRasterWorld*>(scene_world.neighbours().meshlet_raster_world.get());
  // With the cluster path on, another kind of raster world, or none, is a programming error and
  // stops the program instead of silently dropping the lights.
  if (clusters == nullptr) TAVIK_PANIC("meshlet rendering draws through the cluster meshlet raster world");
  const tavik_model_api::EmissiveClusterWorkList list = clusters->emissive_cluster_work_list();
  // An empty list ends here, so no buffer is created for zero items.
  if (list.items.empty() || list.total == 0) return std::nullopt;
  auto bindings = clusters->emissive_cluster_bindings(graph);
  if (!bindings) return std::nullopt;
  return FrameClusterLights{.work_list = graph.create_buffer_from_data(
                                "Emissive Cluster Work List", tavik_render_backend_api::MemoryLocation::CpuToGpu,
                                tavik_render_backend_api::BufferUsage::Storage,
                                std::span<const tavik_model_api::EmissiveClusterWorkItem>(list.items)),
                            .items = static_cast<std::uint32_t>(list.items.size()),
                            .total = list.total,
                            .bindings = std::move(*bindings)};
}

}  // namespace

ls::EmissiveMaterialLayout emissive_material_layout(const tavik_material_system::MaterialDatabase& materials) {
  // Diffuse-specular records keep the radiance after their colour words, the
  // layered model's records lead with it.
  const std::uint32_t radiance_word =
      materials.material_model() == tavik_material_system::MaterialModel::DiffuseSpecular ? 4 : 0;
  // Converts bytes to 32-bit words: a record of 48 bytes has 12 words.
  return {.record_words = materials.record_size() / 4, .radiance_word = radiance_word};
}

std::optional<FrameLightSampling> LightSamplingStep::build(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    tavik_render_backend_api::Device& device, world::World& scene_world,
    const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& bindings,
    const tavik_material_system::MaterialDatabase& materials, std::uint32_t random_seed) {
  const world::GeometryInstanceFlags emissive{world::GeometryInstanceFlags::EMISSIVE};
  world::WorldGeometryInstanceIndices& instances = scene_world.world_geometry_instance_indices();
  const std::uint64_t lights = instances.geometry_count(emissive);
  const std::uint64_t triangles = instances.primitive_count(emissive);
  const auto buffer = instances.instance_indices_buffer(emissive, device);
  // The mesh path needs a non-zero count of both instances and triangles, their index buffer and
  // the mesh bindings. If one is missing, the frame can still be lit by clusters alone.
  const bool mesh_lit = lights != 0 && triangles != 0 && buffer != nullptr && bindings.mesh_bindings.mesh;
  const std::optional<FrameClusterLights> clusters =
      bindings.mesh_bindings.mesh ? frame_cluster_lights(graph, scene_world) : std::nullopt;
  if (!mesh_lit && !clusters) {
    // The window's counts go back to their defaults. A waiting dump request is not consumed on
    // this path, so it stays set until a frame has lights.
    shown_ = {};
    return std::nullopt;
  }
  const ls::EmissiveMaterialLayout material = emissive_material_layout(materials);
  // Known before the gather, which is given this count because the cluster lights are written
  // behind its own in the same buffer.
  const std::uint64_t cluster_triangles = clusters ? clusters->total : 0;
  std::unique_ptr<rg::RenderGraphBuffer> mesh_lights;
  std::optional<ls::EmissiveTriangleLights> gathered;
  if (mesh_lit) {
    mesh_lights = std::make_unique<rg::RenderGraphBuffer>(graph.import_buffer(buffer));
    gathered =
        ls::gather_emissive_triangle_lights(graph, shaders, bindings, *mesh_lights, static_cast<std::uint32_t>(lights),
                                            triangles, material, &kept_, cluster_triangles);
  }
  const std::uint64_t gathered_triangles = gathered ? gathered->num_triangles : 0;
  // With no mesh lights, the buffer is made here and sized for the cluster triangles alone.
  rg::RenderGraphBuffer all_lights =
      gathered ? std::move(gathered->lights)
               : ls::light_buffer(graph, &kept_, "Emissive cluster triangle lights",
                                  cluster_triangles * ls::kTriangleLightBytes,
                                  {.location = tavik_render_backend_api::MemoryLocation::GpuOnly,
                                   .usage = tavik_render_backend_api::BufferUsage::Storage});
  // The meshlet-drawn emissive clusters follow the gathered mesh lights, whose
  // meshes drawn as clusters hold no classical triangles and weigh nothing.
  if (clusters) {
    // Cluster lights start at the index after the last gathered one. With 100 gathered and 40
    // cluster triangles they begin at 100, and the hierarchy below covers 140; without mesh lights
    // they begin at 0.
    ls::resolve_cluster_lights_behind(graph, shaders,
                                      {.cluster_world = &clusters->bindings.clusters,
                                       .mesh_bindings = &bindings.mesh_bindings,
                                       .scene_bindings = &bindings.scene,
                                       .scene_buffers = &bindings.scene_buffers,
                                       .work_list = &clusters->work_list,
                                       .num_work_items = clusters->items,
                                       .material = material,
                                       .slice_shift = clusters->bindings.slice_shift},
                                      all_lights, static_cast<std::uint32_t>(gathered_triangles), cluster_triangles);
  }
  // The lights buffer is moved into the hierarchy, so the cluster lights have to be added before
  // this call.
  ls::CdfHierarchy hierarchy = ls::CdfHierarchy::build_over_triangle_lights(
      graph, shaders, std::move(all_lights), gathered_triangles + cluster_triangles, random_seed, &kept_);
  // A borrowed pointer, null when only clusters emit. It points at the heap object, whose address
  // does not change when the owning unique_ptr is moved into the result, so both have to be kept
  // together.
  hierarchy.mesh_light_indices = mesh_lights.get();
  if (gathered) hierarchy.mesh_light_cdf = std::move(gathered->mesh_light_cdf);
  hierarchy.debug.num_mesh_lights = static_cast<std::uint32_t>(lights);
  // Taking the flag clears it, so one press of the button leads to one dump.
  hierarchy.debug.dump_requested = std::exchange(dump_requested_, false);
  dump_.request(hierarchy, graph);
  // The flag is used up here and set again by draw_window. If the window is no longer drawn, the
  // weight read-back stops after at most one more build.
  if (std::exchange(window_open_, false)) {
    weights_.update(hierarchy.debug, graph);
  }
  const ls::CdfDebugData& debug = hierarchy.debug;
  // Copied out because the hierarchy leaves with the result, while the window needs these counts
  // in a later call.
  shown_ = {debug.wave_size, debug.num_mesh_lights, debug.num_triangles, debug.max_num_triangles, debug.leaf_cdf_count};
  return FrameLightSampling{std::move(mesh_lights), std::move(hierarchy)};
}

void LightSamplingStep::write_dump(rg::RenderGraphPersistentStore& store) {
  // Does nothing while no dump is queued, so it can be called on every frame.
  if (dump_.pending()) (void)dump_.collect(store, dump_path());
}

void LightSamplingStep::draw_window(tavik_interface::ExtendedContext& context, bool* open) {
  // The read-back runs while the window is open; it is drawn before the frame's graph is built.
  window_open_ = open == nullptr || *open;
  tavik_interface::mesh_light_cdf_window(context, open, [this] {
    // Only sets a flag, since no hierarchy is at hand while the window is drawn; the next build
    // that finds lights picks it up.
    if (ImGui::Button("Dump to file")) dump_requested_ = true;
    ImGui::TextUnformatted(fmt::format("Wave size: {}", shown_.wave_size).c_str());
    ImGui::TextUnformatted(fmt::format("Num mesh lights: {}", shown_.num_mesh_lights).c_str());
    ImGui::TextUnformatted(fmt::format("Num triangles in hierarchy: {}", shown_.num_triangles).c_str());
    ImGui::TextUnformatted(fmt::format("Max num triangles: {}", shown_.max_num_triangles).c_str());
    ImGui::TextUnformatted(fmt::format("CDF count: {}", shown_.leaf_cdf_count).c_str());
    const std::vector<float>& weights = weights_.weights();
    // The list is as long as the weights read back so far, and no rows are drawn while there are
    // none.
    for (std::size_t i = 0; i < weights.size(); ++i) {
      ImGui::TextUnformatted(fmt::format("Cdf {}: {}", i, weights[i]).c_str());
    }
  });
}

}  // namespace orsane_app
