/*
 * Lets a developer pick what a composition shows and turns that pick into input textures and an
 * output size. Selections carry over from one texture list to the next as label text, because
 * positions shift when the list changes; an index holds only for the list it was last resolved
 * against. The order is therefore: build the entries, look the stored labels up in them, let the
 * combo boxes change the indices, write the labels back. `detail::choose` then maps the indices
 * onto textures and needs the same list in the same order.
 */
#include "tavik_debug_composer/debug_composer.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_interface/debug_windows.hpp>
#include <tavik_interface/extended_context.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_debug_composer {

TAVIK_FEATURE_TOGGLE(kAllowAllFormats, "ff35c3d28576ea0b", false);

// The enumerator's value is the array index, so a new mode needs its name at the same position and
// a matching `kComposeModeCount`. A value past the end makes `at` throw `std::out_of_range`.
std::string_view compose_mode_name(DebugComposeMode mode) {
  static constexpr std::array<std::string_view, kComposeModeCount> kNames{
      "Main Output",  "View Texture", "Compare Textures", "Overlay Texture", "Inspect Nan, Inf & Neg in Texture",
      "Diff Textures"};
  return kNames.at(static_cast<std::size_t>(mode));
}

std::string_view diff_mode_name(DiffMode mode) {
  static constexpr std::array<std::string_view, kDiffModeCount> kNames{"Absolute", "A Minus B", "B Minus A"};
  return kNames.at(static_cast<std::size_t>(mode));
}

// `kReadableFormats` is a bit set with the format's kind as the bit position: kind 5 is readable
// when bit 5 is set. Kinds from 32 up count as unreadable and never reach the shift, which would
// be undefined on a 32-bit mask.
bool is_readable_format(rg::backend::TextureFormat format) {
  const auto bit = static_cast<std::uint32_t>(format.kind());
  return bit < 32 && ((kReadableFormats >> bit) & 1u) != 0;
}

// Entry 0 is the main output and is never disabled, so the list has an entry even when `textures`
// is empty; `textures[i]` becomes entry i + 1.
std::vector<DebugTextureEntry> debug_texture_entries(std::span<const rg::RenderGraphTexture* const> textures) {
  // Read once, so that one list is judged by a single toggle value even if the toggle changes
  // meanwhile.
  const bool allow_all = *kAllowAllFormats.read();
  std::vector<DebugTextureEntry> entries;
  entries.reserve(textures.size() + 1);
  entries.push_back({std::string(kMainOutputLabel), false});
  for (const rg::RenderGraphTexture* texture : textures) {
    // The label is also the key by which `resolve_selection` finds a texture again, so the size is
    // part of its identity: a texture that goes from 1920 x 1080 to 1280 x 720 no longer matches
    // its stored label.
    entries.push_back({fmt::format("{} - W: {} H: {}", texture->name.view(), texture->desc.width, texture->desc.height),
                       !allow_all && !is_readable_format(texture->desc.format)});
  }
  return entries;
}

// Turns each slot's stored label into an index into `entries`, which must not be empty. Where
// labels repeat, the first match wins.
void DebugComposer::resolve_selection(std::span<const DebugTextureEntry> entries) {
  for (std::size_t slot : {kSlotA, kSlotB}) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const DebugTextureEntry& entry) { return entry.label == texture_names[slot]; });
    if (found != entries.end()) {
      texture_indices[slot] = static_cast<std::size_t>(found - entries.begin());
      continue;
    }
    TAVIK_WARN(kLogTarget, "Texture `{}` not found, defaulting to the 0th texture.", texture_names[slot]);
    // Storing the fallback label too makes the next lookup succeed, so the warning appears once
    // per lost selection instead of on each call.
    texture_names[slot] = entries.front().label;
    texture_indices[slot] = 0;
  }
}

// The reverse of `resolve_selection`. The indices are used unchecked, so they must already have
// been resolved against these `entries`.
void DebugComposer::store_labels(std::span<const DebugTextureEntry> entries) {
  for (std::size_t slot : {kSlotA, kSlotB}) texture_names[slot] = entries[texture_indices[slot]].label;
}

void DebugComposer::update_selection(std::span<const rg::RenderGraphTexture* const> textures) {
  const std::vector<DebugTextureEntry> entries = debug_texture_entries(textures);
  resolve_selection(entries);
  store_labels(entries);
}

void DebugComposer::show_window(tavik_interface::ExtendedContext& context,
                                std::span<const rg::RenderGraphTexture* const> textures, bool& open) {
  // A closed window leaves labels and indices untouched, so the indices may refer to an older list
  // until `update_selection` or an open window resolves them again.
  if (!open) return;
  const std::vector<DebugTextureEntry> entries = debug_texture_entries(textures);
  resolve_selection(entries);
  (void)context.window_with_frame("Debug Texture Viewer", &open, tavik_interface::debug_window_options(std::nullopt),
                                  std::nullopt, [&] { settings_ui(*this, entries); });
  // The combo boxes change only the indices. Without this step the next lookup would go back to
  // the texture selected before the click.
  store_labels(entries);
}

// Returns true only when a click moves `index` to a different entry; clicking the current one
// gives false. `index` must lie inside `entries`, since the preview text is read through it first.
bool texture_combo_box(const char* label, std::size_t& index, std::span<const DebugTextureEntry> entries) {
  bool changed = false;
  if (ImGui::BeginCombo(label, entries[index].label.c_str())) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // ImGui derives an item's identity from its text, and two textures may share a label; the
      // pushed position keeps such rows apart.
      ImGui::PushID(static_cast<int>(i));
      const ImGuiSelectableFlags flags = entries[i].disabled ? ImGuiSelectableFlags_Disabled : 0;
      if (ImGui::Selectable(entries[i].label.c_str(), i == index, flags) && !entries[i].disabled) {
        changed = index != i;
        index = i;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

namespace {

// Walks the values 0 to `Count` - 1, so `Enum` must be numbered from 0 without gaps, and its names
// must differ because they serve as ImGui identifiers. The names are copied into strings since
// ImGui expects null-terminated text, which a `string_view` does not promise.
template <class Enum, std::size_t Count>
void enum_combo(const char* label, Enum& value, std::string_view (*name)(Enum)) {
  const std::string current(name(value));
  if (!ImGui::BeginCombo(label, current.c_str())) return;
  for (std::size_t i = 0; i < Count; ++i) {
    const auto candidate = static_cast<Enum>(i);
    const std::string text(name(candidate));
    if (ImGui::Selectable(text.c_str(), candidate == value)) value = candidate;
  }
  ImGui::EndCombo();
}

}  // namespace

void settings_ui(DebugComposer& state, std::span<const DebugTextureEntry> entries) {
  // Combo boxes grow with the window; sliders keep the toolkit's width.
  const float combo_width = ImGui::GetContentRegionAvail().x - 100.0f;
  // `SetNextItemWidth` applies to one item only, so the width is set again before each combo. The
  // lambda hides the free function of the same name, hence the qualified call inside it.
  const auto texture_combo_box = [&](const char* label, std::size_t& index, std::span<const DebugTextureEntry> list) {
    ImGui::SetNextItemWidth(combo_width);
    return tavik_debug_composer::texture_combo_box(label, index, list);
  };
  ImGui::SetNextItemWidth(combo_width);
  enum_combo<DebugComposeMode, kComposeModeCount>("Debug Mode", state.mode, compose_mode_name);
  std::size_t& a = state.texture_indices[kSlotA];
  std::size_t& b = state.texture_indices[kSlotB];
  // Slot A is the only texture of the single-texture modes and the left, base or first one of the
  // others. Both slots are shared between modes, so a texture picked in one mode stays picked
  // after switching.
  switch (state.mode) {
    case DebugComposeMode::MainOutput: break;
    case DebugComposeMode::ViewTexture:
      texture_combo_box("Selected Texture", a, entries);
      ImGui::Checkbox("Decode Normal", &state.decode_normal[kSlotA]);
      break;
    case DebugComposeMode::CompareTextures:
      texture_combo_box("Left texture", a, entries);
      texture_combo_box("Right texture", b, entries);
      ImGui::Checkbox("Decode Normal Left", &state.decode_normal[kSlotA]);
      ImGui::Checkbox("Decode Normal Right", &state.decode_normal[kSlotB]);
      ImGui::SliderFloat("Compare split", &state.compare_split, 0.0f, 1.0f);
      ImGui::Checkbox("Horizontal split", &state.horizontal_split);
      ImGui::Checkbox("Side by side", &state.side_by_side);
      break;
    case DebugComposeMode::OverlayTexture:
      texture_combo_box("Base texture", a, entries);
      texture_combo_box("Overlay texture", b, entries);
      ImGui::Checkbox("Decode Normal Base", &state.decode_normal[kSlotA]);
      ImGui::Checkbox("Decode Normal Overlay", &state.decode_normal[kSlotB]);
      ImGui::SliderFloat("Opacity multiplier", &state.opacity_multiplier, 0.0f, 1.0f);
      break;
    case DebugComposeMode::InspectNanInfNeg:
      texture_combo_box("Selected Texture", a, entries);
      ImGui::TextUnformatted("Red indicates a NaN, green indicates an inf, and blue indicates a negative number.");
      break;
    case DebugComposeMode::DiffTextures:
      texture_combo_box("Texture A", a, entries);
      texture_combo_box("Texture B", b, entries);
      ImGui::Checkbox("Decode Normal Tex A", &state.decode_normal[kSlotA]);
      ImGui::Checkbox("Decode Normal Tex B", &state.decode_normal[kSlotB]);
      ImGui::SetNextItemWidth(combo_width);
      enum_combo<DiffMode, kDiffModeCount>("Diff Mode", state.diff_mode, diff_mode_name);
      break;
  }
  if (ImGui::Button("Save")) {
    TAVIK_INFO(kLogTarget, "Saving image...");
    // Only the request is recorded here; `save_screenshot` does the writing and clears the flag.
    state.save_requested = true;
  }
  ImGui::Dummy(ImGui::GetContentRegionAvail());
}

namespace detail {

ComposeChoice choose(const DebugComposer& composer, const rg::RenderGraphTexture& main_output,
                     std::span<const rg::RenderGraphTexture* const> textures) {
  const auto texture_at = [&](std::size_t index) -> const rg::RenderGraphTexture* {
    if (index == 0) return &main_output;
    return textures[index - 1];
  };
  const std::size_t index_a = composer.texture_indices[kSlotA];
  const std::size_t index_b = composer.texture_indices[kSlotB];
  // Index 0 is the main output, so `textures.size()` itself is still valid: with 3 textures, 0 to
  // 3 pass, while 4 panics and is reported against a length of 4.
  if (index_a > textures.size() || index_b > textures.size()) {
    TAVIK_PANIC("index out of bounds: the len is {} but the index is {}", textures.size() + 1,
                std::max(index_a, index_b));
  }
  ComposeChoice choice{texture_at(index_a), texture_at(index_b), 0, 0};
  // Both slots are checked in each mode, including those that take their size from slot A alone.
  for (const rg::RenderGraphTexture* texture : {choice.a, choice.b}) {
    TAVIK_ASSERT(texture->desc.texture_type == rg::backend::TextureType::Type2d, "Only 2D textures can be composed");
  }
  const bool two_textures = composer.mode == DebugComposeMode::CompareTextures ||
                            composer.mode == DebugComposeMode::OverlayTexture ||
                            composer.mode == DebugComposeMode::DiffTextures;
  // Width and height are maximised separately so that neither input is larger than the output:
  // 1920 x 1080 with 1024 x 2048 gives 1920 x 2048, a size neither texture has.
  choice.width = two_textures ? std::max(choice.a->desc.width, choice.b->desc.width) : choice.a->desc.width;
  choice.height = two_textures ? std::max(choice.a->desc.height, choice.b->desc.height) : choice.a->desc.height;
  return choice;
}

// The format follows the main output, whereas the size is the caller's and may differ from it.
rg::RenderGraphTexture create_compose_output(rg::RenderGraph& graph, const rg::RenderGraphTexture& main_output,
                                             std::uint32_t width, std::uint32_t height) {
  using rg::backend::TextureUsage;
  return graph.create_texture(
      "Debug Compose Output",
      rg::TextureDesc::create(rg::TextureDimension::d2(width, height), main_output.desc.format,
                              TextureUsage::STORAGE | TextureUsage::SAMPLED | TextureUsage::RENDER_TARGET));
}

}  // namespace detail

}  // namespace tavik_debug_composer
