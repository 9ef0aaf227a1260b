// The device grids of a real device on this machine's Vulkan driver, checked
// row by row against what `vulkaninfo` reports for the same GPU, and drawn
// headlessly into an ImGui window; the swapchain grid of a real swapchain on
// a headless surface. The device comes from an engine made the way the
// program makes it (without a window: the program's one window event loop
// belongs to the window test): the logger it installs is the process's,
// shared with the other tests of this program, so validation errors are read
// back from its log file.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tavik/tavik.hpp"
#include "tavik/testing/validated_engine.hpp"
#include "tavik_editor_ui/device_panels.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_editor_ui {
namespace {

namespace api = tavik_render_backend_api;

// The engine's log: the same application name and home as the program's other tests.
constexpr char kAppName[] = "tavik-editor-ui-gpu-tests";

// One GPU of `vulkaninfo`'s text report: the first value of each "key = value"
// line, and the sizes of its device-local memory heaps.
struct VulkanInfoGpu {
  std::map<std::string, std::string> values;
  std::uint64_t device_local_bytes = 0;
};

std::vector<VulkanInfoGpu> parse_vulkaninfo(const std::string& text) {
  std::vector<VulkanInfoGpu> gpus;
  const std::regex gpu_line(R"(^GPU\d+:\s*$)");
  const std::regex value_line(R"(^\s*(\w+)\s*=\s*(.*?)\s*$)");
  const std::regex heap_line(R"(^\s*memoryHeaps\[\d+\]:\s*$)");
  bool in_heaps = false;
  std::uint64_t heap_size = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, gpu_line)) {
      gpus.emplace_back();
      in_heaps = false;
      continue;
    }
    if (gpus.empty()) continue;
    VulkanInfoGpu& gpu = gpus.back();
    if (std::regex_match(line, heap_line)) {
      in_heaps = true;
      heap_size = 0;
      continue;
    }
    if (line.find("memoryTypes:") != std::string::npos) in_heaps = false;
    if (in_heaps && line.find("MEMORY_HEAP_DEVICE_LOCAL_BIT") != std::string::npos) gpu.device_local_bytes += heap_size;
    if (std::regex_match(line, match, value_line)) {
      if (in_heaps && match[1] == "size") heap_size = std::stoull(match[2]);
      gpu.values.emplace(match[1], match[2]);
    }
  }
  return gpus;
}

std::string cell(const std::vector<GridRow>& rows, std::string_view label) {
  for (const GridRow& row : rows) {
    if (row.cells.at(0) == label) return row.cells.at(1);
  }
  return "<no row>";
}

class DevicePanelsGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new std::optional<tavik::Tavik>(
        tavik::test_support::create_validated_engine(kAppName, tavik::test_support::process_home("editor-ui-home"),
                                                     tavik_render_loop::PresentPlatform::VulkanExtHeadlessSurface));
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(engine_ != nullptr && engine_->has_value());
    ASSERT_FALSE((*engine_)->devices().empty());
    log_start_ = std::filesystem::file_size(tavik::test_support::log_file(kAppName));
  }
  void TearDown() override {
    for (const std::string& error : tavik::test_support::logged_errors(kAppName, log_start_)) ADD_FAILURE() << error;
  }
  static std::vector<std::shared_ptr<api::Device>> devices() { return (*engine_)->devices(); }

  static std::optional<tavik::Tavik>* engine_;
  std::uintmax_t log_start_ = 0;
};
std::optional<tavik::Tavik>* DevicePanelsGpuTest::engine_ = nullptr;

TEST_F(DevicePanelsGpuTest, RowsMatchVulkanInfo) {
  const auto result = tavik_foundation::testing::run_process({"vulkaninfo"});
  ASSERT_TRUE(result.succeeded()) << "vulkaninfo (package vulkan-tools) is needed: " << result.start_error
                                  << result.standard_error;
  const std::vector<VulkanInfoGpu> gpus = parse_vulkaninfo(result.standard_output);
  for (const auto& device : devices()) {
    const api::DriverInfo info = device->driver_info();
    const api::DeviceCapabilities& caps = device->capabilities();
    SCOPED_TRACE(info.device_name);
    const VulkanInfoGpu* gpu = nullptr;
    for (const VulkanInfoGpu& candidate : gpus) {
      if (candidate.values.contains("deviceName") && candidate.values.at("deviceName") == info.device_name)
        gpu = &candidate;
    }
    ASSERT_NE(gpu, nullptr) << "vulkaninfo does not list the device";
    const auto& v = gpu->values;

    const std::vector<GridRow> rows =
        device_info_grid(api::backend_type(*device), info, caps.total_dedicated_vram / 1024);
    EXPECT_EQ(cell(rows, "API"), "Vulkan");
    EXPECT_EQ(cell(rows, "GPU"), v.at("deviceName"));
    EXPECT_EQ(cell(rows, "Device ID"), std::to_string(std::stoul(v.at("deviceID"), nullptr, 16)));
    EXPECT_EQ("DRIVER_ID_" + cell(rows, "Driver ID"), v.at("driverID"));
    EXPECT_EQ(cell(rows, "Driver Name"), v.at("driverName"));
    EXPECT_EQ(info.driver_extra_info, v.at("driverInfo"));
    // "0.0.1 (1)": the decoded version, then the raw word.
    EXPECT_EQ(cell(rows, "Driver version"), v.at("driverVersion").substr(0, v.at("driverVersion").find(' ')));
    EXPECT_EQ(cell(rows, "Total dedicated VRAM"), std::to_string(gpu->device_local_bytes >> 20) + " MB");
    if (std::stoul(v.at("vendorID"), nullptr, 16) == 0x10005) {
      EXPECT_EQ(cell(rows, "Vendor"), "LlvmPipe");
    }
    EXPECT_EQ(cell(rows, "Luid") != "<no row>", v.at("deviceLUIDValid") == "true");
    if (const auto domain = v.find("pciDomain"); domain != v.end()) {
      const std::string expected = pci_address_text({static_cast<std::uint32_t>(std::stoul(domain->second)),
                                                     static_cast<std::uint32_t>(std::stoul(v.at("pciBus"))),
                                                     static_cast<std::uint32_t>(std::stoul(v.at("pciDevice"))),
                                                     static_cast<std::uint32_t>(std::stoul(v.at("pciFunction")))});
      EXPECT_EQ(cell(rows, "PCI address"), expected);
    } else {
      EXPECT_EQ(cell(rows, "PCI address"), "<no row>");
    }

    const std::vector<GridRow> capability_rows = device_capabilities_grid(caps);
    EXPECT_EQ(cell(capability_rows, "wave lane count min"), v.at("minSubgroupSize"));
    EXPECT_EQ(cell(capability_rows, "wave lane count max"), v.at("maxSubgroupSize"));
  }
}

// Drawn into a window: the device grid has two columns, and there is no
// swapchain grid without a swapchain.
TEST_F(DevicePanelsGpuTest, PanelsDrawIntoAWindow) {
  const tavik_interface::testing::HeadlessContext headless;
  ImGui::NewFrame();
  ImGui::Begin("Render settings");
  device_information_panels(*devices().front(), nullptr, 0);
  const ImGuiTable* device_info = ImGui::TableFindByID(ImGui::GetID("device_info"));
  const ImGuiTable* capabilities = ImGui::TableFindByID(ImGui::GetID("capabilities"));
  const ImGuiTable* swapchain = ImGui::TableFindByID(ImGui::GetID("swapchain"));
  ImGui::End();
  ImGui::EndFrame();
  ASSERT_NE(device_info, nullptr);
  EXPECT_EQ(device_info->ColumnsCount, 2);
  ASSERT_NE(capabilities, nullptr);
  EXPECT_EQ(capabilities->ColumnsCount, 2);
  EXPECT_EQ(swapchain, nullptr);
}

TEST_F(DevicePanelsGpuTest, SwapchainRowsDescribeARealSwapchain) {
  api::Device& device = *devices().front();
  auto swapchain = device.create_headless_swapchain(device.graphics_queue(),
                                                    {160, 120, api::SwapchainFormatMode::ForceSrgb8Bit, false});
  ASSERT_NE(swapchain, nullptr);
  const std::vector<GridRow> rows = swapchain_grid(swapchain_facts(*swapchain, 0));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (GridRow{{"Width", "160"}}));
  EXPECT_EQ(rows[1], (GridRow{{"Height", "120"}}));
  // An 8-bit sRGB swapchain presents one of the two 8-bit layouts.
  EXPECT_TRUE(rows[2].cells[1] == "B8g8r8a8Unorm" || rows[2].cells[1] == "R8g8b8a8Unorm") << rows[2].cells[1];
  EXPECT_EQ(rows[3], (GridRow{{"Color space", "Srgb", "EOTF", "Srgb EOTF 100 nits"}}));
  EXPECT_EQ(rows[4].cells[1], refresh_cycle_text(swapchain->refresh_duration()));
  // The back buffer is drawn to: its usage names the render-target bit.
  EXPECT_NE(rows[5].cells[1].find("RENDER_TARGET"), std::string::npos) << rows[5].cells[1];
}

}  // namespace
}  // namespace tavik_editor_ui
