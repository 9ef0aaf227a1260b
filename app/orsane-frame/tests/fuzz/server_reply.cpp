// The screenshot server's reply comes from the network: any bytes give the
// object id or the "Unexpected server response" error, never a crash or a
// hang; an id is always the reply's own top-level "$oid" text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>
#include <orsane_frame/notices.hpp>
#include <tavik_foundation/panic.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto checked = orsane_frame::check_server_reply_body(body);
  if (checked) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    TAVIK_ASSERT(reply.is_object() && reply.at("$oid") == *checked, "an id that is not the reply's \"$oid\"");
  } else {
    TAVIK_ASSERT(checked.error().starts_with("Unexpected server response "), "an error without its message");
  }
  return 0;
}
