#pragma once
// The overlay page that streaming software loads as a browser source: one
// self-contained UTF-8 HTML document (styles, the QR-code script and the web
// font inlined, so it works offline and asks no third party) that connects to
// the overlay server's WebSocket and draws each state it receives.

#include <cstdint>
#include <string>
#include <string_view>

namespace orsane_overlay {

// The document as built into the program; its script connects to port 9848.
std::string_view overlay_page();

// The document with its script pointed at another WebSocket port (a server
// started on other ports than the fixed ones).
std::string overlay_page_for_port(std::uint16_t websocket_port);

}  // namespace orsane_overlay
