#pragma once
// Texts and small parts of the dialogs and notices several screens share:
// why a benchmark run was interrupted, the attributes of the notice window for
// a machine without the required hardware, and the check of the screenshot
// server's reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orsane_frame {

enum class BenchmarkInterruption : std::uint8_t {
  Pause,
  Suspended,
  Minimized,
  Vsync,
  Freesync,
  Gsync,
  LockedFramerate,
  UpscalerUnavailable,
};

// The translation key of `reason` ("benchmark_interrupted.vsync", ...).
std::string_view interruption_key(BenchmarkInterruption reason);
// The reason's text in the current locale, or its key when no table has it.
std::string interruption_message(BenchmarkInterruption reason);

// The attributes the notice window for an unsupported device changes.
struct WindowAttributes {
  std::string title;
  std::uint32_t inner_width = 0;  // physical pixels
  std::uint32_t inner_height = 0;
};

inline constexpr std::string_view kIncompatibleDeviceTitle = "Whoops!";
// The stored picture's size, which the window takes in physical pixels.
inline constexpr float kIncompatibleDeviceWidth = 2560.0f;
inline constexpr float kIncompatibleDeviceHeight = 1440.0f;

WindowAttributes with_incompatible_device_title(WindowAttributes attributes);
WindowAttributes with_incompatible_device_size(WindowAttributes attributes);
// A float to pixels, saturating: below 0 (and NaN) gives 0, above the range its maximum.
std::uint32_t saturating_pixels(float value);

// The screenshot server's reply: the text under "$oid" at its top level, or
// the error "Unexpected server response <dump of the reply>".
std::expected<std::string_view, std::string> check_server_reply(const nlohmann::json& reply);
// The reply body parsed as JSON, then checked; a body that is not JSON is the
// error "Unexpected server response <body>" (the body cut to 256 bytes).
std::expected<std::string, std::string> check_server_reply_body(std::string_view body);

}  // namespace orsane_frame
