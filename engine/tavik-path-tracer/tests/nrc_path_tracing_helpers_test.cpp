// The tracers' own per-frame buffers for a neural radiance cache: which of the
// seven exist for a cache's inference mode, depth request and query count,
// their sizes at the larger of the cache's two resolutions, the ten slots a
// pass takes from them, and the stop when the cache's resolutions do not
// belong to the render extent.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_path_tracer/nrc_path_tracing_helpers.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_path_tracer {
namespace {

namespace rg = tavik_render_graph;

// Position i here is also position i in NrcPtBuffers::buffers, in each case's sizes and, after the
// three constant blocks, in pass slot 3 + i, so a reorder has to happen in all of them together.
constexpr std::array<const char*, 7> kNames = {
    "NRC pt collector state", "NRC pt shadow ray contribution", "NRC pt photon densities",    "NRC pt inference depth",
    "NRC pt training depth",  "NRC pt inference radiance",      "NRC pt inference throughput"};

// Training vertices are derived as one per training pixel, while the inference count is passed in,
// so a case can have an inference resolution and still ask no queries. Zero for iw and ih makes a
// cache that only trains.
tavik_nrc::NrcConstants cache_constants(std::uint32_t iw, std::uint32_t ih, std::uint32_t tw, std::uint32_t th,
                                        std::uint32_t spp, std::uint32_t inference_vertices) {
  tavik_nrc::NrcConstants c;
  c.inference_width = iw;
  c.inference_height = ih;
  c.training_width = tw;
  c.training_height = th;
  c.spp = spp;
  c.inference_vertex_count = inference_vertices;
  c.training_vertex_count = tw * th;
  return c;
}

// The device is declared before the graph because members are built in declaration order and the
// graph's store is made from it. The cases of a test share one graph, so what they declare piles
// up in it.
class NrcPtBuffersTest : public ::testing::Test {
 protected:
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

TEST_F(NrcPtBuffersTest, BuffersFollowTheModeTheDepthRequestAndTheQueriesAtTheLargerResolution) {
  const std::uint64_t full = 1920ull * 1080;
  const struct {
    const char* label;
    tavik_nrc::NrcConstants cache;
    bool deferred, depth;
    std::uint32_t render_width, render_height;
    // In the order of kNames, in bytes: 4, 4, 16, 4 and 4 per pixel, then 12 and 4 per pixel and
    // sample. At 1920 × 1080 with 2 samples the radiance takes 2073600 * 2 * 12 = 49766400 bytes.
    // The query count decides whether the last two exist, not their size: the 8192 × 8192 case has
    // one query and still expects 6442450944 bytes of radiance, more than 32 bits can hold.
    std::array<std::uint64_t, 7> sizes;  // 0: absent
  } cases[] = {
      {"deferred, 2 spp",
       cache_constants(1920, 1080, 240, 135, 2, 1920 * 1080 * 2),
       true,
       false,
       1920,
       1080,
       {0, 0, 0, 0, 0, full * 2 * 12, full * 2 * 4}},
      {"deferred, 2 spp, depth",
       cache_constants(1920, 1080, 240, 135, 2, 1920 * 1080 * 2),
       true,
       true,
       1920,
       1080,
       {0, 0, 0, full * 4, full * 4, full * 2 * 12, full * 2 * 4}},
      {"immediate, no queries this frame",
       cache_constants(64, 32, 16, 8, 1, 0),
       false,
       false,
       64,
       32,
       {64 * 32 * 4, 64 * 32 * 4, 64 * 32 * 16, 0, 0, 0, 0}},
      {"training only",
       cache_constants(0, 0, 40, 20, 1, 0),
       false,
       true,
       40,
       20,
       {40 * 20 * 4, 40 * 20 * 4, 40 * 20 * 16, 40 * 20 * 4, 40 * 20 * 4, 0, 0}},
      // Past four gigabytes the sizes stay exact.
      {"8192 × 8192 at 8 spp",
       cache_constants(8192, 8192, 1024, 1024, 8, 1),
       true,
       false,
       8192,
       8192,
       {0, 0, 0, 0, 0, 8192ull * 8192 * 8 * 12, 8192ull * 8192 * 8 * 4}},
  };
  for (const auto& c : cases) {
    const NrcPtBuffers made =
        create_nrc_buffers(graph, c.cache, c.deferred, {.depth_request = c.depth}, c.render_width, c.render_height);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const std::optional<rg::RenderGraphBuffer>& buffer = made.buffers[i];
      // Presence is settled before the skip below, which would otherwise let a missing buffer pass
      // unnoticed.
      ASSERT_EQ(buffer.has_value(), c.sizes[i] != 0) << c.label << ": " << kNames[i];
      if (!buffer) continue;
      EXPECT_EQ(buffer->name(), kNames[i]) << c.label;
      EXPECT_EQ(buffer->size_in_bytes(), c.sizes[i]) << c.label << ": " << kNames[i];
    }
    EXPECT_EQ(made.depth_request, c.depth ? 1u : 0u) << c.label;
  }
}

// Three one-word constant blocks (flag, depth request, scalar), then the
// seven buffers read-write or empty in their places: without the depth
// request slots 7 and 8 of the ten stay empty.
TEST_F(NrcPtBuffersTest, APassTakesTheThreeWordsThenSevenSlotsWithTheAbsentOnesEmpty) {
  const struct {
    bool flag, depth, deferred;
    float scalar;
    // One letter per slot. The third case sets the flag without the depth request, so it is the
    // one that would show the first two words swapped.
    const char* slots;  // c: constants, w: read-write, e: empty
  } cases[] = {
      {false, false, false, 0.1f, "cccwwweeww"},
      {true, true, false, 0.25f, "cccwwwwwww"},
      {true, false, true, 2.0f, "ccceeeeeww"},
  };
  for (const auto& c : cases) {
    const NrcTracingValues values{.nrc_flag = c.flag, .depth_request = c.depth, .nrc_scalar = c.scalar};
    // With 32 * 16 queries the last two buffers exist in either mode, which is why each string
    // ends in ww.
    const NrcPtBuffers made =
        create_nrc_buffers(graph, cache_constants(32, 16, 8, 4, 1, 32 * 16), c.deferred, values, 32, 16);
    made.bind_to_pass(rg::PassBuilder(graph, "tracing")).dispatch(pipelines.get_pipeline("tracing"), 1, 1, 1);
    // Earlier cases left their passes in the same graph, so this case's pass is the last one.
    const rg::PassRecord& pass = graph.passes().back();
    ASSERT_EQ(pass.bindings.size(), NrcPtBuffers::kSlots);
    std::string kinds;
    for (const rg::Binding& binding : pass.bindings) {
      // No expected string contains '?', so a binding of another kind fails the comparison.
      kinds += std::holds_alternative<rg::binding::Constants>(binding)   ? 'c'
               : std::holds_alternative<rg::binding::ReadWrite>(binding) ? 'w'
               : std::holds_alternative<rg::binding::Empty>(binding)     ? 'e'
                                                                         : '?';
    }
    EXPECT_EQ(kinds, c.slots) << c.flag << c.depth << c.deferred;
    std::array<std::uint32_t, 3> words{};
    for (std::size_t i = 0; i < 3; ++i) {
      // std::get throws if the slot holds another kind of binding, and the size check keeps the
      // copy below from reading past a shorter block.
      const auto& bytes = std::get<rg::binding::Constants>(pass.bindings[i]).bytes;
      ASSERT_EQ(bytes.size(), 4u);
      std::memcpy(&words[i], bytes.data(), 4);
    }
    // The scalar travels as raw bits in the third word. Copied back unchanged, it can be compared
    // exactly, even 0.1f.
    float scalar = 0.0f;
    std::memcpy(&scalar, &words[2], 4);
    EXPECT_EQ(words[0], c.flag ? 1u : 0u);
    EXPECT_EQ(words[1], c.depth ? 1u : 0u);
    EXPECT_EQ(scalar, c.scalar);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const auto* written = std::get_if<rg::binding::ReadWrite>(&pass.bindings[3 + i]);
      if (written == nullptr) continue;
      ASSERT_TRUE(made.buffers[i].has_value()) << kNames[i];
      // The letters cannot tell one read-write buffer from another, so the handle index is what
      // catches two of them trading places.
      EXPECT_EQ(written->handle.index, made.buffers[i]->handle.current().index) << kNames[i];
    }
  }
}

// A cache made for another render size stops the program, naming the
// condition it broke, before any buffer is declared.
TEST_F(NrcPtBuffersTest, ResolutionsThatDoNotBelongToTheRenderExtentStop) {
  const struct {
    tavik_nrc::NrcConstants cache;
    std::uint32_t render_width, render_height;
    // Matched as a regular expression against what the dying process writes to stderr. The first
    // row also breaks the rule that ties a training-only cache to the render size, so the
    // infer-or-train check has to come before that one.
    const char* message;
  } cases[] = {
      {cache_constants(0, 0, 0, 0, 1, 0), 64, 32, "infer or train"},
      {cache_constants(64, 32, 16, 8, 1, 1), 65, 32, "inference width is the render width"},
      {cache_constants(64, 32, 16, 8, 1, 1), 64, 31, "inference height is the render height"},
      {cache_constants(64, 32, 65, 8, 1, 1), 64, 32, "training width is at most the inference width"},
      {cache_constants(64, 32, 16, 33, 1, 1), 64, 32, "training height is at most the inference height"},
      {cache_constants(0, 0, 16, 8, 1, 0), 17, 8, "render width is the training width"},
      {cache_constants(0, 0, 16, 8, 1, 0), 16, 9, "render height is the training height"},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process: the stop does not end this test, and nothing the call
    // declares reaches this graph.
    EXPECT_DEATH(create_nrc_buffers(graph, c.cache, false, {}, c.render_width, c.render_height), c.message)
        << c.message;
  }
  // A training-only cache of the render size passes.
  EXPECT_FALSE(create_nrc_buffers(graph, cache_constants(0, 0, 16, 8, 1, 0), false, {}, 16, 8).buffers[3].has_value());
}

}  // namespace
}  // namespace tavik_path_tracer
