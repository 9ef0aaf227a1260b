// The animation composer over a real mesh database on lavapipe: a skinned
// quad attached to a skeleton timeline with its animated copy (requested here
// as the mesh composer requests it); while the timeline's animation has not
// streamed in the skeleton holds no pose, so the quad is never skinned and
// both copies keep the bind pose; attachments are counted, the composer never
// releases a copy it does not own, and an instance whose copy left the
// database goes with it; a motion-matched timeline samples its clip where
// its playback stands, every frame, whatever its own clock says, and the
// skeleton it leaves there is the one the motion database's CPU sampling
// gives for that time; a skeleton timeline switched to another clip blends
// out of the pose it showed; an animation controller of the entity store gets a
// node timeline that runs, samples and shows its clock in the component;
// the world's node passes move the controllers' nodes and the nodes attached
// to posed skeletons; physics takes the nodes a controller moves as moving.
#include "tavik_scene_runtime/animation_composer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "tavik_animation/matcher_records.h"
#include "tavik_animation/sample_layout.h"
#include "tavik_animation/settings.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_scene_runtime/gpu_motion_matching.hpp"
#include "tavik_scene_runtime/motion_features.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world_update_helpers.hpp"

namespace tavik_scene_runtime::animation_composer {
namespace {

using Vec3 = std::array<float, 3>;
using tavik_model_streamer::StreamedAnimation;

class AnimationComposerGpuTest : public world::testing::WorldGpuTest {
 protected:
  // Four vertices on two bones, with every buffer skinning reads.
  static std::shared_ptr<const world::StreamedMesh> quad() {
    auto mesh = std::make_shared<world::StreamedMesh>();
    mesh->name = "skinned quad";
    mesh->mesh_part_buffer.push_back({{0, 0, 2}});
    mesh->num_mesh_parts_per_lod = {1};
    mesh->lod_activation_screen_sizes = {0.0f};
    mesh->mesh_part_primitive_count = {2};
    mesh->bounding_box = {{0, 0, 0}, {1, 1, 0}};
    const std::array<std::uint32_t, 6> indices{0, 1, 2, 2, 1, 3};
    const std::array<Vec3, 4> positions{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}};
    const std::array<std::uint32_t, 4> packed{0x7F7FFF7Fu, 0x7F7FFF7Fu, 0x7F7FFF7Fu, 0x7F7FFF7Fu};
    const std::array<std::uint32_t, 4> weights{0xFFu, 0xFFu, 0xFFu, 0xFFu};
    const std::array<std::uint32_t, 4> joints{0, 0, 1, 1};
    auto& b = mesh->buffers;
    const auto upload = [](const char* name, auto span) {
      return device().create_buffer_with_data(name, {}, std::as_bytes(std::span(span)));
    };
    b.index = upload("quad indices", indices);
    b.positions = upload("quad positions", positions);
    b.normals = upload("quad normals", packed);
    b.tangents = upload("quad tangents", packed);
    b.weights = upload("quad weights", weights);
    b.joints = upload("quad joints", joints);
    return mesh;
  }

  static SkeletonRef two_bones() {
    auto skeleton = std::make_shared<tavik_model_streamer::StreamedSkeleton>();
    skeleton->bone_count = 2;
    return skeleton;
  }

  // One frame as the world runs it: the database's update, then the composer's.
  bool frame(AnimationComposer& composer) {
    ++frame_index_;
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    database_.update(device(), *command_buffer, frame_index_);
    auto compute = command_buffer->begin_compute();
    auto dma = command_buffer->begin_dma();
    const world::ClockContext clock{frame_index_, std::nullopt, nullptr, frame_index_};
    const bool changed = composer.update(device(), *compute, *dma, pipelines(), 1, clock, database_);
    command_buffer->end_compute(std::move(compute));
    command_buffer->end_dma(std::move(dma));
    submit(std::move(command_buffer));
    return changed;
  }

  static std::shared_ptr<api::Buffer> upload(const char* name, const auto& values) {
    return device().create_buffer_with_data(name, {}, std::as_bytes(std::span(values)));
  }

  // One channel moving transform 0 from x = 0 to x = 2 × `duration`, linearly.
  static std::shared_ptr<tavik_model_streamer::StreamedAnimation> sliding_clip(float duration) {
    return sliding_clip(duration, 0.0f, 2.0f * duration);
  }
  // The same from x = `from` to x = `to`.
  static std::shared_ptr<tavik_model_streamer::StreamedAnimation> sliding_clip(float duration, float from, float to) {
    const std::array<tavik_model_streamer::AnimationChannel, 1> channels{
        {{.key_count = 2, .data_count = 6, .output_type = tavik_animation::layout::kOutputTranslation}}};
    auto clip = std::make_shared<tavik_model_streamer::StreamedAnimation>();
    clip->channel_buffer = upload("channels", channels);
    clip->data_buffer = upload("values", std::array<float, 6>{from, 0, 0, to, 0, 0});
    clip->time_point_buffer = upload("times", std::array<float, 2>{0, duration});
    clip->constants_buffer = upload("constants", std::array<std::uint32_t, 2>{1, 0});
    clip->channel_flags_buffer = upload("flags", *tavik_model_streamer::channel_flags(channels, 0));
    clip->channel_count = 1;
    clip->max_target = 0;
    clip->duration = duration;
    clip->animated_targets = {0};
    return clip;
  }

  // Bone 1 below bone 0, both bound by `bind_pose` (also their inverse binds).
  static SkeletonRef two_bone_chain(const std::array<float, 32>& bind_pose) {
    auto skeleton = std::make_shared<tavik_model_streamer::StreamedSkeleton>();
    skeleton->bone_count = 2;
    skeleton->bind_pose_buffer = upload("bind pose", bind_pose);
    skeleton->ibm_buffer = upload("inverse bind matrices", bind_pose);
    skeleton->parents_buffer =
        upload("parents", std::array<std::uint32_t, 2>{tavik_animation::layout::kNoParentBone, 0});
    return skeleton;
  }

  static AnimationHandle handle() {
    auto [sender, receiver] = tavik_foundation::channel<tavik_asset_streamer::StoreMessage<StreamedAnimation>>();
    return AnimationHandle(std::make_shared<tavik_asset_streamer::HandleToken<StreamedAnimation>>(
        tavik_asset_streamer::AssetKey{}, sender));
  }

  // One frame as the world runs it with `components`: controllers in and
  // synchronised, then the composer's update, with a frame time of `dt`.
  bool world_frame(AnimationComposer& composer, tavik_entity::ComponentStore& components, float dt = 0.5f) {
    ++frame_index_;
    const tavik_global_time::GlobalTime time{
        std::chrono::duration_cast<tavik_global_time::Duration>(std::chrono::duration<float>(dt)),
        tavik_global_time::GlobalTimeTrackingFlags::NONE};
    const world::ClockContext clock{1, std::nullopt, &time, frame_index_};
    composer.add_new_controllers(device(), components, clock);
    composer.sync_controllers(components, clock);
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    database_.update(device(), *command_buffer, frame_index_);
    auto compute = command_buffer->begin_compute();
    auto dma = command_buffer->begin_dma();
    const bool changed = composer.update(device(), *compute, *dma, pipelines(), 1, clock, database_);
    command_buffer->end_compute(std::move(compute));
    command_buffer->end_dma(std::move(dma));
    submit(std::move(command_buffer));
    return changed;
  }

  // The x the controller's sample holds for transform 0.
  static float sampled_x(const AnimationTimeline& timeline) {
    const auto outputs = read_back<std::array<float, 12>>(timeline.animation_sample->channel_output);
    return outputs.at(0)[tavik_animation::layout::kChannelOutputTranslation / 4];
  }

  world::MeshDatabase database_{shared_device(), pipelines().get_pipeline("patch_freelist_buffer")};
  std::uint64_t frame_index_ = 0;
};

// A controller entity driving the node of a second entity by channel 0.
struct ControllerScene {
  explicit ControllerScene(AnimationControllerComponent controller) {
    register_scene_runtime_components(components);
    components.add_component(node, scene_system::NodeComponent{hierarchy::NodeHandle{9, 1}});
    controller.affected_entities = {{node, 0}};
    components.add_component(entity, std::move(controller));
  }
  const AnimationControllerComponent& controller() const {
    return components.get<AnimationControllerComponent>(entity);
  }
  tavik_entity::ComponentStore components;
  tavik_entity::Entity node = components.create_entity();
  tavik_entity::Entity entity = components.create_entity();
};

// Speed 2 at half-second frames runs a second a frame: a looping 1.5 s clip
// wraps, a clip that does not loop stops at its end. Each frame's component
// shows the clock the previous update left, and the sample holds the clip there.
TEST_F(AnimationComposerGpuTest, AControllersTimelineRunsSamplesAndShowsItsClock) {
  struct Case {
    bool loop;
    std::array<float, 3> times;
  };
  for (const Case& c : {Case{true, {1.0f, 0.5f, 0.0f}}, Case{false, {1.0f, 1.5f, 1.5f}}}) {
    SCOPED_TRACE(c.loop ? "looping" : "not looping");
    AnimationControllerComponent controller;
    controller.speed = 2.0f;
    controller.loop_animation = c.loop;
    controller.animation_handle = handle();
    ControllerScene scene(controller);
    AnimationComposer composer;
    const auto clip = sliding_clip(1.5f);
    composer.set_animation_source([&](const AnimationHandle&) { return clip; });
    EXPECT_TRUE(composer.node_animation_work(scene.components).empty()) << "moved before its first sample";
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      const bool moved = i == 0 || c.times[i] != c.times[i - 1];
      EXPECT_EQ(world_frame(composer, scene.components), moved) << "frame " << i;
      const AnimationTimeline* timeline = composer.animation_state(scene.entity);
      ASSERT_NE(timeline, nullptr);
      EXPECT_FLOAT_EQ(timeline->clock.time, c.times[i]) << "frame " << i;
      EXPECT_NEAR(sampled_x(*timeline), 2.0f * c.times[i], 1e-5f) << "frame " << i;
      if (i > 0) {
        EXPECT_FLOAT_EQ(scene.controller().time, c.times[i - 1]) << "frame " << i;
      }
    }
    const auto work = composer.node_animation_work(scene.components);
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0].node, 9u);
    EXPECT_EQ(work[0].channel, 0u);
    EXPECT_EQ(work[0].sample, composer.animation_state(scene.entity)->animation_sample);
  }
}

// Pausing through the component stops the clock from the next frame on and
// is shown as paused; unpausing runs it in the same frame; a time set in the
// component is taken and sampled.
TEST_F(AnimationComposerGpuTest, PauseAndTimeSetInTheComponentReachTheTimeline) {
  AnimationControllerComponent controller;
  controller.animation_handle = handle();
  controller.loop_animation = false;
  ControllerScene scene(controller);
  AnimationComposer composer;
  const auto clip = sliding_clip(10.0f);
  composer.set_animation_source([&](const AnimationHandle&) { return clip; });
  const auto time = [&] { return composer.animation_state(scene.entity)->clock.time; };
  world_frame(composer, scene.components);
  EXPECT_FLOAT_EQ(time(), 0.5f);

  // As an editor showing the timeline's clock would set it.
  auto paused = scene.controller();
  paused.time = time();
  paused.paused = true;
  scene.components.update_component(scene.entity, paused);
  world_frame(composer, scene.components);
  EXPECT_FLOAT_EQ(time(), 1.0f) << "the pause took effect in the frame it was set";
  world_frame(composer, scene.components);
  EXPECT_FLOAT_EQ(time(), 1.0f) << "a paused clock ran";
  EXPECT_FALSE(world_frame(composer, scene.components)) << "a paused timeline was sampled again";
  EXPECT_TRUE(scene.controller().paused);
  EXPECT_FLOAT_EQ(scene.controller().time, 1.0f);

  auto resumed = scene.controller();
  resumed.paused = false;
  resumed.time = 4.0f;
  scene.components.update_component(scene.entity, resumed);
  EXPECT_TRUE(world_frame(composer, scene.components));
  EXPECT_FLOAT_EQ(time(), 4.5f) << "unpausing waited a frame, or the set time was lost";
  EXPECT_NEAR(sampled_x(*composer.animation_state(scene.entity)), 9.0f, 1e-5f);
  world_frame(composer, scene.components);
  EXPECT_FALSE(scene.controller().paused);
  EXPECT_FLOAT_EQ(scene.controller().time, 4.5f);
}

// A removed controller's timeline goes, and its nodes are moved no more; a
// controller without an animation gets none.
TEST_F(AnimationComposerGpuTest, ARemovedControllerDropsItsTimeline) {
  AnimationControllerComponent controller;
  controller.animation_handle = handle();
  ControllerScene scene(controller);
  const tavik_entity::Entity idle = scene.components.create_entity();
  scene.components.add_component(idle, AnimationControllerComponent{});
  AnimationComposer composer;
  const auto clip = sliding_clip(1.0f);
  composer.set_animation_source([&](const AnimationHandle&) { return clip; });
  world_frame(composer, scene.components);
  ASSERT_NE(composer.animation_state(scene.entity), nullptr);
  EXPECT_EQ(composer.animation_state(idle), nullptr);
  EXPECT_TRUE(composer.has_animated_entities());

  scene.components.remove_component<AnimationControllerComponent>(scene.entity);
  world_frame(composer, scene.components);
  EXPECT_EQ(composer.animation_state(scene.entity), nullptr);
  EXPECT_TRUE(composer.node_animation_work(scene.components).empty());
  EXPECT_FALSE(composer.has_animated_entities());
}

TEST_F(AnimationComposerGpuTest, WhileTheAnimationStreamsTheMeshKeepsItsBindPoseInBothCopies) {
  AnimationComposer composer;
  const SlotKey timeline = composer.create_skeleton_samples(device(), std::nullopt, two_bones(), nullptr, {});
  const auto mesh = quad();
  const std::uint32_t record = database_.request(mesh);
  const std::uint32_t animated = database_.request_animated_mesh_buffers(record, "quad copy");
  const world::MeshKey key{1, 7};
  composer.add_skinned_mesh(timeline, key, record, animated);
  EXPECT_EQ(composer.skinned_copy(key), animated);

  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(frame(composer)) << "frame " << i << " recorded animation work";
    EXPECT_TRUE(composer.skinning_work().empty()) << "frame " << i;
  }
  EXPECT_FALSE(composer.timeline_state(timeline)->last_pose_update_frame().has_value());
  const world::AnimatedMeshBuffers* copies = database_.mesh_buffers(animated);
  ASSERT_NE(copies, nullptr);
  const auto bind = read_back<Vec3>(mesh->buffers.positions);
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(read_back<Vec3>(copies->positions[slot]), bind) << "slot " << slot;
  }
}

TEST_F(AnimationComposerGpuTest, AttachmentsAreCountedAndAnInstanceGoesWithItsCopy) {
  AnimationComposer composer;
  const SlotKey timeline = composer.create_skeleton_samples(device(), std::nullopt, two_bones(), nullptr, {});
  const std::uint32_t first = database_.request(quad());
  const std::uint32_t second = database_.request(quad());
  const world::MeshKey counted{1, 1}, released{2, 1};

  const std::uint32_t copy = database_.request_animated_mesh_buffers(first, "counted copy");
  const std::uint32_t other = database_.request_animated_mesh_buffers(second, "released copy");

  // Twice attached: one instance, kept until the second detachment.
  composer.add_skinned_mesh(timeline, counted, first, copy);
  composer.add_skinned_mesh(timeline, counted, first, copy);
  composer.add_skinned_mesh(timeline, released, second, other);
  frame(composer);
  ASSERT_NE(database_.mesh_buffers(copy), nullptr);
  composer.remove_skinned_mesh(timeline, counted);
  EXPECT_EQ(composer.skinned_copy(counted), copy);
  composer.remove_skinned_mesh(timeline, counted);
  EXPECT_EQ(composer.skinned_copy(counted), std::nullopt);
  composer.remove_skinned_mesh(timeline, counted);  // no longer attached: nothing happens
  frame(composer);
  EXPECT_NE(database_.mesh_buffers(copy), nullptr) << "the composer released a copy the mesh composer owns";

  // The other mesh's nodes let it go: the mesh composer gives back its record and copy, and the instance goes.
  frame(composer);
  ASSERT_EQ(composer.skinned_copy(released), other);
  database_.release_animated_mesh_buffers(other);
  database_.release(second);
  frame(composer);
  EXPECT_EQ(composer.skinned_copy(released), std::nullopt);
  EXPECT_TRUE(composer.skinning_work().empty());
}

// Bone 0 slides from x = 0 to x = 2 over the clip's second. The frames of
// the fixture run no clock (no frame time): a timeline sampled by its own
// clock would show the clip's start, and only once.
TEST_F(AnimationComposerGpuTest, AMatchedTimelineSamplesItsClipWhereItsPlaybackStands) {
  const std::array<float, 32> identities{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                         1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const auto skeleton = two_bone_chain(identities);
  const auto clip = sliding_clip(1.0f);

  AnimationComposer composer;
  const SlotKey timeline = composer.create_skeleton_samples(device(), std::nullopt, skeleton, clip, {});
  for (const float at : {0.4f, 0.7f}) {
    auto playback = std::make_shared<tavik_animation::MotionMatchPlayback>();
    const std::array<tavik_animation::MotionMatchPlaybackClock, 1> clock{{{12, at, 30.0f, 1.0f}}};
    playback->a = upload("playback a", clock);
    playback->b = upload("playback b", std::array<std::uint32_t, 4>{});
    composer.timeline_mut(timeline)->motion_matching = playback;
    EXPECT_TRUE(frame(composer)) << at;
    const auto outputs =
        read_back<std::array<float, 12>>(composer.timeline(timeline)->skeleton_sample->animation->channel_output);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NEAR(outputs[0][tavik_animation::layout::kChannelOutputTranslation / 4], 2.0f * at, 1e-5f) << at;
  }
  EXPECT_EQ(composer.timeline(timeline)->clock.time, 0.0f);
}

// A walk (x = 2t) switched after three 50 ms frames to a clip that backs
// away (x = -1 + t): with a half-life the skeleton's root blends out of the
// pose it showed, x = -1 + t + (0.3 - (-1 + 0.05)) × 2^(-elapsed / half-life)
// on every frame after the switch, the clip left sampled where it stood and
// the offset halving per half-life, until the blend ends after sixteen
// half-lives; without one, or with blending switched off, it jumps to the
// new clip.
TEST_F(AnimationComposerGpuTest, AClipSwitchBlendsTheSkeletonOutOfThePoseItShowed) {
  struct Case {
    const char* what;
    float half_life;
    bool blending;
  };
  constexpr float kStep = 0.05f;
  const std::array<float, 32> identities{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                         1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const Case& test : {Case{"blended", 0.025f, true}, Case{"no half-life", 0.0f, true},
                           Case{"blending switched off", 0.025f, false}}) {
    SCOPED_TRACE(test.what);
    tavik_animation::animation::kInertializationModeBit.set(test.blending);
    tavik_entity::ComponentStore components;
    register_scene_runtime_components(components);
    AnimationComposer composer;
    const SlotKey timeline =
        composer.create_skeleton_samples(device(), std::nullopt, two_bone_chain(identities), sliding_clip(1.0f), {});
    const auto root_x = [&] {
      using Mat4 = std::array<float, 16>;
      return read_back<Mat4>(composer.timeline(timeline)->skeleton_sample->chained_bones).at(0)[12];
    };
    for (int f = 0; f < 3; ++f) world_frame(composer, components, kStep);
    ASSERT_NEAR(root_x(), 0.3f, 1e-5f);
    composer.switch_animation(device(), timeline, sliding_clip(1.0f, -1.0f, 0.0f), test.half_life);
    for (int f = 1; f <= 10; ++f) {
      world_frame(composer, components, kStep);
      const double t = kStep * f;
      const double offset = test.half_life > 0 && test.blending ? 1.25 * std::exp2(-t / test.half_life) : 0.0;
      EXPECT_NEAR(root_x(), -1.0 + t + offset, 1e-5) << "frame " << f << " after the switch";
    }
    EXPECT_EQ(composer.timeline(timeline)->transition_request, 2) << "the blend ends";
  }
  tavik_animation::animation::kInertializationModeBit.set(true);
}

// A matched walk (x = 2t, its database 30 frames a second) whose character
// stands still for three 1/60 s frames, then walks: the trajectory it asks
// for lies in the database's frames 20 on alone, far past the frames that
// count as staying, so the matcher's next tick jumps the playback to frame
// 20 on the GPU. The first pose after the jump is the one shown before it
// plus 2^(-dt / half-life) of the way back from the new frame's pose, and the
// offset goes on halving per half-life while the clip moves on; with
// blending switched off the root jumps to the new frame.
TEST_F(AnimationComposerGpuTest, AMatchersJumpBlendsTheSkeletonOutOfThePoseItShowed) {
  constexpr float kStep = 1.0f / 60.0f;
  constexpr float kRate = 30.0f;
  constexpr std::uint32_t kFrames = 31;
  constexpr std::uint32_t kWalkFrom = 20;
  const std::array<float, 32> identities{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                         1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  character_controller::CharacterControllerState walking;
  walking.positions = {glm::vec3(0), glm::vec3(0.3F, 0, 1), glm::vec3(0.5F, 0, 2), glm::vec3(1, 0, 3)};
  const auto walk = character_controller::trajectory_features(walking);
  std::vector<float> trajectories;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    const auto& words = f < kWalkFrom ? character_controller::kNeutralTrajectoryFeatures : walk;
    trajectories.insert(trajectories.end(), words.begin(), words.end());
  }
  for (const bool blending : {true, false}) {
    SCOPED_TRACE(blending ? "blending on" : "blending off");
    tavik_animation::animation::kInertializationModeBit.set(blending);
    motion_matching::WorldMotionMatching matching;
    const auto playback =
        matching.add_character(device(), motion_matching::motion_database_of({}, trajectories, kFrames), kRate, 1.0f);
    ASSERT_NE(playback, nullptr);
    AnimationComposer composer;
    const SlotKey timeline =
        composer.create_skeleton_samples(device(), std::nullopt, two_bone_chain(identities), sliding_clip(1.0f), {});
    composer.timeline_mut(timeline)->motion_matching = playback;
    const auto root_x = [&] {
      using Mat4 = std::array<float, 16>;
      return read_back<Mat4>(composer.timeline(timeline)->skeleton_sample->chained_bones).at(0)[12];
    };
    // One frame as the world runs it: the matcher's tick, the composer's motion-matching step, its update.
    const auto matched_frame = [&] {
      ++frame_index_;
      const tavik_global_time::GlobalTime time{
          std::chrono::duration_cast<tavik_global_time::Duration>(std::chrono::duration<float>(kStep)),
          tavik_global_time::GlobalTimeTrackingFlags::NONE};
      const world::ClockContext clock{1, std::nullopt, &time, frame_index_};
      auto command_buffer = device().graphics_queue()->create_command_buffer();
      database_.update(device(), *command_buffer, frame_index_);
      matching.update(device(), pipelines(), *command_buffer, kStep);
      ASSERT_TRUE(composer.has_motion_matching());
      composer.update_motion_matching(device(), pipelines(), *command_buffer, kStep);
      auto compute = command_buffer->begin_compute();
      auto dma = command_buffer->begin_dma();
      composer.update(device(), *compute, *dma, pipelines(), 1, clock, database_);
      command_buffer->end_compute(std::move(compute));
      command_buffer->end_dma(std::move(dma));
      submit(std::move(command_buffer));
    };
    for (int f = 0; f < 3; ++f) matched_frame();
    const float before = root_x();
    ASSERT_NEAR(before, 2.0f * 3 * kStep, 1e-4f) << "the still character plays on without a jump";
    matching.composer().characters()[0].controller = walking;
    const float jumped_to = static_cast<float>(kWalkFrom) / kRate;
    for (int f = 1; f <= 4; ++f) {
      matched_frame();
      const auto clock = read_back<tavik_animation::MotionMatchPlaybackClock>(playback->a);
      ASSERT_FALSE(clock.empty());
      ASSERT_NEAR(clock[0].time, jumped_to + f * kStep, 1e-5f) << "the playback did not jump to frame 20";
      const double target = 2.0 * (jumped_to + f * kStep);
      const double offset = blending ? (before - 2.0 * (jumped_to + kStep)) *
                                           std::exp2(-f * kStep / AnimationComposer::kMatchedBlendHalfLife)
                                     : 0.0;
      EXPECT_NEAR(root_x(), target + offset, 1e-4) << "frame " << f << " after the jump";
      if (blending && f == 1) {
        EXPECT_LT(std::abs(root_x() - before), 0.2 * std::abs(target - before)) << "the pose popped to the new frame";
      }
    }
  }
  tavik_animation::animation::kInertializationModeBit.set(true);
}

// A root turned and moved away from the origin; a limb under it turned by
// linear rotation keys, one under that moved by cubic translation keys with
// tangents, and a second limb under the root moved by step keys. (A looping
// playback at the clip's end plays its start, so the times stay inside.)
TEST_F(AnimationComposerGpuTest, TheCpuSamplingOfAClipLeavesTheSkeletonTheGpuLeaves) {
  const auto upload = [](const char* name, const auto& values) {
    return device().create_buffer_with_data(name, {}, std::as_bytes(std::span(values)));
  };
  using tavik_model_streamer::Mat4;
  const std::vector<Mat4> bind_pose{{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2, 1, -3, 1},
                                    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, 0, 1},
                                    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.4f, 0, 1},
                                    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.3f, 0, 0, 1}};
  const std::vector<Mat4> identities(4, Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const std::vector<std::uint32_t> parents{tavik_animation::layout::kNoParentBone, 0, 1, 0};
  auto skeleton = std::make_shared<tavik_model_streamer::StreamedSkeleton>();
  skeleton->bone_count = 4;
  skeleton->bind_pose_buffer = upload("bind pose", bind_pose);
  skeleton->ibm_buffer = upload("inverse bind matrices", identities);
  skeleton->parents_buffer = upload("parents", parents);

  tavik_model_streamer::AnimationKeys keys;
  keys.time_points = {0, 1, 0, 1, 0, 0.5f};
  keys.data = {0, 0, 0, 1, 0.6f, 0, 0, 0.8f};
  keys.data.insert(keys.data.end(), {5, 5, 5, 0, -0.4f, 0, 0, 0, 0.3f, 0, 0, -0.1f, 0, -0.4f, 0.2f, 5, 5, 5});
  keys.data.insert(keys.data.end(), {0.3f, 0, 0, 0.3f, 0.2f, 0});
  keys.channels = {
      {.key_count = 2, .time_offset = 0, .data_offset = 0, .data_count = 8, .output_type = 1, .target = 1},
      {.key_count = 2, .time_offset = 2, .data_offset = 8, .data_count = 18, .interpolation = 2, .target = 2},
      {.key_count = 2, .time_offset = 4, .data_offset = 26, .data_count = 6, .interpolation = 1, .target = 3},
  };
  auto clip = std::make_shared<tavik_model_streamer::StreamedAnimation>();
  clip->channel_buffer = upload("channels", keys.channels);
  clip->data_buffer = upload("values", keys.data);
  clip->time_point_buffer = upload("times", keys.time_points);
  clip->constants_buffer = upload("constants", std::array<std::uint32_t, 2>{3, 0});
  clip->channel_flags_buffer = upload("flags", *tavik_model_streamer::channel_flags(keys.channels, 3));
  clip->channel_count = 3;
  clip->max_target = 3;
  clip->duration = 1.0f;

  AnimationComposer composer;
  const SlotKey timeline = composer.create_skeleton_samples(device(), std::nullopt, skeleton, clip, {});
  for (const float at : {0.0f, 0.3f, 0.5f, 0.85f, 0.97f}) {
    auto playback = std::make_shared<tavik_animation::MotionMatchPlayback>();
    const std::array<tavik_animation::MotionMatchPlaybackClock, 1> clock{{{0, at, 30.0f, 1.0f}}};
    playback->a = upload("playback a", clock);
    playback->b = upload("playback b", std::array<std::uint32_t, 4>{});
    composer.timeline_mut(timeline)->motion_matching = playback;
    frame(composer);
    const auto gpu = read_back<Mat4>(composer.timeline(timeline)->skeleton_sample->chained_bones);
    const auto cpu = motion_matching::sample_chained_pose(&keys, bind_pose, parents, at);
    ASSERT_EQ(gpu.size(), cpu.size());
    for (std::size_t b = 0; b < cpu.size(); ++b) {
      for (int e = 0; e < 16; ++e) {
        EXPECT_NEAR(gpu[b][e], cpu[b][e / 4][e % 4], 1e-5f) << "at " << at << " s, bone " << b << ", element " << e;
      }
    }
  }
}

// A controller slides node 9 along x; node 4 hangs below bone 1 of a
// skeleton whose root the same kind of clip slides, node 5 below a skeleton
// never posed. Every other slot keeps its transform.
TEST_F(AnimationComposerGpuTest, TheNodePassesMoveDrivenAndAttachedNodes) {
  AnimationControllerComponent controller;
  controller.animation_handle = handle();
  ControllerScene scene(controller);
  AnimationComposer composer;
  const auto clip = sliding_clip(2.0f);
  composer.set_animation_source([&](const AnimationHandle&) { return clip; });

  const auto skeleton = two_bone_chain({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,    0, 1,  //
                                        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0, 1});
  const SlotKey posed = composer.create_skeleton_samples(device(), std::nullopt, skeleton, clip, {});
  const SlotKey unposed = composer.create_skeleton_samples(device(), std::nullopt, skeleton, nullptr, {});
  world_frame(composer, scene.components);
  world_frame(composer, scene.components);
  const float time = composer.animation_state(scene.entity)->clock.time;
  ASSERT_FLOAT_EQ(time, 1.0f);
  ASSERT_FLOAT_EQ(composer.timeline(posed)->clock.time, 1.0f);

  using Mat4 = std::array<float, 16>;
  constexpr Mat4 kMarker{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 7, 7, 7, 1};
  const std::vector<Mat4> before(12, kMarker);
  const auto transforms = upload("node transforms", before);
  const std::array<world::JointRecord, 2> joints{
      {{composer.timeline_state(posed), 1, 4}, {composer.timeline_state(unposed), 0, 5}}};
  ComposerAnimationSystem system(composer);
  auto command_buffer = device().graphics_queue()->create_command_buffer();
  auto compute = command_buffer->begin_compute();
  const auto animated = system.apply_node_animations(device(), pipelines(), *compute, transforms, scene.components);
  const auto parented = system.apply_skeleton_parenting(device(), pipelines(), *compute, transforms, joints);
  command_buffer->end_compute(std::move(compute));
  submit(std::move(command_buffer));
  EXPECT_EQ(animated, std::vector<std::uint32_t>{9});
  EXPECT_EQ(parented, std::vector<std::uint32_t>{4});

  const auto after = read_back<Mat4>(transforms);
  ASSERT_EQ(after.size(), before.size());
  // The clip's x at 1 s: 2; bone 1 sits 0.5 above its root.
  const Mat4 driven{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
  const Mat4 attached{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0.5f, 0, 1};
  for (std::size_t slot = 0; slot < after.size(); ++slot) {
    const Mat4& expected = slot == 9 ? driven : slot == 4 ? attached : kMarker;
    for (int e = 0; e < 16; ++e)
      EXPECT_NEAR(after[slot][e], expected[e], 1e-5f) << "slot " << slot << ", element " << e;
  }
}

// A controller drives node 9 by the clip's only animated target and node 3
// by a channel the clip does not animate: physics takes 9 as moving, and both
// while the clip streams (which is logged) or when there is no clip at all.
TEST_F(AnimationComposerGpuTest, TheNodesAControllerMovesAreMovingForPhysics) {
  struct Case {
    const char* what;
    bool has_animation;
    bool streamed_in;
    std::vector<std::uint32_t> moving;
    bool warned;
  };
  const std::vector<Case> cases{{"streamed in", true, true, {9}, false},
                                {"streaming", true, false, {9, 3}, true},
                                {"without animation", false, false, {9, 3}, false}};
  const auto clip = sliding_clip(1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnimationControllerComponent controller;
    if (c.has_animation) controller.animation_handle = handle();
    ControllerScene scene(controller);
    const tavik_entity::Entity still = scene.components.create_entity();
    scene.components.add_component(still, scene_system::NodeComponent{hierarchy::NodeHandle{3, 1}});
    auto driving = scene.controller();
    driving.affected_entities.emplace_back(still, 1);
    scene.components.update_component(scene.entity, driving);
    AnimationComposer composer;
    composer.set_animation_source([&](const AnimationHandle&) { return c.streamed_in ? clip : nullptr; });
    auto& logs = tavik_foundation::testing::capture_logs();
    logs.clear();
    EXPECT_EQ(composer.animated_node_slots(scene.components), c.moving);
    const tavik_foundation::testing::CapturedRecord warning{
        tavik_foundation::log::Level::Warn, "tavik_scene_runtime::world",
        "Animation not streamed in during physics attach; treating its nodes as moving"};
    EXPECT_EQ(std::ranges::count(logs.records(), warning), c.warned ? 1 : 0);
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::animation_composer
