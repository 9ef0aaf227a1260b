// The benchmark scene's animated props in the program: the town square's
// sign and the walker, streamed from the build's store into the program's
// scene content with the program's world neighbours, frames composed as the
// runner composes them at the program's fixed timing. Read back from the
// world's node transforms at each frame: the sign's board turns about its
// hinge by the angle its streamed curve gives at the time its timeline
// sampled, and the hinge stays where its bracket holds it; the walker's bag
// is where its parent puts the posed bone of the walker's hand, and moves
// with the walk; where the walker's playback jumps, its joints blend out of
// the pose they showed instead of springing to the new frame's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

#include "benchmark_store_test.hpp"
#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_animation/matcher_records.h"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_backend_vulkan/testing/queue.hpp"
#include "tavik_scene_runtime/animation_composer.hpp"
#include "tavik_scene_runtime/gpu_motion_matching.hpp"
#include "tavik_scene_runtime/motion_features.hpp"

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

// The walker's playback is made to jump half its clip on, as a decision
// moves it (buffer A at the new frame, buffer B counting the jump), between
// two frames of the program, the matcher's own ticks off so that no decision
// of its own moves it as well. The frame after it moves no joint by more than a
// third of the way to the new frame's pose (the CPU sampling of the clip
// there), where a pose shown as sampled springs across the cycle, and the
// pose settles on the new frame's within half a second.
TEST_F(AnimatedPropsGpuTest, TheWalkersJointsBlendOutOfAMatchingJump) {
  load_the_props();
  if (HasFatalFailure()) return;
  auto* matching = content_->world().neighbours().motion_matching.get();
  ASSERT_TRUE(matching != nullptr && matching->has_characters()) << "the walker is not motion-matched";
  const auto& playback = matching->matcher().playback(matching->composer().characters().front().value);
  ASSERT_NE(playback, nullptr);
  const animation_composer::AnimationTimeline* walker = animation().timeline_playing(*playback);
  ASSERT_TRUE(walker != nullptr && walker->animation != nullptr && walker->animation->keys != nullptr &&
              walker->skeleton != nullptr && walker->skeleton->bind_pose != nullptr &&
              walker->skeleton->parent_indices != nullptr);
  using Clock = tavik_animation::MotionMatchPlaybackClock;
  const auto joints = [&] {
    vk_support::wait_for_idle(*device().graphics_queue());
    std::vector<glm::vec3> at;
    for (const Mat4& m : vk_support::read_back_buffer<Mat4>(device(), walker->skeleton_sample->chained_bones)) {
      at.emplace_back(m[12], m[13], m[14]);
    }
    return at;
  };
  const auto sampled_joints = [&](float time) {
    std::vector<glm::vec3> at;
    for (const glm::mat4& m : tavik_scene_runtime::motion_matching::sample_chained_pose(
             walker->animation->keys.get(), *walker->skeleton->bind_pose, *walker->skeleton->parent_indices, time)) {
      at.emplace_back(m[3]);
    }
    return at;
  };
  const auto largest_move = [](const std::vector<glm::vec3>& from, const std::vector<glm::vec3>& to) {
    float most = 0.0f;
    for (std::size_t j = 0; j < std::min(from.size(), to.size()); ++j)
      most = std::max(most, glm::distance(from[j], to[j]));
    return most;
  };

  tavik_scene_runtime::motion_matcher::kTicks.set(false);
  struct TicksBack {
    ~TicksBack() { tavik_scene_runtime::motion_matcher::kTicks.set(true); }
  } ticks_back;
  for (int i = 0; i < 3; ++i) frame();
  const std::vector<glm::vec3> before = joints();
  const auto clock = vk_support::read_back_buffer<Clock>(device(), playback->a);
  const auto jump_record = vk_support::read_back_buffer<std::uint32_t>(device(), playback->b);
  ASSERT_EQ(clock.size(), 1u);
  ASSERT_EQ(jump_record.size(), tavik_animation::layout::kPlaybackJumpSize / 4);
  const float duration = clock[0].duration;
  const float rate = clock[0].rate;
  ASSERT_GT(duration, 0.5f);
  float landed = std::fmod(clock[0].time + duration / 2, duration);
  if (landed > duration - 0.1f) landed -= duration / 2;
  const Clock moved{static_cast<std::uint32_t>(landed * rate), landed, rate, duration};
  std::vector<std::uint32_t> jumped = jump_record;
  jumped[tavik_animation::layout::kPlaybackJumpFrameLeft / 4] = clock[0].frame;
  jumped[tavik_animation::layout::kPlaybackJumps / 4] += 1;
  const auto moved_a = device().create_buffer_with_data("test playback a", {}, std::as_bytes(std::span(&moved, 1)));
  const auto moved_b = device().create_buffer_with_data("test playback b", {}, std::as_bytes(std::span(jumped)));
  vk_support::submit_and_wait(device(), [&](tavik_render_backend_api::CommandBuffer& command_buffer) {
    auto dma = command_buffer.begin_dma();
    dma->copy_buffer_to_buffer(moved_a, playback->a);
    dma->copy_buffer_to_buffer(moved_b, playback->b);
    command_buffer.end_dma(std::move(dma));
  });

  frame();
  const std::vector<glm::vec3> after = joints();
  const float played = vk_support::read_back_buffer<Clock>(device(), playback->a).at(0).time;
  ASSERT_NEAR(played, landed + 1.0f / 60.0f, 1e-4f) << "the playback did not play on from where it jumped";
  const std::vector<glm::vec3> target = sampled_joints(played);
  ASSERT_EQ(target.size(), before.size());
  const float spring = largest_move(before, target);
  ASSERT_GT(spring, 0.05f) << "half a walk cycle on, the pose hardly differs: no jump to tell";
  EXPECT_LT(largest_move(before, after), spring / 3) << "the walker's pose sprang to the frame it jumped to";

  for (int i = 0; i < 30; ++i) frame();
  const float settled = vk_support::read_back_buffer<Clock>(device(), playback->a).at(0).time;
  EXPECT_LT(largest_move(joints(), sampled_joints(settled)), spring / 50) << "the blend did not settle on the clip";
}

namespace motion_matching = tavik_scene_runtime::motion_matching;

// Radians the last facing of a trajectory is turned from straight ahead (positive to +x).
float bend(const tavik_scene_runtime::character_controller::CharacterControllerState& state) {
  const auto trajectory = tavik_scene_runtime::character_controller::trajectory_features(state);
  return std::atan2(trajectory[10], trajectory[11]);
}

// The walker is steered along the route its clip keys, which bends the other
// way from its walk and at other times, over seven seconds of the program
// at its fixed timing. Its matcher jumps to follow the route: at least once,
// and wherever the route bends a good way the walk the playback plays there
// bends the same way (without the route the walker would walk on through the
// clip's bends, with a still query it would avoid every bend). Across the
// jumps no joint of the body moves further in a frame than a walk carries
// it, and the body's root stands where the scene placed the walker.
TEST_F(AnimatedPropsGpuTest, TheWalkerFollowsItsRouteByJumpsThatMoveNoJointFar) {
  load_the_props();
  if (HasFatalFailure()) return;
  auto* matching = content_->world().neighbours().motion_matching.get();
  ASSERT_TRUE(matching != nullptr && matching->has_characters()) << "the walker is not motion-matched";
  const motion_matching::MotionMatchedCharacter& character = matching->composer().characters().front();
  const auto& playback = matching->matcher().playback(character.value);
  ASSERT_NE(playback, nullptr);
  const animation_composer::AnimationTimeline* walker = animation().timeline_playing(*playback);
  ASSERT_TRUE(walker != nullptr && walker->animation != nullptr && walker->skeleton != nullptr &&
              walker->skeleton->parent_indices != nullptr);
  const std::uint32_t moved = motion_matching::motion_bone(*walker->animation, *walker->skeleton);
  ASSERT_NE(motion_matching::route_bone(*walker->animation, *walker->skeleton), tavik_model_streamer::kNoParent)
      << "the walker's clip keys no route";
  ASSERT_NE(moved, tavik_model_streamer::kNoParent) << "the walker's clip does not move over the ground";
  motion_matching::GroundMotion walk(*walker->animation, *walker->skeleton, moved);
  const float step = motion_matching::trajectory_step(
      motion_matching::horizon_frames(tavik_scene_runtime::motion_matcher::kHorizonSeconds.get(),
                                      character.sample_rate),
      character.sample_rate);
  // The body's bones: all but the ground bones, which skin nothing; its root the first without a parent.
  const std::vector<std::uint32_t>& parents = *walker->skeleton->parent_indices;
  const std::vector<std::uint32_t> ground = motion_matching::ground_bones(parents);
  const auto root = static_cast<std::size_t>(
      std::ranges::find_if(parents, [&](std::uint32_t p) { return p >= parents.size(); }) - parents.begin());
  ASSERT_LT(root, parents.size());
  // The ground bones follow the body's, so the root keeps its index among the body's.
  ASSERT_TRUE(!ground.empty() && root < ground.front());
  const auto body = [&] {
    vk_support::wait_for_idle(*device().graphics_queue());
    std::vector<glm::vec3> at;
    const auto bones = vk_support::read_back_buffer<Mat4>(device(), walker->skeleton_sample->chained_bones);
    for (std::uint32_t b = 0; b < bones.size(); ++b) {
      if (std::ranges::find(ground, b) == ground.end()) at.emplace_back(bones[b][12], bones[b][13], bones[b][14]);
    }
    return at;
  };
  const auto jumps = [&] {
    return vk_support::read_back_buffer<std::uint32_t>(device(), playback->b)
        .at(tavik_animation::layout::kPlaybackJumps / 4);
  };

  const std::uint32_t jumps_before = jumps();
  std::vector<glm::vec3> last = body();
  const glm::vec3 root_at = last[root];
  float fastest = 0.0f;
  float root_moved = 0.0f;
  int bending = 0;
  int followed = 0;
  for (int i = 0; i < 420; ++i) {
    frame();
    const std::vector<glm::vec3> now = body();
    ASSERT_EQ(now.size(), last.size());
    for (std::size_t j = 0; j < now.size(); ++j) fastest = std::max(fastest, glm::distance(now[j], last[j]));
    root_moved = std::max(root_moved, glm::distance(now[root], root_at));
    last = now;
    const float route = bend(character.controller);
    if (std::abs(route) < 0.2f) continue;
    ++bending;
    const float played =
        vk_support::read_back_buffer<tavik_animation::MotionMatchPlaybackClock>(device(), playback->a).at(0).time;
    if (bend(walk.ahead(played, step)) * route > 0.0f) ++followed;
  }
  const std::uint32_t jumped = jumps() - jumps_before;
  std::cout << jumped << " jumps; the route bent on " << bending << " frames, the walk with it on " << followed
            << "; fastest joint " << fastest << " m a frame, root moved " << root_moved << " m\n";
  EXPECT_GE(jumped, 1u) << "the matcher never jumped";
  ASSERT_GT(bending, 60) << "the route hardly bent";
  EXPECT_GT(followed, bending * 7 / 10) << "the walk does not bend with the route";
  EXPECT_LT(fastest, 0.06f) << "a joint sprang across a jump";
  EXPECT_LT(root_moved, 1e-4f) << "the body's root left the walker's place";
}

}  // namespace
}  // namespace orsane_program::testing
