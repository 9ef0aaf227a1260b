// Presentation to a real X11 window: the suite starts an Xvfb server of its
// own, opens an xcb window on it, presents 300 frames of a cleared colour,
// resizes the window and the swapchain, and checks a screenshot taken by
// ImageMagick (a reader we did not write) shows that colour.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "device.hpp"
#include "queue.hpp"
#include "swapchain.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace fs = std::filesystem;

constexpr std::array<float, 4> kClearColour{0.2F, 0.4F, 0.6F, 1.0F};
constexpr const char* kClearColourHex = "#336699";

class WindowSwapchainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test_support::XvfbServer();
    if (server_->display().empty()) return;
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    devices_ = new std::vector<std::shared_ptr<api::Device>>(
        test_support::create_presentation_devices(PresentPlatform::Windows));
  }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(devices_ != nullptr && !devices_->empty());
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }

  // The colour of the screen at (x, y), as ImageMagick reads a screenshot of the root window.
  static std::string screen_colour(const fs::path& shot, int x, int y) {
    const auto taken = tavik_foundation::testing::run_process(
        {"/usr/bin/import", "-display", server_->display(), "-window", "root", shot.string()});
    EXPECT_TRUE(taken.succeeded()) << taken.standard_error;
    const auto pixel = tavik_foundation::testing::run_process(
        {"/usr/bin/convert", shot.string(), "-crop", fmt::format("1x1+{}+{}", x, y), "-depth", "8", "txt:-"});
    EXPECT_TRUE(pixel.succeeded()) << pixel.standard_error;
    return pixel.standard_output;
  }

  static test_support::XvfbServer* server_;
  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
test_support::XvfbServer* WindowSwapchainTest::server_ = nullptr;
std::vector<std::shared_ptr<api::Device>>* WindowSwapchainTest::devices_ = nullptr;

TEST_F(WindowSwapchainTest, ThreeHundredFramesReachTheWindowAndAResizeRecreatesTheSwapchain) {
  test_support::XcbWindow window(server_->display(), 160, 120);
  ASSERT_TRUE(window.ready());
  auto queue = device().graphics_queue();
  auto swapchain =
      device().create_swapchain(window, window, queue, {160, 120, api::SwapchainFormatMode::ForceSrgb8Bit, false});
  EXPECT_EQ(swapchain->size(), (api::SwapchainExtent{160, 120}));
  auto sync = device().create_swapchain_sync(swapchain->image_count());
  auto colour = test_support::clear_colour_texture(device(), 160, 120, kClearColour);

  int presented = 0;
  for (int frame = 0; frame < 300; ++frame) {
    presented += test_support::present_cleared_frame(device(), *swapchain, *sync, sync, colour) ==
                         test_support::FrameOutcome::Presented
                     ? 1
                     : 0;
  }
  EXPECT_EQ(presented, 300);
  api::downcast<Queue>(*queue).wait_for_idle();
  const fs::path out = fs::current_path() / "test-output";
  fs::create_directories(out);
  EXPECT_NE(screen_colour(out / "window-160x120.png", 80, 60).find(kClearColourHex), std::string::npos);

  // The window grows. The old swapchain no longer matches it, so acquiring or
  // presenting soon answers out-of-date; the swapchain is then rebuilt on the
  // size the surface now reports. The driver learns of the new size from the
  // X server's events on a thread of its own, so how many frames that takes
  // depends on the machine's load: the wait is bounded in time, not frames.
  window.resize(200, 150);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool went_out_of_date = false;
  while (!went_out_of_date && std::chrono::steady_clock::now() < give_up) {
    went_out_of_date = test_support::present_cleared_frame(device(), *swapchain, *sync, sync, colour) ==
                       test_support::FrameOutcome::OutOfDate;
  }
  EXPECT_TRUE(went_out_of_date) << "the resized window's swapchain never went out of date";
  api::downcast<Queue>(*queue).wait_for_idle();
  const VkSwapchainKHR old_handle = api::downcast<Swapchain>(*swapchain).handle();
  swapchain = device().resize_swapchain(std::move(swapchain), 200, 150);
  EXPECT_NE(api::downcast<Swapchain>(*swapchain).handle(), old_handle);
  EXPECT_EQ(swapchain->size(), (api::SwapchainExtent{200, 150}));
  colour = test_support::clear_colour_texture(device(), 200, 150, kClearColour);
  for (int frame = 0; frame < 10; ++frame) {
    EXPECT_EQ(test_support::present_cleared_frame(device(), *swapchain, *sync, sync, colour),
              test_support::FrameOutcome::Presented);
  }
  api::downcast<Queue>(*queue).wait_for_idle();
  // A point only the grown window covers.
  EXPECT_NE(screen_colour(out / "window-200x150.png", 190, 140).find(kClearColourHex), std::string::npos);
}

TEST_F(WindowSwapchainTest, AnXlibWindowPresentsToo) {
  test_support::XlibWindow window(server_->display(), 120, 90);
  ASSERT_TRUE(window.ready());
  auto swapchain = device().create_swapchain(window, window, device().graphics_queue(),
                                             {120, 90, api::SwapchainFormatMode::ForceSrgb8Bit, false});
  EXPECT_EQ(swapchain->size(), (api::SwapchainExtent{120, 90}));
  auto sync = device().create_swapchain_sync(swapchain->image_count());
  auto colour = test_support::clear_colour_texture(device(), 120, 90, {0.8F, 0.2F, 0.0F, 1.0F});
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_EQ(test_support::present_cleared_frame(device(), *swapchain, *sync, sync, colour),
              test_support::FrameOutcome::Presented);
  }
  api::downcast<Queue>(*device().graphics_queue()).wait_for_idle();
  const fs::path out = fs::current_path() / "test-output";
  fs::create_directories(out);
  EXPECT_NE(screen_colour(out / "xlib-window-120x90.png", 60, 45).find("#CC3300"), std::string::npos);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
