/*
 * Builds a scene on one streaming system and one world, and takes it down again in a fixed order.
 * SceneContent::create starts from a set of world neighbours, some of which do nothing, swaps in
 * working material, procedural texture and procedural mesh systems, creates the world from them
 * and then ties the scene system to that world through service objects. Ownership of the
 * swapped-in systems moves into the world while raw pointers and references to them stay in use,
 * so these are valid just as long as the world lives. Loads are followed through groups:
 * next_context() opens one, ready() asks whether they have landed, and the destructor waits for
 * them before it releases the world.
 */
#include "orsane_app/scene_content.hpp"

#include <tavik_scene_runtime/animation_composer.hpp>
#include <tavik_scene_runtime/draw_block_composer.hpp>
#include <tavik_scene_runtime/physics_composer.hpp>
#include <tavik_scene_runtime/procedural_mesh_system.hpp>
#include <tavik_scene_runtime/raster_world.hpp>
#include <tavik_scene_runtime/world_ray_tracing.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "orsane_app/benchmark_start.hpp"
#include "orsane_app/startup.hpp"
#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "orsane_frame/frame_helpers.hpp"
#include "scene_materials.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_material_overrides/material_overrides.hpp"
#include "tavik_terrain/terrain.hpp"

#include "tavik_collections/tracking_map.hpp"
#include "tavik_world_api/world_loading.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace world = tavik_scene_runtime::world;
namespace scene_system = tavik_scene_runtime::scene_system;
namespace hierarchy = tavik_scene_runtime::hierarchy;

namespace {

// Upper bound on how long the destructor of SceneContent keeps pumping the streaming system; a
// load that never completes delays teardown by about this much instead of hanging it.
constexpr std::chrono::seconds kLoadDrainLimit{30};

// No materials: the material data is one zeroed record, so renderers that bind it find a buffer.
class InertMaterialDatabase final : public world::MaterialDatabase {
 public:
  explicit InertMaterialDatabase(const std::shared_ptr<api::Device>& device) {
    // Four 32-bit zeros, so the buffer is 16 bytes long. The span is viewed as bytes just for the
    // call that creates the buffer.
    const std::uint32_t words[4]{};
    data_ = device->create_buffer_with_data("Material data", {}, std::as_bytes(std::span(words)));
  }
  void early_update() override {}
  std::vector<world::MaterialChange> update(api::Device&, api::DmaCommandEncoder*, api::CommandBuffer&,
                                            std::span<const world::SharedMesh>, std::span<const world::MeshPartRange>,
                                            const world::WorldGpuContext&) override {
    // Reports no material changes, in keeping with a buffer that is written once at construction
    // and never touched again.
    return {};
  }
  std::vector<world::SharedMesh> meshes_with_material(const std::array<std::uint32_t, 2>&) const override { return {}; }
  std::vector<bool> emissive_parts(const world::SharedMesh&) const override { return {}; }
  std::shared_ptr<api::Buffer> material_data_buffer() const override { return data_; }
  std::uint32_t binding_setting() const override { return 0; }
  std::array<std::shared_ptr<api::Buffer>, 3> binding_buffers() const override { return {}; }

 private:
  std::shared_ptr<api::Buffer> data_;
};

// Fills the texture slot so that the world can call it each frame without a null check;
// SceneContent::create puts SceneProceduralTextures in its place.
struct InertProceduralTextures final : world::ProceduralTextures {
  void generate_water_normals(api::Device&, const tavik_shader_database::ShaderPipelineSource&, api::DmaCommandEncoder*,
                              api::ComputeCommandEncoder&, float) override {}
};

// The world's procedural textures: the water normal map, regenerated every
// frame before the material update, which packs its handle into the materials
// whose normal map is procedural.
class SceneProceduralTextures final : public world::ProceduralTextures {
 public:
  void generate_water_normals(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                              api::DmaCommandEncoder* dma, api::ComputeCommandEncoder& compute,
                              float elapsed_seconds) override {
    textures_.generate_water_normals(device, shaders, dma, compute, elapsed_seconds);
  }
  // The material database is given the address of this object before the world exists. It stays
  // valid when the owning pointer is moved, because the heap object itself does not move.
  const tavik_procedural_textures::ProceduralTextures& textures() const { return textures_; }

 private:
  tavik_procedural_textures::ProceduralTextures textures_;
};

// Fills the procedural mesh slot with an update that does nothing; SceneContent::create replaces
// it with the system that InertSceneNeighbours adds instances to.
struct InertProceduralMeshes final : world::ProceduralMeshSystem {
  void update(api::CommandBuffer&, const world::WorldGpuContext&, const world::TransformBuffers&,
              const std::shared_ptr<api::Buffer>&, world::Hierarchy&, tavik_entity::ComponentStore&, float,
              const world::WorldUpdateParams&, const world::ClockContext&) override {}
};

// The world's terrain: generates the pages of the terrain's virtual textures
// from its material, which it requests through the scene's streaming system.
class WorldTerrain final : public world::Terrain {
 public:
  // The context is copied, so the caller's may go away, but the streaming system is held by raw
  // pointer and has to outlive this terrain.
  WorldTerrain(const std::optional<scene_system::Cid>& material, tavik_streaming_system::StreamingSystem& streaming,
               const tavik_asset_streamer::StreamingContext& context)
      : terrain_(material, streaming.asset_database()), streaming_(&streaming), context_(context) {}

  void refresh_pipeline(const tavik_shader_database::ShaderPipelineSource& shaders) override {
    terrain_.update_pipeline(shaders);
  }
  void streaming_update() override {
    // The terrain receives a callback that pumps the streaming system, which lets it advance its
    // own requests from inside its update without knowing that system's type.
    terrain_.streaming_update(context_, [this] { streaming_->update(); });
  }
  bool take_changed() override { return terrain_.take_rerender_request(); }
  // Points into this object, so the result must not be kept once the terrain slot of the world is
  // refilled or cleared.
  tavik_virtual_texture::GeneratedTileUpdate* tile_update() override { return &terrain_; }
  bool is_loading() const override { return terrain_.is_loading(); }
  void debug_ui(bool* open) override { terrain_.debug_ui(open); }

 private:
  tavik_terrain::Terrain terrain_;
  tavik_streaming_system::StreamingSystem* streaming_;
  tavik_asset_streamer::StreamingContext context_;
};

// The scene system's requests that the world does not serve itself: materials
// go to the program's material database; skeletons go to the world's animation
// composer through the scene services, never here; cloth and wind meshes
// become instances of the world's procedural-mesh system, which animates
// them; no water pass (cars reach the world's physics through the scene
// services); the terrain goes into the world's terrain slot.
class InertSceneNeighbours final : public scene_system::SceneServices {
 public:
  // The world owns `materials` and outlives these neighbours' use.
  InertSceneNeighbours(world::World& world, tavik_streaming_system::StreamingSystem& streaming,
                       const tavik_asset_streamer::StreamingContext& context, SceneMaterials& materials,
                       tavik_scene_runtime::procedural_mesh::ProceduralMeshes& procedural)
      : world_(&world), streaming_(&streaming), context_(context), materials_(&materials), procedural_(&procedural) {}

  void add_model_materials(const scene_system::StreamedModel& model) override {
    materials_->add_model_materials(model);
  }
  void bind_mesh_materials(const hierarchy::SharedMesh& mesh, const scene_system::MeshHandle& asset) override {
    materials_->bind_mesh_materials(mesh, asset);
  }
  hierarchy::SharedMesh create_static_mesh(const std::string& name, const scene_system::MeshHandle&) override {
    // Static and skeletal meshes take their handles from the same map, so a handle made for one
    // kind cannot collide with a live handle of the other. The map stores no more than the name;
    // the geometry is not looked at here.
    return meshes_.insert(name);
  }
  hierarchy::SharedMesh create_skeletal_mesh(const std::string& name, const scene_system::MeshHandle&,
                                             const std::optional<scene_system::AnimationTimelineKey>&) override {
    return meshes_.insert(name);
  }
  scene_system::AnimationTimelineKey create_skeleton_samples(const scene_system::StreamedModel&, std::uint32_t,
                                                             std::uint32_t) override {
    // The second number counts up per call, giving keys {1, 0}, {1, 1}, {1, 2} and so on, so that
    // no two skeletons share a timeline.
    return scene_system::AnimationTimelineKey{{1, timelines_++}};
  }
  std::shared_ptr<hierarchy::SkeletonState> skeleton_state(const scene_system::AnimationTimelineKey&) override {
    return nullptr;
  }
  std::optional<hierarchy::SharedMesh> create_procedural_mesh(const tavik_model_api::ProceduralMeshAsset& description,
                                                              const scene_system::MeshHandle&) override {
    // The returned handle belongs to the procedural mesh system and not to meshes_;
    // add_procedural_node and remove_procedural_node pass it back to that same system.
    return procedural_->add_instance(description);
  }
  hierarchy::SharedMesh create_cloth_mesh(const scene_system::MeshHandle&) override {
    return procedural_->add_cloth_instance();
  }
  void add_procedural_node(const hierarchy::SharedMesh& mesh, hierarchy::NodeHandle node) override {
    procedural_->add_node(mesh, node);
  }
  void remove_procedural_node(const hierarchy::SharedMesh& mesh, hierarchy::NodeHandle node) override {
    procedural_->remove_node(mesh, node);
  }
  void register_car(tavik_entity::Entity, const tavik_world_api::components::CarPhysicsComponent&,
                    hierarchy::NodeHandle, const std::array<hierarchy::NodeHandle, 4>&) override {}
  void remove_entity_body(tavik_entity::Entity) override {}
  // Asks the world's slot itself instead of keeping a flag, so the answer stays right whoever
  // fills or clears the slot.
  bool has_terrain() const override { return world_->neighbours().terrain != nullptr; }
  void set_up_terrain(const std::optional<scene_system::Cid>& material) override {
    // Assigning destroys any terrain already in the slot. The new one streams with the context
    // given to this class, which SceneContent::create takes from root_context_; its loads are
    // therefore outside the groups that next_context() records, and ready() has to ask the terrain
    // separately.
    world_->neighbours().terrain = std::make_unique<WorldTerrain>(material, *streaming_, context_);
  }
  void refresh_navmesh(const std::optional<scene_system::Cid>&, const std::optional<scene_system::Cid>&,
                       scene_system::StreamingContext&) override {}

 private:
  world::World* world_;
  tavik_streaming_system::StreamingSystem* streaming_;
  tavik_asset_streamer::StreamingContext context_;
  SceneMaterials* materials_;
  tavik_scene_runtime::procedural_mesh::ProceduralMeshes* procedural_;
  tavik_collections::TrackingSlotMap<std::string> meshes_;
  std::uint32_t timelines_ = 0;
};

}  // namespace

// Fills the neighbour slots a world is created with. Systems that refer to one another are built
// first as local owners and moved into the result afterwards. The caller may still replace slots
// before handing the result to the world.
world::WorldNeighbours inert_world_neighbours(const std::shared_ptr<api::Device>& device,
                                              const tavik_shader_database::ShaderPipelineSource& shaders) {
  world::WorldNeighbours n;
  n.physics_composer = std::make_unique<tavik_scene_runtime::physics_composer::PhysicsComposer>();
  // The speed is read through a callback each time the composer asks, so a setting changed while
  // the program runs takes effect without rebuilding the composer.
  auto animation = std::make_unique<tavik_scene_runtime::animation_composer::AnimationComposer>(
      [] { return kAnimationSpeed.get(); });
  // Has to come before the move below, which leaves the local pointer null. The composer stays at
  // the same address when its owner changes.
  n.animation_system = std::make_unique<tavik_scene_runtime::animation_composer::ComposerAnimationSystem>(*animation);
  n.animation_composer = std::move(animation);
  n.material_database = std::make_unique<InertMaterialDatabase>(device);
  n.procedural_textures = std::make_unique<InertProceduralTextures>();
  n.procedural_meshes = std::make_unique<InertProceduralMeshes>();
  n.draw_block_composer = std::make_unique<tavik_scene_runtime::draw_block_composer::Composer>();
  n.motion_matching = std::make_unique<tavik_scene_runtime::motion_matching::WorldMotionMatching>();
  n.raster_world = std::make_unique<tavik_scene_runtime::raster_world::RasterWorld>();
  // The world drops both on a device without ray tracing. "Blas Handles" is
  // patched in place as structures come and go, not made anew.
  auto blases = std::make_unique<world::ComposedBlases>(device, shaders.get_pipeline("patch_freelist_buffer"));
  // Same order as for the animation: the ray traced world is built from the structures while the
  // local pointer still owns them, and ownership is passed on after that.
  n.ray_traced_world = std::make_unique<world::ComposedRayTracedWorld>(*blases);
  n.blas_composer = std::move(blases);
  return n;
}

// Restricts shader builds to SPIR-V and leaves the rest of the recipe at its defaults. A failure
// comes back as readable text with the cause appended.
std::expected<void, std::string> set_program_build_recipe(tavik_streaming_system::StreamingSystem& streaming) {
  tavik_streaming_system::BuildRecipe recipe;
  recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
  if (auto set = streaming.set_build_recipe(recipe); !set) {
    return std::unexpected(fmt::format("Failed to read the table of contents: {}", set.error().message()));
  }
  return {};
}

std::expected<std::unique_ptr<SceneContent>, std::string> SceneContent::create(
    const std::shared_ptr<api::Device>& device, const tavik_shader_database::ShaderPipelineSource& shaders,
    std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming, const SceneContentDesc& desc) {
  // Held by its owner from the start: each error return below destroys the partly filled object,
  // so the destructor must work with members that are still null and with loads already begun.
  std::unique_ptr<SceneContent> content(new SceneContent());
  content->device_ = device;
  content->streaming_ = std::move(streaming);
  // Under meshlet rendering the meshes load their cluster pages, and those with clusters no classical buffers.
  content->root_context_.emplace(content->streaming_->request(device, false, world::kClusterPath.get()));

  world::WorldNeighbours neighbours = inert_world_neighbours(device, shaders);
  // The cast succeeds because inert_world_neighbours puts exactly this type in the slot. Changing
  // the type there would give a null pointer, which is dereferenced right below. The raw pointer
  // is used again for the scene services after the neighbours have moved into the world.
  auto* animation =
      dynamic_cast<tavik_scene_runtime::animation_composer::AnimationComposer*>(neighbours.animation_composer.get());
  // The controllers' animations come from the one streaming system's store.
  animation->set_animation_source(
      [streaming = content->streaming_.get()](const tavik_scene_runtime::animation_composer::AnimationHandle& handle)
          -> tavik_scene_runtime::animation_composer::AnimationRef {
        // The callback keeps a raw pointer to the streaming system. That holds because streaming_
        // shares ownership of it and the destructor releases the world, with the composer inside,
        // while streaming_ is still set.
        auto& store = tavik_asset_streamer::TypedAssetStore<tavik_model_streamer::StreamedAnimation>::get(
            *streaming->asset_database());
        const auto loaded = store.try_get(handle.key());
        // An animation that has not landed yet yields null rather than blocking, so the composer
        // can ask again later.
        if (!loaded) return nullptr;
        return std::make_shared<const tavik_model_streamer::StreamedAnimation>(**loaded);
      });
  auto materials = std::make_unique<SceneMaterials>(*content->streaming_);
  // The reference is taken before the owner is moved into the neighbours; from then on the world
  // decides how long this and materials_ stay valid.
  SceneMaterials& scene_materials = *materials;
  content->materials_ = &scene_materials;
  // Without a store no neural materials are created, and the rest of the setup goes on unchanged.
  if (desc.store != nullptr) scene_materials.create_neural_materials(*desc.store, *device);
  auto procedural = std::make_unique<SceneProceduralTextures>();
  scene_materials.set_procedural_textures(&procedural->textures());
  neighbours.material_database = std::move(materials);
  neighbours.procedural_textures = std::move(procedural);
  auto procedural_meshes = std::make_unique<tavik_scene_runtime::procedural_mesh::ProceduralMeshes>(device);
  tavik_scene_runtime::procedural_mesh::ProceduralMeshes& scene_procedural_meshes = *procedural_meshes;
  // The gate is a callback, so the toggle is consulted whenever the system asks and can be
  // switched while the scene is running.
  procedural_meshes->set_gpu_passes_gate(
      [] { return orsane_benchmark_settings::renderer_toggles::kProceduralMeshes.get(); });
  // The animated copies the procedural meshes draw are drawn and traced with their meshes' materials.
  procedural_meshes->set_copy_observer(
      [&scene_materials](const world::SharedMesh& base, const world::SharedMesh& copy) {
        // Mind the order: the observer receives the base first and the copy second, while the
        // binding call takes the copy first.
        scene_materials.bind_copy_materials(copy, base);
      });
  neighbours.procedural_meshes = std::move(procedural_meshes);
  auto created = world::World::create({.device = device, .shaders = &shaders, .freelist_pipeline = nullptr},
                                      std::move(neighbours), *content->streaming_);
  if (!created) return std::unexpected(fmt::format("Failed to create the world: {}", created.error().message()));
  content->world_ = std::move(*created);
  // These three calls need parts that the world creates for itself, so they cannot move above
  // World::create. They come before the scene system is set up, so that materials and procedural
  // meshes are connected before the first model or entity reaches them.
  scene_materials.use_virtual_textures(content->world_->virtual_texture_system());
  scene_materials.use_hierarchy(content->world_->hierarchy());
  scene_procedural_meshes.attach(content->world_->mesh_composer(), content->world_->mesh_database());
  content->scene_ = std::make_unique<scene_system::SceneSystem>(content->streaming_);
  // Constructed after the world, since it refers to it, and before the services below, which refer
  // to these neighbours in turn.
  content->neighbours_ = std::make_unique<InertSceneNeighbours>(
      *content->world_, *content->streaming_, *content->root_context_, scene_materials, scene_procedural_meshes);
  content->services_ = std::make_unique<scene_system::WorldSceneServices>(*content->world_, *content->streaming_,
                                                                          *content->neighbours_, animation);

  // A named world and a list of models are independent: either, both or neither may be given, and
  // with neither the result is an empty scene.
  if (desc.world_name) {
    auto asset = content->streaming_->load_world_asset(*desc.world_name);
    if (!asset)
      return std::unexpected(fmt::format("Failed to load world {}: {}", *desc.world_name, asset.error().message()));
    tavik_entity::ComponentStore& components = content->world_->components();
    const auto registry = tavik_world_api::build_world_component_registry(components);
    // The entities go into the component store first; process_world_components then works from
    // what the store holds, so it has to follow.
    auto entities = tavik_world_api::instantiate_world_entities(asset->entities, components, registry);
    if (!entities) {
      return std::unexpected(fmt::format("Failed to instantiate world entities -> {}", entities.error().report()));
    }
    content->scene_->process_world_components(content->next_context(), content->scene_world());
    // The world's navigation mesh streams in with the rest of its content.
    std::optional<tavik_content_addressable_storage::Cid> navmesh;
    if (asset->navmesh) navmesh = asset->navmesh->cid;
    // Called even when the asset has no navigation mesh, in which case the world is told so with
    // an empty value.
    content->world_->record_navmesh(navmesh, content->next_context());
  }

  if (!desc.model_names.empty()) {
    auto table = content->streaming_->table_of_contents();
    if (!table)
      return std::unexpected(fmt::format("Failed to read the table of contents: {}", table.error().message()));
    std::vector<std::string> names = desc.model_names;
    std::ranges::sort(names);
    // unique removes only neighbouring duplicates, hence the sort before it. For the names b, a, b
    // the sorted list is a, b, b and the result a, b.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
      const auto model = orsane_frame::check_spawned_model(
          content->scene_->spawn_model_by_name(content->next_context(), name, **table), name);
      if (!model) return std::unexpected(model.error());
      // Each model is spawned once but placed as often as it was asked for: with b, a, b the model
      // a gets one instance and b two. All use the identity transform, so repeated instances lie
      // on top of one another.
      for (const std::string& placed : desc.model_names) {
        if (placed == name) content->scene_->instantiate_model(*model, hierarchy::kIdentity);
      }
    }
  }
  return content;
}

SceneContent::~SceneContent() {
  // Loads still in flight need the streaming system until they land; a load
  // ends in success or failure, and the wait is bounded all the same.
  const auto deadline = std::chrono::steady_clock::now() + kLoadDrainLimit;
  // True at once when no groups are recorded, so a scene that failed early or has nothing in
  // flight is torn down without waiting.
  const auto landed = [this] {
    return std::ranges::all_of(groups_,
                               [](const tavik_asset_streamer::LoadGroupRef& group) { return group->is_complete(); });
  };
  while (streaming_ && !landed() && std::chrono::steady_clock::now() < deadline) {
    // The wait has to drive the streaming system itself; sleeping alone would rely on someone else
    // to advance the loads. With at least 2 ms per round, the 30 seconds allow at most 15,000
    // rounds.
    streaming_->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!landed()) TAVIK_WARN(kAppLogTarget, "Scene loads still in flight at teardown");
  // The scene system and its services refer to the world; the world waits for the GPU as it goes.
  scene_.reset();
  services_.reset();
  // Goes last of the three, and takes the material database with it, so materials_ must not be
  // used beyond this point.
  world_.reset();
}

// Opens a fresh load group derived from the root context and records it for ready() and the
// destructor. Finished groups are dropped first, which keeps the list from growing with each call.
// The returned reference points at frame_context_, which the next call replaces, so use it right
// away and copy it if it must last longer.
tavik_asset_streamer::StreamingContext& SceneContent::next_context() {
  std::erase_if(groups_, [](const tavik_asset_streamer::LoadGroupRef& group) { return group->is_complete(); });
  frame_context_.emplace(root_context_->with_new_group());
  groups_.push_back(frame_context_->group());
  return *frame_context_;
}

void SceneContent::draw_material_editor(tavik_interface::ExtendedContext& context,
                                        tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection) {
  namespace picked = tavik_scene_runtime::hierarchy_visualizer::node_selection;
  std::optional<tavik_material_system::MaterialLocator> pick;
  // Any selection other than a picked part leaves the pick empty, and the editor is drawn all the
  // same.
  if (const auto* part = std::get_if<picked::Picked>(&selection)) {
    pick = materials_->picked_material(*world_, part->node_slot, part->mesh_part);
  }
  std::optional<std::string> name;
  // Until its model is built, a one-model scene would be saved under the wrong name.
  if (scene_->pending_load_count() == 0 && scene_->queued_request_count() == 0) {
    const auto models = scene_->runtime_models();
    // A model's own name is passed on only when it is the sole model; with none or with two or
    // more, the count goes along with an empty name.
    name = tavik_material_overrides::scene_overrides_name(
        models.size(), models.size() == 1 ? models.front().second->name : std::nullopt);
  }
  // A true result means the pick has been dealt with, so the selection is cleared and the same
  // part is not handed to the editor again next time.
  if (materials_->draw_editor(context, name, pick)) selection = picked::None{};
}

// Tells whether the scene's content is in. Terrain and cluster root pages are required in both
// modes; with_instances also demands that the scene system has nothing pending or queued. With all
// groups landed and one request still queued, ready(false) is true and ready(true) is false.
bool SceneContent::ready(bool with_instances) const {
  const bool loaded = std::ranges::all_of(
      groups_, [](const tavik_asset_streamer::LoadGroupRef& group) { return group->is_complete(); });
  // Both this slot and the meshlet one may be empty, and an empty slot never holds readiness back.
  const auto& terrain = world_->neighbours().terrain;
  if (terrain && terrain->is_loading()) return false;
  // The instances drawn from clusters show nothing until their meshes' root pages are in.
  const auto& meshlets = world_->neighbours().meshlet_raster_world;
  if (meshlets && !meshlets->roots_resident()) return false;
  if (!with_instances) return loaded;
  return loaded && scene_->pending_load_count() == 0 && scene_->queued_request_count() == 0;
}

}  // namespace orsane_app
