#pragma once
// For tests: ImGui on a headless display, with no window or GPU. The display
// setup, a context of ImGui's own or the engine's interface context, and frames
// that return the text every item drew (through ImGui's clipboard log, which
// needs no look into the context's private layout).

#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/extended_context.hpp>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavik_interface::testing {

// The current context's display: `size` points, 60 frames a second, no settings file.
inline void headless_display(ImVec2 size = ImVec2(1280, 720)) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = size;
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
}

// Builds the current context's font atlas, which a frame needs; fonts added
// before are built with it.
inline void build_font_atlas() {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

// Runs `draw` inside a frame already begun with ImGui's text log on; returns
// the text every item drew (tree nodes are not opened for the capture).
inline std::string capture_text(const std::function<void()>& draw) {
  ImGuiIO& io = ImGui::GetIO();
  std::string text;
  io.ClipboardUserData = &text;
  io.SetClipboardTextFn = [](void* user_data, const char* clipboard) {
    *static_cast<std::string*>(user_data) += clipboard;
  };
  ImGui::LogToClipboard(0);
  draw();
  ImGui::LogFinish();
  io.ClipboardUserData = nullptr;
  return text;
}

// Sets the mouse for the next frame.
inline void mouse(ImVec2 position, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = position;
  io.MouseDown[0] = down;
}

// A line of text as the last frame drew it, read back from its glyph quads:
// `rect` spans the glyphs drawn, `clip` is the clip rectangle they were drawn
// under. A glyph wholly outside its clip is never drawn, so a clipped text
// reads shorter here than it was written.
struct DrawnText {
  std::string text;
  ImRect rect;
  ImRect clip;
  // Whether every glyph drawn lies inside the clip: none is cut at its edge.
  bool whole() const { return clip.Contains(rect); }
};

// The texts of the last frame's draw data, in drawing order. Glyphs of one
// draw command on one baseline join into one text; a gap wider than a
// quarter of the line height reads as a space. Only ASCII glyphs are read;
// others (icons) read as '?'.
inline std::vector<DrawnText> drawn_texts() {
  std::vector<DrawnText> texts;
  const ImDrawData* data = ImGui::GetDrawData();
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (data == nullptr || atlas == nullptr) return texts;
  struct Found {
    const ImFont* font;
    const ImFontGlyph* glyph;
  };
  // A glyph is known by the top-left corner of its place in the atlas.
  const auto glyph_at = [atlas](ImVec2 uv) -> std::optional<Found> {
    for (const ImFont* font : atlas->Fonts) {
      for (const ImFontGlyph& glyph : font->Glyphs) {
        if (glyph.U0 == uv.x && glyph.V0 == uv.y && glyph.Visible && glyph.Y1 > glyph.Y0) return Found{font, &glyph};
      }
    }
    return std::nullopt;
  };
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
      DrawnText* open = nullptr;
      float open_top = 0.0F;
      // A textured rectangle is six indices: (a, b, c) and (a, c, d) from its
      // top-left corner a. Other shapes go a triangle at a time: one of an odd
      // number of triangles would otherwise put the next glyphs out of step.
      for (unsigned i = cmd.IdxOffset; i + 5 < cmd.IdxOffset + cmd.ElemCount;) {
        const auto vertex = [&](unsigned at) -> const ImDrawVert& {
          return list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(at)])];
        };
        const ImDrawVert& a = vertex(i);
        const ImDrawVert& c = vertex(i + 2);
        const std::optional<Found> found = glyph_at(a.uv);
        if (!found) {
          open = nullptr;
          i += 3;
          continue;
        }
        i += 6;
        const ImRect quad(a.pos, c.pos);
        // The glyph's line, from where the font places it under the line's top.
        const float scale = quad.GetHeight() / (found->glyph->Y1 - found->glyph->Y0);
        const float top = quad.Min.y - found->glyph->Y0 * scale;
        const float line = found->font->FontSize * scale;
        const char letter = found->glyph->Codepoint < 128 ? static_cast<char>(found->glyph->Codepoint) : '?';
        const bool joins = open != nullptr && std::abs(top - open_top) < 0.25F * line &&
                           quad.Min.x >= open->rect.Min.x && quad.Min.x - open->rect.Max.x < line;
        if (!joins) {
          texts.push_back({std::string(1, letter), quad, clip});
          open = &texts.back();
          open_top = top;
          continue;
        }
        if (quad.Min.x - open->rect.Max.x > 0.18F * line) open->text += ' ';
        open->text += letter;
        open->rect.Add(quad);
      }
    }
  }
  return texts;
}

// The texts of the last frame's draw data that their clip cuts, for checks
// that a window's first size shows its labels whole.
inline std::vector<std::string> cut_texts() {
  std::vector<std::string> cut;
  for (const DrawnText& text : drawn_texts()) {
    if (!text.whole()) cut.push_back(text.text);
  }
  return cut;
}

// An ImGui context of its own, made current, on a headless display with the
// default font built; destroyed with this object.
class HeadlessContext {
 public:
  explicit HeadlessContext(ImVec2 size = ImVec2(1280, 720)) : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    headless_display(size);
    build_font_atlas();
  }
  ~HeadlessContext() { ImGui::DestroyContext(context_); }
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  ImGuiContext* get() const { return context_; }

 private:
  ImGuiContext* context_;
};

// The engine's interface context on a headless 1280 x 720 display; each frame
// returns the text every item drew.
class HeadlessUi {
 public:
  HeadlessUi() : context_(ExtendedContext::create()) {
    headless_display();
    build_font_atlas();
  }

  ExtendedContext& context() { return context_; }

  std::string frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    std::string text = capture_text(draw);
    (void)context_.end_frame();
    return text;
  }

  // The same drawing inside a plain window, for window bodies.
  std::string window(const std::function<void()>& body) {
    return frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 720));
      ImGui::Begin("test window");
      body();
      ImGui::End();
    });
  }

  // The id of `label` drawn directly in the window `window` (after `push_id`, when given).
  static ImGuiID item_id(const char* window, const char* label, std::optional<int> push_id = std::nullopt) {
    const ImGuiWindow* found = ImGui::FindWindowByName(window);
    if (found == nullptr) return 0;
    ImGuiID seed = found->ID;
    if (push_id) seed = ImHashData(&*push_id, sizeof(int), seed);
    return ImHashStr(label, 0, seed);
  }
  // Presses the item the next time it is drawn, as keyboard activation does.
  static void activate(ImGuiID id) { ImGui::ActivateItem(id); }

  // One frame of `draw`; answers what it put on the clipboard.
  std::string clipboard_frame(const std::function<void()>& draw) {
    std::string copied;
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = &copied;
    io.SetClipboardTextFn = [](void* user_data, const char* text) { *static_cast<std::string*>(user_data) = text; };
    ImGui::NewFrame();
    draw();
    (void)context_.end_frame();
    io.ClipboardUserData = nullptr;
    return copied;
  }
  // Presses the button `label` that `draw` shows in `window` (a frame to find
  // it, then the press's two frames); answers what the press copied, or none
  // when the window has no such item.
  std::optional<std::string> press_and_copy(const char* window, const char* label, const std::function<void()>& draw) {
    clipboard_frame(draw);
    const ImGuiID id = item_id(window, label);
    if (id == 0) return std::nullopt;
    activate(id);
    std::string copied = clipboard_frame(draw);
    return copied + clipboard_frame(draw);
  }

  void mouse(ImVec2 position, bool down) { testing::mouse(position, down); }

 private:
  ExtendedContext context_;
};

}  // namespace tavik_interface::testing
