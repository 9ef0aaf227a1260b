#pragma once
// For GPU tests of the application frame: the default scene cooked once per
// test suite into a store of its own, the scene content streamed from it, a
// frame composer over that content and a display output of kWidth × kHeight.
// `frame()` composes one frame as the runner does and waits for it on the GPU.
// A derived fixture may set `stop_at_frame_` before calling SetUp.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orsane_app/app_flow.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace orsane_app::testing {

class ComposerGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 public:
  static constexpr std::uint32_t kWidth = 64;
  static constexpr std::uint32_t kHeight = 48;

  static void SetUpTestSuite() {
    GpuFrameTest::SetUpTestSuite();
    store_root_ = new tavik_foundation::testing::TempDir("orsane-composer");
    auto store = tavik_cook::CookedStore::open(store_root_->path(), tavik_cook::CookedStore::Mode::OpenOrCreate);
    ASSERT_TRUE(store.has_value());
    auto cooked = tavik_scene_cook::cook_default_scene(*store);
    ASSERT_TRUE(cooked.has_value()) << cooked.error().message;
  }
  static void TearDownTestSuite() {
    delete store_root_;
    store_root_ = nullptr;
    GpuFrameTest::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    auto streaming = std::make_shared<tavik_streaming_system::StreamingSystem>(
        tavik_streaming_system::StreamingSystemDesc{{content_root()}, false});
    ASSERT_TRUE(set_program_build_recipe(*streaming).has_value());
    auto created = SceneContent::create(devices_->at(0), shaders(), std::move(streaming), content_desc());
    ASSERT_TRUE(created.has_value()) << created.error();
    content_ = std::move(*created);
    composer_.emplace(
        FrameComposerDesc{devices_->at(0), &shaders(), content_.get(), std::nullopt, stop_at_frame_, false});
    output_ = FrameComposer::create_output(device(), kWidth, kHeight, true);
  }
  void TearDown() override {
    composer_.reset();
    content_.reset();
    GpuFrameTest::TearDown();
  }

  // The store the content streams from; a derived fixture may name another.
  virtual std::filesystem::path content_root() const { return store_root_->path(); }
  // The default world, and the test scene's sphere placed once more.
  virtual SceneContentDesc content_desc() const { return {std::string(tavik_scene_cook::kWorldName), {"sphere"}}; }

  // One frame as the runner composes it, waited for on the GPU; `input`: the window's input of the frame.
  ComposedFrame frame(const tavik_input::InputState* input = nullptr) {
    content_->streaming().update();
    auto composed = composer_->compose({std::move(*store_), output_, nullptr, nullptr, input}, flow_);
    EXPECT_TRUE(composed.has_value()) << composed.error();
    composed->fence->wait();
    store_.emplace(std::move(composed->store));
    EXPECT_TRUE(composer_->finish(flow_, output_).has_value());
    return std::move(*composed);
  }

  static inline tavik_foundation::testing::TempDir* store_root_ = nullptr;
  std::optional<std::uint32_t> stop_at_frame_;
  std::unique_ptr<SceneContent> content_;
  std::optional<FrameComposer> composer_;
  std::shared_ptr<tavik_render_backend_api::Texture> output_;
  AppFlow flow_{[](std::string_view, std::string_view) {}};
};

}  // namespace orsane_app::testing
