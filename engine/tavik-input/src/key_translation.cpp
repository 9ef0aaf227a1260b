/*
 * Translates keys from two sources into the engine's key codes. An SDL scancode goes through
 * `w3c_code_for_scancode` to a name and from there through `translate_key_code` to a code, while a
 * Win32 virtual key is translated in one step by `translate_virtual_key`. Keys known to both paths
 * must get the same number in both, so a change to a code on one side needs the same change on the
 * other. The functions keep no state, and an unknown key ends as `kNoKey`.
 */
#include "tavik_input/key_translation.hpp"

#include <array>
#include <utility>

namespace tavik_input {

namespace {

// One fixed pair of name and code; keys whose codes follow from a letter or number in the name are
// computed in `translate_key_code` instead.
struct NamedKey {
  std::string_view name;
  InputKeyCode code;
};

// Keypad plus and decimal carry the same HID-based codes as on the native path,
// so a binding made in one window kind holds in the other.
constexpr NamedKey kNamedKeys[] = {
    {"Backquote", 96},
    {"Backslash", 92},
    {"BracketLeft", 91},
    {"BracketRight", 93},
    {"Comma", 44},
    {"Equal", 61},
    {"Minus", 45},
    {"Period", 46},
    {"Semicolon", 59},
    {"Slash", 47},
    {"Backspace", 8},
    {"Tab", 9},
    {"Enter", 10},
    {"Space", 32},
    {"Escape", 27},
    {"Delete", 127},
    {"AltLeft", 0x400000E2},
    {"AltRight", 0x400000E6},
    {"ControlLeft", 0x400000E0},
    {"ControlRight", 0x400000E4},
    {"ShiftLeft", 0x400000E1},
    {"ShiftRight", 0x400000E5},
    {"End", 0x4000004D},
    {"Home", 0x4000004A},
    {"Insert", 0x40000049},
    {"PageDown", 0x4000004E},
    {"PageUp", 0x4000004B},
    {"ArrowDown", 0x40000051},
    {"ArrowLeft", 0x40000050},
    {"ArrowRight", 0x4000004F},
    {"ArrowUp", 0x40000052},
    {"Numpad0", 0x40000062},
    {"NumpadAdd", kKeypadPlus},
    {"NumpadComma", kKeypadDecimal},
    {"NumpadDecimal", kKeypadDecimal},
    {"NumpadDivide", 0x40000054},
    {"NumpadEnter", 0x40000058},
    {"NumpadMultiply", 0x40000055},
    {"NumpadSubtract", 0x40000056},
    {"Pause", 0x40000048},
    {"AudioVolumeDown", 124},
    {"AudioVolumeUp", 123},
};

// Accepts `prefix` followed by one or two decimal digits and nothing else: "F12" with prefix "F"
// builds 1, then 1 * 10 + 2 = 12. `number` is meaningful only when the result is true, since a
// failure can leave it untouched or partly built.
bool parse_suffix_number(std::string_view text, std::string_view prefix, int& number) {
  if (!text.starts_with(prefix) || text.size() <= prefix.size() || text.size() > prefix.size() + 2) return false;
  number = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// Tries the table first, then the families with a computed code. The match is exact and
// case-sensitive. Some names that `w3c_code_for_scancode` returns, such as "CapsLock" or "F13",
// have no code here and give `kNoKey`, which `InputCollector::apply_key` ignores.
InputKeyCode translate_key_code(std::string_view name) {
  for (const auto& key : kNamedKeys) {
    if (key.name == name) return key.code;
  }
  int number = 0;
  // The length of 6 leaves room for a single digit. "Digit7" gives '0' + 7 = 55, the character
  // '7'.
  if (name.size() == 6 && parse_suffix_number(name, "Digit", number) && number <= 9) {
    return static_cast<InputKeyCode>('0' + number);
  }
  // Letters are numbered by their lower-case character, whatever the state of Shift: "KeyW" gives
  // 119, 'w'.
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return static_cast<InputKeyCode>(name[3] - 'A' + 'a');
  }
  // The HID usages of the keypad digits run from 1 to 9 with 0 after them, so "Numpad0" sits in
  // the table and the rest are counted from 1: "Numpad3" gives 0x40000059 + 2 = 0x4000005B.
  if (name.size() == 7 && parse_suffix_number(name, "Numpad", number) && number >= 1 && number <= 9) {
    return 0x40000059 + static_cast<InputKeyCode>(number - 1);
  }
  // "F5" gives 0x4000003A + 4 = 0x4000003E. The check of `name[1]` refuses a leading zero as in
  // "F01"; it can read that character because the parse has already found at least one digit.
  if (parse_suffix_number(name, "F", number) && number >= 1 && number <= 12 && name[1] != '0') {
    return 0x4000003A + static_cast<InputKeyCode>(number - 1);
  }
  return kNoKey;
}

// Works by the key's position, not by the character the user's layout puts on it. The returned
// views point to string literals, so they stay valid for the whole run.
std::string_view w3c_code_for_scancode(SDL_Scancode scancode) {
  static constexpr std::string_view kLetters[] = {
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
      "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  // Zero comes last here and in `kKeypadDigits`, because SDL's scancodes run 1 to 9 and then 0.
  // The order of the entries must match the scancodes, since the arrays are indexed by the
  // distance from the first one.
  static constexpr std::string_view kDigits[] = {"Digit1", "Digit2", "Digit3", "Digit4", "Digit5",
                                                 "Digit6", "Digit7", "Digit8", "Digit9", "Digit0"};
  static constexpr std::string_view kFunctionKeys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                       "F7", "F8", "F9", "F10", "F11", "F12"};
  static constexpr std::string_view kKeypadDigits[] = {"Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5",
                                                       "Numpad6", "Numpad7", "Numpad8", "Numpad9", "Numpad0"};
  // The range checks rely on SDL numbering these scancodes without gaps: SDL_SCANCODE_C is 2 past
  // A and picks "KeyC".
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return kLetters[scancode - SDL_SCANCODE_A];
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) return kDigits[scancode - SDL_SCANCODE_1];
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return kFunctionKeys[scancode - SDL_SCANCODE_F1];
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_0) {
    return kKeypadDigits[scancode - SDL_SCANCODE_KP_1];
  }
  switch (scancode) {
    case SDL_SCANCODE_RETURN: return "Enter";
    case SDL_SCANCODE_ESCAPE: return "Escape";
    case SDL_SCANCODE_BACKSPACE: return "Backspace";
    case SDL_SCANCODE_TAB: return "Tab";
    case SDL_SCANCODE_SPACE: return "Space";
    case SDL_SCANCODE_MINUS: return "Minus";
    case SDL_SCANCODE_EQUALS: return "Equal";
    case SDL_SCANCODE_LEFTBRACKET: return "BracketLeft";
    case SDL_SCANCODE_RIGHTBRACKET: return "BracketRight";
    case SDL_SCANCODE_BACKSLASH: return "Backslash";
    case SDL_SCANCODE_SEMICOLON: return "Semicolon";
    case SDL_SCANCODE_APOSTROPHE: return "Quote";
    case SDL_SCANCODE_GRAVE: return "Backquote";
    case SDL_SCANCODE_COMMA: return "Comma";
    case SDL_SCANCODE_PERIOD: return "Period";
    case SDL_SCANCODE_SLASH: return "Slash";
    case SDL_SCANCODE_CAPSLOCK: return "CapsLock";
    case SDL_SCANCODE_PRINTSCREEN: return "PrintScreen";
    case SDL_SCANCODE_SCROLLLOCK: return "ScrollLock";
    case SDL_SCANCODE_PAUSE: return "Pause";
    case SDL_SCANCODE_INSERT: return "Insert";
    case SDL_SCANCODE_HOME: return "Home";
    case SDL_SCANCODE_PAGEUP: return "PageUp";
    case SDL_SCANCODE_DELETE: return "Delete";
    case SDL_SCANCODE_END: return "End";
    case SDL_SCANCODE_PAGEDOWN: return "PageDown";
    case SDL_SCANCODE_RIGHT: return "ArrowRight";
    case SDL_SCANCODE_LEFT: return "ArrowLeft";
    case SDL_SCANCODE_DOWN: return "ArrowDown";
    case SDL_SCANCODE_UP: return "ArrowUp";
    case SDL_SCANCODE_NUMLOCKCLEAR: return "NumLock";
    case SDL_SCANCODE_KP_DIVIDE: return "NumpadDivide";
    case SDL_SCANCODE_KP_MULTIPLY: return "NumpadMultiply";
    case SDL_SCANCODE_KP_MINUS: return "NumpadSubtract";
    case SDL_SCANCODE_KP_PLUS: return "NumpadAdd";
    case SDL_SCANCODE_KP_ENTER: return "NumpadEnter";
    // The period and comma keys of the keypad keep separate names, but `translate_key_code` gives
    // both `kKeypadDecimal`.
    case SDL_SCANCODE_KP_PERIOD: return "NumpadDecimal";
    case SDL_SCANCODE_KP_COMMA: return "NumpadComma";
    case SDL_SCANCODE_VOLUMEUP: return "AudioVolumeUp";
    case SDL_SCANCODE_VOLUMEDOWN: return "AudioVolumeDown";
    case SDL_SCANCODE_LCTRL: return "ControlLeft";
    case SDL_SCANCODE_LSHIFT: return "ShiftLeft";
    case SDL_SCANCODE_LALT: return "AltLeft";
    case SDL_SCANCODE_LGUI: return "MetaLeft";
    case SDL_SCANCODE_RCTRL: return "ControlRight";
    case SDL_SCANCODE_RSHIFT: return "ShiftRight";
    case SDL_SCANCODE_RALT: return "AltRight";
    case SDL_SCANCODE_RGUI: return "MetaRight";
    case SDL_SCANCODE_F13: return "F13";
    // An empty name matches nothing in `translate_key_code` and so becomes `kNoKey`.
    default: return {};
  }
}

// Ranges with a regular offset are handled first, single keys in the switch. `lparam` matters only
// for Enter, Shift, Control and Alt, where one virtual key stands for two physical keys.
InputKeyCode translate_virtual_key(std::uint32_t vk, std::int64_t lparam) {
  const bool extended = ((lparam >> 24) & 1) != 0;
  const std::uint32_t scan_code = static_cast<std::uint32_t>((lparam >> 16) & 0xFF);
  // For Backspace, Tab, Escape, Space and the digits the virtual key value already equals the
  // character code.
  if (vk == 0x08 || vk == 0x09 || vk == 0x1B || vk == 0x20 || (vk >= '0' && vk <= '9')) return vk;
  // Virtual keys for letters are the upper-case characters; they are lowered to match
  // `translate_key_code`, so 0x57 ('W') gives 119 ('w').
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
  // 0x63 gives 0x40000059 + 2 = 0x4000005B, the code "Numpad3" gets. Keypad 0 is in the switch
  // because its HID usage comes after that of 9.
  if (vk >= 0x61 && vk <= 0x69) return 0x40000059 + (vk - 0x61);  // VK_NUMPAD1..9
  if (vk >= 0x70 && vk <= 0x7B) return 0x4000003A + (vk - 0x70);  // VK_F1..F12
  switch (vk) {
    // The extended bit marks the keypad's Enter. The main key gives 10, line feed, as the name
    // "Enter" does, and not the 13 of the virtual key itself.
    case 0x0D: return extended ? 0x40000058 : 10;                   // VK_RETURN
    // Windows does not set the extended bit for the right Shift, so the two are told apart by scan
    // code: 0x36 is the right one, and any other counts as left.
    case 0x10: return scan_code == 0x36 ? 0x400000E5 : 0x400000E1;  // VK_SHIFT
    // For Control and Alt the extended bit marks the right-hand key.
    case 0x11: return extended ? 0x400000E4 : 0x400000E0;           // VK_CONTROL
    case 0x12: return extended ? 0x400000E6 : 0x400000E2;           // VK_MENU
    case 0x13: return 0x40000048;                                   // VK_PAUSE
    case 0x14: return 0x40000039;                                   // VK_CAPITAL
    // With Num Lock off, the keypad sends these navigation keys too. The extended bit is not
    // checked here, so they get the same codes as the separate navigation block.
    case 0x21: return 0x4000004B;                                   // VK_PRIOR
    case 0x22: return 0x4000004E;                                   // VK_NEXT
    case 0x23: return 0x4000004D;                                   // VK_END
    case 0x24: return 0x4000004A;                                   // VK_HOME
    case 0x25: return 0x40000050;                                   // VK_LEFT
    case 0x26: return 0x40000052;                                   // VK_UP
    case 0x27: return 0x4000004F;                                   // VK_RIGHT
    case 0x28: return 0x40000051;                                   // VK_DOWN
    case 0x2C: return 0x40000046;                                   // VK_SNAPSHOT
    case 0x2D: return 0x40000049;                                   // VK_INSERT
    case 0x2E: return 127;                                          // VK_DELETE
    case 0x5B: return 0x400000E3;                                   // VK_LWIN
    case 0x5C: return 0x400000E7;                                   // VK_RWIN
    case 0x60: return 0x40000062;                                   // VK_NUMPAD0
    case 0x6A: return 0x40000055;                                   // VK_MULTIPLY
    case 0x6B: return kKeypadPlus;                                  // VK_ADD
    case 0x6D: return 0x40000056;                                   // VK_SUBTRACT
    case 0x6E: return kKeypadDecimal;                               // VK_DECIMAL
    case 0x6F: return 0x40000054;                                   // VK_DIVIDE
    case 0x90: return 0x40000053;                                   // VK_NUMLOCK
    case 0x91: return 0x40000047;                                   // VK_SCROLL
    // The volume keys have codes below `kHidBase`, the same as in the name table, so `key_index`
    // puts them in the first half.
    case 0xAE: return 124;                                          // VK_VOLUME_DOWN
    case 0xAF: return 123;                                          // VK_VOLUME_UP
    // The OEM keys are numbered by the character they carry on a US keyboard: 0xBA gives 59, ';'.
    // Other layouts may assign these virtual keys to different characters, but the code stays the
    // same.
    case 0xBA: return 59;                                           // VK_OEM_1
    case 0xBB: return 61;                                           // VK_OEM_PLUS
    case 0xBC: return 44;                                           // VK_OEM_COMMA
    case 0xBD: return 45;                                           // VK_OEM_MINUS
    case 0xBE: return 46;                                           // VK_OEM_PERIOD
    case 0xBF: return 47;                                           // VK_OEM_2
    case 0xC0: return 96;                                           // VK_OEM_3
    case 0xDB: return 91;                                           // VK_OEM_4
    case 0xDC: return 92;                                           // VK_OEM_5
    case 0xDD: return 93;                                           // VK_OEM_6
    case 0xDE: return 39;                                           // VK_OEM_7
    default: return kNoKey;
  }
}

}  // namespace tavik_input
