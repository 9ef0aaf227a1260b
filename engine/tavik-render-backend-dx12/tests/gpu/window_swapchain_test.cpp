// Presentation to a real X11 window through vkd3d: an Xvfb server of the
// suite's own, an xcb window, 300 presents of a colour copied into each back
// buffer, and a screenshot taken by ImageMagick (a reader we did not write)
// that shows the colour.

#include <gtest/gtest.h>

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

TEST(Dx12WindowSwapchain, ThreeHundredPresentsShowTheCopiedColour) {
  vk_support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  tavik_foundation::testing::capture_logs().clear();
  {
    auto devices = create_devices(
        {.application_name = "dx12-window-tests", .enable_validation = true, .enable_stable_power_state = false});
    ASSERT_EQ(devices.size(), 1u);
    Device& device = api::downcast<Device>(*devices[0]);
    vk_support::XcbWindow window(server.display(), 64, 64);
    ASSERT_TRUE(window.ready());
    auto queue = device.graphics_queue();
    auto swapchain = device.create_swapchain(window, window, queue, {.width = 64, .height = 64});
    ASSERT_NE(swapchain, nullptr);
    EXPECT_EQ(swapchain->size(), (api::SwapchainExtent{64, 64}));
    EXPECT_GE(swapchain->image_count(), 2u);
    auto sync = device.create_swapchain_sync(swapchain->image_count());
    ASSERT_NE(sync, nullptr);

    const api::TextureCreateDesc& back = swapchain->back_buffer(0)->desc();
    std::vector<std::byte> colour(back.size_in_bytes());
    for (std::size_t i = 0; i + 4 <= colour.size(); i += 4) {
      // B8G8R8A8: blue, green, red, alpha.
      colour[i] = std::byte{0x99};
      colour[i + 1] = std::byte{0x66};
      colour[i + 2] = std::byte{0x33};
      colour[i + 3] = std::byte{0xFF};
    }
    auto source = device.create_buffer_with_data("colour", {api::MemoryLocation::CpuToGpu}, colour);
    int presented = 0;
    for (int frame = 0; frame < 300; ++frame) {
      const auto index = swapchain->acquire_next_image(*sync);
      ASSERT_TRUE(index.has_value()) << frame;
      auto command_buffer = queue->create_command_buffer();
      auto dma = command_buffer->begin_dma();
      dma->copy_buffer_to_texture(source, swapchain->back_buffer(*index));
      command_buffer->end_dma(std::move(dma));
      std::vector<std::unique_ptr<api::CommandBuffer>> list;
      list.push_back(std::move(command_buffer));
      api::SubmitDesc desc;
      desc.swapchain_sync = sync;
      queue->submit(std::move(list), desc);
      presented += swapchain->present(queue, *index, *sync) ? 1 : 0;
      sync->advance();
    }
    EXPECT_EQ(presented, 300);
    EXPECT_EQ(sync->frame_slot(), (api::FrameSlot{0, 100}));
    api::downcast<Queue>(*queue).wait_for_idle();
    EXPECT_TRUE(sync->is_slot_free());

    const fs::path shot = fs::current_path() / fmt::format("dx12-window-{}.png", ::getpid());
    const auto taken = tavik_foundation::testing::run_process(
        {"/usr/bin/import", "-display", server.display(), "-window", "root", shot.string()});
    ASSERT_TRUE(taken.succeeded()) << taken.standard_error;
    const auto pixel = tavik_foundation::testing::run_process(
        {"/usr/bin/convert", shot.string(), "-crop", "1x1+32+32", "-depth", "8", "txt:-"});
    fs::remove(shot);
    ASSERT_TRUE(pixel.succeeded()) << pixel.standard_error;
    EXPECT_NE(pixel.standard_output.find(kColourHex), std::string::npos) << pixel.standard_output;
    swapchain.reset();
  }
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_FALSE(record.target == kHelpersLogTarget && record.level == tavik_foundation::log::Level::Error)
        << tavik_foundation::testing::record_line(record);
  }
}

}  // namespace
}  // namespace tavik_render_backend_dx12
