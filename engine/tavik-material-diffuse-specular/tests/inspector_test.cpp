// The diffuse-specular inspector on a headless interface: an emitter shows
// nothing, the transmission buttons add and remove the IOR, and a
// transmissive material is never a conductor.
#include <gtest/gtest.h>

#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"

namespace tavik_material_diffuse_specular {
namespace {

using tavik_interface::testing::HeadlessUi;

class DiffuseSpecularInspectorTest : public ::testing::Test {
 protected:
  std::string draw() {
    return ui.window([&] { mask = material.draw_inspector(asset); });
  }
  // Presses `label` and draws until it acted, at most three frames.
  void press(const char* label) {
    HeadlessUi::activate(HeadlessUi::item_id("test window", label));
    for (int i = 0; i < 3; ++i) {
      draw();
      if (mask != 0) return;
    }
  }

  HeadlessUi ui;
  StreamedMaterialAsset asset;
  RuntimeMaterial material;
  std::uint32_t mask = 0;
};

TEST_F(DiffuseSpecularInspectorTest, AnEmitterShowsNothingAndReportsNoChange) {
  material.radiance_ = {0.0f, 0.5f, 0.0f};
  const std::string text = draw();
  EXPECT_EQ(text.find("Roughness Factor"), std::string::npos) << text;
  EXPECT_EQ(mask, 0u);
}

TEST_F(DiffuseSpecularInspectorTest, TransmissionIsAddedAtOnePointFiveAndRemovedAgain) {
  material.is_conductor = true;
  std::string text = draw();
  EXPECT_NE(text.find("Make transparent"), std::string::npos) << text;
  EXPECT_NE(text.find("Metallic factor"), std::string::npos) << text;
  press("Make transparent");
  EXPECT_EQ(mask, 1u);
  EXPECT_EQ(material.transmission_ior, 1.5f);
  EXPECT_FALSE(material.is_conductor) << "a transmissive material is a dielectric";
  text = draw();
  EXPECT_NE(text.find("Make opaque"), std::string::npos) << text;
  EXPECT_NE(text.find("Transmission IOR"), std::string::npos) << text;
  press("Make opaque");
  EXPECT_EQ(mask, 1u);
  EXPECT_FALSE(material.transmission_ior.has_value());
}

}  // namespace
}  // namespace tavik_material_diffuse_specular
