/*
 * Brings the per-instance records onto the GPU and records the compute work that patches them.
 * Staged static records go into retained mirrors; with no skinned instances the mirrors are
 * patched directly, otherwise static prefix and skinned tail are joined in frame buffers. A key of
 * the last patch's inputs decides between patching all ranges and patching those a selection pass
 * picks. The mirrors are flushed before the key is compared, since a mirror's buffer can be part
 * of it.
 */
#include "tavik_meshlet_rt_world/instance_upload.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cstring>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_meshlet_rt_world/instance_patch.hpp"
#include "tavik_meshlet_rt_world/staging.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_meshlet_rt_world {

TAVIK_FEATURE_TOGGLE(kStaticMirrorPages, "3dafd9ab2b7c4f4b", std::uint32_t{1280});
TAVIK_FEATURE_TOGGLE(kRangeRevisitFrames, "c7be2523b7944c45", std::uint32_t{7});

namespace {

constexpr api::BufferCreateDesc kUploadGpuOnlyStorage{.location = api::MemoryLocation::GpuOnly,
                                                      .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kUploadCpuToGpuStorage{.location = api::MemoryLocation::CpuToGpu,
                                                       .usage = api::BufferUsage::Storage};

// The default mirror record: identity, id 0, mask 1, offset 0, flags 1, no BLAS.
constexpr StagedTlasInstance kDefaultStagedInstance{.id_and_mask = 1u << 24};

template <typename T>
std::span<const std::byte> record_bytes(std::span<const T> values) {
  return std::as_bytes(values);
}

// Brings `mirror` to the staging's `count` elements and copies `records` over
// the dirty ranges.
template <typename T>
void sync_mirror(tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<T>& mirror, std::span<const T> records,
                 std::span<const ElementRange> dirty) {
  while (mirror.len() > records.size()) mirror.swap_remove(static_cast<std::uint32_t>(mirror.len() - 1));
  // The shrink above removes from the back, so no surviving slot moves. A slot past the mirror's
  // end is pushed, so growth must arrive without gaps. With 5 mirrored and 6 staged elements, a
  // range of 3 to 7 is cut to 6, sets 3 and 4 and pushes 5.
  for (const ElementRange& range : dirty) {
    const std::uint32_t end = std::min<std::uint64_t>(range.end, records.size());
    for (std::uint32_t i = range.start; i < end; ++i) {
      if (i < mirror.len()) {
        mirror.set(i, records[i]);
      } else {
        TAVIK_ASSERT(i == mirror.len(), "a staged slot past the mirror's end was written");
        mirror.push(records[i]);
      }
    }
  }
}

// Exact comparison: a tiny camera movement counts as a change, and so does a NaN component, which
// is unequal even to itself.
bool same_frustum_planes(const std::array<std::array<float, 4>, 6>& a, const std::array<std::array<float, 4>, 6>& b) {
  for (std::size_t p = 0; p < a.size(); ++p) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (a[p][c] != b[p][c]) return false;
    }
  }
  return true;
}

}  // namespace

// Rounds up so that a partly filled last range still counts; zero instances give zero ranges.
std::uint32_t instance_range_count(std::uint64_t instance_count) {
  return static_cast<std::uint32_t>((instance_count + kInstancesPerRange - 1) / kInstancesPerRange);
}

InstanceUpload::InstanceUpload(std::uint64_t mirror_reservation)
    : mirror_instances_("MeshletRaytraced static instances (staged)", mirror_reservation, kDefaultStagedInstance),
      mirror_lods_("MeshletRaytraced static instance LOD", mirror_reservation, InstanceLodRecord{}),
      mirror_patch_inputs_("MeshletRaytraced static instance patch inputs", mirror_reservation, InstancePatchInput{}) {}

// The three mirrors stay aligned by index because the same dirty list is applied to each before
// the uploads are recorded.
void InstanceUpload::flush_gpu_mirrors(api::Device& device, api::CommandBuffer& command_buffer,
                                       RetainedStaticStaging& staging) {
  // One dirty list covers the three record arrays: a staged slot is always written whole.
  const std::vector<ElementRange> dirty = staging.take_dirty_ranges();
  sync_mirror(mirror_instances_, staging.tlas_records(), dirty);
  sync_mirror(mirror_lods_, staging.lod_records(), dirty);
  sync_mirror(mirror_patch_inputs_, staging.patch_inputs(), dirty);
  mirror_instances_.upload(device, command_buffer);
  mirror_lods_.upload(device, command_buffer);
  mirror_patch_inputs_.upload(device, command_buffer);
}

// Returns the buffers that the patch will write. If all instances are static these are the mirrors
// themselves; otherwise slots below s hold static records and slots from s to n hold skinned ones.
// Passing false for copy_static_prefix leaves the static records of an earlier frame in place,
// already patched, which works only while the frame buffers are not recreated.
InstanceUpload::FrameBuffers InstanceUpload::assemble_frame_buffers(api::Device& device,
                                                                    api::CommandBuffer& command_buffer,
                                                                    const InstanceUploadInputs& inputs,
                                                                    bool copy_static_prefix) {
  const std::uint64_t n = inputs.instances.size();
  const std::uint64_t s = inputs.static_count;
  if (s >= n) {
    if (mirror_instances_.buffer() == nullptr || mirror_lods_.buffer() == nullptr ||
        mirror_patch_inputs_.buffer() == nullptr) {
      TAVIK_PANIC("static instances are staged and flushed, so their arenas exist");
    }
    return {mirror_instances_.buffer(), mirror_lods_.buffer(), mirror_patch_inputs_.buffer()};
  }

  const std::uint64_t capacity = frame_buffer_elements(frame_capacity_, n);
  // This must agree with the growth test in upload_and_patch_instances. New buffers have no static
  // prefix, and that test forces the full patch that copies it in.
  if (capacity != frame_capacity_ || frame_.instances == nullptr) {
    frame_capacity_ = capacity;
    frame_.instances =
        device.create_buffer("MeshletRaytraced TLAS instances", capacity * sizeof(StagedTlasInstance),
                             {.location = inputs.instance_buffer_location, .usage = api::BufferUsage::Storage});
    frame_.lods = device.create_buffer("MeshletRaytraced TLAS instance LOD", capacity * sizeof(InstanceLodRecord),
                                       kUploadGpuOnlyStorage);
    frame_.patch_inputs = device.create_buffer("MeshletRaytraced TLAS instance patch inputs",
                                               capacity * sizeof(InstancePatchInput), kUploadGpuOnlyStorage);
  }

  // These hold the skinned tail alone and are created per call, so no data of an earlier frame is
  // overwritten.
  const auto skinned_instances = device.create_buffer_with_data(
      "MeshletRaytraced skinned instances (staged)", kUploadCpuToGpuStorage, record_bytes(inputs.instances.subspan(s)));
  const auto skinned_lods = device.create_buffer_with_data(
      "MeshletRaytraced skinned instance LOD", kUploadCpuToGpuStorage, record_bytes(inputs.lods.subspan(s)));
  const auto skinned_patch_inputs =
      device.create_buffer_with_data("MeshletRaytraced skinned instance patch inputs", kUploadCpuToGpuStorage,
                                     record_bytes(inputs.patch_inputs.subspan(s)));

  auto dma = command_buffer.begin_dma();
  // Without static instances the mirrors may have no buffer yet, so neither the check nor the copy
  // may run.
  if (s > 0 && copy_static_prefix) {
    if (mirror_instances_.buffer() == nullptr || mirror_lods_.buffer() == nullptr ||
        mirror_patch_inputs_.buffer() == nullptr) {
      TAVIK_PANIC("static instances are staged and flushed, so their arenas exist");
    }
    dma->copy_buffer_to_buffer_range(mirror_instances_.buffer(), 0, frame_.instances, 0,
                                     s * sizeof(StagedTlasInstance));
    dma->copy_buffer_to_buffer_range(mirror_lods_.buffer(), 0, frame_.lods, 0, s * sizeof(InstanceLodRecord));
    dma->copy_buffer_to_buffer_range(mirror_patch_inputs_.buffer(), 0, frame_.patch_inputs, 0,
                                     s * sizeof(InstancePatchInput));
  }
  const std::uint64_t skinned = n - s;
  // The tail lands right behind the static prefix: with n = 10 and s = 7, three records go to an
  // offset of seven records.
  dma->copy_buffer_to_buffer_range(skinned_instances, 0, frame_.instances, s * sizeof(StagedTlasInstance),
                                   skinned * sizeof(StagedTlasInstance));
  dma->copy_buffer_to_buffer_range(skinned_lods, 0, frame_.lods, s * sizeof(InstanceLodRecord),
                                   skinned * sizeof(InstanceLodRecord));
  dma->copy_buffer_to_buffer_range(skinned_patch_inputs, 0, frame_.patch_inputs, s * sizeof(InstancePatchInput),
                                   skinned * sizeof(InstancePatchInput));
  command_buffer.end_dma(std::move(dma));
  return frame_;
}

// True if the static records in the target buffer were patched from the same inputs, so that a
// partial patch is enough. The last patch must have used LOD tiers as well.
bool InstanceUpload::same_patch_key(const InstanceUploadInputs& inputs,
                                    const std::shared_ptr<api::Buffer>& frame_instances) const {
  const auto same = [](const std::weak_ptr<api::Buffer>& held, const std::shared_ptr<api::Buffer>& current) {
    // An expired reference locks to null and would match a null current pointer. Testing expiry
    // first makes a lost or unset buffer count as different.
    return !held.expired() && held.lock() == current;
  };
  return patch_key_.valid && patch_key_.lod_tiers && patch_key_.change_counter == inputs.staging->change_counter() &&
         patch_key_.static_batches_built == inputs.static_batches_built &&
         patch_key_.instance_count == inputs.instances.size() && patch_key_.static_count == inputs.static_count &&
         same(patch_key_.transforms, inputs.transforms) && same(patch_key_.frame_instances, frame_instances);
}

// Reports a change when the planes differ, when a view first appears, and once when it goes away.
// The test also stores the new state, so call it once per frame: a repeat with the same planes
// would report no change.
bool InstanceUpload::frustum_changed(const std::optional<TlasLodView>& view) {
  if (!view) return std::exchange(has_frustum_, false);
  const bool changed = !has_frustum_ || !same_frustum_planes(last_frustum_, view->frustum_planes);
  last_frustum_ = view->frustum_planes;
  has_frustum_ = true;
  return changed;
}

// The order is fixed: flush the mirrors, compare with the old key, store the new key, fill the
// buffers, then record selection and patch. Comparing after the store would match the key against
// itself and hide changes.
InstanceUploadResult InstanceUpload::upload_and_patch_instances(
    api::Device& device, api::CommandBuffer& command_buffer, const tavik_shader_database::ShaderPipelineSource& shaders,
    const InstanceUploadInputs& inputs) {
  TAVIK_ASSERT(inputs.staging != nullptr, "the upload flushes the staging's mirrors");
  const std::uint64_t n = inputs.instances.size();
  TAVIK_ASSERT(inputs.lods.size() == n && inputs.patch_inputs.size() == n && inputs.static_count <= n,
               "the assembled arrays have one entry per instance");
  flush_gpu_mirrors(device, command_buffer, *inputs.staging);

  // Which buffers the frame patches decides whether the patch may be partial:
  // fresh frame buffers hold an unpatched static prefix. Every record that
  // crosses from the CPU this frame is unpatched too; those ranges are marked
  // as holding skinned instances and revisited every frame.
  const bool frame_mode = inputs.static_count < n;
  // Growth is predicted with the formula that assemble_frame_buffers uses. A null frame_instances
  // then forces a full patch before the buffers are recreated.
  const bool grows = frame_mode && frame_buffer_elements(frame_capacity_, n) != frame_capacity_;
  const std::shared_ptr<api::Buffer> frame_instances =
      grows ? nullptr : (frame_mode ? frame_.instances : mirror_instances_.buffer());
  // A partial patch needs LOD tiers, an existing target buffer and an unchanged key. Going from
  // mirrors to frame buffers or back changes the target buffer and so fails the key.
  const bool full = !inputs.lod_tiers || frame_instances == nullptr || !same_patch_key(inputs, frame_instances);
  // This runs even when the patch is full, because it also stores the planes for the next frame.
  const bool changed = frustum_changed(inputs.view);
  const std::uint32_t flags = (full ? kPatchFull : kPatchSelectedRanges) + (changed ? kPatchFrustumChanged : 0);
  // The frame buffer is left empty at first. If the call ends early for lack of instances, the key
  // cannot match and the next call patches fully.
  patch_key_ = {.valid = true,
                .change_counter = inputs.staging->change_counter(),
                .static_batches_built = inputs.static_batches_built,
                .instance_count = n,
                .static_count = inputs.static_count,
                .lod_tiers = inputs.lod_tiers,
                .transforms = inputs.transforms,
                .frame_instances = {}};

  // Zero groups by one by one: an indirect dispatch does nothing until a pass writes a count here.
  // The buffer is made anew on each call, ahead of the early return, so no old count survives.
  const std::array<std::uint32_t, 3> initial_args{0, 1, 1};
  lod_range_args_ = device.create_buffer_with_data(
      "MeshletRaytraced TLAS LOD range args",
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndirectArgs},
      std::as_bytes(std::span(initial_args)));
  lod_patch_flags_ = flags;
  if (n == 0) return {};

  // In frame buffers a full patch starts from static records copied again from the mirrors; a
  // partial one keeps those already there.
  const FrameBuffers buffers = assemble_frame_buffers(device, command_buffer, inputs, full);
  patch_key_.frame_instances = buffers.instances;

  const TlasLodConstants constants = make_lod_constants(inputs.view, inputs.lod_tiers, flags);
  const auto constants_buffer = device.create_buffer_with_data(
      "MeshletRaytraced TLAS LOD constants", kUploadGpuOnlyStorage, std::as_bytes(std::span(constants)));

  std::shared_ptr<api::Buffer> static_addresses = inputs.static_blas_addresses;
  std::shared_ptr<api::Buffer> skinned_addresses = inputs.skinned_blas_addresses;
  if (static_addresses == nullptr && skinned_addresses == nullptr) TAVIK_PANIC("build_cblas_batch ran");
  // The patch pipeline binds both address buffers, so a missing one is replaced by the other; at
  // least one must exist.
  if (static_addresses == nullptr) static_addresses = skinned_addresses;
  if (skinned_addresses == nullptr) skinned_addresses = static_addresses;
  const TierBuffers& tiers = inputs.tiers;
  if (tiers.range_records == nullptr) TAVIK_PANIC("allocated with the world bounds");
  TAVIK_ASSERT(tiers.tier_state && tiers.offscreen_state && tiers.world_bounds && tiers.range_list && tiers.tier_demand,
               "the tier buffers are ensured before the instances are patched");

  // Both compute passes bind tier_demand for writing, so it is reset in an encoder that ends
  // before they begin.
  auto reset = command_buffer.begin_dma();
  reset->fill_buffer(tiers.tier_demand, 0xFFFFFFFFu);
  command_buffer.end_dma(std::move(reset));

  const std::uint32_t ranges = instance_range_count(n);
  auto compute = command_buffer.begin_compute();
  // The selection pass binds the range list and the indirect arguments for writing, and the patch
  // pass after it uses both. It is dispatched over ranges, rounded up to whole groups.
  if (!full) {
    const auto pipeline = shaders.get_pipeline(kRangeSelectPipeline);
    const auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                    .bind_buffer(0, constants_buffer)
                                                    .bind_rw_buffer(1, tiers.range_records)
                                                    .bind_rw_buffer(2, tiers.range_list)
                                                    .bind_rw_buffer(3, lod_range_args_)
                                                    .bind_rw_buffer(4, tiers.tier_demand),
                                                command_buffer);
    const std::array<std::uint32_t, 1> push{ranges};
    compute->dispatch(pipeline, set, (ranges + kRangesPerSelectGroup - 1) / kRangesPerSelectGroup, 1, 1, push);
  }
  const auto pipeline = shaders.get_pipeline(kInstancePatchPipeline);
  const auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                  .bind_buffer(0, inputs.transforms)
                                                  .bind_rw_buffer(1, buffers.instances)
                                                  .bind_buffer(2, static_addresses)
                                                  .bind_buffer(3, buffers.lods)
                                                  .bind_buffer(4, constants_buffer)
                                                  .bind_rw_buffer(5, tiers.tier_state)
                                                  .bind_buffer(6, skinned_addresses)
                                                  .bind_buffer(7, buffers.patch_inputs)
                                                  .bind_rw_buffer(8, tiers.tier_demand)
                                                  .bind_rw_buffer(9, tiers.offscreen_state)
                                                  .bind_rw_buffer(10, tiers.world_bounds)
                                                  .bind_rw_buffer(11, tiers.range_records)
                                                  .bind_buffer(12, tiers.range_list),
                                              command_buffer);
  const std::array<std::uint32_t, 1> push{static_cast<std::uint32_t>(n)};
  // A full patch runs one group per range. Otherwise the group count is taken from the arguments
  // that the selection pass had bound.
  if (full) {
    compute->dispatch(pipeline, set, ranges, 1, 1, push);
  } else {
    compute->dispatch_indirect(pipeline, set, lod_range_args_, 0, push);
  }
  command_buffer.end_compute(std::move(compute));
  return {buffers.instances, buffers.lods};
}

}  // namespace tavik_meshlet_rt_world
