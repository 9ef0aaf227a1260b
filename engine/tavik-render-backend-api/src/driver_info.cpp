/*
 * Decodes packed driver version numbers into Version values and writes driver details as JSON.
 * Vulkan words go through an ordered rule table that picks a bit layout from the vendor and driver
 * kind, while the 64-bit DX12 value is split into four 16-bit words. Text takes another path: the
 * Brenhold parser finds its line, strips the leading component and hands the rest to
 * version_from_str, which parses three numbers through one helper. Bad text is reported by return
 * value, whereas a Brenhold Vulkan word with the wrong top bits trips an assertion.
 */
#include "tavik_render_backend_api/driver_info.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <limits>
#include <span>

namespace tavik_render_backend_api {
namespace {

constexpr std::string_view kLogTarget = "tavik_render_backend_api::driver_info";

// An empty optional becomes JSON null rather than a missing key, so readers find the same keys for
// every driver. Both branches name the JSON type because the conditional operator needs a common
// type.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Splits the word as 10, 8, 8 and 6 bits. For 531.79.0 the word is 531 << 22 | 79 << 14. Version
// has room for three parts, so the low six bits are dropped, with a warning when they are not
// zero.
Version nvidia_vulkan(std::uint32_t w) {
  const Version version{w >> 22, (w >> 14) & 0xFF, (w >> 6) & 0xFF};
  if ((w & 0x3F) != 0) {
    TAVIK_WARN(kLogTarget,
               "Ignoring non-zero tertiary field {} in NVIDIA driver version {}, it will compare equal to other {} "
               "drivers",
               w & 0x3F, version, version);
  }
  return version;
}

// Two parts only: the low 14 bits are the minor number and the rest the major. 1656899 is 101 *
// 16384 + 2115, so it decodes to 101.2115.0.
Version intel_windows_vulkan(std::uint32_t w) { return {w >> 14, w & 0x3FFF, 0}; }

// Major, minor and patch take 7, 10 and 12 bits. The top three bits are masked off and do not
// reach the major number.
Version standard_vulkan(std::uint32_t w) { return {(w >> 22) & 0x7F, (w >> 12) & 0x3FF, w & 0xFFF}; }

Version brenhold_vulkan(std::uint32_t w) {
  // With 4 in the top bits, a plain shift by 22 would add 512 to the major number; the 0x7F mask
  // in standard_vulkan removes it.
  TAVIK_ASSERT_EQ(w >> 29, 4u, "Brenhold proprietary driver versions carry 4 in their top three bits");
  return standard_vulkan(w);
}

struct VulkanVersionRule {
  // Sees the vendor as well as the driver kind, because the NVIDIA rule goes by vendor and ignores
  // the kind.
  std::function<bool(const Vendor&, VulkanDriverKind)> applies;
  Version (*decode)(std::uint32_t);
};

// Tried in order; the last rule matches every driver.
const std::array<VulkanVersionRule, 4>& vulkan_version_rules() {
  static const std::array<VulkanVersionRule, 4> rules = {{
      {[](const Vendor& v, VulkanDriverKind) { return v.kind() == Vendor::Kind::Nvidia; }, nvidia_vulkan},
      {[](const Vendor&, VulkanDriverKind d) { return d == VulkanDriverKind::IntelProprietaryWindows; },
       intel_windows_vulkan},
      {[](const Vendor&, VulkanDriverKind d) { return d == VulkanDriverKind::BrenholdProprietary; }, brenhold_vulkan},
      {[](const Vendor&, VulkanDriverKind) { return true; }, standard_vulkan},
  }};
  return rules;
}

// Decimal digits after at most one "+"; the first fault in reading order wins.
std::expected<std::uint32_t, VersionParseError> parse_version_number(std::string_view text) {
  if (text.empty()) return std::unexpected(VersionParseError::EmptyNumber);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(VersionParseError::InvalidDigit);
  }
  // 64 bits wide so the limit test sees the true value: value is at most 2^32 - 1 before each
  // step, and ten times that plus nine still fits. 4294967295 passes and 4294967296 is too large.
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(VersionParseError::InvalidDigit);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(VersionParseError::NumberTooLarge);
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string display_text(const PciAddress& a) {
  return fmt::format("PCI address {:04x}:{:02x}:{:02x}.{:x}", a.domain, a.bus, a.device, a.function);
}

void to_json(nlohmann::ordered_json& json, const Luid& luid) {
  json = nlohmann::ordered_json::object();
  json["luid"] = luid.luid;
}

// The fields stay plain numbers here; the padded hexadecimal form, such as 0000:01:00.0, comes
// from display_text.
void to_json(nlohmann::ordered_json& json, const PciAddress& address) {
  json = nlohmann::ordered_json::object();
  json["domain"] = address.domain;
  json["bus"] = address.bus;
  json["device"] = address.device;
  json["function"] = address.function;
}

// A known vendor is written as a bare string, an unknown one as an object with the single key
// "Unknown" holding its id, so readers must accept both shapes.
nlohmann::ordered_json vendor_json(const Vendor& vendor) {
  if (vendor.kind() == Vendor::Kind::Unknown) return nlohmann::ordered_json{{"Unknown", vendor.unknown_id()}};
  return vendor.serialised_name();
}

void to_json(nlohmann::ordered_json& json, const DriverInfo& info) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  json = nlohmann::ordered_json::object();
  json["version"] = optional_json(info.version);
  json["vendor"] = vendor_json(info.vendor);
  json["device_name"] = info.device_name;
  json["device_id"] = info.device_id;
  json["driver_id"] = info.driver_id;
  json["driver_name"] = info.driver_name;
  json["driver_extra_info"] = info.driver_extra_info;
  json["shader_compiler_version"] = optional_json(info.shader_compiler_version);
  json["luid"] = optional_json(info.luid);
  json["pci_address"] = optional_json(info.pci_address);
}

Version decode_dx12_driver_version(const Vendor& vendor, std::uint64_t driver_version) {
  // Index 0 is the most significant word: the shift is 48 for index 0 and 0 for index 3.
  const auto word = [driver_version](int index) {
    return static_cast<std::uint32_t>((driver_version >> (48 - 16 * index)) & 0xFFFF);
  };
  const std::uint32_t a = word(0), b = word(1), c = word(2), d = word(3);
  if (vendor.kind() == Vendor::Kind::Nvidia) {
    // The NVIDIA number is the last digit of c followed by the four digits of d. 31.0.15.3179
    // gives 5 * 10000 + 3179 = 53179, which splits into 531.79.0.
    const std::uint32_t last_five_digits = (c % 10) * 10000 + d;
    return {last_five_digits / 100, last_five_digits % 100, 0};
  }
  if (b != 0) TAVIK_INFO(kLogTarget, "Third WORD in `DriverVersion` is not zero but {}!", b);
  return {a, c, d};
}

Version decode_vulkan_driver_version(const Vendor& vendor, VulkanDriverKind driver, std::uint32_t word) {
  for (const VulkanVersionRule& rule : vulkan_version_rules()) {
    if (rule.applies(vendor, driver)) return rule.decode(word);
  }
  // Not reached while the table ends in a rule that matches everything; it gives the function a
  // result on every path.
  return standard_vulkan(word);
}

std::string_view version_parse_error_text(VersionParseError error) {
  switch (error) {
    case VersionParseError::MissingSeparator: return "Missing `.` separator in version";
    case VersionParseError::EmptyNumber: return "cannot parse integer from empty string";
    case VersionParseError::InvalidDigit: return "invalid digit found in string";
    case VersionParseError::NumberTooLarge: return "number too large to fit in target type";
  }
  return "unknown version parse error";
}

std::expected<Version, VersionParseError> version_from_str(std::string_view text) {
  // Both dots are looked for before a number is parsed, so "x.1" reports a missing separator and
  // not a bad digit.
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::unexpected(VersionParseError::MissingSeparator);
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected(VersionParseError::MissingSeparator);
  const auto major = parse_version_number(text.substr(0, first));
  if (!major) return std::unexpected(major.error());
  const auto minor = parse_version_number(text.substr(first + 1, second - first - 1));
  if (!minor) return std::unexpected(minor.error());
  const auto patch = parse_version_number(text.substr(second + 1));
  if (!patch) return std::unexpected(patch.error());
  return Version{*major, *minor, *patch};
}

std::optional<Version> parse_brenhold_shader_compiler_version(std::string_view driver_info) {
  constexpr std::string_view kPrefix = "Compiler Version: ";
  std::string_view rest = driver_info;
  for (;;) {
    // On the last line end is npos; substr then takes the remainder, and the loop stops after that
    // line has been tested.
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A carriage return left on the line would end up in the patch number and fail as an invalid
    // digit.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kPrefix)) {
      const std::string_view text = line.substr(kPrefix.size());
      const std::size_t dot = text.find('.');
      if (dot == std::string_view::npos) {
        TAVIK_WARN(kLogTarget, "Failed to parse 4-component Brenhold shader compiler version from `{}`", text);
        return std::nullopt;
      }
      const std::string_view e_prefix = text.substr(0, dot);
      const std::string_view version_text = text.substr(dot + 1);
      auto version = version_from_str(version_text);
      if (!version) {
        TAVIK_WARN(kLogTarget, "Failed to parse 3-component shader compiler version from `{}`: {}", version_text,
                   version_parse_error_text(version.error()));
        // The first line with the prefix settles the result; a malformed one ends the search even
        // if another follows.
        return std::nullopt;
      }
      TAVIK_INFO(kLogTarget, "Brenhold shader compiler version: {} with E-prefix `{}`", *version, e_prefix);
      return *version;
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  TAVIK_WARN(kLogTarget, "Failed to find shader compiler version for Brenhold driver");
  return std::nullopt;
}

}  // namespace tavik_render_backend_api
