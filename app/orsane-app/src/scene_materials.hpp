#pragma once
// The program's material database as the world sees it: the engine's
// `MaterialDatabase` in the model of the material-model toggle, fed by the
// scene system with each model's material list and by the world with the
// global mesh-part ranges of streamed meshes (a part's material slot is its
// global index). Textures announced by the streaming system's texture store
// are re-packed into the materials that wait for them. Render thread only.

#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavik_collections/tracking_map.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_material_system/material_database.hpp"
#include "tavik_procedural_textures/water_normals.hpp"
#include "tavik_scene_runtime/scene_system.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace orsane_app {

class SceneMaterials final : public tavik_scene_runtime::world::MaterialDatabase {
 public:
  // `streaming` outlives the database.
  explicit SceneMaterials(tavik_streaming_system::StreamingSystem& streaming);

  // The scene system's side: a completed model's material list, then each
  // mesh composed from it, whose parts get their materials once it has streamed in.
  void add_model_materials(const tavik_scene_runtime::scene_system::StreamedModel& model);
  void bind_mesh_materials(const tavik_scene_runtime::world::SharedMesh& mesh,
                           const tavik_scene_runtime::scene_system::MeshHandle& asset);
  // An animated copy of a mesh bound above (foliage in the wind, cloth) is a
  // mesh of its own: it gets its base's materials, bound once it has
  // streamed in like any mesh. A base without materials leaves the copy without.
  void bind_copy_materials(const tavik_scene_runtime::world::SharedMesh& copy,
                           const tavik_scene_runtime::world::SharedMesh& base);

  void early_update() override;
  std::vector<tavik_scene_runtime::world::MaterialChange> update(
      tavik_render_backend_api::Device& device, tavik_render_backend_api::DmaCommandEncoder* dma,
      tavik_render_backend_api::CommandBuffer& command_buffer,
      std::span<const tavik_scene_runtime::world::SharedMesh> streamed_meshes,
      std::span<const tavik_scene_runtime::world::MeshPartRange> part_ranges,
      const tavik_scene_runtime::world::WorldGpuContext& gpu) override;
  std::vector<tavik_scene_runtime::world::SharedMesh> meshes_with_material(
      const std::array<std::uint32_t, 2>& material) const override;
  std::vector<bool> emissive_parts(const tavik_scene_runtime::world::SharedMesh& mesh) const override;
  // The flag byte each part's material streamed with (bit 0 alpha-tested),
  // which chooses the raster stage the part is drawn in.
  std::vector<std::uint32_t> material_flags(const tavik_scene_runtime::world::SharedMesh& mesh) const override;
  std::shared_ptr<tavik_render_backend_api::Buffer> material_data_buffer() const override;
  std::uint32_t binding_setting() const override { return 0; }
  std::array<std::shared_ptr<tavik_render_backend_api::Buffer>, 3> binding_buffers() const override;
  std::shared_ptr<tavik_render_backend_api::Texture> preintegrated_fg_texture() const override {
    return database_.preintegrated_fg_texture();
  }
  void register_streamed_textures(tavik_render_backend_api::Device& device,
                                  tavik_render_backend_api::CommandBuffer& command_buffer,
                                  tavik_virtual_texture::VirtualTextureSystem& virtual_textures) override {
    database_.register_streamed_textures({.textures = streaming_->asset_database().get(),
                                          .device = &device,
                                          .virtual_textures = &virtual_textures,
                                          .command_buffer = &command_buffer});
  }

  // The world's virtual-texture system, which registers the tiled textures
  // the materials use once they are resident; it outlives the database.
  // Makes the neural materials the toggles name (without names, those the
  // cooked scene lists), streamed through the streaming system, in `store`;
  // once, before the world is created.
  void create_neural_materials(tavik_render_graph::RenderGraphPersistentStore& store,
                               tavik_render_backend_api::Device& device);
  void use_virtual_textures(tavik_virtual_texture::VirtualTextureSystem& system) { virtual_textures_ = &system; }
  // The world's hierarchy, whose nodes hold the meshes a material change
  // reaches; it outlives the database.
  void use_hierarchy(const tavik_scene_runtime::world::Hierarchy& hierarchy) { hierarchy_ = &hierarchy; }

  const tavik_material_system::MaterialDatabase& database() const { return database_; }
  // The world's procedural textures, which outlive the database's updates;
  // materials with a procedural normal map take their water normal map.
  void set_procedural_textures(const tavik_procedural_textures::ProceduralTextures* textures) {
    procedural_textures_ = textures;
  }
  // The water normal map's bindless index the records get; none before the
  // world first generated it.
  std::optional<std::uint32_t> procedural_normals() const;

  // The "Materials Editor" window over the database, for this frame. A press
  // of its save button writes every material that differs from its asset to
  // the overrides file `overrides_name` on a worker thread (none: the scene's
  // model is not available yet, and nothing is saved).
  // `pick` (the material under the viewport's picked mesh part) selects
  // first; the answer is true when the user chose another material, so the
  // viewport's pick is to be dropped.
  bool draw_editor(tavik_interface::ExtendedContext& context, const std::optional<std::string>& overrides_name,
                   std::optional<tavik_material_system::MaterialLocator> pick);
  // The material of a mesh part picked in the viewport: the part's node, its
  // global mesh-part index; none when the node has no mesh with materials.
  std::optional<tavik_material_system::MaterialLocator> picked_material(tavik_scene_runtime::world::World& world,
                                                                        std::uint32_t node_slot,
                                                                        std::uint32_t mesh_part) const;

 private:
  // What a completed model left for the meshes composed from it.
  struct ModelMaterials {
    std::vector<tavik_material_system::StreamedMaterialAsset> materials;
    std::vector<tavik_material_system::MaterialOverride> overrides;
  };

  // A composed mesh waiting for the world to report it streamed in; no handle
  // is kept, so a dropped mesh is not held alive.
  struct UnboundMesh {
    tavik_asset_streamer::AssetKey asset;
    std::shared_ptr<const ModelMaterials> model;
  };
  struct SlotKeyHash {
    std::size_t operator()(const tavik_collections::SlotKey& key) const {
      return std::hash<std::uint64_t>{}(std::uint64_t{key.index} << 32 | key.version);
    }
  };

  void bind_streamed_mesh(const tavik_scene_runtime::world::SharedMesh& mesh);

  tavik_streaming_system::StreamingSystem* streaming_;
  tavik_material_system::MaterialDatabase database_;
  const tavik_procedural_textures::ProceduralTextures* procedural_textures_ = nullptr;
  tavik_virtual_texture::VirtualTextureSystem* virtual_textures_ = nullptr;
  const tavik_scene_runtime::world::Hierarchy* hierarchy_ = nullptr;
  // The save in progress; the file is small, so a second save waits for the first.
  std::future<void> saving_;
  // By the streamed mesh's asset key.
  std::unordered_map<tavik_asset_streamer::AssetKey, std::shared_ptr<const ModelMaterials>,
                     tavik_asset_streamer::AssetKeyHash>
      mesh_materials_;
  std::unordered_map<tavik_collections::SlotKey, UnboundMesh, SlotKeyHash> unbound_meshes_;
  // What each bound mesh was bound with, while the mesh lives, for its copies.
  tavik_collections::TrackingSecondaryMap<tavik_collections::SlotKey, UnboundMesh> mesh_sources_;
};

}  // namespace orsane_app
