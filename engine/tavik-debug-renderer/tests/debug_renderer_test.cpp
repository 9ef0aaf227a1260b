// The debug renderer without a GPU: what arrives through the channel and for
// how long, the frustum corners and edges of projections with and without a
// far plane, and what `render` and `draw_line_buffer` declare in a recording
// graph. The drawn pixels are checked on lavapipe in tests/gpu.
#include "tavik_debug_renderer/debug_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <variant>

#include <glm/ext/matrix_transform.hpp>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_debug_renderer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// A left-handed, reversed-depth projection without far plane: depth = near / z.
glm::mat4 infinite_projection(float near, float tan_half_fov) {
  // glm indexes the column first, so `m[2][3]` feeds z into w and `m[3][2]` is the constant part
  // of depth. `m[2][2]` stays 0, which is what the renderer recognises as a missing far plane.
  glm::mat4 m(0.0F);
  m[0][0] = 1.0F / tan_half_fov;
  m[1][1] = 1.0F / tan_half_fov;
  m[2][3] = 1.0F;  // w = z
  m[3][2] = near;
  return m;
}

// The same with a far plane: depth 1 at `near`, 0 at `far`.
glm::mat4 finite_projection(float near, float far, float tan_half_fov) {
  glm::mat4 m = infinite_projection(near, tan_half_fov);
  // Near 1 and far 10 give a scale of -1/9 and an offset of 10/9. Divided by w = z, that is 1 at z
  // = 1 and 0 at z = 10.
  m[2][2] = -near / (far - near);
  m[3][2] = near * far / (far - near);
  return m;
}

// Corners pass through a matrix inverse and a division, so they are compared with a tolerance. A
// failing axis does not stop the loop, and the message names both the corner and the axis.
void expect_near(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what) {
  for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(actual[axis], expected[axis], tolerance) << what << " axis " << axis;
}

TEST(DebugRendererToggles, TheWorldAxesToggleIsRegisteredOff) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {{"bfc693a54c22f3f5", "bool", "false"}};
  // Comparing with an empty text makes a failure print the mismatches.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

TEST(FrustumCorners, AFiniteFrustumHasBothPlanesInNdcOrder) {
  // A half-angle tangent of 1 makes x and y reach as far as z, so the corners lie at ±10 on the
  // far plane and ±1 on the near one.
  const FrustumCorners corners = frustum_corners(finite_projection(1.0F, 10.0F, 1.0F), glm::mat4(1.0F), true);
  EXPECT_EQ(corners.finite, 1u);
  // Reversed depth: the first plane (depth 0) is the far one.
  const std::array<Vec3, 8> expected{
      {{-10, 10, 10}, {10, 10, 10}, {-10, -10, 10}, {10, -10, 10}, {-1, 1, 1}, {1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}};
  for (std::size_t i = 0; i < 8; ++i)
    expect_near(corners.corners[i], expected[i], 1e-3F, "corner " + std::to_string(i));
  // Without reversed depth the planes swap.
  const FrustumCorners forward = frustum_corners(finite_projection(1.0F, 10.0F, 1.0F), glm::mat4(1.0F), false);
  expect_near(forward.corners[0], {-1, 1, 1}, 1e-3F, "forward corner 0");
  expect_near(forward.corners[4], {-10, 10, 10}, 1e-3F, "forward corner 4");
  // The transform places the frustum.
  const FrustumCorners moved =
      frustum_corners(finite_projection(1.0F, 10.0F, 1.0F), glm::translate(glm::mat4(1.0F), glm::vec3(5, 0, 0)), true);
  // Corner 5 is (1, 1, 1) on the near plane, and the translation by 5 along x acts after the
  // unprojection.
  expect_near(moved.corners[5], {6, 1, 1}, 1e-3F, "moved corner 5");
}

TEST(FrustumCorners, WithoutAFarPlaneTheFirstPlaneIsTheRawNdcPointsAndFourLinesRemain) {
  const FrustumCorners corners = frustum_corners(infinite_projection(0.1F, 1.0F), glm::mat4(1.0F), true);
  EXPECT_EQ(corners.finite, 0u);
  const std::array<Vec3, 4> ndc{{{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}}};
  // Exact equality holds because these four corners are copied from the NDC table without any
  // matrix arithmetic.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(corners.corners[i], ndc[i]) << i;
  // Depth 1 is at the near distance of 0.1, and with a tangent of 1 the plane reaches 0.1 to each
  // side. The second plane is thus still unprojected when the first cannot be.
  expect_near(corners.corners[4], {-0.1F, 0.1F, 0.1F}, 1e-5F, "near corner 4");

  // With `finite` 0 the first plane's outline and the side edges are left out, since their ends
  // would be NDC points rather than places in the world.
  const std::vector<DebugLine> lines = frustum_line_list(corners, {1, 0, 1});
  ASSERT_EQ(lines.size(), 4u);
  // The near plane's outline: 6→7, 7→5, 5→4, 4→6.
  const auto& c = corners.corners;
  // The order is checked as well: each edge starts where the one before it ended, and the last
  // closes the loop.
  EXPECT_EQ(lines[0], (DebugLine{c[6], c[7], {1, 0, 1}}));
  EXPECT_EQ(lines[1], (DebugLine{c[7], c[5], {1, 0, 1}}));
  EXPECT_EQ(lines[2], (DebugLine{c[5], c[4], {1, 0, 1}}));
  EXPECT_EQ(lines[3], (DebugLine{c[4], c[6], {1, 0, 1}}));
}

TEST(FrustumLineList, AFiniteFrustumHasTwelveEdgesEachCornerInThree) {
  const FrustumCorners corners = frustum_corners(finite_projection(1.0F, 10.0F, 1.0F), glm::mat4(1.0F), true);
  const std::vector<DebugLine> lines = frustum_line_list(corners, {0, 1, 0});
  ASSERT_EQ(lines.size(), 12u);
  std::array<int, 8> uses{};
  for (const DebugLine& line : lines) {
    for (std::size_t i = 0; i < 8; ++i) {
      // Line ends are copies of the corners, so exact comparison finds them, and the eight corners
      // are all different, so no end is counted twice.
      if (line.start == corners.corners[i]) ++uses[i];
      if (line.end == corners.corners[i]) ++uses[i];
    }
    EXPECT_EQ(line.color, (Vec3{0, 1, 0}));
  }
  // Twelve edges have 24 ends, three for each of the eight corners. A doubled edge in place of a
  // missing one would keep the line count at 12 but upset these counts.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(uses[i], 3) << "corner " << i;
}

TEST(DebugRendererLines, ACapturedFrustumWithoutFarPlaneHasTwelveEdgesWithItsFarPlaneAt500) {
  DebugRenderer renderer;
  // The matrix has no far plane, so `draw_frustum` has to add one before it computes the corners;
  // otherwise only the four near edges would arrive.
  renderer.draw_frustum(true, infinite_projection(0.1F, 1.0F), glm::mat4(1.0F), {0, 0, 1});
  const std::vector<DebugLine> lines = renderer.take_lines();
  ASSERT_EQ(lines.size(), 12u);
  float farthest = 0.0F;
  float widest = 0.0F;
  for (const DebugLine& line : lines) {
    EXPECT_EQ(line.color, (Vec3{0, 0, 1}));
    // Taking the maximum over all ends keeps the check independent of the order of edges and
    // corners.
    for (const Vec3& p : {line.start, line.end}) {
      farthest = std::max(farthest, p[2]);
      widest = std::max(widest, std::fabs(p[0]));
    }
  }
  // The tolerance of 0.5 is a thousandth of the distance and leaves room for float rounding when a
  // matrix with a depth scale of about -0.0002 is inverted.
  EXPECT_NEAR(farthest, kCapturedFarPlane, 0.5F);
  // A 90° field of view is as wide as it is far.
  EXPECT_NEAR(widest, kCapturedFarPlane, 0.5F);
}

TEST(DebugRendererLines, PersistentLinesStayAndOneFrameLinesAreTakenOnce) {
  DebugRenderer renderer;
  renderer.add_line(false, {0, 0, 0}, {1, 0, 0}, {1, 1, 1});
  // Sent second but expected first below, which shows that the result is grouped by lifetime
  // before arrival order counts.
  renderer.add_line(true, {0, 0, 0}, {0, 1, 0}, {1, 0, 0});
  // One batch with two lines: both share its lifetime and keep their order.
  renderer.send({{DebugLine{{2, 2, 2}, {3, 3, 3}, {0, 1, 0}}, DebugLine{{4, 4, 4}, {5, 5, 5}, {0, 1, 0}}}, false});

  const std::vector<DebugLine> first = renderer.take_lines();
  ASSERT_EQ(first.size(), 4u);
  // Persistent lines come first, then this frame's in arrival order.
  EXPECT_EQ(first[0].end, (Vec3{0, 1, 0}));
  EXPECT_EQ(first[1].end, (Vec3{1, 0, 0}));
  EXPECT_EQ(first[2].end, (Vec3{3, 3, 3}));
  EXPECT_EQ(first[3].end, (Vec3{5, 5, 5}));

  // Nothing was sent in between, so only the stored persistent line can come back.
  const std::vector<DebugLine> second = renderer.take_lines();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].end, (Vec3{0, 1, 0}));
}

TEST(DebugRendererLines, LinesFromManyThreadsAllArrive) {
  DebugRenderer renderer;
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&renderer, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        // The start point holds the thread and line numbers, so the queued lines all differ; the
        // order between threads is not fixed, and the test checks only the total of 400.
        renderer.add_line(false, {float(t), float(i), 0}, {0, 0, 0}, {1, 1, 1});
      }
    });
  }
  // `take_lines` does not wait for senders, so they must all have finished before the lines are
  // counted.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(renderer.take_lines().size(), std::size_t{kThreads * kLinesPerThread});
}

// Gives each test its own recording graph, whose passes and resources can be inspected after a
// `render` or `draw_line_buffer` call without any drawing taking place.
class DebugRendererRecordingTest : public ::testing::Test {
 protected:
  // The toggle is a global that outlives the test, so it is switched off again to keep the axes
  // out of later tests in the same process.
  void TearDown() override { kWorldAxes.set(false); }

  rg::RenderGraphTexture target(api::TextureFormat format) {
    return graph.create_texture(
        "colour", rg::TextureDesc::create(rg::TextureDimension::d2(64, 64), format, api::TextureUsage::RENDER_TARGET));
  }
  // Returns the lines that `render` uploaded, taken from the first buffer the pass reads.
  // `std::get` throws if that resource was not created from data, so this does not work for a
  // buffer that a GPU pass is to fill.
  std::vector<DebugLine> uploaded_lines(const rg::PassRecord& pass) const {
    const auto& entry = std::get<rg::BufferWithData>(*graph.resources()[pass.reads.at(0).index]);
    EXPECT_EQ(entry.name.view(), kLineBufferName);
    // The byte count divided by 36 gives the number of lines.
    std::vector<DebugLine> lines(entry.contents->size() / sizeof(DebugLine));
    std::memcpy(lines.data(), entry.contents->data(), lines.size() * sizeof(DebugLine));
    return lines;
  }

  // Declared before `graph`, whose store is built from it: members are constructed in this order
  // and destroyed in reverse, so the device outlives the graph.
  tavik_render_graph::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

TEST_F(DebugRendererRecordingTest, NoLinesAndNoAxesRecordNothing) {
  DebugRenderer renderer;
  const rg::RenderGraphTexture colour = target(api::TextureFormat::R8g8b8a8Unorm);
  // The target is itself a resource of the graph, so the count is compared with its value before
  // the call and not with zero.
  const std::size_t resources = graph.resources().size();
  renderer.render(graph, pipelines, colour, {});
  EXPECT_TRUE(graph.passes().empty());
  EXPECT_EQ(graph.resources().size(), resources);
}

TEST_F(DebugRendererRecordingTest, TheAxesAreTenThousandUnitsInRedGreenAndBlueDrawnOverTheTarget) {
  kWorldAxes.set(true);
  DebugRenderer renderer;
  // Grey, so it cannot be mistaken for one of the red, green and blue axes.
  renderer.add_line(false, {1, 2, 3}, {4, 5, 6}, {0.5F, 0.5F, 0.5F});
  const rg::RenderGraphTexture colour = target(api::TextureFormat::R16g16b16a16Sfloat);
  DebugLineConstants constants;
  // Both matrices start as the identity; a different change in each lets the byte comparison below
  // notice swapped blocks.
  constants.world_to_view[3][0] = 7.0F;
  constants.view_to_clip[2][2] = 3.0F;
  renderer.render(graph, pipelines, colour, constants);

  ASSERT_EQ(graph.passes().size(), 1u);
  const rg::PassRecord& pass = graph.passes()[0];
  EXPECT_EQ(pass.name.view(), kPassName);
  const auto& draw = std::get<rg::pass_kind::Draw>(pass.kind);
  // The number after the name is the permutation: the target's format is the fourth in the
  // renderer's list.
  EXPECT_EQ(draw.pipeline->name(), "debug-lines#3");
  // One queued line and three axes make four lines of two vertices each.
  EXPECT_EQ(draw.vertex_count, 8u);
  EXPECT_EQ(draw.instance_count, 1u);
  ASSERT_EQ(draw.raster.render_targets.size(), 1u);
  // Loading and storing keeps what was drawn in the target before the lines.
  EXPECT_EQ(draw.raster.render_targets[0].load_op, api::LoadOp::Load);
  EXPECT_EQ(draw.raster.render_targets[0].store_op, api::StoreOp::Store);
  EXPECT_FALSE(draw.raster.depth_stencil.has_value());

  // The line buffer, then the two matrices as two 64-byte blocks.
  ASSERT_EQ(pass.bindings.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(pass.bindings[0]));
  const auto& first = std::get<rg::binding::Constants>(pass.bindings[1]).bytes;
  const auto& second = std::get<rg::binding::Constants>(pass.bindings[2]).bytes;
  ASSERT_EQ(first.size(), 64u);
  ASSERT_EQ(second.size(), 64u);
  EXPECT_EQ(std::memcmp(first.data(), &constants.world_to_view, 64), 0);
  EXPECT_EQ(std::memcmp(second.data(), &constants.view_to_clip, 64), 0);

  // The queued line was sent before the axes of this frame.
  const std::vector<DebugLine> lines = uploaded_lines(pass);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].end, (Vec3{4, 5, 6}));
  EXPECT_EQ(lines[1], (DebugLine{{0, 0, 0}, {10000, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(lines[2], (DebugLine{{0, 0, 0}, {0, 10000, 0}, {0, 1, 0}}));
  EXPECT_EQ(lines[3], (DebugLine{{0, 0, 0}, {0, 0, 10000}, {0, 0, 1}}));

  // The axes are one-frame lines: the next frame has only its own three.
  rg::RenderGraph next{rg::RenderGraphPersistentStore(device)};
  const rg::RenderGraphTexture next_colour = next.create_texture(
      "colour", rg::TextureDesc::create(rg::TextureDimension::d2(64, 64), api::TextureFormat::R8g8b8a8Unorm,
                                        api::TextureUsage::RENDER_TARGET));
  // The same renderer draws into a fresh graph while the toggle is still on, so any line left over
  // from the first frame would raise the vertex count above 6.
  renderer.render(next, pipelines, next_colour, constants);
  ASSERT_EQ(next.passes().size(), 1u);
  EXPECT_EQ(std::get<rg::pass_kind::Draw>(next.passes()[0].kind).vertex_count, 6u);
  // The permutation follows the target of each call: this format is the first in the list,
  // although the same renderer used the fourth just before.
  EXPECT_EQ(std::get<rg::pass_kind::Draw>(next.passes()[0].kind).pipeline->name(), "debug-lines#0");
}

TEST_F(DebugRendererRecordingTest, ALineBufferIsDrawnWithTwoVerticesPerLine) {
  const rg::RenderGraphTexture colour = target(api::TextureFormat::B8g8r8a8Unorm);
  // Room for 12 lines of 36 bytes.
  rg::RenderGraphBuffer lines = graph.create_buffer(
      "GPU lines debug buffer", 432, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  const DebugLineConstants constants;
  DebugRenderer::draw_line_buffer(graph, pipelines, colour, {&constants, lines, 12});
  ASSERT_EQ(graph.passes().size(), 1u);
  const rg::PassRecord& pass = graph.passes()[0];
  EXPECT_EQ(pass.name.view(), kPassName);
  const auto& draw = std::get<rg::pass_kind::Draw>(pass.kind);
  EXPECT_EQ(draw.vertex_count, 24u);
  EXPECT_EQ(draw.pipeline->name(), "debug-lines#1");
  // The pass reads the very buffer it was given; nothing is uploaded on this path.
  EXPECT_EQ(pass.reads.at(0).index, rg::handle_cell(lines).current().index);
}

TEST_F(DebugRendererRecordingTest, ANodeBoxIsOneComputeGroupWritingTwelveLinesAndNothingForASlotPastTheBuffers) {
  const auto buffer = [&](const char* name, std::uint64_t size) {
    return graph.create_buffer(name, size,
                               {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  };
  // Room for two transforms but only one box, so the two size checks can disagree.
  const rg::RenderGraphBuffer world = buffer("World transforms", 2 * 64);
  const rg::RenderGraphBuffer boxes = buffer("Node AABB Buffer", 1 * 24);
  // Slot 1 fits the transforms exactly (128 of 128 bytes) but would need 48 bytes of boxes where
  // 24 exist. One buffer being too short is enough to refuse it.
  EXPECT_FALSE(DebugRenderer::record_node_box_lines(graph, pipelines, {world, boxes, 1, {}}).has_value());
  // Slot 2 lies past both buffers, needing 192 bytes of transforms and 72 of boxes.
  EXPECT_FALSE(DebugRenderer::record_node_box_lines(graph, pipelines, {world, boxes, 2, {}}).has_value());
  // The refusals come before any recording, so the graph still has no pass.
  EXPECT_TRUE(graph.passes().empty());

  const std::optional<rg::RenderGraphBuffer> lines =
      DebugRenderer::record_node_box_lines(graph, pipelines, {world, boxes, 0, {1, 0, 0}});
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->name(), kBoxLineBufferName);
  EXPECT_EQ(lines->size_in_bytes(), 432u);
  ASSERT_EQ(graph.passes().size(), 1u);
  const rg::PassRecord& pass = graph.passes()[0];
  EXPECT_EQ(pass.name.view(), kBoxPassName);
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
  EXPECT_EQ(dispatch.pipeline->name(), "draw_selection_bounding_box#0");
  EXPECT_EQ((std::array<std::uint32_t, 3>{dispatch.x, dispatch.y, dispatch.z}),
            (std::array<std::uint32_t, 3>{1, 1, 1}));
  // Two buffers read, one written, then the constants, in the order in which they were added.
  ASSERT_EQ(pass.bindings.size(), 4u);
  // The node slot takes 4 bytes and the colour 12.
  EXPECT_EQ(std::get<rg::binding::Constants>(pass.bindings[3]).bytes.size(), 16u);
}

TEST_F(DebugRendererRecordingTest, ATargetFormatWithoutADescriptionStops) {
  DebugRenderer renderer;
  // A line is needed to reach the format lookup, because `render` returns early when there is
  // nothing to draw.
  renderer.add_line(false, {0, 0, 0}, {1, 0, 0}, {1, 1, 1});
  const rg::RenderGraphTexture colour = target(api::TextureFormat::R32Uint);
  // The death test runs the call in a child process and matches the text against its error output,
  // so the test program itself goes on.
  EXPECT_DEATH(renderer.render(graph, pipelines, colour, {}), "\"debug-lines\" has no description");
}

}  // namespace
}  // namespace tavik_debug_renderer
