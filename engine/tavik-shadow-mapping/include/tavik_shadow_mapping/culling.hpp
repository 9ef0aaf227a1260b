#pragma once
// GPU instance culling for the shadow cascades: records the compute passes
// that decide, per instance and view, which casters each view draws, compact
// the mesh parts every bucket touches, and build indexed indirect-count draws
// (24 bytes a command) per bucket, their prefix sums and draw building
// dispatched indirectly at the size the GPU found. A bucket is one view, one
// of two raster stages and one of two slots. Render thread only; the buckets
// live as long as the frame's graph.

#include <tavik_rasterization/culling.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavik_shadow_mapping::culling {

namespace raster_culling = tavik_rasterization::culling;

inline constexpr std::uint32_t kMaxViews = 16;
// The binding arrays of the shadow kernels: 16 views of four buckets.
inline constexpr std::size_t kBucketSlots = 64;
inline constexpr std::uint64_t kScanParamsBytes = 268;
// The passes of the shadow culling that the view culling does not share
// (the others are `raster_culling::kPassNames`), for the workload tables.
inline constexpr std::array<std::string_view, 3> kPassNames{"Shadow Cull Instances", "Build Shadow Scan Params",
                                                            "Shadow Group Instances"};

// The nine buffers of a bucket, in binding position order 1..9.
struct ShadowBucketBuffers {
  tavik_render_graph::RenderGraphBuffer count;
  tavik_render_graph::RenderGraphBuffer instance_counter;
  tavik_render_graph::RenderGraphBuffer per_draw_data_compacted;
  tavik_render_graph::RenderGraphBuffer indirect_draw_indexed;
  tavik_render_graph::RenderGraphBuffer prefix_sum_scratch;
  tavik_render_graph::RenderGraphBuffer prefix_sum_hierarchy;
  tavik_render_graph::RenderGraphBuffer prefix_sum;
  tavik_render_graph::RenderGraphBuffer compact_mesh_parts;
  tavik_render_graph::RenderGraphBuffer mesh_part_to_compact;
};

// Empty (no pipeline, no buffers) for a disabled stage or a scene without draws.
struct ShadowBucket {
  std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline;
  std::optional<ShadowBucketBuffers> buffers;
};

// The receivers that decide which casters matter: the mask and its two values.
struct ReceiverMask {
  const tavik_render_graph::RenderGraphBuffer* mask = nullptr;
  std::uint32_t first = 3;
  float second = 64.0F;
};

struct ShadowStages {
  std::array<raster_culling::StageEntry, 2> stages;
  // Slot N of a stage uses permutation N; else both use permutation 1.
  bool permutation_select = false;
};

// 4 x `view_count` buckets in bucket-number order (4 x view + 2 x stage +
// slot). More than 16 views stop the program; the indirect bindings must
// exist. A draw or mesh-part count of 0 records nothing and gives empty buckets.
std::vector<ShadowBucket> prefix_sum_mesh_parts(tavik_render_graph::RenderGraph& graph,
                                                const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                const tavik_rasterization::RasterPassInputs& inputs,
                                                const tavik_render_graph::RenderGraphBuffer& view_data,
                                                std::uint32_t view_count, const ReceiverMask& receivers,
                                                const ShadowStages& stages);

// One entry per non-empty bucket of a cascade's four, in order, each with
// its position in the four.
std::vector<raster_culling::IndirectDraw> indirect_draw_list(std::span<const ShadowBucket> buckets,
                                                             std::uint32_t draw_count);

}  // namespace tavik_shadow_mapping::culling
