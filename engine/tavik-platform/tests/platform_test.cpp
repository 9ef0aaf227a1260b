/*
 * Checks that the toggle changes the device class at once, and that the class numbers and profile
 * messages stay fixed. The toggle is shared by the process, so the first test sets it back to
 * false.
 */
#include "tavik_platform/platform.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tavik_feature_toggles/set_from_text.hpp"

namespace {

using tavik_platform::DeviceClass;

TEST(PlatformTest, DesktopUnlessTheToggleForcesHandheld) {
  const auto registered = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      "e0103db32385b033", [](tavik_feature_toggles::DynFeatureToggle* toggle) {
        // An unregistered identifier gives "missing", which fails the comparison below instead of
        // dereferencing null.
        return toggle == nullptr ? tavik_feature_toggles::Json("missing")
                                 : tavik_feature_toggles::Json{std::string(toggle->type_name()), toggle->retail_json()};
      });
  EXPECT_EQ(registered, tavik_feature_toggles::Json::parse(R"(["bool", false])"));
  EXPECT_EQ(tavik_platform::device_class(), DeviceClass::Desktop);

  // Set as "dev.yaml" or the inspection server would: by identifier.
  ASSERT_TRUE(tavik_feature_toggles::set_toggle_from_text("e0103db32385b033", "true"));
  EXPECT_EQ(tavik_platform::device_class(), DeviceClass::Handheld);
  // Set through the typed toggle this time, which shows that it and the identifier reach the same
  // value.
  tavik_platform::kForceHandheld.set(false);
  EXPECT_EQ(tavik_platform::device_class(), DeviceClass::Desktop);
}

TEST(PlatformTest, ClassNumbersAndProfileMessages) {
  struct Case {
    DeviceClass device_class;
    int number;
    const char* message;
  };
  const Case cases[] = {
      {DeviceClass::Desktop, 0, "Applying Desktop profile"},
      {DeviceClass::Phone, 1, "Applying phone profile"},
      {DeviceClass::Handheld, 2, "Applying Handheld profile"},
  };
  for (const Case& c : cases) {
    // The numbers are pinned so that reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(c.device_class), c.number);
    EXPECT_EQ(tavik_platform::profile_message(c.device_class), c.message);
  }
}

}  // namespace
