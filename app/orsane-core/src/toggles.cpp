/*
 * Defines the application's feature toggles, each tied to a string id, and repeats those ids in
 * one constant array. Below that, small functions let toggles override what a caller asked for:
 * one replaces the benchmark kind, another the run length. The last part converts the run length
 * to and from JSON, takes YAML through a shared helper, and describes the accepted shape as a
 * schema. Parser, writer and schema share the same two variant names, so they have to change
 * together.
 */
#include "orsane_core/toggles.hpp"

#include <fmt/format.h>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_core::toggles {

TAVIK_FEATURE_TOGGLE(kWindowOptionMode, "48206b3c6f60049c", true);
TAVIK_FEATURE_TOGGLE(kMaterialModel, "57d4a4b64ea3f568", tavik_material_api::MaterialModel::WeidlichWilkie);
TAVIK_FEATURE_TOGGLE(kSpawnModelName, "b246031cac40f881");
TAVIK_FEATURE_TOGGLE(kWorldName, "09e18974585e685c");
// No value follows the id here. This toggle and the three after it hold a std::optional<bool>,
// which active_kind relies on when it stores their addresses in a single array.
TAVIK_FEATURE_TOGGLE(kForcePathTracingInline, "f12eb99a719e51c4");
TAVIK_FEATURE_TOGGLE(kForcePathTracingPipeline, "dd06c3694071e96d");
TAVIK_FEATURE_TOGGLE(kForcePathTracingWorkGraph, "326500f21076fab9");
TAVIK_FEATURE_TOGGLE(kForceRayTracingInline, "293affe737c1b4ee");
TAVIK_FEATURE_TOGGLE(kReservedFlagA, "ab75d1804b3987fc", false);
// The only entry declared with the local macro. Its id is still listed in kDeclaredIds like the
// others.
TAVIK_LOCAL_FEATURE_TOGGLE(kTestPanic, "b89b46e85640de6b", false);
TAVIK_FEATURE_TOGGLE(kFrameRateCap, "2f9842c27e9be077");
TAVIK_FEATURE_TOGGLE(kPlatformDefaultTier, "a5cbea6afa7c2052", true);
TAVIK_FEATURE_TOGGLE(kSelectionBoundsLines, "2b586977bfdcf6a0", false);
// The three floats after the id together form one value.
TAVIK_FEATURE_TOGGLE(kReservedColour, "dde80ed2e8425bf8", 0.2f, 0.95f, 0.2f);
TAVIK_FEATURE_TOGGLE(kWorldUpdateFlagA, "ef73cc7e19219aa4", false);
TAVIK_FEATURE_TOGGLE(kWorldUpdateFlagB, "a34babe3ccb5ddd1", false);
TAVIK_FEATURE_TOGGLE(kGpuName, "f1b0040617c55689");
TAVIK_FEATURE_TOGGLE(kPauseOnlyInterruptions, "43e2879231f696ed", false);
TAVIK_FEATURE_TOGGLE(kIqReferenceSupersampling, "08d569dc8ec9d5f4", 3u);
// One frame at 60 frames per second: 1000.0 / 60.0 is about 16.67 ms. The floating-point literals
// matter, since integer division would give 16.
TAVIK_FEATURE_TOGGLE(kFixedFrameTimeMs, "4a6daf3548078402", 1000.0 / 60.0);
TAVIK_FEATURE_TOGGLE(kIqReferenceCropDivisor, "86f2c61f7a036583", 4u);
TAVIK_FEATURE_TOGGLE(kKeepLoadingScreen, "67273dba8cc3c2c4", false);
TAVIK_FEATURE_TOGGLE(kLeaveLoadingPhase, "9b3fbd987b4f3ad2", true);
TAVIK_FEATURE_TOGGLE(kReservedCountA, "3610b4d482ad6159");
TAVIK_FEATURE_TOGGLE(kReservedCountB, "449b8b9c49b942fe");
TAVIK_FEATURE_TOGGLE(kReservedFlagB, "afddd1f9b0446926", false);
TAVIK_FEATURE_TOGGLE(kReservedPath, "d694a2055be284ef");
TAVIK_FEATURE_TOGGLE(kProfilerFrameHistory, "25928ad028cc157d", std::uint64_t{3600});
TAVIK_FEATURE_TOGGLE(kLocaleOverride, "eeae8173e9469dd0");
TAVIK_FEATURE_TOGGLE(kTracingOutput, "8f4ffa2fa4fcc62c", false);
TAVIK_FEATURE_TOGGLE(kIndirectDrawSyncWorkaround, "5b0763ec65f75134", true);
TAVIK_FEATURE_TOGGLE(kChatPresence, "e8c378a1df12793a", false);
TAVIK_FEATURE_TOGGLE(kSkipDriverCheck, "83cfa0f64527a5ee", true);
TAVIK_FEATURE_TOGGLE(kAllLocales, "e9a825474c946fb2", false);
TAVIK_FEATURE_TOGGLE(kWorldUpdateCount, "e84c6ca146f6b35f", std::uint32_t{1});
TAVIK_FEATURE_TOGGLE(kFailOnEngineErrors, "9d03a4d46bb76d26", false);
TAVIK_FEATURE_TOGGLE(kKvfDemo, "69321cc25d89d458", false);
TAVIK_FEATURE_TOGGLE(kKvfDemoTargetResolution, "ab60045ac1cdfb9c", UpscalingTargetResolution::R1080p);
TAVIK_FEATURE_TOGGLE(kOpacityMicromapSetting, "83e4086ae5c94111", true);
TAVIK_FEATURE_TOGGLE(kNrcBenchmark, "71fccdfa0511377e", true);
TAVIK_FEATURE_TOGGLE(kUpscalerSettings, "f287fa5e10ab8bb3", true);
TAVIK_FEATURE_TOGGLE(kPlatformFeatureReserved, "16cb3a7587f68317", false);
TAVIK_FEATURE_TOGGLE(kOverlayServer, "6916d1a6f3355764", false);
TAVIK_FEATURE_TOGGLE(kShaderExecutionReorderingSetting, "1fca559f8e3660db", true);
TAVIK_FEATURE_TOGGLE(kSequencingReservedFlag, "774ad9ae4dbf4ad1", false);
TAVIK_FEATURE_TOGGLE(kSequencingReservedColour, "1682644062b24e4f", 0.2f, 0.95f, 0.2f);
TAVIK_FEATURE_TOGGLE(kSequencingReservedOn, "d621232ba14ce3f0", true);
TAVIK_FEATURE_TOGGLE(kBenchmarkDuration, "7afb86677d38d451");
TAVIK_FEATURE_TOGGLE(kShowHwOverlay, "03408684da2ad826", true);
TAVIK_FEATURE_TOGGLE(kShowLoopNumber, "697691c5a50e06f6", true);
TAVIK_FEATURE_TOGGLE(kShowFps, "3385756d0ba524ab", true);
TAVIK_FEATURE_TOGGLE(kShowFrameNumber, "eb78a399f37f60c9", true);
TAVIK_FEATURE_TOGGLE(kCompactHwOverlay, "4cde3a46b763580f", false);
TAVIK_FEATURE_TOGGLE(kShowUpscalerMode, "08db9e886fff56a0", true);
TAVIK_FEATURE_TOGGLE(kShowCpuTime, "d0148949e1ae0898", false);
TAVIK_FEATURE_TOGGLE(kShowGpuTime, "453a15ab90af82fd", true);
TAVIK_FEATURE_TOGGLE(kShowSequenceName, "0470b6f3c0c4de6c", true);
TAVIK_FEATURE_TOGGLE(kBenchmarkMode, "0f9a300b98acd091", true);
TAVIK_FEATURE_TOGGLE(kKioskMode, "2fa3eadc1d2306d9", false);
TAVIK_FEATURE_TOGGLE(kControllerNavigation, "f943def648e807aa", false);
TAVIK_FEATURE_TOGGLE(kInterfaceMode, "0071e4c97af4b944", InterfaceMode::Show);
TAVIK_FEATURE_TOGGLE(kCompactInterface, "0dee67b8c788566f", false);
TAVIK_FEATURE_TOGGLE(kLoadingScreenAnimation, "1eb7bb50805e13e3", LoadingScreenAnimation::Assemble);

// Repeats the ids of the toggles above, in declaration order, including the local one. The list is
// kept by hand, so a new toggle needs its id added here and the size raised. The compiler catches
// only one kind of mismatch: too many entries fail to build, while too few leave empty string
// views at the end.
const std::array<std::string_view, 63> kDeclaredIds{
    "48206b3c6f60049c", "57d4a4b64ea3f568", "b246031cac40f881", "09e18974585e685c", "f12eb99a719e51c4",
    "dd06c3694071e96d", "326500f21076fab9", "293affe737c1b4ee", "ab75d1804b3987fc", "b89b46e85640de6b",
    "2f9842c27e9be077", "a5cbea6afa7c2052", "2b586977bfdcf6a0", "dde80ed2e8425bf8", "ef73cc7e19219aa4",
    "a34babe3ccb5ddd1", "f1b0040617c55689", "43e2879231f696ed", "08d569dc8ec9d5f4", "4a6daf3548078402",
    "86f2c61f7a036583", "67273dba8cc3c2c4", "9b3fbd987b4f3ad2", "3610b4d482ad6159", "449b8b9c49b942fe",
    "afddd1f9b0446926", "d694a2055be284ef", "25928ad028cc157d", "eeae8173e9469dd0", "8f4ffa2fa4fcc62c",
    "5b0763ec65f75134", "e8c378a1df12793a", "83cfa0f64527a5ee", "e9a825474c946fb2", "e84c6ca146f6b35f",
    "9d03a4d46bb76d26", "69321cc25d89d458", "ab60045ac1cdfb9c", "83e4086ae5c94111", "71fccdfa0511377e",
    "f287fa5e10ab8bb3", "16cb3a7587f68317", "6916d1a6f3355764", "1fca559f8e3660db", "774ad9ae4dbf4ad1",
    "1682644062b24e4f", "d621232ba14ce3f0", "7afb86677d38d451", "03408684da2ad826", "697691c5a50e06f6",
    "3385756d0ba524ab", "eb78a399f37f60c9", "4cde3a46b763580f", "08db9e886fff56a0", "d0148949e1ae0898",
    "453a15ab90af82fd", "0470b6f3c0c4de6c", "0f9a300b98acd091", "2fa3eadc1d2306d9", "f943def648e807aa",
    "0071e4c97af4b944", "0dee67b8c788566f", "1eb7bb50805e13e3",
};

}  // namespace orsane_core::toggles

namespace orsane_core {

// Returns the kind forced by a toggle, or the requested kind unchanged when none is set to true.
orsane_highscore_api::BenchmarkKind active_kind(orsane_highscore_api::BenchmarkKind requested) {
  using orsane_highscore_api::BenchmarkKind;
  // Order is priority, because the loop returns at the first match. With the pipeline and work
  // graph toggles both true, the result is PathTracingPipeline.
  const std::array<std::pair<const toggles::Toggle<std::optional<bool>>*, BenchmarkKind>, 4> overrides{{
      {&toggles::kForcePathTracingInline, BenchmarkKind::PathTracingInline},
      {&toggles::kForcePathTracingPipeline, BenchmarkKind::PathTracingPipeline},
      {&toggles::kForcePathTracingWorkGraph, BenchmarkKind::PathTracingWorkGraph},
      {&toggles::kForceRayTracingInline, BenchmarkKind::RayTracingInline},
  }};
  for (const auto& [toggle, kind] : overrides) {
    // Only an explicit true forces a kind. An unset toggle and one set to false both move on to
    // the next entry, so false doesn't exclude a kind that was requested.
    if (toggle->get() == std::optional<bool>(true)) return kind;
  }
  return requested;
}

// A value in the duration toggle wins outright and may be either variant, so callers must be ready
// for a frame count. The configured time always becomes TimeSeconds.
BenchmarkDuration run_duration(std::uint64_t configured_seconds, std::uint32_t configured_nanoseconds) {
  if (auto duration = toggles::kBenchmarkDuration.get()) return *duration;
  // The sum is formed in double and narrowed to float once, at the end. For example, 1 s and
  // 500,000,000 ns give 1.5. Nanoseconds of a full second or more simply carry over: 2 s and
  // 1,500,000,000 ns give 3.5.
  const float seconds =
      static_cast<float>(static_cast<double>(configured_nanoseconds) / 1e9 + static_cast<double>(configured_seconds));
  return BenchmarkDuration{BenchmarkDuration::TimeSeconds{seconds}};
}

bool compact_interface() { return toggles::kCompactInterface.get(); }

}  // namespace orsane_core

namespace tavik_feature_toggles {
namespace {

using orsane_core::BenchmarkDuration;

// These names are the keys in serialized values, so renaming one makes existing settings that use
// it fail to parse.
constexpr std::string_view kTimeSeconds = "time-seconds";
constexpr std::string_view kRecordedFrames = "recorded-frames";

// Builds a duration from a variant name and its payload; a null payload means the name came as a
// bare string. Errors are returned, not thrown, by this function's own checks.
FormResult<BenchmarkDuration> duration_variant(std::string_view name, const Json* payload) {
  // Checked before the payload, so a misspelled bare string is reported as an unknown variant and
  // not as a missing value. It also leaves exactly two names for the code below.
  if (name != kTimeSeconds && name != kRecordedFrames)
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `{}` or `{}`", name, kTimeSeconds, kRecordedFrames));
  if (payload == nullptr)
    return std::unexpected(fmt::format("invalid type: unit variant, expected newtype variant `{}`", name));
  if (name == kTimeSeconds) {
    auto seconds = ToggleValue<float>::from_json(*payload);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    return BenchmarkDuration{BenchmarkDuration::TimeSeconds{*seconds}};
  }
  // Reached only for recorded-frames. A third variant would need its own branch, or it would be
  // read as a frame count.
  auto frames = ToggleValue<std::uint32_t>::from_json(*payload);
  if (!frames) return std::unexpected(std::move(frames.error()));
  return BenchmarkDuration{BenchmarkDuration::RecordedFrames{*frames}};
}

}  // namespace

// Writes an object whose single key names the variant, such as {"time-seconds": 1.5}, which is the
// form from_json reads back.
Json ToggleValue<BenchmarkDuration>::to_json(const BenchmarkDuration& value) {
  if (const auto* time = std::get_if<BenchmarkDuration::TimeSeconds>(&value.value))
    return Json{{std::string(kTimeSeconds), ToggleValue<float>::to_json(time->seconds)}};
  return Json{{std::string(kRecordedFrames), std::get<BenchmarkDuration::RecordedFrames>(value.value).frames}};
}

// {"recorded-frames": 120} passes its key and value to duration_variant and yields
// RecordedFrames{120}.
FormResult<BenchmarkDuration> ToggleValue<BenchmarkDuration>::from_json(const Json& json) {
  // A bare string never produces a duration, since both variants need a payload. It is still
  // passed on to get the more precise error message.
  if (json.is_string()) return duration_variant(json.get_ref<const std::string&>(), nullptr);
  if (json.is_object()) {
    // Rejects an empty object as well as one naming both variants. It must come before begin() is
    // dereferenced, which needs an element to exist.
    if (json.size() != 1) return std::unexpected(invalid_value(json, "map with a single key"));
    return duration_variant(json.begin().key(), &json.begin().value());
  }
  return std::unexpected(invalid_type(json, "string or map"));
}

FormResult<BenchmarkDuration> ToggleValue<BenchmarkDuration>::from_yaml(const YamlNode& node) {
  return from_yaml_via_json<BenchmarkDuration>(node);
}

Json ToggleValue<BenchmarkDuration>::json_schema() {
  // Requiring the key and forbidding others mirrors the single-key check in from_json.
  const auto variant = [](std::string_view name, Json payload) {
    return Json{{"type", "object"},
                {"properties", Json{{std::string(name), std::move(payload)}}},
                {"required", Json::array({std::string(name)})},
                {"additionalProperties", false}};
  };
  Json frames = variant(kRecordedFrames, ToggleValue<std::uint32_t>::json_schema());
  // Set before the object is moved into the array below, and attached to the recorded-frames
  // alternative only.
  frames["description"] =
      "Stop once this many frames have been recorded with complete data, which is one row per\n"
      "frame in the exports.\n\n"
      "Recorded rather than rendered because rendering has to continue for a few frames past the\n"
      "last recorded one: GPU profiling results arrive several frames late, and there is no way to\n"
      "stop rendering and still drain them.";
  return Json{{"oneOf", Json::array({variant(kTimeSeconds, ToggleValue<float>::json_schema()), std::move(frames)})}};
}

}  // namespace tavik_feature_toggles
