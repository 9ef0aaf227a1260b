/*
 * Draws the inspectors' shared controls in ImGui's immediate mode: one call shows the control,
 * handles this frame's input and writes an accepted choice straight into the caller's variable.
 * The conductor switch is a two-entry use of the general drop-down. The texture picker looks asset
 * keys up in the texture store and registers their GPU images with the current ImGui context to
 * draw them. Nothing is kept here between frames; whether a pop-up or section is open is ImGui's
 * own state.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "tavik_interface/global_memory.hpp"
#include "tavik_material_system/runtime_material.hpp"

namespace tavik_material_system::inspector {

namespace {

using TextureStore = tavik_asset_streamer::TypedAssetStore<tavik_texture_streamer::StreamedTextureAsset>;

constexpr float kEntrySize = 64.0f;
constexpr const char* kPickerPopup = "Texture picker";

// The GPU image of a loaded texture; none while it is not loaded or has none.
std::shared_ptr<tavik_render_backend_api::Texture> gpu_image(tavik_asset_streamer::AssetDatabase* textures,
                                                             const tavik_asset_streamer::AssetKey& key) {
  if (textures == nullptr) return nullptr;
  const auto found = TextureStore::get(*textures).try_get(key);
  if (!found) return nullptr;
  return (*found)->texture;
}

ImTextureID interface_id(const std::shared_ptr<tavik_render_backend_api::Texture>& image, std::uint64_t* number) {
  const tavik_interface::TextureId id = tavik_interface::register_texture(*ImGui::GetCurrentContext(), image, {});
  if (number != nullptr) *number = tavik_interface::user_id_number(id);
  return tavik_interface::to_imgui(id);
}

// An image button under its own label's id, like the other controls.
bool image_button(const char* label, ImTextureID image, ImVec2 size) {
  // The id is hashed from the label and the current id stack, so entries sharing "##entry" stay
  // distinct only through the caller's PushID.
  return ImGui::ImageButtonEx(ImGui::GetID(label), image, size, ImVec2(0, 0), ImVec2(1, 1),
                              ImGui::GetStyle().FramePadding, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
}

}  // namespace

bool choice(const char* label, std::size_t& current, std::span<const std::string_view> names,
            std::span<const bool> disabled) {
  // Copied because ImGui needs a terminated string; an out-of-range `current` shows an empty
  // preview.
  const std::string shown(current < names.size() ? names[current] : std::string_view());
  if (!ImGui::BeginCombo(label, shown.c_str())) return false;
  bool changed = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // `disabled` may be shorter than `names`; entries past its end can be chosen.
    const bool off = i < disabled.size() && disabled[i];
    const std::string name(names[i]);
    ImGui::PushID(static_cast<int>(i));
    // A disabled entry is refused here too: keyboard activation reaches it all the same.
    if (ImGui::Selectable(name.c_str(), i == current, off ? ImGuiSelectableFlags_Disabled : 0) && !off &&
        i != current) {
      current = i;
      changed = true;
    }
    ImGui::PopID();
  }
  ImGui::EndCombo();
  return changed;
}

bool conductor_switch(const char* label, bool& is_conductor, bool enabled) {
  static constexpr std::string_view kNames[] = {"Conductor", "Dielectric"};
  // Index 0 is the conductor: with false the list starts at 1, and picking entry 0 sets true.
  std::size_t current = is_conductor ? 0 : 1;
  ImGui::BeginDisabled(!enabled);
  const bool changed = choice(label, current, kNames);
  ImGui::EndDisabled();
  if (changed) is_conductor = current == 0;
  return changed;
}

bool texture_picker(std::optional<TextureHandle>& slot, tavik_asset_streamer::AssetDatabase* textures,
                    std::span<const tavik_asset_streamer::AssetKey> selectable, const char* label) {
  // Both early exits come before PushID, so the id stack stays balanced.
  if (!slot || !ImGui::CollapsingHeader(label)) return false;
  ImGui::PushID(label);
  const ImVec2 size(kEntrySize, kEntrySize);
  // Kept when the slot has no image, so the tooltip then reads "Selected: 4294967295".
  std::uint64_t number = kNoInterfaceTexture;
  bool clicked = false;
  if (const auto image = gpu_image(textures, slot->key())) {
    clicked = image_button("##selected", interface_id(image, &number), size);
  } else {
    clicked = ImGui::Button("##selected", size);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", fmt::format("Selected: {}", number).c_str());
  if (clicked) ImGui::OpenPopup(kPickerPopup);
  bool changed = false;
  if (ImGui::BeginPopup(kPickerPopup)) {
    for (std::size_t i = 0; i < selectable.size(); ++i) {
      const auto image = gpu_image(textures, selectable[i]);
      // With a null store every entry is skipped here, so the dereference of `textures` below is
      // never reached.
      if (!image) continue;
      ImGui::PushID(static_cast<int>(i));
      const bool current = selectable[i] == slot->key();
      if (current) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
      const bool chosen = image_button("##entry", interface_id(image, nullptr), size);
      if (current) ImGui::PopStyleColor();
      if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "%s",
            fmt::format("Name: {}\nSize: {} x {}", image->name(), image->desc().width, image->desc().height).c_str());
      }
      if (chosen) {
        // The entry is resolved through the store; a texture it no longer holds is not assigned.
        if (auto handle = TextureStore::get(*textures).handle_of(selectable[i])) {
          // Picking the texture already in the slot also reports a change, unlike `choice`.
          slot = std::move(*handle);
          changed = true;
        }
        ImGui::CloseCurrentPopup();
      }
      ImGui::PopID();
      ImGui::SameLine();
    }
    // Ends the row that the last SameLine left open.
    ImGui::NewLine();
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return changed;
}

}  // namespace tavik_material_system::inspector
