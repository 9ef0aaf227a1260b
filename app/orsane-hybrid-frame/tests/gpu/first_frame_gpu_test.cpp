// The free screen's first frames in the program's start-up configuration (its
// platform profile and retail preset, which turn indirect rasterization on),
// on lavapipe under validation with its synchronization checks. The frame
// composer draws as soon as the world has updated once, before the raster
// world has laid out a single draw: the GPU culling then has no instance to
// cull, and the visibility buffer clears its targets. That frame records
// cleanly, and so do the frames after it while the scene streams in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "free_frame_fixture.hpp"
#include "orsane_core/features.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_visibility_buffer/toggles.hpp"

namespace orsane_hybrid_frame {
namespace {

namespace ft = tavik_feature_toggles;

// The toggles as the program's start-up leaves them, from before the content
// is made (the mesh database reads its own at creation); the test's end puts
// back the values from before.
class FirstFreeFrameTest : public testing::FreeFrameTest {
 protected:
  void SetUp() override {
    ft::global_feature_toggle_registry().for_each([this](const ft::DynFeatureToggle& toggle) {
      saved_.emplace_back(std::string(toggle.id()), toggle.current_json());
    });
    orsane_core::apply_platform_profile();
    FreeFrameTest::SetUp();
  }
  void TearDown() override {
    FreeFrameTest::TearDown();
    for (const auto& [id, json] : saved_) {
      ft::global_feature_toggle_registry().with_toggle(id, [&](ft::DynFeatureToggle* toggle) {
        if (toggle != nullptr) (void)toggle->set_from_json(json);
      });
    }
  }

  std::vector<std::pair<std::string, ft::Json>> saved_;
};

TEST_F(FirstFreeFrameTest, TheFirstFrameDrawsBeforeTheCullingHasAnInstance) {
  ASSERT_TRUE(tavik_visibility_buffer::kIndirectRasterization.get()) << "the retail preset's value";
  frame();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(composer_->scene_is_shown());
  // The scene streams in after it and the tables fill: the frames go on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!content_->ready(true) && std::chrono::steady_clock::now() < deadline && !HasFailure()) frame();
  ASSERT_TRUE(content_->ready(true)) << "the default scene did not load within the deadline";
  frame();
}

}  // namespace
}  // namespace orsane_hybrid_frame
