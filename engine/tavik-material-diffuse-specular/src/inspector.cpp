/*
 * Draws the editing controls of a diffuse-specular material and writes the edits straight into it.
 * `draw_inspector` runs three sections in order, base colour, transmission and specular, and joins
 * their answers on whether something changed into one mask. A material whose radiance sums to more
 * than zero is skipped before the first section.
 */
#include <imgui.h>

#include "tavik_interface/color_widgets.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"

namespace tavik_material_diffuse_specular {

namespace ms = tavik_material_system;

namespace {

constexpr float kTransparentIor = 1.5f;

// A texture hides the flat colour, so just one of the two can be edited at a time. Without a
// texture, alpha gets a control when the material is blended.
bool draw_base_color(RuntimeMaterial& material, const ms::InspectorTextures& textures) {
  if (material.base_color_texture) {
    return ms::inspector::texture_picker(material.base_color_texture, textures.store, textures.selectable,
                                         "Base Color Texture");
  }
  if ((material.flags_ & ms::material_flags::kAlphaBlended) == 0) {
    return tavik_interface::color_edit_button_rgb("Base Color", material.base_color);
  }
  std::array<float, 4> rgba{material.base_color[0], material.base_color[1], material.base_color[2], material.alpha};
  if (!tavik_interface::color_edit_button_rgba("Base Color", rgba)) return false;
  material.base_color = {rgba[0], rgba[1], rgba[2]};
  material.alpha = rgba[3];
  return true;
}

bool draw_transmission(RuntimeMaterial& material) {
  if (!material.transmission_ior) {
    if (!ImGui::Button("Make transparent")) return false;
    material.transmission_ior = kTransparentIor;
    return true;
  }
  if (ImGui::Button("Make opaque")) {
    material.transmission_ior.reset();
    return true;
  }
  // The slider writes into the optional's own storage, which is why the absent case returns
  // earlier.
  return ImGui::SliderFloat("Transmission IOR", &*material.transmission_ior, 1.0f, 10.0f);
}

bool draw_specular(RuntimeMaterial& material, const ms::InspectorTextures& textures) {
  if (material.metallic_roughness_texture) {
    return ms::inspector::texture_picker(material.metallic_roughness_texture, textures.store, textures.selectable,
                                         "Metallic Roughness Texture");
  }
  bool changed = ms::inspector::conductor_switch("Metallic factor", material.is_conductor);
  changed |= ImGui::SliderFloat("Roughness Factor", &material.roughness_factor, 0.0f, 1.0f);
  return changed;
}

}  // namespace

std::uint32_t RuntimeMaterial::draw_inspector(const StreamedMaterialAsset&, const ms::InspectorTextures& textures) {
  // An emitter has nothing else to edit.
  if (radiance_[0] + radiance_[1] + radiance_[2] > 0.0f) return 0;
  bool changed = draw_base_color(*this, textures);
  // `|=` still calls the right side when `changed` is already true, so a later section does not
  // vanish in the frame an earlier one is edited.
  changed |= draw_transmission(*this);
  changed |= draw_specular(*this, textures);
  // A transmissive material is a dielectric.
  if (transmission_ior) is_conductor = false;
  return changed ? ms::inspector::kChanged : 0;
}

}  // namespace tavik_material_diffuse_specular
