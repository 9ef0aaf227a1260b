// Token answers come from the network and token files from disk: any bytes
// must end in a record or an error, and a record must survive being written
// and read again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_foundation/panic.hpp"
#include "tavik_oauth/token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto token = tavik_oauth::web_flow::parse_token(text)) {
    const auto again = tavik_oauth::web_flow::parse_token(tavik_oauth::web_flow::serialize_token(*token));
    TAVIK_ASSERT(again && *again == *token, "a token does not survive being written again");
  }
  return 0;
}
