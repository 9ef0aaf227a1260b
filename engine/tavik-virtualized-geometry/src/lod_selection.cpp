/*
 * Records the render-graph passes that pick which meshlet clusters to draw at which level of
 * detail. A seed pass writes queue A, a run of select passes reads one queue and writes the other
 * while adding to an emit queue, and an emit pass turns that into a surviving list and a water
 * list. Two packers lay out the constant blocks for these passes at fixed byte offsets. The queue
 * counts are cleared before use, because the GPU takes its dispatch sizes from the same buffers.
 * Seed state can outlive the frame, while the queues and lists are made anew on each call.
 */
#include "tavik_virtualized_geometry/lod_selection.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "constant_bytes.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_virtualized_geometry/sizes.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;
using detail::put;

// The value of the scene runtime's screen-error setting that both blocks carry.
constexpr std::uint32_t kFixedErrorScale = 16384;

void put_planes(std::span<std::byte> bytes, const Frustum& frustum) { put(bytes, 0, frustum.planes); }

rg::RenderGraphBuffer storage(rg::RenderGraph& graph, const char* name, std::uint64_t size) {
  return graph.create_buffer(name, size, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
}

// Sixteen bytes are four words: the indirect dispatches below read three group counts from byte 4,
// which leaves word 0 outside the dispatch arguments. Cleared to zero, such a buffer dispatches no
// groups.
rg::RenderGraphBuffer indirect(rg::RenderGraph& graph, const char* name) {
  return graph.create_buffer(name, 16, {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs});
}

void clear(rg::RenderGraph& graph, const char* name, const rg::RenderGraphBuffer& buffer) {
  rg::PassBuilder(graph, name).clear_buffer(buffer, 0);
}

// Persistent under the read-backs' handle, so each instance's history
// carries over; a buffer made anew (the first frame, N crossing a power of
// two) starts with no history.
rg::RenderGraphBuffer instance_seed_state(const LodSelectionInputs& inputs, const LodSelectionSizes& sizes,
                                          rg::RenderGraph& graph) {
  // Without read-backs there is no handle to persist under, so the state is new and zeroed on each
  // call and no history builds up.
  if (inputs.readbacks == nullptr) {
    rg::RenderGraphBuffer state = storage(graph, "meshlet instance seed state", sizes.seed_state);
    clear(graph, "meshlet instance seed state clear", state);
    return state;
  }
  auto [state, kept] =
      graph.persistent_buffer(inputs.readbacks->seed_state_handle(graph), "meshlet instance seed state",
                              sizes.seed_state, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage);
  if (!kept) clear(graph, "meshlet instance seed state clear", state);
  // A structured binding is not moved implicitly on return, hence the explicit std::move.
  return std::move(state);
}

}  // namespace

float selection_error_scale(const LodSelectionView& view) {
  return kAdaptiveLodScale.get() ? view.lod_error_scale * view.cluster_world_scale : view.lod_error_scale;
}

// Projects the error to pixels and compares it with the scaled threshold. An error of 0.01 with a
// projection scale of 1000 gives 2 pixels at distance 5, which shows at error scale 1, and 0.5 at
// distance 20, which does not. Distances below near_distance count as near_distance, so with a
// positive near_distance a distance of 0 does not divide by zero. A negative error scale acts as
// 0.
bool cluster_error_shows(float error, float distance, float projection_scale, float near_distance, float error_scale) {
  constexpr float kPixelError = 1.0F;  // MESHLET_PIXEL_ERROR
  return error * projection_scale / std::max(distance, near_distance) > kPixelError * std::max(error_scale, 0.0F);
}

// The offsets are the contract with the shader that reads the block, so a value cannot move or
// change width here alone. Flags are widened to 32 bits to fill a whole word, and bytes not
// written stay zero from the initialiser. view.page_streaming must already be settled when this
// runs.
std::array<std::byte, kSeedConstantsBytes> seed_constants(const LodSelectionView& view, std::uint32_t instance_count,
                                                          std::uint32_t cluster_capacity) {
  std::array<std::byte, kSeedConstantsBytes> bytes{};
  put_planes(bytes, view.culling.frustum);
  put(bytes, 96, instance_count);
  put(bytes, 100, std::uint32_t{view.water});
  put(bytes, 104, view.projection_scale);
  // The world scale is applied here whatever kAdaptiveLodScale says, unlike the select block,
  // which goes through selection_error_scale.
  put(bytes, 108, view.lod_error_scale * view.cluster_world_scale);
  put(bytes, 112, view.near_distance);
  // Off is 0 here but 1 in the select block, so the two words are not interchangeable.
  put(bytes, 116, kLodDoubling.get() ? 2.0F : 0.0F);
  put(bytes, 120, view.culling.camera_position);
  put(bytes, 132, view.scene_param);
  put(bytes, 136, cluster_capacity);
  put(bytes, 140, view.cluster_world_param);
  put(bytes, 144, kFixedErrorScale);
  put(bytes, 148, std::uint32_t{view.page_streaming});
  put(bytes, 152, seed_count(kSeedCount.get()));
  put(bytes, 156, seed_angle_tangent(kSeedAngleDegrees.get()));
  put(bytes, 160, std::uint32_t{kSeedLodFlag.get()});
  return bytes;
}

std::array<std::byte, kSelectConstantsBytes> select_constants(const LodSelectionView& view,
                                                              std::uint32_t cluster_capacity) {
  // Called just for dedup_slots, which depends on the cluster capacity alone; the other arguments
  // are fillers that do not affect it.
  const LodSelectionSizes sizes = lod_selection_sizes(0, cluster_capacity, 1, false, false);
  std::array<std::byte, kSelectConstantsBytes> bytes{};
  put_planes(bytes, view.culling.frustum);
  put(bytes, 96, view.culling.camera_position);
  put(bytes, 108, view.projection_scale);
  put(bytes, 112, view.near_distance);
  put(bytes, 116, selection_error_scale(view));
  put(bytes, 120, view.debug_instance);
  put(bytes, 124, std::uint32_t{view.histogram_requested});
  put(bytes, 128, view.cluster_world_param);
  put(bytes, 132, kFixedErrorScale);
  put(bytes, 136, cluster_capacity);
  put(bytes, 140, std::uint32_t{kCullLodFlag.get()});
  put(bytes, 144, std::uint32_t{view.page_streaming});
  put(bytes, 148, kLodDoubling.get() ? 2.0F : 1.0F);
  // The slot count is a power of two, so one less is an all-ones mask: a capacity of 128 gives 256
  // slots and the mask 255.
  put(bytes, 152, sizes.dedup_slots - 1);
  put(bytes, 156, std::uint32_t{kSelectLodFlagA.get()});
  put(bytes, 160, std::uint32_t{kSelectLodFlagB.get()});
  put(bytes, 164, view.scene_param);
  put(bytes, 168, std::uint32_t{kSeedLodFlag.get()});
  put(bytes, 172, view.paging_stamp);
  put(bytes, 176, std::uint32_t{view.debug_spheres});
  return bytes;
}

LodSelectionOutput update_instance_state(const LodSelectionInputs& inputs,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         rg::RenderGraph& graph) {
  const std::uint32_t n = inputs.instance_count;
  // A level count of 0 still runs one select pass, since no other pass writes the emit queue.
  const std::uint32_t levels = inputs.lod_level_count == 0 ? 1 : inputs.lod_level_count;
  const LodSelectionSizes sizes = lod_selection_sizes(n, inputs.cluster_capacity, inputs.water_capacity,
                                                      inputs.skinned.has_value(), inputs.view.water);

  const auto lod_bounds = storage(graph, "meshlet instance lod bounds", sizes.instance_lod_bounds);
  rg::RenderGraphBuffer seed_state = instance_seed_state(inputs, sizes, graph);
  rg::RenderGraphBuffer posed_bounds = storage(graph, "meshlet skinned posed bounds", sizes.skinned_posed_bounds);
  clear(graph, "meshlet skinned posed bounds clear", posed_bounds);
  rg::RenderGraphBuffer meta_a = indirect(graph, "meshlet cluster queue A meta");
  rg::RenderGraphBuffer queue_a = storage(graph, "meshlet cluster queue A", sizes.queue);
  rg::RenderGraphBuffer meta_b = indirect(graph, "meshlet cluster queue B meta");
  rg::RenderGraphBuffer queue_b = storage(graph, "meshlet cluster queue B", sizes.queue);
  auto surviving_count = storage(graph, "meshlet cluster surviving count", 4);
  auto surviving = storage(graph, "meshlet cluster surviving", sizes.queue);
  auto water_count = storage(graph, "meshlet water surviving count", 4);
  auto water_surviving = storage(graph, "meshlet water surviving", sizes.water_surviving);
  const auto emit_meta = indirect(graph, "meshlet cluster emit meta");
  const auto emit_queue = storage(graph, "meshlet cluster emit queue", sizes.queue);
  // These zeros also reset the group counts, so a level or an emit with nothing queued dispatches
  // nothing instead of reading leftover sizes.
  clear(graph, "meshlet cluster queue A count clear", meta_a);
  clear(graph, "meshlet cluster queue B count clear", meta_b);
  clear(graph, "meshlet cluster emit count clear", emit_meta);
  clear(graph, "meshlet cluster surviving count clear", surviving_count);
  clear(graph, "meshlet water surviving count clear", water_count);
  // Cleared each frame: a group is descended into once per instance and frame.
  const auto dedup = storage(graph, "meshlet cluster select dedup", sizes.dedup_table);
  clear(graph, "meshlet cluster select dedup clear", dedup);
  auto histogram = storage(graph, "meshlet lod debug histogram", sizes.histogram);
  clear(graph, "meshlet lod debug histogram clear", histogram);
  auto overflow = storage(graph, "meshlet cluster queue overflow", 24);
  clear(graph, "meshlet cluster queue overflow clear", overflow);
  // Without paging the passes bind placeholders they never touch.
  LodSelectionView view = inputs.view;
  // Has to come before select_constants packs the view; the same answer decides at the end whether
  // the histogram is read back.
  if (inputs.readbacks != nullptr) view.histogram_requested = inputs.readbacks->take_histogram_request();
  view.page_streaming = inputs.paging.has_value() && inputs.page_table != nullptr;
  std::optional<PagingFeedbackBuffers> placeholders;
  std::optional<rg::RenderGraphBuffer> unused_table;
  if (!view.page_streaming) {
    placeholders = PagingFeedbackBuffers{storage(graph, "meshlet page requests (unused)", 4),
                                         storage(graph, "meshlet page request count (unused)", kCutCounterBytes),
                                         storage(graph, "meshlet page request stamps (unused)", 4),
                                         storage(graph, "meshlet page use ages (unused)", 4),
                                         storage(graph, "meshlet page request spheres (unused)", 16)};
    unused_table = storage(graph, "meshlet page table (unused)", 4);
    // request_count is missing from these clears because the shared clear further down covers it
    // with or without paging.
    clear(graph, "meshlet page requests clear (unused)", placeholders->requests);
    clear(graph, "meshlet page request stamps clear (unused)", placeholders->request_stamps);
    clear(graph, "meshlet page use ages clear (unused)", placeholders->use_ages);
    clear(graph, "meshlet page request spheres clear (unused)", placeholders->request_spheres);
    clear(graph, "meshlet page table clear (unused)", *unused_table);
  }
  // These references bind to the existing buffers without a copy, which is why the optionals are
  // declared outside the branch that fills them.
  const PagingFeedbackBuffers& paging = view.page_streaming ? *inputs.paging : *placeholders;
  const rg::RenderGraphBuffer& page_table = view.page_streaming ? *inputs.page_table : *unused_table;
  clear(graph, "meshlet cluster page request clear", paging.request_count);

  // The constant blocks are full: the seed and the emit read the rest of the
  // frame's values from a buffer (meshlet_lod_common.glsl, MESHLET_FRAME_*).
  // Padded to eight words, a multiple of 16 bytes: bound with five, the kernels read the fifth as zero.
  const std::array<std::uint32_t, 8> frame_words{view.paging_stamp, std::uint32_t{view.debug_spheres},
                                                 inputs.skinned ? inputs.skinned->slice_shift : 0,
                                                 std::uint32_t{view.water}, std::uint32_t{inputs.skinned.has_value()}};
  const auto frame =
      graph.create_buffer_from_data("meshlet cluster selection frame", api::MemoryLocation::GpuOnly,
                                    api::BufferUsage::Storage, std::span<const std::uint32_t>(frame_words));
  // Without skinned instances the seed binds placeholders it never reads.
  std::optional<rg::RenderGraphBuffer> unposed;
  if (!inputs.skinned) {
    unposed = storage(graph, "meshlet skinned pool (unused)", 4);
    clear(graph, "meshlet skinned pool clear (unused)", *unposed);
  }
  const auto skinned_buffer = [&](const rg::RenderGraphBuffer* SkinnedPoses::* member) -> const rg::RenderGraphBuffer& {
    return inputs.skinned ? *((*inputs.skinned).*member) : *unposed;
  };
  const auto seed = seed_constants(view, n, inputs.cluster_capacity);
  const GroupCounts seed_groups = fold_groups(sizes.seed_groups);
  // Writes the first queue that the select loop consumes, and the lod_bounds that select and emit
  // read later, so it has to be recorded ahead of both.
  rg::PassBuilder(graph, "meshlet cluster seed")
      .constant_bytes(seed)
      .read_buffer(inputs.instance_descs)
      .read_buffer(inputs.cluster_roots)
      .read_buffer(inputs.root_groups)
      .read_buffer(inputs.node_transforms)
      .read_buffer(inputs.cluster_descs)
      .read_buffer(inputs.group_records)
      .read_buffer(inputs.group_children)
      .read_buffer(page_table)
      .read_buffer(frame)
      .read_buffer(skinned_buffer(&SkinnedPoses::root_pages))
      .read_buffer(skinned_buffer(&SkinnedPoses::slice_handles))
      .read_buffer(skinned_buffer(&SkinnedPoses::page_table))
      .write_buffer(meta_a)
      .write_buffer(queue_a)
      .write_buffer(lod_bounds)
      .write_buffer(overflow)
      .write_buffer(paging.request_count)
      .write_buffer(paging.requests)
      .write_buffer(paging.request_stamps)
      .write_buffer(paging.request_spheres)
      .write_buffer(seed_state)
      .write_buffer(posed_bounds)
      .dispatch(shaders.get_pipeline("meshlet-raster-cluster-seed"), seed_groups.x, seed_groups.y, seed_groups.z);

  const auto select = select_constants(view, inputs.cluster_capacity);
  const auto select_lod = shaders.get_pipeline("meshlet-raster-cluster-select-lod");
  // queue_a is a level's input and queue_b its output. Level 0 reads A and writes B; A's count is
  // then cleared and the handles swapped, so level 1 reads B and writes the emptied A. emit_queue
  // is neither swapped nor cleared in between and gathers entries across the levels. What the last
  // level leaves in its output queue is not read by the emit pass, so the level count has to cover
  // the full depth of the descent.
  for (std::uint32_t level = 0; level < levels; ++level) {
    rg::PassBuilder(graph, "meshlet cluster select-lod lvl " + std::to_string(level))
        .constant_bytes(select)
        .read_buffer(queue_a)
        .read_buffer(meta_a)
        .read_buffer(inputs.instance_descs)
        .read_buffer(lod_bounds)
        .read_buffer(inputs.cluster_descs)
        .read_buffer(inputs.group_records)
        .read_buffer(inputs.group_children)
        .read_buffer(inputs.node_transforms)
        .read_buffer(page_table)
        .write_buffer(queue_b)
        .write_buffer(meta_b)
        .write_buffer(emit_queue)
        .write_buffer(emit_meta)
        .write_buffer(overflow)
        .write_buffer(paging.requests)
        .write_buffer(paging.request_count)
        .write_buffer(paging.request_stamps)
        .write_buffer(paging.use_ages)
        .write_buffer(paging.request_spheres)
        .write_buffer(dedup)
        .dispatch_indirect(select_lod, meta_a, 4);
    // Must follow the select pass that reads this count and come before the next level: as that
    // level's output it has to start at zero, or new entries would land behind old ones.
    rg::PassBuilder(graph, "meshlet cluster queue count clear lvl " + std::to_string(level)).clear_buffer(meta_a, 0);
    std::swap(queue_a, queue_b);
    std::swap(meta_a, meta_b);
  }

  // Shares the select constants, so a change to that block's layout touches both kernels. Its
  // dispatch size comes from emit_meta, which by now covers what the whole loop queued.
  rg::PassBuilder(graph, "meshlet cluster emit")
      .constant_bytes(select)
      .read_buffer(emit_queue)
      .read_buffer(emit_meta)
      .read_buffer(inputs.instance_descs)
      .read_buffer(lod_bounds)
      .read_buffer(inputs.cluster_descs)
      .read_buffer(inputs.node_transforms)
      .read_buffer(page_table)
      .read_buffer(frame)
      .write_buffer(surviving)
      .write_buffer(surviving_count)
      .write_buffer(water_surviving)
      .write_buffer(water_count)
      .write_buffer(histogram)
      .write_buffer(overflow)
      .write_buffer(paging.use_ages)
      .write_buffer(paging.request_count)
      .dispatch_indirect(shaders.get_pipeline("meshlet-raster-cluster-emit"), emit_meta, 4);
  // Recorded last so the overflow buffer includes what the seed, select and emit passes wrote.
  // Posed bounds are read back if there are skinned instances, and a null histogram means none was
  // requested.
  if (inputs.readbacks != nullptr) {
    if (inputs.skinned) inputs.readbacks->update_posed_bounds(graph, posed_bounds);
    inputs.readbacks->update(graph, overflow, view.histogram_requested ? &histogram : nullptr, inputs.cluster_capacity);
  }
  // The order must match the members of LodSelectionOutput: all eight are buffers, so a mix-up
  // would still compile.
  return {std::move(surviving), std::move(surviving_count), std::move(water_surviving), std::move(water_count),
          std::move(histogram), std::move(overflow),        std::move(seed_state),      std::move(posed_bounds)};
}

}  // namespace tavik_virtualized_geometry
