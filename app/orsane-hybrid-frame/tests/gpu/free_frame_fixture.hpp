#pragma once
// For the hybrid frame's GPU tests: the frame composer over the default scene
// with the hybrid renderer as the scene renderer, on the free screen. Every
// error the validation layer logged fails the test, except descriptor reports
// on resources the reporting pass does not bind and the object lines under
// them, which are the synchronization checker's reading of the bindless
// arrays (validation_reports.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"

namespace orsane_hybrid_frame::testing {

inline void fail_on_validation_errors() {
  bool skipping = false;
  for (auto& record : tavik_foundation::testing::capture_logs().records()) {
    const bool report = record.target == tavik_render_backend_vulkan::kValidationLogTarget;
    if (report && (tavik_render_backend_vulkan::test_support::reports_bindless_reading(record.message) ||
                   (skipping && record.message.starts_with("- ")))) {
      skipping = true;
      continue;
    }
    skipping = false;
    if (report && record.level == tavik_foundation::log::Level::Error) {
      ADD_FAILURE() << tavik_foundation::testing::record_line(record);
    }
  }
  tavik_foundation::testing::capture_logs().clear();
}

class FreeFrameTest : public orsane_app::testing::ComposerGpuTest {
 protected:
  void SetUp() override {
    ComposerGpuTest::SetUp();
    if (HasFatalFailure()) return;
    configure();
    composer_->renderers().set(std::nullopt, std::make_shared<HybridSceneRenderer>());
    flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  }
  void TearDown() override {
    tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
    fail_on_validation_errors();
    ComposerGpuTest::TearDown();
  }
  // What a test sets once the content and the composer exist.
  virtual void configure() {}

  // Free frames until the scene is in and has stayed so for two frames.
  void load_the_scene() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int settled = 0;
    while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
      frame();
      settled = content_->ready(true) ? settled + 1 : 0;
    }
    ASSERT_EQ(settled, 2) << "the default scene did not load within the deadline";
  }
};

// Holds the frame's camera above the default scene's glowing egg (at (3, 0.8, 0)), looking down at it and the
// ground beside it.
class StillEggCamera final : public orsane_app::RunFrameHooks {
 public:
  tavik_camera::CameraController* active_camera() override { return &camera_; }

 private:
  tavik_camera::CameraController camera_ = tavik_camera::Camera::from_description(
      {.position = glm::vec3(3.15F, 1.3F, 0.1F),
       .rotation = tavik_camera::CameraRotation{tavik_camera::CameraRotation::LookAt{glm::vec3(2.9F, 0.0F, -0.1F)}},
       .vertical_fov_degrees = 80.0F,
       .aspect_ratio = static_cast<float>(FreeFrameTest::kWidth) / static_cast<float>(FreeFrameTest::kHeight),
       .lens = std::nullopt,
       .allow_toggle_overrides = false});
};

}  // namespace orsane_hybrid_frame::testing
