// The swapchain grid of a real window's swapchain on an Xvfb server of the
// test's own.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tavik_editor_ui/device_panels.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"

namespace tavik_editor_ui {
namespace {

namespace api = tavik_render_backend_api;
namespace support = tavik_render_backend_vulkan::test_support;

// One X server and one device list serve the whole suite, so they are static pointers set up
// before the first test and released after the last.
class SwapchainGridGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new support::XvfbServer();
    // Returning here leaves devices_ null; SetUp then fails each test on the empty display before
    // anything dereferences it.
    if (server_->display().empty()) return;
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    devices_ = new std::vector<std::shared_ptr<api::Device>>(
        support::create_presentation_devices(tavik_render_backend_vulkan::PresentPlatform::Windows));
  }
  static void TearDownTestSuite() {
    // The devices go before the server whose display was set when they were created. Deleting null
    // is harmless, so this also works after a failed start.
    delete devices_;
    devices_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so
    // devices_->front() is not reached with a null or empty list.
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(devices_ != nullptr && !devices_->empty());
  }
  void TearDown() override { support::expect_no_validation_errors(); }

  static support::XvfbServer* server_;
  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
support::XvfbServer* SwapchainGridGpuTest::server_ = nullptr;
std::vector<std::shared_ptr<api::Device>>* SwapchainGridGpuTest::devices_ = nullptr;

TEST_F(SwapchainGridGpuTest, RowsDescribeTheWindowsSwapchain) {
  support::XcbWindow window(server_->display(), 160, 120);
  ASSERT_TRUE(window.ready());
  api::Device& device = *devices_->front();
  auto swapchain = device.create_swapchain(window, window, device.graphics_queue(),
                                           {160, 120, api::SwapchainFormatMode::ForceSrgb8Bit, false});
  ASSERT_NE(swapchain, nullptr);
  const SwapchainFacts facts = swapchain_facts(*swapchain, 0);
  const std::vector<GridRow> rows = swapchain_grid(facts);
  // Fatal because the checks below index up to rows[5].
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (GridRow{{"Width", "160"}}));
  EXPECT_EQ(rows[1], (GridRow{{"Height", "120"}}));
  // An 8-bit sRGB swapchain presents one of the two 8-bit layouts.
  EXPECT_TRUE(rows[2].cells[1] == "B8g8r8a8Unorm" || rows[2].cells[1] == "R8g8b8a8Unorm") << rows[2].cells[1];
  EXPECT_EQ(rows[3], (GridRow{{"Color space", "Srgb", "EOTF", "Srgb EOTF 100 nits"}}));
  // The refresh duration depends on the display, so the expected text is formatted from the
  // swapchain's own value instead of being written out.
  EXPECT_EQ(rows[4].cells[1], refresh_cycle_text(swapchain->refresh_duration()));
  // The back buffer is drawn to: its usage names the render-target bit.
  EXPECT_NE(rows[5].cells[1].find("RENDER_TARGET"), std::string::npos) << rows[5].cells[1];
  const api::TextureCreateDesc& desc = swapchain->back_buffer(0)->desc();
  // Compares the whole usage text with the back buffer's real flags, where the check above accepts
  // any text containing the render-target bit.
  EXPECT_EQ(rows[5].cells[1], api::flags_text(desc.usage));
}

}  // namespace
}  // namespace tavik_editor_ui
