#pragma once
// The "Materials Editor": a developer window over the runtime materials of
// the loaded scene. It switches the material model, edits the global mip
// bias, randomizes, resets or switches off every mesh light, selects a batch
// and a material, assigns a neural material and edits the selected
// material's emitted radiance. It edits the database's runtime materials in
// place and reports what it changed as one frame's `MaterialEditorState`
// (flags, per-material events, the neural choice, the save request), which
// the database's next update turns into GPU work.
//
// `MaterialDatabase::draw_editor` is the entry point; the functions here take
// the database's parts as a `MaterialEditorTarget`. Render thread only,
// inside the interface frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/random.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_material_system/material_database.hpp"

namespace tavik_material_system {

inline constexpr std::string_view kMaterialEditorTitle = "Materials Editor";

// The flag bits of a frame's `change_flags`.
namespace editor_flags {
inline constexpr std::uint32_t kMaterialData = 0x01;
inline constexpr std::uint32_t kEmission = 0x02;
inline constexpr std::uint32_t kOpacity = 0x10;
inline constexpr std::uint32_t kNeuralMaterial = 0x20;
inline constexpr std::uint32_t kMeshLights = 0x40;
}  // namespace editor_flags

std::string_view display_name(MaterialModel model);

enum class MeshLightAction : std::uint8_t { Randomize, Reset, Disable };

// What the editor edits: the database's batches (keys and values in the
// database's slot order), its selection and the editor's persistent state.
struct MaterialEditorTarget {
  const MaterialModels& models;
  MaterialModel model;
  std::span<const MaterialBatchKey> keys;
  std::span<MaterialBatch> batches;
  std::optional<MaterialLocator>& selection;
  tavik_foundation::Pcg64Mcg& random;
  float& mesh_light_intensity;
  // Sorted; offered while the `neubtf` toggle is on.
  std::span<const std::string> neural_material_names;
  // What the inspectors' texture pickers offer.
  InspectorTextures textures{};
};

struct MaterialEditorFrame {
  MaterialEditorState state;
  std::optional<MaterialModel> chosen_model;
  // The user chose a batch or material: the viewport's pick no longer applies.
  bool clear_viewport_selection = false;
};

class MaterialEditor {
 public:
  // The window, 350 × 600 at first, while `open` is set; none when it is closed.
  static std::optional<MaterialEditorFrame> window(tavik_interface::ExtendedContext& context, bool* open,
                                                   MaterialEditorTarget& target);
  static MaterialEditorFrame draw(MaterialEditorTarget& target);
  static std::uint32_t draw_mesh_light_overrides(MaterialEditorTarget& target, std::vector<MaterialFlagChange>& events);
  static std::uint32_t draw_material(MaterialEditorTarget& target, const MaterialLocator& material,
                                     std::vector<MaterialFlagChange>& events);

  // A mesh-light button's work on every material: `v` is the frame's draw from the generator.
  static std::uint32_t apply_mesh_light_action(MaterialEditorTarget& target, MeshLightAction action, std::uint64_t v,
                                               std::vector<MaterialFlagChange>& events);
  // Replaces the material by a fresh one from its asset, recording the opaque
  // and emissive states that change (opaque first).
  static void reset_material(MaterialEditorTarget& target, const MaterialLocator& material,
                             std::vector<MaterialFlagChange>& events);
  // "Batch {} ({} material{})" with the 1-based position and the count.
  static std::string batch_label(std::size_t position, std::uint32_t material_count);
};

}  // namespace tavik_material_system
