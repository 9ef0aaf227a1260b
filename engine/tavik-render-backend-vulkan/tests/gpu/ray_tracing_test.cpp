// Acceleration structures and ray tracing on lavapipe with the validation
// layer on: a bottom level over a few triangles and a top level with two
// instances, built through the acceleration-structure encoder, traced by a
// ray-query compute shader and by a ray-tracing pipeline, then compacted and
// refitted; every trace is compared with a CPU ray-triangle reference.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/acceleration_structure_encoder.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/raytrace_encoder.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <ranges>

#include "acceleration_structures.hpp"
#include "device.hpp"
#include "queue.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using api::BufferUsage;
using api::MemoryLocation;

// The grid gives 24 × 24 = 576 rays, which is also the launch size of the ray-tracing pipeline,
// and exactly nine compute groups of 64. Changing it changes every threshold derived from
// kRayCount.
constexpr std::uint32_t kGrid = 24;
constexpr std::uint32_t kRayCount = kGrid * kGrid;
// A miss can be 0 because hits are stored as instance id + 1, so an instance with id 0 would still
// read as 1.
constexpr std::uint32_t kMiss = 0;

// Three packed floats, 12 bytes in all. Vertices and ray origins are uploaded as raw arrays of
// this type and the shaders load origin i at byte i × 12, so another member or padding would break
// both.
struct Vec3 {
  float x = 0, y = 0, z = 0;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

using Transform = std::array<float, 12>;  // 3 × 4, row-major
// Multiplies by the point with an implied fourth coordinate of 1, so the last element of each row
// is the translation. With scale 0.8 and translation (1, -0.1, -1), the point (0.5, -0.5, 0)
// becomes (1.4, -0.5, -1).
Vec3 apply(const Transform& m, Vec3 p) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}
// The scale fills the diagonal (elements 0, 5 and 10) and the translation fills elements 3, 7 and
// 11, matching what apply reads.
Transform scale_translate(float scale, Vec3 t) { return {scale, 0, 0, t.x, 0, scale, 0, t.y, 0, 0, scale, t.z}; }

// One placement of the bottom level, used twice: the CPU reference applies the transform itself,
// and make_instance_buffer hands the same transform and id to the GPU. Both must come from this
// record for the masks to be comparable.
struct Instance {
  Transform transform;
  std::uint32_t id = 0;
};

// The value a trace writes per ray: the nearest instance's id + 1, or 0.
// Rays within a hair of a triangle edge are left out (nullopt): GPU and CPU
// may round them differently.
std::vector<std::optional<std::uint32_t>> reference_mask(const std::vector<Vec3>& origins,
                                                         const std::vector<Vec3>& vertices,
                                                         const std::vector<std::uint32_t>& indices,
                                                         const std::vector<Instance>& instances) {
  // This margin is in barycentric units, not in scene distance, so the strip left out scales with
  // the size of the triangle.
  constexpr float kEdge = 1e-3f;
  // The shaders hard-code the same direction, (0, 0, -1); a change here has to be made in both of
  // them too.
  const Vec3 direction{0, 0, -1};
  std::vector<std::optional<std::uint32_t>> mask;
  for (const Vec3& origin : origins) {
    // Starts beyond the 100-unit limit below, so the first accepted hit always replaces it.
    float nearest = 1e30f;
    std::uint32_t hit = kMiss;
    bool ambiguous = false;
    for (const Instance& instance : instances) {
      // Written as t + 2 < size so that an empty index list gives no triangles without an unsigned
      // subtraction, and a trailing incomplete triple is ignored.
      for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const Vec3 a = apply(instance.transform, vertices[indices[t]]);
        const Vec3 b = apply(instance.transform, vertices[indices[t + 1]]);
        const Vec3 c = apply(instance.transform, vertices[indices[t + 2]]);
        // Möller–Trumbore.
        const Vec3 e1 = b - a, e2 = c - a, p = cross(direction, e2);
        // For a ray from (-1, 0, 5) at instance 0's first triangle, e1 is (1, 0, 0), p is (0.95,
        // -0.5, 0) and det is 0.95. That gives u ≈ 0.237, v ≈ 0.526 and distance 5, so the ray
        // hits and the mask value is 7 + 1 = 8.
        const float det = dot(e1, p);
        // A determinant near zero means the ray runs parallel to the triangle or the triangle has
        // no area, and the divisions below would blow up. Only the magnitude is tested, so both
        // windings count as hits, as in the shaders, which ask for no face culling.
        if (std::fabs(det) < 1e-9f) continue;
        const Vec3 s = origin - a;
        const float u = dot(s, p) / det;
        const Vec3 q = cross(s, e1);
        const float v = dot(direction, q) / det;
        const float distance = dot(e2, q) / det;
        // Keeps to the range the shaders trace, from 0.0 to 100.0, so that a triangle out of reach
        // for the GPU is not a hit here.
        if (distance <= 0 || distance >= 100) continue;
        // The smallest of the three barycentric weights: positive inside the triangle, negative
        // outside, and near zero only close to an edge of it. One comparison therefore covers all
        // three edges.
        const float margin = std::min({u, v, 1 - u - v});
        if (std::fabs(margin) < kEdge) {
          // Once set, this holds for the ray even if another triangle is hit clearly in front.
          // That gives up a few comparable rays but never lets a doubtful one through.
          ambiguous = true;
        } else if (margin > 0 && distance < nearest) {
          // The strict comparison keeps the first triangle found when two lie at the same
          // distance.
          nearest = distance;
          hit = instance.id + 1;
        }
      }
    }
    // Pushes one entry per origin, ambiguous or not, so index i here stays the same ray as word i
    // of the GPU's result.
    mask.push_back(ambiguous ? std::nullopt : std::optional(hit));
  }
  return mask;
}

// Traces ray i in invocation i; invocations past count return, since whole groups of 64 may
// overshoot it. All geometry is forced opaque, so the proceed loop has no candidates to confirm
// and its body stays empty. The custom index is the instance id given to TlasInstance::make. The
// members of Bindings must keep the order of the slots in Scene::bindings.
constexpr const char* kRayQuery = R"(#version 460
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"

struct Bindings {
  uint count;
  Tlas tlas;
  RawBuffer origins;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= b.count) return;
  vec3 origin = vec3(uintBitsToFloat(rawLoad(b.origins, i * 12u)), uintBitsToFloat(rawLoad(b.origins, i * 12u + 4u)),
                     uintBitsToFloat(rawLoad(b.origins, i * 12u + 8u)));
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, vec3(0, 0, -1), 100.0);
  while (rayQueryProceedEXT(query)) {
  }
  uint value = 0u;
  if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
    value = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)) + 1u;
  }
  rawStore(b.result, i * 4u, value);
}
)";

// The ray index is row-major over the launch, y × width + x, the order in which Scene fills its
// origins, so the launch width must be kGrid. The payload starts at 0xFFFFFFFF, a value no
// reference holds: if neither the miss nor the closest-hit shader ran, the comparison would fail
// instead of passing as a miss.
constexpr const char* kRaygen = R"(#version 460
#extension GL_EXT_ray_tracing : require
#include "bindless.glsl"
layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT tlases[];

struct Bindings {
  uint count;
  Tlas tlas;
  RawBuffer origins;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) rayPayloadEXT uint payload;
void main() {
  Bindings b = loadBindings();
  uint i = gl_LaunchIDEXT.y * gl_LaunchSizeEXT.x + gl_LaunchIDEXT.x;
  vec3 origin = vec3(uintBitsToFloat(rawLoad(b.origins, i * 12u)), uintBitsToFloat(rawLoad(b.origins, i * 12u + 4u)),
                     uintBitsToFloat(rawLoad(b.origins, i * 12u + 8u)));
  payload = 0xFFFFFFFFu;
  traceRayEXT(tlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsOpaqueEXT, 0xFF, 0, 0, 0, origin, 0.0,
              vec3(0, 0, -1), 100.0, 0);
  rawStore(b.result, i * 4u, payload);
}
)";

// Writes the value of kMiss as a literal, so the two have to be changed together.
constexpr const char* kMissShader = R"(#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT uint payload;
void main() { payload = 0u; }
)";

// Uses the same id + 1 encoding as the ray-query shader, which lets both kinds of trace be checked
// against one reference mask.
constexpr const char* kClosestHit = R"(#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT uint payload;
void main() { payload = uint(gl_InstanceCustomIndexEXT) + 1u; }
)";

// Holds the devices for the whole suite and offers the buffer and submission helpers. They are
// static and public because Scene and the free tracing functions below call them without a fixture
// object.
class VulkanRayTracingTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-ray-tracing-tests"); }
  // Frees the devices when the suite ends rather than at static destruction, and clears the
  // pointer so that nothing keeps a dangling one.
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    // Has to come before the first call to device(), which takes element 0 of this list.
    ASSERT_FALSE(devices_->empty());
    // Both extensions are required, because the tests trace with pipelines as well as with ray
    // queries. A skip in SetUp keeps the test body from running, though TearDown still does.
    if (!device().extensions().acceleration_structure || !device().extensions().ray_tracing_pipeline) {
      GTEST_SKIP() << "the device has no ray tracing";
    }
    // Clears what was logged before, so that messages from an earlier test are not counted against
    // this one.
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static Queue& queue() { return api::downcast<Queue>(*device().graphics_queue()); }

  // Copies the elements byte for byte, so T must already have the layout the GPU reads. The memory
  // is visible to the CPU, and the refit test later overwrites such buffers through their mapping.
  template <typename T>
  static std::shared_ptr<api::Buffer> upload(std::string_view name, const std::vector<T>& values) {
    return device().create_buffer_with_data(name, {.location = MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(values)));
  }
  static std::shared_ptr<api::Buffer> buffer(std::string_view name, std::uint64_t size, BufferUsage usage) {
    return device().create_buffer(name, size, {.location = MemoryLocation::GpuOnly, .usage = usage});
  }
  // The CPU fills the buffer with 0xEE before any GPU work, so a word no ray wrote reads back as
  // 0xEEEEEEEE. The indirect launch test relies on that value to prove which rays were not traced.
  static std::shared_ptr<api::Buffer> readback(std::string_view name, std::uint64_t size) {
    auto result = device().create_buffer(name, size, {.location = MemoryLocation::GpuToCpu});
    std::memset(result->mapped_contents_unchecked().data(), 0xEE, size);
    return result;
  }

  // Records with `record` into one command buffer, submits it and waits.
  template <typename Record>
  static void run(Record record) {
    // The callback must end each encoder it begins. Since the call waits for the queue to go idle,
    // callers may capture locals by reference, read results straight afterwards, or rewrite
    // buffers the submission was using.
    auto command_buffer = queue().create_command_buffer();
    record(*command_buffer);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue().submit(std::move(list), {});
    queue().wait_for_idle();
  }

  // A plain pointer, set in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid only
  // while the suite runs.
  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanRayTracingTest::devices_ = nullptr;

// Returns an empty vector, after recording a failure, when the contents are not available; the
// callers' size checks then stop the comparison before any indexing. Bytes past the last whole
// word would be dropped.
std::vector<std::uint32_t> words_of(const api::Buffer& buffer) {
  const auto bytes = buffer.readback_contents();
  EXPECT_TRUE(bytes.has_value()) << "read back before its submission completed";
  std::vector<std::uint32_t> words(bytes ? bytes->size() / 4 : 0);
  if (bytes) std::memcpy(words.data(), bytes->data(), words.size() * 4);
  return words;
}

// A scene of two triangles in one bottom level, instanced twice.
struct Scene {
  // The first triangle lies at z = 0 and the second a little higher at z = 0.2, both well below
  // the ray origins at z = 5.
  std::vector<Vec3> vertices{{-0.5f, -0.5f, 0},    {0.5f, -0.5f, 0},   {0.0f, 0.45f, 0},
                             {-0.3f, 0.55f, 0.2f}, {0.4f, 0.5f, 0.2f}, {0.1f, 0.95f, 0.2f}};
  std::vector<std::uint32_t> indices{0, 1, 2, 3, 4, 5};
  // The ids 7 and 9 appear in the masks as 8 and 10. Instance 0 spans x from -1.5 to -0.5 and
  // instance 1 from 0.6 to 1.4, so no ray can meet both.
  std::vector<Instance> instances{{scale_translate(1.0f, {-1.0f, 0.0f, 0.0f}), 7},
                                  {scale_translate(0.8f, {1.0f, -0.1f, -1.0f}), 9}};
  std::vector<Vec3> origins;

  // The members are filled by build and stay with the scene, because later steps use them again:
  // refits and rebuilds reuse the scratch buffer, the build infos and the input buffers.
  std::shared_ptr<api::Buffer> vertex_buffer, index_buffer, origin_buffer, scratch;
  std::shared_ptr<api::Geometry> geometry;
  std::shared_ptr<api::BottomLevelBuildInfo> blas_info;
  // Instance records refer to this structure by address alone, so it has to stay alive as long as
  // a top level that points at it is traced.
  std::shared_ptr<api::BottomLevelAccelerationStructure> blas;
  std::shared_ptr<api::Buffer> instance_buffer;
  std::shared_ptr<api::TopLevelBuildInfo> tlas_info;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas;

  // Lays the rays out row by row over x from about -2.13 to 2.08 and y from about -1.16 to 1.34,
  // which leaves a border of misses around both instances. The uneven offsets 0.37 and 0.41 shift
  // the rays off the middle of their cells.
  Scene() {
    for (std::uint32_t y = 0; y < kGrid; ++y) {
      for (std::uint32_t x = 0; x < kGrid; ++x) {
        origins.push_back({-2.2f + 4.4f * (static_cast<float>(x) + 0.37f) / kGrid,
                           -1.2f + 2.6f * (static_cast<float>(y) + 0.41f) / kGrid, 5.0f});
      }
    }
  }

  // Works from the current CPU-side vertices and instances, not from what was built. After they
  // are changed it gives the new answer, even if the GPU structures still hold the old scene.
  std::vector<std::optional<std::uint32_t>> reference() const {
    return reference_mask(origins, vertices, indices, instances);
  }

  // Takes the address as a parameter so that the same instances can point at another bottom level,
  // such as a compacted copy. The 0xFF visibility mask matches the 0xFF the shaders trace with, so
  // no instance is filtered out.
  std::shared_ptr<api::Buffer> make_instance_buffer(std::uint64_t blas_address) const {
    std::vector<api::TlasInstance> records;
    for (const Instance& instance : instances) {
      records.push_back(api::TlasInstance::make(instance.transform, instance.id, 0xFF, 0, 0, blas_address));
    }
    return VulkanRayTracingTest::upload("instances", records);
  }

  // Geometry, build infos and structures; the builds are recorded into `encoder`.
  void build(api::Device& device, api::AccelerationStructureCommandEncoder& encoder, api::BuildFlags blas_flags,
             api::BuildFlags tlas_flags = api::BuildFlags::ALLOW_REFIT) {
    // Creates all resources right away but only records the builds: nothing can be traced until
    // the caller has ended the encoder and submitted. The scene's members are replaced on each
    // call.
    vertex_buffer = VulkanRayTracingTest::upload("vertices", vertices);
    index_buffer = VulkanRayTracingTest::upload("indices", indices);
    origin_buffer = VulkanRayTracingTest::upload("origins", origins);
    api::TriangleGeometryCreateDesc desc;
    desc.vertex_count = vertices.size();
    desc.index_format = api::IndexFormat::Uint32;
    desc.index_count = indices.size();
    geometry = device.create_triangle_geometry("triangles", vertex_buffer, index_buffer, nullptr, desc, nullptr);
    const std::array geometries{geometry};
    blas_info = device.create_bottom_level_build_info(blas_flags, geometries, false);
    // The backing buffer gets exactly the size the build info reports, with no slack, so these
    // builds also cover the smallest size that must be accepted.
    blas = device.create_bottom_level_acceleration_structure(
        "blas", VulkanRayTracingTest::buffer("blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                                             BufferUsage::AccelerationStructure));
    // Needs the bottom level's address, so the structure must have been created by now. Its
    // contents are not needed yet, because the build is only recorded further down.
    instance_buffer = make_instance_buffer(blas->gpu_address(false));
    tlas_info = device.create_top_level_build_info(tlas_flags, instance_buffer,
                                                   static_cast<std::uint32_t>(instances.size()), false);
    tlas = device.create_top_level_acceleration_structure(
        "tlas", VulkanRayTracingTest::buffer("tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                                             BufferUsage::AccelerationStructure));
    // One buffer serves both levels, for builds and for refits, so it takes the largest of the
    // four needs. Leaving out the refit sizes could make it too small for the test that refits
    // with it.
    const std::uint64_t scratch_size = std::max(
        {blas_info->build_sizes().scratch_size_in_bytes, blas_info->build_sizes().refit_scratch_size_in_bytes,
         tlas_info->build_sizes().scratch_size_in_bytes, tlas_info->build_sizes().refit_scratch_size_in_bytes});
    scratch = VulkanRayTracingTest::buffer("scratch", scratch_size, BufferUsage::ScratchBuild);
    const std::array requests{api::BottomLevelBuildRequest{blas, blas_info}};
    // The bottom level goes first because building the top level reads the structures its
    // instances point to.
    encoder.build_bottom_levels(requests, scratch);
    encoder.build_top_level({tlas, tlas_info}, scratch);
  }

  std::shared_ptr<api::DescriptorSet> bindings(const std::shared_ptr<api::Pipeline>& pipeline,
                                               const std::shared_ptr<api::Buffer>& result) const {
    // The slot numbers follow the order of the members in the shaders' Bindings: count, tlas,
    // origins, result. The set takes whichever top level the scene holds now, so a test can swap
    // scene.tlas and trace again.
    return api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline)
                                                .bind_constants(0, kRayCount)
                                                .bind_resource(1, tlas)
                                                .bind_buffer(2, origin_buffer)
                                                .bind_rw_buffer(3, result),
                                            VulkanRayTracingTest::device());
  }
};

// Compares a traced mask with the reference; also makes sure the scene is
// not trivial (both instances hit, some rays missing).
void expect_mask(const std::vector<std::uint32_t>& traced, const std::vector<std::optional<std::uint32_t>>& expected) {
  // Stops here on a size mismatch, since the loop below indexes both vectors with the same i.
  ASSERT_EQ(traced.size(), expected.size());
  std::array<int, 3> counts{};
  int compared = 0;
  for (std::size_t i = 0; i < traced.size(); ++i) {
    if (!expected[i]) continue;
    ++compared;
    EXPECT_EQ(traced[i], *expected[i]) << "ray " << i;
    // Sorts the expected values into misses (0), instance 0 (id 7 + 1 = 8) and everything else,
    // which is the second instance whatever its id.
    counts[*expected[i] == 0 ? 0 : *expected[i] == 8 ? 1 : 2]++;
  }
  // With 576 rays the bound is 518, so at least 519 must be compared. Otherwise a scene with most
  // rays near an edge could pass while checking very little.
  EXPECT_GT(compared, static_cast<int>(traced.size()) * 9 / 10);
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

// Expects the scene's structures to have been built by an earlier submission. Returns one word per
// ray, in the order of scene.origins.
std::vector<std::uint32_t> trace_with_ray_query(const Scene& scene) {
  const auto code = test_support::compile_glsl("ray_query", "compute", kRayQuery);
  auto pipeline = VulkanRayTracingTest::device().create_compute_pipeline("ray query", test_support::spirv_asset(code));
  auto result = VulkanRayTracingTest::readback("ray query mask", kRayCount * 4);
  VulkanRayTracingTest::run([&](api::CommandBuffer& command_buffer) {
    auto compute = command_buffer.begin_compute();
    // Rounds up to whole groups: (576 + 63) / 64 = 9, which covers all 576 rays with none left
    // over.
    compute->dispatch(pipeline, scene.bindings(pipeline, result), (kRayCount + 63) / 64, 1, 1);
    command_buffer.end_compute(std::move(compute));
    auto dma = command_buffer.begin_dma();
    // Marks the result after the dispatch in the same command buffer; words_of can then read it
    // once run has waited.
    dma->mark_buffer_for_readback(result);
    command_buffer.end_dma(std::move(dma));
  });
  return words_of(*result);
}

// Launches kGrid × kGrid rays, or, with `indirect`, the launch size the GPU
// reads from that buffer at `offset`.
std::vector<std::uint32_t> trace_with_pipeline(const Scene& scene,
                                               const std::shared_ptr<api::Buffer>& indirect = nullptr,
                                               std::uint64_t offset = 0) {
  auto& device = VulkanRayTracingTest::device();
  const auto raygen = test_support::spirv_asset(test_support::compile_glsl("raygen", "rgen", kRaygen));
  const auto miss = test_support::spirv_asset(test_support::compile_glsl("miss", "rmiss", kMissShader));
  const auto hit = test_support::spirv_asset(test_support::compile_glsl("closest_hit", "rchit", kClosestHit));
  // The entries hold pointers to the three assets, which therefore have to outlive the pipeline's
  // creation. Their positions matter: the binding table below names the ray generation shader as
  // 0, the miss shader as 1 and the hit group as 2.
  const std::vector<api::RayTracingShaderEntry> entries{&raygen, &miss, api::RayTracingHitGroup{.closest_hit = &hit}};
  auto pipeline = device.create_raytracing_pipeline("trace mask", entries, 1, {});
  const api::ShaderBindingTable table = device.create_shader_binding_table(
      "mask", *pipeline, {.hit_group_entries = {2}, .miss_entries = {1}, .ray_generation_entry = 0});
  auto result = VulkanRayTracingTest::readback("pipeline mask", kRayCount * 4);
  VulkanRayTracingTest::run([&](api::CommandBuffer& command_buffer) {
    auto rays = command_buffer.begin_raytrace();
    if (indirect) {
      rays->dispatch_rays_indirect(pipeline, scene.bindings(pipeline, result), table.buffer, table.strides, indirect,
                                   offset);
    } else {
      // The direct launch covers the full grid, so each of the 576 result words is written.
      rays->dispatch_rays(pipeline, scene.bindings(pipeline, result), table.buffer, table.strides, {kGrid, kGrid, 1});
    }
    command_buffer.end_raytrace(std::move(rays));
    auto dma = command_buffer.begin_dma();
    dma->mark_buffer_for_readback(result);
    command_buffer.end_dma(std::move(dma));
  });
  return words_of(*result);
}

// Builds `scene` for fast tracing in a submission of its own.
void build_for_tracing(Scene& scene) {
  VulkanRayTracingTest::run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    // Leaves the top-level flags at their default, which allows refitting.
    scene.build(VulkanRayTracingTest::device(), *encoder, api::BuildFlags::FAST_TRACE);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
}

// Builds `scene` in one submission that also has `write_size` query one
// compacted size and reads it back; 0, failing the test, when nothing came back.
template <typename WriteSize>
std::uint64_t build_and_read_compacted_size(Scene& scene, api::BuildFlags blas_flags, api::BuildFlags tlas_flags,
                                            WriteSize write_size) {
  auto& device = VulkanRayTracingTest::device();
  // Assigned while recording but read after run returns, so it has to live outside the callback.
  std::shared_ptr<api::Buffer> sizes;
  VulkanRayTracingTest::run([&](api::CommandBuffer& command_buffer) {
    // Creating the readback needs a DMA encoder, so one is opened and closed ahead of the builds.
    // The encoders in this command buffer follow one another and never overlap.
    auto dma = command_buffer.begin_dma();
    auto readback = device.create_acceleration_structure_properties_readback(1, *dma);
    command_buffer.end_dma(std::move(dma));
    auto encoder = command_buffer.begin_acceleration_structure();
    scene.build(device, *encoder, blas_flags, tlas_flags);
    // Runs after the builds have been recorded, because a compacted size can be queried only from
    // a structure that has been built.
    write_size(*encoder, readback);
    command_buffer.end_acceleration_structure(std::move(encoder));
    auto copy = command_buffer.begin_dma();
    sizes = readback->record_readback(device, *copy);
    command_buffer.end_dma(std::move(copy));
  });
  const auto bytes = sizes->readback_contents();
  EXPECT_TRUE(bytes.has_value() && bytes->size() == 8) << "one 8-byte size is read back";
  std::uint64_t size = 0;
  if (bytes && bytes->size() == 8) std::memcpy(&size, bytes->data(), 8);
  return size;
}

// One build serves both ways of tracing, so a failure in just one of them points at that path
// rather than at the structures.
TEST_F(VulkanRayTracingTest, RayQueryAndPipelineMatchTheCpuReference) {
  Scene scene;
  build_for_tracing(scene);
  const auto expected = scene.reference();
  {
    SCOPED_TRACE("ray query");
    expect_mask(trace_with_ray_query(scene), expected);
  }
  {
    SCOPED_TRACE("ray-tracing pipeline");
    expect_mask(trace_with_pipeline(scene), expected);
  }
}

// Takes two submissions: the compacted size must reach the CPU before the smaller structure can be
// created, and only then can the copy be recorded.
TEST_F(VulkanRayTracingTest, CompactedBottomLevelTracesTheSame) {
  Scene scene;
  const std::uint64_t compacted_size =
      build_and_read_compacted_size(scene, api::BuildFlags::ALLOW_COMPACTION, api::BuildFlags::ALLOW_REFIT,
                                    [&](api::AccelerationStructureCommandEncoder& encoder,
                                        const std::shared_ptr<api::AccelerationStructurePropertiesReadback>& readback) {
                                      encoder.write_blas_compacted_sizes({scene.blas}, readback);
                                    });
  // Zero is what the helper returns when nothing came back, so the test stops before it creates an
  // empty buffer.
  ASSERT_GT(compacted_size, 0u);
  ASSERT_LE(compacted_size, scene.blas_info->build_sizes().acceleration_structure_size_in_bytes);

  // Derives a build info with the structure size replaced by the compacted one; the checks below
  // pin down that the scratch size is carried over unchanged.
  auto compacted_info = scene.blas_info->with_value(compacted_size);
  EXPECT_EQ(compacted_info->build_sizes().acceleration_structure_size_in_bytes, compacted_size);
  EXPECT_EQ(compacted_info->build_sizes().scratch_size_in_bytes, scene.blas_info->build_sizes().scratch_size_in_bytes);
  auto compacted = device().create_bottom_level_acceleration_structure(
      "compacted blas", buffer("compacted blas", compacted_size, BufferUsage::AccelerationStructure));
  // The top level now instances the compacted copy only.
  scene.instance_buffer = scene.make_instance_buffer(compacted->gpu_address(false));
  // The top level is built afresh rather than refitted, since its instances now hold another
  // address. The existing scene.tlas and scratch buffer are used again.
  scene.tlas_info = device().create_top_level_build_info(api::BuildFlags::None, scene.instance_buffer, 2, false);
  run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    // Recorded before the top-level build, which reads the copy through the new instance records.
    encoder->compact_bottom_level(scene.blas, compacted);
    encoder->build_top_level({scene.tlas, scene.tlas_info}, scene.scratch);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
  // Drops the scene's hold on the uncompacted structure before tracing, so the trace has to work
  // from the copy.
  scene.blas.reset();
  expect_mask(trace_with_ray_query(scene), scene.reference());
}

// The launch size comes from the buffer: rays past it are never traced and
// leave the read-back's fill in place.
TEST_F(VulkanRayTracingTest, IndirectRayDispatchesTraceTheLaunchSizeTheirBufferHolds) {
  Scene scene;
  build_for_tracing(scene);
  const auto expected = scene.reference();
  // Launches all 24 rows and then 12, which is 576 rays and then the first 288.
  for (const std::uint32_t rows : {kGrid, kGrid / 2}) {
    SCOPED_TRACE(rows);
    // Four words before the arguments, so the offset is used.
    const std::vector<std::uint32_t> arguments{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, kGrid, rows, 1};
    // The buffer holds seven words: four of filler, then width, height and depth. The launch size
    // thus begins at byte 4 × 4 = 16, the offset passed below.
    auto indirect = device().create_buffer_with_data(
        "ray launch size", {.location = MemoryLocation::CpuToGpu, .usage = BufferUsage::IndirectArgs},
        std::as_bytes(std::span(arguments)));
    const auto traced = trace_with_pipeline(scene, indirect, 16);
    ASSERT_EQ(traced.size(), expected.size());
    // The width stays kGrid, so the launched rays are exactly the first rows of the grid: with 12
    // rows, indices 0 to 287.
    const std::size_t launched = std::size_t{kGrid} * rows;
    std::vector<std::optional<std::uint32_t>> launched_expected(expected.begin(), expected.begin() + launched);
    // The rest must still hold the read-back fill of 0xEE bytes. When all 24 rows are launched
    // this adds nothing. The loop compares directly because expect_mask would count the fill value
    // as a hit on the second instance.
    launched_expected.resize(expected.size(), 0xEEEEEEEEu);
    for (std::size_t i = 0; i < traced.size(); ++i) {
      if (launched_expected[i]) {
        EXPECT_EQ(traced[i], *launched_expected[i]) << "ray " << i;
      }
    }
  }
}

// A top level built for compaction, its compacted size read back, copied
// into a structure of that size and traced in place of the original.
TEST_F(VulkanRayTracingTest, CompactedTopLevelTracesTheSame) {
  Scene scene;
  const std::uint64_t compacted_size =
      build_and_read_compacted_size(scene, api::BuildFlags::FAST_TRACE, api::BuildFlags::ALLOW_COMPACTION,
                                    [&](api::AccelerationStructureCommandEncoder& encoder,
                                        const std::shared_ptr<api::AccelerationStructurePropertiesReadback>& readback) {
                                      // Queries the top level, whereas the bottom-level test
                                      // passes a list of structures; both write a single size into
                                      // the same kind of readback.
                                      encoder.write_tlas_compacted_size(scene.tlas, readback);
                                    });
  ASSERT_GT(compacted_size, 0u);
  ASSERT_LE(compacted_size, scene.tlas_info->build_sizes().acceleration_structure_size_in_bytes);
  auto compacted = device().create_top_level_acceleration_structure(
      "compacted tlas", buffer("compacted tlas", compacted_size, BufferUsage::AccelerationStructure));
  // A submission of its own, because the target could be created only once the size had been read
  // on the CPU.
  run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    encoder->compact_top_level(scene.tlas, compacted);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
  // Scene::bindings binds whatever scene.tlas holds, so replacing it is enough to make the next
  // trace use the compacted copy.
  scene.tlas = compacted;
  expect_mask(trace_with_pipeline(scene), scene.reference());
}

TEST_F(VulkanRayTracingTest, RefittedStructuresFollowMovedGeometry) {
  Scene scene;
  run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    // Both levels have to be built with ALLOW_REFIT for the later update; the top level gets it
    // from the default argument.
    scene.build(device(), *encoder, api::BuildFlags::ALLOW_REFIT);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
  // Must be taken before the vertices and instances change, because reference() reads them as they
  // are at the time of the call.
  const auto before = scene.reference();
  // Same topology, moved vertices and instances.
  for (Vec3& vertex : scene.vertices) vertex = {vertex.x * 0.9f + 0.05f, vertex.y * 1.1f + 0.2f, vertex.z};
  scene.instances[1].transform = scale_translate(0.8f, {1.3f, -0.3f, -1.0f});
  // Overwrites the buffer in place because the build info refers to this very buffer, and the
  // refit reads its input from there. The previous run has waited for the queue, so no GPU work is
  // reading it meanwhile.
  std::memcpy(scene.vertex_buffer->mapped_contents_unchecked().data(), scene.vertices.data(),
              scene.vertices.size() * sizeof(Vec3));
  // This second buffer only serves to encode the new records. They are copied into the first one,
  // which tlas_info still names as its input.
  const auto moved_instances = scene.make_instance_buffer(scene.blas->gpu_address(false));
  std::memcpy(scene.instance_buffer->mapped_contents_unchecked().data(),
              moved_instances->mapped_contents_unchecked().data(), moved_instances->size_in_bytes());
  run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    const std::array requests{api::BottomLevelBuildRequest{scene.blas, scene.blas_info}};
    // The bottom level is refitted first, so that the top level picks up its new bounds. The other
    // way round, the top level would keep bounds from before the move.
    encoder->refit_bottom_levels(requests, scene.scratch);
    encoder->refit_top_level({scene.tlas, scene.tlas_info}, scene.scratch);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
  const auto after = scene.reference();
  // Requires more than 576 / 20 = 28 rays whose value changed, counting only those clear of edges
  // both times. Without it, a refit that did nothing could still pass the comparison below.
  EXPECT_GT(std::ranges::count_if(std::views::iota(std::size_t{0}, after.size()),
                                  [&](std::size_t i) { return before[i] && after[i] && *before[i] != *after[i]; }),
            kRayCount / 20)
      << "the move must change what many rays hit";
  expect_mask(trace_with_pipeline(scene), after);
}

// Two bottom levels in one batch share the scratch buffer at aligned offsets.
TEST_F(VulkanRayTracingTest, BatchedBottomLevelsShareOneScratchBuffer) {
  Scene scene;
  run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    scene.build(device(), *encoder, api::BuildFlags::None);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
  // A second structure over the first triangle only, built with the first again.
  api::TriangleGeometryCreateDesc desc;
  // Three vertices and no index buffer describe just the first triangle, since its corners come
  // first in the shared vertex buffer.
  desc.vertex_count = 3;
  auto single = device().create_triangle_geometry("one triangle", scene.vertex_buffer, nullptr, nullptr, desc, nullptr);
  const std::array geometries{single};
  auto single_info = device().create_bottom_level_build_info(api::BuildFlags::None, geometries, false);
  auto single_blas = device().create_bottom_level_acceleration_structure(
      "single", buffer("single", single_info->build_sizes().acceleration_structure_size_in_bytes,
                       BufferUsage::AccelerationStructure));
  const std::uint64_t alignment = *device().resource_context().acceleration_structure_scratch_alignment;
  const std::array scratch_sizes{scene.blas_info->build_sizes().scratch_size_in_bytes,
                                 single_info->build_sizes().scratch_size_in_bytes};
  // Sized for both builds together, including the gaps that alignment adds between their ranges.
  // The scene's own scratch buffer was sized for one build at a time.
  auto scratch = buffer("batch scratch", api::BatchScratchAllocator::required_size(scratch_sizes, alignment),
                        BufferUsage::ScratchBuild);
  // The new id makes this instance read as 12 instead of 10, so a trace that still used the
  // earlier top level would be noticed.
  scene.instances[1].id = 11;
  scene.instance_buffer = scene.make_instance_buffer(scene.blas->gpu_address(false));
  {
    // Instance 1 now uses the one-triangle structure.
    std::vector<api::TlasInstance> records;
    // The records are written out by hand because make_instance_buffer gives every instance the
    // same bottom level, while here each needs its own.
    records.push_back(
        api::TlasInstance::make(scene.instances[0].transform, 7, 0xFF, 0, 0, scene.blas->gpu_address(false)));
    records.push_back(
        api::TlasInstance::make(scene.instances[1].transform, 11, 0xFF, 0, 0, single_blas->gpu_address(false)));
    scene.instance_buffer = upload("instances", records);
  }
  scene.tlas_info = device().create_top_level_build_info(api::BuildFlags::None, scene.instance_buffer, 2, false);
  run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    const std::array requests{api::BottomLevelBuildRequest{scene.blas, scene.blas_info},
                              api::BottomLevelBuildRequest{single_blas, single_info}};
    // Both bottom levels are built in one call with the batch scratch buffer; the top level after
    // them uses the scene's buffer, which already covers its needs.
    encoder->build_bottom_levels(requests, scratch);
    encoder->build_top_level({scene.tlas, scene.tlas_info}, scene.scratch);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
  // Reference: instance 0 has both triangles, instance 1 only the first.
  auto expected = reference_mask(scene.origins, scene.vertices, scene.indices, {scene.instances[0]});
  // The reference function assumes all instances share one index list, so it is run once per
  // instance and the two masks are merged below.
  const auto second = reference_mask(scene.origins, scene.vertices, {0, 1, 2}, {scene.instances[1]});
  int second_hits = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A ray near an edge in either mask is dropped. Otherwise a hit in the second mask wins, and a
    // miss there leaves the first mask's value as it is.
    if (!second[i]) {
      expected[i] = std::nullopt;
    } else if (*second[i] != kMiss && expected[i]) {
      expected[i] = *second[i];  // the instances do not overlap on screen
      ++second_hits;
    }
  }
  // Makes sure the one-triangle structure was really hit; if the merge took nothing from it, the
  // comparison would say nothing about the second build.
  EXPECT_GT(second_hits, 0);
  const auto traced = trace_with_ray_query(scene);
  for (std::size_t i = 0; i < traced.size(); ++i) {
    if (expected[i]) {
      EXPECT_EQ(traced[i], *expected[i]) << "ray " << i;
    }
  }
}

// Builds whose buffers are too small stop the program with their own message;
// exactly large enough is accepted (the other tests size everything exactly).
TEST_F(VulkanRayTracingTest, UndersizedBuildBuffersAreRefused) {
  Scene scene;
  // Only records and never submits: the size checks are expected to stop the program during
  // recording. EXPECT_DEATH runs its statement in a child process, so the scene remains usable for
  // the cases that follow.
  const auto record = [&](auto&& fill) {
    auto command_buffer = queue().create_command_buffer();
    auto encoder = command_buffer->begin_acceleration_structure();
    fill(*encoder);
    command_buffer->end_acceleration_structure(std::move(encoder));
  };
  run([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_acceleration_structure();
    scene.build(device(), *encoder, api::BuildFlags::None);
    command_buffer.end_acceleration_structure(std::move(encoder));
  });
  const auto sizes = scene.blas_info->build_sizes();
  // The same request twice gives a batch that needs two scratch ranges, without creating another
  // structure.
  const std::array requests{api::BottomLevelBuildRequest{scene.blas, scene.blas_info},
                            api::BottomLevelBuildRequest{scene.blas, scene.blas_info}};
  const std::uint64_t alignment = *device().resource_context().acceleration_structure_scratch_alignment;
  const std::array scratch_sizes{sizes.scratch_size_in_bytes, sizes.scratch_size_in_bytes};
  const std::uint64_t batch_size = api::BatchScratchAllocator::required_size(scratch_sizes, alignment);
  // One byte less than the batch requires, so the check is tested right at its limit.
  auto short_scratch = buffer("short scratch", batch_size - 1, BufferUsage::ScratchBuild);
  EXPECT_DEATH(record([&](auto& encoder) { encoder.build_bottom_levels(requests, short_scratch); }),
               "Batch BLAS build/refit is using more scratch memory than the buffer is large");

  auto small_blas = device().create_bottom_level_acceleration_structure(
      "small", buffer("small", sizes.acceleration_structure_size_in_bytes - 1, BufferUsage::AccelerationStructure));
  // Pairs the target that is one byte too small with the scene's build info, which still states
  // the full size.
  const std::array small_request{api::BottomLevelBuildRequest{small_blas, scene.blas_info}};
  // The pattern is a regular expression, hence the escaped parentheses around the two sizes. The
  // scratch buffer is large enough here, so the target's size is what stops the build.
  EXPECT_DEATH(record([&](auto& encoder) { encoder.build_bottom_levels(small_request, scene.scratch); }),
               fmt::format("The target BLAS backing buffer \\({}\\) must be equal or larger than the build "
                           "requirement size \\({}\\)",
                           sizes.acceleration_structure_size_in_bytes - 1, sizes.acceleration_structure_size_in_bytes));

  // One byte below the top level's own need, while the structure being built keeps its proper
  // size.
  auto tlas_scratch =
      buffer("tlas scratch", scene.tlas_info->build_sizes().scratch_size_in_bytes - 1, BufferUsage::ScratchBuild);
  EXPECT_DEATH(record([&](auto& encoder) { encoder.build_top_level({scene.tlas, scene.tlas_info}, tlas_scratch); }),
               "TLAS build/refit is using more scratch memory than the buffer is large");
  // Large enough for the build but created with another usage. The target in small_request is too
  // small as well, so the expected message also shows that the usage is checked before the
  // target's size.
  auto storage = buffer("not scratch", sizes.scratch_size_in_bytes, BufferUsage::Storage);
  EXPECT_DEATH(record([&](auto& encoder) { encoder.build_bottom_levels(small_request, storage); }),
               "scratch.desc\\(\\).usage == BufferUsage::ScratchBuild");
}

// Only the values handed to Vulkan are checked; nothing is built or traced, so the buffers need no
// contents.
TEST_F(VulkanRayTracingTest, GeometryRangesApplyTheVertexOffsetOnce) {
  // Room for 100 vertices of 12 bytes behind the 240-byte offset.
  auto vertices = buffer("vertices", 100 * 12 + 240, BufferUsage::Storage);
  auto indices = buffer("indices", 300 * 4, BufferUsage::Storage);
  api::TriangleGeometryCreateDesc desc;
  desc.vertex_count = 100;
  desc.vertex_offset_in_bytes = 240;
  desc.index_count = 300;
  desc.index_offset_in_bytes = 16;
  desc.index_format = api::IndexFormat::Uint32;
  // The downcast to the backend's own type gives access to range_info and geometry_desc, which
  // return the Vulkan structures.
  const auto indexed = api::downcast_shared<Geometry>(
      device().create_triangle_geometry("indexed", vertices, indices, nullptr, desc, nullptr));
  const auto plain = api::downcast_shared<Geometry>(
      device().create_triangle_geometry("plain", vertices, nullptr, nullptr, desc, nullptr));
  // 300 indices make 100 triangles, the primitive offset is the 16-byte index offset, and the
  // vertex offset becomes first vertex 240 / 12 = 20.
  const auto indexed_range = indexed->range_info();
  EXPECT_EQ(indexed_range.primitiveCount, 100u);
  EXPECT_EQ(indexed_range.primitiveOffset, 16u);
  EXPECT_EQ(indexed_range.firstVertex, 20u);
  // Without indices the 100 vertices are taken in threes: 100 / 3 = 33 triangles, and the last
  // vertex is left over.
  const auto plain_range = plain->range_info();
  EXPECT_EQ(plain_range.primitiveCount, 33u);
  // Vulkan reads non-indexed vertices at primitiveOffset + firstVertex × stride.
  EXPECT_EQ(plain_range.primitiveOffset + std::uint64_t{plain_range.firstVertex} * 12, 240u);
  // The address must be the plain start of the buffer. The range already carries the 240 bytes, so
  // adding them here too would start reading at byte 480.
  const auto triangles = plain->geometry_desc(nullptr).geometry.triangles;
  EXPECT_EQ(triangles.vertexData.deviceAddress, vertices->gpu_va());
  EXPECT_EQ(triangles.indexType, VK_INDEX_TYPE_NONE_KHR);
  // The highest vertex that can be reached counts from the start of the buffer: 20 skipped + 100
  // used - 1 = 119.
  EXPECT_EQ(indexed->geometry_desc(nullptr).geometry.triangles.maxVertex, 119u);
}

TEST_F(VulkanRayTracingTest, OpacityMicromapsAndHostBuildsAreRefusedHere) {
  // lavapipe lists neither extension: the device says so and offers none.
  ASSERT_FALSE(device().extensions().device_address_commands);
  // These are assertions because the refusals expected below only make sense on a device without
  // the features; with them the calls would be allowed to go through.
  ASSERT_FALSE(device().extensions().opacity_micromap);
  EXPECT_FALSE(device().capabilities().supports_pipeline_opacity_micromaps);
  EXPECT_FALSE(device().capabilities().supports_inline_opacity_micromaps);
  EXPECT_TRUE(device().capabilities().supported_cooperative_matrix_configs.empty());
  // One real buffer fills each place where the calls want one, so the refusal does not come from a
  // null argument.
  auto data = buffer("omm data", 256, BufferUsage::Storage);
  const api::OpacityMicromapInputDesc input{
      .histogram_entries = {}, .input_buffer = data, .per_omm_descs_buffer = data};
  EXPECT_DEATH(device().create_opacity_micromap_build_info(api::BuildFlags::None, input), "No OMMs!");
  EXPECT_DEATH(device().create_opacity_micromap_array("omm", data), "No OMMs!");
  ASSERT_FALSE(device().capabilities().supports_host_acceleration_structures_builds);
  // Host builds take their scratch space from ordinary memory. The request is left empty, because
  // the refusal is expected before it matters.
  std::vector<std::byte> host_scratch(64);
  EXPECT_DEATH(device().host_build_bottom_level({}, host_scratch), "Device doesn't support host builds.");
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
