// The vector raster pass on lavapipe, validation and synchronization checks
// on: fills, strokes, dashes and masks drawn into a 4-sample target and
// resolved match what librsvg's rsvg-convert renders from the same SVG, under
// ImageMagick's `compare`; texts follow through the text renderer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_svg/parser.hpp"
#include "tavik_svg/render.hpp"
#include "tavik_svg/tesselator.hpp"

namespace tavik_svg {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using tavik_foundation::testing::run_process;

// Draws small SVG documents through the parser, the tessellator and the raster pass, reads the
// target back as RGBA rows and judges the pixels. The fixture's draw() is the path that the tests
// share: it parses, tessellates, records the pass, resolves when multisampled, then runs the graph
// and copies the texels out. One test writes those texels to disk and counts the pixels that
// differ from librsvg's rendering of the same text. The others look at the pipeline cache and at
// where text lands. Pipelines, glyph atlas and fonts live as long as the fixture, so successive
// draws in a test share them.
constexpr std::uint32_t kSize = 128;
// Rows in the readback start at multiples of 256 bytes, so the row size is rounded up. At 128
// pixels a row is 512 bytes, already a multiple, and the pitch is 512 too; a width of 100 would
// give 400 bytes and also a pitch of 512.
constexpr std::size_t kRowPitch = ((kSize * 4 + 255) / 256) * 256;

// The body is pasted in as it is, so it must already be well-formed XML. The document's size stays
// 128 by 128 whatever the view box, which keeps user units and pixels equal for view boxes of that
// size.
std::string document(const std::string& body, const char* view_box = "0 0 128 128") {
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"") + view_box +
         "\">" + body + "</svg>";
}

// These strings are built at start-up in the order they are declared, so the shapes must stand
// above the two documents that use them. The even-odd path leaves a hole from (20, 64) to (46,
// 90), and the half-opaque square starting at (30, 70) covers part of that hole and part of the
// frame, which brings blending into the comparison.
const std::string kFillShapes =
    ("<rect x=\"8\" y=\"8\" width=\"50\" height=\"30\" fill=\"#fd663a\"/>"
     "<ellipse cx=\"92\" cy=\"28\" rx=\"28\" ry=\"18\" fill=\"rgb(20,120,200)\"/>"
     "<path fill-rule=\"evenodd\" fill=\"#2a2\" d=\"M8 52 H58 V102 H8 Z M20 64 H46 V90 H20 Z\"/>"
     "<path fill=\"#000\" fill-opacity=\"0.5\" d=\"M30 70 H80 V120 H30 Z\"/>"
     "<path fill=\"#639\" d=\"M70 60 Q100 40 120 70 T120 110 A20 20 0 0 1 80 110 C70 100 90 80 70 60 Z\"/>"
     "<polyline fill=\"#a80\" points=\"10 110 30 125 50 108\"/>");
const std::string kFills = document(kFillShapes);
// The same shapes moved by (20, 10) under a view box whose origin moved with them.
const std::string kMovedViewBox =
    document("<g transform=\"translate(20 10)\">" + kFillShapes + "</g>", "20 10 128 128");

// The first three paths pair the default miter join and butt cap, then round with round, then
// bevel with square, each around a corner. The crossing lines are one path, so at half opacity
// their crossing is to be painted once and not darkened twice.
const std::string kStrokes = document(
    "<path fill=\"none\" stroke=\"#124\" stroke-width=\"8\" d=\"M10 40 L40 10 L70 40\"/>"
    "<path fill=\"none\" stroke=\"#c22\" stroke-width=\"8\" stroke-linejoin=\"round\" stroke-linecap=\"round\" "
    "d=\"M80 40 L100 12 L120 40\"/>"
    "<path fill=\"none\" stroke=\"#282\" stroke-width=\"8\" stroke-linejoin=\"bevel\" stroke-linecap=\"square\" "
    "d=\"M14 70 H60 V110\"/>"
    "<path fill=\"none\" stroke=\"#000\" stroke-opacity=\"0.5\" stroke-width=\"10\" "
    "d=\"M70 60 L120 120 M120 60 L70 120\"/>"
    "<path fill=\"none\" stroke=\"#36c\" stroke-width=\"4\" d=\"M8 124 C40 90 80 140 124 100\" "
    "transform=\"translate(0 -4)\"/>");

const std::string kDashes = document(
    "<path fill=\"none\" stroke=\"#000\" stroke-width=\"6\" stroke-dasharray=\"10 5\" stroke-dashoffset=\"-3\" "
    "d=\"M4 12 H124\"/>"
    "<path fill=\"none\" stroke=\"#a00\" stroke-width=\"6\" stroke-dasharray=\"15 5\" d=\"M14 30 H54 V70 H14 Z\"/>"
    "<path fill=\"none\" stroke=\"#06a\" stroke-width=\"5\" stroke-dasharray=\"12 6\" "
    "d=\"M64 50 A30 30 0 1 1 124 50 A30 30 0 1 1 64 50\"/>"
    "<path fill=\"none\" stroke=\"#080\" stroke-width=\"6\" stroke-dasharray=\"10 10 4\" stroke-linecap=\"round\" "
    "d=\"M4 110 H124\"/>");

// White reveals and black hides, so the two ellipses leave a ring through which the group shows.
// The clip path is black yet reveals, since only its shape counts. The grey square comes last and
// has no mask, so it must appear whole after both masked items.
const std::string kMasks = document(
    "<mask id=\"ring\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"128\" height=\"128\">"
    "<ellipse cx=\"44\" cy=\"44\" rx=\"40\" ry=\"40\" fill=\"#fff\"/>"
    "<ellipse cx=\"44\" cy=\"44\" rx=\"20\" ry=\"20\" fill=\"#000\"/></mask>"
    "<clipPath id=\"e\"><path fill=\"#000\" d=\"M70 70 H126 L98 126 Z\"/></clipPath>"
    "<g mask=\"url(#ring)\"><rect x=\"0\" y=\"0\" width=\"90\" height=\"90\" fill=\"#fd663a\"/>"
    "<path fill=\"#126\" d=\"M0 40 H90 V50 H0 Z\"/></g>"
    "<rect x=\"60\" y=\"60\" width=\"68\" height=\"68\" fill=\"#2a6\" clip-path=\"url(#e)\"/>"
    "<rect x=\"100\" y=\"4\" width=\"24\" height=\"24\" fill=\"#888\"/>");

class SvgGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    // Needs the shader database of the base fixture, so the base SetUp runs first.
    pipelines.emplace(create_pipelines(shaders_.database));
  }

  // Draws the SVG over white into a 4-sample target (resolved) or a
  // single-sampled one, as the text renderer draws only into those, and
  // reads it back as RGBA rows.
  std::vector<std::byte> draw(const std::string& text, api::Msaa samples = api::Msaa::SampleCount4) {
    auto parsed = parser::parse(text, 1.0);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message);
    // The empty vector makes the size checks in the tests fail before a texel is read.
    if (!parsed) return {};
    const auto drawn = tesselator::tessellate(std::move(*parsed), 0.01F);
    EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error().message);
    if (!drawn) return {};
    // Refers into `drawn`, which stays alive until the graph has been run by read_back.
    const TessellatedSvg& tessellated = *drawn;
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture multisampled =
        graph.create_render_target("svg target", kSize, kSize, api::TextureFormat::R8g8b8a8Unorm, samples,
                                   api::ColorClearValue{{1.F, 1.F, 1.F, 1.F}});
    const rg::RenderGraphTexture resolved =
        graph.create_render_target("svg resolved", kSize, kSize, api::TextureFormat::R8g8b8a8Unorm, api::Msaa::None,
                                   api::ColorClearValue{{0.F, 0.F, 0.F, 0.F}});
    render(*pipelines, device(), graph, multisampled, api::LoadOp::Clear, tessellated,
           {device(), atlas, *text_system()});
    // Without multisampling the first target already holds final texels, whatever its name says,
    // and there is nothing to resolve.
    if (samples == api::Msaa::None) return read_back(std::move(graph), multisampled);
    rg::PassBuilder(graph, "resolve svg target").msaa_resolve(multisampled, resolved);
    return read_back(std::move(graph), resolved);
  }

  std::vector<std::byte> read_back(rg::RenderGraph graph, const rg::RenderGraphTexture& target) {
    // The readback has to be enqueued before compile, which takes the graph over. The number
    // returned is the only link to the contents once that graph is gone.
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&target, 1));
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    // The contents are claimed through a second graph, made after the first has run.
    std::optional<rg::ReadbackContents> contents = next.take_readback(readback);
    // The second graph is never compiled or run, so its store is moved back into store_ here,
    // ahead of the early return below, to leave the fixture ready for another draw.
    store_.emplace(std::move(next.store()));
    if (!contents || contents->textures.size() != 1) {
      ADD_FAILURE() << "the target was not read back";
      return {};
    }
    const auto texels = contents->textures[0]->mapped_contents();
    return {texels.begin(), texels.end()};
  }

  // Builds the font system on first use and keeps it in the fixture, so tests that draw repeatedly
  // read the font once. The pointer returned stays valid as long as `fonts` is not replaced.
  const tavik_text::TextSystem* text_system() {
    if (!fonts) {
      const std::filesystem::path path = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
      std::ifstream in(path, std::ios::binary);
      EXPECT_TRUE(in) << path << " is missing: install fonts-inter (scripts/setup)";
      const std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
      std::vector<std::byte> bytes(chars.size());
      std::memcpy(bytes.data(), chars.data(), chars.size());
      // The source captures its own copy of the bytes and so does not depend on the local vector.
      const std::vector<tavik_text::FontSource> sources{[bytes] { return tavik_text::owned_font_bytes(bytes); }};
      fonts.emplace(tavik_text::create_font_system("Inter", sources));
    }
    return &*fonts;
  }

  // How many pixels differ by more than 25 % between our drawing and rsvg-convert's.
  std::uint64_t pixels_unlike_librsvg(const std::string& text, const std::vector<std::byte>& texels) {
    const tavik_foundation::testing::TempDir dir("svg-gpu-test");
    const std::string svg = (dir.path() / "drawing.svg").string(), raw = (dir.path() / "ours.rgba").string();
    const std::string ours = (dir.path() / "ours.png").string(), theirs = (dir.path() / "theirs.png").string();
    std::ofstream(svg) << text;
    {
      // The inner scope closes the stream, and so flushes the file, before `convert` opens it.
      std::ofstream out(raw, std::ios::binary);
      for (std::uint32_t y = 0; y < kSize; ++y) {
        // Writes the 512 bytes of pixels in each row and leaves out any padding up to the pitch,
        // because the raw format has no notion of a pitch.
        out.write(reinterpret_cast<const char*>(texels.data() + y * kRowPitch), kSize * 4);
      }
    }
    // The white background matches the clear colour in draw(), so uncovered pixels agree.
    const auto reference = run_process({"rsvg-convert", "-b", "white", "-w", "128", "-h", "128", "-o", theirs, svg});
    EXPECT_TRUE(reference.succeeded()) << "rsvg-convert (librsvg2-bin, scripts/setup): " << reference.start_error
                                       << reference.standard_error;
    // A raw file has no header; size and depth must be given here.
    const auto converted = run_process({"convert", "-size", "128x128", "-depth", "8", "rgba:" + raw, ours});
    EXPECT_TRUE(converted.succeeded()) << "convert (imagemagick): " << converted.start_error
                                       << converted.standard_error;
    // `compare` exits with 1 when the images differ, 2 on trouble; the count goes to stderr.
    const auto compared = run_process({"compare", "-metric", "AE", "-fuzz", "25%", ours, theirs, "null:"});
    EXPECT_TRUE(compared.started && (compared.exit_code == 0 || compared.exit_code == 1))
        << "compare (imagemagick): " << compared.start_error << compared.standard_error;
    // A failed tool counts as all 16384 pixels differing, so the caller's limit cannot be met by
    // accident.
    if (!reference.succeeded() || !converted.succeeded() || !compared.started) return kSize * kSize;
    // The leading zero lets empty output read as 0 instead of throwing; "37" becomes "037", which
    // is still 37 in base ten.
    return std::stoull("0" + compared.standard_error);
  }

  // Optional because it can be filled only in SetUp, once the shaders exist.
  std::optional<SvgPipelines> pipelines;
  tavik_text::GlyphAtlas atlas{1024, 1024};
  std::optional<tavik_text::TextSystem> fonts;
};

TEST_F(SvgGpuTest, DrawingsMatchLibrsvg) {
  const struct {
    const char* what;
    const std::string& svg;
  } drawings[] = {{"fills", kFills},
                  {"moved view box", kMovedViewBox},
                  {"strokes", kStrokes},
                  {"dashes", kDashes},
                  {"masks", kMasks}};
  for (const auto& d : drawings) {
    const std::vector<std::byte> texels = draw(d.svg);
    // The last row needs only its pixels, not its padding: 512 * 127 + 512 = 65536 bytes. The test
    // stops here if they are missing, as the comparison reads them by pointer. Its limit is 16384
    // / 100 = 163 pixels.
    ASSERT_GE(texels.size(), kRowPitch * (kSize - 1) + kSize * 4) << d.what;
    // Edge pixels differ with the anti-aliasing (four samples against exact
    // coverage); a shape missing or moved by a pixel along its length is far more.
    EXPECT_LE(pixels_unlike_librsvg(d.svg, texels), kSize * kSize / 100) << d.what;
  }
}

TEST_F(SvgGpuTest, OnlyMasksTakeStencilPipelines) {
  const std::size_t prepared = pipelines->cached();
  // The pipelines made up front by create_pipelines, before anything is drawn.
  EXPECT_EQ(prepared, 6u);
  draw(kFills);
  draw(kStrokes);
  EXPECT_EQ(pipelines->cached(), prepared);
  draw(kMasks);
  // The first masked drawing adds four pipelines to the cache, so masks are paid for on use. The
  // order of the draws matters: with the masks first, the count after fills and strokes would
  // prove nothing.
  EXPECT_EQ(pipelines->cached(), prepared + 4);
}

TEST_F(SvgGpuTest, TextIsDrawnOverTheShapes) {
  // A document with only a text has no draw range; the pass is recorded anyway.
  const std::string text = document(
      "<rect x=\"0\" y=\"0\" width=\"128\" height=\"128\" fill=\"#00f\"/>"
      "<text x=\"8.9\" y=\"10\" fill=\"#f00\">Tg</text>");
  const std::vector<std::byte> texels = draw(text, api::Msaa::None);
  ASSERT_GE(texels.size(), kRowPitch * (kSize - 1) + kSize * 4);
  int red = 0, left_of_text = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::byte* texel = texels.data() + y * kRowPitch + x * 4;
      // Red without blue picks out the inside of the glyphs; the rectangle behind is pure blue,
      // and evenly blended edge pixels fail both limits.
      if (std::to_integer<int>(texel[0]) > 200 && std::to_integer<int>(texel[2]) < 50) {
        ++red;
        // The text starts at x = 8.9, so columns 0 to 7 must hold no glyph pixel.
        if (x < 8) ++left_of_text;
      }
    }
  }
  EXPECT_GT(red, 100);  // glyphs of 80 pixels
  EXPECT_EQ(left_of_text, 0);
  // A text is placed as the paths beside it are: moved with its group and its
  // view box, the drawing and its text land where they did.
  const std::vector<std::byte> moved = draw(
      document("<g transform=\"translate(20 10)\"><rect x=\"0\" y=\"0\" width=\"128\" height=\"128\" fill=\"#00f\"/>"
               "<text x=\"8.9\" y=\"10\" fill=\"#f00\">Tg</text></g>",
               "20 10 128 128"),
      api::Msaa::None);
  // Equal byte for byte: the group adds (20, 10) and the view box origin takes it away again, so
  // even the fraction in 8.9 must survive.
  EXPECT_EQ(moved, texels);
  const std::vector<std::byte> nothing = draw(document("<text x=\"0\" y=\"0\"></text>"), api::Msaa::None);
  ASSERT_GE(nothing.size(), kSize * 4u);
  EXPECT_EQ(std::to_integer<int>(nothing[0]), 255);  // the cleared white, untouched
}

}  // namespace
}  // namespace tavik_svg
