// Swapchains and their frame synchronisation on a headless surface (no
// display needed): creation, the frame-slot protocol with its semaphores and
// fences, resizing, and the presented image's content read back.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_cpu_marker/testing/back_end_markers.hpp>

#include "device.hpp"
#include "queue.hpp"
#include "swapchain.hpp"
#include "swapchain_sync.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"

namespace tavik_render_backend_vulkan {
namespace {

// Checks swapchains and their sync object on a surface without a window, from creation down to the
// bytes of a presented image. The tests share one device list, made before the first test and
// deleted after the last, while a test that needs a swapchain builds its own. A frame follows a
// fixed path: acquire an image with the sync object, record a blit into it, submit with the same
// sync object, present, then advance to the next frame slot. The queue is left to go idle before
// GPU results are checked or a frame's objects go out of scope.
class HeadlessSwapchainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    devices_ = new std::vector<std::shared_ptr<api::Device>>(
        test_support::create_presentation_devices(PresentPlatform::VulkanExtHeadlessSurface));
  }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    // A failed ASSERT here skips the test body, so device() can take element 0 without a check of
    // its own.
    ASSERT_FALSE(devices_->empty());
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static std::unique_ptr<api::Swapchain> swapchain(std::uint32_t width, std::uint32_t height) {
    return device().create_headless_swapchain(device().graphics_queue(),
                                              {width, height, api::SwapchainFormatMode::ForceSrgb8Bit, false});
  }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* HeadlessSwapchainTest::devices_ = nullptr;

TEST_F(HeadlessSwapchainTest, AHeadlessSwapchainHasTheRequestedSizeAndItsBackBuffers) {
  auto chain = swapchain(64, 48);
  EXPECT_EQ(chain->size(), (api::SwapchainExtent{64, 48}));
  // The other tests pass image_count() straight to create_swapchain_sync, which aborts when given
  // fewer than MAX_FRAME_LATENCY images.
  ASSERT_GE(chain->image_count(), MAX_FRAME_LATENCY);
  EXPECT_EQ(chain->color_space(), std::pair(api::SwapchainColorSpace::Srgb, false));
  for (std::uint32_t i = 0; i < chain->image_count(); ++i) {
    const auto back_buffer = chain->back_buffer(i);
    EXPECT_EQ(back_buffer->name(), fmt::format("Swapchain present image {}", i));
    EXPECT_EQ(back_buffer->desc().width, 64u);
    EXPECT_EQ(api::downcast<Texture>(*back_buffer).steady_layout(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }
  // Valid indices run from 0 to count - 1, so count itself is the smallest index that must be
  // refused.
  const auto count = static_cast<std::uint32_t>(chain->image_count());
  EXPECT_DEATH(chain->back_buffer(count), "index out of bounds");
  // Without display timing there are no present ids, refresh cycles or timings.
  EXPECT_FALSE(chain->last_present_id().has_value());
  EXPECT_FALSE(chain->refresh_duration().has_value());
}

TEST_F(HeadlessSwapchainTest, ASyncObjectNeedsOnePresentSemaphorePerFrameSlot) {
  EXPECT_DEATH(device().create_swapchain_sync(2), "assertion failed: present_images >= MAX_FRAME_LATENCY as usize");
  auto sync = device().create_swapchain_sync(4);
  EXPECT_EQ(api::downcast<SwapchainSync>(*sync).present_semaphore_count(), 4u);
  EXPECT_TRUE(sync->debug_text().starts_with("Vulkan SwapchainSync @ "));
  // The pair is a slot index and a counter of completed rounds. Three advances go {0,0}, {1,0},
  // {2,0}, {0,1}: the index wraps at three slots although this object was made for four present
  // images.
  EXPECT_EQ(sync->frame_slot(), (api::FrameSlot{0, 0}));
  sync->advance();
  EXPECT_EQ(sync->frame_slot(), (api::FrameSlot{1, 0}));
  sync->advance();
  sync->advance();
  EXPECT_EQ(sync->frame_slot(), (api::FrameSlot{0, 1}));
}

// The frame's submission waits behind a host-signalled fence, so the slot is
// busy until the test lets the GPU go; then it is free again.
TEST_F(HeadlessSwapchainTest, AFrameSlotIsBusyUntilItsSubmissionFinishes) {
  auto chain = swapchain(32, 32);
  auto sync = device().create_swapchain_sync(chain->image_count());
  auto& vk_sync = api::downcast<SwapchainSync>(*sync);
  EXPECT_TRUE(sync->is_slot_free());
  const auto image = chain->acquire_next_image(*sync);
  ASSERT_TRUE(image.has_value());
  // The sync object remembers the acquired image under the current slot, which is slot 0 until the
  // first advance.
  EXPECT_EQ(vk_sync.acquired_image(0), *image);

  // The submission below waits for this fence to reach 1. Nothing on the GPU signals it, so the
  // work stays pending until the host does.
  auto gate = device().create_fence("gate");
  auto queue = device().graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto colour = test_support::clear_colour_texture(device(), 32, 32, {0.2F, 0.4F, 0.6F, 1.0F});
  auto dma = command_buffer->begin_dma();
  dma->final_blit_to_swapchain(colour, *chain, *image);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list),
                {.wait_fences = {{gate, 1}}, .signal_fences = {}, .swapchain_sync = sync, .frame_token = nullptr});
  // The GPU is still held at the gate, so this 1 is the value the submission will signal, not one
  // already reached.
  EXPECT_EQ(vk_sync.submit_fence(0)->value(), 1u);
  EXPECT_FALSE(sync->is_slot_free());

  const DeviceFunctions& vk = *device().functions();
  const VkSemaphoreSignalInfo signal{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO,
                                     .pNext = nullptr,
                                     .semaphore = api::downcast<Fence>(*gate).semaphore(),
                                     .value = 1};
  // The fence wraps a timeline semaphore, which the host may signal directly. Raising it to 1
  // meets the wait and lets the blit run.
  ASSERT_EQ(vk.vkSignalSemaphore(vk.device, &signal), VK_SUCCESS);
  // Signalling only permits the work to start. Without this wait the slot could still be busy at
  // the next check.
  api::downcast<Queue>(*queue).wait_for_idle();
  EXPECT_TRUE(sync->is_slot_free());
  EXPECT_FALSE(chain->present(queue, *image, *sync));
  // From here is_slot_free() asks about slot 1 instead of slot 0.
  sync->advance();
  // The next slot has never been used.
  EXPECT_TRUE(sync->is_slot_free());
  api::downcast<Queue>(*queue).wait_for_idle();
}

// The benchmark's back-end CPU time of a frame is the time of these markers:
// recording the frame's commands, submitting them and presenting.
TEST_F(HeadlessSwapchainTest, RecordingSubmittingAndPresentingAFrameCountAsBackEndTime) {
  auto chain = swapchain(32, 16);
  auto sync = device().create_swapchain_sync(chain->image_count());
  auto colour = test_support::clear_colour_texture(device(), 32, 16, {0.2F, 0.4F, 0.6F, 1.0F});
  // Closes the marker frame that holds the setup work, such as clearing the texture, so that it
  // does not mix with the frame being measured.
  tavik_cpu_marker::cpu_marker::new_frame();
  ASSERT_EQ(test_support::present_cleared_frame(device(), *chain, *sync, sync, colour),
            test_support::FrameOutcome::Presented);
  // The helper reads the previous marker frame, so the one just presented has to be closed first.
  // The result is a set, so a marker hit twice still appears once.
  tavik_cpu_marker::cpu_marker::new_frame();
  EXPECT_EQ(
      tavik_cpu_marker::testing::back_end_markers_of_previous_frame(),
      (std::set<std::string>{
          "tavik_render_backend_vulkan::CommandBuffer::begin", "tavik_render_backend_vulkan::CommandBuffer::end_dma",
          "tavik_render_backend_vulkan::Queue::submit", "tavik_render_backend_vulkan::Swapchain::present"}));
  api::downcast<Queue>(*device().graphics_queue()).wait_for_idle();
}

TEST_F(HeadlessSwapchainTest, FramesPresentTheBlittedColourAndAResizeRecreatesTheSwapchain) {
  auto chain = swapchain(32, 16);
  auto sync = device().create_swapchain_sync(chain->image_count());
  auto colour = test_support::clear_colour_texture(device(), 32, 16, {0.2F, 0.4F, 0.6F, 1.0F});
  // Ten frames outnumber the three frame slots, so the loop also covers slots being used again.
  for (int frame = 0; frame < 10; ++frame) {
    ASSERT_EQ(test_support::present_cleared_frame(device(), *chain, *sync, sync, colour),
              test_support::FrameOutcome::Presented);
  }
  // The handle is read before the swapchain is moved into resize_swapchain, as the old object
  // can't be asked afterwards.
  const VkSwapchainKHR old_handle = api::downcast<Swapchain>(*chain).handle();
  chain = device().resize_swapchain(std::move(chain), 24, 8);
  EXPECT_NE(api::downcast<Swapchain>(*chain).handle(), old_handle);
  EXPECT_EQ(chain->size(), (api::SwapchainExtent{24, 8}));
  EXPECT_EQ(chain->back_buffer(0)->desc().width, 24u);

  // The presented image's content: read one back buffer after a frame.
  colour = test_support::clear_colour_texture(device(), 24, 8, {0.2F, 0.4F, 0.6F, 1.0F});
  // The sync object is carried over from before the resize, so its current slot may still belong
  // to an earlier frame.
  test_support::wait_for_free_slot(*sync);
  const auto image = chain->acquire_next_image(*sync);
  ASSERT_TRUE(image.has_value());
  auto back_buffer = chain->back_buffer(*image);
  auto result = device().create_buffer("back buffer", back_buffer->desc().size_in_bytes(),
                                       {.location = api::MemoryLocation::GpuToCpu});
  auto queue = device().graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->clear_texture(colour);
  dma->final_blit_to_swapchain(colour, *chain, *image);
  // The copy is recorded after the blit, so it sees the new content, and it is submitted before
  // present hands the image over.
  dma->copy_texture_to_buffer(back_buffer, result);
  dma->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list),
                {.wait_fences = {}, .signal_fences = {}, .swapchain_sync = sync, .frame_token = nullptr});
  EXPECT_FALSE(chain->present(queue, *image, *sync));
  sync->advance();
  // The copy has to finish on the GPU before the host reads the buffer.
  api::downcast<Queue>(*queue).wait_for_idle();
  const auto bytes = result->readback_contents();
  ASSERT_TRUE(bytes.has_value());
  std::array<std::uint8_t, 4> texel{};
  // The frame is one flat colour, so the first texel stands for the whole image.
  std::memcpy(texel.data(), bytes->data(), 4);
  const bool bgra = back_buffer->desc().format == api::TextureFormat::B8g8r8a8Unorm;
  // The clear values times 255 give 0.2 -> 51 (0x33), 0.4 -> 102 (0x66) and 0.6 -> 153 (0x99). A
  // BGRA image stores the same colour with the red and blue bytes swapped.
  const std::array<std::uint8_t, 4> expected =
      bgra ? std::array<std::uint8_t, 4>{0x99, 0x66, 0x33, 0xFF} : std::array<std::uint8_t, 4>{0x33, 0x66, 0x99, 0xFF};
  EXPECT_EQ(texel, expected);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
