#pragma once
// `MaterialDatabase`: the runtime materials of every instantiated model, in
// the material model in force, and the GPU material data buffer the renderers
// read (one packed record per material slot), with the conductor tables next
// to it. The world creates one, hands it each model's materials per mesh, and
// once per frame calls `early_update` then `patch_and_upload_materials` with
// the slot ranges it assigned; the update repacks only what changed (moved
// meshes, materials whose textures arrived, what the editor touched) unless
// the editor asks for a rebuild. Tiled textures that become resident are
// registered with the world's virtual-texture system during the update. The
// Materials editor (`draw_editor`) edits the runtime materials in place; its
// results act on the next update only.
//
// Render thread only, under the world's lock. Stale keys and slot ranges
// that do not fit are broken invariants and end the program.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavik_collections/slot_map.hpp"
#include "tavik_collections/tracking_map.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_foundation/random.hpp"
#include "tavik_material_system/runtime_material.hpp"
#include "tavik_neubtf/neubtf.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_virtual_texture/system.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_material_system {

namespace api = tavik_render_backend_api;
using MaterialBatchKey = tavik_collections::SlotKey;
using MeshDataHandle = tavik_collections::TrackedKey;

struct MaterialBatch {
  std::vector<StreamedMaterialAsset> material_assets;
  std::vector<std::unique_ptr<RuntimeMaterialModel>> runtime_materials;
  std::uint32_t material_count = 0;
  std::vector<std::optional<MaterialOverride>> overrides;
  std::uint32_t offset = 0;  // first slot in the material data buffer
};

struct MaterialFlagChange {
  MaterialBatchKey batch;
  std::uint64_t index = 0;
  std::uint8_t flag = 0;  // 0 emissive state, 1 opaque state
  std::uint8_t value = 0;
};

// The Materials editor's results of one frame: the next update acts on them
// once, and a frame without the editor has none.
struct MaterialEditorState {
  std::vector<MaterialFlagChange> flag_changes{};
  std::optional<std::string> neural_material_choice{};
  std::optional<MaterialLocator> selected_material{};
  std::uint32_t change_flags = 0;
  bool save_requested = false;
};

inline constexpr std::uint32_t kRecreateMaterials = 0x08;
// The seed of the Materials editor's random mesh-light colours.
inline constexpr std::uint64_t kMaterialEditorSeed = 0x1347F00D8411;
inline constexpr std::uint32_t kRebuildMask = 0x49;
// Every this many updates the texture slots whose textures are not all usable are logged.
inline constexpr std::uint32_t kTextureStatisticsInterval = 120;

// A mesh whose material slots were assigned or moved: [first_slot, end_slot).
struct OffsetUpdate {
  const MeshDataHandle* mesh = nullptr;
  std::uint32_t first_slot = 0;
  std::uint32_t end_slot = 0;
};

struct MaterialUpdateContext {
  tavik_asset_streamer::AssetDatabase* textures = nullptr;
  api::Device* device = nullptr;
  api::DmaCommandEncoder* recorder = nullptr;  // copies run when the caller submits it
  std::span<const OffsetUpdate> offset_updates{};
  std::optional<std::uint32_t> procedural_normals{};
  // Tiled textures that became resident are registered here, and the
  // system's page-table changes recorded into `command_buffer`; without a
  // system they stay unregistered and their materials keep waiting.
  tavik_virtual_texture::VirtualTextureSystem* virtual_textures = nullptr;
  api::CommandBuffer* command_buffer = nullptr;
  // The preintegrated FG texture is filled once, on its own command buffer
  // submitted to `queue` (under `queue_mutex` when given) ahead of the frame's;
  // without shaders or a queue it is not made yet.
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
  api::Queue* queue = nullptr;
  std::mutex* queue_mutex = nullptr;
};

// "Preintegrate FG texture": (scale, bias) of the specular lobe's directional
// albedo, by view angle along x and roughness along y.
inline constexpr std::uint32_t kPreintegratedFgExtent = 64;
inline constexpr std::string_view kPreintegratedFgName = "Preintegrate FG texture";
inline constexpr std::string_view kPreintegratePipeline = "reflection-preintegrate";

using MaterialUpdateSummary = MaterialEditorState;

// Finds a neural material asset by name (the streaming system's table of
// contents); the error is a displayable text.
using NeuralMaterialResolver =
    std::function<std::expected<tavik_neural_material_api::NeuralMaterialAsset, std::string>(std::string_view)>;

// The materials of one mesh, as a model hands them over.
struct MeshMaterialsInput {
  std::span<const StreamedMaterialAsset> materials;
  const MeshDataHandle* mesh = nullptr;
};

class MaterialDatabase {
 public:
  // `texture_events` is the texture store's event channel (its loaded textures
  // are re-packed into the materials that wait for them).
  MaterialDatabase(MaterialModels models, MaterialModel model,
                   std::optional<tavik_foundation::Receiver<tavik_asset_streamer::StoreEvent>> texture_events);

  // With the `neubtf` toggle on, creates the neural material of every name in
  // `kNeuralMaterialNames`, in order (a later duplicate replaces the earlier
  // one). A name that does not resolve, a quantized asset and an asset whose
  // networks cannot be built are logged and left out. Called once, right
  // after construction, by whoever creates the database with the world.
  void create_neural_materials(const NeuralMaterialResolver& resolve,
                               tavik_render_graph::RenderGraphPersistentStore& store, api::Device& device);
  // As above for `names` in place of the toggle's list.
  void create_neural_materials(const NeuralMaterialResolver& resolve, std::span<const std::string> names,
                               tavik_render_graph::RenderGraphPersistentStore& store, api::Device& device);
  void insert_neural_material(std::string name, std::shared_ptr<const tavik_neubtf::NeuBtf> material);

  // One batch per mesh; `overrides` are the model's, looked up by material name.
  void add_model_materials(std::span<const MeshMaterialsInput> meshes,
                           std::span<const MaterialOverride> overrides = {});
  // Drops the batches of dropped meshes and collects textures that became resident.
  void early_update(tavik_asset_streamer::AssetDatabase* textures);
  // Recreates every runtime material from its asset and stored override.
  void apply_overrides();
  MaterialUpdateSummary patch_and_upload_materials(const MaterialUpdateContext& context);
  // Takes in the textures announced since the last call and registers the
  // tiled ones with `context.virtual_textures` (uploads recorded into
  // `context.command_buffer`), whether or not a material draws them yet; the
  // streaming step calls it, so their coarsest levels stream in during the
  // loading phase. Uses the context's textures, device, system and command
  // buffer only; the textures stay pending for the next update's re-pack.
  void register_streamed_textures(const MaterialUpdateContext& context);

  const MaterialBatch& batch_of_mesh(const MeshDataHandle& mesh) const;
  MaterialBatchKey batch_key_of_mesh(const MeshDataHandle& mesh) const;
  std::uint8_t material_flags_of_mesh(const MeshDataHandle& mesh, std::size_t index) const;
  const MaterialBatch& batch(MaterialBatchKey key) const;
  bool has_batch(const MeshDataHandle& mesh) const { return mesh_to_batch_.contains(mesh.key()); }
  std::size_t batch_count() const { return batches_.len(); }
  // Dense order.
  std::span<const MaterialBatch> batches() const { return batches_.values(); }

  std::shared_ptr<api::Buffer> material_data_buffer() const;
  const std::shared_ptr<api::Buffer>& conductor_coefficients_buffer() const { return conductor_coefficients_; }
  const std::shared_ptr<api::Buffer>& conductor_f0_buffer() const { return conductor_f0_; }
  // Empty until the first partial update that has shaders and a queue.
  const std::shared_ptr<api::Texture>& preintegrated_fg_texture() const { return preintegrated_fg_; }
  std::vector<MaterialOverride> collect_overrides() const;
  // Neural materials by index: the material of index i + 1 is at position i.
  // Indices are handed out on first use and the list only grows.
  std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> active_neural_materials() const {
    return active_neural_materials_;
  }
  // "MaterialSystem::neural_material_index_buffer": the neural index (0: none) of
  // every slot; made again whenever an index changes or the slots grow.
  const std::shared_ptr<api::Buffer>& neural_material_index_buffer() const { return neural_material_index_buffer_; }
  std::span<const std::uint32_t> neural_material_index_per_slot() const { return neural_material_index_per_slot_; }
  std::vector<std::string> neural_material_names() const;
  // The toggle's current value, added to every material texture lookup.
  float global_mip_bias() const;

  MaterialModel material_model() const { return material_model_; }
  std::uint32_t record_size() const;
  const MaterialEditorState& editor_state() const { return editor_state_; }
  // The Materials editor's frame result; a model change comes with flags 0x7B.
  void set_editor_state(MaterialEditorState state, std::optional<MaterialModel> model = std::nullopt);
  // Draws the "Materials Editor" window while `open` is set and keeps its
  // result for the next update; `viewport_selection` (the material under the
  // mesh picked in the viewport) replaces the selection first. The result's
  // second member is set when the user chose a batch or material, so the
  // viewport's pick no longer applies.
  std::pair<MaterialEditorState, bool> draw_editor(tavik_interface::ExtendedContext& context, bool* open,
                                                   std::optional<MaterialLocator> viewport_selection = std::nullopt);
  const std::optional<MaterialLocator>& selection() const { return selection_; }
  std::size_t pending_texture_count() const { return pending_textures_.size(); }
  std::span<const tavik_asset_streamer::AssetKey> tracked_textures() const { return tracked_textures_; }
  const TextureWaitingLists& texture_waiting_lists() const { return texture_waiting_lists_; }

 private:
  struct CopyEntry {
    MaterialBatchKey batch;
    std::uint32_t slot = 0;
    std::optional<std::uint32_t> index;  // a single material; none for the whole batch
  };
  struct CopyBatch {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::vector<CopyEntry> entries;
  };

  MaterialBatch& batch_mut(MaterialBatchKey key);
  void create_side_resources(const MaterialUpdateContext& context);
  void create_preintegrated_fg_texture(const MaterialUpdateContext& context);
  void grow_material_data_buffer(const MaterialUpdateContext& context);
  std::vector<CopyEntry> materials_with_changed_textures();
  std::vector<CopyBatch> copy_batches(const MaterialUpdateContext& context, std::vector<CopyEntry> changed) const;
  void upload_copy_batch(const MaterialUpdateContext& context, const CopyBatch& copy);
  std::uint32_t neural_index(const std::optional<std::string>& name);
  void collect_texture_events(tavik_asset_streamer::AssetDatabase* textures);
  void register_virtual_textures(const MaterialUpdateContext& context);
  void partial_material_update(const MaterialUpdateContext& context);
  void rebuild_material_buffer(const MaterialUpdateContext& context);
  void upload_records(const MaterialUpdateContext& context, std::span<const std::uint32_t> records);
  void log_texture_statistics(tavik_asset_streamer::AssetDatabase* textures) const;

  MaterialModels models_;
  MaterialModel material_model_;
  std::optional<tavik_foundation::Receiver<tavik_asset_streamer::StoreEvent>> texture_events_;
  std::optional<MaterialLocator> selection_;
  tavik_collections::TrackingSecondaryMap<tavik_collections::SlotKey, MaterialBatchKey> mesh_to_batch_;
  tavik_collections::DenseSlotMap<MaterialBatch> batches_;
  TextureWaitingLists texture_waiting_lists_;
  std::shared_ptr<api::Buffer> material_data_buffer_;
  std::shared_ptr<api::Buffer> conductor_coefficients_;
  std::shared_ptr<api::Buffer> conductor_f0_;
  std::shared_ptr<api::Texture> preintegrated_fg_;
  std::vector<TextureHandle> pending_textures_;
  std::map<std::string, std::shared_ptr<const tavik_neubtf::NeuBtf>, std::less<>> neural_materials_;
  std::map<std::string, std::uint32_t, std::less<>> neural_material_indices_;
  std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> active_neural_materials_;
  std::vector<std::uint32_t> neural_material_index_per_slot_;
  std::shared_ptr<api::Buffer> neural_material_index_buffer_;
  bool neural_indices_changed_ = false;
  // Every resident texture once, by key, for the editor's texture pickers; a
  // removed texture leaves the list.
  std::vector<tavik_asset_streamer::AssetKey> tracked_textures_;
  tavik_asset_streamer::AssetDatabase* texture_store_ = nullptr;
  MaterialEditorState editor_state_;
  tavik_foundation::Pcg64Mcg editor_random_ = tavik_foundation::Pcg64Mcg::seeded(kMaterialEditorSeed);
  float mesh_light_intensity_ = 1.0F;
  bool model_change_pending_ = false;
  std::uint32_t frame_counter_ = 0;
};

// The material of each mesh part, by the part's index into its model's
// material list; none when a part names a material the list lacks (a cooked
// mesh is outside data).
std::optional<std::vector<StreamedMaterialAsset>> materials_of_parts(std::span<const std::uint32_t> part_materials,
                                                                     std::span<const StreamedMaterialAsset> list);

// The first override among `overrides` that names `name`.
std::optional<MaterialOverride> find_override(std::span<const MaterialOverride> overrides, std::string_view name);

}  // namespace tavik_material_system
