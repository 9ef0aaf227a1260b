// The scene runtime's components as the reflection-based tools see them: which
// fields survive a round trip through a reflected value, strict conversion,
// partial patches, and the order in which their tables are registered.
#include <gtest/gtest.h>

#include "tavik_entity/components.hpp"
#include "tavik_reflect/reflect.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_world_api/components.hpp"

namespace tavik_scene_runtime {
namespace {

using animation_composer::AnimationControllerComponent;
using scene_system::ModelInstanceComponent;
using scene_system::ModelInstanceKey;
using scene_system::NodeComponent;
using scene_system::RuntimeModelKey;
using tavik_reflect::ReflectedValue;
using tavik_reflect::StructValue;

TEST(SceneComponents, LinksAreNotCarriedThroughAReflectedValue) {
  // Index and version are both nonzero, so a link that did survive the trip could not be mistaken
  // for the default 0 and 0 expected below.
  const NodeComponent node{{7, 3}};
  // The value is converted back from its reflected form alone. Conversion still succeeds without
  // the link, because the link is filled in with its default instead of being required.
  const auto node_back =
      tavik_reflect::from_reflect<NodeComponent>(tavik_reflect::reflect(tavik_reflect::to_value(node)));
  ASSERT_TRUE(node_back.has_value());
  // The root node's slot, unversioned.
  EXPECT_EQ(node_back->node.index, 0U);
  EXPECT_EQ(node_back->node.version, 0U);

  const ModelInstanceComponent instance{RuntimeModelKey{{3, 5}}, ModelInstanceKey{{2, 1}}};
  const auto instance_back =
      tavik_reflect::from_reflect<ModelInstanceComponent>(tavik_reflect::reflect(tavik_reflect::to_value(instance)));
  ASSERT_TRUE(instance_back.has_value());
  // Both links come back as the same default key, whichever keys went in. It differs from a node's
  // default of 0 and 0, so the two components must not share one notion of an unset link.
  EXPECT_EQ(instance_back->model.key, (tavik_collections::SlotKey{1, 0xFFFFFFFFU}));
  EXPECT_EQ(instance_back->instance.key, (tavik_collections::SlotKey{1, 0xFFFFFFFFU}));

  // Only a record converts.
  EXPECT_FALSE(tavik_reflect::from_reflect<NodeComponent>(tavik_reflect::reflect(ReflectedValue(1.0F))).has_value());
  EXPECT_FALSE(
      tavik_reflect::from_reflect<ModelInstanceComponent>(tavik_reflect::reflect(ReflectedValue(true))).has_value());
}

// Builds the record that an animation controller is converted from. Each value is the opposite of,
// or differs from, the component's default (time 0, speed 1, not paused, looping), so a field that
// silently fell back to its default would fail the checks. Without with_loop the record lacks just
// its last field.
StructValue controller_value(bool with_loop) {
  StructValue value;
  value.set("time", ReflectedValue(2.5F));
  value.set("speed", ReflectedValue(0.5F));
  value.set("paused", ReflectedValue(true));
  if (with_loop) value.set("loop_animation", ReflectedValue(false));
  return value;
}

TEST(SceneComponents, AnAnimationControllerConvertsOnlyFromAllFourFieldsOfTheirExactTypes) {
  const auto full = tavik_reflect::from_reflect<AnimationControllerComponent>(
      tavik_reflect::reflect(ReflectedValue(controller_value(true))));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->time, 2.5F);
  EXPECT_EQ(full->speed, 0.5F);
  EXPECT_TRUE(full->paused);
  EXPECT_FALSE(full->loop_animation);
  // The handle and the affected entities are not part of the record. They start out empty and
  // their absence does not make the conversion fail, unlike that of the four fields above.
  EXPECT_FALSE(full->animation_handle.has_value());
  EXPECT_TRUE(full->affected_entities.empty());

  // One missing field refuses the whole conversion. loop_animation is not replaced by its default
  // of true.
  EXPECT_FALSE(tavik_reflect::from_reflect<AnimationControllerComponent>(
                   tavik_reflect::reflect(ReflectedValue(controller_value(false))))
                   .has_value());
  // Starts from the complete record, so the type of time is the sole reason for the refusal. 2.5
  // is exact in both widths, which shows that the type counts and not a loss of precision.
  StructValue wrong_type = controller_value(true);
  wrong_type.set("time", ReflectedValue(2.5));  // f64, not f32
  EXPECT_FALSE(
      tavik_reflect::from_reflect<AnimationControllerComponent>(tavik_reflect::reflect(ReflectedValue(wrong_type)))
          .has_value());
}

TEST(SceneComponents, APatchChangesOnlyTheFieldsItHolds) {
  AnimationControllerComponent controller;
  // One entry that the patch does not mention, so that a patch which rebuilt the component from
  // defaults would lose it and be noticed.
  controller.affected_entities = {{tavik_entity::Entity{4}, 2}};
  StructValue speed_only;
  speed_only.set("speed", ReflectedValue(3.0F));
  speed_only.set("paused", ReflectedValue(std::uint32_t{1}));  // wrong type: ignored
  // A patch is lenient where from_reflect is strict: missing fields and fields of another type are
  // passed over, and the rest still applies. Here speed goes from 1 to 3 while the integer 1 does
  // not turn paused into true.
  tavik_reflect::reflect_mut(controller).patch(tavik_reflect::reflect(ReflectedValue(speed_only)));
  EXPECT_EQ(controller.speed, 3.0F);
  EXPECT_EQ(controller.time, 0.0F);
  EXPECT_FALSE(controller.paused);
  EXPECT_TRUE(controller.loop_animation);
  EXPECT_EQ(controller.affected_entities.size(), 1U);
}

TEST(SceneComponents, TheReflectedControllerListsItsFourFieldsInOrder) {
  AnimationControllerComponent controller;
  controller.paused = true;
  const ReflectedValue value = tavik_reflect::to_value(controller);
  const auto* record = value.get_if<StructValue>();
  ASSERT_NE(record, nullptr);
  // names and values run in parallel, so the third name, paused, belongs to the third value, which
  // is the one changed above. Comparing whole vectors also fails if a further field, such as the
  // affected entities, starts to be listed.
  EXPECT_EQ(record->names, (std::vector<std::string>{"time", "speed", "paused", "loop_animation"}));
  EXPECT_EQ(record->values, (std::vector<ReflectedValue>{ReflectedValue(0.0F), ReflectedValue(1.0F),
                                                         ReflectedValue(true), ReflectedValue(true)}));
}

TEST(SceneComponents, TablesAreRegisteredInTheirFixedOrderAndReflectAsEmptyMaps) {
  // A fresh store, so the list read below holds just what this one registration call adds.
  tavik_entity::ComponentStore store;
  register_scene_runtime_components(store);
  std::vector<std::string> paths;
  for (const auto& type : store.registered_types()) paths.push_back(type.descriptor->type_path);
  // Equality of the vectors checks order and count together: a table that is added, dropped or
  // moved fails here, and so does a renamed type path.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "tavik_scene_runtime::scene_system::NodeComponent",
                       "tavik_scene_runtime::scene_system::ModelInstanceComponent",
                       "tavik_world_api::components::CarControlsComponent",
                       "tavik_entity::components::NameComponent",
                       "tavik_scene_runtime::animation_composer::AnimationControllerComponent",
                   }));
  // The table is found by the component's type id and exists as soon as the type is registered,
  // before an entity has the component. Its reflected form is then a map of length 0, not a
  // missing map.
  const auto* table = store.storage(tavik_reflect::TypeId::of<AnimationControllerComponent>());
  ASSERT_NE(table, nullptr);
  const auto map = table->as_reflect().as_map();
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->len(), 0U);
}

}  // namespace
}  // namespace tavik_scene_runtime
