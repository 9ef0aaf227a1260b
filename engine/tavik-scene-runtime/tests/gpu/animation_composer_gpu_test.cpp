// The animation composer over a real mesh database on lavapipe: a skinned
// quad attached to a skeleton timeline with its animated copy (requested here
// as the mesh composer requests it); while the timeline's animation has not
// streamed in the skeleton holds no pose, so the quad is never skinned and
// both copies keep the bind pose; attachments are counted, the composer never
// releases a copy it does not own, and an instance whose copy left the
// database goes with it; a motion-matched timeline samples its clip where
// its playback stands, every frame, whatever its own clock says, and the
// skeleton it leaves there is the one the motion database's CPU sampling
// gives for that time.
#include "tavik_scene_runtime/animation_composer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tavik_animation/matcher_records.h"
#include "tavik_animation/sample_layout.h"
#include "tavik_scene_runtime/motion_features.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::animation_composer {
namespace {

using Vec3 = std::array<float, 3>;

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

  world::MeshDatabase database_{shared_device(), pipelines().get_pipeline("patch_freelist_buffer")};
  std::uint64_t frame_index_ = 0;
};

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
  const auto upload = [](const char* name, auto values) {
    return device().create_buffer_with_data(name, {}, std::as_bytes(std::span(values)));
  };
  auto skeleton = std::make_shared<tavik_model_streamer::StreamedSkeleton>();
  skeleton->bone_count = 2;
  const std::array<float, 32> identities{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                         1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  skeleton->bind_pose_buffer = upload("bind pose", identities);
  skeleton->ibm_buffer = upload("inverse bind matrices", identities);
  skeleton->parents_buffer = upload("parents", std::array<std::uint32_t, 2>{tavik_animation::layout::kNoParentBone, 0});

  const std::array<tavik_model_streamer::AnimationChannel, 1> channels{
      {{.key_count = 2, .data_count = 6, .output_type = tavik_animation::layout::kOutputTranslation}}};
  auto clip = std::make_shared<tavik_model_streamer::StreamedAnimation>();
  clip->channel_buffer = upload("channels", channels);
  clip->data_buffer = upload("values", std::array<float, 6>{0, 0, 0, 2, 0, 0});
  clip->time_point_buffer = upload("times", std::array<float, 2>{0, 1});
  clip->constants_buffer = upload("constants", std::array<std::uint32_t, 2>{1, 0});
  clip->channel_flags_buffer = upload("flags", *tavik_model_streamer::channel_flags(channels, 0));
  clip->channel_count = 1;
  clip->max_target = 0;
  clip->duration = 1.0f;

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

}  // namespace
}  // namespace tavik_scene_runtime::animation_composer
