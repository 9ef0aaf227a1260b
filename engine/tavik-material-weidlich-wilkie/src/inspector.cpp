/*
 * Draws the ImGui editor of a layered material and writes edits straight into the material's
 * fields. The material-level pass handles the layer count, grayscale input and normal map, and
 * calls the layer editor for each expanded layer in use. Helpers return whether they changed
 * something, and the outer pass gathers these answers into a bit mask for its caller. Which
 * widgets appear depends on layer type, textures and conductor state, so an edit can alter what is
 * drawn further down in the same frame.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "tavik_foundation/panic.hpp"
#include "tavik_interface/color_widgets.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"

namespace tavik_material_weidlich_wilkie {

namespace ms = tavik_material_system;

namespace {

// The asset flag that offers the custom grayscale value.
constexpr std::uint8_t kCustomGrayscale = 0x08;

// Indexed by the numeric value of LayerType, which is cast to and from the chosen position, so the
// order must follow the enum.
constexpr std::string_view kLayerTypeNames[] = {"Lambertian reflection", "GGX reflection", "GGX transmission", "Skin"};
constexpr std::string_view kDiffusionProfileNames[] = {"Human Skin", "Blue Alien Skin"};

bool draw_base_color_editor(RuntimeMaterialLayer& layer, bool with_alpha, const ms::InspectorTextures& textures) {
  // A textured layer offers only its texture; the plain colour is neither shown nor changed.
  if (layer.base_color_texture) {
    return ms::inspector::texture_picker(layer.base_color_texture, textures.store, textures.selectable,
                                         "Base Color Texture");
  }
  if (!with_alpha) return tavik_interface::color_edit_button_rgb("Base Color", layer.base_color);
  // Colour and alpha live in separate fields, so the widget edits a joined copy that is written
  // back only on a change.
  std::array<float, 4> rgba{layer.base_color[0], layer.base_color[1], layer.base_color[2], layer.alpha};
  if (!tavik_interface::color_edit_button_rgba("Base Color", rgba)) return false;
  layer.base_color = {rgba[0], rgba[1], rgba[2]};
  layer.alpha = rgba[3];
  return true;
}

bool draw_conductor_type(RuntimeMaterialLayer& layer) {
  std::array<std::string_view, tavik_material_api::kConductorCount> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = display_name(static_cast<ConductorType>(i));
  auto current = static_cast<std::size_t>(layer.conductor_type);
  if (!ms::inspector::choice("ConductorType", current, names)) return false;
  layer.conductor_type = static_cast<ConductorType>(current);
  return true;
}

}  // namespace

bool RuntimeMaterial::draw_layer_inspector(std::size_t index, std::uint8_t asset_flags,
                                           const ms::InspectorTextures& textures) {
  TAVIK_ASSERT(index < kMaxLayers, "index out of bounds: layer {} of {}", index, kMaxLayers);
  RuntimeMaterialLayer& layer = layers[index];
  bool changed = false;
  auto type = static_cast<std::size_t>(layer.layer_type);
  // Coating layers reflect or transmit; only the base layer may be diffuse or skin.
  const bool coating = index > 0;
  // Parallel to kLayerTypeNames: for layer 1 this is {true, false, false, true}, which leaves the
  // two GGX types selectable.
  const bool disabled[] = {coating, false, false, coating};
  if (ms::inspector::choice("Layer type", type, kLayerTypeNames, disabled)) {
    layer.layer_type = static_cast<LayerType>(type);
    changed = true;
  }
  // Diffuse and skin layers return early, so roughness, IOR, thickness and conductor controls
  // belong to the GGX types alone.
  if (layer.layer_type == LayerType::LambertianDiffuse || layer.layer_type == LayerType::Skin) {
    changed |= draw_base_color_editor(layer, (asset_flags & ms::material_flags::kAlphaBlended) != 0, textures);
    if (layer.layer_type == LayerType::Skin) {
      auto profile = static_cast<std::size_t>(layer.diffusion_profile_type);
      if (ms::inspector::choice("Diffusion Profile", profile, kDiffusionProfileNames)) {
        layer.diffusion_profile_type = static_cast<DiffusionProfileType>(profile);
        changed = true;
      }
    }
    return changed;
  }
  const bool reflection = layer.layer_type == LayerType::GgxSpecularReflection;
  const bool textured = layer.metallic_roughness_texture.has_value();
  if (textured) {
    changed |= ms::inspector::texture_picker(layer.metallic_roughness_texture, textures.store, textures.selectable,
                                             "Metallic Roughness Texture");
  } else {
    changed |= ImGui::SliderFloat("Roughness Factor", &layer.roughness_factor, 0.0f, 1.0f);
    if (reflection) {
      // A coating cannot be a conductor. A flag left set is cleared before the switch is drawn,
      // and the clearing is reported like a user's edit.
      if (coating && layer.is_conductor) {
        layer.is_conductor = false;
        changed = true;
      }
      changed |= ms::inspector::conductor_switch("Metallic factor", layer.is_conductor, !coating);
    }
  }
  // An untextured conductor shows its conductor type in place of colour and IOR, and an untextured
  // dielectric reflection shows the reverse. With a metallic-roughness texture, a reflection layer
  // shows both groups.
  if (textured || !layer.is_conductor) {
    changed |= draw_base_color_editor(layer, false, textures);
    if (layer.layer_type != LayerType::GgxSpecularTransmission) {
      changed |= ImGui::SliderFloat("IOR", &layer.refract_ior, 1.0f, 10.0f);
    }
  }
  if (coating) changed |= ImGui::SliderFloat("Thickness", &layer.thickness, 0.0f, 15.0f);
  if (reflection && (textured || layer.is_conductor)) changed |= draw_conductor_type(layer);
  return changed;
}

std::uint32_t RuntimeMaterial::draw_inspector(const StreamedMaterialAsset& asset,
                                              const ms::InspectorTextures& textures) {
  std::uint32_t mask = 0;
  // Has to be taken before the slider, which overwrites both the layer count and the radiance it
  // is computed from.
  const bool emitter = num_layers == 0 && radiance_[0] + radiance_[1] + radiance_[2] > 0.001f;
  int count = static_cast<int>(num_layers);
  if (ImGui::SliderInt("Num Layers", &count, 0, static_cast<int>(kMaxLayers))) {
    // ImGui sliders accept typed values outside their range. The clamp keeps the count within the
    // layers array, which the loop below indexes.
    num_layers = static_cast<std::uint32_t>(std::clamp(count, 0, static_cast<int>(kMaxLayers)));
    mask |= ms::inspector::kChanged;
    if (num_layers != 0) {
      // A material with layers reflects; it emits only without them.
      radiance_ = {0.0f, 0.0f, 0.0f};
      // Radiance {4, 3, 0.5} sums to 7.5, so moving the count from 0 to 1 sets both bits; going
      // from 1 to 2 sets only kChanged.
      if (emitter) mask |= ms::inspector::kStoppedEmitting;
    }
  }
  ImGui::Separator();
  if ((ms::material_flags_of(asset) & kCustomGrayscale) != 0) {
    if (occlusion_texture) {
      if (ms::inspector::texture_picker(occlusion_texture, textures.store, textures.selectable,
                                        "Custom Grayscale Texture")) {
        mask |= ms::inspector::kChanged;
      }
    } else if (ImGui::SliderFloat("Custom Grayscale Value", &custom_grayscale_value, 0.0f, 1.0f)) {
      mask |= ms::inspector::kChanged;
    }
  }
  ImGui::Separator();
  for (std::size_t i = 0; i < num_layers; ++i) {
    // Layers share the same widget labels, and ImGui derives widget identity from them, so each
    // layer needs its own ID scope.
    ImGui::PushID(static_cast<int>(i));
    const std::string title = fmt::format("Layer {}", i);
    if (ImGui::CollapsingHeader(title.c_str()) && draw_layer_inspector(i, ms::material_flags_of(asset), textures)) {
      mask |= ms::inspector::kChanged;
    }
    ImGui::PopID();
    ImGui::Separator();
  }
  ImGui::TextUnformatted("Normal Map Texture");
  switch (normal_texture.kind) {
    case NormalMapSlot::Kind::Procedural: ImGui::TextUnformatted("<Generated procedurally>"); break;
    case NormalMapSlot::Kind::Texture:
      if (ms::inspector::texture_picker(normal_texture.texture, textures.store, textures.selectable,
                                        "Normal Map Texture")) {
        mask |= ms::inspector::kChanged;
      }
      break;
    case NormalMapSlot::Kind::None: ImGui::TextUnformatted("None"); break;
  }
  ImGui::Separator();
  // Runs after the layer editors so that a type picked in this frame counts. It also reaches
  // collapsed layers and those beyond num_layers, whose editors did not run.
  for (std::size_t i = 1; i < kMaxLayers; ++i) layers[i].is_conductor = false;
  if (layers[0].layer_type == LayerType::Skin) layers[0].is_conductor = false;
  return mask;
}

}  // namespace tavik_material_weidlich_wilkie
