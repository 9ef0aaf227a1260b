// The renderer's CPU-side rules: scissors from clip rectangles, sampler
// choice, font texels, texture-id tagging and the frame output of ImGui's
// draw data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "headless_imgui.hpp"
#include "tavik_interface/callback_impls.hpp"
#include "tavik_interface/renderer.hpp"

namespace tavik_interface {
namespace {

TEST(ScissorForClip, FloorsMinCeilsMaxAndClampsToTheTarget) {
  const struct {
    Rect clip;
    float pixels_per_point;
    std::optional<Scissor> expected;
  } cases[] = {
      {{10, 20, 110, 70}, 1, Scissor{10, 20, 100, 50}},
      {{10.5F, 20.25F, 30.1F, 40.9F}, 1, Scissor{10, 20, 21, 21}},  // touches every pixel it covers
      {{-5, -7, 50, 60}, 1, Scissor{0, 0, 50, 60}},                 // min corner clamped to 0
      {{300, 150, 400, 260}, 1, Scissor{300, 150, 20, 50}},         // max corner clamped to 320x200
      {{-50, 10, -1, 40}, 1, std::nullopt},                         // entirely left
      {{10, -50, 40, -1}, 1, std::nullopt},                         // entirely above
      {{330, 10, 400, 40}, 1, std::nullopt},                        // entirely right
      {{10, 210, 40, 260}, 1, std::nullopt},                        // entirely below
      {{10, 10, 10, 40}, 1, std::nullopt},                          // empty
      {{10, 20, 110, 70}, 1.5F, Scissor{15, 30, 150, 75}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scissor_for_clip(c.clip, c.pixels_per_point, 320, 200), c.expected)
        << c.clip.min_x << "," << c.clip.min_y << "," << c.clip.max_x << "," << c.clip.max_y;
  }
}

TEST(FilterMode, MinificationWhenTheTextureCoversTheScissorElseMagnification) {
  api::TextureCreateDesc texture;
  texture.width = 64;
  texture.height = 64;
  // The first filter applies to magnification and the second to minification. Each options value
  // uses two different filters, so mixing up the two cases changes the result.
  const TextureOptions nearest_min{TextureFilter::Linear, TextureFilter::Nearest, TextureWrap::ClampToEdge,
                                   SpaceMode::Apply};
  const TextureOptions repeat{TextureFilter::Nearest, TextureFilter::Linear, TextureWrap::Repeat, SpaceMode::Apply};
  // The width and height are those of the scissor. The texture must be at least as large in both
  // directions to count as minified: 32x128 against 64x64 is magnified because of its height
  // alone.
  const struct {
    TextureOptions options;
    std::uint32_t width, height;
    std::uint32_t expected;
  } cases[] = {
      {nearest_min, 32, 32, 1},                             // minified: nearest-clamp
      {nearest_min, 128, 32, 3},                            // magnified: linear-clamp
      {nearest_min, 32, 128, 3}, {nearest_min, 64, 64, 1},  // equal size counts as minification
      {repeat, 32, 32, 2},                                  // linear-wrap
      {repeat, 128, 32, 0},                                 // nearest-wrap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_mode(texture, c.options, c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
  const TextureOptions mirrored{TextureFilter::Linear, TextureFilter::Linear, TextureWrap::MirroredRepeat,
                                SpaceMode::Apply};
  EXPECT_DEATH(filter_mode(texture, mirrored, 32, 32), "mirrored-repeat wrap mode has no tavik sampler equivalent");
}

TEST(FontCoverage, RaisesCoverageToThePower047AndRounds) {
  const struct {
    float coverage;
    std::uint8_t expected;
  } cases[] = {{0.0F, 0},
               {1.0F, 255},
               {0.5F, 184},
               {0.01F, 29},
               {2.0F, 255},
               {-1.0F, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(font_coverage_to_alpha(c.coverage), c.expected) << c.coverage;
  }
}

// In C++, converting a float that does not fit the integer type is undefined, so these inputs need
// explicit handling. Values in range are truncated, not rounded: 319.9 gives 319.
TEST(SaturatingU32, ClampsNegativesNanAndLargeValues) {
  EXPECT_EQ(saturating_u32(-3.0F), 0u);
  EXPECT_EQ(saturating_u32(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_u32(1e12F), 4294967295u);
  EXPECT_EQ(saturating_u32(319.9F), 319u);
}

TEST(TextureIds, SurviveTheTripThroughImTextureId) {
  // The ids cover both kinds, zero, and user numbers with the reserved bit set, so neither the
  // kind nor a high bit may be lost on the way.
  for (const TextureId id : {TextureId::managed(0), TextureId::managed(77), TextureId::user(5),
                             TextureId::user(kReservedBit), TextureId::user(kReservedBit + 9)}) {
    EXPECT_EQ(from_imgui(to_imgui(id)), id);
  }
  EXPECT_TRUE(is_reserved(TextureId::user(kReservedBit + 1)));
  // All 32 low bits are set here and the id is still not reserved, so the reserved bit must lie
  // above them.
  EXPECT_FALSE(is_reserved(TextureId::user(0xFFFFFFFFu)));
  EXPECT_EQ(user_id_number(TextureId::user(42)), 42u);
  // A managed id has no user number to return, so asking for one ends the program.
  EXPECT_DEATH(user_id_number(TextureId::managed(3)), "Cannot unwrap Managed TextureId");
  EXPECT_DEATH(is_reserved(TextureId::managed(3)), "Cannot unwrap Managed TextureId");
}

// Each test gets a new context, so the fonts have not been sent when it starts.
class FrameOutputTest : public testing::HeadlessImGui {};

TEST_F(FrameOutputTest, KeepsPaintOrderPremultipliesColoursAndSendsTheFontsOnce) {
  new_frame();
  ImDrawList& list = *ImGui::GetBackgroundDrawList();
  // Three different kinds of item go into one draw list, and their order here must be the order of
  // the primitives below.
  list.AddRectFilled(ImVec2(10, 20), ImVec2(30, 40), IM_COL32(255, 255, 255, 128));
  add_paint_callback(list, hue_ring_shape(Rect{50, 50, 90, 90}));
  list.AddImage(to_imgui(TextureId::user(kReservedBit)), ImVec2(100, 100), ImVec2(140, 120));
  ImGui::Render();
  InterfaceFrameOutput output = frame_output_from_draw_data(*context_, *ImGui::GetDrawData());

  ASSERT_EQ(output.textures_delta.set.size(), 1u);
  EXPECT_EQ(output.textures_delta.set[0].first, kFontTextureId);
  const ImageDelta& font = output.textures_delta.set[0].second;
  // A texel is held either as one coverage value or as four RGBA bytes, so the two counts together
  // must cover the whole image.
  EXPECT_EQ(font.coverage.size() + font.rgba.size() / 4, std::size_t{font.width} * font.height);

  ASSERT_EQ(output.primitives.size(), 3u);
  const auto& rect = std::get<Mesh>(output.primitives[0].primitive);
  EXPECT_EQ(rect.texture, kFontTextureId);
  // A plain filled rectangle is two triangles sharing four corners.
  ASSERT_EQ(rect.vertices.size(), 4u);
  EXPECT_EQ(rect.indices.size(), 6u);
  EXPECT_EQ(rect.vertices[0].color, 0x80808080u);  // 255 * 128 / 255 in every channel
  EXPECT_FLOAT_EQ(rect.vertices[0].x, 10.0F);
  const auto& shape = std::get<PaintCallbackShape>(output.primitives[1].primitive);
  EXPECT_EQ(shape.rect, (Rect{50, 50, 90, 90}));
  EXPECT_EQ(shape.callback.use_count(), 1);  // the frame output is the last owner
  EXPECT_EQ(std::get<Mesh>(output.primitives[2].primitive).texture, TextureId::user(kReservedBit));

  // An empty frame in the same context: with the fonts already handed over, there is nothing left
  // to send.
  new_frame();
  ImGui::Render();
  EXPECT_TRUE(frame_output_from_draw_data(*context_, *ImGui::GetDrawData()).textures_delta.set.empty());
}

TEST_F(FrameOutputTest, CallbacksOfAFrameNeverRenderedAreReleasedWhenTheNextBegins) {
  new_frame();
  auto shape = hue_ring_shape(Rect{0, 0, 10, 10});
  // A weak pointer watches the callback without owning it. The shape is then moved into the draw
  // list, so the test itself keeps no owner alive.
  const std::weak_ptr<CallbackBox> handle = shape.callback;
  add_paint_callback(*ImGui::GetBackgroundDrawList(), std::move(shape));
  ImGui::Render();
  // Rendering must not release the callback, since the draw data that refers to it can still be
  // read until the next frame begins.
  EXPECT_FALSE(handle.expired());
  new_frame();
  EXPECT_TRUE(handle.expired());
  ImGui::Render();
}

}  // namespace
}  // namespace tavik_interface
