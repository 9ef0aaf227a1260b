// Photo-mode captures through the real writer on the Vulkan device: the delay,
// the file name from the local time, the picture readable by an independent
// reader, the kiosk hand-off and the settings written after a capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "../../testing/stand_in_toggles.hpp"
#include "orsane_benchmark_camera/photo_mode.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace orsane_benchmark_camera {
namespace {

namespace api = tavik_render_backend_api;
namespace stand_in = orsane_benchmark_camera::testing;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

// The last two fields are nanoseconds and the offset from UTC in seconds, so 3600 becomes +01:00.
constexpr LocalTime kCaptureTime{2026, 3, 2, 9, 5, 7, 0, 3600};
// The time above in RFC 3339 form with `-` and `:` turned into `_`; the `+` of the offset stays.
constexpr const char* kCaptureFile = "2026_03_02T09_05_07+01_00.png";

// Gives each test a photo mode with a fixed clock and a temporary picture folder, on the device of
// the base fixture. Tests set the pending capture by hand and then call `capture` with frame
// numbers of their choice, so a delay can be stepped through exactly.
class PhotoCaptureGpu : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    // The toggles outlive a test, so each one starts from these values whatever ran before it.
    orsane_core::toggles::kKioskMode.set(false);
    stand_in::kTimelineSpeed.set(1.0F);
    stand_in::kPauseAnimations.set(false);
  }
  void TearDown() override {
    orsane_core::toggles::kKioskMode.set(false);
    GpuFrameTest::TearDown();
  }

  // 3 x 2 texels; byte i of the frame is i * 9.
  std::shared_ptr<api::Texture> frame() {
    api::TextureCreateDesc desc;
    desc.format = tavik_render_backend_api_types::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = 3;
    desc.height = 2;
    std::vector<std::byte> bytes(desc.size_in_bytes());
    // Rows may be padded to the device's alignment. The pattern skips the padding, so byte 12, the
    // first of the second row, is 108 wherever that row starts. The largest value, 23 x 9 = 207,
    // still fits in a byte.
    const std::uint64_t pitch = desc.format.aligned_row_pitch(desc.width);
    for (std::uint32_t y = 0; y < desc.height; ++y) {
      for (std::uint32_t x = 0; x < desc.width * 4; ++x) bytes[y * pitch + x] = std::byte((y * 12 + x) * 9);
    }
    return device().create_texture_with_data("photo mode target", desc, bytes);
  }

  // Returns null after a failed start, so callers assert the pointer before using it. Without a
  // sink argument the environment's sink is empty.
  std::unique_ptr<PhotoMode> start(KioskSink sink = {}) {
    PhotoModeEnvironment environment;
    environment.picture_directory = [this] { return std::optional(pictures_.path() / "Orsane"); };
    environment.local_clock = [] { return kCaptureTime; };
    environment.kiosk_sink = std::move(sink);
    auto mode = PhotoMode::create({}, std::move(environment));
    // The streamed message is evaluated only when the expectation fails, so `error()` is not
    // called on a result that holds a value.
    EXPECT_TRUE(mode.has_value()) << mode.error().report();
    return mode ? std::move(*mode) : nullptr;
  }

  std::expected<void, tavik_recorder::RecorderError> capture(PhotoMode& mode, std::uint32_t frame_index,
                                                             const std::shared_ptr<api::Texture>& target) {
    return mode.capture_frame(device(), *device().graphics_queue(), frame_index, target);
  }

  // The "Orsane" folder inside it is not created here, which lets the kiosk test take its absence
  // as proof that nothing was written.
  TempDir pictures_{"orsane-photo-capture"};
};

TEST_F(PhotoCaptureGpu, ADelayedCaptureIsTakenAfterItsFramesAndReadsBackAsThePicture) {
  auto mode = start();
  ASSERT_TRUE(mode);
  const auto target = frame();
  const std::filesystem::path file = pictures_.path() / "Orsane" / kCaptureFile;
  // The settings are timeline speed, accumulation reset and animation pause, in that order. With a
  // delay of 3 first seen at frame 20, frames 20 to 22 count and frame 23 takes the picture.
  mode->pending_capture() = PendingCapture{PendingCapture::kArmed, 0, 3, PhotoModeSettings{0.5F, true, true}};
  for (std::uint32_t f = 20; f < 23; ++f) {
    ASSERT_TRUE(capture(*mode, f, target).has_value());
    EXPECT_EQ(mode->pending_capture().state, PendingCapture::kCounting) << f;
  }
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 1.0F) << "nothing taken yet";
  ASSERT_TRUE(capture(*mode, 23, target).has_value());
  EXPECT_EQ(mode->pending_capture().state, PendingCapture::kIdle);
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 0.5F);
  EXPECT_TRUE(stand_in::kPauseAnimations.get());
  // Idle: later frames take nothing more.
  ASSERT_TRUE(capture(*mode, 24, target).has_value());
  mode.reset();  // the writer finishes its frames

  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
  // The picture holds the first three bytes of each texel: texel 0 is 0, 9, 18 and its alpha, 27,
  // is dropped. Texel 1 therefore starts at 4 x 9 = 36.
  const auto png = run_process({tavik_foundation::testing::kPython3, "-c",
                                "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "print(im.format, im.size, im.mode, list(im.getdata()))",
                                file.string()});
  ASSERT_TRUE(png.succeeded()) << png.standard_error;
  EXPECT_EQ(png.standard_output,
            "PNG (3, 2) RGB [(0, 9, 18), (36, 45, 54), (72, 81, 90), (108, 117, 126), (144, 153, 162), (180, 189, "
            "198)]\n");
}

TEST_F(PhotoCaptureGpu, WithoutDelayTheFirstCallTakesTheImageAndTimeGoingBackIsAnError) {
  auto mode = start();
  ASSERT_TRUE(mode);
  const auto target = frame();
  mode->pending_capture() = PendingCapture{PendingCapture::kArmed, 0, 0, PhotoModeSettings{}};
  ASSERT_TRUE(capture(*mode, 7, target).has_value());
  EXPECT_EQ(mode->pending_capture().state, PendingCapture::kIdle);

  // Frame 9 starts this count, so frame 8 lies before its start and is refused instead of being
  // counted.
  mode->pending_capture() = PendingCapture{PendingCapture::kArmed, 0, 2, PhotoModeSettings{}};
  ASSERT_TRUE(capture(*mode, 9, target).has_value());
  const auto back = capture(*mode, 8, target);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message(), "Did we go back in time?");
  mode.reset();
  // The first capture still reaches the disk although the second one ended in an error.
  EXPECT_TRUE(std::filesystem::exists(pictures_.path() / "Orsane" / kCaptureFile));
}

TEST_F(PhotoCaptureGpu, KioskCapturesGoToTheSubmissionNotThePicturesFolder) {
  orsane_core::toggles::kKioskMode.set(true);
  // Declared before the mode, as is the list, so both outlive the writer that calls the sink, also
  // when an assertion returns early. The list is read without the lock once the mode is gone.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::size_t>> submitted;
  auto mode = start([&](const std::string& name, std::span<const std::byte> pixels, const tavik_recorder::ImageFormat&,
                        const api::TextureCreateDesc&) -> std::expected<void, tavik_recorder::RecorderError> {
    std::lock_guard lock(mutex);
    submitted.emplace_back(name, pixels.size());
    return {};
  });
  ASSERT_TRUE(mode);
  EXPECT_TRUE(mode->kiosk());
  mode->pending_capture() = PendingCapture{PendingCapture::kArmed, 0, 0, PhotoModeSettings{}};
  ASSERT_TRUE(capture(*mode, 1, frame()).has_value());
  mode.reset();
  ASSERT_EQ(submitted.size(), 1U);
  // The sink gets the bare name without an extension, and four bytes for each of the six texels,
  // with no row padding.
  EXPECT_EQ(submitted[0], (std::pair<std::string, std::size_t>{"2026_03_02T09_05_07+01_00", 3 * 2 * 4}));
  EXPECT_FALSE(std::filesystem::exists(pictures_.path() / "Orsane"));
}

}  // namespace
}  // namespace orsane_benchmark_camera
