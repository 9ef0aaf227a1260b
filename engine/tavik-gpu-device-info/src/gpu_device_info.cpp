/*
 * Turns an adapter LUID into a PCI address by listing the kernel's display adapters and querying
 * the one that matches. The overload without an interface asks the platform for one, gets none
 * here and so returns no address. The other overload searches through whatever interface its
 * caller passes in.
 */
#include "tavik_gpu_device_info/gpu_device_info.hpp"

namespace tavik_gpu_device_info {

std::optional<KernelDisplayInterface> platform_kernel_display_interface() {
  // Only Windows has the D3DKMT interface; this build targets Linux.
  return std::nullopt;
}

std::optional<PciAddress> GpuDeviceInfo::from_luid(std::uint64_t luid) {
  const auto kernel = platform_kernel_display_interface();
  if (!kernel) return std::nullopt;
  return from_luid(luid, *kernel);
}

std::optional<PciAddress> GpuDeviceInfo::from_luid(std::uint64_t luid, const KernelDisplayInterface& kernel) {
  std::array<KernelDisplayInterface::Adapter, KernelDisplayInterface::kMaxAdapters> adapters{};
  std::uint32_t count = 0;
  if (kernel.enumerate_adapters(adapters, count) < 0) return std::nullopt;
  // The reported count is capped at the array size, which keeps both loops below in bounds.
  const std::uint32_t listed = std::min<std::uint32_t>(count, KernelDisplayInterface::kMaxAdapters);
  const auto low = static_cast<std::uint32_t>(luid);
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(luid >> 32));
  std::optional<PciAddress> found;
  for (std::uint32_t i = 0; i < listed; ++i) {
    const auto& adapter = adapters[i];
    // A failed query leaves `found` empty, so a later adapter with the same LUID still gets its
    // turn.
    if (found || adapter.luid_low != low || adapter.luid_high != high) continue;
    KernelDisplayInterface::AdapterAddress address;
    if (kernel.query_adapter_address(adapter.handle, KernelDisplayInterface::kAdapterAddressQuery, address) >= 0) {
      found = PciAddress{0, address.bus, address.device, address.function};
    }
  }
  // Every enumerated handle is the caller's to close, matched or not.
  for (std::uint32_t i = 0; i < listed; ++i) kernel.close_adapter(adapters[i].handle);
  return found;
}

}  // namespace tavik_gpu_device_info
