#pragma once
// `PostEditor`: the "Post Settings" panel, drawn with Dear ImGui into the
// current window: one column of controls over the post toggles, the
// exposure-compensation mode, brightness and contrast, and depth of field.
// Each control edits its toggle in place under the toggle's write lock; only
// chromatic aberration is stored through `set`, with a strength the editor
// remembers for switching it back on. Runs on the thread that draws the
// developer interface, between ImGui::NewFrame and ImGui::Render.

namespace tavik_post::post_editor {

inline constexpr float kDefaultAberrationStrength = 0.2f;

class PostEditor {
 public:
  // Remembers the chromatic-aberration strength the toggle holds, else 0.2.
  PostEditor();
  void ui();

  float remembered_aberration_strength() const { return aberration_strength_; }

 private:
  float aberration_strength_ = kDefaultAberrationStrength;
};

}  // namespace tavik_post::post_editor
