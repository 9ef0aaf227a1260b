// The start screen inside the program's real frame on lavapipe: the frame's
// interface hands the gamepad to the screens, whose d-pad and A start the
// benchmark.
#include <gtest/gtest.h>

#include "orsane_app/frame_interface.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_ui/program_screens.hpp"

namespace orsane_ui {
namespace {

using orsane_app::AppEventKind;
namespace toggles = orsane_core::toggles;

class StartScreenGpuTest : public orsane_app::testing::ComposerGpuTest {
 protected:
  void TearDown() override {
    toggles::kControllerNavigation.set(false);
    toggles::kCompactInterface.set(false);
    ComposerGpuTest::TearDown();
  }
};

TEST_F(StartScreenGpuTest, TheDpadAndAOnTheStartScreenPostStartBenchmark) {
  // The handheld mode fits the card to a display this small.
  toggles::kCompactInterface.set(true);
  toggles::kControllerNavigation.set(true);
  orsane_app::FrameInterface frame_interface(device(), shaders());
  const auto screens = program_screens(true);
  frame_interface.set_screens(screens.get(), [this] {
    orsane_app::ScreenFrame frame;
    frame.flow = &flow_;
    frame.offline = true;
    return frame;
  });
  composer_.emplace(orsane_app::FrameComposerDesc{devices_->at(0), &shaders(), content_.get(), std::nullopt,
                                                  std::nullopt, false, &frame_interface});
  output_ = orsane_app::FrameComposer::create_output(device(), 320, 180, false);
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));

  tavik_input::InputState gamepad;
  std::vector<AppEventKind> posted;
  const auto frame_with = [&](std::initializer_list<std::size_t> held) {
    gamepad.gamepad_buttons.fill(false);
    for (const std::size_t button : held) gamepad.gamepad_buttons[button] = true;
    content_->streaming().update();
    auto composed =
        composer_->compose({std::move(*store_), output_, nullptr, nullptr, &gamepad, nullptr, 0, nullptr}, flow_);
    ASSERT_TRUE(composed.has_value()) << composed.error();
    composed->fence->wait();
    store_.emplace(std::move(composed->store));
    for (const auto& event : flow_.queue) posted.push_back(event.kind);
    flow_.queue.clear();
    ASSERT_TRUE(composer_->finish(flow_, output_).has_value());
  };
  frame_with({});
  frame_with({14});  // d-pad down: the focus comes to RUN BENCHMARK
  frame_with({});
  frame_with({});
  EXPECT_TRUE(posted.empty());
  frame_with({0});  // A
  frame_with({});
  frame_with({});
  EXPECT_EQ(posted, std::vector{AppEventKind::StartBenchmark});
}

}  // namespace
}  // namespace orsane_ui
