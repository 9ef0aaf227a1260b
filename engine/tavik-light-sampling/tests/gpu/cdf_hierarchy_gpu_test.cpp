// The CDF hierarchy built on lavapipe over small sets of emissive triangles:
// its constants, running sums, light slots and leaf weights against a CPU
// reference computed from the triangles' corners, and a million samples drawn
// through it against the triangles' weights (chi-square, exact pdfs); a
// steady scene's hierarchy kept from frame to frame is built into the same
// buffers each frame, to the same result.
#include "tavik_light_sampling/cdf_hierarchy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "gpu/sample_shader.hpp"
#include "gpu/triangle_lights.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_light_sampling/cdf_shared.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_light_sampling {
namespace {

using testing_lights::pack;
using testing_lights::random_triangles;
using testing_lights::Triangle;
using testing_lights::weight_of;

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// 2^20 draws, a multiple of 64, so that the dispatch below splits into 16384 whole groups.
constexpr std::uint32_t kSamples = 1 << 20;

// Draws one sample per invocation. The binding order must match the pass: what bind_to_pass()
// binds, then counts and pdfs. The hashes keep their top 24 bits, which a float holds exactly, so
// the largest xi is 16777215 / 16777216 and stays below 1. Counts need an atomic because many
// invocations draw the same triangle; the pdf is a plain store, as one triangle's draws should all
// carry the same value. An invalid sample is not counted, so lost draws show up in the chi-square.
constexpr std::string_view kSampleShader = R"(#version 460
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"
struct Bindings {
  RawBuffer meshLightIndices;
  RawBuffer lightIndices;
  RawBuffer hierarchyConstants;
  RawBuffer cdf;
  RawBuffer maxWeight;
  RawBuffer lights;
  RwRawBuffer counts;
  RwRawBuffer pdfs;
};
)" TAVIK_SAMPLE_SHADER_PROLOGUE R"(  const uint h1 = pcg(i ^ 0x9E3779B9u);
  const uint h2 = pcg(h1 + i);
  const vec2 xi = vec2(float(h1 >> 8u), float(h2 >> 8u)) * (1.0 / 16777216.0);
  CdfHierarchySample s = sampleCdfHierarchy(b.hierarchyConstants, b.cdf, b.lightIndices, xi);
  if (!s.valid) return;
  rawAtomicAdd(b.counts, s.light.y * 4u, 1u);
  rawStore(b.pdfs, s.light.y * 4u, floatBitsToUint(s.pdf));
}
)";

// One parameter set: N, the number of slots in a leaf CDF, and the number of triangles spread over
// the leaves.
struct HierarchyCase {
  std::size_t max_triangles_per_cdf;
  std::size_t triangles;
};

class CdfHierarchyGpuTest : public rg::gpu_testing::GpuFrameTest, public ::testing::WithParamInterface<HierarchyCase> {
 protected:
  void TearDown() override {
    // The toggle outlives the test, so it is reset before the base class tears down; otherwise the
    // last N would leak into later tests.
    kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{kDefaultMaxTrianglesPerCdf});
    GpuFrameTest::TearDown();
  }
};

// T must have the layout the shaders wrote, since the mapped bytes are only viewed as T and not
// converted.
template <class T>
std::vector<T> values(const std::shared_ptr<api::Buffer>& buffer) {
  return cdf_shared::view_readback<T>(buffer->mapped_contents());
}

// Checks the result in layers: the constants first, then each leaf's running sums, the leaf
// weights and the CDF over them, and last the samples drawn through all of it. A failure in an
// early layer explains those after it.
TEST_P(CdfHierarchyGpuTest, RunningSumsAndSamplesFollowTheTriangleWeights) {
  const std::size_t n = GetParam().max_triangles_per_cdf;
  const std::size_t t = GetParam().triangles;
  // Set before the build, which reads N from the toggle.
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{n});
  // Seeding with n + t gives each case its own triangles (51, 52, 128, 264 and 7048) and the same
  // ones on every run.
  const std::vector<Triangle> triangles = random_triangles(t, static_cast<std::uint32_t>(n + t));
  const std::vector<std::uint32_t> words = pack(triangles);

  const auto pipeline = device().create_compute_pipeline(
      "sample cdf hierarchy", rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                                  "sample_cdf_hierarchy", "comp", std::string(kSampleShader),
                                  {"-I", TAVIK_TEST_LIGHT_SAMPLING_GLSL.string()})));
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphBuffer lights = graph.create_buffer_from_data("Cluster CDF Lights", api::MemoryLocation::CpuToGpu,
                                                               api::BufferUsage::Storage, std::span(words));
  CdfHierarchy hierarchy = CdfHierarchy::build_over_triangle_lights(graph, shaders(), std::move(lights), t, 5);
  // One zero per triangle: the counts are only added to, and a triangle that is never drawn must
  // read back as 0.
  const std::vector<std::uint32_t> zeros(t, 0);
  auto counts = graph.create_buffer_from_data("sample counts", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                              std::span(zeros));
  auto pdfs = graph.create_buffer_from_data("sample pdfs", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                            std::span(zeros));
  // The hierarchy binds its own slots first and the two outputs follow, in the order of the
  // shader's Bindings. This must be recorded before the handles are moved away below.
  hierarchy.bind_to_pass(rg::PassBuilder(graph, rg::DebugName::borrowed("sample the CDF hierarchy")))
      .write(counts)
      .write(pdfs)
      .dispatch(pipeline, kSamples / 64, 1, 1);
  // Has to hold before the optional is dereferenced for the readback list.
  ASSERT_TRUE(hierarchy.debug.debug_weights);
  // The push order fixes the indices used below: 0 constants, 1 CDF, 2 light slots, 3 leaf
  // weights, 4 dispatch arguments, 5 counts, 6 pdfs.
  std::vector<rg::RenderGraphBuffer> read;
  read.push_back(std::move(hierarchy.hierarchy_constants));
  read.push_back(std::move(hierarchy.cdf));
  read.push_back(std::move(hierarchy.light_indices));
  read.push_back(std::move(*hierarchy.debug.debug_weights));
  read.push_back(std::move(hierarchy.debug.indirect_args));
  read.push_back(std::move(counts));
  read.push_back(std::move(pdfs));
  const std::uint64_t readback = graph.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents);

  // The top CDF holds N leaves: triangles past N x N are left out.
  const std::size_t covered_triangles = (t + n - 1) / n >= 2 ? std::min(t, n * n) : t;
  // Rounded up, so the last leaf may be partly filled. For N = 4 and 47 triangles, 12 leaves would
  // be needed but 4 fit, so 16 triangles are covered. For N = 64 and 200 triangles all are
  // covered, in 4 leaves.
  const std::size_t leaves = (covered_triangles + n - 1) / n;
  EXPECT_EQ(
      values<CdfHierarchyConstants>(contents->buffers[0]),
      (std::vector<CdfHierarchyConstants>{{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(covered_triangles),
                                           static_cast<std::uint32_t>(leaves)}}));
  const auto cdf = values<float>(contents->buffers[1]);
  const auto light_indices = values<std::uint32_t>(contents->buffers[2]);
  const auto leaf_weights = values<float>(contents->buffers[3]);
  const auto args = values<IndirectDispatchArgs>(contents->buffers[4]);
  const auto sample_counts = values<std::uint32_t>(contents->buffers[5]);
  const auto sample_pdfs = values<float>(contents->buffers[6]);

  std::vector<double> leaf_totals(leaves, 0.0);
  double total = 0.0;
  for (std::size_t c = 0; c < leaves; ++c) {
    // The last leaf takes what is left: with 200 triangles and N = 64 the leaves hold 64, 64, 64
    // and 8.
    const std::size_t count = std::min(n, covered_triangles - c * n);
    // One group per 32 triangles of the leaf, rounded up: 64 give 2 groups and 8 give 1. The last
    // leaf of the 5000 case holds 904 and gets 29.
    EXPECT_EQ(args[c], (IndirectDispatchArgs{static_cast<std::uint32_t>((count + 31) / 32), 1, 1})) << c;
    double running = 0.0;
    // A first pass for the leaf's total, because the tolerance of every slot below scales with it.
    for (std::size_t i = 0; i < count; ++i) running += weight_of(triangles[c * n + i]);
    leaf_totals[c] = running;
    total += running;
    running = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      running += weight_of(triangles[c * n + i]);
      // Leaf CDFs hold inclusive running sums in plain weight units; they are not divided by the
      // leaf's total.
      ASSERT_NEAR(cdf[c * n + i], running, 1e-5 * leaf_totals[c]) << "leaf " << c << " slot " << i;
      ASSERT_EQ(light_indices[2 * (c * n + i)], 0u);
      // A light slot is a pair: 0 for the single light source, then the triangle's index over all
      // leaves. The shader counts samples by this second value.
      ASSERT_EQ(light_indices[2 * (c * n + i) + 1], c * n + i);
    }
  }
  // Leaf weights are scaled so that the heaviest leaf is 1, not so that they sum to 1.
  const double largest = *std::max_element(leaf_totals.begin(), leaf_totals.end());
  double top = 0.0;
  for (std::size_t c = 0; c < leaves; ++c) {
    EXPECT_NEAR(leaf_weights[c], leaf_totals[c] / largest, 1e-5) << c;
    top += leaf_totals[c];
    // The CDF over the leaves starts right after the last leaf's N slots, at 256 for 4 leaves of
    // 64, and is normalised to end at 1. It is checked only from two leaves on.
    if (leaves >= 2) {
      EXPECT_NEAR(cdf[leaves * n + c], top / total, 1e-5) << "top slot " << c;
    }
  }

  double chi_square = 0.0;
  std::size_t bins = 0;
  for (std::size_t i = 0; i < t; ++i) {
    // Triangles past the covered ones have probability 0, just like those whose weight is 0.
    const double p = i < covered_triangles ? weight_of(triangles[i]) / total : 0.0;
    if (p == 0.0) {
      // A zero expectation would divide by zero in the chi-square, so these are checked exactly
      // and left out of the bins.
      EXPECT_EQ(sample_counts[i], 0u) << "a triangle that emits nothing was drawn: " << i;
      continue;
    }
    ++bins;
    const double expected = p * kSamples;
    chi_square += (sample_counts[i] - expected) * (sample_counts[i] - expected) / expected;
    // An undrawn triangle still has the initial 0 as its pdf, which says nothing about the
    // sampler.
    if (sample_counts[i] > 0) {
      // The pdf is a difference of two float running sums: a few units of the
      // leaf's last place besides the relative error.
      EXPECT_NEAR(sample_pdfs[i], p, 1e-4 * p + 4.0 / 16777216.0) << "pdf of triangle " << i;
    }
  }
  // One degree of freedom goes because the draws add up to a fixed number. With 64 bins the limit
  // is 63 + 6 x sqrt(126), about 130.
  const double dof = static_cast<double>(bins - 1);
  // Six standard deviations of the chi-square distribution above its mean.
  EXPECT_LT(chi_square, dof + 6.0 * std::sqrt(2.0 * dof)) << "over " << bins << " triangles";
}

// The cases cover triangles beyond N x N (4 and 47), one part-filled leaf (32 and 20), one exactly
// full leaf (64 and 64), several leaves with a short last one (64 and 200), and large leaves (2048
// and 5000).
INSTANTIATE_TEST_SUITE_P(ClusterSizes, CdfHierarchyGpuTest,
                         ::testing::Values(HierarchyCase{4, 47}, HierarchyCase{32, 20}, HierarchyCase{64, 64},
                                           HierarchyCase{64, 200}, HierarchyCase{2048, 5000}),
                         [](const ::testing::TestParamInfo<HierarchyCase>& info) {
                           // Names such as N4Triangles47 keep to letters and digits, as googletest
                           // requires of parameter names.
                           return fmt::format("N{}Triangles{}", info.param.max_triangles_per_cdf, info.param.triangles);
                         });

// Derives from the parameterised fixture for its toggle reset and is used with TEST_F, so
// GetParam() has no value in these tests.
class CdfDebugGpuTest : public CdfHierarchyGpuTest {
 protected:
  // One frame's hierarchy over `triangles` of random lights; `inspect` sees it before the frame runs.
  void run_frame(std::size_t triangles, const std::function<void(CdfHierarchy&, rg::RenderGraph&)>& inspect) {
    // At least one triangle is packed so that the light buffer has data even for an empty frame;
    // the build is still told the real count, 0.
    const std::vector<std::uint32_t> words = pack(random_triangles(std::max<std::size_t>(triangles, 1), 11));
    rg::RenderGraph graph = new_graph();
    rg::RenderGraphBuffer lights = graph.create_buffer_from_data("Cluster CDF Lights", api::MemoryLocation::CpuToGpu,
                                                                 api::BufferUsage::Storage, std::span(words));
    CdfHierarchy hierarchy =
        CdfHierarchy::build_over_triangle_lights(graph, shaders(), std::move(lights), triangles, 1);
    // Called between the build and the compile, so passes and readbacks that the callback adds
    // belong to this frame, and handles it takes are gone from the hierarchy afterwards.
    inspect(hierarchy, graph);
    // The sampling passes would read these; the frame keeps them alive.
    std::vector<rg::RenderGraphBuffer> kept;
    kept.push_back(std::move(hierarchy.cdf));
    (void)graph.enqueue_readback(kept, {});
    run(rg::compile(std::move(graph)));
  }
};

// Two frames over the same 200 lights with the same kept buffers: every
// buffer of the second frame's hierarchy is the first frame's object, also
// with the graph's pools off (a pool hands an object to whichever pass asks
// first, so in a full frame a transient light buffer is another object each
// frame), and its CDF and light slots come out as the first frame's,
// nothing left over from it.
TEST_F(CdfDebugGpuTest, ASteadySceneBuildsItsHierarchyIntoTheBuffersItKept) {
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{64});
  rg::kResourcePooling.set(false);
  const std::vector<std::uint32_t> words = pack(random_triangles(200, 11));
  // Declared outside the loop: it carries the buffers from one frame's build to the next.
  KeptLightBuffers kept;
  std::vector<std::vector<std::shared_ptr<api::Buffer>>> objects;
  std::vector<std::vector<std::vector<std::byte>>> contents;
  for (int frame = 0; frame < 2; ++frame) {
    rg::RenderGraph graph = new_graph();
    rg::RenderGraphBuffer lights = graph.create_buffer_from_data("Cluster CDF Lights", api::MemoryLocation::CpuToGpu,
                                                                 api::BufferUsage::Storage, std::span(words));
    CdfHierarchy hierarchy =
        CdfHierarchy::build_over_triangle_lights(graph, shaders(), std::move(lights), 200, 1, &kept);
    ASSERT_TRUE(hierarchy.debug.debug_weights);
    // These point into this frame's hierarchy, so it has to live until the run below has looked
    // them up.
    const std::vector<const rg::RenderGraphBuffer*> buffers{
        &hierarchy.cdf,           &hierarchy.light_indices,       &hierarchy.hierarchy_constants, &hierarchy.debug.tree,
        &hierarchy.debug.atomics, &hierarchy.debug.indirect_args, &*hierarchy.debug.debug_weights};
    // Separate readbacks, so that each arrives as a set of one buffer.
    const std::array<std::uint64_t, 2> readbacks{graph.enqueue_readback(std::span(&hierarchy.cdf, 1), {}),
                                                 graph.enqueue_readback(std::span(&hierarchy.light_indices, 1), {})};
    std::vector<std::shared_ptr<api::Buffer>> frame_objects;
    run(rg::compile(std::move(graph)), [&](rg::ExecutedRenderGraph& executed) {
      // The objects are looked up while the executed graph is at hand. Holding them as shared
      // pointers keeps the first frame's buffers alive, so an equal pointer in the second frame
      // cannot be a new buffer at a reused address.
      for (const rg::RenderGraphBuffer* buffer : buffers) frame_objects.push_back(executed.get_buffer(*buffer));
    });
    // This graph is made only to collect the readbacks and is never run.
    rg::RenderGraph next = new_graph();
    contents.push_back({});
    for (const std::uint64_t readback : readbacks) {
      const auto arrived = next.take_readback(readback);
      ASSERT_TRUE(arrived && arrived->buffers.size() == 1u);
      const auto bytes = arrived->buffers[0]->mapped_contents();
      // The bytes are copied because the readback is released at the end of this iteration.
      contents.back().emplace_back(bytes.begin(), bytes.end());
    }
    // The store moved into that graph goes back to the fixture, so the next frame carries on with
    // the same one.
    store_.emplace(std::move(next.store()));
    objects.push_back(std::move(frame_objects));
  }
  ASSERT_EQ(objects[0].size(), objects[1].size());
  for (std::size_t b = 0; b < objects[0].size(); ++b) {
    // Two null entries would compare equal and pass for a kept buffer, so null is ruled out first.
    ASSERT_NE(objects[0][b], nullptr) << b;
    EXPECT_EQ(objects[0][b], objects[1][b]) << "buffer " << b << " is made anew in the second frame";
  }
  // Compared byte for byte: sums or counters left over from the first frame would change the
  // second result.
  EXPECT_EQ(contents[0], contents[1]) << "the kept buffers change the hierarchy";
  rg::kResourcePooling.set(true);
}

TEST_F(CdfDebugGpuTest, WeightsArriveAFrameLateWithOneReadBackInFlight) {
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{64});
  const std::vector<Triangle> triangles = random_triangles(200, 11);
  std::vector<double> totals(4, 0.0);
  // Triangle i belongs to leaf i / 64, so 200 triangles fill 4 leaves and the last holds triangles
  // 192 to 199.
  for (std::size_t i = 0; i < triangles.size(); ++i) totals[i / 64] += weight_of(triangles[i]);
  const double largest = *std::max_element(totals.begin(), totals.end());

  CdfWeightReadback readback;
  run_frame(200, [&](CdfHierarchy& hierarchy, rg::RenderGraph& graph) {
    // The first update moves the weight buffer into a readback, which leaves the optional empty
    // for whoever looks next.
    readback.update(hierarchy.debug, graph);
    EXPECT_FALSE(hierarchy.debug.debug_weights) << "the weight buffer is taken";
  });
  EXPECT_TRUE(readback.pending());
  // The frame has run, but weights are handed over only by a later update.
  EXPECT_TRUE(readback.weights().empty());
  // The second frame's buffer is dropped unread while the first one is collected.
  run_frame(200, [&](CdfHierarchy& hierarchy, rg::RenderGraph& graph) { readback.update(hierarchy.debug, graph); });
  // Not pending any more: the second update collected the first request and did not start another.
  EXPECT_FALSE(readback.pending());
  ASSERT_EQ(readback.weights().size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(readback.weights()[c], totals[c] / largest, 1e-5) << c;
  // No CDF pass ran: nothing is requested and the last weights stay.
  run_frame(0, [&](CdfHierarchy& hierarchy, rg::RenderGraph& graph) {
    EXPECT_FALSE(hierarchy.debug.debug_weights);
    readback.update(hierarchy.debug, graph);
  });
  EXPECT_FALSE(readback.pending());
  // The four weights are the earlier ones: an empty frame neither clears nor resizes them.
  EXPECT_EQ(readback.weights().size(), 4u);
}

TEST_F(CdfDebugGpuTest, ADumpIsWrittenOncePerRequestAndAFailedOneIsLogged) {
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{64});
  const tavik_foundation::testing::TempDir dir("tavik-cdf-dump");
  const auto path = dir / "cdf_debug_info.log";
  run_frame(100, [&](CdfHierarchy& hierarchy, rg::RenderGraph&) {
    // Without the flag the call does nothing, so it can be made every frame.
    hierarchy.dump_debug_info(path);
    EXPECT_FALSE(std::filesystem::exists(path)) << "no dump without a request";
    hierarchy.debug.dump_requested = true;
    // The file is written during the call, before the frame runs, which is why it can be read back
    // right here.
    hierarchy.dump_debug_info(path);
    EXPECT_FALSE(hierarchy.debug.dump_requested);
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, "Debug info for CDF with 1 mesh lights and 32 wave size. Max num triangles: 192.\n\n");
    // Removed so that a second write would be seen as the file coming back.
    std::filesystem::remove(path);
    hierarchy.dump_debug_info(path);
    EXPECT_FALSE(std::filesystem::exists(path)) << "one dump per request";

    // Logs captured so far are dropped, so that the single record expected below can only come
    // from the failed dump.
    tavik_foundation::testing::capture_logs().clear();
    hierarchy.debug.dump_requested = true;
    // The directory "missing" is never created, so the file cannot be opened; the failure must end
    // in a log record and not stop the frame.
    hierarchy.dump_debug_info(dir / "missing" / "cdf_debug_info.log");
    const auto records = tavik_foundation::testing::capture_logs().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, tavik_foundation::log::Level::Error);
    EXPECT_TRUE(records[0].message.starts_with("Could not create CDF debug file.")) << records[0].message;
    // Clears the expected error so that it is not left in the capture for later checks.
    tavik_foundation::testing::capture_logs().clear();
  });
}

}  // namespace
}  // namespace tavik_light_sampling
