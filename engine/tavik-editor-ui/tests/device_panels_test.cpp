/*
 * Checks the text that the device panels' grid functions produce, comparing cells as strings
 * without needing a GPU. Hand-filled driver info, capabilities and swapchain facts go in, and the
 * returned rows are checked by label or by index. The three grid tests each build a grid, change
 * the same input struct and build it again, so optional values are seen both absent and present.
 * Because the input is reused, a value set for the first grid still holds in the second unless it
 * is overwritten or reset.
 */
#include "tavik_editor_ui/device_panels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik_editor_ui {
namespace {

namespace api = tavik_render_backend_api;

std::vector<std::string> labels(const std::vector<GridRow>& rows) {
  std::vector<std::string> out;
  for (const GridRow& row : rows) out.push_back(row.cells.at(0));
  return out;
}

// The result refers into `rows`, so the vector must outlive it. A missing label records a failure
// and yields a static row of two empty cells, which keeps a caller's `.cells[1]` within bounds.
const GridRow& row(const std::vector<GridRow>& rows, std::string_view label) {
  for (const GridRow& r : rows) {
    if (r.cells.at(0) == label) return r;
  }
  ADD_FAILURE() << "no row " << label;
  static const GridRow none{{"", ""}};
  return none;
}

api::DriverInfo sample_driver() {
  api::DriverInfo info;
  info.version = api::Version{535, 104, 5};
  info.vendor = api::Vendor::unknown(4318);
  info.device_name = "Test GPU";
  // Written in hex here but expected in decimal in the grid: 0x2684 = 8192 + 1536 + 128 + 4 =
  // 9860.
  info.device_id = 0x2684;
  info.driver_id = "NVIDIA_PROPRIETARY";
  info.driver_name = "NVIDIA";
  return info;
}

TEST(DevicePanelsTest, DeviceInfoRows) {
  api::DriverInfo info = sample_driver();
  // The memory argument is in KiB and the row shows whole MB: 8'388'608 / 1024 = 8192. The second
  // grid passes 1023, which rounds down to "0 MB".
  const std::vector<GridRow> plain = device_info_grid(api::RenderBackendType::Vulkan, info, 8'388'608);
  EXPECT_EQ(labels(plain), (std::vector<std::string>{"API", "GPU", "Vendor", "Device ID", "Driver ID", "Driver Name",
                                                     "Driver version", "Total dedicated VRAM"}));
  EXPECT_EQ(row(plain, "API").cells[1], "Vulkan");
  EXPECT_EQ(row(plain, "Vendor").cells[1], "Unknown(4318)");
  EXPECT_EQ(row(plain, "Device ID").cells[1], "9860");
  EXPECT_EQ(row(plain, "Driver version").cells[1], "535.104.5");
  EXPECT_EQ(row(plain, "Total dedicated VRAM").cells[1], "8192 MB");

  // A missing version keeps its row and changes only the text, whereas the LUID and PCI address
  // have rows only when set. That takes the grid from 8 rows to 10, with the new ones at indices 7
  // and 8.
  info.version.reset();
  info.vendor = api::Vendor::named(api::Vendor::Kind::LLVMpipe);
  info.luid = api::Luid{{1, 2, 3, 4, 5, 6, 7, 255}};
  info.pci_address = api::PciAddress{0x1a, 0x3, 0xb, 0x2};
  const std::vector<GridRow> full = device_info_grid(api::RenderBackendType::Dx12, info, 1023);
  EXPECT_EQ(labels(full).size(), 10u);
  EXPECT_EQ(row(full, "API").cells[1], "Dx12");
  EXPECT_EQ(row(full, "Vendor").cells[1], "LlvmPipe");
  EXPECT_EQ(row(full, "Driver version").cells[1], "Invalid driver version");
  EXPECT_EQ(row(full, "Luid").cells[1], "[1, 2, 3, 4, 5, 6, 7, 255]");
  EXPECT_EQ(row(full, "PCI address").cells[1], "001a:03:0b.2");
  EXPECT_EQ(row(full, "Total dedicated VRAM").cells[1], "0 MB");
  EXPECT_EQ(labels(full)[7], "Luid");
  EXPECT_EQ(labels(full)[8], "PCI address");
}

TEST(DevicePanelsTest, TextForms) {
  // Fields are zero-padded lowercase hex of 4, 2, 2 and 1 digits. The function is hex as well, so
  // 12 prints as "c".
  const struct {
    api::PciAddress address;
    const char* text;
  } addresses[] = {
      {{0, 1, 0, 0}, "0000:01:00.0"}, {{0xabcd, 0xff, 0x1f, 7}, "abcd:ff:1f.7"}, {{1, 2, 3, 12}, "0001:02:03.c"}};
  for (const auto& c : addresses) EXPECT_EQ(pci_address_text(c.address), c.text);

  // The period is given in nanoseconds and the rate is its inverse: 1e9 / 6'944'444 gives 144.00
  // Hz.
  const struct {
    std::optional<std::uint64_t> ns;
    const char* text;
  } cycles[] = {
      {16'666'667, "16.667 ms (60.00 Hz)"}, {6'944'444, "6.944 ms (144.00 Hz)"}, {std::nullopt, "Unavailable"}};
  for (const auto& c : cycles) EXPECT_EQ(refresh_cycle_text(c.ns), c.text);
}

TEST(DevicePanelsTest, CapabilityRows) {
  api::DeviceCapabilities caps;
  caps.wave_lane_count_min = 8;
  caps.wave_lane_count_max = 64;
  caps.supports_inline_ray_tracing = true;
  caps.supports_dp4a = true;
  const std::vector<GridRow> none = device_capabilities_grid(caps);
  // Fatal, because the checks below index rows up to 23 directly.
  ASSERT_EQ(none.size(), 24u);
  EXPECT_EQ(none[0], (GridRow{{"wave lane count min", "8"}}));
  EXPECT_EQ(none[1], (GridRow{{"wave lane count max", "64"}}));
  EXPECT_EQ(none[4], (GridRow{{"supports inline ray tracing", "true"}}));
  EXPECT_EQ(none[3], (GridRow{{"supports pipeline ray tracing", "false"}}));
  EXPECT_EQ(none[8], (GridRow{{"supports partitioned acceleration structures (max partitions)", "None"}}));
  EXPECT_EQ(none[21], (GridRow{{"supports cooperative matrix", "false"}}));
  EXPECT_EQ(none[22], (GridRow{{"supported cooperative matrix configs", "none"}}));
  EXPECT_EQ(none[23], (GridRow{{"supports dp4a", "true"}}));

  using T = api::CooperativeMatrixComponentType;
  caps.supports_partitioned_acceleration_structures = 1024;
  // Four equal component types collapse to one name, while mixed types are written out in full
  // with the last after "->". The two scopes differ, yet the expected text shows neither. Row 21
  // turns from "false" to "true" once this list has entries.
  caps.supported_cooperative_matrix_configs = {
      {16, 16, 16, T::Float16, T::Float16, T::Float16, T::Float16, api::CooperativeMatrixScope::Subgroup},
      {16, 8, 32, T::Sint8, T::Uint8, T::Sint32, T::Sint32, api::CooperativeMatrixScope::Workgroup},
  };
  const std::vector<GridRow> some = device_capabilities_grid(caps);
  EXPECT_EQ(some[8].cells[1], "Some(1024)");
  EXPECT_EQ(some[21].cells[1], "true");
  EXPECT_EQ(some[22].cells[1], "16X16X16 Float16\n16X8X32 Sint8\u00b7Uint8\u00b7Sint32->Sint32");
}

TEST(DevicePanelsTest, SwapchainRows) {
  SwapchainFacts facts;
  facts.width = 1920;
  facts.height = 1080;
  facts.format = api::TextureFormat::B8g8r8a8Unorm;
  facts.usage = api::TextureUsage::STORAGE | api::TextureUsage::RENDER_TARGET;
  facts.refresh_cycle = 16'666'667;
  const std::vector<GridRow> sdr = swapchain_grid(facts);
  EXPECT_EQ(sdr, (std::vector<GridRow>{
                     {{"Width", "1920"}},
                     {{"Height", "1080"}},
                     {{"Format", "B8g8r8a8Unorm"}},
                     {{"Color space", "Srgb", "EOTF", "Srgb EOTF 100 nits"}},
                     {{"Refresh cycle", "16.667 ms (60.00 Hz)"}},
                     {{"Allowed image usage", "STORAGE | RENDER_TARGET"}},
                 }));
  facts.color_space = api::SwapchainColorSpace::Hdr10;
  facts.pq_eotf = true;
  // Without a period the row stays in place and reads "Unavailable", so the usage row keeps index
  // 5.
  facts.refresh_cycle.reset();
  facts.usage = api::TextureUsage::None;
  const std::vector<GridRow> hdr = swapchain_grid(facts);
  EXPECT_EQ(hdr[3], (GridRow{{"Color space", "Hdr10", "EOTF", "PQ EOTF 1000 nits"}}));
  EXPECT_EQ(hdr[4].cells[1], "Unavailable");
  EXPECT_EQ(hdr[5].cells[1], "0x0");
}

}  // namespace
}  // namespace tavik_editor_ui
