/*
 * Checks how a keyed picture reaches the renderer, by drawing whole headless frames and reading
 * the output each one returns. The second frame runs in the same context as the first, so it shows
 * what is remembered between frames: the picture is neither made nor sent again, yet its texture
 * can still be drawn. A death test covers bytes that do not match the stated size.
 */
#include "tavik_interface/picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "headless.hpp"

namespace tavik_interface {
namespace {

using testing::Headless;

// Two texels: half-transparent orange and opaque blue.
Picture two_texels() { return Picture{2, 1, {255, 128, 0, 128, 0, 0, 255, 255}}; }

// Returns the first mesh painted with `texture`, or null if there is none. The pointer refers into
// `output`, which must outlive it.
const Mesh* mesh_with(const InterfaceFrameOutput& output, TextureId texture) {
  for (const ClippedPrimitive& primitive : output.primitives) {
    const Mesh* mesh = std::get_if<Mesh>(&primitive.primitive);
    if (mesh != nullptr && mesh->texture == texture) return mesh;
  }
  return nullptr;
}

// A picture is made once per key, goes to the renderer once, premultiplied, in
// the frame that first asks for it, and what is drawn with it names its texture.
TEST(Picture, IsSentOnceInTheNextFrameOutputAndDrawnUnderItsOwnTexture) {
  Headless headless;
  int made = 0;
  const auto make = [&] {
    ++made;
    return two_texels();
  };
  std::optional<TextureId> id;
  const InterfaceFrameOutput first = headless.frame([&] {
    id = picture_texture("tests://two-texels", make);
    ImGui::GetForegroundDrawList()->AddImage(to_imgui(*id), ImVec2(10, 10), ImVec2(50, 30));
  });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->kind, TextureId::Kind::Managed);
  EXPECT_NE(*id, kFontTextureId);
  const auto sent = std::find_if(first.textures_delta.set.begin(), first.textures_delta.set.end(),
                                 [&](const auto& entry) { return entry.first == *id; });
  ASSERT_NE(sent, first.textures_delta.set.end());
  EXPECT_EQ(sent->second.width, 2u);
  EXPECT_EQ(sent->second.height, 1u);
  // The first texel's colour is scaled by its alpha: 255 * 128 / 255 = 128, and 128 * 128 / 255 =
  // 64.25, kept as 64. The opaque texel is unchanged.
  EXPECT_EQ(sent->second.rgba, (std::vector<std::uint8_t>{128, 64, 0, 128, 0, 0, 255, 255}));
  EXPECT_NE(mesh_with(first, *id), nullptr);

  std::optional<TextureId> again;
  std::optional<TextureId> other;
  const InterfaceFrameOutput second = headless.frame([&] {
    again = picture_texture("tests://two-texels", make);
    // Asked for but not drawn: the request alone must put the picture in this frame's output.
    other = picture_texture("tests://another", two_texels);
    ImGui::GetForegroundDrawList()->AddImage(to_imgui(*again), ImVec2(10, 10), ImVec2(50, 30));
  });
  EXPECT_EQ(made, 1);
  EXPECT_EQ(again, id);
  EXPECT_NE(other, id);
  ASSERT_EQ(second.textures_delta.set.size(), 1u) << "only the new picture is sent";
  EXPECT_EQ(second.textures_delta.set.front().first, *other);
  EXPECT_NE(mesh_with(second, *id), nullptr);
}

TEST(PictureDeathTest, APictureWhoseBytesMissTheirSizeEndsTheProgram) {
  Headless headless;
  // 2x2 texels at four bytes each need 16 bytes.
  EXPECT_DEATH(
      headless.frame([] { (void)picture_texture("tests://short", [] { return Picture{2, 2, {1, 2, 3, 4}}; }); }),
      "picture \"tests://short\" holds 4 bytes for 2x2 texels");
}

}  // namespace
}  // namespace tavik_interface
