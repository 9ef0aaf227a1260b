/*
 * Supplies the data and the plumbing on which the expected values of the tests rest. small_run
 * returns the same run each time, and tests change their own copy to provoke special cases.
 * Visibility changes process-wide toggles, so its effect reaches all code that reads them while
 * the object lives. python builds on run, which passes its command through the shell and returns
 * status and output together.
 */
#pragma once
// Shared test pieces: a small run, the toggles that decide score visibility
// (declared here as their owners would), a scratch directory and a way to
// run python3 over written files.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <orsane_result_files/run_results.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

namespace fixtures {

// Defined in fixtures.cpp. constinit guarantees initialization at compile time, so use does not
// depend on the order of static constructors. The objects are const, yet set() can still change
// the toggle's value.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kNrcVisible;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kUpscalingVisible;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kUpscalingVisibleFallback;

// Sets the three visibility toggles for the life of the object.
class Visibility {
 public:
  Visibility(bool nrc, bool upscaling, bool fallback = false) {
    kNrcVisible.set(nrc);
    kUpscalingVisible.set(upscaling);
    kUpscalingVisibleFallback.set(fallback);
  }
  // Puts back the defaults declared in fixtures.cpp, not the values found at construction, so two
  // objects should not overlap in lifetime.
  ~Visibility() {
    kNrcVisible.set(true);
    kUpscalingVisible.set(true);
    kUpscalingVisibleFallback.set(false);
  }
};

// Three frames at 100, 200 and 300 ns; metrics samples at 150 and 300 ns.
inline orsane_result_files::RunResults small_run() {
  using namespace orsane_highscore_api;
  orsane_result_files::RunResults run;
  run.record.run_info.renderer = RendererKind::RayTracing;
  run.record.run_info.mode = RenderMode::Inline;
  run.record.run_info.variant = BenchmarkKind::RayTracingInline;
  run.record.orsane_version = OrsaneVersion{1, 4};
  run.record.system_info.host_name = "bench-pc";
  run.record.system_info.cpu_name = "Ryzen 9";
  run.record.system_info.os_info.os_type = OsType::Windows;
  run.record.system_info.os_info.version.value = OsVersion::Semantic{10, 0, 22631};
  run.record.driver_info.device_name = "Radeon RX";
  run.record.driver_info.version = tavik_build_info::Version{24, 3, 1};
  run.record.rendering_backend = RenderingBackend::Vulkan;
  run.scores.values = {{Score::RayTracing, 3125}, {Score::Energy, 87}, {Score::Nrc, 55}};

  auto& f = run.frames;
  // The vectors are parallel columns: position i in each of them describes the same frame.
  f.frame = {0, 1, 2};
  f.simulation_time_ns = {100, 200, 300};
  // Holds a value, a zero and a missing reading, so that zero and "no value" are both covered.
  f.gpu_ray_tracing_ns = {1000, 0, std::nullopt};
  f.gpu_acceleration_structure_builds_ns = {11, 12, 13};
  f.gpu_rasterization_ns = {21, 22, 23};
  f.gpu_compute_ns = {31, 32, 33};
  f.gpu_workgraphs_ns = {41, 42, 43};
  f.gpu_nrc_ns = {51, 52, 53};
  f.gpu_upscaler_performance_ns = {61, 62, 63};
  f.cpu_driver_ns = {71, 0, 73};
  f.flip = {0.25F, 1.0F, std::nullopt};
  f.ssim = {0.5F, 0.125F, 0.75F};

  auto& m = run.metrics;
  // Fewer samples than frames: frame 0 at 100 ns comes before the first sample, frame 1 at 200 ns
  // falls between the two, and frame 2 at 300 ns coincides with the second.
  m.simulation_time_ns = {150, 300};
  m.sample_time_ns = {9000, 9100};
  m.gpu_usage_percent = {97.5, 100.0};
  m.gpu_clock_mhz = {2400, 2500};
  m.vram_clock_mhz = {1200, std::nullopt};
  m.gpu_power_w = {std::nullopt, 250.5};
  m.board_power_w = {87.24, 300.0};
  m.gpu_energy_j = {1.5, 2.0};
  m.soc_power_w = {std::nullopt, std::nullopt};
  m.soc_energy_j = {std::nullopt, std::nullopt};
  m.voltage_mv = {900, 950};
  m.vram_usage_mib = {4096, 4100};
  m.fan_rpm = {1500, 1600};
  m.fan_percent = {40, 45};
  m.edge_temperature_c = {65.0, 87.26};
  m.hotspot_temperature_c = {80.0, 90.0};

  auto& g = run.gpu_scopes;
  // Frame 0 has no rows. Frame 1 has four, with buffer 0 interrupted by buffer 10, so grouping
  // cannot rely on neighbouring rows.
  g.frame = {1, 1, 1, 1, 2};
  g.command_buffer = {0, 0, 10, 0, 0};
  g.cpu_submit_ns = {-5, -7, 8, -9, 1};
  g.gpu_submit_ns = {500, 600, 700, 800, 900};
  g.start_ns = {10, 20, 30, 40, 50};
  g.len_ns = {1, 2, 3, 4, 5};
  // The indices 0, 1, 0, 0, 1 read as Shadows, Lighting, Shadows, Shadows, Lighting.
  g.name = orsane_result_files::NameDictionary{{"Shadows", "Lighting"}, {0, 1, 0, 0, 1}};

  run.cpu_scopes.frame = {2, 2};
  run.cpu_scopes.len_ns = {111, 222};
  return run;
}

// A fresh directory per test, removed afterwards.
class ScratchDir : public tavik_foundation::testing::TempDir {
 public:
  ScratchDir() : tavik_foundation::testing::TempDir("orsane-result-files") {}
};

// Binary mode keeps line endings as written. A file that cannot be opened yields an empty string,
// just like an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Command {
  // The wait status from pclose, not the bare exit code: 0 means a normal exit with code 0. It is
  // -1 when the command could not be started.
  int status;
  std::string output;
};

// Runs a shell command and collects its standard output.
inline Command run(const std::string& command) {
  Command result{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // Called only after the output has been read to its end; pclose then waits for the command to
  // finish.
  result.status = ::pclose(pipe);
  return result;
}

// Runs a python3 program (given as text) with the arguments.
inline Command python(const std::filesystem::path& dir, const std::string& program, const std::string& arguments) {
  const auto script = dir / "check.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(script) << program;
  // The shell splits the arguments at spaces, which lets one string carry several paths but rules
  // out paths containing spaces. Standard error is merged in, so a Python traceback appears in the
  // output.
  return run(std::string(ORSANE_RESULT_FILES_PYTHON) + " " + script.string() + " " + arguments + " 2>&1");
}

}  // namespace fixtures
