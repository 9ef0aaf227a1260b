// The benchmark scene's walker skinned on the GPU in the program: its model
// streamed from the build's store, as the program streams it, into the
// program's scene content with the program's world neighbours, and frames
// composed as the runner composes them on lavapipe. The walker's skinned body
// is drawn from the animated copy its world mesh record names, the same copy
// whose two position buffers (one per frame parity) the skinning pass writes:
// read back at two frames a few apart, the walk has moved the vertices away
// from the bind pose and from each other; with no animation composer the body
// has no animated copy at all. The walker's clip plays by its motion-matched
// playback: the clock the matcher's decisions move runs on by the frame
// time, its frame the database frame at its time. The walker's query carries
// the pose of the frame it plays and the route it is steered along, and its
// match is the CPU search's over the database's pose and trajectory words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "benchmark_store_test.hpp"
#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_animation/matcher_packing.hpp"
#include "tavik_animation/matcher_records.h"
#include "tavik_animation/settings.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_backend_vulkan/testing/queue.hpp"
#include "tavik_scene_runtime/animation_composer.hpp"
#include "tavik_scene_runtime/gpu_motion_matching.hpp"

namespace orsane_program::testing {
namespace {

namespace world = tavik_scene_runtime::world;
namespace animation_composer = tavik_scene_runtime::animation_composer;
namespace vk_support = tavik_render_backend_vulkan::test_support;
using Vec3 = std::array<float, 3>;
using tavik_scene_runtime::motion_matching::kTrajectoryWords;

class WalkerSkinningGpuTest : public BenchmarkStoreGpuTest {
 protected:
  void SetUp() override {
    BenchmarkStoreGpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    compose_at_fixed_timing();
  }
  // The walker alone, placed once.
  orsane_app::SceneContentDesc content_desc() const override { return {std::nullopt, {"walker"}}; }

  void load_the_walker() {
    flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int settled = 0;
    while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
      frame();
      settled = content_->ready(true) && !world_mesh_instances(content_->world()).empty() ? settled + 1 : 0;
    }
    ASSERT_EQ(settled, 2) << "the walker did not load within the deadline";
  }

  // The walker's skinned meshes and the animated copies the world draws them
  // from, which must be the copies the animation composer skins into.
  struct SkinnedMesh {
    const tavik_model_streamer::mesh::StreamedMesh* mesh = nullptr;
    const world::AnimatedMeshBuffers* buffers = nullptr;
  };
  std::vector<SkinnedMesh> skinned_meshes() {
    world::World& w = content_->world();
    const auto* animation =
        dynamic_cast<const animation_composer::AnimationComposer*>(w.neighbours().animation_composer.get());
    std::vector<SkinnedMesh> found;
    if (animation == nullptr) return found;
    for (const WorldMeshInstance& instance : world_mesh_instances(w)) {
      const auto skinned = animation->skinned_copy(instance.mesh_key);
      if (!skinned) continue;
      const world::MeshRuntimeData* data = w.mesh_composer().mesh_data(instance.mesh_key);
      EXPECT_TRUE(data != nullptr && data->animated_buffers == skinned)
          << "the world does not draw a skinned mesh from the copy its skinning writes";
      if (const world::AnimatedMeshBuffers* buffers = w.mesh_database().mesh_buffers(*skinned)) {
        found.push_back({instance.mesh, buffers});
      }
    }
    return found;
  }

  std::vector<Vec3> positions(const std::shared_ptr<tavik_render_backend_api::Buffer>& buffer) {
    vk_support::wait_for_idle(*device().graphics_queue());
    return vk_support::read_back_buffer<Vec3>(device(), buffer);
  }
};

float largest_move(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  float largest = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const float d = std::hypot(a[i][0] - b[i][0], a[i][1] - b[i][1], a[i][2] - b[i][2]);
    largest = std::max(largest, std::isnan(d) ? 1e30f : d);
  }
  return largest;
}

TEST_F(WalkerSkinningGpuTest, TheWalksPosesMoveTheWalkersVerticesBetweenFrames) {
  load_the_walker();
  if (HasFatalFailure()) return;
  const auto meshes = skinned_meshes();
  // The body; the shirt is a cloth of its own node, drawn from the cloth pass's copy.
  ASSERT_EQ(meshes.size(), 1u) << "the walker's body is not drawn from a skinned copy";
  const world::AnimatedMeshBuffers& body = *meshes.front().buffers;

  // Each frame skins into the buffer of its parity: read the same buffer two frames apart.
  const std::vector<Vec3> earlier = positions(body.positions[0]);
  for (int i = 0; i < 2; ++i) frame();
  const std::vector<Vec3> later = positions(body.positions[0]);
  ASSERT_EQ(earlier.size(), later.size());
  ASSERT_GT(earlier.size(), 100u);

  // The skinned vertices stay on a walker some two metres tall, near where it stands.
  const std::vector<Vec3> bind = positions(meshes.front().mesh->buffers.positions);
  ASSERT_EQ(bind.size(), later.size());
  for (std::size_t i = 0; i < later.size(); ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      ASSERT_TRUE(std::isfinite(later[i][axis])) << "vertex " << i;
    }
  }
  EXPECT_LT(largest_move(bind, later), 1.5f) << "skinned vertices far from the body";
  // A walk moves the limbs by centimetres within a thirtieth of a second.
  EXPECT_GT(largest_move(earlier, later), 0.005f) << "the vertices did not move between the frames";
  EXPECT_GT(largest_move(bind, later), 0.005f) << "the walker stays in its bind pose";
}

TEST_F(WalkerSkinningGpuTest, TheWalkerPlaysItsClipByItsMatchedPlayback) {
  load_the_walker();
  if (HasFatalFailure()) return;
  auto* matching = content_->world().neighbours().motion_matching.get();
  ASSERT_TRUE(matching != nullptr && matching->has_characters()) << "the walker is not matched";
  const auto& playback = matching->matcher().playback(matching->composer().characters().front().value);
  ASSERT_NE(playback, nullptr);
  const auto clock = [&] {
    vk_support::wait_for_idle(*device().graphics_queue());
    const auto words = vk_support::read_back_buffer<tavik_animation::MotionMatchPlaybackClock>(device(), playback->a);
    EXPECT_EQ(words.size(), 1u);
    return words.empty() ? tavik_animation::MotionMatchPlaybackClock{} : words.front();
  };
  // No decision moves the clock while the matcher's ticks are off.
  tavik_scene_runtime::motion_matcher::kTicks.set(false);
  const auto earlier = clock();
  constexpr int kFrames = 3;
  for (int i = 0; i < kFrames; ++i) frame();
  const auto later = clock();
  tavik_scene_runtime::motion_matcher::kTicks.set(true);
  ASSERT_GT(later.rate, 0.0f);
  ASSERT_GT(later.duration, 0.1f);
  // The clock runs by the frames' 1/60 s.
  const float ran = std::fmod(later.time - earlier.time + later.duration, later.duration);
  EXPECT_NEAR(ran, kFrames / 60.0f, 1e-4f) << earlier.time << " s, then " << later.time << " s";
  for (const auto& c : {earlier, later}) {
    EXPECT_EQ(c.frame, static_cast<std::uint32_t>(std::floor(c.time * c.rate + 1e-4f))) << c.time << " s";
  }
}

TEST_F(WalkerSkinningGpuTest, TheWalkersQueryCarriesItsPoseAndItsMatchIsTheCpuSearchs) {
  load_the_walker();
  if (HasFatalFailure()) return;
  auto* matching = content_->world().neighbours().motion_matching.get();
  ASSERT_TRUE(matching != nullptr && matching->has_characters()) << "the walker is not matched";
  const auto& character = matching->composer().characters().front();
  const auto* database = matching->composer().motion_databases().get(character.database);
  ASSERT_TRUE(database != nullptr && database->features.has_value());
  const std::size_t pose_words = database->features->pose_layout.size();
  ASSERT_GT(pose_words, 0u) << "the walker's database holds no pose words";
  const std::size_t words = pose_words + kTrajectoryWords;
  std::vector<float> data(database->features->features.size() / sizeof(float));
  std::memcpy(data.data(), database->features->features.data(), data.size() * sizeof(float));
  const std::size_t frames = data.size() / words - 1;
  ASSERT_GT(frames, 2u);
  const auto row = [&](std::size_t f) { return data.data() + words * (f + 1); };

  // Far enough into the walk that it plays on from its first frame.
  for (int i = 0; i < 6; ++i) frame();
  vk_support::wait_for_idle(*device().graphics_queue());
  auto& matcher = matching->matcher().matcher();
  const auto results = vk_support::read_back_buffer<tavik_animation::MotionMatchResult>(device(), matcher.results());
  const auto query = vk_support::read_back_buffer<float>(device(), matcher.slots()[character.value].query);
  ASSERT_FALSE(results.empty());
  ASSERT_EQ(query.size(), words);
  const tavik_animation::MotionMatchResult& match = results.front();
  ASSERT_GT(match.current, 0u) << "the walker still plays its first frame";
  ASSERT_LT(match.current, frames);
  // The query carries the playing frame's pose as the database holds it.
  for (std::size_t k = 0; k < pose_words; ++k) {
    EXPECT_NEAR(query[k], row(match.current)[k], 1e-4f * (1.0f + std::abs(query[k]))) << "pose word " << k;
  }
  // And the route's trajectory, which walks on where the still one stands.
  std::vector<float> statistics(database->features->normalization.size() / sizeof(float));
  std::memcpy(statistics.data(), database->features->normalization.data(), statistics.size() * sizeof(float));
  ASSERT_EQ(statistics.size(), 2 * words);
  float off_still = 0.0f;
  for (std::size_t k = 0; k < kTrajectoryWords; ++k) {
    const std::size_t w = pose_words + k;
    const float still = (tavik_scene_runtime::character_controller::kNeutralTrajectoryFeatures[k] - statistics[2 * w]) *
                        statistics[2 * w + 1];
    off_still = std::max(off_still, std::abs(query[w] - still));
  }
  EXPECT_GT(off_still, 0.1f) << "the walker's query carries the still trajectory";
  std::vector<std::uint32_t> candidates(frames);
  for (std::uint32_t f = 0; f < frames; ++f) candidates[f] = f;
  const std::span<const float> weights(data.data(), words);
  const std::span<const float> rows(data.data() + words, frames * words);
  const std::uint32_t interval = tavik_scene_runtime::motion_matching::horizon_frames(
      tavik_scene_runtime::motion_matcher::kHorizonSeconds.get(), character.sample_rate);
  const auto expected = tavik_animation::reference_match(query, {weights, rows, candidates}, match.current, interval,
                                                         tavik_animation::matching::kBias.get());
  EXPECT_EQ(match.frame, expected.frame) << "the walker plays frame " << match.current;
  EXPECT_EQ(match.jump, expected.jump);
  EXPECT_NEAR(match.cost, expected.cost, 1e-4f * (1.0f + expected.cost));
}

}  // namespace
}  // namespace orsane_program::testing
