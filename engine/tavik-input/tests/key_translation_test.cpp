/*
 * Checks the two routes by which a key reaches an engine key code: an SDL scancode through its W3C
 * name, and a Windows virtual key with its message's lparam. Both routes must agree on the code,
 * with 0 standing for no key. The last test checks how codes map to slots of the key array.
 */
#include <gtest/gtest.h>

#include "tavik_input/key_translation.hpp"

namespace tavik_input {
namespace {

// One row tests two steps separately: scancode to name, then name to code. A row with code 0 thus
// still requires the right name.
struct PhysicalCase {
  SDL_Scancode scancode;
  std::string_view w3c;
  InputKeyCode code;
};

// Through the whole cross-platform path: SDL scancode, W3C name, engine code.
TEST(KeyTranslationTest, SdlScancodesReachTheEngineCodesThroughTheirW3cNames) {
  const PhysicalCase cases[] = {
      {SDL_SCANCODE_A, "KeyA", 'a'},
      {SDL_SCANCODE_Z, "KeyZ", 'z'},
      {SDL_SCANCODE_0, "Digit0", '0'},
      {SDL_SCANCODE_9, "Digit9", '9'},
      {SDL_SCANCODE_RETURN, "Enter", 10},
      {SDL_SCANCODE_ESCAPE, "Escape", 27},
      {SDL_SCANCODE_DELETE, "Delete", 127},
      {SDL_SCANCODE_GRAVE, "Backquote", 96},
      {SDL_SCANCODE_EQUALS, "Equal", 61},
      {SDL_SCANCODE_F1, "F1", 0x4000003A},
      {SDL_SCANCODE_F12, "F12", 0x40000045},
      {SDL_SCANCODE_F13, "F13", 0},
      {SDL_SCANCODE_KP_0, "Numpad0", 0x40000062},
      {SDL_SCANCODE_KP_1, "Numpad1", 0x40000059},
      {SDL_SCANCODE_KP_9, "Numpad9", 0x40000061},
      {SDL_SCANCODE_KP_ENTER, "NumpadEnter", 0x40000058},
      {SDL_SCANCODE_KP_PLUS, "NumpadAdd", kKeypadPlus},
      {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal", kKeypadDecimal},
      {SDL_SCANCODE_RSHIFT, "ShiftRight", 0x400000E5},
      {SDL_SCANCODE_LALT, "AltLeft", 0x400000E2},
      {SDL_SCANCODE_UP, "ArrowUp", 0x40000052},
      {SDL_SCANCODE_PAGEDOWN, "PageDown", 0x4000004E},
      {SDL_SCANCODE_VOLUMEUP, "AudioVolumeUp", 123},
      // Not in the cross-platform table: no key.
      {SDL_SCANCODE_APOSTROPHE, "Quote", 0},
      {SDL_SCANCODE_CAPSLOCK, "CapsLock", 0},
      {SDL_SCANCODE_LGUI, "MetaLeft", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w3c_code_for_scancode(c.scancode), c.w3c) << c.w3c;
    EXPECT_EQ(translate_key_code(c.w3c), c.code) << c.w3c;
  }
  // Near misses of valid names must give 0: a number out of range, a leading zero, a missing
  // letter, a lower-case letter and a surplus digit. "Numpad10" must not pass as "Numpad1" by its
  // prefix.
  EXPECT_EQ(translate_key_code("F0"), 0U);
  EXPECT_EQ(translate_key_code("F01"), 0U);
  EXPECT_EQ(translate_key_code("Key"), 0U);
  EXPECT_EQ(translate_key_code("Keya"), 0U);
  EXPECT_EQ(translate_key_code("Numpad10"), 0U);
}

TEST(KeyTranslationTest, VirtualKeysFollowTheNativeTable) {
  // Bit 24 of a key message's lparam marks an extended key. It tells right Ctrl and Alt from the
  // left ones, and keypad Enter from the main one.
  constexpr std::int64_t kExtended = 1LL << 24;
  // Bits 16 to 23 hold the scan code. The two Shift keys are told apart by it, 0x36 for right and
  // 0x2A for left, not by the extended bit.
  constexpr std::int64_t kRightShiftScan = 0x36LL << 16;
  // Keypad digits are not one run: 1 to 9 map to 0x40000059 up to 0x40000061 and 0 follows at
  // 0x40000062, so virtual key 0x60 lands after 0x69.
  const struct {
    std::uint32_t vk;
    std::int64_t lparam;
    InputKeyCode code;
  } cases[] = {
      {'A', 0, 'a'},
      {'Z', 0, 'z'},
      {'5', 0, '5'},
      {0x1B, 0, 27},
      {0x08, 0, 8},
      {0x0D, 0, 10},
      {0x0D, kExtended, 0x40000058},
      {0x10, 0x2ALL << 16, 0x400000E1},
      {0x10, kRightShiftScan, 0x400000E5},
      {0x11, 0, 0x400000E0},
      {0x11, kExtended, 0x400000E4},
      {0x12, 0, 0x400000E2},
      {0x12, kExtended, 0x400000E6},
      {0x73, 0, 0x4000003D},  // F4
      {0x60, 0, 0x40000062},
      {0x61, 0, 0x40000059},
      {0x69, 0, 0x40000061},
      {0xDE, 0, 39},
      {0xC0, 0, 96},
      {0x2E, 0, 127},
      {0x5D, 0, 0},  // VK_APPS has no entry
  };
  for (const auto& c : cases) EXPECT_EQ(translate_virtual_key(c.vk, c.lparam), c.code) << std::hex << c.vk;
}

TEST(KeyTranslationTest, KeypadPlusAndDecimalAreTheSameKeyOnBothPaths) {
  EXPECT_EQ(translate_key_code("NumpadAdd"), translate_virtual_key(0x6B, 0));
  EXPECT_EQ(translate_key_code("NumpadDecimal"), translate_virtual_key(0x6E, 0));
  // Equality of the two routes would also hold if both gave 0, so the shared code is pinned to its
  // constant as well.
  EXPECT_EQ(translate_virtual_key(0x6B, 0), kKeypadPlus);
  EXPECT_EQ(translate_virtual_key(0x6E, 0), kKeypadDecimal);
}

// Small codes are their own index, while codes from 0x40000000 start at slot 512. The highest one
// tried, 0x400000E7, gives 512 + 231 = 743, which must stay below kKeyCount.
TEST(KeyTranslationTest, EveryCodeIndexesInsideItsHalf) {
  EXPECT_EQ(key_index('a'), 97U);
  EXPECT_EQ(key_index(0x40000000), 512U);
  EXPECT_EQ(key_index(0x400000E7), 512U + 0xE7);
  EXPECT_LT(key_index(0x400000E7), kKeyCount);
}

}  // namespace
}  // namespace tavik_input
