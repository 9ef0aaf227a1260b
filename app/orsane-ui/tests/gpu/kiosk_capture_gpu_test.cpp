// A kiosk capture on lavapipe: the photo mode's writer reads the frame back
// (its rows padded on the device), and the upload reaches the stand-in
// service as a PNG whose pixels an independent reader (PIL) finds equal to
// the frame's; the returned id is what the download panel shows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orsane_benchmark_camera/photo_mode.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"
#include "orsane_ui/kiosk_mode_ui.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace orsane_ui::kiosk_mode_ui {
namespace {

namespace api = tavik_render_backend_api;
using nlohmann::json;
using tavik_foundation::testing::TempDir;

class KioskCaptureGpu : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    orsane_core::toggles::kKioskMode.set(false);
    GpuFrameTest::TearDown();
  }
};

TEST_F(KioskCaptureGpu, ACapturedFrameReachesTheGalleryAsItsPixelsWithoutRowPadding) {
  orsane_core::toggles::kKioskMode.set(true);
  const TempDir bodies("orsane-kiosk-capture");
  json config = json::object({{"rules", json::array({json::object({{"method", "POST"},
                                                                   {"prefix", "/gallery/post-screenshot"},
                                                                   {"status", 200},
                                                                   {"body", R"({"$oid":"65f0c0ffee"})"},
                                                                   {"content_type", "application/json"}})})}});
  config["body_dir"] = bodies.path().string();
  orsane_score_submission::testing::FakeService service(config);
  auto state = std::make_shared<KioskSubmission>();

  orsane_benchmark_camera::PhotoModeEnvironment environment;
  environment.picture_directory = [&] { return std::optional(bodies.path() / "pictures"); };
  environment.kiosk_sink = screenshot_sink(state);
  auto mode = orsane_benchmark_camera::PhotoMode::create({}, std::move(environment));
  ASSERT_TRUE(mode.has_value()) << mode.error().report();

  // 3 x 2 texels, byte i of a row i * 9 + the row's offset: each row is
  // padded to the device's row pitch on the way back.
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = 3;
  desc.height = 2;
  std::vector<std::byte> bytes(desc.size_in_bytes());
  const std::uint64_t pitch = desc.format.aligned_row_pitch(desc.width);
  ASSERT_GT(pitch, desc.width * 4U);
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    for (std::uint32_t x = 0; x < desc.width * 4; ++x) bytes[y * pitch + x] = std::byte((y * 12 + x) * 9);
  }
  const auto target = device().create_texture_with_data("kiosk frame", desc, bytes);
  (*mode)->begin_capture(0);
  ASSERT_TRUE((*mode)->capture_frame(device(), *device().graphics_queue(), 1, target).has_value());
  mode->reset();  // the writer finishes its frames

  EXPECT_EQ(state->object_id(), std::optional<std::string>("65f0c0ffee"));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1U);
  const auto png =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c",
                                              "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                              "print(im.format, im.size, im.mode, list(im.getdata()))",
                                              requests[0]["body_file"].get<std::string>()});
  ASSERT_TRUE(png.succeeded()) << png.standard_error;
  EXPECT_EQ(png.standard_output,
            "PNG (3, 2) RGB [(0, 9, 18), (36, 45, 54), (72, 81, 90), (108, 117, 126), (144, 153, 162), (180, 189, "
            "198)]\n");
}

}  // namespace
}  // namespace orsane_ui::kiosk_mode_ui
