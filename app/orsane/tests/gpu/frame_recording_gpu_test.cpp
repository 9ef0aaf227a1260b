// `orsane --record-frames <path>`: the program writes each frame it draws as
// an AVIF still named after the path's stem and the frame number, converted
// to 10-bit Y, Cb, Cr on the GPU. Read back with avifdec, an outside decoder:
// one file per frame from 0 on, every one a picture of the display's size
// whose luma shows the scene (not one flat value), and the run under the
// validation layer with synchronization checks reports nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "validation_reports.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

// The value avifdec --info prints after " * <field>" and its colon.
std::string avifdec_field(const std::string& info, const std::string& field) {
  const std::size_t at = info.find(" * " + field);
  if (at == std::string::npos) return "<missing>";
  const std::size_t colon = info.find(':', at);
  const std::size_t end = info.find('\n', colon);
  return info.substr(colon + 2, end - colon - 2);
}

TEST(FrameRecordingGpuTest, EachDrawnFrameIsWrittenAsAnAvifPictureOfTheScene) {
  const tavik_foundation::testing::TempDir home("orsane-frame-recording");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Three recorded frames; no loading animation, no chat presence.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: 3}\naa0d9eb913470cb8: false\na4aeedd4d5be773b: false\n"
         "e8c378a1df12793a: false\n";
  const fs::path recording = home.path() / "recording";
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  // Bounded: a run that hangs is killed and fails the test.
  const auto ran =
      run_process({"timeout", "-k", "10", "600", ORSANE_PROGRAM, "run-custom", "--benchmark", "ray-tracing-inline",
                   "--render-resolution", "160", "90", "--record-frames", (recording / "run.avif").string()},
                  {.environment = orsane_program::testing::validated_headless_environment(home.path(), data, cache)});
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));
  orsane_program::testing::expect_silent_program_log(ran.standard_output + ran.standard_error);

  // One file per frame, numbered from 0 without a gap.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(recording)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], fmt::format("run-{:06}.avif", i));

  std::string resolution;
  for (const std::string& name : names) {
    const auto info = run_process({"avifdec", "--info", (recording / name).string()});
    ASSERT_TRUE(info.succeeded()) << name << ": " << info.start_error << info.standard_error;
    const std::string& text = info.standard_output;
    EXPECT_EQ(avifdec_field(text, "Bit Depth"), "10") << name;
    EXPECT_EQ(avifdec_field(text, "Format"), "YUV444") << name;
    if (resolution.empty()) resolution = avifdec_field(text, "Resolution");
    EXPECT_EQ(avifdec_field(text, "Resolution"), resolution) << name;
  }
  EXPECT_NE(resolution, "<missing>");

  // The last frame's luma plane, as the decoder gives it: the scene, not one flat value.
  const fs::path decoded = home.path() / "last.y4m";
  const auto decode = run_process({"avifdec", (recording / names.back()).string(), decoded.string()});
  ASSERT_TRUE(decode.succeeded()) << decode.start_error << decode.standard_error;
  const auto spread = run_process({tavik_foundation::testing::kPython3, "-c",
                                   "import sys\n"
                                   "data = open(sys.argv[1], 'rb').read()\n"
                                   "header, _, rest = data.partition(b'\\n')\n"
                                   "fields = header.split()\n"
                                   "w = int(next(f[1:] for f in fields if f.startswith(b'W')))\n"
                                   "h = int(next(f[1:] for f in fields if f.startswith(b'H')))\n"
                                   "_, _, planes = rest.partition(b'\\n')\n"
                                   "luma = planes[:2 * w * h]\n"
                                   "print(len(set(luma[i:i+2] for i in range(0, len(luma), 2))), end='')\n",
                                   decoded.string()});
  ASSERT_TRUE(spread.succeeded()) << spread.start_error << spread.standard_error;
  EXPECT_GT(std::stoi(spread.standard_output), 16) << "distinct luma values in " << names.back();
}

}  // namespace
