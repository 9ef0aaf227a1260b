#pragma once
// The G-buffer of the geometry renderer: turns the frame's visibility buffer
// into the screen-sized textures the lighting and compositing passes read,
// with one pass ("Build GBuffers": a kernel for the scene's visibility buffer,
// a full-screen draw for the reference frame's), then on the meshlet road a
// second kernel ("Build GBuffers (meshlet)") for the texels the clusters
// drew, or, when the meshlet renderer produced no visibility buffer, one
// clear pass per texture. The
// shading normal is carried to the next frame as history through the
// persistent store. Declares resources and passes only; render thread.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_graph/pipeline_source.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_scene_runtime_api/mesh_bindings.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tavik_gbuffer {

namespace rg = tavik_render_graph;
namespace backend = tavik_render_backend_api;

// The scene runtime's toggle copied into the constants (read from the registry; false while undeclared).
inline constexpr std::string_view kGBufferFlagToggleId = "7c081c60f6b32e50";

struct GBuffers {
  rg::RenderGraphTexture vbuffer_tex_coords;
  rg::RenderGraphTexture shading_normal;
  rg::RenderGraphTexture geometric_normal;
  rg::RenderGraphTexture velocity_and_mip_level;
  rg::RenderGraphTexture gbuffer_stencil;
  std::optional<rg::RenderGraphTexture> previous_shading_normal;
};

// The visibility-buffer component binds the geometry and scene records; the
// G-buffer only fixes where in the binding order they go.
using BindingStep = std::function<rg::RenderPassBuilder(rg::RenderPassBuilder)>;

// The reference frame's one-mesh visibility texture (under its own camera record).
struct GBufferGeometrySource {
  BindingStep geometry_bindings;
};

inline constexpr std::string_view kScenePipeline = "build-gbuffers";
inline constexpr std::string_view kReferenceMeshPipeline = "build-gbuffers-reference-mesh";
inline constexpr std::string_view kMeshletPipeline = "build-gbuffers-meshlet-cluster";
// Every pass and pipeline name of the G-buffer, for the workload tables.
inline constexpr std::array<std::string_view, 3> kPassNames{"Build GBuffers", "Build GBuffers (meshlet)",
                                                            "Clear empty meshlet G-buffer"};
inline constexpr std::array<std::string_view, 3> kPipelineNames{kScenePipeline, kReferenceMeshPipeline,
                                                                kMeshletPipeline};

struct GBufferFrameInputs {
  BindingStep scene_sub_record;  // three resources
  BindingStep scene_bindings;    // raster-pass form
  std::array<std::byte, 528> camera_constants{};
  std::uint32_t frame_seed = 0;
};

// 544 bytes, little-endian, fields back to back.
struct GBufferConstants {
  std::array<std::byte, 528> camera;
  std::uint32_t flag;
  std::uint32_t frame_seed;
  std::uint32_t width;
  std::uint32_t height;
};
static_assert(sizeof(GBufferConstants) == 544);
static_assert(offsetof(GBufferConstants, width) == 536 && offsetof(GBufferConstants, height) == 540);

inline constexpr std::string_view kShadingNormalName = "Shading Normal Buffer";

// Creates the set; stops when the device cannot sample and render to (with
// `storage`, also store to) R32g32Sfloat.
GBuffers create_textures(rg::RenderGraphPersistentHandle persistent_handle, const backend::Device& device,
                         rg::RenderGraph& graph, std::uint32_t width, std::uint32_t height, bool storage = false);

// Declares the five clear passes of a frame without meshlet visibility buffer.
GBuffers clear_empty(rg::RenderGraphPersistentHandle persistent_handle, const backend::Device& device,
                     rg::RenderGraph& graph, const rg::RenderGraphTexture& visibility_buffer);

// The build pass's constant block for the given extent.
GBufferConstants gbuffer_constants(const GBufferFrameInputs& inputs, std::uint32_t width, std::uint32_t height);

// Declares the one raster pass that fills the written textures.
template <rg::PipelineSource Source>
GBuffers build(rg::RenderGraphPersistentHandle persistent_handle, const backend::Device& device, rg::RenderGraph& graph,
               Source& pipelines, const rg::RenderGraphTexture& visibility_buffer,
               const GBufferGeometrySource& geometry, const GBufferFrameInputs& inputs) {
  const std::uint32_t width = visibility_buffer.desc.width;
  const std::uint32_t height = visibility_buffer.desc.height;
  GBuffers set = create_textures(persistent_handle, device, graph, width, height);
  const auto clear = backend::LoadOp::Clear;
  const auto store = backend::StoreOp::Store;
  rg::RenderPassBuilder pass = rg::PassBuilder(graph, "Build GBuffers")
                                   .into_render_pass()
                                   .render_target(set.vbuffer_tex_coords, clear, store)
                                   .render_target(set.shading_normal, clear, store)
                                   .render_target(set.geometric_normal, clear, store)
                                   .render_target(set.velocity_and_mip_level, clear, store)
                                   .render_target(set.gbuffer_stencil, clear, store)
                                   .constants(gbuffer_constants(inputs, width, height))
                                   .read(visibility_buffer);
  pass = geometry.geometry_bindings(std::move(pass));
  pass = inputs.scene_sub_record(std::move(pass));
  pass = inputs.scene_bindings(std::move(pass));
  std::move(pass).draw(pipelines.get_pipeline(kReferenceMeshPipeline), 6, 1);
  return set;
}

// The scene's visibility buffer (vbuffer_layout.glsl) resolved over the
// frame's scene bindings by the kernel "build-gbuffers", one thread per texel
// in 8 x 8 groups: the constants (`camera` is the engine camera's record,
// `CameraGpuConstants::to_bytes`), the visibility buffer, the five targets
// written, the eight mesh slots, the transforms and the scene set.
template <rg::PipelineSource Source>
GBuffers build_from_scene(rg::RenderGraphPersistentHandle persistent_handle, const backend::Device& device,
                          rg::RenderGraph& graph, Source& pipelines, const rg::RenderGraphTexture& visibility_buffer,
                          const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& scene,
                          const std::array<std::byte, 528>& camera, std::uint32_t frame_seed) {
  const std::uint32_t width = visibility_buffer.desc.width;
  const std::uint32_t height = visibility_buffer.desc.height;
  GBuffers set = create_textures(persistent_handle, device, graph, width, height, true);
  const GBufferFrameInputs inputs{{}, {}, camera, frame_seed};
  rg::PassBuilder pass = rg::PassBuilder(graph, "Build GBuffers")
                             .constants(gbuffer_constants(inputs, width, height))
                             .read(visibility_buffer)
                             .write(set.vbuffer_tex_coords)
                             .write(set.shading_normal)
                             .write(set.geometric_normal)
                             .write(set.velocity_and_mip_level)
                             .write(set.gbuffer_stencil);
  pass = scene.scene.bind_to_pass(scene.scene_buffers.bind_to_pass(scene.mesh_bindings.bind_to_pass(std::move(pass))));
  std::move(pass).dispatch(pipelines.get_pipeline(kScenePipeline), (width + 7) / 8, (height + 7) / 8, 1);
  return set;
}

// The meshlet road over a set the scene's build filled: the kernel
// "build-gbuffers-meshlet-cluster" (build_gbuffers_meshlet.comp.glsl, 8 x 8
// texels a group) decodes each covered texel of `meshlet_visibility` against
// `clusters` (seven buffers in the cluster draw's order) and writes that
// texel of the five targets and of the frame's `visibility` (its node and
// mesh part), leaving the others as they were. The clusters must have been
// drawn over the depth the scene's visibility buffer was drawn with, so that
// a covered meshlet texel is the nearest surface. `slice_shift` is the main
// pool's. Bindings: the constants, the slice shift, the meshlet visibility
// buffer, the six textures written, the cluster buffers, the eight mesh
// slots and the three transforms.
template <rg::PipelineSource Source, class ClusterSource>
void build_from_clusters(rg::RenderGraph& graph, Source& pipelines, GBuffers& set,
                         const rg::RenderGraphTexture& visibility, const rg::RenderGraphTexture& meshlet_visibility,
                         const ClusterSource& clusters, std::uint32_t slice_shift,
                         const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& scene,
                         const std::array<std::byte, 528>& camera, std::uint32_t frame_seed) {
  const std::uint32_t width = visibility.desc.width;
  const std::uint32_t height = visibility.desc.height;
  const GBufferFrameInputs inputs{{}, {}, camera, frame_seed};
  const std::array<std::uint32_t, 1> shift{slice_shift};
  rg::PassBuilder pass = rg::PassBuilder(graph, "Build GBuffers (meshlet)")
                             .constants(gbuffer_constants(inputs, width, height))
                             .constant_bytes(std::as_bytes(std::span(shift)))
                             .read(meshlet_visibility)
                             .write(set.vbuffer_tex_coords)
                             .write(set.shading_normal)
                             .write(set.geometric_normal)
                             .write(set.velocity_and_mip_level)
                             .write(set.gbuffer_stencil)
                             .write(visibility);
  pass = clusters.bind_to_pass(std::move(pass));
  pass = scene.scene_buffers.bind_to_pass(scene.mesh_bindings.bind_to_pass(std::move(pass)));
  std::move(pass).dispatch(pipelines.get_pipeline(kMeshletPipeline), (width + 7) / 8, (height + 7) / 8, 1);
}

}  // namespace tavik_gbuffer
