#include "tavik_render_backend_api/driver_info.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <nlohmann/json.hpp>

#include <charconv>
#include <expected>
#include <functional>
#include <span>

namespace tavik_render_backend_api {
namespace {

constexpr std::string_view kLogTarget = "tavik_render_backend_api::driver_info";

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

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

Version intel_windows_vulkan(std::uint32_t w) { return {w >> 14, w & 0x3FFF, 0}; }

Version standard_vulkan(std::uint32_t w) { return {(w >> 22) & 0x7F, (w >> 12) & 0x3FF, w & 0xFFF}; }

Version brenhold_vulkan(std::uint32_t w) {
  TAVIK_ASSERT_EQ(w >> 29, 4u, "Brenhold proprietary driver versions carry 4 in their top three bits");
  return standard_vulkan(w);
}

struct VulkanVersionRule {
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

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::expected<Version, std::string> parse_three_part_version(std::string_view text) {
  std::array<std::uint32_t, 3> parts{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = i + 1 < parts.size() ? rest.find('.') : std::string_view::npos;
    if (i + 1 < parts.size() && dot == std::string_view::npos) return std::unexpected("expected three components");
    const std::string_view part = rest.substr(0, dot);
    const auto value = parse_u32(part);
    if (!value) return std::unexpected(fmt::format("`{}` is not a number", part));
    parts[i] = *value;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace

std::string display_text(const PciAddress& a) {
  return fmt::format("PCI address {:04x}:{:02x}:{:02x}.{:x}", a.domain, a.bus, a.device, a.function);
}

void to_json(nlohmann::ordered_json& json, const Luid& luid) {
  json = nlohmann::ordered_json::object();
  json["luid"] = luid.luid;
}

void to_json(nlohmann::ordered_json& json, const PciAddress& address) {
  json = nlohmann::ordered_json::object();
  json["domain"] = address.domain;
  json["bus"] = address.bus;
  json["device"] = address.device;
  json["function"] = address.function;
}

nlohmann::ordered_json vendor_json(const Vendor& vendor) {
  if (vendor.kind() == Vendor::Kind::Unknown) return nlohmann::ordered_json{{"Unknown", vendor.unknown_id()}};
  return vendor.serialised_name();
}

void to_json(nlohmann::ordered_json& json, const DriverInfo& info) {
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
  const auto word = [driver_version](int index) {
    return static_cast<std::uint32_t>((driver_version >> (48 - 16 * index)) & 0xFFFF);
  };
  const std::uint32_t a = word(0), b = word(1), c = word(2), d = word(3);
  if (vendor.kind() == Vendor::Kind::Nvidia) {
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
  return standard_vulkan(word);
}

std::optional<Version> parse_brenhold_shader_compiler_version(std::string_view driver_info) {
  constexpr std::string_view kPrefix = "Compiler Version: ";
  std::string_view rest = driver_info;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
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
      auto version = parse_three_part_version(version_text);
      if (!version) {
        TAVIK_WARN(kLogTarget, "Failed to parse 3-component shader compiler version from `{}`: {}", version_text,
                   version.error());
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
