// Writing a run's frame table of 100,000 rows as Parquet (LZ4_RAW pages,
// delta-encoded integers, dictionary-encoded floats), against copying the
// same column values into one buffer as the baseline of the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "tavik_parquet/writer.hpp"

namespace {

using tavik_parquet::ColumnArray;
using tavik_parquet::DataType;

constexpr std::size_t kRows = 100'000;

// Both benchmarks build their input here, and the fixed seed gives them the same values. Fields
// and columns pair up by position, so each field pushed to the schema needs its column pushed in
// the same order: 1 + 9 + 2 = 12 of each.
tavik_parquet::Table frame_table() {
  std::mt19937_64 rng(1);
  tavik_parquet::Table table;
  table.schema.fields.push_back({"frame", DataType::kUInt32, false, {{"label", "Frame"}}});
  std::vector<std::uint32_t> frame(kRows);
  for (std::size_t i = 0; i < kRows; ++i) frame[i] = static_cast<std::uint32_t>(i);
  table.columns.emplace_back(std::move(frame));
  for (int c = 0; c < 9; ++c) {
    table.schema.fields.push_back(
        {"gpu_" + std::to_string(c) + "_ns", DataType::kUInt64, true, {{"unit", "ns"}, {"label", "Category"}}});
    std::vector<std::optional<std::uint64_t>> values(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      // About one value in ten stays null; the others lie between 1,000,000 and 1,499,999.
      if (rng() % 10 != 0) values[i] = 1'000'000 + rng() % 500'000;
    }
    table.columns.push_back(ColumnArray::from_optional(values));
  }
  for (const char* name : {"flip", "ssim"}) {
    table.schema.fields.push_back({name, DataType::kFloat32, true, {{"unit", "ratio"}}});
    std::vector<std::optional<float>> values(kRows);
    // Steps of 0.001 from 0 to 0.999 give at most 1,000 distinct values in 100,000 rows, so a
    // dictionary has repeats to fold. The field is nullable, yet no row is null.
    for (std::size_t i = 0; i < kRows; ++i) values[i] = static_cast<float>(rng() % 1000) / 1000.0f;
    table.columns.push_back(ColumnArray::from_optional(values));
  }
  return table;
}

// Settings not assigned here, the float encoding among them, keep the writer's defaults.
tavik_parquet::WriteOptions options(tavik_parquet::Compression compression) {
  tavik_parquet::WriteOptions options;
  options.compression = compression;
  options.integer_encoding = tavik_parquet::Encoding::kDeltaBinaryPacked;
  return options;
}

void BM_CopyColumnValues(benchmark::State& state) {
  const auto table = frame_table();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    // Clearing keeps the capacity, so only the first iteration pays for growing the buffer.
    out.clear();
    for (const auto& column : table.columns) {
      std::visit(
          [&](const auto& values) {
            // The visitor must compile for each type the column can hold; one without `data()`
            // adds no bytes.
            if constexpr (requires { values.data(); }) {
              const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
              out.insert(out.end(), bytes, bytes + values.size() * sizeof(values[0]));
            }
          },
          column.values());
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Items are rows, not single values, in both benchmarks, so their rates compare directly.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_CopyColumnValues)->Unit(benchmark::kMillisecond);

void BM_WriteFrameTable(benchmark::State& state) {
  const auto table = frame_table();
  // The argument is the enum value cast to an integer at registration below.
  const auto write_options = options(static_cast<tavik_parquet::Compression>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = tavik_parquet::write_table(table, write_options);
    if (!bytes) {
      state.SkipWithError(bytes.error().message.c_str());
      return;
    }
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["file_bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
// The uncompressed run separates the cost of encoding from that of LZ4, and `file_bytes` shows
// what the compression saves.
BENCHMARK(BM_WriteFrameTable)
    ->Arg(static_cast<int>(tavik_parquet::Compression::kLz4Raw))
    ->Arg(static_cast<int>(tavik_parquet::Compression::kUncompressed))
    ->Unit(benchmark::kMillisecond);

}  // namespace
