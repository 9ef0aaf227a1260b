/*
 * Runs the device interface against an in-memory fake and checks the helper calculations that need
 * no device. The fake keeps the buffers it creates in creation order, and the
 * acceleration-structure test reads their names, sizes, memory locations and contents back from
 * that list. Death tests pin the messages for undersized instance data, unsupported calls, a
 * missing format entry and wrong downcasts. Shader table layout and swapchain format choice are
 * tables of inputs and expected results, while instance packing, frame slots and readback sync
 * points are checked on single objects.
 */
#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>
#include <tavik_render_backend_api/swapchain.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace {

using namespace tavik_render_backend_api;
using fakes::FakeBuffer;
using fakes::FakeDevice;
using fakes::FakeTopLevel;

// Packs count records back to back. The second and last arguments vary with i, so a byte
// comparison notices records that are lost or swapped. The mask is 0xFF because make() ends the
// program on a mask of 0.
std::vector<std::byte> instance_bytes(std::uint32_t count) {
  std::vector<std::byte> bytes(count * sizeof(TlasInstance));
  for (std::uint32_t i = 0; i < count; ++i) {
    const TlasInstance instance = TlasInstance::make({}, i, 0xFF, 0, 0, 0x1000 + i);
    // Copied bytewise because the vector holds plain bytes, not TlasInstance objects.
    std::memcpy(bytes.data() + i * sizeof(TlasInstance), &instance, sizeof instance);
  }
  return bytes;
}

TEST(Device, TopLevelWithInstancesCreatesInstanceAndStructureBuffers) {
  FakeDevice device;
  const auto bytes = instance_bytes(3);
  auto [tlas, build_info] =
      device.create_top_level_acceleration_structure_with_instances(false, BuildFlags::FAST_TRACE, bytes, 3, "scene");

  // An ASSERT, since the lines below index both elements. The order is part of the check: instance
  // data first, structure storage second.
  ASSERT_EQ(device.buffers.size(), 2u);
  const auto& instances = device.buffers[0];
  EXPECT_EQ(instances->name(), "scene-instances-buffer");
  // Three records of 64 bytes each.
  EXPECT_EQ(instances->size_in_bytes(), 192u);
  EXPECT_EQ(instances->desc(), (BufferCreateDesc{MemoryLocation::GpuOnly, BufferUsage::Storage}));
  EXPECT_EQ(std::memcmp(instances->mapped_contents().data(), bytes.data(), bytes.size()), 0);

  const auto& storage = device.buffers[1];
  EXPECT_EQ(storage->name(), "scene-buffer");
  EXPECT_EQ(storage->size_in_bytes(), 3u * 1024u);  // the build info's structure size
  EXPECT_EQ(storage->desc(), (BufferCreateDesc{MemoryLocation::GpuOnly, BufferUsage::AccelerationStructure}));

  // Pointer equality shows that the build info and the structure refer to the very buffers the
  // device created, not to others of the same size.
  EXPECT_EQ(build_info->instance_buffer(), device.buffers[0]);
  EXPECT_EQ(build_info->instance_count(), 3u);
  EXPECT_EQ(tlas->buffer(), device.buffers[1]);
  EXPECT_EQ(downcast<FakeTopLevel>(*tlas).name, "scene");

  // A host build needs mapped memory for both buffers.
  FakeDevice host;
  (void)host.create_top_level_acceleration_structure_with_instances(true, BuildFlags::None, instance_bytes(1), 1, "h");
  EXPECT_EQ(host.buffers[0]->desc().location, MemoryLocation::GpuToCpu);
  EXPECT_EQ(host.buffers[1]->desc().location, MemoryLocation::GpuToCpu);
  // The host flag has to reach the build info as well; a null instance buffer with a count of 0 is
  // enough to see it.
  EXPECT_TRUE(
      downcast<fakes::FakeTopLevelBuildInfo>(*host.create_top_level_build_info(BuildFlags::None, nullptr, 0, true))
          .is_host_build());
}

// Each statement must end the program with the given text. The two instances supplied are 128
// bytes, while three need 192.
TEST(DeviceDeathTest, UnsupportedAndForeignObjects) {
  FakeDevice device;
  // Fewer instance bytes than instances would make the build read past the data.
  EXPECT_DEATH(device.create_top_level_acceleration_structure_with_instances(false, BuildFlags::None, instance_bytes(2),
                                                                             3, "short"),
               "instance bytes must hold 3 records of 64 bytes");
  EXPECT_DEATH(device.partitioned_top_level_build_sizes({}),
               "not implemented: partitioned acceleration structures are not supported on this backend");
  // Created outside the death statements, so it lives in the parent process and can be used again
  // for the downcasts below.
  auto buffer = device.create_buffer("ptlas", 64, {});
  EXPECT_DEATH(device.create_partitioned_top_level_acceleration_structure("p", {}, buffer),
               "not implemented: partitioned acceleration structures are not supported on this backend");
  EXPECT_DEATH(
      device.linear_algebra_matrix_layout(4, 4, LinearAlgebraDataType::F16, LinearAlgebraMatrixLayout::RowMajor),
      "not implemented");
  // No format was inserted into this device's table, and a missing entry ends the program instead
  // of returning empty flags.
  EXPECT_DEATH(device.must_query_format_support(MustQuerySupportFormat::R32Sfloat), "no entry found for key");

  // A buffer of another back end handed to code expecting this one.
  const std::shared_ptr<Buffer> foreign = buffer;
  // The failed cast names both the wanted type and the real one, which tells a maintainer which
  // back end the object came from.
  EXPECT_DEATH(downcast<FakeTopLevel>(static_cast<BackendObject&>(*foreign)),
               "expected a `tavik_render_backend_api::fakes::FakeTopLevel` object but received a "
               "`tavik_render_backend_api::fakes::FakeBuffer`");
  // With a second argument, that text has to appear in the message.
  EXPECT_DEATH(downcast<FakeTopLevel>(static_cast<BackendObject&>(*foreign), "Vulkan video command buffer"),
               "Vulkan video command buffer");
  // A matching shared downcast gives a pointer to the same object.
  EXPECT_EQ(downcast_shared<FakeBuffer>(foreign).get(), foreign.get());
  EXPECT_EQ(foreign->type_identity(), std::type_index(typeid(FakeBuffer)));
}

TEST(Device, OptionalResultsAndFormatSupport) {
  FakeDevice device;
  // A missing queue is reported as null, unlike a missing format entry, which ends the program.
  EXPECT_EQ(device.queue(0), nullptr);
  device.format_support.insert(MustQuerySupportFormat::R32g32b32a32Sfloat,
                               TextureFormatSupport::SAMPLING | TextureFormatSupport::STORAGE);
  EXPECT_TRUE(contains_all(device.must_query_format_support(MustQuerySupportFormat::R32g32b32a32Sfloat),
                           TextureFormatSupport::STORAGE));
  // An upcast can shift the address under multiple inheritance, so the device pointer is cast
  // before the two are compared.
  EXPECT_EQ(&device.as_device_resources(), static_cast<DeviceResources*>(&device));
}

// Each table starts on a multiple of 64 and holds 32-byte records. For 3 hit groups and 2 misses,
// hits start at 64 and end at 160, misses start at 192 and take 64 bytes, giving 256 in total.
TEST(ShaderBindingTable, LayoutTable) {
  struct Case {
    std::uint32_t hits, misses;
    std::uint64_t miss_start, size;
  };
  const Case cases[] = {{0, 1, 64, 128}, {1, 1, 128, 192}, {2, 1, 128, 192}, {3, 2, 192, 256}, {2, 3, 128, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} hit groups, {} misses", c.hits, c.misses));
    const auto layout = layout_shader_binding_table(32, 64, c.hits, c.misses);
    EXPECT_EQ(layout.strides.ray_generation_shader_record_size_in_bytes, 32u);
    // Fixed for each case, even with no hit groups; then the hit table has size 0 and the miss
    // table starts at 64 too.
    EXPECT_EQ(layout.strides.hit_group_table_start_address, 64u);
    EXPECT_EQ(layout.strides.hit_group_table_size_in_bytes, 32u * c.hits);
    EXPECT_EQ(layout.strides.miss_shader_table_start_address, c.miss_start);
    EXPECT_EQ(layout.strides.miss_shader_table_size_in_bytes, 32u * c.misses);
    EXPECT_EQ(layout.strides.callable_shader_table_size_in_bytes, 0u);
    // (2 + hits rounded up to even + misses rounded up to even) records of 32 bytes.
    EXPECT_EQ(layout.size_in_bytes, 32u * (2 + (c.hits + 1) / 2 * 2 + (c.misses + 1) / 2 * 2));
    EXPECT_EQ(layout.size_in_bytes, c.size);
  }
}

// Each row pairs a mode and a support predicate with the choice expected from them. The order of
// preference shows in which candidate wins when several are supported.
TEST(Swapchain, FormatSelectionTable) {
  using S = SwapchainColorSpace;
  const auto everything = [](S, TextureFormat) { return true; };
  // Leaves a single supported pair, so Auto has to go past HDR10, Display P3 and the 10-bit sRGB
  // format before it finds a match.
  const auto srgb_8_bit_only = [](S space, TextureFormat format) {
    return space == S::Srgb && format == TextureFormat::B8g8r8a8Unorm;
  };
  // Rules out HDR10 alone. Auto then picks Display P3, or sRGB at 10 bits when skip_p3 is set.
  const auto display_p3_and_srgb = [](S space, TextureFormat) { return space != S::Hdr10; };
  struct Case {
    SwapchainFormatMode mode;
    std::function<bool(S, TextureFormat)> supported;
    bool skip_p3;
    // Empty when no candidate is supported. The last row supports only a 10-bit format while 8
    // bits are forced, and the selection must not fall back to it.
    std::optional<SwapchainFormatChoice> expected;
  };
  const Case cases[] = {
      {SwapchainFormatMode::ForceSrgb8Bit, everything, false,
       SwapchainFormatChoice{S::Srgb, TextureFormat::R8g8b8a8Unorm}},
      {SwapchainFormatMode::ForceSrgbAutoBitDepth, everything, false,
       SwapchainFormatChoice{S::Srgb, TextureFormat::R10g10b10a2Unorm}},
      {SwapchainFormatMode::Auto, everything, false, SwapchainFormatChoice{S::Hdr10, TextureFormat::R10g10b10a2Unorm}},
      {SwapchainFormatMode::Auto, display_p3_and_srgb, false,
       SwapchainFormatChoice{S::DisplayP3, TextureFormat::R10g10b10a2Unorm}},
      {SwapchainFormatMode::Auto, display_p3_and_srgb, true,
       SwapchainFormatChoice{S::Srgb, TextureFormat::R10g10b10a2Unorm}},
      {SwapchainFormatMode::Auto, srgb_8_bit_only, false, SwapchainFormatChoice{S::Srgb, TextureFormat::B8g8r8a8Unorm}},
      {SwapchainFormatMode::ForceSrgb8Bit, [](S, TextureFormat f) { return f == TextureFormat::R10g10b10a2Unorm; },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_swapchain_format(c.mode, c.supported, c.skip_p3), c.expected);
  }
}

TEST(GpuObjects, TlasInstanceAndFrameSlots) {
  const TlasInstance instance =
      TlasInstance::make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0x1234567, 0x0F, 0xABCDEF1, 3, 42);
  // Identifier and record offset keep their low 24 bits: 0x1234567 becomes 0x234567 and 0xABCDEF1
  // becomes 0xBCDEF1. The excess is dropped without an error.
  EXPECT_EQ(instance.instance_id(), 0x234567u);
  EXPECT_EQ(instance.mask(), 0x0F);
  EXPECT_EQ(instance.record_offset(), 0xBCDEF1u);
  EXPECT_EQ(instance.flags(), 3);
  std::uint32_t words[16];
  std::memcpy(words, &instance, sizeof words);
  // Words 0 to 11 hold the twelve transform floats. Word 12 packs the mask into the top byte above
  // the 24-bit identifier: 0x0F and 0x234567 give 0x0F234567.
  EXPECT_EQ(words[12], 0x0F234567u);
  EXPECT_EQ(words[14], 42u);
  EXPECT_DEATH(
      TlasInstance::make({}, 1, 0, 0, 0, 0),
      "The InstanceMask is 0, intersections with this instance will always be ignored during ray traversal\\.");

  FrameCounter counter;
  for (int i = 0; i < 7; ++i) counter.advance();
  EXPECT_EQ(counter.frame_slot(), (FrameSlot{1, 2}));
}

// The test moves the completed value by hand. Because wait() returns at once without changing it,
// a sync point can be reached only through completed_value().
class FakeFence final : public Fence {
 public:
  std::string debug_text() const override { return "FakeFence"; }
  std::uint64_t completed_value() const override { return completed.load(); }
  void wait() override {}
  std::atomic<std::uint64_t> completed{0};
};

TEST(GpuObjects, ReadbackSyncPointWaitsForItsValue) {
  ReadbackSyncPoint sync_point;
  // With no fence set the answer is false, not a null access.
  EXPECT_FALSE(sync_point.is_reached());  // never set
  auto fence = std::make_shared<FakeFence>();
  sync_point.set(fence, 5);
  EXPECT_FALSE(sync_point.is_reached());
  // Reaching exactly the awaited value is enough; 5 does not have to be passed.
  fence->completed = 5;
  EXPECT_TRUE(sync_point.is_reached());
  // The fence still stands at 5, so waiting for 6 is unreached again.
  sync_point.set(fence, 6);  // a later sync point replaces the earlier one
  EXPECT_FALSE(sync_point.is_reached());
}

}  // namespace
