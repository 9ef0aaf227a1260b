#include "tavik_render_backend_api_types/vendor.hpp"

#include <array>
#include <utility>

namespace tavik_render_backend_api_types {
namespace {

using Kind = Vendor::Kind;

struct VendorRow {
  Kind kind;
  std::uint32_t pci_id;  // 0: no id maps to it
  std::string_view display;
  std::string_view serialised;
};

// Indexed by `Vendor::Kind`.
constexpr std::array<VendorRow, 11> kVendors = {{
    {Kind::Unknown, 0, "Unknown", ""},
    {Kind::Arm, 0x13B5, "Arm", "Arm"},
    {Kind::Amd, 0x1002, "Amd", "Amd"},
    {Kind::Imagination, 0x1010, "Imagination", "Imagination"},
    {Kind::Intel, 0x8086, "Intel", "Intel"},
    {Kind::Nvidia, 0x10DE, "Nvidia", "Nvidia"},
    {Kind::Brenhold, kBrenholdPciVendorId, "Brenhold", "Brenhold"},
    {Kind::Microsoft, 0x1414, "Microsoft", "Microsoft"},
    {Kind::Samsung, 0x144D, "Samsung", "Samsung"},
    {Kind::Apple, 0, "Apple", "Apple"},
    {Kind::LLVMpipe, 0, "LLVMpipe", "LlvmPipe"},  // mapped from the Mesa id on Vulkan only
}};

}  // namespace

Vendor Vendor::from_pci_vendor_id(std::uint32_t id, VendorIdSource source) {
  if (source == VendorIdSource::Vulkan && id == kMesaVulkanVendorId) return named(Kind::LLVMpipe);
  for (const VendorRow& row : kVendors) {
    if (row.pci_id != 0 && row.pci_id == id) return named(row.kind);
  }
  return unknown(id);
}

std::string Vendor::display_text() const {
  if (kind_ == Kind::Unknown) return fmt::format("Unknown {:#x}", unknown_id_);
  return std::string(kVendors.at(std::to_underlying(kind_)).display);
}

std::string_view Vendor::serialised_name() const { return kVendors.at(std::to_underlying(kind_)).serialised; }

}  // namespace tavik_render_backend_api_types
