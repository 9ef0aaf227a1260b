// Request bodies come from any local client holding the token: whatever bytes
// they hold, the body routes answer (or refuse) without crashing. The toggle id
// is one no toggle has, so a fuzzed body never changes the process's settings.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavik_tolmar_server/handlers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tavik_tolmar_server::TolmarState state;
  static const std::atomic<bool> running{false};
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto reply =
      tavik_tolmar_server::handlers::route({"POST", "/api/features/ffffffffffffffff", body}, state, running);
  if (reply) (void)reply->body.size();
  return 0;
}
