/*
 * Scores synthetic runs and checks that the result is the same whether the tables are still in
 * memory or were written to an archive and opened again. `recorded_run` feeds fixed frames and
 * metrics samples to a `RunRecorder`, `build_datakit_tables` turns the finished tables into a kit,
 * and `score_tables` reads either that kit or the archive made from its written bytes. The second
 * test assembles deficient kits by hand to pin the error texts and to show that one missing table
 * costs a single score, not the run.
 */
#include <gtest/gtest.h>

#include <orsane_datakit/run_tables.hpp>
#include <orsane_datakit/scores.hpp>

#include <vector>

namespace orsane_datakit {
namespace {

using orsane_datakit_scores::BenchmarkKind;
using orsane_datakit_scores::Platform;
using orsane_datakit_scores::Score;

// A short run of every kind of row the scores read.
RunTables recorded_run(bool image_quality) {
  // Only the image quality option differs between runs; the frames below carry the same data
  // either way.
  RunRecorder recorder({.upscaler_timing = true, .image_quality = image_quality});
  for (std::uint32_t frame = 0; frame < 20; ++frame) {
    // Only the first scope varies, by 1'000 ns a frame: 2'000'000 ns in frame 0, 2'019'000 ns in
    // frame 19.
    const std::vector<TimedScope> scopes = {
        {"trace-diffuse-rays", 0, 2'000'000 + frame * 1'000},
        {"build tlas", 0, 300'000},
        {"cull-instances", 0, 500'000},
        {"vol-ris-initial-sampling", 0, 800'000},
        {"Fsr execute", 0, 250'000},
    };
    std::vector<CommandBufferResults> buffers(1);
    buffers[0].queue = "graphics";
    buffers[0].scopes = scopes;
    const std::vector<std::uint32_t> driver = {40'000, 10'000 + frame};
    std::optional<ImageQualityValues> quality;
    // Frames 0, 3, 6 and so on up to 18 carry values, seven of the twenty, so the scores must cope
    // with frames that have none.
    if (frame % 3 == 0) quality = ImageQualityValues{0.05F + 0.001F * static_cast<float>(frame), 0.97F};
    FrameResults results;
    results.simulation_time_ns = frame * 16'666'667ULL;
    results.command_buffers = buffers;
    results.driver_timings_ns = driver;
    results.image_quality = quality;
    recorder.add_frame(results);
    orsane_highscore_api::GpuMetrics sample;
    sample.timestamp.duration = {frame, 0};
    // A running total, not an amount per frame: 1'000 at frame 0 and 4'420 at frame 19.
    sample.total_energy_consumption_in_j = 1'000.0 + 180.0 * frame;
    sample.board_power_usage_in_w = 200.0;
    recorder.add_metrics_sample(frame * 16'666'667ULL, sample);
  }
  auto tables = std::move(recorder).finish();
  // ASSERT_TRUE would not compile here: it returns without a value, and this function returns a
  // RunTables.
  EXPECT_TRUE(tables.has_value()) << tables.error().message();
  return std::move(*tables);
}

TEST(ScoreTables, InMemoryKitAndReopenedArchiveGiveTheSameScores) {
  struct Case {
    BenchmarkKind kind;
    Platform platform;
    bool image_quality;
    // A lower bound: a run that yields further scores still passes.
    std::vector<Score> must_have;
  };
  const std::vector<Case> cases = {
      {BenchmarkKind::RayTracingInline,
       Platform::Desktop,
       false,
       {Score::RayTracing, Score::AccelerationStructureBuilds, Score::Rasterization, Score::Compute, Score::Driver,
        Score::Energy}},
      {BenchmarkKind::PathTracingInline, Platform::Phone, false, {Score::RayTracing, Score::Driver, Score::Energy}},
      {BenchmarkKind::Upscaling,
       Platform::Desktop,
       true,
       {Score::UpscalerPerformance, Score::UpscalerImageQuality1, Score::UpscalerImageQuality2}},
  };
  for (const auto& c : cases) {
    auto kit = build_datakit_tables(recorded_run(c.image_quality));
    ASSERT_TRUE(kit.has_value()) << kit.error().message();
    ASSERT_TRUE(kit->insert_document("client_data", "{}").has_value());
    auto archive = DatakitArchive::open(kit->write().value());
    ASSERT_TRUE(archive.has_value()) << archive.error().message();

    auto in_memory = score_tables(*kit, c.kind, c.platform);
    auto reopened = score_tables(*archive, c.kind, c.platform);
    ASSERT_TRUE(in_memory.has_value()) << in_memory.error().message();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    // Compares the whole results, so a difference outside `must_have` fails too, and the loop
    // below needs to look at one side only.
    EXPECT_EQ(*in_memory, *reopened);
    for (const Score score : c.must_have) {
      EXPECT_TRUE(in_memory->values.contains(score)) << static_cast<int>(score);
    }
  }
}

TEST(ScoreTables, LookupFailuresComeBackAsDatakitErrors) {
  Datakit no_frames;
  EXPECT_EQ(score_tables(no_frames, BenchmarkKind::RayTracingInline, Platform::Desktop).error().message(),
            "no table frames");

  // A "frames" table whose FLIP values are of the wrong type.
  auto frames = Table::create("frames", {Column("flip", ColumnArray(std::vector<double>{0.1}))});
  ASSERT_TRUE(frames.has_value());
  auto gpu = Table::create("gpu_scopes", {Column("name", ColumnArray::dictionary_from({"Fsr execute"})),
                                          Column("len_ns", ColumnArray(std::vector<std::uint64_t>{5}))});
  ASSERT_TRUE(gpu.has_value());
  Datakit kit;
  ASSERT_TRUE(kit.add_table(std::move(*frames)).has_value());
  ASSERT_TRUE(kit.add_table(std::move(*gpu)).has_value());
  // The vector of double above makes the column Float64, while scoring reads FLIP values as
  // Float32.
  const auto expected = "column flip of table frames is Float64, not Float32";
  EXPECT_EQ(score_tables(kit, BenchmarkKind::Upscaling, Platform::Desktop).error().message(), expected);
  auto archive = DatakitArchive::open(kit.write().value());
  ASSERT_TRUE(archive.has_value());
  // The written and reopened kit must report the mismatch in the same words.
  EXPECT_EQ(score_tables(*archive, BenchmarkKind::Upscaling, Platform::Desktop).error().message(), expected);

  // Without "metrics" the run still scores, only without Energy.
  auto run = build_datakit_tables(recorded_run(false));
  ASSERT_TRUE(run.has_value());
  Datakit without_metrics;
  for (const Table& table : run->tables()) {
    if (table.name() != "metrics") {
      ASSERT_TRUE(without_metrics.add_table(table).has_value());
    }
  }
  // The first test requires Energy for this same kind and platform, so its absence here comes from
  // the dropped table alone.
  auto scores = score_tables(without_metrics, BenchmarkKind::RayTracingInline, Platform::Desktop);
  ASSERT_TRUE(scores.has_value()) << scores.error().message();
  EXPECT_FALSE(scores->values.contains(Score::Energy));
  EXPECT_TRUE(scores->values.contains(Score::RayTracing));
}

}  // namespace
}  // namespace orsane_datakit
