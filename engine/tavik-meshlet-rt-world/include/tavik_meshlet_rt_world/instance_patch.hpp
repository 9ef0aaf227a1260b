#pragma once
// What the kernels "cs-meshlet-rt-range-select" and
// "cs-update-meshlet-blas-instance-transforms" write, and the same
// computation on the CPU, the reference their GPU test holds them to.
//
// Instance patch, one thread per instance, 256 instances (one range) a
// group; range r = the group (full patch) or range_list[group] (indirect
// patch of the selected ranges). For instance i with patch input {node, hi}:
// - the record's 3x4 row-major transform is the node's world transform (a
//   column-major 4x4 per node slot; identity past the buffer's end); the
//   id, mask, offset and flags words are kept;
// - world bounds = the LOD record's sphere transformed (centre through the
//   matrix, radius times the largest axis length); off-screen state = 1 when
//   a view is present and the sphere lies fully behind one frustum plane;
// - skinned (bit 31 of hi): BLAS address = skinned_addresses[hi & 0x7FFFFFFF],
//   tier state 0x7FFFFFFF (none);
// - static with a tier descriptor and a view: the tier of
//   `select_instance_tier` with the tier state as the previous tier
//   (0x7FFFFFFF: none); the tier is stored in the tier state, the BLAS address
//   is static_addresses[first + index]; without tiers or a view, index 0 and
//   tier state 0x7FFFFFFF;
// - static: tier_demand[first] = min(itself, index).
// An address past its array's end reads as 0.
//
// The range record (16 words) the patch writes per range:
//   0 flags: 1 holds a skinned instance, 2 holds a tiered instance, 4 its
//     demand did not fit the record
//   1-3 camera position at the patch; 4 the camera distance (f32) the
//     camera may move before a tier of the range can change (+inf: none)
//   5 range selections since the patch; 6, 7 constants words 3 and 4 at the patch
//   8 demand pair count (at most 7); 9-15 demand pairs: first slot (bits
//     0-23) and tier index (bits 24-31), the finest index per first slot
//
// Range selection, one thread per range, 64 a group: range r is revisited
// (appended to range_list, the x count of the range args incremented) when
// it holds a skinned instance, its demand overflowed, this is its
// `revisit`-th selection (constants word 6) since its patch, or it holds a
// tiered instance and the frustum changed (flag 4), the camera moved at
// least word 4's distance, or constants words 3 or 4 changed. Otherwise its
// selection count is incremented and its demand pairs are written into
// tier_demand, so a frame's demand covers the ranges it did not revisit.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavik_meshlet_rt_world/instance_tier.hpp"
#include "tavik_meshlet_rt_world/instance_upload.hpp"
#include "tavik_meshlet_rt_world/static_staging.hpp"

namespace tavik_meshlet_rt_world {

inline constexpr std::uint32_t kNoTier = 0x7FFFFFFF;
inline constexpr std::uint32_t kSkinnedPatchBit = 0x80000000u;
inline constexpr std::uint32_t kRangeHoldsSkinned = 1;
inline constexpr std::uint32_t kRangeHoldsTiers = 2;
inline constexpr std::uint32_t kRangeDemandOverflow = 4;
inline constexpr std::uint32_t kRangeDemandPairs = 7;

using RangeRecord = std::array<std::uint32_t, 16>;
using NodeTransform = std::array<std::array<float, 4>, 4>;  // four columns

// The LOD constants of a frame with flags word `flags`, from the toggles.
TlasLodConstants make_lod_constants(const std::optional<TlasLodView>& view, bool lod_tiers, std::uint32_t flags);

// The kernels' buffers as the CPU sees them.
struct InstancePatchBuffers {
  std::vector<StagedTlasInstance> instances;
  std::vector<std::uint32_t> tier_state;
  std::vector<std::uint32_t> offscreen_state;
  std::vector<std::array<float, 4>> world_bounds;
  std::vector<RangeRecord> range_records;
  std::vector<std::uint32_t> range_list;
  std::array<std::uint32_t, 3> range_args{0, 1, 1};
  std::vector<std::uint32_t> tier_demand;
};

struct InstancePatchSources {
  std::span<const NodeTransform> transforms;
  std::span<const std::uint64_t> static_addresses;
  std::span<const std::uint64_t> skinned_addresses;
  std::span<const InstanceLodRecord> lods;
  std::span<const InstancePatchInput> patch_inputs;
  // The view the constants were made from (absent when the frame has none or
  // LOD tiers are off); the tier rule reads the toggles as the CPU does.
  std::optional<TlasLodView> view;
};

void select_ranges_reference(const TlasLodConstants& constants, std::uint32_t ranges, InstancePatchBuffers& buffers);

// Patches `ranges` (every range of a full patch, or the selected ones).
void patch_instances_reference(const TlasLodConstants& constants, const InstancePatchSources& sources,
                               std::uint32_t instance_count, std::span<const std::uint32_t> ranges,
                               InstancePatchBuffers& buffers);

}  // namespace tavik_meshlet_rt_world
