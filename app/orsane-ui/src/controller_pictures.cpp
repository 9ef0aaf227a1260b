/*
 * Draws pictures of gamepad controls from ImGui shapes and text, without image files. A name is
 * looked up as a ControllerPicture, and draw_controller_picture fits that picture's aspect into a
 * box, centres it and hands a Frame to the matching shape function. The shape functions work in
 * fractions of the Frame and apply its alpha to every colour, so one description serves all sizes
 * and fades.
 */
#include "orsane_ui/controller_pictures.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "orsane_ui/style.hpp"

namespace orsane_ui::controller_pictures {
namespace {

using palette::rgb;

struct Named {
  ControllerPicture picture;
  std::string_view name;
};
// Keep the rows in the order of the enumerators' values: picture_name indexes this table directly,
// while controller_picture searches it by name.
constexpr std::array<Named, kControllerPictureCount> kNames{{
    {ControllerPicture::ButtonA, "button_a"},
    {ControllerPicture::ButtonB, "button_b"},
    {ControllerPicture::ButtonX, "button_x"},
    {ControllerPicture::ButtonY, "button_y"},
    {ControllerPicture::View, "view"},
    {ControllerPicture::BumperLeftGreen, "bumper_left_green"},
    {ControllerPicture::BumperLeftWhite, "bumper_left_white"},
    {ControllerPicture::BumperRightGreen, "bumper_right_green"},
    {ControllerPicture::BumperRightWhite, "bumper_right_white"},
    {ControllerPicture::ThumbstickLeft, "thumbstick_l"},
    {ControllerPicture::ThumbstickRight, "thumbstick_r"},
    {ControllerPicture::ThumbstickPressRight, "thumbstick_press_r"},
    {ControllerPicture::TriggerLeft, "trigger_left"},
    {ControllerPicture::TriggerRight, "trigger_right"},
    {ControllerPicture::Dpad, "dpad"},
}};

// The body of every control, a near-black grey, and the lighter grey of its rim and marks.
constexpr ImU32 kBody = rgb(0x1E1F22);
constexpr ImU32 kRim = rgb(0x55585E);
constexpr ImU32 kMark = rgb(0xE8E8E8);
// The face buttons' letters, in the colours gamepads commonly give them.
constexpr ImU32 kGreenLetter = rgb(0x5DBB4C);
constexpr ImU32 kRedLetter = rgb(0xE2463B);
constexpr ImU32 kBlueLetter = rgb(0x3D7FD9);
constexpr ImU32 kYellowLetter = rgb(0xF2C531);

// Width over height, about 1.77; the other pictures are square.
constexpr float kBumperAspect = 78.0F / 44.0F;

ImU32 faded(ImU32 colour, float alpha) {
  const auto a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(alpha, 0.0F, 1.0F);
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a + 0.5F) << IM_COL32_A_SHIFT);
}

// Coordinates inside the fitted picture, 0..1 across each side.
struct Frame {
  ImVec2 min;
  ImVec2 size;
  float alpha;
  // Scales each side separately, so a point keeps its relative place in a wide picture.
  ImVec2 at(float u, float v) const { return ImVec2(min.x + u * size.x, min.y + v * size.y); }
  // For radii, strokes and text sizes: it uses the shorter side, so circles stay round and fit. In
  // a 78 by 44 bumper, across(0.5) is 22.
  float across(float u) const { return u * std::min(size.x, size.y); }
};

// Centres the text on (u, v), with height as a fraction of the picture's shorter side. The text is
// a view that need not end in a null, so its end pointer is passed to both ImGui calls.
void letters(ImDrawList& draw, const Frame& f, std::string_view text, float height, ImU32 colour, float u = 0.5F,
             float v = 0.5F) {
  ImFont* font = face_font(Face::Bold);
  // The bold face may be missing; the current font then stands in.
  if (font == nullptr) font = ImGui::GetFont();
  const float size = f.across(height);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  const ImVec2 centre = f.at(u, v);
  draw.AddText(font, size, ImVec2(centre.x - extent.x / 2, centre.y - extent.y / 2), faded(colour, f.alpha),
               text.data(), text.data() + text.size());
}

// Two discs, the larger one first, so the rim is what the body leaves uncovered: in a 100 pixel
// picture the radii are 50 and 44, a 6 pixel ring.
void round_body(ImDrawList& draw, const Frame& f) {
  const ImVec2 c = f.at(0.5F, 0.5F);
  draw.AddCircleFilled(c, f.across(0.5F), faded(kRim, f.alpha), 40);
  draw.AddCircleFilled(c, f.across(0.44F), faded(kBody, f.alpha), 40);
}

void face_button(ImDrawList& draw, const Frame& f, std::string_view letter, ImU32 colour) {
  round_body(draw, f);
  letters(draw, f, letter, 0.62F, colour);
}

// Two overlapping windows, the view button's mark.
void view_button(ImDrawList& draw, const Frame& f) {
  round_body(draw, f);
  const ImU32 mark = faded(kMark, f.alpha);
  // Keeps the outline visible in small pictures: at 12 pixels 0.06 would give 0.72, which is
  // raised to 1.
  const float stroke = std::max(1.0F, f.across(0.06F));
  draw.AddRect(f.at(0.26F, 0.30F), f.at(0.60F, 0.58F), mark, f.across(0.04F), 0, stroke);
  // Drawn second, so the filled window lies over the lower right corner of the outlined one.
  draw.AddRectFilled(f.at(0.40F, 0.44F), f.at(0.74F, 0.72F), mark, f.across(0.04F));
}

// A shoulder button seen from above: a bar rounded towards the outer end.
void bumper(ImDrawList& draw, const Frame& f, bool left, bool green) {
  const ImU32 fill = faded(green ? palette::kLightGreen : palette::kWhite, f.alpha);
  // The bar is 0.84 of the picture's height, so this is more than half of it; ImGui limits the
  // radius and the outer end comes out almost as a half circle.
  const float radius = f.size.y * 0.45F;
  const ImDrawFlags outer = left ? ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersBottomLeft
                                 : ImDrawFlags_RoundCornersTopRight | ImDrawFlags_RoundCornersBottomRight;
  draw.AddRectFilled(f.at(0.02F, 0.08F), f.at(0.98F, 0.92F), fill, radius, outer);
  letters(draw, f, left ? "LB" : "RB", 0.50F, palette::kBackgroundGreen);
}

void stick(ImDrawList& draw, const Frame& f, std::string_view letter, bool pressed) {
  const ImVec2 c = f.at(0.5F, 0.5F);
  draw.AddCircleFilled(c, f.across(0.5F), faded(kBody, f.alpha), 40);
  draw.AddCircle(c, f.across(0.36F), faded(kRim, f.alpha), 40, std::max(1.0F, f.across(0.07F)));
  // The pressed stick's letter moves up to leave room for the arrow, which spans 0.64 to 0.80.
  letters(draw, f, letter, 0.40F, kMark, 0.5F, pressed ? 0.40F : 0.5F);
  if (pressed) {
    // An arrow pushing down into the stick.
    const ImU32 mark = faded(kMark, f.alpha);
    draw.AddTriangleFilled(f.at(0.38F, 0.64F), f.at(0.62F, 0.64F), f.at(0.5F, 0.80F), mark);
  }
}

// A trigger from the side: a tall shape bowed towards the player's finger.
void trigger(ImDrawList& draw, const Frame& f, bool left) {
  // Flips the horizontal position for the right trigger, so 0.22 becomes 0.78.
  const auto u = [&](float x) { return left ? x : 1.0F - x; };
  const ImU32 body = faded(kBody, f.alpha);
  // The path is shared by everything drawn to this list, so it starts empty here; the fill closes
  // the bottom edge and clears the path again.
  draw.PathClear();
  draw.PathLineTo(f.at(u(0.22F), 0.96F));
  draw.PathLineTo(f.at(u(0.22F), 0.30F));
  draw.PathBezierCubicCurveTo(f.at(u(0.22F), 0.02F), f.at(u(0.78F), 0.02F), f.at(u(0.78F), 0.30F), 12);
  draw.PathLineTo(f.at(u(0.78F), 0.96F));
  draw.PathFillConvex(body);
  letters(draw, f, left ? "LT" : "RT", 0.34F, kMark, 0.5F, 0.62F);
}

// The d-pad: a cross with an arrow at each of its four ends.
void dpad(ImDrawList& draw, const Frame& f) {
  const ImU32 body = faded(kBody, f.alpha);
  const ImU32 mark = faded(kMark, f.alpha);
  const float rounding = f.across(0.06F);
  draw.AddRectFilled(f.at(0.34F, 0.02F), f.at(0.66F, 0.98F), body, rounding);
  draw.AddRectFilled(f.at(0.02F, 0.34F), f.at(0.98F, 0.66F), body, rounding);
  // All four arrows list their corners clockwise on screen, the order ImGui expects of filled
  // shapes for smooth edges. Their bases run from 0.40 to 0.60, inside the arms' 0.34 to 0.66.
  draw.AddTriangleFilled(f.at(0.5F, 0.08F), f.at(0.60F, 0.24F), f.at(0.40F, 0.24F), mark);
  draw.AddTriangleFilled(f.at(0.5F, 0.92F), f.at(0.40F, 0.76F), f.at(0.60F, 0.76F), mark);
  draw.AddTriangleFilled(f.at(0.08F, 0.5F), f.at(0.24F, 0.40F), f.at(0.24F, 0.60F), mark);
  draw.AddTriangleFilled(f.at(0.92F, 0.5F), f.at(0.76F, 0.60F), f.at(0.76F, 0.40F), mark);
}

}  // namespace

// Accepts a bare name or an image path: the folders go first, then a .png ending, so
// "icons/dpad.png" and "dpad" both find Dpad. Case matters, and an unknown name gives no picture.
std::optional<ControllerPicture> controller_picture(std::string_view name) {
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".png")) name.remove_suffix(4);
  for (const Named& named : kNames) {
    if (named.name == name) return named.picture;
  }
  return std::nullopt;
}

// No search and no range check: the value must be one of the table's enumerators.
std::string_view picture_name(ControllerPicture picture) { return kNames[static_cast<std::size_t>(picture)].name; }

float picture_aspect(ControllerPicture picture) {
  switch (picture) {
    case ControllerPicture::BumperLeftGreen:
    case ControllerPicture::BumperLeftWhite:
    case ControllerPicture::BumperRightGreen:
    case ControllerPicture::BumperRightWhite: return kBumperAspect;
    default: return 1.0F;
  }
}

// The height that keeps the shape at a given width: a bumper 78 wide is 44 high, a face button 78
// wide is 78 high.
float picture_height(ControllerPicture picture, float width) { return width / picture_aspect(picture); }

Rect draw_controller_picture(ImDrawList& draw, ControllerPicture picture, const Rect& box, float alpha) {
  const float aspect = picture_aspect(picture);
  // Takes the full width unless the height is the tighter limit. A bumper in a 100 by 44 box
  // becomes 78 by 44, with 11 left free on each side.
  const float width = std::min(box.width(), box.height() * aspect);
  const float height = width / aspect;
  const ImVec2 min(box.min.x + (box.width() - width) / 2, box.min.y + (box.height() - height) / 2);
  const Frame f{min, ImVec2(width, height), alpha};
  // A box without area draws nothing and returns an empty Rect.
  if (width <= 0.0F || height <= 0.0F) return Rect{min, min};
  // There is no default case, so a compiler can warn when a new enumerator has no drawing.
  switch (picture) {
    case ControllerPicture::ButtonA: face_button(draw, f, "A", kGreenLetter); break;
    case ControllerPicture::ButtonB: face_button(draw, f, "B", kRedLetter); break;
    case ControllerPicture::ButtonX: face_button(draw, f, "X", kBlueLetter); break;
    case ControllerPicture::ButtonY: face_button(draw, f, "Y", kYellowLetter); break;
    case ControllerPicture::View: view_button(draw, f); break;
    case ControllerPicture::BumperLeftGreen: bumper(draw, f, true, true); break;
    case ControllerPicture::BumperLeftWhite: bumper(draw, f, true, false); break;
    case ControllerPicture::BumperRightGreen: bumper(draw, f, false, true); break;
    case ControllerPicture::BumperRightWhite: bumper(draw, f, false, false); break;
    case ControllerPicture::ThumbstickLeft: stick(draw, f, "L", false); break;
    case ControllerPicture::ThumbstickRight: stick(draw, f, "R", false); break;
    case ControllerPicture::ThumbstickPressRight: stick(draw, f, "R", true); break;
    case ControllerPicture::TriggerLeft: trigger(draw, f, true); break;
    case ControllerPicture::TriggerRight: trigger(draw, f, false); break;
    case ControllerPicture::Dpad: dpad(draw, f); break;
  }
  return Rect{min, ImVec2(min.x + width, min.y + height)};
}

}  // namespace orsane_ui::controller_pictures
