/*
 * Draws the material editor window and turns what the user does into data the database can act on.
 * draw_editor fills a target from the database's state, draw runs the widgets over it, and edits
 * are made on the runtime materials at once. Alongside, change flags and flag-change events gather
 * in a frame and tell what must be packed and uploaded. set_editor_state keeps that result until
 * the next patch_and_upload_materials. A model choice is just recorded while drawing and takes
 * effect afterwards.
 */
#include "tavik_material_system/material_editor.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "tavik_foundation/panic.hpp"
#include "tavik_interface/color_widgets.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_material_system/toggles.hpp"
#include "tavik_neural_material_api/toggles.hpp"

namespace tavik_material_system {

namespace {

constexpr float kMaxMeshLightIntensity = 100.0F;
constexpr float kMaxRadianceIntensity = 100.0F;
constexpr float kMipBiasRange = 10.0F;

// The target's keys and batches run in parallel, so the position of a key is also the position of
// its batch.
std::size_t position_of(const MaterialEditorTarget& target, MaterialBatchKey key) {
  const auto found = std::ranges::find(target.keys, key);
  TAVIK_ASSERT(found != target.keys.end(), "the editor's selection names a batch of the database");
  return static_cast<std::size_t>(found - target.keys.begin());
}

// Returns the owning pointer itself, so reset_material can put a new object in its place. A
// reference to the old object is invalid after that and must be taken again.
std::unique_ptr<RuntimeMaterialModel>& material_slot(MaterialEditorTarget& target, const MaterialLocator& locator) {
  MaterialBatch& batch = target.batches[position_of(target, locator.batch)];
  TAVIK_ASSERT(locator.index < batch.runtime_materials.size(), "index out of bounds: material {} of {}", locator.index,
               batch.runtime_materials.size());
  return batch.runtime_materials[locator.index];
}

MaterialFlagChange change(const MaterialLocator& locator, std::uint8_t kind, bool value) {
  return {locator.batch, locator.index, kind, static_cast<std::uint8_t>(value ? 1 : 0)};
}

constexpr std::uint8_t kEmissiveChange = 0;
constexpr std::uint8_t kOpaqueChange = 1;

// Three xorshift steps per material, one colour channel after each.
std::array<float, 3> random_colour(std::uint32_t& x, float intensity) {
  // x is changed in place, so the next material goes on from where this one stopped. Starting from
  // 1, the three shifts give 8193, 8193 and 270369. The factor 2^-32 brings the state into the
  // range 0 to 1: 0x80000000 becomes 0.5, or 5 at intensity 10.
  std::array<float, 3> colour{};
  for (float& channel : colour) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    channel = static_cast<float>(static_cast<double>(x) * 0x1p-32) * intensity;
  }
  return colour;
}

void draw_model_selection(const MaterialEditorTarget& target, MaterialEditorFrame& frame) {
  if (!ImGui::BeginCombo("Material Model Selection", display_name(target.model).data())) return;
  for (const MaterialModel model : {MaterialModel::WeidlichWilkie, MaterialModel::DiffuseSpecular}) {
    if (ImGui::Selectable(display_name(model).data(), model == target.model) && model != target.model) {
      frame.chosen_model = model;
    }
  }
  ImGui::EndCombo();
}

// Writes the toggle directly and raises no change flag: global_mip_bias() reads it on each call.
void draw_mip_bias() {
  float bias = kGlobalMipBias.get();
  if (ImGui::SliderFloat("Global Mip Bias", &bias, -kMipBiasRange, kMipBiasRange)) kGlobalMipBias.set(bias);
}

void draw_selection(MaterialEditorTarget& target, MaterialEditorFrame& frame) {
  std::string current = "None";
  if (target.selection) {
    const std::size_t position = position_of(target, target.selection->batch);
    current = MaterialEditor::batch_label(position + 1, target.batches[position].material_count);
  }
  if (ImGui::BeginCombo("Batch", current.c_str())) {
    if (ImGui::Selectable("None", !target.selection)) {
      target.selection.reset();
      frame.clear_viewport_selection = true;
    }
    for (std::size_t i = 0; i < target.keys.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const std::string label = MaterialEditor::batch_label(i + 1, target.batches[i].material_count);
      if (ImGui::Selectable(label.c_str(), target.selection && target.selection->batch == target.keys[i])) {
        // Starting at material 0 matters, because the old index may lie beyond the end of the new
        // batch. The clear request is needed since a viewport selection passed to draw_editor
        // again would overwrite this choice.
        target.selection = MaterialLocator{target.keys[i], 0};
        frame.clear_viewport_selection = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (!target.selection) return;
  const MaterialBatch& batch = target.batches[position_of(target, target.selection->batch)];
  const std::string selected(batch.runtime_materials.at(target.selection->index)->name());
  if (!ImGui::BeginCombo("Material", selected.c_str())) return;
  for (std::size_t i = 0; i < batch.runtime_materials.size(); ++i) {
    // Material names can repeat within a batch, and ImGui tells widgets apart by label and ID
    // stack, so the position is pushed as well.
    ImGui::PushID(static_cast<int>(i));
    const std::string name(batch.runtime_materials[i]->name());
    if (ImGui::Selectable(name.c_str(), i == target.selection->index)) {
      target.selection->index = i;
      frame.clear_viewport_selection = true;
    }
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void draw_neural_selection(MaterialEditorTarget& target, MaterialEditorFrame& frame) {
  RuntimeMaterialModel& material = *material_slot(target, *target.selection);
  const std::optional<std::string> current = material.neural_material();
  if (!ImGui::BeginCombo("Neural Material Selection", current ? current->c_str() : "-")) return;
  // The outer optional is empty when nothing was clicked, the inner one when "-" was clicked to
  // take the neural material away.
  std::optional<std::optional<std::string>> chosen;
  if (ImGui::Selectable("-", !current)) chosen = std::optional<std::string>();
  for (std::size_t i = 0; i < target.neural_material_names.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    const std::string& name = target.neural_material_names[i];
    if (ImGui::Selectable(name.c_str(), current == name)) chosen = std::optional<std::string>(name);
    ImGui::PopID();
  }
  ImGui::EndCombo();
  if (!chosen) return;
  material.set_neural_material(*chosen);
  frame.state.neural_material_choice = *chosen;
  frame.state.change_flags |= editor_flags::kNeuralMaterial;
}

}  // namespace

// The views cover string literals, which end in a null character. Callers pass data() to ImGui and
// rely on that.
std::string_view display_name(MaterialModel model) {
  return model == MaterialModel::DiffuseSpecular ? "diffuse-specular BRDF" : "Layered Materials - Weidlich Wilkie";
}

// The position counts from 1 for display: (3, 1) gives "Batch 3 (1 material)" and (4, 0) gives
// "Batch 4 (0 materials)".
std::string MaterialEditor::batch_label(std::size_t position, std::uint32_t material_count) {
  return fmt::format("Batch {} ({} material{})", position, material_count, material_count == 1 ? "" : "s");
}

std::optional<MaterialEditorFrame> MaterialEditor::window(tavik_interface::ExtendedContext& context, bool* open,
                                                          MaterialEditorTarget& target) {
  auto shown = context.window_with_frame(kMaterialEditorTitle, open,
                                         tavik_interface::debug_window_options(ImVec2(350.0F, 600.0F)), std::nullopt,
                                         [&] { return draw(target); });
  // Nothing comes back when the window or its content was not drawn; draw_editor then stores an
  // empty state.
  if (!shown || !shown->inner) return std::nullopt;
  return std::move(*shown->inner);
}

MaterialEditorFrame MaterialEditor::draw(MaterialEditorTarget& target) {
  MaterialEditorFrame frame;
  // A reference into the frame, so the bits that draw_neural_selection sets itself and the bits
  // returned by the other calls meet in one word.
  std::uint32_t& flags = frame.state.change_flags;
  draw_model_selection(target, frame);
  ImGui::Separator();
  draw_mip_bias();
  ImGui::Separator();
  if (ImGui::CollapsingHeader("Global Mesh Lights Overrides")) {
    flags |= draw_mesh_light_overrides(target, frame.state.flag_changes);
  }
  ImGui::Separator();
  draw_selection(target, frame);
  ImGui::Separator();
  if (ImGui::Button("Save all materials as overrides")) frame.state.save_requested = true;
  if (target.selection) {
    if (tavik_neural_material_api::kNeubtf.get()) draw_neural_selection(target, frame);
    flags |= draw_material(target, *target.selection, frame.state.flag_changes);
  }
  // copy_batches uploads the selected material's slot whenever this is set, so it is left empty in
  // frames without a change flag.
  if (flags != 0) frame.state.selected_material = target.selection;
  return frame;
}

std::uint32_t MaterialEditor::draw_mesh_light_overrides(MaterialEditorTarget& target,
                                                        std::vector<MaterialFlagChange>& events) {
  // Drawn every frame the section is open, pressed or not, so the colours depend on how long it was open.
  const std::uint64_t v = target.random.next();
  std::optional<MeshLightAction> action;
  ImGui::Separator();
  if (ImGui::Button("Randomize all mesh light colors")) action = MeshLightAction::Randomize;
  ImGui::SliderFloat("Light Intensity", &target.mesh_light_intensity, 0.0F, kMaxMeshLightIntensity);
  ImGui::Separator();
  if (ImGui::Button("Reset all materials")) action = MeshLightAction::Reset;
  if (ImGui::Button("Disable all mesh lights")) action = MeshLightAction::Disable;
  if (!action) return 0;
  return apply_mesh_light_action(target, *action, v, events);
}

std::uint32_t MaterialEditor::apply_mesh_light_action(MaterialEditorTarget& target, MeshLightAction action,
                                                      std::uint64_t v, std::vector<MaterialFlagChange>& events) {
  // The low 32 bits seed one sequence for all batches. A non-emissive material takes no numbers
  // from it, while an emissive one uses three.
  auto x = static_cast<std::uint32_t>(v);
  for (std::size_t b = 0; b < target.batches.size(); ++b) {
    MaterialBatch& batch = target.batches[b];
    for (std::size_t i = 0; i < batch.runtime_materials.size(); ++i) {
      const MaterialLocator locator{target.keys[b], i};
      RuntimeMaterialModel& material = *batch.runtime_materials[i];
      switch (action) {
        case MeshLightAction::Randomize:
          if (material.is_emissive()) material.set_radiance(random_colour(x, target.mesh_light_intensity));
          break;
        case MeshLightAction::Disable:
          // Materials that do not emit are passed over, so an event is sent just for those that
          // did.
          if (!material.is_emissive()) break;
          material.set_radiance({0.0F, 0.0F, 0.0F});
          events.push_back(change(locator, kEmissiveChange, false));
          break;
        // reset_material destroys the object that material refers to, so nothing may use that
        // reference afterwards.
        case MeshLightAction::Reset: reset_material(target, locator, events); break;
      }
    }
  }
  // A reset can alter more than the light and so adds kMaterialData. The flags are returned even
  // if no material was touched.
  const std::uint32_t data = action == MeshLightAction::Reset ? editor_flags::kMaterialData | editor_flags::kEmission
                                                              : editor_flags::kEmission;
  return editor_flags::kMeshLights | data;
}

// Builds the material from its asset alone, without the batch's stored override, unlike
// apply_overrides. The comparison with the old object has to come before the move that destroys
// it.
void MaterialEditor::reset_material(MaterialEditorTarget& target, const MaterialLocator& material,
                                    std::vector<MaterialFlagChange>& events) {
  std::unique_ptr<RuntimeMaterialModel>& slot = material_slot(target, material);
  const MaterialBatch& batch = target.batches[position_of(target, material.batch)];
  auto fresh = create_runtime_material(target.models, target.model, batch.material_assets.at(material.index));
  if (fresh->is_opaque() != slot->is_opaque()) events.push_back(change(material, kOpaqueChange, fresh->is_opaque()));
  if (fresh->is_emissive() != slot->is_emissive()) {
    events.push_back(change(material, kEmissiveChange, fresh->is_emissive()));
  }
  slot = std::move(fresh);
}

std::uint32_t MaterialEditor::draw_material(MaterialEditorTarget& target, const MaterialLocator& material,
                                            std::vector<MaterialFlagChange>& events) {
  std::uint32_t result = 0;
  if (ImGui::Button("Reset")) {
    reset_material(target, material, events);
    result = editor_flags::kMaterialData | editor_flags::kEmission;
  }
  // Taken after the reset, which may have replaced the object.
  RuntimeMaterialModel& edited = *material_slot(target, material);
  const std::array<float, 3> radiance = edited.radiance();
  // fmax ignores a NaN operand.
  float intensity = std::fmax(std::fmax(radiance[0], radiance[1]), radiance[2]);
  // Without radiance the colour is white, so raising the intensity makes a white light.
  std::array<float, 3> colour{1.0F, 1.0F, 1.0F};
  // Splits the radiance into a colour whose largest channel is 1 and a multiplier: {2, 4, 1}
  // becomes {0.5, 1, 0.25} times 4. The edit below multiplies them again, so raising the intensity
  // to 8 gives {4, 8, 2}.
  if (intensity > 0.0F) {
    for (std::size_t c = 0; c < 3; ++c) colour[c] = radiance[c] / intensity;
  } else {
    // Zero, negative and all-NaN radiance end here, since a NaN fails the > 0 test.
    intensity = 0.0F;
  }
  const bool was_emissive = edited.is_emissive();
  if (tavik_interface::color_edit_button_multiplier("Emitted Radiance", colour, intensity, kMaxRadianceIntensity)) {
    edited.set_radiance({colour[0] * intensity, colour[1] * intensity, colour[2] * intensity});
    if (edited.is_emissive() != was_emissive) events.push_back(change(material, kEmissiveChange, edited.is_emissive()));
    result |= editor_flags::kMaterialData;
    if (edited.is_emissive()) result |= editor_flags::kEmission;
  }
  ImGui::Text("Opaque: %s", edited.is_opaque() ? "true" : "false");
  // Read again after the radiance edit, so an emissive change reported above is not reported a
  // second time for the inspector.
  const bool opaque = edited.is_opaque();
  const bool emissive = edited.is_emissive();
  const MaterialBatch& batch = target.batches[position_of(target, material.batch)];
  // The mask lets just these two inspector bits into the word that otherwise holds editor_flags.
  result |= edited.draw_inspector(batch.material_assets.at(material.index), target.textures) &
            (inspector::kChanged | inspector::kStoppedEmitting);
  if (edited.is_opaque() != opaque) {
    events.push_back(change(material, kOpaqueChange, edited.is_opaque()));
    result |= editor_flags::kOpacity;
  }
  if (edited.is_emissive() != emissive) events.push_back(change(material, kEmissiveChange, edited.is_emissive()));
  return result;
}

}  // namespace tavik_material_system

namespace tavik_material_system {

std::pair<MaterialEditorState, bool> MaterialDatabase::draw_editor(tavik_interface::ExtendedContext& context,
                                                                   bool* open,
                                                                   std::optional<MaterialLocator> viewport_selection) {
  if (viewport_selection) selection_ = viewport_selection;
  // The selection stays valid: an existing batch and a material inside it.
  if (selection_) {
    const MaterialBatch* selected = batches_.get(selection_->batch);
    if (selected == nullptr || selection_->index >= selected->runtime_materials.size()) selection_.reset();
  }
  // The neural materials the database made, sorted by name.
  const std::vector<std::string> neural_names = neural_material_names();
  MaterialEditorTarget target{.models = models_,
                              .model = material_model_,
                              .keys = batches_.keys(),
                              .batches = batches_.values_mut(),
                              .selection = selection_,
                              .random = editor_random_,
                              .mesh_light_intensity = mesh_light_intensity_,
                              .neural_material_names = neural_names,
                              .textures = {texture_store_, tracked_textures_}};
  std::optional<MaterialEditorFrame> frame = MaterialEditor::window(context, open, target);
  if (!frame) {
    // Even an empty state goes through set_editor_state, because a pending model switch still has
    // to add its flags. The false tells the caller that no clearing of the viewport selection was
    // asked for.
    set_editor_state({});
    return {editor_state_, false};
  }
  set_editor_state(std::move(frame->state), frame->chosen_model);
  // Returns the stored state, not the drawn one, so the caller sees the flags added for a model
  // switch. The database keeps its own copy for the next update.
  return {editor_state_, frame->clear_viewport_selection};
}

}  // namespace tavik_material_system
