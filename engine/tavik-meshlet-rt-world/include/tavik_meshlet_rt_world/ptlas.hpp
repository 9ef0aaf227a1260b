#pragma once
// Sizing and progressive writing of the world's partitioned TLAS: the
// partition count and per-partition maximum from the settings and the device
// cap, and the write cursor that admits at most W new instances a frame until
// every instance has been written once, with room each frame to write again
// every written instance that moves.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik_meshlet_rt_world {

// The square of floor(sqrt(setting)), capped by the device; 1 for a setting below 1.
std::uint32_t ptlas_partition_count(std::uint32_t partitions_setting, std::uint32_t device_max_partitions);

std::uint32_t ptlas_per_partition_max(std::uint32_t capacity, std::uint32_t partitions_setting,
                                      std::uint32_t per_partition_factor);

// max(min(max instances, instance records), n), at least 1.
std::uint32_t ptlas_capacity(std::uint32_t max_instances, std::uint32_t instance_records, std::uint32_t n);

// Write and update operation capacities: 1 for a setting of 0, capped at capacity.
std::uint32_t ptlas_operation_capacity(std::uint32_t setting, std::uint32_t capacity);

// Whether the assembled instances of a new staging generation leave the
// written part of the structure as it was: the first min(n, cursor) instance
// indices are those of the snapshot and no written slot was dropped.
bool ptlas_written_prefix_unchanged(std::span<const std::uint32_t> snapshot, std::span<const std::uint32_t> assembled,
                                    std::uint32_t n, std::uint32_t cursor);

// The written slots from `first` up to `cursor` whose instance index differs
// between the snapshot and the new assembly, or that the new assembly no
// longer holds. The staging's moved slots miss those: skinned instances
// follow the static prefix, so a static addition or removal shifts every one
// of them, and they come and go without a new staging generation.
std::vector<std::uint32_t> ptlas_changed_slots(std::span<const std::uint32_t> snapshot,
                                               std::span<const std::uint32_t> assembled, std::uint32_t first,
                                               std::uint32_t cursor);

// Write records the write arguments hold beyond the new instances, the dirty
// slots and the instances known to move: room for written instances that
// move unannounced (a static node moved by the hierarchy).
inline constexpr std::uint32_t kPtlasRewriteMargin = 16;

// The written slots (below `cursor`) that may move this frame and are not
// dirty, ascending: the last `skinned_count` of the n instances and the
// staged slots in `moved`. `dirty` is ascending.
std::vector<std::uint32_t> ptlas_movers(std::span<const std::uint32_t> moved, std::uint32_t n,
                                        std::uint32_t skinned_count, std::uint32_t cursor,
                                        std::span<const std::uint32_t> dirty);

class PtlasWriteCursor {
 public:
  struct Frame {
    std::uint32_t write_end = 0;  // instances cursor .. write_end are written this frame
    // Size of the write-args buffer, in records: W while new instances are
    // left, plus every dirty slot and mover, plus kPtlasRewriteMargin;
    // between 1 and the capacity (the new instances and dirty slots are
    // distinct slots of the structure, so they always fit).
    std::uint32_t write_ops = 0;
    std::uint32_t op_count = 0;         // indirect commands the build executes
    bool update = false;                // the build runs in update mode
    std::vector<std::uint32_t> dirty;   // slots rewritten this frame
    std::vector<std::uint32_t> movers;  // written slots that may move this frame (see `ptlas_movers`)
  };
  struct FrameInput {
    std::uint32_t n = 0;               // instances this frame
    std::uint32_t write_capacity = 0;  // W
    std::uint32_t capacity = 0;        // instances the structure was sized for
    std::uint32_t skinned_count = 0;   // the last ones of the n: they move every frame
    std::uint32_t max_dirty = 1000000;
    bool staging_changed = false;  // the assembled instances differ from the last snapshot
    bool version_reset = false;    // the assembly was invalidated: rewrite everything
  };
  // `moved` are the staged slots touched by removals since the last frame:
  // rewritten as dirty slots when the staging changed, else counted as
  // movers.
  Frame begin_frame(const FrameInput& input, std::vector<std::uint32_t> moved);
  // After the build was recorded.
  void end_frame(const Frame& frame);
  std::uint32_t cursor() const { return cursor_; }
  bool built() const { return built_; }

 private:
  std::uint32_t cursor_ = 0;
  bool built_ = false;
};

}  // namespace tavik_meshlet_rt_world
