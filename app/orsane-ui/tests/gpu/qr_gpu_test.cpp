// A QR code drawn by the program's interface on lavapipe, read back from a
// 320 × 180 output and decoded by an independent reader (zbarimg) as a
// phone's camera would see the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "orsane_ui/qr.hpp"
#include "orsane_ui/style.hpp"
#include "screen_code_reader.hpp"

namespace orsane_ui {
namespace {

// A screen that fills the area with the code on a white window.
class QrScreen final : public orsane_app::ProgramScreens {
 public:
  explicit QrScreen(qr::QrImage image) : image_(std::move(image)) {}
  void update(tavik_interface::ExtendedContext&, orsane_app::ScreenFrame& frame) override {
    ImGui::SetNextWindowPos(frame.area_min);
    ImGui::SetNextWindowSize(ImVec2(frame.area_max.x - frame.area_min.x, frame.area_max.y - frame.area_min.y));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kWhite);
    ImGui::Begin("qr", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    square = qr::draw_qr_code(image_);
    ImGui::End();
    ImGui::PopStyleColor();
  }
  qr::QrResponse square;

 private:
  qr::QrImage image_;
};

class QrGpuTest : public testing::ScreenCodeGpuTest {};

TEST_F(QrGpuTest, ALinkDrawnIntoTheInterfaceDecodesFromTheReadBackImage) {
  constexpr std::uint32_t kOutWidth = 320;
  constexpr std::uint32_t kOutHeight = 180;
  const std::string link = "https://example.org/photo?orsane-oid=3f2a9c1e";
  auto image = qr::encode_link(link);
  ASSERT_TRUE(image);
  QrScreen screen(*image);
  compose(
      screen,
      [this] {
        orsane_app::ScreenFrame frame;
        frame.flow = &flow_;
        return frame;
      },
      kOutWidth, kOutHeight);
  EXPECT_GT(screen.square.max.x - screen.square.min.x, 100.0F);

  const auto texels = output_texels(kOutWidth, kOutHeight);
  ASSERT_EQ(texels.size(), std::size_t{kOutWidth} * kOutHeight);

  // The dots are #0F3F1D as the interface shows it on the sRGB display: the
  // palette itself, the interface being display-referred.
  const std::array<int, 3> dots{0x0F, 0x3F, 0x1D};
  const float m = (screen.square.max.x - screen.square.min.x) / (static_cast<float>(image->code.width) + 2.0F);
  const auto at = [&](float x, float y) {
    return texels[static_cast<std::size_t>(y) * kOutWidth + static_cast<std::size_t>(x)];
  };
  const auto finder = at(screen.square.min.x + 4.5F * m, screen.square.min.y + 4.5F * m);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(finder[c], dots[c], 1) << c;
  EXPECT_EQ(finder[3], 0xFF);

  const auto decoded = testing::read_code_as_seen(texels, kOutWidth);
  ASSERT_TRUE(decoded.succeeded()) << decoded.start_error << decoded.standard_error;
  EXPECT_EQ(decoded.standard_output, link + "\n");
}

}  // namespace
}  // namespace orsane_ui
