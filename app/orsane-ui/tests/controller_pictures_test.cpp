// The controller pictures: each is found by the image name the screens use,
// drawn inside its box at its own aspect, and unlike every other picture.
#include "orsane_ui/controller_pictures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "screen_input.hpp"

namespace orsane_ui::controller_pictures {
namespace {

// A window over the whole area that runs `draw` with its draw list.
class PictureGroup final : public UiGroup {
 public:
  // The callable is stored for the group's lifetime, and the tests pass lambdas that capture
  // locals by reference, so those locals must outlive each frame run on the group.
  explicit PictureGroup(std::function<void(ImDrawList&)> draw) : draw_(std::move(draw)) {}
  bool is_visible(const ScreenFrame&) const override { return true; }
  void ui(tavik_interface::ExtendedContext&, ScreenFrame&) override {
    // Position and size apply to the next Begin, so both calls must come before it. The window
    // covers the boxes used below, which are in screen coordinates like the draw list itself.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin("pictures", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_(*ImGui::GetWindowDrawList());
    ImGui::End();
  }

 private:
  std::function<void(ImDrawList&)> draw_;
};

// What one picture put into the draw list.
struct Drawn {
  Rect placed;
  std::vector<ImDrawVert> vertices;
};

TEST(ControllerPictures, EachIsFoundByItsImageNameAndUnknownNamesFindNone) {
  for (int i = 0; i < kControllerPictureCount; ++i) {
    const auto picture = static_cast<ControllerPicture>(i);
    const std::string name(picture_name(picture));
    EXPECT_EQ(controller_picture(name), picture) << name;
    // The full resource path must lead to the same picture as the bare name, so the lookup has to
    // see past the directories and the .png ending.
    EXPECT_EQ(controller_picture("bytes://../../assets/resources/controller_icons/xbox/" + name + ".png"), picture)
        << name;
  }
  // Near misses must give no picture rather than the closest one: an empty name, a known name with
  // another extension, a path with only part of a name.
  for (const char* unknown : {"", "button_z", "button_a.jpg", "bytes://button", "thumbstick"}) {
    EXPECT_FALSE(controller_picture(unknown).has_value()) << unknown;
  }
  // The number passed in is a width. A result of 22.564102 for 40 is 40 * 22 / 39, a picture wider
  // than tall, while the square button gives its width back unchanged.
  EXPECT_FLOAT_EQ(picture_height(ControllerPicture::BumperLeftGreen, 40.0F), 22.564102F);
  EXPECT_FLOAT_EQ(picture_height(ControllerPicture::ButtonA, 25.0F), 25.0F);
}

// Into a wide and a tall box: centred at the picture's aspect, every vertex
// within the placed rectangle (the anti-aliased fringe aside), and no two
// pictures alike.
TEST(ControllerPictures, EachDrawsInsideItsBoxAtItsAspectAndDiffersFromTheOthers) {
  testing::ScreenHarness harness;
  // The first box is 200 by 60 and the second 40 by 120, so height limits a square picture in one
  // and width in the other: it becomes 60 by 60 with 70 free on each side, then 40 by 40 with 40
  // free above and below.
  const std::vector<Rect> boxes{Rect{ImVec2(100, 100), ImVec2(300, 160)}, Rect{ImVec2(400, 100), ImVec2(440, 220)}};
  std::map<std::pair<int, std::size_t>, Drawn> drawn;
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<PictureGroup>([&](ImDrawList& draw) {
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      for (int i = 0; i < kControllerPictureCount; ++i) {
        // Every picture goes into one shared vertex buffer, so the size beforehand marks where
        // this picture starts. An index stays valid when the buffer grows and moves; a pointer
        // taken here might not.
        const int first = draw.VtxBuffer.Size;
        Drawn d;
        d.placed = draw_controller_picture(draw, static_cast<ControllerPicture>(i), boxes[b]);
        // Copied out because the checks run after the frame, when the draw list is no longer this
        // test's to read.
        d.vertices.assign(draw.VtxBuffer.Data + first, draw.VtxBuffer.Data + draw.VtxBuffer.Size);
        drawn[{i, b}] = std::move(d);
      }
    }
  }));
  UiGroups groups(std::move(list));
  (void)harness.frame(groups);
  for (const auto& [key, d] : drawn) {
    const auto picture = static_cast<ControllerPicture>(key.first);
    const Rect& box = boxes[key.second];
    SCOPED_TRACE(std::string(picture_name(picture)) + " in box " + std::to_string(key.second));
    const float aspect = picture_aspect(picture);
    EXPECT_NEAR(d.placed.width() / d.placed.height(), aspect, 0.001F);
    // One side has to match the box, and which one depends on the aspect, hence the either-or. The
    // aspect check alone would accept a picture drawn far too small.
    EXPECT_TRUE(std::abs(d.placed.width() - box.width()) < 0.01F || std::abs(d.placed.height() - box.height()) < 0.01F)
        << "as large as the box lets it";
    // Equal gaps on opposite sides mean the picture is centred.
    EXPECT_NEAR(d.placed.min.x - box.min.x, box.max.x - d.placed.max.x, 0.01F);
    EXPECT_NEAR(d.placed.min.y - box.min.y, box.max.y - d.placed.max.y, 0.01F);
    ASSERT_GE(d.vertices.size(), 12U) << "drew next to nothing";
    for (const ImDrawVert& v : d.vertices) {
      // ASSERT rather than EXPECT, so the first stray vertex ends the test instead of reporting
      // every one after it.
      ASSERT_GE(v.pos.x, d.placed.min.x - 1.5F);
      ASSERT_LE(v.pos.x, d.placed.max.x + 1.5F);
      ASSERT_GE(v.pos.y, d.placed.min.y - 1.5F);
      ASSERT_LE(v.pos.y, d.placed.max.y + 1.5F);
    }
  }
  // Told apart by their shapes and colours, relative to where they were placed.
  const auto signature = [&](int i) {
    // The first box is enough for comparing pictures; at() throws if a picture was never recorded.
    const Drawn& d = drawn.at({i, 0});
    std::vector<std::tuple<int, int, ImU32>> points;
    for (const ImDrawVert& v : d.vertices) {
      // Positions are cut to quarter pixels, so an offset of 10.3 becomes 41. Taking them from the
      // placed corner keeps mere placement from making two pictures differ.
      points.emplace_back(static_cast<int>((v.pos.x - d.placed.min.x) * 4),
                          static_cast<int>((v.pos.y - d.placed.min.y) * 4), v.col);
    }
    return points;
  };
  for (int a = 0; a < kControllerPictureCount; ++a) {
    for (int b = a + 1; b < kControllerPictureCount; ++b) {
      EXPECT_NE(signature(a), signature(b)) << picture_name(static_cast<ControllerPicture>(a)) << " looks like "
                                            << picture_name(static_cast<ControllerPicture>(b));
    }
  }
}

TEST(ControllerPictures, FadingScalesEveryVertexsAlpha) {
  testing::ScreenHarness harness;
  std::vector<ImDrawVert> full, half;
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<PictureGroup>([&](ImDrawList& draw) {
    const Rect box{ImVec2(10, 10), ImVec2(60, 60)};
    // The same picture in the same box twice, so that alpha is the only difference between the two
    // vertex runs.
    for (const auto& [out, alpha] : {std::pair{&full, 1.0F}, std::pair{&half, 0.5F}}) {
      const int first = draw.VtxBuffer.Size;
      (void)draw_controller_picture(draw, ControllerPicture::ButtonY, box, alpha);
      out->assign(draw.VtxBuffer.Data + first, draw.VtxBuffer.Data + draw.VtxBuffer.Size);
    }
  }));
  UiGroups groups(std::move(list));
  (void)harness.frame(groups);
  // Vertices are compared by index below, which needs equal counts, and an empty run would let
  // that loop pass without checking anything.
  ASSERT_EQ(full.size(), half.size());
  ASSERT_FALSE(full.empty());
  for (std::size_t i = 0; i < full.size(); ++i) {
    const int a = static_cast<int>((full[i].col >> IM_COL32_A_SHIFT) & 0xFF);
    const int b = static_cast<int>((half[i].col >> IM_COL32_A_SHIFT) & 0xFF);
    // An opaque 255 halves to 127.5, so 127 and 128 both pass whichever way the drawing rounds; a
    // fully transparent vertex stays near 0.
    EXPECT_NEAR(b, a / 2.0, 1.0) << i;
  }
}

}  // namespace
}  // namespace orsane_ui::controller_pictures
