#pragma once
// GPU instance culling for one camera view: records the compute passes that
// count the instances surviving culling per draw slot, prefix-sum them and
// build indexed indirect-count draw commands (24 bytes each) per bucket. A
// bucket is one raster pipeline (a stage at one of its three permutation
// indices) with the buffers its draws read. Everything after the bucket
// creation runs on the GPU; the CPU never learns the surviving counts. Render
// thread only; the buckets live as long as the frame's graph.
//
// What the kernels read of the indirect bindings (shaders/culling_layout.glsl
// holds the same): buffer 1 one 16-byte record per draw slot (first index in
// the monolith, index count, vertex offset, global mesh part); buffer 2 one
// word per draw-part record (draw slot of the first LOD in bits 0-23, bucket
// in bits 24-28, the mesh's parts per LOD in bits 29-31 when its nodes draw
// their designated LOD, read from mesh slots 1 and 2, else 0);
// buffer 3 the node slot of each instance; buffer 4 each instance's number of
// records, which follow the previous instance's in buffer 2. The mesh-part
// count is the length of buffers 3 and 4, the instance count the number of
// records (each surviving record takes one per-draw entry). The node boxes
// (mesh slot 5) and world transforms decide the view test; with a depth
// pyramid (each texel the farthest, so smallest reversed, depth of its
// footprint) the box's screen footprint also picks the pyramid level that
// decides whether it lies behind everything drawn there, and where that
// level's texels do not hide it, a finer level asks again over the footprint
// alone. A drawn instance's
// 12-byte per-draw entry holds its node, its global mesh part and its index.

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

#include "tavik_rasterization/raster_pass_inputs.hpp"

namespace tavik_rasterization::culling {

inline constexpr std::uint32_t kGroupSize = 64;
// The binding arrays of the culling kernels: six stages of three permutations.
inline constexpr std::size_t kBucketSlots = 18;
inline constexpr std::uint64_t kIndirectCommandBytes = 24;
inline constexpr std::uint64_t kPerDrawDataBytes = 12;

// Every pass and compute pipeline name the culling records, for the workload tables.
inline constexpr std::array<std::string_view, 10> kPassNames{
    "Clear Prefix Sum Scratch",      "Compute Mesh Parts Prefix Sum Hierarchy",
    "Compute Mesh Parts Prefix Sum", "Clear Instance Counter Buffers",
    "Clear MDI Count Buffers",       "Cull Instances",
    "Compute Prefix Hierarchy",      "Compute Prefix Sum",
    "Build Instanced Draw Calls",    "Group Instances"};
inline constexpr std::array<std::string_view, 9> kPipelineNames{
    "compute-clear",  "mesh-parts-prefix-sum-hierarchy",     "mesh-parts-prefix-sum",     "compute-multi-clear",
    "cull-instances", "raster-buckets-prefix-sum-hierarchy", "raster-buckets-prefix-sum", "build-instanced-draw-calls",
    "group-instances"};

// The sizes of a hierarchical prefix sum over n elements, 64 per group and level.
struct PrefixSumLevels {
  std::uint32_t hierarchy_words = 0;  // H(n)
  std::uint32_t level_count = 0;      // L(n)
  std::uint32_t scratch_words = 0;    // S(n)
  friend bool operator==(const PrefixSumLevels&, const PrefixSumLevels&) = default;
};
PrefixSumLevels prefix_sum_levels(std::uint64_t n);

// The prefix sum over the instances' draw-part counts that every culling
// variant starts with: "Clear Prefix Sum Scratch", "Compute Mesh Parts Prefix
// Sum Hierarchy" and "Compute Mesh Parts Prefix Sum". The mesh-part count must
// not be 0.
struct MeshPartPrefixSum {
  tavik_render_graph::RenderGraphBuffer scratch;
  tavik_render_graph::RenderGraphBuffer hierarchy;
  tavik_render_graph::RenderGraphBuffer sum;  // "MDI Mesh Parts Prefix Sum"
};
MeshPartPrefixSum record_mesh_part_prefix_sum(tavik_render_graph::RenderGraph& graph,
                                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              const mesh_bindings::IndirectRasterizationBindings& bindings);

// One binding slot per bucket in bucket order, an empty slot for an empty
// bucket, empty slots up to `Slots`; more buckets than slots stop the program.
template <std::size_t Slots, class Bucket, class Buffers>
tavik_render_graph::PassBuilder read_bucket_slots(tavik_render_graph::PassBuilder pass, std::span<const Bucket> buckets,
                                                  tavik_render_graph::RenderGraphBuffer Buffers::* member,
                                                  bool write = false) {
  std::vector<const tavik_render_graph::RenderGraphBuffer*> slots;
  for (const Bucket& bucket : buckets) slots.push_back(bucket.buffers ? &((*bucket.buffers).*member) : nullptr);
  const std::span<const tavik_render_graph::RenderGraphBuffer* const> list(slots);
  return write ? std::move(pass).template write_optional_list<Slots>(list)
               : std::move(pass).template read_optional_list<Slots>(list);
}

enum class StageMode : std::uint32_t { Plain = 0, Masked = 1, Disabled = 2 };

struct StageEntry {
  std::string_view pipeline_name;
  StageMode mode = StageMode::Plain;
  std::uint32_t feature_key = 0;  // read when `Masked`
};

// The raster pipeline of a stage at one permutation; a missing one stops the program.
std::shared_ptr<tavik_render_backend_api::Pipeline> stage_pipeline(
    const tavik_shader_database::ShaderPipelineSource& pipelines, const StageEntry& stage, std::uint32_t permutation);

// Which share of a culling split by distance a culling keeps: the records in
// the split buckets of the instances whose box comes within the split
// distance of the eye (`Near`, nothing else), or every record but those
// (`Far`). Culling `Near`, drawing, rebuilding the pyramid and culling `Far`
// draws each surviving record once, the far ones tested against what the
// near ones drew.
enum class DepthSplit : std::uint32_t { None = 0, Near = 1, Far = 2 };

struct IndirectCullInputs {
  const tavik_render_graph::RenderGraphTexture* depth_pyramid = nullptr;
  const tavik_render_graph::RenderGraphBuffer* visibility_flags = nullptr;
  bool first_flag = false;
  std::uint8_t phase_flag = 0;
  DepthSplit split = DepthSplit::None;
  std::uint32_t split_buckets = 0;  // bit n: bucket n follows the split
  float split_distance = 0.0F;      // view depth, in world units
  // With a depth pyramid: where it does not hide a node's whole box, the box
  // is cut into this many equal slices along each axis with an extent and
  // the node is hidden when the pyramid hides every part (at most 4; 0 or 1
  // takes no second look).
  std::uint32_t box_splits = 0;
  // Drop the nodes whose box covers no texel centre of `depth`'s extent: its
  // screen rectangle, grown by a quarter texel each way, lies between two
  // rows or two columns of centres, so nothing it draws writes a texel of a
  // target of that extent. Only for cullings whose draws go to such targets.
  bool skip_between_centres = false;
  // Put after the buckets' buffer names and before their numbers ("MDI Count
  // Buffer (near first) 0"), so that the graph tells two cullings of one frame apart.
  std::string_view bucket_label = {};
};

// The seven buffers of a bucket, in binding position order 1..7.
struct BucketBuffers {
  tavik_render_graph::RenderGraphBuffer count;
  tavik_render_graph::RenderGraphBuffer instance_counter;
  tavik_render_graph::RenderGraphBuffer per_draw_data_compacted;
  tavik_render_graph::RenderGraphBuffer indirect_draw_indexed;
  tavik_render_graph::RenderGraphBuffer prefix_sum_scratch;
  tavik_render_graph::RenderGraphBuffer prefix_sum_hierarchy;
  tavik_render_graph::RenderGraphBuffer prefix_sum;
};

// Empty (no pipeline, no buffers) for a disabled stage or a scene without draws.
struct Bucket {
  std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline;
  std::optional<BucketBuffers> buffers;
};

// 3 x stages.size() buckets in bucket-number order (3 x stage + permutation).
// The indirect bindings must exist. A draw or mesh-part count of 0 records
// nothing and gives empty buckets.
std::vector<Bucket> prefix_sum_mesh_parts(tavik_render_graph::RenderGraph& graph,
                                          const tavik_render_graph::RenderGraphTexture& depth,
                                          const tavik_shader_database::ShaderPipelineSource& pipelines,
                                          const RasterPassInputs& inputs, std::span<const std::byte, 64> view_matrix,
                                          const IndirectCullInputs& cull, std::span<const StageEntry> stages);

// For each stage index in order and each permutation 0..2, the non-empty
// bucket's draw; its bucket number is its slot in the raster pass's array.
struct IndirectDraw {
  tavik_render_graph::IndirectDrawEntry entry;
  std::uint32_t bucket_index = 0;
};
std::vector<IndirectDraw> indirect_draw_list(std::span<const std::uint32_t> stage_indices,
                                             std::span<const Bucket> buckets, std::uint32_t draw_count);

}  // namespace tavik_rasterization::culling
