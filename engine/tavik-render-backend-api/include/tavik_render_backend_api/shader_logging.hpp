#pragma once
// GPU shader logging: the settings record `GpuLogInfo` (which kinds of
// messages shaders may write to a command buffer's log buffer), held by the
// toggle `kShaderLogging` (84de22404eeedd51) that both back ends read when they
// create a device; the log buffer's format; and `process_gpu_log`, which the
// back ends call when a finished command buffer is released. The shader side
// is shaders/shader_logging.glsl.
//
// Decoding takes no lock and may end the program (failed assertions,
// out-of-bounds accesses and failed handle validations are fatal).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "tavik_render_backend_api/forward.hpp"

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/record_form.hpp"

namespace tavik_render_backend_api::shader_logging {

struct GpuLogInfo {
  bool enable_timestamps = true;
  bool shader_warnings = false;
  bool shader_asserts = false;
  bool shader_prints = false;
  bool bounds_checks = false;
  bool gpu_resource_validation = false;

  bool operator==(const GpuLogInfo&) const = default;

  // A command buffer gets a log buffer when any shader message kind is on.
  bool needs_log_buffer() const {
    return shader_warnings || shader_asserts || shader_prints || bounds_checks || gpu_resource_validation;
  }
};

}  // namespace tavik_render_backend_api::shader_logging

// A mapping of the six kebab-case members. When read, a missing member takes
// its default (not its previous value), unknown members are skipped, and a
// repeated member or a non-boolean value refuses the whole value.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_backend_api::shader_logging::GpuLogInfo>
    : tavik_feature_toggles::RecordForm<tavik_render_backend_api::shader_logging::GpuLogInfo> {
  using GpuLogInfo = tavik_render_backend_api::shader_logging::GpuLogInfo;
  static constexpr std::string_view kTypeName = "tavik_render_backend_api::shader_logging::GpuLogInfo";
  static constexpr auto kFields = std::make_tuple(
      field("enable-timestamps", &GpuLogInfo::enable_timestamps),
      field("shader-warnings", &GpuLogInfo::shader_warnings), field("shader-asserts", &GpuLogInfo::shader_asserts),
      field("shader-prints", &GpuLogInfo::shader_prints), field("bounds-checks", &GpuLogInfo::bounds_checks),
      field("gpu-resource-validation", &GpuLogInfo::gpu_resource_validation));
};

namespace tavik_render_backend_api::shader_logging {

extern constinit const tavik_feature_toggles::FeatureToggle<GpuLogInfo> kShaderLogging;

// The log buffer: slot 0 holds the message counter (bytes 0-7, read as one
// little-endian 64-bit count; shaders increment it once per message they try
// to write, so it may exceed the capacity), slots 1 ... 8192 hold packets.
inline constexpr std::uint32_t kMaxShaderMessages = 8 * 1024;
inline constexpr std::size_t kShaderLogPacketSize = 24;
inline constexpr std::size_t kShaderLogBufferSize = (kMaxShaderMessages + 1) * kShaderLogPacketSize;
inline constexpr std::string_view kDx12ShaderLogBufferName = "Dx12 Shader debug buffer";
inline constexpr std::string_view kVkShaderLogBufferName = "Vk Shader debug buffer";

// One packet. Header x: bits 0-3 shader stage, 4-6 message type, 7-30 line.
// Header y: bits 0-23 command index, 24-27 print type.
struct ShaderLogPacket {
  std::uint32_t header_x = 0;
  std::uint32_t header_y = 0;
  std::uint32_t data[4] = {};
};

enum class ShaderTypeIdentifier : std::uint8_t {
  Vertex = 0,
  Pixel = 1,
  Geometry = 2,
  Hull = 3,
  Domain = 4,
  Compute = 5,
  Amplification = 6,
  Mesh = 7,
  Library = 8,
  Invalid = 9,  // any other stage
};

inline constexpr std::uint32_t kShaderLogWarningId = 0;
inline constexpr std::uint32_t kShaderLogAssertId = 1;
inline constexpr std::uint32_t kShaderLogValidationId = 2;
inline constexpr std::uint32_t kShaderLogPrintId = 3;
inline constexpr std::uint32_t kShaderLogOutOfBoundsAccessId = 4;

inline constexpr std::uint32_t kShaderPrintTypeFloat = 0;
inline constexpr std::uint32_t kShaderPrintTypeFloat2 = 1;
inline constexpr std::uint32_t kShaderPrintTypeFloat3 = 2;
inline constexpr std::uint32_t kShaderPrintTypeFloat4 = 3;
inline constexpr std::uint32_t kShaderPrintTypeUint = 4;
inline constexpr std::uint32_t kShaderPrintTypeUint2 = 5;
inline constexpr std::uint32_t kShaderPrintTypeUint3 = 6;
inline constexpr std::uint32_t kShaderPrintTypeUint4 = 7;
inline constexpr std::uint32_t kShaderPrintTypeUnsupported = 8;

// Validation packets: data x bits 0-1 the failed check, 2-3 the expected tag,
// 4-9 the expected version; data y the whole handle word.
inline constexpr std::uint32_t kValidationTypeResourceTag = 0;
inline constexpr std::uint32_t kValidationTypeResourceAccess = 1;
inline constexpr std::uint32_t kValidationTypeVersion = 2;

// "Vertex Shader", ..., "Invalid Shader".
std::string_view shader_type_text(ShaderTypeIdentifier stage);

// The device-wide heap of handle versions that validating shaders compare
// against: one 32-bit version per slot of the bindless table, at index × 4.
// Sized from the table so that every valid handle index lies inside it.
inline constexpr std::string_view kVersionHeapName = "Handle validation heap";
// Ends the program for a table larger than handles can index (2^23 slots).
std::uint64_t version_heap_size_in_bytes(std::uint32_t bindless_table_slots);

// What a command buffer keeps for decoding: its log buffer and the device's
// settings at the time it began.
struct ShaderLogState {
  std::shared_ptr<Buffer> log_buffer;
  GpuLogInfo info;
};

// Decodes the log buffer's mapped contents; see `decode_gpu_log`.
void process_gpu_log(std::span<const std::string> tracked_commands, const ShaderLogState& state);

// Logs every packet the settings ask for under the target
// `tavik_render_backend_api::shader_logging`, in counter order; the command
// index names an entry of `tracked_commands`. Warns when shaders tried to
// write more than 8192 messages. A failed assertion, an out-of-bounds access, a
// failed validation or a malformed packet ends the program after its message,
// whatever the log filter; a buffer too small for the counter or the packets
// it announces ends it too.
void decode_gpu_log(std::span<const std::byte> contents, std::span<const std::string> tracked_commands,
                    const GpuLogInfo& info);

}  // namespace tavik_render_backend_api::shader_logging
