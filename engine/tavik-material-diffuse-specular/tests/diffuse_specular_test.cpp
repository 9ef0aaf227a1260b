// The diffuse-specular model: how a streamed material becomes its runtime
// material, how overrides change it and are exported again, and the words
// of its 32-byte record.
#include "tavik_material_diffuse_specular/runtime_material.hpp"

#include <gtest/gtest.h>

#include "tavik_material_api/toggles.hpp"

namespace tavik_material_diffuse_specular {
namespace {

namespace ms = tavik_material_system;
using ms::LayerType;

constexpr std::uint8_t code(LayerType type) { return static_cast<std::uint8_t>(type); }

// Builds an asset whose two layers have different roughness, so a test can tell which layer a
// value came from. The layer count travels in `aux_u32`, and the second layer's factors hold
// roughness first and IOR next.
StreamedMaterialAsset asset_with(std::uint32_t layer_count, LayerType layer0, float roughness0 = 0.25f,
                                 float roughness1 = 0.75f, float ior1 = 1.5f) {
  StreamedMaterialAsset asset;
  asset.name = "paint";
  asset.aux_u32 = layer_count;
  asset.layers[0].layer_type = code(layer0);
  asset.layers[0].base_color = {0.2f, 0.4f, 0.6f, 0.8f};
  asset.layers[0].layer_factors = {roughness0, 0, 0};
  asset.layers[1].layer_factors = {roughness1, ior1, 0};
  return asset;
}

// Packs with default inputs and drops the unresolved list, which suits materials without textures.
GpuMaterial packed(const RuntimeMaterial& material) {
  std::vector<TextureHandle> unresolved;
  return pack(material, {}, unresolved);
}

class DiffuseSpecularTest : public ::testing::Test {
 protected:
  // The roughness toggle outlives a test and `from_asset` reads it, so a value left behind would
  // change the roughness in the tests that follow.
  void TearDown() override { tavik_material_api::kRoughnessOverride.set(std::nullopt); }
};

TEST_F(DiffuseSpecularTest, TheSpecularLobeComesFromTheLayerTheAssetStartsWith) {
  struct Case {
    const char* what;
    std::uint32_t layers;
    LayerType layer0;
    bool conductor;
    float roughness;
    std::uint32_t word5;
  };
  // Word 5 by hand: 0.25 × 2^23 is 0x200000, shifted left by one is 0x400000, and the conductor
  // bit makes it 0x400001. A roughness of 1 lands just below 0x01000000, so it stays within 24
  // bits.
  for (const Case& c : {
           Case{"no layers", 0, LayerType::GgxSpecularReflection, true, 0.0f, 0x00000000},
           Case{"one Lambertian layer", 1, LayerType::LambertianDiffuse, false, 1.0f, 0x00FFFF58},
           Case{"reflection on top", 2, LayerType::GgxSpecularReflection, true, 0.25f, 0x00400001},
           Case{"diffuse under a coat", 2, LayerType::LambertianDiffuse, false, 0.75f, 0x00C00000},
       }) {
    StreamedMaterialAsset asset = asset_with(c.layers, c.layer0);
    // Set in each case, so the diffuse rows show that the flag is ignored on a layer that is no
    // reflection.
    asset.layers[0].is_conductor = true;
    const RuntimeMaterial m = RuntimeMaterial::from_asset(asset);
    // With zero layers the flag is not read at all, though that row's first layer is a reflection
    // marked as conductor.
    EXPECT_EQ(m.is_conductor, c.conductor && c.layers > 0) << c.what;
    EXPECT_FLOAT_EQ(m.roughness_factor, c.roughness) << c.what;
    EXPECT_EQ(packed(m)[5], c.word5) << c.what;
  }
}

TEST_F(DiffuseSpecularTest, RecordWords) {
  RuntimeMaterial m = RuntimeMaterial::from_asset(asset_with(1, LayerType::GgxSpecularReflection));
  m.base_color = {1.0f, 0.5f, 0.0f};
  m.alpha = 1.0f;
  m.roughness_factor = 0.5f;
  m.is_conductor = true;
  m.radiance_ = {1, 1, 1};
  const GpuMaterial words = packed(m);
  // A material without textures has all ones in its three references, and in the extent word 7
  // below.
  EXPECT_EQ(words[0], 0xFFFFFFFFu);
  EXPECT_EQ(words[1], 0xFFFFFFFFu);
  EXPECT_EQ(words[2], 0xFFFFFFFFu);
  // From the top byte down: alpha 255, blue 0, green 127 because 0.5 × 255 = 127.5 is cut down,
  // red 255.
  EXPECT_EQ(words[3], 0xFF007FFFu);
  // Shared-exponent form of {1, 1, 1}: each 9-bit mantissa is 256 and the exponent 16, so a
  // channel reads back as 256 / 512 × 2^(16 − 15) = 1.
  EXPECT_EQ(words[4], 0x84020100u);
  EXPECT_EQ(words[5], 0x00800001u);
  EXPECT_EQ(words[6], 0u);
  EXPECT_EQ(words[7], 0xFFFFFFFFu);

  // A channel above 1 saturates at 255 instead of wrapping to 126.
  m.base_color = {1.5f, 0.0f, 0.0f};
  EXPECT_EQ(packed(m)[3] & 0xFFu, 0xFFu);
}

TEST_F(DiffuseSpecularTest, TransmissionKeepsIorMinusOneBelowOne) {
  // The first layer makes it transmissive, while the 1.5 comes from the second layer's factors.
  const RuntimeMaterial glass = RuntimeMaterial::from_asset(asset_with(2, LayerType::GgxSpecularTransmission));
  ASSERT_TRUE(glass.transmission_ior.has_value());
  EXPECT_FLOAT_EQ(*glass.transmission_ior, 1.5f);
  EXPECT_FALSE(glass.is_conductor);
  EXPECT_FALSE(glass.is_opaque());
  struct Case {
    std::optional<float> ior;
    std::uint32_t word6;
  };
  // 2.4 packs as just under 2, not as its fraction 0.4 (which would read back as 1.4).
  for (const Case& c : {Case{1.5f, 0x80000000}, Case{2.4f, 0xFFFF0000}, Case{std::nullopt, 0}, Case{0.5f, 0}}) {
    // 1.5 keeps 0.5, which is 0x8000 in the upper half. An absent IOR packs as 1 and 0.5 would go
    // negative, so both end at 0.
    RuntimeMaterial m = glass;
    m.transmission_ior = c.ior;
    EXPECT_EQ(packed(m)[6], c.word6) << c.ior.value_or(-1);
  }
}

TEST_F(DiffuseSpecularTest, RoughnessOverrideToggleWinsOverAssetAndOverride) {
  // Must be set before `from_asset`, which reads the toggle while building the material.
  tavik_material_api::kRoughnessOverride.set(0.3f);
  StreamedMaterialAsset asset = asset_with(2, LayerType::GgxSpecularReflection);
  RuntimeMaterial m = RuntimeMaterial::from_asset(asset);
  EXPECT_FLOAT_EQ(m.roughness_factor, 0.3f);
  EXPECT_FALSE(m.metallic_roughness_texture.has_value());
  ms::MaterialOverride o;
  o.name = "paint";
  o.layer.resize(2);
  o.layer[1].roughness_factor = 0.9f;
  // `apply_override` consults the toggle again, so the 0.9 in the second layer has no effect.
  m.apply_override(o);
  EXPECT_FLOAT_EQ(m.roughness_factor, 0.3f);
}

TEST_F(DiffuseSpecularTest, OverridesApplyTheirPresentFields) {
  const StreamedMaterialAsset asset = asset_with(2, LayerType::GgxSpecularReflection);
  {
    RuntimeMaterial m = RuntimeMaterial::from_asset(asset);
    m.is_conductor = true;
    ms::MaterialOverride o;
    o.name = "paint";
    o.layer.resize(1);
    o.layer[0].layer_type = code(LayerType::GgxSpecularTransmission);
    m.apply_override(o);
    EXPECT_EQ(m.transmission_ior, 1.5f);
    EXPECT_TRUE(m.is_conductor) << "a single transmission entry leaves the conductor flag";
  }
  {
    RuntimeMaterial m = RuntimeMaterial::from_asset(asset);
    m.radiance_ = {4, 4, 4};
    ms::MaterialOverride o;
    o.name = "paint";
    o.layer_count = 2;
    m.apply_override(o);
    EXPECT_FALSE(m.is_emissive()) << "a layered override turns emission off";
  }
  {
    RuntimeMaterial m = RuntimeMaterial::from_asset(asset);
    ms::MaterialOverride o;
    o.name = "paint";
    o.neural_material = "cloth";
    // Presence is what counts: code 0 still switches the normal slot to procedural.
    o.procedural_material_type = 0;
    o.layer.resize(2);
    o.layer[0].base_color = std::array{0.1f, 0.2f, 0.3f};
    o.layer[0].is_conductor = false;
    o.layer[0].layer_type = code(LayerType::GgxSpecularTransmission);
    o.layer[1].ior = 1.33f;
    o.layer[1].roughness_factor = 0.125f;
    m.apply_override(o);
    EXPECT_EQ(m.neural_material(), "cloth");
    EXPECT_EQ(m.normal_texture.kind, NormalMapSlot::Kind::Procedural);
    EXPECT_EQ(m.base_color, (std::array{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(m.transmission_ior, 1.33f);
    EXPECT_FLOAT_EQ(m.roughness_factor, 0.125f);
  }
}

TEST_F(DiffuseSpecularTest, ExportThenApplyGivesTheSameMaterial) {
  const StreamedMaterialAsset asset = asset_with(2, LayerType::GgxSpecularReflection);
  RuntimeMaterial unchanged = RuntimeMaterial::from_asset(asset);
  // A material straight from its asset has no difference to export.
  EXPECT_FALSE(unchanged.to_override(asset).has_value());

  RuntimeMaterial edited = unchanged;
  edited.base_color = {0.9f, 0.1f, 0.1f};
  edited.roughness_factor = 0.6f;
  edited.transmission_ior = 1.7f;
  edited.is_conductor = false;
  // The export carries radiance but no layer count, so applying it does not switch the emission
  // off again.
  edited.radiance_ = {0, 2, 0};
  const auto exported = edited.to_override(asset);
  ASSERT_TRUE(exported.has_value());
  ASSERT_EQ(exported->layer.size(), 2u);
  RuntimeMaterial applied = RuntimeMaterial::from_asset(asset);
  applied.apply_override(exported);
  // Compares records because they cover the edited fields at once: colour, IOR, conductor bit,
  // roughness and radiance.
  EXPECT_EQ(packed(applied), packed(edited));
}

TEST_F(DiffuseSpecularTest, PackingAnotherModelsMaterialEndsTheProgram) {
  // Implements the interface of the base with empty answers; `pack` must refuse it by its type,
  // not by anything it returns.
  struct Other final : ms::RuntimeMaterialModel {
    std::optional<std::string> none;
    const std::optional<std::string>& neural_material() const override { return none; }
    void set_neural_material(std::optional<std::string>) override {}
    std::array<float, 3> radiance() const override { return {}; }
    void set_radiance(const std::array<float, 3>&) override {}
    bool is_emissive() const override { return false; }
    std::string_view name() const override { return "other"; }
    std::vector<ms::LabelledTexture> textures() const override { return {}; }
    std::optional<ms::MaterialOverride> to_override(const StreamedMaterialAsset&) const override { return {}; }
    void apply_override(const std::optional<ms::MaterialOverride>&) override {}
    bool is_opaque() const override { return true; }
    std::uint8_t flags() const override { return 0; }
    ms::MaterialModel model() const override { return ms::MaterialModel::WeidlichWilkie; }
    std::uint32_t draw_inspector(const StreamedMaterialAsset&, const ms::InspectorTextures&) override { return 0; }
  };
  std::vector<TextureHandle> unresolved;
  // The panic ends the process, so the call runs in a child process whose error output is matched
  // against the text.
  EXPECT_DEATH(pack(Other{}, {}, unresolved), "another model");
}

}  // namespace
}  // namespace tavik_material_diffuse_specular
