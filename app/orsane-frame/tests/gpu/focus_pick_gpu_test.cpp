// Photo mode's focus pick as a frame on lavapipe: the pass copies the depth
// under the click, the read-back arrives a frame later and becomes the point.
#include <gtest/gtest.h>

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <tavik_render_graph/testing/gpu_frames.hpp>

#include "orsane_frame/focus_pick.hpp"

namespace orsane_frame {
namespace {

namespace rg = tavik_render_graph;
namespace api = rg::gpu_testing::api;

// A distinct reversed depth per texel; the top row is sky.
float depth_at(std::uint32_t x, std::uint32_t y) { return y == 0 ? 0.0F : 0.001F * static_cast<float>(1 + x + 16 * y); }

class FocusPickGpu : public rg::gpu_testing::GpuFrameTest {};

// Each pick takes two graphs: one issues the copy and runs, and a second one's store yields the
// read-back. The answer is a nested optional: the outer one says whether the read-back has
// arrived, the inner one whether the click hit anything.
TEST_F(FocusPickGpu, TheDepthUnderTheClickComesBackAsItsWorldPoint) {
  // 13 and 7 differ, so swapped axes would show. The width stays under 16, the row stride in
  // depth_at, so no two texels below the sky row share a depth.
  constexpr std::uint32_t kWidth = 13;
  constexpr std::uint32_t kHeight = 7;
  api::TextureCreateDesc desc;
  desc.width = kWidth;
  desc.height = kHeight;
  desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  const auto depth = texture_from_texels("focus pick depth", desc, [](std::uint32_t x, std::uint32_t y) {
    const float value = depth_at(x, y);
    std::vector<std::uint8_t> bytes(sizeof(float));
    std::memcpy(bytes.data(), &value, sizeof(float));
    return bytes;
  });
  const glm::mat4 clip_to_world =
      glm::translate(glm::mat4(1.0F), glm::vec3(4.0F, -2.0F, 7.0F)) * glm::scale(glm::mat4(1.0F), glm::vec3(3.0F));

  // The texel is the uv times the size, rounded down: 0.5 * 13 = 6.5 gives 6 and 0.5 * 7 = 3.5
  // gives 3. For the last case 0.05 * 7 = 0.35 gives row 0, which is sky.
  const struct {
    std::array<float, 2> uv;
    std::array<std::uint32_t, 2> texel;
    bool hit;
  } cases[] = {{{0.5F, 0.5F}, {6, 3}, true}, {{0.99F, 0.99F}, {12, 6}, true}, {{0.1F, 0.05F}, {1, 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.texel[0] << ", " << c.texel[1]);
    FocusPick pick;
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture imported = graph.import_texture(depth);
    ASSERT_TRUE(pick.issue(graph, shaders(), imported, c.uv, clip_to_world));
    EXPECT_FALSE(pick.issue(graph, shaders(), imported, c.uv, clip_to_world)) << "one pick in flight";
    EXPECT_FALSE(pick.collect(graph.store()).has_value()) << "not before its frame ran";
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    const std::optional<std::optional<glm::vec3>> answer = pick.collect(next.store());
    // This graph only lends its store to collect and is not run, so the store goes back to the
    // fixture by hand before the next case asks for a graph.
    store_.emplace(std::move(next.store()));
    ASSERT_TRUE(answer.has_value()) << "the finished frame's read-back is there";
    EXPECT_FALSE(pick.in_flight());
    if (!c.hit) {
      EXPECT_FALSE(answer->has_value()) << "the sky picks nothing";
      continue;
    }
    ASSERT_TRUE(answer->has_value());
    const std::optional<glm::vec3> expected =
        focus_point(clip_to_world, c.texel, kWidth, kHeight, depth_at(c.texel[0], c.texel[1]));
    ASSERT_TRUE(expected.has_value());
    // Exact equality holds because the 32-bit float texel keeps the depth's bits and the expected
    // point comes from focus_point with the same matrix.
    EXPECT_EQ(**answer, *expected);
  }
  FocusPick outside;
  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture imported = graph.import_texture(depth);
  EXPECT_FALSE(outside.issue(graph, shaders(), imported, {1.2F, 0.5F}, clip_to_world)) << "a click outside the view";
  // A refused click must leave nothing pending, or the pick would wait for a read-back that was
  // not queued.
  EXPECT_FALSE(outside.in_flight());
  store_.emplace(std::move(graph.store()));
}

}  // namespace
}  // namespace orsane_frame
