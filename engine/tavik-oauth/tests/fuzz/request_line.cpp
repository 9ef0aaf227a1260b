// The redirect listener reads request lines from any local program: any bytes
// must end in a query or an error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_oauth/redirect_listener.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)tavik_oauth::web_flow::parse_redirect_request(line);
  return 0;
}
