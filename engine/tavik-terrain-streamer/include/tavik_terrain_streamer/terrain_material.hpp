#pragma once
// Terrain materials: what a terrain draws its generated virtual textures from.
// The archived 474-byte record names the textures of up to four surface
// layers (a first channel and two optional ones each) and two textures of the
// whole terrain; the loader requests every one as a `StreamedTextureAsset` in
// the material's load group, so the material is visible only with its
// textures. It creates no GPU resource. The terrain builds per-layer tables
// of virtual-texture ids from it for each tile it draws.
//
// Loads run on IO threads and fail by the streamer's failed-load policy.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"

namespace tavik_terrain_streamer {

using tavik_content_addressable_storage::Cid;

inline constexpr std::size_t kTerrainMaterialAssetSize = 474;
inline constexpr std::size_t kTerrainLayerCount = 4;
inline constexpr std::uint32_t kNoTextureSlot = 0xFFFFFFFF;

// Owned forms of the archived records.
struct TerrainMaterialLayerAsset {
  Cid channel_0_asset_ref;
  std::optional<Cid> channel_1_asset_ref;
  std::optional<Cid> channel_2_asset_ref;
  bool operator==(const TerrainMaterialLayerAsset&) const = default;
};

struct TerrainMaterialAsset {
  std::array<std::optional<TerrainMaterialLayerAsset>, kTerrainLayerCount> layers;
  Cid terrain_texture_0_asset_ref;
  Cid terrain_texture_1_asset_ref;
  bool operator==(const TerrainMaterialAsset&) const = default;
};

// Under full checking an option tag other than 0 or 1 fails ("ArchivedOption").
tavik_archive::Check check_terrain_material_asset(tavik_archive::Validator& validator, std::uint64_t root);
// An option whose tag is not 1 reads as absent.
TerrainMaterialAsset read_terrain_material_asset(tavik_archive::ByteSpan bytes, std::uint64_t root);
tavik_archive::Bytes write_terrain_material_asset(const TerrainMaterialAsset& material);

using TextureHandle = tavik_asset_streamer::AssetHandle<tavik_texture_streamer::StreamedTextureAsset>;

struct StreamedTerrainMaterialLayer {
  std::optional<TextureHandle> channel_0;  // present exactly for a present layer
  std::optional<TextureHandle> channel_1;
  std::optional<TextureHandle> channel_2;
};

struct StreamedTerrainMaterialAsset {
  static constexpr std::string_view kTypePath = "tavik_terrain_streamer::StreamedTerrainMaterialAsset";
  static constexpr std::size_t kRootSize = kTerrainMaterialAssetSize;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root) {
    return check_terrain_material_asset(validator, root);
  }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload, const Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  TextureHandle terrain_texture_0;
  TextureHandle terrain_texture_1;
  std::array<StreamedTerrainMaterialLayer, kTerrainLayerCount> layers;
};

// Requests the textures (layer 0 channels 0, 1, 2, then layers 1 to 3 alike,
// then terrain textures 0 and 1) and builds the runtime value.
StreamedTerrainMaterialAsset load_terrain_material(const TerrainMaterialAsset& material,
                                                   tavik_asset_streamer::StreamingContext& context);

// One layer once its textures are resolved to virtual-texture ids.
struct TerrainLayerIds {
  std::uint32_t channel_0 = 0;
  std::optional<std::uint32_t> channel_1;
  std::optional<std::uint32_t> channel_2;
};
using TerrainLayerSlots = std::optional<TerrainLayerIds>;

// Per layer, its channel-0 id; 0xFFFFFFFF for an absent layer.
std::array<std::uint32_t, kTerrainLayerCount> layer_texture_slots(
    const std::array<TerrainLayerSlots, kTerrainLayerCount>& layers);
// Per layer, the id of `channel` (0, 1 or 2); 0xFFFFFFFF for an absent layer or channel.
std::array<std::uint32_t, kTerrainLayerCount> layer_channel_slots(
    const std::array<TerrainLayerSlots, kTerrainLayerCount>& layers, std::uint32_t channel);

}  // namespace tavik_terrain_streamer
