/*
 * Computes the animated loading logo as a function of time and writes each moment as an SVG
 * document. logo_frame turns an animation and a time into a LogoFrame; LoadingAnimationState keeps
 * the clock and blends the loop into the complete logo once a finish begins; LoadingTimeline feeds
 * it time steps taken from instants. logo_svg joins the resulting frame with the path data in
 * LogoArtwork and shows partly drawn shapes through dashed strokes used as masks. Stroke lengths
 * and offsets are fractions of a whole outline, because the mask paths declare a pathLength of 1.
 */
#include "orsane_app/loading_animation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_app {

TAVIK_FEATURE_TOGGLE(kLoadingScreenMinimumTime, "d43a310391446c92", 0.0F);

namespace {

constexpr std::string_view kRingColour = "#fd663a";
constexpr std::string_view kWordmarkColour = "#f7f4e7";
constexpr float kGlyphCentreX = 774.7F;
constexpr float kGlyphCentreY = 333.65F;

using Point = std::pair<float, float>;
constexpr Point kRingMask[] = {{898.875F, 121.725685F}, {1022.875F, 193.31712F}, {1022.875F, 479.68286F},
                               {774.875F, 622.8657F},   {526.875F, 479.6829F},   {526.875F, 193.31714F},
                               {774.875F, 50.134247F},  {898.875F, 121.725685F}};
constexpr Point kGlyphMask[] = {{626.6F, 283.75F},        {626.6F, 248.14442F},  {774.7F, 162.63884F},
                                {922.80005F, 248.14441F}, {922.80005F, 333.65F}, {626.6F, 333.65F},
                                {626.6F, 419.15558F},     {774.7F, 504.66113F},  {960.8955F, 397.16113F}};

template <std::size_t N>
std::string polyline(const Point (&points)[N]) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    text += fmt::format("{} {:.2f},{:.2f} ", i == 0 ? "M" : "L", points[i].first, points[i].second);
  }
  return text;
}

// floor, unlike truncation, keeps negative input in range: fract(-0.18) is 0.82, which the lagging
// glyph of Assemble needs while t is small.
float fract(float x) { return x - std::floor(x); }
float clamp01(float x) { return std::clamp(x, 0.0F, 1.0F); }
float ease(float x) {
  if (x < 0.5F) return 4.0F * x * x * x;
  const float r = 2.0F - 2.0F * x;
  return 1.0F - r * r * r / 2.0F;
}
// Cubic ease-in-out with overshoot at both ends.
float ease_back(float x) {
  // The other constants follow from this one: c2 + 1 is 3.5949094 and twice that is 7.189819.
  // Change them together, or the two halves no longer meet at 0.5.
  constexpr float c2 = 2.5949094F;
  if (x < 0.5F) return (2.0F * x) * (2.0F * x) * (7.189819F * x - c2) / 2.0F;
  const float e = 2.0F * x - 2.0F;
  return (e * e * (3.5949094F * e + c2) + 2.0F) / 2.0F;
}
float mix(float from, float to, float h) { return from + h * (to - from); }

// Draws in over the first 45 % of the period, holds until 60 %, then draws out.
std::pair<float, float> assemble_stage(float p) {
  if (p < 0.45F) return {0.0F, ease(p / 0.45F)};
  if (p < 0.6F) return {0.0F, 1.0F};
  // Offset and length add up to 1, so the far end stays put while the start runs towards it: p =
  // 0.8 gives an offset and a length of 0.5.
  const float offset = ease((p - 0.6F) / 0.4F);
  return {offset, 1.0F - offset};
}

LogoFrame hidden_wordmark() {
  LogoFrame frame;
  for (auto& glyph : frame.wordmark) glyph = {60.0F, 0.0F};
  return frame;
}

}  // namespace

// Returns the path's d attribute as a view into logo_document(), so it lasts only as long as that
// text. An id without a match panics. The quotes in the needle keep path1 from matching path10.
std::string_view logo_path_data(std::string_view id) {
  const std::string needle = fmt::format("id=\"{}\"", id);
  const std::string_view document = logo_document();
  std::size_t start = 0;
  while (true) {
    const std::size_t next = document.find("<path", start);
    const std::string_view piece = document.substr(start, next == std::string_view::npos ? next : next - start);
    if (piece.find(needle) != std::string_view::npos) {
      // The leading space keeps this from matching the end of an id attribute, and the 4 added
      // below is the length of the searched text.
      const std::size_t d = piece.find(" d=\"");
      if (d == std::string_view::npos) TAVIK_PANIC("path without `d`");
      const std::size_t from = d + 4;
      const std::size_t end = piece.find('"', from);
      if (end == std::string_view::npos) TAVIK_PANIC("unterminated `d`");
      return piece.substr(from, end - from);
    }
    if (next == std::string_view::npos) break;
    start = next + 5;
  }
  TAVIK_PANIC("`{}` is missing from logo-orsane.svg", id);
}

std::string ring_mask_path() { return polyline(kRingMask); }
std::string glyph_mask_path() { return polyline(kGlyphMask); }

LogoFrame logo_frame(LoadingScreenAnimation animation, float t) {
  LogoFrame frame = hidden_wordmark();
  switch (animation) {
    case LoadingScreenAnimation::Assemble: {
      std::tie(frame.ring_offset, frame.ring_length) = assemble_stage(fract(t / 2.6F));
      // The glyph lags the ring by 0.18 of a period.
      std::tie(frame.glyph_offset, frame.glyph_length) = assemble_stage(fract(t / 2.6F - 0.18F));
      frame.ring_ghost = 0.12F;
      frame.glyph_ghost = 0.12F;
      break;
    }
    case LoadingScreenAnimation::Trace: {
      frame.ring_length = 0.26F;
      frame.ring_offset = fract(t / 1.6F);
      frame.ring_ghost = 0.14F;
      const float p = fract(t / 2.6F);
      if (p < 0.5F) {
        frame.glyph_length = ease(2.0F * p);
      } else {
        frame.glyph_offset = ease(2.0F * p - 1.0F);
        frame.glyph_length = 1.0F - frame.glyph_offset;
      }
      frame.glyph_ghost = 0.14F;
      break;
    }
    case LoadingScreenAnimation::Twin: {
      const float p = fract(t / 2.2F);
      // The dash pattern in logo_svg repeats every 1 / ring_count of the outline, so this gives
      // two segments half a turn apart.
      frame.ring_count = 2;
      frame.ring_length = 0.16F;
      frame.ring_offset = p;
      frame.ring_ghost = 0.14F;
      const float triangle = p < 0.5F ? 2.0F * p : 2.0F - 2.0F * p;
      frame.glyph_length = 0.22F;
      frame.glyph_offset = 0.78F * ease(triangle);
      frame.glyph_ghost = 0.22F;
      break;
    }
    case LoadingScreenAnimation::Gap: {
      const float pi = std::numbers::pi_v<float>;
      const float length = 0.78F + 0.12F * std::sin(2.0F * pi * t / 1.3F);
      frame.ring_length = length;
      // Taking off half the length fixes the segment's middle, so the gap opens and closes evenly
      // on both sides as the length swings between 0.66 and 0.90.
      frame.ring_offset = fract(0.5F * t + 0.06F * std::sin(pi * t) - length / 2.0F);
      frame.ring_ghost = 0.14F;
      frame.glyph_length = 1.0F;
      // Each 1.9 s adds one turn, made in the first 60 % and followed by a rest. At t = 2.47 this
      // is 360 * (1 + 0.5) = 540 degrees.
      frame.glyph_rotation = 360.0F * (std::floor(t / 1.9F) + ease_back(clamp01(fract(t / 1.9F) / 0.6F)));
      break;
    }
  }
  return frame;
}

LogoFrame complete_logo() {
  LogoFrame frame;
  for (auto& glyph : frame.wordmark) glyph = {0.0F, 1.0F};
  frame.ring_length = 1.0F;
  frame.glyph_length = 1.0F;
  return frame;
}

LogoFrame LoadingAnimationState::advance(LoadingScreenAnimation animation, float dt) {
  switch (phase) {
    case LoadingPhase::Running: clock += dt; return logo_frame(animation, clock);
    case LoadingPhase::Finishing: {
      finishing_elapsed += dt;
      // The finish lasts half a second: after 0.25 s, f and h are both 0.5.
      const float f = clamp01(2.0F * finishing_elapsed);
      clock += (1.0F - f) * dt;  // the loop slows to a stop
      if (f >= 1.0F) phase = LoadingPhase::Done;
      const LogoFrame loop = logo_frame(animation, clock);
      const float h = ease(f);
      LogoFrame frame = loop;
      // Twin has two segments, so each grows to 0.5 and together they close the ring.
      frame.ring_length = mix(loop.ring_length, 1.0F / static_cast<float>(loop.ring_count), h);
      frame.ring_ghost = mix(loop.ring_ghost, 0.0F, h);
      frame.glyph_offset = mix(loop.glyph_offset, 0.0F, h);
      frame.glyph_ghost = mix(loop.glyph_ghost, 0.0F, h);
      frame.glyph_length = mix(loop.glyph_length, 1.0F, h);
      frame.glyph_rotation = mix(loop.glyph_rotation, target_rotation, h);
      // Each wordmark glyph starts 25 ms after the one on its left.
      for (std::size_t i = 0; i < frame.wordmark.size(); ++i) {
        // Each glyph's rise takes 0.75 of the finish: the one at index 5 starts at f = 0.25 and
        // arrives just at f = 1, so one further right would be cut short.
        const float g = ease(clamp01((f - 0.05F * static_cast<float>(i)) / 0.75F));
        frame.wordmark[i] = {60.0F * (1.0F - g), g};
      }
      return frame;
    }
    case LoadingPhase::Done: break;
  }
  return complete_logo();
}

void LoadingAnimationState::begin_finish(LoadingScreenAnimation animation) {
  if (phase != LoadingPhase::Running) return;
  // The slowing clock in advance still covers about 0.25 s during the finish, the sum of (1 - f) *
  // dt over half a second, so the rotation is judged where the loop will stop.
  const LogoFrame ahead = logo_frame(animation, clock + 0.25F);
  // std::round rounds halves away from zero: the glyph ends upright on the nearest whole turn.
  target_rotation = std::round(ahead.glyph_rotation / 360.0F) * 360.0F;
  finishing_elapsed = 0.0F;
  phase = LoadingPhase::Finishing;
}

LogoFrame LoadingTimeline::next_frame(Instant now, LoadingScreenAnimation animation) {
  float dt = 0.0F;
  // The first frame has no step. The cap keeps a stall from skipping the animation: after 2 s
  // without a frame it moves on by 0.1 s.
  if (last_draw_) dt = std::min(std::chrono::duration<float>(now - *last_draw_).count(), 0.1F);
  if (!first_draw_) first_draw_ = now;
  last_draw_ = now;
  return state_.advance(animation, dt);
}

void LoadingTimeline::request_finish(Instant now, LoadingScreenAnimation animation, float minimum_seconds) {
  const float elapsed = first_draw_ ? std::chrono::duration<float>(now - *first_draw_).count() : 0.0F;
  // A refused request is not remembered, so the caller has to ask again. The negated comparison
  // also refuses when either value is NaN.
  if (!(elapsed >= minimum_seconds)) return;
  state_.begin_finish(animation);
}

void LoadingTimeline::restart() {
  state_ = {};
  first_draw_.reset();
  last_draw_.reset();
}

LogoArtwork LogoArtwork::compiled_in() {
  LogoArtwork artwork{ring_mask_path(), glyph_mask_path(), logo_path_data("path7"), logo_path_data("path8"), {}};
  for (std::size_t i = 0; i < artwork.wordmark.size(); ++i) {
    artwork.wordmark[i] = logo_path_data(fmt::format("path{}", i + 1));
  }
  return artwork;
}

std::string logo_svg(const LogoFrame& frame, const LogoArtwork& artwork) {
  std::string svg = fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"{}\">", kLogoViewBox);
  const float period = 1.0F / static_cast<float>(frame.ring_count);
  const bool ring_masked = frame.ring_length < period - 0.0001F;
  if (ring_masked) {
    // A negative dash offset moves the pattern forward along the path. Twin's length of 0.16 gives
    // a dash of 0.16 and a gap of 0.34; the clamp keeps the gap from going negative, which SVG
    // does not allow.
    svg += fmt::format(
        "<mask id=\"ring\"><path d=\"{}\" fill=\"none\" stroke=\"#fff\" stroke-width=\"72\" "
        "stroke-linejoin=\"round\" pathLength=\"1\" stroke-dasharray=\"{:.5f} {:.5f}\" "
        "stroke-dashoffset=\"{:.5f}\"/></mask>",
        artwork.ring_mask, std::min(frame.ring_length, period), std::max(period - frame.ring_length, 0.0F),
        -frame.ring_offset);
  }
  const bool glyph_masked = !(frame.glyph_offset <= 0.0001F && frame.glyph_length >= 0.9999F);
  if (glyph_masked) {
    // The gap of 2 is longer than the whole path, so the dash cannot appear a second time.
    svg += fmt::format(
        "<mask id=\"e\"><path d=\"{}\" fill=\"none\" stroke=\"#fff\" stroke-width=\"62\" "
        "stroke-linejoin=\"round\" pathLength=\"1\" stroke-dasharray=\"{:.5f} 2\" "
        "stroke-dashoffset=\"{:.5f}\"/></mask>",
        artwork.glyph_mask, frame.glyph_length, -frame.glyph_offset);
  }
  if (frame.ring_ghost > 0.0F) {
    svg += fmt::format("<path d=\"{}\" fill=\"{}\" fill-opacity=\"{:.3f}\"/>", artwork.ring, kRingColour,
                       frame.ring_ghost);
  }
  if (frame.glyph_ghost > 0.0F) {
    svg += fmt::format("<path d=\"{}\" fill=\"{}\" fill-opacity=\"{:.3f}\"/>", artwork.glyph, kRingColour,
                       frame.glyph_ghost);
  }
  if (frame.ring_length > 0.0F) {
    svg += fmt::format("<path d=\"{}\" fill=\"{}\"{}/>", artwork.ring, kRingColour,
                       ring_masked ? " mask=\"url(#ring)\"" : "");
  }
  if (frame.glyph_length > 0.0F) {
    svg +=
        fmt::format("<g transform=\"rotate({:.3f} {} {})\"><path d=\"{}\" fill=\"{}\"{}/></g>", frame.glyph_rotation,
                    kGlyphCentreX, kGlyphCentreY, artwork.glyph, kRingColour, glyph_masked ? " mask=\"url(#e)\"" : "");
  }
  for (std::size_t i = 0; i < frame.wordmark.size(); ++i) {
    const LogoFrame::WordmarkGlyph& glyph = frame.wordmark[i];
    if (glyph.opacity <= 0.0F) continue;
    svg += fmt::format("<path d=\"{}\" fill=\"{}\" fill-opacity=\"{:.3f}\" transform=\"translate(0 {:.3f})\"/>",
                       artwork.wordmark[i], kWordmarkColour, glyph.opacity, glyph.offset);
  }
  svg += "</svg>";
  return svg;
}

float logo_scale(std::uint32_t width, std::uint32_t height) {
  // The smaller factor wins, so the logo keeps its proportions and takes up at most half of either
  // side.
  return std::min(0.5F * static_cast<float>(width) / kLogoWidth, 0.5F * static_cast<float>(height) / kLogoHeight);
}

}  // namespace orsane_app
