#pragma once
// Frames of the chat client's local presence socket: a little-endian 32-bit
// opcode, a little-endian 32-bit payload length, then that many bytes of JSON.
// What arrives on the socket is outside input: a header is checked before any
// payload is read (known opcode, length at most `kMaxIpcPayload`) and a payload
// must be one JSON object. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orsane_integrations {

enum class IpcOpcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

inline constexpr std::size_t kIpcHeaderSize = 8;
// The client's answers are a few kilobytes; anything near this is not one.
inline constexpr std::uint32_t kMaxIpcPayload = 64 * 1024;

struct IpcHeader {
  IpcOpcode opcode = IpcOpcode::Frame;
  std::uint32_t length = 0;
};

struct IpcMessage {
  IpcOpcode opcode = IpcOpcode::Frame;
  nlohmann::json payload;  // always an object
};

// Errors name what was wrong: "unknown opcode 9", "payload of 70000 bytes is
// larger than 65536", "payload is not a JSON object", "truncated frame".
std::expected<IpcHeader, std::string> read_ipc_header(std::span<const std::byte, kIpcHeaderSize> bytes);
std::expected<IpcMessage, std::string> read_ipc_payload(IpcOpcode opcode, std::string_view payload);

// Every frame in `bytes`, in order; the first bad or incomplete frame is the error.
std::expected<std::vector<IpcMessage>, std::string> read_ipc_frames(std::span<const std::byte> bytes);

std::string write_ipc_frame(IpcOpcode opcode, const nlohmann::json& payload);

}  // namespace orsane_integrations
