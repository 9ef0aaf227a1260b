/*
 * Turns colour spaces into text, either for users or for diagnostics. `ColorSpace` methods first
 * try `display()`; when it is empty the selector is scene-referred, so dereferencing `scene()` is
 * valid. The returned views refer to string literals and never dangle.
 */
#include "tavik_color_space/color_space.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>

namespace tavik_color_space {

// An enum can hold a number without an enumerator, for example 7 after a cast; that panics here
// instead of yielding a made-up name.
std::string_view debug_name(DisplayColorSpace space) {
  switch (space) {
    case DisplayColorSpace::Srgb: return "Srgb";
    case DisplayColorSpace::DisplayP3: return "DisplayP3";
    case DisplayColorSpace::Hdr10: return "Hdr10";
  }
  TAVIK_PANIC("DisplayColorSpace holds the value {}, which names no variant", static_cast<int>(space));
}

std::string_view debug_name(SceneColorSpace space) {
  switch (space) {
    case SceneColorSpace::AcesCg: return "AcesCg";
    case SceneColorSpace::AcesCc: return "AcesCc";
    case SceneColorSpace::AcesCct: return "AcesCct";
    case SceneColorSpace::Aces2065_1: return "Aces2065_1";
    case SceneColorSpace::LinearSrgb: return "LinearSrgb";
  }
  TAVIK_PANIC("SceneColorSpace holds the value {}, which names no variant", static_cast<int>(space));
}

// Display spaces share their diagnostic names; just the scene spaces have separate spellings.
std::string_view ColorSpace::name() const {
  if (const auto space = display()) return debug_name(*space);
  switch (*scene()) {
    case SceneColorSpace::AcesCg: return "ACEScg";
    case SceneColorSpace::AcesCc: return "ACEScc";
    case SceneColorSpace::AcesCct: return "ACEScct";
    case SceneColorSpace::Aces2065_1: return "ACES2065-1";
    case SceneColorSpace::LinearSrgb: return "Linear sRGB";
  }
  TAVIK_PANIC("SceneColorSpace holds the value {}, which names no variant", static_cast<int>(index_));
}

// Builds an owned string, and an index that names no variant panics inside `debug_name`.
std::string ColorSpace::debug_text() const {
  if (const auto space = display()) return fmt::format("DisplayReferred({})", debug_name(*space));
  return fmt::format("SceneReferred({})", debug_name(*scene()));
}

}  // namespace tavik_color_space
