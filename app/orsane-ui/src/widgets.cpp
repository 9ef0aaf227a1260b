/*
 * Holds the building blocks the screens draw with: cards, the logo header, buttons, labels and
 * focus handling. Sizes mostly arrive in points and become pixels through points(), while
 * positions and rectangles are already pixels. screen_card() paints the background and hands over
 * to styled_card(), which installs the base style around the caller's contents. Much is painted
 * straight onto ImGui's draw list, so these functions reserve layout space and register items
 * themselves.
 */
#include "orsane_ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "orsane_app/loading_animation.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/result_cells.hpp"
#include "orsane_ui/screen_panel.hpp"
#include "tavik_svg/parser.hpp"
#include "tavik_svg/tesselator.hpp"

namespace orsane_ui {

namespace {
constexpr ImU32 kFocusRing = IM_COL32(253, 102, 58, 255);
}  // namespace

namespace {

// Not `NoBringToFrontOnFocus`: ImGui would create it behind the central view.
// Taking no input, it is never focused, so it never rises over the cards.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                         ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing;

}  // namespace

float points() {
  // The factor from points to pixels. A global scale of zero or below falls back to 1, which keeps
  // sizes from collapsing to nothing.
  const float scale = ImGui::GetIO().FontGlobalScale;
  return scale > 0.0F ? scale : 1.0F;
}

// Starts from a fresh create_style() and not from the current style, so nested use doesn't
// multiply the scale. The destructor puts back the whole saved style, so a StylePush made under it
// has to end first; declaring it later in the same scope ensures that.
BaseStyle::BaseStyle() : previous_(ImGui::GetStyle()), face_(Face::Regular) {
  ImGuiStyle style = create_style();
  style.ScaleAllSizes(points());
  ImGui::GetStyle() = style;
}

BaseStyle::~BaseStyle() { ImGui::GetStyle() = previous_; }

void background_panel(const Rect& area) {
  ImGui::SetNextWindowPos(area.min);
  ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
  StylePush push;
  push.color(ImGuiCol_WindowBg, palette::kBackgroundGreen)
      .var(ImGuiStyleVar_WindowBorderSize, 0.0F)
      .var(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::Begin("background_panel", nullptr, kPanelFlags);
  ImGui::End();
}

// The centre is in pixels, the size in points. Padding and rounding are pushed before Begin
// because it reads them when it sets up the window.
void styled_card(const char* id, ImVec2 centre, ImVec2 size, bool take_focus, const std::function<void()>& contents) {
  const BaseStyle base;
  const float scale = points();
  const Margin margin = screen_margin();
  const ImVec2 pixels(size.x * scale, size.y * scale);
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(pixels);
  if (take_focus) ImGui::SetNextWindowFocus();
  StylePush push;
  apply_light_panel_visuals(push);
  push.color(ImGuiCol_WindowBg, palette::kWhite)
      .var(ImGuiStyleVar_WindowRounding, 15.0F * scale)
      .var(ImGuiStyleVar_WindowBorderSize, 0.0F)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(margin.left * scale, margin.top * scale));
  constexpr ImGuiWindowFlags kCardFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;
  // Begin returns false when nothing of the window would show, but ImGui still requires the
  // matching End.
  if (ImGui::Begin(id, nullptr, kCardFlags)) contents();
  ImGui::End();
}

// Places the hint at the reference's left edge plus the gap, vertically centred on it: a reference
// from y 100 to 300 centres it on 200. The result is what the body wrote into the flag, and it
// stays false when the body isn't run.
bool hint_beside(const char* id, const Rect& reference, bool light, const std::function<void(bool&)>& body) {
  const float gap = result_cells::kTileGap.get() * points();
  // Sized from its contents, the area knows its height (for the centring) from its second frame; the first is not
  // shown.
  ImGui::SetNextWindowPos(ImVec2(reference.min.x + gap, (reference.min.y + reference.max.y) * 0.5F), ImGuiCond_Always,
                          ImVec2(0.0F, 0.5F));
  constexpr ImGuiWindowFlags kHintFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;
  bool flag = false;
  StylePush area;
  area.var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0)).var(ImGuiStyleVar_WindowBorderSize, 0.0F);
  if (ImGui::Begin(id, nullptr, kHintFlags)) (void)result_cells::hint_card(light, [&] { body(flag); });
  ImGui::End();
  return flag;
}

// The area is in pixels, but the panel size is handed on as points because styled_card scales it.
// An area from (0, 0) to (1280, 720) centres the card on (640, 360).
void screen_card(const char* id, const Rect& area, bool take_focus, const std::function<void()>& contents) {
  background_panel(area);
  const ImVec2 centre((area.min.x + area.max.x) * 0.5F, (area.min.y + area.max.y) * 0.5F);
  styled_card(id, centre, screen_panel_size(area), take_focus, contents);
}

namespace {

// The logo's triangles in its own units, made once; none if the artwork
// cannot be drawn in one of the interface's draw calls.
const tavik_svg::TessellatedSvg* logo_triangles() {
  // Initialised on the first call and kept, failure included: artwork that can't be parsed isn't
  // tried again, and callers go on getting a null pointer.
  static const std::optional<tavik_svg::TessellatedSvg> logo = []() -> std::optional<tavik_svg::TessellatedSvg> {
    // The artwork's background leaves its corner to the SVG default, which our reader wants written.
    std::string text(orsane_app::logo_document());
    // The first rectangle that opens with its width is taken as the background. The insertion
    // point lies just after the tag's five opening characters, so the new attributes stand before
    // the width.
    if (const std::size_t at = text.find("<rect width="); at != std::string::npos)
      text.insert(at + 5, " x=\"0\" y=\"0\"");
    auto document = tavik_svg::parser::parse(text, 1.0);
    if (!document) return std::nullopt;
    auto triangles = tavik_svg::tesselator::tessellate(std::move(*document), 1.0F);
    // The interface's indices are 16 bits wide.
    if (!triangles || triangles->indices.size() >= 0xFFFF) return std::nullopt;
    // At most 65,534 indices get this far. The index count is what matters, since paint_triangles
    // writes one vertex per index.
    return std::move(*triangles);
  }();
  return logo ? &*logo : nullptr;
}

// A vertex colour of the tessellator (alpha, red, green, blue from the top
// byte; opaque artwork, so premultiplied equals straight) as the interface's.
ImU32 interface_colour(std::uint32_t argb) {
  // Alpha moves from the top byte to the last argument: 0xFF336699 becomes IM_COL32(0x33, 0x66,
  // 0x99, 0xFF).
  return IM_COL32((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
}

// Paints the logo with its top left corner at `min`, `width` pixels wide.
void paint_logo(ImDrawList* draw, ImVec2 min, float width) {
  const tavik_svg::TessellatedSvg* logo = logo_triangles();
  if (logo == nullptr) return;
  const float k = width / orsane_app::kLogoWidth;
  paint_triangles(
      draw, *logo, [&](ImVec2 at) { return ImVec2(min.x + at.x * k, min.y + at.y * k); },
      [](ImU32 own) { return own; });
}

}  // namespace

// Writes triangles straight into the draw list. The place callback maps artwork coordinates to the
// screen, and the colour callback receives a colour already converted for ImGui. Vertices aren't
// shared: each index gets a vertex of its own, which is why PrimReserve is asked for equal counts.
void paint_triangles(ImDrawList* draw, const tavik_svg::TessellatedSvg& drawing,
                     const std::function<ImVec2(ImVec2)>& place, const std::function<ImU32(ImU32)>& colour) {
  // The font texture's white pixel leaves the vertex colours unaltered.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (const tavik_svg::DrawRange& range : drawing.draw_ranges) {
    if (range.stencil_mode != tavik_svg::StencilMode::Normal) continue;
    const auto count = static_cast<int>(range.index_count);
    draw->PrimReserve(count, count);
    for (std::uint32_t i = range.first_index; i < range.first_index + range.index_count; ++i) {
      const tavik_svg::Vertex& v = drawing.vertices.at(drawing.indices.at(i));
      // The index has to be written before its vertex, because PrimWriteVtx advances
      // _VtxCurrentIdx.
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(draw->_VtxCurrentIdx));
      draw->PrimWriteVtx(place(ImVec2(v.pos[0], v.pos[1])), uv, colour(interface_colour(v.color)));
    }
  }
}

Rect logo_image(float width) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Written as a negation so that NaN is caught along with zero and negative widths. Nothing is
  // drawn then and the cursor doesn't move.
  if (!(width > 0.0F)) return {top, top};
  const Rect rect{top, ImVec2(top.x + width, top.y + width * orsane_app::kLogoHeight / orsane_app::kLogoWidth)};
  paint_logo(ImGui::GetWindowDrawList(), rect.min, width);
  ImGui::ItemSize(ImRect(rect.min, rect.max));
  return rect;
}

namespace {

// Paints the logo, a vertical line, the title and any right-hand content, and returns where they
// went. Text and image on the right are placed against the same edge, so the callers pass at most
// one of them.
HeaderLayout header_row(std::string_view title, std::optional<std::string_view> right_text,
                        const std::optional<HeaderImage>& right_image, const HeaderFit& fit) {
  const float scale = points();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float available = ImGui::GetContentRegionAvail().x;
  // A row held to a height keeps its margins in proportion.
  const float margin = std::min(10.0F * scale, 0.12F * fit.row_height);
  // The logo's share of the width, or less where the row would outgrow its height.
  const float most_height = std::max(fit.row_height - 2.0F * margin, 0.0F);
  // The smaller limit wins. At a scale of 1, a row height of 50 gives a margin of 6 and a logo at
  // most 38 high, which fills the 50; a row height of 100 gives 10 and 80. When the width share is
  // the smaller one, the row comes out shorter.
  const float width = std::min(available * (handheld_mode() ? 0.18F : 0.22F),
                               most_height * orsane_app::kLogoWidth / orsane_app::kLogoHeight);
  const float height = width * orsane_app::kLogoHeight / orsane_app::kLogoWidth;
  const ImVec2 top = window->DC.CursorPos;
  const float row = height + 2.0F * margin;
  HeaderLayout layout;
  layout.logo = {ImVec2(top.x, top.y + margin), ImVec2(top.x + width, top.y + margin + height)};
  ImDrawList* draw = window->DrawList;
  paint_logo(draw, layout.logo.min, width);
  const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
  const float line_x = layout.logo.max.x + margin;
  draw->AddLine(ImVec2(line_x, top.y - 6.0F * scale), ImVec2(line_x, top.y + row + 6.0F * scale), ink, 1.0F);
  const std::string text(title);
  ImFont* font = ImGui::GetFont();
  const float size = std::max(0.22F * row, fit.title_size);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.c_str());
  const ImVec2 at(line_x + 15.0F * scale, top.y + (row - extent.y) * 0.5F);
  draw->AddText(font, size, at, ink, text.c_str());
  // Text put straight on the draw list bypasses ImGui's text logging, so it is reported by hand.
  ImGui::LogRenderedText(&at, text.c_str());
  layout.title = {at, ImVec2(at.x + extent.x, at.y + extent.y)};
  if (right_text) {
    // At the row's right end, the title's size, centred on the row as the title is.
    const std::string right(*right_text);
    const ImVec2 right_extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, right.c_str());
    const ImVec2 right_at(top.x + available - right_extent.x, top.y + (row - right_extent.y) * 0.5F);
    draw->AddText(font, size, right_at, ink, right.c_str());
    ImGui::LogRenderedText(&right_at, right.c_str());
    layout.right_text = Rect{right_at, ImVec2(right_at.x + right_extent.x, right_at.y + right_extent.y)};
  }
  // The size check guards the division by the picture's height. In a row 100 high, a 200 × 100
  // picture is drawn 160 × 80, starting 10 below the row's top.
  if (right_image && right_image->size.x > 0.0F && right_image->size.y > 0.0F) {
    const float image_height = 0.8F * row;
    const float image_width = image_height * right_image->size.x / right_image->size.y;
    const ImVec2 image_at(top.x + available - image_width, top.y + (row - image_height) * 0.5F);
    const Rect placed{image_at, ImVec2(image_at.x + image_width, image_at.y + image_height)};
    draw->AddImage(tavik_interface::to_imgui(right_image->texture), placed.min, placed.max);
    layout.right_image = placed;
  }
  // The painting above didn't move the cursor, so the row's space is claimed here; otherwise the
  // separator would run through the logo.
  ImGui::ItemSize(ImRect(top, ImVec2(top.x + available, top.y + row)));
  ImGui::Dummy(ImVec2(0.0F, 6.0F * scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0F, 6.0F * scale));
  return layout;
}

}  // namespace

HeaderLayout logo_header(std::string_view title, std::optional<std::string_view> right_text) {
  return header_row(title, right_text, std::nullopt, HeaderFit{});
}

HeaderLayout logo_header_with_image(std::string_view title, const HeaderImage& image, const HeaderFit& fit) {
  return header_row(title, std::nullopt, image, fit);
}

// Scrolls only while controller navigation is active and this item is its target, so other focus
// changes don't move the window. A button wholly inside the clip rectangle stays where it is.
void scroll_to_focused(const ButtonResponse& response, ImGuiID id) {
  if (!response.focused || !controller_navigation::is_active() || !controller_navigation::is_focus_target(id)) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect rect(response.rect.min, response.rect.max);
  const ImRect& clip = window->ClipRect;
  if (rect.Min.x >= clip.Min.x && rect.Min.y >= clip.Min.y && rect.Max.x <= clip.Max.x && rect.Max.y <= clip.Max.y) {
    return;
  }
  // The least scrolling of its window that shows it.
  ImGui::ScrollToRect(window, rect, ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
}

// The id comes from the label, so two buttons with the same label under one id scope would clash,
// and a changed translation changes the id. The rectangle is filled in before the clipping test,
// so callers can lay things out around a button that isn't drawn.
ButtonResponse primary_button(std::string_view label, ImVec2 size, bool enabled, const ButtonLook& look) {
  ButtonResponse response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float scale = points();
  const ImVec2 pixels(size.x * scale, size.y * scale);
  const std::string text(label);
  const ImGuiID id = window->GetID(text.c_str());
  const ImVec2 position = window->DC.CursorPos;
  const ImRect box(position, ImVec2(position.x + pixels.x, position.y + pixels.y));
  response.rect = {box.Min, box.Max};
  ImGui::ItemSize(box);
  if (!enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop, true);
  const bool added = ImGui::ItemAdd(box, id);
  if (!enabled) ImGui::PopItemFlag();
  if (!added) return response;
  bool held = false;
  if (enabled) response.clicked = ImGui::ButtonBehavior(box, id, &response.hovered, &held);
  const ImGuiContext& g = *GImGui;
  response.focused = enabled && g.NavId == id && !g.NavDisableHighlight;
  const bool lit = enabled && (response.hovered || held || response.focused);
  const ButtonState& state = !enabled ? look.disabled : lit ? look.lit : look.idle;
  // Only the drawing grows; the box used for layout and hits stays. At a scale of 1, a 225 × 50
  // button at (100, 200) that grows is drawn from (98, 198) to (327, 252), and its neighbours
  // don't shift.
  ImRect drawn = box;
  if (state.grows) drawn.Expand(2.0F * scale);
  ImDrawList* draw = window->DrawList;
  if (state.fill) draw->AddRectFilled(drawn.Min, drawn.Max, *state.fill, state.radius * scale);
  if (state.outline) draw->AddRect(drawn.Min, drawn.Max, *state.outline, state.radius * scale, 0, 1.0F);
  // The keyboard's focus is ringed as the controller's is: the lit look alone
  // is the hover's and hard to tell from it.
  if (response.focused) paint_focus_frame(response.rect, state.radius, state.grows ? 2.0F : 0.0F);
  scroll_to_focused(response, id);
  // Leaves out any part of the label after a double hash, which serves the id alone. Centring on
  // the box keeps the text still when the outline grows.
  const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
  const ImVec2 text_at(box.Min.x + (pixels.x - text_size.x) * 0.5F, box.Min.y + (pixels.y - text_size.y) * 0.5F);
  draw->AddText(text_at, state.text, text.c_str(), ImGui::FindRenderedTextEnd(text.c_str()));
  ImGui::LogRenderedText(&text_at, text.c_str());
  return response;
}

// The rectangle is in pixels, radius and expansion in points. For a grown button of radius 4 at a
// scale of 1, the ring lies 5 pixels out, 3 beyond the grown edge, and its corner radius of 9
// keeps the curves concentric.
void paint_focus_frame(const Rect& rect, float radius, float expansion) {
  const float scale = points();
  const float grow = (expansion + 3.0F) * scale;
  ImRect ring(rect.min, rect.max);
  ring.Expand(grow);
  ImGui::GetWindowDrawList()->AddRect(ring.Min, ring.Max, kFocusRing, radius * scale + grow, 0, 2.0F * scale);
}

void bold_label(std::string_view text, float size, ImU32 colour) {
  // Has to be pushed before sized_label, which divides by the current font's size.
  const FacePush bold(Face::Bold);
  sized_label(text, size, colour);
}

void bold_text(std::string_view text) {
  bold_label(text, create_text_styles().bold, ImGui::GetColorU32(ImGuiCol_Text));
}

void sized_label(std::string_view text, float size, ImU32 colour) {
  // The global scale is applied by ImGui on top, so the size is in points: 15 with a font of 30
  // gives a window scale of 0.5. Afterwards the scale returns to 1 and not to an earlier value, so
  // a caller with its own window scale has to set it again.
  ImGui::SetWindowFontScale(size / ImGui::GetFont()->FontSize);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0F);
}

void take_default_focus_if_free() {
  const ImGuiContext& g = *GImGui;
  // Focus goes to the last submitted item, so this must be called right after it. An existing
  // focus, a pressed mouse button or another navigation window prevents it, so focus isn't taken
  // from something the user is already using.
  if (g.NavId != 0 || ImGui::IsAnyMouseDown()) return;
  if (g.NavWindow != ImGui::GetCurrentWindow()) return;
  ImGui::SetFocusID(g.LastItemData.ID, ImGui::GetCurrentWindow());
  // A hidden focus ignores Return.
  GImGui->NavDisableHighlight = false;
}

void take_navigation_focus_if_free(bool navigation_active) {
  if (navigation_active) take_default_focus_if_free();
}

}  // namespace orsane_ui
