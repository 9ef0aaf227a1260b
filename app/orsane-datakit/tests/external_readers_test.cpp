/*
 * Records a small run, writes it as an archive and checks the result with outside readers instead
 * of the library's own. Before each test the fixture stores the whole archive as run.zip and
 * copies each table out of it as a separate Parquet file. One test looks at the ZIP container
 * through Python and unzip. The other two pass the extracted tables to DuckDB and Arrow, and they
 * set up the npm readers before the first query. The recorded kit stays in the fixture, so cells
 * read from outside can be compared with the values that were written.
 */
#include <gtest/gtest.h>

#include <orsane_datakit/run_tables.hpp>
#include <tavik_zip/reader.hpp>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "external_tools.hpp"

namespace orsane_datakit {
namespace {

using nlohmann::json;

// A few frames with nulls in every nullable kind of column.
Datakit sample_kit() {
  RunRecorder recorder({.upscaler_timing = true, .image_quality = true});
  // The first scope lasts 1,010 - 10 = 1,000 ns. The second ends before it starts, so it covers
  // the case whose length is stored as 0.
  const std::vector<TimedScope> scopes = {{"trace-diffuse-rays", 10, 1'010}, {"Fsr execute", 5, 1}};
  std::vector<CommandBufferResults> buffers(1);
  buffers[0].queue = "graphics";
  // A negative submit time needs a signed column, and 9,000,000,000 on the next line needs more
  // than 32 bits.
  buffers[0].cpu_submit_ns = -42;
  buffers[0].gpu_submit_ns = 9'000'000'000ULL;
  buffers[0].scopes = scopes;
  // Fits an unsigned 32-bit value but not a signed one, so a reader that mixes up signedness shows
  // a different number.
  const std::vector<std::uint32_t> driver = {4'000'000'000U};
  // Frame 0 has scopes and image quality, frame 1 has neither, and frame 2 has scopes and a driver
  // timing. That gives 3 rows in frames, 2 x 2 = 4 in gpu_scopes and 1 in cpu_scopes.
  for (std::uint64_t frame = 0; frame < 3; ++frame) {
    FrameResults results;
    results.simulation_time_ns = frame * 16'000'000;
    if (frame != 1) results.command_buffers = buffers;
    if (frame == 2) results.driver_timings_ns = driver;
    if (frame == 0) results.image_quality = ImageQualityValues{0.25F, 0.5F};
    recorder.add_frame(results);
  }
  orsane_highscore_api::GpuMetrics sample;
  sample.timestamp.duration = {5, 0};
  sample.power_usage_in_w = 120.5;
  recorder.add_metrics_sample(0, sample);
  auto tables = std::move(recorder).finish();
  // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(tables.has_value());
  auto kit = build_datakit_tables(*tables);
  EXPECT_TRUE(kit.has_value());
  EXPECT_TRUE(kit->insert_document("client_data", "{\"run\": true}").has_value());
  return std::move(*kit);
}

class ExternalReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = kit_.write().value();
    zip_path_ = dir_.write("run.zip", bytes_);
    auto zip = tavik_zip::ZipReader::open(bytes_);
    ASSERT_TRUE(zip.has_value());
    // Tables lie uncompressed in the archive, so an entry's raw bytes already are a complete
    // Parquet file. The paths are added in kit order, which lets the tests use one index for
    // kit_.tables() and table_paths_.
    for (const auto& table : kit_.tables()) {
      const auto* entry = zip->find("tables/" + table.name() + ".parquet");
      ASSERT_NE(entry, nullptr);
      table_paths_.push_back(dir_.write(table.name() + ".parquet", zip->stored_bytes(*entry).value()));
    }
  }

  // Returns the result rows as an array of objects keyed by column name. A failed query is
  // recorded and gives an empty array, so the callers assert the row count before they index into
  // it.
  json duckdb(const std::string& sql) {
    auto out = testing::run_npm_reader("duckdb", sql);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? json::parse(*out) : json::array();
  }

  Datakit kit_ = sample_kit();
  testing::ScratchDir dir_{"orsane-datakit-readers"};
  std::vector<std::uint8_t> bytes_;
  std::string zip_path_;
  std::vector<std::string> table_paths_;  // in kit order
};

TEST_F(ExternalReaders, PythonZipfileAndUnzipSeeStoredTablesDeflatedDocumentsAndFixedDates) {
  // Each entry becomes [name, method, date, size, compressed size], and the checks below use those
  // positions. testzip() returns None when the checksums match; otherwise the assert ends Python
  // with an error and run_program returns no output.
  const std::string script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps({"entries": [[i.filename, i.compress_type, list(i.date_time), i.file_size, i.compress_size]
                                  for i in z.infolist()],
                      "manifest": z.read("datakit.json").decode(),
                      "client_data": z.read("documents/client_data").decode()}))
)";
  auto out = testing::run_program({"python3", "-c", script, zip_path_});
  ASSERT_TRUE(out.has_value()) << out.error();
  const json seen = json::parse(*out);
  EXPECT_EQ(seen["manifest"], "{\n  \"format\": \"datakit\",\n  \"version\": 1\n}");
  EXPECT_EQ(seen["client_data"], "{\"run\": true}");
  const std::vector<std::string> names = {"datakit.json",
                                          "tables/frames.parquet",
                                          "tables/metrics.parquet",
                                          "tables/gpu_scopes.parquet",
                                          "tables/cpu_scopes.parquet",
                                          "documents/client_data"};
  ASSERT_EQ(seen["entries"].size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const json& entry = seen["entries"][i];
    EXPECT_EQ(entry[0], names[i]);
    // 1980-01-01 is the earliest date a ZIP entry can hold. A fixed date keeps the time of writing
    // out of the archive's bytes.
    EXPECT_EQ(entry[2], json::array({1980, 1, 1, 0, 0, 0})) << names[i];
    const bool table = names[i].starts_with("tables/");
    // ZIP method 0 is stored and 8 is deflate. Sizes are compared just for stored entries, since
    // deflate may shrink or grow a short text.
    EXPECT_EQ(entry[1], table ? 0 : 8) << names[i];
    if (table) {
      EXPECT_EQ(entry[3], entry[4]) << names[i];
    }
  }

  auto listing = testing::run_program({"unzip", "-v", zip_path_});
  ASSERT_TRUE(listing.has_value()) << listing.error();
  std::size_t stored = 0;
  std::size_t deflated = 0;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(".parquet") != std::string::npos) {
      EXPECT_NE(line.find(" Stored "), std::string::npos) << line;
      ++stored;
    } else if (line.find("datakit.json") != std::string::npos || line.find("documents/") != std::string::npos) {
      EXPECT_NE(line.find(" Defl:N "), std::string::npos) << line;
      ++deflated;
    }
    // The manifest's date is not matched here; the Python half has already checked it.
    if (line.find("tables/") != std::string::npos || line.find("documents/") != std::string::npos) {
      EXPECT_NE(line.find("1980-01-01 00:00"), std::string::npos) << line;
    }
  }
  // Without these counts the loop would also pass on a listing in which no line matched. Four
  // tables are stored; the manifest and one document are deflated.
  EXPECT_EQ(stored, 4u);
  EXPECT_EQ(deflated, 2u);
  EXPECT_TRUE(testing::run_program({"unzip", "-tq", zip_path_}).has_value());
}

TEST_F(ExternalReaders, DuckDbReadsOurValuesAndNullsAndSeesTheRequiredEncodings) {
  const auto ready = testing::set_up_npm_readers();
  ASSERT_TRUE(ready) << "the npm readers are unavailable: " << ready.error();

  // Every cell as DuckDB reads it (as text, null as null) against the kit's own.
  for (std::size_t t = 0; t < kit_.tables().size(); ++t) {
    const Table& table = kit_.tables()[t];
    // The cast to text keeps the column names and avoids comparing 64-bit integers as JSON
    // numbers. Rows are matched by position, so this relies on DuckDB returning them in file
    // order.
    const json rows = duckdb("SELECT COLUMNS(*)::VARCHAR FROM read_parquet('" + table_paths_[t] + "')");
    ASSERT_EQ(rows.size(), table.row_count()) << table.name();
    for (std::size_t c = 0; c < table.schema().fields.size(); ++c) {
      const auto& field = table.schema().fields[c];
      const ColumnArray& column = table.data().columns[c];
      for (std::size_t row = 0; row < column.size(); ++row) {
        const json& got = rows[row][field.name];
        if (column.is_null(row)) {
          EXPECT_TRUE(got.is_null()) << table.name() << "." << field.name << " row " << row;
          continue;
        }
        // Text and dictionary columns are read through text_at, and the rest are formatted as
        // numbers. The sample's fractions (0.25, 0.5, 120.5) are exact in binary, so both sides
        // print the same digits.
        const std::string want = std::visit(
            [&](const auto& values) -> std::string {
              using Values = std::decay_t<decltype(values)>;
              if constexpr (std::is_same_v<Values, tavik_parquet::DictionaryColumn> ||
                            std::is_same_v<Values, tavik_parquet::TextValues>) {
                return std::string(column.text_at(row));
              } else {
                return fmt::format("{}", values[row]);
              }
            },
            column.values());
        EXPECT_EQ(got, want) << table.name() << "." << field.name << " row " << row;
      }
    }
  }

  // Integer columns delta-encoded without dictionaries, everything LZ4_RAW, one row group.
  const json chunks = duckdb(
      "SELECT path_in_schema, compression, encodings, row_group_id::INTEGER AS row_group_id FROM parquet_metadata('" +
      table_paths_[2] + "') ORDER BY column_id");
  // Listed in the column order of gpu_scopes, the third table in the kit. The two text columns use
  // dictionaries and the six integer columns use delta encoding.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"frame", "DELTA_BINARY_PACKED"},          {"queue", "RLE_DICTIONARY"},
      {"command_buffer", "DELTA_BINARY_PACKED"}, {"cpu_submit_ns", "DELTA_BINARY_PACKED"},
      {"gpu_submit_ns", "DELTA_BINARY_PACKED"},  {"name", "RLE_DICTIONARY"},
      {"start_ns", "DELTA_BINARY_PACKED"},       {"len_ns", "DELTA_BINARY_PACKED"},
  };
  // parquet_metadata returns one row per column and row group, so a second row group would give 16
  // rows instead of 8.
  ASSERT_EQ(chunks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(chunks[i]["path_in_schema"], expected[i].first);
    EXPECT_EQ(chunks[i]["compression"], "LZ4_RAW") << expected[i].first;
    EXPECT_EQ(chunks[i]["row_group_id"], 0) << expected[i].first;
    const std::string encodings = chunks[i]["encodings"].get<std::string>();
    EXPECT_NE(encodings.find(expected[i].second), std::string::npos) << expected[i].first << ": " << encodings;
    // A column's encodings arrive as one text, so a plain search for DICTIONARY catches both
    // RLE_DICTIONARY and PLAIN_DICTIONARY.
    if (expected[i].second == "DELTA_BINARY_PACKED") {
      EXPECT_EQ(encodings.find("DICTIONARY"), std::string::npos) << expected[i].first << ": " << encodings;
    }
  }
}

TEST_F(ExternalReaders, ArrowSchemaCarriesDictionariesAndFieldMetadata) {
  const auto ready = testing::set_up_npm_readers();
  ASSERT_TRUE(ready) << "the npm readers are unavailable: " << ready.error();
  auto out = testing::run_npm_reader("arrow", table_paths_[2]);
  ASSERT_TRUE(out.has_value()) << out.error();
  const json fields = json::parse(*out)["fields"];
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[1]["name"], "queue");
  EXPECT_EQ(fields[1]["dictionary"], true);
  EXPECT_EQ(fields[5]["dictionary"], true);
  // Compared as a JSON object, so the order of the keys does not matter here.
  EXPECT_EQ(fields[3]["metadata"], json({{"unit", "ns"}, {"label", "CPU submit time"}}));
  EXPECT_EQ(fields[0]["metadata"], json({{"label", "Frame"}}));
  EXPECT_EQ(fields[0]["nullable"], false);
}

}  // namespace
}  // namespace orsane_datakit
