// Replies and pushed tables come from a socket: decoding them must refuse bad
// frames with a reason, never crash. The input is split into frames at each
// 0x00 0xFF pair, so mutations can change the frame count as well as contents.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tavik_zmq_client/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> frames;
  std::size_t start = 0;
  for (std::size_t at = input.find(std::string_view("\0\xff", 2)); at != std::string_view::npos;
       at = input.find(std::string_view("\0\xff", 2), start)) {
    frames.push_back(input.substr(start, at - start));
    start = at + 2;
  }
  frames.push_back(input.substr(start));
  (void)tavik_zmq_client::wire::decode_reply(frames);
  (void)tavik_zmq_client::wire::decode_table_push(frames);
  (void)tavik_zmq_client::wire::decode_feature_toggle_values(input);
  return 0;
}
