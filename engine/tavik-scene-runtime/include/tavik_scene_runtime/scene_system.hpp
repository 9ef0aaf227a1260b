#pragma once
// `SceneSystem`: turns streamed model assets into live content of a world.
// One runtime model per requested model asset holds the meshes and materials
// that all instances of the model share; each model instance is a set of
// entities, hierarchy nodes, per-instance skeletal and procedural meshes and
// animation wiring made from one runtime model at a transform. Models wait for
// their asset, instances wait for their runtime model, and a removed instance
// gives its nodes and procedural meshes back on the next per-frame step. The
// authored spawn, terrain and car components of a world become instances, the
// terrain and registered cars here too, and table-of-contents changes rebuild
// models in place while hot reload is on.
//
// The application creates one scene system beside the world, requests the
// world's models, queues their instances and calls `complete_model_instances`
// once per frame. Thread safety: render thread only, with exclusive access;
// each instance record sits behind its own lock for readers such as the
// camera functions. Broken invariants stop the program with their message;
// everything a caller or the outside can get wrong is logged or answered.

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tavik_asset_ref/asset_ref.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_collections/slot_map.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_entity/component_store.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/model.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_streaming_system/streaming_system.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_terrain_api/terrain_asset.hpp"
#include "tavik_world_api/components.hpp"

namespace tavik_scene_runtime::scene_system {

inline constexpr std::string_view kLogTarget = "tavik_scene_runtime::scene_system";

using hierarchy::Mat4;
using hierarchy::MeshKey;
using hierarchy::SharedMesh;
using tavik_content_addressable_storage::Cid;
using tavik_entity::Entity;
using tavik_model_streamer::mesh::StreamedMesh;
using tavik_model_streamer::model::StreamedModel;
using ModelRef = tavik_asset_ref::AssetRef<tavik_model_api::ModelAsset>;
using TerrainRef = tavik_asset_ref::AssetRef<tavik_terrain_api::TerrainAsset>;
using ModelHandle = tavik_asset_streamer::AssetHandle<StreamedModel>;
using MeshHandle = tavik_asset_streamer::AssetHandle<StreamedMesh>;
using tavik_asset_streamer::StreamingContext;

// A camera preset stored in a model, copied as the model streamer keeps it.
using PresetCamera = tavik_model_streamer::model::ModelCamera;

// A skeletal animation timeline of the animation composer.
struct AnimationTimelineKey {
  SlotKey key;
  friend bool operator==(AnimationTimelineKey, AnimationTimelineKey) = default;
};

// What one animation of an instance drives: a node-animation entity or a
// skeletal timeline.
using AnimationTarget = std::variant<Entity, AnimationTimelineKey>;

// Immutable once built; shared by the slot map and every instance made from it.
struct RuntimeModel {
  std::optional<std::string> name;
  ModelHandle asset;
  // Static meshes by (mesh asset id, skeleton slot −1).
  std::map<std::pair<std::uint64_t, std::int64_t>, SharedMesh> static_meshes;
  std::map<std::uint64_t, MeshHandle> meshes;
};

struct ProceduralMeshUse {
  SharedMesh mesh;
  NodeHandle node;
};

// How a removed instance hands back what only the world can release.
namespace instance_release {
struct Nodes {
  std::vector<NodeHandle> nodes;
};
struct ProceduralMeshes {
  std::vector<ProceduralMeshUse> meshes;
};
}  // namespace instance_release
using InstanceRelease = std::variant<instance_release::Nodes, instance_release::ProceduralMeshes>;

struct ModelInstance {
  std::optional<tavik_foundation::Sender<InstanceRelease>> release;
  // The instance root first, then one per model node.
  std::vector<NodeHandle> nodes;
  std::vector<AnimationTarget> animation_targets;
  // One per model node.
  std::vector<Entity> node_entities;
  std::vector<ProceduralMeshUse> procedural_meshes;
  std::shared_ptr<const RuntimeModel> runtime_model;
  NodeHandle root_node;
  Entity root_entity;
  // False when the request named the caller's entity.
  bool entity_created = false;
};

// A live instance behind its own lock.
struct GuardedModelInstance {
  mutable std::mutex lock;
  ModelInstance instance;
};

struct QueuedInstance {};
using ModelInstanceState = std::variant<QueuedInstance, std::shared_ptr<GuardedModelInstance>>;

struct InstanceRequest {
  ModelInstanceKey instance;
  RuntimeModelKey model;
  Mat4 transform = hierarchy::kIdentity;
  std::optional<Entity> target;
  // The node animations' controllers start paused.
  bool paused = false;
};

// What the scene system asks of the world's composers and systems. The world
// implements it over its material database, mesh composer, animation
// composer, procedural-mesh system, physics composer and terrain slot.
class SceneServices {
 public:
  virtual ~SceneServices() = default;

  // Adds the model's material list and materials to the material database.
  virtual void add_model_materials(const StreamedModel& model) = 0;
  // The world composed `mesh` from the streamed mesh `asset` of a model whose
  // materials were added: its parts take their materials from that model.
  virtual void bind_mesh_materials(const SharedMesh& mesh, const MeshHandle& asset) {
    (void)mesh;
    (void)asset;
  }
  // A mesh shared by every instance of a model.
  virtual SharedMesh create_static_mesh(const std::string& name, const MeshHandle& mesh) = 0;
  // A mesh of one instance, skinned by `timeline` when it has one.
  virtual SharedMesh create_skeletal_mesh(const std::string& name, const MeshHandle& mesh,
                                          const std::optional<AnimationTimelineKey>& timeline) = 0;
  virtual AnimationTimelineKey create_skeleton_samples(const StreamedModel& model, std::uint32_t skeleton,
                                                       std::uint32_t animation) = 0;
  // Null until the timeline's skeleton has streamed in.
  virtual std::shared_ptr<hierarchy::SkeletonState> skeleton_state(const AnimationTimelineKey& timeline) = 0;
  // Skeleton `skeleton` of `model` plays its clip `animation` on `timeline`:
  // a character the world may match the motion of, its timeline then playing
  // the clip where the matching puts it.
  virtual void add_motion_matched_character(const StreamedModel& model, std::uint32_t skeleton, std::uint32_t animation,
                                            const AnimationTimelineKey& timeline) {
    (void)model;
    (void)skeleton;
    (void)animation;
    (void)timeline;
  }
  // From the first procedural pass that takes the description; none when no pass does.
  virtual std::optional<SharedMesh> create_procedural_mesh(const tavik_model_api::ProceduralMeshAsset& description,
                                                           const MeshHandle& mesh) = 0;
  virtual SharedMesh create_cloth_mesh(const MeshHandle& mesh) = 0;
  virtual void add_procedural_node(const SharedMesh& mesh, NodeHandle node) = 0;
  virtual void remove_procedural_node(const SharedMesh& mesh, NodeHandle node) = 0;
  // Wheels in the order front left, front right, rear left, rear right.
  virtual void register_car(Entity entity, const tavik_world_api::components::CarPhysicsComponent& car, NodeHandle body,
                            const std::array<NodeHandle, 4>& wheels) = 0;
  virtual void remove_entity_body(Entity entity) = 0;
  virtual bool has_terrain() const = 0;
  // Fills the world's terrain slot; its streaming update builds the terrain.
  // A terrain asset need not name a material.
  virtual void set_up_terrain(const std::optional<Cid>& material) = 0;
  // Swaps the navigation-mesh tiles that differ between two versions of the
  // world, requesting new tiles through `requests`.
  virtual void refresh_navmesh(const std::optional<Cid>& old_navmesh, const std::optional<Cid>& new_navmesh,
                               StreamingContext& requests) = 0;
};

// The parts of a world one call works on.
struct SceneWorld {
  tavik_entity::ComponentStore& components;
  hierarchy::Hierarchy& hierarchy;
  SceneServices& services;
};

enum class RemoveInstanceError : std::uint8_t { NotFound };

struct CarInstances {
  ModelInstanceKey body;
  // front left, front right, rear left, rear right
  std::array<ModelInstanceKey, 4> wheels;
};

class SceneSystem {
 public:
  // Subscribes to the streaming system's model store and table-of-contents changes.
  explicit SceneSystem(std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming);
  SceneSystem(const SceneSystem&) = delete;
  SceneSystem& operator=(const SceneSystem&) = delete;
  ~SceneSystem();

  // --- Models ----------------------------------------------------------------
  // Requests the asset and registers a runtime model built once it has loaded.
  RuntimeModelKey stream_in_model_world(StreamingContext& context, std::optional<std::string> name,
                                        const ModelRef& model);
  // The cached key of this reference, or a new unnamed one.
  RuntimeModelKey runtime_model_for_asset(StreamingContext& context, const ModelRef& model);
  // The newest version listed under `name` in the models section; none when there is none.
  std::optional<RuntimeModelKey> spawn_model_by_name(StreamingContext& context, std::string_view name,
                                                     const tavik_table_of_contents::TableOfContent& table);
  // Drops the runtime model and everything still waiting on it: its pending
  // loads, its ready entry and its queued instances. Live instances keep their
  // shared runtime model. An unknown key changes nothing.
  void unload_model(RuntimeModelKey model);

  // --- Instances ---------------------------------------------------------------
  // Queued until the next `complete_model_instances` finds its runtime model built.
  ModelInstanceKey instantiate_model(RuntimeModelKey model, const Mat4& transform,
                                     std::optional<Entity> target = std::nullopt, bool paused = false);
  // Entities go now; nodes and procedural meshes on the next per-frame step.
  std::expected<void, RemoveInstanceError> remove_model_instance(ModelInstanceKey instance,
                                                                 tavik_entity::ComponentStore& components);

  // --- Per frame ------------------------------------------------------------------
  void complete_model_instances(StreamingContext& context, SceneWorld world);
  // Spawns, terrain and cars from the world's components (also run by `complete_model_instances`).
  void process_world_components(StreamingContext& context, SceneWorld world);

  // --- Reads --------------------------------------------------------------------
  bool has_animated_instances() const;
  // Dense slot-map order.
  std::vector<std::pair<ModelInstanceKey, ModelInstanceState>> model_instances() const;
  std::size_t pending_load_count() const { return pending_loads_.size(); }
  std::size_t queued_request_count() const { return instancing_queue_.size(); }
  bool has_runtime_model_slot(RuntimeModelKey model) const { return runtime_models_.contains(model); }
  // The built runtime model; null while Requested or Ready, or for an unknown key.
  std::shared_ptr<const RuntimeModel> runtime_model(RuntimeModelKey model) const;
  // Every runtime-model slot, built or not, in dense order.
  std::vector<std::pair<RuntimeModelKey, std::shared_ptr<const RuntimeModel>>> runtime_models() const;
  std::optional<ModelInstanceKey> spawned_instance(Entity entity) const;
  std::optional<CarInstances> car_instances(Entity entity) const;
  std::size_t pending_car_count() const { return pending_cars_.size(); }

  // --- Preset cameras ---------------------------------------------------------------
  // Cameras of all live instances, instances in dense order, cameras in model order.
  std::uint32_t camera_count() const;
  std::optional<PresetCamera> camera(std::uint32_t index) const;
  // "Model Preset Cameras" section; true when "Apply" set `selected`.
  bool preset_cameras_ui(std::uint32_t& selected) const;

  // The sending end for procedural-pool releases: a mesh's key arrives once the mesh is gone.
  const tavik_foundation::Sender<MeshKey>& procedural_pool_release_sender() const { return pool_release_sender_; }

 private:
  struct PendingModel {
    std::optional<std::string> name;
    ModelHandle asset;
    RuntimeModelKey key;
  };
  struct ProceduralMeshPool {
    std::vector<SharedMesh> meshes;
    std::uint64_t capacity = 0;
  };
  struct PendingCar {
    CarInstances instances;
    Entity entity;
  };
  enum class Instantiated : std::uint8_t { Keep, Done };

  SceneSystem(std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming,
              tavik_foundation::Channel<InstanceRelease> releases, tavik_foundation::Channel<MeshKey> pool_releases);

  RuntimeModelKey stream_in(StreamingContext& context, std::optional<std::string> name, const ModelRef& model);
  void queue_model(std::optional<std::string> name, ModelHandle asset, RuntimeModelKey key);
  void drain_pool_releases();
  void drain_instance_releases(SceneWorld& world);
  void drain_model_completions();
  void drop_failed_model(const tavik_asset_streamer::AssetKey& asset, const std::string& text);
  void build_ready_models(SceneWorld& world);
  void build_runtime_model(const PendingModel& ready, SceneWorld& world);
  void requeue_instances_of(const std::shared_ptr<const RuntimeModel>& old_model, RuntimeModelKey key,
                            SceneWorld& world);
  void run_instancing_queue(SceneWorld& world);
  Instantiated instantiate(const InstanceRequest& request, SceneWorld& world);
  void release_instance(ModelInstance& instance, tavik_entity::ComponentStore& components);
  void drop_queued_requests(RuntimeModelKey model);

  // Hot reload.
  void apply_toc_changes(StreamingContext& context, SceneWorld& world,
                         const std::vector<tavik_streaming_system::HeadChange>& changes);
  void refresh_model(StreamingContext& context, RuntimeModelKey key, const std::string& name, const ModelRef& model);

  // World components.
  void remove_destroyed_spawns(tavik_entity::ComponentStore& components);
  void set_up_terrain(StreamingContext& context, SceneWorld& world);
  void spawn_added(StreamingContext& context, SceneWorld& world);
  void remove_destroyed_cars(SceneWorld& world);
  void queue_added_cars(StreamingContext& context, SceneWorld& world);
  void register_pending_cars(SceneWorld& world);
  std::optional<NodeHandle> live_root_node(ModelInstanceKey instance) const;

  std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming_;

  tavik_collections::DenseSlotMap<std::shared_ptr<const RuntimeModel>> runtime_models_;
  std::unordered_map<SlotKey, ModelRef, SlotKeyHash> model_asset_refs_;
  std::map<Cid, RuntimeModelKey> runtime_model_by_asset_;
  std::unordered_map<tavik_asset_streamer::AssetKey, std::vector<PendingModel>, tavik_asset_streamer::AssetKeyHash>
      pending_loads_;
  std::deque<PendingModel> ready_models_;

  tavik_collections::DenseSlotMap<ModelInstanceState> model_instances_;
  std::deque<InstanceRequest> instancing_queue_;
  tavik_foundation::Sender<InstanceRelease> release_sender_;
  tavik_foundation::Receiver<InstanceRelease> release_receiver_;

  tavik_collections::SecondaryMap<ProceduralMeshPool> procedural_pools_;
  tavik_foundation::Sender<MeshKey> pool_release_sender_;
  tavik_foundation::Receiver<MeshKey> pool_release_receiver_;

  tavik_foundation::Receiver<tavik_asset_streamer::StoreEvent> model_completions_;
  tavik_foundation::Receiver<tavik_streaming_system::HeadChanges> toc_changes_;

  tavik_entity::ChangeCursor spawn_cursor_;
  tavik_entity::ChangeCursor terrain_cursor_;
  tavik_entity::ChangeCursor car_cursor_;
  std::map<Entity, ModelInstanceKey> spawned_instances_;
  std::map<Entity, CarInstances> cars_;
  std::vector<PendingCar> pending_cars_;
};

}  // namespace tavik_scene_runtime::scene_system
