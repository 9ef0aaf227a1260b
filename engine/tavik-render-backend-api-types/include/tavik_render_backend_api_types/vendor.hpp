#pragma once
// The GPU maker, mapped from the adapter's PCI vendor id by both back ends and
// kept in `DriverInfo`. A plain value; ids no row maps stay as `Unknown` with
// the id kept.

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik_render_backend_api_types {

// The PCI vendor id this engine assigns to Brenhold adapters.
inline constexpr std::uint32_t kBrenholdPciVendorId = 0x5143;
// The vendor id Mesa's Vulkan drivers report for the CPU rasterizer.
inline constexpr std::uint32_t kMesaVulkanVendorId = 0x10005;

// Which back end read the id: only Vulkan knows the Mesa software vendor id.
enum class VendorIdSource : std::uint8_t { Dx12, Vulkan };

class Vendor {
 public:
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
    LLVMpipe
  };

  static Vendor from_pci_vendor_id(std::uint32_t id, VendorIdSource source);
  static constexpr Vendor unknown(std::uint32_t id) { return Vendor(Kind::Unknown, id); }
  static constexpr Vendor named(Kind kind) { return Vendor(kind, 0); }

  constexpr Vendor() = default;
  constexpr Kind kind() const { return kind_; }
  // The PCI id of an `Unknown` vendor; 0 for the named ones.
  constexpr std::uint32_t unknown_id() const { return unknown_id_; }

  // "Nvidia", "LLVMpipe", ...; "Unknown 0xabcd" for an unmapped id.
  std::string display_text() const;
  // The variant name in serialised records ("LlvmPipe" for the software rasterizer);
  // empty for `Unknown`, which serialises as an object.
  std::string_view serialised_name() const;

  friend constexpr bool operator==(const Vendor&, const Vendor&) = default;

 private:
  constexpr Vendor(Kind kind, std::uint32_t id) : kind_(kind), unknown_id_(id) {}
  Kind kind_ = Kind::Unknown;
  std::uint32_t unknown_id_ = 0;
};

}  // namespace tavik_render_backend_api_types

template <>
struct fmt::formatter<tavik_render_backend_api_types::Vendor> : fmt::formatter<std::string_view> {
  auto format(const tavik_render_backend_api_types::Vendor& vendor, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vendor.display_text(), ctx);
  }
};
