// The layered model: creation from a streamed material, the words of its
// 68-byte record on the values it is specified with, the bounds on layer
// counts from outside data, and the override export and application.
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"

#include <gtest/gtest.h>

#include "tavik_material_api/toggles.hpp"

namespace tavik_material_weidlich_wilkie {
namespace {

namespace ms = tavik_material_system;

// A single Lambertian layer without textures. The unused layers get plausible factors as well,
// since pack encodes them too.
StreamedMaterialAsset one_layer(float roughness = 0.8f, float ior = 1.5f) {
  StreamedMaterialAsset asset;
  asset.name = "plaster";
  asset.aux_u32 = 1;
  asset.layers[0].layer_type = 0;
  asset.layers[0].base_color = {0.5f, 0.25f, 1.0f, 1.0f};
  asset.layers[0].layer_factors = {roughness, ior, 0.0f};
  for (std::size_t i = 1; i < 4; ++i) asset.layers[i].layer_factors = {0.5f, 1.5f, 0.0f};
  return asset;
}

// Packs with empty inputs and discards the unresolved list, which suits the materials here because
// they carry no textures.
GpuMaterial packed(const RuntimeMaterial& m) {
  std::vector<TextureHandle> unresolved;
  return pack(m, {}, unresolved);
}

TEST(WeidlichWilkie, OneLambertianLayerPacksItsThreeLayerWords) {
  const GpuMaterial w = packed(RuntimeMaterial::from_asset(one_layer()));
  // Thickness 0 leaves the top byte clear; red 0.5 is 0x80, green 0.25 is 0x40 and blue 1 is 0xFF.
  EXPECT_EQ(w[5], 0x00FF4080u);
  // Index 1.5 becomes 76 in the low nine bits, the outside index 1.0 becomes 51 in the next nine,
  // and alpha is 255 from bit 18.
  EXPECT_EQ(w[6], 0x03FC664Cu);
  // Roughness 0.8 is 0x666666 in 23 bits, shifted up by one past the clear conductor flag.
  EXPECT_EQ(w[7], 0x00CCCCCCu);
  EXPECT_EQ(w[1], 1u << 24) << "one layer, no normal map";
  EXPECT_EQ(w[3] & 0xFF, 0xCCu) << "an absent alpha cutoff reads as 0.8";
  EXPECT_EQ(w[4], 0xFFFFFFFFu);
}

TEST(WeidlichWilkie, WordsOfTheEdgeCases) {
  struct Case {
    const char* what;
    void (*edit)(RuntimeMaterial&);
    std::uint32_t word;
    std::uint32_t mask;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"emitter packs no layers", [](RuntimeMaterial& m) { m.set_radiance({1, 0, 0}); }, 1, 0x7F000000, 0},
      {"two layers and radiance pack no layers",
       [](RuntimeMaterial& m) {
         // Writes radiance_ directly because set_radiance would zero num_layers, and the case must
         // show that pack itself hides the two layers.
         m.num_layers = 2;
         m.radiance_ = {0, 0, 1};
       },
       1, 0x7F000000, 0},
      {"blue alien skin",
       [](RuntimeMaterial& m) {
         m.layers[0].layer_type = LayerType::Skin;
         m.layers[0].diffusion_profile_type = DiffusionProfileType::BlueAlienSkin;
         // Set along with the profile to show that a skin base packs the profile and not the
         // conductor type.
         m.layers[0].conductor_type = ConductorType::Zn;
       },
       6, 0xFC000000, 1u << 26},
      {"transmission takes layer 1's IOR",
       [](RuntimeMaterial& m) {
         m.num_layers = 2;
         m.layers[0].layer_type = LayerType::GgxSpecularTransmission;
         // 1.33 / 10 * 511 is 67.96, cut to 67. Both sides read layer 1, so both fields hold 67.
         m.layers[1].refract_ior = 1.33f;
       },
       6, 0x3FFFF, 67u | 67u << 9},
      {"the far side loses a step",
       [](RuntimeMaterial& m) {
         m.num_layers = 2;
         // 1.235 is first cut to 63, and converting that back and quantizing again lands just
         // below 63, giving 62.
         m.layers[1].refract_ior = 1.235f;
       },
       6, 0x3FE00, 62u << 9},
      {"a cutoff of 1 stays a full byte", [](RuntimeMaterial& m) { m.alpha_cutoff_threshold = 1.0f; }, 3, 0xFF, 255},
      {"grayscale half", [](RuntimeMaterial& m) { m.custom_grayscale_value = 0.5f; }, 2, 0xFFFFFFFF, 127},
      {"grayscale clamps", [](RuntimeMaterial& m) { m.custom_grayscale_value = 1.7f; }, 2, 0xFFFFFFFF, 255},
      {"blended alpha",
       [](RuntimeMaterial& m) {
         m.flags_ = 0x04;
         m.layers[0].alpha = 0.5f;
       },
       6, 0x03FC0000, 127u << 18},
      {"thickness", [](RuntimeMaterial& m) { m.layers[0].thickness = 15.0f; }, 5, 0x7F000000, 127u << 24},
      {"layer types and flags",
       [](RuntimeMaterial& m) {
         // Types 1 and 3 land at bits 11 and 17, the slots of layers 1 and 3, while the zero types
         // of layers 0 and 2 add nothing.
         m.layers[1].layer_type = LayerType::GgxSpecularReflection;
         m.layers[3].layer_type = LayerType::Skin;
         m.flags_ = 0x2D;
       },
       3, 0x0FFFFF00, 1u << 11 | 3u << 17 | 0x2Du << 20},
  };
  for (const Case& c : cases) {
    // A fresh material per case, so no edit leaks into the next; the mask limits the check to the
    // field under test.
    RuntimeMaterial m = RuntimeMaterial::from_asset(one_layer());
    c.edit(m);
    EXPECT_EQ(packed(m)[c.word] & c.mask, c.expected) << c.what;
  }
  RuntimeMaterial glass = RuntimeMaterial::from_asset(one_layer());
  glass.layers[0].layer_type = LayerType::GgxSpecularTransmission;
  EXPECT_FALSE(glass.is_opaque());
}

TEST(WeidlichWilkie, LayerCountsFromOutsideDataStopAtFour) {
  StreamedMaterialAsset asset = one_layer();
  asset.aux_u32 = 9;
  RuntimeMaterial m = RuntimeMaterial::from_asset(asset);
  EXPECT_EQ(m.num_layers, 4u);
  EXPECT_EQ((packed(m)[1] >> 24) & 0x7F, 4u);

  ms::MaterialOverride o;
  o.name = "plaster";
  o.layer_count = 1000;
  // Two entries more than there are layers, so entry 5 must be passed over without touching memory
  // past the layers.
  o.layer.resize(6);
  o.layer[5].thickness = 3.0f;
  o.layer[3].thickness = 2.0f;
  m.apply_override(o);
  EXPECT_EQ(m.num_layers, 4u);
  EXPECT_FLOAT_EQ(m.layers[3].thickness, 2.0f) << "entries up to the fourth apply, later ones are ignored";
  // Two slots for each of four layers plus normal and occlusion, counted although all are empty.
  EXPECT_EQ(m.textures().size(), 10u);
}

TEST(WeidlichWilkie, CreationKeepsOnlyTheBaseLayerAConductor) {
  StreamedMaterialAsset asset = one_layer();
  for (auto& layer : asset.layers) layer.is_conductor = true;
  RuntimeMaterial m = RuntimeMaterial::from_asset(asset);
  EXPECT_TRUE(m.layers[0].is_conductor);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(m.layers[i].is_conductor) << i;
  // Streamed type 3 is read as Skin.
  asset.layers[0].layer_type = 3;
  EXPECT_FALSE(RuntimeMaterial::from_asset(asset).layers[0].is_conductor) << "skin is never a conductor";

  tavik_material_api::kRoughnessOverride.set(0.3f);
  const RuntimeMaterial rough = RuntimeMaterial::from_asset(one_layer());
  // The toggle is global, so it must be cleared or later tests would also build materials with
  // roughness 0.3.
  tavik_material_api::kRoughnessOverride.set(std::nullopt);
  // Layer 2 was streamed with 0.5 and lies past the layer count, yet the override reaches it.
  EXPECT_FLOAT_EQ(rough.layers[2].roughness_factor, 0.3f);
}

TEST(WeidlichWilkie, ProceduralWaterOverrideSwapsTheAlphaFlags) {
  RuntimeMaterial m = RuntimeMaterial::from_asset(one_layer());
  m.flags_ = 0x2D;
  ms::MaterialOverride o;
  o.name = "plaster";
  // Zero is a real value here; apply_override only asks whether the field is present.
  o.procedural_material_type = 0;
  m.apply_override(o);
  EXPECT_EQ(m.flags(), 0x28);
  EXPECT_EQ(m.normal_texture.kind, NormalMapSlot::Kind::Procedural);
  std::vector<TextureHandle> unresolved;
  // The mask leaves out the layer count in bits 24 to 30; 0x2A is the procedural reference 42.
  EXPECT_EQ(pack(m, {.textures = nullptr, .procedural_normals = 42}, unresolved)[1] & 0x80FFFFFF, 0x8000002Au);
}

TEST(WeidlichWilkie, ExportThenApplyGivesTheSameRecord) {
  const StreamedMaterialAsset asset = one_layer();
  const RuntimeMaterial unchanged = RuntimeMaterial::from_asset(asset);
  EXPECT_FALSE(unchanged.to_override(asset).has_value());

  RuntimeMaterial edited = unchanged;
  edited.num_layers = 2;
  edited.layers[1].base_color = {0.1f, 0.9f, 0.3f};
  edited.layers[1].thickness = 4.0f;
  edited.layers[0].roughness_factor = 0.2f;
  // Layer 0 is edited as well, so both exported entries carry changes.
  edited.layers[0].conductor_type = ConductorType::Cu;
  edited.custom_grayscale_value = 0.25f;
  const auto exported = edited.to_override(asset);
  ASSERT_TRUE(exported.has_value());
  ASSERT_EQ(exported->layer.size(), 2u) << "layers 0 to the highest that differs";
  EXPECT_EQ(exported->layer[0].conductor_type, ConductorType::Cu);
  RuntimeMaterial applied = RuntimeMaterial::from_asset(asset);
  applied.apply_override(exported);
  // Compares packed words, so the round trip is judged by what the GPU record would contain.
  EXPECT_EQ(packed(applied), packed(edited));
}

}  // namespace
}  // namespace tavik_material_weidlich_wilkie
