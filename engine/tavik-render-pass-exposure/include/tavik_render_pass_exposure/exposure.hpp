#pragma once
// `Exposure`: once per frame, the linear factor by which the post pass scales
// the lit scene before tone mapping. "camera-exposure" takes it at once from
// the lens's aperture, shutter time and ISO; "none" is 1.0; "auto-exposure"
// meters the frame on the GPU (a half-resolution copy with a quarter mip, a
// 256-bin log-luminance histogram, its average), reads the average back a few
// frames later, drives the lens from it by the auto-exposure mode and eases
// the factor towards what the lens then gives. The CPU never waits for the
// GPU: read-backs are polled.
//
// Render thread only. Each toggle is copied out under its own lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include <glm/mat4x4.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_camera/lens.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_render_pass_exposure/exposure_modes.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_render_pass_exposure {

namespace ft = tavik_feature_toggles;

extern constinit const ft::FeatureToggle<ExposureCompensationMode> kCompensationMode;  // 3c9f3017083115ef
extern constinit const ft::FeatureToggle<AutoExposureMode> kAutoExposureMode;          // 51fe3853108f343f
extern constinit const ft::FeatureToggle<ExposureMeteringMode> kMeteringMode;          // a13b5ec093de081f
extern constinit const ft::FeatureToggle<float> kExposureCompensation;                 // fe579c2b82330caf, stops
extern constinit const ft::FeatureToggle<float> kAdaptationSpeed;                      // 850dc930790a5b26, per second
extern constinit const ft::FeatureToggle<float> kMinLogLuminance;                      // 03248f60c017ecbd
extern constinit const ft::FeatureToggle<float> kMaxLogLuminance;                      // 883df98ec6b31842
// Declared with the exposure's settings for the values files that name it; nothing reads it.
extern constinit const ft::FeatureToggle<bool> kExposureReserved;  // cd3e87a22f0e0322
// Read only by the post pass.
extern constinit const ft::FeatureToggle<float> kBrightness;  // dc5865d632508a65
extern constinit const ft::FeatureToggle<float> kContrast;    // fedbe72d11f25f3c

inline constexpr float kLogLuminanceLow = -8.0f;
inline constexpr float kLogLuminanceHigh = 16.0f;
inline constexpr float kMinAperture = 1.2f;
inline constexpr float kMaxAperture = 32.0f;
inline constexpr float kMinShutterTime = 6.25e-5f;  // 1/16000 s
inline constexpr float kMaxShutterTime = 60.0f;
inline constexpr std::uint32_t kHistogramBins = 256;

// The 84-byte inline block of "Build histogram".
struct HistogramConstants {
  std::uint32_t width4 = 0;  // the quarter-resolution grid
  std::uint32_t height4 = 0;
  float inverse_range = 0.0f;
  float min_log = 0.0f;
  float focus_distance = 0.0f;
  glm::mat4 clip_to_view{1.0f};  // the camera block's first matrix
};
static_assert(sizeof(HistogramConstants) == 84);

// The 12-byte inline block of "Average luminance".
struct AverageConstants {
  float min_log = 0.0f;  // the toggle as set, not clamped
  float range = 0.0f;
  std::uint32_t pixel_count = 0;
};
static_assert(sizeof(AverageConstants) == 12);

HistogramConstants histogram_constants(std::uint32_t width, std::uint32_t height, float min_log_toggle,
                                       float max_log_toggle, float focus_distance, const glm::mat4& clip_to_view);
AverageConstants average_constants(std::uint32_t width, std::uint32_t height, float min_log_toggle,
                                   float max_log_toggle);

// The metering value the histogram shader receives: `MultiZone` without a
// zone texture meters as `Center`.
std::uint32_t metering_value(ExposureMeteringMode mode, bool has_zone_texture);

// 1 / (2^(EV_cam − compensation) · 1.2) for the lens as it stands.
float camera_exposure_factor(float aperture, float shutter_time, float iso, float compensation);

struct CameraSettings {
  float aperture = 0.0f;
  float shutter_time = 0.0f;
  float iso = 0.0f;
};
// The lens that `mode` makes of a scene of exposure value `ev`; the ISO stays
// within [iso_min, iso_max] and the shutter and aperture take up the rest.
CameraSettings adjust_camera(AutoExposureMode mode, float ev, const tavik_camera::CameraLens& lens, float iso_min,
                             float iso_max);

// The camera's ISO range, ordered: a minimum above the maximum is swapped and
// a NaN end takes the other's value, each with a warning.
struct IsoRange {
  float min = 0.0f;
  float max = 0.0f;
};
IsoRange ordered_iso_range(float iso_min, float iso_max);

struct ExposureInputs {
  // The active camera's lens: auto exposure writes aperture, shutter time and ISO back.
  tavik_camera::CameraLens& camera_exposure;
  const tavik_camera::Camera& camera;
  const tavik_shader_database::ShaderPipelineSource& shader_source;
  tavik_render_graph::RenderGraph& render_graph;
  // The lit scene colour; its extent is metered.
  const tavik_render_graph::RenderGraphTexture& color;
  const tavik_render_graph::RenderGraphTexture* zone_texture = nullptr;
  float delta_time = 0.0f;  // seconds
};

class Exposure {
 public:
  void render(ExposureInputs& inputs);
  // A read-back's average luminance becomes the latest when it is above 0.
  void take_luminance(float value);
  // Keeps the adaptation as it stands, with the aperture, shutter time and
  // ISO of `lens`, for `rewind_to_mark`.
  void mark(const tavik_camera::CameraLens& lens);
  // Returns to the marked adaptation and lens, and drops the read-backs
  // pending now as they arrive: the frames metered since the mark leave
  // nothing behind. Without a mark it does nothing.
  void rewind_to_mark(tavik_camera::CameraLens& lens);

  std::deque<std::uint64_t> pending_readbacks;
  float latest_luminance = 1.0f;
  float exposure = 1.0f;
  float previous_luminance = 1.0f;

 private:
  struct Mark {
    float latest_luminance = 0.0f;
    float previous_luminance = 0.0f;
    float exposure = 0.0f;
    float f_stop = 0.0f;
    float shutter_time = 0.0f;
    float target_iso = 0.0f;
  };

  void drain_readbacks(tavik_render_graph::RenderGraph& graph);
  void record_metering(ExposureInputs& inputs);

  std::optional<Mark> mark_;
  // The oldest pending read-backs, taken and dropped.
  std::size_t dropped_readbacks_ = 0;
};

}  // namespace tavik_render_pass_exposure
