// The manipulator drawn and picked on lavapipe with the validation layer and
// its synchronization checks: the handle under the cursor comes back a frame
// later through the read-back, 0 where no handle is, and the visible handles
// land on the colour target.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>

#include "tavik_manipulators/manipulator.hpp"
#include "tavik_manipulators/renderer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_manipulators {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

// The gizmo at the origin seen along -Z from 20 units; with size 0.5 on a
// 512-pixel target one gizmo unit is 0.09766 in clip space (25 pixels), so the
// X axis runs along row 256 to column 506 and the XY plane handle sits
// around (331, 181).
constexpr std::uint32_t kSize = 512;

struct Pixel {
  std::uint32_t x, y;
};

class ManipulatorGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    manipulator.size = 0.5f;
    manipulator.center_on_bounding_box = false;
    node = hierarchy.add_node({.parent = hierarchy.root()});
  }

  struct Frame {
    std::optional<ManipulatorHandle> picked;
    std::vector<std::byte> colour;
    std::size_t passes = 0;
  };

  // One application frame: update with the cursor on `pixel`, render over a cleared target, run the graph.
  Frame frame(Pixel pixel, bool pressed = false, bool continuing = false) {
    const glm::vec2 cursor((static_cast<float>(pixel.x) + 0.5f) / kSize, (static_cast<float>(pixel.y) + 0.5f) / kSize);
    const auto updated = update(manipulator, hierarchy, camera(), node,
                                {.cursor = cursor, .pressed = pressed, .drag_continuing = continuing}, std::nullopt);
    EXPECT_TRUE(updated.has_value());
    return render_frame();
  }

  Frame render_frame(api::TextureFormat format = api::TextureFormat::R8g8b8a8Unorm) {
    Frame out;
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture colour =
        graph.create_render_target("colour", kSize, kSize, format, api::Msaa::None, api::ColorClearValue{});
    rg::PassBuilder(graph, "clear colour").clear_texture(colour);
    const std::size_t before = graph.passes().size();
    out.picked = render(manipulator, graph, shaders(), colour);
    out.passes = graph.passes().size() - before;
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&colour, 1));
    const std::optional<rg::ReadbackContents> contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (contents) {
      const auto bytes = contents->textures.at(0)->mapped_contents();
      out.colour.assign(bytes.begin(), bytes.end());
    }
    return out;
  }

  // The pick of a frame completes by the next one: two frames on the same pixel.
  std::optional<ManipulatorHandle> pick(Pixel pixel) {
    frame(pixel);
    return frame(pixel).picked;
  }

  static std::array<std::uint8_t, 4> texel(const Frame& f, Pixel p) {
    std::array<std::uint8_t, 4> out{};
    std::memcpy(out.data(), f.colour.data() + (std::size_t{p.y} * kSize + p.x) * 4, 4);
    return out;
  }

  static ManipulatorCamera camera() {
    const glm::vec3 eye(0, 0, 20);
    return {glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 1000.0f) *
                glm::lookAtRH(eye, glm::vec3(0), glm::vec3(0, 1, 0)),
            eye, 60.0f};
  }

  Manipulator manipulator;
  Hierarchy hierarchy;
  NodeHandle node;
};

TEST_F(ManipulatorGpuTest, PickReturnsTheHandleUnderTheCursor) {
  struct Case {
    ManipulatorMode mode;
    Pixel pixel;
    ManipulatorHandle expected;
  };
  const Case cases[] = {
      {ManipulatorMode::Translate, {384, 256}, handle::kAxisX},
      {ManipulatorMode::Translate, {256, 130}, handle::kAxisY},
      {ManipulatorMode::Translate, {331, 181}, handle::kPlaneXY},
      {ManipulatorMode::Translate, {40, 470}, handle::kNone},
      // Right of the target, level with the X arrow whose cone reaches its last column: a miss, not the edge.
      {ManipulatorMode::Translate, {600, 256}, handle::kNone},
      {ManipulatorMode::Scale, {331, 181}, handle::kPlaneXY},
      // The Z ring, 60 degrees from +Y at radius 6; rotate mode has action lines only.
      {ManipulatorMode::Rotate, {386, 181}, handle::kAxisZ},
      {ManipulatorMode::Rotate, {40, 470}, handle::kNone},
  };
  for (const Case& c : cases) {
    manipulator.mode = c.mode;
    manipulator.hovered_handle = handle::kNone;
    const auto picked = pick(c.pixel);
    ASSERT_TRUE(picked.has_value()) << "pixel " << c.pixel.x << ", " << c.pixel.y;
    EXPECT_EQ(*picked, c.expected) << "pixel " << c.pixel.x << ", " << c.pixel.y;
    EXPECT_EQ(manipulator.hovered_handle, c.expected);
  }
}

TEST_F(ManipulatorGpuTest, PickLagsByAFrameAndFreezesDuringADrag) {
  const Frame first = frame({384, 256});
  EXPECT_FALSE(first.picked.has_value());
  EXPECT_EQ(manipulator.hovered_handle, handle::kNone);
  EXPECT_EQ(manipulator.pending_pick_readbacks.size(), 1u);
  EXPECT_EQ(frame({384, 256}).picked, handle::kAxisX);
  EXPECT_EQ(manipulator.hovered_handle, handle::kAxisX);
  // Pressed on X and dragged away: the picks go on, the hovered handle stays.
  frame({384, 256}, true, false);
  frame({40, 470}, true, true);
  const Frame dragged = frame({40, 470}, true, true);
  EXPECT_TRUE(dragged.picked.has_value());
  EXPECT_EQ(manipulator.hovered_handle, handle::kAxisX);
}

TEST_F(ManipulatorGpuTest, NewestOfABurstOfPicksWins) {
  // Two frames whose picks are kept aside, as when the GPU finishes both before the next poll.
  std::deque<PickReadback> burst;
  for (const Pixel pixel : {Pixel{384, 256}, Pixel{40, 470}}) {
    std::deque<PickReadback> own;
    manipulator.pending_pick_readbacks.swap(own);
    frame(pixel);
    manipulator.pending_pick_readbacks.swap(own);
    burst.insert(burst.end(), own.begin(), own.end());
  }
  ASSERT_EQ(burst.size(), 2u);
  manipulator.pending_pick_readbacks = burst;
  manipulator.hovered_handle = handle::kPlaneXY;
  // X axis first, then empty space: the empty space is the newer answer.
  EXPECT_EQ(frame({331, 181}).picked, handle::kNone);
  EXPECT_EQ(manipulator.hovered_handle, handle::kNone);
  EXPECT_EQ(manipulator.pending_pick_readbacks.size(), 1u);
}

TEST_F(ManipulatorGpuTest, HandlesAreDrawnOverTheTarget) {
  const Frame f = frame({40, 470});
  // Draw triangles, draw lines, both action passes and the pick.
  EXPECT_EQ(f.passes, 5u);
  ASSERT_EQ(f.colour.size(), std::size_t{kSize} * kSize * 4);
  // The red X shaft, opaque.
  const auto shaft = texel(f, {384, 256});
  EXPECT_GT(shaft[0], 230);
  EXPECT_LT(shaft[1], 20);
  EXPECT_LT(shaft[2], 20);
  // The Z arrow's translucent disc and cone, one over the other: 0.3 + 0.7 · 0.3 blue.
  const auto tip = texel(f, {256, 256});
  EXPECT_LT(tip[0], 10);
  EXPECT_LT(tip[1], 10);
  EXPECT_NEAR(tip[2], 130, 8);
  // Nothing where no handle is.
  EXPECT_EQ(texel(f, {40, 470}), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

float half_to_float(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const float mantissa = static_cast<float>(half & 0x3FF);
  const float magnitude =
      exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
  return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// Red, green and blue of texel (x, y) of a read-back target of `format`.
std::array<float, 3> rgb(api::TextureFormat format, const std::vector<std::byte>& bytes, Pixel p) {
  const std::size_t texel = std::size_t{p.y} * kSize + p.x;
  const auto byte = [&](std::size_t i) { return static_cast<float>(std::to_integer<std::uint8_t>(bytes.at(i))); };
  if (format == api::TextureFormat::R8g8b8a8Unorm) {
    return {byte(texel * 4) / 255, byte(texel * 4 + 1) / 255, byte(texel * 4 + 2) / 255};
  }
  if (format == api::TextureFormat::B8g8r8a8Unorm) {
    return {byte(texel * 4 + 2) / 255, byte(texel * 4 + 1) / 255, byte(texel * 4) / 255};
  }
  if (format == api::TextureFormat::R10g10b10a2Unorm) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + texel * 4, 4);
    return {static_cast<float>(word & 0x3FF) / 1023, static_cast<float>((word >> 10) & 0x3FF) / 1023,
            static_cast<float>((word >> 20) & 0x3FF) / 1023};
  }
  std::array<std::uint16_t, 3> halves{};
  std::memcpy(halves.data(), bytes.data() + texel * 8, 6);
  return {half_to_float(halves[0]), half_to_float(halves[1]), half_to_float(halves[2])};
}

TEST_F(ManipulatorGpuTest, EveryAcceptedFormatHasItsPipeline) {
  for (const api::TextureFormat format :
       {api::TextureFormat::R8g8b8a8Unorm, api::TextureFormat::B8g8r8a8Unorm, api::TextureFormat::R10g10b10a2Unorm,
        api::TextureFormat::R16g16b16a16Sfloat}) {
    ASSERT_TRUE(update(manipulator, hierarchy, camera(), node, {.cursor = {0.1f, 0.9f}}, std::nullopt));
    const Frame f = render_frame(format);
    const auto shaft = rgb(format, f.colour, {384, 256});
    EXPECT_GT(shaft[0], 0.9f) << format.name();
    EXPECT_LT(shaft[1], 0.1f) << format.name();
    const auto tip = rgb(format, f.colour, {256, 256});
    EXPECT_NEAR(tip[2], 0.51f, 0.03f) << format.name();
    EXPECT_LT(tip[0], 0.05f) << format.name();
  }
}

TEST_F(ManipulatorGpuTest, EmptyGeometryAddsNoPass) {
  const Frame f = render_frame();
  EXPECT_EQ(f.passes, 0u);
  EXPECT_FALSE(f.picked.has_value());
  EXPECT_TRUE(manipulator.pending_pick_readbacks.empty());
}

}  // namespace
}  // namespace tavik_manipulators
