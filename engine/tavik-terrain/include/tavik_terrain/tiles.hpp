#pragma once
// The arithmetic of terrain tile generation, apart from any device: what one
// generated page of a terrain texture asks of the "terrain-tiles" kernel (its
// job and 108-byte constant block), which input mip level it reads, which
// input region it covers, and where jobs that cannot write the atlas directly
// put their blocks in the frame's staging buffer. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_virtual_texture/cache_formats.hpp"
#include "tavik_virtual_texture/system.hpp"

namespace tavik_terrain {

inline constexpr std::string_view kGeneratorName = "terrain";
inline constexpr std::string_view kPipelineName = "terrain-tiles";
inline constexpr std::uint32_t kLayerCount = 4;
inline constexpr std::uint32_t kRoleCount = 3;
inline constexpr std::uint32_t kMaxCacheSlot = 26;

// The 16 bytes a generated terrain texture carries: which of the layers'
// three textures it blends (0 colour, 1 normal, 2 surface) and where in the
// inputs' texel space (level 0 texels) its pages read. A texture coordinate
// u of the output reads input texel u x scale + origin; `size` widens the
// footprint the input level is chosen for.
struct TileParams {
  std::uint32_t role = 0;
  std::array<float, 2> origin{};
  float scale = 1;
  std::array<float, 2> size{};
};

// None when the role is above 2: the texture carries no terrain parameters.
std::optional<TileParams> decode_tile_params(const std::array<std::uint32_t, 4>& params);
std::array<std::uint32_t, 4> encode_tile_params(std::uint32_t role, std::array<std::uint16_t, 2> origin,
                                                std::uint32_t scale, std::array<std::uint16_t, 2> size);

// The encoder that writes a cache format, 0 BC1, 1 BC5, 2 ETC2 RGBA; none for
// the formats the terrain never generates.
std::optional<std::uint32_t> block_encoding(tavik_virtual_texture::CacheFormat format);
std::uint32_t block_size(std::uint32_t encoding);

// The input level the kernel reads, from 0 to 9: log2 of the input texels
// one output texel spans (times sqrt 2, for the diagonal), less a 1.8 bias
// towards sharper levels.
float input_mip_level(const TileParams& params, std::uint32_t mip_width, std::uint32_t mip_height);

struct TerrainTileJob {
  tavik_virtual_texture::CacheFormat cache_format = tavik_virtual_texture::CacheFormat::Bc1Srgb;
  TileParams params;
  std::uint32_t cache_slot = 0;  // cache x 3 + atlas: the index of the bound cache texture
  // In blocks for compressed formats.
  std::array<std::uint32_t, 4> atlas_rect{};
  // The level texel on the tile's first (border) texel, and the level's size.
  std::array<std::int32_t, 2> texel_origin{};
  std::array<std::uint32_t, 2> mip_size{};
  std::uint32_t texture_id = 0;
  std::uint32_t mip = 0;
};

// The job of a generated request, when the destination carries terrain
// parameters; a role above 2 or a format without a cache stops the program.
TerrainTileJob make_job(const tavik_virtual_texture::GeneratedTileDestination& destination);

// The input texels (level 0) a page reads, first and last per axis, before the
// kernel's filter footprint.
struct InputRegion {
  std::array<double, 2> first{};
  std::array<double, 2> last{};
};
InputRegion input_region(const TerrainTileJob& job);

struct StagingRegion {
  std::uint64_t offset = 0;
  std::uint32_t row_pitch = 0;
  std::uint32_t block_size = 0;
};
struct StagingPlan {
  std::vector<std::optional<StagingRegion>> regions;  // per job
  std::uint64_t total_size = 0;
};
// Jobs whose `direct[i]` is false get a region: rows of whole blocks with a
// pitch rounded up to 256 bytes, each region starting on 512 bytes.
StagingPlan plan_staging(std::span<const TerrainTileJob> jobs, const std::vector<bool>& direct);

// The kernel's descriptor slot 0, as the GLSL `Constants` reads it.
struct TerrainTileConstants {
  std::uint32_t role = 0;
  std::uint32_t encoding = 0;
  std::array<std::uint32_t, 4> atlas_rect{};
  std::array<std::uint32_t, 4> texel_rect{};  // origin x, y (two's complement), mip width, height
  std::array<float, 2> input_origin{};
  float input_scale = 0;
  std::array<float, 2> input_size{};
  std::uint32_t staging_origin = 0;  // in blocks
  std::uint32_t staging_pitch = 0;   // in blocks
  float input_mip = 0;
  std::uint32_t global_input = 0;
  std::array<std::int32_t, kLayerCount> layer_first{};
  std::array<std::int32_t, kLayerCount> layer_role{};
};
static_assert(sizeof(TerrainTileConstants) == 108);

// The virtual-texture ids of one frame's inputs: the two global inputs and
// per present layer its first texture and its optional second and third.
struct ResolvedLayer {
  std::uint32_t first = 0;
  std::optional<std::uint32_t> second;
  std::optional<std::uint32_t> third;
};
struct ResolvedInputs {
  std::array<std::uint32_t, 2> globals{};
  std::array<std::optional<ResolvedLayer>, kLayerCount> layers;
};

// The texture a layer reads for `role`: none for an absent layer or texture.
std::optional<std::uint32_t> layer_texture(const ResolvedInputs& inputs, std::uint32_t layer, std::uint32_t role);

TerrainTileConstants make_constants(const TerrainTileJob& job, const ResolvedInputs& inputs,
                                    const std::optional<StagingRegion>& staging);

}  // namespace tavik_terrain
