#pragma once
// Who made the GPU, which GPU it is, where it sits on the bus and which driver
// runs it. The back end fills `DriverInfo` once at device creation (the
// driver-version decoding rules of both graphics APIs live here, one table per
// API); the device hands out copies. Plain values; the JSON form keeps the
// field order below.

#include <tavik_build_info/build_info.hpp>
#include <tavik_render_backend_api_types/vendor.hpp>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavik_render_backend_api {

using tavik_render_backend_api_types::Vendor;
using tavik_render_backend_api_types::VendorIdSource;

using tavik_build_info::Version;

// The adapter's 64-bit locally unique identifier as its eight bytes in memory order.
struct Luid {
  std::array<std::uint8_t, 8> luid{};
  friend constexpr bool operator==(const Luid&, const Luid&) = default;
};

struct PciAddress {
  std::uint32_t domain = 0;
  std::uint32_t bus = 0;
  std::uint32_t device = 0;
  std::uint32_t function = 0;
  friend constexpr bool operator==(const PciAddress&, const PciAddress&) = default;
};
// "PCI address 0000:01:00.0".
std::string display_text(const PciAddress& address);

struct DriverInfo {
  std::optional<Version> version;
  Vendor vendor;
  std::string device_name;
  std::uint32_t device_id = 0;
  std::string driver_id;  // the graphics API's driver identification; empty when none
  std::string driver_name;
  std::string driver_extra_info;
  std::optional<Version> shader_compiler_version;
  std::optional<Luid> luid;
  std::optional<PciAddress> pci_address;

  friend bool operator==(const DriverInfo&, const DriverInfo&) = default;
};

void to_json(nlohmann::ordered_json& json, const Luid& luid);
void to_json(nlohmann::ordered_json& json, const PciAddress& address);
// Named makers as their name ("LlvmPipe" for the software rasterizer), others as {"Unknown": id}.
nlohmann::ordered_json vendor_json(const Vendor& vendor);
void to_json(nlohmann::ordered_json& json, const DriverInfo& info);

// Direct3D 12: the registry's 64-bit "DriverVersion" (words a.b.c.d from the
// most significant). NVIDIA keeps the last five digits of the driver number;
// every other vendor gives a.c.d and logs a non-zero b.
Version decode_dx12_driver_version(const Vendor& vendor, std::uint64_t driver_version);

// The Vulkan drivers whose version word is not in the standard encoding.
enum class VulkanDriverKind : std::uint8_t { Other, IntelProprietaryWindows, BrenholdProprietary };

// Vulkan: the 32-bit driver version word, decoded by the first matching rule:
// NVIDIA adapters, the Intel Windows driver, the Brenhold proprietary driver
// (whose top three bits must be 4), then the standard encoding.
Version decode_vulkan_driver_version(const Vendor& vendor, VulkanDriverKind driver, std::uint32_t word);

// Why a version text could not be read: no second separator, or the first
// of the three numbers that is not a decimal 32-bit unsigned value.
enum class VersionParseError : std::uint8_t { MissingSeparator, EmptyNumber, InvalidDigit, NumberTooLarge };
// "Missing `.` separator in version", "cannot parse integer from empty string", ...
std::string_view version_parse_error_text(VersionParseError error);

// "major.minor.patch": both separators are found first, then the text before,
// between and after them is read as a number (the patch text runs to the end,
// dots included); each number may have one leading "+".
std::expected<Version, VersionParseError> version_from_str(std::string_view text);

// The Brenhold driver's shader compiler version from its driver info text: the
// first line "Compiler Version: <E-prefix>.<major>.<minor>.<patch>". Empty (after
// a warning) when the line is missing or unreadable.
std::optional<Version> parse_brenhold_shader_compiler_version(std::string_view driver_info);

}  // namespace tavik_render_backend_api
