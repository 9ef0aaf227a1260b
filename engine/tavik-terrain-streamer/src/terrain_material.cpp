#include "tavik_terrain_streamer/terrain_material.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_terrain_streamer {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Validator;

constexpr std::string_view kMaterial = "ArchivedTerrainMaterialAsset";
constexpr std::string_view kLayer = "ArchivedTerrainMaterialLayerAsset";
constexpr std::uint64_t kLayerStride = 102, kTexture0 = 408, kTexture1 = 441;
// Layer fields, counted from the layer's own first byte (after its option tag).
constexpr std::uint64_t kChannel0 = 0, kChannel1 = 33, kChannel2 = 67;

Check check_option_tag(const Validator& validator, std::uint64_t at) { return validator.tag(at, 2, "ArchivedOption"); }

Check check_optional_cid(Validator& validator, std::uint64_t at) {
  if (auto tag = check_option_tag(validator, at); !tag) return tag;
  if (tavik_archive::load_u8(validator.bytes(), at) == 0) return {};
  return cas::check_cid(validator, at + 1);
}

Check check_layer(Validator& validator, std::uint64_t at) {
  if (auto checked = in_field(cas::check_cid(validator, at + kChannel0), kLayer, "channel_0_asset_ref"); !checked) {
    return checked;
  }
  if (auto checked = in_field(check_optional_cid(validator, at + kChannel1), kLayer, "channel_1_asset_ref"); !checked) {
    return checked;
  }
  return in_field(check_optional_cid(validator, at + kChannel2), kLayer, "channel_2_asset_ref");
}

std::optional<Cid> load_optional_cid(ByteSpan bytes, std::uint64_t at) {
  if (tavik_archive::load_u8(bytes, at) != 1) return std::nullopt;
  return cas::load_cid(bytes, at + 1);
}

void put_optional_cid(tavik_archive::Record& record, std::size_t at, const std::optional<Cid>& cid) {
  if (!cid) return;
  record.put_u8(at, 1);
  cas::put_cid(record, at + 1, *cid);
}

TextureHandle request(const Cid& cid, tavik_asset_streamer::StreamingContext& context) {
  return context.request_dependency<tavik_texture_streamer::StreamedTextureAsset>(cid);
}

}  // namespace

Check check_terrain_material_asset(Validator& validator, std::uint64_t root) {
  if (!validator.full()) return {};
  for (std::uint64_t layer = 0; layer < kTerrainLayerCount; ++layer) {
    const std::uint64_t at = root + layer * kLayerStride;
    if (auto tag = in_field(check_option_tag(validator, at), kMaterial, "layers"); !tag) return tag;
    if (tavik_archive::load_u8(validator.bytes(), at) == 1) {
      if (auto checked = in_field(check_layer(validator, at + 1), kMaterial, "layers"); !checked) return checked;
    }
  }
  if (auto checked = in_field(cas::check_cid(validator, root + kTexture0), kMaterial, "terrain_texture_0_asset_ref");
      !checked) {
    return checked;
  }
  return in_field(cas::check_cid(validator, root + kTexture1), kMaterial, "terrain_texture_1_asset_ref");
}

TerrainMaterialAsset read_terrain_material_asset(ByteSpan bytes, std::uint64_t root) {
  TerrainMaterialAsset material;
  for (std::uint64_t layer = 0; layer < kTerrainLayerCount; ++layer) {
    const std::uint64_t at = root + layer * kLayerStride;
    if (tavik_archive::load_u8(bytes, at) != 1) continue;
    material.layers[layer] = TerrainMaterialLayerAsset{cas::load_cid(bytes, at + 1 + kChannel0),
                                                       load_optional_cid(bytes, at + 1 + kChannel1),
                                                       load_optional_cid(bytes, at + 1 + kChannel2)};
  }
  material.terrain_texture_0_asset_ref = cas::load_cid(bytes, root + kTexture0);
  material.terrain_texture_1_asset_ref = cas::load_cid(bytes, root + kTexture1);
  return material;
}

tavik_archive::Bytes write_terrain_material_asset(const TerrainMaterialAsset& material) {
  tavik_archive::Writer writer;
  tavik_archive::Record root(writer, kTerrainMaterialAssetSize);
  for (std::size_t layer = 0; layer < kTerrainLayerCount; ++layer) {
    if (!material.layers[layer]) continue;
    const std::size_t at = layer * kLayerStride;
    root.put_u8(at, 1);
    cas::put_cid(root, at + 1 + kChannel0, material.layers[layer]->channel_0_asset_ref);
    put_optional_cid(root, at + 1 + kChannel1, material.layers[layer]->channel_1_asset_ref);
    put_optional_cid(root, at + 1 + kChannel2, material.layers[layer]->channel_2_asset_ref);
  }
  cas::put_cid(root, kTexture0, material.terrain_texture_0_asset_ref);
  cas::put_cid(root, kTexture1, material.terrain_texture_1_asset_ref);
  root.commit();
  return std::move(writer).finish();
}

StreamedTerrainMaterialAsset load_terrain_material(const TerrainMaterialAsset& material,
                                                   tavik_asset_streamer::StreamingContext& context) {
  StreamedTerrainMaterialAsset result;
  for (std::size_t layer = 0; layer < kTerrainLayerCount; ++layer) {
    if (!material.layers[layer]) continue;
    const TerrainMaterialLayerAsset& source = *material.layers[layer];
    StreamedTerrainMaterialLayer& out = result.layers[layer];
    out.channel_0 = request(source.channel_0_asset_ref, context);
    if (source.channel_1_asset_ref) out.channel_1 = request(*source.channel_1_asset_ref, context);
    if (source.channel_2_asset_ref) out.channel_2 = request(*source.channel_2_asset_ref, context);
  }
  result.terrain_texture_0 = request(material.terrain_texture_0_asset_ref, context);
  result.terrain_texture_1 = request(material.terrain_texture_1_asset_ref, context);
  return result;
}

std::expected<void, std::string> StreamedTerrainMaterialAsset::load(tavik_archive::ByteSpan payload, const Cid& cid,
                                                                    tavik_asset_streamer::StreamingContext& context) {
  const TerrainMaterialAsset material = read_terrain_material_asset(payload, payload.size() - kRootSize);
  context.loading_asset(cid, load_terrain_material(material, context));
  return {};
}

std::array<std::uint32_t, kTerrainLayerCount> layer_texture_slots(
    const std::array<TerrainLayerSlots, kTerrainLayerCount>& layers) {
  std::array<std::uint32_t, kTerrainLayerCount> slots{};
  for (std::size_t layer = 0; layer < kTerrainLayerCount; ++layer) {
    slots[layer] = layers[layer] ? layers[layer]->channel_0 : kNoTextureSlot;
  }
  return slots;
}

std::array<std::uint32_t, kTerrainLayerCount> layer_channel_slots(
    const std::array<TerrainLayerSlots, kTerrainLayerCount>& layers, std::uint32_t channel) {
  TAVIK_ASSERT(channel <= 2, "a terrain layer has channels 0 to 2, not {}", channel);
  std::array<std::uint32_t, kTerrainLayerCount> slots{};
  for (std::size_t layer = 0; layer < kTerrainLayerCount; ++layer) {
    const TerrainLayerSlots& ids = layers[layer];
    if (!ids) {
      slots[layer] = kNoTextureSlot;
    } else if (channel == 0) {
      slots[layer] = ids->channel_0;
    } else {
      slots[layer] = (channel == 1 ? ids->channel_1 : ids->channel_2).value_or(kNoTextureSlot);
    }
  }
  return slots;
}

}  // namespace tavik_terrain_streamer
