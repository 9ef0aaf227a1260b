#pragma once
// The read-only grids of the render-settings window: what the back end reports
// about the GPU and its driver ("Device Info"), the device's capabilities
// ("Capabilities") and the window's swapchain ("Swapchain"). The rows are
// built as text every frame from the records the device and swapchain return;
// `show_grid` draws them. Render thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"
#include "tavik_render_backend_api/driver_info.hpp"
#include "tavik_render_backend_api/swapchain.hpp"

namespace tavik_editor_ui {

// One grid row: a label cell, then its value cells. A cell with line feeds is
// a vertical list, one label per line.
struct GridRow {
  std::vector<std::string> cells;
  friend bool operator==(const GridRow&, const GridRow&) = default;
};

// "Unknown(4318)" for an unmapped id, else the variant name ("LlvmPipe").
std::string vendor_name(const tavik_render_backend_api::Vendor& vendor);
// Domain, bus and device zero-padded to 4, 2 and 2 hex digits: "0000:01:00.0".
std::string pci_address_text(const tavik_render_backend_api::PciAddress& address);
// "16.667 ms (60.00 Hz)", or "Unavailable" without a refresh cycle.
std::string refresh_cycle_text(std::optional<std::uint64_t> nanoseconds);

std::vector<GridRow> device_info_grid(tavik_render_backend_api::RenderBackendType backend,
                                      const tavik_render_backend_api::DriverInfo& info,
                                      std::uint64_t total_dedicated_vram);
std::vector<GridRow> device_capabilities_grid(const tavik_render_backend_api::DeviceCapabilities& capabilities);

// What the swapchain grid reads from a swapchain and its back buffer.
struct SwapchainFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  tavik_render_backend_api::SwapchainColorSpace color_space = tavik_render_backend_api::SwapchainColorSpace::Srgb;
  bool pq_eotf = false;
  std::optional<std::uint64_t> refresh_cycle;  // nanoseconds
  tavik_render_backend_api::TextureFormat format;
  tavik_render_backend_api::TextureUsage usage = tavik_render_backend_api::TextureUsage::None;
};
SwapchainFacts swapchain_facts(const tavik_render_backend_api::Swapchain& swapchain, std::uint32_t back_buffer_index);
std::vector<GridRow> swapchain_grid(const SwapchainFacts& swapchain);

// Draws rows as a striped grid with the given identifier, as wide as its widest row.
void show_grid(const char* id, const std::vector<GridRow>& rows);

// The three grids under their headings, with the driver's extra information
// below the device grid; no swapchain grid without a swapchain.
void device_information_panels(const tavik_render_backend_api::Device& device,
                               const tavik_render_backend_api::Swapchain* swapchain, std::uint32_t back_buffer_index);

}  // namespace tavik_editor_ui
