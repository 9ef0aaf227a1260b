#pragma once
// The wavefront path tracer: each stage of a bounce is a compute pass over all
// live rays, which move between passes through ray queues. Its callers (the
// application's wavefront path-tracing frame, the standalone radiance caches)
// make the primary queue, write the camera rays into it, trace, and fold the
// frame's radiance into the persistent accumulation texture with `resolve`.
//
// Render thread only, while the frame's graph is built. The tracer keeps no
// state but its persistent-store key; the accumulation state belongs to the
// caller's `WavefrontAccumulation`. A device that cannot store four-channel
// 32-bit float textures is refused when the tracer is made.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_neubtf/neubtf.hpp"
#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_path_tracer/nrc_path_tracing_helpers.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_path_tracer/tracing_bindings.hpp"
#include "tavik_radiance_cache/radiance_cache.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_nrc {
class NeuralRadianceCache;
}
#include "tavik_wavefront_path_tracer/ray_queue.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace tavik_wavefront_path_tracer {

// The 272-byte constant block the caller fills once per frame and every
// tracing, shading and resolving pass binds whole (32-bit little-endian words).
struct WavefrontPathTracerConstants {
  // Three column-major 4 × 4 matrices of the camera's GPU constants: world to
  // clip, clip to world (camera rays aim at its points of depth 0.5) and
  // camera to world (whose last column is the rays' origin).
  std::array<float, 48> camera_matrices{};
  std::uint64_t camera_value = 0;
  float camera_scalar = 0.0f;
  std::uint32_t frame_counter = 0;
  std::uint64_t reserved = 0;
  std::uint32_t accumulation_width = 0;
  std::uint32_t accumulation_height = 0;
  std::uint32_t render_width = 0;
  std::uint32_t render_height = 0;
  std::uint32_t bounces = 0;
  std::uint32_t samples_per_pixel = 0;
  float one = 1.0f;
  // 0 cumulative-distribution hierarchy, 1 light BVH; the tracer sets it in its own copy.
  std::uint32_t light_sampling = 0;
  std::uint32_t settings_flags = 0;
  // Frames accumulated before this frame's resolve.
  std::uint32_t accumulated_frames = 0;
  std::uint32_t always_one = 1;
  float hash_grid_value = 0.0f;
  std::uint32_t hash_grid_flag = 0;
  std::uint32_t caller_flag = 0;
};
static_assert(sizeof(WavefrontPathTracerConstants) == 272);
static_assert(offsetof(WavefrontPathTracerConstants, frame_counter) == 204);
static_assert(offsetof(WavefrontPathTracerConstants, accumulation_width) == 216);
static_assert(offsetof(WavefrontPathTracerConstants, bounces) == 232);
static_assert(offsetof(WavefrontPathTracerConstants, light_sampling) == 244);
static_assert(offsetof(WavefrontPathTracerConstants, caller_flag) == 268);

// The caller's record of how far the accumulation texture has come.
struct WavefrontAccumulation {
  tavik_render_graph::RenderGraphPersistentHandle persistent_key;
  // Frames folded into the texture since the last restart.
  std::uint32_t accumulated_frames = 0;
  // Frames after which resolving stops; 0 means no limit.
  std::uint32_t frame_limit = 0;

  static WavefrontAccumulation create(tavik_render_graph::RenderGraphPersistentStore& store);
};

using tavik_path_tracer::LightSamplingBindings;
using tavik_path_tracer::WorldGeometryBindings;

// What one `trace_paths` call reads, all borrowed for the call. The queue,
// the structure, the sky and the constants are required.
struct WavefrontPathTracingBindings {
  static constexpr std::size_t kMeshSlots = 8;
  // The scene's material records, one per mesh part.
  static constexpr std::size_t kSceneSlots = 1;

  WorldGeometryBindings geometry;
  LightSamplingBindings light_sampling;
  const PrimaryRayQueue* primary_queue = nullptr;
  const tavik_render_graph::MutRenderGraphHandle* tlas = nullptr;
  tavik_render_graph::BindingStep mesh_bindings;
  tavik_render_graph::BindingStep scene_bindings;
  // Of every record the scene bindings hold.
  std::optional<tavik_material_api::MaterialModel> material_model{};
  const tavik_sky::SkyResources* sky = nullptr;
  const WavefrontPathTracerConstants* constants = nullptr;
  // Absent: three empty slots.
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  // The hash-grid cache this frame's paths are recorded into (each path's
  // first four hits with the radiance carried back to them); its bounce
  // count raises the constants' when larger.
  const tavik_radiance_cache::HashGridCache* hash_grid = nullptr;
  // A neural radiance cache's frame buffers: with training vertices the
  // paths' hits become training paths, with inference vertices the hit of
  // each path's last bounce becomes the pixel's query, which the cache then
  // answers for (that hit adds no light of its own). Their resolutions match
  // the render extent (the larger one when both are given).
  const tavik_nrc::NrcBindings* nrc = nullptr;
  // The cache the frame buffers belong to. Given, each sample's queries are
  // answered and the answers, times the paths' throughput, added to the
  // gathered radiance; absent, the queries are left for the caller.
  tavik_nrc::NeuralRadianceCache* nrc_cache = nullptr;
  // The world's virtual textures, which the shading pass reads
  // (`tavik_path_tracer::bind_virtual_textures`); absent: none.
  tavik_render_graph::BindingStep virtual_textures{};
  // Neural materials: a hit on one is shaded by its networks, in a pass of
  // its own per material, in place of the scene's record. They come with
  // their lookup, which holds per mesh part 0 (none) or the material's
  // position in the list plus one (the material database's neural index
  // buffer). An empty list, or no lookup, shades every hit by its record.
  std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> neural_materials{};
  const tavik_render_graph::RenderGraphBuffer* neural_lookup = nullptr;
};

// The tracer's own NRC buffers of one frame, bound after the cache's frame
// buffers: three words, then seven buffers, absent ones as empty slots.
using tavik_path_tracer::NrcPtBuffers;

// The path tracers' NRC buffers with the flag, the scalar and the depth
// request of this frame's toggles.
inline NrcPtBuffers create_nrc_buffers(tavik_render_graph::RenderGraph& graph, const tavik_nrc::NrcConstants& cache,
                                       bool deferred_inference, std::uint32_t render_width,
                                       std::uint32_t render_height) {
  const tavik_path_tracer::NrcTracingValues values{.nrc_flag = kNrcFlag.get(),
                                                   .depth_request = tavik_path_tracer::kDepthBufferRequest.get(),
                                                   .nrc_scalar = kNrcScalar.get()};
  return tavik_path_tracer::create_nrc_buffers(graph, cache, deferred_inference, values, render_width, render_height);
}

inline constexpr std::string_view kAccumulatedName = "WFPT accumulated";
inline constexpr std::string_view kAccumulationOutputName = "WFPT Accumulation Output";
inline constexpr std::string_view kSettingsWindowTitle = "Path Tracer";

class WavefrontPathTracer {
 public:
  // The error names the format and the missing support.
  static std::expected<WavefrontPathTracer, std::string> create(const tavik_render_backend_api::Device& device,
                                                                tavik_render_graph::RenderGraphPersistentStore& store);

  // The pass "WFPT - Write camera rays": one ray per pixel into the primary
  // queue, whose counter then holds the ray count.
  static void write_camera_rays(tavik_render_graph::RenderGraph& graph,
                                const tavik_shader_database::ShaderPipelineSource& shaders,
                                const WavefrontPathTracerConstants& constants, const PrimaryRayQueue& queue);

  // Adds every pass of this frame's samples and bounces: per sample the
  // paths start at the camera rays; per bounce the live rays are traced,
  // shaded (emission, the sky on a miss, a sun shadow ray, with emissive
  // lights bound a shadow ray to a point drawn on one of them, a continuation
  // ray into the other bounce queue) and the shadow rays traced; hits on
  // neural materials are sorted per material by the trace pass and each
  // material's hits shaded by its networks in a pass of its own. Ray counts
  // stay on the GPU: every ray-dependent dispatch is indirect. With a neural
  // cache that infers, each sample ends with the cache answering for its
  // paths' last hits ("Copy NRC output to texture"). Returns
  // "WFPT accumulated", the radiance summed over the frame's samples per pixel.
  // `use_pipeline_flags`: the traced kernels are looked up by `pipeline_flags`
  // (bit 5 replaced by the geometry kind).
  tavik_render_graph::RenderGraphBuffer trace_paths(tavik_render_graph::RenderGraph& graph,
                                                    const tavik_shader_database::ShaderPipelineSource& shaders,
                                                    const WavefrontPathTracingBindings& bindings,
                                                    bool use_pipeline_flags, std::uint32_t pipeline_flags) const;

  // Folds this frame's gathered radiance into "WFPT Accumulation Output". The
  // accumulation restarts (cleared texture, index 0) on `reset` or when the
  // texture had to be made anew; once a non-zero frame limit is reached the
  // texture is returned untouched.
  static tavik_render_graph::RenderGraphTexture resolve(WavefrontAccumulation& accumulation,
                                                        tavik_render_graph::RenderGraph& graph,
                                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                                        const WavefrontPathTracerConstants& constants,
                                                        const tavik_render_graph::RenderGraphBuffer& accumulated,
                                                        bool reset);

  // The "Path Tracer" window, shown while `open` is set: the bounce count, the
  // samples per pixel and the Russian-roulette switch of the path tracers.
  // True when a slider changed a value this frame, which calls for an
  // accumulation restart; the switch does not.
  bool draw_ui(tavik_interface::ExtendedContext& context, bool* open) const;

  tavik_render_graph::RenderGraphPersistentHandle persistent_key() const { return persistent_key_; }

 private:
  explicit WavefrontPathTracer(tavik_render_graph::RenderGraphPersistentHandle key) : persistent_key_(key) {}

  // Key of "WFPT selected roughness", the buffer the hash-grid cache keeps between frames.
  tavik_render_graph::RenderGraphPersistentHandle persistent_key_;
};

}  // namespace tavik_wavefront_path_tracer
