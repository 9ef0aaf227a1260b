#pragma once
// `RayTracedShadows`: the frame's sun-shadow mask. Once per frame the hybrid
// renderer calls `trace_and_denoise`, which traces one shadow ray per traced
// pixel (inline ray queries or the ray-tracing pipeline) into a hit mask of
// one bit per pixel, then either resolves the mask straight into hard shadows
// or runs the denoiser: tile classification with temporal moments and
// reprojection, then three filter passes, the first of which is also the
// next frame's history. The history keeps the sun direction it was made
// with and is dropped once the sun has turned more than a tenth of a degree
// from it. The result is "Shadow Result Texture", `R16Unorm`
// at the output extent: 1 lit, 0 in shadow.
//
// What the kernels read from the caller's textures: `reference_texture` is
// the reversed depth (1 near, 0 nothing drawn) at the output extent, and
// `input_texture_a` the octahedral geometric normal (`R16g16Sfloat`, zero
// where nothing is drawn). The rays leave towards the sun of the sky's disk
// record; the denoiser reads it too, and leaves the surfaces facing away from
// that sun (shadowed without a ray) out of its filtering. The other textures
// are bound where the kernels expect them.
//
// Render thread only; the toggles are read once per call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_ray_traced_shadows/frame_values.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_ray_traced_shadows {

// Adds a set of bindings to a pass; the renderer that owns the set gives it.
using tavik_render_graph::BindingStep;

// The kernels find later bindings by position, so each set binds exactly this
// many slots (an absent set binds as many empty ones).
inline constexpr std::size_t kSceneBindingCount = 1;
inline constexpr std::array<std::size_t, 2> kWorldBindingCounts = {8, 7};  // by variant
// The virtual-texturing set, bound last: a constants block of four words,
// three buffers and 27 cache textures (counted in words, as the block is one
// binding of four).
inline constexpr std::size_t kVirtualTextureBindingWords = 34;

// Bit 5 of the trace kernel's permutation index: the ray-tracing world's variant.
inline constexpr std::uint32_t kWorldVariantBit = 32;

// The ray-tracing world's bindings; the variant (0 or 1) also selects the
// trace kernel's permutation.
struct RtWorldBindings {
  std::uint32_t variant = 0;
  BindingStep bind_to_pass;
};

struct SceneBindings {
  BindingStep bind_to_pass;
};

// What the caller hands over each frame; every pointer is borrowed for the
// call. Required: the structure, the sky, `reference_texture` and
// `input_texture_a`; an absent other texture or blue noise binds empty slots.
struct RayTracedShadowsInputs {
  RtWorldBindings world_bindings;
  // Current clip space to last frame's clip space.
  glm::mat4 reprojection_matrix{1.0F};
  const tavik_render_graph::MutRenderGraphHandle* acceleration_structure = nullptr;
  std::array<std::byte, 528> camera_constants{};
  std::array<std::byte, 36> camera_record{};
  const tavik_sky::SkyResources* sky = nullptr;
  const tavik_render_graph::RenderGraphTexture* reference_texture = nullptr;
  const tavik_render_graph::RenderGraphTexture* input_texture_a = nullptr;
  const tavik_render_graph::RenderGraphTexture* input_texture_b = nullptr;
  const tavik_render_graph::RenderGraphTexture* input_texture_c = nullptr;
  const tavik_render_graph::RenderGraphTexture* classification_input = nullptr;
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  // The scene's slot: its material records, one per global mesh part, of
  // model `material_model` (the model's value; kNoMaterialModel for none).
  // Rays test the non-opaque (cut-out) triangles they meet against them.
  SceneBindings scene_bindings;
  std::uint32_t material_model = kNoMaterialModel;
  // The frame's virtual-texturing set (kVirtualTextureBindingWords), which
  // the cut-out tests read virtual maps through; absent, a virtual map's hit
  // blocks the ray.
  BindingStep virtual_textures{};
  std::uint32_t frame_value = 0;
  std::uint32_t permutation = 0;
};

// The trace kernel's permutation index: the caller's bits with bit 5 replaced
// by the world's variant.
std::uint32_t shadow_permutation_index(std::uint32_t permutation, std::uint32_t world_variant);

class RayTracedShadows {
 public:
  // Takes the three persistent handles, moments, the single-filtered history,
  // then the sun direction that history was made with, from `store`.
  explicit RayTracedShadows(tavik_render_graph::RenderGraphPersistentStore& store);

  // Records the passes and returns "Shadow Result Texture". Nothing is
  // recorded when the device traces neither way or the traced extent has no
  // pixel (see `shadow_frame_values`); the frame is then unshadowed.
  // `camera` gives the position and the two matrices the denoiser inverts:
  // world to clip (first) and view to clip (second).
  std::optional<tavik_render_graph::RenderGraphTexture> trace_and_denoise(
      const tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
      const tavik_shader_database::ShaderPipelineSource& shaders, const RayTracedShadowsInputs& inputs,
      const tavik_camera::CameraMatrices& camera) const;

  tavik_render_graph::RenderGraphPersistentHandle moments_handle() const { return moments_handle_; }
  tavik_render_graph::RenderGraphPersistentHandle filtered_history_handle() const { return filtered_history_handle_; }
  tavik_render_graph::RenderGraphPersistentHandle history_sun_handle() const { return history_sun_handle_; }

 private:
  tavik_render_graph::RenderGraphPersistentHandle moments_handle_;
  tavik_render_graph::RenderGraphPersistentHandle filtered_history_handle_;
  tavik_render_graph::RenderGraphPersistentHandle history_sun_handle_;
};

}  // namespace tavik_ray_traced_shadows
