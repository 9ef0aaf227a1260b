#include "tavik_platform/platform.hpp"

#include <gtest/gtest.h>

namespace {

using tavik_platform::DeviceClass;

TEST(PlatformTest, DesktopUnlessHandheldIsForced) {
  ASSERT_FALSE(tavik_platform::force_handheld()) << "the retail value is off";
  EXPECT_EQ(tavik_platform::device_class(), DeviceClass::Desktop);

  tavik_platform::set_force_handheld(true);
  EXPECT_EQ(tavik_platform::device_class(), DeviceClass::Handheld);
  tavik_platform::set_force_handheld(false);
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
    EXPECT_EQ(static_cast<int>(c.device_class), c.number);
    EXPECT_EQ(tavik_platform::profile_message(c.device_class), c.message);
  }
}

}  // namespace
