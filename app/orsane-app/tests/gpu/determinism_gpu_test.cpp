// The determinism check on lavapipe with validation and synchronization checks:
// textures read back across runs, a flipped byte found, mip-0-only targets, and
// the saved final image read back by Python's PIL.
#include <gtest/gtest.h>

#include <fstream>

#include "orsane_app/determinism.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace orsane_app {
namespace {

namespace api = tavik_render_backend_api;
namespace fs = std::filesystem;

class DeterminismGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  // A texture whose staging image is a pattern from `seed`; `mip1_seed` changes only mip 1.
  std::shared_ptr<api::Texture> texture(const char* name, std::uint32_t mips, int seed, int mip1_seed = 0) {
    api::TextureCreateDesc desc;
    desc.width = 32;
    desc.height = 16;
    desc.mip_levels = mips;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    std::vector<std::byte> data(desc.size_in_bytes());
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>((i * 13 + seed) & 0xff);
    if (mips > 1) {
      const std::uint64_t mip1 = desc.mip_level_offset_in_bytes(1);
      for (std::uint64_t i = 0; i < desc.mip_level_size_in_bytes(1); ++i) {
        data[mip1 + i] = static_cast<std::byte>((i + mip1_seed) & 0xff);
      }
    }
    return device().create_texture_with_data(name, desc, data);
  }

  std::expected<DeterminismOutcome, DeterminismError> check(std::uint32_t run, std::vector<NamedTexture> targets,
                                                            bool save_image = false) {
    const DeterminismSettings settings{
        .check_frame = 3, .run_index = run, .save_image = save_image, .keep_failed = true};
    return run_determinism_check(device(), settings, 3, targets, targets.back(), output_);
  }

  fs::path test_directory() const { return determinism_test_directory(output_, 3); }

  tavik_foundation::testing::TempDir dir_{"determinism-gpu"};
  DeterminismOutput output_{dir_.path(), "main", "abcdef0123456789"};
};

TEST_F(DeterminismGpuTest, TwoRunsAgreeAndAFlippedByteIsFound) {
  const auto run_targets = [&] {
    return std::vector<NamedTexture>{{"Scene Color", texture("scene", 3, 1)},
                                     {"Bloom Luminance Color", texture("bloom", 3, 2)},
                                     {"Final.Output", texture("final", 1, 3)}};
  };
  // Before the check frame nothing is read.
  EXPECT_EQ(*run_determinism_check(device(), {.check_frame = 3, .run_index = 0}, 2, run_targets(),
                                   {"Final.Output", nullptr}, output_),
            DeterminismOutcome::NotRun);
  ASSERT_TRUE(check(0, run_targets()));
  // Every mip of an ordinary target, mip 0 only of the three named ones.
  EXPECT_EQ(fs::file_size(test_directory() / "run-0" / "Scene Color.buffer"), (32 * 16 + 16 * 8 + 8 * 4) * 4u);
  EXPECT_EQ(fs::file_size(test_directory() / "run-0" / "Bloom Luminance Color.buffer"), 32 * 16 * 4u);
  EXPECT_EQ(fs::file_size(test_directory() / "run-0" / "Final.Output.buffer"), 32 * 16 * 4u);

  // A second run with the same contents, except a lower mip of a mip-0-only target.
  std::vector<NamedTexture> second = run_targets();
  second[1].texture = texture("bloom", 3, 2, 77);
  const auto agreed = check(1, second);
  ASSERT_TRUE(agreed) << agreed.error().message;
  EXPECT_EQ(*agreed, DeterminismOutcome::Completed);

  // A byte of run 1 flipped on disk: run 2 differs from it in that target only.
  const fs::path flipped = test_directory() / "run-1" / "Scene Color.buffer";
  {
    std::fstream file(flipped, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(100);
    const char byte = static_cast<char>(file.get() ^ 0x01);
    file.seekp(100);
    file.put(byte);
  }
  const auto failed = check(2, run_targets());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Orsane is not deterministic! Diffs: [\"Scene Color\"]");
  EXPECT_TRUE(fs::exists(test_directory() / "failed_runs" / "Scene Color-2.buffer"));
  EXPECT_TRUE(fs::exists(test_directory() / "failed_runs" / "Scene Color-1.buffer"));
  EXPECT_FALSE(fs::exists(test_directory() / "failed_runs" / "Final.Output-2.buffer"));
}

TEST_F(DeterminismGpuTest, TheFinalImageIsSavedAsAnRgbPng) {
  const NamedTexture final_output{"Final Output", texture("final", 1, 9)};
  const auto saved =
      run_determinism_check(device(), {.check_frame = 3, .save_image = true}, 5, {}, final_output, output_);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, DeterminismOutcome::Completed);
  EXPECT_TRUE(fs::is_empty(test_directory()));  // no run index: no raw files
  const fs::path png = test_directory().parent_path() / "3-frames.png";
  // Pixel (1, 0) of the pattern: bytes 4..6 of the first row.
  const auto read = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import sys; from PIL import Image; i = Image.open(sys.argv[1]); print(i.mode, i.size, i.getpixel((1, 0)))",
       png.string()});
  ASSERT_TRUE(read.succeeded()) << "python3 with PIL (scripts/setup): " << read.start_error << read.standard_error;
  EXPECT_EQ(read.standard_output,
            fmt::format("RGB (32, 16) ({}, {}, {})\n", (4 * 13 + 9) & 0xff, (5 * 13 + 9) & 0xff, (6 * 13 + 9) & 0xff));
}

TEST_F(DeterminismGpuTest, TargetsSharingASafeNameAreRefused) {
  const auto result = check(0, {{"a:b", texture("one", 1, 1)}, {"ab", texture("two", 1, 2)}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DeterminismError::Kind::Readback);
  EXPECT_NE(result.error().message.find("\"ab\""), std::string::npos) << result.error().message;
}

}  // namespace
}  // namespace orsane_app
