#pragma once
// The world's partitioned TLAS (PTLAS): allocated once for a capacity of
// instances and then updated incrementally on the GPU. Every frame the kernel
// "cs-meshlet-ptlas-emit" turns the frame's instance records into
// write-instance and update-instance operations of the partitioned
// acceleration-structure extension, its finalize pass writes the indirect
// operation list, and one partitioned build applies them. The structure is
// handed out for publication from the third frame after it was created.
//
// Used by the meshlet ray-traced world's TLAS update on its partitioned path,
// on the render thread only. The device must report partitioned top levels
// (`DeviceCapabilities::supports_partitioned_acceleration_structures`);
// without them the update ends the program with "a partitioned top level
// needs the capability". A structure above 0x7FFFFFFE bytes ends it too.
//
// What the kernel does with an instance slot i of the frame (n instances,
// the write cursor c, the write end e = min(c + W, n)):
//   - c <= i < e: a write operation (full record, partition from the g x g
//     grid), the held BLAS of i becomes the record's BLAS address; these
//     take the first e - c write records, whatever else the frame writes;
//   - i < c and the record's transform (its 3 x 4 rows) differs from the one
//     last written: a write again, as long as the write arguments have room
//     (they are sized for every skinned instance and every staged slot the
//     staging reported moved, plus a margin); otherwise it is retried on a
//     later frame. An update carries no transform;
//   - i < c, not written again, and the record's BLAS address differs from
//     the held one: an update operation (BLAS address, SBT offset), as long
//     as the update arguments have room; otherwise it is retried on a later
//     frame;
//   - a dirty slot below c is written again; a dirty slot at or past n is
//     written with BLAS address 0, which takes it out of the structure.
// Once every instance has been written and the instance upload patched only
// its selected ranges, only those ranges are visited (an indirect dispatch),
// and the instances known to move are visited after the dirty slots, so
// that one outside the selected ranges is written again too.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_meshlet_rt_world/ptlas.hpp"
#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_meshlet_rt_world {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kPtlasEmitPipeline = "cs-meshlet-ptlas-emit";

// Record sizes of the extension: write-instance, update-instance and the
// indirect build command.
inline constexpr std::uint64_t kPtlasWriteRecordBytes = 104;
inline constexpr std::uint64_t kPtlasUpdateRecordBytes = 16;
inline constexpr std::uint64_t kPtlasOpCommandBytes = 24;
// The transform last written for an instance slot, kept by the kernel.
inline constexpr std::uint64_t kPtlasHeldTransformBytes = 48;
// Operation types of the indirect build command.
inline constexpr std::uint32_t kPtlasOpWriteInstance = 0;
inline constexpr std::uint32_t kPtlasOpUpdateInstance = 1;
// Debug bits: 0x20 reads the operation list back, 0x40 holds publication.
inline constexpr std::uint32_t kPtlasDebugReadback = 0x20;
inline constexpr std::uint32_t kPtlasDebugHoldPublication = 0x40;
// Frames between the creation of a structure and its publication.
inline constexpr std::uint64_t kPtlasPublicationDelay = 3;
inline constexpr std::uint32_t kPtlasEmitGroupSize = 256;

enum class PtlasPassMode : std::uint32_t { EmitAll = 0, Finalize = 1, DirtySlots = 2, EmitRanges = 3 };

// The emit kernel's constant buffer, 17 words.
struct PtlasEmitConstants {
  std::uint32_t mode = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t write_cursor = 0;
  std::uint32_t write_end = 0;
  std::uint32_t write_ops = 0;                         // w: write records the write-args buffer holds
  std::uint32_t update_capacity = 0;                   // U
  std::uint32_t grid_dimension = 0;                    // g
  float cell_size = 0.0f;                              // grid extent / g
  std::array<std::uint32_t, 2> write_args_address{};   // low, high
  std::array<std::uint32_t, 2> update_args_address{};  // low, high
  std::array<float, 2> grid_origin{};                  // centre - extent / 2
  std::uint32_t debug_bits = 0;
  float word15 = 0.0f;  // carried for the debug read-back; the kernel does not read it
  std::uint32_t dirty_count = 0;
};
static_assert(sizeof(PtlasEmitConstants) == 17 * 4);

// What the world hands over each frame.
struct PtlasFrameInput {
  std::shared_ptr<api::Buffer> instances{};     // the frame's 64-byte TLAS instance records
  std::shared_ptr<api::Buffer> instance_lod{};  // the frame's 24-byte InstanceLodRecords
  std::uint32_t instance_count = 0;             // n
  std::uint32_t instance_records = 0;           // length of the world's instance table
  // The last ones of the n instances are skinned. They change without a new
  // generation, so their slots are compared with the last frame's each frame.
  std::uint32_t skinned_count = 0;
  std::span<const std::uint32_t> assembled_instances{};  // instance index per TLAS slot
  std::uint64_t assembled_version = 0;                   // all ones: the assembly was invalidated
  std::vector<std::uint32_t> moved_slots{};              // taken from the staging (left empty there)
  // The instance upload's range arguments {groups, 1, 1} and flags word, and
  // the list of its selected 256-instance ranges; null when absent.
  std::shared_ptr<api::Buffer> lod_range_args{};
  std::uint32_t lod_patch_flags = 0;
  std::shared_ptr<api::Buffer> range_list{};
  api::MemoryLocation structure_location = api::MemoryLocation::GpuOnly;  // the AS builder's
  std::uint64_t frame_index = 0;
};

struct PtlasFrameResult {
  // The structure to publish as the world's TLAS; null while the published one stays.
  std::shared_ptr<api::TopLevelAccelerationStructure> publish{};
  // Replaced objects, for the world's deferred-release queue under the frame index.
  std::vector<std::shared_ptr<const void>> retired{};
};

class PartitionedTlas {
 public:
  enum class Phase : std::uint8_t { None, Created, Active };

  // Records the frame's PTLAS work on `command_buffer` (DMA fill, the emit
  // passes in one compute encoder, one partitioned build).
  PtlasFrameResult update(api::Device& device, api::CommandBuffer& command_buffer,
                          const tavik_shader_database::ShaderPipelineSource& pipelines, PtlasFrameInput input);

  // Of the current structure (a replacement starts again from Created).
  Phase phase() const { return state_ ? state_->phase : Phase::None; }
  std::optional<std::uint64_t> activation_frame() const { return state_ ? state_->activation_frame : std::nullopt; }
  // Meaningful once allocated.
  const api::PartitionedTopLevelDesc& desc() const { return state_->desc; }
  std::uint32_t write_cursor() const { return state_ ? state_->cursor.cursor() : 0; }
  bool built() const { return state_ && state_->cursor.built(); }

 private:
  struct Readback {
    std::uint64_t frame = 0;
    std::shared_ptr<api::Buffer> buffer;
  };
  struct State {
    std::vector<std::uint32_t> key_snapshot;
    std::uint64_t key_generation = ~std::uint64_t{0};
    std::deque<Readback> readbacks;
    std::shared_ptr<api::Buffer> ptlas;
    std::shared_ptr<api::Buffer> scratch;
    std::shared_ptr<api::Buffer> held_blas;
    std::shared_ptr<api::Buffer> write_args;
    std::shared_ptr<api::Buffer> update_args;
    std::shared_ptr<api::Buffer> counters;
    std::shared_ptr<api::Buffer> op_list;
    std::shared_ptr<api::Buffer> op_count_build;
    std::shared_ptr<api::Buffer> op_count_update;
    std::shared_ptr<api::Buffer> held_transforms;  // 3 x 4 rows per instance of capacity
    std::shared_ptr<api::TopLevelAccelerationStructure> published;
    std::uint64_t build_scratch_size = 0;
    std::uint64_t update_scratch_size = 0;
    api::PartitionedTopLevelDesc desc;
    std::uint32_t write_capacity = 0;
    std::uint32_t update_capacity = 0;
    PtlasWriteCursor cursor;
    bool scratch_sized_for_build = true;
    Phase phase = Phase::Created;
    std::optional<std::uint64_t> activation_frame;
  };

  void allocate(api::Device& device, api::CommandBuffer& command_buffer, std::uint32_t capacity,
                api::MemoryLocation structure_location, PtlasFrameResult& result);
  PtlasWriteCursor::Frame take_dirty_slots(PtlasFrameInput& input);
  void resize_scratch(api::Device& device, PtlasFrameResult& result);
  void resize_write_args(api::Device& device, std::uint32_t write_ops, PtlasFrameResult& result);
  void record_passes(api::Device& device, api::CommandBuffer& command_buffer,
                     const tavik_shader_database::ShaderPipelineSource& pipelines, const PtlasFrameInput& input,
                     const PtlasWriteCursor::Frame& frame);
  void read_back_debug(api::Device& device, api::CommandBuffer& command_buffer, const PtlasFrameInput& input);
  void log_debug_readbacks(const PtlasFrameInput& input, PtlasFrameResult& result);
  void publish(api::Device& device, std::uint64_t frame_index, PtlasFrameResult& result);

  std::shared_ptr<State> state_;
};

}  // namespace tavik_meshlet_rt_world
