#include "tavik_render_backend_api_types/vendor.hpp"

#include <array>
#include <utility>

namespace tavik_render_backend_api_types {
namespace {

using VendorKind = Vendor::Kind;

struct VendorRow {
  VendorKind kind;
  std::uint32_t pci_id;  // 0: no id maps to it
  std::string_view display;
  std::string_view serialised;
};

// Indexed by `Vendor::Kind`.
constexpr std::array<VendorRow, 11> kVendors = {{
    {VendorKind::Unknown, 0, "Unknown", ""},
    {VendorKind::Arm, 0x13B5, "Arm", "Arm"},
    {VendorKind::Amd, 0x1002, "Amd", "Amd"},
    {VendorKind::Imagination, 0x1010, "Imagination", "Imagination"},
    {VendorKind::Intel, 0x8086, "Intel", "Intel"},
    {VendorKind::Nvidia, 0x10DE, "Nvidia", "Nvidia"},
    {VendorKind::Brenhold, kBrenholdPciVendorId, "Brenhold", "Brenhold"},
    {VendorKind::Microsoft, 0x1414, "Microsoft", "Microsoft"},
    {VendorKind::Samsung, 0x144D, "Samsung", "Samsung"},
    {VendorKind::Apple, 0, "Apple", "Apple"},
    {VendorKind::LLVMpipe, 0, "LLVMpipe", "LlvmPipe"},  // mapped from the Mesa id on Vulkan only
}};

}  // namespace

Vendor Vendor::from_pci_vendor_id(std::uint32_t id, VendorIdSource source) {
  if (source == VendorIdSource::Vulkan && id == kMesaVulkanVendorId) return named(VendorKind::LLVMpipe);
  for (const VendorRow& row : kVendors) {
    if (row.pci_id != 0 && row.pci_id == id) return named(row.kind);
  }
  return unknown(id);
}

std::string Vendor::display_text() const {
  if (kind_ == VendorKind::Unknown) return fmt::format("Unknown {:#x}", unknown_id_);
  return std::string(kVendors.at(std::to_underlying(kind_)).display);
}

std::string_view Vendor::serialised_name() const { return kVendors.at(std::to_underlying(kind_)).serialised; }

}  // namespace tavik_render_backend_api_types
