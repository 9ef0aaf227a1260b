#pragma once
// `NrcBindings`: one frame's buffers of a neural radiance cache, which the
// owner's path-tracing passes fill with inference and training vertices and
// the cache reads back for inference and training. The owner binds
// `constants` first, then the nine buffers in the order held here; the
// shaders index them in that order.
//
// Render thread only, like the graph the buffers live in.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_nrc/create_info.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_nrc {

// Byte sizes of the records the path tracers write.
inline constexpr std::uint64_t kVertexRecordSize = 28;
inline constexpr std::uint64_t kVertexInfoRecordSize = 16;
inline constexpr std::uint64_t kTerminatingInfoRecordSize = 4;
// An inference vertex id that names no vertex.
inline constexpr std::uint32_t kNoInferenceVertex = 0x7fffffff;

enum class NrcFrameMode : std::uint8_t { InferenceOnly, TrainingOnly, InferenceAndTraining };

// The counts the buffers are sized by, in binding order.
struct NrcConstants {
  std::uint32_t inference_width = 0;
  std::uint32_t inference_height = 0;
  std::uint32_t training_width = 0;
  std::uint32_t training_height = 0;
  std::uint32_t spp = 1;
  std::uint32_t inference_vertex_count = 0;
  std::uint32_t training_vertex_count = 0;
  std::uint32_t num_training_paths = 0;
  std::uint32_t max_training_bounces = 0;
  friend bool operator==(const NrcConstants&, const NrcConstants&) = default;
};
static_assert(sizeof(NrcConstants) == 9 * sizeof(std::uint32_t));

struct NrcBindings {
  NrcConstants constants;
  // Inference vertices, their counter, per-pixel vertex ids; training
  // vertices, their counter, their infos; terminating counter, terminating
  // vertices, their infos.
  std::array<tavik_render_graph::RenderGraphBuffer, 9> buffers;
};

// The counts of a mode: the half a mode leaves out is 0 (spp 1).
NrcConstants frame_constants(const NrcCreateInfo& info, NrcFrameMode mode);

// The nine buffers, named "NRC(" + label + ")" + their role.
NrcBindings create_frame_buffers(tavik_render_graph::RenderGraph& graph, const NrcCreateInfo& info, NrcFrameMode mode,
                                 std::string_view label);

}  // namespace tavik_nrc
