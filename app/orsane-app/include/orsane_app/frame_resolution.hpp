#pragma once
// The sizes of one frame: `resolve_frame_resolution` turns the resolution
// settings in effect (the running benchmark's, or the application's) into the
// size the scene is drawn at, which becomes the camera's viewport, and the
// target that drawing is upscaled or copied to, fitted to the camera's aspect
// ratio inside the display. The frame composition calls it once per frame on
// the render thread; it changes only the camera and the upscaler it is given.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tavik_camera/camera.hpp"
#include "tavik_gpu_shared/render_resolutions.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace orsane_app {

using tavik_gpu_shared::Resolution;

// The targets of the upscaling kinds, by the settings' preset index.
inline constexpr std::array<Resolution, 5> kUpscalingTargetPresets{
    {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {1170, 540}}};
// Kinds from this one on are the upscaling runs.
inline constexpr std::uint8_t kFirstUpscalingKind = 6;

struct FrameResolutionSettings {
  std::uint8_t kind = 0;  // the benchmark kind in effect
  Resolution base{2560, 1440};
  float scale = 1.0F;
  std::uint8_t preset = 2;  // the upscaling target, into kUpscalingTargetPresets
  // False: an upscaling kind's target is drawn at its own size, without the
  // upscaler (the native run of the demo comparison).
  bool upscaled = true;
};

// The frame's upscaler as the resolution decision sees it.
class FrameUpscaler {
 public:
  virtual ~FrameUpscaler() = default;
  // Readies the upscaler for `target`; true when it will upscale to it.
  virtual std::expected<bool, std::string> prepare(Resolution target) = 0;
  // The size the scene is drawn at for `target`.
  virtual std::expected<Resolution, std::string> render_resolution(Resolution target) = 0;
  // How many phases the camera's jitter cycles over while it upscales
  // `render_width` to `display_width`.
  virtual std::uint32_t jitter_phase_count(std::uint32_t /*render_width*/, std::uint32_t /*display_width*/) {
    return kJitterPhaseCount;
  }

  // The cycle of frames that upscale nothing.
  static constexpr std::uint32_t kJitterPhaseCount = 128;
};

struct FrameResolution {
  // Render size (the camera's viewport), the target and the display's size,
  // with where the target sits in the display when their aspects differ.
  tavik_gpu_shared::RenderResolutions sizes;
  bool upscaling = false;  // the upscaler draws the target; otherwise it is copied or resampled
};

// The base size times the scale, each side truncated and kept between 1 and
// the u32 range (a scale that is not a number gives 1).
Resolution scaled_render_size(Resolution base, float scale);
// `size` narrowed to `aspect` (width over height): the longer side shrinks,
// rounded to the nearest pixel.
Resolution fit_to_aspect(Resolution size, float aspect);

// Without an upscaler the target is drawn at its own size, or at the scaled
// base size for the kinds that do not upscale. An upscaler's error ends the
// decision with its text.
std::expected<FrameResolution, std::string> resolve_frame_resolution(const FrameResolutionSettings& settings,
                                                                     FrameUpscaler* upscaler,
                                                                     tavik_camera::CameraController& camera,
                                                                     Resolution output);

// The camera's sub-pixel jitter of one frame, in pixels, and the phase count
// its Halton cycle ran over.
struct FrameJitter {
  std::uint32_t phase_count = FrameUpscaler::kJitterPhaseCount;
  std::optional<std::array<float, 2>> offset{};  // none: the camera is not jittered

  std::array<float, 2> applied() const { return offset.value_or(std::array<float, 2>{0.0F, 0.0F}); }
};

// An upscaling frame cycles over the phases its upscaler asks for and always
// jitters, since the upscaler resolves the jitter; any other frame cycles
// over 128 phases and jitters only for a renderer that asks. The cycle
// advances every frame either way, so a renderer that starts jittering joins
// it where it stands.
FrameJitter choose_frame_jitter(const FrameResolution& resolution, FrameUpscaler* upscaler, bool renderer_jitters,
                                tavik_temporal_accumulation::TemporalJitter& sequence, std::uint32_t frame_index);

}  // namespace orsane_app
