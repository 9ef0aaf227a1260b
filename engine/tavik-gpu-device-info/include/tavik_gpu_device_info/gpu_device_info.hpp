#pragma once
// Finds where a graphics adapter sits on the PCI bus from its locally unique
// identifier (LUID), through the operating system's kernel display interface
// (the D3DKMT adapter functions on Windows). The back ends use it while
// creating a device when the graphics API gives a LUID but no bus location.
// Platforms without that interface answer absent; on Linux the Vulkan back end
// takes the location from VK_EXT_pci_bus_info instead. Nothing is logged;
// safe from any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "tavik_render_backend_api/driver_info.hpp"

namespace tavik_gpu_device_info {

using tavik_render_backend_api::PciAddress;

// The three kernel functions a lookup needs; statuses are NTSTATUS values
// (negative: failure).
struct KernelDisplayInterface {
  struct Adapter {
    std::uint32_t handle = 0;
    std::uint32_t luid_low = 0;
    std::int32_t luid_high = 0;
  };
  static constexpr std::size_t kMaxAdapters = 16;
  // The query type of the adapter's bus address (KMTQAITYPE_ADAPTERADDRESS).
  static constexpr std::uint32_t kAdapterAddressQuery = 6;
  struct AdapterAddress {
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;
  };

  // Fills up to 16 adapters and their count.
  std::function<std::int32_t(std::array<Adapter, kMaxAdapters>& adapters, std::uint32_t& count)> enumerate_adapters;
  std::function<std::int32_t(std::uint32_t handle, std::uint32_t query, AdapterAddress& address)> query_adapter_address;
  std::function<std::int32_t(std::uint32_t handle)> close_adapter;
};

// The interface of this platform, or nothing where there is none.
std::optional<KernelDisplayInterface> platform_kernel_display_interface();

struct GpuDeviceInfo {
  // Low 32 bits of `luid`: the LUID's low part; high 32 bits: its high part.
  static std::optional<PciAddress> from_luid(std::uint64_t luid);
  static std::optional<PciAddress> from_luid(std::uint64_t luid, const KernelDisplayInterface& kernel);
};

}  // namespace tavik_gpu_device_info
