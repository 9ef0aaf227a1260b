/*
 * Turns lens settings into the frame's scale factor and, for automatic exposure, records the GPU
 * passes that meter the scene. Control enters at render: metering moves the latest luminance into
 * the previous one, collects finished read-backs and queues a new one. The previous luminance then
 * becomes an exposure value, from which adjust_camera makes the lens settings that are written
 * back and give the easing target. The free functions hold the arithmetic and touch no Exposure
 * state.
 */
#include "tavik_render_pass_exposure/exposure.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "tavik_camera/toggles.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

namespace tavik_render_pass_exposure {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TAVIK_FEATURE_TOGGLE(kCompensationMode, "3c9f3017083115ef", ExposureCompensationMode::CameraExposure);
TAVIK_FEATURE_TOGGLE(kAutoExposureMode, "51fe3853108f343f", AutoExposureMode::AperturePriority);
TAVIK_FEATURE_TOGGLE(kMeteringMode, "a13b5ec093de081f", ExposureMeteringMode::MultiZone);
TAVIK_FEATURE_TOGGLE(kExposureCompensation, "fe579c2b82330caf", 0.0f);
// At 1.5 per second about 63 % of the gap to the target closes in 0.67 s; a 1/60 s frame closes
// about 2.5 %.
TAVIK_FEATURE_TOGGLE(kAdaptationSpeed, "850dc930790a5b26", 1.5f);
TAVIK_FEATURE_TOGGLE(kMinLogLuminance, "03248f60c017ecbd", -8.0f);
TAVIK_FEATURE_TOGGLE(kMaxLogLuminance, "883df98ec6b31842", 16.0f);
TAVIK_FEATURE_TOGGLE(kExposureReserved, "cd3e87a22f0e0322", false);
TAVIK_FEATURE_TOGGLE(kBrightness, "dc5865d632508a65", 0.0f);
TAVIK_FEATURE_TOGGLE(kContrast, "fedbe72d11f25f3c", 1.0f);

namespace {

constexpr const char* kTarget = "tavik_render_pass_exposure";
constexpr float kIsoReference = 100.0f;
// Fixes the metering scale in render: luminance 1.0 gives log2(1.0 · 100 / 12.5) = EV 3.
constexpr float kMeterConstant = 12.5f;
constexpr float kSensorSaturation = 1.2f;
// Is kPriorityAperture squared times kIsoReference, 4² · 100; the three must change together, or
// the ISO solved from it no longer fits the aperture it is paired with.
constexpr float kPriorityReference = 1600.0f;  // f/4 at ISO 100
constexpr float kPriorityAperture = 4.0f;
constexpr float kSqrt2 = 1.4142135f;
constexpr std::uint32_t kHistogramGroup = 16;

float clamp_log(float value) { return std::clamp(value, kLogLuminanceLow, kLogLuminanceHigh); }

float camera_ev(float aperture, float shutter_time, float iso) {
  return std::log2(aperture * aperture * kIsoReference / (iso * shutter_time));
}

// Rounds up so a partial last group is still dispatched: 270 rows in groups of 16 need 17, where
// plain division would leave out the last 14 rows.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

}  // namespace

HistogramConstants histogram_constants(std::uint32_t width, std::uint32_t height, float min_log_toggle,
                                       float max_log_toggle, float focus_distance, const glm::mat4& clip_to_view) {
  const float min_log = clamp_log(min_log_toggle);
  const float max_log = clamp_log(max_log_toggle);
  return {width / 4, height / 4, 1.0f / (max_log - min_log), min_log, focus_distance, clip_to_view};
}

AverageConstants average_constants(std::uint32_t width, std::uint32_t height, float min_log_toggle,
                                   float max_log_toggle) {
  return {min_log_toggle, clamp_log(max_log_toggle) - clamp_log(min_log_toggle), (width / 4) * (height / 4)};
}

std::uint32_t metering_value(ExposureMeteringMode mode, bool has_zone_texture) {
  switch (mode) {
    case ExposureMeteringMode::Average: return 0;
    case ExposureMeteringMode::Center: return 1;
    case ExposureMeteringMode::MultiZone: return has_zone_texture ? 2 : 1;
  }
  return 1;
}

float camera_exposure_factor(float aperture, float shutter_time, float iso, float compensation) {
  const float ev = std::log2(aperture * aperture / shutter_time * kIsoReference / iso);
  // Compensation lowers the exposure value, so a positive one brightens. f/4, 0.01 s and ISO 100
  // without compensation give 1 / (1600 · 1.2), about 0.00052.
  return 1.0f / (std::exp2(ev - compensation) * kSensorSaturation);
}

CameraSettings adjust_camera(AutoExposureMode mode, float ev, const tavik_camera::CameraLens& lens, float iso_min,
                             float iso_max) {
  CameraSettings s{lens.f_stop, lens.shutter_time, lens.target_iso};
  const float scene = std::exp2(ev);
  switch (mode) {
    case AutoExposureMode::AperturePriority: {
      s.shutter_time = 1.0f / lens.focal_length;
      s.iso = std::clamp(s.aperture * s.aperture * kIsoReference / (scene * s.shutter_time), iso_min, iso_max);
      const float ev_cam = camera_ev(s.aperture, s.shutter_time, s.iso);
      // While the ISO is within its range, ev_cam equals ev and the shutter keeps its value up to
      // rounding. Otherwise it takes the remainder: f/1.4 and 0.05 s at EV -1 would need ISO 7840,
      // so with a limit of 6400 the shutter lengthens to 0.06125 s.
      s.shutter_time = std::clamp(s.shutter_time * std::exp2(ev_cam - ev), kMinShutterTime, kMaxShutterTime);
      break;
    }
    case AutoExposureMode::ShutterPriority: {
      s.aperture = kPriorityAperture;
      s.iso = std::clamp(kPriorityReference / (scene * s.shutter_time), iso_min, iso_max);
      const float ev_cam = camera_ev(s.aperture, s.shutter_time, s.iso);
      // The difference is reversed against the shutter's formula because a larger f-number raises
      // the exposure value while a longer shutter time lowers it.
      s.aperture = std::clamp(s.aperture * std::pow(kSqrt2, ev - ev_cam), kMinAperture, kMaxAperture);
      break;
    }
    case AutoExposureMode::AutoPriority: {
      s.shutter_time = 1.0f / lens.focal_length;
      s.aperture = kPriorityAperture;
      s.iso = std::clamp(kPriorityReference / (scene * s.shutter_time), iso_min, iso_max);
      float ev_cam = camera_ev(s.aperture, s.shutter_time, s.iso);
      // Half of what the ISO left over goes to the aperture: of 4 stops, 2 take f/4 to f/8 and the
      // shutter gets the other 2.
      s.aperture = std::clamp(s.aperture * std::pow(kSqrt2, (ev - ev_cam) * 0.5f), kMinAperture, kMaxAperture);
      // Measured again because the aperture may have hit a limit; the shutter then takes all that
      // is still missing, not a fixed half.
      ev_cam = camera_ev(s.aperture, s.shutter_time, s.iso);
      s.shutter_time = std::clamp(s.shutter_time * std::exp2(ev_cam - ev), kMinShutterTime, kMaxShutterTime);
      break;
    }
  }
  return s;
}

IsoRange ordered_iso_range(float iso_min, float iso_max) {
  // Comes before the order check, since a comparison with NaN is false and would let it through.
  if (std::isnan(iso_min) || std::isnan(iso_max)) {
    TAVIK_WARN(kTarget, "The camera's ISO range ({}, {}) holds a NaN; the other end is used for both", iso_min,
               iso_max);
    if (std::isnan(iso_min)) iso_min = iso_max;
    if (std::isnan(iso_max)) iso_max = iso_min;
  }
  // std::clamp in adjust_camera needs its lower bound not above its upper one.
  if (iso_min > iso_max) {
    TAVIK_WARN(kTarget, "The camera's minimal ISO {} is above its maximal ISO {}; the two are swapped", iso_min,
               iso_max);
    std::swap(iso_min, iso_max);
  }
  return {iso_min, iso_max};
}

void Exposure::take_luminance(float value) {
  // Fails for NaN too, so the logarithm in render keeps working on the last positive value.
  if (value > 0.0f) {
    latest_luminance = value;
  } else {
    TAVIK_WARN(kTarget, "Skipping luminance readback value due to it being {}", value);
  }
}

void Exposure::mark(const tavik_camera::CameraLens& lens) {
  mark_ = Mark{latest_luminance, previous_luminance, exposure, lens.f_stop, lens.shutter_time, lens.target_iso};
}

void Exposure::rewind_to_mark(tavik_camera::CameraLens& lens) {
  if (!mark_) return;
  latest_luminance = mark_->latest_luminance;
  previous_luminance = mark_->previous_luminance;
  exposure = mark_->exposure;
  lens.f_stop = mark_->f_stop;
  lens.shutter_time = mark_->shutter_time;
  lens.target_iso = mark_->target_iso;
  // A mark serves one rewind; the next one does nothing until mark is called again.
  mark_.reset();
  // Assigned rather than added: the queue still holds read-backs that an earlier rewind had yet to
  // drop, so its size covers them as well.
  dropped_readbacks_ = pending_readbacks.size();
}

void Exposure::drain_readbacks(rg::RenderGraph& graph) {
  while (!pending_readbacks.empty()) {
    std::optional<rg::ReadbackContents> contents = graph.take_readback(pending_readbacks.front());
    // Stops at the oldest unfinished read-back, so values are taken in the order they were queued
    // and the newest finished one wins.
    if (!contents) break;
    pending_readbacks.pop_front();
    // New read-backs join at the back, so counting down from the front drops just those queued
    // before the rewind.
    if (dropped_readbacks_ > 0) {
      --dropped_readbacks_;
      continue;
    }
    const std::span<const std::byte> bytes = contents->buffers.at(0)->mapped_contents();
    float value = 0.0f;
    std::memcpy(&value, bytes.data(), sizeof(value));
    take_luminance(value);
  }
}

void Exposure::record_metering(ExposureInputs& inputs) {
  rg::RenderGraph& graph = inputs.render_graph;
  const std::uint32_t width = inputs.color.desc.width;
  const std::uint32_t height = inputs.color.desc.height;
  const std::uint32_t metering = metering_value(kMeteringMode.get(), inputs.zone_texture != nullptr);

  const rg::RenderGraphTexture downsampled = graph.create_texture(
      "Downsampled exposure input",
      rg::TextureDesc::with_mips(rg::TextureDimension::d2(std::max(width / 2, 1u), std::max(height / 2, 1u)),
                                 api::TextureFormat::R16g16b16a16Sfloat,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED, 2));
  if (!tavik_single_pass_downsample::SinglePassDownsample::downsample_into(inputs.shader_source, graph, inputs.color,
                                                                           downsampled, 0, 0)) {
    tavik_panic("failed to downsample");
  }

  const float min_log = kMinLogLuminance.get();
  const float max_log = kMaxLogLuminance.get();
  // Must come before the drain: a value that arrives now drives the lens in the next frame.
  previous_luminance = latest_luminance;
  drain_readbacks(graph);

  const rg::RenderGraphBuffer histogram =
      graph.create_buffer("Histogram buffer", kHistogramBins * sizeof(std::uint32_t),
                          {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  const rg::RenderGraphBuffer average =
      graph.create_buffer("Avg luminance buffer", sizeof(float),
                          {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
  rg::PassBuilder(graph, "Clear histogram").clear_buffer(histogram, 0);

  const glm::mat4 clip_to_view = tavik_camera::Camera::gpu_constants(inputs.camera.current).clip_to_view;
  const HistogramConstants build =
      histogram_constants(width, height, min_log, max_log, inputs.camera_exposure.focus_distance, clip_to_view);
  rg::PassBuilder(graph, "Build histogram")
      .constants(build)
      .read(downsampled)
      .read_optional_texture(inputs.zone_texture)
      .write(histogram)
      .push_constants({metering})
      .dispatch(inputs.shader_source.get_pipeline("build-loglum-histogram"), ceil_div(build.width4, kHistogramGroup),
                ceil_div(build.height4, kHistogramGroup), 1);
  rg::PassBuilder(graph, "Average luminance")
      .constants(average_constants(width, height, min_log, max_log))
      .read(histogram)
      .write(average)
      .dispatch(inputs.shader_source.get_pipeline("average-luminance"), 1, 1, 1);
  pending_readbacks.push_back(graph.enqueue_readback(std::span(&average, 1), {}));
}

void Exposure::render(ExposureInputs& inputs) {
  if (kCompensationMode.get() == ExposureCompensationMode::AutoExposure) record_metering(inputs);

  tavik_camera::CameraLens& lens = inputs.camera_exposure;
  const float compensation = kExposureCompensation.get();
  switch (kCompensationMode.get()) {
    case ExposureCompensationMode::None: exposure = 1.0f; return;
    case ExposureCompensationMode::CameraExposure:
      exposure = camera_exposure_factor(lens.f_stop, lens.shutter_time, lens.target_iso, compensation);
      return;
    case ExposureCompensationMode::AutoExposure: break;
  }
  const float ev = std::log2(previous_luminance * kIsoReference / kMeterConstant);
  const IsoRange iso = ordered_iso_range(tavik_camera::kMinIso.get(), tavik_camera::kMaxIso.get());
  const CameraSettings settings = adjust_camera(kAutoExposureMode.get(), ev, lens, iso.min, iso.max);
  lens.f_stop = settings.aperture;
  lens.shutter_time = settings.shutter_time;
  lens.target_iso = settings.iso;
  const float target = camera_exposure_factor(settings.aperture, settings.shutter_time, settings.iso, compensation);
  // The exponential makes the easing independent of the frame rate: for a fixed target, two steps
  // of half the time close the same share as one whole step. A zero step closes none.
  exposure += (target - exposure) * (1.0f - std::exp(-kAdaptationSpeed.get() * inputs.delta_time));
}

}  // namespace tavik_render_pass_exposure
