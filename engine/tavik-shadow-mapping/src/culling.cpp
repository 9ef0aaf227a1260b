/*
 * Records the GPU passes that cull shadow casters for several views at once and turn the survivors
 * into indirect draws. A view takes four buckets, two stages by two permutation slots, and a
 * filled bucket carries its own pipeline and buffers. prefix_sum_mesh_parts fills the buckets,
 * then records the clears, the instance cull, the prefix sum, the draw-call build and the instance
 * grouping, in an order that lets later passes consume what earlier ones wrote. indirect_draw_list
 * turns filled buckets into draw entries. A bucket without buffers means nothing to draw, and both
 * functions rely on that.
 */
#include "tavik_shadow_mapping/culling.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <utility>

namespace tavik_shadow_mapping::culling {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

namespace {

// GPU-only memory: the counters, counts and scan scratch get their zeros from clear passes, not
// from a CPU write.
constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kIndirectArgs{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::IndirectArgs};

// Rounds up, so a partly filled last group still runs: one item beyond a full group adds a whole
// group, and n = 0 gives none. The sum is done in 64 bits, so the rounding term cannot wrap a
// 32-bit count.
std::uint32_t groups(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + raster_culling::kGroupSize - 1) / raster_culling::kGroupSize);
}
// The clears handle four words a thread.
std::uint32_t clear_groups(std::uint64_t words) { return groups((words + 3) / 4); }

using Member = rg::RenderGraphBuffer ShadowBucketBuffers::*;

// Takes the builder by value and hands it back, so callers must chain or reassign the result; the
// builder they moved from is spent.
rg::PassBuilder read_all(rg::PassBuilder pass, std::span<const ShadowBucket> buckets, Member member) {
  return raster_culling::read_bucket_slots<kBucketSlots>(std::move(pass), buckets, member);
}
rg::PassBuilder write_all(rg::PassBuilder pass, std::span<const ShadowBucket> buckets, Member member) {
  return raster_culling::read_bucket_slots<kBucketSlots>(std::move(pass), buckets, member, true);
}

// The bucket number n goes into the names only, which keeps the buffers of different buckets apart
// by name; the sizes are the same for every bucket.
ShadowBucketBuffers bucket_buffers(rg::RenderGraph& graph, std::uint32_t n, std::uint64_t draws,
                                   std::uint64_t instances, const raster_culling::PrefixSumLevels& levels) {
  const auto named = [&](std::string_view name, std::uint64_t bytes, api::BufferCreateDesc desc) {
    return graph.create_buffer(fmt::format("{} {}", name, n), bytes, desc);
  };
  // The initialisers are positional, so their order must follow the fields of ShadowBucketBuffers.
  // The count buffer's 8 bytes are the two words its clear pass covers. Per-draw data has room for
  // draws + instances records: 100 draws and 300 instances reserve 400.
  return {named("Shadow Count Buffer", 8, kIndirectArgs),
          named("Shadow Instance Counter Buffer", 4 * draws, kStorage),
          named("Shadow Per Draw Data Compacted", raster_culling::kPerDrawDataBytes * (draws + instances), kStorage),
          named("Shadow Indirect Draw Indexed Buffer", raster_culling::kIndirectCommandBytes * draws, kIndirectArgs),
          named("Shadow Prefix Sum Scratch", 4 * std::uint64_t{levels.scratch_words}, kStorage),
          named("Shadow Prefix Sum Hierarchy", 4 * std::uint64_t{levels.hierarchy_words}, kStorage),
          named("Shadow Prefix Sum", 4 * draws, kStorage),
          named("Shadow Compact Mesh Parts", 4 * draws, kStorage),
          named("Shadow Mesh Part To Compact", 4 * draws, kStorage)};
}

// Appended to the cull pass's constants right after the three counts, so field order and sizes are
// part of that layout.
struct ReceiverValues {
  std::uint32_t first;
  float second;
};

}  // namespace

// Returns 4 * view_count buckets in a fixed order, whatever is enabled. Too many views or missing
// indirect bindings panic; an empty scene or a set of disabled stages returns buckets without
// buffers, which callers must be ready to skip.
std::vector<ShadowBucket> prefix_sum_mesh_parts(rg::RenderGraph& graph,
                                                const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                const tavik_rasterization::RasterPassInputs& inputs,
                                                const rg::RenderGraphBuffer& view_data, std::uint32_t view_count,
                                                const ReceiverMask& receivers, const ShadowStages& stages) {
  if (view_count > kMaxViews) {
    tavik_panic(fmt::format("{} views need more slots than the descriptor arrays declare", view_count));
  }
  if (!inputs.indirect) tavik_panic("Indirect rasterization bindings must exist");
  const mesh_bindings::IndirectRasterizationBindings& bindings = inputs.indirect->get();
  const std::uint64_t draws = bindings.draw_count;
  const std::uint32_t instances = bindings.instance_count;
  std::vector<ShadowBucket> buckets(std::size_t{4} * view_count);
  // Nothing to cull: the prefix sums over zero elements have no levels.
  if (draws == 0 || bindings.mesh_part_count == 0) return buckets;

  // One sum serves all views: the cull and the grouping both read parts.sum.
  const raster_culling::MeshPartPrefixSum parts =
      raster_culling::record_mesh_part_prefix_sum(graph, pipelines, bindings);
  const raster_culling::PrefixSumLevels levels = raster_culling::prefix_sum_levels(draws);
  bool any = false;
  for (std::uint32_t v = 0; v < view_count; ++v) {
    for (std::uint32_t s = 0; s < 2; ++s) {
      if (stages.stages[s].mode == raster_culling::StageMode::Disabled) continue;
      for (std::uint32_t slot = 0; slot < 2; ++slot) {
        // Views vary slowest and slots fastest: view 1, stage 1, slot 0 gives 4 + 2 + 0 = 6. A
        // disabled stage leaves its two positions empty instead of shifting the later ones.
        const std::uint32_t n = 4 * v + 2 * s + slot;
        // Without selection both slots use permutation 1, so the bucket layout stays the same
        // either way.
        const std::uint32_t permutation = stages.permutation_select ? slot : 1;
        buckets[n] = {raster_culling::stage_pipeline(pipelines, stages.stages[s], permutation),
                      bucket_buffers(graph, n, draws, instances, levels)};
        any = true;
      }
    }
  }
  // No bucket has buffers here, so the passes below would have nothing to bind.
  if (!any) return buckets;

  const auto b = static_cast<std::uint32_t>(buckets.size());
  const auto d = static_cast<std::uint32_t>(draws);
  const auto m = static_cast<std::uint32_t>(bindings.mesh_part_count);
  const std::array<std::uint32_t, 3> counts{instances, m, view_count};
  // One dispatch clears a member in all buckets: x covers the words and y the bucket positions,
  // including empty ones.
  const auto multi_clear = [&](const char* name, std::uint32_t words, Member member) {
    write_all(rg::PassBuilder(graph, name).constants(std::array<std::uint32_t, 2>{words, 0}), buckets, member)
        .dispatch(pipelines.get_pipeline("shadow-multi-clear"), clear_groups(words), b, 1);
  };
  // Both clears come before the cull, which takes these buffers as writes; values left in them
  // would mix with the new counts.
  multi_clear("Clear Instance Counter Buffers", d, &ShadowBucketBuffers::instance_counter);
  multi_clear("Clear MDI Count Buffers", 2, &ShadowBucketBuffers::count);

  // One 32-bit word per instance, written by the cull and read back by the grouping pass at the
  // end.
  const rg::RenderGraphBuffer decisions =
      graph.create_buffer("Shadow Instance Decisions", 4 * std::uint64_t{instances}, kStorage);
  rg::PassBuilder cull =
      inputs.scene_buffers->bind_to_pass(rg::PassBuilder(graph, "Shadow Cull Instances")
                                             .read(view_data)
                                             .constants(counts)
                                             .constants(ReceiverValues{receivers.first, receivers.second}));
  cull = inputs.scene->bind_to_pass(std::move(cull).bind_expect(inputs.mesh_bindings));
  cull = std::move(cull).read(bindings.nodes_with_mesh).read(parts.sum).read(bindings.mesh_types);
  cull = std::move(cull).read_optional(receivers.mask);
  for (const Member member : {&ShadowBucketBuffers::count, &ShadowBucketBuffers::instance_counter,
                              &ShadowBucketBuffers::compact_mesh_parts, &ShadowBucketBuffers::mesh_part_to_compact}) {
    cull = write_all(std::move(cull), buckets, member);
  }
  std::move(cull).write(decisions).dispatch(pipelines.get_pipeline("shadow-cull-instances"), groups(instances), 1, 1);

  // The scan passes and the draw-call build take their group counts from scan_args, three 32-bit
  // words written on the GPU, because the CPU does not know the cull's counts while recording.
  const rg::RenderGraphBuffer scan_params = graph.create_buffer("Shadow Scan Params", kScanParamsBytes, kStorage);
  const rg::RenderGraphBuffer scan_args = graph.create_buffer("Shadow Scan Dispatch Args", 12, kIndirectArgs);
  read_all(rg::PassBuilder(graph, "Build Shadow Scan Params").constants(std::array<std::uint32_t, 1>{b}), buckets,
           &ShadowBucketBuffers::count)
      .write(scan_params)
      .write(scan_args)
      .dispatch(pipelines.get_pipeline("shadow-build-scan-params"), 1, 1, 1);

  multi_clear("Clear Prefix Sum Scratch", levels.scratch_words, &ShadowBucketBuffers::prefix_sum_scratch);
  // Binds the scan parameters first, then the members in the order listed, so reordering a list
  // changes the order of the pass's bindings.
  const auto scan_pass = [&](const char* name, std::initializer_list<Member> reads) {
    rg::PassBuilder pass = rg::PassBuilder(graph, name).read(scan_params);
    for (const Member member : reads) pass = read_all(std::move(pass), buckets, member);
    return pass;
  };
  rg::PassBuilder hierarchy = scan_pass(
      "Compute Prefix Hierarchy",
      {&ShadowBucketBuffers::instance_counter, &ShadowBucketBuffers::compact_mesh_parts, &ShadowBucketBuffers::count});
  hierarchy = write_all(std::move(hierarchy), buckets, &ShadowBucketBuffers::prefix_sum_hierarchy);
  write_all(std::move(hierarchy), buckets, &ShadowBucketBuffers::prefix_sum_scratch)
      .dispatch_indirect(pipelines.get_pipeline("shadow-buckets-prefix-sum-hierarchy"), scan_args, 0);
  // Second half of the scan: it reads the hierarchy written just above and leaves the result in
  // prefix_sum.
  write_all(
      scan_pass("Compute Prefix Sum", {&ShadowBucketBuffers::instance_counter, &ShadowBucketBuffers::compact_mesh_parts,
                                       &ShadowBucketBuffers::prefix_sum_hierarchy, &ShadowBucketBuffers::count}),
      buckets, &ShadowBucketBuffers::prefix_sum)
      .dispatch_indirect(pipelines.get_pipeline("shadow-buckets-prefix-sum"), scan_args, 0);
  rg::PassBuilder build = rg::PassBuilder(graph, "Build Instanced Draw Calls")
                              .read(scan_params)
                              .read(bindings.monolith_index_buffer_mesh_parts);
  for (const Member member : {&ShadowBucketBuffers::instance_counter, &ShadowBucketBuffers::compact_mesh_parts,
                              &ShadowBucketBuffers::prefix_sum}) {
    build = read_all(std::move(build), buckets, member);
  }
  // count changes role here: the passes above read it as the cull's result, and this one takes it
  // as a write before the draws use it as their count buffer. Moving a reader of the old value
  // below this pass would break it.
  for (const Member member : {&ShadowBucketBuffers::count, &ShadowBucketBuffers::indirect_draw_indexed,
                              &ShadowBucketBuffers::per_draw_data_compacted}) {
    build = write_all(std::move(build), buckets, member);
  }
  std::move(build).dispatch_indirect(pipelines.get_pipeline("shadow-build-instanced-draw-calls"), scan_args, 0);

  rg::PassBuilder group = rg::PassBuilder(graph, "Shadow Group Instances").constants(counts);
  group = std::move(group)
              .bind_expect(inputs.mesh_bindings)
              .read(bindings.monolith_index_buffer_mesh_parts)
              .read(bindings.nodes_with_mesh)
              .read(parts.sum)
              // The records name each instance's buckets and draw slots.
              .read(bindings.mesh_types)
              .read(decisions);
  // prefix_sum is bound for writing here, so this pass must stay after the draw-call build, which
  // reads the sums as the scan left them.
  group = write_all(std::move(group), buckets, &ShadowBucketBuffers::prefix_sum);
  group = read_all(std::move(group), buckets, &ShadowBucketBuffers::mesh_part_to_compact);
  write_all(std::move(group), buckets, &ShadowBucketBuffers::per_draw_data_compacted)
      .dispatch(pipelines.get_pipeline("shadow-group-instances"), groups(instances), 1, 1);
  return buckets;
}

// Skips buckets without buffers but keeps each one's place in the full list: with 0 and 1 empty
// and 2 and 3 filled, the two results carry positions 2 and 3. draw_count is only an upper limit;
// the count buffer supplies the number at run time.
std::vector<raster_culling::IndirectDraw> indirect_draw_list(std::span<const ShadowBucket> buckets,
                                                             std::uint32_t draw_count) {
  std::vector<raster_culling::IndirectDraw> result;
  for (std::uint32_t position = 0; position < buckets.size(); ++position) {
    const ShadowBucket& bucket = buckets[position];
    if (!bucket.buffers) continue;
    rg::IndirectDrawEntry entry;
    entry.pipeline = bucket.pipeline;
    entry.argument_buffer = bucket.buffers->indirect_draw_indexed.handle.current();
    entry.count_buffer = bucket.buffers->count.handle.current();
    entry.max_draw_count = draw_count;
    result.push_back({std::move(entry), position});
  }
  return result;
}

}  // namespace tavik_shadow_mapping::culling
