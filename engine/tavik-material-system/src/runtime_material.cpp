/*
 * Turns materials into consecutive fixed-size GPU records, with the model-specific work delegated
 * to a MaterialModelOps. While a material is packed, texture handles gather in an unresolved list,
 * and pack_materials files the material's locator under each of them in the waiting lists. The
 * resolve functions give the texture index a record stores, and the extent functions shrink a
 * TextureExtent by the textures already in the store.
 */
#include "tavik_material_system/runtime_material.hpp"

#include "tavik_foundation/panic.hpp"
#include "tavik_material_system/packing.hpp"

namespace tavik_material_system {

namespace {

using RuntimeMaterialTextureStore = tavik_asset_streamer::TypedAssetStore<tavik_texture_streamer::StreamedTextureAsset>;

}  // namespace

const MaterialModelOps& model_ops(const MaterialModels& models, MaterialModel model) {
  // Every value other than DiffuseSpecular selects the Weidlich-Wilkie entry.
  const auto& ops = model == MaterialModel::DiffuseSpecular ? models.diffuse_specular : models.weidlich_wilkie;
  if (!ops) TAVIK_PANIC("no material model {} is linked into this program", static_cast<int>(model));
  return *ops;
}

std::unique_ptr<RuntimeMaterialModel> create_runtime_material(const MaterialModels& models, MaterialModel model,
                                                              const StreamedMaterialAsset& asset) {
  return model_ops(models, model).create(asset);
}

void pack_materials(const MaterialModelOps& ops, std::span<const RuntimeMaterialModel* const> materials,
                    std::span<const MaterialLocator> locators, TextureWaitingLists& waiting, const PackInputs& inputs,
                    std::vector<std::uint32_t>& records) {
  TAVIK_ASSERT(ops.default_record.size() == ops.record_words, "a model's default record has its record size");
  std::vector<TextureHandle> unresolved;
  for (std::size_t i = 0; i < materials.size(); ++i) {
    // Records are appended after whatever the vector already holds. The span is taken anew after
    // each resize, because growing may move the storage.
    const std::size_t first = records.size();
    records.resize(first + ops.record_words);
    const std::span<std::uint32_t> record(records.data() + first, ops.record_words);
    if (materials[i] == nullptr) {
      std::ranges::copy(ops.default_record, record.begin());
      continue;
    }
    // Cleared for each material, or this locator would also be filed under the textures of earlier
    // materials.
    unresolved.clear();
    ops.pack(*materials[i], inputs, unresolved, record);
    // With no locators, records are still written but nothing is put on a waiting list.
    if (locators.empty()) continue;
    TAVIK_ASSERT(i < locators.size(), "index out of bounds: {} locators for material {}", locators.size(), i);
    for (TextureHandle& texture : unresolved) {
      // An existing entry keeps its list, so materials that share a texture collect under one key.
      auto [entry, inserted] = waiting.try_emplace(texture.key(), TextureWaitingList{texture, {}});
      entry->second.locators.push_back(locators[i]);
    }
  }
}

std::uint32_t resolve_texture_ref(const PackInputs& inputs, const std::optional<TextureHandle>& texture,
                                  std::vector<TextureHandle>& unresolved) {
  // Tested before the store, so an untextured material can be packed with empty inputs.
  if (!texture) return tavik_texture_streamer::kNoTextureIndex;
  TAVIK_ASSERT(inputs.textures != nullptr, "packing a textured material needs the texture store");
  return tavik_texture_streamer::texture_index(*inputs.textures, &*texture, unresolved);
}

std::uint32_t resolve_normal_texture_ref(const PackInputs& inputs, const NormalMapSlot& slot,
                                         std::vector<TextureHandle>& unresolved) {
  switch (slot.kind) {
    case NormalMapSlot::Kind::None: return tavik_texture_streamer::kNoTextureIndex;
    case NormalMapSlot::Kind::Texture: return resolve_texture_ref(inputs, slot.texture, unresolved);
    case NormalMapSlot::Kind::Procedural:
      return inputs.procedural_normals.value_or(tavik_texture_streamer::kNoTextureIndex);
  }
  return tavik_texture_streamer::kNoTextureIndex;
}

void visit_extent(const PackInputs& inputs, const std::optional<TextureHandle>& texture, TextureExtent& extent) {
  // A missing store is skipped here, whereas resolve_texture_ref asserts on it. A texture that is
  // still streaming leaves the extent alone, so packing the same material later can give a
  // different extent.
  if (!texture || inputs.textures == nullptr) return;
  // Only a texture that finished streaming is visible in its store.
  if (const auto asset = RuntimeMaterialTextureStore::get(*inputs.textures).try_get(texture->key())) {
    extent.visit((*asset)->desc.width, (*asset)->desc.height);
  }
}

void visit_normal_extent(const PackInputs& inputs, const NormalMapSlot& slot, TextureExtent& extent) {
  // The procedural limit of 256 applies even if the inputs carry no procedural normal index.
  if (slot.kind == NormalMapSlot::Kind::Procedural) {
    extent.visit_procedural();
  } else if (slot.kind == NormalMapSlot::Kind::Texture) {
    visit_extent(inputs, slot.texture, extent);
  }
}

}  // namespace tavik_material_system
