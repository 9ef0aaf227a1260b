// Run settings: the defaults per device, the definitions of the eleven kinds,
// the limits a definition and a device put on the defaults, and the checks
// that turn a request into the run's settings or an error.

#include <gtest/gtest.h>

#include <algorithm>

#include "orsane_core/run_settings.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_render_backend_api_types/toggles.hpp"

namespace orsane_core {
namespace {

using RunSettingsK = BenchmarkKind;
using Q = GraphicsQuality;
using S = SettingKind;
using Score = orsane_highscore_api::Score;

// The baseline that later tests weaken one field at a time, so each refusal has a single cause.
// The memory size is left at its default, which must not act as a limit: the cases that set no
// memory expect even 8192 x 4608 to resolve.
DeviceCapabilities full_capabilities() {
  DeviceCapabilities caps;
  caps.supports_inline_ray_tracing = true;
  caps.supports_pipeline_ray_tracing = true;
  caps.supports_work_graphs = true;
  caps.supports_inline_opacity_micromaps = true;
  caps.supports_pipeline_opacity_micromaps = true;
  caps.supports_shader_execution_reordering = true;
  // One of the cooperative-matrix shapes the NRC benchmark's cache runs.
  caps.supported_cooperative_matrix_configs = {
      tavik_nrc_config::high_preset_settings().mlp.cooperative_matrix_pipelines.front().config};
  return caps;
}

// The platform and the check for offered kinds keep their defaults. The tests that need a phone, a
// missing upscaler or a kind that is not offered change their own copy.
DeviceContext full_device() {
  DeviceContext device;
  device.capabilities = full_capabilities();
  device.upscalers.fill(true);
  return device;
}

// Sets a toggle for one scope and puts its value back.
template <typename Toggle, typename T>
class ScopedToggle {
 public:
  // The old value is read in the initialiser list, before the body writes the new one; the other
  // order would save the temporary value and restore nothing.
  ScopedToggle(const Toggle& toggle, T value) : toggle_(toggle), old_(toggle.get()) { toggle_.set(std::move(value)); }
  // Runs on any way out of the scope, including the early return of a failed ASSERT, so later
  // tests see the toggle's earlier value. Two guards in one scope are undone in reverse order.
  ~ScopedToggle() { toggle_.set(old_); }

 private:
  // Only a reference, so the toggle must outlive the guard; the program's own toggles do.
  const Toggle& toggle_;
  T old_;
};
// Lets a test name the guard without template arguments. T comes from the value passed and also
// types the saved value, so a toggle with an optional value needs its argument spelled as an
// optional; a plain bool would give a guard that cannot hold an empty old value.
template <typename Toggle, typename T>
ScopedToggle(const Toggle&, T) -> ScopedToggle<Toggle, T>;

// A span has no equality operator, so the settings are copied into a vector that EXPECT_EQ can
// compare and print, order included.
std::vector<S> list(std::span<const S> settings) { return {settings.begin(), settings.end()}; }

// The device class and the platform are separate inputs: the class chooses the quality, while the
// platform can still set the resolution. The mixed Desktop and Handheld pair below shows the two
// apart.
TEST(RunSettings, DefaultsPerDevice) {
  const auto desktop = SettingDefaults::for_device(DeviceClass::Desktop, PlatformKind::Desktop);
  EXPECT_EQ(desktop.render_resolution, (Resolution{2560, 1440}));
  EXPECT_EQ(desktop.render_resolution_scale, 1.0f);
  EXPECT_EQ(desktop.preset, 2);
  // The block is filled by position, with the bounces fifth and the samples per pixel last.
  // Reordering the struct's fields would change the meaning of each such list.
  EXPECT_EQ(desktop.quality, (QualityBlock{Q::Ultra, Q::Ultra, Q::Ultra, Q::Ultra, PathTracerBounces::Eight, Q::Ultra,
                                           PathTracerSpp::Two}));
  EXPECT_EQ(desktop.upscaler, UpscalerKind::Fsr4);
  EXPECT_EQ(desktop.upscaler_quality, 3);
  EXPECT_EQ(desktop.window_mode, WindowMode::Fullscreen);
  EXPECT_EQ(desktop.opacity_micromaps, SettingSwitch::On);
  EXPECT_EQ(desktop.target_resolution, UpscalingTargetResolution::R720p);

  // A handheld whose handheld defaults are off gets the desktop quality at its own resolution.
  const auto handheld_as_desktop = SettingDefaults::for_device(DeviceClass::Desktop, PlatformKind::Handheld);
  // Compared with the desktop result rather than a second literal, so the two cannot drift apart.
  EXPECT_EQ(handheld_as_desktop.quality, desktop.quality);
  EXPECT_EQ(handheld_as_desktop.render_resolution, (Resolution{1280, 720}));

  const auto handheld = SettingDefaults::for_device(DeviceClass::Handheld, PlatformKind::Handheld);
  // The handheld's mix of High and Medium is a block of its own, so the preset is reported as
  // custom.
  EXPECT_EQ(handheld.preset, kCustomPreset);
  EXPECT_EQ(handheld.quality, (QualityBlock{Q::High, Q::High, Q::Medium, Q::Medium, PathTracerBounces::Two, Q::Medium,
                                            PathTracerSpp::One}));
  const auto phone = SettingDefaults::for_device(DeviceClass::Phone, PlatformKind::Phone);
  EXPECT_EQ(phone.render_resolution, (Resolution{1170, 540}));
  // quality_preset returns an optional, so this also fails if preset 0 has no block.
  EXPECT_EQ(phone.quality, quality_preset(0));
  EXPECT_EQ(quality_preset(1)->bounces, PathTracerBounces::Three);
  // The custom preset has no block to look up, so a caller must check the result before using it.
  EXPECT_FALSE(quality_preset(kCustomPreset));
}

// Each kind is checked against counts and ordered lists. Adding a setting to a definition, or
// moving it from fixed to adjustable, means updating the counts here.
TEST(RunSettings, DefinitionLists) {
  struct Case {
    RunSettingsK kind;
    std::size_t adjustable;
    std::size_t fixed;
    std::vector<Score> scores;
    bool resolution_limit;
    // The order is part of the contract: when the device supports nothing, the fallback selects
    // the first entry, as UpscalerFallback shows.
    std::vector<UpscalerKind> allowed;
  };
  const std::vector<UpscalerKind> standard{UpscalerKind::Fsr4, UpscalerKind::Fsr3, UpscalerKind::Fsr2,
                                           UpscalerKind::Xess};
  const std::vector<UpscalerKind> demo{UpscalerKind::Nss, UpscalerKind::Fsr1};
  // The ray-tracing kinds are scored on rasterization as well; otherwise this list matches the
  // path-tracing one below, in the same order.
  const std::vector<Score> rt{Score::RayTracing,    Score::AccelerationStructureBuilds,
                              Score::Rasterization, Score::Compute,
                              Score::Driver,        Score::Energy};
  const std::vector<Score> pt{Score::RayTracing, Score::AccelerationStructureBuilds, Score::Compute, Score::Driver,
                              Score::Energy};
  // The second and third columns count adjustable and fixed settings. The demo kinds have eleven
  // fixed and none adjustable, so a request cannot change them. The work-graph kind is the only
  // row with a resolution limit.
  const Case cases[] = {
      {RunSettingsK::RayTracingInline, 11, 0, rt, false, standard},
      {RunSettingsK::RayTracingPipeline, 11, 0, rt, false, standard},
      {RunSettingsK::PathTracingInline, 9, 0, pt, false, standard},
      {RunSettingsK::PathTracingPipeline, 10, 0, pt, false, standard},
      {RunSettingsK::PathTracingWorkGraph,
       7,
       0,
       {Score::AccelerationStructureBuilds, Score::Workgraphs, Score::Driver, Score::Energy},
       true,
       standard},
      {RunSettingsK::Nrc, 5, 4, {Score::Nrc}, false, standard},
      {RunSettingsK::Upscaling,
       6,
       6,
       {Score::UpscalerImageQuality1, Score::UpscalerImageQuality2, Score::UpscalerPerformance},
       false,
       standard},
      {RunSettingsK::UpscalingBrenholdToggleMode, 0, 11, {}, false, demo},
      {RunSettingsK::UpscalingBrenholdBackToBack, 0, 11, {}, false, demo},
      {RunSettingsK::UpscalingBrenholdPowerEfficiency, 0, 11, {}, false, demo},
      {RunSettingsK::UpscalingBrenholdImageQuality,
       0,
       11,
       {Score::UpscalerImageQuality1, Score::UpscalerImageQuality2},
       false,
       demo},
  };
  for (const auto& c : cases) {
    const auto d = BenchmarkDefinition::for_kind(c.kind);
    // Adds the kind's name to each failure in this pass, since the checks below do not say which
    // row they belong to.
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.adjustable.size(), c.adjustable);
    EXPECT_EQ(d.fixed.size(), c.fixed);
    EXPECT_EQ(std::vector<Score>(d.scores.begin(), d.scores.end()), c.scores);
    EXPECT_EQ(d.first_constraint().has_value(), c.resolution_limit);
    const auto allowed = d.allowed_upscalers();
    EXPECT_EQ(std::vector<UpscalerKind>(allowed.begin(), allowed.end()), c.allowed);
    // Only Upscaling marks a setting; the other ten kinds must have an empty list.
    EXPECT_EQ(d.marked.size(), c.kind == RunSettingsK::Upscaling ? 1U : 0U);
  }
  // Path tracing - Pipeline adds shader execution reordering between the micromaps and the preset.
  EXPECT_EQ(
      list(BenchmarkDefinition::for_kind(RunSettingsK::PathTracingPipeline).adjustable),
      (std::vector<S>{S::WindowMode, S::RenderResolution, S::ResolutionScale, S::BenchmarkSpeed, S::Looping,
                      S::OpacityMicromap, S::ShaderExecutionReordering, S::Preset, S::SamplesPerPixel, S::Bounces}));
  EXPECT_EQ(list(BenchmarkDefinition::for_kind(RunSettingsK::Upscaling).adjustable),
            (std::vector<S>{S::Upscaler, S::UpscalerQuality, S::WindowMode, S::BenchmarkSpeed, S::TargetResolution,
                            S::Looping}));
  // A byte beyond the last kind is kind 0.
  EXPECT_EQ(BenchmarkDefinition::for_kind(static_cast<RunSettingsK>(11)).name, "Ray Tracing - Inline");
  // The eleven kinds take the values 0 to 10, so 11 is the first byte outside them and 200 is far
  // beyond. Both give a complete definition of kind 0 rather than a read past a table.
  EXPECT_EQ(BenchmarkDefinition::for_kind(static_cast<RunSettingsK>(200)).kind, RunSettingsK::RayTracingInline);
}

// is_adjustable takes the platform into account, while allows_value asks only whether the kind has
// the setting. A locked setting therefore still has a value: on a phone the resolution cannot be
// changed, but the kind allows one.
TEST(RunSettings, PlatformLocksAndValues) {
  const auto d = BenchmarkDefinition::for_kind(RunSettingsK::RayTracingInline);
  EXPECT_TRUE(d.is_adjustable(S::RenderResolution, PlatformKind::Desktop));
  EXPECT_FALSE(d.is_adjustable(S::RenderResolution, PlatformKind::Phone));
  EXPECT_TRUE(d.allows_value(S::RenderResolution));
  // A handheld locks the window mode but not the resolution scale, so the locks are per setting
  // and not for the platform as a whole.
  EXPECT_FALSE(d.is_adjustable(S::WindowMode, PlatformKind::Handheld));
  EXPECT_TRUE(d.is_adjustable(S::ResolutionScale, PlatformKind::Handheld));
  // Ray Tracing - Inline does not have the upscaler setting at all, which is different from having
  // it locked.
  EXPECT_FALSE(d.allows_value(S::Upscaler));
  EXPECT_EQ(display_name(S::ShaderExecutionReordering), "Shader Execution Reordering");
  EXPECT_EQ(setting_key(S::SamplesPerPixel), "path_tracer_ssp");
}

TEST(RunSettings, DemoDefaults) {
  // R1440p differs from the plain R720p default, so the checks below pass only if the demo
  // definitions read this toggle when defaults() is called.
  ScopedToggle target(toggles::kKvfDemoTargetResolution, UpscalingTargetResolution::R1440p);
  struct Case {
    RunSettingsK kind;
    BenchmarkSpeed speed;
    std::uint32_t looping;
  };
  // The four kinds share the upscaler, its quality and the target, and differ only in speed and
  // loop count: image quality runs at four times the speed, and the two comparison kinds loop
  // twice.
  for (const Case c : {Case{RunSettingsK::UpscalingBrenholdToggleMode, BenchmarkSpeed::Two, 1},
                       Case{RunSettingsK::UpscalingBrenholdBackToBack, BenchmarkSpeed::Two, 2},
                       Case{RunSettingsK::UpscalingBrenholdPowerEfficiency, BenchmarkSpeed::Two, 2},
                       Case{RunSettingsK::UpscalingBrenholdImageQuality, BenchmarkSpeed::Four, 1}}) {
    const auto defaults = BenchmarkDefinition::for_kind(c.kind).defaults();
    EXPECT_EQ(defaults.upscaler, UpscalerKind::Nss);
    EXPECT_EQ(defaults.upscaler_quality, 2);
    EXPECT_EQ(defaults.target_resolution, UpscalingTargetResolution::R1440p);
    EXPECT_EQ(defaults.benchmark_speed, c.speed);
    EXPECT_EQ(defaults.looping, c.looping);
  }
  // The ordinary Upscaling kind keeps FSR 4, so the NSS default belongs to the demo kinds alone.
  EXPECT_EQ(BenchmarkDefinition::for_kind(RunSettingsK::Upscaling).defaults().upscaler, UpscalerKind::Fsr4);
}

TEST(RunSettings, DefinitionLimitsNarrowTheDefaults) {
  constexpr std::array<BenchmarkRestriction, 1> kLimit{ResolutionLimit{"limit", {1920, 1080}}};
  // Starts from a kind that has no resolution limit of its own, so the one added below is the only
  // restriction that can act.
  BenchmarkDefinition limited = BenchmarkDefinition::for_kind(RunSettingsK::RayTracingPipeline);
  limited.restrictions = kLimit;
  // The limit applies to the scaled size, but the base is what shrinks, by the smaller of the two
  // side ratios. For 1000 x 2000 these are 1.92 and 0.54, so 0.54 gives 540 x 1080. A base already
  // at the limit is left alone.
  const std::tuple<Resolution, float, Resolution> cases[] = {
      {{2560, 1440}, 1.0f, {1920, 1080}},
      {{2560, 1440}, 1.5f, {1280, 720}},  // scaled 3840 x 2160: ratio 0.5, the scale stays
      {{1920, 1080}, 1.0f, {1920, 1080}},
      {{1000, 2000}, 1.0f, {540, 1080}},
  };
  for (const auto& [resolution, scale, expected] : cases) {
    SettingDefaults d;
    d.render_resolution = resolution;
    d.render_resolution_scale = scale;
    // Full capabilities keep the device from narrowing anything, so a change in size can only come
    // from the limit.
    d.apply_definition_limits(limited, full_capabilities());
    EXPECT_EQ(d.render_resolution, expected) << resolution.width << "x" << resolution.height << " at " << scale;
    // Shrinking the base and keeping the scale holds the product at the limit: 1280 x 720 at 1.5
    // is 1920 x 1080 again.
    EXPECT_EQ(d.render_resolution_scale, scale);
  }

  // Clears the inline micromap flag but keeps the pipeline one, so the two checks below show which
  // of the flags a kind depends on.
  DeviceCapabilities pipeline_only = full_capabilities();
  pipeline_only.supports_inline_opacity_micromaps = false;
  pipeline_only.supports_shader_execution_reordering = false;
  SettingDefaults inline_kind;
  inline_kind.apply_definition_limits(BenchmarkDefinition::for_kind(RunSettingsK::PathTracingInline), pipeline_only);
  EXPECT_EQ(inline_kind.opacity_micromaps, SettingSwitch::Unavailable);
  EXPECT_EQ(inline_kind.shader_execution_reordering, SettingSwitch::Unavailable);
  SettingDefaults pipeline_kind;
  pipeline_kind.apply_definition_limits(BenchmarkDefinition::for_kind(RunSettingsK::Upscaling), pipeline_only);
  // The same device leaves the micromaps on for Upscaling, so that kind does not depend on the
  // inline flag.
  EXPECT_EQ(pipeline_kind.opacity_micromaps, SettingSwitch::On);
  {
    // Switching the setting off makes the micromaps Unavailable even on a device that supports
    // them both ways; support alone is not enough.
    ScopedToggle offered(toggles::kOpacityMicromapSetting, false);
    SettingDefaults hidden;
    hidden.apply_definition_limits(BenchmarkDefinition::for_kind(RunSettingsK::Upscaling), full_capabilities());
    EXPECT_EQ(hidden.opacity_micromaps, SettingSwitch::Unavailable);
  }
}

TEST(RunSettings, UpscalerFallback) {
  auto& logs = tavik_foundation::testing::capture_logs();
  const auto upscaling = BenchmarkDefinition::for_kind(RunSettingsK::Upscaling);
  UpscalerSupport only_xess{};
  // Support is stored by slot, so engine_index has to translate the kind; a cast of the kind
  // itself is not what the array is indexed by here.
  only_xess[engine_index(UpscalerKind::Xess)] = true;
  // The capture is shared between tests. Without this the single-record check below could count
  // messages left by earlier ones.
  logs.clear();
  SettingDefaults d;
  d.choose_upscaler(upscaling, only_xess);
  EXPECT_EQ(d.upscaler, UpscalerKind::Xess);
  // The quality is replaced together with the upscaler: the 3 that belonged to FSR 4 is not
  // carried over, because an index does not mean the same in another family.
  EXPECT_EQ(d.upscaler_quality, 4);
  // Must be an ASSERT, since the next check indexes the first record. Exactly one message means
  // the fallback warns once.
  ASSERT_EQ(logs.records().size(), 1U);
  EXPECT_EQ(logs.records()[0].message,
            "Upscaler FSR 4 is unavailable (unsupported or not allowed for this benchmark); falling back to XeSS. "
            "Results reflect XeSS, NOT FSR 4.");

  // Nothing supported: the first allowed one stays selected.
  SettingDefaults none;
  // NSS is not on this kind's list, so it cannot stay selected even when no replacement is
  // supported.
  none.upscaler = UpscalerKind::Nss;
  none.choose_upscaler(upscaling, UpscalerSupport{});
  EXPECT_EQ(none.upscaler, UpscalerKind::Fsr4);
  EXPECT_EQ(none.upscaler_quality, 3);

  const auto demo = BenchmarkDefinition::for_kind(RunSettingsK::UpscalingBrenholdBackToBack);
  UpscalerSupport only_fsr1{};
  only_fsr1[engine_index(UpscalerKind::Fsr1)] = true;
  // The demo falls back within its own list, from NSS to FSR 1. The helper returns the pair and
  // leaves the caller to store it, where choose_upscaler changes the defaults in place.
  EXPECT_EQ(chosen_upscaler_defaults(demo.defaults(), demo, full_capabilities(), only_fsr1),
            (std::pair{UpscalerKind::Fsr1, std::uint8_t{1}}));

  // Kinds without an upscaler keep what they have.
  SettingDefaults untouched;
  // Even with no upscaler supported nothing changes, so a kind without the setting neither fails
  // nor switches.
  untouched.choose_upscaler(BenchmarkDefinition::for_kind(RunSettingsK::RayTracingInline), UpscalerSupport{});
  EXPECT_EQ(untouched, SettingDefaults{});
}

// A settings screen's first values fall back as a run's do, silently: the
// screens fill every kind's at start, and only a run's fallback is the user's news.
TEST(RunSettings, PreselectedUpscalerFallsBackWithoutAWarning) {
  auto& logs = tavik_foundation::testing::capture_logs();
  const auto upscaling = BenchmarkDefinition::for_kind(RunSettingsK::Upscaling);
  UpscalerSupport only_xess{};
  only_xess[engine_index(UpscalerKind::Xess)] = true;
  SettingDefaults warned;
  warned.upscaler = UpscalerKind::Nss;
  // Copied before the warned fallback runs, so both start from the same disallowed upscaler and
  // can be compared field by field afterwards.
  SettingDefaults preselected = warned;
  warned.choose_upscaler(upscaling, only_xess);
  // Drops the warning choose_upscaler has just logged, so that anything found later was written by
  // preselect_upscaler.
  logs.clear();
  preselected.preselect_upscaler(upscaling, only_xess);
  EXPECT_EQ(preselected, warned);
  EXPECT_EQ(preselected.upscaler, UpscalerKind::Xess);
  // The streamed message is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(logs.records().empty()) << logs.records().front().message;
}

// One row of the table below: a request, a change to an otherwise full device, and the exact error
// text expected. The views point at string literals, which live as long as the program.
struct ResolveCase {
  std::string_view name;
  RequestedSettings request;
  // Takes the device by reference and edits the copy made for this row. It is called for each row,
  // so it may not be left empty: calling an empty std::function throws.
  std::function<void(DeviceContext&)> device_change;
  std::string_view error;  // empty: resolves
};

// Each row differs from a request that resolves by as little as possible, so its message can be
// tied to one rule. The texts are compared whole, numbers included, because they tell the user
// what was asked for and what the limit is.
TEST(RunSettings, ResolveRequests) {
  // Builds a request with only the kind and the fields the callback sets. The rest stay unset,
  // which resolve_settings treats as "use the default", not as a choice by the user.
  const auto with = [](RunSettingsK kind, auto&& fill) {
    RequestedSettings r;
    r.kind = kind;
    fill(r);
    return r;
  };
  // A function that does nothing, so that the loop can call the member without testing it first.
  const auto no_change = [](DeviceContext&) {};
  // The sizes follow from the 2560 x 1440 base: 3.2 gives 8192 x 4608, exactly the largest side,
  // while 3.25 gives 8320 x 4680 and is refused. For memory, 1365 x 768 at about 512 bytes a pixel
  // comes to just under 512 MiB, which is why that is the maximum the messages quote.
  const ResolveCase cases[] = {
      {"defaults", with(RunSettingsK::RayTracingInline, [](auto&) {}), no_change, ""},
      {"work graph at 4K",
       with(RunSettingsK::PathTracingWorkGraph, [](auto& r) { r.render_resolution = Resolution{3840, 2160}; }),
       no_change, ""},
      {"work graph one column over",
       with(RunSettingsK::PathTracingWorkGraph, [](auto& r) { r.render_resolution = Resolution{3841, 2160}; }),
       no_change, "WorkGraph rendering cannot exceed 4K render resolution: requested 3841x2160, maximum is 3840x2160"},
      {"work graph one row over",
       with(RunSettingsK::PathTracingWorkGraph, [](auto& r) { r.render_resolution = Resolution{3840, 2161}; }),
       no_change, "WorkGraph rendering cannot exceed 4K render resolution: requested 3840x2161, maximum is 3840x2160"},
      // The scale applies to the kind's own base when none was asked for.
      {"scale 100 of the default base",
       with(RunSettingsK::RayTracingInline, [](auto& r) { r.render_resolution_scale = 100.0f; }), no_change,
       "The scaled render resolution must be from 4 to 8192 per side: requested 256000x144000, maximum is "
       "8192x8192"},
      {"scale that leaves no row of the default base",
       with(RunSettingsK::PathTracingInline, [](auto& r) { r.render_resolution_scale = 0.0001f; }), no_change,
       "The scaled render resolution must be from 4 to 8192 per side: requested 0x0, maximum is 8192x8192"},
      {"scale that leaves 3 rows",
       with(RunSettingsK::RayTracingInline,
            [](auto& r) {
              // Scaled by 0.1 this is 40 x 3. The width is fine, so the row shows that the minimum
              // of 4 applies to each side by itself.
              r.render_resolution = Resolution{400, 30};
              r.render_resolution_scale = 0.1f;
            }),
       no_change, "The scaled render resolution must be from 4 to 8192 per side: requested 40x3, maximum is 8192x8192"},
      {"scale 3.2 of the default base, the largest size the frame draws",
       with(RunSettingsK::RayTracingInline, [](auto& r) { r.render_resolution_scale = 3.2f; }), no_change, ""},
      {"scale 3.25 of the default base",
       with(RunSettingsK::RayTracingInline, [](auto& r) { r.render_resolution_scale = 3.25f; }), no_change,
       "The scaled render resolution must be from 4 to 8192 per side: requested 8320x4680, maximum is "
       "8192x8192"},
      // About 512 bytes of targets a pixel: 1920x1080 needs some 1013 MiB.
      {"targets that fit the device's memory",
       with(RunSettingsK::RayTracingInline, [](auto& r) { r.render_resolution = Resolution{1920, 1080}; }),
       [](DeviceContext& d) { d.capabilities.total_dedicated_vram = std::uint64_t{1} << 30; }, ""},
      {"targets beyond the device's memory",
       with(RunSettingsK::RayTracingInline, [](auto& r) { r.render_resolution = Resolution{1920, 1080}; }),
       [](DeviceContext& d) { d.capabilities.total_dedicated_vram = std::uint64_t{512} << 20; },
       "The render targets of --render-resolution need more than the device's 512 MiB of memory: requested "
       "1920x1080, maximum is 1365x768"},
      {"targets scaled beyond the device's memory",
       with(RunSettingsK::RayTracingInline,
            [](auto& r) {
              // The base alone is 960 x 540 and would fit. Doubled it is 1920 x 1080, so the
              // memory check must use the scaled size, and the message reports that size.
              r.render_resolution = Resolution{960, 540};
              r.render_resolution_scale = 2.0f;
            }),
       [](DeviceContext& d) { d.capabilities.total_dedicated_vram = std::uint64_t{512} << 20; },
       "The render targets of --render-resolution need more than the device's 512 MiB of memory: requested "
       "1920x1080, maximum is 1365x768"},
      {"preset for NRC", with(RunSettingsK::Nrc, [](auto& r) { r.preset = 1; }), no_change,
       "Preset is not applicable to benchmark variant NRC"},
      {"any setting for a demo kind", with(RunSettingsK::UpscalingBrenholdBackToBack, [](auto& r) { r.looping = 3; }),
       no_change, "Looping is not applicable to benchmark variant KVF Upscale: performance"},
      {"window mode on a phone",
       with(RunSettingsK::RayTracingInline, [](auto& r) { r.window_mode = WindowMode::Windowed; }),
       [](DeviceContext& d) { d.platform = PlatformKind::Phone; },
       "Window Mode is not applicable to benchmark variant Ray Tracing - Inline"},
      {"micromaps the inline kind cannot run",
       with(RunSettingsK::RayTracingInline, [](auto& r) { r.opacity_micromaps = SettingSwitch::On; }),
       [](DeviceContext& d) { d.capabilities.supports_inline_opacity_micromaps = false; },
       "Opacity micromaps are not supported by this GPU"},
      {"reordering without support",
       with(RunSettingsK::PathTracingPipeline, [](auto& r) { r.shader_execution_reordering = SettingSwitch::On; }),
       [](DeviceContext& d) { d.capabilities.supports_shader_execution_reordering = false; },
       "Shader execution reordering is not supported by this GPU"},
      {"upscaler the device lacks",
       with(RunSettingsK::Upscaling, [](auto& r) { r.upscaler = std::pair{UpscalerKind::Xess, std::uint8_t{4}}; }),
       [](DeviceContext& d) { d.upscalers[engine_index(UpscalerKind::Xess)] = false; },
       "Upscaler XeSS is not supported by this device"},
      {"no upscaler at all", with(RunSettingsK::Upscaling, [](auto&) {}),
       [](DeviceContext& d) { d.upscalers.fill(false); },
       "No upscaler is available on this device/backend for Upscaling"},
      {"demo without NSS or FSR 1", with(RunSettingsK::UpscalingBrenholdImageQuality, [](auto&) {}),
       [](DeviceContext& d) {
         // The standard upscalers are still supported here. The refusal shows that only the kind's
         // own allowed list counts.
         d.upscalers[engine_index(UpscalerKind::Nss)] = false;
         d.upscalers[engine_index(UpscalerKind::Fsr1)] = false;
       },
       "No upscaler is available on this device/backend for KVF Upscale: image quality"},
      {"pipeline kind without pipelines", with(RunSettingsK::RayTracingPipeline, [](auto&) {}),
       [](DeviceContext& d) { d.capabilities.supports_pipeline_ray_tracing = false; },
       "GPU doesn't support required capabilities for Ray Tracing - Pipeline"},
      // `run-official --upscaler fsr3`: the quality is the upscaler's default, not asked for.
      {"upscaler on a kind without one",
       with(RunSettingsK::RayTracingInline,
            [](auto& r) { r.upscaler = std::pair{UpscalerKind::Fsr3, std::uint8_t{3}}; }),
       [](DeviceContext&) {}, "Upscaler is not applicable to benchmark variant Ray Tracing - Inline"},
      // Said as what it is: no other device would run it in this build.
      {"work graphs, which no device offers this build", with(RunSettingsK::PathTracingWorkGraph, [](auto&) {}),
       [](DeviceContext& d) { d.capabilities.supports_work_graphs = false; },
       "Path Tracing - WorkGraph cannot run in this build: it needs work graphs, which Vulkan, the only back end "
       "this build renders with, offers on no device"},
      {"kind not offered", with(RunSettingsK::Nrc, [](auto&) {}),
       [](DeviceContext& d) { d.kind_offered = [](RunSettingsK kind) { return kind != RunSettingsK::Nrc; }; },
       "GPU doesn't support required capabilities for NRC"},
      // Lavapipe's case: the cache's cooperative-matrix kernels cannot run.
      {"no cooperative matrices", with(RunSettingsK::Nrc, [](auto&) {}),
       [](DeviceContext& d) { d.capabilities.supported_cooperative_matrix_configs.clear(); },
       "GPU doesn't support required capabilities for NRC"},
  };
  for (const auto& c : cases) {
    // A new device for each row, so one row's change cannot reach the next.
    DeviceContext device = full_device();
    c.device_change(device);
    const auto resolved = resolve_settings(c.request, device);
    if (c.error.empty()) {
      // error() stands in the failure message, which is evaluated only when there is no value, so
      // it is not called on a resolved result.
      EXPECT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error().to_string();
    } else {
      // Reading error() below needs a result without a value. A failure here leaves the test, so
      // the remaining rows do not run.
      ASSERT_FALSE(resolved.has_value()) << c.name;
      EXPECT_EQ(resolved.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(RunSettings, DisabledSettingsAndTheFallbackUpscaler) {
  {
    // The kind lists the target resolution as adjustable, yet with the toggle off a request for it
    // is refused, with "not enabled" rather than "not applicable". The braces end the override
    // before the second half of the test.
    ScopedToggle offered(toggles::kUpscalerSettings, false);
    RequestedSettings r;
    r.kind = RunSettingsK::Upscaling;
    r.target_resolution = UpscalingTargetResolution::R1080p;
    const auto resolved = resolve_settings(r, full_device());
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().to_string(), "Target Resolution is not enabled");
  }
  // Without a request the default upscaler falls back to a supported one.
  DeviceContext device = full_device();
  device.upscalers.fill(false);
  // Leaves one supported upscaler that is not the default. Because the request names none, the run
  // switches to it; naming an unsupported one is an error, as the table above shows.
  device.upscalers[engine_index(UpscalerKind::Fsr2)] = true;
  RequestedSettings r;
  r.kind = RunSettingsK::Upscaling;
  const auto resolved = resolve_settings(r, device);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->values.upscaler, UpscalerKind::Fsr2);
  // Returns both the upscaler and its quality, and the quality is the one that belongs to the
  // fallback.
  EXPECT_EQ(effective_upscaler(*resolved), (std::pair{UpscalerKind::Fsr2, std::uint8_t{3}}));
}

TEST(RunSettings, ResolvedValuesRendererAndMode) {
  RequestedSettings r;
  r.kind = RunSettingsK::PathTracingPipeline;
  r.run_type = RunKind::Official;
  // The preset is applied first and single qualities after it, whatever order the fields are set
  // in here. Reversed, the preset's block would overwrite the eight samples.
  r.preset = 0;
  r.path_tracer_spp = PathTracerSpp::Eight;
  r.render_resolution = Resolution{1920, 1080};
  const auto resolved = resolve_settings(r, full_device());
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->renderer, RendererKind::PathTracing);
  EXPECT_EQ(resolved->mode, RenderMode::Pipeline);
  EXPECT_EQ(resolved->run_type, RunKind::Official);
  EXPECT_EQ(resolved->values.render_resolution, (Resolution{1920, 1080}));
  // The preset's block, with the one quality the request names on top.
  EXPECT_EQ(resolved->values.quality.shadow, Q::Medium);
  EXPECT_EQ(resolved->values.quality.spp, PathTracerSpp::Eight);
  // Path tracing has no upscaler setting, so the result is empty even though the default values
  // still contain one.
  EXPECT_FALSE(effective_upscaler(*resolved));

  // The second column says whether the device has pipeline ray tracing. NRC is the only kind
  // listed with both answers: it uses pipelines when it can and falls back to inline. The demo
  // kind stays inline even where pipelines exist.
  const std::tuple<RunSettingsK, bool, RendererKind, RenderMode> modes[] = {
      {RunSettingsK::RayTracingInline, true, RendererKind::RayTracing, RenderMode::Inline},
      {RunSettingsK::PathTracingWorkGraph, true, RendererKind::PathTracing, RenderMode::WorkGraph},
      {RunSettingsK::Nrc, true, RendererKind::RayTracing, RenderMode::Pipeline},
      {RunSettingsK::Nrc, false, RendererKind::RayTracing, RenderMode::Inline},
      {RunSettingsK::UpscalingBrenholdToggleMode, true, RendererKind::RayTracing, RenderMode::Inline},
  };
  for (const auto& [kind, pipelines, renderer, mode] : modes) {
    DeviceContext device = full_device();
    device.capabilities.supports_pipeline_ray_tracing = pipelines;
    RequestedSettings request;
    request.kind = kind;
    const auto settings = resolve_settings(request, device);
    // Stops before the dereferences below, which are invalid on an error.
    ASSERT_TRUE(settings.has_value()) << static_cast<int>(kind) << settings.error().to_string();
    EXPECT_EQ(settings->renderer, renderer);
    EXPECT_EQ(settings->mode, mode) << static_cast<int>(kind);
  }
}

TEST(RunSettings, CapabilityCheckToggle) {
  // Default capabilities: no ray tracing, no work graphs and an empty list of cooperative
  // matrices.
  const DeviceCapabilities nothing;
  // Checked before the override, so the acceptance below is known to come from the toggle and not
  // from a kind without needs.
  EXPECT_FALSE(supports_kind(RunSettingsK::RayTracingInline, nothing));
  ScopedToggle off(tavik_render_backend_api_types::kRayTracingEnabled, false);
  for (const auto kind : orsane_commandline::kAllBenchmarkKinds) {
    // The toggle waives ray-tracing needs only, not the cache's cooperative matrices.
    EXPECT_EQ(supports_kind(kind, nothing), kind != RunSettingsK::Nrc) << static_cast<int>(kind);
  }
}

TEST(RunSettings, EffectiveKindAndSettingsLog) {
  // Filled in by hand instead of through resolve_settings, so the log is checked without depending
  // on the request checks.
  RunSettings settings;
  settings.kind = RunSettingsK::RayTracingInline;
  settings.values = SettingDefaults::for_device(DeviceClass::Desktop, PlatformKind::Desktop);
  {
    // Two overrides are active at once, and the path-tracing pipeline takes precedence over inline
    // ray tracing. Both values are written as optionals because an empty one stands for no
    // override.
    ScopedToggle pipeline(toggles::kForcePathTracingPipeline, std::optional<bool>(true));
    ScopedToggle ray(toggles::kForceRayTracingInline, std::optional<bool>(true));
    // The kind stored in the settings is still RayTracingInline; the overrides affect only what
    // this function returns. Both end with the scope, so the log below names the stored kind.
    EXPECT_EQ(effective_kind(settings), RunSettingsK::PathTracingPipeline);
  }
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  log_settings(settings);
  std::vector<std::string> lines;
  for (const auto& record : logs.records()) {
    // Other targets may log during the same time; only the settings lines are compared, and their
    // order is kept.
    if (record.target == "orsane::settings") lines.push_back(record.message);
  }
  // Fifteen lines: four about the run, then one for each of the eleven settings Ray Tracing -
  // Inline lists. Settings of other kinds, such as bounces or the upscaler, must not appear.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Benchmark: Ray Tracing - Inline", "Renderer: RayTracing", "Mode: Inline",
                                      "Kind: Custom", "Window Mode: Fullscreen", "Render Resolution: 2560x1440",
                                      "Resolution Scale: 1", "Benchmark Speed: 1x", "Looping: 1", "Preset: Ultra",
                                      "Shadow Quality: Ultra", "Reflection Quality: Ultra", "GI Quality: Ultra",
                                      "Irradiance Cache Quality: Ultra", "Opacity Micromap: On"}));
}

TEST(RunSettings, RecordValueTexts) {
  using orsane_highscore_api::BenchmarkRunInfo;
  using orsane_highscore_api::DlssQuality;
  using orsane_highscore_api::FeatureAvailability;
  using orsane_highscore_api::Fsr1Quality;
  using orsane_highscore_api::FsrQuality;
  using orsane_highscore_api::NssQuality;
  using orsane_highscore_api::UpscalerQuality;
  using orsane_highscore_api::XessQuality;
  BenchmarkRunInfo full;
  // Filled by position in an order that differs from QualityBlock: the samples come before the
  // bounces, and the NRC quality is last. The values are varied so that most swapped fields would
  // show in the texts below.
  full.graphics = {Q::Medium, Q::High, Q::Ultra, Q::High, PathTracerSpp::Sixteen, PathTracerBounces::Three, Q::Medium};
  full.window_mode = WindowMode::Windowed;
  full.render_resolution = std::pair{1920u, 1080u};
  full.render_resolution_scale = 0.67f;
  full.benchmark_speed = BenchmarkSpeed::Four;
  full.opacity_micromaps = FeatureAvailability::Unavailable;
  full.shader_execution_reordering = FeatureAvailability::Off;
  // The quality carries its upscaler, so this one field supplies both the "DLSS 4 (K)" and the
  // "Balanced" text.
  full.upscaler_quality = UpscalerQuality::dlss(UpscalerKind::DlssK, DlssQuality::Balanced);
  full.upscaling_target_resolution = UpscalingTargetResolution::R1170x540;
  // The graphics block is not optional, so a record without any settings still yields texts for
  // it, such as "Ultra" for NRC and "1" for the samples; the other settings yield none.
  const BenchmarkRunInfo unset;  // every optional field absent

  struct Case {
    S setting;
    // An empty optional means the record has no text for the setting, which differs from an empty
    // string.
    std::optional<std::string> full;
    std::optional<std::string> unset;
  };
  // Looping and Preset give nothing even for the filled record, so a caller must expect no text
  // for them. The scale 0.67 shows the rounding: one decimal gives "0.7x", not a cut to "0.6x".
  const std::vector<Case> cases = {
      {S::WindowMode, "Windowed", std::nullopt},
      {S::RenderResolution, "1920x1080", std::nullopt},
      {S::ResolutionScale, "0.7x", std::nullopt},
      {S::BenchmarkSpeed, "4x", std::nullopt},
      {S::Looping, std::nullopt, std::nullopt},
      {S::Preset, std::nullopt, std::nullopt},
      {S::ShadowQuality, "Medium", "Medium"},
      {S::ReflectionQuality, "High", "Medium"},
      {S::GiQuality, "Ultra", "Medium"},
      {S::IcQuality, "High", "Medium"},
      {S::SamplesPerPixel, "16", "1"},
      {S::Bounces, "3", "2"},
      {S::NrcQuality, "Medium", "Ultra"},
      {S::OpacityMicromap, "Unavailable", std::nullopt},
      {S::ShaderExecutionReordering, "Off", std::nullopt},
      {S::Upscaler, "DLSS 4 (K)", std::nullopt},
      {S::UpscalerQuality, "Balanced", std::nullopt},
      {S::TargetResolution, "1170x540", std::nullopt},
  };
  // Ties the table to the number of settings, so a setting added to the enumeration fails here
  // until it gets a row. It counts rows only; a duplicate would not be noticed.
  ASSERT_EQ(cases.size(), kSettingKindCount);
  for (const Case& c : cases) {
    EXPECT_EQ(record_value_text(c.setting, full), c.full) << display_name(c.setting);
    EXPECT_EQ(record_value_text(c.setting, unset), c.unset) << display_name(c.setting);
  }

  // Scale texts keep one decimal; quality names follow the upscaler's family.
  const std::vector<std::pair<float, std::string>> scales = {{0.5f, "0.5x"}, {1.0f, "1.0x"}, {2.0f, "2.0x"}};
  for (const auto& [scale, text] : scales) {
    BenchmarkRunInfo run;
    run.render_resolution_scale = scale;
    EXPECT_EQ(record_value_text(S::ResolutionScale, run), text);
  }
  // The text comes from the family's own quality type, so each entry is built with that family's
  // function. The plus sign in the XeSS name is part of the text shown.
  const std::vector<std::pair<UpscalerQuality, std::string>> qualities = {
      {UpscalerQuality::fsr1(Fsr1Quality::UltraQuality), "Ultra Quality"},
      {UpscalerQuality::fsr(UpscalerKind::Fsr3, FsrQuality::UltraPerformance), "Ultra Performance"},
      {UpscalerQuality::xess(XessQuality::UltraQualityPlus), "Ultra Quality+"},
      {UpscalerQuality::nss(NssQuality::Performance), "Performance"},
  };
  for (const auto& [quality, text] : qualities) {
    // A new record for each entry, with just the quality set, which shows that the text needs no
    // other field.
    BenchmarkRunInfo run;
    run.upscaler_quality = quality;
    EXPECT_EQ(record_value_text(S::UpscalerQuality, run), text);
  }
}

}  // namespace
}  // namespace orsane_core
