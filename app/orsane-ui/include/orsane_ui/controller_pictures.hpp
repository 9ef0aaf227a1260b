#pragma once
// Pictures of a gamepad's controls that the screens put beside what a control
// does: the four face buttons, the view button, the shoulder buttons (green
// for the selected end of a tab strip, white otherwise), the two sticks and
// the right stick's press, the two triggers and the d-pad. They are drawn
// from plain vector shapes into the rectangle they are given (no image is
// loaded), so every size stays sharp. The screens name a picture as the
// interface's image names do ("button_y", or the whole
// "bytes://../../assets/resources/controller_icons/xbox/button_y.png").
//
// Render thread only; the drawing needs a current interface frame for its letters.

#include <imgui.h>

#include <optional>
#include <string_view>

#include "orsane_ui/widgets.hpp"

namespace orsane_ui::controller_pictures {

enum class ControllerPicture {
  ButtonA,
  ButtonB,
  ButtonX,
  ButtonY,
  View,
  BumperLeftGreen,
  BumperLeftWhite,
  BumperRightGreen,
  BumperRightWhite,
  ThumbstickLeft,
  ThumbstickRight,
  ThumbstickPressRight,
  TriggerLeft,
  TriggerRight,
  Dpad,
};
inline constexpr int kControllerPictureCount = 15;

// The picture of `name`, the image's file name with or without its folder and
// ".png"; none for a name no picture has.
std::optional<ControllerPicture> controller_picture(std::string_view name);
// The name the screens know the picture by ("bumper_left_green").
std::string_view picture_name(ControllerPicture picture);

// Width over height: the shoulder buttons are 78 by 44, the others square.
float picture_aspect(ControllerPicture picture);
// The height of `picture` drawn `width` wide: 40 points of a shoulder button are 22.56 high.
float picture_height(ControllerPicture picture, float width);

// Draws `picture` into `box`, as large as its aspect lets it and centred;
// returns where it went. `alpha` (0..1) fades the whole picture.
Rect draw_controller_picture(ImDrawList& draw, ControllerPicture picture, const Rect& box, float alpha = 1.0F);

}  // namespace orsane_ui::controller_pictures
