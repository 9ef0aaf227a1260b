// The loading screen on lavapipe with validation and synchronization checks:
// every animation draws without a validation message, a restart after the
// finish moves again, the finished logo matches what librsvg's rsvg-convert
// renders from the same document, and the loop's caption is the font's own
// glyphs as FreeType rasterises them.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "orsane_app/loading_screen.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/styling.hpp"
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

  // One frame of the screen into a fresh output, drawn by `draw`; the output's texels when `read` is set.
  using Draw = void (LoadingScreen::*)(api::Device&, rg::RenderGraph&, const rg::RenderGraphTexture&,
                                       std::array<float, 3>);
  std::vector<std::byte> frame(LoadingScreen& screen, bool read, Draw draw = &LoadingScreen::render) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture output = graph.create_render_target(
        "loading output", kLoadingScreenWidth, kLoadingScreenHeight, api::TextureFormat::R8g8b8a8Unorm, api::Msaa::None,
        api::ColorClearValue{{0.F, 0.F, 0.F, 1.F}});
    (screen.*draw)(device(), graph, output, kLoadingBackground);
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

// The ink of `text` in the Raleway Regular the program carries, rasterised by
// FreeType itself at the SVG text's size: its summed coverage (in fully
// covered pixels) and its width from the first glyph's left edge to the last
// glyph's right edge, pens advanced by the hinted advances.
struct ReferenceInk {
  double coverage = 0;
  int width = 0;
};

ReferenceInk freetype_ink(std::string_view text, float size) {
  const auto font = std::ranges::find(tavik_interface::EMBEDDED_FONTS, std::string_view("Raleway Regular"),
                                      &tavik_interface::EmbeddedFont::name);
  EXPECT_NE(font, tavik_interface::EMBEDDED_FONTS.end());
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Memory_Face(library, font->data.data(), static_cast<FT_Long>(font->data.size()), 0, &face), 0);
  EXPECT_EQ(FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64.F), 72, 72), 0);
  ReferenceInk ink;
  int pen = 0, left = 0, right = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(FT_Load_Char(face, static_cast<unsigned char>(text[i]), FT_LOAD_RENDER), 0);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    for (unsigned y = 0; y < bitmap.rows; ++y) {
      for (unsigned x = 0; x < bitmap.width; ++x) ink.coverage += bitmap.buffer[y * bitmap.pitch + x] / 255.0;
    }
    if (i == 0) left = pen + face->glyph->bitmap_left;
    right = pen + face->glyph->bitmap_left + static_cast<int>(bitmap.width);
    pen += static_cast<int>(face->glyph->advance.x >> 6);
  }
  ink.width = right - left;
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ink;
}

// While the loop runs, "Loading" stands under the logo in the wordmark's cream:
// its ink, read from the green channel between the background's and the
// cream's, has the coverage and width of FreeType's own glyphs and is centred;
// once the finish has brought the wordmark in, the caption is gone.
TEST_F(LoadingScreenGpuTest, TheLoopsCaptionIsTheFontsOwnGlyphsCentredUnderTheLogo) {
  LoadingScreen screen(shaders_.database, stepping_clock());
  const std::vector<std::byte> running = frame(screen, true);
  // A frame through a second store, as those between the pieces of a run's
  // first frame are drawn, shows the same caption.
  std::optional<rg::RenderGraphPersistentStore> own_store(std::in_place, device());
  std::swap(*store_, *own_store);
  const std::vector<std::byte> running_own_store = frame(screen, true, &LoadingScreen::render_in_own_store);
  std::swap(*store_, *own_store);
  screen.request_finish();
  while (screen.phase() != LoadingPhase::Done) frame(screen, false);
  const std::vector<std::byte> finished = frame(screen, true);
  ASSERT_GE(running.size(), kRowPitch * (kLoadingScreenHeight - 1) + kLoadingScreenWidth * 4);
  ASSERT_EQ(finished.size(), running.size());

  const float logo_bottom =
      0.5F * (kLoadingScreenHeight + kLogoHeight * logo_scale(kLoadingScreenWidth, kLoadingScreenHeight));
  const auto caption_ink = [&](const std::vector<std::byte>& texels) {
    struct {
      double coverage = 0;
      int left = kLoadingScreenWidth, right = -1;
    } ink;
    for (std::uint32_t y = static_cast<std::uint32_t>(std::ceil(logo_bottom)) + 1; y < kLoadingScreenHeight; ++y) {
      for (std::uint32_t x = 0; x < kLoadingScreenWidth; ++x) {
        const int green = std::to_integer<int>(texels[y * kRowPitch + x * 4 + 1]);
        const double covered = std::clamp((green - 0x3f) / double(0xf4 - 0x3f), 0.0, 1.0);
        ink.coverage += covered;
        if (covered > 0.02) ink.left = std::min<int>(ink.left, x), ink.right = std::max<int>(ink.right, x + 1);
      }
    }
    return ink;
  };
  const ReferenceInk reference = freetype_ink(kLoadingCaption, tavik_svg::SvgText{}.font_size);
  ASSERT_GT(reference.coverage, 500.0);
  const auto shown = caption_ink(running);
  EXPECT_NEAR(shown.coverage, reference.coverage, 0.06 * reference.coverage);
  EXPECT_NEAR(shown.right - shown.left, reference.width, 3);
  EXPECT_NEAR(0.5 * (shown.left + shown.right), 0.5 * kLoadingScreenWidth, 2.0);
  ASSERT_EQ(running_own_store.size(), running.size());
  const auto shown_own_store = caption_ink(running_own_store);
  EXPECT_EQ(shown_own_store.coverage, shown.coverage);
  EXPECT_EQ(std::pair(shown_own_store.left, shown_own_store.right), std::pair(shown.left, shown.right));
  EXPECT_EQ(caption_ink(finished).coverage, 0.0) << "the finished logo keeps the caption";
}

}  // namespace
}  // namespace orsane_app
