/*
 * Works out the sizes one frame is rendered at and scaled to, and the subpixel jitter that goes
 * with them. The resolver writes the render size into the camera's viewport, readies the upscaler
 * if there is one, and returns the checked sizes. The jitter choice then takes that result, so it
 * has to run after the resolver in a frame.
 */
#include "orsane_app/frame_resolution.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tavik_camera/lens.hpp"

namespace orsane_app {

namespace {

std::uint32_t clamped_side(double value) {
  // Written as a negated comparison so that NaN also ends up as 1; a plain value < 1.0 would let
  // it through to the cast.
  if (!(value >= 1.0)) return 1;
  if (value >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(value);
}

// The width-to-height ratio an upscaling target takes from the camera's sensor;
// none keeps the preset as it is.
std::optional<float> sensor_target_aspect(const tavik_camera::CameraSensor& sensor) {
  using Kind = tavik_camera::CameraSensor::Kind;
  switch (sensor.kind) {
    // A zero b gives an infinite or NaN ratio, which fit_to_aspect answers by returning the size
    // unchanged.
    case Kind::Custom: return sensor.a / sensor.b;
    case Kind::CustomVariableAspectRatio: return std::nullopt;
    case Kind::ApsC: return 23.6F / 15.6F;
    case Kind::FullFrame: return 35.9F / 23.9F;
  }
  return std::nullopt;
}

}  // namespace

Resolution scaled_render_size(Resolution base, float scale) {
  return {clamped_side(std::trunc(static_cast<double>(base[0]) * static_cast<double>(scale))),
          clamped_side(std::trunc(static_cast<double>(base[1]) * static_cast<double>(scale)))};
}

Resolution fit_to_aspect(Resolution size, float aspect) {
  if (!(aspect > 0.0F) || !std::isfinite(aspect) || size[1] == 0) return size;
  const double wanted = aspect;
  const double ratio = static_cast<double>(size[0]) / static_cast<double>(size[1]);
  // Shrinks the side that is too long and keeps the other. 1920x1080 becomes 1440x1080 for a ratio
  // of 4:3, and 1920x960 for 2:1.
  if (ratio > wanted) return {clamped_side(std::round(static_cast<double>(size[1]) * wanted)), size[1]};
  if (ratio < wanted) return {size[0], clamped_side(std::round(static_cast<double>(size[0]) / wanted))};
  return size;
}

std::expected<FrameResolution, std::string> resolve_frame_resolution(const FrameResolutionSettings& settings,
                                                                     FrameUpscaler* upscaler,
                                                                     tavik_camera::CameraController& camera,
                                                                     Resolution output) {
  Resolution target{};
  bool upscaling = false;
  if (settings.kind < kFirstUpscalingKind) {
    const Resolution render = scaled_render_size(settings.base, settings.scale);
    // The viewport is already changed here if prepare fails below; in the other branch both
    // upscaler errors return before the camera is touched.
    tavik_camera::Camera::set_viewport_size(camera, render[0], render[1]);
    target = fit_to_aspect(output, camera.lens.sensor.aspect_ratio());
    if (upscaler != nullptr) {
      auto prepared = upscaler->prepare(target);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      upscaling = *prepared;
    }
  } else {
    // A preset index past the end falls back to entry 4, so at() is not reached with a larger one.
    const Resolution preset = kUpscalingTargetPresets.at(std::min<std::size_t>(settings.preset, 4));
    const std::optional<float> aspect = sensor_target_aspect(camera.lens.sensor);
    target = aspect ? fit_to_aspect(preset, *aspect) : preset;
    // Without an upscaler the frame is rendered at the full target size.
    Resolution render = target;
    if (upscaler != nullptr) {
      auto prepared = upscaler->prepare(target);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      upscaling = *prepared;
      auto size = upscaler->render_resolution(target);
      if (!size) return std::unexpected(std::move(size.error()));
      render = *size;
    }
    tavik_camera::Camera::set_viewport_size(camera, render[0], render[1]);
  }
  // The sizes are read back from the camera, so the result reports the viewport that is really in
  // force.
  const Resolution render{camera.viewport_size.x, camera.viewport_size.y};
  return FrameResolution{tavik_gpu_shared::check_render_aspect_ratio(render, target, output), upscaling};
}

FrameJitter choose_frame_jitter(const FrameResolution& resolution, FrameUpscaler* upscaler, bool renderer_jitters,
                                tavik_temporal_accumulation::TemporalJitter& sequence, std::uint32_t frame_index) {
  FrameJitter jitter;
  const bool upscaling = resolution.upscaling && upscaler != nullptr;
  if (upscaling) {
    const tavik_gpu_shared::RenderResolutions& sizes = resolution.sizes;
    jitter.phase_count =
        std::max(1U, upscaler->jitter_phase_count(sizes.render_resolution[0], sizes.upscaled_resolution[0]));
  }
  // The sequence is asked for an offset even when nobody uses it; the offset is then left at its
  // default.
  const std::array<float, 2> offset = sequence.next(jitter.phase_count, frame_index);
  if (upscaling || renderer_jitters) jitter.offset = offset;
  return jitter;
}

}  // namespace orsane_app
