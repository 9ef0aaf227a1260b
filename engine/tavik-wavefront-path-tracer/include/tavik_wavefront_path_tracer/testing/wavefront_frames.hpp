#pragma once
// One frame of the wavefront tracer over a path-tracing scene, as its GPU
// tests and benches record it: camera rays, the traced paths and the
// accumulation resolve. Needs no test framework.

#include <cstring>

#include "tavik_path_tracer/testing/path_tracing_scene.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer::testing {

// The neural materials a frame shades hits on, with their lookup
// (`WavefrontPathTracingBindings::neural_lookup`).
struct NeuralMaterials {
  std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> materials{};
  const tavik_render_graph::RenderGraphBuffer* lookup = nullptr;
};

// Records the frame into `graph`; `accumulation` is made on first use.
inline tavik_render_graph::RenderGraphTexture record_wavefront_frame(
    tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const tavik_path_tracer::testing::FrameScene& scene, const WavefrontPathTracer& tracer,
    std::optional<WavefrontAccumulation>& accumulation, const tavik_path_tracer::testing::ViewMatrices& view,
    const tavik_path_tracer::testing::TraceFrame& frame, const NeuralMaterials& neural = {}) {
  if (!accumulation) accumulation = WavefrontAccumulation::create(graph.store());
  WavefrontPathTracerConstants constants;
  std::memcpy(constants.camera_matrices.data(), &view.world_to_clip[0][0], 64);
  std::memcpy(constants.camera_matrices.data() + 16, &view.clip_to_world[0][0], 64);
  std::memcpy(constants.camera_matrices.data() + 32, &view.camera_to_world[0][0], 64);
  constants.frame_counter = frame.frame_counter;
  constants.accumulation_width = constants.render_width = frame.width;
  constants.accumulation_height = constants.render_height = frame.height;
  constants.bounces = frame.bounces;
  constants.samples_per_pixel = frame.samples;
  constants.settings_flags = frame.settings_flags;

  const PrimaryRayQueue primary = create_primary_queue(graph, frame.width, frame.height);
  WavefrontPathTracer::write_camera_rays(graph, shaders, constants, primary);
  const WavefrontPathTracingBindings bindings{
      .geometry = {.tag = WorldGeometryBindings::kClassic, .bind_to_pass = scene.geometry()},
      .light_sampling = tavik_path_tracer::testing::light_sampling_of(scene, frame.light_bvh),
      .primary_queue = &primary,
      .tlas = &*scene.tlas,
      .mesh_bindings = {},
      .scene_bindings = scene.scene(),
      .material_model = scene.material_model,
      .sky = &*scene.sky,
      .constants = &constants,
      .blue_noise = nullptr,
      .virtual_textures = frame.virtual_textures,
      .neural_materials = neural.materials,
      .neural_lookup = neural.lookup,
  };
  const tavik_render_graph::RenderGraphBuffer accumulated =
      tracer.trace_paths(graph, shaders, bindings, true,
                         static_cast<std::uint32_t>(tavik_render_backend_api::ShaderFeatureFlags::RayQuery));
  return WavefrontPathTracer::resolve(*accumulation, graph, shaders, constants, accumulated, frame.reset);
}

}  // namespace tavik_wavefront_path_tracer::testing
