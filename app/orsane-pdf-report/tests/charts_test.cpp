/*
 * Checks the charts in two stages: first the data that frame_time_chart and power_chart derive
 * from a run, then the pixels that draw_line_chart makes of it. PNG results are read back through
 * cairo by decode, so sizes and colours are compared on the finished image. Pixel checks match
 * exact colours, which leaves out antialiased edges. Some images are also written to disk for
 * viewing, and no check reads them back.
 */
#include <orsane_pdf_report/charts.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "sample_run.hpp"

namespace orsane_pdf_report {
namespace {

namespace api = orsane_highscore_api;

std::vector<std::string> series_texts(const LineChart& chart) {
  std::vector<std::string> texts;
  for (const auto& s : chart.series) texts.push_back(s.text);
  return texts;
}

// Keeps zero sizes and no pixels when decoding fails, so a size check on the result fails before
// pixels are indexed.
struct Decoded {
  int width = 0;
  int height = 0;
  std::uint32_t corner = 0;           // 0x00RRGGBB of pixel (0, 0)
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row
};

// Cairo pulls the PNG through a callback, and the reader's offset carries the position from one
// call to the next.
Decoded decode(const std::vector<std::uint8_t>& png) {
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
  } reader{&png, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // Compares with the bytes that remain, so a truncated PNG ends in a read error instead of
        // a copy past the end of the vector.
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  Decoded out;
  // Cairo reports failure through the status of a surface object, not a null pointer. The surface
  // must be destroyed on both paths.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    out.width = cairo_image_surface_get_width(surface);
    out.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        std::uint32_t pixel = 0;
        // Rows are stride bytes apart, which may exceed width * 4. Each pixel is a native-endian
        // 32-bit value whose top byte is masked off, leaving 0x00RRGGBB on any byte order.
        std::memcpy(&pixel, cairo_image_surface_get_data(surface) + y * stride + x * 4, 4);
        out.pixels.push_back(pixel & 0xFFFFFFU);
      }
    }
    out.corner = out.pixels.front();
  }
  cairo_surface_destroy(surface);
  return out;
}

// The folder is relative to the working directory, and a file of the same name is overwritten.
void keep_artefact(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path folder = std::filesystem::path("test-output") / "pdf_report";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Charts, ChoosesSeriesByRendererModeAndKind) {
  auto run = testing::sample_run();
  const auto palette = chart_palette(ReportTheme::Dark);
  EXPECT_EQ(series_texts(*frame_time_chart(run, palette)),
            (std::vector<std::string>{"Acceleration Structure Builds", "Compute", "Raytracing", "Rasterization"}));

  // Only run_info changes from here on, while the frame columns stay the same. The choice of
  // series thus follows the kind of run, not just which columns hold data.
  run.record.run_info.renderer = api::RendererKind::PathTracing;
  run.record.run_info.mode = api::RenderMode::WorkGraph;
  run.record.run_info.variant = api::BenchmarkKind::PathTracingWorkGraph;
  auto chart = *frame_time_chart(run, palette);
  EXPECT_EQ(series_texts(chart), (std::vector<std::string>{"Acceleration Structure Builds", "Compute", "Workgraphs"}));
  // Colours go by position in the chart: Workgraphs is third here and takes the third series
  // colour.
  for (std::size_t i = 0; i < chart.series.size(); ++i) EXPECT_EQ(chart.series[i].color, palette.series[i]);

  run.record.run_info.mode = api::RenderMode::Inline;
  run.record.run_info.variant = api::BenchmarkKind::Nrc;
  chart = *frame_time_chart(run, palette);
  EXPECT_EQ(series_texts(chart),
            (std::vector<std::string>{"Acceleration Structure Builds", "Compute", "Raytracing", "NRC"}));
  EXPECT_EQ(chart.series[3].color, palette.series[3]);
}

TEST(Charts, TimeAxisSpansTheFrames) {
  auto run = testing::sample_run();
  const auto palette = chart_palette(ReportTheme::Light);
  auto chart = *frame_time_chart(run, palette);
  // The sample has 120 frames 50 ms apart, so the axis ends at the last frame's time, 119 * 0.05 =
  // 5.95 s, counted from the first frame.
  EXPECT_NEAR(chart.x_max, 119 * 0.05, 1e-9);
  EXPECT_DOUBLE_EQ(chart.series[2].points.front().first, 0.0);
  // The null rows of a column count as 0; the largest value is 10 ms of ray tracing at most.
  EXPECT_DOUBLE_EQ(chart.series[0].points[1].second, 0.0);
  EXPECT_DOUBLE_EQ(chart.series[0].points[0].second, 4.0);

  // Only the time column is shortened, so the number of frames must come from it. A single frame
  // spans no time, and the axis falls back to 1 s to keep its scale from dividing by zero.
  run.frames.simulation_time_ns.resize(1);
  chart = *frame_time_chart(run, palette);
  EXPECT_DOUBLE_EQ(chart.x_max, 1.0);
  const auto ticks = axis_ticks(chart.x_max);
  EXPECT_DOUBLE_EQ(ticks.front(), 0.0);
  EXPECT_NEAR(ticks.back(), 1.0, 1e-12);
  // The second argument is the tick step, which equals ticks[1] because the first tick is 0. It
  // sets the decimals, hence "1.0" and not "1".
  EXPECT_EQ(tick_label(ticks.back(), ticks[1]), "1.0");

  // Two frames at the same instant would give a span of 0, so the span has a floor of one
  // millisecond.
  run.frames.simulation_time_ns = {5'000'000'000, 5'000'000'000};
  EXPECT_DOUBLE_EQ(run_time_span_s(run.frames), 0.001);

  run.frames.simulation_time_ns.clear();
  EXPECT_FALSE(frame_time_chart(run, palette).has_value());
}

// Covers three ways of having nothing to show: missing columns, a column of nulls and a column of
// zeros. Each must leave the maximum at 0, where the axis falls back to 1.
TEST(Charts, AllZeroSeriesGiveAUnitYAxis) {
  auto run = testing::sample_run();
  run.frames.gpu_ray_tracing_ns.reset();
  run.frames.gpu_rasterization_ns.reset();
  run.frames.gpu_compute_ns->assign(run.frames.simulation_time_ns.size(), std::nullopt);
  run.frames.gpu_acceleration_structure_builds_ns->assign(run.frames.simulation_time_ns.size(), std::uint64_t{0});
  EXPECT_DOUBLE_EQ(frame_time_chart(run, chart_palette(ReportTheme::Dark))->y_max, 1.0);
  // A normal run gets a tenth of headroom: a peak of about 10 ms gives about 11.
  EXPECT_NEAR(frame_time_chart(testing::sample_run(), chart_palette(ReportTheme::Dark))->y_max, 11.0, 0.1);
}

TEST(Charts, PowerPointsAreClampedToTheRun) {
  auto run = testing::sample_run();
  // A point needs both a time and a power value, so the second and third samples drop out. The
  // last one lies at 99 s, beyond the run, and is moved to its end at 5.95 s instead of stretching
  // the axis.
  run.metrics.simulation_time_ns = {0, std::nullopt, 2'000'000'000, 99'000'000'000};
  run.metrics.board_power_w = {100.0, 300.0, std::nullopt, 50.0};
  const auto palette = chart_palette(ReportTheme::Print);
  auto chart = *power_chart(run, palette);
  ASSERT_EQ(chart.series.size(), 1U);
  EXPECT_EQ(chart.series[0].text, "Board Power");
  EXPECT_EQ(chart.series[0].color, palette.colors[6]);
  EXPECT_EQ(chart.series[0].points,
            (std::vector<std::pair<double, double>>{{0.0, 100.0}, {run_time_span_s(run.frames), 50.0}}));
  // 300 W plus a tenth of headroom gives 330.
  EXPECT_NEAR(chart.y_max, 330.0, 1e-9);  // the timeless 300 W sample still sets the scale

  // Measured zeros still make a chart, with a fallback scale of 100 W. Nulls alone, as below, mean
  // there is no power data and give no chart.
  run.metrics.board_power_w = {0.0, 0.0, 0.0, 0.0};
  EXPECT_DOUBLE_EQ(power_chart(run, palette)->y_max, 100.0);
  run.metrics.board_power_w = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_FALSE(power_chart(run, palette).has_value());
}

TEST(Charts, ImagesAre800By300OnTheThemeBackground) {
  const auto run = testing::sample_run();
  for (const auto theme : {ReportTheme::Dark, ReportTheme::Light, ReportTheme::Print}) {
    const auto palette = chart_palette(theme);
    const auto background = palette.colors[0];
    // Packs the colour as decode does, 0x00RRGGBB. The cast keeps the arithmetic unsigned.
    const std::uint32_t expected = (std::uint32_t{background.r} << 16) | (background.g << 8) | background.b;
    const auto frame_png = draw_line_chart(*frame_time_chart(run, palette), palette);
    const auto power_png = draw_line_chart(*power_chart(run, palette), palette);
    const auto placeholder_png = render_chart_placeholder("No power data available", palette);
    for (const auto* png : {&frame_png, &power_png, &placeholder_png}) {
      // The message is evaluated only when the assertion fails, which matters because error() may
      // not be called on a result that holds a value.
      ASSERT_TRUE(png->has_value()) << png->error().message;
      const auto decoded = decode(**png);
      EXPECT_EQ(decoded.width, 800);
      EXPECT_EQ(decoded.height, 300);
      EXPECT_EQ(decoded.corner, expected) << theme_name(theme);
    }
    keep_artefact(fmt::format("frame_times_{}.png", theme_name(theme)), *frame_png);
    keep_artefact(fmt::format("power_{}.png", theme_name(theme)), *power_png);
    keep_artefact(fmt::format("placeholder_{}.png", theme_name(theme)), *placeholder_png);
  }
  auto one_frame = testing::sample_run();
  one_frame.frames.simulation_time_ns.resize(1);
  const auto palette = chart_palette(ReportTheme::Light);
  keep_artefact("frame_times_one_frame.png", *draw_line_chart(*frame_time_chart(one_frame, palette), palette));
}

// A series of one frame is drawn as a point where a line would have no length.
TEST(Charts, ASingleFrameIsDrawnAsAPoint) {
  const auto palette = chart_palette(ReportTheme::Light);
  const Rgb8 colour = palette.series[0];
  // The point (0.5, 5.0) lies at half of both axes, 1.0 and 10.0. That puts it at x = 60 + 730 / 2
  // = 425 and y = 10 + 250 / 2 = 135.
  LineChart chart{"Time (ms)", 1.0, 10.0, {}};
  chart.series.push_back(ChartSeries{"Raytracing", colour, {{0.5, 5.0}}});
  const auto png = draw_line_chart(chart, palette);
  ASSERT_TRUE(png.has_value()) << png.error().message;
  const auto decoded = decode(*png);
  ASSERT_EQ(decoded.width, 800);
  // Where the point lies: halfway across and up the plotting area (60..790, 10..260).
  const std::uint32_t expected = (std::uint32_t{colour.r} << 16) | (colour.g << 8) | colour.b;
  int coloured = 0;
  // Searches a 13 by 13 window around that spot. Asking for nine exact matches leaves room for a
  // blended rim while still requiring a visible dot.
  for (int y = 135 - 6; y <= 135 + 6; ++y) {
    for (int x = 425 - 6; x <= 425 + 6; ++x) {
      if (decoded.pixels[static_cast<std::size_t>(y) * 800 + x] == expected) ++coloured;
    }
  }
  EXPECT_GE(coloured, 9);
}

// Each series' legend entry is a 12 × 6 rectangle of its colour beside its name.
TEST(Charts, LegendMarkersAreRectanglesOfTheSeriesColour) {
  // The marker is centred on the given y: 50 - 6 / 2 = 47.
  EXPECT_EQ(legend_marker({1, 2, 3}, 40, 50), (LegendMarker{40, 47, 12, 6, {1, 2, 3}}));
  const auto palette = chart_palette(ReportTheme::Light);
  // These colours are made up for the test, and the series have no points, so matching pixels can
  // be put down to the legend alone.
  const std::array<Rgb8, 2> colours{Rgb8{1, 2, 3}, Rgb8{250, 4, 5}};
  LineChart chart{"ms", 1, 1, {}};
  for (const Rgb8 colour : colours) chart.series.push_back({"Series", colour, {}});  // no line of that colour
  const auto png = draw_line_chart(chart, palette);
  ASSERT_TRUE(png.has_value()) << png.error().message;
  const Decoded decoded = decode(*png);
  for (const Rgb8 colour : colours) {
    const std::uint32_t wanted = (std::uint32_t{colour.r} << 16) | (colour.g << 8) | colour.b;
    // The bounds start inverted, so the first match sets all four.
    int count = 0, min_x = decoded.width, max_x = -1, min_y = decoded.height, max_y = -1;
    for (int i = 0; i < decoded.width * decoded.height; ++i) {
      if (decoded.pixels[static_cast<std::size_t>(i)] != wanted) continue;
      ++count;
      min_x = std::min(min_x, i % decoded.width), max_x = std::max(max_x, i % decoded.width);
      min_y = std::min(min_y, i / decoded.width), max_y = std::max(max_y, i / decoded.width);
    }
    // Whole pixels inside the rectangle, wherever its edges fall between pixels.
    EXPECT_GE(count, 11 * 5) << wanted;
    // The bounding box also catches a stray pixel of this colour elsewhere in the image, which the
    // count alone would let through.
    EXPECT_LE(max_x - min_x + 1, 12) << wanted;
    EXPECT_LE(max_y - min_y + 1, 6) << wanted;
  }
}

TEST(Charts, EncodingRejectsABufferOfTheWrongSize) {
  // An image needs 800 * 300 * 3 = 720,000 bytes. Three fewer is one missing pixel, which must be
  // refused.
  EXPECT_EQ(encode_chart_png(std::vector<std::uint8_t>(720'000 - 3)).error().kind, ReportError::Kind::Png);
  const auto png = encode_chart_png(std::vector<std::uint8_t>(720'000, 0x40));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(decode(*png).corner, 0x404040U);
  // PNG colour type 2: 8-bit RGB without alpha.
  EXPECT_EQ((*png)[24], 8);
  // Offsets follow from the PNG layout: 8 bytes of signature, 8 of chunk length and type, then 4
  // each for width and height. Bit depth is therefore byte 24 and colour type byte 25.
  EXPECT_EQ((*png)[25], 2);
}

}  // namespace
}  // namespace orsane_pdf_report
