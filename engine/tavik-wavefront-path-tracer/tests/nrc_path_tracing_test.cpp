// The wavefront tracer's NRC buffers take the cache's flag, scalar and depth
// request from this frame's toggles.
#include <gtest/gtest.h>

#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace rg = tavik_render_graph;

// The toggles these buffers read, put back to their retail values afterwards.
struct NrcToggles {
  // Writes the process-wide toggles at once, and the destructor writes them again, so a case's
  // values last exactly as long as this object and reach no later test.
  NrcToggles(bool flag, bool depth, float scalar) {
    kNrcFlag.set(flag);
    tavik_path_tracer::kDepthBufferRequest.set(depth);
    kNrcScalar.set(scalar);
  }
  ~NrcToggles() {
    kNrcFlag.set(false);
    tavik_path_tracer::kDepthBufferRequest.set(false);
    kNrcScalar.set(0.1f);
  }
};

TEST(WavefrontNrcBuffersTest, TheWordsAndTheDepthBuffersFollowTheToggles) {
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_nrc::NrcConstants cache;
  cache.inference_width = 32;
  cache.inference_height = 16;
  cache.training_width = 8;
  cache.training_height = 4;
  // One vertex per pixel: 32 × 16 = 512, the same extent that is passed to the buffer creation
  // below.
  cache.inference_vertex_count = 32 * 16;
  const struct {
    bool flag, depth;
    float scalar;
  } cases[] = {{false, false, 0.1f}, {true, true, 0.25f}, {true, false, 2.0f}};
  for (const auto& c : cases) {
    // Must stand before the buffers are made, since their words come from the toggles; it is
    // destroyed at the end of each pass of the loop.
    const NrcToggles toggles(c.flag, c.depth, c.scalar);
    const NrcPtBuffers made = create_nrc_buffers(graph, cache, false, 32, 16);
    EXPECT_EQ(made.nrc_flag, c.flag ? 1u : 0u);
    EXPECT_EQ(made.depth_request, c.depth ? 1u : 0u);
    EXPECT_EQ(made.nrc_scalar, c.scalar);
    // Buffers 3 and 4 hang on the depth request alone: the third case sets the flag without depth
    // and expects neither.
    EXPECT_EQ(made.buffers[3].has_value(), c.depth);
    EXPECT_EQ(made.buffers[4].has_value(), c.depth);
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
