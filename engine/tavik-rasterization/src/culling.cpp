/*
 * Records one view's culling as a chain of compute passes and turns the resulting buckets into
 * indirect draws. For a scene with draws it sums the mesh-part counts, allocates seven buffers for
 * each enabled bucket, culls into per-draw counters, sums those counters, builds the commands and
 * finally groups the instances. The passes hand their results on through the bucket buffers, so
 * the recording order matters. indirect_draw_list then picks the command and count buffers out of
 * the returned buckets and relies on the same numbering of three buckets per stage.
 */
#include "tavik_rasterization/culling.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <utility>

namespace tavik_rasterization::culling {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
// For the count and command buffers, which compute passes write and the indirect draw then takes
// as its arguments.
constexpr api::BufferCreateDesc kIndirectArgs{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::IndirectArgs};

// Rounds up: 64 elements take one group, 65 take two and 0 takes none.
std::uint64_t groups(std::uint64_t n) { return (n + kGroupSize - 1) / kGroupSize; }
std::uint32_t groups32(std::uint64_t n) { return static_cast<std::uint32_t>(groups(n)); }

using BufferMember = rg::RenderGraphBuffer BucketBuffers::*;

// Empty buckets are passed on as well, so bucket 9 stays in slot 9 when buckets 6 to 8 are
// disabled.
rg::PassBuilder read_all(rg::PassBuilder pass, std::span<const Bucket> buckets, BufferMember member) {
  return read_bucket_slots<kBucketSlots>(std::move(pass), buckets, member);
}
rg::PassBuilder write_all(rg::PassBuilder pass, std::span<const Bucket> buckets, BufferMember member) {
  return read_bucket_slots<kBucketSlots>(std::move(pass), buckets, member, true);
}

// The initializer order must follow the fields of BucketBuffers. Per-draw data has room for draws
// + instances entries: 100 draws and 300 instances give 12 * 400 = 4800 bytes. The command buffer
// has one 24-byte command per draw slot, here 2400 bytes, which bounds the draw count a raster
// pass may ask for.
BucketBuffers bucket_buffers(rg::RenderGraph& graph, std::uint32_t n, std::string_view label, std::uint64_t draws,
                             std::uint64_t instances, const PrefixSumLevels& levels) {
  const auto named = [&](std::string_view name, std::uint64_t bytes, api::BufferCreateDesc desc) {
    // The format puts no space between name and label, so a label has to bring its own leading
    // space.
    return graph.create_buffer(fmt::format("{}{} {}", name, label, n), bytes, desc);
  };
  return {named("MDI Count Buffer", 8, kIndirectArgs),
          named("MDI Instance Counter Buffer", 4 * draws, kStorage),
          named("MDI Per Draw Data Compacted", kPerDrawDataBytes * (draws + instances), kStorage),
          named("MDI Indirect Draw Indexed Buffer", kIndirectCommandBytes * draws, kIndirectArgs),
          named("MDI Prefix Sum Scratch", 4 * std::uint64_t{levels.scratch_words}, kStorage),
          named("MDI Prefix Sum Hierarchy", 4 * std::uint64_t{levels.hierarchy_words}, kStorage),
          named("MDI Prefix Sum", 4 * draws, kStorage)};
}

// Goes to the kernels as raw constants, so field order and width are part of the shader interface.
// Ten four-byte fields give 40 bytes without padding; flags are therefore 32-bit words, not bool.
struct CullConstants {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t instance_count;
  std::uint32_t mesh_part_count;
  std::uint32_t phase_flag;
  std::uint32_t split_mode;
  std::uint32_t split_buckets;
  float split_distance;
  std::uint32_t box_splits;
  std::uint32_t skip_between_centres;
};

}  // namespace

// The feature key reaches the lookup for a masked stage alone; in the other modes it is ignored.
// The check for null means callers can use the result without testing it.
std::shared_ptr<api::Pipeline> stage_pipeline(const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              const StageEntry& stage, std::uint32_t permutation) {
  std::shared_ptr<api::Pipeline> pipeline =
      stage.mode == StageMode::Masked
          ? pipelines.get_pipeline_with_raster_permutation_and_features(
                stage.pipeline_name, static_cast<tavik_shader_database::ShaderFeatureFlags>(stage.feature_key),
                permutation)
          : pipelines.get_pipeline_with_raster_permutation(stage.pipeline_name, permutation);
  if (!pipeline) {
    tavik_panic(fmt::format("Can't find pipeline `{}` with permutation index `{}`", stage.pipeline_name, permutation));
  }
  return pipeline;
}

// Follows the repeated group counts of n. For n = 10,000 they are 157, 3 and 1: the hierarchy
// takes 157 + 3 = 160 words on two levels, and the scratch starts at the second count with 3
// words. n = 0 still reports one level but no words.
PrefixSumLevels prefix_sum_levels(std::uint64_t n) {
  PrefixSumLevels result;
  // Each level is the group count of the one below; the sums stop after the
  // first level whose successor is at most one group. Stopping at "at most
  // one" rather than "one" keeps n = 0 finite.
  std::uint64_t t = groups(n);
  // The first level is counted unconditionally, even when it is a single group, so level_count is
  // at least 1.
  std::uint64_t hierarchy = t;
  std::uint32_t levels = 1;
  for (std::uint64_t next = groups(t); next > 1; next = groups(next)) {
    hierarchy += next;
    ++levels;
    t = next;
  }
  std::uint64_t scratch = 0;
  // The term is added before the exit test, so 64 elements still get one scratch word; 262,144
  // elements give 64, after which the next count is 1 and the loop ends.
  for (std::uint64_t term = groups(groups(n));; term = groups(term)) {
    scratch += term;
    if (groups(term) <= 1) break;
  }
  result.hierarchy_words = static_cast<std::uint32_t>(hierarchy);
  result.level_count = levels;
  result.scratch_words = static_cast<std::uint32_t>(scratch);
  return result;
}

// Sizes its buffers from the mesh-part count and records three passes. The scratch is cleared
// before the hierarchy pass binds it, and the sum pass reads the finished hierarchy. With 10,000
// parts the last two dispatch 157 groups each, the clear one.
MeshPartPrefixSum record_mesh_part_prefix_sum(rg::RenderGraph& graph,
                                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              const mesh_bindings::IndirectRasterizationBindings& bindings) {
  const std::uint64_t parts = bindings.mesh_part_count;
  TAVIK_ASSERT(parts > 0, "The mesh-part prefix sum needs mesh parts");
  const PrefixSumLevels levels = prefix_sum_levels(parts);
  MeshPartPrefixSum result{
      graph.create_buffer("MDI Mesh Parts Prefix Sum Scratch", 4 * std::uint64_t{levels.scratch_words}, kStorage),
      graph.create_buffer("MDI Mesh Parts Prefix Sum Hierarchy", 4 * std::uint64_t{levels.hierarchy_words}, kStorage),
      graph.create_buffer("MDI Mesh Parts Prefix Sum", 4 * parts, kStorage)};
  // Shader constants are 32-bit words, so the part count has to fit 32 bits; the byte sizes above
  // are computed in 64 bits.
  const auto m = static_cast<std::uint32_t>(parts);
  rg::PassBuilder(graph, "Clear Prefix Sum Scratch")
      .constants(std::array<std::uint32_t, 2>{levels.scratch_words, 0})
      .write(result.scratch)
      .dispatch(pipelines.get_pipeline("compute-clear"), groups32(levels.scratch_words), 1, 1);
  rg::PassBuilder(graph, "Compute Mesh Parts Prefix Sum Hierarchy")
      .constants(std::array<std::uint32_t, 2>{m, levels.level_count})
      .read(bindings.nodes_with_mesh)
      .read(bindings.node_mesh_part_counts)
      .write(result.hierarchy)
      .write(result.scratch)
      .dispatch(pipelines.get_pipeline("mesh-parts-prefix-sum-hierarchy"), groups32(parts), 1, 1);
  // Gets level_count + 1 where the hierarchy pass gets level_count: 3 against 2 for 10,000 parts.
  rg::PassBuilder(graph, "Compute Mesh Parts Prefix Sum")
      .constants(std::array<std::uint32_t, 2>{m, levels.level_count + 1})
      .read(bindings.nodes_with_mesh)
      .read(bindings.node_mesh_part_counts)
      .read(result.hierarchy)
      .write(result.sum)
      .dispatch(pipelines.get_pipeline("mesh-parts-prefix-sum"), groups32(parts), 1, 1);
  return result;
}

std::vector<Bucket> prefix_sum_mesh_parts(rg::RenderGraph& graph, const rg::RenderGraphTexture& depth,
                                          const tavik_shader_database::ShaderPipelineSource& pipelines,
                                          const RasterPassInputs& inputs, std::span<const std::byte, 64> view_matrix,
                                          const IndirectCullInputs& cull, std::span<const StageEntry> stages) {
  // Checked before the empty-scene return, so missing bindings stop the program whatever the scene
  // holds.
  if (!inputs.indirect) tavik_panic("Indirect rasterization bindings must exist");
  const mesh_bindings::IndirectRasterizationBindings& bindings = inputs.indirect->get();
  const std::uint64_t draws = bindings.draw_count;
  const std::uint64_t parts = bindings.mesh_part_count;
  const std::uint32_t instances = bindings.instance_count;
  // Sized for disabled stages too, so callers can index by 3 x stage + permutation on each return
  // path.
  std::vector<Bucket> buckets(3 * stages.size());
  // Nothing to cull: the prefix sums over zero elements have no levels.
  if (draws == 0 || parts == 0) return buckets;

  const MeshPartPrefixSum mesh_parts = record_mesh_part_prefix_sum(graph, pipelines, bindings);
  const rg::RenderGraphBuffer& part_sum = mesh_parts.sum;
  const auto m = static_cast<std::uint32_t>(parts);
  const auto d = static_cast<std::uint32_t>(draws);

  const PrefixSumLevels draw_levels = prefix_sum_levels(draws);
  bool any = false;
  for (std::size_t s = 0; s < stages.size(); ++s) {
    // Skipping leaves three default buckets in place; the numbers of later stages do not shift.
    if (stages[s].mode == StageMode::Disabled) continue;
    for (std::uint32_t p = 0; p < 3; ++p) {
      const auto n = static_cast<std::uint32_t>(3 * s + p);
      buckets[n] = {stage_pipeline(pipelines, stages[s], p),
                    bucket_buffers(graph, n, cull.bucket_label, draws, instances, draw_levels)};
      any = true;
    }
  }
  // The mesh-part passes are already recorded by now; with all stages disabled they are all that
  // the graph gets.
  if (!any) return buckets;

  // Counts empty buckets as well, so the dispatches below span the full bucket range whichever
  // stages are disabled.
  const auto b = static_cast<std::uint32_t>(buckets.size());
  // Zeroes the first words of one member in all buckets with a single dispatch. For 18 buckets and
  // 100 draw slots that is 18 * 2 = 36 groups.
  const auto clear_all = [&](const char* name, std::uint32_t words, BufferMember member) {
    write_all(rg::PassBuilder(graph, name).constants(std::array<std::uint32_t, 2>{words, 0}), buckets, member)
        .dispatch(pipelines.get_pipeline("compute-multi-clear"), b * groups32(words), 1, 1);
  };
  clear_all("Clear Instance Counter Buffers", d, &BucketBuffers::instance_counter);
  // Two words are the whole 8-byte count buffer.
  clear_all("Clear MDI Count Buffers", 2, &BucketBuffers::count);

  const CullConstants cull_constants{depth.desc.width,   depth.desc.height,
                                     instances,          m,
                                     cull.phase_flag,    static_cast<std::uint32_t>(cull.split),
                                     cull.split_buckets, cull.split_distance,
                                     cull.box_splits,    cull.skip_between_centres ? 1u : 0u};
  // Binds the view, constants and scene inputs that Cull Instances and Group Instances share, so
  // both work from the same view and settings. Keep the order of the calls in step with the
  // kernels' bindings; the mesh-part table, needed for grouping alone, goes between the mesh and
  // scene bindings. The scene pointers are dereferenced and must be set.
  const auto scene_reads = [&](rg::PassBuilder pass, bool with_mesh_parts) {
    pass = inputs.scene_buffers->bind_to_pass(std::move(pass).constant_bytes(view_matrix).constants(cull_constants));
    pass = std::move(pass).bind_expect(inputs.mesh_bindings);
    if (with_mesh_parts) pass = std::move(pass).read(bindings.monolith_index_buffer_mesh_parts);
    pass = inputs.scene->bind_to_pass(std::move(pass));
    pass = std::move(pass).read(bindings.nodes_with_mesh).read(part_sum).read(bindings.mesh_types);
    pass = std::move(pass).read_optional(cull.visibility_flags).read(depth);
    return std::move(pass).read_optional(cull.depth_pyramid);
  };
  // The inner call runs first, so the count slots are bound ahead of the counter slots. Both were
  // cleared above. One group handles 64 records: 300 instances take 5 groups.
  write_all(write_all(scene_reads(rg::PassBuilder(graph, "Cull Instances"), false), buckets, &BucketBuffers::count),
            buckets, &BucketBuffers::instance_counter)
      .dispatch(pipelines.get_pipeline("cull-instances"), groups32(instances), 1, 1);

  // Has the same pass name as the mesh-part clear but works on the buckets' own scratch buffers,
  // sized by draw slots.
  write_all(rg::PassBuilder(graph, "Clear Prefix Sum Scratch")
                .constants(std::array<std::uint32_t, 2>{draw_levels.scratch_words, 0}),
            buckets, &BucketBuffers::prefix_sum_scratch)
      .dispatch(pipelines.get_pipeline("compute-multi-clear"), b * groups32(draw_levels.scratch_words), 1, 1);
  // Reads the counters that Cull Instances wrote, so it cannot move ahead of that pass.
  write_all(write_all(read_all(rg::PassBuilder(graph, "Compute Prefix Hierarchy")
                                   .constants(std::array<std::uint32_t, 2>{d, draw_levels.level_count}),
                               buckets, &BucketBuffers::instance_counter),
                      buckets, &BucketBuffers::prefix_sum_hierarchy),
            buckets, &BucketBuffers::prefix_sum_scratch)
      .dispatch(pipelines.get_pipeline("raster-buckets-prefix-sum-hierarchy"), b * groups32(draws), 1, 1);
  // Needs the hierarchy from the pass before; it also reads the count buffers, which the next pass
  // binds for writing.
  rg::PassBuilder sum = rg::PassBuilder(graph, "Compute Prefix Sum")
                            .constants(std::array<std::uint32_t, 2>{d, draw_levels.level_count + 1});
  sum = read_all(std::move(sum), buckets, &BucketBuffers::instance_counter);
  sum = read_all(std::move(sum), buckets, &BucketBuffers::prefix_sum_hierarchy);
  sum = read_all(std::move(sum), buckets, &BucketBuffers::count);
  write_all(std::move(sum), buckets, &BucketBuffers::prefix_sum)
      .dispatch(pipelines.get_pipeline("raster-buckets-prefix-sum"), b * groups32(draws), 1, 1);
  // Must precede Group Instances, which binds the prefix sums read here for writing.
  rg::PassBuilder build = rg::PassBuilder(graph, "Build Instanced Draw Calls")
                              .constants(std::array<std::uint32_t, 1>{d})
                              .read(bindings.monolith_index_buffer_mesh_parts);
  build = read_all(std::move(build), buckets, &BucketBuffers::instance_counter);
  build = read_all(std::move(build), buckets, &BucketBuffers::prefix_sum);
  build = write_all(std::move(build), buckets, &BucketBuffers::count);
  build = write_all(std::move(build), buckets, &BucketBuffers::indirect_draw_indexed);
  write_all(std::move(build), buckets, &BucketBuffers::per_draw_data_compacted)
      .dispatch(pipelines.get_pipeline("build-instanced-draw-calls"), b * groups32(draws), 1, 1);
  // Comes last because it writes the prefix sums and the per-draw data that the build pass also
  // uses.
  write_all(
      write_all(scene_reads(rg::PassBuilder(graph, "Group Instances"), true), buckets, &BucketBuffers::prefix_sum),
      buckets, &BucketBuffers::per_draw_data_compacted)
      .dispatch(pipelines.get_pipeline("group-instances"), groups32(instances), 1, 1);
  return buckets;
}

// Keeps the order of stage_indices, and a repeated stage gives its draws again. draw_count should
// not exceed the count the buckets were culled with, since each command buffer holds just that
// many commands.
std::vector<IndirectDraw> indirect_draw_list(std::span<const std::uint32_t> stage_indices,
                                             std::span<const Bucket> buckets, std::uint32_t draw_count) {
  std::vector<IndirectDraw> result;
  for (const std::uint32_t stage : stage_indices) {
    for (std::uint32_t p = 0; p < 3; ++p) {
      // Widened before the multiplication, so a huge stage index reaches the bounds check instead
      // of wrapping round to a valid bucket.
      const std::size_t n = std::size_t{3} * stage + p;
      if (n >= buckets.size()) tavik_foundation::panic_index_out_of_bounds(n, buckets.size());
      const Bucket& bucket = buckets[n];
      if (!bucket.buffers) continue;
      rg::IndirectDrawEntry entry;
      entry.pipeline = bucket.pipeline;
      entry.argument_buffer = bucket.buffers->indirect_draw_indexed.handle.current();
      entry.count_buffer = bucket.buffers->count.handle.current();
      entry.max_draw_count = draw_count;
      result.push_back({std::move(entry), static_cast<std::uint32_t>(n)});
    }
  }
  return result;
}

}  // namespace tavik_rasterization::culling
