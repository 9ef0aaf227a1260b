/*
 * Keeps one GPU top-level acceleration structure over the attached node instances and a second one
 * over a single selected node. Attach calls touch only CPU-side maps and set dirty bits; update()
 * does the GPU work later. It drops replaced instances, recreates the instance buffers, records
 * the compute passes that fill them, and records the builds, in that order, because each step
 * reads what the one before it wrote. tlas() hands out the structures whose builds were last
 * recorded, so it reflects attachments only after the next update().
 */
#include "tavik_scene_runtime/ray_traced_world.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime::ray_traced_world {

namespace {

constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
constexpr std::uint32_t kInstanceFlags = 0x01;  // triangle culling off

// Rounds up to groups of 64 records: 64 gives 1, 65 gives 2, and 0 gives 0.
std::uint32_t groups(std::uint32_t count) { return (count + 63) / 64; }

// The top byte of word 0 holds the instance mask. Cutting it off makes a sort follow the node slot
// alone, whatever the mask category.
std::uint32_t node_of(const NodeBlasInstanceData& record) { return record.words[0] & 0xFFFFFF; }

// Three axes of 21 bits take 63 bits, which is the most that fits a 64-bit code evenly.
constexpr std::uint32_t kMortonBits = 21;

// The low 21 bits of `value` spread to every third bit.
std::uint64_t spread_bits(std::uint64_t value) {
  // Higher bits would spill into positions that belong to other input bits once spread. As an
  // example of the whole function, 5 (binary 101) becomes 65: bit 0 stays at bit 0 and bit 2 moves
  // to bit 6.
  value &= 0x1FFFFF;
  // Each step copies the value upwards by half the previous distance, and the mask keeps one copy
  // of every bit. The steps only work in this order, from the widest shift to the narrowest.
  value = (value | value << 32) & 0x1F00000000FFFF;
  value = (value | value << 16) & 0x1F0000FF0000FF;
  value = (value | value << 8) & 0x100F00F00F00F00F;
  value = (value | value << 4) & 0x10C30C30C30C30C3;
  value = (value | value << 2) & 0x1249249249249249;
  return value;
}

// The matrix is column-major with the translation in elements 12 to 14. The point counts as having
// w = 1 and the fourth row is ignored, so only affine matrices give a correct result.
std::array<float, 3> transformed_point(const std::array<float, 16>& m, const std::array<float, 3>& p) {
  std::array<float, 3> out{};
  for (int row = 0; row < 3; ++row) out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
  return out;
}

}  // namespace

// Scales each coordinate to a cell from 0 to 2097151 within the bounds and interleaves the cells,
// x in bit 0, y in bit 1 and z in bit 2 of each triple. With bounds 0 to 1 on all axes, the point
// (1, 0, 0) gives 0x1249249249249249, which is every x bit set.
std::uint64_t morton_code(const std::array<float, 3>& point, const std::array<float, 3>& bounds_min,
                          const std::array<float, 3>& bounds_max) {
  // 2097151 needs 21 significant bits, so a float holds it exactly.
  constexpr float kCells = static_cast<float>((1u << kMortonBits) - 1);
  std::uint64_t code = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const float extent = bounds_max[axis] - bounds_min[axis];
    // A flat axis and a NaN coordinate land in cell 0.
    const float unit = extent > 0.0F && !std::isnan(point[axis]) ? (point[axis] - bounds_min[axis]) / extent : 0.0F;
    // The clamp puts a point outside the bounds into the edge cell and keeps the product within
    // the 21 bits that spread_bits accepts.
    code |= spread_bits(static_cast<std::uint64_t>(std::clamp(unit, 0.0F, 1.0F) * kCells)) << axis;
  }
  return code;
}

// Returns indices into the given centres, sorted along the Morton curve through their own bounding
// box. Neighbours in the result are therefore mostly neighbours in space. Empty input gives an
// empty order.
std::vector<std::uint32_t> spatial_order(std::span<const std::array<float, 3>> centres) {
  std::array<float, 3> low{}, high{};
  // Starting from a real centre, not from zero, keeps the origin out of the box. Otherwise a
  // cluster far from the origin would fall into a few cells and lose its order.
  if (!centres.empty()) low = high = centres.front();
  for (const auto& c : centres) {
    for (int axis = 0; axis < 3; ++axis) {
      low[axis] = std::min(low[axis], c[axis]);
      high[axis] = std::max(high[axis], c[axis]);
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(centres.size());
  for (std::uint32_t i = 0; i < centres.size(); ++i) keyed[i] = {morton_code(centres[i], low, high), i};
  std::ranges::sort(keyed);  // the index breaks ties, which keeps the given order
  std::vector<std::uint32_t> order(keyed.size());
  std::ranges::transform(keyed, order.begin(), [](const auto& k) { return k.second; });
  return order;
}

// Categories 0 to 3 map to the single bits 0x01, 0x02, 0x04 and 0x08, so a ray mask can combine
// several categories. A category above 3 is reported and treated as 0, which keeps the instance
// visible to rays that ask for category 0.
std::uint8_t instance_mask(std::uint32_t mask_category) {
  if (mask_category > 3) {
    TAVIK_WARN(kLogTarget, "mask category {} is outside 0 to 3; the instance takes category 0", mask_category);
    return 0x01;
  }
  return static_cast<std::uint8_t>(1u << mask_category);
}

// Water gets a category of its own so that rays can leave it out by mask; the other mesh types
// share category 0.
std::uint32_t mask_category(tavik_model_streamer::mesh::MeshType type) {
  return type == tavik_model_streamer::mesh::MeshType::Water ? kWaterMaskCategory : 0;
}

// Packs the three words that the data pass reads: node index in the low 24 bits and mask in the
// top byte, then the flags in the top byte, then the first handle. Node 5 in category 1 gives
// 0x02000005 and 0x01000000. A node index of 2^24 or more loses its upper bits, so two such nodes
// could share a custom index.
NodeBlasInstanceData node_blas_instance_data(std::uint32_t node_index, std::uint32_t mask_category,
                                             std::uint32_t first_handle) {
  const std::uint32_t mask = instance_mask(mask_category);
  return {{(node_index & 0xFFFFFF) | mask << 24, kInstanceFlags << 24, first_handle}};
}

// The override replaces the FAST_TRACE default that create_tlas() uses for both structures.
RayTracedWorld::RayTracedWorld(std::optional<api::BuildFlags> tlas_build_flags_override)
    : build_flags_override_(tlas_build_flags_override) {}

// Attaches, replaces or detaches the instance of a node; an empty source detaches. No GPU work
// happens here, so several calls in one frame cost a single rebuild in update().
void RayTracedWorld::attach_blas_instance(NodeKey node, std::optional<BlasInstanceSource> source) {
  TAVIK_PROFILE_SCOPE("attach_blas_instance");
  dirty_ |= kInstancesDirty;
  const auto previous = nodes_.find(node);
  if (previous != nodes_.end()) {
    // The old instance stays in the slot map until update() works through this list. The node's
    // own entry has to go now, because the emplace below would not overwrite it.
    released_.push_back(previous->second);
    nodes_.erase(previous);
  }
  if (!source) return;
  const auto key = instances_.insert(
      {node_blas_instance_data(node.index, source->mask_category, source->first_handle), node, source->local_centre});
  nodes_.emplace(node, key);
}

std::vector<NodeBlasInstanceData> RayTracedWorld::ordered_records(const RtUpdateContext& context) const {
  // The records reach the top level in spatial order, not in the order they
  // were attached: streaming attaches and the slot map's swap-removals
  // scatter that order over the whole world, and a top-level build that
  // keeps much of its input order (lavapipe's does) then gives a tree whose
  // boxes overlap several times more, which every ray pays for (on lavapipe
  // the same rays took 392 ms shuffled, 54 ms by node slot, 39 ms along the
  // curve). The instance custom index is the node, so what a ray hits does
  // not depend on the order.
  const std::span<const AttachedInstance> attached = instances_.values();
  std::vector<NodeBlasInstanceData> ordered;
  ordered.reserve(attached.size());
  // Without a transform lookup no world positions are known, so the records go by node slot. The
  // stable sort keeps the attached order for equal nodes.
  if (!context.node_world_transform) {
    for (const AttachedInstance& instance : attached) ordered.push_back(instance.record);
    std::ranges::stable_sort(ordered, {}, node_of);
    return ordered;
  }
  // A node that is gone keeps its mesh's own centre: its instance leaves with the next update.
  std::vector<std::array<float, 3>> centres;
  centres.reserve(attached.size());
  for (const AttachedInstance& instance : attached) {
    const auto world = context.node_world_transform(instance.node);
    centres.push_back(world ? transformed_point(*world, instance.local_centre) : instance.local_centre);
  }
  // The centres were filled in the order of the attached instances, so an index into one is valid
  // for the other.
  for (const std::uint32_t i : spatial_order(centres)) ordered.push_back(attached[i].record);
  return ordered;
}

// Makes the buffers for the given records. With no records the set keeps count 0 and no buffers,
// which the callers test for before they dispatch or build. The second buffer has no contents yet:
// update_instance_buffers() and update_blas_handles() must both run before a build reads it.
BlasInstanceSet RayTracedWorld::create_set(api::Device& device, std::span<const NodeBlasInstanceData> records) const {
  BlasInstanceSet set;
  set.count = static_cast<std::uint32_t>(records.size());
  if (set.count == 0) return set;
  set.node_blas_instance_data =
      device.create_buffer_with_data("Node Blas Instance Data Buffer", kStorage, std::as_bytes(records));
  // Vulkan's instance descriptor takes 64 bytes. The count is widened first because 2^26 instances
  // would already wrap a 32-bit size to 0.
  set.blas_instances = device.create_buffer("Blas Instances Buffer", std::uint64_t{set.count} * 64, kStorage);
  return set;
}

// Allocates a structure for this set but does not build it; update() records the build. The build
// info comes first because it supplies the size of the backing buffer. That size depends on the
// instance count, so a new set needs a new structure.
RtTlas RayTracedWorld::create_tlas(const RtUpdateContext& context, const BlasInstanceSet& set) const {
  const api::BuildFlags flags = build_flags_override_.value_or(api::BuildFlags::FAST_TRACE);
  RtTlas result;
  result.build_info = context.builder->top_level_build_info(*context.device, flags, set.blas_instances, set.count);
  result.backing_buffer = context.device->create_buffer(
      fmt::format("TLAS Backing Buffer LOD {}", 0),
      result.build_info->build_sizes().acceleration_structure_size_in_bytes,
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::AccelerationStructure});
  result.tlas =
      context.builder->create_top_level(*context.device, fmt::format("TLAS LOD {}", 0), result.backing_buffer);
  return result;
}

// Writes the instance descriptors on the GPU. The transform pass runs on each call, while the data
// pass is needed only for a freshly created set, whose descriptors still lack the fields taken
// from the records.
void RayTracedWorld::update_instance_buffers(const RtUpdateContext& context, const BlasInstanceSet& set,
                                             bool data_pass) const {
  auto& command_buffer = *context.command_buffer;
  TAVIK_ASSERT(context.node_transforms != nullptr, "instance transforms come from the node transforms");
  auto compute = command_buffer.begin_compute();
  // Both shaders receive the exact count because the dispatch is rounded up: 65 records run 2
  // groups, and the surplus must not touch memory past the buffer.
  const std::uint32_t count = set.count;
  if (data_pass) {
    auto pipeline = context.shaders->get_pipeline("cs-update-blas-instance-data");
    auto descriptors = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                      .bind_buffer(0, set.node_blas_instance_data)
                                                      .bind_rw_buffer(1, set.blas_instances),
                                                  command_buffer);
    compute->dispatch(pipeline, descriptors, groups(count), 1, 1, std::span(&count, 1));
  }
  auto pipeline = context.shaders->get_pipeline("cs-update-blas-instance-transforms");
  auto descriptors = api::DescriptorSet::create(
      api::DescriptorSetBuilder(pipeline).bind_buffer(0, context.node_transforms).bind_rw_buffer(1, set.blas_instances),
      command_buffer);
  compute->dispatch(pipeline, descriptors, groups(count), 1, 1, std::span(&count, 1));
  command_buffer.end_compute(std::move(compute));
}

// Writes the bottom-level handle of each instance from the selected LOD of its node. It is
// recorded right before every build, since LODs and handles can change while the set itself stays
// the same. An empty set returns before the inputs are checked, so it needs neither buffer.
void RayTracedWorld::update_blas_handles(const RtUpdateContext& context, const BlasInstanceSet& set) const {
  if (set.count == 0) return;
  if (context.blas_handles == nullptr) tavik_panic("the handles pass needs the BLAS composer's \"Blas Handles\"");
  TAVIK_ASSERT(context.node_selected_lod != nullptr, "the handles pass reads the designated LODs");
  auto& command_buffer = *context.command_buffer;
  auto compute = command_buffer.begin_compute();
  const std::uint32_t count = set.count;
  auto pipeline = context.shaders->get_pipeline("cs-update-blas-instance-blas-handles");
  auto descriptors = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                    .bind_buffer(0, context.blas_handles)
                                                    .bind_buffer(1, set.node_blas_instance_data)
                                                    .bind_buffer(2, context.node_selected_lod)
                                                    .bind_rw_buffer(3, set.blas_instances),
                                                command_buffer);
  compute->dispatch(pipeline, descriptors, groups(count), 1, 1, std::span(&count, 1));
  command_buffer.end_compute(std::move(compute));
}

void RayTracedWorld::update(const RtUpdateContext& context) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::ray_traced_world::RayTracedWorld::update");
  TAVIK_ASSERT(context.command_buffer != nullptr && context.builder != nullptr && context.shaders != nullptr);
  bool removed = false;
  // The exchange empties the list, so no key is removed twice. This has to come before
  // ordered_records(), which would otherwise still include the replaced instances.
  for (const auto key : std::exchange(released_, {})) removed |= instances_.remove(key).has_value();
  if (removed) dirty_ |= kInstancesDirty;
  if ((dirty_ & kInstancesDirty) != 0) {
    TAVIK_PROFILE_SCOPE("Instances dirty");
    // Runs for an empty world too and then yields a set with count 0, which leads to an empty
    // structure further down.
    instance_set_ = create_set(*context.device, ordered_records(context));
  }
  if (context.selection != selection_) {
    selection_ = context.selection;
    dirty_ |= kSelectionDirty;
  }
  if ((dirty_ & kSelectionDirty) != 0) {
    if (!selection_) {
      selection_tlas_.reset();
      last_built_selection_.reset();
      selection_set_.reset();
    } else if (const auto found = nodes_.find(*selection_); found != nodes_.end()) {
      const AttachedInstance* instance = instances_.get(found->second);
      if (instance == nullptr) tavik_panic("a selected node's instance key is live");
      selection_set_ = create_set(*context.device, std::span(&instance->record, 1));
    }
  }
  // Taken only now because the steps above can still set either bit.
  const bool instances_dirty = (dirty_ & kInstancesDirty) != 0;
  const bool selection_dirty = (dirty_ & kSelectionDirty) != 0;
  // A forced update of an unchanged set refreshes its transforms but skips the data pass.
  if (instance_set_ && (context.force_update || instances_dirty) && instance_set_->count > 0) {
    TAVIK_PROFILE_SCOPE("LOD blas instances dirty");
    update_instance_buffers(context, *instance_set_, instances_dirty);
  }
  if (selection_set_ && (context.force_update || selection_dirty) && selection_set_->count > 0) {
    TAVIK_PROFILE_SCOPE("Selection blas instances dirty");
    update_instance_buffers(context, *selection_set_, selection_dirty);
  }
  if (instance_set_ && instances_dirty) {
    TAVIK_PROFILE_SCOPE("Update instance lods");
    tlases_.resize(1);
    // With no instances an empty entry replaces the old structure. The build loop skips it,
    // last_built_ stays empty, and tlas() returns null.
    tlases_[0] = instance_set_->count > 0 ? create_tlas(context, *instance_set_) : RtTlas{};
  }
  if (selection_set_ && selection_dirty && selection_set_->count > 0) {
    TAVIK_PROFILE_SCOPE("Update selection lods");
    selection_tlas_ = create_tlas(context, *selection_set_);
  }
  const bool every_frame = kRecipeSizeC.get() != 0;
  const tavik_acceleration_structures::BuildArguments arguments{context.device, *context.command_buffer,
                                                                context.shaders};
  // Handles and build run for more reasons than the buffer passes above, so a plain rebuild reuses
  // the transforms already in the buffer.
  if (instance_set_ && (context.rebuild_tlas || context.force_update || instances_dirty || every_frame)) {
    last_built_.clear();
    for (const RtTlas& tlas : tlases_) {
      if (!tlas.tlas) continue;  // no instances: nothing to trace
      update_blas_handles(context, *instance_set_);
      context.builder->build_top_level(arguments, {tlas.tlas, tlas.build_info});
      last_built_.push_back(tlas.tlas);
    }
  }
  if (selection_set_ && selection_tlas_ &&
      (context.rebuild_tlas || context.force_update || selection_dirty || every_frame)) {
    update_blas_handles(context, *selection_set_);
    context.builder->build_top_level(arguments, {selection_tlas_->tlas, selection_tlas_->build_info});
    last_built_selection_ = selection_tlas_->tlas;
  }
  // Cleared last, as both bits steer steps all the way down to the builds.
  dirty_ = 0;
}

// Returns null when nothing was built. A LOD past the end gives the last structure: with one
// built, LOD 3 gives entry 0. The empty check must come first, or size() - 1 would wrap.
std::shared_ptr<api::TopLevelAccelerationStructure> RayTracedWorld::tlas(const TlasRequest& request) const {
  if (request.selection) return last_built_selection_;
  if (last_built_.empty()) return nullptr;
  return last_built_[std::min<std::size_t>(request.lod, last_built_.size() - 1)];
}

}  // namespace tavik_scene_runtime::ray_traced_world
