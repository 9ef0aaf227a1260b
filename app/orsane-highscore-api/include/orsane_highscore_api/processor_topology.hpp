#pragma once
// The processor topology of the machine a run was made on, as the cpuinfo
// library reports it: microarchitectures, cores, logical processors and, for
// each of them, the core, cluster, package and caches it sits in. It travels
// inside the system information of every run record. The records are
// immutable once built; shared members are `std::shared_ptr<const T>`, so a
// `CpuInfoData` may be copied cheaply and handed to another thread.

#include <orsane_highscore_api/record_json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_highscore_api {

// The processor vendor of the topology (not the GPU vendor of the driver record).
struct Vendor {
  std::int32_t vendor = 0;  // cpuinfo's vendor code
  std::string name;         // display name; kept as read, never checked against the code
  friend bool operator==(const Vendor&, const Vendor&) = default;
};

struct Uarch {
  std::int32_t uarch = 0;  // cpuinfo's microarchitecture code
  std::string name;
  friend bool operator==(const Uarch&, const Uarch&) = default;
};

// The display names that collection attaches to cpuinfo's codes; "<unknown>"
// for a code outside the tables.
std::string_view vendor_name(std::int32_t code);
std::string_view uarch_name(std::int32_t code);
Vendor vendor_of(std::int32_t code);
Uarch uarch_of(std::int32_t code);

// The text of cpuinfo's fixed-size package name field: up to the first zero
// byte (the whole field when it has none), malformed UTF-8 replaced by U+FFFD
// so the record stays valid JSON text.
inline constexpr std::size_t kPackageNameFieldSize = 48;
std::string package_name_text(std::span<const char, kPackageNameFieldSize> field);

struct Cache {
  std::uint32_t size = 0;  // bytes
  std::uint32_t associativity = 0;
  std::uint32_t sets = 0;
  std::uint32_t partitions = 0;
  std::uint32_t line_size = 0;  // bytes
  std::uint32_t flags = 0;      // cpuinfo's CPUINFO_CACHE_* bits
  std::uint32_t processor_start = 0;
  std::uint32_t processor_count = 0;
  friend bool operator==(const Cache&, const Cache&) = default;
};

// An absent level means the processor has no cache of that level.
struct CacheInfo {
  std::optional<Cache> l1i;
  std::optional<Cache> l1d;
  std::optional<Cache> l2;
  std::optional<Cache> l3;
  std::optional<Cache> l4;
  friend bool operator==(const CacheInfo&, const CacheInfo&) = default;
};

struct Package {
  std::string name;
  std::uint32_t processor_start = 0;
  std::uint32_t processor_count = 0;
  std::uint32_t core_start = 0;
  std::uint32_t core_count = 0;
  std::uint32_t cluster_start = 0;
  std::uint32_t cluster_count = 0;
  friend bool operator==(const Package&, const Package&) = default;
};

struct Cluster {
  std::uint32_t processor_start = 0;
  std::uint32_t processor_count = 0;
  std::uint32_t core_start = 0;
  std::uint32_t core_count = 0;
  std::uint32_t cluster_id = 0;
  std::shared_ptr<const Package> package;  // never null
  Vendor vendor;
  Uarch uarch;
  std::optional<std::uint32_t> cpuid;  // x86 CPUID leaf 1 EAX
  std::optional<std::uint32_t> midr;   // Arm Main ID Register
  std::uint64_t frequency = 0;         // Hz, without turbo
};

struct Core {
  std::uint32_t processor_start = 0;
  std::uint32_t processor_count = 0;
  std::uint32_t core_id = 0;
  std::shared_ptr<const Cluster> cluster;  // never null
  std::shared_ptr<const Package> package;  // never null
  Vendor vendor;
  Uarch uarch;
  std::optional<std::uint32_t> cpuid;
  std::optional<std::uint32_t> midr;
  std::uint64_t frequency = 0;
};

struct Processor {
  std::uint32_t smt_id = 0;
  std::shared_ptr<const Core> core;        // never null
  std::shared_ptr<const Cluster> cluster;  // never null
  std::shared_ptr<const Package> package;  // never null
  std::optional<std::int32_t> linux_id;
  std::optional<std::uint16_t> windows_group_id;
  std::optional<std::uint16_t> windows_processor_id;
  std::optional<std::uint32_t> apic_id;
  CacheInfo cache;
};

struct UarchInfo {
  Uarch uarch;
  std::optional<std::uint32_t> cpuid;
  std::optional<std::uint32_t> midr;
  std::uint32_t processor_count = 0;
  std::uint32_t core_count = 0;
  friend bool operator==(const UarchInfo&, const UarchInfo&) = default;
};

// Equality compares shared members by value, so a record read back from JSON
// (where every reference is a copy of its own) equals the one that was written.
bool operator==(const Cluster& a, const Cluster& b);
bool operator==(const Core& a, const Core& b);
bool operator==(const Processor& a, const Processor& b);

struct CpuInfoData {
  std::vector<UarchInfo> uarchs;
  std::vector<std::shared_ptr<const Core>> cores;  // never null
  std::vector<Processor> processors;

  // The running machine's topology. cpuinfo is initialised once per process;
  // when it cannot initialise, the result has three empty lists.
  static CpuInfoData collect();

  // Compact JSON; every reference is written as a full nested copy.
  std::string to_json() const;
  static std::expected<CpuInfoData, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const CpuInfoData& a, const CpuInfoData& b);
};

// Descriptions for the record codec.
namespace record_json {

// A shared member is written as a full copy of the record at every place it is
// referred to; each copy read becomes a record of its own.
template <class T>
struct Codec<std::shared_ptr<const T>> {
  static void write(Writer& writer, const std::shared_ptr<const T>& value) { write_value(writer, *value); }
  static std::shared_ptr<const T> read(Reader& reader) { return std::make_shared<const T>(read_value<T>(reader)); }
};

template <>
struct RecordTraits<Vendor> {
  static constexpr std::string_view name = "Vendor";
  static constexpr auto fields = std::make_tuple(field("vendor", &Vendor::vendor), field("name", &Vendor::name));
};

template <>
struct RecordTraits<Uarch> {
  static constexpr std::string_view name = "Uarch";
  static constexpr auto fields = std::make_tuple(field("uarch", &Uarch::uarch), field("name", &Uarch::name));
};

template <>
struct RecordTraits<Cache> {
  using T = Cache;
  static constexpr std::string_view name = "Cache";
  static constexpr auto fields =
      std::make_tuple(field("size", &T::size), field("associativity", &T::associativity), field("sets", &T::sets),
                      field("partitions", &T::partitions), field("line_size", &T::line_size), field("flags", &T::flags),
                      field("processor_start", &T::processor_start), field("processor_count", &T::processor_count));
};

template <>
struct RecordTraits<CacheInfo> {
  using T = CacheInfo;
  static constexpr std::string_view name = "CacheInfo";
  static constexpr auto fields = std::make_tuple(field("l1i", &T::l1i), field("l1d", &T::l1d), field("l2", &T::l2),
                                                 field("l3", &T::l3), field("l4", &T::l4));
};

template <>
struct RecordTraits<Package> {
  using T = Package;
  static constexpr std::string_view name = "Package";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("processor_start", &T::processor_start),
                      field("processor_count", &T::processor_count), field("core_start", &T::core_start),
                      field("core_count", &T::core_count), field("cluster_start", &T::cluster_start),
                      field("cluster_count", &T::cluster_count));
};

template <>
struct RecordTraits<Cluster> {
  using T = Cluster;
  static constexpr std::string_view name = "Cluster";
  static constexpr auto fields = std::make_tuple(
      field("processor_start", &T::processor_start), field("processor_count", &T::processor_count),
      field("core_start", &T::core_start), field("core_count", &T::core_count), field("cluster_id", &T::cluster_id),
      field("package", &T::package), field("vendor", &T::vendor), field("uarch", &T::uarch), field("cpuid", &T::cpuid),
      field("midr", &T::midr), field("frequency", &T::frequency));
};

template <>
struct RecordTraits<Core> {
  using T = Core;
  static constexpr std::string_view name = "Core";
  static constexpr auto fields =
      std::make_tuple(field("processor_start", &T::processor_start), field("processor_count", &T::processor_count),
                      field("core_id", &T::core_id), field("cluster", &T::cluster), field("package", &T::package),
                      field("vendor", &T::vendor), field("uarch", &T::uarch), field("cpuid", &T::cpuid),
                      field("midr", &T::midr), field("frequency", &T::frequency));
};

template <>
struct RecordTraits<Processor> {
  using T = Processor;
  static constexpr std::string_view name = "Processor";
  static constexpr auto fields = std::make_tuple(
      field("smt_id", &T::smt_id), field("core", &T::core), field("cluster", &T::cluster),
      field("package", &T::package), field("linux_id", &T::linux_id), field("windows_group_id", &T::windows_group_id),
      field("windows_processor_id", &T::windows_processor_id), field("apic_id", &T::apic_id),
      field("cache", &T::cache));
};

template <>
struct RecordTraits<UarchInfo> {
  using T = UarchInfo;
  static constexpr std::string_view name = "UarchInfo";
  static constexpr auto fields =
      std::make_tuple(field("uarch", &T::uarch), field("cpuid", &T::cpuid), field("midr", &T::midr),
                      field("processor_count", &T::processor_count), field("core_count", &T::core_count));
};

template <>
struct RecordTraits<CpuInfoData> {
  using T = CpuInfoData;
  static constexpr std::string_view name = "CpuInfoData";
  static constexpr auto fields =
      std::make_tuple(field("uarchs", &T::uarchs), field("cores", &T::cores), field("processors", &T::processors));
};

}  // namespace record_json
}  // namespace orsane_highscore_api
