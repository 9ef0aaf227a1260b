#pragma once
// The colour spaces an exported frame can be in: display-referred spaces
// (what a screen shows, with their transfer function) and scene-referred
// spaces (linear or log encodings of scene light). A `ColorSpace` is a plain
// value whose identity is the pair (selector, inner index); the frame
// recorder, the colour conversion and the grading export all name spaces
// through it. Pure values, usable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik_color_space {

enum class DisplayColorSpace : std::uint8_t { Srgb = 0, DisplayP3 = 1, Hdr10 = 2 };
enum class SceneColorSpace : std::uint8_t { AcesCg = 0, AcesCc = 1, AcesCct = 2, Aces2065_1 = 3, LinearSrgb = 4 };

// Variant names as diagnostics print them: "Srgb", "DisplayP3", "Hdr10".
std::string_view debug_name(DisplayColorSpace space);
// "AcesCg", "AcesCc", "AcesCct", "Aces2065_1", "LinearSrgb".
std::string_view debug_name(SceneColorSpace space);

class ColorSpace {
 public:
  enum class Selector : std::uint8_t { DisplayReferred = 0, SceneReferred = 1 };

  static constexpr ColorSpace display_referred(DisplayColorSpace space) {
    return ColorSpace(Selector::DisplayReferred, static_cast<std::uint8_t>(space));
  }
  static constexpr ColorSpace scene_referred(SceneColorSpace space) {
    return ColorSpace(Selector::SceneReferred, static_cast<std::uint8_t>(space));
  }

  constexpr Selector selector() const { return selector_; }
  constexpr std::uint8_t index() const { return index_; }
  constexpr bool is_display_referred() const { return selector_ == Selector::DisplayReferred; }
  constexpr std::optional<DisplayColorSpace> display() const {
    if (!is_display_referred()) return std::nullopt;
    return static_cast<DisplayColorSpace>(index_);
  }
  constexpr std::optional<SceneColorSpace> scene() const {
    if (is_display_referred()) return std::nullopt;
    return static_cast<SceneColorSpace>(index_);
  }

  // The user-facing name: "Srgb", "DisplayP3", "Hdr10"; "ACEScg", "ACEScc",
  // "ACEScct", "ACES2065-1", "Linear sRGB". File stems and messages use it.
  std::string_view name() const;
  // "DisplayReferred(Hdr10)", "SceneReferred(AcesCg)".
  std::string debug_text() const;

  friend constexpr bool operator==(const ColorSpace&, const ColorSpace&) = default;

 private:
  constexpr ColorSpace(Selector selector, std::uint8_t index) : selector_(selector), index_(index) {}
  Selector selector_;
  std::uint8_t index_;
};

inline constexpr ColorSpace kAcesCg = ColorSpace::scene_referred(SceneColorSpace::AcesCg);

}  // namespace tavik_color_space
