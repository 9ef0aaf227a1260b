/*
 * Edits a `SubsurfaceSettings` in place and shows the rendered profile picture, without touching a
 * GPU kernel itself. `draw_editor` raises `kernel_dirty` and `samples_changed`, which stay set
 * until `SubsurfaceScattering::update` rebuilds the buffers and clears them. `editor_window` runs
 * those controls in one window and then, in the same frame, draws the picture's window if the
 * visualizer state is open.
 */
#include <imgui.h>

#include <charconv>
#include <string>

#include "tavik_interface/extended_context.hpp"
#include "tavik_interface/global_memory.hpp"
#include "tavik_subsurface_scattering/subsurface_scattering.hpp"

namespace tavik_subsurface_scattering {

namespace {

// `to_chars` gives the shortest text that reads back as the same float and ignores the locale, so
// 0.005F becomes "0.005" and 1.0F becomes "1". It writes no terminator, so the string is built
// from the range up to `written.ptr`.
std::string number(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, written.ptr);
}

std::string triple(const std::array<float, 3>& values) {
  return "[" + number(values[0]) + ", " + number(values[1]) + ", " + number(values[2]) + "]";
}

// A NaN on either side counts as a change.
bool differs(const BlurKernelSettings& a, const BlurKernelSettings& b) {
  bool same = a.narrow_radius == b.narrow_radius;
  for (std::size_t c = 0; c < 3; ++c) same = same && a.wide_radius[c] == b.wide_radius[c];
  for (std::size_t c = 0; c < 3; ++c) same = same && a.narrow_strength[c] == b.narrow_strength[c];
  return !same;
}

// The label doubles as the ImGui id. The suffix keeps the red slider of the wide radius apart from
// the red slider of the narrow strength.
void channel_sliders(const char* suffix, std::array<float, 3>& values) {
  static constexpr const char* kChannels[] = {"R - ", "G - ", "B - "};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::string label = std::string(kChannels[c]) + suffix;
    ImGui::SliderFloat(label.c_str(), &values[c], 0.0F, 1.0F);
  }
}

}  // namespace

std::string clipboard_text(const BlurKernelSettings& settings) {
  return "wide_radius: " + triple(settings.wide_radius) + "\nnarrow_radius: " + number(settings.narrow_radius) +
         "\nnarrow_strength: " + triple(settings.narrow_strength);
}

void draw_editor(SubsurfaceSettings& settings) {
  ImGui::TextUnformatted("Global settings");
  int samples = static_cast<int>(settings.num_samples);
  if (ImGui::SliderInt("Num samples", &samples, 13, 25)) {
    settings.num_samples = static_cast<std::uint32_t>(samples);
    settings.samples_changed = true;
  }
  // A new sample count changes the editor kernel too.
  if (settings.samples_changed) settings.kernel_dirty = true;
  ImGui::SliderFloat("Blur Global Radius", &settings.blur_global_radius, 0.0F, 0.5F);
  ImGui::Separator();

  ImGui::TextUnformatted("Kernel settings");
  // Checkbox, combo box and sliders all write to this copy, so one comparison with the stored
  // settings at the end finds a change from whichever of them made it.
  BlurKernelSettings working = settings.kernel_settings;
  bool custom = settings.profile_selection == kCustomSelection;
  // Taken before the checkbox runs: unchecking it shows the combo box from the next frame on,
  // while checking it hides the combo box at once.
  bool show_types = !custom;
  if (ImGui::Checkbox("Custom Profile", &custom)) {
    if (custom) {
      settings.profile_selection = kCustomSelection;
      working = kCustomProfile;
      show_types = false;
    } else {
      settings.profile_selection = static_cast<std::uint32_t>(DiffusionProfileType::HumanSkin);
      working = kHumanSkin;
    }
  }
  if (show_types) {
    // The cast holds because the combo box is skipped while the selection is `kCustomSelection`,
    // which is no `DiffusionProfileType`.
    const auto shown = static_cast<DiffusionProfileType>(settings.profile_selection);
    if (ImGui::BeginCombo("Diffusion Profile Type", std::string(display_name(shown)).c_str())) {
      for (const DiffusionProfileType type : kProfileTypes) {
        const auto value = static_cast<std::uint32_t>(type);
        if (ImGui::Selectable(std::string(display_name(type)).c_str(), value == settings.profile_selection)) {
          settings.profile_selection = value;
          working = preset(type);
        }
      }
      ImGui::EndCombo();
    }
  }
  // Drawn after the preset choice, so the sliders already show a newly picked preset in this
  // frame. Moving them under a named preset changes the values but leaves `profile_selection` as
  // it is.
  channel_sliders("Blur Wide Radius", working.wide_radius);
  ImGui::Separator();
  ImGui::SliderFloat("Blur Narrow Radius", &working.narrow_radius, 0.005F, 1.0F);
  ImGui::Separator();
  channel_sliders("Blur Narrow Strength", working.narrow_strength);
  // Only raises the flag, never lowers it: a change from an earlier frame must survive until
  // `update` has consumed it.
  if (differs(working, settings.kernel_settings)) settings.kernel_dirty = true;
  settings.kernel_settings = working;
  ImGui::Separator();

  // Needs no dirty flag, since `render` chooses between buffers that both exist already.
  ImGui::Checkbox("Use custom kernel for rendering", &settings.use_custom_kernel);
  ImGui::Separator();
  if (ImGui::Button("Diffusion Profile Visualizer")) settings.visualizer = VisualizerState::Open;
  if (ImGui::Button("Copy to clipboard")) ImGui::SetClipboardText(clipboard_text(settings.kernel_settings).c_str());
}

void draw_visualizer(ImGuiContext& context, const std::shared_ptr<tavik_render_backend_api::Texture>& picture) {
  if (!picture) return;
  const tavik_interface::TextureId id = tavik_interface::register_texture(context, picture, {});
  // ImGui sizes are in points, so 512 texels at a scale of 2 become 256 points. A scale of zero
  // counts as 1 to keep the division finite.
  const float pixels_per_point =
      ImGui::GetIO().DisplayFramebufferScale.x > 0.0F ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0F;
  ImGui::Image(tavik_interface::to_imgui(id), ImVec2(static_cast<float>(picture->desc().width) / pixels_per_point,
                                                     static_cast<float>(picture->desc().height) / pixels_per_point));
}

void editor_window(tavik_interface::ExtendedContext& context, SubsurfaceSettings& settings, bool* open,
                   const std::shared_ptr<tavik_render_backend_api::Texture>& picture) {
  const tavik_interface::WindowOptions options{.default_pos = ImVec2(10, 30),
                                               .default_size = ImVec2(380, 420),
                                               .anchor = std::nullopt,
                                               .hscroll = false,
                                               .vscroll = true,
                                               .drag_to_scroll = false,
                                               .movable = true,
                                               .resizable = true,
                                               .title_bar = true};
  (void)context.window_with_frame(kEditorWindowTitle, open, options, std::nullopt, [&] { draw_editor(settings); });
  // Tested after the editor's contents ran, so a press of the visualizer button opens the second
  // window in the same frame. The test does not look at `open`.
  if (settings.visualizer == VisualizerState::Closed) return;
  // The window wants a bool while the settings hold a state, so a local one stands in and a close
  // is written back below.
  bool visualizer_open = true;
  (void)context.window_with_frame(kVisualizerWindowTitle, &visualizer_open, options, std::nullopt,
                                  [&] { draw_visualizer(*context.context(), picture); });
  if (!visualizer_open) settings.visualizer = VisualizerState::Closed;
}

}  // namespace tavik_subsurface_scattering
