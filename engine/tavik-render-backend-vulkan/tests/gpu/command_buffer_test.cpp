// Command buffers, barrier batching, DMA and compute replay and GPU scope
// timing on lavapipe, with the Khronos validation layer enabled through the
// loader's environment; any validation error fails the test that caused it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api/compiled_shader.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/device_removal_handler.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/profiling.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "barriers.hpp"
#include "buffer.hpp"
#include "command_buffer.hpp"
#include "device.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "texture.hpp"

namespace tavik_render_backend_vulkan {
namespace {

// Compiles GLSL with the stage fixed to compute. The tests below hand the returned bytes to
// api::SpirvCode with the entry point "main", so a source passed here has to define main.
std::vector<std::byte> compile_compute(const std::string& name, const std::string& source) {
  return test_support::compile_glsl(name, "compute", source);
}

using api::MemoryLocation;
using tavik_foundation::log::Level;
namespace testing_support = tavik_foundation::testing;
namespace fs = std::filesystem;

// ---- Barrier batching, against a recording command table ----

struct RecordedBarrier {
  // Tells which of the two entry points was called, so that a test can compare it with the path it
  // asked flush_barriers to take.
  bool synchronization2 = false;
  // Holds a value just when the call carried exactly one memory barrier; with a count of zero it
  // stays empty, which is how a test sees that none was recorded.
  std::optional<VkMemoryBarrier2> memory;  // legacy barriers are widened into this form
  // Layouts in the order in which the call listed its image barriers, so that a comparison with a
  // literal vector also checks their order.
  std::vector<VkImageLayout> new_layouts;
  std::uint32_t image_count = 0;
};
// The record lives in a static because the Vulkan entry points are plain function pointers: the
// lambdas below can't capture, so they have no other way to reach a test's state. It outlives each
// test, and whoever reads it has to clear it first, as BarrierTest::SetUp and the loop in
// HostReadsAddTheHostStage do.
std::vector<RecordedBarrier>& recorded_barriers() {
  static std::vector<RecordedBarrier> recorded;
  return recorded;
}

// Replaces just the two barrier entry points, so the table serves flush_barriers without a device.
// Neither lambda looks at the command buffer it is given, which is why the tests can pass
// VK_NULL_HANDLE. Both append one RecordedBarrier per call, so the size of the record counts the
// calls made.
DeviceFunctions recording_functions() {
  DeviceFunctions functions;
  functions.vkCmdPipelineBarrier2 = [](VkCommandBuffer, const VkDependencyInfo* info) {
    RecordedBarrier barrier{
        .synchronization2 = true, .memory = {}, .new_layouts = {}, .image_count = info->imageMemoryBarrierCount};
    // The structure is copied by value here, since the caller's barrier need not live past the
    // call while the record does.
    if (info->memoryBarrierCount == 1) barrier.memory = info->pMemoryBarriers[0];
    for (std::uint32_t i = 0; i < info->imageMemoryBarrierCount; ++i) {
      barrier.new_layouts.push_back(info->pImageMemoryBarriers[i].newLayout);
    }
    recorded_barriers().push_back(barrier);
  };
  functions.vkCmdPipelineBarrier = [](VkCommandBuffer, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage,
                                      VkDependencyFlags, std::uint32_t memory_count, const VkMemoryBarrier* memory,
                                      std::uint32_t, const VkBufferMemoryBarrier*, std::uint32_t image_count,
                                      const VkImageMemoryBarrier* images) {
    RecordedBarrier barrier{.synchronization2 = false, .memory = {}, .new_layouts = {}, .image_count = image_count};
    if (memory_count == 1) {
      // VkMemoryBarrier has no stage masks, so the stages come from the arguments of the call. The
      // older access and stage flags kept their numeric values in the 64-bit types, so the widened
      // barrier can be compared with the same VK_ACCESS_2 and VK_PIPELINE_STAGE_2 constants on
      // both paths.
      barrier.memory = VkMemoryBarrier2{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                        .pNext = nullptr,
                                        .srcStageMask = src_stage,
                                        .srcAccessMask = memory->srcAccessMask,
                                        .dstStageMask = dst_stage,
                                        .dstAccessMask = memory->dstAccessMask};
    }
    for (std::uint32_t i = 0; i < image_count; ++i) barrier.new_layouts.push_back(images[i].newLayout);
    recorded_barriers().push_back(barrier);
  };
  return functions;
}

// These masks are 64 bits wide, as synchronization2 access flags are, but use bits that also exist
// in the 32-bit legacy flags. That lets one set of expectations serve both parameter values; a bit
// from the upper half would stop the legacy path, as the death test below shows.
constexpr std::uint64_t kTransferWrite = VK_ACCESS_2_TRANSFER_WRITE_BIT;
constexpr std::uint64_t kHostRead = VK_ACCESS_2_HOST_READ_BIT;
constexpr std::uint64_t kShaderReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;

// Runs each test once per path: the parameter is true for vkCmdPipelineBarrier2 and false for
// vkCmdPipelineBarrier. The expectations have to hold for both, so a test that cares which call
// was made compares with GetParam().
class BarrierTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { recorded_barriers().clear(); }
  // Flushes through the recording table on the path chosen by the parameter. The pending state is
  // changed in place, which is what lets a test flush the same object several times and follow
  // what is carried over.
  void flush(PendingBarriers& pending, bool clear_host_read = false) {
    flush_barriers(functions_, VK_NULL_HANDLE, pending, GetParam(), clear_host_read);
  }
  DeviceFunctions functions_ = recording_functions();
};

TEST_P(BarrierTest, NothingPendingRecordsNothing) {
  PendingBarriers pending;
  flush(pending);
  EXPECT_TRUE(recorded_barriers().empty());
  EXPECT_TRUE(pending.empty());
}

// Two transitions and no pending accesses: both transitions have to go out in one call, in the
// order they were pushed, and the call must carry no memory barrier. The range names one mip level
// and one array layer, starting at level 0 and layer 0.
TEST_P(BarrierTest, OnlyImageTransitionsRecordNoMemoryBarrier) {
  PendingBarriers pending;
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  pending.image_barriers.push_back(image_transition(VK_NULL_HANDLE, range, VK_IMAGE_LAYOUT_UNDEFINED,
                                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, kTransferWrite));
  pending.image_barriers.push_back(
      image_transition(VK_NULL_HANDLE, range, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, kShaderReadWrite));
  flush(pending);
  ASSERT_EQ(recorded_barriers().size(), 1u);
  EXPECT_EQ(recorded_barriers()[0].synchronization2, GetParam());
  EXPECT_FALSE(recorded_barriers()[0].memory.has_value());
  EXPECT_EQ(recorded_barriers()[0].new_layouts,
            (std::vector<VkImageLayout>{VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL}));
  // The flush has to empty the list, or the next one would repeat transitions whose old layout no
  // longer holds.
  EXPECT_TRUE(pending.image_barriers.empty());
}

// The accesses after one barrier are the source side of the next; a second
// flush makes them available and then nothing is left.
TEST_P(BarrierTest, DestinationAccessesCarryOverToTheNextFlush) {
  PendingBarriers pending;
  pending.dst_access = kShaderReadWrite;
  flush(pending);
  flush(pending);
  flush(pending);
  // Three flushes leave two records. The first goes from 0 to shader read and write and moves
  // those accesses to the source side; the second goes from shader read and write to 0 and leaves
  // the source empty; the third finds nothing pending and records nothing.
  ASSERT_EQ(recorded_barriers().size(), 2u);
  EXPECT_EQ(recorded_barriers()[0].memory->srcAccessMask, 0u);
  EXPECT_EQ(recorded_barriers()[0].memory->dstAccessMask, kShaderReadWrite);
  EXPECT_EQ(recorded_barriers()[1].memory->srcAccessMask, kShaderReadWrite);
  EXPECT_EQ(recorded_barriers()[1].memory->dstAccessMask, 0u);
  EXPECT_TRUE(pending.empty());
}

// The all-commands stage covers work done by queue commands and not accesses by the host, so a
// host read on the destination side needs the host stage named beside it. The transfer write is
// the counterexample: its destination stage stays all-commands alone. In both rows the source
// stage is all-commands.
TEST_P(BarrierTest, HostReadsAddTheHostStage) {
  for (const auto& [dst, stage] : std::vector<std::pair<std::uint64_t, VkPipelineStageFlags2>>{
           {kHostRead, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT},
           {kTransferWrite, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT}}) {
    // SetUp runs once per test and not once per row, so the record has to be cleared here for the
    // size check of the second row to count a single barrier.
    recorded_barriers().clear();
    PendingBarriers pending;
    pending.dst_access = dst;
    flush(pending);
    ASSERT_EQ(recorded_barriers().size(), 1u);
    EXPECT_EQ(recorded_barriers()[0].memory->dstStageMask, stage);
    EXPECT_EQ(recorded_barriers()[0].memory->srcStageMask, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
  }
}

// Follows the source side through two flushes. With the flag set, a destination of transfer write
// and host read leaves transfer write alone as the next source. With the flag off, the same
// destination is carried whole, and the source left by the first flush is replaced.
TEST_P(BarrierTest, FullTrackingDropsHostReadsFromTheCarriedSource) {
  PendingBarriers pending;
  pending.dst_access = kTransferWrite | kHostRead;
  flush(pending, true);
  EXPECT_EQ(pending.src_access, kTransferWrite);
  pending.dst_access = kTransferWrite | kHostRead;
  flush(pending, false);
  EXPECT_EQ(pending.src_access, kTransferWrite | kHostRead);
}

// The generator turns the parameter into a readable suffix, so a failure names the path it
// happened on. GoogleTest accepts just letters, digits and underscores in these names and requires
// them to be unique.
INSTANTIATE_TEST_SUITE_P(BothPaths, BarrierTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Synchronization2" : "Legacy"; });

TEST(BarrierDeathTest, SynchronizationTwoOnlyAccessesStopTheLegacyPath) {
  const DeviceFunctions functions = recording_functions();
  // This flag lies above bit 31, so it has no place in the 32-bit access mask of a legacy barrier.
  // Narrowing it would silently drop the access, and the conversion has to stop instead.
  const std::uint64_t sync2_only = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  // EXPECT_DEATH runs the block in a child process and matches the text against what the child
  // writes to stderr. The pending state is therefore built inside the block, and the parent
  // carries on to the image barrier case below.
  EXPECT_DEATH(
      {
        PendingBarriers pending;
        pending.dst_access = sync2_only;
        flush_barriers(functions, VK_NULL_HANDLE, pending, false);
      },
      "No synchronization2 access flags should be set");
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  const VkImageMemoryBarrier2 image =
      image_transition(VK_NULL_HANDLE, range, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, sync2_only);
  // Checks the image barrier conversion on its own, since its access masks are narrowed separately
  // from the memory barrier's masks.
  EXPECT_DEATH(to_legacy_image_barriers(std::span(&image, 1)), "No synchronization2 access flags should be set");
}

// The two barriers mirror each other: the first has an access just on its destination side and the
// second just on its source side, so a conversion that swapped the sides or the order would show.
// The range uses base level 1 and three layers, values that differ from a default of 0 or 1.
TEST(BarrierConversionTest, LegacyImageBarriersKeepOrderAndContent) {
  EXPECT_TRUE(to_legacy_image_barriers({}).empty());
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 1, 2, 0, 3};
  const std::vector<VkImageMemoryBarrier2> barriers{
      image_transition(VK_NULL_HANDLE, range, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0,
                       VK_ACCESS_2_TRANSFER_READ_BIT),
      image_transition(VK_NULL_HANDLE, range, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                       VK_ACCESS_2_TRANSFER_READ_BIT, 0)};
  const auto legacy = to_legacy_image_barriers(barriers);
  ASSERT_EQ(legacy.size(), 2u);
  EXPECT_EQ(legacy[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(legacy[0].dstAccessMask, VK_ACCESS_TRANSFER_READ_BIT);
  EXPECT_EQ(legacy[1].oldLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(legacy[1].srcAccessMask, VK_ACCESS_TRANSFER_READ_BIT);
  EXPECT_EQ(legacy[1].subresourceRange.baseMipLevel, 1u);
  EXPECT_EQ(legacy[1].subresourceRange.layerCount, 3u);
}

// ---- On the device ----

class VulkanCommandBufferTest : public ::testing::Test {
 public:
  // Devices are created once for the whole suite and shared by its tests, since each test needs
  // just a queue and fresh resources. The suite owns the returned vector through a raw pointer,
  // which TearDownTestSuite deletes and resets to null.
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-command-buffer-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  // The assertion stops a test before device() indexes an empty vector. The captured log is
  // cleared so that records of an earlier test are not counted by a test that reads it.
  void SetUp() override {
    ASSERT_FALSE(devices_->empty());
    testing_support::capture_logs().clear();
  }
  // Runs after each test, also after one that returned early on a failed assertion, so validation
  // errors are reported against the test that was running. A test that tolerates certain reports
  // has to deal with them before this point.
  void TearDown() override { test_support::expect_no_validation_errors(); }
  // The tests use the first device of the list. The downcast gives the Vulkan type, through which
  // queue() in turn reaches the Vulkan queue.
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static Queue& queue() { return api::downcast<Queue>(*device().graphics_queue()); }

  // Submits one command buffer with `record`'s DMA work and waits for it.
  template <typename Record>
  static void run_dma(Record record, std::shared_ptr<const api::FrameToken> frame_token = nullptr) {
    // The order matters: the encoder comes from the command buffer, is moved back into it by
    // end_dma, and then the command buffer itself is moved into the submission. Neither may be
    // used after its move.
    auto command_buffer = queue().create_command_buffer();
    auto encoder = command_buffer->begin_dma();
    record(*encoder);
    command_buffer->end_dma(std::move(encoder));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    api::SubmitDesc desc;
    // Null unless the caller passes a token. Tests that read scope times pass one and give the
    // same token to take_profiling_results afterwards.
    desc.frame_token = std::move(frame_token);
    queue().submit(std::move(list), desc);
    // Waiting here lets callers read their results as soon as run_dma returns; contents() fails
    // the test when the submission has not completed.
    queue().wait_for_idle();
  }

  // Static, so that the free helper functions below can reach the device and queue through the
  // fixture's static accessors without a test object.
  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanCommandBufferTest::devices_ = nullptr;

// Devices that time every GPU scope, for the tests that read the times.
class VulkanTimedScopesTest : public VulkanCommandBufferTest {
 public:
  // Hides the base class's function of the same name, and GoogleTest calls this one for the
  // derived suite. Both suites use the same devices_ pointer: tests of one suite run together, and
  // the inherited TearDownTestSuite frees the devices before another suite assigns its own.
  static void SetUpTestSuite() {
    devices_ = test_support::create_test_devices("tavik-command-buffer-tests", test_support::GpuScopeTiming::On);
  }
};

// Byte i is (i * 7 + seed) modulo 256. With seed 3 the bytes begin 3, 10, 17, and byte 37 wraps to
// 6. As 7 is odd, 256 neighbouring bytes are distinct, so data shifted by less than 256 bytes no
// longer matches. Tests use different seeds to tell their sources apart.
std::vector<std::byte> pattern(std::size_t size, unsigned seed = 3) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + seed) & 0xFF);
  return bytes;
}

// Creates a buffer in memory the CPU can read and fills it with zeros before any GPU work uses it.
// Tests rely on the zeros: row padding and bytes beside a copied range are compared with them to
// show that a copy wrote no more than it should.
std::shared_ptr<api::Buffer> readback_buffer(std::string_view name, std::uint64_t size) {
  auto buffer = VulkanCommandBufferTest::device().create_buffer(name, size, {.location = MemoryLocation::GpuToCpu});
  std::memset(buffer->mapped_contents_unchecked().data(), 0, size);
  return buffer;
}

// Copies the bytes out, so the result stays usable after the buffer is gone. On failure the test
// is marked as failed and an empty vector comes back; a comparison with the expected bytes then
// fails too, and the size assertions in the compute tests stop them before they index it.
std::vector<std::byte> contents(const api::Buffer& buffer) {
  const auto bytes = buffer.readback_contents();
  EXPECT_TRUE(bytes.has_value()) << "read back before its submission completed";
  return bytes ? std::vector<std::byte>(bytes->begin(), bytes->end()) : std::vector<std::byte>{};
}

TEST_F(VulkanCommandBufferTest, BufferRoundTripsThroughAGpuCopy) {
  const auto bytes = pattern(4096);
  auto source = device().create_buffer_with_data("copy source", {.location = MemoryLocation::CpuToGpu}, bytes);
  auto gpu = device().create_buffer("copy gpu", 4096, {});
  auto result = readback_buffer("copy result", 4096);
  run_dma([&](api::DmaCommandEncoder& dma) {
    dma.copy_buffer_to_buffer(source, gpu);
    // Reads what the copy before it wrote, within one encoder, so the bytes arrive intact just
    // when the two copies are ordered. The readback mark comes after the last write to the buffer,
    // an order the other tests keep as well.
    dma.copy_buffer_to_buffer(gpu, result);
    dma.mark_buffer_for_readback(result);
  });
  EXPECT_EQ(contents(*result), bytes);
}

TEST_F(VulkanCommandBufferTest, PartialCopiesAndFillsLandAtTheirOffsets) {
  auto source = device().create_buffer_with_data("range source", {.location = MemoryLocation::CpuToGpu}, pattern(256));
  auto filled = device().create_buffer("filled", 64, {});
  auto result = readback_buffer("range result", 512);
  run_dma([&](api::DmaCommandEncoder& dma) {
    dma.fill_buffer(filled, 0xAABBCCDD);
    // Source bytes 16 to 47 land at bytes 100 to 131 of the result, and the 64 filled bytes land
    // at 400 to 463. The two targets lie far apart, so the bytes around the first one can be
    // checked for zeros.
    dma.copy_buffer_to_buffer_range(source, 16, result, 100, 32);
    dma.copy_buffer_to_buffer_range(filled, 0, result, 400, 64);
    dma.mark_buffer_for_readback(result);
  });
  const auto bytes = contents(*result);
  const auto expected = pattern(256);
  EXPECT_TRUE(std::equal(bytes.begin() + 100, bytes.begin() + 132, expected.begin() + 16));
  // Bytes 99 and 132 are the neighbours of the copied range. They still hold the zeros written by
  // readback_buffer unless the copy started too early or ran too long.
  EXPECT_EQ(bytes[99], std::byte{0});
  EXPECT_EQ(bytes[132], std::byte{0});
  for (std::size_t i = 400; i < 464; i += 4) {
    std::uint32_t word = 0;
    // The fill repeats one 32-bit value, so the 64 bytes hold 16 equal words. Copying each into an
    // integer compares it in the machine's own byte order and avoids reading a word through a byte
    // pointer.
    std::memcpy(&word, bytes.data() + i, 4);
    EXPECT_EQ(word, 0xAABBCCDDu) << "at byte " << i;
  }
}

// 64×64 RGBA8 with 3 mips: rows of 256, 128 and 64 bytes all sit at a 256-byte
// pitch, and mips start at 512-byte multiples; padding stays zero both ways.
TEST_F(VulkanCommandBufferTest, TextureMipsRoundTripInThePaddedLayout) {
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = 64;
  desc.height = 64;
  desc.mip_levels = 3;
  const std::uint64_t size = desc.size_in_bytes();
  // Mip 1 is 31 padded rows and one of 128 bytes (8064), rounded up to 8192.
  EXPECT_EQ(desc.mip_level_offset_in_bytes(1), 64u * 256);
  EXPECT_EQ(desc.mip_level_offset_in_bytes(2), 64u * 256 + 8192);
  // The padding between rows starts as zero and just texel bytes are filled in below. The result
  // buffer starts as zero too, so comparing the whole buffers also shows that neither copy carried
  // or invented bytes in the padding.
  std::vector<std::byte> image(size, std::byte{0});
  const auto texels = pattern(size, 11);
  for (std::uint32_t mip = 0; mip < 3; ++mip) {
    // Extents are 64, 32 and 16, giving rows of 256, 128 and 64 bytes. The pattern is read at the
    // same offset it is written to, so the mips hold different stretches of it.
    const std::uint32_t extent = 64 >> mip;
    const std::uint64_t start = desc.mip_level_offset_in_bytes(mip);
    for (std::uint32_t row = 0; row < extent; ++row) {
      std::memcpy(image.data() + start + row * 256, texels.data() + start + row * 256, extent * 4);
    }
  }
  auto upload = device().create_buffer_with_data("mip upload", {.location = MemoryLocation::CpuToGpu}, image);
  auto texture = device().create_texture("mip texture", desc);
  auto result = readback_buffer("mip result", size);
  run_dma([&](api::DmaCommandEncoder& dma) {
    dma.copy_buffer_to_texture(upload, texture);
    dma.copy_texture_to_buffer(texture, result);
    dma.mark_buffer_for_readback(result);
  });
  EXPECT_EQ(contents(*result), image);
}

// One box of a texture against a buffer region. The expected row pitch and
// buffer bytes are written out here rather than taken from the code under
// test: without an explicit pitch the rows sit at the next 256-byte multiple.
struct SubresourceCopyCase {
  std::string_view name;
  api::TextureFormat format;
  std::uint32_t texel_bytes;
  std::uint32_t width;
  std::uint32_t height;
  // Given as left, top and 0, then right, bottom and 1. Right and bottom are exclusive: the box
  // {1, 2, 0, 6, 5, 1} spans 5 texels by 3 rows.
  api::TextureBox box;
  // Empty asks for the default pitch, the box's row bytes rounded up to a multiple of 256;
  // otherwise the rows sit at this distance. The pitch the test expects is kept apart in
  // expected_pitch.
  std::optional<std::uint32_t> row_pitch;
  std::uint64_t buffer_offset;
  std::uint64_t expected_pitch;

  std::uint32_t box_width() const { return box.right - box.left; }
  std::uint32_t box_height() const { return box.bottom - box.top; }
  // The last row counts just its own bytes, without padding. For the 5 by 3 box that is 256 + 2 *
  // 512 + 20 = 1300 bytes. The box needs at least one row, as the subtraction is unsigned and
  // would wrap for none.
  std::uint64_t buffer_size() const {
    return buffer_offset + (box_height() - 1) * expected_pitch + std::uint64_t{box_width()} * texel_bytes;
  }
  api::TextureCreateDesc texture_desc() const {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    return desc;
  }
  api::TextureSubresourceCopyDesc copy_desc() const {
    api::TextureSubresourceCopyDesc desc;
    desc.texture_box = box;
    desc.buffer_row_pitch_in_bytes = row_pitch;
    desc.buffer_offset_in_bytes = buffer_offset;
    return desc;
  }
  // Walks the box's rows: `copy_row(byte in the linear texture image, byte in the buffer, bytes)`.
  template <typename F>
  void for_each_row(F&& copy_row) const {
    // The linear image of the whole texture has its own pitch, from the texture's width and not
    // the box's: 16 RGBA8 texels take 64 bytes and round up to 256. For the 5 by 3 box the first
    // row is then at image byte 2 * 256 + 4 = 516 and buffer byte 256, and the second at 772 and
    // 768, each 20 bytes long.
    const std::uint64_t image_pitch = (std::uint64_t{width} * texel_bytes + 255) / 256 * 256;
    for (std::uint32_t row = 0; row < box_height(); ++row) {
      copy_row((box.top + row) * image_pitch + std::uint64_t{box.left} * texel_bytes,
               buffer_offset + row * expected_pitch, std::uint64_t{box_width()} * texel_bytes);
    }
  }
};

// The cases separate the parts of the rule: one-byte texels with a box away from the texture's
// edges, an explicit pitch wider than needed together with a buffer offset, and a row of 400 bytes
// that has to round up to 512 and not to 256.
const SubresourceCopyCase kSubresourceCopyCases[] = {
    {"16x16 R8 box, default pitch", api::TextureFormat::R8Unorm, 1, 32, 32, {8, 4, 0, 24, 20, 1}, std::nullopt, 0, 256},
    {"5x3 RGBA8 box, 512-byte pitch after 256 bytes",
     api::TextureFormat::R8g8b8a8Unorm,
     4,
     16,
     8,
     {1, 2, 0, 6, 5, 1},
     512,
     256,
     512},
    {"100-texel RGBA8 rows, default pitch of 512",
     api::TextureFormat::R8g8b8a8Unorm,
     4,
     128,
     4,
     {0, 1, 0, 100, 3, 1},
     std::nullopt,
     0,
     512},
};

// The buffer holds exactly the bytes the shared footprint rule names, so a
// replay that strides further than the check reads or writes past its end
// (the validation layer reports it) and lands rows at the wrong bytes.
TEST_F(VulkanCommandBufferTest, SubresourceUploadsReadRowsAtTheCheckedPitch) {
  for (const SubresourceCopyCase& c : kSubresourceCopyCases) {
    SCOPED_TRACE(c.name);
    const api::TextureCreateDesc desc = c.texture_desc();
    // The footprint leaves out the buffer offset, so the offset is taken off here: 1300 - 256 =
    // 1044 for the second case. It is an assertion because the upload buffer below is sized by the
    // same number, and the copy would mean little if the two disagreed.
    ASSERT_EQ(api::subresource_copy_footprint_in_bytes(c.copy_desc(), c.format), c.buffer_size() - c.buffer_offset);
    std::vector<std::byte> expected(desc.size_in_bytes(), std::byte{0});
    // The texture starts as zeros and so does the expected image. After the box's rows are copied
    // into the expected image, the comparison also shows that texels outside the box were left
    // alone.
    auto texture = device().create_texture_with_data("box target", desc, expected);
    const auto source = pattern(c.buffer_size(), 5);
    auto upload = device().create_buffer_with_data("box source", {.location = MemoryLocation::CpuToGpu}, source);
    auto result = readback_buffer("box target image", desc.size_in_bytes());
    run_dma([&](api::DmaCommandEncoder& dma) {
      dma.copy_buffer_to_texture_subresource(upload, texture, c.copy_desc());
      dma.copy_texture_to_buffer(texture, result);
      dma.mark_buffer_for_readback(result);
    });
    c.for_each_row([&](std::uint64_t image, std::uint64_t buffer, std::uint64_t bytes) {
      std::memcpy(expected.data() + image, source.data() + buffer, bytes);
    });
    EXPECT_EQ(contents(*result), expected);
    // Checked within the loop as well as in TearDown, so that a validation error is reported while
    // the trace still names the case that caused it.
    test_support::expect_no_validation_errors();
  }
}

// Bytes between the rows and before the offset keep what the buffer held.
TEST_F(VulkanCommandBufferTest, SubresourceReadBacksWriteRowsAtTheCheckedPitchAndNothingElse) {
  for (const SubresourceCopyCase& c : kSubresourceCopyCases) {
    SCOPED_TRACE(c.name);
    const api::TextureCreateDesc desc = c.texture_desc();
    const auto image = pattern(desc.size_in_bytes(), 9);
    auto texture = device().create_texture_with_data("box source", desc, image);
    auto result = readback_buffer("box result", c.buffer_size());
    // Replaces the zeros from readback_buffer with a value that stands for untouched bytes. A copy
    // that wrote zeros into the gaps between rows, or before the offset, would pass unseen over a
    // zeroed buffer.
    std::memset(result->mapped_contents_unchecked().data(), 0xEE, c.buffer_size());
    run_dma([&](api::DmaCommandEncoder& dma) {
      dma.copy_texture_subresource_to_buffer(texture, result, c.copy_desc());
      dma.mark_buffer_for_readback(result);
    });
    std::vector<std::byte> expected(c.buffer_size(), std::byte{0xEE});
    c.for_each_row([&](std::uint64_t image_byte, std::uint64_t buffer, std::uint64_t bytes) {
      std::memcpy(expected.data() + buffer, image.data() + image_byte, bytes);
    });
    EXPECT_EQ(contents(*result), expected);
    test_support::expect_no_validation_errors();
  }
}

// A parallel encoder moves its destination textures into the copy layout once
// and back once; the uploads inside it and the buffer copy beside them record
// no barriers of their own, and every byte still lands.
TEST_F(VulkanCommandBufferTest, ParallelUploadsFillTheirTexturesBetweenOneTransitionEachWay) {
  api::TextureCreateDesc desc;
  desc.width = 8;
  desc.height = 8;
  const std::vector<std::byte> zeros(desc.size_in_bytes(), std::byte{0});
  auto first = device().create_texture_with_data("parallel first", desc, zeros);
  auto second = device().create_texture_with_data("parallel second", desc, zeros);
  // Each 4×4 quadrant of each texture comes from a 784-byte slice (four rows at a 256-byte pitch).
  constexpr std::uint64_t kSlice = 3 * 256 + 16;
  const auto source = pattern(8 * kSlice, 21);
  auto upload = device().create_buffer_with_data("parallel source", {.location = MemoryLocation::CpuToGpu}, source);
  auto copy_target = readback_buffer("parallel buffer copy", 1024);
  auto command_buffer = queue().create_command_buffer();
  // The encoder is told its destination textures up front, since it moves them into the copy
  // layout before the first upload and back after the last. Both textures written below are
  // therefore listed.
  auto parallel = command_buffer->begin_parallel_dma(api::ParallelDmaDesc{{first, second}});
  // Counts on across the two textures: slices 0 to 3 fill the quadrants of the first and 4 to 7
  // those of the second. The expected images below undo this with s / 4 and s % 4.
  std::uint64_t slice = 0;
  for (const auto& texture : {first, second}) {
    for (std::uint32_t quadrant = 0; quadrant < 4; ++quadrant, ++slice) {
      api::TextureSubresourceCopyDesc region;
      // Quadrants run left to right and then down: number 1 starts at (4, 0), number 2 at (0, 4)
      // and number 3 at (4, 4).
      const std::uint32_t left = (quadrant % 2) * 4, top = (quadrant / 2) * 4;
      region.texture_box = {left, top, 0, left + 4, top + 4, 1};
      region.buffer_offset_in_bytes = slice * kSlice;
      parallel->copy_buffer_to_texture_subresource(upload, texture, region);
    }
  }
  parallel->copy_buffer_to_buffer_range(upload, 0, copy_target, 0, 1024);
  command_buffer->end_dma(std::move(parallel));
  auto first_result = readback_buffer("parallel first result", desc.size_in_bytes());
  auto second_result = readback_buffer("parallel second result", desc.size_in_bytes());
  // A second encoder reads the textures back after the parallel one has ended, when they have left
  // the copy destination layout. The buffer copy made inside the parallel encoder is marked for
  // readback here too.
  auto dma = command_buffer->begin_dma();
  dma->copy_texture_to_buffer(first, first_result);
  dma->copy_texture_to_buffer(second, second_result);
  for (const auto& buffer : {first_result, second_result, copy_target}) dma->mark_buffer_for_readback(buffer);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue().submit(std::move(list), {});
  queue().wait_for_idle();

  std::vector<std::vector<std::byte>> expected(2, zeros);
  for (std::uint64_t s = 0; s < 8; ++s) {
    const std::uint64_t quadrant = s % 4;
    for (std::uint64_t row = 0; row < 4; ++row) {
      // Finds the row of a quadrant in the 256-byte pitch image. Row 1 of quadrant 3 is at (4 + 1)
      // * 256 + 16 = 1296, as four texels to the right are 16 bytes.
      const std::uint64_t image_byte = ((quadrant / 2) * 4 + row) * 256 + (quadrant % 2) * 16;
      std::memcpy(expected[s / 4].data() + image_byte, source.data() + s * kSlice + row * 256, 16);
    }
  }
  EXPECT_EQ(contents(*first_result), expected[0]);
  EXPECT_EQ(contents(*second_result), expected[1]);
  EXPECT_EQ(contents(*copy_target), std::vector<std::byte>(source.begin(), source.begin() + 1024));
}

// Width and height come from one extent, as the faces of a cube are square. The format keeps its
// default, which the tests below take as four bytes per texel.
api::TextureCreateDesc cube_desc(std::uint32_t extent, std::uint32_t mips) {
  api::TextureCreateDesc desc;
  desc.texture_type = api::TextureType::TypeCube;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = extent;
  desc.height = extent;
  desc.mip_levels = mips;
  return desc;
}

// 8×8 RGBA8 cube with 2 mips: twelve (mip, face) images, mips outermost, each
// at the next 512-byte multiple; every image gets bytes of its own so a face
// copied from or to the wrong layer shows.
TEST_F(VulkanCommandBufferTest, EveryCubeFaceOfEveryMipRoundTrips) {
  const api::TextureCreateDesc desc = cube_desc(8, 2);
  std::vector<std::byte> image(desc.size_in_bytes(), std::byte{0});
  std::uint64_t end = 0;
  for (std::uint32_t mip = 0; mip < 2; ++mip) {
    const std::uint32_t extent = 8 >> mip;
    for (std::uint32_t face = 0; face < 6; ++face) {
      // Rounds the end of the previous image up to a multiple of 512. A face of mip 0 takes 7 *
      // 256 + 32 = 1824 bytes, so the faces start 2048 apart and the last ends at 12064. Mip 1
      // starts at 12288, and its faces of 784 bytes start 1024 apart.
      const std::uint64_t start = (end + 511) / 512 * 512;
      if (face == 0) {
        EXPECT_EQ(start, desc.mip_level_offset_in_bytes(mip));
      }
      for (std::uint32_t row = 0; row < extent; ++row) {
        for (std::uint32_t i = 0; i < extent * 4; ++i) {
          // The upper four bits number the image from 1 to 12 and the lower four give the byte's
          // column. Counting from 1 keeps texel bytes different from the zero padding, and 12
          // still fits in four bits. Mip 1, face 5 has bytes from 0xC0 to 0xCF.
          image[start + row * 256 + i] = static_cast<std::byte>(((mip * 6 + face + 1) << 4) | (i & 0xF));
        }
      }
      end = start + (extent - 1) * 256 + extent * 4;
    }
  }
  // The layout ends with the last texel byte and has no padding after it: 12288 + 5 * 1024 + 784 =
  // 18192 bytes.
  ASSERT_EQ(end, image.size());
  auto texture = device().create_texture_with_data("cube texture", desc, image);
  auto result = readback_buffer("cube result", image.size());
  run_dma([&](api::DmaCommandEncoder& dma) {
    dma.copy_texture_to_buffer(texture, result);
    dma.mark_buffer_for_readback(result);
  });
  EXPECT_EQ(contents(*result), image);
}

// Replays a whole-texture copy the encoder's own checks would refuse, to show
// the replay does not rely on them.
class UncheckedDmaEncoder : public api::DmaCommandEncoder {
 public:
  using api::DmaCommandEncoder::record;
};

// A 4×4 RGBA8 cube needs five 1024-byte face slots plus a last face of 784 bytes.
TEST_F(VulkanCommandBufferTest, WholeTextureCopiesRefuseABufferShortOfTheLastFace) {
  // The buffer has 5 * 1024 + 783 = 5903 bytes, one short of the 5904 the six faces take. The
  // packet goes straight into the encoder's list, so the refusal has to come when end_dma replays
  // it. Log lines are echoed to stderr because that is the stream the death test matches.
  EXPECT_DEATH(
      {
        testing_support::capture_logs().set_echo_to_stderr(true);
        auto texture = device().create_texture("short cube", cube_desc(4, 1));
        auto buffer = device().create_buffer("short source", 5 * 1024 + 783, {});
        auto command_buffer = queue().create_command_buffer();
        auto encoder = std::make_unique<UncheckedDmaEncoder>();
        encoder->record(api::dma_packet::CopyBufferToTexture{buffer, texture, api::TextureCopyDesc{0}});
        command_buffer->end_dma(std::move(encoder));
      },
      "Invalid buffer size 5903 expected at least 5904");
  // The same shortage in the other direction, this time through the encoder's public copy call and
  // run_dma.
  EXPECT_DEATH(
      {
        testing_support::capture_logs().set_echo_to_stderr(true);
        auto texture = device().create_texture("short cube", cube_desc(4, 1));
        auto buffer = readback_buffer("short result", 5 * 1024 + 783);
        run_dma([&](api::DmaCommandEncoder& dma) { dma.copy_texture_to_buffer(texture, buffer); });
      },
      "Invalid buffer size 5903 expected at least 5904");
}

TEST_F(VulkanCommandBufferTest, FenceValuesAdvanceAndCommandBuffersAreRecycled) {
  // Nothing may be outstanding when the starting value is taken, and any command buffer used
  // before has to be retired so that it can be handed out again.
  queue().wait_for_idle();
  const std::uint64_t start = queue().fence()->value();
  std::string first_native;
  {
    auto command_buffer = queue().create_command_buffer();
    // The text contains the address of the native command buffer, so equal texts mean the same
    // native object. It is kept as a string because the command buffer is moved into the
    // submission.
    first_native = command_buffer->debug_text();
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue().submit(std::move(list), {});
  }
  // Checked before waiting: the fence's value advances by one with the submission itself and does
  // not depend on the work having finished.
  EXPECT_EQ(queue().fence()->value(), start + 1);
  // The native command buffer can be reused just after its submission has retired. Without this
  // wait, creating the second one could run while the first is still in flight and get a different
  // native object.
  queue().wait_for_idle();
  auto second = queue().create_command_buffer();
  EXPECT_EQ(second->debug_text(), first_native) << "the retired native command buffer is taken again";
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(second));
  queue().submit(std::move(list), {});
  EXPECT_EQ(queue().fence()->value(), start + 2);
  queue().wait_for_idle();
  EXPECT_TRUE(queue().fence()->poll(start + 2));
}

// What the encoder kept alive is released when the submission retires.
TEST_F(VulkanCommandBufferTest, ReferencedResourcesLiveUntilRetirement) {
  auto buffer = device().create_buffer("kept", 64, {});
  // Observes the buffer without keeping it alive. Once the test's own reference is reset, what
  // remains is held on behalf of the recorded fill.
  std::weak_ptr<api::Buffer> watch = buffer;
  auto command_buffer = queue().create_command_buffer();
  auto encoder = command_buffer->begin_dma();
  encoder->fill_buffer(buffer, 1);
  command_buffer->end_dma(std::move(encoder));
  buffer.reset();
  // The encoder has ended and the command buffer is not yet submitted, so the reference must have
  // passed from the one to the other. It then has to survive the submission and go away when the
  // queue is idle.
  EXPECT_FALSE(watch.expired());
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue().submit(std::move(list), {});
  queue().wait_for_idle();
  EXPECT_TRUE(watch.expired());
}

TEST_F(VulkanTimedScopesTest, ThreeTimedScopesAreOrderedAndNonNegative) {
  auto source = device().create_buffer("timed source", 1 << 16, {});
  auto target = device().create_buffer("timed target", 1 << 16, {});
  // The token ties the submission to its results: the same object goes into the submit description
  // and into take_profiling_results.
  auto token = std::make_shared<const api::FrameToken>(api::FrameToken{7});
  run_dma(
      [&](api::DmaCommandEncoder& dma) {
        dma.fill_buffer(source, 5);
        dma.copy_buffer_to_buffer(source, target);
        dma.fill_buffer(target, 6);
      },
      token);
  auto interner = std::make_shared<api::ScopeNameInterner>();
  const auto results = queue().take_profiling_results(token, interner);
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 1u);
  const auto& scopes = results->at(0).gpu_scopes;
  ASSERT_EQ(scopes.size(), 3u);
  // Scopes come back in the order the commands were recorded, one per DMA command, each named
  // after its kind of command. Two of them share a name, so the names are looked up through the
  // interner by position and not searched for.
  const std::vector<std::string> names{"Fill buffer", "Copy buffer to buffer", "Fill buffer"};
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    EXPECT_EQ(interner->resolve(scopes[i].name_key), names[i]);
    // Each scope may not end before it starts, and may not start before the previous one has
    // ended. Equality is allowed, since short commands can fall on the same timestamp.
    EXPECT_LE(scopes[i].start, scopes[i].end) << "scope " << i;
    if (i > 0) {
      EXPECT_LE(scopes[i - 1].end, scopes[i].start) << "scope " << i;
    }
  }
  EXPECT_FALSE(queue().take_profiling_results(token, interner).has_value()) << "results are taken once";
}

// More scopes than the timestamp pool holds: the first scope whose pair would
// reach the end of the pool is refused, and it and every later scope go untimed.
TEST_F(VulkanTimedScopesTest, ScopesBeyondTheQueryPoolStayUntimed) {
  struct Case {
    std::uint32_t queries;
    std::size_t timed_scopes;
    std::vector<std::string> errors;  // one per refused scope
  };
  const std::string four = "Exceeding queries, totalling `4`, please increase `NUM_QUERIES_PER_PROFILING_POOL`";
  const std::string six = "Exceeding queries, totalling `6`, please increase `NUM_QUERIES_PER_PROFILING_POOL`";
  // A scope takes two queries and is timed while its pair ends below the pool size. With 4 queries
  // the first pair ends at 2 and is timed, the second ends at 4 and is refused, and so is the
  // third: one timed scope, two errors. With 6 the third is refused. With 8 the third ends at 6
  // and is timed.
  const Case cases[] = {{4, 1, {four, four}}, {6, 2, {six}}, {8, 3, {}}};
  const std::uint32_t previous = api::profiling::kTimestampQueriesPerCommandBuffer.get();
  auto buffer = device().create_buffer("overflow", 256, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queries);
    // Errors are counted per case, so those of the previous case have to go first.
    testing_support::capture_logs().clear();
    // The pool size is a setting of the whole process. It is set before run_dma creates its
    // command buffer and restored right after, ahead of the assertion that could leave the test
    // early.
    api::profiling::kTimestampQueriesPerCommandBuffer.set(c.queries);
    // Gives each case a token of its own, numbered 12, 14 and 16, so that the results taken below
    // belong to this case's submission.
    auto token = std::make_shared<const api::FrameToken>(api::FrameToken{8 + c.queries});
    run_dma(
        [&](api::DmaCommandEncoder& dma) {
          for (std::uint32_t i = 0; i < 3; ++i) dma.fill_buffer(buffer, i);
        },
        token);
    api::profiling::kTimestampQueriesPerCommandBuffer.set(previous);
    const auto results = queue().take_profiling_results(token, std::make_shared<api::ScopeNameInterner>());
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(results->at(0).gpu_scopes.size(), c.timed_scopes);
    std::vector<std::string> errors;
    for (const auto& record : testing_support::capture_logs().records()) {
      if (record.level == Level::Error && record.target == kCommandBufferProfilingLogTarget) {
        errors.push_back(record.message);
      }
    }
    EXPECT_EQ(errors, c.errors);
  }
}

// Default settings track scopes: the completion buffer starts at "not
// started", ends at "completed", and the handler holds the tracker under the
// command buffer's serial.
TEST_F(VulkanCommandBufferTest, TrackedScopesMarkTheCompletionBuffer) {
  namespace removal = api::device_removal_handler;
  auto buffer = device().create_buffer("tracked", 256, {});
  auto command_buffer = queue().create_command_buffer();
  auto& vk_command_buffer = api::downcast<CommandBuffer>(*command_buffer);
  ASSERT_TRUE(vk_command_buffer.command_tracker().has_value());
  // A copy, because the command buffer moves into the queue below and the reference to it must not
  // be used after that. The copy still sees the marker the GPU writes, as the last expectation
  // shows.
  const removal::CommandTracker tracker = *vk_command_buffer.command_tracker();
  EXPECT_EQ(tracker.completion_marker(), removal::kMarkerNotStarted);
  auto dma = command_buffer->begin_dma();
  dma->fill_buffer(buffer, 1);
  // Copies bytes 0 to 63 onto bytes 128 to 191 of the same buffer. The ranges are disjoint, so the
  // overlap check that the later death test exercises lets it through.
  dma->copy_buffer_to_buffer_range(buffer, 0, buffer, 128, 64);
  command_buffer->end_dma(std::move(dma));
  // Read from the command buffer again and not from the copy above, which was taken before any
  // command was recorded.
  EXPECT_EQ(vk_command_buffer.command_tracker()->tracked_commands,
            (std::vector<std::string>{"Fill buffer", "Copy buffer to buffer"}));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue().submit(std::move(list), {});
  queue().wait_for_idle();
  EXPECT_EQ(tracker.completion_marker(), removal::kMarkerCompleted);
}

TEST_F(VulkanCommandBufferTest, UnsubmittedCommandBuffersWarnAndFreeTheirPool) {
  std::string text;
  {
    auto command_buffer = queue().create_command_buffer();
    // Taken while the object exists; the warning is logged when the inner block ends and destroys
    // the unsubmitted command buffer, and it has to name the same text.
    text = command_buffer->debug_text();
    EXPECT_TRUE(text.starts_with("Vulkan CommandBuffer @ 0x")) << text;
  }
  const auto records = testing_support::capture_logs().records();
  // Counts exact matches on level, target and message, so that other warnings don't disturb the
  // test and a warning given twice fails it.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [&](const testing_support::CapturedRecord& record) {
                            return record.level == Level::Warn && record.target == kCommandBufferLogTarget &&
                                   record.message == text + " was not submitted!";
                          }),
            1);
}

struct OverlapCase {
  std::uint64_t src_offset;
  std::uint64_t dst_offset;
  // Matched as a substring of the child's stderr, so a case can give just the part of the text
  // that holds its ranges.
  const char* message;
};

TEST_F(VulkanCommandBufferTest, OverlappingCopiesInOneBufferAreRefused) {
  // Each copy is 256 bytes long. From 0 to 128 the read ends at 256 while the write begins at 128,
  // so they overlap in part; from 64 to 64 they coincide. The buffer has 1024 bytes, so both
  // ranges lie within it and the overlap is the one reason to refuse.
  const std::vector<OverlapCase> cases{
      {0, 128,
       "Copying 256 bytes at the specified offsets in the same VkDeviceMemory will result in an overlap of the copy "
       "regions. The copy will read in the 0 -> 256 range, and write in the 128 -> 384 range. These must not "
       "overlap."},
      {64, 64, "The copy will read in the 64 -> 320 range, and write in the 64 -> 320 range."},
  };
  for (const OverlapCase& overlap : cases) {
    EXPECT_DEATH(
        {
          testing_support::capture_logs().set_echo_to_stderr(true);
          auto buffer = device().create_buffer("overlap", 1024, {});
          run_dma([&](api::DmaCommandEncoder& dma) {
            dma.copy_buffer_to_buffer_range(buffer, overlap.src_offset, buffer, overlap.dst_offset, 256);
          });
        },
        ::testing::HasSubstr(overlap.message));
  }
}

// ---- Compute ----

// result[i] = a[i] + b[i] * userData0 + c[i], through the bindless handles of
// a descriptor set.
constexpr const char* kBindlessSum = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  uint count;
  RawBuffer a;
  RawBuffer b;
  RawBuffer c;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8) in;
void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= bindings.count) return;
  uint value = rawLoad(bindings.a, i * 4u) + rawLoad(bindings.b, i * 4u) * userData0 + rawLoad(bindings.c, i * 4u);
  rawStore(bindings.result, i * 4u, value);
}
)";

// The sum above plus the red channel of texel (i % 10, i / 10) of a 10 × 10
// RGBA8 texture, read back as its byte value.
constexpr const char* kBindlessSumWithTexture = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  uint count;
  RawBuffer a;
  RawBuffer b;
  RawBuffer c;
  RwRawBuffer result;
  Texture image;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8) in;
void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= bindings.count) return;
  uint texel = uint(round(textureLoad(bindings.image, ivec2(i % 10u, i / 10u), 0).r * 255.0));
  uint value = rawLoad(bindings.a, i * 4u) + rawLoad(bindings.b, i * 4u) * userData0 + rawLoad(bindings.c, i * 4u);
  rawStore(bindings.result, i * 4u, value + texel);
}
)";

// Uploads 32-bit words as they lie in memory, which the shaders read back with rawLoad at i * 4.
// Callers often pass the result straight to a descriptor set and keep no reference of their own.
std::shared_ptr<api::Buffer> word_buffer(std::string_view name, const std::vector<std::uint32_t>& words) {
  return VulkanCommandBufferTest::device().create_buffer_with_data(name, {.location = MemoryLocation::CpuToGpu},
                                                                   std::as_bytes(std::span(words)));
}

// One dispatch of `groups` groups, then `result` read back on the same command buffer.
std::vector<std::byte> dispatch_and_read(const std::shared_ptr<api::Pipeline>& pipeline,
                                         const std::shared_ptr<api::DescriptorSet>& descriptor_set,
                                         std::uint32_t groups, std::span<const std::uint32_t> push,
                                         const std::shared_ptr<api::Buffer>& result) {
  // Goes through a compute encoder and then a DMA encoder, because marking a buffer for readback
  // is a DMA command and has to follow the dispatch that writes it. The first push word reaches
  // the shader as userData0; a shader that doesn't use it gets an empty span.
  auto& queue = VulkanCommandBufferTest::queue();
  auto command_buffer = queue.create_command_buffer();
  auto compute = command_buffer->begin_compute();
  compute->dispatch(pipeline, descriptor_set, groups, 1, 1, push);
  command_buffer->end_compute(std::move(compute));
  auto dma = command_buffer->begin_dma();
  dma->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue.submit(std::move(list), {});
  queue.wait_for_idle();
  return contents(*result);
}

TEST_F(VulkanCommandBufferTest, BindlessComputeMatchesTheCpu) {
  // Not a multiple of the group size of 8 on purpose for the arithmetic: (100 + 7) / 8 gives 13
  // groups and 104 invocations, and the shader's test against count makes the last four return
  // without writing past the result buffer.
  constexpr std::uint32_t kCount = 100;
  std::vector<std::uint32_t> a(kCount), b(kCount), c(kCount);
  std::iota(a.begin(), a.end(), 1u);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    b[i] = i * i;
    c[i] = 1000 - i;
  }
  api::TextureCreateDesc image_desc;
  image_desc.usage = api::TextureUsage::SAMPLED;
  image_desc.width = 10;
  image_desc.height = 10;
  std::vector<std::byte> image(image_desc.size_in_bytes(), std::byte{0});
  std::vector<std::uint32_t> red(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // The factor 37 is odd, so the 100 red values are distinct and a texel fetched from the wrong
    // place changes the sum. At i = 7 the value is 264 modulo 256, which is 8.
    red[i] = (i * 37 + 5) & 0xFF;
    // Ten texels take 40 bytes, but the rows of the image sit 256 bytes apart. Just the red byte
    // is set, as the shader reads no other channel.
    image[(i / 10) * 256 + (i % 10) * 4] = static_cast<std::byte>(red[i]);
  }
  auto texture = device().create_texture_with_data("sum image", image_desc, image);
  const auto code = compile_compute("bindless_sum_texture", kBindlessSumWithTexture);
  const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", code}};
  auto pipeline = device().create_compute_pipeline("bindless sum", asset);
  auto result = readback_buffer("sum result", kCount * 4);
  // The slot numbers follow the order of the fields in the shader's Bindings struct, from count at
  // 0 to image at 5. Changing the struct means changing the numbers here.
  auto descriptor_set = api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline)
                                                             .bind_constants(0, kCount)
                                                             .bind_buffer(1, word_buffer("a", a))
                                                             .bind_buffer(2, word_buffer("b", b))
                                                             .bind_buffer(3, word_buffer("c", c))
                                                             .bind_rw_buffer(4, result)
                                                             .bind_texture(5, texture),
                                                         device());
  const std::uint32_t factor = 3;
  const auto bytes = dispatch_and_read(pipeline, descriptor_set, (kCount + 7) / 8, std::span(&factor, 1), result);
  ASSERT_EQ(bytes.size(), kCount * 4);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + i * 4, 4);
    // At i = 10 the terms are 11, 100 * 3, 990 and 119, so the word is 1420. Since the terms come
    // from different buffers and the texture, a handle bound to the wrong slot changes the sum.
    EXPECT_EQ(word, a[i] + b[i] * factor + c[i] + red[i]) << "at " << i;
  }
}

// Samples each texel of a shared-exponent texture at its centre (nearest
// filtering) and writes its three channels' bits.
constexpr const char* kSampleSharedExponent = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint count;
  Texture image;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

// The pool's second immutable sampler: nearest, clamped.
const uint kNearestClampSampler = 1u;

layout(local_size_x = 8) in;
void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= bindings.count) return;
  vec2 size = vec2(textureSize(bindings.image, 0));
  vec2 uv = (vec2(i % bindings.width, i / bindings.width) + 0.5) / size;
  vec3 c = textureSampleLevel(bindings.image, kNearestClampSampler, uv, 0.0).rgb;
  for (uint k = 0u; k < 3u; ++k) rawStore(bindings.result, (i * 3u + k) * 4u, floatBitsToUint(c[k]));
}
)";

// The CPU decode of an E5B9G9R9 word: each 9-bit mantissa times 2^(exponent - 15 - 9).
std::array<float, 3> decode_shared_exponent(std::uint32_t word) {
  // Folds the bias of 15 and the nine fraction bits into one exponent. For 0x84020100 the top five
  // bits are 16, the exponent is -8 and each mantissa is 256, so each channel is 256 / 256 = 1.
  // For 0xF80001FF it is 511 * 2^7 = 65408. A nine-bit mantissa scaled by a power of two is exact
  // in a float.
  const int exponent = static_cast<int>(word >> 27) - 15 - 9;
  std::array<float, 3> rgb{};
  for (int k = 0; k < 3; ++k) rgb[k] = std::ldexp(static_cast<float>((word >> (9 * k)) & 0x1FF), exponent);
  return rgb;
}

TEST_F(VulkanCommandBufferTest, SharedExponentWordsUploadedAsE5b9g9r9TexelsSampleBackToTheirCpuDecode) {
  constexpr std::uint32_t kWidth = 16, kHeight = 8, kCount = kWidth * kHeight;
  // The packer's examples (zero, (1, 1, 1), (1, 0, 0), the clamp at 65408),
  // the smallest and largest exponents, then random words: every word is a texel.
  std::vector<std::uint32_t> words{0x00000000, 0x84020100, 0x80000100, 0xF80001FF, 0x07FFFFFF, 0xFFFFFFFF, 0x00000001};
  // The fixed seed gives the same words on each run, so a failing texel can be found again.
  std::mt19937 random(0x9E5);
  while (words.size() < kCount) words.push_back(static_cast<std::uint32_t>(random()));
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::E5b9g9r9Ufloat;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = kWidth;
  desc.height = kHeight;
  std::vector<std::byte> image(desc.size_in_bytes(), std::byte{0});
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // The row pitch is taken from the format, and the words are copied bit for bit, so the texture
    // receives them as packed texels with no conversion on the CPU.
    std::memcpy(image.data() + (i / kWidth) * desc.format.aligned_row_pitch(kWidth) + (i % kWidth) * 4, &words[i], 4);
  }
  auto texture = device().create_texture_with_data("shared exponent image", desc, image);
  const auto code = compile_compute("sample_shared_exponent", kSampleSharedExponent);
  const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", code}};
  auto pipeline = device().create_compute_pipeline("sample shared exponent", asset);
  // Twelve bytes per texel: the shader writes the bits of three 32-bit floats and leaves out
  // alpha.
  auto result = readback_buffer("shared exponent result", kCount * 12);
  auto descriptor_set = api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline)
                                                             .bind_constants(0, kWidth)
                                                             .bind_constants(1, kCount)
                                                             .bind_texture(2, texture)
                                                             .bind_rw_buffer(3, result),
                                                         device());
  const auto bytes = dispatch_and_read(pipeline, descriptor_set, (kCount + 7) / 8, {}, result);
  ASSERT_EQ(bytes.size(), kCount * 12);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    std::array<float, 3> sampled{};
    std::memcpy(sampled.data(), bytes.data() + i * 12, 12);
    // Compares floats exactly, which works because both sides decode the same bits without
    // rounding and nearest filtering at a texel's centre mixes in no neighbour.
    EXPECT_EQ(sampled, decode_shared_exponent(words[i])) << "texel " << i << " word " << std::hex << words[i];
  }
  // (1, 1, 1) and the clamped 65408 as the packer meant them.
  EXPECT_EQ(decode_shared_exponent(0x84020100), (std::array<float, 3>{1.0F, 1.0F, 1.0F}));
  EXPECT_EQ(decode_shared_exponent(0xF80001FF), (std::array<float, 3>{65408.0F, 0.0F, 0.0F}));
}

// A sequential encoder: the second dispatch reads what the first wrote; the
// third takes its group counts from a buffer.
TEST_F(VulkanCommandBufferTest, SequentialAndIndirectDispatchesSeeEarlierWrites) {
  constexpr std::uint32_t kCount = 64;
  std::vector<std::uint32_t> a(kCount), zeros(kCount, 0);
  // The values start at 5 and not at 0, so no expected result is zero. A word that was not written
  // keeps the zero of its readback buffer and shows.
  std::iota(a.begin(), a.end(), 5u);
  const auto code = compile_compute("bindless_sum", kBindlessSum);
  const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", code}};
  auto pipeline = device().create_compute_pipeline("chained sum", asset);
  auto first = device().create_buffer("first", kCount * 4, {});
  auto second = readback_buffer("second", kCount * 4);
  auto third = readback_buffer("third", kCount * 4);
  auto input = word_buffer("input", a);
  auto zero = word_buffer("zeros", zeros);
  const api::IndirectDispatchArgs groups{kCount / 8, 1, 1};
  // The group counts lie in the buffer in the layout of IndirectDispatchArgs, and the buffer is
  // created with the indirect usage that Vulkan demands for such a source. 64 words at 8 per group
  // make 8 groups.
  auto indirect = device().create_buffer_with_data(
      "groups", {.location = MemoryLocation::CpuToGpu, .usage = api::BufferUsage::IndirectArgs},
      std::as_bytes(std::span(&groups, 1)));
  // With c bound to zeros the shader computes x + y * userData0. The chain is then a + a * 1 = 2a,
  // 2a + a * 2 = 4a and 4a + 2a * 1 = 6a, so a dispatch that ran before its input was written
  // gives another multiple.
  const auto set = [&](std::shared_ptr<api::Buffer> x, std::shared_ptr<api::Buffer> y,
                       std::shared_ptr<api::Buffer> out) {
    return api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline)
                                                .bind_constants(0, kCount)
                                                .bind_buffer(1, std::move(x))
                                                .bind_buffer(2, std::move(y))
                                                .bind_buffer(3, zero)
                                                .bind_rw_buffer(4, std::move(out)),
                                            device());
  };
  auto command_buffer = queue().create_command_buffer();
  auto compute = command_buffer->begin_compute();
  const std::uint32_t one = 1, two = 2;
  compute->dispatch(pipeline, set(input, input, first), kCount / 8, 1, 1, std::span(&one, 1));       // 2a
  compute->dispatch(pipeline, set(first, input, second), kCount / 8, 1, 1, std::span(&two, 1));      // 4a
  compute->dispatch_indirect(pipeline, set(second, first, third), indirect, 0, std::span(&one, 1));  // 6a
  command_buffer->end_compute(std::move(compute));
  auto dma = command_buffer->begin_dma();
  dma->mark_buffer_for_readback(second);
  dma->mark_buffer_for_readback(third);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue().submit(std::move(list), {});
  queue().wait_for_idle();
  const auto second_bytes = contents(*second);
  const auto third_bytes = contents(*third);
  ASSERT_EQ(third_bytes.size(), kCount * 4);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    std::uint32_t x = 0, y = 0;
    std::memcpy(&x, second_bytes.data() + i * 4, 4);
    std::memcpy(&y, third_bytes.data() + i * 4, 4);
    EXPECT_EQ(x, 4 * a[i]) << "at " << i;
    EXPECT_EQ(y, 6 * a[i]) << "at " << i;
  }
}

// No command markers while it lives, as in the program's retail preset: their
// writes would put a barrier before every dispatch.
// Fails on every validation error captured so far but the synchronization
// checker's reading of the bindless arrays, and clears the captured logs. A
// report's object list follows it, one "- " line per object.
void expect_only_bindless_reading() {
  for (const auto& record : testing_support::capture_logs().records()) {
    // Skips records from other sources, lower levels and the object lines of a report, which don't
    // carry the text the classification looks at.
    if (record.target != kValidationLogTarget || record.level != Level::Error || record.message.starts_with("- ")) {
      continue;
    }
    EXPECT_TRUE(test_support::reports_bindless_reading(record.message)) << record.message;
  }
  // Drops the tolerated reports, so that whatever reads the captured log next starts without them.
  testing_support::capture_logs().clear();
}

struct NoCommandMarkers {
  // Holds the level to restore. The member is initialized before the constructor's body runs, so
  // it reads the old setting before the body switches it off.
  api::device_removal_handler::TdrLogLevel level = api::device_removal_handler::kTdrLogging.get();
  NoCommandMarkers() { api::device_removal_handler::kTdrLogging.set(api::device_removal_handler::TdrLogLevel::Off); }
  ~NoCommandMarkers() { api::device_removal_handler::kTdrLogging.set(level); }
  // A copy would restore the level a second time, possibly while another object still expects it
  // to be off. Tests declare one at the top, so that it covers the creation and recording of their
  // command buffers.
  NoCommandMarkers(const NoCommandMarkers&) = delete;
  NoCommandMarkers& operator=(const NoCommandMarkers&) = delete;
};

// Runs userData0 steps of a linear congruential generator from the thread's
// index and stores where it ends.
constexpr const char* kSpin = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  uint x = gl_GlobalInvocationID.x;
  for (uint k = 0u; k < userData0; ++k) x = x * 1664525u + 1013904223u;
  rawStore(bindings.result, gl_GlobalInvocationID.x * 4u, x);
}
)";

// After a render pass has drawn into its target, a parallel encoder runs a
// light dispatch and then, with no barrier between them, a heavy one, as the
// program's retail preset records them: the heavy dispatch's scope must hold
// most of the time the submission's scopes span, not only the moment its last
// timestamp was taken. The draw's own scope, inside the render pass, is
// timed as well.
TEST_F(VulkanTimedScopesTest, AnUnorderedDispatchAfterARenderPassIsTimedOverItsOwnWork) {
  const NoCommandMarkers no_markers;
  // Each group has 64 threads, so 64 groups give 4096 threads and a result of 16384 bytes. One
  // step against 500000 makes the heavy dispatch dwarf the light one, which the comparison of
  // their times relies on.
  constexpr std::uint32_t kGroups = 64, kThreads = kGroups * 64;
  constexpr std::uint32_t kLightSteps = 1, kHeavySteps = 500000;
  api::TextureCreateDesc target_desc;
  target_desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
  target_desc.format = api::TextureFormat::R8g8b8a8Unorm;
  target_desc.clear_value = api::ColorClearValue{{0.0F, 1.0F, 0.0F, 1.0F}};
  target_desc.width = 64;
  target_desc.height = 64;
  auto target = device().create_texture("timed target", target_desc);
  api::RenderPassCreateDesc pass_desc;
  pass_desc.render_targets = {{api::LoadOp::Clear, api::StoreOp::Store, target_desc.format}};
  auto render_pass = device().create_render_pass(pass_desc, "timed pass");
  api::GraphicsState state;
  // The pipeline is built from the same pass description as the render pass it is drawn in, since
  // Vulkan requires the two to be compatible.
  state.render_pass_desc = pass_desc;
  const auto corner = test_support::spirv_asset(test_support::compile_glsl("corner", "vert", R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
)"));
  const auto white = test_support::spirv_asset(test_support::compile_glsl("white", "frag", R"(#version 460
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0); }
)"));
  auto triangle = device().create_vs_ps_pipeline("timed triangle", corner, white, state);
  // The setting belongs to the whole process, so the old value is kept and put back after the
  // submission, ahead of the assertions that could leave the test early.
  const bool unforced = api::profiling::kOpenUnforcedGpuScopes.get();
  api::profiling::kOpenUnforcedGpuScopes.set(true);
  const auto code = compile_compute("spin", kSpin);
  const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", code}};
  // Both pipelines use the same shader. What differs is the number of steps pushed at the
  // dispatch, and the label of the descriptor set, which the names checked below show as the
  // scope's name.
  auto light = device().create_compute_pipeline("light spin", asset);
  auto heavy = device().create_compute_pipeline("heavy spin", asset);
  auto heavy_result = readback_buffer("heavy spin result", kThreads * 4);
  const auto set = [&](const char* pass, const std::shared_ptr<api::Pipeline>& pipeline,
                       std::shared_ptr<api::Buffer> result) {
    return api::DescriptorSet::create_named(
        api::DescriptorSetBuilder(pipeline).label(pass).bind_rw_buffer(0, std::move(result)), device());
  };

  // Starts the log afresh just before recording, so that the check after the submission looks at
  // reports from this work alone.
  testing_support::capture_logs().clear();
  auto token = std::make_shared<const api::FrameToken>(api::FrameToken{21});
  auto command_buffer = queue().create_command_buffer();
  auto render = command_buffer->begin_render({.name = "timed pass",
                                              .width = target_desc.width,
                                              .height = target_desc.height,
                                              .render_pass = render_pass,
                                              .descriptor_set = nullptr,
                                              .render_targets = {target},
                                              .depth_stencil_state = std::nullopt,
                                              .indirect_buffers = {}});
  // Three vertices and one instance, without a descriptor set: the vertex shader takes its corners
  // from gl_VertexIndex, so nothing has to be bound.
  render->draw(triangle, nullptr, 3, 1);
  command_buffer->end_render(std::move(render));
  auto compute = command_buffer->begin_parallel_compute();
  // The light dispatch's result is not read. The test keeps no reference to its buffer, which
  // stays alive through the descriptor set that binds it.
  compute->dispatch(light, set("light spin", light, device().create_buffer("light spin result", kThreads * 4, {})),
                    kGroups, 1, 1, std::span(&kLightSteps, 1));
  compute->dispatch(heavy, set("heavy spin", heavy, heavy_result), kGroups, 1, 1, std::span(&kHeavySteps, 1));
  command_buffer->end_compute(std::move(compute));
  auto dma = command_buffer->begin_dma();
  dma->mark_buffer_for_readback(heavy_result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  api::SubmitDesc desc;
  desc.frame_token = token;
  queue().submit(std::move(list), desc);
  queue().wait_for_idle();
  api::profiling::kOpenUnforcedGpuScopes.set(unforced);
  // The two dispatches share nothing: every report is the checker's reading
  // of the bindless arrays.
  expect_only_bindless_reading();

  // The heavy dispatch did its work: thread 5's generator after every step.
  std::uint32_t expected = 5;
  // Unsigned arithmetic wraps modulo 2^32 in C++ as it does in GLSL, so the CPU loop arrives at
  // the same word. The starting value of 5 is the thread's index, and its result lies at byte 20.
  for (std::uint32_t k = 0; k < kHeavySteps; ++k) expected = expected * 1664525u + 1013904223u;
  const auto bytes = contents(*heavy_result);
  ASSERT_EQ(bytes.size(), std::size_t{kThreads} * 4);
  std::uint32_t fifth = 0;
  std::memcpy(&fifth, bytes.data() + 5 * 4, 4);
  EXPECT_EQ(fifth, expected);

  auto interner = std::make_shared<api::ScopeNameInterner>();
  const auto results = queue().take_profiling_results(token, interner);
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 1u);
  const auto& scopes = results->at(0).gpu_scopes;
  std::vector<std::string> names;
  // A key that doesn't resolve becomes an empty name, so the comparison below fails and lists the
  // names instead of reading an empty optional.
  for (const auto& scope : scopes) names.emplace_back(interner->resolve(scope.name_key).value_or(""));
  // An assertion, since the times below are picked by position: index 2 is the light dispatch and
  // index 3 the heavy one.
  ASSERT_THAT(names, ::testing::ElementsAre("timed pass", "timed triangle", "light spin", "heavy spin"));
  const auto ms = [](const tavik_render_backend_api_types::GpuTimestamp& t) {
    return static_cast<double>(t.total_nanoseconds()) / 1e6;
  };
  // Measured from the light dispatch on: the render pass before it takes
  // what the machine's load gives lavapipe's rasterizer threads. Taken late,
  // the heavy scope's begin follows the heavy work, which then lies between
  // the two scopes.
  const double heavy_ms = ms(scopes[3].end) - ms(scopes[3].start);
  // Runs from the light dispatch's start to the heavy one's end. With 1 ms of light work and 99 ms
  // of heavy work the heavy scope holds 99 of 100 ms and passes; if its start were taken after the
  // work it would hold almost nothing of the same span.
  const double span_ms = ms(scopes[3].end) - ms(scopes[2].start);
  EXPECT_GT(heavy_ms, 0.5 * span_ms) << "the heavy dispatch's scope holds " << heavy_ms << " ms of the " << span_ms
                                     << " ms from the light dispatch's start";
}

// Two dispatches of one encoder, each with a labelled set, as the render
// graph records two passes. Every shader reaches every resource through the
// bindless arrays, so the checker takes the second dispatch as touching what
// the first wrote whether it reads it or not: a parallel encoder orders each
// dispatch after the one before it as a sequential one does, and the checker
// reports nothing, neither where the second reads the first's output nor where
// the two are independent.
TEST_F(VulkanCommandBufferTest, DispatchesOfAParallelEncoderAreOrderedAsTheCheckerSeesThem) {
  const NoCommandMarkers no_markers;
  constexpr std::uint32_t kCount = 64;
  std::vector<std::uint32_t> a(kCount), zeros(kCount, 0);
  std::iota(a.begin(), a.end(), 5u);
  const auto code = compile_compute("bindless_sum", kBindlessSum);
  const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", code}};
  auto pipeline = device().create_compute_pipeline("chained sum", asset);
  auto input = word_buffer("input", a);
  auto zero = word_buffer("zeros", zeros);
  // With y bound to the input and c to zeros, a dispatch with userData0 of 1 computes x + a. The
  // label gives each pass a name of its own.
  const auto set = [&](const char* pass, std::shared_ptr<api::Buffer> x, std::shared_ptr<api::Buffer> out) {
    return api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline)
                                                .label(pass)
                                                .bind_constants(0, kCount)
                                                .bind_buffer(1, std::move(x))
                                                .bind_buffer(2, input)
                                                .bind_buffer(3, zero)
                                                .bind_rw_buffer(4, std::move(out)),
                                            device());
  };
  // The first two cases differ in what the second dispatch reads and the last swaps in the
  // sequential encoder, whose result and silence serve as the comparison.
  const struct {
    const char* what;
    bool parallel;
    bool chained;
  } cases[] = {
      {"parallel, the second reads the first's output", true, true},
      {"parallel, independent", true, false},
      {"sequential, the second reads the first's output", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::capture_logs().clear();
    // Fresh buffers for each case, so the words checked below can't be left over from the case
    // before.
    auto first = device().create_buffer("first", kCount * 4, {});
    auto second = readback_buffer("second", kCount * 4);
    auto command_buffer = queue().create_command_buffer();
    auto compute = c.parallel ? command_buffer->begin_parallel_compute() : command_buffer->begin_compute();
    const std::uint32_t one = 1;
    compute->dispatch(pipeline, set("sum of input", input, first), kCount / 8, 1, 1, std::span(&one, 1));
    compute->dispatch(pipeline, c.chained ? set("sum of first", first, second) : set("sum again", input, second),
                      kCount / 8, 1, 1, std::span(&one, 1));
    command_buffer->end_compute(std::move(compute));
    auto readback = command_buffer->begin_dma();
    readback->mark_buffer_for_readback(second);
    command_buffer->end_dma(std::move(readback));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue().submit(std::move(list), {});
    queue().wait_for_idle();

    for (const auto& record : testing_support::capture_logs().records()) {
      // Stricter than expect_only_bindless_reading: any validation error counts here, including
      // the checker's reading of the bindless arrays, because the ordering between the dispatches
      // should leave it nothing to report.
      if (record.target == kValidationLogTarget && record.level == Level::Error) ADD_FAILURE() << record.message;
    }
    testing_support::capture_logs().clear();
    // The first dispatch writes 2a; the chained sum reads it and adds a.
    const auto bytes = contents(*second);
    ASSERT_EQ(bytes.size(), std::size_t{kCount} * 4);
    for (std::uint32_t i = 0; i < kCount; ++i) {
      std::uint32_t word = 0;
      std::memcpy(&word, bytes.data() + i * 4, 4);
      // For the first word a is 5, so the chained cases give 15 and the independent one 10. A
      // chained dispatch that read zeros from the first buffer would give 5.
      EXPECT_EQ(word, (c.chained ? 3 : 2) * a[i]) << "word " << i;
    }
  }
}

// Word i of `result`: word i of the buffer whose handle is word 0 of `held`, plus 1.
constexpr const char* kHeldHandleRead = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  uint count;
  RawBuffer held;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8) in;
void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= bindings.count) return;
  RawBuffer source = RawBuffer(rawLoad(bindings.held, 0u));
  rawStore(bindings.result, i * 4u, rawLoad(source, i * 4u) + 1u);
}
)";

// A shader reads what its pass does not bind, through a handle held in a
// buffer the pass binds, and a copy earlier in the command buffer wrote what
// it reads. The shipped parallel encoder's first dispatch waits for the copy,
// so the synchronization checker reports nothing the GPU tests' rule keeps;
// without that wait the read would race the copy, and its report stays
// although the pass does not bind the copied buffer.
TEST_F(VulkanCommandBufferTest, AReadThroughAHeldHandleWaitsForTheCopyThatWroteIt) {
  const NoCommandMarkers no_markers;
  constexpr std::uint32_t kCount = 64;
  std::vector<std::uint32_t> words(kCount);
  std::iota(words.begin(), words.end(), 11u);
  const auto code = compile_compute("held_handle_read", kHeldHandleRead);
  const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", code}};
  auto pipeline = device().create_compute_pipeline("held read", asset);
  // Does not appear in the descriptor set; the shader reaches it through its raw handle stored as
  // the single word of the "held handles" buffer. The test's own reference keeps it alive until
  // the queue is idle.
  auto copied = device().create_buffer("copied", kCount * 4, {});
  auto result = readback_buffer("held read result", kCount * 4);
  auto set =
      api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline)
                                           .label("read through a held handle")
                                           .bind_constants(0, kCount)
                                           .bind_buffer(1, word_buffer("held handles", {copied->render_handle().raw()}))
                                           .bind_rw_buffer(2, result),
                                       device());

  // Cleared after the setup, so the check below covers the copy, the dispatch and the readback
  // mark.
  testing_support::capture_logs().clear();
  auto command_buffer = queue().create_command_buffer();
  auto copy = command_buffer->begin_dma();
  copy->copy_buffer_to_buffer(word_buffer("source", words), copied);
  command_buffer->end_dma(std::move(copy));
  auto compute = command_buffer->begin_parallel_compute();
  // No push words are given, since this shader doesn't read userData0. The copy's encoder has
  // ended before this one begins, so the wait has to come from the command buffer carrying the
  // copy's write over to the next encoder.
  compute->dispatch(pipeline, set, kCount / 8, 1, 1);
  command_buffer->end_compute(std::move(compute));
  auto readback = command_buffer->begin_dma();
  readback->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(readback));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue().submit(std::move(list), {});
  queue().wait_for_idle();

  expect_only_bindless_reading();
  const auto bytes = contents(*result);
  ASSERT_EQ(bytes.size(), std::size_t{kCount} * 4);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + i * 4, 4);
    // The source starts at 11, so the first expected word is 12. A read that came before the copy
    // could not be relied on to find the source's words, and the result would differ.
    EXPECT_EQ(word, words[i] + 1) << "word " << i;
  }
}

// Texel (x, y) of the image: red (x * 13 + y * 3 + userData0) & 255, green
// x * 16, blue y * 16, alpha 255, each as its byte value.
constexpr const char* kStoreImage = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  RwTexture image;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  uvec2 texel = gl_GlobalInvocationID.xy;
  uint red = (texel.x * 13u + texel.y * 3u + userData0) & 255u;
  textureStore(bindings.image, ivec2(texel), vec4(red, texel.x * 16u, texel.y * 16u, 255u) / 255.0);
}
)";

// A storage image created after an earlier dispatch of the same command buffer
// was recorded sits in the bindless array that dispatch could write, so its
// first transition has to wait for and make available every earlier write; the
// synchronization checks report a write-after-write otherwise.
TEST_F(VulkanCommandBufferTest, FirstUseOfAStorageImageOrdersAfterEarlierBindlessWrites) {
  constexpr std::uint32_t kSize = 16;
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::STORAGE;
  desc.width = kSize;
  desc.height = kSize;
  const std::uint64_t bytes = desc.size_in_bytes();
  const auto code = compile_compute("store_image", kStoreImage);
  const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", code}};
  auto pipeline = device().create_compute_pipeline("store image", asset);
  // Returns the encoder still open, so that the caller decides when its dispatch is recorded into
  // the command buffer. The test needs that gap to create the second image between the first
  // dispatch call and end_compute. 16 texels a side make 2 by 2 groups of 8 by 8.
  const auto store = [&](api::CommandBuffer& command_buffer, std::shared_ptr<api::Texture> image, std::uint32_t seed) {
    auto compute = command_buffer.begin_compute();
    compute->dispatch(
        pipeline,
        api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline).bind_rw_texture(0, image), device()),
        kSize / 8, kSize / 8, 1, std::span(&seed, 1));
    return compute;
  };
  auto first = device().create_texture("first image", desc);
  auto first_result = readback_buffer("first image result", bytes);
  auto second_result = readback_buffer("second image result", bytes);
  auto command_buffer = queue().create_command_buffer();
  auto compute = store(*command_buffer, first, 1);
  // Created while the first dispatch is still to be recorded: it is in the
  // bindless array that dispatch sees.
  auto second = device().create_texture("second image", desc);
  command_buffer->end_compute(std::move(compute));
  // The second image is first used here, so its transition out of the undefined layout falls
  // between the two dispatches.
  command_buffer->end_compute(store(*command_buffer, second, 7));
  auto dma = command_buffer->begin_dma();
  dma->copy_texture_to_buffer(first, first_result);
  dma->copy_texture_to_buffer(second, second_result);
  dma->mark_buffer_for_readback(first_result);
  dma->mark_buffer_for_readback(second_result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue().submit(std::move(list), {});
  queue().wait_for_idle();

  for (const auto& record : testing_support::capture_logs().records()) {
    // Looks at records of any level and source, so a hazard reported as a warning fails as well.
    EXPECT_THAT(record.message, ::testing::Not(::testing::HasSubstr("SYNC-HAZARD")))
        << testing_support::record_line(record);
  }
  const struct {
    std::shared_ptr<api::Buffer> result;
    // The seeds are those passed to store above. They differ by 6, so each red value differs
    // between the images and swapped results would show.
    std::uint32_t seed;
  } images[] = {{first_result, 1}, {second_result, 7}};
  for (const auto& image : images) {
    const auto texels = contents(*image.result);
    ASSERT_EQ(texels.size(), bytes);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::byte* texel = texels.data() + y * 256 + x * 4;
        // At 16 texels a side the largest red is 15 * 13 + 15 * 3 + 7 = 247 and the largest green
        // or blue is 240, so no channel wraps. The shader divides by 255 and the 8-bit format
        // multiplies it back, so the bytes can be compared exactly.
        const std::uint32_t expected[4] = {(x * 13 + y * 3 + image.seed) & 0xFF, x * 16, y * 16, 255};
        for (std::uint32_t channel = 0; channel < 4; ++channel) {
          EXPECT_EQ(std::to_integer<std::uint32_t>(texel[channel]), expected[channel])
              << "seed " << image.seed << " texel " << x << ", " << y << " channel " << channel;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
