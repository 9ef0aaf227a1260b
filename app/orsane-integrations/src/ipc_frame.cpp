#include "orsane_integrations/ipc_frame.hpp"

#include <fmt/format.h>

namespace orsane_integrations {

namespace {

std::uint32_t read_u32_le(std::span<const std::byte> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void append_u32_le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

std::expected<IpcHeader, std::string> read_ipc_header(std::span<const std::byte, kIpcHeaderSize> bytes) {
  const std::uint32_t opcode = read_u32_le(bytes.subspan(0, 4));
  const std::uint32_t length = read_u32_le(bytes.subspan(4, 4));
  if (opcode > static_cast<std::uint32_t>(IpcOpcode::Pong))
    return std::unexpected(fmt::format("unknown opcode {}", opcode));
  if (length > kMaxIpcPayload) {
    return std::unexpected(fmt::format("payload of {} bytes is larger than {}", length, kMaxIpcPayload));
  }
  return IpcHeader{static_cast<IpcOpcode>(opcode), length};
}

std::expected<IpcMessage, std::string> read_ipc_payload(IpcOpcode opcode, std::string_view payload) {
  nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("payload is not a JSON object"));
  return IpcMessage{opcode, std::move(json)};
}

std::expected<std::vector<IpcMessage>, std::string> read_ipc_frames(std::span<const std::byte> bytes) {
  std::vector<IpcMessage> messages;
  while (!bytes.empty()) {
    if (bytes.size() < kIpcHeaderSize) return std::unexpected(std::string("truncated frame"));
    auto header = read_ipc_header(bytes.first<kIpcHeaderSize>());
    if (!header) return std::unexpected(std::move(header.error()));
    bytes = bytes.subspan(kIpcHeaderSize);
    if (bytes.size() < header->length) return std::unexpected(std::string("truncated frame"));
    auto message =
        read_ipc_payload(header->opcode, std::string_view(reinterpret_cast<const char*>(bytes.data()), header->length));
    if (!message) return std::unexpected(std::move(message.error()));
    messages.push_back(std::move(*message));
    bytes = bytes.subspan(header->length);
  }
  return messages;
}

std::string write_ipc_frame(IpcOpcode opcode, const nlohmann::json& payload) {
  const std::string body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string frame;
  frame.reserve(kIpcHeaderSize + body.size());
  append_u32_le(frame, static_cast<std::uint32_t>(opcode));
  append_u32_le(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  return frame;
}

}  // namespace orsane_integrations
