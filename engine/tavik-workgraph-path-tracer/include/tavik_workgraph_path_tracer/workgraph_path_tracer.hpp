#pragma once
// The work-graph path tracer: every sample's camera paths and every bounce are
// produced and consumed by work-graph dispatches whose launch description the
// GPU writes itself into "Wg indirect args", so the CPU never learns how many
// paths are alive. Paths move between two equally sized buffers, one 48-byte
// record per pixel; each sample's radiance is folded into an accumulation
// texture that persists in the graph's store until a reset or a new render
// size. It draws "Path Tracing - WorkGraph"; its caller is the application's
// work-graph path-tracing frame, which passes the frame's accumulation reset.
//
// Render thread only, while the frame's graph is built. A device without
// work graphs, or without storage of four-channel 32-bit float texels, is
// refused when the tracer is made.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_path_tracer/tracing_bindings.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_workgraph_path_tracer {

// The 180-byte constant block of the path passes (45 little-endian words).
// Unlike the other tracers' blocks it holds the samples per pixel before the
// bounce count.
struct WorkGraphPathTracerConstants {
  // Two column-major 4 × 4 camera matrices: world to clip, then camera to world.
  std::array<float, 32> camera_matrices{};
  // The camera block's 64-bit value, low word first.
  std::array<std::uint32_t, 2> camera_value{};
  float camera_scalar = 0.0f;
  std::uint32_t frame_counter = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float inverse_width = 0.0f;
  float inverse_height = 0.0f;
  std::uint32_t samples_per_pixel = 0;
  std::uint32_t bounces = 0;
  // The hash-grid cache's flag (0 or 1) and its capacity fraction.
  std::uint32_t cache_flag = 0;
  float one = 1.0f;
  float cache_fraction = 0.0f;
};
static_assert(sizeof(WorkGraphPathTracerConstants) == 180);
static_assert(offsetof(WorkGraphPathTracerConstants, camera_value) == 128);
static_assert(offsetof(WorkGraphPathTracerConstants, width) == 144);
static_assert(offsetof(WorkGraphPathTracerConstants, samples_per_pixel) == 160);
static_assert(offsetof(WorkGraphPathTracerConstants, bounces) == 164);
static_assert(offsetof(WorkGraphPathTracerConstants, cache_fraction) == 176);

// A hash-grid radiance cache's frame bindings (22 slots) with the bounces the
// cache wants traced.
struct WorkGraphHashGridBindings {
  tavik_render_graph::BindingStep bind_to_pass;
  std::uint32_t bounce_count = 0;
};

// What one `trace_paths` call reads, all borrowed for the call. The structure,
// the sky and the constants are required; an absent optional set leaves its
// empty slots, so that the kernels always see the same layout.
struct WorkGraphPathTracingBindings {
  static constexpr std::size_t kMeshSlots = 8;
  static constexpr std::size_t kSceneSlots = 1;
  static constexpr std::size_t kLightSlots = 6;
  static constexpr std::size_t kHashGridSlots = 22;
  // The water's transmittance colour and distance (tavik_path_tracer::water_words).
  static constexpr std::size_t kWaterWords = 4;

  tavik_path_tracer::WorldGeometryBindings geometry;
  const tavik_render_graph::MutRenderGraphHandle* tlas = nullptr;
  tavik_render_graph::BindingStep mesh_bindings;
  tavik_render_graph::BindingStep scene_bindings;
  // The cumulative-distribution hierarchy's bindings; absent: six empty slots.
  tavik_render_graph::BindingStep light_sampling;
  const tavik_sky::SkyResources* sky = nullptr;
  // Absent: three empty slots.
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  std::optional<WorkGraphHashGridBindings> hash_grid;
  WorkGraphPathTracerConstants constants{};
};

inline constexpr std::string_view kAccumulationOutputName = "Work graph accumulation output";
inline constexpr std::string_view kPathOutput0Name = "Work graph path output 0";
inline constexpr std::string_view kPathOutput1Name = "Work graph path output 1";
inline constexpr std::string_view kPathCounterName = "Work graph path counter";
inline constexpr std::string_view kRadianceOutputName = "Work graph path output";
inline constexpr std::string_view kTrainingPathIndicesName = "Work graph training path indices";
inline constexpr std::string_view kIndirectArgsName = "Wg indirect args";

inline constexpr std::string_view kClearRadiancePassName = "Clear work graph accumulation buffer";
inline constexpr std::string_view kClearCounterPassName = "Clear path counter";
inline constexpr std::string_view kFillDescPassName = "Fill workgraph desc";
inline constexpr std::string_view kFillRecordsPassName = "Fill path tracing records";
inline constexpr std::string_view kPathPassName = "Generate paths";
inline constexpr std::string_view kFillBounceArgsPassName = "Fill path tracing bounce args";
inline constexpr std::string_view kResolvePassName = "Resolve workgraph pt results";

inline constexpr std::string_view kPrepareRecordsPipeline = "prepare_wg_records";
inline constexpr std::string_view kPrepareIndirectArgsPipeline = "prepare_wg_indirect_args";
inline constexpr std::string_view kGeneratePathsPipeline = "generate_paths";  // a work graph
inline constexpr std::string_view kPrepareBounceArgsPipeline = "prepare_wg_bounce_indirect_args";
inline constexpr std::string_view kProcessBouncePipeline = "process_bounce";  // a work graph
inline constexpr std::string_view kResolvePipeline = "resolve_wg_pt";

// Every pass the tracer records and every pipeline it dispatches, for the
// workload-bucket tables of the program.
inline constexpr std::array<std::string_view, 7> kPassNames = {
    kClearRadiancePassName, kClearCounterPassName,   kFillDescPassName, kFillRecordsPassName,
    kPathPassName,          kFillBounceArgsPassName, kResolvePassName};
inline constexpr std::array<std::string_view, 6> kPipelineNames = {
    kPrepareRecordsPipeline,    kPrepareIndirectArgsPipeline, kGeneratePathsPipeline,
    kPrepareBounceArgsPipeline, kProcessBouncePipeline,       kResolvePipeline};

inline constexpr std::uint32_t MAX_GRAPH_WIDTH = 3840;
inline constexpr std::uint32_t MAX_GRAPH_HEIGHT = 2160;
inline constexpr std::uint64_t kPathRecordBytes = 48;
inline constexpr std::uint64_t kRadianceRecordBytes = 16;
inline constexpr std::uint64_t kPathCounterBytes = 8;
// The launch description the GPU writes; its records start at byte 16.
inline constexpr std::uint64_t kIndirectArgsBytes = 28;
inline constexpr std::uint64_t kLaunchRecordsOffset = 16;
inline constexpr std::uint32_t kTileSize = 8;
// The pipeline feature bit of the path passes for any world geometry but the classic meshes.
inline constexpr std::uint32_t kGeometryFeatureBit = 1u << 5;

class WorkGraphPathTracer {
 public:
  // Refused: a device whose four-float format cannot be stored to (the error
  // names the format and the missing support), or one that reports no work
  // graphs ("Device does not support workgraphs!").
  static std::expected<WorkGraphPathTracer, std::string> create(tavik_render_backend_api::Device& device,
                                                                tavik_render_graph::RenderGraphPersistentStore& store);

  // Adds this frame's passes and returns "Work graph accumulation output".
  // The frame restarts accumulation when `reset` is set or the texture is new
  // (a first frame, a new render size). With a sample limit reached it
  // records only the two clears and returns the stored texture unchanged. A
  // render size above 3840 × 2160 stops the program.
  tavik_render_graph::RenderGraphTexture trace_paths(tavik_render_graph::RenderGraph& graph,
                                                     const tavik_shader_database::ShaderPipelineSource& shaders,
                                                     const WorkGraphPathTracingBindings& bindings, bool reset);

  const std::shared_ptr<tavik_render_backend_api::Buffer>& indirect_args() const { return indirect_args_; }
  tavik_render_graph::RenderGraphPersistentHandle persistent_handle() const { return persistent_handle_; }
  std::uint32_t accumulated_samples() const { return accumulated_samples_; }
  // 0: no limit. Only tests set one.
  std::uint32_t sample_limit() const { return sample_limit_; }
  void set_sample_limit(std::uint32_t limit) { sample_limit_ = limit; }

 private:
  WorkGraphPathTracer(std::shared_ptr<tavik_render_backend_api::Buffer> indirect_args,
                      tavik_render_graph::RenderGraphPersistentHandle handle)
      : indirect_args_(std::move(indirect_args)), persistent_handle_(handle) {}

  std::shared_ptr<tavik_render_backend_api::Buffer> indirect_args_;
  tavik_render_graph::RenderGraphPersistentHandle persistent_handle_;
  std::uint32_t accumulated_samples_ = 0;
  std::uint32_t sample_limit_ = 0;
};

}  // namespace tavik_workgraph_path_tracer
