#pragma once
// What the raw peers' cut-out tests read, as the engine's cut-out test reads
// it: per material slot of a cut-out part its colour map's finest level, its
// alpha factor and cutoff, from the engine's material records and maps.

#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../benchmark_scene.hpp"
#include "../scene_geometry.hpp"
#include "material_floor.hpp"
#include "raw_vulkan.hpp"
#include "scene_materials.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"

namespace tavik_bench {

// How a peer tests a cut-out part's texels: its map (into the peer's maps)
// and its material's alpha factor and cutoff.
struct CutOut {
  std::uint32_t map = 0;
  float alpha_factor = 1.0F;
  float alpha_cutoff = 0.0F;
};

// The cut-out materials of the cut-out parts the peer may draw (every level
// of every part of `parts`), by material slot (a part's global index), as
// the engine's cut-out test reads them: the engine's material records and
// the finest level of each colour map they name, read back from the engine's
// device. The peer's map 0 is white, for a material without a map.
struct CutOutMaterials {
  std::map<std::uint32_t, CutOut> by_slot;
  std::vector<TextureLevel> levels;  // what `maps` view
  std::vector<raw_vulkan::MapLevel> maps;
  // The engine's material records, each top layer's colour map named by the
  // peer's map of it (the white one where the peer has none).
  std::vector<std::byte> records;
};

inline std::optional<raw_vulkan::MapLevel> map_level(const tavik_render_backend_api::TextureCreateDesc& desc) {
  namespace api = tavik_render_backend_api;
  using api::CompressedFormat;
  raw_vulkan::MapLevel level;
  level.width = desc.width;
  level.height = desc.height;
  if (desc.format == api::TextureFormat::R8g8b8a8Unorm || desc.format == api::TextureFormat::R8g8b8a8UnormSrgb) {
    level.format =
        desc.format == api::TextureFormat::R8g8b8a8Unorm ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R8G8B8A8_SRGB;
    return level;
  }
  const std::optional<CompressedFormat> compressed = desc.format.compressed_format();
  if (!compressed) return std::nullopt;
  level.compressed = true;
  level.block_bytes = desc.format.block_size_in_bytes();
  switch (*compressed) {
    case CompressedFormat::Bc7RgbaSrgb: level.format = VK_FORMAT_BC7_SRGB_BLOCK; return level;
    case CompressedFormat::Bc7RgbaLinear: level.format = VK_FORMAT_BC7_UNORM_BLOCK; return level;
    case CompressedFormat::Bc1RgbaSrgb: level.format = VK_FORMAT_BC1_RGBA_SRGB_BLOCK; return level;
    case CompressedFormat::Bc1RgbaLinear: level.format = VK_FORMAT_BC1_RGBA_UNORM_BLOCK; return level;
    default: return std::nullopt;
  }
}
// With `every_colour_map`, the peer also reads the colour maps of the parts
// of `parts` that are not cut out (for `records`).
inline std::expected<CutOutMaterials, std::string> cut_out_materials(
    tavik_render_backend_api::Device& device, orsane_app::SceneContent& content,
    const std::map<std::uint32_t, std::vector<NodeRasterPart>>& parts, bool every_colour_map = false) {
  const orsane_app::SceneMaterials& materials = content.materials();
  if (materials.database().material_model() != tavik_material_api::MaterialModel::WeidlichWilkie) {
    return std::unexpected("the peer tests cut-outs in the layered material model only");
  }
  // The colour maps the materials name, by their bindless index.
  std::map<std::uint32_t, std::shared_ptr<tavik_render_backend_api::Texture>> textures;
  auto& store = tavik_asset_streamer::TypedAssetStore<tavik_texture_streamer::StreamedTextureAsset>::get(
      *content.streaming().asset_database());
  for (const tavik_material_system::MaterialBatch& batch : materials.database().batches()) {
    for (const auto& material : batch.material_assets) {
      for (const auto& layer : material.layers) {
        if (!layer.base_color_texture) continue;
        if (const auto asset = store.try_get(layer.base_color_texture->key()); asset && (*asset)->texture) {
          textures[(*asset)->texture->render_handle().index()] = (*asset)->texture;
        }
      }
    }
  }
  const std::vector<std::byte> records = read_buffer(device, materials.material_data_buffer());
  CutOutMaterials out;
  static constexpr std::array<std::byte, 4> kWhite{std::byte{255}, std::byte{255}, std::byte{255}, std::byte{255}};
  out.levels.push_back({{kWhite.begin(), kWhite.end()}, 4});
  std::vector<std::pair<raw_vulkan::MapLevel, std::uint32_t>> peer_maps{
      {{1, 1, VK_FORMAT_R8G8B8A8_UNORM, 4, false, 4, {}}, 0}};
  std::map<std::uint32_t, std::uint32_t> peer_map_of;  // bindless index to the peer's map
  // The peer's map of bindless map `map`, read back the first time, for the part of `slot`.
  const auto peer_map = [&](std::uint32_t map, std::uint32_t slot) -> std::expected<std::uint32_t, std::string> {
    const auto [at, added] = peer_map_of.try_emplace(map, static_cast<std::uint32_t>(peer_maps.size()));
    if (added) {
      const auto texture = textures.find(map);
      if (texture == textures.end()) return std::unexpected(fmt::format("the map of the part {}", slot));
      const std::optional<raw_vulkan::MapLevel> level = map_level(texture->second->desc());
      TextureLevel read = read_texture_level0(device, texture->second);
      if (!level || read.bytes.empty()) {
        peer_map_of.erase(at);
        return std::unexpected(fmt::format("the map of the part {} cannot be read", slot));
      }
      peer_maps.emplace_back(*level, static_cast<std::uint32_t>(out.levels.size()));
      peer_maps.back().first.row_pitch = read.row_pitch;
      out.levels.push_back(std::move(read));
    }
    return at->second;
  };
  const auto add = [&](std::uint32_t slot) -> std::expected<void, std::string> {
    if (out.by_slot.contains(slot)) return {};
    const std::optional<CutOutMaterial> material = cut_out_material(records, slot);
    if (!material) return std::unexpected(fmt::format("no material record for the cut-out part {}", slot));
    if (material->virtual_map()) return std::unexpected(fmt::format("the cut-out part {} reads a virtual map", slot));
    CutOut cut_out{0, material->alpha_factor, material->alpha_cutoff};
    if (material->map) {
      const auto map = peer_map(*material->map, slot);
      if (!map) return std::unexpected(map.error());
      cut_out.map = *map;
    }
    out.by_slot.emplace(slot, cut_out);
    return {};
  };
  // Only the colour map of a part that is not cut out: its material need not be complete.
  const auto add_colour_map = [&](std::uint32_t slot) -> std::expected<void, std::string> {
    const std::optional<CutOutMaterial> material = cut_out_material(records, slot);
    if (!material || !material->map || material->virtual_map()) return {};
    const auto map = peer_map(*material->map, slot);
    if (!map) return std::unexpected(map.error());
    return {};
  };
  for (const auto& [node, node_parts] : parts) {
    for (const NodeRasterPart& part : node_parts) {
      if (!part.cut_out && !every_colour_map) continue;
      const auto take = [&](std::uint32_t slot) { return part.cut_out ? add(slot) : add_colour_map(slot); };
      if (auto added = take(part.draw_slot); !added) return std::unexpected(added.error());
      for (const auto& level : part.coarser_levels) {
        if (auto added = take(level[3]); !added) return std::unexpected(added.error());
      }
    }
  }
  out.records = with_peer_colour_maps(records, peer_map_of);
  for (auto& [level, read] : peer_maps) {
    level.bytes = out.levels[read].bytes;
    out.maps.push_back(level);
  }
  return out;
}

}  // namespace tavik_bench
