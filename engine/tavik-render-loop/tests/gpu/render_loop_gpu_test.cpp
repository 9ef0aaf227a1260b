// The whole render loop on lavapipe: headless runs of 100 frames, and a real
// SDL window on an Xvfb server of the suite's own that is resized with xdotool
// and closed the way a window manager closes it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_loop/render_loop.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"
#include "tavik_render_loop/window_handler.hpp"

namespace tavik_render_loop {
namespace {

namespace api = tavik_render_backend_api;
namespace vk = tavik_render_backend_vulkan;
namespace support = tavik_render_backend_vulkan::test_support;
using tavik_foundation::testing::capture_logs;

// One frame: the back buffer gets a cleared colour texture (blitted); answers
// whether the swapchain must be recreated.
bool render_frame(const DeviceHandle& device, const RenderFrame& frame, const std::shared_ptr<api::Texture>& colour) {
  auto queue = device->graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->clear_texture(colour);
  RenderLoopSwapchain& swapchain = *frame.swapchain;
  // A device swapchain exists only when the loop presents to a surface. Otherwise the back buffers
  // are plain textures and the ordinary blit is used.
  if (swapchain.device_swapchain() != nullptr) {
    dma->final_blit_to_swapchain(colour, *swapchain.device_swapchain(), frame.back_buffer_index);
  } else {
    dma->final_blit(colour, swapchain.back_buffer(frame.back_buffer_index));
  }
  // The encoder is moved back into its command buffer, which must happen before the buffer is
  // submitted.
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  // The frame's sync object joins the submission only for a real swapchain; with plain textures
  // there is no image to wait for, so null is passed.
  const bool presents = swapchain.device_swapchain() != nullptr;
  queue->submit(std::move(list), {.wait_fences = {},
                                  .signal_fences = {},
                                  .swapchain_sync = presents ? frame.sync : nullptr,
                                  .frame_token = nullptr});
  // The answer goes to the receiver's done call, which tells the window thread whether to recreate
  // the swapchain.
  return swapchain.present(queue, frame.back_buffer_index, *frame.sync);
}

std::size_t count_messages(const std::string& text) {
  std::size_t count = 0;
  // The whole message must match, so a text with another size in it is not counted.
  for (const auto& record : capture_logs().records()) count += record.message == text ? 1 : 0;
  return count;
}

// The loop and the device backend each have their own platform enum; a case pairs the matching
// values, since devices made for one platform must serve the loop made for it.
struct HeadlessCase {
  PresentPlatform platform;
  vk::PresentPlatform device_platform;
  const char* name;
};

class HeadlessRenderLoopTest : public ::testing::TestWithParam<HeadlessCase> {};

TEST_P(HeadlessRenderLoopTest, AHundredFramesRunAndShutDownCleanly) {
  auto devices = support::create_presentation_devices(GetParam().device_platform);
  ASSERT_FALSE(devices.empty());
  // Cleared once the devices exist, so the message counts below cover the loop alone.
  capture_logs().clear();
  const DeviceHandle device = devices.front();
  auto loop = create_event_loop(GetParam().platform);
  ASSERT_TRUE(loop.has_value());
  InputWindowHandler handler;
  auto result =
      RenderLoop::start(*loop, WindowDesc{.title = "headless", .mode = WindowMode::Sized, .width = 64, .height = 48},
                        handler, [&](EventReceiver receiver, WindowCommandSender) {
                          // Made at the window's 64×48 size, so the blit needs no scaling.
                          auto colour = support::clear_colour_texture(*device, 64, 48, {0.1F, 0.2F, 0.3F, 1.0F});
                          int frames = 0;
                          while (frames < 100) {
                            auto frame = receiver.receive(device, device->graphics_queue());
                            // No frame means the loop is ending. Stopping early leaves the count
                            // below 100, which the check after the run reports.
                            if (!frame) break;
                            EXPECT_EQ(frame->swapchain->size(), (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
                            receiver.done(render_frame(device, *frame, colour));
                            ++frames;
                          }
                          // The colour texture is released when the runner returns, so the queue
                          // is drained first.
                          vk::test_support::wait_for_idle(*device->graphics_queue());
                          return frames;
                        });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 100);
  // One creation over 100 frames shows that no frame caused the swapchain to be made again.
  EXPECT_EQ(count_messages("Created swapchain with size 64\u00d748"), 1U);
  EXPECT_EQ(count_messages("Starting Event Loop"), 1U);
  support::expect_no_validation_errors();
}

INSTANTIATE_TEST_SUITE_P(Platforms, HeadlessRenderLoopTest,
                         ::testing::Values(HeadlessCase{PresentPlatform::None, vk::PresentPlatform::None, "Textures"},
                                           HeadlessCase{PresentPlatform::VulkanExtHeadlessSurface,
                                                        vk::PresentPlatform::VulkanExtHeadlessSurface,
                                                        "HeadlessSurface"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowRenderLoopTest, AnSdlWindowPresentsIsResizedAndClosingItEndsTheLoop) {
  // Declared first, so it is destroyed last and the display outlives the loop and the devices.
  support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  auto devices = support::create_presentation_devices(vk::PresentPlatform::Windows);
  ASSERT_FALSE(devices.empty());
  capture_logs().clear();
  capture_logs().set_echo_to_stderr(std::getenv("TAVIK_TEST_LOG_ECHO") != nullptr);
  const DeviceHandle device = devices.front();

  // The loop kind follows from the environment, so DISPLAY has to name the private server by now.
  // Without a display the result would be a headless loop, and the kind check below would stop the
  // test.
  auto loop = create_event_loop(std::nullopt);
  ASSERT_TRUE(loop.has_value());
  ASSERT_EQ(loop->kind(), EventLoopKind::Kind::CrossPlatform);
  EXPECT_EQ(loop->present_target(), PresentTarget::Windows);

  // The title doubles as the search key by which xdotool finds the window.
  const std::string title = "render-loop-window-test";
  const std::filesystem::path out = std::filesystem::current_path() / "test-output";
  std::filesystem::create_directories(out);
  InputWindowHandler handler;
  // Filled on the render thread and returned by value through start, so the checks after the run
  // need no locking.
  struct Outcome {
    int frames = 0;
    bool resized = false;
    bool closed = false;
    std::string colour;
  };
  auto result = RenderLoop::start(
      *loop, WindowDesc{.title = title, .mode = WindowMode::Default, .swapchain_mode = 1}, handler,
      [&](EventReceiver receiver, WindowCommandSender commands) {
        Outcome outcome;
        // Mouse positions are scaled to this size (a command to the window thread).
        commands.send(InputTargetSize{std::pair{320U, 240U}});
        std::shared_ptr<api::Texture> colour;
        std::pair<std::uint32_t, std::uint32_t> colour_size;
        std::string window_id;
        // Bounded, so a loop that never ends fails instead of hanging.
        for (int frame_number = 0; frame_number < 3000; ++frame_number) {
          auto frame = receiver.receive(device, device->graphics_queue());
          if (!frame) break;
          const auto size = frame->swapchain->size();
          // True on the first frame and after each resize, so the cleared texture has the same
          // size as the back buffer it is blitted to.
          if (!colour || colour_size != size) {
            colour = support::clear_colour_texture(*device, size.first, size.second, {0.2F, 0.4F, 0.6F, 1.0F});
            colour_size = size;
          }
          receiver.done(render_frame(device, *frame, colour));
          ++outcome.frames;
          // By now several frames have been presented. xdotool applies the resize and the move to
          // every window found; moving it to 0,0 makes window and screen coordinates agree for the
          // screenshot.
          if (outcome.frames == 5) {
            const auto found = tavik_foundation::testing::run_process(
                {"xdotool", "search", "--name", title, "windowsize", "%@", "200", "150", "windowmove", "%@", "0", "0"});
            EXPECT_TRUE(found.succeeded()) << found.standard_error;
            // The output ends in a newline, which std::stoul later ignores because it stops at the
            // first character that is not a digit.
            const auto id = tavik_foundation::testing::run_process({"xdotool", "search", "--name", title});
            window_id = id.standard_output;
          }
          // The new size reaches the render thread some frames after the command, so each frame is
          // checked until the first match. The flag keeps the block from running twice.
          if (!outcome.resized && size == std::pair<std::uint32_t, std::uint32_t>{200, 150}) {
            outcome.resized = true;
            // These extra frames put the new size on screen before the shot. They are not added to
            // the frame count, and a break here leaves only this inner loop.
            for (int more = 0; more < 5; ++more) {
              auto next = receiver.receive(device, device->graphics_queue());
              if (!next) break;
              receiver.done(render_frame(device, *next, colour));
            }
            vk::test_support::wait_for_idle(*device->graphics_queue());
            const auto shot = (out / "render-loop-window.png").string();
            tavik_foundation::testing::run_process(
                {"/usr/bin/import", "-display", server.display(), "-window", "root", shot});
            // Reads the single pixel at 190,140, which is near the bottom right corner of a
            // 200×150 window at the origin, so it has the colour only if the enlarged or shrunk
            // image reaches that far.
            outcome.colour = tavik_foundation::testing::run_process(
                                 {"convert", shot, "-crop", "1x1+190+140", "-depth", "8", "txt:-"})
                                 .standard_output;
            // The outer loop goes on after the request; it ends when receive returns no frame.
            outcome.closed = test_support::send_close_request(server.display(), std::stoul(window_id));
          }
        }
        vk::test_support::wait_for_idle(*device->graphics_queue());
        return outcome;
      });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->resized);
  EXPECT_TRUE(result->closed);
  // The clear colour in 8 bits: 0.2 × 255 = 51 (33 in hex), 0.4 × 255 = 102 (66), 0.6 × 255 = 153
  // (99).
  EXPECT_NE(result->colour.find("#336699"), std::string::npos) << result->colour;
  EXPECT_LT(result->frames, 3000) << "closing the window did not end the loop";
  EXPECT_EQ(count_messages("Resizing to 200\u00d7150"), 1U);
  EXPECT_EQ(count_messages("Recreating swapchain with size 200\u00d7150"), 1U);
  // The default 2560x1440 window is fitted to the display's usable area first.
  std::size_t created = 0;
  // Matched by prefix because the first size depends on the display. The bool adds 0 or 1; the
  // resize must recreate the swapchain, not create a second one.
  for (const auto& record : capture_logs().records())
    created += record.message.starts_with("Created swapchain with size ");
  EXPECT_EQ(created, 1U);
  support::expect_no_validation_errors();
}

}  // namespace
}  // namespace tavik_render_loop
