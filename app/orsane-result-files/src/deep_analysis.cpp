/*
 * Appends benchmark loops one at a time to a pretty-printed JSON array, so that the text is a
 * complete document after every successful call. `write_deep_analysis` first has `build_frames`
 * regroup the run's row tables by frame, command buffer and scope name, then streams that tree
 * through `PrettyJson` into the writer's buffered output. The writer carries the state between
 * loops: whether the opening bracket is out, and whether the closing one is provisional or final.
 * Loops must therefore come in order through the same writer, and the one whose index equals the
 * total ends the document.
 */
#include "orsane_result_files/deep_analysis.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tavik_foundation/log.hpp>
#include <tavik_global_time/duration.hpp>

#include "log_target.hpp"
#include "orsane_result_files/result_csv.hpp"
#include "text_cells.hpp"

namespace orsane_result_files {
namespace {

// All executions of one scope name within one command buffer, as start and end times in row order.
// The name stays a dictionary key until it is written.
struct ScopeTimings {
  std::uint32_t name_key;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> start_end;
};

struct CommandBufferTiming {
  std::uint32_t number;
  std::int64_t cpu_submit_time;
  std::uint64_t gpu_submit_time;
  std::vector<ScopeTimings> scopes;
  // Maps a name key to its index in `scopes`. An index stays right when that vector grows, where a
  // pointer into it would not.
  std::unordered_map<std::uint32_t, std::size_t> scope_by_name;
};

// One row of the "frames" table with the GPU, CPU and metrics rows that belong to it.
struct PerFrameResult {
  std::uint64_t sequence_time_ns = 0;
  std::vector<CommandBufferTiming> command_buffers;
  std::vector<std::uint64_t> driver_api_calls;  // the only CPU category the runner records
  bool has_cpu_timings = false;
  // Row in the metrics table, shared by several frames when no newer sample arrived between them.
  // Nothing before the first sample, which is written as null.
  std::optional<std::size_t> metrics_row;
};

// Finds the frame's buffer by number or adds it, so buffers keep the order in which their first
// rows appear. The submit times come from that first row; later rows of the same buffer don't
// change them. The reference holds until another buffer is added to the same frame, so callers
// look it up again for every row.
CommandBufferTiming& command_buffer_of(PerFrameResult& frame, const GpuScopeTable& scopes, std::size_t row) {
  const auto number = scopes.command_buffer[row];
  for (auto& buffer : frame.command_buffers) {
    if (buffer.number == number) return buffer;
  }
  return frame.command_buffers.emplace_back(
      CommandBufferTiming{number, scopes.cpu_submit_ns[row], scopes.gpu_submit_ns[row], {}, {}});
}

std::expected<std::vector<PerFrameResult>, WriteError> build_frames(const RunResults& run) {
  const auto& scopes = run.gpu_scopes;
  if (!scopes.name) {
    return std::unexpected(WriteError{WriteError::Kind::Data, "`gpu_scopes.name` isn't a dictionary of strings"});
  }
  const auto& names = *scopes.name;
  // The shortest column sets the row count, so no index below can run past a column's end.
  const std::size_t gpu_rows =
      std::min({scopes.frame.size(), scopes.command_buffer.size(), scopes.cpu_submit_ns.size(),
                scopes.gpu_submit_ns.size(), scopes.start_ns.size(), scopes.len_ns.size(), names.keys.size()});
  // Every key is checked before anything is built, including those of rows that are skipped later
  // for their frame number. `write_frame` relies on this when it indexes the names without a
  // check.
  for (std::size_t row = 0; row < gpu_rows; ++row) {
    if (names.keys[row] >= names.values.size()) {
      return std::unexpected(WriteError{
          WriteError::Kind::Data, fmt::format("`gpu_scopes.name` row {} refers to name {} of a dictionary of {}", row,
                                              names.keys[row], names.values.size())});
    }
  }

  std::vector<PerFrameResult> frames(run.frames.rows());
  for (std::size_t row = 0; row < frames.size(); ++row) {
    frames[row].sequence_time_ns = cell_at(run.frames.simulation_time_ns, row).value_or(0);
    frames[row].metrics_row = metrics_sample_index(run, row);
  }
  for (std::size_t row = 0; row < gpu_rows; ++row) {
    // A scope row pointing past the recorded frames has nowhere to go and is dropped; it is not an
    // error.
    if (scopes.frame[row] >= frames.size()) continue;
    auto& buffer = command_buffer_of(frames[scopes.frame[row]], scopes, row);
    const auto key = names.keys[row];
    // The candidate index is the current size, which is where the push below puts a new entry.
    // Keys 5, 2, 5 give slots 0, 1, 0, so the first entry ends up with two time pairs and the
    // second with one.
    auto [slot, inserted] = buffer.scope_by_name.try_emplace(key, buffer.scopes.size());
    if (inserted) buffer.scopes.push_back({key, {}});
    buffer.scopes[slot->second].start_end.emplace_back(scopes.start_ns[row], scopes.start_ns[row] + scopes.len_ns[row]);
  }
  const auto& cpu = run.cpu_scopes;
  const std::size_t cpu_rows = std::min(cpu.frame.size(), cpu.len_ns.size());
  for (std::size_t row = 0; row < cpu_rows; ++row) {
    if (cpu.frame[row] >= frames.size()) continue;
    auto& frame = frames[cpu.frame[row]];
    // Set together with the first duration, so a frame without CPU rows gets an empty
    // "cpu_timings" object and no "DriverApiCall" member.
    frame.has_cpu_timings = true;
    frame.driver_api_calls.push_back(cpu.len_ns[row]);
  }
  return frames;
}

// Pretty layout: each member and element on its own line, two spaces deeper
// than its container; empty containers as {} and [].
class PrettyJson {
 public:
  // `depth` is the indentation level of the line on which the outermost value starts. With depth
  // 1, the members of that value are indented by four spaces and its closing bracket by two.
  PrettyJson(BufferedOutput& out, int depth) : out_(out), depth_(depth) {}

  void begin_object() { begin('{'); }
  void end_object() { end('}'); }
  void begin_array() { begin('['); }
  void end_array() { end(']'); }
  // Valid only inside an open object, and exactly one value must follow. `element` plays the same
  // part for arrays, where it has to precede each value.
  void key(std::string_view name) {
    next_item();
    string(name);
    out_.write(": ");
  }
  void element() { next_item(); }

  void string(std::string_view text) {
    out_.write('"');
    for (const char c : text) {
      switch (c) {
        case '"': out_.write("\\\""); break;
        case '\\': out_.write("\\\\"); break;
        case '\n': out_.write("\\n"); break;
        case '\r': out_.write("\\r"); break;
        case '\t': out_.write("\\t"); break;
        case '\b': out_.write("\\b"); break;
        case '\f': out_.write("\\f"); break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_.write(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
          } else {
            out_.write(c);
          }
      }
    }
    out_.write('"');
  }
  template <class Integer>
  void integer(Integer value) {
    out_.write(fmt::format("{}", value));
  }
  void null() { out_.write("null"); }
  // Shortest text that reads back to the same double; integral values keep
  // ".0" so readers see a float.
  void real(double value) {
    // JSON has no notation for infinities or NaN, so they become null.
    if (!std::isfinite(value)) return null();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out_.write(text);
    // 60.0 is converted to "60" and gets ".0" appended, while "0.5" and "1e+22" already read as
    // floats and stay as they are.
    if (text.find_first_of(".e") == std::string_view::npos) out_.write(".0");
  }
  template <class T, class Write>
  void optional(const std::optional<T>& value, Write write) {
    if (value) {
      write(*value);
    } else {
      null();
    }
  }

 private:
  void begin(char open) {
    out_.write(open);
    first_.push_back(true);
    ++depth_;
  }
  void end(char close) {
    --depth_;
    const bool empty = first_.back();
    first_.pop_back();
    // A container that never got an item closes on the same line, which yields {} or [].
    if (!empty) {
      out_.write('\n');
      indent();
    }
    out_.write(close);
  }
  // Puts the comma before an item rather than after it, so no trailing comma can arise and the
  // number of items need not be known in advance.
  void next_item() {
    if (!first_.back()) out_.write(',');
    first_.back() = false;
    out_.write('\n');
    indent();
  }
  void indent() {
    for (int i = 0; i < depth_; ++i) out_.write("  ");
  }

  BufferedOutput& out_;
  int depth_;
  // One flag per open container, innermost last: true until its first item is written.
  std::vector<bool> first_;
};

// Writes one hardware sample. A null cell is written as null and its key stays, so the set of
// members is the same for every sample. The sample time is not nullable and falls back to 0.
void write_metrics(PrettyJson& json, const MetricsTable& m, std::size_t row) {
  const auto u64 = [&](std::uint64_t v) { json.integer(v); };
  const auto u32 = [&](std::uint32_t v) { json.integer(v); };
  const auto f64 = [&](double v) { json.real(v); };
  const auto real = [&](std::string_view key, const NullableColumn<double>& column) {
    json.key(key);
    json.optional(nullable_at(column, row), f64);
  };
  const auto count = [&](std::string_view key, const NullableColumn<std::uint32_t>& column) {
    json.key(key);
    json.optional(nullable_at(column, row), u32);
  };
  json.begin_object();
  json.key("simulation_time_ns");
  json.optional(nullable_at(m.simulation_time_ns, row), u64);
  json.key("sample_time_ns");
  json.integer(cell_at(m.sample_time_ns, row).value_or(0));
  real("gpu_usage_percent", m.gpu_usage_percent);
  count("gpu_clock_mhz", m.gpu_clock_mhz);
  count("vram_clock_mhz", m.vram_clock_mhz);
  real("gpu_power_w", m.gpu_power_w);
  real("board_power_w", m.board_power_w);
  real("gpu_energy_j", m.gpu_energy_j);
  real("soc_power_w", m.soc_power_w);
  real("soc_energy_j", m.soc_energy_j);
  count("voltage_mv", m.voltage_mv);
  count("vram_usage_mib", m.vram_usage_mib);
  count("fan_rpm", m.fan_rpm);
  count("fan_percent", m.fan_percent);
  real("edge_temperature_c", m.edge_temperature_c);
  real("hotspot_temperature_c", m.hotspot_temperature_c);
  json.end_object();
}

// Requires a run that `build_frames` accepted: the name dictionary is dereferenced here without a
// test.
void write_frame(PrettyJson& json, const PerFrameResult& frame, const RunResults& run) {
  const auto& names = run.gpu_scopes.name->values;
  json.begin_object();
  json.key("sequence_time_ns");
  json.integer(frame.sequence_time_ns);
  json.key("command_buffer_timings");
  json.begin_object();
  for (const auto& buffer : frame.command_buffers) {
    json.key(fmt::format("Command Buffer {}", buffer.number));
    json.begin_object();
    json.key("cpu_submit_time");
    json.integer(buffer.cpu_submit_time);
    json.key("gpu_submit_time");
    json.integer(buffer.gpu_submit_time);
    json.key("scope_timings");
    json.begin_object();
    for (const auto& scope : buffer.scopes) {
      json.key(names[scope.name_key]);
      json.begin_array();
      for (const auto& [start, end] : scope.start_end) {
        json.element();
        json.begin_object();
        json.key("start");
        json.integer(start);
        json.key("end");
        json.integer(end);
        json.end_object();
      }
      json.end_array();
    }
    json.end_object();
    json.end_object();
  }
  json.end_object();
  json.key("cpu_timings");
  json.begin_object();
  if (frame.has_cpu_timings) {
    json.key("DriverApiCall");
    json.begin_array();
    for (const auto len : frame.driver_api_calls) {
      json.element();
      json.integer(len);
    }
    json.end_array();
  }
  json.end_object();
  json.key("metrics");
  if (frame.metrics_row) {
    write_metrics(json, run.metrics, *frame.metrics_row);
  } else {
    json.null();
  }
  json.end_object();
}

// Written after every loop and withdrawn by its size before the next. Taking back these two bytes
// leaves the text ending right after the previous loop's object, where ",\n" can follow.
constexpr std::string_view kClosing = "\n]";

}  // namespace

DeepAnalysisWriter::DeepAnalysisWriter(std::unique_ptr<Output> output, std::uint32_t total_loops)
    : output_(std::move(output)), total_loops_(total_loops) {}

std::expected<void, WriteError> write_deep_analysis(DeepAnalysisWriter& writer, std::uint64_t loop_index,
                                                    const RunResults& run) {
  const auto start = std::chrono::steady_clock::now();
  if (writer.closed_) {
    return std::unexpected(WriteError{WriteError::Kind::Data,
                                      fmt::format("loop {} comes after the last of {} loops; the document is complete",
                                                  loop_index, writer.total_loops_)});
  }
  // Converted before the output is touched, so a run with unusable data is refused while the
  // document stays as the previous loop left it.
  auto frames = build_frames(run);
  if (!frames) return std::unexpected(frames.error());
  if (!writer.started_) {
    writer.started_ = true;
    writer.depth_ = 1;
    writer.output_.write('[');
  }
  // The bracket the previous loop closed the document with makes way for this loop.
  if (writer.provisionally_closed_) writer.output_.withdraw(kClosing.size());
  writer.provisionally_closed_ = false;

  // The separator follows the loop index, not the file: loop 1 must open it.
  writer.output_.write(loop_index == 1 ? "\n" : ",\n");
  // The loop object is indented by hand because the array around it spans several calls, while
  // each `PrettyJson` lives for one and knows nothing of the outer array.
  for (int i = 0; i < writer.depth_; ++i) writer.output_.write("  ");
  PrettyJson json(writer.output_, writer.depth_);
  json.begin_object();
  json.key("loop_index");
  json.integer(loop_index);
  json.key("per_frame_results");
  json.begin_array();
  for (const auto& frame : *frames) {
    json.element();
    write_frame(json, frame, run);
  }
  json.end_array();
  json.end_object();

  // Closed after every loop, so a run that ends early still leaves a complete
  // document; only the last loop's bracket is final.
  writer.output_.write(kClosing);
  if (loop_index == writer.total_loops_) {
    writer.depth_ = 0;
    writer.closed_ = true;
  } else {
    writer.provisionally_closed_ = true;
  }
  // The writes above return nothing; the buffer keeps the first error and this flush reports it,
  // so one check covers the whole loop.
  if (auto flushed = writer.output_.flush(); !flushed) return flushed;
  if (tavik_foundation::log::enabled(tavik_foundation::log::Level::Info, kLogTarget)) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    TAVIK_INFO(kLogTarget, "Written deep analysis to disk in {}", tavik_global_time::duration_debug_text(elapsed));
  }
  return {};
}

}  // namespace orsane_result_files
