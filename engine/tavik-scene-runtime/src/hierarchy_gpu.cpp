// The GPU side of the hierarchy: uploads of the per-slot arrays and the
// override, world-transform and inverse-transpose passes.
#include <array>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_scene_runtime::hierarchy {

namespace {

// Has to equal the group size declared by the shaders dispatched here, or they would process too
// few or too many elements.
constexpr std::uint32_t kGroupSize = 64;

constexpr api::BufferCreateDesc kTransformBufferDesc{.location = api::MemoryLocation::GpuOnly,
                                                     .usage = api::BufferUsage::Storage};

// Rounds up so that a partly filled last group still runs: 64 elements need 1 group, 65 need 2,
// and 0 need none.
std::uint32_t group_count(std::uint64_t elements) {
  return static_cast<std::uint32_t>((elements + kGroupSize - 1) / kGroupSize);
}

}  // namespace

// Runs after update(), which writes the level order, and before calculate_world_space_transforms,
// which binds these buffers.
void Hierarchy::flush_valid_and_parent_arrays(api::Device& device, api::CommandBuffer& command_buffer) {
  valid_node_indices_.upload(device, command_buffer);
  parent_indices_gpu_.upload(device, command_buffer);
  level_order_gpu_.upload(device, command_buffer);
}

std::shared_ptr<api::Buffer> Hierarchy::upload_local_transforms(api::Device& device,
                                                                api::CommandBuffer& command_buffer) {
  TAVIK_CPU_MARKER("tavik_scene_runtime::hierarchy::Hierarchy::upload_local_transforms");
  // The CPU pages already hold each node's current local transform, so
  // re-recording the slot restores it over what a GPU pass wrote.
  for (const std::uint32_t slot : dirty_local_transforms_) local_transforms_gpu_.set(slot, local_transforms_[slot]);
  dirty_local_transforms_.clear();
  // Recorded writes mean that the cached world transforms no longer match, even when update() saw
  // no dirty bit, as after a slot was only re-recorded above.
  if (!local_transforms_gpu_.dirty().empty()) transforms_changed_ = true;
  local_transforms_gpu_.upload(device, command_buffer);
  const auto& buffer = local_transforms_gpu_.buffer();
  TAVIK_ASSERT(buffer != nullptr, "root node is always present, so the arena exists after flush");
  return buffer;
}

void Hierarchy::apply_local_transform_overrides(const HierarchyGpuContext& context, api::ComputeCommandEncoder& encoder,
                                                const std::shared_ptr<api::Buffer>& local_transforms) {
  // Taking the buffer out of the member makes it apply once; a later call does nothing until
  // set_transform_overrides supplies another.
  std::shared_ptr<api::Buffer> overrides = std::exchange(transform_overrides_, nullptr);
  if (overrides == nullptr) return;
  // Must be raised before calculate_world_space_transforms runs, or that pass could return its
  // cached result. The override reaches only the GPU buffer, so the CPU value returns when the
  // slot is marked with mark_local_transform_dirty and uploaded again.
  transforms_changed_ = true;
  // Integer division ignores an incomplete record at the end of the buffer.
  const auto count = static_cast<std::uint32_t>(overrides->size_in_bytes() / kTransformOverrideSize);
  if (count == 0) return;
  auto pipeline = context.shaders.get_pipeline("override_transform");
  auto set = api::DescriptorSet::create(
      api::DescriptorSetBuilder(pipeline).bind_buffer(0, overrides).bind_rw_buffer(1, local_transforms),
      context.command_buffer);
  const std::array<std::uint32_t, 3> push{count, 0, 0};
  encoder.dispatch(pipeline, set, group_count(count), 1, 1, push);
}

std::shared_ptr<api::Buffer> Hierarchy::calculate_world_space_transforms(
    const HierarchyGpuContext& context, api::ComputeCommandEncoder& encoder,
    const std::shared_ptr<api::Buffer>& local_transforms, const std::shared_ptr<api::Buffer>& parent_indices) {
  TAVIK_CPU_MARKER("tavik_scene_runtime::hierarchy::Hierarchy::calculate_world_space_transforms");
  const std::uint64_t slots = slot_count();
  // The cached buffer is reused only if nothing changed and it still has room for each slot. Sizes
  // follow the slot count rather than the live node count, because shaders index by slot and free
  // slots leave gaps.
  if (!transforms_changed_ && cached_world_transforms_ != nullptr &&
      cached_world_transforms_->size_in_bytes() >= slots * kWorldTransformSize) {
    // The counter stops at its maximum instead of wrapping to 0. From the ninth unchanged call in
    // a row the pool's second buffer is released, since a still scene needs only the cached one.
    if (unchanged_frames_ != 0xFFFFFFFFu) ++unchanged_frames_;
    if (unchanged_frames_ > 8) world_transforms_pool_.release_other(cached_world_transforms_);
    return cached_world_transforms_;
  }
  unchanged_frames_ = 0;
  transforms_changed_ = false;
  // The pool alternates, so the new results go to a different buffer than the previous ones, which
  // stay intact for work that still reads them.
  cached_world_transforms_ =
      world_transforms_pool_.request(context.device, kWorldTransformSize, slots, kTransformBufferDesc);

  auto pipeline = context.shaders.get_pipeline("calculate_world_transforms");
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                            .bind_buffer(0, level_order_gpu_.buffer())
                                            .bind_buffer(1, parent_indices)
                                            .bind_buffer(2, local_transforms)
                                            .bind_rw_buffer(3, cached_world_transforms_),
                                        context.command_buffer);
  // The encoder is not a parallel one: each dispatch waits for the writes of
  // the one before, so a level reads its parents' finished transforms.
  TAVIK_ASSERT(!encoder.parallel(), "the world transforms are computed level after level");
  // One dispatch per level, each covering a range of the level order. Level starts 0, 1, 3, 4 give
  // the pairs (0, 1), (1, 2) and (3, 1) of start and count.
  for (std::uint32_t level = 0; level < level_count(); ++level) {
    const std::uint32_t start = level_starts_[level];
    const std::uint32_t count = level_starts_[level + 1] - start;
    const std::array<std::uint32_t, 2> push{start, count};
    encoder.dispatch(pipeline, set, group_count(count), 1, 1, push);
  }
  return cached_world_transforms_;
}

std::shared_ptr<api::Buffer> Hierarchy::calculate_inverse_transpose_transforms(
    const HierarchyGpuContext& context, api::ComputeCommandEncoder& encoder,
    const std::shared_ptr<api::Buffer>& world_transforms) {
  TAVIK_CPU_MARKER("tavik_scene_runtime::hierarchy::Hierarchy::calculate_inverse_transpose_transforms");
  const std::uint64_t slots = slot_count();
  // The key is the identity of the world transform buffer, not its contents. Holding a reference
  // to that buffer in the cache keeps its address from being reused by a new one, which would look
  // like a hit.
  if (cached_it_input_.has_value() && cached_it_input_->first == world_transforms &&
      cached_it_input_->second->size_in_bytes() >= slots * kInverseTransposeSize) {
    return cached_it_input_->second;
  }
  auto output = it_world_transforms_pool_.request(context.device, kInverseTransposeSize, slots, kTransformBufferDesc);
  cached_it_input_.emplace(world_transforms, output);

  auto pipeline = context.shaders.get_pipeline("calculate_inverse_transpose_transforms");
  auto set = api::DescriptorSet::create(
      api::DescriptorSetBuilder(pipeline).bind_buffer(0, world_transforms).bind_rw_buffer(1, output),
      context.command_buffer);
  // Covers the whole slot range, free slots included, so the output can be indexed by slot like
  // its input.
  const std::array<std::uint32_t, 1> push{static_cast<std::uint32_t>(slots)};
  encoder.dispatch(pipeline, set, group_count(slots), 1, 1, push);
  return output;
}

// mesh_update edits this list, so the upload has to follow it for GPU passes to see the current
// set of nodes.
void Hierarchy::flush_nodes_with_mesh_array(api::Device& device, api::CommandBuffer& command_buffer) {
  nodes_with_mesh_.upload(device, command_buffer);
}

}  // namespace tavik_scene_runtime::hierarchy
