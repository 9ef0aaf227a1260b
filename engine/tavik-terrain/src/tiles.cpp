/*
 * Turns a tile the virtual texture wants into everything needed to generate it, with pure
 * functions that share no state. make_job checks a destination and unpacks its four parameter
 * words; input_region then maps the job's texels into the terrain inputs. For a batch,
 * plan_staging lays out buffer space for the pages that cannot be written directly, and
 * make_constants combines one job, the resolved input ids and that job's staging region into the
 * constants of its dispatch. Formats outside BC1, BC5 and ETC2 RGBA have no encoding, and both of
 * those steps panic on them.
 */
#include "tavik_terrain/tiles.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_foundation/panic.hpp"

namespace tavik_terrain {

namespace vt = tavik_virtual_texture;

namespace {

constexpr std::uint64_t kStagingPitchAlignment = 256;
constexpr std::uint64_t kStagingRegionAlignment = 512;

// Works for any nonzero alignment, not just powers of two: 300 at 256 becomes 512, while 256 stays
// 256.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

std::optional<TileParams> decode_tile_params(const std::array<std::uint32_t, 4>& params) {
  // Only the role is checked; a scale or size of zero passes.
  if (params[0] >= kRoleCount) return std::nullopt;
  return TileParams{
      .role = params[0],
      .origin = {static_cast<float>(params[1] & 0xFFFF), static_cast<float>(params[1] >> 16)},
      .scale = static_cast<float>(params[2]),
      .size = {static_cast<float>(params[3] & 0xFFFF), static_cast<float>(params[3] >> 16)},
  };
}

std::array<std::uint32_t, 4> encode_tile_params(std::uint32_t role, std::array<std::uint16_t, 2> origin,
                                                std::uint32_t scale, std::array<std::uint16_t, 2> size) {
  // Each 16-bit half is widened before the shift, because promotion to int would overflow for
  // values from 0x8000 up. Origin {3, 2} packs to 0x00020003, which decode_tile_params splits back
  // with x in the low half.
  return {role, std::uint32_t{origin[0]} | std::uint32_t{origin[1]} << 16, scale,
          std::uint32_t{size[0]} | std::uint32_t{size[1]} << 16};
}

std::optional<std::uint32_t> block_encoding(vt::CacheFormat format) {
  switch (format) {
    case vt::CacheFormat::Bc1Srgb:
    case vt::CacheFormat::Bc1Linear: return 0;
    case vt::CacheFormat::Bc5: return 1;
    case vt::CacheFormat::Etc2EacRgbaSrgb:
    case vt::CacheFormat::Etc2EacRgbaLinear: return 2;
    case vt::CacheFormat::Bc7Srgb:
    case vt::CacheFormat::Bc7Linear:
    case vt::CacheFormat::Bc4:
    case vt::CacheFormat::R16: break;
  }
  return std::nullopt;
}

std::uint32_t block_size(std::uint32_t encoding) { return encoding == 0 ? 8 : 16; }

// The footprint is the input texels per output texel, times the square root of two for the
// diagonal. With scale 1024 and size 1, a 128-texel mip gives log2(11.31) = 3.5, less the bias of
// 1.8, so level 1.7; a 1024-texel mip falls below zero and gives 0. The result stays within 0 to
// 9.
float input_mip_level(const TileParams& params, std::uint32_t mip_width, std::uint32_t mip_height) {
  const double footprint = 1.4142135623730951 * static_cast<double>(params.scale) *
                           static_cast<double>(std::max(params.size[0], params.size[1])) /
                           static_cast<double>(std::max(std::max(mip_width, mip_height), 1u));
  // log2 of zero is minus infinity, which the inner bound lifts to 0.
  return static_cast<float>(std::max(0.0, std::min(9.0, std::max(0.0, std::log2(footprint)) - 1.8)));
}

TerrainTileJob make_job(const vt::GeneratedTileDestination& destination) {
  const auto params = decode_tile_params(destination.params);
  if (!params) TAVIK_PANIC("a terrain generated texture carries terrain tile params");
  const auto cache = vt::cache_index(destination.format);
  if (!cache) TAVIK_PANIC("registered, so cacheable");
  if (destination.binding > kMaxCacheSlot) TAVIK_PANIC("a tile's atlas exists");
  return TerrainTileJob{
      .cache_format = vt::kCacheFormats[*cache],
      .params = *params,
      .cache_slot = destination.binding,
      .atlas_rect = {destination.dest_x, destination.dest_y, destination.dest_width, destination.dest_height},
      .texel_origin = {destination.origin_x, destination.origin_y},
      .mip_size = {destination.level_width, destination.level_height},
      .texture_id = destination.texture_id,
      .mip = destination.level,
  };
}

InputRegion input_region(const TerrainTileJob& job) {
  InputRegion region;
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const double first = job.texel_origin[axis];
    // The atlas rectangle counts 4x4 blocks, so its extent is multiplied by 4 to get texels.
    const double last = first + 4.0 * job.atlas_rect[2 + axis] - 1.0;
    const double size = std::max(job.mip_size[axis], 1u);
    // Maps texel centres, hence the half. With mip size 1024, scale 512 and input origin 100, a
    // page 256 blocks wide starting at texel -4 spans 98.25 to 609.75. Nothing is clamped to the
    // input's bounds.
    const auto map = [&](double t) { return (t + 0.5) / size * job.params.scale + job.params.origin[axis]; };
    region.first[axis] = map(first);
    region.last[axis] = map(last);
  }
  return region;
}

StagingPlan plan_staging(std::span<const TerrainTileJob> jobs, const std::vector<bool>& direct) {
  TAVIK_ASSERT(jobs.size() == direct.size(), "one direct-write answer per job");
  StagingPlan plan;
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (direct[i]) {
      // A direct job still takes an empty entry, so that regions[i] belongs to jobs[i].
      plan.regions.emplace_back();
      continue;
    }
    const auto encoding = block_encoding(jobs[i].cache_format);
    if (!encoding) TAVIK_PANIC("the terrain generates only BC1, BC5 and ETC2 RGBA");
    const std::uint32_t bytes = block_size(*encoding);
    const auto pitch =
        static_cast<std::uint32_t>(align_up(std::uint64_t{jobs[i].atlas_rect[2]} * bytes, kStagingPitchAlignment));
    plan.regions.push_back(StagingRegion{next, pitch, bytes});
    // The total ends at the last staged row, without padding up to the next region. Two BC1 pages
    // of 10 by 9 blocks have a pitch of 256 and take 2304 bytes each: the second starts at 2560
    // and the total is 4864.
    plan.total_size = next + std::uint64_t{jobs[i].atlas_rect[3]} * pitch;
    next = align_up(plan.total_size, kStagingRegionAlignment);
  }
  return plan;
}

// Empty when either the layer or its texture for this role is absent. The layer index is not
// checked.
std::optional<std::uint32_t> layer_texture(const ResolvedInputs& inputs, std::uint32_t layer, std::uint32_t role) {
  const auto& present = inputs.layers[layer];
  if (!present) return std::nullopt;
  if (role == 0) return present->first;
  return role == 1 ? present->second : present->third;
}

TerrainTileConstants make_constants(const TerrainTileJob& job, const ResolvedInputs& inputs,
                                    const std::optional<StagingRegion>& staging) {
  const auto encoding = block_encoding(job.cache_format);
  if (!encoding) {
    TAVIK_PANIC("internal error: entered unreachable code: the terrain cook never generates {}",
                vt::cache_format_name(job.cache_format));
  }
  TerrainTileConstants constants{
      .role = job.params.role,
      .encoding = *encoding,
      .atlas_rect = job.atlas_rect,
      .texel_rect = {static_cast<std::uint32_t>(job.texel_origin[0]), static_cast<std::uint32_t>(job.texel_origin[1]),
                     job.mip_size[0], job.mip_size[1]},
      .input_origin = job.params.origin,
      .input_scale = job.params.scale,
      .input_size = job.params.size,
      .staging_origin = staging ? static_cast<std::uint32_t>(staging->offset / staging->block_size) : 0,
      .staging_pitch = staging ? staging->row_pitch / staging->block_size : 0,
      .input_mip = input_mip_level(job.params, job.mip_size[0], job.mip_size[1]),
      .global_input = inputs.globals[0],
      .layer_first = {},
      .layer_role = {},
  };
  for (std::uint32_t layer = 0; layer < kLayerCount; ++layer) {
    const auto first = layer_texture(inputs, layer, 0);
    const auto role = layer_texture(inputs, layer, job.params.role);
    // Absence is -1 because 0 is a valid texture id. A layer may have its first texture but none
    // for the role, so the two arrays can differ in which layers they mark.
    constants.layer_first[layer] = first ? static_cast<std::int32_t>(*first) : -1;
    constants.layer_role[layer] = role ? static_cast<std::int32_t>(*role) : -1;
  }
  return constants;
}

}  // namespace tavik_terrain
