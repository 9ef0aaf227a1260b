#include "light_sampling_step.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <system_error>

#include "tavik_interface/debug_windows.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"

namespace orsane_app {

namespace rg = tavik_render_graph;
namespace ls = tavik_light_sampling;
namespace world = tavik_scene_runtime::world;

namespace {

// Beside the program's logs, like them in a private file that refuses a link.
std::filesystem::path dump_path() {
  const std::filesystem::path folder = tavik_local_persistent_data::directory() / ".logs";
  std::error_code ignored;  // a folder that cannot be made fails the write, which is logged
  std::filesystem::create_directories(folder, ignored);
  return folder / "cdf_debug_info.log";
}

}  // namespace

ls::EmissiveMaterialLayout emissive_material_layout(const tavik_material_system::MaterialDatabase& materials) {
  // Diffuse-specular records keep the radiance after their colour words, the
  // layered model's records lead with it.
  const std::uint32_t radiance_word =
      materials.material_model() == tavik_material_system::MaterialModel::DiffuseSpecular ? 4 : 0;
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
  if (lights == 0 || triangles == 0 || buffer == nullptr || !bindings.mesh_bindings.mesh) {
    shown_ = {};
    return std::nullopt;
  }
  auto mesh_lights = std::make_unique<rg::RenderGraphBuffer>(graph.import_buffer(buffer));
  ls::EmissiveTriangleLights gathered =
      ls::gather_emissive_triangle_lights(graph, shaders, bindings, *mesh_lights, static_cast<std::uint32_t>(lights),
                                          triangles, emissive_material_layout(materials), &kept_);
  ls::CdfHierarchy hierarchy = ls::CdfHierarchy::build_over_triangle_lights(
      graph, shaders, std::move(gathered.lights), gathered.num_triangles, random_seed, &kept_);
  hierarchy.mesh_light_indices = mesh_lights.get();
  hierarchy.mesh_light_cdf = std::move(gathered.mesh_light_cdf);
  hierarchy.debug.num_mesh_lights = static_cast<std::uint32_t>(lights);
  hierarchy.debug.dump_requested = std::exchange(dump_requested_, false);
  dump_.request(hierarchy, graph);
  if (std::exchange(window_open_, false)) {
    weights_.update(hierarchy.debug, graph);
  }
  const ls::CdfDebugData& debug = hierarchy.debug;
  shown_ = {debug.wave_size, debug.num_mesh_lights, debug.num_triangles, debug.max_num_triangles, debug.leaf_cdf_count};
  return FrameLightSampling{std::move(mesh_lights), std::move(hierarchy)};
}

void LightSamplingStep::write_dump(rg::RenderGraphPersistentStore& store) {
  if (dump_.pending()) (void)dump_.collect(store, dump_path());
}

void LightSamplingStep::draw_window(tavik_interface::ExtendedContext& context, bool* open) {
  // The read-back runs while the window is open; it is drawn before the frame's graph is built.
  window_open_ = open == nullptr || *open;
  tavik_interface::mesh_light_cdf_window(context, open, [this] {
    if (ImGui::Button("Dump to file")) dump_requested_ = true;
    ImGui::TextUnformatted(fmt::format("Wave size: {}", shown_.wave_size).c_str());
    ImGui::TextUnformatted(fmt::format("Num mesh lights: {}", shown_.num_mesh_lights).c_str());
    ImGui::TextUnformatted(fmt::format("Num triangles in hierarchy: {}", shown_.num_triangles).c_str());
    ImGui::TextUnformatted(fmt::format("Max num triangles: {}", shown_.max_num_triangles).c_str());
    ImGui::TextUnformatted(fmt::format("CDF count: {}", shown_.leaf_cdf_count).c_str());
    const std::vector<float>& weights = weights_.weights();
    for (std::size_t i = 0; i < weights.size(); ++i) {
      ImGui::TextUnformatted(fmt::format("Cdf {}: {}", i, weights[i]).c_str());
    }
  });
}

}  // namespace orsane_app
