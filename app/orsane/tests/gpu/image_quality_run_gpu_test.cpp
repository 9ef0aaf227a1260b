// The program itself runs the image-quality kind ("upscaling-brenhold-image-quality")
// on lavapipe, headless, at the smallest target resolution (1170 x 540)
// for three recorded frames: it renders the supersampled reference of each
// frame, measures the upscaled crop against it, and writes FLIP and SSIM into
// every per-frame row and the two image-quality scores into the scores file,
// with FSR 1 (type 0) as the active upscaler. The run goes under the
// validation layer and its synchronization checks with debug names on, and
// the layer stays silent.
//
// The values must show that the crop and the reference are the same picture,
// as far as an upscale of 780 × 360 can match a three-times supersampled
// reference of the lit scene. The rectangle's centre is thin branches and
// cut-out leaves over sunlit ground, where a frame of one sample per texel
// differs most from a supersampled one. Measured over the second to seventh
// frames with fixed timing: rendered at the output's own size (render scale
// 1.0 in place of FSR 1's 1.5) the crop already scores FLIP 0.22 to 0.28 and
// SSIM 0.77 to 0.89; at 1.5 it scores 0.26 to 0.35 and 0.72 to 0.79, at 2.0
// 0.29 to 0.39 and 0.65 to 0.69. TAA's history lowers the error (without it
// 0.29 to 0.41); an unjittered camera (0.27 to 0.35) and bloom (off: 0.26 to
// 0.35) change nothing. A reference that is not zoomed onto the rectangle
// scores FLIP 0.54 and 0.75 and SSIM 0.18 and 0.13 in the second and third
// frames. Those figures were taken while the G-buffers kept each face's
// normal whichever side the camera saw: the backs of the leaves and the bark
// were black, dark on dark. Lit from the side seen, the canopy shows lit
// leaves against the gaps between them, where an upscale and a supersampled
// picture differ most: the three frames measure FLIP 0.42 to 0.45 and SSIM
// 0.65 to 0.67. The first frame is lit as the others: loading waits for the
// sky's image (before, that frame was drawn while it streamed in, all but
// black, and scored 0.01 and 0.99; with the scene lit, 0.535). The ray-traced
// reflections are drawn: each surface adds its specular share of the traced
// light, so their few-frame noise stays a small part of either picture.
// The reference shows the upscaled frame's own bloom over the rectangle: a
// bloom of the zoomed view alone misses the glow of bright parts outside it,
// as the test scene's glowing egg beside the rectangle (the three frames
// measured FLIP 0.53 to 0.57 that way, 0.043 to 0.050 with the frame's glow;
// the benchmark scene 0.37 to 0.38 either way).
//
// No result file of this kind records the active upscaler's type: the run
// itself compares it with FSR 1's every frame and stops with its
// "is unavailable; it resolved to" error when they differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"
#include "validation_reports.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

TEST(ImageQualityRunGpuTest, EachRecordedFrameIsMeasuredAgainstItsSupersampledReference) {
  const tavik_foundation::testing::TempDir home("orsane-image-quality-run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Three recorded frames; the upscaling demos offered (kvf-demo) at their
  // smallest target; debug names on, so that validation reports name the pass
  // and the resource; no chat presence, which logs its absence as an error.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: 3}\nab60045ac1cdfb9c: 1170x540\n69321cc25d89d458: true\n"
         "aa0d9eb913470cb8: false\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n"
         // A reference three times the rectangle's size where the demo takes
         // six, which keeps the run short.
         "08d569dc8ec9d5f4: 3\n";
  const fs::path out = home.path() / "results";
  fs::create_directories(out);
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  const auto file = [&](const char* name) { return (out / name).string(); };
  // Bounded: a run that hangs is killed and fails the test.
  const auto ran = run_process(
      {"timeout", "-k", "10", "1500", ORSANE_PROGRAM, "run-custom", "--benchmark", "upscaling-brenhold-image-quality",
       "--export-scores", file("scores.csv"), "--export-per-frame", file("frames.csv")},
      {.environment = orsane_program::testing::validated_headless_environment(home.path(), data, cache)});
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));
  orsane_program::testing::expect_silent_program_log(ran.standard_output + ran.standard_error);

  // The scores file carries both image-quality scores of the run (the demo
  // does not rank them, so both are 0), and every recorded frame's row a FLIP
  // error and an SSIM mean of the same picture. (Measured in this run: FLIP
  // 0.445, 0.432 and 0.420 for the three frames, SSIM 0.671, 0.648 and
  // 0.660; the bounds leave 0.055 and 0.048 to the worst of them.)
  const auto checked =
      run_process({tavik_foundation::testing::kPython3, "-c",
                   "import csv, sys\n"
                   "scores = list(csv.DictReader(open(sys.argv[1])))\n"
                   "print(len(scores), [scores[0][k] for k in ('Image Quality 1', 'Image Quality 2')])\n"
                   "frames = list(csv.DictReader(open(sys.argv[2])))\n"
                   "flip = [float(r['Upscaler Image Quality 1 (FLIP)'] or 'nan') for r in frames]\n"
                   "ssim = [float(r['Upscaler Image Quality 2 (SSIM)'] or 'nan') for r in frames]\n"
                   "print(len(frames), all(0 <= v < 0.5 for v in flip), all(0.6 < v <= 1 for v in ssim),\n"
                   "      end='')\n"
                   "print('', flip, ssim, file=sys.stderr)\n",
                   file("scores.csv"), file("frames.csv")});
  ASSERT_TRUE(checked.succeeded()) << checked.start_error << checked.standard_error;
  EXPECT_EQ(checked.standard_output, "1 ['0', '0']\n3 True True") << checked.standard_error;
  // The measured values, for whoever tunes the bounds.
  std::cout << "FLIP and SSIM per recorded frame:" << checked.standard_error;
  const std::string log = ran.standard_output + ran.standard_error;
  EXPECT_NE(log.find("Upscaler: FSR 1"), std::string::npos);
  EXPECT_EQ(log.find("is unavailable; it resolved to"), std::string::npos);
}

}  // namespace
