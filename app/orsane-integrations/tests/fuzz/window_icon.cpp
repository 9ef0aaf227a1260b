// The icon decoder over arbitrary bytes: an icon or nothing, and an icon's
// pixels always fill its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orsane_integrations/window_icon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto icon = orsane_integrations::load_window_icon(std::span(reinterpret_cast<const std::byte*>(data), size));
  if (icon && (icon->width == 0 || icon->height == 0 ||
               icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4)) {
    std::abort();
  }
  return 0;
}
