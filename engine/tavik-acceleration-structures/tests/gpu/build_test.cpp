// Bottom and top levels built through the native builder on lavapipe, checked
// by tracing rays against the result.
#include <gtest/gtest.h>

#include <cstring>

#include "tavik_acceleration_structures/native.hpp"
#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_acceleration_structures::native {
namespace {

namespace test_support = tavik_render_backend_vulkan::test_support;

// Each of the four invocations in the single workgroup casts one ray and stores one 32-bit word. A
// hit stores the custom index of the instance plus one, so that 0 can mean a miss even if an
// instance had index 0.
constexpr const char* kRayQuery = R"(#version 460
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"

struct Bindings {
  Tlas tlas;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

// Ray i starts at x = -1 + 2i above the z = 0 plane and looks down.
layout(local_size_x = 4) in;
void main() {
  Bindings b = loadBindings();
  uint i = gl_LocalInvocationID.x;
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, vec3(-1.0 + 2.0 * float(i), 0.0, 5.0),
                        0.0, vec3(0, 0, -1), 100.0);
  while (rayQueryProceedEXT(query)) {
  }
  uint value = 0u;
  if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
    value = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)) + 1u;
  }
  rawStore(b.result, i * 4u, value);
}
)";

// Shares one set of Vulkan devices between the tests of the suite, and checks after each test that
// the validation layers reported nothing.
class GpuBuildTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-acceleration-structures-tests"); }
  // The suite owns the list through a raw static pointer, so it is deleted here and reset, which
  // keeps a later set-up from seeing a dangling pointer.
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }

 protected:
  static std::shared_ptr<api::Device> device() { return devices_->at(0); }
  // Records one command buffer, submits it and blocks until the GPU is done. Results can thus be
  // read, and buffers local to the caller released, as soon as this returns.
  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    auto queue = device()->graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    record(*command_buffer);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
  }
  // T must be trivially copyable, because the values are uploaded as raw bytes.
  template <typename T>
  static std::shared_ptr<api::Buffer> upload(std::string_view name, const std::vector<T>& values) {
    return device()->create_buffer_with_data(name, {.location = api::MemoryLocation::GpuOnly},
                                             std::as_bytes(std::span(values)));
  }

  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
};

TEST_F(GpuBuildTest, BatchedBottomLevelsAndATopLevelAreTraceable) {
  // Asked first, so a device without ray queries skips the test before any geometry or
  // acceleration structure is created.
  if (!device()->capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device has no ray queries";
  // One triangle around x = -1 and one around x = 1, each its own bottom level.
  std::vector<std::shared_ptr<api::Geometry>> geometries;
  std::vector<api::BottomLevelBuildRequest> requests;
  std::uint64_t largest = 0;
  std::vector<std::shared_ptr<api::BottomLevelBuildInfo>> infos;
  for (const float x : {-1.0f, 1.0f}) {
    // The corners lie in the z = 0 plane at y = -0.5 and y = 0.5, so a ray going down at y = 0
    // through the centre x passes through the interior and not along an edge.
    const std::vector<float> vertices{x - 0.5f, -0.5f, 0, x + 0.5f, -0.5f, 0, x, 0.5f, 0};
    api::TriangleGeometryCreateDesc desc;
    desc.vertex_count = 3;
    geometries.push_back(
        device()->create_triangle_geometry("triangle", upload("vertices", vertices), nullptr, nullptr, desc, nullptr));
  }
  // The builder made from the device forwards the description and creation calls.
  kDefaultScratchSize.set(1);
  // This builder is used just to query sizes, so its one-byte scratch is never built with. The
  // real default cannot be chosen until those sizes are known.
  const auto probe = AccelerationStructureBuilderNativeDevice::create(*device());
  for (const auto& geometry : geometries) {
    const std::array one{geometry};
    infos.push_back(probe->bottom_level_build_info(*device(), api::BuildFlags::None, one));
    // The maximum over both infos is the smallest default that takes either build without a
    // temporary buffer.
    largest = std::max(largest, infos.back()->build_sizes().scratch_size_in_bytes);
  }
  // A default scratch that holds one build at a time: two batches.
  kDefaultScratchSize.set(largest);
  // A new builder is needed because the toggle is read at creation. Its scratch equals the larger
  // size, so the sum of two non-zero sizes exceeds it and the second build goes to a second batch.
  const auto builder = AccelerationStructureBuilderNativeDevice::create(*device());
  for (const auto& info : infos) {
    // Storage is sized from the build info and must exist before the structure that is placed in
    // it.
    auto storage = device()->create_buffer("blas", info->build_sizes().acceleration_structure_size_in_bytes,
                                           {.location = builder->acceleration_structure_memory_location(),
                                            .usage = api::BufferUsage::AccelerationStructure});
    requests.push_back({builder->create_bottom_level(*device(), "blas", storage), info});
  }
  std::vector<api::TlasInstance> instances;
  const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // The custom indices 7 and 9 come back from the shader as 8 and 10. Mask 0xFF matches the cull
  // mask of the ray, so neither instance is filtered out.
  instances.push_back(api::TlasInstance::make(identity, 7, 0xFF, 0, 0, requests[0].blas->gpu_address(false)));
  instances.push_back(api::TlasInstance::make(identity, 9, 0xFF, 0, 0, requests[1].blas->gpu_address(false)));
  // The count of 2 must match the number of instances uploaded.
  const auto tlas_info =
      builder->top_level_build_info(*device(), api::BuildFlags::None, upload("instances", instances), 2);
  const auto tlas = builder->create_top_level(
      *device(), "tlas",
      device()->create_buffer(
          "tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
          {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::AccelerationStructure}));

  // Cleared after both builders exist, so the check at the end sees just what the builds and the
  // trace log.
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  submit([&](api::CommandBuffer& command_buffer) {
    const BuildArguments arguments{device(), command_buffer};
    // The bottom levels are recorded before the top level, whose instances refer to them by GPU
    // address.
    builder->build_bottom_level(arguments, requests);
    builder->build_top_level(arguments, {tlas, tlas_info});
  });

  const auto code = test_support::compile_glsl("builder_ray_query", "compute", kRayQuery);
  const auto pipeline = device()->create_compute_pipeline("builder ray query", test_support::spirv_asset(code));
  // Sixteen bytes hold one 32-bit word for each of the four rays.
  const auto result = device()->create_buffer("hits", 16, {.location = api::MemoryLocation::GpuToCpu});
  submit([&](api::CommandBuffer& command_buffer) {
    auto compute = command_buffer.begin_compute();
    compute->dispatch(
        pipeline,
        api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline).bind_resource(0, tlas).bind_rw_buffer(1, result),
                                   command_buffer),
        1, 1, 1);
    command_buffer.end_compute(std::move(compute));
    auto dma = command_buffer.begin_dma();
    // Marked after the dispatch in the same command buffer, so the readback holds what the shader
    // wrote.
    dma->mark_buffer_for_readback(result);
    command_buffer.end_dma(std::move(dma));
  });
  const auto bytes = result->readback_contents();
  // A fatal assertion, because the copy below dereferences the optional.
  ASSERT_TRUE(bytes.has_value());
  std::array<std::uint32_t, 4> hits{};
  std::memcpy(hits.data(), bytes->data(), sizeof(hits));
  // Rays 0 and 1 hit the triangles at x = -1 and x = 1, giving 7 + 1 and 9 + 1. Rays 2 and 3 pass
  // x = 3 and x = 5, beyond the second triangle, which ends at x = 1.5.
  EXPECT_EQ(hits, (std::array<std::uint32_t, 4>{8, 10, 0, 0}));  // x = -1, 1, 3, 5
  // A scratch warning would mean that a build, the top level included, outgrew the default and ran
  // in a temporary buffer instead of the batched path under test.
  for (const auto& record : logs.records()) EXPECT_NE(record.target, kLogTarget) << record.message;
}

}  // namespace
}  // namespace tavik_acceleration_structures::native
