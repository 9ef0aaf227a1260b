// The work a run does once, as its first frames make the scene's ray-tracing
// structures and the sky's cubemap, is timed like every other pass. The run's
// kit cannot show it: the frames before the first GPU read-back are neither
// recorded nor counted, so this test reads the program's own per-frame report
// (the developer interface shown, "e56b87048df8d1bf" printing every executed
// frame's breakdown to standard output).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

// The executed frames' reports, in order: the text after each "TOTAL FRAME TIME:" heading.
std::vector<std::string> frame_reports(const std::string& output) {
  constexpr std::string_view kHeading = "TOTAL FRAME TIME:";
  std::vector<std::string> reports;
  for (std::size_t at = output.find(kHeading); at != std::string::npos;) {
    const std::size_t next = output.find(kHeading, at + kHeading.size());
    reports.push_back(output.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return reports;
}

bool times(const std::string& report, const std::string& pass) {
  // A pass's line reads "<index>\t- <name><padding>\t- <duration>".
  return report.find("\t- " + pass + " ") != std::string::npos ||
         report.find("\t- " + pass + "\t") != std::string::npos;
}

TEST(FirstFramesGpuTest, TheRunsFirstFramesTimeTheStructureBuildsAndTheSkysCubemapOnce) {
  const tavik_foundation::testing::TempDir home("orsane-first-frames");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451:\n  recorded-frames: 5\n0071e4c97af4b944: Show\ne56b87048df8d1bf: true\n";
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  // Bounded: a run that hangs is killed and fails the test.
  const auto ran = run_process({"timeout", "-k", "10", "600", ORSANE_TEST_PROGRAM, "run-custom", "--benchmark",
                                "ray-tracing-inline", "--render-resolution", "128", "72"},
                               {.environment = {{"XDG_DATA_HOME", data.string()},
                                                {"XDG_RUNTIME_DIR", home.path().string()},
                                                {"HOME", home.path().string()},
                                                {"DISPLAY", std::nullopt},
                                                {"MESA_SHADER_CACHE_DIR", cache.string()},
                                                {"LANG", "C.UTF-8"},
                                                {"LSAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(ran.started) << ran.start_error;
  ASSERT_EQ(ran.exit_code, 0) << ran.standard_error << ran.standard_output;

  const std::vector<std::string> reports = frame_reports(ran.standard_output);
  // Five recorded frames and the frames before the first read-back.
  ASSERT_GE(reports.size(), 6u) << ran.standard_output;
  // The static scene's bottom-level structures and instance records are made
  // in the first frame, and never again while nothing moves.
  for (const char* once :
       {"batch build blases", "cs-update-blas-instance-data", "cs-update-blas-instance-transforms"}) {
    EXPECT_TRUE(times(reports.front(), once)) << once << "\n" << reports.front();
    const auto later = std::count_if(reports.begin() + 2, reports.end(),
                                     [&](const std::string& report) { return times(report, once); });
    EXPECT_EQ(later, 0) << once;
  }
  // The level-of-detail and top-level work and the sun are every frame's.
  for (const char* every :
       {"lod-designation", "cs-update-blas-instance-blas-handles", "build tlas", "set-sundisk-data"}) {
    const auto timed =
        std::count_if(reports.begin(), reports.end(), [&](const std::string& report) { return times(report, every); });
    EXPECT_EQ(static_cast<std::size_t>(timed), reports.size()) << every;
  }
  // The "sky17" cubemap is rendered at the start, then kept between frames.
  const auto cubemaps = std::count_if(reports.begin(), reports.end(),
                                      [](const std::string& report) { return times(report, "sky-cubemap"); });
  EXPECT_TRUE(times(reports[0], "sky-cubemap") || times(reports[1], "sky-cubemap"));
  EXPECT_GE(cubemaps, 1);
  EXPECT_LE(cubemaps, 2);
  EXPECT_FALSE(std::any_of(reports.begin() + 2, reports.end(),
                           [](const std::string& report) { return times(report, "sky-cubemap"); }));
}

}  // namespace
