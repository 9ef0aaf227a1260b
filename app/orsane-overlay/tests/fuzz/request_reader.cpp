// Both overlay servers read requests from any local program: whatever bytes
// arrive, reading and vetting them ends in a request head or a refusal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <orsane_overlay/request_checks.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto head = orsane_overlay::read_request(bytes);
  if (!head) return 0;
  const orsane_overlay::ServerPorts ports;
  const auto answer = orsane_overlay::answer_page_request(*head, ports.http, "page");
  if (answer.status == 200 && answer.body != "page") __builtin_trap();
  const auto refusal = orsane_overlay::refuse_upgrade(*head, ports);
  if (!refusal && !head->websocket_upgrade) __builtin_trap();
  return 0;
}
