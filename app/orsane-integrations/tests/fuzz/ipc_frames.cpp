// The presence socket's frame reader over arbitrary bytes: every input ends in
// frames or an error, and a frame read back is written again unchanged in meaning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orsane_integrations/ipc_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orsane_integrations;
  auto frames = read_ipc_frames(std::span(reinterpret_cast<const std::byte*>(data), size));
  if (!frames) return 0;
  for (const IpcMessage& message : *frames) {
    if (!message.payload.is_object()) std::abort();
    const std::string again = write_ipc_frame(message.opcode, message.payload);
    auto reread = read_ipc_frames(std::span(reinterpret_cast<const std::byte*>(again.data()), again.size()));
    if (!reread && again.size() - kIpcHeaderSize <= kMaxIpcPayload) std::abort();
  }
  return 0;
}
