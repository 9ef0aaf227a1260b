/*
 * CPU reference for updating TLAS instances range by range, working on plain buffers and a block
 * of 32-bit constant words. make_lod_constants packs the view, select_ranges_reference lists the
 * ranges that need new work, and patch_instances_reference rewrites the instances of the ranges it
 * is given. The last two communicate through the range records: patching stores how far the camera
 * may move and which tiers were demanded, and selection reads this back in later frames. Both
 * lower tier_demand by minimum, so skipped and patched ranges contribute alike.
 */
#include "tavik_meshlet_rt_world/instance_patch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include "tavik_meshlet_rt_world/toggles.hpp"

namespace tavik_meshlet_rt_world {
namespace {

std::uint32_t word_of_float(float value) { return std::bit_cast<std::uint32_t>(value); }
float float_of_word(std::uint32_t word) { return std::bit_cast<float>(word); }

// Returns the length of the longest transformed axis: lengths 1, 2 and 3 give 3. A NaN length is
// ignored, and the small floor keeps later divisions by the scale finite for a collapsed
// transform.
float patch_axis_scale(const NodeTransform& m) {
  float scale = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    const float length = std::sqrt(m[axis][0] * m[axis][0] + m[axis][1] * m[axis][1] + m[axis][2] * m[axis][2]);
    if (!std::isnan(length)) scale = std::max(scale, length);
  }
  return std::max(scale, 1e-8f);
}

constexpr NodeTransform kIdentityNodeTransform{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Widens the nominal range of a tier, 2^tier to 2^(tier+1), by 10 percent at both ends. Tier 3
// covers about 7.27 to 17.6 and tier 4 starts near 14.5, so neighbouring bands overlap.
float patch_band_low(std::int32_t tier) { return static_cast<float>(std::exp2(static_cast<double>(tier))) / 1.1f; }
float patch_band_high(std::int32_t tier) {
  return static_cast<float>(std::exp2(static_cast<double>(tier) + 1.0)) * 1.1f;
}

// An index past the end gives address 0 instead of an out-of-bounds read.
std::uint64_t patch_address_at(std::span<const std::uint64_t> addresses, std::uint64_t index) {
  return index < addresses.size() ? addresses[index] : 0;
}

}  // namespace

TlasLodConstants make_lod_constants(const std::optional<TlasLodView>& view, bool lod_tiers, std::uint32_t flags) {
  TlasLodConstants words{};
  words[6] = std::max(kRangeRevisitFrames.get(), 1u);
  words[7] = flags;
  // Words 6 and 7 are set before the early return because range selection needs them without a
  // view too. The remaining words then stay zero.
  if (!view || !lod_tiers) return words;
  for (std::size_t i = 0; i < 3; ++i) words[i] = word_of_float(view->camera_position[i]);
  // The CPU tier rule guards the LOD scale the same way.
  words[3] = word_of_float(kTierScale.get() / std::max(view->lod_scale, 1e-8f));
  // At least 1.0, so its bits are never zero. patch_instances_reference relies on this and takes a
  // zero word 4 to mean that there is no view.
  words[4] = word_of_float(std::max(kOffscreenFactor.get(), 1.0f));
  for (std::size_t p = 0; p < 6; ++p) {
    for (std::size_t c = 0; c < 4; ++c) words[8 + 4 * p + c] = word_of_float(view->frustum_planes[p][c]);
  }
  return words;
}

void select_ranges_reference(const TlasLodConstants& constants, std::uint32_t ranges, InstancePatchBuffers& buffers) {
  const std::array<float, 3> camera{float_of_word(constants[0]), float_of_word(constants[1]),
                                    float_of_word(constants[2])};
  for (std::uint32_t r = 0; r < ranges; ++r) {
    RangeRecord& record = buffers.range_records.at(r);
    // Word 5 counts the selections since the range was last patched. With a revisit interval of 4,
    // three selections skip the range and the fourth patches it.
    const std::uint32_t selections = record[5] + 1;
    bool revisit =
        (record[0] & (kRangeHoldsSkinned | kRangeDemandOverflow)) != 0 || selections >= std::max(constants[6], 1u);
    if (!revisit && (record[0] & kRangeHoldsTiers) != 0) {
      const float dx = camera[0] - float_of_word(record[1]);
      const float dy = camera[1] - float_of_word(record[2]);
      const float dz = camera[2] - float_of_word(record[3]);
      const float moved = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Word 4 is the camera movement below which the chosen tiers still hold. Scale and offscreen
      // factor are compared as raw bits, so the slightest change counts.
      revisit = (constants[7] & kPatchFrustumChanged) != 0 || moved >= float_of_word(record[4]) ||
                record[6] != constants[3] || record[7] != constants[4];
    }
    if (revisit) {
      // Appends at the current count, so range_args[0] has to be reset before a new selection.
      buffers.range_list.at(buffers.range_args[0]++) = r;
      continue;
    }
    record[5] = selections;
    // A skipped range still needs its tiers, so the demand saved at its last patch is replayed. A
    // word 0x03000012 means index 3 at first slot 0x12.
    for (std::uint32_t e = 0; e < std::min(record[8], kRangeDemandPairs); ++e) {
      const std::uint32_t first = record[9 + e] & 0xFFFFFF;
      if (first < buffers.tier_demand.size()) {
        buffers.tier_demand[first] = std::min(buffers.tier_demand[first], record[9 + e] >> 24);
      }
    }
  }
}

void patch_instances_reference(const TlasLodConstants& constants, const InstancePatchSources& sources,
                               std::uint32_t instance_count, std::span<const std::uint32_t> ranges,
                               InstancePatchBuffers& buffers) {
  const bool has_view = constants[4] != 0;
  for (const std::uint32_t r : ranges) {
    std::uint32_t flags = 0;
    float tolerance = std::numeric_limits<float>::infinity();
    std::map<std::uint32_t, std::uint32_t> demand;  // first slot -> finest index
    for (std::uint32_t lane = 0; lane < kInstancesPerRange; ++lane) {
      // Computed in 64 bits so that a large range number cannot wrap. Lanes ascend, so the first
      // index past the end finishes the range.
      const std::uint64_t i = std::uint64_t{r} * kInstancesPerRange + lane;
      if (i >= instance_count) break;
      const InstancePatchInput input = sources.patch_inputs[i];
      const NodeTransform& m =
          input.node_index < sources.transforms.size() ? sources.transforms[input.node_index] : kIdentityNodeTransform;
      StagedTlasInstance& record = buffers.instances[i];
      for (std::size_t row = 0; row < 3; ++row) {
        // The source stores columns and the record stores three rows of four, so this transposes.
        // The translation in m[3] lands in elements 3, 7 and 11.
        for (std::size_t column = 0; column < 4; ++column) record.transform[row * 4 + column] = m[column][row];
      }

      const InstanceLodRecord& lod = sources.lods[i];
      const float scale = patch_axis_scale(m);
      WorldSphere sphere;
      for (std::size_t c = 0; c < 3; ++c) {
        sphere.center[c] = m[0][c] * lod.center[0] + m[1][c] * lod.center[1] + m[2][c] * lod.center[2] + m[3][c];
      }
      sphere.radius = lod.radius * scale;
      buffers.world_bounds[i] = {sphere.center[0], sphere.center[1], sphere.center[2], sphere.radius};
      bool offscreen = false;
      if (has_view) {
        for (std::size_t p = 0; p < 6; ++p) {
          const float a = float_of_word(constants[8 + 4 * p]), b = float_of_word(constants[9 + 4 * p]);
          const float c = float_of_word(constants[10 + 4 * p]), d = float_of_word(constants[11 + 4 * p]);
          // Being wholly behind one plane is enough; a sphere that just touches a plane stays
          // onscreen. The test assumes unit-length plane normals.
          if (a * sphere.center[0] + b * sphere.center[1] + c * sphere.center[2] + d < -sphere.radius) offscreen = true;
        }
      }
      buffers.offscreen_state[i] = offscreen ? 1 : 0;

      if ((input.first_slot & kSkinnedPatchBit) != 0) {
        // Without its flag bit the value indexes the skinned batch. Such instances have no tier
        // and add nothing to the tier demand.
        record.blas_address = patch_address_at(sources.skinned_addresses, input.first_slot & ~kSkinnedPatchBit);
        buffers.tier_state[i] = kNoTier;
        flags |= kRangeHoldsSkinned;
        continue;
      }
      std::uint32_t index = 0;
      if (has_view && sources.view && lod.tier_descriptor > 0xFFFF) {
        const std::uint32_t previous = buffers.tier_state[i];
        // The low half is stored with a bias of 0x8000, so descriptor 0x38002 gives a base of 2
        // and an upper half of 3.
        const auto base = static_cast<std::int32_t>(lod.tier_descriptor & 0xFFFF) - 0x8000;
        // Passes in the tier held so far, so the choice can depend on it. The cast to signed
        // restores negative tiers that were stored as unsigned words.
        const InstanceTier chosen = select_instance_tier(
            *sources.view, lod.center, lod.radius, base, lod.tier_descriptor >> 16, m, std::nullopt,
            previous == kNoTier ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(previous)));
        buffers.tier_state[i] = static_cast<std::uint32_t>(chosen.tier);
        index = chosen.index;
        const float measure = tier_measure(*sources.view, lod.center, lod.radius, m, std::nullopt);
        const float rate = float_of_word(constants[3]) * (offscreen ? float_of_word(constants[4]) : 1.0f) / scale;
        // Distance to the nearer band edge. For tier 3 and a measure of 10 the gaps are about 2.73
        // and 7.6, so the margin is 2.73; outside the band it is 0.
        const float margin =
            std::max(std::min(measure - patch_band_low(chosen.tier), patch_band_high(chosen.tier) - measure), 0.0f);
        // Margin over rate gives a camera distance: 0.5 over 0.25 allows 2 units. The range keeps
        // its smallest value, so its most sensitive instance decides when to revisit.
        tolerance =
            std::min(tolerance, rate > 0 ? std::max(margin / rate, 0.0f) : std::numeric_limits<float>::infinity());
        flags |= kRangeHoldsTiers;
      } else {
        buffers.tier_state[i] = kNoTier;
      }
      record.blas_address = patch_address_at(sources.static_addresses, std::uint64_t{lod.first_slot} + index);
      // A lower index is a finer tier, so the minimum keeps the finest one wanted by any instance
      // that shares this first slot.
      if (lod.first_slot < buffers.tier_demand.size()) {
        buffers.tier_demand[lod.first_slot] = std::min(buffers.tier_demand[lod.first_slot], index);
      }
      // A saved pair has 24 bits for the slot and 8 for the index. A value that does not fit flags
      // the range instead of being cut off.
      if (lod.first_slot > 0xFFFFFF || index > 0xFF) {
        flags |= kRangeDemandOverflow;
      } else {
        const auto [at, inserted] = demand.try_emplace(lod.first_slot, index);
        if (!inserted) at->second = std::min(at->second, index);
      }
    }
    if (demand.size() > kRangeDemandPairs) flags |= kRangeDemandOverflow;

    RangeRecord& out = buffers.range_records.at(r);
    // Clearing the record also restarts the selection count in word 5 and the pair count in word
    // 8.
    out = {};
    out[0] = flags;
    out[1] = constants[0];
    out[2] = constants[1];
    out[3] = constants[2];
    out[4] = word_of_float(tolerance);
    out[6] = constants[3];
    out[7] = constants[4];
    if ((flags & kRangeDemandOverflow) == 0) {
      // Word 8 grows as pairs are written from word 9 on. An overflowing range saves none, because
      // its flag forces a new patch anyway.
      for (const auto& [first, index] : demand) out[9 + out[8]++] = first | (index << 24);
    }
  }
}

}  // namespace tavik_meshlet_rt_world
