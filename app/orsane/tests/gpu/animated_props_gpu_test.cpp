// The benchmark scene's animated props in the program: the town square's
// sign and the walker, streamed from the build's store into the program's
// scene content with the program's world neighbours, frames composed as the
// runner composes them at the program's fixed timing. Read back from the
// world's node transforms at each frame: the sign's board turns about its
// hinge by the angle its streamed curve gives at the time its timeline
// sampled, and the hinge stays where its bracket holds it; the walker's bag
// is where its parent puts the posed bone of the walker's hand, and moves
// with the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "benchmark_store_test.hpp"
#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_backend_vulkan/testing/queue.hpp"
#include "tavik_scene_runtime/animation_composer.hpp"

namespace orsane_program::testing {
namespace {

namespace hierarchy = tavik_scene_runtime::hierarchy;
namespace animation_composer = tavik_scene_runtime::animation_composer;
namespace vk_support = tavik_render_backend_vulkan::test_support;
using hierarchy::multiply;
using Mat4 = hierarchy::Mat4;

// The inverse of the rigid placements here (column-major).
Mat4 rigid_inverse(const Mat4& m) {
  Mat4 out{};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) out[c * 4 + r] = m[r * 4 + c];
  }
  for (int r = 0; r < 3; ++r) out[12 + r] = -(out[r] * m[12] + out[4 + r] * m[13] + out[8 + r] * m[14]);
  out[15] = 1.0f;
  return out;
}

// The angle about x of a channel's rotation keys at `time`: the keys blended
// linearly and normalised, as the sampling pass blends them.
float curve_angle(const tavik_model_streamer::AnimationKeys& keys, float time) {
  const auto& channel = keys.channels.at(0);
  const auto times = std::span(keys.time_points).subspan(channel.time_offset, channel.key_count);
  std::size_t key = 0;
  while (key + 1 < times.size() && times[key + 1] <= time) ++key;
  const auto quaternion = [&](std::size_t k) { return std::span(keys.data).subspan(channel.data_offset + 4 * k, 4); };
  std::array<float, 4> q{};
  std::ranges::copy(quaternion(key), q.begin());
  if (key + 1 < times.size() && time > times[key]) {
    const float s = std::clamp((time - times[key]) / (times[key + 1] - times[key]), 0.0f, 1.0f);
    const auto next = quaternion(key + 1);
    for (int i = 0; i < 4; ++i) q[i] += (next[i] - q[i]) * s;
  }
  return 2.0f * std::atan2(q[0], q[3]);
}

class AnimatedPropsGpuTest : public BenchmarkStoreGpuTest {
 protected:
  void SetUp() override {
    BenchmarkStoreGpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    compose_at_fixed_timing();
  }
  orsane_app::SceneContentDesc content_desc() const override { return {std::nullopt, {"square-sign", "walker"}}; }

  // Frames until both models show all their meshes (bracket, board; body, shirt, bag).
  void load_the_props() {
    flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int settled = 0;
    while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
      frame();
      settled = content_->ready(true) && world_mesh_instances(content_->world()).size() >= 5 ? settled + 1 : 0;
    }
    ASSERT_EQ(settled, 2) << "the sign and the walker did not load within the deadline";
  }

  const animation_composer::AnimationComposer& animation() {
    const auto* composer = dynamic_cast<const animation_composer::AnimationComposer*>(
        content_->world().neighbours().animation_composer.get());
    EXPECT_NE(composer, nullptr);
    return *composer;
  }

  // The node transforms of the latest frame, as the GPU left them.
  std::vector<Mat4> world_transforms() {
    vk_support::wait_for_idle(*device().graphics_queue());
    const auto& buffers = content_->world().transform_buffers();
    EXPECT_TRUE(buffers.has_value());
    return buffers ? vk_support::read_back_buffer<Mat4>(device(), buffers->world) : std::vector<Mat4>{};
  }
  Mat4 parent_transform(std::uint32_t slot) {
    const hierarchy::Hierarchy& nodes = content_->world().hierarchy();
    const auto parent = nodes.node(slot).parent;
    EXPECT_TRUE(parent.has_value());
    return parent ? nodes.world_transform(*parent) : hierarchy::kIdentity;
  }
};

TEST_F(AnimatedPropsGpuTest, TheSignsBoardSwingsAsItsCurveSays) {
  load_the_props();
  if (HasFatalFailure()) return;
  const tavik_entity::ComponentStore& components = content_->world().components();
  const auto controllers = components.iter<animation_composer::AnimationControllerComponent>();
  ASSERT_EQ(controllers.size(), 1u) << "the sign's board is not driven by a controller of its own";
  const auto& driven = controllers.front().component.affected_entities;
  ASSERT_EQ(driven.size(), 1u);
  const std::uint32_t board =
      components.get<tavik_scene_runtime::scene_system::NodeComponent>(driven.front().first).node.index;
  const Mat4 hinge = parent_transform(board);

  std::vector<float> angles;
  for (int i = 0; i < 24; ++i) {
    frame();
    const animation_composer::AnimationTimeline* timeline = animation().animation_state(controllers.front().entity);
    ASSERT_TRUE(timeline != nullptr && timeline->animation != nullptr && timeline->animation->keys != nullptr);
    ASSERT_TRUE(timeline->last_sample_time.has_value()) << "frame " << i << ": the board's timeline never sampled";
    const auto transforms = world_transforms();
    ASSERT_GT(transforms.size(), board);
    const Mat4 local = multiply(rigid_inverse(hinge), transforms[board]);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(local[12 + r], 0.0f, 1e-4f) << "frame " << i << ": the board left its hinge";
      EXPECT_NEAR(local[r * 4], r == 0 ? 1.0f : 0.0f, 1e-4f) << "frame " << i << ": the board turns off its hinge";
    }
    const float angle = std::atan2(local[6], local[5]);
    EXPECT_NEAR(angle, curve_angle(*timeline->animation->keys, *timeline->last_sample_time), 2e-3f)
        << "frame " << i << " at " << *timeline->last_sample_time << " s";
    angles.push_back(angle);
  }
  // A fifth of a second of the swing: the board turns by a tenth of a radian or more.
  EXPECT_GT(std::ranges::max(angles) - std::ranges::min(angles), 0.1f) << "the board hardly moved";
}

TEST_F(AnimatedPropsGpuTest, TheWalkersBagFollowsItsHand) {
  load_the_props();
  if (HasFatalFailure()) return;
  const hierarchy::Hierarchy& nodes = content_->world().hierarchy();
  const auto attached = nodes.skeleton_attached_nodes();
  ASSERT_EQ(attached.size(), 1u) << "the bag is not attached to the walker's skeleton";
  const std::uint32_t bag = attached.front().index;
  const auto& joint = nodes.node(bag).skeleton_attachment;
  ASSERT_TRUE(joint.has_value());
  const auto* skeleton = dynamic_cast<const animation_composer::TimelineSkeletonState*>(joint->state.get());
  ASSERT_TRUE(skeleton != nullptr && skeleton->sample != nullptr);
  ASSERT_LT(joint->joint, skeleton->sample->num_bones);

  std::optional<std::array<float, 3>> first;
  float moved = 0.0f;
  for (int i = 0; i < 12; ++i) {
    frame();
    const auto transforms = world_transforms();
    ASSERT_GT(transforms.size(), bag);
    const auto bones = vk_support::read_back_buffer<Mat4>(device(), skeleton->sample->chained_bones);
    ASSERT_EQ(bones.size(), skeleton->sample->num_bones);
    const Mat4 expected = multiply(parent_transform(bag), bones[joint->joint]);
    for (int e = 0; e < 16; ++e) {
      EXPECT_NEAR(transforms[bag][e], expected[e], 1e-4f) << "frame " << i << ", element " << e;
    }
    const std::array<float, 3> at{transforms[bag][12], transforms[bag][13], transforms[bag][14]};
    if (!first) first = at;
    moved = std::max(moved, std::hypot(at[0] - (*first)[0], at[1] - (*first)[1], at[2] - (*first)[2]));
  }
  // The arm's swing carries the hand by centimetres within a fifth of a second.
  EXPECT_GT(moved, 0.01f) << "the bag stayed where it was";
}

}  // namespace
}  // namespace orsane_program::testing
