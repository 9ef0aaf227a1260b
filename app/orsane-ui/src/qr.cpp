#include "orsane_ui/qr.hpp"

#include <qrencode.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "orsane_ui/style.hpp"

namespace orsane_ui::qr {

namespace {

struct QrcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrcodePtr = std::unique_ptr<QRcode, QrcodeFree>;

struct QrinputFree {
  void operator()(QRinput* input) const { QRinput_free(input); }
};

// The library takes texts as C strings: one that holds a NUL, which would cut
// it short, or that is empty, which it refuses, goes in as one byte segment.
QrcodePtr encode_bytes(std::string_view text) {
  const std::unique_ptr<QRinput, QrinputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
  if (!input || text.size() > std::size_t{std::numeric_limits<int>::max()}) return nullptr;
  if (!text.empty() && QRinput_append(input.get(), QR_MODE_8, static_cast<int>(text.size()),
                                      reinterpret_cast<const unsigned char*>(text.data())) != 0) {
    return nullptr;
  }
  return QrcodePtr(QRcode_encodeInput(input.get()));
}

// The mask the library chose, read back from the symbol's format bits: the
// fifteen modules along row 8 and column 8 beside the top-left finder.
std::uint8_t format_mask(const QrCode& code) {
  std::uint32_t bits = 0;
  const auto put = [&](std::uint32_t i, std::uint32_t row, std::uint32_t column) {
    bits |= static_cast<std::uint32_t>(code.dark(row, column)) << i;
  };
  for (std::uint32_t i = 0; i <= 5; ++i) put(i, i, 8);
  put(6, 7, 8);
  put(7, 8, 8);
  put(8, 8, 7);
  for (std::uint32_t i = 9; i < 15; ++i) put(i, 8, 14 - i);
  return static_cast<std::uint8_t>(((bits ^ 0x5412U) >> 10) & 7U);
}

}  // namespace

std::expected<QrImage, QrError> encode_link(std::string_view text) {
  QrcodePtr symbol;
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    symbol = encode_bytes(text);
  } else {
    // Segments in the most compact modes, case kept, at the smallest version.
    const std::string terminated(text);
    symbol = QrcodePtr(QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  }
  // The library fails with ERANGE for data past version 40; the only other
  // failures are out of memory, which the interface also reports as a text
  // that cannot be shown.
  if (!symbol) return std::unexpected(QrError::DataTooLong);
  QrImage image;
  const auto width = static_cast<std::uint32_t>(symbol->width);
  image.code.width = width;
  image.code.modules.resize(std::size_t{width} * width);
  for (std::size_t i = 0; i < image.code.modules.size(); ++i) image.code.modules[i] = (symbol->data[i] & 1U) != 0;
  image.code.version = static_cast<std::uint8_t>(symbol->version);
  image.code.mask = format_mask(image.code);
  return image;
}

QrResponse draw_qr_code(const QrImage& image) {
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float s = std::isnan(available.y) ? available.x : std::min(available.x, available.y);
  QrResponse response;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  response.clicked = ImGui::InvisibleButton("qr_code", ImVec2(s, s));
  response.min = at;
  response.max = ImVec2(at.x + s, at.y + s);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(response.min, response.max, palette::kWhite);
  const std::uint32_t width = image.code.width;
  if (width == 0) return response;
  const float m = s / (static_cast<float>(width) + 2.0F * image.quiet_zone);
  // Dots have the module's exact diameter; their grid is snapped to whole
  // points so neighbours touch and small codes stay readable.
  const float x0 = std::floor(at.x + image.quiet_zone * m);
  const float y0 = std::floor(at.y + image.quiet_zone * m);
  const float c = std::ceil(m);
  for (std::size_t i = 0; i < image.code.modules.size(); ++i) {
    if (!image.code.modules[i]) continue;
    const auto row = static_cast<float>(i / width);
    const auto column = static_cast<float>(i % width);
    const float left = std::floor(column * m) + x0;
    const float top = std::floor(row * m) + y0;
    draw->AddCircleFilled(ImVec2(left + c / 2.0F, top + c / 2.0F), m / 2.0F, palette::kDarkGreen);
  }
  return response;
}

}  // namespace orsane_ui::qr
