#pragma once
// The computer a run was made on as the program itself sees it: host name,
// processor name and topology, memory size, operating system, the modules
// loaded into the process and the Wine version. The system-information
// collector fills one `SystemInfo` per process and each run record carries a
// copy under "system_info". Plain values.

#include <orsane_highscore_api/processor_topology.hpp>
#include <orsane_highscore_api/record_json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orsane_highscore_api {

// Operating-system families in their record order: alphabetical ignoring case,
// except that `Unknown` stands between `Void` and `Windows`.
enum class OsType : std::uint8_t {
  AIX,
  AlmaLinux,
  Alpaquita,
  Alpine,
  Amazon,
  Android,
  Arch,
  Artix,
  CentOS,
  Debian,
  DragonFly,
  Emscripten,
  EndeavourOS,
  Fedora,
  FreeBSD,
  Garuda,
  Gentoo,
  HardenedBSD,
  Illumos,
  Kali,
  Linux,
  Mabox,
  Macos,
  Manjaro,
  Mariner,
  MidnightBSD,
  Mint,
  NetBSD,
  NixOS,
  OpenBSD,
  OpenCloudOS,
  openEuler,
  openSUSE,
  OracleLinux,
  Pop,
  Raspbian,
  Redhat,
  RedHatEnterprise,
  Redox,
  RockyLinux,
  Solus,
  SUSE,
  Ubuntu,
  Ultramarine,
  Void,
  Unknown,
  Windows,
};
inline constexpr std::size_t kOsTypeCount = 47;
std::string_view os_type_name(OsType type);

enum class Bitness : std::uint8_t { Unknown, X32, X64 };
std::string_view bitness_name(Bitness bitness);

struct OsVersion {
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct Semantic {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    friend bool operator==(const Semantic&, const Semantic&) = default;
  };
  struct Rolling {
    std::optional<std::string> label;
    friend bool operator==(const Rolling&, const Rolling&) = default;
  };
  struct Custom {
    std::string text;
    friend bool operator==(const Custom&, const Custom&) = default;
  };
  std::variant<Unknown, Semantic, Rolling, Custom> value;
  friend bool operator==(const OsVersion&, const OsVersion&) = default;
};

struct OsInfo {
  OsType os_type = OsType::Unknown;
  OsVersion version;
  std::optional<std::string> edition;
  std::optional<std::string> codename;
  Bitness bitness = Bitness::Unknown;
  std::optional<std::string> architecture;

  std::string to_json() const;
  static std::expected<OsInfo, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const OsInfo&, const OsInfo&) = default;
};

struct LoadedModule {
  std::string name;  // file name
  std::string path;  // full path
  friend bool operator==(const LoadedModule&, const LoadedModule&) = default;
};

struct SystemInfo {
  std::string host_name;  // "" when it cannot be read
  std::optional<std::string> model_name;
  std::optional<std::string> cpu_name;
  std::string total_memory;  // `memory_size_text`; stored as read, never parsed
  CpuInfoData cpu_info;
  OsInfo os_info;
  std::vector<LoadedModule> loaded_modules;  // in the order the system lists them
  std::optional<std::string> wine_version;

  std::string to_json() const;
  static std::expected<SystemInfo, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

// A byte count in binary units as the record shows it: "512 bytes", "1 byte",
// "1.50 KiB", "32.0 GiB", "128 GiB" (two decimals below 10 units, one below
// 100, none above).
std::string memory_size_text(std::uint64_t bytes);

// Descriptions for the record codec.
namespace record_json {

template <>
struct EnumTraits<OsType> {
  using E = OsType;
  static constexpr std::array<EnumName<E>, kOsTypeCount> names{{
      {E::AIX, "AIX"},
      {E::AlmaLinux, "AlmaLinux"},
      {E::Alpaquita, "Alpaquita"},
      {E::Alpine, "Alpine"},
      {E::Amazon, "Amazon"},
      {E::Android, "Android"},
      {E::Arch, "Arch"},
      {E::Artix, "Artix"},
      {E::CentOS, "CentOS"},
      {E::Debian, "Debian"},
      {E::DragonFly, "DragonFly"},
      {E::Emscripten, "Emscripten"},
      {E::EndeavourOS, "EndeavourOS"},
      {E::Fedora, "Fedora"},
      {E::FreeBSD, "FreeBSD"},
      {E::Garuda, "Garuda"},
      {E::Gentoo, "Gentoo"},
      {E::HardenedBSD, "HardenedBSD"},
      {E::Illumos, "Illumos"},
      {E::Kali, "Kali"},
      {E::Linux, "Linux"},
      {E::Mabox, "Mabox"},
      {E::Macos, "Macos"},
      {E::Manjaro, "Manjaro"},
      {E::Mariner, "Mariner"},
      {E::MidnightBSD, "MidnightBSD"},
      {E::Mint, "Mint"},
      {E::NetBSD, "NetBSD"},
      {E::NixOS, "NixOS"},
      {E::OpenBSD, "OpenBSD"},
      {E::OpenCloudOS, "OpenCloudOS"},
      {E::openEuler, "openEuler"},
      {E::openSUSE, "openSUSE"},
      {E::OracleLinux, "OracleLinux"},
      {E::Pop, "Pop"},
      {E::Raspbian, "Raspbian"},
      {E::Redhat, "Redhat"},
      {E::RedHatEnterprise, "RedHatEnterprise"},
      {E::Redox, "Redox"},
      {E::RockyLinux, "RockyLinux"},
      {E::Solus, "Solus"},
      {E::SUSE, "SUSE"},
      {E::Ubuntu, "Ubuntu"},
      {E::Ultramarine, "Ultramarine"},
      {E::Void, "Void"},
      {E::Unknown, "Unknown"},
      {E::Windows, "Windows"},
  }};
};

template <>
struct EnumTraits<Bitness> {
  static constexpr std::array<EnumName<Bitness>, 3> names{
      {{Bitness::Unknown, "Unknown"}, {Bitness::X32, "X32"}, {Bitness::X64, "X64"}}};
};

// "Unknown", {"Semantic":[major,minor,patch]}, {"Rolling":null|"label"}, {"Custom":"text"}.
template <>
struct Codec<OsVersion> {
  static void write(Writer& writer, const OsVersion& version);
  static OsVersion read(Reader& reader);
};

// [name, path]
template <>
struct Codec<LoadedModule> {
  static void write(Writer& writer, const LoadedModule& module);
  static LoadedModule read(Reader& reader);
};

template <>
struct RecordTraits<OsInfo> {
  using T = OsInfo;
  static constexpr std::string_view name = "OsInfo";
  static constexpr auto fields = std::make_tuple(
      field("os_type", &T::os_type), field("version", &T::version), field("edition", &T::edition),
      field("codename", &T::codename), field("bitness", &T::bitness), field("architecture", &T::architecture));
};

template <>
struct RecordTraits<SystemInfo> {
  using T = SystemInfo;
  static constexpr std::string_view name = "SystemInfo";
  // Only "wine_version" may be cut off the end of the positional form.
  static constexpr auto fields = std::make_tuple(
      field("host_name", &T::host_name), field("model_name", &T::model_name), field("cpu_name", &T::cpu_name),
      field("total_memory", &T::total_memory), field("cpu_info", &T::cpu_info), field("os_info", &T::os_info),
      field("loaded_modules", &T::loaded_modules), field("wine_version", &T::wine_version).or_default());
};

}  // namespace record_json
}  // namespace orsane_highscore_api
