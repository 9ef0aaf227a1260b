#include "compositing.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

namespace orsane_pdf_report {
namespace {

// Half-covered and half-transparent pixels must come out as the colour mixed
// with white, never darker than both.
TEST(Compositing, PremultipliedPixelsOverWhiteKeepEdgesLight) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_rectangle(cr, 0, 0, 1, 1);  // opaque red
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
  cairo_rectangle(cr, 1, 0, 1, 1);  // blue at half opacity
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_rectangle(cr, 2, 0, 0.5, 1);  // black edge covering half a pixel
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  const int stride = cairo_image_surface_get_stride(surface);
  const auto rgb = composite_over_white(std::span(cairo_image_surface_get_data(surface), stride), 4, 1, stride);
  cairo_surface_destroy(surface);

  ASSERT_EQ(rgb.size(), 12U);
  EXPECT_EQ((std::vector<int>(rgb.begin(), rgb.begin() + 3)), (std::vector<int>{255, 0, 0}));
  // Straight-alpha arithmetic on these premultiplied values would give 191 for the blue pixel's blue.
  EXPECT_NEAR(rgb[3], 127, 1);
  EXPECT_NEAR(rgb[4], 127, 1);
  EXPECT_EQ(rgb[5], 255);
  for (int c = 6; c < 9; ++c) EXPECT_NEAR(rgb[c], 127, 1);
  for (int c = 9; c < 12; ++c) EXPECT_EQ(rgb[c], 255);  // nothing drawn: paper white
}

}  // namespace
}  // namespace orsane_pdf_report
