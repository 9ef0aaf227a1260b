/*
 * Checks the scoring functions against fixed numbers, from the single formula up to a whole run.
 * Reference values and the time, energy and image-quality scores are tested alone first; the
 * compute_scores tests then call those functions to build part of what they expect. The tests of
 * ray-tracing runs start from ray_tracing_run, a complete run with known totals, and change one
 * part of it. An absent score, a score of 0 and an error are three different outcomes, and the
 * expectations keep them apart.
 */
#include <orsane_datakit_scores/scores.hpp>

#include <tavik_foundation/testing/log_capture.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace orsane_datakit_scores {
namespace {

using ::testing::IsEmpty;
using K = BenchmarkKind;
using S = Score;
// The ceiling a time score stops at when the quotient is too large for 32 bits, or when the time
// per frame rounds to zero.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
// Nanoseconds in a second. The 64-bit type matters: 50 * kSecond is 50,000,000,000, well past what
// 32 bits hold.
constexpr std::uint64_t kSecond = 1'000'000'000;

// The trailing fields stay empty on purpose. The tests compare whole errors, so text in a field
// that does not belong to this kind makes them fail.
RunDataError missing_table(std::string table) {
  return {RunDataError::Kind::MissingTable, std::move(table), {}, {}, {}};
}

RunDataError missing_column(std::string table, std::string column) {
  return {RunDataError::Kind::MissingColumn, std::move(table), std::move(column), {}, {}};
}

// Reduces a result to the set of scores it holds, for tests that care which scores exist and not
// what they are worth.
std::set<S> kinds(const Scores& scores) {
  std::set<S> set;
  for (const auto& [score, value] : scores.values) set.insert(score);
  return set;
}

// An empty optional means that the kind has no such score on that platform, which is how the other
// functions come to yield nothing. The comparison of doubles is exact, so the reference must be
// the very number written here. Handheld gives the desktop figure for ray tracing, while the phone
// has its own.
TEST(ReferenceValue, FollowsKindAndPlatform) {
  const std::tuple<S, K, Platform, std::optional<double>> cases[] = {
      {S::RayTracing, K::RayTracingPipeline, Platform::Desktop, 28.83},
      {S::RayTracing, K::RayTracingInline, Platform::Handheld, 28.83},
      {S::RayTracing, K::PathTracingPipeline, Platform::Phone, 1948.0},
      {S::Driver, K::PathTracingWorkGraph, Platform::Desktop, 54.63},
      {S::Driver, K::PathTracingWorkGraph, Platform::Phone, std::nullopt},
      {S::Nrc, K::Nrc, Platform::Desktop, 30.0},
      {S::Nrc, K::Nrc, Platform::Phone, std::nullopt},
      {S::UpscalerPerformance, K::Upscaling, Platform::Phone, 10.0},
      {S::Rasterization, K::PathTracingInline, Platform::Desktop, std::nullopt},
      {S::Energy, K::UpscalingBrenholdPowerEfficiency, Platform::Desktop, std::nullopt},
      {S::UpscalerPerformance, K::UpscalingBrenholdImageQuality, Platform::Desktop, std::nullopt},
  };
  for (const auto& [score, kind, platform, expected] : cases) {
    EXPECT_EQ(reference_value(score, kind, platform), expected) << int(score) << " " << int(kind);
  }
  for (K demo : {K::UpscalingBrenholdToggleMode, K::UpscalingBrenholdBackToBack, K::UpscalingBrenholdPowerEfficiency}) {
    // Walks the scores by number, so a score numbered above 10 is not covered until this bound is
    // raised.
    for (std::uint8_t score = 0; score <= 10; ++score) {
      EXPECT_FALSE(reference_value(S(score), demo, Platform::Desktop));
      EXPECT_FALSE(reference_value(S(score), demo, Platform::Phone));
    }
  }
  EXPECT_TRUE(reference_value(S::UpscalerImageQuality2, K::UpscalingBrenholdImageQuality, Platform::Phone));
}

// The score is 1000 times the reference in milliseconds over the time per frame: 28.83 / 5 ms
// gives 5766. Zero total time or zero frames gives no score, but a total that is merely tiny gives
// the maximum. For 1 ns per frame the quotient is about 28,830,000,000, which is held at kMax and
// must not wrap around.
TEST(TimeScore, IsTheReferenceOverTheTimePerFrame) {
  struct Case {
    S score;
    K kind;
    Platform platform;
    // Time summed over the whole run; the function divides it by frames itself.
    std::uint64_t total_ns;
    std::uint64_t frames;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {S::RayTracing, K::RayTracingInline, Platform::Desktop, 5 * kSecond, 1000, 5766},  // 5 ms per frame
      {S::RayTracing, K::RayTracingInline, Platform::Desktop, 5'000'000, 1, 5766},
      {S::Compute, K::PathTracingInline, Platform::Desktop, 10 * kSecond, 1000, 19000},  // 10 ms per frame
      {S::RayTracing, K::RayTracingInline, Platform::Phone, 50 * kSecond, 5000, 29083},
      {S::RayTracing, K::RayTracingInline, Platform::Desktop, 0, 1000, std::nullopt},
      {S::RayTracing, K::RayTracingInline, Platform::Desktop, kSecond, 0, std::nullopt},
      {S::Rasterization, K::PathTracingInline, Platform::Desktop, kSecond, 10, std::nullopt},
      {S::RayTracing, K::RayTracingInline, Platform::Desktop, 1, 1000, kMax},     // rounds to 0 ns per frame
      {S::RayTracing, K::RayTracingInline, Platform::Desktop, 1000, 1000, kMax},  // 1 ns per frame
      {S::RayTracing, K::RayTracingInline, Platform::Desktop, std::numeric_limits<std::uint64_t>::max(), 1, 0},
  };
  for (const Case& c : cases) {
    // Both sides are optionals, so an expected 0 does not match a missing score. The casts to int
    // let the enum values print.
    EXPECT_EQ(time_score(c.score, c.total_ns, c.frames, c.kind, c.platform), c.expected)
        << int(c.score) << " total " << c.total_ns << " frames " << c.frames;
  }
}

// The desktop numbers agree with 10600 * e^(-0.003 * watts): 200 W gives 10600 * 0.5488 = 5817,
// and 0 W leaves the full 10600.
TEST(EnergyScore, DecaysWithThePowerDrawn) {
  EXPECT_EQ(energy_score(K::RayTracingInline, 200.0f, Platform::Desktop), 5817u);
  EXPECT_EQ(energy_score(K::RayTracingInline, 0.0f, Platform::Desktop), 10600u);
  EXPECT_EQ(energy_score(K::PathTracingInline, 5.0f, Platform::Phone), 0u);  // phone reference is far steeper
  EXPECT_EQ(energy_score(K::RayTracingInline, std::numeric_limits<float>::infinity(), Platform::Desktop), 0u);
  // NaN needs its own expectation because converting it to an unsigned integer is undefined in
  // C++; it has to become 0 before the conversion.
  EXPECT_EQ(energy_score(K::RayTracingInline, std::nanf(""), Platform::Desktop), 0u);
  // No measured power means no score, unlike infinite power, which scores 0. The next case has a
  // power but no phone reference, with the same empty result.
  EXPECT_EQ(energy_score(K::RayTracingInline, std::nullopt, Platform::Desktop), std::nullopt);
  EXPECT_EQ(energy_score(K::PathTracingWorkGraph, 200.0f, Platform::Phone), std::nullopt);
}

// SSIM is better when high and FLIP when low, so the two scores run in opposite directions between
// their bounds. Values beyond the poor bound stop at 0 and do not go negative.
TEST(ImageQualityScore, MapsTheStatisticOntoItsBounds) {
  const std::vector<float> ssim_top(5, 0.777f);
  const std::vector<float> flip_top(5, 0.3156f);
  const std::vector<float> ssim_poor(5, 0.5f);
  const std::vector<float> flip_poor(5, 0.9f);
  EXPECT_EQ(image_quality_score(K::Upscaling, ssim_top, S::UpscalerImageQuality2, Platform::Desktop), 10000u);
  EXPECT_EQ(image_quality_score(K::Upscaling, flip_top, S::UpscalerImageQuality1, Platform::Desktop), 10000u);
  EXPECT_EQ(image_quality_score(K::Upscaling, ssim_poor, S::UpscalerImageQuality2, Platform::Desktop), 0u);
  // One bad frame in ten weighs half: the lowest SSIM, the highest FLIP.
  std::vector<float> ssim_one_bad(9, 0.777f);
  // The bad frame sits last here and first in the FLIP list, so the result may not depend on the
  // order of the frames.
  ssim_one_bad.push_back(0.6102f);
  std::vector<float> flip_one_bad(9, 0.3156f);
  flip_one_bad.insert(flip_one_bad.begin(), 0.4255f);
  // 4500 agrees with a linearly interpolated 5th percentile: among ten sorted values it lies at
  // position 0.05 * 9 = 0.45, so 45% of the way from 0.6102 to 0.777. With those two values as the
  // bounds, that is 45% of 10000. FLIP mirrors this at the 95th percentile.
  EXPECT_EQ(image_quality_score(K::Upscaling, ssim_one_bad, S::UpscalerImageQuality2, Platform::Desktop), 4500u);
  EXPECT_EQ(image_quality_score(K::Upscaling, flip_one_bad, S::UpscalerImageQuality1, Platform::Desktop), 4500u);
  EXPECT_EQ(image_quality_score(K::Upscaling, flip_poor, S::UpscalerImageQuality1, Platform::Phone), 0u);
  // The same SSIM that earns full marks for Upscaling earns 0 here, so the bounds depend on the
  // kind as well as on the score.
  EXPECT_EQ(
      image_quality_score(K::UpscalingBrenholdImageQuality, ssim_top, S::UpscalerImageQuality2, Platform::Desktop), 0u);
  // No frames gives no score rather than 0. The two cases below get the same result from a kind
  // without image quality and from a score that is not an image-quality score.
  EXPECT_EQ(image_quality_score(K::Upscaling, {}, S::UpscalerImageQuality2, Platform::Desktop), std::nullopt);
  EXPECT_EQ(image_quality_score(K::RayTracingInline, ssim_top, S::UpscalerImageQuality2, Platform::Desktop),
            std::nullopt);
  EXPECT_EQ(image_quality_score(K::Upscaling, ssim_top, S::UpscalerPerformance, Platform::Desktop), std::nullopt);
}

// A 1,000-frame ray-tracing run: per frame 5 ms of ray tracing (3 ms of
// "trace_rays" and 2 ms of a pass that is also compute), 1 ms more of
// compute, 4 ms of rasterization, 0.5 ms each of a build and a work-graph
// pass, and time in passes that count nowhere.
RunData ray_tracing_run() {
  RunData run;
  run.frame_count = 1000;
  // A scope can lack a name in two ways, and both occur: index 4 points at a null dictionary
  // entry, and the ninth row has a null index. Index 0 appears twice, so its rows have to be added
  // up.
  run.gpu_scope_names = ScopeNameColumn{
      .dictionary = {"trace_rays", "vol-ris-initial-sampling", "gtao", "VBuffer Decal", std::nullopt,
                     "not-a-listed-pass", "egui_render", "build tlas", "generate_paths"},
      .indices = {0, 1, 2, 3, 0, 4, 5, 6, std::nullopt, 7, 8},
  };
  // Lengths pair with the indices above by position, so the two lists must stay at 11 entries each
  // and in step. The 9 s rows are those that count nowhere; counting one by mistake would shift a
  // total far enough to show.
  run.gpu_scope_len_ns =
      NullableColumn<std::uint64_t>{1'500'000'000, 2 * kSecond, kSecond,     4 * kSecond, 1'500'000'000, 9 * kSecond,
                                    9 * kSecond,   9 * kSecond, 9 * kSecond, kSecond / 2, kSecond / 2};
  // The null row adds nothing, which leaves 2 s, or 2 ms per frame, for the driver score.
  run.cpu_scope_len_ns = NullableColumn<std::uint64_t>{kSecond, std::nullopt, kSecond};
  run.flip = std::unexpected(missing_column("frames", "flip"));  // never needed by this kind
  run.ssim = std::unexpected(missing_column("frames", "ssim"));
  // Both power columns are errors although the run is valid: with a usable energy counter they are
  // not needed. The null in the middle of the counter does no harm, since the first and last
  // samples decide: (2100 - 100) J / 10 s.
  run.metrics = MetricsColumns{
      .sample_time_ns = std::vector<std::uint64_t>{5 * kSecond, 10 * kSecond, 15 * kSecond},
      .gpu_energy_j = NullableColumn<double>{100.0, std::nullopt, 2100.0},  // 200 W over 10 s
      .board_power_w = std::unexpected(missing_column("metrics", "board_power_w")),
      .gpu_power_w = std::unexpected(missing_column("metrics", "gpu_power_w")),
  };
  return run;
}

TEST(ComputeScores, SumsPassTimePerCategoryAndScoresEach) {
  // Drops records left by earlier tests, so that the check for an empty log speaks for this call
  // alone.
  tavik_foundation::testing::capture_logs().clear();
  const auto scores = compute_scores(ray_tracing_run(), K::RayTracingInline, Platform::Desktop);
  ASSERT_TRUE(scores.has_value());
  // Dereferences without a check, so use it only for scores that the kind has on desktop.
  const auto time = [](S score, std::uint64_t total_ns) {
    return *time_score(score, total_ns, 1000, K::RayTracingInline, Platform::Desktop);
  };
  // The whole map is compared, so an extra score fails as well. The generate_paths pass ran for
  // half a second, yet no Workgraphs entry may appear for this kind.
  const std::map<S, std::uint32_t> expected = {
      {S::RayTracing, 5766},
      {S::AccelerationStructureBuilds, time(S::AccelerationStructureBuilds, kSecond / 2)},
      {S::Compute, time(S::Compute, 3 * kSecond)},
      {S::Rasterization, time(S::Rasterization, 4 * kSecond)},
      {S::Driver, time(S::Driver, 2 * kSecond)},
      {S::Energy, 5817},
  };
  EXPECT_EQ(scores->values, expected);
  // The run reported its unlisted passes already; scoring stays quiet.
  EXPECT_THAT(tavik_foundation::testing::capture_logs().records(), IsEmpty());
}

TEST(ComputeScores, YieldOnlyTheScoresOfTheKindAndPlatform) {
  RunData run = ray_tracing_run();
  const std::tuple<K, Platform, std::set<S>> cases[] = {
      // Rasterization passes ran, but path tracing has no rasterization score.
      {K::PathTracingInline,
       Platform::Desktop,
       {S::RayTracing, S::AccelerationStructureBuilds, S::Compute, S::Driver, S::Energy}},
      {K::PathTracingWorkGraph, Platform::Phone, {S::AccelerationStructureBuilds, S::Workgraphs}},
      {K::Nrc, Platform::Phone, {}},
      {K::UpscalingBrenholdBackToBack, Platform::Desktop, {}},
  };
  for (const auto& [kind, platform, expected] : cases) {
    const auto scores = compute_scores(run, kind, platform);
    ASSERT_TRUE(scores.has_value()) << int(kind);
    EXPECT_EQ(kinds(*scores), expected) << int(kind);
  }
}

// Every other column is an error here, so success shows that none of them was consulted. The frame
// count is still required: without it even a kind that has no scores returns the error.
TEST(ComputeScores, ReadsNothingButTheFrameCountWhenNoScoreApplies) {
  RunData run;
  run.frame_count = 1000;
  run.gpu_scope_names = std::unexpected(missing_table("gpu_scopes"));
  run.gpu_scope_len_ns = std::unexpected(missing_table("gpu_scopes"));
  run.cpu_scope_len_ns = std::unexpected(missing_table("cpu_scopes"));
  run.flip = std::unexpected(missing_column("frames", "flip"));
  run.ssim = std::unexpected(missing_column("frames", "ssim"));
  run.metrics = MetricsColumns{std::unexpected(missing_column("metrics", "sample_time_ns")), {}, {}, {}};
  for (K demo : {K::UpscalingBrenholdToggleMode, K::UpscalingBrenholdBackToBack, K::UpscalingBrenholdPowerEfficiency}) {
    const auto scores = compute_scores(run, demo, Platform::Desktop);
    ASSERT_TRUE(scores.has_value()) << int(demo);
    EXPECT_THAT(scores->values, IsEmpty());
  }
  run.frame_count = std::unexpected(missing_table("frames"));
  EXPECT_EQ(compute_scores(run, K::UpscalingBrenholdBackToBack, Platform::Desktop).error(), missing_table("frames"));
}

// Columns are checked in a fixed order and the first failure is returned. The base run already
// lacks flip, ssim and both power columns, so each case also shows that an unneeded column goes
// unreported.
TEST(ComputeScores, TheFirstColumnANeededScoreLacksIsTheError) {
  const RunDataError names_not_text{RunDataError::Kind::ColumnType, "gpu_scopes", "name", "a dictionary of strings",
                                    "Dictionary(UInt32, Int64)"};
  struct Case {
    const char* what;
    std::function<void(RunData&)> spoil;
    RunDataError expected;
  };
  const Case cases[] = {
      {"scope names before the cpu scopes",
       [&](RunData& run) {
         // Two columns are spoiled at once, and the names must win over the cpu scopes; this is
         // the case that fixes the order.
         run.gpu_scope_names = std::unexpected(names_not_text);
         run.cpu_scope_len_ns = std::unexpected(missing_table("cpu_scopes"));
       },
       names_not_text},
      {"scope lengths",
       [](RunData& run) { run.gpu_scope_len_ns = std::unexpected(missing_column("gpu_scopes", "len_ns")); },
       missing_column("gpu_scopes", "len_ns")},
      {"cpu scopes", [](RunData& run) { run.cpu_scope_len_ns = std::unexpected(missing_table("cpu_scopes")); },
       missing_table("cpu_scopes")},
      {"energy counter",
       [](RunData& run) { run.metrics->gpu_energy_j = std::unexpected(missing_column("metrics", "gpu_energy_j")); },
       missing_column("metrics", "gpu_energy_j")},
      // Only a counter without its first sample sends the computation to the power columns.
      {"fallback power", [](RunData& run) { (*run.metrics->gpu_energy_j)[0] = std::nullopt; },
       missing_column("metrics", "board_power_w")},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh run, because spoil changes it in place.
    RunData run = ray_tracing_run();
    c.spoil(run);
    const auto scores = compute_scores(run, K::RayTracingInline, Platform::Desktop);
    ASSERT_FALSE(scores.has_value()) << c.what;
    EXPECT_EQ(scores.error(), c.expected) << c.what;
  }
}

// One set of metrics columns with the average power it should lead to. Empty board and gpu columns
// mark cases in which they should not matter.
struct MetricsCase {
  const char* what;
  std::vector<std::uint64_t> times;
  NullableColumn<double> energy;
  NullableColumn<double> board;
  NullableColumn<double> gpu;
  std::optional<float> power;  // the average the score must be made from; nothing: no Energy score
};

// The counter is used when its first and last samples are present: (1050 - 50) J / 10 s = 100 W,
// whatever lies between. A null at either end switches to the readings, where each row takes board
// power, else gpu power, else is skipped: 150 and 100 average to 125 W. Equal times with 10 J
// between them give infinite power, which is a score of 0 and not a missing one.
TEST(ComputeScores, EnergyComesFromTheCounterOrElseThePowerReadings) {
  const MetricsCase cases[] = {
      {"counter over 10 s", {0, 10 * kSecond}, {0.0, 2000.0}, {}, {}, 200.0f},
      {"counter with a null inside", {0, 4 * kSecond, 10 * kSecond}, {50.0, std::nullopt, 1050.0}, {}, {}, 100.0f},
      // One sample spans no time and so measures no power: no score, not 0.
      {"single counter sample", {3 * kSecond}, {500.0}, {}, {}, std::nullopt},
      {"no samples", {}, {}, {}, {}, std::nullopt},
      {"counter null at the start",
       {0, 1, 2},
       {std::nullopt, 10.0, 20.0},
       {150.0, std::nullopt, std::nullopt},
       {120.0, 100.0, std::nullopt},
       125.0f},
      {"counter null at the end", {0, 1}, {10.0, std::nullopt}, {std::nullopt, std::nullopt}, {80.0, 60.0}, 70.0f},
      {"no readings at all", {0}, {std::nullopt}, {std::nullopt}, {std::nullopt}, std::nullopt},
      {"equal first and last times", {kSecond, kSecond}, {0.0, 10.0}, {}, {}, std::numeric_limits<float>::infinity()},
  };
  for (const MetricsCase& c : cases) {
    RunData run = ray_tracing_run();
    // Replaces only the metrics, so the scopes still satisfy the other scores and a failure here
    // points at energy.
    run.metrics = MetricsColumns{c.times, c.energy, c.board, c.gpu};
    const auto scores = compute_scores(run, K::RayTracingInline, Platform::Desktop);
    ASSERT_TRUE(scores.has_value()) << c.what;
    const auto energy = scores->values.find(S::Energy);
    if (c.power) {
      // Must stop the test on failure, since the next line dereferences the iterator.
      ASSERT_NE(energy, scores->values.end()) << c.what;
      EXPECT_EQ(energy->second, *energy_score(K::RayTracingInline, c.power, Platform::Desktop)) << c.what;
    } else {
      EXPECT_EQ(energy, scores->values.end()) << c.what;
    }
  }
  // The loop compares energy_score with itself; this literal ties the 125 W case to a real number,
  // 10600 * e^(-0.375).
  EXPECT_EQ(*energy_score(K::RayTracingInline, 125.0f, Platform::Desktop), 7285u);
}

// Absent metrics only cost the Energy score, whereas metrics that are present but lack a needed
// column are an error.
TEST(ComputeScores, ARunWithoutMetricsHasEveryOtherScore) {
  RunData run = ray_tracing_run();
  run.metrics.reset();
  const auto scores = compute_scores(run, K::RayTracingInline, Platform::Desktop);
  ASSERT_TRUE(scores.has_value());
  EXPECT_FALSE(scores->values.contains(S::Energy));
  EXPECT_TRUE(scores->values.contains(S::Driver));
  // Zero frames is not an error either: no time per frame exists, so the time scores drop out, and
  // Energy is already gone with the metrics.
  run.frame_count = 0;
  EXPECT_THAT(compute_scores(run, K::RayTracingInline, Platform::Desktop)->values, IsEmpty());
}

TEST(ComputeScores, AnUpscalingRunScoresItsUpscalerAndTheNonNullQualityValues) {
  RunData run;
  run.frame_count = 100;
  run.gpu_scope_names = ScopeNameColumn{.dictionary = {"Fsr execute", "taa"}, .indices = {0, 1, 0}};
  // Only the two "Fsr execute" rows count: 0.2 s over 100 frames. Adding the 1 s of "taa" would
  // make it 12 ms per frame.
  run.gpu_scope_len_ns = NullableColumn<std::uint64_t>{kSecond / 10, kSecond, kSecond / 10};  // 2 ms per frame
  run.cpu_scope_len_ns = std::unexpected(missing_table("cpu_scopes"));  // no driver score for upscaling
  run.flip = NullableColumn<float>{0.3156f, std::nullopt, 0.3156f};
  run.ssim = NullableColumn<float>{std::nullopt, 0.5f, 0.9f};
  const auto scores = compute_scores(run, K::Upscaling, Platform::Desktop);
  ASSERT_TRUE(scores.has_value());
  // What remains of the ssim column once its null is dropped; nulls must not reach the statistic
  // as values.
  const std::vector<float> ssim_present = {0.5f, 0.9f};
  const std::map<S, std::uint32_t> expected = {
      {S::UpscalerImageQuality1, 10000},
      {S::UpscalerImageQuality2,
       *image_quality_score(K::Upscaling, ssim_present, S::UpscalerImageQuality2, Platform::Desktop)},
      {S::UpscalerPerformance, *time_score(S::UpscalerPerformance, kSecond / 5, 100, K::Upscaling, Platform::Desktop)},
  };
  EXPECT_EQ(scores->values, expected);
  EXPECT_EQ(scores->values.at(S::UpscalerPerformance), 502u);  // 1.0049 / 2 ms
}

// Without a translation the label falls back to built-in text: a category label for scores such as
// RayTracing, a snake_case name for the upscaler ones.
TEST(ScoreDisplayName, WorkloadScoresShareTheirCategoryLabel) {
  const orsane_frame_bucketing::Translate none = [](std::string_view, std::string_view) { return std::nullopt; };
  EXPECT_EQ(score_display_name(S::RayTracing, "en", none), "Raytracing");
  EXPECT_EQ(score_display_name(S::Nrc, "en", none), "NRC");
  EXPECT_EQ(score_display_name(S::UpscalerPerformance, "en", none), "upscaler_performance");
  EXPECT_EQ(score_display_name(S::UpscalerImageQuality1, "en", none), "upscaler_image_quality_1");
  // Answers for one key only, which shows that Energy is looked up as "Energy" and that a
  // translation, when found, wins over the fallback.
  const orsane_frame_bucketing::Translate english = [](std::string_view, std::string_view key) {
    return key == "Energy" ? std::optional<std::string>("Energy efficiency") : std::nullopt;
  };
  EXPECT_EQ(score_display_name(S::Energy, "en", english), "Energy efficiency");
}

}  // namespace
}  // namespace orsane_datakit_scores
