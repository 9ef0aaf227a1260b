// The program itself runs the image-quality kind ("upscaling-brenhold-image-quality")
// on lavapipe, headless, at the smallest target resolution (1170 x 540)
// for three recorded frames: it renders the supersampled reference of each
// frame, measures the upscaled crop against it, and writes FLIP and SSIM into
// every per-frame row and the two image-quality scores into the scores file,
// with FSR 1 (type 0) as the active upscaler. The run goes under the
// validation layer and its synchronization checks with debug names on, and
// the layer stays silent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "validation_reports.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

TEST(ImageQualityRunGpuTest, EachRecordedFrameIsMeasuredAgainstItsSupersampledReference) {
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const tavik_foundation::testing::TempDir home("orsane-image-quality-run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Three recorded frames; the upscaling demos offered (kvf-demo) at their
  // smallest target; debug names on, so that validation reports name the pass
  // and the resource; no chat presence, which logs its absence as an error.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: 3}\nab60045ac1cdfb9c: 1170x540\n69321cc25d89d458: true\n"
         "aa0d9eb913470cb8: false\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n";
  const fs::path out = home.path() / "results";
  fs::create_directories(out);
  const fs::path cache = fs::current_path() / "mesa-shader-cache";
  fs::create_directories(cache);
  const auto file = [&](const char* name) { return (out / name).string(); };
  // Bounded: a run that hangs is killed and fails the test.
  const auto ran = run_process(
      {"timeout", "-k", "10", "1500", ORSANE_PROGRAM, "run-custom", "--benchmark", "upscaling-brenhold-image-quality",
       "--result", file("result.orsane"), "--export-scores", file("scores.csv")},
      {.environment = {{"XDG_DATA_HOME", data.string()},
                       {"XDG_RUNTIME_DIR", home.path().string()},
                       {"HOME", home.path().string()},
                       {"DISPLAY", std::nullopt},
                       {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                       {"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"},
                       {"MESA_SHADER_CACHE_DIR", cache.string()},
                       {"LANG", "C.UTF-8"},
                       {"LSAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(ran.started) << ran.start_error;
  ASSERT_EQ(ran.exit_code, 0) << "signal " << ran.signal << "\n"
                              << ran.standard_error
                              << ran.standard_output.substr(ran.standard_output.size() -
                                                            std::min<std::size_t>(ran.standard_output.size(), 4000));
  orsane_program::testing::expect_silent_program_log(ran.standard_output + ran.standard_error);

  // The scores file carries both image-quality scores of the run.
  const auto scores =
      run_process({tavik_foundation::testing::kPython3, "-c",
                   "import csv, sys\n"
                   "rows = list(csv.DictReader(open(sys.argv[1])))\n"
                   "keys = [k for k in rows[0] if k.startswith('Upscaler Image Quality')]\n"
                   "print(len(rows), keys, [r[k] != '' and float(r[k]) >= 0 for r in rows for k in keys], end='')\n",
                   file("scores.csv")});
  ASSERT_TRUE(scores.succeeded()) << scores.start_error << scores.standard_error;
  EXPECT_EQ(scores.standard_output,
            "1 ['Upscaler Image Quality 1 (FLIP)', 'Upscaler Image Quality 2 (SSIM)'] [True, True]");

  const auto unzipped = run_process({tavik_foundation::testing::kPython3, "-c",
                                     "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n",
                                     file("result.orsane"), (home.path() / "kit").string()});
  ASSERT_TRUE(unzipped.succeeded()) << unzipped.start_error << unzipped.standard_error;
  // Every recorded frame's row holds a FLIP error within 0..1 and an SSIM
  // error mean that is a number; the run drew through FSR 1.
  const auto frames = tavik_parquet::testing::run_reader(
      ORSANE_NPM_READERS, "duckdb",
      "SELECT count(*) AS n, count(flip) AS flips, count(ssim) AS ssims, "
      "bool_and(flip >= 0 AND flip <= 1) AS flip_range, bool_and(isfinite(ssim)) AS ssim_finite FROM read_parquet('" +
          (home.path() / "kit" / "tables" / "frames.parquet").string() + "')");
  ASSERT_TRUE(frames.has_value()) << frames.error();
  const nlohmann::json row = nlohmann::json::parse(*frames).at(0);
  EXPECT_EQ(row.at("n").get<int>(), 3) << *frames;
  EXPECT_EQ(row.at("flips").get<int>(), 3) << *frames;
  EXPECT_EQ(row.at("ssims").get<int>(), 3) << *frames;
  EXPECT_TRUE(row.at("flip_range").get<bool>()) << *frames;
  EXPECT_TRUE(row.at("ssim_finite").get<bool>()) << *frames;
  const std::string log = ran.standard_output + ran.standard_error;
  EXPECT_NE(log.find("Upscaler: FSR 1"), std::string::npos);
  EXPECT_EQ(log.find("is unavailable; it resolved to"), std::string::npos);
}

}  // namespace
