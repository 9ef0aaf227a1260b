/*
 * Streams models in, builds runtime models from them, places instances in the scene hierarchy, and
 * replaces both when a newer asset version is published. Requests return a key at once and only
 * fill queues; complete_model_instances() does the work once per frame, moving models from pending
 * to ready to built and then serving the instance queue. Teardown is split: entities go
 * immediately, while nodes and procedural meshes travel through a release channel that the frame
 * step drains. Keys stay the same across a reload, so holders need not notice it. Terrain, spawned
 * models and cars from world components use the same queues.
 */
#include "tavik_scene_runtime/scene_system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tavik_asset_ref/archived_asset_ref.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_scene_runtime/archive_validation.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime::scene_system {

namespace {

using tavik_asset_streamer::TypedAssetStore;
using tavik_entity::components::NameComponent;

constexpr std::string_view kUnnamed = "<unnamed>";
// The procedural-mesh type tags the scene system tells apart.
constexpr std::uint8_t kWindMeshType = 0;

// "None", or "Some(\"name\")".
std::string debug_name(const std::optional<std::string>& name) {
  return name ? fmt::format("Some(\"{}\")", *name) : std::string("None");
}

std::string display_name(const std::optional<std::string>& name) { return name ? *name : std::string(kUnnamed); }

// The hierarchy's matrices are column-major, so the offset goes into elements 12 to 14.
Mat4 translation(const std::array<float, 3>& offset) {
  Mat4 matrix = hierarchy::kIdentity;
  matrix[12] = offset[0];
  matrix[13] = offset[1];
  matrix[14] = offset[2];
  return matrix;
}

// An entity may already have been despawned elsewhere, for example a spawn's root, so teardown
// checks each one first.
void despawn_if_alive(tavik_entity::ComponentStore& components, Entity entity) {
  if (components.is_alive(entity)) components.despawn(entity);
}

}  // namespace

namespace {
// The payload of the stored plain object `cid`, with the blob it lives in.
struct Payload {
  std::unique_ptr<tavik_key_value_store_api::Blob> blob;
  tavik_archive::ByteSpan bytes;
};

// Loads an object and returns its raw bytes. A failed lookup, an unparsable object and an object
// of another kind each come back as an error text for the caller to log.
std::expected<Payload, std::string> read_payload(tavik_content_addressable_storage::ContentStore& content,
                                                 const Cid& cid) {
  namespace cas = tavik_content_addressable_storage;
  auto blob = content.get(cid);
  if (!blob) return std::unexpected(blob.error().display());
  auto object = cas::ArchivedObject::from_bytes((*blob)->bytes());
  if (!object) return std::unexpected(object.error().display());
  if (object->tag() != static_cast<std::uint8_t>(cas::ObjectKind::Plain)) {
    return std::unexpected(std::string("the stored object holds no raw data"));
  }
  // The span points into the blob's memory. Moving the owning pointer leaves that memory in place,
  // so the span stays valid for as long as the returned Payload lives.
  const tavik_archive::ByteSpan bytes = object->raw_data();
  return Payload{std::move(*blob), bytes};
}

TypedAssetStore<StreamedModel>& model_store(tavik_streaming_system::StreamingSystem& streaming) {
  return TypedAssetStore<StreamedModel>::get(*streaming.asset_database());
}
TypedAssetStore<StreamedMesh>& mesh_store(tavik_streaming_system::StreamingSystem& streaming) {
  return TypedAssetStore<StreamedMesh>::get(*streaming.asset_database());
}
}  // namespace

// A channel is created as a sender and receiver pair. Passing it to the second constructor lets
// each half initialise its own member.
SceneSystem::SceneSystem(std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming)
    : SceneSystem(std::move(streaming), tavik_foundation::channel<InstanceRelease>(),
                  tavik_foundation::channel<MeshKey>()) {}

// The two subscriptions read the member streaming_, as the parameter has been moved from by then,
// so streaming_ must be declared ahead of them. Subscribing here also means that no load requested
// by this object can finish unnoticed.
SceneSystem::SceneSystem(std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming,
                         tavik_foundation::Channel<InstanceRelease> releases,
                         tavik_foundation::Channel<MeshKey> pool_releases)
    : streaming_(std::move(streaming)),
      release_sender_(std::move(releases.sender)),
      release_receiver_(std::move(releases.receiver)),
      pool_release_sender_(std::move(pool_releases.sender)),
      pool_release_receiver_(std::move(pool_releases.receiver)),
      model_completions_(model_store(*streaming_).subscribe()),
      toc_changes_(streaming_->subscribe_table_of_contents_changes()) {}

SceneSystem::~SceneSystem() = default;

// ---------------------------------------------------------------------------
// Models

RuntimeModelKey SceneSystem::stream_in_model_world(StreamingContext& context, std::optional<std::string> name,
                                                   const ModelRef& model) {
  // Each call creates a separate runtime model, even for an asset that is already in use. Callers
  // that want to share one go through runtime_model_for_asset().
  return stream_in(context, std::move(name), model);
}

// Requests the asset and returns a key whose slot stays null until build_runtime_model() fills it.
// Instances may be requested with the key right away; they wait in the queue.
RuntimeModelKey SceneSystem::stream_in(StreamingContext& context, std::optional<std::string> name,
                                       const ModelRef& model) {
  TAVIK_PROFILE_SCOPE("SceneSystem::stream_in_model_world");
  ModelHandle handle = context.request_asset<StreamedModel>(model.cid);
  const RuntimeModelKey key{runtime_models_.insert(nullptr)};
  // build_ready_models() compares each arriving asset with this entry, so it must be set before
  // the model is queued. Without it the finished load would be dropped as stale.
  model_asset_refs_.insert_or_assign(key.key, model);
  queue_model(std::move(name), std::move(handle), key);
  return key;
}

// Sends a model down one of two paths. An asset already in the store goes straight to the ready
// queue, since no later completion event can be relied on for it; the others wait under their
// asset key for one.
void SceneSystem::queue_model(std::optional<std::string> name, ModelHandle asset, RuntimeModelKey key) {
  const bool streamed_in = model_store(*streaming_).try_get(asset.key()).has_value();
  if (streamed_in) {
    TAVIK_DEBUG(kLogTarget, "Queued model {}: already streamed in", debug_name(name));
    ready_models_.push_back({std::move(name), std::move(asset), key});
    return;
  }
  TAVIK_DEBUG(kLogTarget, "Queued model {}: waiting on stream-in of {} ({} loads pending)", debug_name(name),
              asset.key().cid.text(), pending_loads_.size() + 1);
  // Copied out first because the handle is moved into the entry on the next line.
  const tavik_asset_streamer::AssetKey asset_key = asset.key();
  // Several runtime models can wait for the same asset, so each key holds a list that one
  // completion event serves as a whole.
  pending_loads_[asset_key].push_back({std::move(name), std::move(asset), key});
}

// Returns the shared runtime model of an asset and streams it in on first use. World components
// use this path, so a hundred spawns of one asset share a single model.
RuntimeModelKey SceneSystem::runtime_model_for_asset(StreamingContext& context, const ModelRef& model) {
  if (const auto found = runtime_model_by_asset_.find(model.cid); found != runtime_model_by_asset_.end()) {
    return found->second;
  }
  const RuntimeModelKey key = stream_in(context, std::nullopt, model);
  runtime_model_by_asset_.emplace(model.cid, key);
  return key;
}

// Uses the last history entry as the newest version. Returns nothing for an unknown name or an
// empty history. If that version is already cached, the existing model is returned under whatever
// name it was created with.
std::optional<RuntimeModelKey> SceneSystem::spawn_model_by_name(StreamingContext& context, std::string_view name,
                                                                const tavik_table_of_contents::TableOfContent& table) {
  const auto versions = table.entries_of(tavik_table_of_contents::AssetSection::Models, name);
  if (!versions || versions->history.empty()) return std::nullopt;
  const Cid& newest = versions->history.back();
  if (const auto found = runtime_model_by_asset_.find(newest); found != runtime_model_by_asset_.end()) {
    return found->second;
  }
  const RuntimeModelKey key = stream_in(context, std::string(name), ModelRef{newest});
  runtime_model_by_asset_.emplace(newest, key);
  return key;
}

// Removes a model and everything that still waits for it; an unknown key does nothing. Live
// instances stay, as each one holds the runtime model through its own shared pointer.
void SceneSystem::unload_model(RuntimeModelKey model) {
  if (!runtime_models_.remove(model)) return;
  model_asset_refs_.erase(model.key);
  // After a reload the old and the new asset id both lead to this model, so the whole map is
  // searched and not just one id.
  std::erase_if(runtime_model_by_asset_, [&](const auto& entry) { return entry.second == model; });
  // Nothing may reach the slot map with the unloaded key any more.
  for (auto entry = pending_loads_.begin(); entry != pending_loads_.end();) {
    std::erase_if(entry->second, [&](const PendingModel& pending) { return pending.key == model; });
    entry = entry->second.empty() ? pending_loads_.erase(entry) : std::next(entry);
  }
  std::erase_if(ready_models_, [&](const PendingModel& ready) { return ready.key == model; });
  // A request left behind would make instantiate() panic on the missing key.
  drop_queued_requests(model);
}

// Each queued request has a placeholder slot in model_instances_. Both are removed together,
// because remove_model_instance() panics on a placeholder without a request.
void SceneSystem::drop_queued_requests(RuntimeModelKey model) {
  std::erase_if(instancing_queue_, [&](const InstanceRequest& request) {
    if (request.model != model) return false;
    model_instances_.remove(request.instance);
    return true;
  });
}

// Null means either an unknown key or a model that has not been built yet.
std::shared_ptr<const RuntimeModel> SceneSystem::runtime_model(RuntimeModelKey model) const {
  const auto* slot = runtime_models_.get(model);
  return slot == nullptr ? nullptr : *slot;
}

// The keys and values of the slot map run in parallel. Models still streaming in are listed too,
// with a null pointer.
std::vector<std::pair<RuntimeModelKey, std::shared_ptr<const RuntimeModel>>> SceneSystem::runtime_models() const {
  std::vector<std::pair<RuntimeModelKey, std::shared_ptr<const RuntimeModel>>> out;
  const auto keys = runtime_models_.keys();
  const auto values = runtime_models_.values();
  for (std::size_t i = 0; i < keys.size(); ++i) out.emplace_back(RuntimeModelKey{keys[i]}, values[i]);
  return out;
}

// ---------------------------------------------------------------------------
// Instances

ModelInstanceKey SceneSystem::instantiate_model(RuntimeModelKey model, const Mat4& transform,
                                                std::optional<Entity> target, bool paused) {
  // The placeholder gives the caller a valid key before anything exists. The model key is not
  // checked here, but it must be live when the queue runs, or instantiate() panics.
  const ModelInstanceKey instance{model_instances_.insert(QueuedInstance{})};
  instancing_queue_.push_back({instance, model, transform, target, paused});
  return instance;
}

// Handles both states of an instance: a live one is torn down, and a queued one loses its request.
// A key that is already gone gives NotFound, which several callers ignore on purpose.
std::expected<void, RemoveInstanceError> SceneSystem::remove_model_instance(ModelInstanceKey instance,
                                                                            tavik_entity::ComponentStore& components) {
  std::optional<ModelInstanceState> removed = model_instances_.remove(instance);
  if (!removed) return std::unexpected(RemoveInstanceError::NotFound);
  if (auto* live = std::get_if<std::shared_ptr<GuardedModelInstance>>(&*removed)) {
    // model_instances() hands out shared pointers to the same record, so the record is changed
    // only under its lock.
    std::lock_guard lock((*live)->lock);
    release_instance((*live)->instance, components);
    return {};
  }
  const auto queued = std::ranges::find_if(
      instancing_queue_, [&](const InstanceRequest& request) { return request.instance == instance; });
  if (queued == instancing_queue_.end()) {
    tavik_panic("Model instance must be either intialzied or in queue, but it is neither.");
  }
  instancing_queue_.erase(queued);
  return {};
}

// Takes a live instance apart. Entities are despawned at once through the given store, while nodes
// and procedural meshes are only sent off here, since the hierarchy and the services are not at
// hand. The caller holds the record's lock.
void SceneSystem::release_instance(ModelInstance& instance, tavik_entity::ComponentStore& components) {
  // Targets that are skeleton timelines are not entities and are passed over.
  for (const AnimationTarget& target : instance.animation_targets) {
    if (const auto* entity = std::get_if<Entity>(&target)) despawn_if_alive(components, *entity);
  }
  for (const Entity entity : instance.node_entities) despawn_if_alive(components, entity);
  // A root entity supplied by the caller outlives the instance and loses just its NodeComponent,
  // which would otherwise name a removed node.
  if (instance.entity_created) {
    despawn_if_alive(components, instance.root_entity);
  } else if (components.is_alive(instance.root_entity) &&
             components.try_get<NodeComponent>(instance.root_entity) != nullptr) {
    components.remove_component<NodeComponent>(instance.root_entity);
  }
  TAVIK_ASSERT(instance.release.has_value(), "a live instance holds its release sender");
  // The meshes are sent ahead of the nodes so that their node links are undone while the nodes
  // still exist. The exchanges empty the record, so nothing is left in it to be released again.
  const bool sent =
      instance.release->send(instance_release::ProceduralMeshes{std::exchange(instance.procedural_meshes, {})})
          .has_value() &&
      instance.release->send(instance_release::Nodes{std::exchange(instance.nodes, {})}).has_value();
  if (!sent) tavik_panic("World dropped while model instances are still alive?");
}

// Queued instances do not count. Skeleton timelines and node-animation entities both do.
bool SceneSystem::has_animated_instances() const {
  for (const ModelInstanceState& state : model_instances_.values()) {
    const auto* live = std::get_if<std::shared_ptr<GuardedModelInstance>>(&state);
    if (live == nullptr) continue;
    std::lock_guard lock((*live)->lock);
    if (!(*live)->instance.animation_targets.empty()) return true;
  }
  return false;
}

// The list is a copy, but live entries share their record with the scene system, so a reader has
// to take the record's lock.
std::vector<std::pair<ModelInstanceKey, ModelInstanceState>> SceneSystem::model_instances() const {
  std::vector<std::pair<ModelInstanceKey, ModelInstanceState>> out;
  const auto keys = model_instances_.keys();
  const auto values = model_instances_.values();
  for (std::size_t i = 0; i < keys.size(); ++i) out.emplace_back(ModelInstanceKey{keys[i]}, values[i]);
  return out;
}

std::optional<ModelInstanceKey> SceneSystem::spawned_instance(Entity entity) const {
  const auto found = spawned_instances_.find(entity);
  return found == spawned_instances_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<CarInstances> SceneSystem::car_instances(Entity entity) const {
  const auto found = cars_.find(entity);
  return found == cars_.end() ? std::nullopt : std::optional(found->second);
}

// ---------------------------------------------------------------------------
// Per frame

void SceneSystem::complete_model_instances(StreamingContext& context, SceneWorld world) {
  TAVIK_PROFILE_SCOPE("SceneSystem::complete_model_instances");
  // Runs first so that spawns found this frame can be served by the queue below in the same call,
  // provided their model is already in the store.
  process_world_components(context, world);

  std::vector<tavik_streaming_system::HeadChange> kept;
  // Drained even with hot reload switched off; otherwise old changes would pile up and all apply
  // when it is switched on.
  for (tavik_streaming_system::HeadChanges& batch : toc_changes_.drain()) {
    for (tavik_streaming_system::HeadChange& change : batch) {
      if (kHotReload.get()) kept.push_back(std::move(change));
    }
  }
  if (!kept.empty()) {
    // Reloads get a load group of their own. A request that joins an existing group would hide
    // that group's loaded models until it lands as well.
    StreamingContext reload_context = context.with_new_group();
    apply_toc_changes(reload_context, world, kept);
  }

  // From here the order matters: releases free old nodes before new ones are placed, completions
  // fill the ready queue, building fills the model slots, and only then can queued instances find
  // their models. Instances released by a rebuild in this call are drained in the next one.
  drain_pool_releases();
  drain_instance_releases(world);
  drain_model_completions();
  build_ready_models(world);
  run_instancing_queue(world);
}

// Removes the whole pool of a mesh. The next node that uses the mesh starts a new one in
// instantiate().
void SceneSystem::drain_pool_releases() {
  for (const MeshKey key : pool_release_receiver_.drain()) procedural_pools_.remove(key);
}

// Carries out what release_instance() sent. Mesh links go through the services and nodes through
// the hierarchy.
void SceneSystem::drain_instance_releases(SceneWorld& world) {
  for (InstanceRelease& release : release_receiver_.drain()) {
    if (auto* meshes = std::get_if<instance_release::ProceduralMeshes>(&release)) {
      for (const ProceduralMeshUse& use : meshes->meshes) world.services.remove_procedural_node(use.mesh, use.node);
      continue;
    }
    auto& nodes = std::get<instance_release::Nodes>(release).nodes;
    // Children were created after their parents.
    std::ranges::reverse(nodes);
    if (!world.hierarchy.remove_nodes(nodes)) tavik_panic("Could not remove model instance from world.");
  }
}

// Moves loaded models from the pending map to the ready queue. An event for an asset that nothing
// here waits for is skipped, for instance after its model was unloaded.
void SceneSystem::drain_model_completions() {
  for (tavik_asset_streamer::StoreEvent& event : model_completions_.drain()) {
    if (const auto* loaded = std::get_if<tavik_asset_streamer::StoreEvent::Loaded>(&event.value)) {
      const auto found = pending_loads_.find(loaded->key);
      if (found == pending_loads_.end()) continue;
      for (PendingModel& pending : found->second) ready_models_.push_back(std::move(pending));
      pending_loads_.erase(found);
    } else if (const auto* failed = std::get_if<tavik_asset_streamer::StoreEvent::Failed>(&event.value)) {
      drop_failed_model(failed->key, failed->text);
    }
  }
}

// Reports a failed load for every model that waited for it and then forgets the load.
void SceneSystem::drop_failed_model(const tavik_asset_streamer::AssetKey& asset, const std::string& text) {
  const auto found = pending_loads_.find(asset);
  if (found == pending_loads_.end()) return;
  for (const PendingModel& pending : found->second) {
    TAVIK_ERROR(kLogTarget, "Model {} ({}) failed to load: {}", debug_name(pending.name), asset.cid.text(), text);
    // A model that was never built can serve none of its queued instances; a
    // rebuilt one keeps serving them from its current version.
    if (runtime_model(pending.key) == nullptr) drop_queued_requests(pending.key);
  }
  pending_loads_.erase(found);
}

// Builds each ready model whose asset is still the one its key asks for. If a key was refreshed
// from asset A to asset B while A was loading, A's completion is dropped here and only B gets
// built.
void SceneSystem::build_ready_models(SceneWorld& world) {
  // Models that must wait are set aside. Putting them back into the queue directly would keep this
  // loop from ending.
  std::deque<PendingModel> hidden;
  while (!ready_models_.empty()) {
    PendingModel ready = std::move(ready_models_.front());
    ready_models_.pop_front();
    const auto current = model_asset_refs_.find(ready.key.key);
    if (current != model_asset_refs_.end() && current->second.cid == ready.asset.key().cid) {
      // A later request that joined the model's load group hides it until that load lands too.
      if (!model_store(*streaming_).try_get(ready.asset.key())) {
        hidden.push_back(std::move(ready));
        continue;
      }
      TAVIK_DEBUG(kLogTarget, "Model load completed for {} ({}), building runtime model", debug_name(ready.name),
                  ready.asset.key().cid.text());
      build_runtime_model(ready, world);
    } else {
      TAVIK_INFO(kLogTarget, "Dropping stale model completion {} ({})", debug_name(ready.name),
                 ready.asset.key().cid.text());
    }
  }
  ready_models_ = std::move(hidden);
}

// Creates the shared parts of a model, puts them into its slot and, on a rebuild, sends the
// instances of the previous version back to the queue.
void SceneSystem::build_runtime_model(const PendingModel& ready, SceneWorld& world) {
  auto runtime = std::make_shared<RuntimeModel>();
  runtime->name = ready.name;
  runtime->asset = ready.asset;
  {
    // The surrounding block ends this borrow of the streamed asset before the slot is swapped and
    // instances are released.
    const auto model = model_store(*streaming_).try_get(ready.asset.key());
    TAVIK_ASSERT(model.has_value(), "model must be borrowable when its completion event is delivered");
    if ((*model)->material_list) world.services.add_model_materials(**model);
    runtime->meshes = (*model)->meshes;
    std::size_t created = 0;
    for (const tavik_model_api::NodeAsset& node : (*model)->hierarchy.node_assets) {
      // Meshes with a skeleton depend on an instance's own timeline, so instantiate() creates
      // them.
      if (!node.mesh_id || node.skeleton) continue;
      const std::pair<std::uint64_t, std::int64_t> slot{*node.mesh_id, -1};
      // Nodes that repeat a mesh id share one static mesh, as do all instances of the model.
      if (runtime->static_meshes.contains(slot)) continue;
      const auto mesh = runtime->meshes.find(*node.mesh_id);
      // Every mesh id that a node names must have an entry in the model's mesh table.
      if (mesh == runtime->meshes.end()) tavik_panic("no entry found for key");
      runtime->static_meshes.emplace(
          slot, world.services.create_static_mesh(fmt::format("{} static mesh {}", debug_name(ready.name), created++),
                                                  mesh->second));
    }
  }
  auto* slot = runtime_models_.get_mut(ready.key);
  if (slot == nullptr) tavik_panic("invalid DenseSlotMap key used");
  // The new version is in place before any instance is queued again. The old value is null on a
  // first build, and then there is nothing to replace.
  std::shared_ptr<const RuntimeModel> old = std::exchange(*slot, std::move(runtime));
  if (old) requeue_instances_of(old, ready.key, world);
}

void SceneSystem::requeue_instances_of(const std::shared_ptr<const RuntimeModel>& old_model, RuntimeModelKey key,
                                       SceneWorld& world) {
  // The first pass only reads and collects keys, so the second can change slots without walking
  // the views. Comparing pointers finds the instances of exactly the old version. Queued ones need
  // no treatment, as their request names the key and will find the new version.
  std::vector<ModelInstanceKey> affected;
  const auto keys = model_instances_.keys();
  const auto values = model_instances_.values();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto* live = std::get_if<std::shared_ptr<GuardedModelInstance>>(&values[i]);
    if (live == nullptr) continue;
    std::lock_guard lock((*live)->lock);
    if ((*live)->instance.runtime_model == old_model) affected.push_back(ModelInstanceKey{keys[i]});
  }
  for (const ModelInstanceKey instance : affected) {
    ModelInstanceState* state = model_instances_.get_mut(instance);
    if (state == nullptr) tavik_panic("instance existed when collected above");
    // The slot returns to the queued state under the same key, so holders keep a valid key. It
    // pairs with the request pushed at the end of the loop body.
    const auto live = std::get<std::shared_ptr<GuardedModelInstance>>(std::exchange(*state, QueuedInstance{}));
    std::lock_guard lock(live->lock);
    ModelInstance& record = live->instance;
    TAVIK_ASSERT(record.root_node.index < world.hierarchy.slot_count(), "the root node of an instance is in range");
    // The root's present transform is taken, not the one from the original request, so an instance
    // that was moved reappears where it stood.
    const Mat4 transform = world.hierarchy.local_transform(record.root_node.index);
    // A root entity that the instance created is despawned and made anew. A caller's entity is
    // passed on and used again.
    const std::optional<Entity> target =
        record.entity_created ? std::nullopt : std::optional<Entity>(record.root_entity);
    release_instance(record, world.components);
    instancing_queue_.push_back({instance, key, transform, target});
  }
}

// Tries each queued request once per call. Those that have to wait keep their order for the next
// frame.
void SceneSystem::run_instancing_queue(SceneWorld& world) {
  std::deque<InstanceRequest> kept;
  while (!instancing_queue_.empty()) {
    InstanceRequest request = std::move(instancing_queue_.front());
    instancing_queue_.pop_front();
    if (instantiate(request, world) == Instantiated::Keep) kept.push_back(std::move(request));
  }
  instancing_queue_ = std::move(kept);
}

// Builds one instance completely or not at all. Keep means that the model is not available yet;
// Done means that the request is finished, whether built or dropped.
SceneSystem::Instantiated SceneSystem::instantiate(const InstanceRequest& request, SceneWorld& world) {
  const auto* slot = runtime_models_.get(request.model);
  // unload_model() removes the requests of a model along with it, so a missing slot means that the
  // key was never valid.
  if (slot == nullptr) tavik_panic("invalid DenseSlotMap key used");
  // The slot is still null while the model streams in.
  if (*slot == nullptr) return Instantiated::Keep;
  const std::shared_ptr<const RuntimeModel> runtime = *slot;
  tavik_entity::ComponentStore& components = world.components;
  if (request.target && !components.is_alive(*request.target)) {
    TAVIK_WARN(kLogTarget, "Dropping {}: its entity {} is gone", request.instance.debug_text(), request.target->index);
    // The placeholder goes with the request, so the key answers NotFound from now on.
    model_instances_.remove(request.instance);
    return Instantiated::Done;
  }
  // The guard is held to the end of the function because the model reference below points into the
  // streamed asset.
  const auto model_guard = model_store(*streaming_).try_get(runtime->asset.key());
  // A later request that joined the model's load group hides it until that load lands too.
  if (!model_guard) return Instantiated::Keep;
  const StreamedModel& model = **model_guard;
  const std::string name = display_name(runtime->name);

  auto guarded = std::make_shared<GuardedModelInstance>();
  ModelInstance& instance = guarded->instance;
  // release_instance() sends through this copy of the sender later.
  instance.release = release_sender_;
  instance.runtime_model = runtime;

  // Root entity.
  instance.entity_created = !request.target.has_value();
  if (request.target) {
    instance.root_entity = *request.target;
  } else {
    instance.root_entity = components.create_entity();
    components.add_component(instance.root_entity, NameComponent{name});
    // Only an entity created here gets a name and this component. spawn_added() attaches the
    // component to its own entities.
    components.add_component(instance.root_entity, ModelInstanceComponent{request.model, request.instance});
  }

  // Nodes and their entities.
  const hierarchy::ModelHierarchyInstance placed =
      world.hierarchy.add_model_hierarchy(model.hierarchy, request.transform);
  instance.nodes = placed.handles;
  instance.root_node = placed.root;
  // For a car's body, register_pending_cars() takes this component as the sign that the body is
  // ready.
  components.add_component(instance.root_entity, NodeComponent{placed.root});
  const auto& nodes = model.hierarchy.node_assets;
  std::vector<NodeHandle> node_handles;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Goes from the asset's node index to a position in the handle list and from there to the
    // handle. node_handles and node_entities are therefore both in asset order, and the loops
    // below index them with i.
    const NodeHandle handle = placed.handles.at(placed.node_to_handle.at(i));
    node_handles.push_back(handle);
    const Entity entity = components.create_entity();
    components.add_component(entity, NodeComponent{handle});
    instance.node_entities.push_back(entity);
  }

  // Animation targets: skeletal timelines, and entities that carry node-animation controllers.
  std::map<std::uint32_t, std::size_t> target_of_skeleton;
  // Keyed by position in animation_targets. Each link adds exactly one target, so this is also the
  // link's position in animation_skeletons. With one skeleton link followed by one plain link,
  // target 0 is a timeline and target 1 has a controller; a node that names animation 1 finds it,
  // and one that names 0 does not.
  std::map<std::size_t, animation_composer::AnimationControllerComponent> controllers;
  for (const auto& link : model.animation_skeletons) {
    if (link.skeleton) {
      // If two links name the same skeleton, emplace keeps the first target for it.
      target_of_skeleton.emplace(*link.skeleton, instance.animation_targets.size());
      const AnimationTimelineKey timeline =
          world.services.create_skeleton_samples(model, *link.skeleton, link.animation);
      instance.animation_targets.emplace_back(timeline);
      world.services.add_motion_matched_character(model, *link.skeleton, link.animation, timeline);
      continue;
    }
    const Entity entity = components.create_entity();
    components.add_component(entity, NameComponent{name});
    animation_composer::AnimationControllerComponent controller;
    controller.paused = request.paused;
    // A link index past the model's animations leaves the controller without a handle but still
    // creates it, so the target positions stay aligned.
    if (link.animation < model.animations.size()) controller.animation_handle = model.animations[link.animation];
    controllers.emplace(instance.animation_targets.size(), std::move(controller));
    instance.animation_targets.emplace_back(entity);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Nodes with a skeleton are animated through their timeline and need no controller.
    if (!nodes[i].animation || nodes[i].skeleton) continue;
    const auto [animation, channel] = *nodes[i].animation;
    const auto controller = controllers.find(animation);
    if (controller == controllers.end()) {
      TAVIK_ERROR(kLogTarget, "Node {} of {} names animation {}, which animates no node", i,
                  debug_name(model.debug_name), animation);
      continue;
    }
    controller->second.affected_entities.emplace_back(instance.node_entities[i], channel);
  }
  for (auto& [target, controller] : controllers) {
    // Added only after the loop above has filled the entity lists, as the controller is moved into
    // the store here.
    components.add_component(std::get<Entity>(instance.animation_targets[target]), std::move(controller));
  }
  // Nodes hung below a bone follow the pose of their skeleton's timeline.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Other kinds of parent need nothing more, since add_model_hierarchy() has already placed the
    // nodes.
    const auto* bone = std::get_if<tavik_model_api::BoneParent>(&nodes[i].parent);
    if (bone == nullptr) continue;
    const auto target = target_of_skeleton.find(bone->first);
    const auto* timeline = target == target_of_skeleton.end()
                               ? nullptr
                               : std::get_if<AnimationTimelineKey>(&instance.animation_targets[target->second]);
    auto state = timeline ? world.services.skeleton_state(*timeline) : nullptr;
    // A missing timeline or pose is logged, and the node keeps the place it got when the hierarchy
    // was added.
    if (state == nullptr) {
      TAVIK_ERROR(kLogTarget, "Node {} of {} hangs below skeleton {}, which has no timeline", i,
                  debug_name(model.debug_name), bone->first);
      continue;
    }
    const hierarchy::SkeletonJoint joint{std::move(state), bone->second};
    if (!world.hierarchy.update_node(node_handles[i], hierarchy::node_change::SkeletonAttachment{joint})) {
      TAVIK_PANIC("Could not attach node {} to a skeleton", node_handles[i].debug_text());
    }
  }

  // Meshes.
  std::map<std::pair<std::uint64_t, std::uint32_t>, SharedMesh> skeletal_meshes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const tavik_model_api::NodeAsset& node = nodes[i];
    if (!node.mesh_id) continue;
    const auto mesh_handle = runtime->meshes.find(*node.mesh_id);
    if (mesh_handle == runtime->meshes.end()) tavik_panic("no entry found for key");
    const NodeHandle handle = node_handles[i];
    std::optional<SharedMesh> mesh;
    if (node.skeleton) {
      // Within one instance, nodes with the same mesh and skeleton share a skeletal mesh. Nothing
      // is shared between instances, as each has its own timelines.
      const std::pair<std::uint64_t, std::uint32_t> key{*node.mesh_id, *node.skeleton};
      if (const auto existing = skeletal_meshes.find(key); existing != skeletal_meshes.end()) {
        mesh = existing->second;
      } else {
        const auto mapped = target_of_skeleton.find(*node.skeleton);
        // A skeleton without a link falls back to the first target. If that is an entity, or if
        // there are no targets, the timeline stays empty; this is logged and the mesh is created
        // without one.
        const std::size_t target = mapped == target_of_skeleton.end() ? 0 : mapped->second;
        std::optional<AnimationTimelineKey> timeline;
        if (target < instance.animation_targets.size()) {
          if (const auto* key_of = std::get_if<AnimationTimelineKey>(&instance.animation_targets[target])) {
            timeline = *key_of;
          }
        }
        if (!timeline) TAVIK_ERROR(kLogTarget, "Skeletal mesh without timeline {}", debug_name(model.debug_name));
        mesh = world.services.create_skeletal_mesh(fmt::format("{} skeletal mesh {}", name, skeletal_meshes.size()),
                                                   mesh_handle->second, timeline);
        skeletal_meshes.emplace(key, *mesh);
      }
    } else {
      const auto shared = runtime->static_meshes.find({*node.mesh_id, -1});
      // build_runtime_model() made a static mesh for every node with a mesh id and no skeleton,
      // which is the same condition that leads here.
      if (shared == runtime->static_meshes.end()) tavik_panic("Mesh was somehow not processed during mesh stream in?");
      mesh = shared->second;
    }
    if (!world.hierarchy.update_node(handle, hierarchy::node_change::Mesh{mesh})) {
      TAVIK_PANIC("Could not attach a mesh to node {}", handle.debug_text());
    }

    std::vector<SharedMesh> procedural;
    if (model.procedural_mesh && model.procedural_mesh->mesh_type == kWindMeshType) {
      ProceduralMeshPool* pool = procedural_pools_.get_mut(mesh->key());
      // The pool belongs to the base mesh and not to the instance, so its limit counts the nodes
      // of all instances that use the mesh.
      if (pool == nullptr) {
        procedural_pools_.insert(mesh->key(),
                                 ProceduralMeshPool{{}, model.procedural_mesh->instance_limit.value_or(0)});
        pool = procedural_pools_.get_mut(mesh->key());
      }
      const std::uint64_t limit = model.procedural_mesh->instance_limit.value_or(0);
      // A limit of 0 means no limit. With a limit of 4, the first four nodes get a mesh each, and
      // a later node with index 10 reuses mesh 10 % 4 = 2. Testing for 0 first also guarantees a
      // filled pool for the modulo.
      if (limit != 0 && pool->meshes.size() >= limit) {
        procedural.push_back(pool->meshes[handle.index % pool->meshes.size()]);
      } else if (auto created = world.services.create_procedural_mesh(*model.procedural_mesh, mesh_handle->second)) {
        pool->meshes.push_back(*created);
        procedural.push_back(*created);
      }
    }
    // Cloth is decided by the streamed mesh's own type, and each node gets a cloth mesh of its own
    // without a pool.
    if (!node.skeleton) {
      const auto streamed = mesh_store(*streaming_).try_get(mesh_handle->second.key());
      if (streamed && (*streamed)->mesh_type == tavik_model_streamer::mesh::MeshType::Cloth) {
        procedural.push_back(world.services.create_cloth_mesh(mesh_handle->second));
      }
    }
    for (SharedMesh& used : procedural) {
      // Every link made here is also recorded in the instance, because release_instance() sends
      // exactly these pairs back for removal. The move has to come after the call that still uses
      // the mesh.
      world.services.add_procedural_node(used, handle);
      instance.procedural_meshes.push_back({std::move(used), handle});
    }
  }

  // The finished record replaces the placeholder only now, so anyone who looks up the key sees
  // either a queued instance or a complete one.
  ModelInstanceState* state = model_instances_.get_mut(request.instance);
  if (state == nullptr) tavik_panic("invalid DenseSlotMap key used");
  *state = std::move(guarded);
  return Instantiated::Done;
}

// ---------------------------------------------------------------------------
// Hot reload

void SceneSystem::apply_toc_changes(StreamingContext& context, SceneWorld& world,
                                    const std::vector<tavik_streaming_system::HeadChange>& changes) {
  for (const tavik_streaming_system::HeadChange& change : changes) {
    // Only a change from one version to another matters. A first publication has no users yet, and
    // a removal has nothing to load.
    if (!change.previous || !change.head) continue;
    if (change.section == "models") {
      const auto cached = runtime_model_by_asset_.find(*change.previous);
      if (cached == runtime_model_by_asset_.end()) continue;
      // Copied out because inserting into the map can invalidate the iterator.
      const RuntimeModelKey key = cached->second;
      // The old id keeps its entry as well, so a later request for either version gets this one
      // model.
      runtime_model_by_asset_.insert_or_assign(*change.head, key);
      refresh_model(context, key, change.name, ModelRef{*change.head});
    } else if (change.section == "worlds") {
      // Reads one version of the world. A failure is logged and gives an empty result, which skips
      // the whole world change.
      const auto read = [&](const Cid& cid) -> std::optional<tavik_world_api::WorldAsset> {
        auto payload = read_payload(*streaming_->content_store(), cid);
        std::expected<tavik_world_api::WorldAsset, std::string> world_asset = std::unexpected(std::string());
        if (payload) {
          auto decoded = tavik_world_api::deserialize_world_asset(payload->bytes);
          world_asset = decoded ? std::expected<tavik_world_api::WorldAsset, std::string>(std::move(*decoded))
                                : std::unexpected(decoded.error().display());
        } else {
          world_asset = std::unexpected(payload.error());
        }
        if (!world_asset) {
          TAVIK_WARN(kLogTarget, "Failed to read world '{}' version {} for model refresh: {}", change.name, cid.text(),
                     world_asset.error());
          return std::nullopt;
        }
        return std::move(*world_asset);
      };
      const auto old_world = read(*change.previous);
      const auto new_world = read(*change.head);
      // Both versions are needed, as the refresh works on the difference between them.
      if (!old_world || !new_world) continue;
      const auto navmesh_of = [](const tavik_world_api::WorldAsset& asset) -> std::optional<Cid> {
        return asset.navmesh ? std::optional(asset.navmesh->cid) : std::nullopt;
      };
      // Either side may be empty when that version of the world has no navmesh.
      world.services.refresh_navmesh(navmesh_of(*old_world), navmesh_of(*new_world), context);
      std::map<std::string, Cid, std::less<>> old_models;
      for (const auto& [name, ref] : old_world->models) old_models.insert_or_assign(name, ref.cid);
      for (const auto& [name, ref] : new_world->models) {
        const auto old = old_models.find(name);
        // Only names present in both versions with different ids are refreshed. From {car: A,
        // tree: B} to {car: C, tree: B, rock: D}, only car qualifies.
        if (old == old_models.end() || old->second == ref.cid) continue;
        const auto cached = runtime_model_by_asset_.find(old->second);
        if (cached == runtime_model_by_asset_.end()) continue;
        const RuntimeModelKey key = cached->second;
        runtime_model_by_asset_.insert_or_assign(ref.cid, key);
        refresh_model(context, key, fmt::format("{}/{}", change.name, name), ModelRef{ref.cid});
      }
    }
  }
}

// Points an existing key at another asset and queues the load. The slot keeps the current version
// until the new one is built, so live instances stay in place meanwhile.
void SceneSystem::refresh_model(StreamingContext& context, RuntimeModelKey key, const std::string& name,
                                const ModelRef& model) {
  const auto current = model_asset_refs_.find(key.key);
  // One batch can name the same new id twice, once as a model change and once through a world. The
  // second call ends here.
  if (current != model_asset_refs_.end() && current->second == model) return;
  TAVIK_INFO(kLogTarget, "Refreshing model '{}' to new head {}", name, model.cid.text());
  // From now on build_ready_models() treats a completion for the earlier asset as stale.
  model_asset_refs_.insert_or_assign(key.key, model);
  ModelHandle handle = context.request_asset<StreamedModel>(model.cid);
  const std::shared_ptr<const RuntimeModel> built = runtime_model(key);
  queue_model(built ? built->name : std::nullopt, std::move(handle), key);
}

// ---------------------------------------------------------------------------
// World components

void SceneSystem::process_world_components(StreamingContext& context, SceneWorld world) {
  TAVIK_PROFILE_SCOPE("SceneSystem::process_world_components");
  // Dead entities are cleared before additions are read. A car queued in this call cannot register
  // in it, because its instances are built only after this function returns.
  remove_destroyed_spawns(world.components);
  set_up_terrain(context, world);
  spawn_added(context, world);
  remove_destroyed_cars(world);
  queue_added_cars(context, world);
  register_pending_cars(world);
}

void SceneSystem::remove_destroyed_spawns(tavik_entity::ComponentStore& components) {
  for (auto entry = spawned_instances_.begin(); entry != spawned_instances_.end();) {
    if (components.is_alive(entry->first)) {
      ++entry;
      continue;
    }
    (void)remove_model_instance(entry->second, components);
    entry = spawned_instances_.erase(entry);
  }
}

void SceneSystem::set_up_terrain(StreamingContext& context, SceneWorld& world) {
  using tavik_world_api::components::TerrainComponent;
  std::vector<TerrainRef> added;
  for (const auto& item : world.components.added_since<TerrainComponent>(terrain_cursor_)) {
    added.push_back(item.component.terrain);
  }
  for (const TerrainRef& terrain : added) {
    TAVIK_PROFILE_SCOPE("SceneSystem::set_up_terrain");
    // Checked inside the loop, so of several terrains added at once only the first that loads
    // takes effect.
    if (world.services.has_terrain()) {
      TAVIK_WARN(kLogTarget, "World already has a terrain system; ignoring extra TerrainComponent.");
      continue;
    }
    auto payload = read_payload(*streaming_->content_store(), terrain.cid);
    std::expected<TerrainRecord, std::string> record = std::unexpected(std::string());
    if (payload) {
      auto read = deserialize_terrain_asset(payload->bytes);
      record = read ? std::expected<TerrainRecord, std::string>(*read) : std::unexpected(read.error().display());
    } else {
      record = std::unexpected(payload.error());
    }
    // An unreadable terrain is skipped before the service is set up, so the next one in the list
    // can still be used.
    if (!record) {
      TAVIK_ERROR(kLogTarget, "Failed to read terrain asset {}: {}", terrain.cid.text(), record.error());
      continue;
    }
    const RuntimeModelKey model = runtime_model_for_asset(context, ModelRef{record->model});
    // The terrain stands at the world origin. With no target given, the instance gets its own root
    // entity.
    instantiate_model(model, hierarchy::kIdentity);
    world.services.set_up_terrain(record->material);
  }
}

void SceneSystem::spawn_added(StreamingContext& context, SceneWorld& world) {
  using tavik_world_api::components::SpawnComponent;
  struct Spawn {
    Entity entity;
    Mat4 transform;
  };
  // Grouping by asset asks for each model once. Copying the spawns out also matters because the
  // loop below adds components to the store that is being read here.
  std::map<Cid, std::vector<Spawn>> groups;
  for (const auto& item : world.components.added_since<SpawnComponent>(spawn_cursor_)) {
    groups[item.component.model.cid].push_back({item.entity, item.component.transform});
  }
  for (const auto& [cid, members] : groups) {
    const RuntimeModelKey model = runtime_model_for_asset(context, ModelRef{cid});
    for (const Spawn& spawn : members) {
      // This only queues the instance. Releasing an earlier instance below takes the NodeComponent
      // off the entity, and the new instance adds its own when the queue runs.
      const ModelInstanceKey instance = instantiate_model(model, spawn.transform, spawn.entity);
      world.components.add_component(spawn.entity, ModelInstanceComponent{model, instance});
      // A second spawn of the same entity replaces its instance rather than leaving the first untracked.
      if (const auto earlier = spawned_instances_.find(spawn.entity); earlier != spawned_instances_.end()) {
        (void)remove_model_instance(earlier->second, world.components);
      }
      spawned_instances_.insert_or_assign(spawn.entity, instance);
    }
  }
}

namespace {
// The wheels go first because, once registered, their root nodes hang below the body's node. An
// instance that is already gone is ignored.
void remove_car_instances(SceneSystem& system, const CarInstances& car, tavik_entity::ComponentStore& components) {
  for (const ModelInstanceKey wheel : car.wheels) (void)system.remove_model_instance(wheel, components);
  (void)system.remove_model_instance(car.body, components);
}
}  // namespace

void SceneSystem::remove_destroyed_cars(SceneWorld& world) {
  for (auto car = cars_.begin(); car != cars_.end();) {
    if (world.components.is_alive(car->first)) {
      ++car;
      continue;
    }
    // Copied because the map entry is erased before the instances are removed.
    const CarInstances instances = car->second;
    world.services.remove_entity_body(car->first);
    car = cars_.erase(car);
    remove_car_instances(*this, instances, world.components);
  }
}

void SceneSystem::queue_added_cars(StreamingContext& context, SceneWorld& world) {
  using tavik_world_api::components::CarPhysicsComponent;
  struct AddedCar {
    Entity entity;
    ModelRef body;
    ModelRef left_wheel;
    ModelRef right_wheel;
    Mat4 transform;
  };
  // The components are copied out so that the later steps do not depend on the store's own
  // storage.
  std::vector<AddedCar> added;
  for (const auto& item : world.components.added_since<CarPhysicsComponent>(car_cursor_)) {
    added.push_back({item.entity, item.component.body, item.component.left_wheel, item.component.right_wheel,
                     item.component.transform});
  }
  for (const AddedCar& car : added) {
    const RuntimeModelKey body = runtime_model_for_asset(context, car.body);
    const RuntimeModelKey left = runtime_model_for_asset(context, car.left_wheel);
    const RuntimeModelKey right = runtime_model_for_asset(context, car.right_wheel);
    CarInstances instances;
    // The body uses the car's entity as its root, while each wheel gets its own. The wheels start
    // at the identity transform, and register_pending_cars() moves them once the body exists.
    instances.body = instantiate_model(body, car.transform, car.entity);
    // The order is front left, front right, rear left, rear right, and it must match wheel_setups
    // in register_pending_cars().
    instances.wheels = {instantiate_model(left, hierarchy::kIdentity), instantiate_model(right, hierarchy::kIdentity),
                        instantiate_model(left, hierarchy::kIdentity), instantiate_model(right, hierarchy::kIdentity)};
    pending_cars_.push_back({instances, car.entity});
  }
}

// Gives a root node only for a live instance. Queued and removed ones both yield nothing.
std::optional<NodeHandle> SceneSystem::live_root_node(ModelInstanceKey instance) const {
  const ModelInstanceState* state = model_instances_.get(instance);
  if (state == nullptr) return std::nullopt;
  const auto* live = std::get_if<std::shared_ptr<GuardedModelInstance>>(state);
  if (live == nullptr) return std::nullopt;
  std::lock_guard lock((*live)->lock);
  return (*live)->instance.root_node;
}

void SceneSystem::register_pending_cars(SceneWorld& world) {
  using tavik_world_api::components::CarControlsComponent;
  using tavik_world_api::components::CarPhysicsComponent;
  std::vector<PendingCar> still_pending;
  // The list is taken out whole and rebuilt from the cars that still have to wait, which are tried
  // again in the next frame.
  for (const PendingCar& pending : std::exchange(pending_cars_, {})) {
    // A car that dies while loading is not in cars_ yet, so remove_destroyed_cars() would miss it
    // and its instances are removed here.
    if (!world.components.is_alive(pending.entity)) {
      remove_car_instances(*this, pending.instances, world.components);
      continue;
    }
    const NodeComponent* body = world.components.try_get<NodeComponent>(pending.entity);
    std::array<NodeHandle, 4> wheels{};
    bool ready = body != nullptr;
    // Stops at the first wheel that is not live yet. Nothing in the world is changed until the
    // body and all four wheels are there.
    for (std::size_t i = 0; ready && i < wheels.size(); ++i) {
      const std::optional<NodeHandle> root = live_root_node(pending.instances.wheels[i]);
      ready = root.has_value();
      if (root) wheels[i] = *root;
    }
    if (!ready) {
      still_pending.push_back(pending);
      continue;
    }
    // The handle and the physics settings are copied because adding a component below may move the
    // storage that the pointers refer to.
    const NodeHandle body_node = body->node;
    const CarPhysicsComponent car = world.components.get<CarPhysicsComponent>(pending.entity);
    const std::array<const tavik_world_api::components::CarWheel*, 4> wheel_setups = {&car.front_left, &car.front_right,
                                                                                      &car.rear_left, &car.rear_right};
    for (std::size_t i = 0; i < wheels.size(); ++i) {
      std::vector<hierarchy::NodeChange> changes;
      // Both changes go in one update, so the offset is applied relative to the body and the wheel
      // is never left with only one of them.
      changes.emplace_back(hierarchy::node_change::Parent{body_node});
      changes.emplace_back(hierarchy::node_change::Transform{translation(wheel_setups[i]->offset)});
      if (!world.hierarchy.update_node(wheels[i], std::move(changes))) {
        TAVIK_PANIC("Could not place wheel {} under the body of {}", i, pending.entity);
      }
    }
    // Controls that are already on the entity are kept; otherwise the car starts with neutral
    // ones.
    if (world.components.try_get<CarControlsComponent>(pending.entity) == nullptr) {
      world.components.add_component(pending.entity, CarControlsComponent{0, 0, 0, 0, false, false, false});
    }
    world.services.register_car(pending.entity, car, body_node, wheels);
    // From now on remove_destroyed_cars() watches this car, and car_instances() can find it.
    cars_.insert_or_assign(pending.entity, pending.instances);
  }
  pending_cars_ = std::move(still_pending);
}

}  // namespace tavik_scene_runtime::scene_system
