#pragma once
// The engine's key numbering (`InputKeyCode`) and the two translations into it:
// from the physical key of the cross-platform window (a W3C `KeyboardEvent.code`
// name, reached from an SDL scancode) and from a Win32 virtual key of the native
// window. Keys that produce a character are numbered by it, every other key is
// 0x40000000 plus its USB HID usage (SDL's key-code convention); 0 is no key.
// Pure functions, callable from any thread.

#include <SDL2/SDL_scancode.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik_input {

using InputKeyCode = std::uint32_t;

inline constexpr InputKeyCode kNoKey = 0;
inline constexpr InputKeyCode kKeyEscape = 27;
inline constexpr InputKeyCode kHidBase = 0x40000000;
inline constexpr InputKeyCode kKeypadPlus = 0x40000057;
inline constexpr InputKeyCode kKeypadDecimal = 0x40000063;

inline constexpr std::size_t kKeyCount = 1024;

// Where a code's held state lives in `InputState::keys`: character codes in the
// first half, HID-based codes in the second.
constexpr std::size_t key_index(InputKeyCode code) {
  return code < kHidBase ? static_cast<std::size_t>(code) : 512 + static_cast<std::size_t>(code & 0x3FFFFFFF);
}

// The code of a W3C physical key name; 0 for names outside the engine's table.
InputKeyCode translate_key_code(std::string_view w3c_code);

// The W3C name of an SDL scancode, empty for scancodes with none.
std::string_view w3c_code_for_scancode(SDL_Scancode scancode);

// The code of a Win32 virtual key; `lparam` carries the scan code (bits 16-23)
// and the extended-key bit (24) that tell left from right and the keypad Enter.
InputKeyCode translate_virtual_key(std::uint32_t virtual_key, std::int64_t lparam);

}  // namespace tavik_input
