// The radiance cache on lavapipe (validation and synchronization checks on):
// a test kernel records paths through the cache's binding in one frame, the
// next frame's upkeep splats their light into the slots of their cells, and a
// query kernel reads back each cell's mean radiance against a CPU average of
// the recorded vertices per cell. The clear passes run on the first frame only.
#include "tavik_radiance_cache/radiance_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_radiance_cache {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace vk = rg::gpu_testing::vk_support;

// Copies CPU-made paths into the cache with one invocation looping over all of them. A path takes
// 100 bytes: the count at offset 0, then 24 bytes per vertex, so vertex 1 has its position at 28
// and its radiance at 40. All vertices are loaded whatever the count says; the count is handed to
// `rcRecordPath`, which has to apply it.
constexpr const char* kRecordShader = R"(#version 460
#include "bindless.glsl"
#include "radiance_cache.glsl"
struct Bindings {
  RadianceCacheBindings cache;
  RawBuffer paths;  // per path: the vertex count, then four (position, radiance) pairs
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  for (uint p = 0u; p < userData0; ++p) {
    uint base = p * 100u;
    vec3 positions[kRcMaxVertices];
    vec3 radiance[kRcMaxVertices];
    for (uint v = 0u; v < kRcMaxVertices; ++v) {
      for (uint c = 0u; c < 3u; ++c) {
        positions[v][c] = uintBitsToFloat(rawLoad(b.paths, base + 4u + v * 24u + c * 4u));
        radiance[v][c] = uintBitsToFloat(rawLoad(b.paths, base + 16u + v * 24u + c * 4u));
      }
    }
    rcRecordPath(b.cache, rawLoad(b.paths, base), positions, radiance);
  }
}
)";

// Points and results are packed at 12 bytes each and accessed word by word, because a `vec3` array
// in a storage block would have a stride of 16.
constexpr const char* kQueryShader = R"(#version 460
#include "bindless.glsl"
#include "radiance_cache.glsl"
struct Bindings {
  RadianceCacheBindings cache;
  RawBuffer points;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  for (uint i = 0u; i < userData0; ++i) {
    vec3 p = vec3(uintBitsToFloat(rawLoad(b.points, i * 12u)), uintBitsToFloat(rawLoad(b.points, i * 12u + 4u)),
                  uintBitsToFloat(rawLoad(b.points, i * 12u + 8u)));
    vec3 r = rcRadiance(b.cache, p);
    for (uint c = 0u; c < 3u; ++c) rawStore(b.result, i * 12u + c * 4u, floatBitsToUint(r[c]));
  }
}
)";

// Read by the record shader as raw bytes: position first, radiance 12 bytes later. Reordering the
// fields would swap the two without an error.
struct Vertex {
  std::array<float, 3> position;
  std::array<float, 3> radiance;
};
struct PathRecord {
  std::uint32_t count = 0;
  std::array<Vertex, 4> vertices{};
};
// 4 + 4 × 24 bytes, the stride `p * 100u` in the record shader. Padding or a further field would
// shift every path after the first.
static_assert(sizeof(PathRecord) == 100);

using Point = std::array<float, 3>;

// Runs whole frames against one persistent store, so a cache made in a test keeps its contents
// from one `frame` call to the next.
class RadianceCacheGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    // Together with a cell size of 1 this lets the tests find a vertex's cell by taking the floor
    // of its coordinates.
    tavik_gpu_hash_grid::kCenterOffset.set(0.0F);
    tavik_gpu_hash_grid::kFreezeCenter.set(false);
    // The create information alone would not do: `create_buffers` overwrites the grid's cell size
    // from this toggle in every frame.
    kGridFloatA.set(1.0F);
    // Set anew for each test, since a test may lower it and `TearDown` leaves it alone.
    kBounceCount.set(4);
  }
  void TearDown() override {
    kGridFloatA.set(0.016F);
    GpuFrameTest::TearDown();
  }
  rg::RenderGraphPersistentStore& store() { return *store_; }
  // The include paths give the kernel the cache's own GLSL, so the tests use the same record
  // layouts and functions as the upkeep passes.
  std::shared_ptr<api::Pipeline> pipeline(const char* name, const char* source) {
    return device().create_compute_pipeline(
        name,
        vk::spirv_asset(vk::compile_glsl(name, "comp", source,
                                         {"-I", TAVIK_TEST_CACHE_GLSL.string(), "-I", TAVIK_TEST_GRID_GLSL.string(),
                                          "-I", TAVIK_TEST_BACKEND_GLSL.string()})));
  }

  // One frame: the upkeep, then recording `paths`, then the radiance at `points`.
  std::vector<Point> frame(RadianceCache& cache, std::uint32_t number, const std::vector<PathRecord>& paths,
                           const std::vector<Point>& points, std::vector<std::string>* pass_names = nullptr) {
    rg::RenderGraph graph = new_graph();
    // Upkeep comes before recording, so paths given to this call reach the slots in the next call
    // at the earliest. The points queried below see light from earlier frames only.
    const HashGridCache frame_cache = cache.create_buffers(graph, shaders(), {}, number);
    // Taken before the test's own passes are added and before the graph is moved into `compile`.
    if (pass_names != nullptr) {
      for (const rg::PassRecord& pass : graph.passes()) pass_names->emplace_back(pass.name.view());
    }
    if (!paths.empty()) {
      const auto data = graph.create_buffer_from_data("paths", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                                      std::span<const PathRecord>(paths));
      frame_cache.bind_to_pass(rg::PassBuilder(graph, "Record paths"))
          .read(data)
          .push_constants({static_cast<std::uint32_t>(paths.size())})
          .dispatch(record_, 1, 1, 1);
    }
    std::vector<Point> result;
    // Without points there is nothing to read back; the frame still has to run so that its
    // recorded paths are kept for the next one.
    if (points.empty()) {
      run(rg::compile(std::move(graph)));
      return result;
    }
    const auto where = graph.create_buffer_from_data("points", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                                     std::span<const Point>(points));
    const rg::RenderGraphBuffer out = graph.create_buffer("radiance", points.size() * 12, {});
    frame_cache.bind_to_pass(rg::PassBuilder(graph, "Query radiance"))
        .read(where)
        .write(out)
        .push_constants({static_cast<std::uint32_t>(points.size())})
        .dispatch(query_, 1, 1, 1);
    const std::uint64_t readback = graph.enqueue_readback(std::span(&out, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    // A failed readback gives an empty result, which is why the tests assert the size before they
    // index.
    if (!contents) return result;
    const auto bytes = contents->buffers.at(0)->mapped_contents();
    result.resize(points.size());
    std::memcpy(result.data(), bytes.data(), points.size() * 12);
    return result;
  }

  std::shared_ptr<api::Pipeline> record_ = pipeline("radiance cache record", kRecordShader);
  std::shared_ptr<api::Pipeline> query_ = pipeline("radiance cache query", kQueryShader);
};

// Covers averaging over several paths, negative coordinates, the bounce limit and a cell without
// light. Cell (0, 0, 0) gets (1, 2, 3) and (3, 2, 1) from the first path and (2, 2, 2) from the
// second: a mean of (2, 2, 2).
TEST_F(RadianceCacheGpuTest, RecordedPathsReachTheSlotsOfTheirCellsAsMeans) {
  // 256 × 4 slots, a maximum age of 8 frames and room for 8 paths, so neither purging nor capacity
  // plays a part here.
  RadianceCache cache(store(), {1.0F, 256, 4, 1.0F, 8, 8});
  const std::vector<PathRecord> paths = {
      {3,
       {{{{0.5F, 0.5F, 0.5F}, {1, 2, 3}}, {{3.5F, 0.2F, -0.5F}, {0.5F, 0.5F, 0.5F}}, {{0.9F, 0.1F, 0.3F}, {3, 2, 1}}}}},
      {1, {{{{0.2F, 0.7F, 0.1F}, {2, 2, 2}}}}},
      // Its fourth vertex is past the bounce count plus one.
      {4,
       {{{{-1.5F, 2.5F, 7.0F}, {4, 0, 0}},
         {{-1.2F, 2.9F, 7.9F}, {0, 4, 0}},
         {{8, 8, 8}, {1, 1, 1}},
         {{0.5F, 0.5F, 0.5F}, {90, 90, 90}}}}},
  };
  // Two bounces admit three vertices per path. With the 4 from `SetUp`, the last path's fourth
  // vertex would count too and lift the mean of cell (0, 0, 0) to (6 + 90) / 4 = 24.
  kBounceCount.set(2);
  // The CPU reference: the mean radiance per unit cell of the vertices taken.
  std::map<std::tuple<int, int, int>, std::pair<Point, int>> cells;
  for (const PathRecord& path : paths) {
    // The 3 is the bounce count set above plus one; change both together.
    for (std::uint32_t v = 0; v < std::min<std::uint32_t>(path.count, 3); ++v) {
      const Vertex& vertex = path.vertices[v];
      // `floor` and not a bare cast: -0.5 belongs to cell -1, while truncation would put it in
      // cell 0. A cell met for the first time starts with a zero sum and count.
      auto& [sum, count] =
          cells[{static_cast<int>(std::floor(vertex.position[0])), static_cast<int>(std::floor(vertex.position[1])),
                 static_cast<int>(std::floor(vertex.position[2]))}];
      for (int c = 0; c < 3; ++c) sum[c] += vertex.radiance[c];
      ++count;
    }
  }
  std::vector<Point> points;
  std::vector<Point> expected;
  for (const auto& [cell, value] : cells) {
    // Off the recorded positions but inside the same cell, so a match shows that the light is
    // stored per cell and not per point.
    points.push_back({std::get<0>(cell) + 0.25F, std::get<1>(cell) + 0.75F, std::get<2>(cell) + 0.5F});
    expected.push_back({value.first[0] / value.second, value.first[1] / value.second, value.first[2] / value.second});
  }
  points.push_back({20.5F, 0.5F, 0.5F});  // no path passed here
  expected.push_back({0, 0, 0});

  std::vector<std::string> first_passes;
  frame(cache, 1, paths, {}, &first_passes);
  std::vector<std::string> second_passes;
  const std::vector<Point> radiance = frame(cache, 2, {}, points, &second_passes);
  ASSERT_EQ(radiance.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(radiance[i][c], expected[i][c], 1.0F / 256.0F)
          << points[i][0] << "," << points[i][1] << "," << points[i][2] << " channel " << c;
    }
  }
  // The prefix matches the three buffer clears. The stale-slot pass, whose name begins with
  // "Radiance cache -", runs in both frames and is not counted.
  const auto count_clears = [](const std::vector<std::string>& names) {
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with("Clear radiance cache"); });
  };
  EXPECT_EQ(count_clears(first_passes), 3);
  EXPECT_EQ(count_clears(second_passes), 0);
  // A frame with no new paths keeps what the slots hold.
  const std::vector<Point> later = frame(cache, 3, {}, points);
  ASSERT_EQ(later.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(later[i][0], expected[i][0], 1.0F / 256.0F) << i;
}

TEST_F(RadianceCacheGpuTest, ASlotThePurgeFreedStartsAgainFromNothing) {
  // Slots unused for more than 2 frames are purged.
  RadianceCache cache(store(), {1.0F, 64, 1, 1.0F, 2, 4});
  // Both vertices lie in cell (0, 0, 0), with a mean of 3.
  const PathRecord old_light{2, {{{{0.5F, 0.5F, 0.5F}, {2, 2, 2}}, {{0.6F, 0.4F, 0.5F}, {4, 4, 4}}}}};
  const PathRecord new_light{1, {{{{0.3F, 0.3F, 0.3F}, {5, 6, 7}}}}};
  const std::vector<Point> cell = {{0.5F, 0.5F, 0.5F}};
  frame(cache, 1, {old_light}, {});
  const std::vector<Point> first = frame(cache, 2, {}, cell);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(first[0][0], 3.0F, 1.0F / 256.0F);
  // Used last in frame 2: frame 5 purges it, and records new light into the same cell.
  frame(cache, 3, {}, {});
  frame(cache, 4, {}, {});
  // The query runs after the new path is recorded but before any pass has splatted it, so the cell
  // must read exactly zero.
  const std::vector<Point> purged = frame(cache, 5, {new_light}, cell);
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0], (Point{0, 0, 0}));
  const std::vector<Point> again = frame(cache, 6, {}, cell);
  ASSERT_EQ(again.size(), 1u);
  // Expects the new vertex alone: 5, 6, 7. Had the two old samples stayed in the slot, the first
  // channel would be (2 + 4 + 5) / 3, about 3.67.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(again[0][c], 5.0F + c, 1.0F / 256.0F) << c;
}

}  // namespace
}  // namespace tavik_radiance_cache
