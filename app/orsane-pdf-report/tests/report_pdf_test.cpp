// Reads the rendered reports back with poppler's command-line tools.

#include <orsane_pdf_report/charts.hpp>
#include <orsane_pdf_report/report.hpp>
#include "settings_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <cairo-pdf.h>

#include "sample_run.hpp"

namespace orsane_pdf_report {
namespace {

namespace fs = std::filesystem;
namespace api = orsane_highscore_api;

// Kept for a person to look at, beside the other test programs' outputs.
const fs::path kArtefacts = fs::path("test-output") / "pdf_report";

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  while (const auto n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

fs::path write_report(const std::string& name, const ReportInput& run, ReportTheme theme,
                      std::optional<std::string_view> user) {
  const auto pdf = render_certificate(run, theme, user);
  EXPECT_TRUE(pdf.has_value()) << (pdf ? "" : pdf.error().message);
  fs::create_directories(kArtefacts);
  const auto path = kArtefacts / name;
  if (pdf) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
  }
  return path;
}

struct Word {
  int page = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

// The words of `pdftotext -bbox`, with their page (1-based); texts stay XML-escaped.
std::vector<Word> words_of(const fs::path& pdf) {
  const auto html = run_command("pdftotext -bbox " + pdf.string() + " -");
  static const std::regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<Word> words;
  int page = 0;
  std::size_t at = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
    const auto position = static_cast<std::size_t>(it->position());
    for (auto p = html.find("<page ", at); p != std::string::npos && p < position; p = html.find("<page ", p + 1)) {
      ++page;
      at = p + 1;
    }
    words.push_back(
        {page, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
  }
  return words;
}

const Word* find_word(const std::vector<Word>& words, int page, const std::string& text) {
  for (const auto& w : words) {
    if (w.page == page && w.text == text) return &w;
  }
  return nullptr;
}

constexpr double kPointsPerUnit = 841.89 / 842;  // template canvas units on the page

double mm_from_top(double mm) { return 841.89 - mm * 2.834646; }

TEST(ReportPdf, TwoA4PagesWithTitleAndEmbeddedFonts) {
  const auto path = write_report("report_dark.pdf", testing::sample_run(), ReportTheme::Dark, std::nullopt);
  const auto info = run_command("pdfinfo " + path.string());
  EXPECT_NE(info.find("Title:           Orsane Benchmark Certificate"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+2\n)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+595.2\d* x 841.8\d* pts \(A4\))"))) << info;

  const auto fonts = run_command("pdffonts " + path.string());
  std::size_t inter_fonts = 0;
  std::istringstream lines(fonts);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2) continue;  // header
    const std::regex columns(R"(^(\S+)\s+.*\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, columns)) << line;
    EXPECT_EQ(m[2], "yes") << "not embedded: " << line;
    if (m[1].str().find("Inter") != std::string::npos) ++inter_fonts;
  }
  EXPECT_EQ(inter_fonts, 3U) << fonts;
}

// A name from outside (the login's display name, the host name) that XML or
// cairo would refuse, or that Inter has no glyphs for, still gives both pages
// with the name readable.
TEST(ReportPdf, OutsideNamesKeepBothPagesAndTheirCharacters) {
  const struct {
    const char* file;
    std::string_view name;
    std::string shown;
    bool fallback_font;  // WenQuanYi Micro Hei, for characters Inter lacks
  } cases[] = {
      {"name_chinese.pdf", "\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99", "\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99", true},
      {"name_control.pdf",
       "Ann\x07"
       "e\x1b",
       "Anne", false},
      {"name_invalid.pdf",
       "Bad\xff"
       "Name",
       "Bad\xef\xbf\xbdName", true},  // Inter has no U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const auto theme : {ReportTheme::Dark, ReportTheme::Light}) {
      const auto path = write_report(c.file, testing::sample_run(), theme, c.name);
      const auto info = run_command("pdfinfo " + path.string());
      EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+2\n)"))) << info;
      EXPECT_NE(find_word(words_of(path), 1, c.shown), nullptr) << run_command("pdftotext " + path.string() + " -");
      const auto fonts = run_command("pdffonts " + path.string());
      EXPECT_EQ(fonts.find("WenQuanYi") != std::string::npos, c.fallback_font) << fonts;
    }
  }
}

TEST(ReportPdf, ScoreAndSettingsTextsSitWhereTheLayoutPutsThem) {
  const auto path = write_report("report_light.pdf", testing::sample_run(), ReportTheme::Light, "Ana &<");
  const auto words = words_of(path);

  // Score values end at x 280 (left column) and 545 (right column); rows 45 units apart from baseline 290.
  const struct {
    const char* text;
    double end_x;
    double baseline;
  } scores[] = {{"12345", 280, 290}, {"20000", 545, 290}, {"35000", 280, 335}, {"10000", 545, 335}, {"-", 280, 380}};
  for (const auto& s : scores) {
    // "-" also stands for absent summary values: the score's is the one on the score's row.
    const auto on_row = std::find_if(words.begin(), words.end(), [&](const Word& w) {
      return w.page == 1 && w.text == s.text && w.y_min < s.baseline * kPointsPerUnit &&
             w.y_max > s.baseline * kPointsPerUnit;
    });
    const Word* w = on_row == words.end() ? nullptr : &*on_row;
    ASSERT_NE(w, nullptr) << s.text;
    EXPECT_NEAR(w->x_max, s.end_x * kPointsPerUnit, 1.0) << s.text;
    EXPECT_LT(w->y_min, s.baseline * kPointsPerUnit) << s.text;
    EXPECT_GT(w->y_max, s.baseline * kPointsPerUnit) << s.text;
    EXPECT_LT(w->y_max - s.baseline * kPointsPerUnit, 4.0) << s.text;
  }
  const auto* name = find_word(words, 1, "Driver");
  ASSERT_NE(name, nullptr);
  EXPECT_NEAR(name->x_min, 68 * kPointsPerUnit, 1.0);

  // The tabs and the system summary are text too: the OS, memory, GPU memory and driver start at their
  // column's x on their value's baseline; the platform tab is centred on its half.
  const struct {
    const char* text;
    double x;
    double baseline;
  } summary[] = {{"Debian", 49, 570}, {"X670E", 49, 630}, {"64.0", 49, 675}, {"8192", 228, 570}, {"25.0.7", 228, 705}};
  for (const auto& s : summary) {
    const auto* w = find_word(words, 1, s.text);
    ASSERT_NE(w, nullptr) << s.text;
    EXPECT_NEAR(w->x_min, s.x * kPointsPerUnit, 1.0) << s.text;
    EXPECT_LT(w->y_min, s.baseline * kPointsPerUnit) << s.text;
    EXPECT_GT(w->y_max, s.baseline * kPointsPerUnit) << s.text;
  }
  const auto* platform = find_word(words, 1, "Desktop");
  ASSERT_NE(platform, nullptr);
  EXPECT_NEAR((platform->x_min + platform->x_max) / 2, 421.25 * kPointsPerUnit, 1.0);
  ASSERT_NE(find_word(words, 1, "Inline"), nullptr);

  // The user name is written as given: pdftotext escapes it once in its own output.
  ASSERT_NE(find_word(words, 1, "&amp;&lt;"), nullptr);
  const auto* user = find_word(words, 1, "Ana");
  ASSERT_NE(user, nullptr);
  EXPECT_NEAR(user->x_min, 50 * kPointsPerUnit, 1.0);
  EXPECT_NE(run_command("pdftotext -f 1 -l 1 " + path.string() + " -").find("Ana &<"), std::string::npos);

  // Settings page: 8 rows (back end + 7 settings) give four row lines.
  const struct {
    int page;
    const char* text;
    double x_mm;
    double baseline_mm;
  } page_two[] = {{2, "Benchmark", 24, 267}, {2, "Backend", 24, 256}, {2, "Vulkan", 60, 256},
                  {2, "Window", 111, 256},   {2, "Frame", 18, 219.5}, {2, "Power", 18, 141.25}};
  for (const auto& t : page_two) {
    const auto* w = find_word(words, t.page, t.text);
    ASSERT_NE(w, nullptr) << t.text;
    EXPECT_NEAR(w->x_min, t.x_mm * 2.834646, 1.0) << t.text;
    EXPECT_LT(w->y_min, mm_from_top(t.baseline_mm)) << t.text;
    EXPECT_GT(w->y_max, mm_from_top(t.baseline_mm)) << t.text;
  }
  EXPECT_EQ(find_word(words, 2, "Upscaler"), nullptr);  // a setting without a value text has no row
}

TEST(ReportPdf, UpscalingRunHasNoFrameTimeSection) {
  auto run = testing::sample_run();
  run.record.run_info.variant = api::BenchmarkKind::Upscaling;
  run.record.rendering_backend.reset();
  run.settings.clear();
  const auto path = write_report("report_print_upscaling.pdf", run, ReportTheme::Print, "Print");
  const auto words = words_of(path);
  EXPECT_EQ(find_word(words, 2, "Frame"), nullptr);
  EXPECT_EQ(find_word(words, 2, "Backend"), nullptr);
  // No rows: a 29.5 mm card from 279 mm, and the power section 8 mm below it.
  const auto* power = find_word(words, 2, "Power");
  ASSERT_NE(power, nullptr);
  EXPECT_LT(power->y_min, mm_from_top(279 - 29.5 - 8));
  EXPECT_GT(power->y_max, mm_from_top(279 - 29.5 - 8));
}

// A run's note stands between the settings card and the charts, broken into
// lines inside the page's margins, and the charts move down below it.
TEST(ReportPdf, ARunsNoteIsWrappedBelowTheSettingsAndPushesTheChartsDown) {
  auto run = testing::sample_run();
  const auto plain = words_of(write_report("report_dark_plain.pdf", run, ReportTheme::Dark, "Note"));
  run.note =
      "Only 1 frame was recorded: scores need at least 10 for a stable figure, so these scores say little; a "
      "longer run or a faster device gives more";
  const auto words = words_of(write_report("report_dark_note.pdf", run, ReportTheme::Dark, "Note"));

  const auto* first = find_word(words, 2, "Only");
  const auto* last = find_word(words, 2, "more");
  const auto* frame = find_word(words, 2, "Frame");
  const auto* plain_frame = find_word(plain, 2, "Frame");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(plain_frame, nullptr);
  EXPECT_EQ(find_word(plain, 2, "Only"), nullptr);
  EXPECT_NEAR(first->x_min, 18 * 2.834646, 1.0);
  EXPECT_GT(last->y_min, first->y_max) << "the note takes two lines";
  EXPECT_LT(last->y_max, frame->y_min);
  EXPECT_GT(frame->y_min, plain_frame->y_min + 10);
  for (const auto& w : words) {
    if (w.page == 2) {
      EXPECT_LT(w.x_max, 192 * 2.834646) << w.text;
    }
  }
}

// 0x00RRGGBB of the pixel near the bottom left corner of a rendered page.
std::uint32_t corner_pixel(const std::string& png) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  std::uint32_t pixel = 0xFFFFFFFFU;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    const auto* data = cairo_image_surface_get_data(surface);
    const int row = cairo_image_surface_get_height(surface) - 3;
    std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(row) * cairo_image_surface_get_stride(surface) + 2 * 4, 4);
    pixel &= 0xFFFFFFU;
  }
  cairo_surface_destroy(surface);
  return pixel;
}

TEST(ReportPdf, BothPagesRenderToImages) {
  // Page backgrounds: the certificate template's and the settings page's.
  const std::map<ReportTheme, std::pair<std::uint32_t, std::uint32_t>> backgrounds = {
      {ReportTheme::Dark, {0x030D06, 0x030D06}},
      {ReportTheme::Light, {0xFFFFFF, 0xFFFFFF}},
      {ReportTheme::Print, {0xFFFFFF, 0xFFFFFF}}};
  for (const auto theme : {ReportTheme::Dark, ReportTheme::Light, ReportTheme::Print}) {
    // Names of its own: ctest runs the other tests of this file at the same time.
    const auto name = fmt::format("rendered_{}", theme_name(theme));
    const auto path = write_report(name + ".pdf", testing::sample_run(), theme, "Ana &<");
    const auto prefix = kArtefacts / name;
    fs::remove(prefix.string() + "-1.png");
    fs::remove(prefix.string() + "-2.png");
    run_command("pdftoppm -r 100 -png " + path.string() + " " + prefix.string());
    for (const char* page : {"-1.png", "-2.png"}) {
      const auto png = prefix.string() + page;
      ASSERT_TRUE(fs::exists(png)) << png;
      // A4 at 100 dpi: 826.8 × 1169.3 pixels, rounded up.
      std::ifstream file(png, std::ios::binary);
      std::array<unsigned char, 24> header{};
      file.read(reinterpret_cast<char*>(header.data()), header.size());
      const auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
      };
      EXPECT_EQ(be32(16), 827) << png;
      EXPECT_EQ(be32(20), 1170) << png;
    }
    EXPECT_EQ(corner_pixel(prefix.string() + "-1.png"), backgrounds.at(theme).first) << theme_name(theme);
    EXPECT_EQ(corner_pixel(prefix.string() + "-2.png"), backgrounds.at(theme).second) << theme_name(theme);
  }
}

TEST(ReportPdf, SettingsRowsAndCardHeight) {
  auto run = testing::sample_run();
  const auto rows = settings_rows(run);
  ASSERT_EQ(rows.size(), 8U);
  EXPECT_EQ(rows[0], (SettingsRow{"Backend", "Vulkan"}));
  EXPECT_EQ(rows[1], (SettingsRow{"Window Mode", "High"}));
  EXPECT_EQ(rows[7], (SettingsRow{"GI Quality", "High"}));
  EXPECT_FLOAT_EQ(settings_card_height_mm(8), 51.5F);
  EXPECT_FLOAT_EQ(settings_card_height_mm(1), 35.0F);
  EXPECT_FLOAT_EQ(settings_card_height_mm(0), 29.5F);
  EXPECT_EQ(settings_page_label(17), "Target Resolution");
  EXPECT_EQ(settings_page_label(18), "");
}

// A user name that would run off the page is drawn smaller, and one too long
// even at the smallest size is cut with an ellipsis; both stay inside the
// page's right margin, and a short name keeps its size.
TEST(ReportPdf, ALongUserNameStaysInsideThePage) {
  const struct {
    const char* file;
    std::string name;
    bool cut;
  } cases[] = {
      {"name_short.pdf", "Ana Lima", false},
      {"name_shrunk.pdf", "Maximiliana Wolfeschlegelsteinhausen-Bergerdorff von Lima e Castro", false},
      {"name_cut.pdf", "Maximiliana Wolfeschlegelsteinhausen-Bergerdorff " + std::string(200, 'W'), true},
  };
  double short_height = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto words = words_of(write_report(c.file, testing::sample_run(), ReportTheme::Dark, c.name));
    std::vector<Word> line;
    for (const Word& w : words) {
      if (w.page == 1 && w.y_min < 147 * kPointsPerUnit && w.y_max > 147 * kPointsPerUnit) line.push_back(w);
    }
    ASSERT_FALSE(line.empty());
    EXPECT_NEAR(line.front().x_min, 50 * kPointsPerUnit, 1.0);
    EXPECT_LE(line.back().x_max, (595 - 50) * kPointsPerUnit + 0.5) << line.back().text;
    EXPECT_EQ(line.back().text.ends_with("\u2026"), c.cut) << line.back().text;
    EXPECT_TRUE(line.front().text == "Maximiliana" || line.front().text == "Ana") << line.front().text;
    const double height = line.front().y_max - line.front().y_min;
    if (short_height == 0) {
      short_height = height;
    } else {
      EXPECT_LT(height, short_height);
    }
  }
}

// Two banners placed in a row stack down the page, 65.25 mm each, and a
// banner that does not decode places nothing; poppler sees the placed images
// at their size and their 800-pixel width over 174 mm.
TEST(ReportPdf, BannersStackDownThePageAndPopplerSeesThem) {
  fs::create_directories(kArtefacts);
  const fs::path path = kArtefacts / "banners.pdf";
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), kA4WidthPt, kA4HeightPt);
  cairo_t* cr = cairo_create(pdf);
  const auto png = encode_chart_png(std::vector<std::uint8_t>(720'000, 0x40));
  ASSERT_TRUE(png.has_value()) << png.error().message;
  float cursor_mm = 280;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(place_banner_image(PageLayer{cr, kA4HeightPt}, cursor_mm, *png).has_value());
  EXPECT_FLOAT_EQ(cursor_mm, 280 - 130.5F);
  const std::vector<std::uint8_t> broken(png->begin(), png->begin() + 100);
  const std::vector<std::uint8_t> not_png{'G', 'I', 'F', '8', '9', 'a'};
  for (const auto* bytes : {&broken, &not_png}) {
    const auto placed = place_banner_image(PageLayer{cr, kA4HeightPt}, cursor_mm, *bytes);
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().kind, ReportError::Kind::Png);
    EXPECT_FLOAT_EQ(cursor_mm, 149.5F) << "a failed placement keeps the cursor";
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  ASSERT_EQ(cairo_surface_status(pdf), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(pdf);

  // "page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio": the two
  // banners here, and the certificate's two charts on its settings page.
  const auto banners = [](const fs::path& pdf, int page) {
    const auto list = run_command("pdfimages -list " + pdf.string());
    const std::regex image("\\n\\s*" + std::to_string(page) +
                           R"(\s+\d+\s+image\s+800\s+300\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+\d+\s+(\d+)\s+(\d+))");
    int images = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), image); it != std::sregex_iterator(); ++it) {
      ++images;
      EXPECT_EQ((*it)[1], "117") << list;  // 800 px over 174 mm
      EXPECT_EQ((*it)[2], "117") << list;
    }
    return images;
  };
  EXPECT_EQ(banners(path, 1), 2);
  EXPECT_EQ(banners(write_report("report_banners.pdf", testing::sample_run(), ReportTheme::Light, std::nullopt), 2), 2);

  // Rendered at one pixel a millimetre: grey from 17 mm below the top edge
  // (280 mm above the bottom) to 147.5 mm, between 18 and 192 mm across.
  const auto pgm = run_command("pdftoppm -r 25.4 -gray " + path.string());
  ASSERT_TRUE(pgm.starts_with("P5\n")) << pgm.substr(0, 20);
  std::istringstream header(pgm.substr(3));
  int width = 0, height = 0, depth = 0;
  header >> width >> height >> depth;
  const std::size_t data = pgm.size() - static_cast<std::size_t>(width) * height;
  const auto grey = [&](int x, int y) { return static_cast<unsigned char>(pgm[data + y * width + x]) < 128; };
  const struct {
    int x, y;
    bool covered;
  } probes[] = {{100, 15, false},  {100, 19, true}, {100, 80, true}, {100, 85, true},  {100, 145, true},
                {100, 150, false}, {16, 50, false}, {20, 50, true},  {190, 120, true}, {194, 120, false}};
  for (std::size_t i = 0; i < std::size(probes); ++i) {
    EXPECT_EQ(grey(probes[i].x, probes[i].y), probes[i].covered)
        << probes[i].x << " mm, " << probes[i].y << " mm from the top";
  }
}

}  // namespace
}  // namespace orsane_pdf_report
