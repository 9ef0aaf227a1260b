// The world editor's transform sliders as arithmetic: a node's world matrix
// taken apart into what the sliders show, and the local transform that puts
// the node where the moved sliders say, under any parent.
#include <gtest/gtest.h>

#include "tavik_scene_runtime/world_editor.hpp"

namespace tavik_scene_runtime::world_editor {
namespace {

using hierarchy::Mat4;

TEST(WorldEditorTransforms, SlidersMoveTheNodeByWhatTheyShow) {
  struct Case {
    const char* what;
    Mat4 parent;
    std::array<float, 3> rotation_change;
    std::array<float, 3> scale;
    std::array<float, 3> expected_scale;
  };
  Mat4 lifted = hierarchy::kIdentity;
  lifted[13] = 5.0F;
  const Case cases[] = {
      {"scale 0 stays invertible", hierarchy::kIdentity, {}, {0.0F, 2.0F, 1.0F}, {1e-10F, 2.0F, 1.0F}},
      {"under a moved parent", lifted, {}, {1.0F, 1.0F, 3.0F}, {1.0F, 1.0F, 3.0F}},
      {"a 30 degree turn about y", hierarchy::kIdentity, {0.0F, 30.0F, 0.0F}, {1.0F, 1.0F, 1.0F}, {1.0F, 1.0F, 1.0F}},
  };
  for (const Case& c : cases) {
    const Decomposed before = decompose(c.parent);
    Decomposed after = before;
    after.translation = {1.0F, 2.0F, 3.0F};
    after.scale = c.scale;
    for (int i = 0; i < 3; ++i) after.rotation_degrees[i] += c.rotation_change[i];
    const Mat4 local = edited_local_transform(c.parent, before, after);
    const Decomposed world = decompose(hierarchy::multiply(c.parent, local));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(world.translation[i], after.translation[i], 1e-5) << c.what;
      EXPECT_NEAR(world.scale[i], c.expected_scale[i], 1e-5) << c.what;
      EXPECT_NEAR(world.rotation_degrees[i], before.rotation_degrees[i] + c.rotation_change[i], 1e-3) << c.what;
    }
  }
  // A mirrored node shows a negative x scale.
  Mat4 mirrored = hierarchy::kIdentity;
  mirrored[0] = -2.0F;
  EXPECT_EQ(decompose(mirrored).scale[0], -2.0F);
}

}  // namespace
}  // namespace tavik_scene_runtime::world_editor
