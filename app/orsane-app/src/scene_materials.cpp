/*
 * Carries materials from streamed models into the material database in stages. A model's material
 * list is first recorded under the key of each of its mesh assets, then tied to a world mesh, and
 * turned into a per-part batch only when update is told that the mesh has streamed in. A model
 * therefore has to be added before its meshes are bound, since a bind that finds no record returns
 * silently. The remaining methods read the finished batches, to trace a material to its meshes or
 * a picked part to its material, or drive the editor and the saving of its overrides.
 */
#include "scene_materials.hpp"

#include <algorithm>

#include "orsane_app/startup.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_overrides/material_overrides.hpp"
#include "tavik_material_system/toggles.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_scene_runtime/world_update_helpers.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace ms = tavik_material_system;
namespace world = tavik_scene_runtime::world;
namespace scene_system = tavik_scene_runtime::scene_system;

namespace {

using TextureStore = tavik_asset_streamer::TypedAssetStore<tavik_texture_streamer::StreamedTextureAsset>;
using MaterialListStore = tavik_asset_streamer::TypedAssetStore<tavik_material_streamer::StreamedMaterialListAsset>;
using MeshStore = tavik_asset_streamer::TypedAssetStore<tavik_model_streamer::mesh::StreamedMesh>;

// The names of the neural materials section of the store's table of contents.
std::vector<std::string> listed_neural_materials(const tavik_streaming_system::StreamingSystem& streaming) {
  namespace toc = tavik_table_of_contents;
  std::vector<std::string> names;
  const auto table = streaming.table_of_contents();
  // Both the outer value and the table it holds can be absent; either way the caller gets an empty
  // list.
  if (!table || !*table) return names;
  const auto key = toc::kSections[static_cast<std::size_t>(toc::AssetSection::NeuralMaterials)].key;
  if (const auto section = (*table)->contents().find(key); section != (*table)->contents().end()) {
    for (const auto& entry : section->second) names.push_back(entry.first);
  }
  return names;
}

ms::MaterialModels program_models() {
  return {.weidlich_wilkie = tavik_material_weidlich_wilkie::ops(),
          .diffuse_specular = tavik_material_diffuse_specular::ops()};
}

}  // namespace

// The streaming system is kept as a pointer and used by later calls, so it must outlive this
// object. Its asset database must already exist here, as the texture subscription is taken from it
// at once.
SceneMaterials::SceneMaterials(tavik_streaming_system::StreamingSystem& streaming)
    : streaming_(&streaming),
      database_(program_models(), orsane_core::toggles::kMaterialModel.get(),
                TextureStore::get(*streaming.asset_database()).subscribe()) {}

void SceneMaterials::create_neural_materials(tavik_render_graph::RenderGraphPersistentStore& store,
                                             api::Device& device) {
  const ms::NeuralMaterialResolver resolve =
      [&streaming = *streaming_](
          std::string_view name) -> std::expected<tavik_neural_material_api::NeuralMaterialAsset, std::string> {
    auto asset = streaming.load_neural_material_asset(name);
    // The resolver reports failure as plain text, so the asset error is reduced to its message.
    if (!asset) return std::unexpected(asset.error().message());
    return std::move(*asset);
  };
  // The toggle's names when it has any; otherwise every neural material the cooked scene carries.
  std::vector<std::string> names = ms::kNeuralMaterialNames.get();
  if (names.empty()) names = listed_neural_materials(*streaming_);
  database_.create_neural_materials(resolve, names, store, device);
}

void SceneMaterials::add_model_materials(const scene_system::StreamedModel& model) {
  // A model without a list leaves no record, so later binds of its meshes do nothing.
  if (!model.material_list) return;
  const auto list = MaterialListStore::get(*streaming_->asset_database()).try_get(model.material_list->key());
  // A model is built only once its load group, the material list included, is visible.
  TAVIK_ASSERT(list.has_value(), "the material list of a built model is streamed in");
  // One record is shared by all meshes of the model: a model with three meshes adds three map
  // entries that point to the same materials and overrides.
  auto materials = std::make_shared<ModelMaterials>();
  materials->materials = (*list)->materials;
  if (model.material_overrides) materials->overrides = *model.material_overrides;
  // Assignment replaces an earlier entry, so a mesh asset used by two models takes the materials
  // of the one added last.
  for (const auto& [id, mesh] : model.meshes) mesh_materials_[mesh.key()] = materials;
}

void SceneMaterials::bind_mesh_materials(const world::SharedMesh& mesh, const scene_system::MeshHandle& asset) {
  const auto found = mesh_materials_.find(asset.key());
  if (found == mesh_materials_.end()) return;
  // The mesh may still be streaming: its parts are known once the world reports it streamed in.
  unbound_meshes_.insert_or_assign(mesh.key(), UnboundMesh{asset.key(), found->second});
  // The pending entry is erased once the mesh streams in; this second record remains for
  // bind_copy_materials, which may need the source after that.
  mesh_sources_.insert(mesh, UnboundMesh{asset.key(), found->second});
}

// Gives a copy the same asset and model materials as its base. It works whether or not the base
// has streamed in, because it reads the lasting record and not the pending one.
void SceneMaterials::bind_copy_materials(const world::SharedMesh& copy, const world::SharedMesh& base) {
  const UnboundMesh* source = mesh_sources_.get(base.key());
  if (source == nullptr) return;
  // The copy waits under its own key and gets its batch when the world reports the copy itself as
  // streamed in.
  unbound_meshes_.insert_or_assign(copy.key(), *source);
  // Recording the copy as well lets it serve as the base of a further copy.
  mesh_sources_.insert(copy, *source);
}

void SceneMaterials::bind_streamed_mesh(const world::SharedMesh& mesh) {
  const auto found = unbound_meshes_.find(mesh.key());
  // Nothing is pending for a mesh that was never bound or has already been handled, so a repeated
  // report is harmless here.
  if (found == unbound_meshes_.end()) return;
  // Moved out before the erase, which destroys the map's entry; the asset key and model are still
  // needed below.
  const UnboundMesh unbound = std::move(found->second);
  unbound_meshes_.erase(found);
  const auto streamed = MeshStore::get(*streaming_->asset_database()).try_get(unbound.asset);
  TAVIK_ASSERT(streamed.has_value(), "a mesh the world reports streamed in is in its store");
  std::vector<std::uint32_t> part_materials;
  // The first word of a part names its material within the model's list. Parts are taken in buffer
  // order, which is the order the batch is later indexed in.
  for (const auto& part : (*streamed)->mesh_part_buffer) part_materials.push_back(part.words[0]);
  const auto parts = ms::materials_of_parts(part_materials, unbound.model->materials);
  if (!parts) {
    // A cooked mesh that names a material its model lacks keeps no materials rather than reading past the list.
    TAVIK_WARN(kAppLogTarget, "Mesh {} names a material past its model's {}; its parts get no materials",
               unbound.asset.cid.text(), unbound.model->materials.size());
    return;
  }
  // The input points at the caller's mesh and is passed as a span of one, so both need to live
  // only through the call below.
  const ms::MeshMaterialsInput input{*parts, &mesh};
  database_.add_model_materials(std::span(&input, 1), unbound.model->overrides);
}

void SceneMaterials::early_update() {
  (void)mesh_sources_.drain_released();
  database_.early_update(streaming_->asset_database().get());
}

// Binds the newly streamed meshes, uploads the materials with their part offsets, and returns the
// editor's flag changes in the world's form. The two spans are parallel: the range at index i
// belongs to the mesh at index i.
std::vector<world::MaterialChange> SceneMaterials::update(api::Device& device, api::DmaCommandEncoder* dma,
                                                          api::CommandBuffer& command_buffer,
                                                          std::span<const world::SharedMesh> streamed_meshes,
                                                          std::span<const world::MeshPartRange> part_ranges,
                                                          const world::WorldGpuContext& gpu) {
  TAVIK_ASSERT(dma != nullptr && part_ranges.size() == streamed_meshes.size(),
               "the world gives a copy encoder and one part range per streamed mesh");
  // Must come before the loop below, because binding is what gives a new mesh the batch that
  // has_batch looks for.
  for (const world::SharedMesh& mesh : streamed_meshes) bind_streamed_mesh(mesh);
  std::vector<ms::OffsetUpdate> offsets;
  for (std::size_t i = 0; i < streamed_meshes.size(); ++i) {
    // A mesh with no material list, or one whose parts named a missing material, has no batch and
    // so no offsets to patch.
    if (!database_.has_batch(streamed_meshes[i])) continue;
    // Stores the address of the span's element, so the meshes must stay in place until the patch
    // call has run.
    offsets.push_back({&streamed_meshes[i], part_ranges[i].first_part, part_ranges[i].end_part});
  }
  const ms::MaterialUpdateSummary summary =
      database_.patch_and_upload_materials({.textures = streaming_->asset_database().get(),
                                            .device = &device,
                                            .recorder = dma,
                                            .offset_updates = offsets,
                                            .procedural_normals = procedural_normals(),
                                            .virtual_textures = virtual_textures_,
                                            .command_buffer = &command_buffer,
                                            .shaders = gpu.shaders,
                                            .queue = gpu.queue.get(),
                                            .queue_mutex = gpu.queue_mutex});
  // The editor's emissive (0) and opaque (1) changes are the world's change types 0 and 1.
  std::vector<world::MaterialChange> changes;
  changes.reserve(summary.flag_changes.size());
  for (const ms::MaterialFlagChange& change : summary.flag_changes) {
    // The pair is index first, then version, the same order in which meshes_with_material reads
    // its argument.
    changes.push_back({{change.batch.index, change.batch.version}, change.flag, change.value});
  }
  return changes;
}

std::optional<std::uint32_t> SceneMaterials::procedural_normals() const {
  // The handle is requested only when the texture exists; otherwise the upload is told that there
  // are no procedural normals.
  if (procedural_textures_ == nullptr || procedural_textures_->water_normals() == nullptr) return std::nullopt;
  return procedural_textures_->water_normals_handle();
}

std::vector<world::SharedMesh> SceneMaterials::meshes_with_material(
    const std::array<std::uint32_t, 2>& material) const {
  // A batch is the materials of one mesh; the meshes are found on the nodes that hold them.
  std::vector<world::SharedMesh> meshes;
  if (hierarchy_ == nullptr) return meshes;
  // The array holds the index first and the version second: {7, 2} means index 7, version 2. Both
  // must match for a mesh to be found.
  const ms::MaterialBatchKey key{.version = material[1], .index = material[0]};
  for (const std::uint32_t slot : hierarchy_->nodes_with_mesh()) {
    const auto& mesh = hierarchy_->node(slot).mesh;
    // has_batch is tested before batch_key_of_mesh, so the key is asked for only where a batch
    // exists.
    if (!mesh || !database_.has_batch(*mesh) || !(database_.batch_key_of_mesh(*mesh) == key)) continue;
    // Several nodes can hold one mesh. If slots 4 and 9 both hold a matching mesh, slot 4 adds it
    // and slot 9 is passed over.
    if (std::ranges::none_of(meshes, [&](const world::SharedMesh& m) { return m.key() == mesh->key(); })) {
      meshes.push_back(*mesh);
    }
  }
  return meshes;
}

// Gives one entry per material of the mesh's batch, in batch order; a mesh without a batch gives
// an empty list.
std::vector<bool> SceneMaterials::emissive_parts(const world::SharedMesh& mesh) const {
  if (!database_.has_batch(mesh)) return {};
  std::vector<bool> emissive;
  for (const auto& material : database_.batch_of_mesh(mesh).runtime_materials) {
    emissive.push_back(material->is_emissive());
  }
  return emissive;
}

std::vector<std::uint32_t> SceneMaterials::material_flags(const world::SharedMesh& mesh) const {
  if (!database_.has_batch(mesh)) return {};
  std::vector<std::uint32_t> flags;
  for (const auto& material : database_.batch_of_mesh(mesh).runtime_materials) flags.push_back(material->flags());
  return flags;
}

// Follows the pick from node to mesh, to its runtime data, to its database entry, and from there
// to an index in the batch. A missing link at any step yields no locator.
std::optional<ms::MaterialLocator> SceneMaterials::picked_material(world::World& scene_world, std::uint32_t node_slot,
                                                                   std::uint32_t mesh_part) const {
  // A pick can carry a slot outside the hierarchy, so the range is checked before the node is
  // read.
  if (node_slot >= scene_world.hierarchy().slot_count()) return std::nullopt;
  const auto& mesh = scene_world.hierarchy().node(node_slot).mesh;
  if (!mesh || !database_.has_batch(*mesh)) return std::nullopt;
  const world::MeshRuntimeData* runtime = scene_world.mesh_composer().mesh_data(mesh->key());
  if (runtime == nullptr) return std::nullopt;
  const world::MeshDatabaseEntry* entry = scene_world.mesh_database().get(runtime->database_key);
  // A part's material is the batch entry at its index within the mesh.
  if (entry == nullptr || mesh_part < entry->first_part) return std::nullopt;
  // The picked part counts across the whole mesh database, so the mesh's first part is subtracted:
  // part 42 of a mesh that starts at 40 has index 2. The test above has ruled out parts before the
  // start, which would have no valid index.
  const std::uint64_t index = mesh_part - entry->first_part;
  // With two materials in the batch, index 2 is already past the end and is refused.
  if (index >= database_.batch_of_mesh(*mesh).runtime_materials.size()) return std::nullopt;
  return ms::MaterialLocator{database_.batch_key_of_mesh(*mesh), index};
}

// Draws the editor and starts a save when one is requested. The flag telling the caller to clear
// the pick is returned on every path, whether or not a save happens.
bool SceneMaterials::draw_editor(tavik_interface::ExtendedContext& context,
                                 const std::optional<std::string>& overrides_name,
                                 std::optional<ms::MaterialLocator> pick) {
  const auto [state, clear_pick] = database_.draw_editor(context, nullptr, pick);
  if (!state.save_requested) return clear_pick;
  if (!overrides_name) {
    TAVIK_WARN(kAppLogTarget, "The material overrides are not saved while the scene's model is still loading");
    return clear_pick;
  }
  // The overrides are collected here, before the task starts, so the task works on its own
  // snapshot and never touches the database.
  tavik_material_overrides::MaterialOverridesAsset asset{database_.collect_overrides()};
  // Lets an earlier save finish first, so that two never write at the same time; a second request
  // made during a slow save blocks this thread. The valid test covers the first save, when there
  // is no future to wait on.
  if (saving_.valid()) saving_.wait();
  // The file is written off the render thread; save_toml logs its own failures.
  saving_ = std::async(std::launch::async, [name = *overrides_name, asset = std::move(asset)] {
    tavik_material_overrides::MaterialOverridesAsset::save_toml(name, asset);
  });
  return clear_pick;
}

std::shared_ptr<api::Buffer> SceneMaterials::material_data_buffer() const { return database_.material_data_buffer(); }

// Only the first two slots are filled; the third is null, which a caller walking the array has to
// allow for.
std::array<std::shared_ptr<api::Buffer>, 3> SceneMaterials::binding_buffers() const {
  return {database_.conductor_coefficients_buffer(), database_.conductor_f0_buffer(), nullptr};
}

}  // namespace orsane_app
