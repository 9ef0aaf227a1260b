#pragma once
// The screen groups: every main screen is a group that decides from the
// application alone whether it shows, hears once when it appears and draws
// itself. No group is told which other group shows, so several can show at
// once, and a screen changes only by an event posted to the flow.
//
// Render thread only.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "orsane_app/screens.hpp"
#include "orsane_frame/controller_navigation.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "tavik_interface/extended_context.hpp"

namespace orsane_ui {

using orsane_app::ScreenFrame;

class UiGroup {
 public:
  virtual ~UiGroup() = default;
  // Whether the group shows this frame; asked twice a frame, changes nothing.
  virtual bool is_visible(const ScreenFrame& app) const = 0;
  // Every frame, shown or not, before visibility is asked.
  virtual void update(ScreenFrame& app) { (void)app; }
  // On the frame the group appears.
  virtual void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
    (void)context;
    (void)app;
  }
  virtual void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) = 0;
};

// The groups in walk order and whether each showed in the previous frame.
class UiGroups final : public orsane_app::ProgramScreens {
 public:
  explicit UiGroups(std::vector<std::unique_ptr<UiGroup>> groups);

  // The controller's part of the frame's input: whether it navigates now
  // (its buttons and sticks take the screens, the pointer gives them back),
  // its back button as Escape where the interface has something for Escape,
  // its keys and tab steps, and the stick's scrolling.
  orsane_app::ScreenPointer input(const tavik_input::InputState* state,
                                  std::vector<tavik_ui_platform::UiInputEvent>& events) override;

  // The walk of one frame: each group in order is updated, hears `on_show`
  // when it shows and did not in the previous frame, and draws while it shows.
  void update(tavik_interface::ExtendedContext& context, ScreenFrame& frame) override;

  UiGroup& group(std::size_t index) { return *groups_.at(index); }
  std::size_t size() const { return groups_.size(); }
  const controller_navigation::ControllerNavigation& navigation() const { return navigation_; }
  // The frame steps' record: whether the gamepad drives, a back request, the pointer.
  const orsane_frame::ControllerNavigation& frame_navigation() const { return frame_navigation_; }

  // The clock of the controller's key repeats; the steady clock unless a test sets one.
  void set_clock(std::function<controller_navigation::Clock::time_point()> clock) { clock_ = std::move(clock); }

 private:
  std::vector<std::unique_ptr<UiGroup>> groups_;
  std::vector<bool> shown_;
  controller_navigation::ControllerNavigation navigation_;
  orsane_frame::ControllerNavigation frame_navigation_;
  orsane_frame::GamepadState gamepad_;
  std::optional<ImVec2> last_pointer_;
  ImGuiID last_focus_ = 0;  // the widget that held the focus when the last frame began
  std::array<bool, 5> last_buttons_{};
  // The stick's scroll of this frame, in points, for the area under the pointer.
  ImVec2 scroll_{0, 0};
  bool frame_begun_ = false;
  std::function<controller_navigation::Clock::time_point()> clock_ = [] { return controller_navigation::Clock::now(); };
};

// The screen the flow is in; `Loading` without a flow.
orsane_app::ScreenKind current_screen(const ScreenFrame& app);

}  // namespace orsane_ui
