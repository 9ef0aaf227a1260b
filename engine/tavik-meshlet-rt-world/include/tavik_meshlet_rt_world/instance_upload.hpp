#pragma once
// `InstanceUpload`: the GPU side of the world's TLAS instances. It keeps the
// three GPU mirrors of the staged static instances (TLAS records, LOD records,
// patch inputs) in step with `RetainedStaticStaging`, assembles the frame's
// instance, LOD and patch-input buffers (the mirrors themselves while there
// is no skinned instance; otherwise three persistent frame buffers that
// receive the static prefix by GPU copies and the skinned records from the
// CPU), and runs the two kernels that write every instance's transform, BLAS
// address and tier state: "cs-meshlet-rt-range-select", which picks the
// 256-instance ranges whose level of detail may have changed, and
// "cs-update-meshlet-blas-instance-transforms", which patches every instance
// (a full patch) or only the selected ranges (an indirect dispatch).
//
// The TLAS update owns one and calls `upload_and_patch_instances` once per
// update, after the cluster-BLAS batches. Everything is recorded on the given
// command buffer in program order; render thread only. Failures of buffer
// creation are the device's; broken preconditions end the program.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gpu_shared/retained_gpu_array.hpp"
#include "tavik_meshlet_rt_world/instance_tier.hpp"
#include "tavik_meshlet_rt_world/static_staging.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_meshlet_rt_world {

namespace api = tavik_render_backend_api;

// Element reservation of each static mirror, in pages of 8192 elements; read
// once, when the upload is constructed.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kStaticMirrorPages;
// A range of instances not revisited for this many range selections (at
// least 1) is revisited anyway.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kRangeRevisitFrames;

inline constexpr std::string_view kRangeSelectPipeline = "cs-meshlet-rt-range-select";
inline constexpr std::string_view kInstancePatchPipeline = "cs-update-meshlet-blas-instance-transforms";
inline constexpr std::uint32_t kInstancesPerRange = 256;
inline constexpr std::uint32_t kRangesPerSelectGroup = 64;

// Flags word of a frame (word 7 of the LOD constants).
inline constexpr std::uint32_t kPatchFull = 1;
inline constexpr std::uint32_t kPatchSelectedRanges = 2;
inline constexpr std::uint32_t kPatchFrustumChanged = 4;

// The 32 words the two kernels read as their constants: camera position
// (0-2), tier scale over the view's LOD scale (3), the off-screen factor (4),
// 0 (5), the revisit period (6), the flags word (7), the six frustum planes
// (8-31). Words 0-4 and 8-31 stay zero without a view or without LOD tiers.
using TlasLodConstants = std::array<std::uint32_t, 32>;

// ceil(n / 256).
std::uint32_t instance_range_count(std::uint64_t instance_count);

// The world's LOD tier buffers, sized by the TLAS update for the frame's
// instance count (ranges of 256 instances for the range buffers).
struct TierBuffers {
  std::shared_ptr<api::Buffer> tier_state;       // u32 per instance
  std::shared_ptr<api::Buffer> offscreen_state;  // u32 per instance
  std::shared_ptr<api::Buffer> world_bounds;     // 16 bytes per instance
  std::shared_ptr<api::Buffer> range_records;    // 64 bytes per range; required
  std::shared_ptr<api::Buffer> range_list;       // u32 per range
  std::shared_ptr<api::Buffer> tier_demand;      // u32 per static cluster-BLAS slot
};

// What one update hands over. The three assembled spans have the frame's
// instance count n; the first `static_count` entries are the staged static
// instances in staged-slot order, the skinned ones follow.
struct InstanceUploadInputs {
  RetainedStaticStaging* staging = nullptr;  // its dirty ranges are taken by the mirror flush
  std::span<const StagedTlasInstance> instances;
  std::span<const InstanceLodRecord> lods;
  std::span<const InstancePatchInput> patch_inputs;
  std::uint64_t static_count = 0;
  std::uint64_t static_batches_built = 0;
  // Where the TLAS builder wants instance records (the native builder: GpuOnly).
  api::MemoryLocation instance_buffer_location = api::MemoryLocation::GpuOnly;
  // The hierarchy's world transforms: a column-major 4x4 f32 matrix (64
  // bytes) per node slot. A new buffer object means moved nodes.
  std::shared_ptr<api::Buffer> transforms;
  TierBuffers tiers;
  // The "MeshletRaytraced {} ClusterBLAS dst_addresses" arrays of the static
  // and the skinned batch; either may be absent (the other is bound in its
  // place), not both.
  std::shared_ptr<api::Buffer> static_blas_addresses;
  std::shared_ptr<api::Buffer> skinned_blas_addresses;
  std::optional<TlasLodView> view;
  bool lod_tiers = false;  // the LOD-tier toggle as the update read it; false without a view
};

struct InstanceUploadResult {
  std::shared_ptr<api::Buffer> instances;  // 64-byte TLAS instance records, n of them
  std::shared_ptr<api::Buffer> lods;       // 24-byte `InstanceLodRecord`s
};

class InstanceUpload {
 public:
  // `mirror_reservation`: elements each mirror may hold.
  explicit InstanceUpload(std::uint64_t mirror_reservation = std::uint64_t{kStaticMirrorPages.get()} * 8192);

  // Copies what the staging changed since the last flush into the three
  // mirrors and records their uploads (instances, LOD, patch inputs). Also
  // run by `upload_and_patch_instances`.
  void flush_gpu_mirrors(api::Device& device, api::CommandBuffer& command_buffer, RetainedStaticStaging& staging);

  // Flushes the mirrors, assembles the frame's buffers, uploads the LOD
  // constants, resets the tier demand to 0xFFFFFFFF, and dispatches range
  // selection (only when the patch is not full) and the instance patch in one
  // compute encoder. With n = 0 nothing is dispatched and the result is empty.
  InstanceUploadResult upload_and_patch_instances(api::Device& device, api::CommandBuffer& command_buffer,
                                                  const tavik_shader_database::ShaderPipelineSource& shaders,
                                                  const InstanceUploadInputs& inputs);

  // The latest "MeshletRaytraced TLAS LOD range args" (3 u32, indirect
  // dispatch arguments whose x count range selection wrote) and the frame's
  // flags word; the partitioned TLAS reads both.
  const std::shared_ptr<api::Buffer>& lod_range_args() const { return lod_range_args_; }
  std::uint32_t lod_patch_flags() const { return lod_patch_flags_; }

  // The mirrors' backing buffers (absent before their first upload).
  const std::shared_ptr<api::Buffer>& static_instances_buffer() const { return mirror_instances_.buffer(); }
  const std::shared_ptr<api::Buffer>& static_lods_buffer() const { return mirror_lods_.buffer(); }
  const std::shared_ptr<api::Buffer>& static_patch_inputs_buffer() const { return mirror_patch_inputs_.buffer(); }
  std::uint64_t frame_buffer_capacity() const { return frame_capacity_; }

 private:
  // What a partial patch relies on being unchanged since the last patch.
  // Buffers are held weakly: a released buffer never compares equal to a new
  // one that happens to reuse its address.
  struct PatchKey {
    bool valid = false;
    std::uint64_t change_counter = 0;
    std::uint64_t static_batches_built = 0;
    std::uint64_t instance_count = 0;
    std::uint64_t static_count = 0;
    // Frames without LOD tiers patch every instance at its finest entry and
    // note no tiers in the range records, so the first frame with tiers again
    // must patch everything.
    bool lod_tiers = false;
    std::weak_ptr<api::Buffer> transforms;
    std::weak_ptr<api::Buffer> frame_instances;
  };
  struct FrameBuffers {
    std::shared_ptr<api::Buffer> instances;
    std::shared_ptr<api::Buffer> lods;
    std::shared_ptr<api::Buffer> patch_inputs;
  };

  FrameBuffers assemble_frame_buffers(api::Device& device, api::CommandBuffer& command_buffer,
                                      const InstanceUploadInputs& inputs, bool copy_static_prefix);
  bool frustum_changed(const std::optional<TlasLodView>& view);
  bool same_patch_key(const InstanceUploadInputs& inputs, const std::shared_ptr<api::Buffer>& frame_instances) const;

  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<StagedTlasInstance> mirror_instances_;
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<InstanceLodRecord> mirror_lods_;
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<InstancePatchInput> mirror_patch_inputs_;
  FrameBuffers frame_;
  std::uint64_t frame_capacity_ = 0;  // elements of each frame buffer
  PatchKey patch_key_;
  bool has_frustum_ = false;
  std::array<std::array<float, 4>, 6> last_frustum_{};
  std::shared_ptr<api::Buffer> lod_range_args_;
  std::uint32_t lod_patch_flags_ = 0;
};

}  // namespace tavik_meshlet_rt_world
