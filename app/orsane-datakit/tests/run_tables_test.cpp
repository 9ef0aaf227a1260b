/*
 * Feeds hand-made frames and GPU samples to RunRecorder, finishes it and compares the resulting
 * columns cell by cell, nulls included. Small helpers build the inputs and turn columns into
 * vectors of optionals that can be compared directly. Some tests go on to build the kit from the
 * finished columns, and one reopens the written archive to check its schemas. The last test fills
 * the column builders by hand, because it needs columns of unequal length.
 */
#include <gtest/gtest.h>

#include <orsane_datakit/run_tables.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orsane_datakit {
namespace {

using orsane_highscore_api::FanSpeed;
using orsane_highscore_api::GpuMetrics;

// T has to be the column's stored value type, such as std::uint32_t for frame. The null flag is
// asked before the value is used, so whatever fills a null slot never reaches a comparison.
template <class T>
std::vector<std::optional<T>> cells(const ColumnArray& column) {
  std::vector<std::optional<T>> out;
  const auto& values = column.as<T>();
  for (std::size_t row = 0; row < values.size(); ++row) {
    out.push_back(column.is_null(row) ? std::nullopt : std::optional<T>(values[row]));
  }
  return out;
}

// Reads by row through text_at, which also works for dictionary columns, and copies each text so
// the result does not depend on the column.
std::vector<std::optional<std::string>> texts(const ColumnArray& column) {
  std::vector<std::optional<std::string>> out;
  for (std::size_t row = 0; row < column.size(); ++row) {
    out.push_back(column.is_null(row) ? std::nullopt : std::optional<std::string>(column.text_at(row)));
  }
  return out;
}

// The frame refers to the caller's buffers and driver timings without copying them. Keep those
// vectors alive until add_frame has returned, which is why the tests hold them in named variables.
// Left at their defaults, the arguments describe a frame with no GPU results, driver timings or
// image quality.
FrameResults frame_at(std::uint64_t simulation_time_ns, std::span<const CommandBufferResults> buffers = {},
                      std::span<const std::uint32_t> driver = {},
                      std::optional<ImageQualityValues> quality = std::nullopt) {
  FrameResults frame;
  frame.simulation_time_ns = simulation_time_ns;
  frame.command_buffers = buffers;
  frame.driver_timings_ns = driver;
  frame.image_quality = quality;
  return frame;
}

// The scopes are referred to, not copied, so their vector must outlive the buffer and the
// add_frame call that reads it.
CommandBufferResults buffer_of(std::string_view queue, std::span<const TimedScope> scopes,
                               std::int64_t cpu_submit_ns = 0, std::uint64_t gpu_submit_ns = 0) {
  CommandBufferResults buffer;
  buffer.queue = queue;
  buffer.scopes = scopes;
  buffer.cpu_submit_ns = cpu_submit_ns;
  buffer.gpu_submit_ns = gpu_submit_ns;
  return buffer;
}

// Expected cells are optionals, so a null and a measured 0 cannot be mistaken for each other.
constexpr auto kNone = std::nullopt;
using U64s = std::vector<std::optional<std::uint64_t>>;
using U32s = std::vector<std::optional<std::uint32_t>>;

// Sets nothing but the timestamp. Readings that a test does not fill in must come out as null.
GpuMetrics sample_at(std::uint64_t secs, std::uint32_t nanos) {
  GpuMetrics sample;
  sample.timestamp.duration = {secs, nanos};
  return sample;
}

TEST(RunRecorder, FramesSumScopesPerCategoryAndScopesGetOneRowEach) {
  RunRecorder recorder({.upscaler_timing = true, .image_quality = false});
  const std::vector<TimedScope> graphics = {
      {"trace-diffuse-rays", 100, 1'100},    // ray tracing, 1,000 ns
      {"trace-diffuse-rays", 2'000, 4'500},  // ray tracing, 2,500 ns
      {"vol-ris-initial-sampling", 10, 5},   // ray tracing and compute, ends before it starts
  };
  const std::vector<TimedScope> compute = {
      {"vol-ris-initial-sampling", 0, 40},  // ray tracing and compute
      {"Fsr execute", 0, 7},                // upscaling
      {"visualize-hierarchy", 0, 9},        // counts toward nothing
  };
  // The two buffers belong to one frame, so their scopes are summed together per category but keep
  // separate buffer numbers, 0 and 1.
  const std::vector<CommandBufferResults> buffers = {
      buffer_of("graphics", graphics, -5, 11),
      buffer_of("compute", compute, 6, 12),
  };
  // Two driver timings: their sum goes into the frame's row, and each also gets a row of its own
  // in cpu_scopes.
  const std::vector<std::uint32_t> driver = {300, 200};
  recorder.add_frame(frame_at(16'000'000, buffers, driver));
  // A scope without a category still gets a row in gpu_scopes, while the frame's category columns
  // stay null.
  const std::vector<TimedScope> only_uncategorized = {{"visualize-hierarchy", 0, 9}};
  const std::vector<CommandBufferResults> second = {buffer_of("graphics", only_uncategorized)};
  recorder.add_frame(frame_at(32'000'000, second));
  recorder.add_frame(frame_at(48'000'000));  // no GPU results: no rows, but a frame number

  auto tables = std::move(recorder).finish();
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  const FrameTimingColumns& f = tables->frames;
  EXPECT_EQ(cells<std::uint32_t>(f.frame), (U32s{0, 1, 2}));
  EXPECT_EQ(cells<std::uint64_t>(f.simulation_time_ns), (U64s{16'000'000, 32'000'000, 48'000'000}));
  // Ray tracing adds up across both buffers: 1,000 + 2,500 + 0 + 40 = 3,540. The vol-ris scope
  // counts toward compute as well, so the categories overlap and their sum can exceed the time of
  // the scopes. A frame with no scope in a category gets null, not 0.
  EXPECT_EQ(cells<std::uint64_t>(f.gpu_ns[0]), (U64s{3'540, kNone, kNone}));  // ray tracing
  EXPECT_EQ(cells<std::uint64_t>(f.gpu_ns[3]), (U64s{40, kNone, kNone}));     // compute
  EXPECT_EQ(cells<std::uint64_t>(f.gpu_ns[2]), (U64s{kNone, kNone, kNone}));  // rasterization
  EXPECT_EQ(cells<std::uint64_t>(f.gpu_ns[6]), (U64s{7, kNone, kNone}));      // upscaling
  EXPECT_EQ(cells<std::uint64_t>(f.cpu_driver_ns), (U64s{500, kNone, kNone}));
  EXPECT_EQ(f.flip.null_count(), 3u);

  const GpuScopeColumns& g = tables->gpu_scopes;
  // Frame 0 has 3 + 3 scopes and frame 1 has one. The third frame leaves no row here, though it
  // has one in frames.
  EXPECT_EQ(cells<std::uint32_t>(g.frame), (U32s{0, 0, 0, 0, 0, 0, 1}));
  // The buffer number counts from 0 again in each frame, so it identifies a buffer only together
  // with the frame.
  EXPECT_EQ(cells<std::uint32_t>(g.command_buffer), (U32s{0, 0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(cells<std::int64_t>(g.cpu_submit_ns).front(), std::optional<std::int64_t>(-5));
  // The third scope runs from 10 to 5 and gets length 0. A plain unsigned subtraction would wrap
  // around to a huge number.
  EXPECT_EQ(cells<std::uint64_t>(g.len_ns), (U64s{1'000, 2'500, 0, 40, 7, 9, 9}));
  EXPECT_EQ(texts(g.queue)[3], std::optional<std::string>("compute"));
  EXPECT_EQ(texts(g.name)[4], std::optional<std::string>("Fsr execute"));

  const CpuScopeColumns& c = tables->cpu_scopes;
  EXPECT_EQ(cells<std::uint64_t>(c.len_ns), (U64s{300, 200}));
  EXPECT_EQ(cells<std::uint32_t>(c.frame), (U32s{0, 0}));
  // Driver timings are bare durations. Thread, name and start are therefore null rather than
  // filled with made-up values.
  EXPECT_EQ(c.thread.null_count(), 2u);
  EXPECT_EQ(c.name.null_count(), 2u);
  EXPECT_EQ(c.start_ns.null_count(), 2u);
}

TEST(RunRecorder, FlagsOffLeaveUpscalerAndImageQualityNull) {
  RunRecorder recorder({.upscaler_timing = false, .image_quality = false});
  // The same scope name counts as upscaling in the test above, so a null below comes from the flag
  // and not from an unknown name.
  const std::vector<TimedScope> scopes = {{"Fsr execute", 0, 7}};
  const std::vector<CommandBufferResults> buffers = {buffer_of("graphics", scopes)};
  recorder.add_frame(frame_at(0, buffers, {}, ImageQualityValues{0.1F, 0.9F}));
  auto tables = std::move(recorder).finish();
  ASSERT_TRUE(tables.has_value());
  // One null for one frame: a flag that is off still leaves a row in the column, so its length
  // keeps matching the others.
  EXPECT_EQ(tables->frames.gpu_ns[6].null_count(), 1u);
  EXPECT_EQ(tables->frames.flip.null_count(), 1u);
  EXPECT_EQ(tables->frames.ssim.null_count(), 1u);
}

// Read-backs arrive late and not for every frame; storing them per read-back
// once made the columns unequal and the run impossible to save.
TEST(RunRecorder, ImageQualityIsStoredPerFrameSoTheRunStaysSaveable) {
  RunRecorder recorder({.upscaler_timing = true, .image_quality = true});
  recorder.add_frame(frame_at(1));
  recorder.add_frame(frame_at(2, {}, {}, ImageQualityValues{0.25F, 0.75F}));
  recorder.add_frame(frame_at(3));
  auto tables = std::move(recorder).finish();
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  // The single read-back stays in the row of the frame it came with, and the frames around it get
  // null. Each column thus has three rows, one per frame.
  EXPECT_EQ(cells<float>(tables->frames.flip), (std::vector<std::optional<float>>{kNone, 0.25F, kNone}));
  EXPECT_EQ(cells<float>(tables->frames.ssim), (std::vector<std::optional<float>>{kNone, 0.75F, kNone}));
  // Finishing the recorder is not the whole check; the kit must also be built and written for the
  // run to count as saveable.
  auto kit = build_datakit_tables(*tables);
  ASSERT_TRUE(kit.has_value()) << kit.error().message();
  EXPECT_TRUE(kit->write().has_value());
}

TEST(RunRecorder, MetricsRowsFromSamples) {
  RunRecorder recorder;
  GpuMetrics first = sample_at(10, 0);
  first.clock_speed_in_mhz = 2'100;
  first.fan_speed = FanSpeed{FanSpeed::Unit::Percent, 40};
  first.board_power_usage_in_w = 250.5;
  GpuMetrics later = sample_at(11, 500'000'000);
  later.fan_speed = FanSpeed{FanSpeed::Unit::Rpm, 1'800};
  GpuMetrics earlier = sample_at(9, 0);  // before the first: clamps to 0
  // The first sample added sets time zero. With it at 10 s, the one at 11.5 s lands on
  // 1,500,000,000 ns, and the one at 9 s would be negative and becomes 0. The order of these calls
  // therefore decides the expected values.
  recorder.add_metrics_sample(100, first);
  recorder.add_metrics_sample(200, later);
  // Without a simulation time the sample still gets a row, with null in that column.
  recorder.add_metrics_sample(std::nullopt, earlier);
  auto tables = std::move(recorder).finish();
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  const MetricsColumns& m = tables->metrics;
  EXPECT_EQ(cells<std::uint64_t>(m.sample_time_ns), (U64s{0, 1'500'000'000, 0}));
  EXPECT_EQ(cells<std::uint64_t>(m.simulation_time_ns), (U64s{100, 200, kNone}));
  // The unit of a fan reading picks the column, percent or rpm, and the other column is null in
  // that row. The last sample has no fan reading, so both are null.
  EXPECT_EQ(cells<std::uint32_t>(m.fan_percent), (U32s{40, kNone, kNone}));
  EXPECT_EQ(cells<std::uint32_t>(m.fan_rpm), (U32s{kNone, 1'800, kNone}));
  EXPECT_EQ(cells<std::uint32_t>(m.gpu_clock_mhz), (U32s{2'100, kNone, kNone}));
  EXPECT_EQ(cells<double>(m.board_power_w), (std::vector<std::optional<double>>{250.5, kNone, kNone}));
  EXPECT_EQ(m.soc_power_w.null_count(), 3u);
}

// The schemas as a reader of the archive sees them.
TEST(RunTables, EmptyRunWritesFourTablesWithTheirSchemas) {
  auto tables = RunRecorder().finish();
  ASSERT_TRUE(tables.has_value());
  auto kit = build_datakit_tables(*tables);
  ASSERT_TRUE(kit.has_value());
  std::vector<std::string> order;
  for (const Table& table : kit->tables()) order.push_back(table.name());
  // The order matters beyond this test: the external reader tests expect the archive's entries in
  // it and pick gpu_scopes by index 2.
  EXPECT_EQ(order, (std::vector<std::string>{"frames", "metrics", "gpu_scopes", "cpu_scopes"}));

  auto archive = DatakitArchive::open(kit->write().value());
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  // The column count belongs to the whole table and is repeated in each of its rows below. Adding
  // a column to a table means changing the count in all rows for that table.
  struct Expect {
    std::string table;
    std::size_t columns;
    std::string column;
    DataType type;
    bool nullable;
    // Compared as a list, so the order counts as well: unit comes before label.
    std::vector<tavik_parquet::KeyValue> metadata;
  };
  // Columns with the same name can differ between tables. start_ns is unsigned and required in
  // gpu_scopes, but signed and nullable in cpu_scopes, where driver timings have no start.
  const std::vector<Expect> expects = {
      {"frames", 12, "frame", DataType::kUInt32, false, {{"label", "Frame"}}},
      {"frames", 12, "simulation_time_ns", DataType::kUInt64, true, {{"unit", "ns"}, {"label", "Simulation time"}}},
      {"frames", 12, "gpu_workgraphs_ns", DataType::kUInt64, true, {{"unit", "ns"}, {"label", "Work Graphs"}}},
      {"frames", 12, "ssim", DataType::kFloat32, true, {{"unit", "ratio"}, {"label", "SSIM"}}},
      {"metrics", 16, "gpu_clock_mhz", DataType::kUInt32, true, {{"unit", "mhz"}, {"label", "GPU clock"}}},
      {"metrics", 16, "sample_time_ns", DataType::kUInt64, false, {{"unit", "ns"}, {"label", "Sample time"}}},
      {"metrics", 16, "fan_percent", DataType::kUInt32, true, {{"unit", "percent"}, {"label", "Fan speed"}}},
      {"gpu_scopes", 8, "queue", DataType::kDictionaryUtf8, true, {{"label", "Queue"}}},
      {"gpu_scopes", 8, "name", DataType::kDictionaryUtf8, false, {{"label", "Scope name"}}},
      {"gpu_scopes", 8, "cpu_submit_ns", DataType::kInt64, true, {{"unit", "ns"}, {"label", "CPU submit time"}}},
      {"gpu_scopes", 8, "start_ns", DataType::kUInt64, false, {{"unit", "ns"}, {"label", "Start"}}},
      {"cpu_scopes", 5, "thread", DataType::kDictionaryUtf8, true, {{"label", "Thread"}}},
      {"cpu_scopes", 5, "start_ns", DataType::kInt64, true, {{"unit", "ns"}, {"label", "Start"}}},
      {"cpu_scopes", 5, "len_ns", DataType::kUInt64, false, {{"unit", "ns"}, {"label", "Duration"}}},
  };
  for (const auto& e : expects) {
    const tavik_parquet::Schema* schema = archive->schema(e.table).value();
    EXPECT_EQ(schema->fields.size(), e.columns) << e.table;
    // With no rows at all, the types, nullability and metadata must still come back from the
    // archive.
    EXPECT_EQ(archive->row_count(e.table).value(), 0u);
    const auto field = std::ranges::find(schema->fields, e.column, &tavik_parquet::Field::name);
    // Stops here if the column is missing, because the checks below dereference the iterator.
    ASSERT_NE(field, schema->fields.end()) << e.table << "." << e.column;
    EXPECT_EQ(field->type, e.type) << e.column;
    EXPECT_EQ(field->nullable, e.nullable) << e.column;
    EXPECT_EQ(field->metadata, e.metadata) << e.column;
  }
}

TEST(RunTables, UnequalColumnsNameTheFirstShortColumn) {
  FrameTimingBuilders builders;
  for (std::uint32_t i = 0; i < 3; ++i) {
    builders.frame.append(i);
    builders.simulation_time_ns.append(i);
    // Each category column gets its null too, so after the loop flip is the one column still
    // without rows.
    for (auto& gpu : builders.gpu_ns) gpu.append(std::nullopt);
    builders.cpu_driver_ns.append(std::nullopt);
    builders.ssim.append(std::nullopt);
  }
  builders.flip.append(0.5F);  // one read-back for three frames
  auto columns = frame_table_from_run(std::move(builders));
  ASSERT_FALSE(columns.has_value());
  // The frame column gives the reference length, 3, and the message names the table, the column
  // that differs and both counts.
  EXPECT_EQ(columns.error().message(), "table frames: column flip has 1 rows, but frame has 3");
}

}  // namespace
}  // namespace orsane_datakit
