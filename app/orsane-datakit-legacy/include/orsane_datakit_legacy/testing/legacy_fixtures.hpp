#pragma once
// For the tests of older run files and the run storage: run records, frame
// times whose GPU scopes carry real pass names, older-layout files packed by
// the `zstd` and `zip` command-line tools (not by our code), and current
// data kit archives built the way a live run builds them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_datakit/datakit.hpp>
#include <orsane_datakit/run_tables.hpp>
#include <orsane_frame_bucketing/pass_tables.hpp>
#include <orsane_highscore_api/frame_times.hpp>
#include <orsane_highscore_api/run_record.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

namespace orsane_datakit_legacy::testing {

namespace fs = std::filesystem;
using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::ClientHighscoreData;
using orsane_highscore_api::GpuFrametime;
using orsane_highscore_api::HighscoreFrametimes;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir : public tavik_foundation::testing::TempDir {
 public:
  TempDir() : tavik_foundation::testing::TempDir("orsane-runs") {}
};

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The first name of a workload category's pass table.
inline std::string pass_name(orsane_frame_bucketing::WorkloadCategory category) {
  orsane_frame_bucketing::PassNameInterner interner;
  const auto keys = orsane_frame_bucketing::intern_pass_names(category, interner);
  return std::string(*interner.resolve(keys.front()));
}

inline ClientHighscoreData sample_record(BenchmarkKind variant, std::string gpu,
                                         std::optional<orsane_highscore_api::UtcDateTime> run_time) {
  ClientHighscoreData record;
  record.run_info.variant = variant;
  record.driver_info.device_name = std::move(gpu);
  record.run_time = run_time;
  return record;
}

inline orsane_highscore_api::GpuFrameResults occurrences(std::vector<GpuFrametime> times) {
  return std::make_shared<const std::vector<GpuFrametime>>(std::move(times));
}

// Three frames of one ray-tracing scope (1000, 2000 + 500, 3000 ns) and one
// driver scope (100, 200, 300 ns).
inline HighscoreFrametimes sample_frametimes() {
  HighscoreFrametimes frametimes;
  frametimes.number_of_frames = 3;
  frametimes.gpu_results_per_frame.push_back(
      {pass_name(orsane_frame_bucketing::WorkloadCategory::Raytracing),
       {occurrences({{{0, 10}, 1000}}), occurrences({{{0, 40}, 2000}, {{0, 20}, 500}}), occurrences({{{0, 5}, 3000}})},
       {0, 6500}});
  frametimes.cpu_results_per_frame[orsane_highscore_api::CpuProfileCategory::DriverApiCall].push_back(
      {*orsane_highscore_api::ScopeId::from_number(7), {{100}, {150, 50}, {300}}});
  return frametimes;
}

// An older-layout run file packed by the command-line tools. `compress_metadata`
// false stores the record's JSON as it is.
inline std::vector<std::uint8_t> legacy_file_with_tools(const fs::path& folder, std::string_view metadata_json,
                                                        const std::vector<std::uint8_t>& frametimes,
                                                        bool compress_metadata = true) {
  using tavik_foundation::testing::run_process;
  const fs::path work = folder / "legacy-parts";
  fs::create_directories(work);
  write_file(work / "client_metadata.json", metadata_json);
  write_file(work / "frametimes.bin", frametimes);
  if (compress_metadata) {
    EXPECT_TRUE(run_process({"/usr/bin/zstd", "-q", "-f", (work / "client_metadata.json").string(), "-o",
                             (work / "client_metadata").string()})
                    .succeeded());
  } else {
    fs::copy_file(work / "client_metadata.json", work / "client_metadata", fs::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(run_process({"/usr/bin/zstd", "-q", "-f", (work / "frametimes.bin").string(), "-o",
                           (work / "frametimes").string()})
                  .succeeded());
  const fs::path zip = work / "legacy.zip";
  fs::remove(zip);
  const auto zipped = run_process({"/usr/bin/zip", "-q", "-j", "-X", zip.string(), (work / "client_metadata").string(),
                                   (work / "frametimes").string()});
  EXPECT_TRUE(zipped.succeeded()) << zipped.standard_error;
  auto bytes = read_file(zip);
  fs::remove_all(work);
  return bytes;
}

// A current-layout archive as a live run writes it: two frames with one
// ray-tracing scope each, one driver timing, and the record as "client_data".
inline std::vector<std::uint8_t> current_kit_bytes(const ClientHighscoreData& record) {
  const std::string name = pass_name(orsane_frame_bucketing::WorkloadCategory::Raytracing);
  orsane_datakit::RunRecorder recorder;
  for (std::uint64_t frame = 0; frame < 2; ++frame) {
    const orsane_datakit::TimedScope scopes[] = {{name, 100, 100 + 1000 * (frame + 1)}};
    const orsane_datakit::CommandBufferResults buffers[] = {{"graphics", 1, 2, scopes}};
    const std::uint32_t driver[] = {250};
    recorder.add_frame({.simulation_time_ns = frame * 16'000'000,
                        .command_buffers = buffers,
                        .driver_timings_ns = driver,
                        .image_quality = std::nullopt});
  }
  auto tables = std::move(recorder).finish();
  EXPECT_TRUE(tables.has_value());
  auto kit = orsane_datakit::build_datakit_tables(*tables);
  EXPECT_TRUE(kit.has_value());
  EXPECT_TRUE(kit->insert_document("client_data", record.to_json()).has_value());
  auto bytes = kit->write();
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

}  // namespace orsane_datakit_legacy::testing
