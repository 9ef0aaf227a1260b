#pragma once
// `RayTracedTransmission`: light through the frame's water. Once per frame,
// when the scene has water and an acceleration structure, the hybrid
// renderer calls `render`, which records one pass at half resolution (inline
// ray queries or the ray-tracing pipeline) and returns the transmittance and
// the water hit texture.
//
// What the kernels read from the caller's textures: `reference_texture` is
// the water surface's reversed depth (1 near, 0 where no water is drawn) at
// the full extent, and `shading_normals` the water's octahedral normal
// (`R16g16Sfloat`). From each water pixel the view ray refracts into the
// water (first ray type) and, where it meets the bed, a second ray looks for
// the sun from there (second ray type). The other textures are bound where
// the kernels expect them.
//
// No state from frame to frame. Render thread only; the toggles are read
// once per call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_ray_traced_transmission {

// Adds a set of bindings to a pass; the renderer that owns the set gives it.
using tavik_render_graph::BindingStep;

// The kernel finds later bindings by position, so each set binds exactly this
// many slots (an absent set binds as many empty ones).
inline constexpr std::size_t kSceneBindingCount = 1;
inline constexpr std::array<std::size_t, 2> kWorldBindingCounts = {8, 7};  // by variant
inline constexpr std::size_t kMeshBindingCount = 8;

// The ray-tracing world's bindings; the variant (0 or 1) is the world kind.
struct RtWorldBindings {
  std::uint32_t variant = 0;
  BindingStep bind_to_pass;
};

struct SceneBindings {
  BindingStep bind_to_pass;
};

// What the caller hands over each frame; every pointer is borrowed for the
// call. Required: the structure, the sky and the five textures before the
// optional ones.
struct RayTracedTransmissionInputs {
  RtWorldBindings world_bindings;
  std::array<std::byte, 528> camera_constants{};
  std::array<std::byte, 36> camera_record{};
  const tavik_sky::SkyResources* sky = nullptr;
  const tavik_render_graph::MutRenderGraphHandle* acceleration_structure = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_bindings = nullptr;
  SceneBindings scene_bindings;
  const tavik_render_graph::RenderGraphTexture* input_texture_a = nullptr;
  const tavik_render_graph::RenderGraphTexture* tex_coords = nullptr;
  const tavik_render_graph::RenderGraphTexture* velocity = nullptr;
  const tavik_render_graph::RenderGraphTexture* reference_texture = nullptr;
  const tavik_render_graph::RenderGraphTexture* shading_normals = nullptr;
  const tavik_render_graph::RenderGraphTexture* optional_input_a = nullptr;
  const tavik_render_graph::RenderGraphTexture* optional_input_b = nullptr;
  std::uint32_t frame_value = 0;
};

// Both at half the full extent, transient.
struct RayTracedTransmissionOutput {
  // `R11g11b10Ufloat`: the share of light that crosses the water to the bed
  // and back out, per channel; 0 where there is no water.
  tavik_render_graph::RenderGraphTexture transmittance;
  // `R8Uint`: 0 no water, 1 the refracted ray leaves the scene, otherwise
  // 2 + the distance to the bed in sixteenths (at most 255).
  tavik_render_graph::RenderGraphTexture water_hit_t;
};

class RayTracedTransmission {
 public:
  // Records "Raytrace Transmission" and returns its two textures; nothing
  // when the device traces neither way or the half extent has no pixel (see
  // `transmission_frame_values`).
  static std::optional<RayTracedTransmissionOutput> render(const tavik_render_backend_api::Device& device,
                                                           tavik_render_graph::RenderGraph& graph,
                                                           const tavik_shader_database::ShaderPipelineSource& shaders,
                                                           const RayTracedTransmissionInputs& inputs);
};

}  // namespace tavik_ray_traced_transmission
