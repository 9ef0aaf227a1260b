// Buffers, textures, memory, query pools and the linear allocator on lavapipe,
// with the Khronos validation layer enabled through the loader's environment;
// any validation error fails the test that caused it. Also the pure format
// and usage mapping rules.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>

#include "buffer.hpp"
#include "device.hpp"
#include "format_mapping.hpp"
#include "linear_allocator.hpp"
#include "memory_allocator.hpp"
#include "query_pool.hpp"
#include "tavik_render_backend_vulkan/resource_creations.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "texture.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using api::MemoryLocation;
using api::TextureFormat;
using api::TextureUsage;
using tavik_foundation::log::Level;
namespace testing_support = tavik_foundation::testing;

// Hands out consecutive buffer handles and remembers what came back, so the
// resources' bookkeeping can be checked without a descriptor pool.
class RecordingRegistry final : public BindlessRegistry {
 public:
  // Keeps the arguments the tests look at. The buffer itself is not recorded, so entries are told
  // apart by their order.
  struct BufferBinding {
    VkDeviceSize offset;
    VkDeviceSize range;
  };
  api::RenderResourceHandle bind_buffer(VkBuffer, VkDeviceSize offset, VkDeviceSize range) override {
    buffer_bindings.push_back({offset, range});
    return next(api::RenderResourceTag::Buffer, api::AccessType::ReadWrite);
  }
  // The access type is taken from the storage bit of the usage passed in. A test that asks a
  // handle for its access type therefore learns which usage the texture gave to that view.
  api::RenderResourceHandle bind_texture(VkImageView, std::optional<VkImageView>, std::optional<VkImageView>,
                                         VkImageUsageFlags usage, VkImageLayout) override {
    return next(api::RenderResourceTag::Texture,
                (usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0 ? api::AccessType::ReadWrite : api::AccessType::ReadOnly);
  }
  // Only records the call: indices are not reused and a handle given back twice is listed twice,
  // so the size of `freed` is the number of calls.
  void free_handle(api::RenderResourceHandle handle) override { freed.push_back(handle); }

  // In the order of the bind_buffer calls; texture bindings leave no entry here.
  std::vector<BufferBinding> buffer_bindings;
  std::vector<api::RenderResourceHandle> freed;

 private:
  // Buffers and textures draw from the same counter, so two handles of one registry never share an
  // index, whatever their tags.
  api::RenderResourceHandle next(api::RenderResourceTag tag, api::AccessType access) {
    return api::RenderResourceHandle::make(0, tag, index_++, access);
  }
  std::uint32_t index_ = 0;
};

// Devices are shared by the whole suite, while the log is emptied before each test and checked
// after it. Tests that need to see handles being taken and returned swap in their own registry
// through context_with.
class VulkanResourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-resource-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so a machine without a
    // device fails here with a clear message and not inside device().
    ASSERT_FALSE(devices_->empty());
    testing_support::capture_logs().clear();
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  // The device's context with a registry the test can inspect.
  static ResourceContext context_with(std::shared_ptr<RecordingRegistry> registry) {
    // This is a copy, so the replaced registry affects only resources made from it; the device
    // keeps its own. The test holds a second reference to the registry and can look at it after
    // the resources are gone.
    ResourceContext context = device().resource_context();
    context.bindless = std::move(registry);
    return context;
  }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanResourcesTest::devices_ = nullptr;

// Width and height are both `size`, which cube textures need, as their faces are square.
// Everything not set here keeps the description's default.
api::TextureCreateDesc texture_desc(TextureUsage usage, TextureFormat format, std::uint32_t size,
                                    std::uint32_t mip_levels = 1, std::vector<TextureFormat> castable_formats = {},
                                    api::TextureType type = api::TextureType::Type2d) {
  api::TextureCreateDesc desc;
  desc.texture_type = type;
  desc.usage = usage;
  desc.format = format;
  desc.castable_formats = std::move(castable_formats);
  desc.width = size;
  desc.height = size;
  desc.mip_levels = mip_levels;
  return desc;
}

// What lavapipe reports: one device-local, host-visible, coherent type.
VkPhysicalDeviceMemoryProperties device_memory_properties() {
  // Zeroed first, so the heap that the single memory type refers to has a size of 0. Requests that
  // set memory_type_bits to 1 mean exactly this type, bit 0.
  VkPhysicalDeviceMemoryProperties properties{};
  properties.memoryTypeCount = 1;
  properties.memoryTypes[0] = {
      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
      0};
  properties.memoryHeapCount = 1;
  return properties;
}

// Starts 3, 10, 17 and wraps after 255 (i = 36) to 6. Because 7 is odd, 256 neighbouring bytes are
// all different, so a copy shifted by a few bytes does not compare equal.
std::vector<std::byte> pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + 3) & 0xFF);
  return bytes;
}

// ---- Buffers ----

TEST_F(VulkanResourcesTest, HostVisibleBuffersRoundTripTheirBytes) {
  const auto bytes = pattern(1000);
  auto upload = device().create_buffer_with_data("upload", {.location = MemoryLocation::CpuToGpu}, bytes);
  EXPECT_EQ(upload->size_in_bytes(), 1000u);
  const auto uploaded = upload->mapped_contents_unchecked();
  // Sizes first: std::equal with three iterators goes by the length of the first range and would
  // read past a shorter second one.
  ASSERT_EQ(uploaded.size(), bytes.size());
  EXPECT_TRUE(std::equal(uploaded.begin(), uploaded.end(), bytes.begin()));

  auto readback = device().create_buffer("readback", 1000, {.location = MemoryLocation::GpuToCpu});
  // The CPU writes through the mapping in place of a GPU copy, so the test can follow the sync
  // point without submitting anything.
  std::memcpy(readback->mapped_contents().data(), bytes.data(), bytes.size());
  // Nothing to read before a submission has set the sync point; then the
  // exact size, even though the memory block is far larger.
  EXPECT_FALSE(readback->readback_contents().has_value());
  auto fence = device().create_fence("readback fence");
  // Nothing is pending on a new fence, so its sync point counts as reached and the contents can be
  // read at once.
  readback->set_readback_sync_point(fence);
  const auto contents = readback->readback_contents();
  ASSERT_TRUE(contents.has_value());
  ASSERT_EQ(contents->size(), 1000u);
  EXPECT_TRUE(std::equal(contents->begin(), contents->end(), bytes.begin()));

  // A sync point the fence has not reached yet hides the contents again.
  api::downcast<Fence>(*fence).advance();
  readback->set_readback_sync_point(fence);
  EXPECT_FALSE(readback->readback_contents().has_value());

  EXPECT_NE(readback->gpu_va(), 0u);  // the device has buffer device addresses
}

TEST_F(VulkanResourcesTest, EmptyBufferGetsAFourByteVulkanBufferAndKeepsItsSize) {
  // Vulkan does not accept a buffer of size 0, hence the four bytes underneath. Callers still see
  // the size they asked for.
  auto empty = device().create_buffer_with_data("empty", {.location = MemoryLocation::CpuToGpu}, {});
  EXPECT_EQ(empty->size_in_bytes(), 0u);
  // At least, not exactly: the driver's memory requirements may round the size up.
  EXPECT_GE(api::downcast<Buffer>(*empty).allocation().size(), 4u);
}

TEST_F(VulkanResourcesTest, BufferHandlesAreTakenAndGivenBackExceptForAccelerationStructureStorage) {
  auto registry = std::make_shared<RecordingRegistry>();
  const ResourceContext context = context_with(registry);
  // Declared outside the block so that it can be compared with `freed` once the buffer that owned
  // it is gone.
  api::RenderResourceHandle handle;
  {
    auto storage = Buffer::create(context, "storage", 64, {.location = MemoryLocation::GpuOnly});
    handle = storage->render_handle();
    auto scratch = Buffer::create(context, "scratch", 64,
                                  {.location = MemoryLocation::GpuOnly, .usage = api::BufferUsage::ScratchBuild});
    // The scratch buffer never got a handle, and asking for one ends the process. The child
    // process of EXPECT_DEATH takes that, so the two buffers here live on to the end of the block.
    EXPECT_DEATH(scratch->render_handle(), "assertion failed: self.render_handle.is_valid\\(\\)");
  }
  // Two buffers were made but one binding was recorded, so the scratch buffer took no handle.
  ASSERT_EQ(registry->buffer_bindings.size(), 1u);
  EXPECT_EQ(registry->buffer_bindings[0].range, VK_WHOLE_SIZE);
  // Both buffers were destroyed at the end of the block above, and only the handle of `storage`
  // came back.
  EXPECT_EQ(registry->freed, std::vector{handle});
}

TEST_F(VulkanResourcesTest, BufferSizeLimitIsTheLargestSignedThirtyTwoBitValue) {
  // One more than the limit: 2^31 - 1 = 2147483647 is the largest size allowed, so 2147483648 is
  // the smallest one refused.
  EXPECT_DEATH(device().create_buffer("huge", api::kMaxBufferSizeInBytes + 1, {.location = MemoryLocation::GpuOnly}),
               "Buffer size 2147483648 for buffer huge exceeded limit of 2,147,483,647 bytes");
}

TEST_F(VulkanResourcesTest, OverlapCoversEveryIntersectionInOneMemoryObject) {
  // Both buffers land in one 64 MiB host-visible block of the general allocator.
  auto first = Buffer::create(device().resource_context(), "first", 4096, {.location = MemoryLocation::CpuToGpu});
  auto second = Buffer::create(device().resource_context(), "second", 4096, {.location = MemoryLocation::CpuToGpu});
  // The cases below mean something only if both buffers share a memory object, so the test stops
  // here if they do not.
  ASSERT_EQ(first->allocation().memory(), second->allocation().memory());
  // The distance from the start of `first` to the start of `second` in their common memory. The
  // subtraction is unsigned and takes it that `second` was placed behind `first`.
  const std::uint64_t gap = second->allocation().offset() - first->allocation().offset();

  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t other_offset;
    // One size for both ranges: the first is [offset, offset + size), the second [other_offset,
    // other_offset + size).
    std::uint64_t size;
    bool overlaps;
  };
  // Ranges are half open, so [0,64) and [64,128) touch without overlapping. An empty range
  // overlaps nothing, not even one that starts at the same offset.
  for (const Case& c : {
           Case{"[0,64) and [32,96)", 0, 32, 64, true},
           Case{"[32,96) and [0,64)", 32, 0, 64, true},
           Case{"identical ranges", 16, 16, 64, true},
           Case{"adjacent ranges", 0, 64, 64, false},
           Case{"far apart", 0, 1024, 64, false},
           Case{"empty ranges", 16, 16, 0, false},
       }) {
    // The buffer is compared with itself, so its own place in memory cancels out and the offsets
    // alone decide.
    EXPECT_EQ(first->overlaps_in_memory(c.offset, *first, c.other_offset, c.size), c.overlaps) << c.what;
  }
  // Across buffers the block offsets count: the end of `first` touches `second`.
  EXPECT_TRUE(first->overlaps_in_memory(gap, *second, 0, 16));
  EXPECT_FALSE(first->overlaps_in_memory(0, *second, 0, 16));

  // Memory objects of their own never overlap, whatever the offsets.
  ResourceContext separate = device().resource_context();
  // Changes only the copied context. Buffers made from it get memory objects of their own, while
  // `first` stays in the shared block.
  separate.allocator = std::make_shared<SimpleAllocator>(separate.device, device_memory_properties(),
                                                         separate.allocator->buffer_device_address_enabled());
  auto own = Buffer::create(separate, "own memory", 4096, {.location = MemoryLocation::CpuToGpu});
  ASSERT_NE(own->allocation().memory(), first->allocation().memory());
  // The ranges would overlap if offsets alone were compared, as a buffer with its own memory
  // starts at 0; the different memory object decides.
  EXPECT_FALSE(first->overlaps_in_memory(0, *own, 0, 4096));
}

// ---- Memory ----

TEST_F(VulkanResourcesTest, SimpleAllocatorGivesEveryRequestItsOwnMemoryObject) {
  const ResourceContext& context = device().resource_context();
  SimpleAllocator simple(context.device, device_memory_properties(),
                         context.allocator->buffer_device_address_enabled());
  // The bits are a mask of allowed memory types, so 1 permits type 0, the only one
  // device_memory_properties describes.
  AllocationRequest request{.name = "simple", .requirements = {.size = 256, .alignment = 16, .memory_type_bits = 1}};
  auto a = simple.allocate(request);
  auto b = simple.allocate(request);
  // Both results have to hold a value before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->memory(), (*b)->memory());
  // Nothing else shares the memory object, so the allocation starts at its beginning.
  EXPECT_EQ((*a)->offset(), 0u);
  ASSERT_TRUE((*a)->mapped_slice_mut().has_value());
  EXPECT_EQ((*a)->mapped_slice_mut()->size(), 256u);
  // The allocation is moved back to the allocator that made it, and `a` must not be used after
  // that.
  simple.free(std::move(*a));
  simple.free(std::move(*b));

  // With no bit set no memory type qualifies. The allocator reports this as an error value and
  // does not end the process, so the caller can react.
  request.requirements.memory_type_bits = 0;
  const auto refused = simple.allocate(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, MemoryAllocationErrorKind::NoCompatibleMemoryTypeFound);
}

TEST_F(VulkanResourcesTest, GeneralAllocatorReusesFreedRangesAndReturnsDedicatedMemory) {
  const ResourceContext& context = device().resource_context();
  VkPhysicalDeviceMemoryProperties properties{};
  properties.memoryTypeCount = 1;
  // Device-local and nothing more. The allocator goes by this description, which is why the mapped
  // pointer checked below is null even where the real memory could be mapped.
  properties.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  properties.memoryHeapCount = 1;
  auto general = GeneralAllocator::create(context.device, properties, false).value();
  const auto request = [](std::uint64_t size, AllocationPlacement placement = AllocationPlacement::Managed) {
    return AllocationRequest{.name = "general",
                             .requirements = {.size = size, .alignment = 256, .memory_type_bits = 1},
                             .location = MemoryLocation::GpuOnly,
                             .linear = true,
                             .placement = placement};
  };
  auto a = general->allocate(request(100)).value();
  auto b = general->allocate(request(100)).value();
  EXPECT_EQ(a->memory(), b->memory());
  // 100 bytes do not fill an alignment unit of 256, so `b` moves up to the next multiple: if `a`
  // is at 0, `b` is at 256 and not at 100.
  EXPECT_EQ(b->offset() % 256, 0u);
  EXPECT_GE(b->offset(), a->offset() + 100);
  EXPECT_EQ(a->mapped_ptr(), nullptr);  // not host-visible
  // Noted before the free, because `a` is moved away in the next line.
  const std::uint64_t freed_offset = a->offset();
  general->free(std::move(a));
  auto c = general->allocate(request(100)).value();
  // The request has the size and alignment of the freed one, so it fits the hole, and the
  // allocator fills that hole before it takes fresh space behind `b`.
  EXPECT_EQ(c->offset(), freed_offset);
  EXPECT_EQ(general->memory_object_count(), 1u);

  // 4096 bytes would fit the existing block with ease; the placement, not the size, asks for a
  // separate memory object.
  auto dedicated = general->allocate(request(4096, AllocationPlacement::DedicatedImage)).value();
  EXPECT_EQ(general->memory_object_count(), 2u);
  general->free(std::move(dedicated));
  // Dedicated memory goes back as soon as its one allocation is freed, while the shared block
  // stays.
  EXPECT_EQ(general->memory_object_count(), 1u);
  general->free(std::move(b));
  general->free(std::move(c));
}

// The state copies list the live allocations of each memory object by name and
// offset; freed ones and released memory objects leave them.
TEST_F(VulkanResourcesTest, AllocatorStatesListLiveAllocations) {
  const ResourceContext& context = device().resource_context();
  VkPhysicalDeviceMemoryProperties properties{};
  properties.memoryTypeCount = 1;
  properties.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  properties.memoryHeapCount = 1;
  // 1 GiB, so that the heap size in the state can be told from a zero left by initialisation.
  properties.memoryHeaps[0] = {1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  const auto request = [](std::string name, std::uint64_t size, bool linear,
                          AllocationPlacement placement = AllocationPlacement::Managed) {
    return AllocationRequest{.name = std::move(name),
                             .requirements = {.size = size, .alignment = 256, .memory_type_bits = 1},
                             .location = MemoryLocation::GpuOnly,
                             .linear = linear,
                             .placement = placement};
  };
  auto general = GeneralAllocator::create(context.device, properties, false).value();
  auto a = general->allocate(request("a", 100, true)).value();
  auto b = general->allocate(request("b", 300, true)).value();
  // Not linear and dedicated, the opposite of `a` and `b` in both respects, so the flags of the
  // two blocks can be told apart.
  auto image = general->allocate(request("image", 4096, false, AllocationPlacement::DedicatedImage)).value();
  AllocatorState state = general->state();
  EXPECT_EQ(state.allocator, "GeneralAllocator");
  ASSERT_EQ(state.heaps.size(), 1u);
  EXPECT_EQ(state.heaps[0].size, 1ull << 30);
  ASSERT_EQ(state.memory_types.size(), 1u);
  EXPECT_EQ(state.memory_types[0].property_flags, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // One block shared by `a` and `b`, then one for the image.
  ASSERT_EQ(state.blocks.size(), 2u);
  EXPECT_EQ(state.blocks[0].size, kDeviceBlockSize);
  EXPECT_TRUE(state.blocks[0].linear);
  EXPECT_FALSE(state.blocks[0].dedicated);
  ASSERT_EQ(state.blocks[0].allocations.size(), 2u);
  EXPECT_EQ(state.blocks[0].allocations[0].name, "a");
  EXPECT_EQ(state.blocks[0].allocations[0].offset, a->offset());
  EXPECT_EQ(state.blocks[0].allocations[1].name, "b");
  // The size listed is the 300 bytes requested, not 512, the next multiple of the alignment.
  EXPECT_EQ(state.blocks[0].allocations[1].size, 300u);
  // A dedicated block is as large as its request, whereas the shared one has the full
  // kDeviceBlockSize.
  EXPECT_EQ(state.blocks[1].size, 4096u);
  EXPECT_FALSE(state.blocks[1].linear);
  EXPECT_TRUE(state.blocks[1].dedicated);
  general->free(std::move(a));
  general->free(std::move(image));
  // The state has to be fetched again: the earlier one is a copy and still lists `a` and the
  // image.
  state = general->state();
  ASSERT_EQ(state.blocks.size(), 1u);
  ASSERT_EQ(state.blocks[0].allocations.size(), 1u);
  EXPECT_EQ(state.blocks[0].allocations[0].name, "b");
  general->free(std::move(b));
  // The shared block is still listed, now without allocations, so an emptied block is kept for
  // later requests.
  EXPECT_TRUE(general->state().blocks[0].allocations.empty());

  SimpleAllocator simple(context.device, device_memory_properties(),
                         context.allocator->buffer_device_address_enabled());
  auto own = simple.allocate(request("own", 512, true)).value();
  state = simple.state();
  EXPECT_EQ(state.allocator, "SimpleAllocator");
  ASSERT_EQ(state.blocks.size(), 1u);
  EXPECT_TRUE(state.blocks[0].dedicated);
  ASSERT_EQ(state.blocks[0].allocations.size(), 1u);
  EXPECT_EQ(state.blocks[0].allocations[0].name, "own");
  simple.free(std::move(own));
  // The contrast to the general allocator: here the memory object goes with its allocation, so no
  // block is left.
  EXPECT_TRUE(simple.state().blocks.empty());
}

// Each object the device makes counts once; dropping it takes nothing off.
TEST_F(VulkanResourcesTest, TheCreationCountsGrowByEachBufferAndTextureTheDeviceMakes) {
  const std::vector<std::byte> bytes = pattern(256);
  const api::TextureCreateDesc sampled = texture_desc(TextureUsage::SAMPLED, TextureFormat::R8g8b8a8Unorm, 4);
  struct Case {
    const char* what;
    std::function<void()> make;
    ResourceCreations added;
  };
  // The pair is {buffers, textures}. Data for a host-visible buffer adds no second buffer to the
  // count, and creating a texture adds no buffer.
  const Case cases[] = {
      {"a buffer", [] { (void)device().create_buffer("counted", 64, {}); }, {1, 0}},
      {"a host-visible buffer with data",
       [&] { (void)device().create_buffer_with_data("counted", {.location = MemoryLocation::CpuToGpu}, bytes); },
       {1, 0}},
      {"a texture", [&] { (void)device().create_texture("counted", sampled); }, {0, 1}},
  };
  for (const Case& c : cases) {
    // The device is shared with the other tests and its counts keep growing, so differences are
    // compared and not totals.
    const ResourceCreations before = resource_creations(device());
    // The new object is discarded inside the call, so it is already gone when the counts are read
    // again.
    c.make();
    const ResourceCreations after = resource_creations(device());
    EXPECT_EQ(after.buffers - before.buffers, c.added.buffers) << c.what;
    EXPECT_EQ(after.textures - before.textures, c.added.textures) << c.what;
  }
}

// ---- Textures ----

TEST_F(VulkanResourcesTest, ThreeMipStorageTextureHasPerMipViewsAndAnUndefinedFirstLayout) {
  // The three levels are 16, 8 and 4 texels wide.
  const api::TextureCreateDesc desc =
      texture_desc(TextureUsage::STORAGE | TextureUsage::SAMPLED, TextureFormat::R8g8b8a8Unorm, 16, 3);
  auto registry = std::make_shared<RecordingRegistry>();
  auto texture = Texture::create(context_with(registry), "three mips", desc);
  EXPECT_EQ(texture->mip_view_count(), 3u);
  EXPECT_EQ(texture->subresource_range().levelCount, 3u);
  EXPECT_EQ(texture->subresource_range().layerCount, 1u);
  for (std::uint32_t mip = 0; mip < 3; ++mip) {
    EXPECT_EQ(texture->mip_render_handle(mip).access_type(), api::AccessType::ReadWrite) << mip;
  }
  // Three levels give the indices 0 to 2, so 3 is the first one out of range.
  EXPECT_DEATH(texture->mip_render_handle(3), "index out of bounds");
  // The call changes the texture: the first one reports the undefined layout of a new image and
  // later ones the resting layout. The order of these two lines is therefore part of the test.
  EXPECT_EQ(texture->layout_before_use(), VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(texture->layout_before_use(), VK_IMAGE_LAYOUT_GENERAL);

  // The upload layout of its three mips: rows at 256 bytes, mips at 512.
  EXPECT_EQ(desc.mip_level_offset_in_bytes(0), 0u);
  EXPECT_EQ(desc.mip_level_offset_in_bytes(1), 4096u);  // 15 * 256 + 64 = 3904, up to 512
  EXPECT_EQ(desc.mip_level_offset_in_bytes(2), 6144u);  // + 7 * 256 + 32 = 1824
  // The tightly packed levels, 1024 + 256 + 64 = 1344 bytes, are the least the image can need; the
  // driver may add to that.
  EXPECT_GE(texture->allocation().size(), 16u * 16 * 4 + 8 * 8 * 4 + 4 * 4 * 4);

  // One handle for the whole texture and one for each of the three levels.
  const std::size_t handles = 1 + 3;
  // Drops the only reference, so the texture is destroyed now and hands back its handles. The
  // registry outlives it through the test's own pointer.
  texture.reset();
  EXPECT_EQ(registry->freed.size(), handles);
}

TEST_F(VulkanResourcesTest, StorageTextureWithNonStorableMainFormatStoresThroughItsCastableFormat) {
  const api::TextureCreateDesc desc =
      texture_desc(TextureUsage::STORAGE | TextureUsage::SAMPLED, TextureFormat::R8g8b8a8UnormSrgb, 8, 2,
                   {TextureFormat::R8g8b8a8Unorm});
  auto texture = Texture::create(context_with(std::make_shared<RecordingRegistry>()), "srgb storage", desc);
  // The image as a whole has storage usage although its sRGB format does not support it; which
  // view may use it is decided view by view below.
  EXPECT_NE(texture->image_usage() & VK_IMAGE_USAGE_STORAGE_BIT, 0u);
  // MUTABLE_FORMAT permits views in another format than the image's. EXTENDED_USAGE permits an
  // image usage that the image's own format lacks, as long as a view format supports it. Storage
  // through the castable format needs both.
  EXPECT_EQ(texture->create_flags() & (VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT),
            static_cast<VkImageCreateFlags>(VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT));
  // The main view has the sRGB format, so storage usage has to be left out of it.
  EXPECT_EQ(texture->main_view_usage() & VK_IMAGE_USAGE_STORAGE_BIT, 0u);
  // The per-mip views exist for storage writes and keep that usage.
  EXPECT_NE(texture->mip_view_usage() & VK_IMAGE_USAGE_STORAGE_BIT, 0u);
  // ReadWrite comes from RecordingRegistry, which saw the storage bit in the usage of this view.
  EXPECT_EQ(texture->castable_format_render_handle(TextureFormat::R8g8b8a8Unorm).access_type(),
            api::AccessType::ReadWrite);
  EXPECT_EQ(texture->mip_render_handle(1).access_type(), api::AccessType::ReadWrite);
  // R8Unorm is not in the list given at creation, and a missing format ends the process instead of
  // returning an empty handle.
  EXPECT_DEATH(texture->castable_format_render_handle(TextureFormat::R8Unorm),
               "Resource was not created with this castable format");
}

TEST_F(VulkanResourcesTest, DepthOnlyAndCubeTexturesCreateWithTheirLayoutsAndLayers) {
  auto depth = device().create_texture("depth", texture_desc(TextureUsage::DEPTH, TextureFormat::D32Float, 32));
  auto& vk_depth = api::downcast<Texture>(*depth);
  EXPECT_EQ(vk_depth.subresource_range().aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
  EXPECT_EQ(vk_depth.layout_before_use(), VK_IMAGE_LAYOUT_UNDEFINED);
  // The texture has no SAMPLED usage, so it rests in the depth read-only layout. As with the
  // storage texture, the first call has to come before this one.
  EXPECT_EQ(vk_depth.layout_before_use(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  // Even level 0 is out of range, because this depth-only texture has no per-level handles at all.
  EXPECT_DEATH(vk_depth.mip_render_handle(0), "index out of bounds");

  auto cube = device().create_texture(
      "cube", texture_desc(TextureUsage::SAMPLED, TextureFormat::R8g8b8a8Unorm, 4, 1, {}, api::TextureType::TypeCube));
  auto& vk_cube = api::downcast<Texture>(*cube);
  // The description names no layers; the six faces follow from the cube type. The flag checked
  // next is what Vulkan requires for a cube view of the image.
  EXPECT_EQ(vk_cube.subresource_range().layerCount, 6u);
  EXPECT_NE(vk_cube.create_flags() & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, 0u);
}

TEST_F(VulkanResourcesTest, CompressedFormatSupportAnswersForEveryFormat) {
  using C = api::CompressedFormat;
  // The answers depend on the device and are ignored. What counts is that each query returns and
  // leaves no validation error.
  for (C format :
       {C::Bc1RgbaSrgb, C::Bc1RgbaLinear, C::Bc4R, C::Bc5Rg, C::Bc7RgbaLinear, C::Bc7RgbaSrgb, C::Etc2RgbLinear,
        C::Etc2RgbSrgb, C::Etc2Rgba1Linear, C::Etc2Rgba1Srgb, C::Etc2EacRgbaLinear, C::Etc2EacRgbaSrgb}) {
    (void)device().supports_compressed_format(format);
  }
  // One device feature covers every BC format.
  EXPECT_EQ(device().supports_compressed_format(C::Bc1RgbaLinear), device().supports_compressed_format(C::Bc7RgbaSrgb));
}

// ---- Query pools ----

TEST_F(VulkanResourcesTest, QueryPoolReadsNothingUntilTheReadbackIsReadyThenScaledTimestamps) {
  auto pool = device().create_query_pool("timestamps", api::QueryType::Timestamp, 4);
  EXPECT_EQ(pool->query_count(), 4u);
  auto buffer =
      device().create_buffer("timestamps readback", 4 * sizeof(std::uint64_t), {.location = MemoryLocation::GpuToCpu});
  const auto queue = device().graphics_queue();
  // Unwritten queries: no submission has made the read-back buffer ready.
  EXPECT_FALSE(pool->read_timestamps(*queue, *buffer, 0, std::nullopt).has_value());

  // Written by the CPU in place of GPU timestamps, so the scaling can be checked against known
  // ticks. No query is ever recorded in this test.
  const std::uint64_t ticks[4] = {0, 1, 1000, 123456};
  std::memcpy(buffer->mapped_contents().data(), ticks, sizeof(ticks));
  // The sync point of a new fence counts as reached, which makes the buffer readable without a
  // submission.
  buffer->set_readback_sync_point(device().create_fence("ready"));
  // Nanoseconds per tick, as the device reports it, so the expected values below hold for any
  // period.
  const double period = device().properties().limits.timestampPeriod;
  const auto all = pool->read_timestamps(*queue, *buffer, 0, std::nullopt);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 4u);
  // The product is cut off, not rounded: with a period of 2.5, tick 1 would become 2.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*all)[i], static_cast<std::uint64_t>(ticks[i] * period)) << i;
  // The range is half open: {1, 3} gives queries 1 and 2.
  const auto middle = pool->read_timestamps(*queue, *buffer, 0, api::QueryPool::QueryRange{1, 3});
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(*middle, (std::vector<std::uint64_t>{(*all)[1], (*all)[2]}));

  EXPECT_DEATH((void)pool->read_timestamps(*queue, *buffer, 8, std::nullopt), "assertion failed: buffer_offset");
  EXPECT_EQ(vk_query_type(api::QueryType::AccelerationStructureCompactedSize),
            VK_QUERY_TYPE_ACCELERATION_STRUCTURE_COMPACTED_SIZE_KHR);
  EXPECT_EQ(vk_query_type(api::QueryType::Timestamp), VK_QUERY_TYPE_TIMESTAMP);
}

// ---- Linear allocator ----

TEST_F(VulkanResourcesTest, LinearAllocatorFillsToItsExactEndAndResets) {
  auto registry = std::make_shared<RecordingRegistry>();
  // Units of 256 bytes in a buffer of 1024, so at most four allocations fit, fewer if they are
  // larger than one unit.
  LinearAllocator allocator(context_with(registry), 256, 1024);
  const auto one = pattern(1);
  const auto full = pattern(256);
  allocator.allocate(one);  // 1 byte takes a whole aligned unit
  EXPECT_EQ(allocator.offset(), 256u);
  allocator.allocate(full);
  EXPECT_EQ(allocator.offset(), 512u);
  // 512 bytes bring the offset from 512 to 1024, so an allocation that ends exactly at the end
  // still has to be accepted.
  const auto last = pattern(512);
  allocator.allocate(last);  // ends exactly at 1024
  EXPECT_EQ(allocator.offset(), 1024u);
  // The backing buffer's own whole-buffer handle comes first.
  ASSERT_EQ(registry->buffer_bindings.size(), 4u);
  EXPECT_EQ(registry->buffer_bindings[3].offset, 512u);
  EXPECT_EQ(registry->buffer_bindings[3].range, 512u);
  // The cast is there because backing_buffer() is reached as const, and the mapping is only read
  // here.
  const auto mapped =
      api::downcast<Buffer>(const_cast<Buffer&>(allocator.backing_buffer())).mapped_contents_unchecked();
  // Compared at byte 512, where the third allocation starts, so this also shows that the data went
  // to the offset given in the binding.
  EXPECT_TRUE(std::equal(last.begin(), last.end(), mapped.begin() + 512));
  // The buffer is full, so a single byte more ends the process; the allocator neither grows nor
  // starts over on its own.
  EXPECT_DEATH(allocator.allocate(one),
               "Linear Allocator Size is too small for the allocations being performed. Please increment "
               "EPHEMERAL_LINEAR_ALLOCATOR_SIZE_IN_BYTES");

  allocator.reset();
  EXPECT_EQ(allocator.offset(), 0u);
  // Three of the four handles come back. The one for the whole backing buffer stays, since the
  // buffer is used again.
  EXPECT_EQ(registry->freed.size(), 3u);
  allocator.allocate(one);
  // The newest binding starts at 0 again, so earlier contents are overwritten and must no longer
  // be needed when reset() is called.
  EXPECT_EQ(registry->buffer_bindings.back().offset, 0u);
}

// ---- Format and usage mapping ----

TEST(FormatMappingTest, FormatsMapToTheirVulkanFormatsAndStorageCapability) {
  struct Row {
    TextureFormat format;
    VkFormat vk;
    bool storage;
    // Whether images of this format are to use linear tiling.
    bool linear;
  };
  using C = api::CompressedFormat;
  // Vulkan's packed formats name their channels from the highest bit down, so R10g10b10a2 becomes
  // A2B10G10R10 and R11g11b10 becomes B10G11R11. R8g8b8a8Unorm and its unswizzled form share one
  // Vulkan format and differ in tiling, so the tiling cannot be worked out from the VkFormat
  // alone.
  for (const Row& row : {
           Row{TextureFormat::R8Unorm, VK_FORMAT_R8_UNORM, true, false},
           Row{TextureFormat::B4g4r4a4Unorm, VK_FORMAT_B4G4R4A4_UNORM_PACK16, false, false},
           Row{TextureFormat::R8g8b8a8Unorm, VK_FORMAT_R8G8B8A8_UNORM, true, false},
           Row{TextureFormat::R8g8b8a8UnormSrgb, VK_FORMAT_R8G8B8A8_SRGB, false, false},
           Row{TextureFormat::R8g8b8a8UnormUnswizzled, VK_FORMAT_R8G8B8A8_UNORM, true, true},
           Row{TextureFormat::R10g10b10a2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32, true, false},
           Row{TextureFormat::R32g32Uint, VK_FORMAT_R32G32_UINT, true, false},
           Row{TextureFormat::D32Float, VK_FORMAT_D32_SFLOAT, false, false},
           Row{TextureFormat::D32FloatS8x24Uint, VK_FORMAT_D32_SFLOAT_S8_UINT, false, false},
           Row{TextureFormat::R11g11b10Ufloat, VK_FORMAT_B10G11R11_UFLOAT_PACK32, true, false},
           Row{TextureFormat::Nv12, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, false, false},
           Row{TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32Sfloat), VK_FORMAT_R32G32_SFLOAT,
               true, false},
           Row{TextureFormat::compressed(C::Bc1RgbaSrgb), VK_FORMAT_BC1_RGBA_SRGB_BLOCK, false, false},
           Row{TextureFormat::compressed(C::Bc7RgbaLinear), VK_FORMAT_BC7_UNORM_BLOCK, false, false},
           Row{TextureFormat::compressed(C::Etc2EacRgbaSrgb), VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, false, false},
           Row{TextureFormat::E5b9g9r9Ufloat, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, false, false},
       }) {
    EXPECT_EQ(to_vk_format(row.format), row.vk) << row.format.name();
    EXPECT_EQ(supports_storage(row.format), row.storage) << row.format.name();
    EXPECT_EQ(uses_linear_tiling(row.format), row.linear) << row.format.name();
  }
}

TEST(FormatMappingTest, SuperCompressedFormatsAreUndefinedWithAnError) {
  auto& logs = testing_support::capture_logs();
  // These tests do not use the fixture, so nothing has cleared the log, and the count of one below
  // needs an empty one.
  logs.clear();
  EXPECT_EQ(to_vk_format(TextureFormat::super_compressed(api::SuperCompressedFormat::Etc1S)), VK_FORMAT_UNDEFINED);
  // Exactly one message, checked before it is indexed.
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message, "SuperCompressed format Etc1S not supported in VK, returning format undefined");
  EXPECT_EQ(logs.records()[0].level, Level::Error);
}

TEST(FormatMappingTest, UsagesGiveImageUsageAspectAndRestingLayout) {
  struct Row {
    TextureUsage usage;
    VkImageUsageFlags image_usage;  // beyond the two transfer bits
    VkImageAspectFlags aspect;
    // Empty where the usage has no resting layout, as for None and for the video decode usages.
    std::optional<VkImageLayout> layout;
  };
  using enum TextureUsage;
  // The combined rows show which usage wins. STORAGE comes before SAMPLED and gives GENERAL, and
  // SAMPLED comes before depth and stencil and gives the shader read layout. The same
  // depth-stencil usage without SAMPLED gives the depth read-only layout.
  for (const Row& row : {
           Row{None, 0, VK_IMAGE_ASPECT_COLOR_BIT, std::nullopt},
           Row{STORAGE | SAMPLED, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
               VK_IMAGE_LAYOUT_GENERAL},
           Row{DEPTH | STENCIL | SAMPLED, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
               VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
           Row{DEPTH | STENCIL, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
               VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
               VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
           Row{DEPTH, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT,
               VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
           Row{STENCIL, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_STENCIL_BIT,
               VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
           Row{RENDER_TARGET, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
           Row{VIDEO_DECODE_OUTPUT | VIDEO_DECODE_REFERENCE,
               VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR,
               VK_IMAGE_ASPECT_COLOR_BIT, std::nullopt},
       }) {
    const std::string what = api::flags_text(row.usage);
    // Both transfer bits are expected for every usage, None included, where they are all that is
    // left.
    EXPECT_EQ(vk_image_usage(row.usage),
              row.image_usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT)
        << what;
    EXPECT_EQ(aspect_mask(row.usage), row.aspect) << what;
    EXPECT_EQ(default_layout(row.usage), row.layout) << what;
  }
  // Views drop storage for a format that cannot be stored to, and the main
  // NV12 view drops sampling.
  EXPECT_EQ(view_usage(STORAGE | SAMPLED, TextureFormat::R8g8b8a8UnormSrgb) & VK_IMAGE_USAGE_STORAGE_BIT, 0u);
  // The counterpart to the sRGB line: with the same usage, a format that supports storage keeps
  // the bit, so the format makes the difference.
  EXPECT_NE(view_usage(STORAGE | SAMPLED, TextureFormat::R8g8b8a8Unorm) & VK_IMAGE_USAGE_STORAGE_BIT, 0u);
  EXPECT_EQ(view_usage(SAMPLED, TextureFormat::Nv12, true) & VK_IMAGE_USAGE_SAMPLED_BIT, 0u);
  EXPECT_EQ(vk_image_view_type(api::TextureType::TypeCube), VK_IMAGE_VIEW_TYPE_CUBE);
  // Vulkan has no cube image type: a cube is a 2D image with six layers, and only the view is of
  // cube type.
  EXPECT_EQ(vk_image_type(api::TextureType::TypeCube), VK_IMAGE_TYPE_2D);
  EXPECT_EQ(vk_sample_count(api::Msaa::SampleCount8), VK_SAMPLE_COUNT_8_BIT);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
