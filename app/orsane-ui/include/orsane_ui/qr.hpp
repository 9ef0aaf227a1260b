#pragma once
// Links shown as QR codes, so a visitor opens them on a phone. `encode_link`
// makes a QR Code model 2 symbol (ISO/IEC 18004) at error-correction level M
// in the smallest version that holds the text in its most compact segment
// modes, with the mask the standard's penalty rules choose; `draw_qr_code`
// paints it as dark-green dots on a white square that senses clicks.
//
// Encoding is pure and may run on any thread; drawing is render thread only,
// inside an ImGui window.

#include <imgui.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace orsane_ui::qr {

struct QrCode {
  std::uint32_t width = 0;    // modules per side, 21 to 177
  std::vector<bool> modules;  // row-major, true: dark
  std::uint8_t version = 0;   // 1 to 40
  std::uint8_t mask = 0;      // 0 to 7

  bool dark(std::uint32_t row, std::uint32_t column) const { return modules[row * width + column]; }
};

struct QrImage {
  QrCode code;
  // The margin around the symbol in modules: one, not the standard's four;
  // the white square gives the contrast.
  float quiet_zone = 1.0F;
};

enum class QrError : std::uint8_t {
  DataTooLong,  // more than version 40 holds at level M
};

std::expected<QrImage, QrError> encode_link(std::string_view text);

// The square the code was painted in and whether the pointer clicked it.
struct QrResponse {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  bool clicked = false;
};

// Paints `image` into a square at the cursor as wide as the smaller of the
// available width and height, and advances the cursor past it.
QrResponse draw_qr_code(const QrImage& image);

}  // namespace orsane_ui::qr
