/*
 * Gathers one frame's world bindings into RasterPassInputs by address and reference, copying none
 * of them.
 */
#include "tavik_rasterization/raster_pass_inputs.hpp"

namespace tavik_rasterization {

namespace api = tavik_render_backend_api;

RasterPassInputs RasterPassInputs::from_world(const api::Device& device,
                                              const mesh_bindings::WorldRenderGraphBindings& bindings) {
  RasterPassInputs inputs{&device,
                          &bindings.scene,
                          &bindings.scene_buffers,
                          &bindings.extra_buffer_a,
                          &bindings.extra_buffer_b,
                          std::cref(bindings.mesh_bindings),
                          std::nullopt};
  // Without indirect bindings the optional stays empty, and prefix_sum_mesh_parts panics on such
  // inputs; hence the test before dereferencing.
  if (bindings.indirect) inputs.indirect = std::cref(*bindings.indirect);
  return inputs;
}

}  // namespace tavik_rasterization
