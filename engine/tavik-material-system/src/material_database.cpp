/*
 * Keeps the materials of meshes in batches and mirrors them as packed records in one GPU buffer,
 * where a batch owns consecutive slots from its offset on. Meshes enter through
 * add_model_materials and leave in early_update, which also gathers texture events.
 * patch_and_upload_materials then takes new offsets and the state left by set_editor_state, and
 * either packs all batches anew or uploads just the slot ranges that moved, were edited or waited
 * for a texture. Waiting lists link a texture key to the materials to pack again once it has
 * loaded. Neural materials are stored by name and get an index on first use.
 */
#include "tavik_material_system/material_database.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_material_system/toggles.hpp"
#include "tavik_neural_material_api/toggles.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"

namespace tavik_material_system {

namespace {

// Room made when an update brings no offsets and no buffer exists yet, so that
// material_data_buffer() has something to return.
constexpr std::uint32_t kInitialSlots = 16;
constexpr std::uint32_t kModelChangeFlags = 0x7B;

using TextureStore = tavik_asset_streamer::TypedAssetStore<tavik_texture_streamer::StreamedTextureAsset>;

std::span<const std::byte> bytes_of(std::span<const std::uint32_t> words) { return std::as_bytes(words); }

// All three parts take part in the order, so std::set treats two locators as duplicates just when
// they name the same material of the same batch.
bool locator_less(const MaterialLocator& a, const MaterialLocator& b) {
  return std::tie(a.batch.index, a.batch.version, a.index) < std::tie(b.batch.index, b.batch.version, b.index);
}

}  // namespace

// Gives one material per part, in part order and with repeats: parts {2, 0, 2} yield list[2],
// list[0], list[2]. One index outside the list voids the whole result, while no parts at all give
// an empty vector, not nullopt.
std::optional<std::vector<StreamedMaterialAsset>> materials_of_parts(std::span<const std::uint32_t> part_materials,
                                                                     std::span<const StreamedMaterialAsset> list) {
  std::vector<StreamedMaterialAsset> out;
  out.reserve(part_materials.size());
  for (const std::uint32_t index : part_materials) {
    if (index >= list.size()) return std::nullopt;
    out.push_back(list[index]);
  }
  return out;
}

std::optional<MaterialOverride> find_override(std::span<const MaterialOverride> overrides, std::string_view name) {
  const auto found = std::ranges::find(overrides, name, &MaterialOverride::name);
  if (found == overrides.end()) return std::nullopt;
  return *found;
}

// The body must use models_, because models has been moved from by then. Without a texture event
// receiver, collect_texture_events has nothing to drain and no texture becomes pending.
MaterialDatabase::MaterialDatabase(
    MaterialModels models, MaterialModel model,
    std::optional<tavik_foundation::Receiver<tavik_asset_streamer::StoreEvent>> texture_events)
    : models_(std::move(models)), material_model_(model), texture_events_(std::move(texture_events)) {
  (void)model_ops(models_, material_model_);
}

void MaterialDatabase::create_neural_materials(const NeuralMaterialResolver& resolve,
                                               tavik_render_graph::RenderGraphPersistentStore& store,
                                               api::Device& device) {
  create_neural_materials(resolve, kNeuralMaterialNames.get(), store, device);
}

void MaterialDatabase::create_neural_materials(const NeuralMaterialResolver& resolve,
                                               std::span<const std::string> names,
                                               tavik_render_graph::RenderGraphPersistentStore& store,
                                               api::Device& device) {
  // With the toggle off, neural_materials_ stays as it was. Otherwise each name stands alone: a
  // failed resolve, quantized data or a failed network creation costs just that entry.
  if (!tavik_neural_material_api::kNeubtf.get()) return;
  for (const std::string& name : names) {
    auto asset = resolve(name);
    if (!asset) {
      TAVIK_ERROR(kLogTarget, "Failed to stream in neural material asset -> {}", asset.error());
      continue;
    }
    if (std::holds_alternative<tavik_neural_material_api::Quantized>(asset->data)) {
      TAVIK_INFO(kLogTarget, "Can only create non-quantized materials for now. Skipping material `{}`.", name);
      continue;
    }
    // A bad asset must not stop the world: it is logged and left out.
    auto material = tavik_neubtf::NeuBtf::create_networks(*asset, store, device);
    if (!material) {
      TAVIK_ERROR(kLogTarget, "{}", material.error().message);
      continue;
    }
    insert_neural_material(name, std::move(*material));
  }
}

void MaterialDatabase::insert_neural_material(std::string name, std::shared_ptr<const tavik_neubtf::NeuBtf> material) {
  neural_materials_.insert_or_assign(std::move(name), std::move(material));
}

std::vector<std::string> MaterialDatabase::neural_material_names() const {
  std::vector<std::string> names;
  for (const auto& entry : neural_materials_) names.push_back(entry.first);
  return names;
}

// Index 0 means no neural material, so real ones count from 1. Map and list grow together: the
// first name used gets 0 + 1 = 1 and lands at position 0 of active_neural_materials_, so index n
// is found at n - 1. An unknown name is not remembered; it warns on each call and can still get an
// index after a later insert.
std::uint32_t MaterialDatabase::neural_index(const std::optional<std::string>& name) {
  if (!name) return 0;
  if (const auto known = neural_material_indices_.find(*name); known != neural_material_indices_.end()) {
    return known->second;
  }
  const auto material = neural_materials_.find(*name);
  if (material == neural_materials_.end()) {
    TAVIK_WARN(kLogTarget, "Trying to apply neural material that does not exist: `{}`.", *name);
    return 0;
  }
  const auto index = static_cast<std::uint32_t>(neural_material_indices_.size() + 1);
  neural_material_indices_.emplace(*name, index);
  active_neural_materials_.push_back(material->second);
  return index;
}

// Size in bytes: 10 words of 32 bits make 40. It follows the current model, so byte offsets must
// be computed again after a model switch.
std::uint32_t MaterialDatabase::record_size() const { return model_ops(models_, material_model_).record_words * 4; }

// Within a batch, index i of the assets, overrides and runtime materials means the same material,
// so the three must be filled together. The batch gets its offset later, from an OffsetUpdate for
// its mesh.
void MaterialDatabase::add_model_materials(std::span<const MeshMaterialsInput> meshes,
                                           std::span<const MaterialOverride> overrides) {
  for (const MeshMaterialsInput& mesh : meshes) {
    TAVIK_ASSERT(mesh.mesh != nullptr, "every mesh of a model's materials has its handle");
    MaterialBatch batch;
    batch.material_assets.assign(mesh.materials.begin(), mesh.materials.end());
    batch.material_count = static_cast<std::uint32_t>(mesh.materials.size());
    for (const StreamedMaterialAsset& asset : mesh.materials) {
      batch.overrides.push_back(find_override(overrides, asset.name));
      batch.runtime_materials.push_back(create_runtime_material(models_, material_model_, asset));
      batch.runtime_materials.back()->apply_override(batch.overrides.back());
    }
    const MaterialBatchKey key = batches_.insert(std::move(batch));
    mesh_to_batch_.insert(*mesh.mesh, key);
  }
  // Recreates the runtime materials of all batches, old ones included, so pointers to them taken
  // before this call are no longer valid.
  apply_overrides();
}

// Builds each runtime material from its asset and stored override for the current model. Values
// edited on the old runtime objects are gone afterwards unless the override holds them.
void MaterialDatabase::apply_overrides() {
  for (MaterialBatch& batch : batches_.values_mut()) {
    std::vector<std::unique_ptr<RuntimeMaterialModel>> fresh;
    fresh.reserve(batch.material_count);
    for (std::size_t i = 0; i < batch.material_assets.size(); ++i) {
      fresh.push_back(create_runtime_material(models_, material_model_, batch.material_assets[i]));
      fresh.back()->apply_override(batch.overrides[i]);
    }
    batch.runtime_materials = std::move(fresh);
    // Overrides are found by name but slots by index, so both sides must name the same material at
    // i.
    for (std::size_t i = 0; i < batch.material_assets.size(); ++i) {
      if (batch.material_assets[i].name != batch.runtime_materials[i]->name()) {
        TAVIK_PANIC("Mismatch in material asset and runtime material: {} | {}", batch.material_assets[i].name,
                    batch.runtime_materials[i]->name());
      }
    }
  }
}

void MaterialDatabase::early_update(tavik_asset_streamer::AssetDatabase* textures) {
  for (const MaterialBatchKey key : mesh_to_batch_.drain_released()) {
    // The selection is cleared before the removal, so it does not outlive its batch.
    if (selection_ && selection_->batch == key) selection_.reset();
    batches_.remove(key);
  }
  collect_texture_events(textures);
}

// Remembers the latest non-null store for the editor's target. Events are drained even when
// textures is null: removals are still applied, loads are passed over.
void MaterialDatabase::collect_texture_events(tavik_asset_streamer::AssetDatabase* textures) {
  if (textures != nullptr) texture_store_ = textures;
  if (!texture_events_) return;
  for (tavik_asset_streamer::StoreEvent& event : texture_events_->drain()) {
    if (const auto* removed = std::get_if<tavik_asset_streamer::StoreEvent::Removed>(&event.value)) {
      std::erase(tracked_textures_, removed->key);
      continue;
    }
    const auto* loaded = std::get_if<tavik_asset_streamer::StoreEvent::Loaded>(&event.value);
    if (loaded == nullptr || textures == nullptr) continue;
    // A texture that loads again is queued again although it is tracked already, so materials
    // waiting for it are found each time; tracked_textures_ holds a key at most once.
    if (auto handle = TextureStore::get(*textures).handle_of(loaded->key)) pending_textures_.push_back(*handle);
    if (std::ranges::find(tracked_textures_, loaded->key) == tracked_textures_.end()) {
      tracked_textures_.push_back(loaded->key);
    }
  }
}

// Panics on a bad key, so callers need no null check. Code that must cope with a removed batch
// asks batches_ directly, as materials_with_changed_textures does.
MaterialBatch& MaterialDatabase::batch_mut(MaterialBatchKey key) {
  MaterialBatch* found = batches_.get_mut(key);
  if (found == nullptr) tavik_panic("a material batch key is stale or was never inserted");
  return *found;
}

const MaterialBatch& MaterialDatabase::batch(MaterialBatchKey key) const {
  const MaterialBatch* found = batches_.get(key);
  if (found == nullptr) tavik_panic("a material batch key is stale or was never inserted");
  return *found;
}

const MaterialBatch& MaterialDatabase::batch_of_mesh(const MeshDataHandle& mesh) const {
  return batch(batch_key_of_mesh(mesh));
}

MaterialBatchKey MaterialDatabase::batch_key_of_mesh(const MeshDataHandle& mesh) const {
  const MaterialBatchKey* key = mesh_to_batch_.get(mesh.key());
  if (key == nullptr) tavik_panic("a mesh without materials was looked up in the material database");
  return *key;
}

std::uint8_t MaterialDatabase::material_flags_of_mesh(const MeshDataHandle& mesh, std::size_t index) const {
  const MaterialBatch& found = batch_of_mesh(mesh);
  TAVIK_ASSERT(index < found.runtime_materials.size(), "index out of bounds: material {} of {}", index,
               found.runtime_materials.size());
  return found.runtime_materials[index]->flags();
}

// Needs an earlier update that has created the buffer. Growth puts a different buffer in place, so
// fetch the pointer again after an update; an older copy still names the previous buffer.
std::shared_ptr<api::Buffer> MaterialDatabase::material_data_buffer() const {
  if (!material_data_buffer_) tavik_panic("The material data buffer was requested, although it is uninitialized");
  return material_data_buffer_;
}

float MaterialDatabase::global_mip_bias() const { return kGlobalMipBias.get(); }

std::vector<MaterialOverride> MaterialDatabase::collect_overrides() const {
  std::vector<MaterialOverride> out;
  for (const MaterialBatch& batch : batches_.values()) {
    for (std::size_t i = 0; i < batch.runtime_materials.size(); ++i) {
      if (auto o = batch.runtime_materials[i]->to_override(batch.material_assets[i])) out.push_back(std::move(*o));
    }
  }
  return out;
}

void MaterialDatabase::set_editor_state(MaterialEditorState state, std::optional<MaterialModel> model) {
  // Choosing the current model again changes nothing. After a real switch the runtime materials
  // still belong to the old model until the next update, which is why the pending flag is needed.
  if (model && *model != material_model_) {
    (void)model_ops(models_, *model);
    material_model_ = *model;
    model_change_pending_ = true;
  }
  // Until an update recreates the materials in the new model, its packer must not see the old ones.
  if (model_change_pending_) state.change_flags |= kModelChangeFlags;
  // Replaces the earlier state and does not merge it: a call with {} drops stored flag changes,
  // yet during a pending switch its flags become 0 | 0x7B = 0x7B.
  editor_state_ = std::move(state);
}

// Offsets are stored first because the steps below compute slots from them. Recreation comes next,
// so that packing reads the new runtime materials. The stored editor state goes back to the caller
// and is left empty here.
MaterialUpdateSummary MaterialDatabase::patch_and_upload_materials(const MaterialUpdateContext& context) {
  TAVIK_ASSERT(context.device != nullptr && context.recorder != nullptr, "an update needs the device and a recorder");
  for (const OffsetUpdate& update : context.offset_updates) {
    const MaterialBatchKey* key = update.mesh ? mesh_to_batch_.get(update.mesh->key()) : nullptr;
    MaterialBatch* found = key ? batches_.get_mut(*key) : nullptr;
    if (found == nullptr) tavik_panic("The batch for which we want to update the offset does not exist");
    found->offset = update.first_slot;
  }
  if (editor_state_.change_flags & kRecreateMaterials) apply_overrides();
  // A full rebuild reads all batches and needs no list of changes. It leaves pending_textures_
  // alone, so textures that arrived meanwhile are registered and repacked by the next partial
  // update.
  if (editor_state_.change_flags & kRebuildMask) {
    rebuild_material_buffer(context);
  } else {
    partial_material_update(context);
  }
  ++frame_counter_;
  if (frame_counter_ % kTextureStatisticsInterval == 0) log_texture_statistics(context.textures);
  // The editor's flags act once: a stale 0x7B would rebuild every frame.
  model_change_pending_ = false;
  return std::exchange(editor_state_, {});
}

// Each resource is made once and then kept. The texture can still be null after a call without
// shaders or a queue, and the next partial update then tries again.
void MaterialDatabase::create_side_resources(const MaterialUpdateContext& context) {
  api::Device& device = *context.device;
  if (!preintegrated_fg_) create_preintegrated_fg_texture(context);
  if (!conductor_coefficients_) {
    const auto table = tavik_material_api::conductor_coefficients();
    conductor_coefficients_ =
        device.create_buffer_with_data("Conductor coefficients data buffer", {}, std::as_bytes(std::span(table)));
  }
  if (!conductor_f0_) {
    const auto table = tavik_material_api::conductor_f0_values();
    conductor_f0_ = device.create_buffer_with_data("Conductor F0 data buffer", {}, std::as_bytes(std::span(table)));
  }
}

void MaterialDatabase::create_preintegrated_fg_texture(const MaterialUpdateContext& context) {
  if (context.shaders == nullptr || context.queue == nullptr) return;
  api::TextureCreateDesc desc;
  desc.texture_type = api::TextureType::Type2d;
  desc.location = api::MemoryLocation::GpuOnly;
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  desc.format = api::TextureFormat::R16g16Sfloat;
  desc.width = kPreintegratedFgExtent;
  desc.height = kPreintegratedFgExtent;
  auto texture = context.device->create_texture(kPreintegratedFgName, desc);
  const std::shared_ptr<api::Pipeline> pipeline = context.shaders->get_pipeline(kPreintegratePipeline);
  const auto set = api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline).bind_rw_texture(0, texture),
                                                    *context.device);
  const api::TextureCreateDesc& made = texture->desc();
  std::unique_ptr<api::CommandBuffer> command_buffer = context.queue->create_command_buffer();
  auto compute = command_buffer->begin_compute();
  // The division rounds up so that the edge is covered: with groups of 8 texels a side, a width of
  // 20 gives 27 / 8 = 3 groups, where 20 / 8 = 2 would leave 4 columns unwritten.
  compute->dispatch(pipeline, set, (made.width + 7) / 8, (made.height + 7) / 8, 1, {});
  command_buffer->end_compute(std::move(compute));
  preintegrated_fg_ = std::move(texture);
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(command_buffer));
  // Submitted now, so it runs before the frame's command buffer that the world submits later.
  std::unique_lock<std::mutex> lock;
  if (context.queue_mutex != nullptr) lock = std::unique_lock(*context.queue_mutex);
  context.queue->submit(std::move(submission), {});
}

// Takes the size from the greatest end slot: updates ending at 5 and 9 with 40-byte records need 9
// * 40 = 360 bytes. Without updates it acts just when there is no buffer yet. The buffer does not
// shrink, and the 64-bit product keeps large slot counts from overflowing.
void MaterialDatabase::grow_material_data_buffer(const MaterialUpdateContext& context) {
  std::uint64_t needed = 0;
  if (context.offset_updates.empty()) {
    if (material_data_buffer_) return;
    needed = std::uint64_t{kInitialSlots} * record_size();
  } else {
    std::uint32_t slots = 0;
    for (const OffsetUpdate& update : context.offset_updates) slots = std::max(slots, update.end_slot);
    needed = std::uint64_t{slots} * record_size();
    if (neural_material_index_per_slot_.size() < slots) {
      neural_material_index_per_slot_.resize(slots, 0);
      neural_indices_changed_ = true;
    }
  }
  if (material_data_buffer_ && material_data_buffer_->size_in_bytes() >= needed) return;
  auto grown = context.device->create_buffer("MaterialSystem::material_data_buffer", needed, {});
  // Growth keeps the packed records with a GPU copy instead of repacking them.
  if (material_data_buffer_) context.recorder->copy_buffer_to_buffer(material_data_buffer_, grown);
  // The range copies of this update are recorded after the growth copy and go to the new buffer,
  // so fresh records overwrite the old ones.
  material_data_buffer_ = std::move(grown);
}

// Turns arrived textures into single-material entries and empties pending_textures_, so
// register_virtual_textures must run before it. The set makes a material that waited for two of
// the textures appear, and be packed, once.
std::vector<MaterialDatabase::CopyEntry> MaterialDatabase::materials_with_changed_textures() {
  if (texture_waiting_lists_.empty()) {
    pending_textures_.clear();
    return {};
  }
  std::set<MaterialLocator, decltype(&locator_less)> changed(&locator_less);
  for (const TextureHandle& texture : std::exchange(pending_textures_, {})) {
    const auto found = texture_waiting_lists_.find(texture.key());
    if (found == texture_waiting_lists_.end()) continue;
    changed.insert(found->second.locators.begin(), found->second.locators.end());
    // The repack is handed texture_waiting_lists_ again and can enter a material that still has to
    // wait.
    texture_waiting_lists_.erase(found);
  }
  std::vector<CopyEntry> entries;
  for (const MaterialLocator& locator : changed) {
    const MaterialBatch* owner = batches_.get(locator.batch);
    // A locator may outlive its batch, since early_update leaves the waiting lists alone.
    if (owner == nullptr) continue;
    const auto index = static_cast<std::uint32_t>(locator.index);
    entries.push_back({locator.batch, owner->offset + index, index});
  }
  return entries;
}

// Builds half-open slot ranges. Textures give one-slot ranges, and an offset update joins a range
// it touches: a changed slot 7 is [7, 8), and an update for 8 to 11 turns it into [7, 11) with two
// entries, which makes one upload in place of two. An entry without an index stands for a whole
// batch.
std::vector<MaterialDatabase::CopyBatch> MaterialDatabase::copy_batches(const MaterialUpdateContext& context,
                                                                        std::vector<CopyEntry> changed) const {
  std::vector<CopyBatch> out;
  for (CopyEntry& entry : changed) out.push_back({entry.slot, entry.slot + 1, {entry}});
  for (const OffsetUpdate& update : context.offset_updates) {
    const CopyEntry whole{mesh_to_batch_.at(update.mesh->key()), update.first_slot, std::nullopt};
    const auto ends_here = std::ranges::find(out, update.first_slot, &CopyBatch::end);
    const auto starts_there = std::ranges::find(out, update.end_slot, &CopyBatch::start);
    if (ends_here != out.end()) {
      ends_here->end = update.end_slot;
      ends_here->entries.push_back(whole);
    } else if (starts_there != out.end()) {
      starts_there->start = update.first_slot;
      starts_there->entries.push_back(whole);
    } else {
      out.push_back({update.first_slot, update.end_slot, {whole}});
    }
  }
  // Edited materials are appended as ranges of their own, without merging. A slot can therefore be
  // uploaded twice in one update, which packs the same runtime material both times.
  const auto single = [&](MaterialBatchKey key, std::uint64_t index) {
    const auto slot = batch(key).offset + static_cast<std::uint32_t>(index);
    out.push_back({slot, slot + 1, {{key, slot, static_cast<std::uint32_t>(index)}}});
  };
  if (editor_state_.selected_material)
    single(editor_state_.selected_material->batch, editor_state_.selected_material->index);
  for (const MaterialFlagChange& change : editor_state_.flag_changes) single(change.batch, change.index);
  return out;
}

void MaterialDatabase::upload_copy_batch(const MaterialUpdateContext& context, const CopyBatch& copy) {
  const std::size_t count = copy.end - copy.start;
  std::vector<MaterialLocator> locators(count);
  std::vector<const RuntimeMaterialModel*> materials(count, nullptr);
  const auto place = [&](std::size_t position, MaterialBatchKey key, std::uint32_t index) {
    const MaterialBatch& owner = batch(key);
    TAVIK_ASSERT(position < count, "index out of bounds: slot {} of a copy batch of {}", position, count);
    TAVIK_ASSERT(index < owner.runtime_materials.size(), "index out of bounds: material {} of {}", index,
                 owner.runtime_materials.size());
    locators[position] = {key, index};
    materials[position] = owner.runtime_materials[index].get();
  };
  for (const CopyEntry& entry : copy.entries) {
    TAVIK_ASSERT(entry.slot >= copy.start, "index out of bounds: slot {} before {}", entry.slot, copy.start);
    if (entry.index) {
      // Positions are relative to the range: slot 9 in a copy that starts at 7 lands at position
      // 2.
      place(entry.slot - copy.start, entry.batch, *entry.index);
      continue;
    }
    for (std::uint32_t j = 0; j < batch(entry.batch).material_count; ++j) {
      place(entry.slot - copy.start + j, entry.batch, j);
    }
  }
  // Catches a gap, such as an offset update that reserves 4 slots for a batch of 3, before
  // pack_materials is given a null pointer.
  TAVIK_ASSERT(std::ranges::none_of(materials, [](const auto* m) { return m == nullptr; }),
               "every slot of a copy batch has a runtime material");
  const PackInputs inputs{context.textures, context.procedural_normals};
  std::vector<std::uint32_t> records;
  // The live waiting lists are passed, because this range is just a part of all materials; a full
  // rebuild passes new ones.
  pack_materials(model_ops(models_, material_model_), materials, locators, texture_waiting_lists_, inputs, records);
  auto data = context.device->create_buffer_with_data("MaterialSystem::data_buffer", {}, bytes_of(records));
  context.recorder->copy_buffer_to_buffer_range(data, 0, material_data_buffer_,
                                                std::uint64_t{copy.start} * record_size(), data->size_in_bytes());
  if (!tavik_neural_material_api::kNeubtf.get()) return;
  TAVIK_ASSERT(copy.end <= neural_material_index_per_slot_.size(), "neural index range [{}, {}) outside {} slots",
               copy.start, copy.end, neural_material_index_per_slot_.size());
  for (std::size_t position = 0; position < count; ++position) {
    const std::uint32_t index = neural_index(materials[position]->neural_material());
    std::uint32_t& stored = neural_material_index_per_slot_[copy.start + position];
    if (stored != index) neural_indices_changed_ = true;
    stored = index;
  }
}

void MaterialDatabase::register_virtual_textures(const MaterialUpdateContext& context) {
  TAVIK_PROFILE_SCOPE("Register virtual textures");
  if (context.virtual_textures == nullptr || context.textures == nullptr) return;
  auto& store = TextureStore::get(*context.textures);
  bool registered = false;
  // The handles stay pending: the next step re-packs the materials that wait for them.
  for (const TextureHandle& handle : pending_textures_) {
    const auto texture = store.try_get(handle.key());
    // Textures that already hold a slot are skipped, so a second run over the same pending
    // handles, as after register_streamed_textures, registers nothing twice.
    if (!texture || !(*texture)->virtual_source || (*texture)->virtual_texture_slot()) continue;
    // A refused texture stays unregistered until it is announced again; the statistics count it.
    const auto id = context.virtual_textures->register_texture(*context.device, *(*texture)->virtual_source);
    if (!id) continue;
    (*texture)->set_virtual_texture_slot(*id);
    registered = true;
  }
  if (!registered) return;
  TAVIK_ASSERT(context.command_buffer != nullptr, "registering virtual textures needs a command buffer");
  context.virtual_textures->flush_uploads(*context.device, *context.command_buffer);
}

void MaterialDatabase::register_streamed_textures(const MaterialUpdateContext& context) {
  collect_texture_events(context.textures);
  register_virtual_textures(context);
}

// The order matters: the buffer must be large enough before range copies target it, and textures
// should have had their registration before the materials waiting for them are packed. The neural
// index buffer comes last, since the uploads decide whether it changed.
void MaterialDatabase::partial_material_update(const MaterialUpdateContext& context) {
  TAVIK_PROFILE_SCOPE("partial_material_update");
  create_side_resources(context);
  grow_material_data_buffer(context);
  register_virtual_textures(context);
  auto changed = materials_with_changed_textures();
  for (const CopyBatch& copy : copy_batches(context, std::move(changed))) upload_copy_batch(context, copy);
  if (!std::exchange(neural_indices_changed_, false)) return;
  neural_material_index_buffer_ = context.device->create_buffer_with_data(
      "MaterialSystem::neural_material_index_buffer", {}, bytes_of(neural_material_index_per_slot_));
}

void MaterialDatabase::rebuild_material_buffer(const MaterialUpdateContext& context) {
  TAVIK_PROFILE_SCOPE("rebuild_material_buffer");
  std::uint32_t total_slots = 0;
  std::uint32_t greatest_offset = 0;
  // The batch with the greatest offset ends the slot range: offsets 0, 4 and 9 with counts 4, 5
  // and 2 give 9 + 2 = 11. Comparing with >= lets a batch at offset 0 count, and lets a filled
  // batch replace an empty one met earlier at the same offset.
  for (const MaterialBatch& b : batches_.values()) {
    if (b.offset >= greatest_offset) {
      greatest_offset = b.offset;
      total_slots = b.offset + b.material_count;
    }
  }
  std::vector<MaterialLocator> locators;
  std::vector<const RuntimeMaterialModel*> materials(total_slots, nullptr);
  const auto keys = batches_.keys();
  const auto values = batches_.values();
  for (std::size_t b = 0; b < values.size(); ++b) {
    for (std::uint32_t k = 0; k < values[b].material_count; ++k) {
      // Locators are appended while materials are placed by slot, so the two line up only if
      // batches come in offset order without gaps. With 4 locators present, the next material must
      // have slot 4.
      TAVIK_ASSERT_EQ(std::size_t{values[b].offset + k}, locators.size(), "material batches tile the slots in order");
      locators.push_back({keys[b], k});
      TAVIK_ASSERT(values[b].offset + k < total_slots, "index out of bounds: slot {} of {}", values[b].offset + k,
                   total_slots);
      materials[values[b].offset + k] = values[b].runtime_materials[k].get();
    }
  }
  // Everything is packed again, so new lists replace the old ones, and waits of removed batches
  // vanish with them.
  TextureWaitingLists waiting;
  std::vector<std::uint32_t> records;
  pack_materials(model_ops(models_, material_model_), materials, locators, waiting,
                 {context.textures, context.procedural_normals}, records);
  texture_waiting_lists_ = std::move(waiting);
  upload_records(context, records);
}

// Puts each filled slot in exactly one of three groups, so filled is their sum: 10 filled can be 7
// resolved, 2 not streamed in and 1 not registered. Labels whose slots are all resolved are not
// reported.
void MaterialDatabase::log_texture_statistics(tavik_asset_streamer::AssetDatabase* textures) const {
  struct SlotStatistics {
    std::uint32_t filled = 0;
    std::uint32_t not_streamed_in = 0;
    std::uint32_t not_registered = 0;
    std::uint32_t resolved = 0;
  };
  std::map<std::string, SlotStatistics> slots;
  for (const MaterialBatch& b : batches_.values()) {
    for (const auto& material : b.runtime_materials) {
      for (const LabelledTexture& slot : material->textures()) {
        if (!slot.texture) continue;
        SlotStatistics& counts = slots[slot.label];
        ++counts.filled;
        const auto texture = textures ? TextureStore::get(*textures).try_get(slot.texture->key()) : std::nullopt;
        if (!texture) {
          ++counts.not_streamed_in;
        } else if (!(*texture)->virtual_source || (*texture)->virtual_texture_slot()) {
          // A texture without a virtual source needs no registration, so being streamed in is
          // enough.
          ++counts.resolved;
        } else {
          ++counts.not_registered;
        }
      }
    }
  }
  for (const auto& [label, counts] : slots) {
    if (counts.resolved == counts.filled) continue;
    TAVIK_INFO(kLogTarget,
               "material slot `{}`: {} filled, {} resolved, {} not streamed in, {} streamed but not registered as a "
               "virtual texture",
               label, counts.filled, counts.resolved, counts.not_streamed_in, counts.not_registered);
  }
}

// Writes the records from the start of the buffer and reuses it when they fit. A replacement needs
// no copy of the old contents, because the records cover all slots.
void MaterialDatabase::upload_records(const MaterialUpdateContext& context, std::span<const std::uint32_t> records) {
  const std::uint64_t size = records.size_bytes();
  if (size == 0) return;
  if (material_data_buffer_ && material_data_buffer_->size_in_bytes() >= size) {
    auto upload = context.device->create_buffer_with_data(
        "MaterialSystem::upload_buffer", {.location = api::MemoryLocation::CpuToGpu}, bytes_of(records));
    context.recorder->copy_buffer_to_buffer(upload, material_data_buffer_);
    return;
  }
  material_data_buffer_ = context.device->create_buffer_with_data("MaterialSystem::data_buffer", {}, bytes_of(records));
}

}  // namespace tavik_material_system
