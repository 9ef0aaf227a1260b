// A ray-tracing pipeline cooked into the shader database, loaded on lavapipe
// and traced as a render-graph pass with a shader binding table built from it:
// the hit mask must equal a CPU reference. Validation, synchronization checks
// included, must stay silent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_shader_database {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

// 24 by 24 gives 576 rays. The trace dimensions, the origins and the mask buffer all follow from
// this value.
constexpr std::uint32_t kGrid = 24;
constexpr std::uint32_t kRayCount = kGrid * kGrid;

// Uploaded byte for byte as vertices and as ray origins: three packed floats, 12 bytes. Another
// field would change the stride of both buffers.
struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// Two triangles, instanced twice with scale and offset (row-major 3 × 4).
struct Instance {
  std::array<float, 12> transform;
  std::uint32_t id = 0;
  // Applies the same twelve floats that build_scene hands to the GPU, with the offsets in elements
  // 3, 7 and 11. The first instance moves (0.5, -0.5, 0) to (-0.5, -0.5, 0).
  Vec3 apply(Vec3 p) const {
    const auto& m = transform;
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
};
// The first triangle ends at y = 0.45 and the second starts at 0.5, so within one instance they do
// not overlap as seen from above.
const std::vector<Vec3> kVertices{{-0.5f, -0.5f, 0},    {0.5f, -0.5f, 0},   {0.0f, 0.45f, 0},
                                  {-0.3f, 0.55f, 0.2f}, {0.4f, 0.5f, 0.2f}, {0.1f, 0.95f, 0.2f}};
const std::vector<std::uint32_t> kIndices{0, 1, 2, 3, 4, 5};
// The ids 7 and 9 become the mask values 8 and 10. A shader that wrote the instance's index
// instead of its id would give other numbers and fail.
const std::vector<Instance> kInstances{{{1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0}, 7},
                                       {{0.8f, 0, 0, 1, 0, 0.8f, 0, -0.1f, 0, 0, 0.8f, -1}, 9}};

// Row by row with x running fastest, so ray i is column i % 24 of row i / 24. The mask is compared
// in this same order.
std::vector<Vec3> ray_origins() {
  std::vector<Vec3> origins;
  for (std::uint32_t y = 0; y < kGrid; ++y) {
    for (std::uint32_t x = 0; x < kGrid; ++x) {
      // Spans about -2.13 to 2.08 in x and -1.16 to 1.34 in y, wider than the scene's -1.5 to 1.4
      // and -0.5 to 0.95, so the outer rays miss. The height of 5 is above every triangle.
      origins.push_back({-2.2f + 4.4f * (static_cast<float>(x) + 0.37f) / kGrid,
                         -1.2f + 2.6f * (static_cast<float>(y) + 0.41f) / kGrid, 5.0f});
    }
  }
  return origins;
}

// Rays go straight down -z, so a ray hits a triangle when its origin lies
// inside the triangle's xy projection; the hit nearest the origin has the
// largest z. Value: the instance id + 1, or 0. Rays within a hair of an edge
// are left out (nullopt): the GPU may round them either way.
std::vector<std::optional<std::uint32_t>> reference_mask(const std::vector<Vec3>& origins) {
  // Twice the signed area of the triangle a, b, p in the xy plane; the sign tells on which side of
  // the line from a to b the point lies.
  const auto edge = [](Vec3 a, Vec3 b, Vec3 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
  std::vector<std::optional<std::uint32_t>> mask;
  for (const Vec3& origin : origins) {
    float highest = -1e30f;
    std::uint32_t value = 0;
    bool ambiguous = false;
    for (const Instance& instance : kInstances) {
      for (std::size_t t = 0; t < kIndices.size(); t += 3) {
        const Vec3 a = instance.apply(kVertices[kIndices[t]]);
        const Vec3 b = instance.apply(kVertices[kIndices[t + 1]]);
        const Vec3 c = instance.apply(kVertices[kIndices[t + 2]]);
        // Dividing by this area cancels the winding, so triangles count as hit from either side.
        // It must not be zero, which would take a triangle seen edge-on.
        const float area = edge(a, b, c);
        // Barycentric weights of a, b and c, each taken from the edge opposite its corner. They
        // add up to 1, and all are positive inside the triangle.
        const float u = edge(b, c, origin) / area, v = edge(c, a, origin) / area, w = edge(a, b, origin) / area;
        // The smallest weight decides: 0.5, 0.3 and 0.2 give 0.2, a clear hit, while a negative
        // value lies outside.
        const float margin = std::min({u, v, w});
        // Must come before the `continue`: a ray just outside an edge has a slightly negative
        // margin and is left out as well. The threshold is a weight, not a distance, and closeness
        // to one triangle is enough to drop the ray.
        ambiguous = ambiguous || std::fabs(margin) < 1e-3f;
        if (margin <= 0) continue;
        const float z = u * a.z + v * b.z + w * c.z;
        // Keeps the hit nearest to the origin. In the current scene no two triangles overlap in
        // xy, so this decides between hits only if the geometry changes.
        if (z > highest) {
          highest = z;
          value = instance.id + 1;
        }
      }
    }
    // An empty entry means `do not compare`, whereas 0 is a definite miss that the GPU has to
    // reproduce.
    mask.push_back(ambiguous ? std::nullopt : std::optional(value));
  }
  return mask;
}

class RayTracingPipelineTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  template <typename T>
  std::shared_ptr<api::Buffer> upload(std::string_view name, const std::vector<T>& values) {
    // Copies the raw bytes of the vector, so T must already have the layout that the GPU reads.
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(values)));
  }
  std::shared_ptr<api::Buffer> gpu_buffer(std::string_view name, std::uint64_t size, api::BufferUsage usage) {
    return device().create_buffer(name, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
  }

  // The bottom level over the two triangles and a top level with both
  // instances, built and waited for before the frame.
  std::shared_ptr<api::TopLevelAccelerationStructure> build_scene() {
    api::TriangleGeometryCreateDesc desc;
    desc.vertex_count = kVertices.size();
    desc.index_format = api::IndexFormat::Uint32;
    desc.index_count = kIndices.size();
    // The geometry below takes these two by position, so they must be the first entries: vertices,
    // then indices. A second call of build_scene in one test would pick the old buffers.
    kept_.push_back(upload("vertices", kVertices));
    kept_.push_back(upload("indices", kIndices));
    const std::array geometries{
        device().create_triangle_geometry("triangles", kept_[0], kept_[1], nullptr, desc, nullptr)};
    const auto blas_info = device().create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
    // The buffer size comes from the build info, which therefore has to be created first; the top
    // level follows the same order.
    blas_ = device().create_bottom_level_acceleration_structure(
        "blas", gpu_buffer("blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                           api::BufferUsage::AccelerationStructure));
    std::vector<api::TlasInstance> records;
    for (const Instance& instance : kInstances) {
      // The record stores the bottom level's address as a plain number, so the structure must
      // exist by now, and `blas_` keeps it alive while the top level is in use.
      records.push_back(
          api::TlasInstance::make(instance.transform, instance.id, 0xFF, 0, 0, blas_->gpu_address(false)));
    }
    kept_.push_back(upload("instances", records));
    // `kept_.back()` is the instance buffer only as long as nothing else is pushed after it.
    const auto tlas_info = device().create_top_level_build_info(api::BuildFlags::None, kept_.back(),
                                                                static_cast<std::uint32_t>(records.size()), false);
    auto tlas = device().create_top_level_acceleration_structure(
        "tlas", gpu_buffer("tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                           api::BufferUsage::AccelerationStructure));
    // Both builds use this one buffer, so it takes the larger need and not the sum: 64 KiB and 16
    // KiB would give 64 KiB.
    const auto scratch = gpu_buffer(
        "scratch",
        std::max(blas_info->build_sizes().scratch_size_in_bytes, tlas_info->build_sizes().scratch_size_in_bytes),
        api::BufferUsage::ScratchBuild);
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    auto encoder = command_buffer->begin_acceleration_structure();
    const std::array requests{api::BottomLevelBuildRequest{blas_, blas_info}};
    // The bottom level goes first because the top-level build refers to it.
    encoder->build_bottom_levels(requests, scratch);
    encoder->build_top_level({tlas, tlas_info}, scratch);
    command_buffer->end_acceleration_structure(std::move(encoder));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // The scratch buffer is local, so the GPU must be done with it before this function returns.
    queue->submit(std::move(list), {})->wait();
    return tlas;
  }

  // Holds the input buffers in the fixture so that they outlive build_scene.
  std::vector<std::shared_ptr<api::Buffer>> kept_;
  std::shared_ptr<api::BottomLevelAccelerationStructure> blas_;
};

TEST_F(RayTracingPipelineTest, CookedPipelineTracedThroughTheGraphMatchesTheCpuReference) {
  const auto tlas = build_scene();
  const std::vector<Vec3> origins = ray_origins();
  const auto origin_buffer = upload("origins", origins);

  rg::RenderGraph graph = new_graph();
  const auto pipeline = shaders().get_pipeline("shader_db_test_trace_mask");
  // Group order of the cooked pipeline: ray generation, miss, hit.
  const rg::MutRenderGraphHandle sbt =
      graph.import_shared_resource("Hit mask shader binding table", pipeline,
                                   {.hit_group_entries = {2}, .miss_entries = {1}, .ray_generation_entry = 0});
  const rg::MutRenderGraphHandle scene = graph.import_top_level(tlas);
  const rg::RenderGraphBuffer imported_origins = graph.import_buffer(origin_buffer);
  const rg::RenderGraphBuffer mask = graph.create_buffer(
      "Hit mask", kRayCount * 4, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  rg::PassBuilder(graph, "Trace hit mask")
      .constants(kRayCount)
      .read(scene)
      .read(imported_origins)
      .write(mask)
      .raytrace(pipeline, sbt, kGrid, kGrid, 1);
  // Queued before the graph is moved into compile(). The returned number is what the next graph
  // uses to fetch the contents.
  const std::uint64_t readback = graph.enqueue_readback(std::span(&mask, 1), {});
  run(rg::compile(std::move(graph)));

  rg::RenderGraph next = new_graph();
  const auto contents = next.take_readback(readback);
  // Gives the store back to the fixture before the ASSERT lines, which leave the test on failure.
  store_.emplace(std::move(next.store()));
  ASSERT_TRUE(contents.has_value());
  const auto bytes = contents->buffers.at(0)->mapped_contents();
  // Stops before the memcpy below, which copies as many bytes as the buffer has into a vector of
  // exactly kRayCount words.
  ASSERT_EQ(bytes.size(), kRayCount * 4u);
  std::vector<std::uint32_t> traced(kRayCount);
  std::memcpy(traced.data(), bytes.data(), bytes.size());

  const auto expected = reference_mask(origins);
  std::map<std::uint32_t, int> hits;
  for (std::size_t i = 0; i < kRayCount; ++i) {
    if (!expected[i]) continue;
    EXPECT_EQ(traced[i], *expected[i]) << "ray " << i;
    // Counts the reference values and not the traced ones, so the checks below judge the scene,
    // whatever the GPU returned.
    ++hits[*expected[i]];
  }
  // Not a trivial scene: both instances are hit, some rays miss, few are left out.
  EXPECT_GT(hits[0], 0);
  // Keys are id + 1, so 8 is the first instance and 10 the second. A value that never occurred
  // reads as 0 and fails.
  EXPECT_GT(hits[8], 0);
  EXPECT_GT(hits[10], 0);
  // 576 * 9 / 10 is 518 in integers, so at least 519 rays must have been compared.
  EXPECT_GT(hits[0] + hits[8] + hits[10], static_cast<int>(kRayCount) * 9 / 10);
}

}  // namespace
}  // namespace tavik_shader_database
