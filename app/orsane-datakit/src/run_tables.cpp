/*
 * Records a run row by row and turns it into the four tables of a kit: frames, metrics, GPU scopes
 * and CPU scopes. RunRecorder appends to column builders while the run goes on; its finish()
 * consumes them and hands back plain column sets, each of which has passed once through its table
 * function as a check. build_datakit_tables later builds the real tables from those column sets.
 * The table functions decide column names, order, units, labels and nullability, so what the
 * recorder may leave null has to agree with them.
 */
#include "orsane_datakit/run_tables.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace orsane_datakit {

namespace {

using orsane_frame_bucketing::WorkloadCategory;

// The GPU category of each "frames" column, in column order.
constexpr std::array<WorkloadCategory, kFrameGpuColumns> kFrameGpuCategories = {
    WorkloadCategory::Raytracing,    WorkloadCategory::AccelerationStructureBuilds,
    WorkloadCategory::Rasterization, WorkloadCategory::Compute,
    WorkloadCategory::Workgraphs,    WorkloadCategory::Nrc,
    WorkloadCategory::Upscaling,
};
// Position of Upscaling in kFrameGpuCategories and of its column in kFrameGpuSchema. add_frame
// clears this slot when upscaler timing is off, so reordering the arrays means changing this
// number too.
constexpr std::size_t kUpscalerColumn = 6;

// Both views point at string literals, which outlive the table; frame_timings_table copies them
// into strings.
struct GpuColumnSchema {
  std::string_view name;
  std::string_view label;
};
// Slot i names the column that holds the sum for kFrameGpuCategories[i]. Nothing checks that the
// two arrays agree: swapping two rows here would still compile and store the sums under each
// other's names.
constexpr std::array<GpuColumnSchema, kFrameGpuColumns> kFrameGpuSchema = {{
    {"gpu_ray_tracing_ns", "Ray Tracing"},
    {"gpu_acceleration_structure_builds_ns", "Acceleration Structure Builds"},
    {"gpu_rasterization_ns", "Rasterization"},
    {"gpu_compute_ns", "Compute"},
    {"gpu_workgraphs_ns", "Work Graphs"},
    {"gpu_nrc_ns", "NRC"},
    {"gpu_upscaler_performance_ns", "Upscaler Performance"},
}};

// The values are unsigned, so a scope that ends before it starts would wrap to a huge length.
// Start 100 and end 40 give 0, as do equal times.
std::uint64_t scope_length(std::uint64_t start, std::uint64_t end) { return end > start ? end - start : 0; }

// Turns seconds plus nanoseconds into one count of nanoseconds, stopping at the largest 64-bit
// value instead of wrapping.
std::uint64_t saturating_ns(const orsane_highscore_api::record_json::Duration& d) {
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  // Tests by division, since multiplying first could already overflow. With nanos = 0 the largest
  // accepted secs is 18446744073; one second more returns the maximum.
  if (d.secs > (std::numeric_limits<std::uint64_t>::max() - d.nanos) / kNanosPerSecond) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return d.secs * kNanosPerSecond + d.nanos;
}

// Common path for columns with a label and an explicit null rule. A column that holds nulls but
// isn't marked nullable is refused by Table::create, so the flag must cover what the builders may
// append.
Column described(std::string name, ColumnArray values, std::string label, bool nullable) {
  return Column(std::move(name), std::move(values)).with_label(std::move(label)).with_nullable(nullable);
}

// As described(), with nanoseconds as the unit; the values must already be in nanoseconds, as
// nothing is converted here.
Column timed(std::string name, ColumnArray values, std::string label, bool nullable) {
  return described(std::move(name), std::move(values), std::move(label), nullable).with_unit(NamedUnit::Ns);
}

// Builds the table once so that the columns are known to be well formed, then
// hands the columns back.
template <class Columns, class Build>
std::expected<Columns, DatakitError> validated(Columns columns, Build build) {
  // The lambdas passed as build take the columns by const reference and the table functions take
  // them by value, so the trial table is made from a copy and `columns` is still whole when it is
  // returned.
  auto table = build(columns);
  if (!table) return std::unexpected(table.error());
  return columns;
}

}  // namespace

// Stores each text once and a key per row. Appending "a", null, "a", "b" gives keys 0, 0, 0, 1,
// dictionary a, b and validity true, false, true, true. validity_ stays empty until the first
// null, so a column without nulls carries none.
void DictionaryBuilder::append(std::optional<std::string_view> text) {
  if (!text) {
    // Marks the earlier rows as valid, and must run before this row's key is pushed or the count
    // would be one too high. If the null is the very first row this assigns nothing, and the push
    // below starts the list.
    if (validity_.empty()) validity_.assign(keys_.size(), true);
    // Key 0 only keeps one key per row. It may point at another text, or at nothing while the
    // dictionary is empty, so readers must look at validity first.
    keys_.push_back(0);
    validity_.push_back(false);
    return;
  }
  auto found = index_.find(std::string(*text));
  if (found == index_.end()) {
    // The new key is the dictionary's size before the text is added, so this check keeps the cast
    // to 32 bits from cutting it off.
    TAVIK_ASSERT(dictionary_.size() < std::numeric_limits<std::uint32_t>::max(), "too many distinct texts");
    found = index_.emplace(std::string(*text), static_cast<std::uint32_t>(dictionary_.size())).first;
    dictionary_.emplace_back(*text);
  }
  keys_.push_back(found->second);
  // Once validity_ exists it has to grow with each row, or it would fall behind keys_.
  if (!validity_.empty()) validity_.push_back(true);
}

// Moves the contents out, so the builder is spent afterwards. An empty validity list stands for a
// column without nulls.
ColumnArray DictionaryBuilder::finish() && {
  return ColumnArray(tavik_parquet::DictionaryColumn{std::move(keys_), std::move(dictionary_)}, std::move(validity_));
}

// ---- "frames" -----------------------------------------------------------------

std::expected<Table, DatakitError> frame_timings_table(FrameTimingColumns c) {
  std::vector<Column> columns;
  // Frame, simulation time, seven GPU columns, driver, FLIP and SSIM make 12.
  columns.reserve(12);
  // Left at the default of not nullable: add_frame numbers each row itself.
  columns.push_back(Column("frame", std::move(c.frame)).with_label("Frame"));
  columns.push_back(timed("simulation_time_ns", std::move(c.simulation_time_ns), "Simulation time", true));
  // Nullable because null and 0 differ here: null means that no scope of the category was seen in
  // the frame, 0 that the scopes seen had no length.
  for (std::size_t i = 0; i < kFrameGpuColumns; ++i) {
    columns.push_back(timed(std::string(kFrameGpuSchema[i].name), std::move(c.gpu_ns[i]),
                            std::string(kFrameGpuSchema[i].label), true));
  }
  columns.push_back(timed("cpu_driver_ns", std::move(c.cpu_driver_ns), "Driver", true));
  columns.push_back(described("flip", std::move(c.flip), "FLIP", true).with_unit(NamedUnit::Ratio));
  columns.push_back(described("ssim", std::move(c.ssim), "SSIM", true).with_unit(NamedUnit::Ratio));
  return Table::create("frames", std::move(columns));
}

// Ends the builders and checks the result by building the table once, so unequal column lengths
// show up here. It returns the columns, not the table, because build_datakit_tables builds its own
// from them.
std::expected<FrameTimingColumns, DatakitError> frame_table_from_run(FrameTimingBuilders b) {
  FrameTimingColumns columns{
      .frame = std::move(b.frame).finish(),
      .simulation_time_ns = std::move(b.simulation_time_ns).finish(),
      .gpu_ns = {},
      .cpu_driver_ns = std::move(b.cpu_driver_ns).finish(),
      .flip = std::move(b.flip).finish(),
      .ssim = std::move(b.ssim).finish(),
  };
  // gpu_ns is an array of builders, so it starts out empty above and is filled slot by slot,
  // keeping the column order.
  for (std::size_t i = 0; i < kFrameGpuColumns; ++i) columns.gpu_ns[i] = std::move(b.gpu_ns[i]).finish();
  return validated(std::move(columns), [](const FrameTimingColumns& c) { return frame_timings_table(c); });
}

// ---- "gpu_scopes" and "cpu_scopes" --------------------------------------------

std::expected<Table, DatakitError> gpu_scopes_table(GpuScopeColumns c) {
  std::vector<Column> columns;
  columns.reserve(8);
  // Frame, name, start and length are not nullable, while queue, command buffer and submit times
  // may be missing.
  columns.push_back(described("frame", std::move(c.frame), "Frame", false));
  columns.push_back(described("queue", std::move(c.queue), "Queue", true));
  columns.push_back(described("command_buffer", std::move(c.command_buffer), "Command buffer", true));
  columns.push_back(timed("cpu_submit_ns", std::move(c.cpu_submit_ns), "CPU submit time", true));
  columns.push_back(timed("gpu_submit_ns", std::move(c.gpu_submit_ns), "GPU submit time", true));
  columns.push_back(described("name", std::move(c.name), "Scope name", false));
  columns.push_back(timed("start_ns", std::move(c.start_ns), "Start", false));
  columns.push_back(timed("len_ns", std::move(c.len_ns), "Duration", false));
  return Table::create("gpu_scopes", std::move(columns));
}

// add_frame appends once to each of these builders per scope, which keeps the columns equally
// long.
std::expected<GpuScopeColumns, DatakitError> gpu_scopes_table_from_run(GpuScopeBuilders b) {
  GpuScopeColumns columns{
      .frame = std::move(b.frame).finish(),
      .queue = std::move(b.queue).finish(),
      .command_buffer = std::move(b.command_buffer).finish(),
      .cpu_submit_ns = std::move(b.cpu_submit_ns).finish(),
      .gpu_submit_ns = std::move(b.gpu_submit_ns).finish(),
      .name = std::move(b.name).finish(),
      .start_ns = std::move(b.start_ns).finish(),
      .len_ns = std::move(b.len_ns).finish(),
  };
  return validated(std::move(columns), [](const GpuScopeColumns& c) { return gpu_scopes_table(c); });
}

std::expected<Table, DatakitError> cpu_scopes_table(CpuScopeColumns c) {
  std::vector<Column> columns;
  columns.reserve(5);
  // Only frame and length are required. add_frame knows nothing more about a driver timing and
  // leaves thread, name and start null.
  columns.push_back(described("frame", std::move(c.frame), "Frame", false));
  columns.push_back(described("thread", std::move(c.thread), "Thread", true));
  columns.push_back(described("name", std::move(c.name), "Scope name", true));
  columns.push_back(timed("start_ns", std::move(c.start_ns), "Start", true));
  columns.push_back(timed("len_ns", std::move(c.len_ns), "Duration", false));
  return Table::create("cpu_scopes", std::move(columns));
}

std::expected<CpuScopeColumns, DatakitError> cpu_scopes_table_from_run(CpuScopeBuilders b) {
  CpuScopeColumns columns{
      .frame = std::move(b.frame).finish(),
      .thread = std::move(b.thread).finish(),
      .name = std::move(b.name).finish(),
      .start_ns = std::move(b.start_ns).finish(),
      .len_ns = std::move(b.len_ns).finish(),
  };
  return validated(std::move(columns), [](const CpuScopeColumns& c) { return cpu_scopes_table(c); });
}

// ---- "metrics" ----------------------------------------------------------------

Column float_metric_column(std::string name, ColumnArray values, Unit unit, std::string label) {
  // A wrong type here is a mistake in the calling code, not in the data, so it is asserted instead
  // of returned as an error. The check reads `values` and `name` before they are moved from.
  TAVIK_ASSERT(values.type() == DataType::kFloat64, "metric column {} is not f64", name);
  return described(std::move(name), std::move(values), std::move(label), true).with_unit(std::move(unit));
}

Column integer_metric_column(std::string name, ColumnArray values, Unit unit, std::string label) {
  // The same check for the metrics held as whole 32-bit numbers.
  TAVIK_ASSERT(values.type() == DataType::kUInt32, "metric column {} is not u32", name);
  return described(std::move(name), std::move(values), std::move(label), true).with_unit(std::move(unit));
}

std::expected<Table, DatakitError> metrics_table(MetricsColumns c) {
  std::vector<Column> columns;
  columns.reserve(16);
  columns.push_back(timed("simulation_time_ns", std::move(c.simulation_time_ns), "Simulation time", true));
  // Not nullable, and scores.cpp depends on it: it reads these times without looking at nulls.
  columns.push_back(timed("sample_time_ns", std::move(c.sample_time_ns), "Sample time", false));
  columns.push_back(
      float_metric_column("gpu_usage_percent", std::move(c.gpu_usage_percent), NamedUnit::Percent, "GPU usage"));
  columns.push_back(integer_metric_column("gpu_clock_mhz", std::move(c.gpu_clock_mhz), NamedUnit::Mhz, "GPU clock"));
  columns.push_back(integer_metric_column("vram_clock_mhz", std::move(c.vram_clock_mhz), NamedUnit::Mhz, "VRAM clock"));
  columns.push_back(float_metric_column("gpu_power_w", std::move(c.gpu_power_w), NamedUnit::Watt, "GPU power"));
  columns.push_back(float_metric_column("board_power_w", std::move(c.board_power_w), NamedUnit::Watt, "Board power"));
  columns.push_back(float_metric_column("gpu_energy_j", std::move(c.gpu_energy_j), NamedUnit::Joule, "GPU energy"));
  columns.push_back(float_metric_column("soc_power_w", std::move(c.soc_power_w), NamedUnit::Watt, "SoC power"));
  columns.push_back(float_metric_column("soc_energy_j", std::move(c.soc_energy_j), NamedUnit::Joule, "SoC energy"));
  columns.push_back(integer_metric_column("voltage_mv", std::move(c.voltage_mv), NamedUnit::Millivolt, "Voltage"));
  columns.push_back(integer_metric_column("vram_usage_mib", std::move(c.vram_usage_mib), NamedUnit::Mib, "VRAM usage"));
  // The two fan columns share a label and differ in name and unit. append_metrics_row fills at
  // most one of them per sample.
  columns.push_back(integer_metric_column("fan_rpm", std::move(c.fan_rpm), NamedUnit::Rpm, "Fan speed"));
  columns.push_back(integer_metric_column("fan_percent", std::move(c.fan_percent), NamedUnit::Percent, "Fan speed"));
  columns.push_back(float_metric_column("edge_temperature_c", std::move(c.edge_temperature_c), NamedUnit::Celsius,
                                        "Edge temperature"));
  columns.push_back(float_metric_column("hotspot_temperature_c", std::move(c.hotspot_temperature_c), NamedUnit::Celsius,
                                        "Hotspot temperature"));
  return Table::create("metrics", std::move(columns));
}

std::expected<MetricsColumns, DatakitError> metrics_table_from_run(MetricsBuilders b) {
  MetricsColumns columns{
      .simulation_time_ns = std::move(b.simulation_time_ns).finish(),
      .sample_time_ns = std::move(b.sample_time_ns).finish(),
      .gpu_usage_percent = std::move(b.gpu_usage_percent).finish(),
      .gpu_clock_mhz = std::move(b.gpu_clock_mhz).finish(),
      .vram_clock_mhz = std::move(b.vram_clock_mhz).finish(),
      .gpu_power_w = std::move(b.gpu_power_w).finish(),
      .board_power_w = std::move(b.board_power_w).finish(),
      .gpu_energy_j = std::move(b.gpu_energy_j).finish(),
      .soc_power_w = std::move(b.soc_power_w).finish(),
      .soc_energy_j = std::move(b.soc_energy_j).finish(),
      .voltage_mv = std::move(b.voltage_mv).finish(),
      .vram_usage_mib = std::move(b.vram_usage_mib).finish(),
      .fan_rpm = std::move(b.fan_rpm).finish(),
      .fan_percent = std::move(b.fan_percent).finish(),
      .edge_temperature_c = std::move(b.edge_temperature_c).finish(),
      .hotspot_temperature_c = std::move(b.hotspot_temperature_c).finish(),
  };
  return validated(std::move(columns), [](const MetricsColumns& c) { return metrics_table(c); });
}

// ---- the recorder -------------------------------------------------------------

void append_metrics_row(MetricsBuilders& builders, std::optional<std::uint64_t> simulation_time_ns,
                        std::uint64_t sample_time_ns, const orsane_highscore_api::GpuMetrics& sample) {
  // Each call must append exactly once to each metrics builder, null included. A builder left out
  // here would end up shorter than the others, and metrics_table_from_run would then fail for the
  // whole run.
  auto& m = builders;
  m.simulation_time_ns.append(simulation_time_ns);
  m.sample_time_ns.append(sample_time_ns);
  m.gpu_usage_percent.append(sample.usage_percentage);
  m.gpu_clock_mhz.append(sample.clock_speed_in_mhz);
  m.vram_clock_mhz.append(sample.vram_clock_speed_in_mhz);
  m.gpu_power_w.append(sample.power_usage_in_w);
  m.board_power_w.append(sample.board_power_usage_in_w);
  m.gpu_energy_j.append(sample.total_energy_consumption_in_j);
  m.soc_power_w.append(sample.soc_power_usage_in_w);
  m.soc_energy_j.append(sample.soc_total_energy_consumption_in_j);
  m.voltage_mv.append(sample.voltage_in_mv);
  m.vram_usage_mib.append(sample.vram_usage_in_mb);
  using FanUnit = orsane_highscore_api::FanSpeed::Unit;
  // A sample holds one fan speed in one unit. A value of 1200 in Rpm gives fan_rpm 1200 and
  // fan_percent null; without a fan speed both are null.
  const auto fan = [&](FanUnit unit) -> std::optional<std::uint32_t> {
    if (sample.fan_speed && sample.fan_speed->unit == unit) return sample.fan_speed->value;
    return std::nullopt;
  };
  m.fan_rpm.append(fan(FanUnit::Rpm));
  m.fan_percent.append(fan(FanUnit::Percent));
  m.edge_temperature_c.append(sample.edge_temperature_in_c);
  m.hotspot_temperature_c.append(sample.hotspot_temperature_in_c);
}

// workloads_ is made from interner_, and members are initialised in the order of their
// declaration, so interner_ has to be declared first. add_frame interns scope names in the same
// interner before comparing them with workloads_.
RunRecorder::RunRecorder(RecorderOptions options)
    : options_(options), workloads_(orsane_frame_bucketing::categorize(interner_)) {}

// Adds one row to frames, one row per timed scope to gpu_scopes and one per driver timing to
// cpu_scopes, summing the scopes by category on the way.
void RunRecorder::add_frame(const FrameResults& frame) {
  std::array<std::optional<std::uint64_t>, kFrameGpuColumns> gpu_ns;
  // Goes up once per call, even for a frame without command buffers, so that scope rows keep
  // pointing at the right row of frames.
  const std::uint32_t gpu_frame = gpu_batches_++;
  for (std::size_t buffer_index = 0; buffer_index < frame.command_buffers.size(); ++buffer_index) {
    const CommandBufferResults& buffer = frame.command_buffers[buffer_index];
    for (const TimedScope& scope : buffer.scopes) {
      const std::uint64_t length = scope_length(scope.start_ns, scope.end_ns);
      gpu_scopes_.frame.append(gpu_frame);
      gpu_scopes_.queue.append(buffer.queue);
      // The buffer's position within this frame; it starts again at 0 in the next one.
      gpu_scopes_.command_buffer.append(static_cast<std::uint32_t>(buffer_index));
      gpu_scopes_.cpu_submit_ns.append(buffer.cpu_submit_ns);
      gpu_scopes_.gpu_submit_ns.append(buffer.gpu_submit_ns);
      gpu_scopes_.name.append(scope.name);
      gpu_scopes_.start_ns.append(scope.start_ns);
      gpu_scopes_.len_ns.append(length);

      const auto key = interner_.get_or_intern(scope.name);
      // Without a key the scope can't be sorted into categories, and the next line reads through
      // it.
      if (!key) tavik_panic("Failed to get or intern string");
      const auto categories = orsane_frame_bucketing::categorize_by_workload(interner_, *key, workloads_);
      for (std::size_t column = 0; column < kFrameGpuColumns; ++column) {
        if (std::ranges::find(*categories, kFrameGpuCategories[column]) == categories->end()) continue;
        // A scope in several categories counts with its full length in each, so the GPU columns
        // need not add up to the time of the frame. Two Compute scopes of 300 and 200 ns take the
        // slot from null to 300 to 500.
        gpu_ns[column] = gpu_ns[column].value_or(0) + length;
      }
    }
  }
  // The column stays in the table and holds null. The upscaler's scopes themselves are still
  // recorded in gpu_scopes.
  if (!options_.upscaler_timing) gpu_ns[kUpscalerColumn].reset();

  const std::uint32_t cpu_frame = cpu_batches_++;
  std::optional<std::uint64_t> driver_ns;
  for (const std::uint32_t timing : frame.driver_timings_ns) {
    cpu_scopes_.frame.append(cpu_frame);
    cpu_scopes_.thread.append(std::nullopt);
    cpu_scopes_.name.append(std::nullopt);
    cpu_scopes_.start_ns.append(std::nullopt);
    cpu_scopes_.len_ns.append(timing);
    // The sum is 64 bits wide although each timing has 32: 4000000000 + 1000000000 would not fit
    // otherwise. Without timings it stays null.
    driver_ns = driver_ns.value_or(0) + timing;
  }

  // The size before the append is the row number, so frames count 0, 1, 2.
  frames_.frame.append(static_cast<std::uint32_t>(frames_.frame.size()));
  frames_.simulation_time_ns.append(frame.simulation_time_ns);
  for (std::size_t column = 0; column < kFrameGpuColumns; ++column) frames_.gpu_ns[column].append(gpu_ns[column]);
  frames_.cpu_driver_ns.append(driver_ns);
  // One image-quality value per frame row, never per read-back: a read-back
  // stream of another length would leave the columns unequal and the whole
  // run unsaveable.
  const bool quality = options_.image_quality && frame.image_quality.has_value();
  // image_quality is read only when `quality` is true. With the option off both columns get null,
  // even if the frame carries values.
  frames_.flip.append(quality ? std::optional<float>(frame.image_quality->flip) : std::nullopt);
  frames_.ssim.append(quality ? std::optional<float>(frame.image_quality->ssim) : std::nullopt);
}

// Stores sample times relative to the first sample of the run: samples taken at 5 s and 5.25 s are
// stored as 0 and 250000000.
void RunRecorder::add_metrics_sample(std::optional<std::uint64_t> simulation_time_ns,
                                     const orsane_highscore_api::GpuMetrics& sample) {
  const std::uint64_t taken_ns = saturating_ns(sample.timestamp.duration);
  if (!first_sample_ns_) first_sample_ns_ = taken_ns;
  // A sample stamped earlier than the first one gets 0, as the unsigned difference would wrap.
  append_metrics_row(metrics_, simulation_time_ns, taken_ns > *first_sample_ns_ ? taken_ns - *first_sample_ns_ : 0,
                     sample);
}

// Ends the recording: the builders are moved out, so the recorder can't take more rows afterwards.
// The first group that fails decides the error, and no partial result is returned.
std::expected<RunTables, DatakitError> RunRecorder::finish() && {
  auto frames = frame_table_from_run(std::move(frames_));
  if (!frames) return std::unexpected(frames.error());
  auto metrics = metrics_table_from_run(std::move(metrics_));
  if (!metrics) return std::unexpected(metrics.error());
  auto gpu = gpu_scopes_table_from_run(std::move(gpu_scopes_));
  if (!gpu) return std::unexpected(gpu.error());
  auto cpu = cpu_scopes_table_from_run(std::move(cpu_scopes_));
  if (!cpu) return std::unexpected(cpu.error());
  return RunTables{std::move(*frames), std::move(*metrics), std::move(*gpu), std::move(*cpu)};
}

// Leaves `tables` as they were, since the table functions work on copies; the same run can be
// built into a kit again.
std::expected<Datakit, DatakitError> build_datakit_tables(const RunTables& tables) {
  Datakit kit;
  std::array<std::expected<Table, DatakitError>, 4> built = {
      frame_timings_table(tables.frames),
      metrics_table(tables.metrics),
      gpu_scopes_table(tables.gpu_scopes),
      cpu_scopes_table(tables.cpu_scopes),
  };
  // Errors are reported in the order of the array, which is also the order of the tables in the
  // kit. The kit is local, so a failure never hands out a half-filled one.
  for (auto& table : built) {
    if (!table) return std::unexpected(table.error());
    if (auto added = kit.add_table(std::move(*table)); !added) return std::unexpected(added.error());
  }
  return kit;
}

}  // namespace orsane_datakit
