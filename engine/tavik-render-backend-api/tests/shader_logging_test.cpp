// Decoding of shader log buffers built byte by byte, as shaders lay them out.

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/handle.hpp>
#include <tavik_render_backend_api/shader_logging.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "mapped_buffer_fake.hpp"

namespace {

using namespace tavik_render_backend_api::shader_logging;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;
using tavik_render_backend_api::AccessType;
using tavik_render_backend_api::RenderResourceHandle;
using tavik_render_backend_api::RenderResourceTag;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Shader log buffers are built in memory as raw bytes, run through the decoder, and the captured
// log records are compared with the expected lines. `packet` packs one message, `log_buffer`
// places messages behind the counter, and `decode` empties the shared log capture before decoding,
// so its result holds that call's records alone. Fatal messages end the process, so the death
// tests match the text on stderr instead of the captured records. The last test checks how the
// size of the version heap follows from the number of bindless slots.
constexpr std::string_view kShaderLoggingTarget = "tavik_render_backend_api::shader_logging";
const std::vector<std::string> kTracked = {"Shadows", "Lighting", "Composite"};

ShaderLogPacket packet(std::uint32_t stage, std::uint32_t type, std::uint32_t line, std::uint32_t command,
                       std::uint32_t print_type = kShaderPrintTypeUnsupported, std::array<std::uint32_t, 4> data = {}) {
  ShaderLogPacket p;
  p.header_x = stage | type << 4 | line << 7;
  p.header_y = command | print_type << 24;
  std::copy(data.begin(), data.end(), p.data);
  return p;
}

// A whole log buffer: the counter, then `packets` from slot 1 on.
std::vector<std::byte> log_buffer(std::uint64_t counter, const std::vector<ShaderLogPacket>& packets) {
  // The vector starts zeroed, so slots without a packet read as zeros. Writes are not
  // bounds-checked: `packets` has to fit behind the counter slot.
  std::vector<std::byte> bytes(kShaderLogBufferSize);
  const auto put = [&](std::size_t offset, std::uint32_t value) {
    // Stores the low byte first whatever the host's byte order: 9000 is 0x2328 and becomes 28 23
    // 00 00.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
  };
  // The 64-bit counter goes in as two words, low half first.
  put(0, static_cast<std::uint32_t>(counter));
  put(4, static_cast<std::uint32_t>(counter >> 32));
  for (std::size_t n = 0; n < packets.size(); ++n) {
    // Slot 0 belongs to the counter, which uses only its first 8 bytes. With 24-byte slots, packet
    // 0 has its headers at bytes 24 and 28 and its data from byte 32 to 47.
    const std::size_t base = (n + 1) * kShaderLogPacketSize;
    put(base, packets[n].header_x);
    put(base + 4, packets[n].header_y);
    for (std::size_t i = 0; i < 4; ++i) put(base + 8 + 4 * i, packets[n].data[i]);
  }
  return bytes;
}

GpuLogInfo everything_on() { return {true, true, true, true, true, true}; }

std::vector<CapturedRecord> decode(const std::vector<std::byte>& bytes, const GpuLogInfo& info) {
  // The capture is shared between tests; without clearing it, records of an earlier call would be
  // counted in this result.
  capture_logs().clear();
  decode_gpu_log(bytes, kTracked, info);
  return capture_logs().records();
}

// Gives the raw bits a shader would store for a float: 1.0f becomes 0x3F800000. A plain conversion
// would store the integer 1 instead.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(ShaderLogDecoding, CounterDecidesHowManyPacketsAreReadAndWarnsPastTheCapacity) {
  struct Case {
    std::uint64_t counter;
    std::size_t decoded;
    bool warned;
  };
  // The cases sit around the capacity of 8192. The warning is expected as soon as the counter
  // reaches it, even though 8192 packets are still decoded in full; 9000 is cut down to 8192.
  const Case cases[] = {{0, 0, false}, {8191, 8191, false}, {8192, 8192, true}, {9000, 8192, true}};
  GpuLogInfo prints;
  prints.shader_prints = true;
  // Every slot holds a print of its own index, so a miscounted or shifted
  // slot shows as a wrong or missing value.
  std::vector<ShaderLogPacket> packets;
  for (std::uint32_t n = 0; n < kMaxShaderMessages; ++n) {
    packets.push_back(packet(5, kShaderLogPrintId, 3, 0, kShaderPrintTypeUint, {n, 0, 0, 0}));
  }
  // Built once with a zero counter and copied for each case, because filling 8192 slots is the
  // costly part.
  const auto full = log_buffer(0, packets);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    auto bytes = full;
    // Only the two low counter bytes are patched, which is enough while the counters stay below
    // 65536. A larger case would also need the bytes after them.
    bytes[0] = static_cast<std::byte>(c.counter & 0xFF);
    bytes[1] = static_cast<std::byte>(c.counter >> 8);
    const auto records = decode(bytes, prints);
    // Has to be an ASSERT: `front()` and `back()` below are undefined on an empty list. For 9000
    // it expects 8192 prints plus one warning, 8193 records.
    ASSERT_EQ(records.size(), c.decoded + (c.warned ? 1 : 0));
    if (c.warned) {
      // The warning is expected ahead of the prints and names the raw counter, not the clamped
      // one.
      EXPECT_EQ(records.front(),
                (CapturedRecord{Level::Warn, std::string(kShaderLoggingTarget),
                                fmt::format("Exceeding maximum supported GPU logging packets, please increase "
                                            "`MAX_ALLOWED_SHADER_MESSAGES` if needed.\n        Number of messages: {} "
                                            "Maximum allowed: 8192",
                                            c.counter)}));
    }
    // A zero counter leaves no record to look at. Otherwise the last print carries the last slot's
    // index, so a counter of 9000 ends with `uint(8191)`.
    if (c.decoded > 0) {
      EXPECT_EQ(records.back().message, fmt::format("Compute Shader Shadows:3 printed value: uint({})", c.decoded - 1));
    }
  }
}

TEST(ShaderLogDecoding, PacketsBecomeTheirLogLines) {
  // Differs from `everything_on` in one flag, so a skipped warning can only be due to that flag.
  GpuLogInfo warnings_off = everything_on();
  warnings_off.shader_warnings = false;
  struct Case {
    const char* what;
    ShaderLogPacket packet;
    GpuLogInfo info;
    std::vector<CapturedRecord> expected;  // empty: skipped
  };
  const auto info_line = [](std::string text) {
    return std::vector<CapturedRecord>{{Level::Info, std::string(kShaderLoggingTarget), std::move(text)}};
  };
  // Besides plain prints, the cases cover values outside the known ranges: `uint3` must ignore the
  // fourth word (99), stage 12 and print type 9 give "Invalid" texts, and command 5 lies past the
  // three names in `kTracked`. None of these may end the program. Type 6 must leave no record even
  // with the flags on.
  const Case cases[] = {
      {"float2 print", packet(1, kShaderLogPrintId, 42, 1, kShaderPrintTypeFloat2, {bits(1.0f), bits(2.0f), 0, 0}),
       everything_on(), info_line("Pixel Shader Lighting:42 printed value: float2(1, 2)")},
      {"shortest float",
       packet(0, kShaderLogPrintId, 1, 0, kShaderPrintTypeFloat4,
              {bits(0.1f), bits(-3.5f), bits(1e-3f), bits(16777216.0f)}),
       everything_on(), info_line("Vertex Shader Shadows:1 printed value: float4(0.1, -3.5, 0.001, 16777216)")},
      {"uint3 print", packet(7, kShaderLogPrintId, 9, 2, kShaderPrintTypeUint3, {4294967295u, 0, 12, 99}),
       everything_on(), info_line("Mesh Shader Composite:9 printed value: uint3(4294967295, 0, 12)")},
      {"print type past the known ones", packet(1, kShaderLogPrintId, 42, 1, 9, {bits(1.0f), bits(2.0f), 0, 0}),
       everything_on(), info_line("Invalid print Pixel Shader Lighting:42")},
      {"stage past the known ones", packet(12, kShaderLogPrintId, 5, 0, kShaderPrintTypeUint, {1, 0, 0, 0}),
       everything_on(), info_line("Invalid Shader Shadows:5 printed value: uint(1)")},
      {"command index past the tracked names", packet(5, kShaderLogPrintId, 5, 5, kShaderPrintTypeUint, {1, 0, 0, 0}),
       everything_on(), info_line("Compute Shader Untracked command:5 printed value: uint(1)")},
      {"warning",
       packet(3, kShaderLogWarningId, (1u << 24) - 1, 0),
       everything_on(),
       {{Level::Warn, std::string(kShaderLoggingTarget), "Hull Shader warning condition failed in Shadows:16777215"}}},
      {"warning while warnings are off", packet(3, kShaderLogWarningId, 8, 0), warnings_off, {}},
      {"assertion while asserts are off", packet(3, kShaderLogAssertId, 8, 0), GpuLogInfo{}, {}},
      {"print while prints are off", packet(1, kShaderLogPrintId, 8, 0, kShaderPrintTypeUint), GpuLogInfo{}, {}},
      {"message type 6", packet(1, 6, 8, 0), everything_on(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter of 1 announces just the packet under test; the comparison covers level, target
    // and text, and an empty list means nothing may be logged.
    EXPECT_EQ(decode(log_buffer(1, {c.packet}), c.info), c.expected);
  }
}

// Takes the arguments in another order than `RenderResourceHandle::make`, which wants the version
// first.
std::uint32_t handle_word(RenderResourceTag tag, AccessType access, std::uint8_t version, std::uint32_t index) {
  return RenderResourceHandle::make(version, tag, index, access).raw();
}

// Each fatal packet ends the program after its error line; the packets before
// it were logged, the ones after it were not.
TEST(ShaderLogDecodingDeathTest, FatalPacketsEndTheProgramAfterTheirMessage) {
  struct Case {
    const char* what;
    ShaderLogPacket packet;
    std::string message;
  };
  // One handle serves several cases, each contradicting a different part of it: its tag, its
  // access or its version 3.
  const std::uint32_t texture_ro_v3 = handle_word(RenderResourceTag::Texture, AccessType::ReadOnly, 3, 17);
  // For validation packets, the first data word holds the validation type in bits 0 and 1, the
  // expected tag or access in bits 2 and 3, and the expected version from bit 4; the second word
  // is the handle. In the version case `2u << 2 | 4u << 4` is 8 + 64 = 72: tag 2 and version 4,
  // against the handle's version 3.
  const Case cases[] = {
      {"assertion", packet(1, kShaderLogAssertId, 42, 1), "Pixel Shader assert condition failed in Lighting:42"},
      {"out of bounds", packet(5, kShaderLogOutOfBoundsAccessId, 120, 0, kShaderPrintTypeUint, {17, 0, 0, 0}),
       "Compute Shader Out of bounds access in `Shadows` while accessing resource at index: `17` during access defined "
       "at `crates/tavik-render-backend-api/assets/shaders/bindless:120`"},
      {"tag mismatch",
       packet(5, kShaderLogValidationId, 0, 2, kShaderPrintTypeUnsupported,
              {kValidationTypeResourceTag | 1u << 2, texture_ro_v3, 0, 0}),
       "Compute Shader GPU resource validation failed: Resource access mismatch in `Composite` handle is of type: "
       "`Texture`, Expected handle of type: `Buffer`."},
      {"write to read-only",
       packet(5, kShaderLogValidationId, 0, 2, kShaderPrintTypeUnsupported,
              {kValidationTypeResourceAccess | 2u << 2, texture_ro_v3, 0, 0}),
       "Compute Shader GPU resource validation failed: Tried writing to resource that is read-only in `Composite` "
       "RenderResourceHandle has AccessType of: `ReadOnly`."},
      {"version mismatch",
       packet(5, kShaderLogValidationId, 0, 2, kShaderPrintTypeUnsupported,
              {kValidationTypeVersion | 2u << 2 | 4u << 4, texture_ro_v3, 0, 0}),
       "Compute Shader GPU resource validation failed: Resource version mismatch in `Composite` RenderResourceHandle "
       "of type `Texture` has version: `3` Expected version: `4`. Possible causes:\n- A `RenderResourceHandle` was "
       "unsafely extracted by the user, where the handle outlived the resource.\n- User copied raw "
       "`RenderResourceHandle` within a shader to a buffer for later reuse, this is not allowed!\n"},
      {"validation type 3", packet(5, kShaderLogValidationId, 0, 0, kShaderPrintTypeUnsupported, {3, 0, 0, 0}),
       "Received invalid shader validation packet"},
      {"expected tag 3",
       packet(5, kShaderLogValidationId, 0, 0, kShaderPrintTypeUnsupported, {3u << 2, texture_ro_v3, 0, 0}),
       "Invalid resource tag"},
      {"handle tag 3",
       packet(5, kShaderLogValidationId, 0, 0, kShaderPrintTypeUnsupported, {kValidationTypeVersion, 3u << 23, 0, 0}),
       "RenderResourceHandle corrupt: invalid tag (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fatal packet sits between two warnings told apart by their lines, 1 and 2. A new case
    // must not log `Shadows` with a line starting with 2, since `Shadows:20` would also match the
    // text that has to be absent.
    const auto bytes =
        log_buffer(3, {packet(0, kShaderLogWarningId, 1, 0), c.packet, packet(0, kShaderLogWarningId, 2, 0)});
    // The statement runs in a child process, whose captured records are lost to this one. Echoing
    // them to stderr is what lets the matcher see them.
    EXPECT_DEATH(
        {
          capture_logs().set_echo_to_stderr(true);
          decode_gpu_log(bytes, kTracked, everything_on());
        },
        AllOf(HasSubstr("Vertex Shader warning condition failed in Shadows:1"), HasSubstr(c.message),
              Not(HasSubstr("Shadows:2"))));
  }
}

TEST(ShaderLogDecodingDeathTest, BufferMustHoldTheCounterAndTheAnnouncedPackets) {
  // 72 bytes hold the counter slot and two packets, while three announced packets need 4 * 24 =
  // 96.
  auto short_buffer = std::make_shared<mapped_fakes::MappedBuffer>("Vk Shader debug buffer", 3 * kShaderLogPacketSize);
  short_buffer->write_u32(0, 3);
  const ShaderLogState state{short_buffer, everything_on()};
  EXPECT_DEATH(process_gpu_log(kTracked, state),
               HasSubstr("a shader log buffer of 72 bytes cannot hold the 3 packets its counter announces"));
  // One byte short of the 8-byte counter.
  EXPECT_DEATH(decode_gpu_log(std::vector<std::byte>(7), kTracked, everything_on()),
               HasSubstr("a shader log buffer of 7 bytes has no message counter"));

  // The same buffer with room for its packets decodes through its mapped contents.
  auto buffer = std::make_shared<mapped_fakes::MappedBuffer>("Vk Shader debug buffer", kShaderLogBufferSize);
  buffer->write_u32(0, 1);
  buffer->write_u32(kShaderLogPacketSize, packet(5, kShaderLogPrintId, 4, 1, kShaderPrintTypeUint).header_x);
  buffer->write_u32(kShaderLogPacketSize + 4, packet(5, kShaderLogPrintId, 4, 1, kShaderPrintTypeUint).header_y);
  buffer->write_u32(kShaderLogPacketSize + 8, 77);
  // Needed here because `process_gpu_log` is called directly, not through `decode`.
  capture_logs().clear();
  process_gpu_log(kTracked, ShaderLogState{buffer, everything_on()});
  EXPECT_THAT(capture_logs().records(),
              ::testing::ElementsAre(CapturedRecord{Level::Info, std::string(kShaderLoggingTarget),
                                                    "Compute Shader Lighting:4 printed value: uint(77)"}));
}

// The heap covers the whole bindless table, whatever its size, so no valid
// handle index reads past it.
TEST(VersionHeapDeathTest, SizedFromTheBindlessTable) {
  // Four bytes per slot. The limit of 8388608 slots (2^23) gives 32 MiB and is still accepted,
  // because its highest index is 8388607; one slot more would need an index that handles cannot
  // hold.
  EXPECT_EQ(version_heap_size_in_bytes(1'000'000), 4'000'000u);
  EXPECT_EQ(version_heap_size_in_bytes(RenderResourceHandle::kIndexLimit), 32u * 1024 * 1024);
  EXPECT_DEATH(version_heap_size_in_bytes(RenderResourceHandle::kIndexLimit + 1),
               HasSubstr("a bindless table of 8388609 slots is larger than handles can index"));
}

}  // namespace
