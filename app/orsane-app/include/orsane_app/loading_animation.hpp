#pragma once
// The loading screen's logo animation as values: the compiled-in logo
// artwork, the four looping animations, the finish that eases into the
// complete logo within half a second, and the SVG document of one animation
// frame. The GPU side (loading_screen.hpp) parses and draws that document.
// Pure functions and plain state, used on the render thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orsane_core/toggles.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace orsane_app {

using orsane_core::LoadingScreenAnimation;

// Which animation runs (read every frame).
using orsane_core::toggles::kLoadingScreenAnimation;
// d43a310391446c92: seconds between the first drawn frame and the earliest finish.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kLoadingScreenMinimumTime;

inline constexpr std::string_view kLogoViewBox = "0 0 1550 976.55342";
inline constexpr float kLogoWidth = 1550.0F;
inline constexpr float kLogoHeight = 976.55342F;

// The compiled-in "logo-orsane.svg".
std::string_view logo_document();
// The `d` text of the artwork path with the id; stops the program when the
// compiled-in document lacks it.
std::string_view logo_path_data(std::string_view id);

// Polylines in logo coordinates, "M x,y L x,y ..." with two decimals, stroked
// with pathLength 1 so that dash values are fractions of their length.
std::string ring_mask_path();
std::string glyph_mask_path();

struct LogoFrame {
  struct WordmarkGlyph {
    float offset = 0.0F;  // vertical, logo units
    float opacity = 0.0F;
  };
  std::array<WordmarkGlyph, 6> wordmark{};
  float ring_offset = 0.0F;
  float ring_length = 0.0F;
  std::uint32_t ring_count = 1;
  float ring_ghost = 0.0F;
  float glyph_offset = 0.0F;
  float glyph_length = 0.0F;
  float glyph_rotation = 0.0F;  // degrees about (774.7, 333.65)
  float glyph_ghost = 0.0F;
};

// The looping animation at `t` seconds; the wordmark is hidden.
LogoFrame logo_frame(LoadingScreenAnimation animation, float t);
// The complete, static logo.
LogoFrame complete_logo();

enum class LoadingPhase : std::uint32_t { Running = 0, Finishing = 1, Done = 2 };

struct LoadingAnimationState {
  LoadingPhase phase = LoadingPhase::Running;
  float finishing_elapsed = 0.0F;
  float target_rotation = 0.0F;
  float clock = 0.0F;

  LogoFrame advance(LoadingScreenAnimation animation, float dt);
  // Only while running: fixes the rotation to end on and starts the finish.
  void begin_finish(LoadingScreenAnimation animation);
};

// The frame timing of the loading screen: the first frame advances by 0, a
// stalled frame by at most 0.1 s, and the finish waits for the minimum time
// after the first drawn frame.
class LoadingTimeline {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  LogoFrame next_frame(Instant now, LoadingScreenAnimation animation);
  // A minimum time that is not reached yet (NaN counts as not reached) leaves
  // the animation running; nothing drawn yet counts as 0 s elapsed.
  void request_finish(Instant now, LoadingScreenAnimation animation, float minimum_seconds);
  // Back to a running loop whose next frame is its first, for a load that
  // starts after an earlier one finished.
  void restart();
  const LoadingAnimationState& state() const { return state_; }

 private:
  LoadingAnimationState state_;
  std::optional<Instant> first_draw_;
  std::optional<Instant> last_draw_;
};

// The artwork texts a frame's document is built from.
struct LogoArtwork {
  std::string ring_mask;
  std::string glyph_mask;
  std::string_view ring;
  std::string_view glyph;
  std::array<std::string_view, 6> wordmark;

  static LogoArtwork compiled_in();
};

// The SVG document of one frame; elements of zero opacity or length and the
// masks of complete shapes are left out.
std::string logo_svg(const LogoFrame& frame, const LogoArtwork& artwork);

// The logo spans at most half the output each way, aspect kept.
float logo_scale(std::uint32_t width, std::uint32_t height);

}  // namespace orsane_app
