/*
 * Turns the raw bytes of a GPU log buffer into log lines, or ends the program when a shader
 * reports a failed check. The bytes are read as a 64-bit message counter followed by fixed-size
 * packets, which are decoded in buffer order, so a fatal packet hides the ones behind it. Each
 * packet's header words are split into stage, message type, source line and command index. The
 * flags in `GpuLogInfo` then decide whether that message type is acted on or dropped silently.
 * Apart from constant tables there is no shared state, so each call depends on its arguments
 * alone.
 */
#include "tavik_render_backend_api/shader_logging.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/handle.hpp"

namespace tavik_render_backend_api::shader_logging {

TAVIK_FEATURE_TOGGLE(kShaderLogging, "84de22404eeedd51");

namespace {

constexpr std::string_view kTarget = "tavik_render_backend_api::shader_logging";

// Indexed by the numeric value of `ShaderTypeIdentifier`, so the order here has to match that
// enum. The last entry doubles as the text for out-of-range stages and must stay last.
constexpr std::array<std::string_view, 10> kShaderTypeTexts = {
    "Vertex Shader",  "Pixel Shader",         "Geometry Shader", "Hull Shader",    "Domain Shader",
    "Compute Shader", "Amplification Shader", "Mesh Shader",     "Library Shader", "Invalid Shader"};

// Assembles the word byte by byte with the lowest byte first, so neither host byte order nor
// alignment matters: bytes 01 02 00 00 give 0x0201, or 513. The offset is not checked here; the
// caller must guarantee four readable bytes.
std::uint32_t read_u32(std::span<const std::byte> bytes, std::size_t offset) {
  return std::to_integer<std::uint32_t>(bytes[offset]) | std::to_integer<std::uint32_t>(bytes[offset + 1]) << 8 |
         std::to_integer<std::uint32_t>(bytes[offset + 2]) << 16 |
         std::to_integer<std::uint32_t>(bytes[offset + 3]) << 24;
}

ShaderLogPacket read_packet(std::span<const std::byte> contents, std::size_t n) {
  // The counter occupies the first packet-sized slot, so packet 0 starts one whole packet into the
  // buffer and packet n starts at slot n + 1.
  const std::size_t base = (n + 1) * kShaderLogPacketSize;
  ShaderLogPacket packet;
  packet.header_x = read_u32(contents, base);
  packet.header_y = read_u32(contents, base + 4);
  for (std::size_t i = 0; i < 4; ++i) packet.data[i] = read_u32(contents, base + 8 + 4 * i);
  return packet;
}

// The program ends whether or not the error line passes the log filter.
[[noreturn]] void fatal(const std::string& message) {
  TAVIK_ERROR(kTarget, "{}", message);
  tavik_panic(message);
}

std::string_view tag_text(RenderResourceTag tag) {
  switch (tag) {
    case RenderResourceTag::Tlas: return "Tlas";
    case RenderResourceTag::Buffer: return "Buffer";
    case RenderResourceTag::Texture: return "Texture";
  }
  // The switch has no default, so a tag value matching none of the cases still yields printable
  // text.
  return "?";
}

// Where a packet came from, as its log lines name it.
struct PacketSite {
  // Both views borrow their text: the stage from the static table, the command from the caller's
  // `tracked_commands` or a literal. A site must therefore not outlive that span's strings.
  std::string_view stage;
  std::string_view command;
  std::uint32_t line;
};

void log_print(const PacketSite& site, const ShaderLogPacket& packet) {
  // The print type shares this word with the command index, which fills the low 24 bits:
  // 0x02000005 is print type 2 from command 5.
  const std::uint32_t print_type = (packet.header_y >> 24) & 0xF;
  // Float payloads travel as raw bits, so they are reinterpreted rather than converted: 0x3F800000
  // prints as 1, not as 1065353216.
  const auto f = [&](std::size_t i) { return std::bit_cast<float>(packet.data[i]); };
  const auto* d = packet.data;
  const auto& [stage, command, line] = site;
  switch (print_type) {
    case kShaderPrintTypeFloat:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: float({})", stage, command, line, f(0));
      return;
    case kShaderPrintTypeFloat2:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: float2({}, {})", stage, command, line, f(0), f(1));
      return;
    case kShaderPrintTypeFloat3:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: float3({}, {}, {})", stage, command, line, f(0), f(1), f(2));
      return;
    case kShaderPrintTypeFloat4:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: float4({}, {}, {}, {})", stage, command, line, f(0), f(1), f(2),
                 f(3));
      return;
    case kShaderPrintTypeUint:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: uint({})", stage, command, line, d[0]);
      return;
    case kShaderPrintTypeUint2:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: uint2({}, {})", stage, command, line, d[0], d[1]);
      return;
    case kShaderPrintTypeUint3:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: uint3({}, {}, {})", stage, command, line, d[0], d[1], d[2]);
      return;
    case kShaderPrintTypeUint4:
      TAVIK_INFO(kTarget, "{} {}:{} printed value: uint4({}, {}, {}, {})", stage, command, line, d[0], d[1], d[2],
                 d[3]);
      return;
    default: TAVIK_INFO(kTarget, "Invalid print {} {}:{}", stage, command, line); return;
  }
}

// The low two bits of `data[0]` select the check, the bits above them carry what the shader
// expected, and `data[1]` is the raw handle that failed. Every branch ends in a call that does not
// return, which is why the cases have no break.
[[noreturn]] void fail_validation(const PacketSite& site, const ShaderLogPacket& packet) {
  const std::uint32_t check = packet.data[0] & 3;
  const auto handle = RenderResourceHandle::from_raw(packet.data[1]);
  switch (check) {
    case kValidationTypeResourceTag: {
      const std::uint32_t expected = (packet.data[0] >> 2) & 3;
      // Two bits can also hold 3, which has no matching tag, so it is rejected before the cast
      // below.
      if (expected > 2) tavik_panic("Invalid resource tag");
      fatal(fmt::format(
          "{} GPU resource validation failed: Resource access mismatch in `{}` handle is of type: `{}`, "
          "Expected handle of type: `{}`.",
          site.stage, site.command, tag_text(handle.tag()), tag_text(static_cast<RenderResourceTag>(expected))));
    }
    case kValidationTypeResourceAccess:
      fatal(fmt::format(
          "{} GPU resource validation failed: Tried writing to resource that is read-only in `{}` "
          "RenderResourceHandle has AccessType of: `{}`.",
          site.stage, site.command, handle.access_type() == AccessType::ReadWrite ? "ReadWrite" : "ReadOnly"));
    // The expected version sits in bits 4 to 9 of `data[0]`, so 0x50 in those bits reads as
    // version 5.
    case kValidationTypeVersion:
      fatal(fmt::format(
          "{} GPU resource validation failed: Resource version mismatch in `{}` RenderResourceHandle of type `{}` "
          "has version: `{}` Expected version: `{}`. Possible causes:\n"
          "- A `RenderResourceHandle` was unsafely extracted by the user, where the handle outlived the resource.\n"
          "- User copied raw `RenderResourceHandle` within a shader to a buffer for later reuse, this is not "
          "allowed!\n",
          site.stage, site.command, tag_text(handle.tag()), handle.version(), (packet.data[0] >> 4) & 0x3F));
    default: tavik_panic("Received invalid shader validation packet");
  }
}

void decode_packet(const ShaderLogPacket& packet, std::span<const std::string> tracked_commands,
                   const GpuLogInfo& info) {
  // Clamping sends stages 10 to 15 to the "Invalid Shader" entry, and types 6 and 7 to 5 on the
  // next line.
  const std::uint32_t stage = std::min(packet.header_x & 0xF, 9u);
  const std::uint32_t type = std::min((packet.header_x >> 4) & 0x7, 5u);
  const std::uint32_t command_index = packet.header_y & 0xFFFFFF;
  // The command index comes from the GPU and may lie beyond the tracked names, so it is compared
  // with the span's size before use.
  const PacketSite site{shader_type_text(static_cast<ShaderTypeIdentifier>(stage)),
                        command_index < tracked_commands.size() ? std::string_view(tracked_commands[command_index])
                                                                : std::string_view("Untracked command"),
                        (packet.header_x >> 7) & 0xFFFFFF};
  switch (type) {
    case kShaderLogWarningId:
      if (info.shader_warnings) {
        TAVIK_WARN(kTarget, "{} warning condition failed in {}:{}", site.stage, site.command, site.line);
      }
      return;
    case kShaderLogAssertId:
      if (info.shader_asserts) {
        fatal(fmt::format("{} assert condition failed in {}:{}", site.stage, site.command, site.line));
      }
      return;
    case kShaderLogPrintId:
      if (info.shader_prints) log_print(site, packet);
      return;
    // For this type the line number refers to the bindless shader source named in the message, and
    // `data[0]` is the index that was out of range.
    case kShaderLogOutOfBoundsAccessId:
      if (info.bounds_checks) {
        fatal(
            fmt::format("{} Out of bounds access in `{}` while accessing resource at index: `{}` during access "
                        "defined at `crates/tavik-render-backend-api/assets/shaders/bindless:{}`",
                        site.stage, site.command, packet.data[0], site.line));
      }
      return;
    case kShaderLogValidationId:
      if (info.gpu_resource_validation) fail_validation(site, packet);
      return;
    default: return;
  }
}

}  // namespace

std::string_view shader_type_text(ShaderTypeIdentifier stage) {
  return kShaderTypeTexts[std::min<std::size_t>(static_cast<std::size_t>(stage), kShaderTypeTexts.size() - 1)];
}

// Each slot takes four bytes, so 1000 slots need 4000. Widening before the multiplication keeps
// the product in 64 bits.
std::uint64_t version_heap_size_in_bytes(std::uint32_t bindless_table_slots) {
  TAVIK_ASSERT(bindless_table_slots <= RenderResourceHandle::kIndexLimit,
               "a bindless table of {} slots is larger than handles can index", bindless_table_slots);
  return std::uint64_t{bindless_table_slots} * 4;
}

void process_gpu_log(std::span<const std::string> tracked_commands, const ShaderLogState& state) {
  // Without a log buffer there is nothing to decode, so this is a normal early exit and not an
  // error.
  if (!state.log_buffer) return;
  const std::span<const std::byte> contents = state.log_buffer->mapped_contents();
  decode_gpu_log(contents, tracked_commands, state.info);
}

void decode_gpu_log(std::span<const std::byte> contents, std::span<const std::string> tracked_commands,
                    const GpuLogInfo& info) {
  TAVIK_ASSERT(contents.size() >= 8, "a shader log buffer of {} bytes has no message counter", contents.size());
  const std::uint64_t count = std::uint64_t{read_u32(contents, 0)} | std::uint64_t{read_u32(contents, 4)} << 32;
  if (count == 0) return;
  if (count >= kMaxShaderMessages) {
    TAVIK_WARN(kTarget,
               "Exceeding maximum supported GPU logging packets, please increase `MAX_ALLOWED_SHADER_MESSAGES` if "
               "needed.\n        Number of messages: {} Maximum allowed: {}",
               count, kMaxShaderMessages);
  }
  // The counter may announce more messages than the limit; only the first `kMaxShaderMessages` are
  // decoded, and the rest are covered by the warning above.
  const std::size_t packets = static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxShaderMessages));
  // `read_packet` relies on this check for its bounds. The extra slot is the counter's, so three
  // packets need a buffer of four packet sizes.
  TAVIK_ASSERT(contents.size() >= (packets + 1) * kShaderLogPacketSize,
               "a shader log buffer of {} bytes cannot hold the {} packets its counter announces", contents.size(),
               packets);
  for (std::size_t n = 0; n < packets; ++n) decode_packet(read_packet(contents, n), tracked_commands, info);
}

}  // namespace tavik_render_backend_api::shader_logging
