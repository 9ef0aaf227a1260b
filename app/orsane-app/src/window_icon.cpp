/*
 * Exposes two PNG pictures embedded in the program as byte spans between their begin and end
 * symbols, and loads the first as the window's icon.
 */
#include "orsane_app/window_icon.hpp"

#include "tavik_foundation/panic.hpp"

// The bytes of assets/orsane-icon.png and assets/unsupported-gpu.png, assembled
// into the program (generated source).
extern "C" const unsigned char orsane_window_icon_begin[];
extern "C" const unsigned char orsane_window_icon_end[];
extern "C" const unsigned char orsane_unsupported_gpu_picture_begin[];
extern "C" const unsigned char orsane_unsupported_gpu_picture_end[];

namespace orsane_app {

std::span<const std::byte> window_icon_png() {
  // The end symbol lies one past the last byte, so the difference is the length; nothing is
  // copied, and the span stays valid for the whole run.
  return {reinterpret_cast<const std::byte*>(orsane_window_icon_begin),
          static_cast<std::size_t>(orsane_window_icon_end - orsane_window_icon_begin)};
}

std::span<const std::byte> unsupported_gpu_png() {
  return {reinterpret_cast<const std::byte*>(orsane_unsupported_gpu_picture_begin),
          static_cast<std::size_t>(orsane_unsupported_gpu_picture_end - orsane_unsupported_gpu_picture_begin)};
}

WindowIcon window_icon() {
  auto icon = orsane_integrations::load_window_icon(window_icon_png());
  if (!icon) TAVIK_PANIC("failed to create orsane window icon");
  return std::move(*icon);
}

}  // namespace orsane_app
