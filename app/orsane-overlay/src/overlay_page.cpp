/*
 * Copies the overlay page and swaps its port line, so port 9900 gives "const WS_PORT = 9900;"; the
 * page must contain the searched text character for character.
 */
#include "orsane_overlay/overlay_page.hpp"

#include <fmt/format.h>

#include <tavik_foundation/panic.hpp>

namespace orsane_overlay {

std::string overlay_page_for_port(std::uint16_t websocket_port) {
  static constexpr std::string_view kBuiltIn = "const WS_PORT = 9848;";
  std::string page(overlay_page());
  const std::size_t at = page.find(kBuiltIn);
  TAVIK_ASSERT(at != std::string::npos, "the overlay page names no WebSocket port");
  page.replace(at, kBuiltIn.size(), fmt::format("const WS_PORT = {};", websocket_port));
  return page;
}

}  // namespace orsane_overlay
