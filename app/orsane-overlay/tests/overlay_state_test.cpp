/*
 * Checks the JSON text the overlay sends and the step that builds its state from a benchmark's
 * data. The first tests fill states by hand and compare the output of to_json, mostly as whole
 * strings, so member order, spacing and nulls count. The assembly tests change a Fixture, pass its
 * inputs to build_overlay_state and look at which variant comes back and what it holds. The inputs
 * refer to the Fixture's benchmark by pointer, so a change to it shows up in the next build.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <orsane_overlay/overlay_state.hpp>
#include <orsane_overlay/state_assembly.hpp>

namespace orsane_overlay {
namespace {

namespace hs = orsane_highscore_api;

// The ten hardware readings as they are written when no sample exists: present with null, not left
// out. There is no comma at either end, so the surrounding text has to supply them.
constexpr std::string_view kNoHardware =
    R"("gpu_usage_percent":null,"gpu_clock_mhz":null,"vram_clock_mhz":null,"gpu_power_watts":null,)"
    R"("board_power_watts":null,"voltage_mv":null,"vram_used_mb":null,"fan_speed":null,"edge_temp_celsius":null,)"
    R"("hotspot_temp_celsius":null)";

TEST(OverlayStateJson, StatesSerialiseCompactWithEveryMemberInOrder) {
  RunningState running;
  running.gpu_name = "Lavapipe";
  // Written as 16.667, without the extra digits that widening the float to a double would bring
  // out.
  running.frame_time_ms = 16.667F;
  running.fps = 59.998802F;
  running.elapsed_frames = 120;
  running.total_frames = 120;
  // The quotes and the line break in the name must come out as escapes, or the message would not
  // be valid JSON.
  running.challenge =
      ChallengeInfo{"Ada \"the\"\nFast", "Radeon", OverlayScores::from(hs::Scores{{{hs::Score::Rasterization, 9000}}}),
                    win_condition_text(hs::WinCondition::specific_category(hs::Score::Rasterization))};

  CompleteState complete;
  complete.gpu_name = "G";
  // Four scores go in but two come out: the overlay has no member for the upscaler scores, so they
  // are dropped. Categories without a score are written as null.
  complete.scores = OverlayScores::from(hs::Scores{{{hs::Score::RayTracing, 3125},
                                                    {hs::Score::Energy, 87},
                                                    {hs::Score::UpscalerPerformance, 5},
                                                    {hs::Score::UpscalerImageQuality1, 6}}});

  // The scores and two of the counts are left at their defaults, which shows that they are written
  // as nulls and zeros and not omitted.
  StreamerChallenge tally;
  tally.challenge_id = "c-1";
  tally.challenge_url = "https://x/challenge/c-1";
  tally.your_gpu = "RTX";
  tally.win_condition = "LowestEnergy";
  tally.total_responses = 1;
  tally.viewer_wins = 1;
  tally.recent_challengers = {{"Eve", "Arc", "won"}};

  const struct {
    OverlayState state;
    std::string json;
  } cases[] = {
      {IdleState{}, R"({"state":"idle","gpu_name":"","orsane_version":"","streamer_challenge":null})"},
      {running,
       std::string(R"({"state":"running","gpu_name":"Lavapipe","frame_time_ms":16.667,"fps":59.998802,)"
                   R"("progress_percent":0.0,"elapsed_frames":120,"total_frames":120,)") +
           std::string(kNoHardware) +
           R"(,"challenge":{"challenger_name":"Ada \"the\"\nFast","challenger_gpu":"Radeon","challenger_scores":)"
           R"({"ray_tracing":null,"as_builds":null,"compute":null,"rasterization":9000,"driver":null,"energy":null,)"
           R"j("workgraphs":null,"nrc":null},"win_condition":"SpecificCategory(Rasterization)"},)j"
           R"("streamer_challenge":null})"},
      {complete, R"({"state":"complete","gpu_name":"G","scores":{"ray_tracing":3125,"as_builds":null,"compute":null,)"
                 R"("rasterization":null,"driver":null,"energy":87,"workgraphs":null,"nrc":null},"result_url":null,)"
                 R"("challenge":null,"streamer_challenge":null})"},
      {IdleState{"RTX", "16.1", tally},
       R"({"state":"idle","gpu_name":"RTX","orsane_version":"16.1","streamer_challenge":{"challenge_id":"c-1",)"
       R"("challenge_url":"https://x/challenge/c-1","your_gpu":"RTX","your_scores":{"ray_tracing":null,)"
       R"("as_builds":null,"compute":null,"rasterization":null,"driver":null,"energy":null,"workgraphs":null,)"
       R"("nrc":null},"win_condition":"LowestEnergy","total_responses":1,"viewer_wins":1,"viewer_losses":0,)"
       R"("ties":0,"recent_challengers":[{"display_name":"Eve","gpu_name":"Arc","outcome":"won"}]}})"},
  };
  for (const auto& c : cases) {
    const std::string json = to_json(c.state);
    EXPECT_EQ(json, c.json);
    // Guards against a mistake in the expected text itself, which the comparison above would not
    // notice.
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
  }
}

TEST(OverlayStateJson, FloatsKeepAFractionAndNonFiniteValuesAreNull) {
  const struct {
    float value;
    std::string_view text;
  } cases[] = {
      {60.0F, "60.0"},
      {0.1F, "0.1"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    RunningState state;
    // The same value goes into a plain float and an optional one, so both ways of writing a number
    // are covered.
    state.fps = c.value;
    state.edge_temp_celsius = c.value;
    // Parsing keeps the distinction under test: "60" would become an integer and dump as 60, while
    // "60.0" dumps as 60.0. Likewise 0.1F widened to a double would show up as
    // 0.10000000149011612.
    const auto json = nlohmann::json::parse(to_json(state));
    EXPECT_EQ(json["fps"].dump(), c.text) << c.text;
    EXPECT_EQ(json["edge_temp_celsius"].dump(), c.text) << c.text;
  }
  // Two values that round to the same 32-bit float write the same text.
  RunningState a;
  RunningState b;
  // Near 60 neighbouring floats are about 0.0000038 apart, far more than the 0.00000001 between
  // these two literals. Equal text matters because the server sends a state only when its text
  // changes.
  a.fps = 59.9988F;
  b.fps = 59.99880001F;
  EXPECT_EQ(to_json(a), to_json(b));
}

TEST(OverlayStateJson, WinConditionsAreWrittenByTheirVariantNames) {
  using Kind = hs::WinCondition::Kind;
  // A condition on one category puts the category's name in parentheses. The upscaler category has
  // a name here although the overlay shows no score for it.
  const struct {
    hs::WinCondition condition;
    std::string_view text;
  } cases[] = {
      {hs::WinCondition::of(Kind::MostCategoriesWon), "MostCategoriesWon"},
      {hs::WinCondition::of(Kind::LowestEnergy), "LowestEnergy"},
      {hs::WinCondition::of(Kind::HighestTotal), "HighestTotal"},
      {hs::WinCondition::of(Kind::LowestTotal), "LowestTotal"},
      {hs::WinCondition::of(Kind::BeatAllCategories), "BeatAllCategories"},
      {hs::WinCondition::specific_category(hs::Score::Energy), "SpecificCategory(Energy)"},
      {hs::WinCondition::specific_category(hs::Score::AccelerationStructureBuilds),
       "SpecificCategory(AccelerationStructureBuilds)"},
      {hs::WinCondition::specific_category(hs::Score::UpscalerPerformance), "SpecificCategory(UpscalerPerformance)"},
  };
  for (const auto& c : cases) EXPECT_EQ(win_condition_text(c.condition), c.text);
}

// ---------------------------------------------------------------------------
// Assembly

struct Fixture {
  // One frame of 16'667'000 ns, which is 16.667 ms or about 59.9988 frames per second. The order
  // of the members matters: benchmark is initialised from frames, and inputs takes the address of
  // benchmark.
  std::vector<std::uint64_t> frames{16'667'000};
  BenchmarkProgress benchmark{BenchmarkProgress::kRunning, frames, 120,
                              hs::Scores{{{hs::Score::RayTracing, 3125}, {hs::Score::Compute, 4000}}}};
  std::vector<hs::GpuMetrics> metrics;
  // Points at this object's own benchmark, so a copied Fixture would still read the original's.
  // The last three pointers stay null until a test supplies a challenge or a tally.
  OverlayInputs inputs{&benchmark, "Lavapipe", "16.1", {}, nullptr, nullptr, nullptr};

  // Hands the durations to the benchmark again after the move, so that nothing taken from the old
  // vector stays in use.
  void set_frames(std::vector<std::uint64_t> durations) {
    frames = std::move(durations);
    benchmark.frame_durations_ns = frames;
  }
};

// Sets the one score chosen by the member pointer and leaves the others empty, so comparing with
// the result also shows that no other score was filled in.
OverlayScores only(std::optional<std::uint32_t> OverlayScores::* member, std::uint32_t score) {
  OverlayScores scores;
  scores.*member = score;
  return scores;
}

TEST(OverlayStateAssembly, ThePhaseOfTheRunningBenchmarkChoosesTheState) {
  // Phases 0 and 3 are neither running nor complete and give the idle state, as does having no
  // benchmark at all.
  const struct {
    bool on_benchmark_screen;
    std::uint8_t phase;
    std::size_t variant;  // 0 idle, 1 running, 2 complete
  } cases[] = {
      {false, BenchmarkProgress::kRunning, 0}, {true, 0, 0}, {true, 3, 0}, {true, BenchmarkProgress::kRunning, 1},
      {true, BenchmarkProgress::kComplete, 2},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.benchmark.phase = c.phase;
    // A null benchmark is how the inputs say that the benchmark screen is not open, whatever the
    // phase.
    if (!c.on_benchmark_screen) f.inputs.benchmark = nullptr;
    const OverlayState state = build_overlay_state(f.inputs, "https://result");
    // The phase is converted to int because a std::uint8_t would be printed as a character.
    ASSERT_EQ(state.index(), c.variant) << int(c.phase);
    if (const auto* idle = std::get_if<IdleState>(&state)) {
      EXPECT_EQ(*idle, (IdleState{"Lavapipe", "16.1", std::nullopt}));
    }
    if (const auto* complete = std::get_if<CompleteState>(&state)) {
      EXPECT_EQ(complete->result_url, "https://result");
      EXPECT_EQ(complete->scores.ray_tracing, 3125U);
      EXPECT_EQ(complete->scores.compute, 4000U);
      // Categories the benchmark has no score for stay empty; they do not become zero.
      EXPECT_FALSE(complete->scores.nrc || complete->scores.workgraphs || complete->scores.energy);
    }
  }
}

TEST(OverlayStateAssembly, RunningStateTakesTheLastFrameAndTheLastSample) {
  Fixture f;
  // The last entry decides: 16'667'000 ns gives 16.667 ms and 1000 / 16.667 = 59.9988 frames per
  // second. The two slower frames before it would pull an average far away from that.
  f.set_frames({40'000'000, 1'016'667'000, 16'667'000});
  EXPECT_EQ(to_json(build_overlay_state(f.inputs, std::nullopt)),
            std::string(R"({"state":"running","gpu_name":"Lavapipe","frame_time_ms":16.667,"fps":59.998802,)"
                        R"("progress_percent":0.0,"elapsed_frames":120,"total_frames":120,)") +
                std::string(kNoHardware) + R"(,"challenge":null,"streamer_challenge":null})");

  // Before the first frame there is no duration to divide by, so both values are zero.
  f.set_frames({});
  const auto before_first_frame = std::get<RunningState>(build_overlay_state(f.inputs, std::nullopt));
  EXPECT_EQ(before_first_frame.frame_time_ms, 0.0F);
  EXPECT_EQ(before_first_frame.fps, 0.0F);
  // Whole seconds are kept: 1'016'667'000 ns is 1016.667 ms, not 16.667 ms.
  EXPECT_EQ(frame_time_ms(1'016'667'000), 1016.667F);

  hs::GpuMetrics old_sample;
  // Differs from the newer sample's 97.5, so reading the wrong end of the history would show.
  old_sample.usage_percentage = 1.0;
  hs::GpuMetrics sample;
  // The fractional readings are exact in a 32-bit float, so they can be compared for equality
  // after the conversion.
  sample.usage_percentage = 97.5;
  sample.clock_speed_in_mhz = 2100;
  sample.vram_clock_speed_in_mhz = 1200;
  sample.power_usage_in_w = 180.25;
  sample.board_power_usage_in_w = 220.0;
  sample.voltage_in_mv = 950;
  sample.vram_usage_in_mb = 4096;
  sample.edge_temperature_in_c = 61.5;
  sample.hotspot_temperature_in_c = 80.0;
  f.metrics = {old_sample, sample};
  // Assigned once, before the loop edits the last sample in place, so the history has to see
  // f.metrics itself. Adding samples after this line could move the elements away from it.
  f.inputs.metrics_history = f.metrics;
  // The unit is part of the text: a space before RPM, none before the percent sign, and no text
  // without a reading.
  const struct {
    std::optional<hs::FanSpeed> fan;
    std::optional<std::string> text;
  } fans[] = {
      {hs::FanSpeed{hs::FanSpeed::Unit::Rpm, 1200}, "1200 RPM"},
      {hs::FanSpeed{hs::FanSpeed::Unit::Percent, 40}, "40%"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& fan : fans) {
    f.metrics.back().fan_speed = fan.fan;
    // A result URL is passed although the benchmark is still running; the running state has no
    // member for it.
    const auto running = std::get<RunningState>(build_overlay_state(f.inputs, "dropped"));
    EXPECT_EQ(running.gpu_usage_percent, 97.5F);
    EXPECT_EQ(running.gpu_clock_mhz, 2100U);
    EXPECT_EQ(running.vram_clock_mhz, 1200U);
    EXPECT_EQ(running.gpu_power_watts, 180.25F);
    EXPECT_EQ(running.board_power_watts, 220.0F);
    EXPECT_EQ(running.voltage_mv, 950U);
    EXPECT_EQ(running.vram_used_mb, 4096U);
    EXPECT_EQ(running.edge_temp_celsius, 61.5F);
    EXPECT_EQ(running.hotspot_temp_celsius, 80.0F);
    EXPECT_EQ(running.fan_speed, fan.text);
  }
}

TEST(OverlayStateAssembly, ChallengesAppearInEveryStateTheyBelongTo) {
  Fixture f;
  // The two challenges differ in score category, value and win condition, so mixing them up would
  // fail the comparisons.
  const AnsweredChallenge answered{"Ada", "Radeon", hs::Scores{{{hs::Score::Nrc, 7}}},
                                   hs::WinCondition::specific_category(hs::Score::Rasterization)};
  const CreatedChallenge created{"c-9", "https://x/challenge/c-9", "RTX", hs::Scores{{{hs::Score::Driver, 11}}},
                                 hs::WinCondition::of(hs::WinCondition::Kind::HighestTotal)};
  // The inputs keep plain pointers, so both challenges must outlive the calls that build a state.
  f.inputs.answered_challenge = &answered;
  f.inputs.created_challenge = &created;

  // Without a tally from the server the created challenge shows with zero counts.
  const auto running = std::get<RunningState>(build_overlay_state(f.inputs, std::nullopt));
  // Stops the test here if either is missing, because both are dereferenced below.
  ASSERT_TRUE(running.challenge && running.streamer_challenge);
  EXPECT_EQ(*running.challenge,
            (ChallengeInfo{"Ada", "Radeon", only(&OverlayScores::nrc, 7), "SpecificCategory(Rasterization)"}));
  EXPECT_EQ(
      *running.streamer_challenge,
      (StreamerChallenge{
          "c-9", "https://x/challenge/c-9", "RTX", only(&OverlayScores::driver, 11), "HighestTotal", 0, 0, 0, 0, {}}));

  // The server's tally replaces it.
  const StreamerChallenge tally{"c-9", "https://x/challenge/c-9", "RTX", {}, "HighestTotal", 2, 1, 1,
                                0,     {{"Eve", "Arc", "won"}}};
  // The tally has no scores while the created challenge has a driver score of 11, so equality
  // below shows that it is taken whole and not merged.
  f.inputs.streamer_tally = &tally;
  f.benchmark.phase = BenchmarkProgress::kComplete;
  const auto complete = std::get<CompleteState>(build_overlay_state(f.inputs, std::nullopt));
  EXPECT_EQ(complete.streamer_challenge, tally);
  EXPECT_TRUE(complete.challenge.has_value());
  // Without a result URL the complete state leaves the member empty.
  EXPECT_FALSE(complete.result_url.has_value());

  // The idle state carries the streamer's challenge but not the answered one.
  f.inputs.benchmark = nullptr;
  EXPECT_EQ(std::get<IdleState>(build_overlay_state(f.inputs, std::nullopt)).streamer_challenge, tally);
}

}  // namespace
}  // namespace orsane_overlay
