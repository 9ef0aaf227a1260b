#pragma once
// Material lists: the materials of one model, in order, each with four layers
// and up to nine textures. The model streamer requests a list; its loader
// requests every texture the list names as a `StreamedTextureAsset` in the
// same load group, so the list becomes visible only with its textures. The
// material database reads the runtime values.
//
// This header holds the archived records (`MaterialAssetList` of 680-byte
// `MaterialAsset`s of four 134-byte `MaterialLayerAsset`s), their check, their
// reader into owned values, their writer (cook and tests) and the loader.
// Loads run on IO threads and fail by the streamer's failed-load policy.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_material_api/diffusion_profile.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"

namespace tavik_material_streamer {

using tavik_content_addressable_storage::Cid;
using tavik_material_api::ConductorType;
using tavik_material_api::DiffusionProfileType;

inline constexpr std::size_t kMaterialAssetListSize = 16;
inline constexpr std::size_t kMaterialAssetSize = 680;
inline constexpr std::size_t kMaterialLayerAssetSize = 134;
inline constexpr std::size_t kLayerCount = 4;
inline constexpr std::uint8_t kLayerTypeCount = 4;

// Owned forms of the archived records; texture references are content ids.
struct MaterialLayerAsset {
  std::array<float, 4> base_color{};
  bool is_conductor = false;
  ConductorType conductor_type{};
  std::array<float, 3> layer_factors{};
  std::optional<Cid> base_color_asset_ref;
  std::optional<Cid> metallic_roughness_asset_ref;
  std::optional<Cid> layered_metallic_roughness_asset_ref;
  std::uint8_t layer_type = 0;
  DiffusionProfileType diffusion_profile_type{};
  bool operator==(const MaterialLayerAsset&) const = default;
};

struct MaterialAsset {
  std::string name;
  std::array<float, 3> radiance{};
  std::optional<Cid> normal_asset_ref;
  std::optional<Cid> occlusion_asset_ref;
  float aux_f32 = 0;
  std::optional<Cid> radiance_asset_ref;
  std::optional<float> alpha_cutoff_threshold;
  std::uint32_t aux_u32 = 0;
  std::array<MaterialLayerAsset, kLayerCount> layers{};
  std::uint8_t aux_u8 = 0;
  bool operator==(const MaterialAsset&) const = default;
};

struct MaterialAssetList {
  std::vector<MaterialAsset> material_assets;
  bool operator==(const MaterialAssetList&) const = default;
};

tavik_archive::Check check_material_asset_list(tavik_archive::Validator& validator, std::uint64_t root);
// Reads a checked list; an optional reference whose tag is not 1 reads as absent.
MaterialAssetList read_material_asset_list(tavik_archive::ByteSpan bytes, std::uint64_t root);
tavik_archive::Bytes write_material_asset_list(const MaterialAssetList& list);

using TextureHandle = tavik_asset_streamer::AssetHandle<tavik_texture_streamer::StreamedTextureAsset>;

struct StreamedMaterialLayer {
  std::array<float, 4> base_color{};
  bool is_conductor = false;
  ConductorType conductor_type{};
  std::array<float, 3> layer_factors{};
  std::uint8_t layer_type = 0;
  DiffusionProfileType diffusion_profile_type{};
  std::optional<TextureHandle> base_color_texture;
  std::optional<TextureHandle> metallic_roughness_texture;
  std::optional<TextureHandle> layered_metallic_roughness_texture;
};

struct StreamedMaterialAsset {
  static constexpr std::string_view kTypePath = "tavik_material_streamer::StreamedMaterialAsset";

  std::string name;
  std::array<float, 3> radiance{};
  std::array<StreamedMaterialLayer, kLayerCount> layers;
  std::optional<TextureHandle> normal_texture;
  std::optional<TextureHandle> occlusion_texture;
  std::optional<TextureHandle> radiance_texture;
  std::optional<float> alpha_cutoff_threshold;
  float aux_f32 = 0;
  std::uint32_t aux_u32 = 0;
  std::uint8_t aux_u8 = 0;
};

struct StreamedMaterialListAsset {
  static constexpr std::string_view kTypePath = "tavik_material_streamer::StreamedMaterialListAsset";
  static constexpr std::size_t kRootSize = kMaterialAssetListSize;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root) {
    return check_material_asset_list(validator, root);
  }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload, const Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  std::vector<StreamedMaterialAsset> materials;
};

// Requests every texture of `list` through `context` (layers in order, each
// base colour, metallic-roughness, layered metallic-roughness; then normal,
// occlusion, radiance) and builds the runtime list.
StreamedMaterialListAsset load_material_list(const MaterialAssetList& list,
                                             tavik_asset_streamer::StreamingContext& context);

}  // namespace tavik_material_streamer
