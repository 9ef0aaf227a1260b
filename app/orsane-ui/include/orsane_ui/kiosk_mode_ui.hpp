#pragma once
// Kiosk photos: each capture in kiosk mode is uploaded to the score service's
// gallery, and the photo-mode screen then shows a QR code of the download
// link until a visitor presses Close. `KioskSubmission` carries the last
// upload's object id from the recorder's IO thread (`submit_screenshot`) to
// the render thread (`kiosk_download_qr`, `kiosk_download_buttons`); its lock
// is held only to copy or replace the text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_benchmark_camera/photo_mode.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace orsane_ui::kiosk_mode_ui {

// The screenshot page visitors are sent to; the download link adds the photo's id.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kScreenshotPage;  // cd660c1f689dab81

class KioskSubmission {
 public:
  std::optional<std::string> object_id() const;
  void store(std::optional<std::string> id);

 private:
  mutable std::shared_mutex lock_;
  std::optional<std::string> id_;
};

// Width x height packed RGB8 pixels as a PNG file in memory.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgb8(std::span<const std::byte> rgb,
                                                                      std::uint32_t width, std::uint32_t height);

// Uploads one captured frame (tightly packed 8-bit RGBA or BGRA texels of
// `description`): its alpha dropped, as a PNG, through the score client. An
// upload failure is logged as "Screenshot submission failed -> <why>" and
// empties `state`; a success stores the id. Only an encoding failure is
// returned ("Failed to write image"). Blocks: IO threads only.
std::expected<void, std::string> submit_screenshot(KioskSubmission& state, std::span<const std::byte> pixels,
                                                   const tavik_render_backend_api::TextureCreateDesc& description);

// The photo mode's kiosk writer bound to `state`.
orsane_benchmark_camera::KioskSink screenshot_sink(std::shared_ptr<KioskSubmission> state);

// "<screenshot page>?orsane-oid=<id>", the id percent-encoded; none when the
// page is not an https address with a host.
std::optional<std::string> download_link(std::string_view object_id);

// The QR code of the download link, filling the smaller side of the space
// left; a click opens the link in the browser.
void kiosk_download_qr(std::string_view object_id);
// The panel's Close button, which empties `state`.
void kiosk_download_buttons(KioskSubmission& state, bool controller_mode);

}  // namespace orsane_ui::kiosk_mode_ui
