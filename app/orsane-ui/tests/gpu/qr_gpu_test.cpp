// A QR code drawn by the program's interface on lavapipe, read back from a
// 320 × 180 output and decoded by an independent reader (zbarimg) as a
// phone's camera would see the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "orsane_app/frame_interface.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_ui/qr.hpp"
#include "orsane_ui/style.hpp"
#include "tavik_foundation/testing/subprocess.hpp"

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

class QrGpuTest : public orsane_app::testing::ComposerGpuTest {};

TEST_F(QrGpuTest, ALinkDrawnIntoTheInterfaceDecodesFromTheReadBackImage) {
  constexpr std::uint32_t kOutWidth = 320;
  constexpr std::uint32_t kOutHeight = 180;
  const std::string link = "https://example.org/photo?orsane-oid=3f2a9c1e";
  auto image = qr::encode_link(link);
  ASSERT_TRUE(image);
  orsane_app::FrameInterface frame_interface(device(), shaders());
  QrScreen screen(*image);
  frame_interface.set_screens(&screen, [this] {
    orsane_app::ScreenFrame frame;
    frame.flow = &flow_;
    return frame;
  });
  composer_.emplace(orsane_app::FrameComposerDesc{devices_->at(0), &shaders(), content_.get(), std::nullopt,
                                                  std::nullopt, false, &frame_interface});
  output_ = orsane_app::FrameComposer::create_output(device(), kOutWidth, kOutHeight, false);
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
  for (int i = 0; i < 3; ++i) (void)frame();
  EXPECT_GT(screen.square.max.x - screen.square.min.x, 100.0F);

  namespace rg = tavik_render_graph;
  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture imported = graph.import_texture(output_);
  const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
  auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents && contents->textures.size() == 1);
  const auto texels = rgba8_texels(contents->textures[0]->mapped_contents(), kOutWidth, kOutHeight,
                                   ((kOutWidth * 4 + 255) / 256) * 256);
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

  const tavik_foundation::testing::TempDir dir("orsane-qr-gpu");
  const auto path = dir.path() / "frame.pgm";
  {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << kOutWidth << ' ' << kOutHeight << "\n255\n";
    for (const auto& texel : texels) out.put(static_cast<char>((texel[0] + texel[1] + texel[2]) / 3));
  }
  // As a camera sees the screen: enlarged and slightly out of focus, which
  // joins the round dots of a module run, then binarised.
  const auto seen = (dir.path() / "seen.png").string();
  const auto focused = tavik_foundation::testing::run_process(
      {"convert", path.string(), "-filter", "point", "-resize", "400%", "-blur", "0x4", "-threshold", "60%", seen});
  ASSERT_TRUE(focused.succeeded()) << focused.start_error << focused.standard_error;
  const auto decoded = tavik_foundation::testing::run_process({"zbarimg", "--raw", "-q", seen});
  ASSERT_TRUE(decoded.succeeded()) << decoded.start_error << decoded.standard_error;
  EXPECT_EQ(decoded.standard_output, link + "\n");
}

}  // namespace
}  // namespace orsane_ui
