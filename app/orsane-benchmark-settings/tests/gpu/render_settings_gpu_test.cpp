// The "Render Settings" contents over a real device on this machine's Vulkan
// driver: the device's sections and lines, and the swapchain section only
// when a swapchain exists (a headless one here). The device comes from an
// engine made as the program makes it, with validation on; errors it logs
// fail the test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "orsane_benchmark_settings/panels.hpp"
#include "tavik/tavik.hpp"
#include "tavik/testing/validated_engine.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace orsane_benchmark_settings {
namespace {

namespace api = tavik_render_backend_api;

constexpr char kAppName[] = "orsane-benchmark-settings-gpu-tests";

void expect_swapchain_rows(const std::string& text) {
  std::size_t from = text.find("Swapchain");
  ASSERT_NE(from, std::string::npos) << text;
  for (const char* row : {"Width", "160", "Height", "120", "Format", "Color space", "Refresh cycle"}) {
    from = text.find(row, from);
    ASSERT_NE(from, std::string::npos) << row << " missing after the Swapchain heading in:\n" << text;
  }
}

TEST(RenderSettingsGpuTest, DescribesTheDeviceAndItsSwapchain) {
  std::optional<tavik::Tavik> engine = tavik::test_support::create_validated_engine(
      kAppName, tavik::test_support::process_home("benchmark-settings-home"),
      tavik_render_loop::PresentPlatform::VulkanExtHeadlessSurface);
  ASSERT_TRUE(engine.has_value());
  ASSERT_FALSE(engine->devices().empty());
  const auto log_start = std::filesystem::file_size(tavik::test_support::log_file(kAppName));
  api::Device& device = *engine->devices().front();
  const api::DriverInfo info = device.driver_info();

  const tavik_interface::testing::HeadlessContext headless;
  const auto draw = [&](const RenderSettingsFrame& frame) {
    ImGui::NewFrame();
    ImGui::Begin("Render Settings");
    // Open the sections so that their rows are drawn.
    ImGui::PushID("render_settings");
    for (const char* header : {"###device_info", "###capabilities", "###swapchain"}) {
      ImGui::GetStateStorage()->SetInt(ImGui::GetID(header), 1);
    }
    ImGui::PopID();
    std::string text = tavik_interface::testing::capture_text([&] { render_settings_contents(frame); });
    ImGui::End();
    ImGui::EndFrame();
    return text;
  };

  const std::string headless_text = draw({1920, 1080, &device, nullptr, 0});
  EXPECT_NE(headless_text.find("Render Resolution | 1920\u00d71080"), std::string::npos) << headless_text;
  EXPECT_NE(headless_text.find("Device Info"), std::string::npos);
  EXPECT_NE(headless_text.find(info.device_name), std::string::npos) << headless_text;
  EXPECT_NE(headless_text.find("Additional info: " + info.driver_extra_info), std::string::npos);
  EXPECT_NE(headless_text.find("Capabilities"), std::string::npos);
  EXPECT_NE(headless_text.find("wave lane count min"), std::string::npos) << headless_text;
  EXPECT_EQ(headless_text.find("Swapchain"), std::string::npos);

  auto swapchain = device.create_headless_swapchain(device.graphics_queue(),
                                                    {160, 120, api::SwapchainFormatMode::ForceSrgb8Bit, false});
  ASSERT_NE(swapchain, nullptr);
  const std::string presented = draw({160, 120, &device, swapchain.get(), 0});
  expect_swapchain_rows(presented);
  swapchain.reset();

  for (const std::string& error : tavik::test_support::logged_errors(kAppName, log_start)) ADD_FAILURE() << error;
}

}  // namespace
}  // namespace orsane_benchmark_settings
