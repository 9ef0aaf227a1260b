// A kiosk capture on lavapipe: the photo mode's writer reads the frame back
// (its rows padded on the device), and the upload reaches the stand-in
// service as a PNG whose pixels an independent reader (PIL) finds equal to
// the frame's; the id the service returns is shown by the program's
// photo-mode screen as a download code that an independent reader (zbarimg)
// decodes from the composed output.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orsane_benchmark_camera/photo_mode.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"
#include "orsane_ui/kiosk_mode_ui.hpp"
#include "orsane_ui/program_screens.hpp"
#include "screen_code_reader.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace orsane_ui::kiosk_mode_ui {
namespace {

namespace api = tavik_render_backend_api;
using nlohmann::json;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

class KioskCaptureGpu : public testing::ScreenCodeGpuTest {
 protected:
  void TearDown() override {
    orsane_core::toggles::kKioskMode.set(false);
    orsane_core::toggles::kCompactInterface.set(false);
    ScreenCodeGpuTest::TearDown();
  }

  // Captures a 3 x 2 frame in kiosk mode through the photo mode's writer,
  // bound to `state`, against a service whose gallery answers `reply`; the
  // requests the service received once the writer has finished.
  std::vector<json> capture(const std::shared_ptr<KioskSubmission>& state, const std::string& reply) {
    orsane_core::toggles::kKioskMode.set(true);
    json config = json::object({{"rules", json::array({json::object({{"method", "POST"},
                                                                     {"prefix", "/gallery/post-screenshot"},
                                                                     {"status", 200},
                                                                     {"body", reply},
                                                                     {"content_type", "application/json"}})})}});
    config["body_dir"] = bodies_.path().string();
    orsane_score_submission::testing::FakeService service(config);

    orsane_benchmark_camera::PhotoModeEnvironment environment;
    environment.picture_directory = [&] { return std::optional(bodies_.path() / "pictures"); };
    environment.kiosk_sink = screenshot_sink(state);
    auto mode = orsane_benchmark_camera::PhotoMode::create({}, std::move(environment));
    EXPECT_TRUE(mode.has_value()) << mode.error().report();
    if (!mode) return {};

    // 3 x 2 texels, byte i of a row i * 9 + the row's offset: each row is
    // padded to the device's row pitch on the way back.
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = 3;
    desc.height = 2;
    std::vector<std::byte> bytes(desc.size_in_bytes());
    const std::uint64_t pitch = desc.format.aligned_row_pitch(desc.width);
    EXPECT_GT(pitch, desc.width * 4U);
    for (std::uint32_t y = 0; y < desc.height; ++y) {
      for (std::uint32_t x = 0; x < desc.width * 4; ++x) bytes[y * pitch + x] = std::byte((y * 12 + x) * 9);
    }
    const auto target = device().create_texture_with_data("kiosk frame", desc, bytes);
    (*mode)->begin_capture(0);
    EXPECT_TRUE((*mode)->capture_frame(device(), *device().graphics_queue(), 1, target).has_value());
    mode->reset();  // the writer finishes its frames
    return service.requests();
  }

  // What a reader decodes from the photo-mode screen of the program's
  // screens bound to `state`, composed on the device at 640 x 360 in the
  // compact interface: at 320 x 180 a module of the code is under two
  // texels, which no camera reads.
  tavik_foundation::testing::ProcessResult read_photo_screen(const std::shared_ptr<KioskSubmission>& state) {
    constexpr std::uint32_t kOutWidth = 640;
    constexpr std::uint32_t kOutHeight = 360;
    orsane_core::toggles::kCompactInterface.set(true);
    const std::unique_ptr<orsane_app::ProgramScreens> screens = program_screens(kRestrictedStartMenu, {}, state);
    orsane_app::AppFlow photo_flow{[](std::string_view, std::string_view) {}};
    photo_flow.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::RunPhotoMode));
    compose(
        *screens,
        [&] {
          orsane_app::ScreenFrame frame;
          frame.flow = &photo_flow;
          frame.photo_mode = orsane_app::PhotoModeView{};
          return frame;
        },
        kOutWidth, kOutHeight);
    const auto texels = output_texels(kOutWidth, kOutHeight);
    EXPECT_EQ(texels.size(), std::size_t{kOutWidth} * kOutHeight) << "the output was not read back";
    if (texels.size() != std::size_t{kOutWidth} * kOutHeight) return {};
    return testing::read_code_as_seen(texels, kOutWidth);
  }

  const TempDir bodies_{"orsane-kiosk-capture"};
};

TEST_F(KioskCaptureGpu, ACapturedFrameReachesTheGalleryAsItsPixelsWithoutRowPadding) {
  const auto state = std::make_shared<KioskSubmission>();
  const std::vector<json> requests = capture(state, R"({"$oid":"65f0c0ffee"})");

  EXPECT_EQ(state->object_id(), std::optional<std::string>("65f0c0ffee"));
  ASSERT_EQ(requests.size(), 1U);
  const auto png = run_process({tavik_foundation::testing::kPython3, "-c",
                                "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "print(im.format, im.size, im.mode, list(im.getdata()))",
                                requests[0]["body_file"].get<std::string>()});
  ASSERT_TRUE(png.succeeded()) << png.standard_error;
  EXPECT_EQ(png.standard_output,
            "PNG (3, 2) RGB [(0, 9, 18), (36, 45, 54), (72, 81, 90), (108, 117, 126), (144, 153, 162), (180, 189, "
            "198)]\n");
}

// A service that answers the upload with a numeric id: the writer logs why
// there is nothing to show, no id is kept, and the program's photo-mode
// screen composed on the device shows its ordinary overlays, with no code
// for a reader to find.
TEST_F(KioskCaptureGpu, ANumericIdIsLoggedAndNoDownloadCodeShows) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  const auto state = std::make_shared<KioskSubmission>();
  ASSERT_EQ(capture(state, R"({"$oid":12345})").size(), 1U);
  EXPECT_EQ(state->object_id(), std::nullopt);
  std::size_t logged = 0;
  for (const auto& record : logs.records()) {
    logged += record.level == tavik_foundation::log::Level::Error &&
              record.message.starts_with("Screenshot submission failed -> Unexpected server response ") &&
              record.message.find("12345") != std::string::npos;
  }
  EXPECT_EQ(logged, 1U);

  const auto decoded = read_photo_screen(state);
  ASSERT_TRUE(decoded.started) << decoded.start_error;
  EXPECT_NE(decoded.exit_code, 0) << "a code was read: " << decoded.standard_output;
  EXPECT_EQ(decoded.standard_output, "");
}

// The photo's id the service gave shows on the program's photo-mode screen
// as its download code.
TEST_F(KioskCaptureGpu, TheReturnedIdShowsAsADownloadCodeThatAPhoneReadsFromTheScreen) {
  const auto state = std::make_shared<KioskSubmission>();
  ASSERT_EQ(capture(state, R"({"$oid":"6601d00dfeed"})").size(), 1U);
  ASSERT_EQ(state->object_id(), std::optional<std::string>("6601d00dfeed"));
  const auto decoded = read_photo_screen(state);
  ASSERT_TRUE(decoded.succeeded()) << decoded.start_error << decoded.standard_error;
  EXPECT_EQ(decoded.standard_output, "https://www.orsane.example/orsane-screenshot?orsane-oid=6601d00dfeed\n");
}

}  // namespace
}  // namespace orsane_ui::kiosk_mode_ui
