/*
 * Turns the application's frame context into the handles and binding steps a tracer needs. Missing
 * required inputs stop the program, while optional ones (light hierarchy, virtual textures) become
 * empty steps. The steps are closures that run later, when a pass is built, so they refer to the
 * context's data and copy none of it.
 */
#include "frame_inputs.hpp"

#include <tavik_foundation/panic.hpp>

#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace orsane_path_tracing_frame {

namespace rg = tavik_render_graph;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

void require_sky_and_blue_noise(const orsane_app::SceneRenderContext& context) {
  if (context.sky == nullptr) tavik_panic("the path-tracing frame needs the frame's sky");
  if (context.blue_noise == nullptr) tavik_panic("the path-tracing frame needs the frame's blue noise");
}

FrameTracingInputs frame_tracing_inputs(rg::RenderGraph& graph, const orsane_app::SceneRenderContext& context) {
  const auto top_level = context.world.tlas({});
  if (!top_level) tavik_panic("the path-tracing frame needs the world's top-level acceleration structure");
  const mesh_bindings::WorldRenderGraphBindings& bindings = context.scene_bindings;
  if (!bindings.mesh_bindings.mesh) tavik_panic("Orsane does not support tavik's meshlet cluster rendering");

  tavik_path_tracer::LightSamplingBindings light_sampling{.tag = 0, .bind_to_pass = {}};
  if (const tavik_light_sampling::CdfHierarchy* cdf = context.light_sampling; cdf != nullptr) {
    light_sampling.bind_to_pass = [cdf](rg::PassBuilder pass) { return cdf->bind_to_pass(std::move(pass)); };
  }
  // A frame that imported the top level already (an import happens once a graph) hands it on.
  std::unique_ptr<rg::MutRenderGraphHandle> imported;
  // The import is held on the heap so that its address stays the same when the returned struct is
  // moved; `tlas` may point at it.
  if (context.tlas == nullptr) imported = std::make_unique<rg::MutRenderGraphHandle>(graph.import_top_level(top_level));
  const rg::MutRenderGraphHandle* tlas = context.tlas != nullptr ? context.tlas : imported.get();
  return {.imported_tlas = std::move(imported),
          .tlas = tlas,
          .geometry = {.tag = tavik_path_tracer::WorldGeometryBindings::kClassic,
                       .bind_to_pass =
                           [&bindings](rg::PassBuilder pass) {
                             // Capturing the local reference binds to the object it names, so the
                             // step stays usable after this function returns, as long as the
                             // frame's scene bindings live.
                             return bindings.mesh_bindings.bind_to_pass(std::move(pass));
                           }},
          .light_sampling = std::move(light_sampling),
          .scene_bindings =
              [&bindings](rg::PassBuilder pass) { return std::move(pass).read(bindings.scene.material_data); },
          .virtual_textures = bindings.scene.virtual_texturing
                                  ? rg::BindingStep([&set = *bindings.scene.virtual_texturing](rg::PassBuilder pass) {
                                      return set.bind_to_pass(std::move(pass), true);
                                    })
                                  : rg::BindingStep()};
}

// Without an accumulation in the context, the history reset alone decides.
bool accumulation_reset(const orsane_app::SceneRenderContext& context) {
  return context.history_reset || (context.accumulation != nullptr && context.accumulation->reset_requested());
}

tavik_nrc::NrcSceneBounds scene_bounds(const orsane_app::SceneRenderContext& context) {
  // The array holds the minimum corner first, then the maximum: {-1, 0, -2, 3, 4, 5} gives min
  // (-1, 0, -2) and max (3, 4, 5).
  const std::array<float, 6>& b = context.world.scene_bounds();
  return {.min = {b[0], b[1], b[2]}, .max = {b[3], b[4], b[5]}};
}

}  // namespace orsane_path_tracing_frame
