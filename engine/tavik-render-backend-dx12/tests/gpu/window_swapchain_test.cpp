// Presentation to a real X11 window through vkd3d: an Xvfb server of the
// suite's own, an xcb window, 300 presents of a colour copied into each back
// buffer, a resize of window and swapchain, and screenshots taken by
// ImageMagick (a reader we did not write) that show the colour.

#include <gtest/gtest.h>

#include <unistd.h>

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_cpu_marker/testing/back_end_markers.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <filesystem>

#include "device.hpp"
#include "queue.hpp"
#include "swapchain.hpp"
#include "tavik_render_backend_dx12/device_factory.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"

namespace tavik_render_backend_dx12 {
namespace {

namespace fs = std::filesystem;
namespace vk_support = tavik_render_backend_vulkan::test_support;

constexpr const char* kColourHex = "#336699";

// `frames` presents of the colour copied into each back buffer; returns how
// many presents succeeded.
int present_colour(Device& device, api::Swapchain& swapchain, const std::shared_ptr<api::SwapchainSync>& sync,
                   int frames) {
  auto queue = device.graphics_queue();
  std::vector<std::byte> colour(swapchain.back_buffer(0)->desc().size_in_bytes());
  for (std::size_t i = 0; i + 4 <= colour.size(); i += 4) {
    // B8G8R8A8: blue, green, red, alpha.
    colour[i] = std::byte{0x99};
    colour[i + 1] = std::byte{0x66};
    colour[i + 2] = std::byte{0x33};
    colour[i + 3] = std::byte{0xFF};
  }
  auto source = device.create_buffer_with_data("colour", {api::MemoryLocation::CpuToGpu}, colour);
  int presented = 0;
  for (int frame = 0; frame < frames; ++frame) {
    const auto index = swapchain.acquire_next_image(*sync);
    if (!index) continue;
    auto command_buffer = queue->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    dma->copy_buffer_to_texture(source, swapchain.back_buffer(*index));
    command_buffer->end_dma(std::move(dma));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    api::SubmitDesc desc;
    desc.swapchain_sync = sync;
    queue->submit(std::move(list), desc);
    presented += swapchain.present(queue, *index, *sync) ? 1 : 0;
    sync->advance();
  }
  return presented;
}

// The screen's colour at (x, y) as ImageMagick reads a screenshot of the root window.
std::string screen_colour(const std::string& display, int x, int y) {
  const fs::path shot = fs::current_path() / fmt::format("dx12-window-{}.png", ::getpid());
  const auto taken = tavik_foundation::testing::run_process(
      {"/usr/bin/import", "-display", display, "-window", "root", shot.string()});
  EXPECT_TRUE(taken.succeeded()) << taken.standard_error;
  const auto pixel = tavik_foundation::testing::run_process(
      {"/usr/bin/convert", shot.string(), "-crop", fmt::format("1x1+{}+{}", x, y), "-depth", "8", "txt:-"});
  fs::remove(shot);
  EXPECT_TRUE(pixel.succeeded()) << pixel.standard_error;
  return pixel.standard_output;
}

TEST(Dx12WindowSwapchain, ThreeHundredPresentsShowTheCopiedColourBeforeAndAfterAResize) {
  vk_support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  tavik_foundation::testing::capture_logs().clear();
  {
    auto devices = create_devices({.application_name = "dx12-window-tests",
                                   .enable_validation = true,
                                   .enable_stable_power_state = false,
                                   .aftermath_library = std::nullopt});
    ASSERT_EQ(devices.size(), 1u);
    Device& device = api::downcast<Device>(*devices[0]);
    vk_support::XcbWindow window(server.display(), 64, 64);
    ASSERT_TRUE(window.ready());
    auto swapchain = device.create_swapchain(window, window, device.graphics_queue(), {.width = 64, .height = 64});
    ASSERT_NE(swapchain, nullptr);
    EXPECT_EQ(swapchain->size(), (api::SwapchainExtent{64, 64}));
    EXPECT_GE(swapchain->image_count(), 2u);
    // An X11 window of depth 24 lists only the 8-bit BGRA formats in sRGB.
    EXPECT_EQ(swapchain->color_space(), std::pair(api::SwapchainColorSpace::Srgb, false));
    EXPECT_EQ(swapchain->back_buffer(0)->desc().format, api::TextureFormat::B8g8r8a8Unorm);
    auto sync = device.create_swapchain_sync(swapchain->image_count());
    ASSERT_NE(sync, nullptr);

    EXPECT_EQ(present_colour(device, *swapchain, sync, 300), 300);
    EXPECT_EQ(sync->frame_slot(), (api::FrameSlot{0, 100}));
    device.direct_queue().wait_for_idle();
    EXPECT_TRUE(sync->is_slot_free());
    EXPECT_NE(screen_colour(server.display(), 32, 32).find(kColourHex), std::string::npos);

    window.resize(96, 80);
    swapchain = device.resize_swapchain(std::move(swapchain), 96, 80);
    ASSERT_NE(swapchain, nullptr);
    EXPECT_EQ(swapchain->size(), (api::SwapchainExtent{96, 80}));
    tavik_cpu_marker::cpu_marker::new_frame();
    EXPECT_EQ(present_colour(device, *swapchain, sync, 10), 10);
    tavik_cpu_marker::cpu_marker::new_frame();
    // Presenting counts towards the back end's CPU time.
    EXPECT_TRUE(tavik_cpu_marker::testing::back_end_markers_of_previous_frame().contains(
        "tavik_render_backend_dx12::Swapchain::present"));
    device.direct_queue().wait_for_idle();
    // A point only the larger window covers.
    EXPECT_NE(screen_colour(server.display(), 90, 75).find(kColourHex), std::string::npos);
    swapchain.reset();
  }
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_FALSE(record.target == kHelpersLogTarget && record.level == tavik_foundation::log::Level::Error)
        << tavik_foundation::testing::record_line(record);
  }
}

}  // namespace
}  // namespace tavik_render_backend_dx12
