#pragma once
// The GPU and display driver of a run, as the run record carries them under
// "driver_info": driver version, GPU vendor, device name and PCI id, the
// driver's own texts, the adapter's LUID and PCI location. Filled from the
// render back end's driver information when a run ends (without the shader
// compiler version). The metrics sources and the driver-settings interface
// match adapters by `luid` and `pci_address`. Plain values.

#include <orsane_highscore_api/record_json.hpp>
#include <tavik_build_info/build_info.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orsane_highscore_api {

using tavik_build_info::Version;

// The GPU maker. Only `Unknown` carries data: the adapter's PCI vendor id.
struct GpuVendor {
  enum class Kind : std::uint8_t {
    Unknown,
    Arm,
    Amd,
    Imagination,
    Intel,
    Nvidia,
    Brenhold,
    Microsoft,
    Samsung,
    Apple,
    LlvmPipe
  };
  Kind kind = Kind::Unknown;
  std::uint32_t unknown_id = 0;  // meaningful for `Unknown` only

  static constexpr GpuVendor unknown(std::uint32_t id) { return GpuVendor{Kind::Unknown, id}; }
  static constexpr GpuVendor named(Kind kind) { return GpuVendor{kind, 0}; }
  friend bool operator==(const GpuVendor&, const GpuVendor&) = default;
};
// The variant name as written ("LlvmPipe"); "Unknown" for the data-carrying variant.
std::string_view gpu_vendor_name(GpuVendor::Kind kind);

// The adapter's locally unique identifier as its 8 bytes in memory order (low part first).
struct Luid {
  std::array<std::uint8_t, 8> luid{};
  friend bool operator==(const Luid&, const Luid&) = default;
};

struct PciAddress {
  std::uint32_t domain = 0;
  std::uint32_t bus = 0;
  std::uint32_t device = 0;
  std::uint32_t function = 0;
  friend bool operator==(const PciAddress&, const PciAddress&) = default;
};

struct DriverInfo {
  std::optional<Version> version;
  GpuVendor vendor;
  std::string device_name;
  std::uint32_t device_id = 0;  // PCI device id
  std::string driver_id;
  std::string driver_name;
  std::string driver_extra_info;
  std::optional<Luid> luid;
  std::optional<PciAddress> pci_address;

  std::string to_json() const;
  static std::expected<DriverInfo, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const DriverInfo&, const DriverInfo&) = default;
};

// Descriptions for the record codec.
namespace record_json {

// {"major":..,"minor":..,"patch":..}; also the version of the build record.
template <>
struct RecordTraits<Version> {
  static constexpr std::string_view name = "Version";
  static constexpr auto fields = std::make_tuple(field("major", &Version::major), field("minor", &Version::minor),
                                                 field("patch", &Version::patch));
};

// A named vendor as its name ("LlvmPipe"); `Unknown` only as {"Unknown":id}.
template <>
struct Codec<GpuVendor> {
  static void write(Writer& writer, const GpuVendor& vendor);
  static GpuVendor read(Reader& reader);
};

template <>
struct RecordTraits<Luid> {
  static constexpr std::string_view name = "Luid";
  static constexpr auto fields = std::make_tuple(field("luid", &Luid::luid));
};

template <>
struct RecordTraits<PciAddress> {
  using T = PciAddress;
  static constexpr std::string_view name = "PciAddress";
  static constexpr auto fields = std::make_tuple(field("domain", &T::domain), field("bus", &T::bus),
                                                 field("device", &T::device), field("function", &T::function));
};

template <>
struct RecordTraits<DriverInfo> {
  using T = DriverInfo;
  static constexpr std::string_view name = "DriverInfo";
  static constexpr auto fields =
      std::make_tuple(field("version", &T::version), field("vendor", &T::vendor), field("device_name", &T::device_name),
                      field("device_id", &T::device_id), field("driver_id", &T::driver_id),
                      field("driver_name", &T::driver_name), field("driver_extra_info", &T::driver_extra_info),
                      field("luid", &T::luid), field("pci_address", &T::pci_address));
};

}  // namespace record_json
}  // namespace orsane_highscore_api
