// The camera sequence found in the cooked default scene, streamed onto
// lavapipe (validation on) through the scene system as the program streams it:
// the camera model's two preset cameras and their animations come from the
// asset store, and the sequence plays them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orsane_benchmark_camera/benchmark_sequencing.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_scene_runtime/scene_system.hpp"
#include "tavik_scene_runtime/scene_system_world.hpp"
#include "tavik_scene_runtime/testing/recording_scene_services.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace orsane_benchmark_camera {
namespace {

namespace vk_support = tavik_render_backend_vulkan::test_support;
namespace scene_system = tavik_scene_runtime::scene_system;
using namespace std::chrono_literals;
using tavik_foundation::testing::TempDir;

// Cooks the default scene into a temporary store and streams it back on a real device. A test asks
// for work through `next()` and then runs `frames_until`, which advances streaming, scene and
// hierarchy until its condition holds.
class SceneSequenceGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    devices_.reset(vk_support::create_test_devices("orsane-benchmark-camera-gpu-tests"));
    ASSERT_FALSE(devices_->empty());
    // The folder is new for each test, so the store is created here and the cook below fills it
    // from nothing.
    auto store = tavik_cook::CookedStore::open(root_.path(), tavik_cook::CookedStore::Mode::OpenOrCreate);
    ASSERT_TRUE(store.has_value());
    auto cooked = tavik_scene_cook::cook_default_scene(*store);
    ASSERT_TRUE(cooked.has_value()) << cooked.error().message;
    // Cooked models are addressed by content id, so the id is picked out by name here for the test
    // to stream.
    for (const auto& [name, cid] : cooked->models) {
      if (name == "cameras") cameras_model_ = cid;
    }
    // Reads the same folder that the store above was cooked into, so the cook has to come first.
    streaming_ = std::make_shared<tavik_streaming_system::StreamingSystem>(
        tavik_streaming_system::StreamingSystemDesc{{root_.path()}, true});
    tavik_streaming_system::BuildRecipe recipe;
    recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
    ASSERT_TRUE(streaming_->set_build_recipe(recipe).has_value());
    context_.emplace(streaming_->request(devices_->at(0)));
    scene_ = std::make_unique<scene_system::SceneSystem>(streaming_);
    tavik_scene_runtime::register_scene_runtime_components(components_);
  }
  void TearDown() override {
    // Order matters: the load groups finish first, then the scene lets go of its resources, then
    // the queue runs empty, and only then are validation errors checked, so those raised during
    // the release count too. The wait adds a group in each frame, and that group must complete as
    // well.
    EXPECT_TRUE(frames_until(
        [&] { return std::ranges::all_of(groups_, [](const auto& group) { return group->is_complete(); }); }));
    scene_.reset();
    if (devices_ && !devices_->empty()) vk_support::wait_for_idle(*devices_->at(0)->graphics_queue());
    vk_support::expect_no_validation_errors();
  }

  // Each call opens a load group and keeps it for `TearDown` to wait on. The returned reference is
  // to `current_`, so the next call replaces what it refers to.
  tavik_asset_streamer::StreamingContext& next() {
    current_.emplace(context_->with_new_group());
    groups_.push_back(current_->group());
    return *current_;
  }

  // Frames until `done`, for at most a minute.
  template <class Done>
  bool frames_until(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      // Finished loads are taken in first, then instances are completed from them, then the
      // hierarchy is updated, so `done` sees the result of the whole frame.
      streaming_->update();
      scene_->complete_model_instances(next(), {components_, hierarchy_, services_});
      hierarchy_.update();
      if (done()) return true;
      // Loading takes real time, so the loop yields briefly instead of spinning.
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Declared first and so destroyed last, after the streaming system that reads from it.
  TempDir root_{"orsane-scene-sequence"};
  std::unique_ptr<std::vector<std::shared_ptr<tavik_render_backend_api::Device>>> devices_;
  tavik_content_addressable_storage::Cid cameras_model_;
  std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming_;
  std::optional<tavik_asset_streamer::StreamingContext> context_;
  std::optional<tavik_asset_streamer::StreamingContext> current_;
  std::vector<tavik_asset_streamer::LoadGroupRef> groups_;
  tavik_entity::ComponentStore components_;
  tavik_scene_runtime::hierarchy::Hierarchy hierarchy_;
  tavik_scene_runtime::testing::RecordingSceneServices services_;
  std::unique_ptr<scene_system::SceneSystem> scene_;
};

TEST_F(SceneSequenceGpu, TheDefaultScenesCameraModelCarriesAPlayableSequence) {
  const scene_system::ModelRef model{cameras_model_};
  const auto key = scene_->stream_in_model_world(next(), "cameras", model);
  scene_->instantiate_model(key, tavik_scene_runtime::hierarchy::kIdentity);
  // Made before the model has landed; its camera count is asked again in each frame below.
  const ScenePresetCameras cameras(*scene_, *streaming_->asset_database());
  // The sequence needs both animations loaded, which land after the model.
  std::optional<BenchmarkSequencing> sequence;
  ASSERT_TRUE(frames_until([&] {
    if (cameras.camera_count() < 2) return false;
    // Attempts made before the animations land may log, so each one starts with an empty capture
    // and what is left belongs to the last.
    tavik_foundation::testing::capture_logs().clear();
    sequence = BenchmarkSequencing::find_sequence(cameras);
    return sequence.has_value();
  }));
  ASSERT_EQ(cameras.camera_count(), 2U);
  EXPECT_EQ(cameras.camera(0)->name, kMainSequenceCamera);
  EXPECT_NEAR(cameras.camera(0)->vertical_fov_radians, 0.87F, 1e-6F);
  // Two cameras have indices 0 and 1, and an index past them gives an empty result.
  EXPECT_FALSE(cameras.camera(2).has_value());

  // The main sequence circles the scene in 16 s; the egg pan follows.
  EXPECT_EQ(sequence->main_length(), 16s);
  EXPECT_EQ(sequence->active_camera_index(), 0U);
  // The cast cuts a sixtieth to 16,666,666 ns. 16 s divided by that is a hair over 960, so the
  // expected 960 also shows that the count is not rounded up.
  const auto sixtieth = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / 60.0));
  EXPECT_EQ(sequence->frames_in_sequence(sixtieth), 960U);
  // The main sequence uses up 16 s, which leaves 500 ms in the egg pan, the time sampled below.
  sequence->advance(16500ms);
  EXPECT_EQ(sequence->active(), ActiveSequence::EggPan);
  EXPECT_EQ(sequence->active_camera_index(), 1U);
  // Half a second into the egg pan, the driver puts the camera on its path.
  sequence->camera_driver()->apply(sequence->camera(), 0.0F);
  const auto pose = sequence->active_animation()->sample_looped(0.5F);
  EXPECT_NEAR(sequence->camera().rig.position_driver.position.x, pose.translation.x, 1e-4F);
  EXPECT_NEAR(sequence->camera().rig.position_driver.position.z, pose.translation.z, 1e-4F);
}

}  // namespace
}  // namespace orsane_benchmark_camera
