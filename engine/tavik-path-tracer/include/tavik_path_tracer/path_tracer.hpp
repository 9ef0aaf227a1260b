#pragma once
// The pipeline path tracer: one ray-tracing-pipeline dispatch per frame traces
// every pixel's samples and bounces and folds them into an accumulation
// texture that persists across frames in the graph's persistent store. Its
// caller is the application's pipeline path-tracing frame ("Path Tracing -
// Pipeline"); the settings come from `PathTracerSettings::from_toggles`.
//
// Render thread only, while the frame's graph is built. The tracer keeps no
// state but its persistent-store key. A device that cannot store four-channel
// 32-bit float textures is refused when the tracer is made.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_path_tracer/nrc_path_tracing_helpers.hpp"
#include "tavik_path_tracer/tracing_bindings.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_path_tracer {

// The 188-byte constant block of the tracing pass (47 little-endian words).
struct PathTracerConstants {
  // Two column-major 4 × 4 camera matrices: clip to world without jitter
  // (camera rays aim at its points of depth 0.5) and world to clip.
  std::array<float, 32> camera_matrices{};
  // The camera block's 64-bit value, low word first (two words keep the block
  // 4-byte aligned at 188 bytes).
  std::array<std::uint32_t, 2> camera_value{};
  float camera_scalar = 0.0f;
  std::uint32_t frame_counter = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float inverse_width = 0.0f;
  float inverse_height = 0.0f;
  std::uint32_t bounces = 0;
  std::uint32_t samples_per_pixel = 0;
  float one = 1.0f;
  // 0 cumulative-distribution hierarchy, 1 light BVH; the tracer sets it in its own copy.
  std::uint32_t light_sampling = 0;
  std::uint32_t settings_flags = 0;
  // The hash-grid cache's capacity fraction (0 without the cache) and its flag.
  float cache_value = 0.0f;
  std::uint32_t cache_flag = 0;
};
static_assert(sizeof(PathTracerConstants) == 188);
static_assert(offsetof(PathTracerConstants, camera_value) == 128);
static_assert(offsetof(PathTracerConstants, frame_counter) == 140);
static_assert(offsetof(PathTracerConstants, bounces) == 160);
static_assert(offsetof(PathTracerConstants, light_sampling) == 172);
static_assert(offsetof(PathTracerConstants, cache_flag) == 184);

// What one `trace` call reads, all borrowed for the call. The structure, the
// sky and the constants are required; an absent optional set leaves its
// empty slots, so that the pipeline always sees the same layout.
struct PathTracerParams {
  static constexpr std::size_t kMeshSlots = 8;
  static constexpr std::size_t kSceneSlots = 1;
  static constexpr std::size_t kHashGridSlots = 22;

  WorldGeometryBindings geometry;
  LightSamplingBindings light_sampling;
  const tavik_render_graph::MutRenderGraphHandle* tlas = nullptr;
  tavik_render_graph::BindingStep mesh_bindings;
  // The scene's material records, one per mesh part, all of `material_model`.
  tavik_render_graph::BindingStep scene_bindings;
  std::optional<tavik_material_api::MaterialModel> material_model{};
  // The world's virtual textures (`bind_virtual_textures`); absent: none.
  tavik_render_graph::BindingStep virtual_textures{};
  const tavik_sky::SkyResources* sky = nullptr;
  // Absent: three empty slots.
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  PathTracerConstants constants{};
  // The hash-grid radiance cache's frame bindings; absent without the cache.
  // With them the kernels trace at least the cache's bounce count, record
  // their paths into it and end the paths that outlive their bounces in its
  // radiance.
  tavik_render_graph::BindingStep hash_grid;
  // With a neural radiance cache the kernels record its training and
  // inference vertices, and the inferred radiance of each sample is added
  // into the output after the tracing pass.
  NrcPathTracingParams nrc;
};

// The 20-byte constants of the pass that adds the inferred radiance into the output.
struct ApplyNrcConstants {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples_per_pixel = 0;
  std::uint32_t bounces = 0;
  std::uint32_t frame_counter = 0;
};
static_assert(sizeof(ApplyNrcConstants) == 20);

inline constexpr std::string_view kTracePassName = "Path tracer - raygen";
inline constexpr std::string_view kAccumulationOutputName = "Path tracer accumulation output";
inline constexpr std::string_view kShaderBindingTableName = "Path tracer SBT";
inline constexpr std::string_view kPipelineName = "path-tracer-pipeline";
inline constexpr std::string_view kLightBvhPipelineName = "path-tracer-pipeline-lightbvh";
inline constexpr std::string_view kNrcPipelineName = "path-tracer-pipeline-nrc";
inline constexpr std::string_view kNrcLightBvhPipelineName = "path-tracer-pipeline-nrc-lightbvh";
inline constexpr std::string_view kApplyNrcPassName = "Copy NRC output to texture";
inline constexpr std::string_view kApplyNrcPipelineName = "nrc-pt-apply-nrc";
// Threads per group of the apply pass; the groups are laid out in rows of at most 1024.
inline constexpr std::uint32_t kApplyNrcGroupSize = 64;
inline constexpr std::uint32_t kApplyNrcGroupsPerRow = 1024;
inline constexpr std::uint32_t kMaxBounces = 8;
// Every pass the tracer records and every pipeline it dispatches, so that the
// workload-bucket tables of the program can be checked against them.
inline constexpr std::array<std::string_view, 2> kPassNames = {kTracePassName, kApplyNrcPassName};
inline constexpr std::array<std::string_view, 5> kPipelineNames = {
    kPipelineName, kLightBvhPipelineName, kNrcPipelineName, kNrcLightBvhPipelineName, kApplyNrcPipelineName};

// Shader groups of the tracing pipeline.
inline constexpr std::uint32_t kRayGenerationGroup = 0;
inline constexpr std::array<std::uint32_t, 3> kMissGroups = {1, 2, 3};
inline constexpr std::array<std::uint32_t, 2> kHitGroups = {4, 5};

// Slot counts of the sets after the hash-grid cache's, in this order: the
// neural radiance cache's frame buffers, the tracer's buffers for it and the
// ray-tracing geometry resources (no caller feeds those; always empty).
inline constexpr std::size_t kNrcSlots = 18;
inline constexpr std::size_t kNrcPathTracingSlots = 10;
inline constexpr std::size_t kGrtSlots = 19;
// The water parameters: four one-word constant blocks, the water's
// transmittance colour and the distance it holds at (tavik_water_api).
inline constexpr std::size_t kWaterWords = 4;
// Those words as every path tracer pushes them: the water's transmittance
// colour's red, green and blue, then its distance, each the bits of its float.
std::array<std::uint32_t, kWaterWords> water_words();

class PathTracer {
 public:
  // The error names the format and the missing support.
  static std::expected<PathTracer, std::string> create(const tavik_render_backend_api::Device& device,
                                                       tavik_render_graph::RenderGraphPersistentStore& store);

  // Adds "Path tracer - raygen": width × height launch cells of the
  // pipeline (looked up by `pipeline_flags` with bit 5 set exactly for
  // cluster geometry when `use_flags`, else by name, cluster geometry keyed
  // by bit 5 alone) with the shader binding table "Path tracer SBT". Returns
  // the persistent accumulation texture, which this frame overwrites when
  // `reset` is set or the texture is new, and otherwise blends into unless the
  // settings flags ask for a reset every frame. More than 8 bounces warn and
  // are traced as asked. With a neural radiance cache its counters are
  // cleared first, and when it answers queries "Copy NRC output to texture"
  // adds the inferred radiance; with the cache's flag the output is a fresh
  // texture every frame.
  tavik_render_graph::RenderGraphTexture trace(tavik_render_graph::RenderGraph& graph,
                                               const tavik_shader_database::ShaderPipelineSource& shaders,
                                               const PathTracerParams& params, bool use_flags,
                                               std::uint32_t pipeline_flags, bool reset) const;

  tavik_render_graph::RenderGraphPersistentHandle persistent_handle() const { return persistent_handle_; }

 private:
  explicit PathTracer(tavik_render_graph::RenderGraphPersistentHandle handle) : persistent_handle_(handle) {}

  tavik_render_graph::RenderGraphPersistentHandle persistent_handle_;
};

}  // namespace tavik_path_tracer
