// QR codes: the version the standard's capacity table gives, symbols that an
// independent decoder (zbarimg) reads back, the mask their format bits name,
// and the painted dots.
#include "orsane_ui/qr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>

#include "orsane_ui/style.hpp"
#include "screen_fonts.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_ui::qr {
namespace {

TEST(QrEncode, TheSmallestVersionHoldsTheTextAtLevelM) {
  // ISO/IEC 18004's capacity table at level M: versions 1 and 40 per mode.
  const struct {
    std::string text;
    int version;
  } cases[] = {
      {std::string(34, '7'), 1},
      {std::string(35, '7'), 2},
      {std::string(20, 'K'), 1},
      {std::string(21, 'K'), 2},
      {std::string(14, 'k'), 1},
      {std::string(15, 'k'), 2},
      {std::string(5596, '1'), 40},
      {std::string(3391, 'A'), 40},
      {std::string(2331, 'a'), 40},
      // Digits inside a byte text take a numeric segment: 14 bytes and 40
      // digits need version 3, one byte segment of 54 would need version 4.
      {"aaaaaaa9999999999999999999999999999999999999999aaaaaaa", 3},
  };
  for (const auto& c : cases) {
    auto image = encode_link(c.text);
    ASSERT_TRUE(image) << c.text.size();
    EXPECT_EQ(image->code.version, c.version) << c.text.substr(0, 20) << " (" << c.text.size() << ")";
    EXPECT_EQ(image->code.width, 17U + 4U * static_cast<std::uint32_t>(c.version));
    EXPECT_EQ(image->code.modules.size(), std::size_t{image->code.width} * image->code.width);
    EXPECT_FLOAT_EQ(image->quiet_zone, 1.0F);
  }
  // Texts no version holds at level M, a link of 10,000 characters among
  // them, are refused rather than cut.
  std::string long_link = "https://example.org/photo?orsane-oid=";
  long_link.resize(10000, 'f');
  const std::string too_long[] = {std::string(5597, '1'), std::string(3392, 'A'), std::string(2332, 'a'), long_link};
  for (const auto& text : too_long) {
    const auto refused = encode_link(text);
    ASSERT_FALSE(refused) << text.size();
    EXPECT_EQ(refused.error(), QrError::DataTooLong) << text.size();
  }
}

// The symbol as a PGM image, 4 pixels a module, with the standard's
// four-module quiet zone, as a phone's camera would see it printed.
void write_pgm(const QrCode& code, const std::filesystem::path& path) {
  constexpr std::uint32_t kScale = 4;
  constexpr std::uint32_t kQuiet = 4;
  const std::uint32_t side = (code.width + 2 * kQuiet) * kScale;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << side << ' ' << side << "\n255\n";
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::int64_t row = std::int64_t{y / kScale} - kQuiet;
      const std::int64_t column = std::int64_t{x / kScale} - kQuiet;
      const bool inside = row >= 0 && column >= 0 && row < code.width && column < code.width;
      const bool dark = inside && code.dark(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
      out.put(static_cast<char>(dark ? 0 : 255));
    }
  }
}

TEST(QrEncode, AnIndependentDecoderReadsEverySymbolBack) {
  const tavik_foundation::testing::TempDir dir("orsane-qr");
  std::string long_text;
  for (int i = 0; long_text.size() < 600; ++i) long_text += "Orsane run " + std::to_string(i * 7919) + " / ";
  const std::string texts[] = {
      "https://example.org/photo?orsane-oid=3f2a9c1e-77b0-4d5e-9a61-0c8b2f4d1e55",  // the kiosk link's shape
      "HTTPS://EXAMPLE.ORG/A",                                                      // alphanumeric only
      "0123456789012345678901234567890123456789",                                   // numeric only
      "Mixed 12345678901234567890 text",                                            // a numeric run inside bytes
      long_text,                                                                    // many blocks, version bits
      std::string("orsane\0oid", 10),                                               // a NUL does not end the text
      "",  // nothing to encode is still a symbol
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto image = encode_link(texts[i]);
    ASSERT_TRUE(image);
    const auto path = dir.path() / ("code" + std::to_string(i) + ".pgm");
    write_pgm(image->code, path);
    const auto decoded = tavik_foundation::testing::run_process({"zbarimg", "--raw", "-q", path.string()});
    ASSERT_TRUE(decoded.succeeded()) << texts[i] << " version " << int{image->code.version} << ": "
                                     << decoded.start_error << decoded.standard_error;
    EXPECT_EQ(decoded.standard_output, texts[i] + "\n") << "version " << int{image->code.version};
  }
}

TEST(QrEncode, TheMaskIsTheOneTheFormatBitsNameAndVariesWithTheText) {
  // The symbol's second copy of its format bits, beside the bottom-left and
  // top-right finders, names the level (M: 00) and the mask. Over many texts
  // the penalty rules pick several different masks.
  std::array<int, 8> seen{};
  for (int i = 0; i < 64; ++i) {
    const auto image = encode_link("link-" + std::to_string(i * 104729));
    ASSERT_TRUE(image);
    const QrCode& code = image->code;
    std::uint32_t bits = 0;
    for (std::uint32_t b = 0; b < 8; ++b) bits |= std::uint32_t{code.dark(8, code.width - 1 - b)} << b;
    for (std::uint32_t b = 8; b < 15; ++b) bits |= std::uint32_t{code.dark(code.width - 15 + b, 8)} << b;
    bits ^= 0x5412U;
    EXPECT_EQ(bits >> 13, 0U) << i;
    EXPECT_EQ((bits >> 10) & 7U, code.mask) << i;
    ++seen[code.mask];
  }
  int used = 0;
  for (const int count : seen) used += count > 0 ? 1 : 0;
  EXPECT_GE(used, 4);
}

class QrDrawing : public ::testing::Test {
 protected:
  // Draws `image` in a window whose content region is `region` at (40, 30);
  // returns the response and the vertices the code added.
  QrResponse draw(const QrImage& image, ImVec2 region) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(40, 30));
    ImGui::SetNextWindowSize(region);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::Begin("region", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    const QrResponse response = draw_qr_code(image);
    vertices_.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::Render();
    return response;
  }

  tavik_interface::testing::HeadlessContext context_;
  orsane_ui::testing::ScreenFonts fonts_;
  std::vector<ImDrawVert> vertices_;
};

// The colour without its alpha: anti-aliased edges fade the alpha only.
ImU32 rgb_of(ImU32 colour) { return colour & 0x00FFFFFFU; }

TEST_F(QrDrawing, TheCodeFillsTheSmallerSideAsGreenDotsOnWhite) {
  const auto image = encode_link("https://example.org/?orsane-oid=17");
  ASSERT_TRUE(image);
  const QrResponse response = draw(*image, ImVec2(300, 200));
  EXPECT_FLOAT_EQ(response.max.x - response.min.x, 200.0F);
  EXPECT_FLOAT_EQ(response.max.y - response.min.y, 200.0F);
  ASSERT_GE(vertices_.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(vertices_[i].col, palette::kWhite) << i;
  for (std::size_t i = 4; i < vertices_.size(); ++i) {
    ASSERT_EQ(rgb_of(vertices_[i].col), rgb_of(palette::kDarkGreen)) << "vertex " << i;
  }
  const auto dark = static_cast<std::size_t>(std::count(image->code.modules.begin(), image->code.modules.end(), true));
  // One lone dot of the same module size tells how many vertices a dot has.
  QrImage lone = *image;
  std::fill(lone.code.modules.begin(), lone.code.modules.end(), false);
  lone.code.modules[0] = true;
  (void)draw(lone, ImVec2(300, 200));
  const std::size_t per_dot = vertices_.size() - 4;
  ASSERT_GT(per_dot, 0U);
  (void)draw(*image, ImVec2(300, 200));
  EXPECT_EQ(vertices_.size() - 4, dark * per_dot);
}

TEST_F(QrDrawing, DotsHaveTheModulesDiameterOnAGridSnappedToWholePoints) {
  auto image = encode_link("HELLO");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->code.width, 21U);
  ASSERT_TRUE(image->code.dark(0, 0));  // a finder pattern's corner
  std::fill(image->code.modules.begin() + 1, image->code.modules.end(), false);
  // 230 / 23 gives whole 10-point modules; 200 / 23 a fraction, where the
  // snapped centre (52.5, 42.5) differs from the exact one (53.04, 43.04).
  for (const float side : {230.0F, 200.0F}) {
    const QrResponse response = draw(*image, ImVec2(side, side));
    ASSERT_GT(vertices_.size(), 4U);
    const float m = side / 23.0F;
    ImVec2 low(1e9F, 1e9F);
    ImVec2 high(-1e9F, -1e9F);
    for (std::size_t i = 4; i < vertices_.size(); ++i) {
      // The opaque ring; the anti-aliased fringe lies half a pixel outside it.
      if ((vertices_[i].col >> IM_COL32_A_SHIFT) != 0xFF) continue;
      low = ImVec2(std::min(low.x, vertices_[i].pos.x), std::min(low.y, vertices_[i].pos.y));
      high = ImVec2(std::max(high.x, vertices_[i].pos.x), std::max(high.y, vertices_[i].pos.y));
    }
    const ImVec2 centre((low.x + high.x) * 0.5F, (low.y + high.y) * 0.5F);
    EXPECT_NEAR(centre.x, std::floor(response.min.x + m) + std::ceil(m) / 2.0F, 0.15F) << side;
    EXPECT_NEAR(centre.y, std::floor(response.min.y + m) + std::ceil(m) / 2.0F, 0.15F) << side;
    EXPECT_NEAR((high.x - low.x) * 0.5F, m / 2.0F, 0.6F) << side;
  }
}

TEST_F(QrDrawing, AClickOnTheSquareIsReported) {
  const auto image = encode_link("x");
  ASSERT_TRUE(image);
  const ImVec2 inside(140, 130);
  tavik_interface::testing::mouse(inside, false);
  EXPECT_FALSE(draw(*image, ImVec2(200, 200)).clicked);
  tavik_interface::testing::mouse(inside, true);
  EXPECT_FALSE(draw(*image, ImVec2(200, 200)).clicked);
  tavik_interface::testing::mouse(inside, false);
  EXPECT_TRUE(draw(*image, ImVec2(200, 200)).clicked);
  tavik_interface::testing::mouse(ImVec2(600, 600), true);
  EXPECT_FALSE(draw(*image, ImVec2(200, 200)).clicked);
  tavik_interface::testing::mouse(ImVec2(600, 600), false);
  EXPECT_FALSE(draw(*image, ImVec2(200, 200)).clicked);
}

}  // namespace
}  // namespace orsane_ui::qr
