#pragma once
// The scene runtime's own entity components and the keys of the scene system
// that they carry. `NodeComponent` ties an entity to its hierarchy node,
// `ModelInstanceComponent` to the model instance the scene system made for
// it, and `AnimationControllerComponent` holds the playback state of a node
// animation. The scene system attaches them while it instantiates models; the
// navigation world and the animation composer read them. Plain values;
// reflected, so the editors and the component store's generic code see them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_collections/slot_map.hpp"
#include "tavik_entity/component_store.hpp"
#include "tavik_entity/entity.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_reflect/reflect.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_scene_runtime::scene_system {

using hierarchy::NodeHandle;
using tavik_collections::SlotKey;

// Versioned keys of the scene system's slot maps. The default value is the
// null key (index 0xFFFFFFFF, version 1), which names no entry.
struct RuntimeModelKey {
  SlotKey key;
  operator SlotKey() const { return key; }
  friend bool operator==(RuntimeModelKey, RuntimeModelKey) = default;
  // "RuntimeModelKey(5v1)".
  std::string debug_text() const;
};
struct ModelInstanceKey {
  SlotKey key;
  operator SlotKey() const { return key; }
  friend bool operator==(ModelInstanceKey, ModelInstanceKey) = default;
  // "ModelInstanceKey(5v1)".
  std::string debug_text() const;
};

struct SlotKeyHash {
  std::size_t operator()(SlotKey key) const noexcept {
    return (static_cast<std::size_t>(key.version) << 32) | key.index;
  }
};

// Links an entity to its hierarchy node. Its link is not reflected: a
// component rebuilt from a reflected value points at the root node (an
// unversioned handle of slot 0).
struct NodeComponent {
  NodeHandle node;
  bool operator==(const NodeComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(NodeComponent, "tavik_scene_runtime::scene_system::NodeComponent", "")

// Links an entity to the runtime model instance the scene system created for
// it. Rebuilt from a reflected value it holds two null keys.
struct ModelInstanceComponent {
  RuntimeModelKey model;
  ModelInstanceKey instance;
  bool operator==(const ModelInstanceComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(ModelInstanceComponent, "tavik_scene_runtime::scene_system::ModelInstanceComponent",
                     " Attached by [`SceneSystem::process_world_components()`] to entities whose\n"
                     " [`SpawnComponent`] has been instantiated; ties the entity to its runtime\n"
                     " model instance.")

}  // namespace tavik_scene_runtime::scene_system

namespace tavik_scene_runtime::animation_composer {

// Playback state of a node animation. Only `time`, `speed`, `paused` and
// `loop_animation` are reflected; a component rebuilt from a reflected value
// starts without an animation and drives no entity.
struct AnimationControllerComponent {
  float time = 0.0F;
  float speed = 1.0F;
  bool paused = false;
  bool loop_animation = true;
  std::optional<tavik_asset_streamer::AssetHandle<tavik_model_streamer::StreamedAnimation>> animation_handle;
  // The driven entities, each with the channel by which the animation addresses its node.
  std::vector<std::pair<tavik_entity::Entity, std::uint32_t>> affected_entities;

  bool operator==(const AnimationControllerComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(AnimationControllerComponent,
                     "tavik_scene_runtime::animation_composer::AnimationControllerComponent", "", TAVIK_FIELD(time, ""),
                     TAVIK_FIELD(speed, ""), TAVIK_FIELD(paused, ""), TAVIK_FIELD(loop_animation, ""))

}  // namespace tavik_scene_runtime::animation_composer

namespace tavik_scene_runtime {

// Makes the component types whose tables the scene runtime exposes known to
// `store`, in this order: `NodeComponent`, `ModelInstanceComponent`,
// `CarControlsComponent`, `NameComponent`, `AnimationControllerComponent`.
void register_scene_runtime_components(tavik_entity::ComponentStore& store);

}  // namespace tavik_scene_runtime
