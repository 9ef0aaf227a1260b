// The bindless pool, shader modules, SPIR-V patching and pipelines on
// lavapipe with the Khronos validation layer; any validation error fails the
// test that caused it. Dispatching the pipelines needs command-buffer replay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api_types/toggles.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "device.hpp"
#include "pipeline.hpp"
#include "shader_module.hpp"
#include "spirv_patch.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using test_support::compile_glsl;
using test_support::spirv_asset;

using tavik_foundation::log::Level;
namespace testing_support = tavik_foundation::testing;
namespace fs = std::filesystem;

// Compiles `source` for `stage` (glslc's -fshader-stage) with the back-end
// API's includes; fails the test on a compile error.
std::vector<std::uint32_t> as_words(const std::vector<std::byte>& bytes) {
  // Copies the bytes into storage aligned for 32-bit words instead of casting the pointer. The
  // division rounds down, so up to three trailing bytes are dropped: 22 bytes give 5 words, and 20
  // bytes are copied.
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Reads and writes three buffers named by a descriptor set, through the
// bindless layer.
constexpr const char* kBindlessCompute = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  uint count;
  RawBuffer a;
  RawBuffer b;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 8) in;
void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= bindings.count) return;
  rawStore(bindings.result, i * 4u, rawLoad(bindings.a, i * 4u) + rawLoad(bindings.b, i * 4u) * userData0);
}
)";

// Touches every kind of the bindless layer: pipeline creation under validation
// then checks the shader's sets and bindings against the pool's layout.
constexpr const char* kEveryKindCompute = R"(#version 460
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
struct Bindings {
  Texture source;
  RwTexture target;
  Tlas scene;
  RwRawBuffer hits;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  vec4 colour = textureLoad(bindings.source, texel, 0) + textureSampleLevel(bindings.source, 2u, vec2(0.5), 0.0);
  colour.x += texture(sampler2DShadow(tavik_textures2D[0], tavik_comparisonSampler), vec3(0.5, 0.5, 0.5));
  textureStore(bindings.target, texel, colour);
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(bindings.scene), gl_RayFlagsOpaqueEXT, 0xFF, vec3(0.0), 0.0, vec3(0.0, 0.0, 1.0), 10.0);
  rayQueryProceedEXT(query);
  rawStore(bindings.hits, 0u, uint(rayQueryGetIntersectionTypeEXT(query, true)));
}
)";

// DEFAULT is a placeholder that with_default() must replace before this compiles. The second
// constant is a control: the patch has to change the first one, found by its name, and leave this
// one specializable.
constexpr const char* kSpecConstantCompute = R"(#version 460
layout(constant_id = 0) const uint atomic_descriptor_index_stride_workaround = DEFAULT;
layout(constant_id = 1) const uint other_constant = 7;
layout(set = 0, binding = 0) buffer Out { uint values[]; } outputs[];
layout(local_size_x = 1) in;
void main() { outputs[0].values[0] = atomic_descriptor_index_stride_workaround * other_constant; }
)";

// Works on a copy, so the template stays intact. The 7 is the length of "DEFAULT"; with_default(2)
// makes the line end in "= 2;". If the placeholder were gone, find() would return npos and
// replace() would throw.
std::string with_default(std::uint32_t value) {
  std::string source = kSpecConstantCompute;
  source.replace(source.find("DEFAULT"), 7, std::to_string(value));
  return source;
}

// Shares one device across the suite and checks for validation errors after each test. Tests that
// assert exact slot numbers build their own pool with fresh_pool() instead of using the device's,
// whose slots other tests also take.
class VulkanPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override { testing_support::capture_logs().clear(); }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static const std::shared_ptr<const DeviceFunctions>& functions() { return device().functions(); }

  // A pool of its own, with the version table, so handle numbers do not
  // depend on what other tests created.
  static std::shared_ptr<DescriptorPool> fresh_pool(const ImmutableSamplers& samplers) {
    // The same kinds go to the set layouts and to the pool, so both agree on the bindings. The
    // pipeline layout is made before the set layouts are moved into the pool. The samplers are
    // immutable ones built into the layouts, so the caller must keep them alive longer than the
    // pool; the tests do so by declaring them first.
    const auto kinds = bindless_kinds(1);
    auto layouts = create_bindless_set_layouts(*functions(), kinds, samplers);
    const VkPipelineLayout layout = create_bindless_pipeline_layout(*functions(), layouts, 28);
    return DescriptorPool::create(functions(), kinds, kImmutableSamplerCount, std::move(layouts), layout, true);
  }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanPipelineTest::devices_ = nullptr;

// Device memory bound to a buffer or image for as long as the test needs it.
struct Memory {
  // Held by reference, so the function table must outlive this object; in these tests the suite's
  // device keeps it alive.
  const DeviceFunctions& d;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor. After a failed allocation the handle stays null and the test carries on.
  Memory(const DeviceFunctions& device, VkDeviceSize size) : d(device) {
    const VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, size, 0};
    EXPECT_EQ(d.vkAllocateMemory(d.device, &info, nullptr, &memory), VK_SUCCESS);
  }
  // vkFreeMemory accepts a null handle, so a failed allocation needs no special case.
  ~Memory() { d.vkFreeMemory(d.device, memory, nullptr); }
};

// Looks at the pool the device made for itself, not a fresh one. Its 16 top-level descriptors are
// the reason ordinary handles start at slot 16 in the next test.
TEST_F(VulkanPipelineTest, DeviceBuildsFourSetsWithTheTopLevelTable) {
  const auto& pool = device().descriptor_pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->descriptor_sets().size(), 4u);
  EXPECT_EQ(pool->tlas_kind(), DescriptorKind::Tlas);
  EXPECT_EQ(pool->max_tlas_descriptors(), 16u);
  // The call stops because this device was created without the toggle that the message names.
  EXPECT_DEATH(pool->bind_partitioned_top_level(0x1000),
               "partitioned top levels need the `vulkan-partitioned-acceleration-structures` toggle");
}

// Slots 0 to 15 belong to top-level structures and have their own allocator; all other resources
// share the slots from 16 upwards, whatever their tag. A freed slot goes to the back of a queue
// and comes back with its version raised by one, so an old handle no longer equals the new one.
TEST_F(VulkanPipelineTest, HandlesStartAfterTheTopLevelSlotsAndRecycleOldestFirst) {
  const ImmutableSamplers samplers(functions());
  const auto pool = fresh_pool(samplers);
  const RenderResourceHandle a = pool->allocate_handle(RenderResourceTag::Buffer, AccessType::ReadWrite);
  const RenderResourceHandle b = pool->allocate_handle(RenderResourceTag::Texture, AccessType::ReadOnly);
  EXPECT_EQ(a, RenderResourceHandle::make(0, RenderResourceTag::Buffer, 16, AccessType::ReadWrite));
  EXPECT_EQ(b.index(), 17u);
  // Gives index 0 although two handles are already out, which shows that the top-level slots are
  // counted separately.
  EXPECT_EQ(pool->allocate_tlas_handle(),
            RenderResourceHandle::make(0, RenderResourceTag::Tlas, 0, AccessType::ReadOnly));

  // Freed in the order 16, 17, so they must be handed out in that order. The tags are swapped on
  // the next two allocations to show that a slot is not tied to the kind of resource it held
  // before.
  pool->free_handle(a);
  pool->free_handle(b);
  const RenderResourceHandle first = pool->allocate_handle(RenderResourceTag::Texture, AccessType::ReadWrite);
  const RenderResourceHandle second = pool->allocate_handle(RenderResourceTag::Buffer, AccessType::ReadWrite);
  EXPECT_EQ(first, RenderResourceHandle::make(1, RenderResourceTag::Texture, 16, AccessType::ReadWrite));
  EXPECT_EQ(second, RenderResourceHandle::make(1, RenderResourceTag::Buffer, 17, AccessType::ReadWrite));
  // Both returned slots are in use again, so a fresh one is taken: 18.
  EXPECT_EQ(pool->allocate_handle(RenderResourceTag::Buffer, AccessType::ReadWrite).index(), 18u);

  // 63 more returns bring slot 16 to version 0 again.
  RenderResourceHandle h = first;
  // The returned slot is the only free one, so each round gets 16 back. Its version starts at 1
  // and rises by 63 to 64, which wraps to 0; versions therefore count modulo 64.
  for (int i = 0; i < 63; ++i) {
    pool->free_handle(h);
    h = pool->allocate_handle(RenderResourceTag::Buffer, AccessType::ReadWrite);
    ASSERT_EQ(h.index(), 16u);
  }
  EXPECT_EQ(h.version(), 0u);
  // One more round gives 1, so counting goes on normally after the wrap.
  pool->free_handle(h);
  EXPECT_EQ(pool->allocate_handle(RenderResourceTag::Buffer, AccessType::ReadWrite).version(), 1u);

  // The version table follows the slots taken (16 top-level entries first)
  // and is what the version heap receives.
  const std::vector<std::uint32_t> versions = pool->handle_versions();
  // 16 top-level entries plus slots 16, 17 and 18 make 19. Slot 16 is at 1 after the wrap, slot 17
  // was returned once, and slot 18 never.
  ASSERT_EQ(versions.size(), 19u);
  EXPECT_EQ(versions[16], 1u);
  EXPECT_EQ(versions[17], 1u);
  EXPECT_EQ(versions[18], 0u);
  // Room for 100,000 slots of four bytes, filled with 0xFF so that bytes the upload does not touch
  // can be told from written versions.
  std::vector<std::byte> heap(400'000, std::byte{0xFF});
  pool->upload_handle_versions(heap);
  std::uint32_t uploaded_16 = 0;
  // Slot 16 lies at byte 64, as each version takes one 32-bit word.
  std::memcpy(&uploaded_16, heap.data() + 16 * 4, 4);
  EXPECT_EQ(uploaded_16, 1u);
  // Byte 76 is the first one past the 19 entries; it keeps its fill, so the upload stops at the
  // slots taken.
  EXPECT_EQ(heap[19 * 4], std::byte{0xFF});
  pool->upload_handle_versions({});  // no host mapping: nothing happens
}

// Each death statement runs in a child process, so what it allocates is not seen by the pool in
// this process, and the second loop can count on starting at slot 16.
TEST_F(VulkanPipelineTest, TableOverflowAndBadReturnsStop) {
  const ImmutableSamplers samplers(functions());
  const auto pool = fresh_pool(samplers);
  // Sixteen allocations fit, and the seventeenth must stop.
  EXPECT_DEATH(
      {
        for (int i = 0; i < 17; ++i) pool->allocate_tlas_handle();
      },
      "TLAS bindless table overflow: 16\\. We allocated only 16 dedicated TLAS descriptors\\.");
  EXPECT_DEATH(
      {
        for (std::uint32_t i = 16; i < kBindlessTableSize; ++i) {
          // Fills slots 16 to 99,999 in order. A wrong index aborts without the expected message,
          // so the death test fails instead of passing for the wrong reason. The log is echoed to
          // stderr just before the last call, because that is where the message is matched.
          if (pool->allocate_handle(RenderResourceTag::Buffer, AccessType::ReadOnly).index() != i) std::abort();
        }
        testing_support::capture_logs().set_echo_to_stderr(true);
        pool->allocate_handle(RenderResourceTag::Buffer, AccessType::ReadOnly);
      },
      "bindless descriptor table exhausted \\(100000 slots\\): the fresh-slot high-water passed the table size");
  EXPECT_DEATH(pool->free_handle(RenderResourceHandle::invalid()), "assertion failed: handle.is_valid\\(\\)");
  // Puts 3 into the tag field, which begins at bit 23, and 5 into the index. The handle is not the
  // invalid one, so it gets past the check above and is stopped by its tag.
  EXPECT_DEATH(pool->free_handle(RenderResourceHandle::from_raw(3u << 23 | 5)),
               "RenderResourceHandle corrupt: invalid tag \\(3\\)");
}

// Nothing is dispatched here: binding the real buffer and image is enough for the validation layer
// to check the descriptor writes.
TEST_F(VulkanPipelineTest, DescriptorsAreWrittenWithoutValidationErrors) {
  const DeviceFunctions& d = *functions();
  const ImmutableSamplers samplers(functions());
  const auto pool = fresh_pool(samplers);

  const VkBufferCreateInfo buffer_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                       nullptr,
                                       0,
                                       256,
                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                       VK_SHARING_MODE_EXCLUSIVE,
                                       0,
                                       nullptr};
  VkBuffer buffer = VK_NULL_HANDLE;
  ASSERT_EQ(d.vkCreateBuffer(d.device, &buffer_info, nullptr, &buffer), VK_SUCCESS);
  // Declared after the buffer and freed by its destructor at the end of the test, by which time
  // the buffer has been destroyed explicitly.
  const Memory buffer_memory(d, 4096);
  ASSERT_EQ(d.vkBindBufferMemory(d.device, buffer, buffer_memory.memory, 0), VK_SUCCESS);
  // Takes the first ordinary slot of the fresh pool. A buffer bound this way is reported as
  // read-write.
  const RenderResourceHandle buffer_handle = pool->bind_buffer(buffer, 0, 256);
  EXPECT_EQ(buffer_handle.access_type(), AccessType::ReadWrite);
  EXPECT_EQ(buffer_handle.tag(), RenderResourceTag::Buffer);

  const VkImageCreateInfo image_info{.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                     .pNext = nullptr,
                                     .flags = 0,
                                     .imageType = VK_IMAGE_TYPE_2D,
                                     .format = VK_FORMAT_R8G8B8A8_UNORM,
                                     .extent = {4, 4, 1},
                                     .mipLevels = 1,
                                     .arrayLayers = 1,
                                     .samples = VK_SAMPLE_COUNT_1_BIT,
                                     .tiling = VK_IMAGE_TILING_OPTIMAL,
                                     .usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                                     .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                                     .queueFamilyIndexCount = 0,
                                     .pQueueFamilyIndices = nullptr,
                                     .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
  VkImage image = VK_NULL_HANDLE;
  ASSERT_EQ(d.vkCreateImage(d.device, &image_info, nullptr, &image), VK_SUCCESS);
  const Memory image_memory(d, 4096);
  ASSERT_EQ(d.vkBindImageMemory(d.device, image, image_memory.memory, 0), VK_SUCCESS);
  // The empty braces are the component mapping; zero means identity for each channel. The range
  // covers the image's one mip level and one layer.
  const VkImageViewCreateInfo view_info{
      VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {},
      {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
  VkImageView view = VK_NULL_HANDLE;
  ASSERT_EQ(d.vkCreateImageView(d.device, &view_info, nullptr, &view), VK_SUCCESS);
  // The usage flags decide the access type: sampled plus storage gives a read-write handle.
  // GENERAL is the layout that a storage image descriptor calls for.
  const RenderResourceHandle both =
      pool->bind_texture(view, std::nullopt, std::nullopt, image_info.usage, VK_IMAGE_LAYOUT_GENERAL);
  EXPECT_EQ(both.access_type(), AccessType::ReadWrite);
  // Textures and buffers draw from the same slot counter, so this texture follows the buffer
  // directly.
  EXPECT_EQ(both.index(), buffer_handle.index() + 1);
  // The same view again, now without the storage flag. It gets a handle of its own that is
  // read-only, and the read-only layout is valid because no storage descriptor is asked for.
  const RenderResourceHandle sampled = pool->bind_texture(view, std::nullopt, std::nullopt, VK_IMAGE_USAGE_SAMPLED_BIT,
                                                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(sampled.access_type(), AccessType::ReadOnly);
  EXPECT_EQ(sampled.tag(), RenderResourceTag::Texture);

  // The view goes before the image it was made from. The memory is released after all three, when
  // the Memory objects leave scope.
  d.vkDestroyImageView(d.device, view, nullptr);
  d.vkDestroyImage(d.device, image, nullptr);
  d.vkDestroyBuffer(d.device, buffer, nullptr);
}

// Follows a GLSL source that includes the bindless layer through glslc and into a pipeline made
// with the device's own layout. A compute pipeline counts as one shader group.
TEST_F(VulkanPipelineTest, ComputePipelineFromABindlessShader) {
  const auto asset = spirv_asset(compile_glsl("bindless_add", "comp", kBindlessCompute));
  const auto pipeline = device().create_compute_pipeline("bindless-add", asset);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(pipeline->name(), "bindless-add");
  const Pipeline& vk = api::downcast<Pipeline>(*pipeline);
  EXPECT_NE(vk.handle(), VK_NULL_HANDLE);
  EXPECT_EQ(vk.group_count(), 1u);
  EXPECT_NE(pipeline->debug_text().find("group_count: 1, name: \"bindless-add\""), std::string::npos);
  // The two work-graph entry points stop with different messages, so each text is matched
  // separately.
  EXPECT_DEATH(pipeline->work_graph_data(), "not implemented: No workgraph support in Vulkan");
  EXPECT_DEATH(device().create_work_graph_pipeline("graph", {}), "not yet implemented");
}

// A set or binding in the shader that the pool's layout lacks would be reported by the validation
// layer during creation, so creating the pipeline is the whole test.
TEST_F(VulkanPipelineTest, EveryBindlessKindMatchesThePipelineLayout) {
  const auto asset = spirv_asset(compile_glsl("every_kind", "comp", kEveryKindCompute));
  EXPECT_NE(device().create_compute_pipeline("every-kind", asset), nullptr);
}

TEST_F(VulkanPipelineTest, RayTracingPipelineGroupsShaders) {
  constexpr const char* kRaygen = R"(#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadEXT vec4 payload;
void main() { payload = vec4(0); }
)";
  constexpr const char* kMiss = R"(#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT vec4 payload;
void main() { payload = vec4(1); }
)";
  constexpr const char* kClosestHit = R"(#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT vec4 payload;
void main() { payload = vec4(2); }
)";
  const auto raygen = spirv_asset(compile_glsl("raygen", "rgen", kRaygen));
  const auto miss = spirv_asset(compile_glsl("miss", "rmiss", kMiss));
  const auto closest = spirv_asset(compile_glsl("closest", "rchit", kClosestHit));
  // The entries hold pointers to the assets, so the assets have to stay alive until the pipeline
  // has been created. Two single shaders and one hit group make the three groups expected below.
  const std::vector<api::RayTracingShaderEntry> entries{&raygen, &miss,
                                                        api::RayTracingHitGroup{.closest_hit = &closest}};
  const auto pipeline =
      device().create_raytracing_pipeline("trace", entries, 1, api::PipelineCreationFlags::SKIP_PROCEDURAL_PRIMITIVES);
  EXPECT_EQ(api::downcast<Pipeline>(*pipeline).group_count(), 3u);
  // The miss shader alone cannot be a ray-generation group's shader, but one
  // entry of a miss shader is a miss group.
  const std::vector<api::RayTracingShaderEntry> miss_first{&miss, &raygen};
  // Putting the miss shader first must work too, since the group made for an entry does not rely
  // on its position: two entries, two groups.
  EXPECT_EQ(api::downcast<Pipeline>(*device().create_raytracing_pipeline("trace-2", miss_first, 1, {})).group_count(),
            2u);
}

TEST_F(VulkanPipelineTest, ShadersRefuseOtherContainersAndBrokenBytes) {
  // The DXIL code is empty, which does not matter: the container kind is checked before any bytes
  // are used.
  const api::CompiledShaderAsset dxil{"main", api::DxilCode{"main", {}}};
  EXPECT_DEATH(Shader::from_spirv(functions(), device().driver_info(), "p", dxil),
               "Expected SPIR-V, got Dxil \\{ entry_point: \"main\"");
  // Ten bytes are two words and two bytes left over, and a length that is no multiple of four is
  // refused.
  const std::vector<std::byte> ten(10);
  EXPECT_DEATH(shader_words(device().driver_info(), ten), "OutputSliceWouldHaveSlop");
  const std::vector<std::byte> aligned(16);
  // Eight bytes is a whole number of words, so the length check passes; the start is one byte off
  // a word boundary, which leaves alignment as the reason to stop.
  EXPECT_DEATH(shader_words(device().driver_info(), std::span(aligned).subspan(1, 8)),
               "TargetAlignmentGreaterAndInputNotAligned");
}

// Fills in just the driver id and compiler version, the inputs that steer the patching, so that
// path can be exercised on lavapipe. An empty optional stands for a driver whose compiler version
// is not known.
api::DriverInfo brenhold_driver(std::optional<spirv::Version> compiler) {
  api::DriverInfo driver;
  driver.driver_id = std::string(kPatchedDriverId);
  driver.shader_compiler_version = compiler;
  return driver;
}

// Covers the cases that must leave a shader alone: another driver, bytes that cannot be parsed, a
// module without the named constant, and an unknown compiler version. In each of them `patched`
// stays empty.
TEST_F(VulkanPipelineTest, SpirvIsPassedThroughExceptOnThePatchedDriver) {
  // Not SPIR-V at all: no other driver even parses it.
  const std::vector<std::byte> garbage(20, std::byte{0x5A});
  const ShaderWords lavapipe = shader_words(device().driver_info(), garbage);
  EXPECT_FALSE(lavapipe.patched.has_value());
  // The same address means that nothing was copied: the words are a view of the caller's bytes,
  // which must outlive the result.
  EXPECT_EQ(static_cast<const void*>(lavapipe.words.data()), static_cast<const void*>(garbage.data()));

  testing_support::capture_logs().clear();
  // With the patched driver's id the same bytes are parsed. The failure is logged as an error and
  // the shader goes on unpatched rather than stopping the process.
  EXPECT_FALSE(shader_words(brenhold_driver(spirv::Version{49, 3, 0}), garbage).patched.has_value());
  const auto records = testing_support::capture_logs().records();
  // Calling back() on an empty list would be undefined, so the test ends here if nothing was
  // logged.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, Level::Error);
  EXPECT_EQ(records.back().target, "tavik_render_backend_vulkan::shader");
  EXPECT_NE(records.back().message.find("Failed to parse SPIR-V shader (bad magic number"), std::string::npos);

  // Valid SPIR-V on a matching driver and version, but it has no constant of the name the patch
  // looks for.
  const auto plain = compile_glsl("plain", "comp", kBindlessCompute);
  EXPECT_FALSE(shader_words(brenhold_driver(spirv::Version{49, 3, 0}), plain).patched.has_value());

  testing_support::capture_logs().clear();
  // This module does have the constant, with the default the patch expects, so the missing
  // compiler version is the one thing left to prevent patching.
  const auto named = compile_glsl("stride_1", "comp", with_default(1));
  EXPECT_FALSE(shader_words(brenhold_driver(std::nullopt), named).patched.has_value());
  EXPECT_EQ(testing_support::capture_logs().records().back().message,
            "No shader compiler version available for `BRENHOLD_PROPRIETARY` driver, skipping Brenhold "
            "`OpSpecConstant` patch-away");
}

// Checks the patch at three levels: the instructions of the rewritten module, spirv-val's verdict
// on it, and a shader module made by the driver.
TEST_F(VulkanPipelineTest, PatchedModuleHasAPlainConstantAndPassesSpirvVal) {
  const auto code = compile_glsl("stride_1", "comp", with_default(1));
  testing_support::capture_logs().clear();
  // 48.1.2 is a release the patch does not know within a series it does; it still applies the
  // workaround and says so in the log.
  const auto patched =
      spirv::brenhold_velmaro_atomic_descriptor_index_stride_workaround(as_words(code), spirv::Version{48, 1, 2});
  ASSERT_TRUE(patched.has_value());
  EXPECT_EQ(testing_support::capture_logs().records().back().message,
            "Enabling workaround on unknown `48`-series driver release 48.1.2");

  const auto module = spirv::parse(*patched);
  ASSERT_TRUE(module.has_value());
  // 0 is never a valid SPIR-V id, so it can mark a name that was not found.
  std::uint32_t id = 0, other = 0;
  for (const auto& i : module->instructions) {
    if (i.opcode != spirv::kOpName) continue;
    // The first operand of OpName is the id being named; the string starts at the second.
    const std::string text = spirv::literal_string(std::span(i.operands).subspan(1));
    if (text == spirv::kStrideWorkaroundName) id = i.operands[0];
    if (text == "other_constant") other = i.operands[0];
  }
  ASSERT_NE(id, 0u);
  ASSERT_NE(other, 0u);
  int spec_ids = 0;
  for (const auto& i : module->instructions) {
    // For OpDecorate, operand 0 is the target and operand 1 the decoration. The patched constant
    // must have lost its SpecId, as that decoration is allowed only on specialization constants,
    // and the one left must belong to the control.
    if (i.opcode == spirv::kOpDecorate && i.operands[1] == spirv::kDecorationSpecId) {
      EXPECT_NE(i.operands[0], id);
      ++spec_ids;
      EXPECT_EQ(i.operands[0], other);
    }
    // A constant's operands are its type, its own id and then its value, so matching operand 1
    // finds the defining instruction. The value must now be 3, though the source was compiled with
    // 1.
    if (i.operands.size() >= 2 && i.operands[1] == id) {
      EXPECT_EQ(i.opcode, spirv::kOpConstant);
      EXPECT_EQ(i.operands[2], 3u);
    }
    // The control must still be a specialization constant, so the patch did not touch its
    // neighbours.
    if (i.operands.size() >= 2 && i.operands[1] == other) {
      EXPECT_EQ(i.opcode, spirv::kOpSpecConstant);
    }
  }
  // Two constants were declared and one decoration removed. The count also catches a patch that
  // strips both, which the checks inside the loop would not notice.
  EXPECT_EQ(spec_ids, 1);

  const fs::path out = test_support::shader_scratch_folder() / "patched.spv";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before spirv-val opens it.
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(patched->data()), static_cast<std::streamsize>(patched->size() * 4));
  const auto val = testing_support::run_process({"spirv-val", "--target-env", "vulkan1.2", out.string()});
  EXPECT_TRUE(val.succeeded()) << val.standard_error << val.standard_output;

  // The driver path: the module is made from the patched words.
  const Shader shader =
      Shader::from_spirv(functions(), brenhold_driver(spirv::Version{50, 0, 0}), "patched", spirv_asset(code));
  EXPECT_NE(shader.module(), VK_NULL_HANDLE);

  // The patch insists on a default of 1 in the source. A default of 2 stops it, with the value
  // found on the left and the expected one on the right.
  const auto two = compile_glsl("stride_2", "comp", with_default(2));
  EXPECT_DEATH(spirv::brenhold_velmaro_atomic_descriptor_index_stride_workaround(as_words(two), {49, 3, 0}),
               "assertion `left == right` failed\n.*left: 2\n.*right: 1");
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
