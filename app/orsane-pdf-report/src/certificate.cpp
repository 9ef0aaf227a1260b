/*
 * Renders a benchmark run as a two-page PDF held in memory: the certificate first, the settings
 * page second. The filled SVG template is rasterised, blended over white and painted as one opaque
 * image across the first page, on top of real text that stays searchable beneath it. That text
 * must therefore be drawn before the bitmap, at the template's own coordinates, so that a
 * selection lines up with the picture. cairo keeps drawing errors inside its objects, so they are
 * read from status calls afterwards and returned as a ReportError.
 */
#include <cstring>
#include <memory>

#include <cairo-pdf.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include "certificate_text.hpp"
#include "compositing.hpp"
#include "fonts.hpp"
#include "orsane_pdf_report/charts.hpp"
#include "orsane_pdf_report/report.hpp"
#include "score_card.hpp"
#include "settings_page.hpp"

namespace orsane_pdf_report {

namespace {

constexpr int kBitmapWidth = 1785;   // three times the 595-unit canvas
constexpr int kBitmapHeight = 2526;  // three times the 842-unit canvas
constexpr double kCanvasWidth = 595;
constexpr double kCanvasHeight = 842;
constexpr float kSettingsPageCursorMm = 279;
constexpr const char* kTitle = "Orsane Benchmark Certificate";

// cairo's create functions return an object in an error state rather than null, so the code below
// tests cairo_surface_status and not the pointer. Such an object may be destroyed like any other.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct HandleDeleter {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

ReportError pdf_error(cairo_status_t status) { return {ReportError::Kind::Pdf, cairo_status_to_string(status)}; }

// The certificate as an opaque RGB bitmap of 1785 × 2526 pixels.
std::expected<Surface, ReportError> render_certificate_bitmap(const std::string& svg) {
  // Must start as null, as GLib requires. A successful parse leaves it null, so the same variable
  // serves the render call further down.
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, HandleDeleter> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
  if (!handle) {
    // Built before g_error_free, which releases the message text.
    ReportError failure{ReportError::Kind::SvgParse, error != nullptr ? error->message : "invalid SVG"};
    if (error != nullptr) g_error_free(error);
    return std::unexpected(failure);
  }
  gdouble width = kCanvasWidth;
  gdouble height = kCanvasHeight;
  // Without a usable pixel size the canvas size is assumed, because width and height are divisors
  // in the scale below. An SVG of 595 × 842 gives a factor of 1785 / 595 = 3 on both axes.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) || width <= 0 || height <= 0) {
    width = kCanvasWidth;
    height = kCanvasHeight;
  }

  Surface rgba(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBitmapWidth, kBitmapHeight));
  if (cairo_surface_status(rgba.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(ReportError{ReportError::Kind::Pixmap, "Failed to create pixmap"});
  }
  {
    // The inner scope ends the context before the pixels are read; the flush after it completes
    // any pending drawing.
    Context cr(cairo_create(rgba.get()));
    cairo_scale(cr.get(), kBitmapWidth / width, kBitmapHeight / height);
    const RsvgRectangle viewport{0, 0, width, height};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
      ReportError failure{ReportError::Kind::SvgParse, error != nullptr ? error->message : "SVG rendering failed"};
      if (error != nullptr) g_error_free(error);
      return std::unexpected(failure);
    }
  }
  cairo_surface_flush(rgba.get());

  // Rows may be padded, so offsets go by the stride and not by width × 4.
  const int stride = cairo_image_surface_get_stride(rgba.get());
  const auto rgb = composite_over_white(
      std::span(cairo_image_surface_get_data(rgba.get()), static_cast<std::size_t>(stride) * kBitmapHeight),
      kBitmapWidth, kBitmapHeight, stride);

  // RGB24 carries no transparency, so the painted image hides the text layer completely.
  Surface opaque(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kBitmapWidth, kBitmapHeight));
  if (cairo_surface_status(opaque.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(ReportError{ReportError::Kind::Pixmap, "Failed to create pixmap"});
  }
  // Direct access to the pixels needs a flush before it and cairo_surface_mark_dirty after it,
  // else cairo may work from stale contents.
  cairo_surface_flush(opaque.get());
  unsigned char* out = cairo_image_surface_get_data(opaque.get());
  const int out_stride = cairo_image_surface_get_stride(opaque.get());
  for (int y = 0; y < kBitmapHeight; ++y) {
    for (int x = 0; x < kBitmapWidth; ++x) {
      const auto* p = &rgb[(static_cast<std::size_t>(y) * kBitmapWidth + x) * 3];
      const std::uint32_t pixel = 0xFF000000U | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      std::memcpy(out + static_cast<std::ptrdiff_t>(y) * out_stride + x * 4, &pixel, 4);
    }
  }
  cairo_surface_mark_dirty(opaque.get());
  return opaque;
}

// The certificate's own words as PDF text under the bitmap: invisible on the
// page, but the report can be searched and its scores, benchmark and system
// summary copied.
// The user name as the template draws it (Inter SemiBold), fitted to its line.
FittedText fitted_user_name(std::string_view name, const ReportFonts& fonts) {
  // Nothing is drawn on this 1 × 1 surface; it exists because cairo measures text through a
  // context.
  Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  Context cr(cairo_create(scratch.get()));
  // Widths are in units of the 595-unit canvas: a name that starts at x 50 and takes all 495 units
  // ends at 545.
  return fit_text(name, kUserNameSize, kUserNameMinSize, kUserNameWidth, [&](const std::string& text, double size) {
    cairo_set_font_face(cr.get(), face_for(fonts[2], text));
    cairo_set_font_size(cr.get(), size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr.get(), text.c_str(), &extents);
    return extents.x_advance;
  });
}

// The positions repeat those of the SVG template and must move with it, or selected text no longer
// lies under what is seen. The context is saved and restored, so the canvas scale does not reach
// the bitmap drawn next.
void draw_text_layer(cairo_t* cr, const ReportInput& run, const FittedText& user_name,
                     const std::string& submission_date, const ReportFonts& fonts) {
  cairo_save(cr);
  cairo_scale(cr, kA4WidthPt / kCanvasWidth, kA4HeightPt / kCanvasHeight);
  cairo_set_source_rgb(cr, 1, 1, 1);
  enum class Anchor { Start, Middle, End };
  // cairo draws from the left end of a text, so the other anchors are turned into a start by the
  // measured advance: a word 40 units wide centred on 173.75 starts at 153.75.
  const auto text = [&](const std::string& words, double size, double x, double y, cairo_font_face_t* font,
                        Anchor anchor) {
    cairo_set_font_face(cr, font);
    cairo_set_font_size(cr, size);
    double start = x;
    if (anchor != Anchor::Start) {
      cairo_text_extents_t extents;
      cairo_text_extents(cr, words.c_str(), &extents);
      start -= anchor == Anchor::Middle ? extents.x_advance / 2 : extents.x_advance;
    }
    cairo_move_to(cr, start, y);
    cairo_show_text(cr, words.c_str());
  };
  // cairo refuses malformed UTF-8 for the whole document, so outside texts are made printable first.
  const auto outside = [&](std::string_view words, double size, double x, double y, cairo_font_face_t* font,
                           Anchor anchor) {
    const std::string printable = printable_text(words);
    text(printable, size, x, y, face_for(font, printable), anchor);
  };
  text("Certificate", 42, 50, 90, fonts[1], Anchor::Start);
  outside(user_name.text, user_name.size, 50, 147, fonts[2], Anchor::Start);
  outside(run.definition.display_name, 10, 173.75, 243, fonts[1], Anchor::Middle);
  text(std::string(platform_text(run.record.platform)), 10, 421.25, 243, fonts[1], Anchor::Middle);
  const auto& kinds = run.definition.scores;
  // Scores fill two columns row by row: index 3 goes to the right column of row 3 / 2 = 1.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& column = i % 2 == 0 ? kLeftColumn : kRightColumn;
    const auto row = score_row(static_cast<int>(i / 2));
    text(std::string(score_kind_name(kinds[i])), 12, column.name_x, row.text_y, fonts[0], Anchor::Start);
    text(score_text(run.scores, kinds[i]), 12, column.score_end_x, row.text_y, fonts[2], Anchor::End);
  }
  // The summary values on one line each at their first baseline in the template.
  const SystemSummary summary = system_summary(run, submission_date);
  // Each label must match a row built by system_summary exactly, otherwise row_value gives "-".
  // The list matters too, since "Memory" and "Clock speed" occur in more than one. The x values
  // repeat the column constants of certificate_text.cpp.
  const struct {
    const std::vector<InfoRow>* rows;
    std::string_view label;
    double x;
    double y;
  } values[] = {
      {&summary.general, "Submission Date", 49, 525},
      {&summary.general, "OS", 49, 570},
      {&summary.general, "Motherboard", 49, 630},
      {&summary.general, "Memory", 49, 675},
      {&summary.general, "Orsane Version", 49, 720},
      {&summary.gpu, "Graphics Card", 228, 525},
      {&summary.gpu, "Memory", 228, 570},
      {&summary.gpu, "Clock speed", 228, 615},
      {&summary.gpu, "Memory clock speed", 228, 660},
      {&summary.gpu, "Driver Version", 228, 705},
      {&summary.processors, "CPU Name", 409, 525},
      {&summary.processors, "CPU Vendor", 409, 570},
      {&summary.processors, "Clock speed", 409, 615},
      {&summary.processors, "Physical Cores", 409, 660},
      {&summary.processors, "Logical Cores", 409, 705},
  };
  for (const auto& value : values) {
    outside(row_value(*value.rows, value.label), 10.4, value.x, value.y, fonts[2], Anchor::Start);
  }
  cairo_restore(cr);
}

// The closure is the output vector, which must outlive the surface that writes to it.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Turns premultiplied ARGB32 into packed RGB, three bytes a pixel without row padding. The input
// must cover height rows of stride bytes.
std::vector<std::uint8_t> composite_over_white(std::span<const std::uint8_t> argb32, int width, int height,
                                               int stride) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, argb32.data() + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
      const unsigned alpha = pixel >> 24;
      auto* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      for (int channel = 0; channel < 3; ++channel) {
        // With premultiplied colour, blending over white only adds 255 - alpha: a black pixel with
        // alpha 128 becomes 127 and a fully transparent one 255. The cap keeps the sum within a
        // byte should a channel exceed its alpha.
        const unsigned premultiplied = (pixel >> (16 - 8 * channel)) & 0xFFU;
        out[channel] = static_cast<std::uint8_t>(std::min(premultiplied + 255U - alpha, 255U));
      }
    }
  }
  return rgb;
}

std::string_view theme_name(ReportTheme theme) {
  switch (theme) {
    case ReportTheme::Dark: return "dark";
    case ReportTheme::Light: return "light";
    case ReportTheme::Print: return "print";
  }
  return "dark";
}

std::expected<std::vector<std::uint8_t>, ReportError> render_certificate(const ReportInput& run, ReportTheme theme,
                                                                         std::optional<std::string_view> user_name) {
  register_chart_font();
  const auto fonts = report_fonts();
  if (!fonts) return std::unexpected(fonts.error());

  // Taken once and handed to both layers, so that picture and hidden text agree even when midnight
  // passes meanwhile. The fitted name is shared for the same reason.
  const std::string submission_date = submission_date_text(run);
  const FittedText name = fitted_user_name(user_name.value_or(run.record.system_info.host_name), *fonts);
  const auto svg = filled_certificate_svg(run, theme, name.text, submission_date, name.size);
  auto bitmap = render_certificate_bitmap(svg);
  if (!bitmap) return std::unexpected(bitmap.error());

  // Declared before the surface so that it is destroyed after it; the surface writes into this
  // vector through append_bytes.
  std::vector<std::uint8_t> bytes;
  Surface pdf(cairo_pdf_surface_create_for_stream(append_bytes, &bytes, kA4WidthPt, kA4HeightPt));
  if (const auto status = cairo_surface_status(pdf.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(pdf_error(status));
  }
  cairo_pdf_surface_set_metadata(pdf.get(), CAIRO_PDF_METADATA_TITLE, kTitle);
  Context cr(cairo_create(pdf.get()));

  draw_text_layer(cr.get(), run, name, submission_date, *fonts);
  // Save and restore keep the pixel-to-point scale away from the settings page.
  cairo_save(cr.get());
  cairo_scale(cr.get(), kA4WidthPt / kBitmapWidth, kA4HeightPt / kBitmapHeight);
  cairo_set_source_surface(cr.get(), bitmap->get(), 0, 0);
  cairo_paint(cr.get());
  cairo_restore(cr.get());
  cairo_show_page(cr.get());

  float cursor_mm = kSettingsPageCursorMm;
  if (auto page = render_settings_page(PageLayer{cr.get(), kA4HeightPt}, *fonts, cursor_mm, run, theme); !page) {
    return std::unexpected(page.error());
  }
  cairo_show_page(cr.get());
  // Errors stick to a cairo context, so this one check covers the drawing on both pages.
  if (const auto status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(pdf_error(status));
  }
  // Finishing writes what is left of the PDF, so the bytes are complete only after it. A failure
  // while writing shows up in the surface status, hence the second check.
  cr.reset();
  cairo_surface_finish(pdf.get());
  if (const auto status = cairo_surface_status(pdf.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(pdf_error(status));
  }
  return bytes;
}

}  // namespace orsane_pdf_report
