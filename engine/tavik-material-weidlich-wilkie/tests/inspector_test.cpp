// The layered material's inspector on a headless interface: coating layers
// lose a conductor flag and cannot become diffuse or skin, a skin base layer
// is no conductor, the custom grayscale appears only for assets that offer
// it, and the normal map's kind is named.
#include <gtest/gtest.h>

#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"

namespace tavik_material_weidlich_wilkie {
namespace {

using tavik_interface::testing::HeadlessUi;

constexpr const char* kWindow = "test window";

class WeidlichWilkieInspectorTest : public ::testing::Test {
 protected:
  WeidlichWilkieInspectorTest() {
    material.num_layers = 2;
    material.layers[0].layer_type = LayerType::Skin;
    material.layers[0].is_conductor = true;
    material.layers[1].layer_type = LayerType::GgxSpecularReflection;
    material.layers[1].is_conductor = true;
  }
  std::string draw() {
    return ui.window([&] { mask = material.draw_inspector(asset); });
  }

  HeadlessUi ui;
  StreamedMaterialAsset asset;
  RuntimeMaterial material;
  std::uint32_t mask = 0;
};

TEST_F(WeidlichWilkieInspectorTest, CoatingAndSkinLayersAreNoConductors) {
  const std::string text = draw();
  EXPECT_FALSE(material.layers[1].is_conductor);
  EXPECT_FALSE(material.layers[0].is_conductor) << "a skin base layer";
  EXPECT_NE(text.find("Layer 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Layer 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Layer 2"), std::string::npos) << "only the material's layers";
  EXPECT_NE(text.find("None"), std::string::npos) << "no normal map";
  EXPECT_EQ(text.find("Custom Grayscale Value"), std::string::npos);
}

// Opens layer 1's section and chooses `entry` (at `position`) in its "Layer type" drop-down.
LayerType coating_type_after_choosing(const char* entry, int position) {
  HeadlessUi ui;
  StreamedMaterialAsset asset;
  RuntimeMaterial material;
  material.num_layers = 2;
  material.layers[1].layer_type = LayerType::GgxSpecularReflection;
  std::string text;
  const auto draw = [&] { text = ui.window([&] { (void)material.draw_inspector(asset); }); };
  // Opened as a click on its header would (a header does not take keyboard activation here).
  draw();
  ImGui::FindWindowByName(kWindow)->StateStorage.SetInt(HeadlessUi::item_id(kWindow, "Layer 1", 1), 1);
  draw();
  EXPECT_NE(text.find("Thickness"), std::string::npos) << "the coating layer's section is open: " << text;
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Layer type", 1));
  draw();
  draw();
  HeadlessUi::activate(HeadlessUi::item_id("##Combo_00", entry, position));
  draw();
  draw();
  return material.layers[1].layer_type;
}

TEST(WeidlichWilkieCoatingLayer, CannotBecomeDiffuseOrSkin) {
  struct Case {
    const char* entry;
    int position;
    LayerType result;
  };
  for (const Case& c : {Case{"Lambertian reflection", 0, LayerType::GgxSpecularReflection},
                        Case{"Skin", 3, LayerType::GgxSpecularReflection},
                        Case{"GGX transmission", 2, LayerType::GgxSpecularTransmission}}) {
    EXPECT_EQ(coating_type_after_choosing(c.entry, c.position), c.result) << c.entry;
  }
}

TEST_F(WeidlichWilkieInspectorTest, TheCustomGrayscaleAndTheNormalMapKind) {
  asset.aux_u8 = 0x08;
  material.normal_texture.kind = NormalMapSlot::Kind::Procedural;
  const std::string text = draw();
  EXPECT_NE(text.find("Custom Grayscale Value"), std::string::npos) << text;
  EXPECT_NE(text.find("<Generated procedurally>"), std::string::npos) << text;
}

TEST(WeidlichWilkieLayerInspector, ALayerPastTheFourthEndsTheProgram) {
  RuntimeMaterial material;
  EXPECT_DEATH((void)material.draw_layer_inspector(4, 0), "index out of bounds: layer 4 of 4");
}

}  // namespace
}  // namespace tavik_material_weidlich_wilkie
