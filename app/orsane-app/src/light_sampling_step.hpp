#pragma once
// Step 22 of the frame: the CDF hierarchy over the world's emissive mesh
// instances, gathered into triangle lights on the GPU and built into the
// frame's graph while the scene is shown and emissive geometry exists (under
// meshlet rendering the emissive clusters' triangles follow the gathered
// ones, resolved from the frame's emissive cluster work list); and
// the hierarchy's debug aids that outlive frames: the requested dump (read
// back through the graph and written to ".logs/cdf_debug_info.log") and the
// leaf weights the "Mesh light CDF info" window shows. Render thread only.

#include <memory>
#include <optional>

#include "tavik_interface/extended_context.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/emissive_triangles.hpp"
#include "tavik_material_system/material_database.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace orsane_app {

// The frame's hierarchy and the emissive instance list it borrows.
struct FrameLightSampling {
  std::unique_ptr<tavik_render_graph::RenderGraphBuffer> mesh_lights;
  tavik_light_sampling::CdfHierarchy hierarchy;
};

// Where the material model keeps a record's emitted radiance.
tavik_light_sampling::EmissiveMaterialLayout emissive_material_layout(
    const tavik_material_system::MaterialDatabase& materials);

class LightSamplingStep {
 public:
  // None without emissive geometry. A dump requested from the window since
  // the last frame is queued on this frame's hierarchy; a dump queued
  // earlier is written once its read-back arrived.
  std::optional<FrameLightSampling> build(
      tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
      tavik_render_backend_api::Device& device, tavik_scene_runtime::world::World& world,
      const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& bindings,
      const tavik_material_system::MaterialDatabase& materials, std::uint32_t random_seed);
  // The window's body: the last built hierarchy's counts and the leaf
  // weights read back while the window is open; "Dump to file" asks for a
  // dump of the next frame's hierarchy.
  void draw_window(tavik_interface::ExtendedContext& context, bool* open);
  // Step 38, over the executed frame's store: writes a dump whose read-back arrived.
  void write_dump(tavik_render_graph::RenderGraphPersistentStore& store);
  bool dump_pending() const { return dump_.pending(); }

 private:
  // The lights' buffers, carried from frame to frame in the composer's store.
  tavik_light_sampling::KeptLightBuffers kept_;
  tavik_light_sampling::CdfDumpReadback dump_;
  tavik_light_sampling::CdfWeightReadback weights_;
  bool dump_requested_ = false;
  bool window_open_ = false;
  // What the window shows of the last frame's hierarchy.
  struct Shown {
    std::uint32_t wave_size = tavik_light_sampling::kCdfWaveSize;
    std::uint32_t num_mesh_lights = 0;
    std::uint64_t num_triangles = 0;
    std::uint32_t max_num_triangles = 0;
    std::uint64_t leaf_cdf_count = 0;
  };
  Shown shown_;
};

}  // namespace orsane_app
