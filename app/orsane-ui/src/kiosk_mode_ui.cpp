/*
 * Turns a captured frame into a PNG in memory, posts it to the gallery, and shows a QR code and a
 * Close button for the stored result. The sink given to the recorder converts the pixels to RGB,
 * encodes them, uploads them and puts the returned id in the shared KioskSubmission. That id sits
 * behind a lock, so one thread can store it while another reads it. The drawing functions build
 * the link from the id they are given, and closing clears the stored id.
 */
#include "orsane_ui/kiosk_mode_ui.hpp"

#include <png.h>

#include <mutex>
#include <thread>

#include "orsane_i18n/translations.hpp"
#include "orsane_integrations/browser.hpp"
#include "orsane_score_submission/gallery.hpp"
#include "orsane_score_submission/service.hpp"
#include "orsane_ui/qr.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_ui::kiosk_mode_ui {

// download_link reads this at each call and checks its form, so an unusable value gives no link
// and no QR code.
TAVIK_LOCAL_FEATURE_TOGGLE(kScreenshotPage, "cd660c1f689dab81", "https://www.orsane.example/orsane-screenshot");

namespace {

constexpr std::string_view kLogTarget = "orsane::ui::run_photomode_group::kiosk_mode_ui";
using tavik_render_backend_api::TextureFormat;

// libpng's write callback. The io pointer is whatever was passed to png_set_write_fn, so it has to
// be this exact vector type for the cast to hold.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A vector has nothing to flush, but a null callback would make libpng fall back to its own flush,
// which expects a FILE.
void flush_nothing(png_structp) {}

// libpng reports its errors by a long jump back here; nothing in this frame
// needs a destructor.
bool write_rows(png_structp png, png_infop info, std::vector<std::uint8_t>* out, const std::byte* rgb,
                std::uint32_t width, std::uint32_t height) {
  // The first pass returns 0 and goes on; a later libpng error lands here with a nonzero value. It
  // has to come before the other write calls, or they would have no valid place to jump to.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Widening y first keeps the offset in size_t. With a width of 4, row 2 starts at byte 2 * 4 *
    // 3 = 24.
    png_write_row(png, reinterpret_cast<png_const_bytep>(rgb) + std::size_t{y} * width * 3);
  }
  png_write_end(png, nullptr);
  return true;
}

// Tightly packed 4-byte texels as RGB, the BGRA order swapped.
std::expected<std::vector<std::byte>, std::string> rgb_of(
    std::span<const std::byte> pixels, const tavik_render_backend_api::TextureCreateDesc& description) {
  const bool bgra = description.format == TextureFormat::B8g8r8a8Unorm;
  if (description.format != TextureFormat::R8g8b8a8Unorm && !bgra) return std::unexpected("not an 8-bit RGBA image");
  // Widened before multiplying, so large dimensions don't wrap in 32 bits and slip past the size
  // check below.
  const std::size_t texels = std::size_t{description.width} * description.height;
  if (pixels.size() != texels * 4) return std::unexpected("the pixels do not fill the image");
  std::vector<std::byte> rgb(texels * 3);
  for (std::size_t i = 0; i < texels; ++i) {
    // Alpha is dropped. BGRA bytes 10, 20, 30, 255 come out as 30, 20, 10; the same bytes in RGBA
    // order come out as 10, 20, 30.
    rgb[i * 3 + 0] = pixels[i * 4 + (bgra ? 2 : 0)];
    rgb[i * 3 + 1] = pixels[i * 4 + 1];
    rgb[i * 3 + 2] = pixels[i * 4 + (bgra ? 0 : 2)];
  }
  return rgb;
}

}  // namespace

// Returns a copy made under the shared lock, so the caller never holds a reference to the guarded
// string.
std::optional<std::string> KioskSubmission::object_id() const {
  const std::shared_lock hold(lock_);
  return id_;
}

// An empty optional clears the id.
void KioskSubmission::store(std::optional<std::string> id) {
  const std::unique_lock hold(lock_);
  id_ = std::move(id);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgb8(std::span<const std::byte> rgb,
                                                                      std::uint32_t width, std::uint32_t height) {
  // The exact size is required because write_rows works from a bare pointer without bounds. A 2 by
  // 2 image needs 12 bytes.
  if (width == 0 || height == 0 || rgb.size() != std::size_t{width} * height * 3) {
    return std::unexpected("the pixels do not fill the image");
  }
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::unexpected("libpng could not start");
  png_infop info = png_create_info_struct(png);
  // A null info skips the writing, yet the write struct is still destroyed below on every path,
  // success or failure.
  const bool written = info != nullptr && write_rows(png, info, &out, rgb.data(), width, height);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!written) return std::unexpected("libpng could not encode the image");
  return out;
}

// Fails only when the image can't be converted or encoded, and then the earlier id stays. A failed
// upload is logged, clears the id and still counts as success for the caller.
std::expected<void, std::string> submit_screenshot(KioskSubmission& state, std::span<const std::byte> pixels,
                                                   const tavik_render_backend_api::TextureCreateDesc& description) {
  TAVIK_INFO(kLogTarget, "Submitting screenshot to highscore server");
  auto rgb = rgb_of(pixels, description);
  if (!rgb) return std::unexpected("Failed to write image: " + rgb.error());
  auto png = encode_png_rgb8(*rgb, description.width, description.height);
  if (!png) return std::unexpected("Failed to write image: " + png.error());
  auto oid = orsane_score_submission::gallery::post_screenshot(*png);
  if (!oid) TAVIK_ERROR(kLogTarget, "Screenshot submission failed -> {}", oid.error());
  state.store(oid ? std::optional(std::move(*oid)) : std::nullopt);
  return {};
}

// The callback shares ownership of the state, so the state lives as long as the sink does. The
// name and the image format are ignored, as the output is always PNG.
orsane_benchmark_camera::KioskSink screenshot_sink(std::shared_ptr<KioskSubmission> state) {
  return [state = std::move(state)](const std::string&, std::span<const std::byte> pixels,
                                    const tavik_recorder::ImageFormat&,
                                    const tavik_render_backend_api::TextureCreateDesc& description)
             -> std::expected<void, tavik_recorder::RecorderError> {
    auto submitted = submit_screenshot(*state, pixels, description);
    if (!submitted) return std::unexpected(tavik_recorder::RecorderError(submitted.error()));
    return {};
  };
}

std::optional<std::string> download_link(std::string_view object_id) {
  std::string page = kScreenshotPage.get();
  constexpr std::string_view kScheme = "https://";
  // Refusing a bare scheme also guarantees that host.front() below has a character to read.
  if (!page.starts_with(kScheme) || page.size() == kScheme.size()) return std::nullopt;
  const std::string_view host = std::string_view(page).substr(kScheme.size());
  // The rest of the address, path included, may hold no query or fragment, since the link appends
  // its own "?" part.
  if (host.front() == '/' || host.find_first_of("?#@\\ ") != std::string_view::npos) return std::nullopt;
  return page + "?orsane-oid=" + orsane_score_submission::percent_encode(object_id);
}

void kiosk_download_qr(std::string_view object_id) {
  const std::optional<std::string> link = download_link(object_id);
  if (!link) return;
  const auto image = qr::encode_link(*link);
  if (!image) return;
  const qr::QrResponse shown = qr::draw_qr_code(*image);
  // The thread outlives this call, so it captures its own copy of the address; opening the browser
  // then doesn't hold up the frame.
  if (shown.clicked) std::thread([url = *link] { orsane_integrations::open_url(url); }).detach();
}

void kiosk_download_buttons(KioskSubmission& state, bool controller_mode) {
  const float scale = points();
  const std::string close = orsane_i18n::translate("Close");
  const ImVec2 size(160.0F * scale, 40.0F * scale);
  // Centres the button: with 400 units available and a width of 160, the cursor moves right by
  // 120.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - size.x) / 2);
  const ButtonResponse pressed = primary_button(close, size, true, accent_look());
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui reports a down duration of 0 only in the frame the input goes down, so holding Cancel
  // counts once.
  const bool back = controller_mode && io.NavInputs[ImGuiNavInput_Cancel] > 0.0F &&
                    io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0F;
  if (pressed.clicked || back) state.store(std::nullopt);
}

}  // namespace orsane_ui::kiosk_mode_ui
