/*
 * Describes a computer as nested value records and pairs each with a field table that drives the
 * shared JSON codec. A WMI-backed record holds its class name and key list, and its table picks
 * keys from that list by index, so list, members and table have to change together. `MachineInfo`
 * gathers these records, and the codec walks down from it through the nested tables. Reading
 * either builds a whole record or returns a `ReadError` with a position. Nothing here keeps state
 * between calls.
 */
#pragma once
// The computer a run was made on as the firmware and management interface
// report it: operating system, motherboard, BIOS, processors, memory modules
// and disks. Each member record is named after the WMI class it is filled
// from, and its JSON keys are that class's property names, so one key list
// serves the query and the record. Unlike the other run records, an absent
// optional member is left out of the JSON rather than written as null.
// Serial numbers and identifiers are kept exactly as reported. Plain values.

#include <orsane_highscore_api/record_json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_highscore_api {

// Win32_PhysicalMemory codes, held as their number only: the form factor takes
// 0..24, the memory type 0..22 and 24..26 (23 is not a member).
enum class FormFactor : std::uint16_t {};
// Having no enumerators, the type can hold every u16 value, so the compiler catches no bad code;
// membership rests on `is_memory_type`.
enum class MemoryType : std::uint16_t {};
// Takes the raw number so that a code can be tested before it is cast: 24 is a member, 25 is not.
bool is_form_factor(std::uint16_t code);
// The set has a gap, so a plain upper bound is not enough: 22 and 24 are members, 23 and 27 are
// not.
bool is_memory_type(std::uint16_t code);

struct OperatingSystem {
  static constexpr std::string_view kWmiClass = "Win32_OperatingSystem";
  // Positions matter: `RecordTraits<OperatingSystem>` refers to these keys by index, so a key
  // inserted in the middle shifts the pairing of those after it.
  static constexpr std::array<std::string_view, 5> kKeys = {"Caption", "BuildNumber", "Version",
                                                            "TotalVirtualMemorySize", "Debug"};
  std::string caption;
  std::string build_number;
  std::string version;
  // The u32 codec refuses numbers above 4294967295, which in KiB is just under 4 TiB; 16 GiB is
  // held as 16777216.
  std::uint32_t total_virtual_memory_size = 0;  // KiB
  bool debug = false;

  std::string to_json() const;
  static std::expected<OperatingSystem, record_json::ReadError> from_json(std::string_view text);
  friend bool operator==(const OperatingSystem&, const OperatingSystem&) = default;
};

// The optional members keep "not reported" apart from an empty string: the first drops the key,
// the second writes "". `version` and `serial_number` are required, so a missing key or a null
// fails the read.
struct Motherboard {
  static constexpr std::string_view kWmiClass = "Win32_BaseBoard";
  // "Serialnumber" differs in case from the disk's "SerialNumber"; WMI ignores case, JSON does not.
  static constexpr std::array<std::string_view, 7> kKeys = {"Product", "PartNumber",   "Manufacturer", "Model",
                                                            "Version", "Serialnumber", "SlotLayout"};
  std::optional<std::string> product;
  std::optional<std::string> part_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::string version;
  std::string serial_number;
  std::optional<std::string> slot_layout;

  std::string to_json() const;
  static std::expected<Motherboard, record_json::ReadError> from_json(std::string_view text);
  friend bool operator==(const Motherboard&, const Motherboard&) = default;
};

struct Bios {
  static constexpr std::string_view kWmiClass = "Win32_Bios";
  static constexpr std::array<std::string_view, 2> kKeys = {"Manufacturer", "Version"};
  std::string manufacturer;
  std::string version;

  std::string to_json() const;
  static std::expected<Bios, record_json::ReadError> from_json(std::string_view text);
  friend bool operator==(const Bios&, const Bios&) = default;
};

struct Cpu {
  static constexpr std::string_view kWmiClass = "Win32_Processor";
  static constexpr std::array<std::string_view, 10> kKeys = {"Caption",
                                                             "Name",
                                                             "CurrentClockSpeed",
                                                             "L2CacheSize",
                                                             "L3CacheSize",
                                                             "NumberOfCores",
                                                             "NumberOfLogicalProcessors",
                                                             "ProcessorId",
                                                             "VirtualizationFirmwareEnabled",
                                                             "SocketDesignation"};
  std::string caption;
  std::string name;
  std::uint32_t current_clock_speed = 0;  // MHz
  std::uint32_t l2_cache_size = 0;        // KiB
  std::uint32_t l3_cache_size = 0;        // KiB
  std::uint32_t number_of_cores = 0;
  std::uint32_t number_of_logical_processors = 0;
  std::string processor_id;
  bool virtualization_firmware_enabled = false;
  std::string socket_designation;

  std::string to_json() const;
  static std::expected<Cpu, record_json::ReadError> from_json(std::string_view text);
  friend bool operator==(const Cpu&, const Cpu&) = default;
};

struct Memory {
  static constexpr std::string_view kWmiClass = "Win32_PhysicalMemory";
  // JSON keys are matched byte for byte, so unusual spellings such as "Banklabel" are part of the
  // format. A document with "BankLabel" would have that member skipped as unknown and then fail
  // with "missing field `Banklabel`".
  static constexpr std::array<std::string_view, 14> kKeys = {
      "Name",       "Model",    "PartNumber",           "Description",       "Manufacturer",
      "Banklabel",  "Capacity", "ConfiguredClockspeed", "ConfiguredVoltage", "DeviceLocator",
      "MaxVoltage", "Tag",      "FormFactor",           "MemoryType"};
  std::optional<std::string> name;
  std::optional<std::string> model;
  std::optional<std::string> part_number;
  std::optional<std::string> description;
  std::optional<std::string> manufacturer;
  std::string bank_label;
  // Needs 64 bits because modules of 4 GiB and up exceed a u32; 8 GiB is 8589934592.
  std::uint64_t capacity = 0;                // bytes
  std::uint32_t configured_clock_speed = 0;  // MHz
  std::uint32_t configured_voltage = 0;      // mV
  std::string device_locator;
  std::uint32_t max_voltage = 0;  // mV
  std::string tag;
  // Empty braces give code 0, which belongs to the set, as it does for `memory_type`.
  FormFactor form_factor{};
  MemoryType memory_type{};

  std::string to_json() const;
  static std::expected<Memory, record_json::ReadError> from_json(std::string_view text);
  friend bool operator==(const Memory&, const Memory&) = default;
};

// No member is optional, so an unknown value has to be an empty string; leaving its key out makes
// the object unreadable.
struct Disk {
  static constexpr std::string_view kWmiClass = "Win32_DiskDrive";
  static constexpr std::array<std::string_view, 5> kKeys = {"Caption", "DeviceId", "FirmwareRevision", "Model",
                                                            "SerialNumber"};
  std::string caption;
  std::string device_id;
  std::string firmware_revision;
  std::string model;
  std::string serial_number;

  std::string to_json() const;
  static std::expected<Disk, record_json::ReadError> from_json(std::string_view text);
  friend bool operator==(const Disk&, const Disk&) = default;
};

struct MachineInfo {
  OperatingSystem operating_system;
  Motherboard motherboard;
  Bios bios;
  // A list without entries is written as []. On reading, the key must still be there: a missing
  // list is an error, not an empty one.
  std::vector<Cpu> cpus;
  std::vector<Memory> memory;
  std::vector<Disk> disks;

  std::string to_json() const;
  static std::expected<MachineInfo, record_json::ReadError> from_json(std::string_view text);
  // Lists compare element by element in order, so the same modules listed in another order make
  // two records unequal.
  friend bool operator==(const MachineInfo&, const MachineInfo&) = default;
};

// Descriptions for the record codec. The keys are the ones listed in `kKeys`.
namespace record_json {

// Read as a u16, then checked against the code's set; written as the number.
template <>
struct Codec<FormFactor> {
  // The cast is needed because a scoped enumeration does not convert to a number by itself. No
  // membership check happens here, so the code must already be a valid one.
  static void write(Writer& writer, FormFactor code) { writer.unsigned_integer(static_cast<std::uint16_t>(code)); }
  static FormFactor read(Reader& reader);
};
// Needed because the type has no `EnumTraits` table and so does not match the codec for named
// enumerations.
template <>
struct Codec<MemoryType> {
  static void write(Writer& writer, MemoryType code) { writer.unsigned_integer(static_cast<std::uint16_t>(code)); }
  static MemoryType read(Reader& reader);
};

template <>
struct RecordTraits<OperatingSystem> {
  using T = OperatingSystem;
  static constexpr std::string_view name = "OperatingSystem";
  // The order here is both the order of keys when writing and the order of elements in the array
  // form.
  static constexpr auto fields = std::make_tuple(
      field(T::kKeys[0], &T::caption), field(T::kKeys[1], &T::build_number), field(T::kKeys[2], &T::version),
      field(T::kKeys[3], &T::total_virtual_memory_size), field(T::kKeys[4], &T::debug));
};

template <>
struct RecordTraits<Motherboard> {
  using T = Motherboard;
  static constexpr std::string_view name = "Motherboard";
  // `omit_if_absent` affects writing only. An object may lack these keys, but the array form must
  // still hold all seven elements, with null for an absent one; six elements fail with "invalid
  // length 6, expected struct Motherboard with 7 elements".
  static constexpr auto fields = std::make_tuple(
      field(T::kKeys[0], &T::product).omit_if_absent(), field(T::kKeys[1], &T::part_number).omit_if_absent(),
      field(T::kKeys[2], &T::manufacturer).omit_if_absent(), field(T::kKeys[3], &T::model).omit_if_absent(),
      field(T::kKeys[4], &T::version), field(T::kKeys[5], &T::serial_number),
      field(T::kKeys[6], &T::slot_layout).omit_if_absent());
};

template <>
struct RecordTraits<Bios> {
  using T = Bios;
  static constexpr std::string_view name = "Bios";
  static constexpr auto fields = std::make_tuple(field(T::kKeys[0], &T::manufacturer), field(T::kKeys[1], &T::version));
};

template <>
struct RecordTraits<Cpu> {
  using T = Cpu;
  static constexpr std::string_view name = "Cpu";
  // Several neighbouring members are u32, so a swapped index still compiles and silently exchanges
  // values, for example the L2 and L3 sizes.
  static constexpr auto fields = std::make_tuple(
      field(T::kKeys[0], &T::caption), field(T::kKeys[1], &T::name), field(T::kKeys[2], &T::current_clock_speed),
      field(T::kKeys[3], &T::l2_cache_size), field(T::kKeys[4], &T::l3_cache_size),
      field(T::kKeys[5], &T::number_of_cores), field(T::kKeys[6], &T::number_of_logical_processors),
      field(T::kKeys[7], &T::processor_id), field(T::kKeys[8], &T::virtualization_firmware_enabled),
      field(T::kKeys[9], &T::socket_designation));
};

template <>
struct RecordTraits<Memory> {
  using T = Memory;
  static constexpr std::string_view name = "Memory";
  // The last two members go through the code codecs above, so an unlisted number fails the whole
  // record.
  static constexpr auto fields = std::make_tuple(
      field(T::kKeys[0], &T::name).omit_if_absent(), field(T::kKeys[1], &T::model).omit_if_absent(),
      field(T::kKeys[2], &T::part_number).omit_if_absent(), field(T::kKeys[3], &T::description).omit_if_absent(),
      field(T::kKeys[4], &T::manufacturer).omit_if_absent(), field(T::kKeys[5], &T::bank_label),
      field(T::kKeys[6], &T::capacity), field(T::kKeys[7], &T::configured_clock_speed),
      field(T::kKeys[8], &T::configured_voltage), field(T::kKeys[9], &T::device_locator),
      field(T::kKeys[10], &T::max_voltage), field(T::kKeys[11], &T::tag), field(T::kKeys[12], &T::form_factor),
      field(T::kKeys[13], &T::memory_type));
};

template <>
struct RecordTraits<Disk> {
  using T = Disk;
  static constexpr std::string_view name = "Disk";
  static constexpr auto fields = std::make_tuple(field(T::kKeys[0], &T::caption), field(T::kKeys[1], &T::device_id),
                                                 field(T::kKeys[2], &T::firmware_revision),
                                                 field(T::kKeys[3], &T::model), field(T::kKeys[4], &T::serial_number));
};

template <>
struct RecordTraits<MachineInfo> {
  using T = MachineInfo;
  // Appears in error messages, as in "expected struct MachineInfo" when the text holds a number
  // instead of an object or array.
  static constexpr std::string_view name = "MachineInfo";
  // Keys are spelled out here because this record gathers several WMI classes and has no `kKeys`
  // of its own. Each member is read by its own codec, so a failure in one disk fails the whole
  // document.
  static constexpr auto fields = std::make_tuple(
      field("operating_system", &T::operating_system), field("motherboard", &T::motherboard), field("bios", &T::bios),
      field("cpus", &T::cpus), field("memory", &T::memory), field("disks", &T::disks));
};

}  // namespace record_json
}  // namespace orsane_highscore_api
