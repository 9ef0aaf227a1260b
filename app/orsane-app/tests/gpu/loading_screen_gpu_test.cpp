// The loading screen on lavapipe with validation and synchronization checks:
// every animation draws without a validation message, a restart after the
// finish moves again, and the finished logo matches what librsvg's
// rsvg-convert renders from the same document.
#include <gtest/gtest.h>

#include <fstream>

#include "orsane_app/loading_screen.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace orsane_app {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using tavik_foundation::testing::run_process;

constexpr std::uint32_t kLoadingScreenWidth = 620;  // the logo at scale 0.2
constexpr std::uint32_t kLoadingScreenHeight = 400;
constexpr std::size_t kRowPitch = ((kLoadingScreenWidth * 4 + 255) / 256) * 256;

class LoadingScreenGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // A clock that moves on by 100 ms per reading.
  LoadingScreen::Clock stepping_clock() {
    return [this] {
      now_ += std::chrono::milliseconds(100);
      return now_;
    };
  }

  // One frame of the screen into a fresh output; the output's texels when `read` is set.
  std::vector<std::byte> frame(LoadingScreen& screen, bool read) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture output = graph.create_render_target(
        "loading output", kLoadingScreenWidth, kLoadingScreenHeight, api::TextureFormat::R8g8b8a8Unorm, api::Msaa::None,
        api::ColorClearValue{{0.F, 0.F, 0.F, 1.F}});
    screen.render(device(), graph, output, kLoadingBackground);
    if (!read) {
      run(rg::compile(std::move(graph)));
      return {};
    }
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&output, 1));
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    std::optional<rg::ReadbackContents> contents = next.take_readback(readback);
    store_.emplace(std::move(next.store()));
    if (!contents || contents->textures.size() != 1) {
      ADD_FAILURE() << "the output was not read back";
      return {};
    }
    const auto texels = contents->textures[0]->mapped_contents();
    return {texels.begin(), texels.end()};
  }

  LoadingTimeline::Instant now_ = LoadingTimeline::Instant() + std::chrono::hours(1);
};

TEST_F(LoadingScreenGpuTest, EveryAnimationDrawsAndFinishes) {
  for (const auto animation : {LoadingScreenAnimation::Assemble, LoadingScreenAnimation::Trace,
                               LoadingScreenAnimation::Twin, LoadingScreenAnimation::Gap}) {
    kLoadingScreenAnimation.set(animation);
    LoadingScreen screen(shaders_.database, stepping_clock());
    for (int i = 0; i < 4; ++i) frame(screen, false);
    screen.request_finish();
    for (int i = 0; i < 6 && screen.phase() != LoadingPhase::Done; ++i) frame(screen, false);
    EXPECT_EQ(screen.phase(), LoadingPhase::Done) << static_cast<int>(animation);
  }
  kLoadingScreenAnimation.set(LoadingScreenAnimation::Assemble);
}

// A run's start after the start-up load: the screen that showed the still,
// finished logo draws the moving loop again, a different picture each frame.
TEST_F(LoadingScreenGpuTest, ARestartAfterTheFinishDrawsTheMovingLoopAgain) {
  LoadingScreen screen(shaders_.database, stepping_clock());
  screen.request_finish();
  while (screen.phase() != LoadingPhase::Done) frame(screen, false);
  const std::vector<std::byte> finished = frame(screen, true);
  screen.restart();
  const std::vector<std::byte> first = frame(screen, true);
  const std::vector<std::byte> second = frame(screen, true);
  EXPECT_EQ(screen.phase(), LoadingPhase::Running);
  ASSERT_FALSE(finished.empty());
  EXPECT_NE(first, finished);
  EXPECT_NE(second, first);
}

TEST_F(LoadingScreenGpuTest, TheFinishedLogoMatchesLibrsvg) {
  LoadingScreen screen(shaders_.database, stepping_clock());
  screen.request_finish();
  while (screen.phase() != LoadingPhase::Done) frame(screen, false);
  const std::vector<std::byte> texels = frame(screen, true);
  ASSERT_GE(texels.size(), kRowPitch * (kLoadingScreenHeight - 1) + kLoadingScreenWidth * 4);

  // The same document for librsvg: the logo centred at the scale the screen uses, over the background.
  const float scale = logo_scale(kLoadingScreenWidth, kLoadingScreenHeight);
  const float logo_width = kLogoWidth * scale, logo_height = kLogoHeight * scale;
  std::string logo = logo_svg(complete_logo(), LogoArtwork::compiled_in());
  logo.replace(0, logo.find('>') + 1,
               fmt::format("<svg x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" viewBox=\"{}\">",
                           (kLoadingScreenWidth - logo_width) / 2, (kLoadingScreenHeight - logo_height) / 2, logo_width,
                           logo_height, kLogoViewBox));
  const std::string reference = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\">"
      "<rect width=\"{}\" height=\"{}\" fill=\"rgb(15,63,29)\"/>{}</svg>",
      kLoadingScreenWidth, kLoadingScreenHeight, kLoadingScreenWidth, kLoadingScreenHeight, logo);

  const tavik_foundation::testing::TempDir dir("loading-screen-gpu");
  const std::string svg = (dir.path() / "logo.svg").string(), raw = (dir.path() / "ours.rgba").string();
  const std::string ours = (dir.path() / "ours.png").string(), theirs = (dir.path() / "theirs.png").string();
  std::ofstream(svg) << reference;
  {
    std::ofstream out(raw, std::ios::binary);
    for (std::uint32_t y = 0; y < kLoadingScreenHeight; ++y) {
      out.write(reinterpret_cast<const char*>(texels.data() + y * kRowPitch), kLoadingScreenWidth * 4);
    }
  }
  const auto rendered = run_process({"rsvg-convert", "-o", theirs, svg});
  ASSERT_TRUE(rendered.succeeded()) << "rsvg-convert (librsvg2-bin, scripts/setup): " << rendered.start_error
                                    << rendered.standard_error;
  const std::string size = fmt::format("{}x{}", kLoadingScreenWidth, kLoadingScreenHeight);
  const auto converted = run_process({"convert", "-size", size, "-depth", "8", "rgba:" + raw, ours});
  ASSERT_TRUE(converted.succeeded()) << "convert (imagemagick): " << converted.start_error << converted.standard_error;
  // `compare` exits with 1 when the images differ, 2 on trouble; the count goes to stderr.
  const auto compared = run_process({"compare", "-metric", "AE", "-fuzz", "25%", ours, theirs, "null:"});
  ASSERT_TRUE(compared.started && (compared.exit_code == 0 || compared.exit_code == 1))
      << "compare (imagemagick): " << compared.start_error << compared.standard_error;
  // Only edge pixels may differ (four samples against exact coverage): a
  // counter filled in or a shifted logo is several times more than 0.1 % of the image.
  EXPECT_LE(std::stoull("0" + compared.standard_error), kLoadingScreenWidth * kLoadingScreenHeight / 1000);
  // And the logo is there at all: the top of the ring (logo y 50, 10 pixels
  // below the logo's top edge) is orange.
  const std::size_t ring = static_cast<std::size_t>((kLoadingScreenHeight - logo_height) / 2 + 10) * kRowPitch +
                           (kLoadingScreenWidth / 2) * 4;
  EXPECT_EQ(std::to_integer<int>(texels[ring]), 0xfd);
  EXPECT_EQ(std::to_integer<int>(texels[ring + 1]), 0x66);
}

}  // namespace
}  // namespace orsane_app
