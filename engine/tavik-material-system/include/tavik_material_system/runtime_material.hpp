#pragma once
// Runtime materials: what the material database makes of each streamed
// material, in one of the material models, and the seam through which it
// handles them without knowing the model. A model library implements
// `RuntimeMaterialModel` for its material and describes itself with one
// `MaterialModelOps` row (creation, packer, record size, default record);
// `create_runtime_material` and `pack_materials` dispatch through that row.
//
// Render thread only, inside the database's update and editor. A packer given
// a material of another model is a broken invariant and ends the program.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_collections/slot_map.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_material_api/material_override.hpp"
#include "tavik_material_streamer/material_list.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"

namespace tavik_material_system {

using tavik_material_api::LayerOverride;
using tavik_material_api::MaterialModel;
using tavik_material_api::MaterialOverride;
using tavik_material_streamer::StreamedMaterialAsset;
using tavik_material_streamer::TextureHandle;

inline constexpr std::string_view kLogTarget = "tavik_material_system::material_system";

// Layer types as the streamed layers and overrides code them.
enum class LayerType : std::uint8_t {
  LambertianDiffuse = 0,
  GgxSpecularReflection = 1,
  GgxSpecularTransmission = 2,
  Skin = 3,
};

// The flag bits of a streamed material that the models read.
namespace material_flags {
inline constexpr std::uint8_t kAlphaTested = 0x01;
inline constexpr std::uint8_t kAlphaBlended = 0x04;
}  // namespace material_flags

// The streamed material's unnamed fields, by what the models read them as.
inline float custom_grayscale(const StreamedMaterialAsset& asset) { return asset.aux_f32; }
inline std::uint32_t layer_count(const StreamedMaterialAsset& asset) { return asset.aux_u32; }
inline std::uint8_t material_flags_of(const StreamedMaterialAsset& asset) { return asset.aux_u8; }
// A layer's three factors: roughness, index of refraction, thickness (as the scene cook writes them).
inline float roughness_factor(const tavik_material_streamer::StreamedMaterialLayer& layer) {
  return layer.layer_factors[0];
}
inline float thickness(const tavik_material_streamer::StreamedMaterialLayer& layer) { return layer.layer_factors[2]; }
inline float ior(const tavik_material_streamer::StreamedMaterialLayer& layer) { return layer.layer_factors[1]; }

// The normal-map slot: none, a texture, or the procedural water normal map.
struct NormalMapSlot {
  enum class Kind : std::uint8_t { None, Texture, Procedural };
  Kind kind = Kind::None;
  std::optional<TextureHandle> texture;  // Kind::Texture only
};

struct LabelledTexture {
  std::string label;
  std::optional<TextureHandle> texture;
};

// What the inspectors' texture pickers choose from: the texture store and
// the Materials editor's selectable textures, by asset key.
struct InspectorTextures {
  tavik_asset_streamer::AssetDatabase* store = nullptr;
  std::span<const tavik_asset_streamer::AssetKey> selectable{};
};

class RuntimeMaterialModel {
 public:
  virtual ~RuntimeMaterialModel() = default;
  virtual const std::optional<std::string>& neural_material() const = 0;
  virtual void set_neural_material(std::optional<std::string> name) = 0;
  virtual std::array<float, 3> radiance() const = 0;
  virtual void set_radiance(const std::array<float, 3>& radiance) = 0;
  virtual bool is_emissive() const = 0;
  virtual std::string_view name() const = 0;
  // The texture slots under their fixed labels, in the model's order.
  virtual std::vector<LabelledTexture> textures() const = 0;
  // How the material now differs from `asset`; none when it does not.
  virtual std::optional<MaterialOverride> to_override(const StreamedMaterialAsset& asset) const = 0;
  virtual void apply_override(const std::optional<MaterialOverride>& material_override) = 0;
  virtual bool is_opaque() const = 0;
  virtual std::uint8_t flags() const = 0;
  virtual MaterialModel model() const = 0;
  // Edits the material in place with the interface's controls, inside the
  // current window; `asset` is the one the material was made from. Bit 0 of
  // the result: something changed; bit 1: the material stopped being an emitter.
  virtual std::uint32_t draw_inspector(const StreamedMaterialAsset& asset, const InspectorTextures& textures = {}) = 0;
};

// The inspectors' shared controls (current ImGui window, render thread).
namespace inspector {
inline constexpr std::uint32_t kChanged = 0x01;
inline constexpr std::uint32_t kStoppedEmitting = 0x02;
// The drop-down "Conductor"/"Dielectric" over `is_conductor`; true when it changed.
bool conductor_switch(const char* label, bool& is_conductor, bool enabled = true);
// A drop-down over `names`; true when another entry was chosen. `disabled`
// entries cannot be chosen.
bool choice(const char* label, std::size_t& current, std::span<const std::string_view> names,
            std::span<const bool> disabled = {});
// The hover number of a picker's current texture while it has no GPU image.
inline constexpr std::uint64_t kNoInterfaceTexture = 4294967295;
// The picker of a slot that holds a texture (an empty slot draws nothing and
// gives false): the section `label` shows the slot's texture as an image
// button; a click on it opens a pop-up of the `selectable` textures (by their
// asset keys) that are
// loaded in `textures` with a GPU image, the slot's own shown selected.
// Choosing one puts its handle from the store into the slot (the old one is
// released) and gives true.
bool texture_picker(std::optional<TextureHandle>& slot, tavik_asset_streamer::AssetDatabase* textures,
                    std::span<const tavik_asset_streamer::AssetKey> selectable, const char* label);
}  // namespace inspector

// What a packer resolves textures against.
struct PackInputs {
  tavik_asset_streamer::AssetDatabase* textures = nullptr;  // holds the `StreamedTextureAsset` store
  // Bindless index of the procedural water normal map, when it exists.
  std::optional<std::uint32_t> procedural_normals{};
};

// One material model, as the database dispatches to it.
struct MaterialModelOps {
  MaterialModel model{};
  std::uint32_t record_words = 0;
  std::unique_ptr<RuntimeMaterialModel> (*create)(const StreamedMaterialAsset& asset) = nullptr;
  // Writes `record_words` words; textures not usable yet go to `unresolved`.
  void (*pack)(const RuntimeMaterialModel& material, const PackInputs& inputs, std::vector<TextureHandle>& unresolved,
               std::span<std::uint32_t> record) = nullptr;
  // The record of a slot no material occupies.
  std::span<const std::uint32_t> default_record;
};

// The material models a database can build; a program offers the ones it links.
struct MaterialModels {
  std::optional<MaterialModelOps> weidlich_wilkie{};
  std::optional<MaterialModelOps> diffuse_specular{};
};

// The row of `model` (every value but `DiffuseSpecular` selects the layered
// model); a model the table lacks ends the program.
const MaterialModelOps& model_ops(const MaterialModels& models, MaterialModel model);

std::unique_ptr<RuntimeMaterialModel> create_runtime_material(const MaterialModels& models, MaterialModel model,
                                                              const StreamedMaterialAsset& asset);

// A material slot's owner: its batch and its index in the batch. A slot that
// no material occupies holds the null key with index 0.
struct MaterialLocator {
  tavik_collections::SlotKey batch = tavik_collections::SlotKey::null();
  std::uint64_t index = 0;
  friend bool operator==(const MaterialLocator&, const MaterialLocator&) = default;
};

// The materials whose packed records still wait for a texture, per texture.
struct TextureWaitingList {
  TextureHandle texture;
  std::vector<MaterialLocator> locators;
};
using TextureWaitingLists =
    std::unordered_map<tavik_asset_streamer::AssetKey, TextureWaitingList, tavik_asset_streamer::AssetKeyHash>;

// Packs one record per element into `records` (appended): the model's
// default record for an absent material. With `locators`, every texture a
// material left unresolved lists the element's locator once per slot.
void pack_materials(const MaterialModelOps& ops, std::span<const RuntimeMaterialModel* const> materials,
                    std::span<const MaterialLocator> locators, TextureWaitingLists& waiting, const PackInputs& inputs,
                    std::vector<std::uint32_t>& records);

// The texture reference and extent of a material's texture slot.
std::uint32_t resolve_texture_ref(const PackInputs& inputs, const std::optional<TextureHandle>& texture,
                                  std::vector<TextureHandle>& unresolved);
std::uint32_t resolve_normal_texture_ref(const PackInputs& inputs, const NormalMapSlot& slot,
                                         std::vector<TextureHandle>& unresolved);

class TextureExtent;
void visit_extent(const PackInputs& inputs, const std::optional<TextureHandle>& texture, TextureExtent& extent);
void visit_normal_extent(const PackInputs& inputs, const NormalMapSlot& slot, TextureExtent& extent);

}  // namespace tavik_material_system
