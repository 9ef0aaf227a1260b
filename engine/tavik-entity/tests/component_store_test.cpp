/*
 * Checks the component store, its change logs and the registry by type path. A long random run
 * compares the store with a simple model after its steps, and a table of small scenarios pins down
 * what a reader of added, removed and updated entities gets. The other tests cover index reuse,
 * replacement, reflected adds, exact path matching and the messages of fatal misuse. Much of the
 * file leans on one fact: in a fresh store the first entity has index 1 and the next ones count up
 * from there.
 */
#include "tavik_entity/component_store.hpp"
#include "tavik_entity/component_type_registry.hpp"
#include "tavik_entity/components.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

namespace store_test {

struct Position {
  float x = 0;
  bool operator==(const Position&) const = default;
};
TAVIK_REFLECT_STRUCT(Position, "store_test::Position", " Where.", TAVIK_FIELD(x, ""))

}  // namespace store_test

namespace {

using namespace tavik_entity;
using components::NameComponent;
using store_test::Position;
using tavik_reflect::ReflectedValue;

std::vector<std::uint32_t> indices(const std::vector<Entity>& entities) {
  std::vector<std::uint32_t> out;
  for (const Entity e : entities) out.push_back(e.index);
  return out;
}
template <typename T>
std::vector<std::uint32_t> indices(const std::vector<ComponentItem<T>>& items) {
  std::vector<std::uint32_t> out;
  for (const auto& item : items) out.push_back(item.entity.index);
  return out;
}

// A plain model of the store: live entities, their components and the events since the readers' last look.
struct Model {
  // Ordered containers here and for the components give ascending indices, the order in which the
  // store is expected to return entities.
  std::set<std::uint32_t> live;
  // Together with `next` this mirrors the allocator: released indices come back from the front,
  // and a new one is made only when none is waiting.
  std::deque<std::uint32_t> free;
  std::uint32_t next = 0;
  std::map<std::uint32_t, float> positions;
  std::map<std::uint32_t, std::string> names;
  // Holds only entities that still have a Position: removing the component takes the entity out
  // again, because a read of the added log leaves out entities that have lost the type.
  std::set<std::uint32_t> added_positions;    // since the last read
  // Keeps an entity even if it gets a Position again before the read, so one index can be in both
  // sets.
  std::set<std::uint32_t> removed_positions;  // since the last read
};

TEST(ComponentStore, RandomSequencesMatchAReferenceModel) {
  // The fixed seed makes a failure repeat with the same run and step.
  std::mt19937 rng(12345);
  for (int run = 0; run < 20; ++run) {
    ComponentStore store;
    Model model;
    ChangeCursor added_cursor;
    ChangeCursor removed_cursor;
    for (int step = 0; step < 400; ++step) {
      const std::vector<std::uint32_t> live(model.live.begin(), model.live.end());
      const auto pick = [&] { return live[rng() % live.size()]; };
      // With nothing live the only step is a create, since pick() would take a remainder by zero.
      // Otherwise 0 creates, 1 and 2 add a Position, 3 adds a name, 4 removes a Position, and 5
      // and 6 despawn. Despawning is twice as likely as creating, so few entities live at once and
      // indices are reused often.
      const unsigned op = live.empty() ? 0 : rng() % 7;
      if (op == 0) {
        const Entity e = store.create_entity();
        std::uint32_t expected;
        if (!model.free.empty()) {
          expected = model.free.front();
          model.free.pop_front();
        } else {
          expected = ++model.next;
        }
        ASSERT_EQ(e.index, expected);
        model.live.insert(expected);
      } else if (op == 1 || op == 2) {
        const std::uint32_t i = pick();
        const float x = static_cast<float>(rng() % 100);
        store.add_component(Entity{i}, Position{x});
        // Adding to an entity that already holds a Position is a replacement, which the store does
        // not report as added.
        if (!model.positions.contains(i)) model.added_positions.insert(i);
        model.positions[i] = x;
      } else if (op == 3) {
        const std::uint32_t i = pick();
        store.add_component(Entity{i}, NameComponent{std::to_string(rng() % 10)});
        model.names[i] = store.get<NameComponent>(Entity{i}).name;
      } else if (op == 4) {
        const std::uint32_t i = pick();
        // Skips the checks below as well, even on a step that would read the logs. The model's
        // sets then go on collecting, just as the unread log entries do, until the next read.
        if (!model.positions.contains(i)) continue;
        store.remove_component<Position>(Entity{i});
        model.positions.erase(i);
        model.added_positions.erase(i);
        model.removed_positions.insert(i);
      } else {
        const std::uint32_t i = pick();
        store.despawn(Entity{i});
        // Despawning a holder must be reported as a removal, the same as an explicit remove; an
        // entity without a Position leaves no trace in the log.
        if (model.positions.erase(i) != 0) {
          model.added_positions.erase(i);
          model.removed_positions.insert(i);
        }
        model.names.erase(i);
        model.live.erase(i);
        model.free.push_back(i);
      }

      for (const std::uint32_t i : model.live) {
        const Position* position = store.try_get<Position>(Entity{i});
        ASSERT_EQ(position != nullptr, model.positions.contains(i)) << "entity " << i << " step " << step;
        if (position != nullptr) {
          ASSERT_EQ(position->x, model.positions.at(i));
        }
        const NameComponent* name = store.try_get<NameComponent>(Entity{i});
        ASSERT_EQ(name != nullptr, model.names.contains(i));
      }
      // Comparing whole lists catches both a wrong member and a wrong order.
      std::vector<std::uint32_t> expected_positions;
      for (const auto& [i, x] : model.positions) expected_positions.push_back(i);
      ASSERT_EQ(indices(store.iter<Position>()), expected_positions);
      std::vector<std::uint32_t> both;
      for (const auto& [i, x] : model.positions) {
        if (model.names.contains(i)) both.push_back(i);
      }
      // Only entities that hold both types may appear: with positions on 1, 2, 4 and names on 2,
      // 3, 4 the pairs are 2 and 4.
      const auto pairs = store.iter_pair<Position, NameComponent>();
      ASSERT_EQ(pairs.size(), both.size());
      for (std::size_t k = 0; k < pairs.size(); ++k) ASSERT_EQ(pairs[k].entity.index, both[k]);

      // Reading only now and then lets several changes to one entity pile up between two reads. If
      // 3 is removed and added again in between, both reads must return it once.
      if (step % 5 == 0) {
        ASSERT_EQ(indices(store.added_since<Position>(added_cursor)),
                  std::vector<std::uint32_t>(model.added_positions.begin(), model.added_positions.end()));
        ASSERT_EQ(indices(store.removed_since<Position>(removed_cursor)),
                  std::vector<std::uint32_t>(model.removed_positions.begin(), model.removed_positions.end()));
        model.added_positions.clear();
        model.removed_positions.clear();
      }
    }
  }
}

TEST(ComponentStore, ChangeCursorTable) {
  // Each row: what happens, then what the same reader reads.
  ComponentStore store;
  // Created in order in an empty store, so e[i - 1] is the entity with index i, and e[3] below is
  // entity 4.
  std::vector<Entity> e(12);
  for (Entity& entity : e) entity = store.create_entity();
  ChangeCursor added;
  ChangeCursor removed;
  ChangeCursor updated;
  struct Row {
    const char* what;
    std::function<void()> act;
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> removed;
    std::vector<std::uint32_t> updated;
  };
  // The rows share one store and one set of cursors, so their order matters: a row starts from the
  // state the earlier rows left and expects only its own changes.
  const std::vector<Row> rows = {
      {"nothing registered yet", [] {}, {}, {}, {}},
      {"adds 5, 3, 9",
       [&] {
         // The expected list is 3, 5, 9: results come in entity order, not in the order of the
         // adds.
         for (const std::uint32_t i : {5U, 3U, 9U}) store.add_component(e[i - 1], Position{});
       },
       {3, 5, 9},
       {},
       {}},
      {"adds 4; the newest entry already read is not delivered again",
       [&] { store.add_component(e[3], Position{}); },
       {4},
       {},
       {}},
      {"no change", [] {}, {}, {}, {}},
      {"adds 6 and removes it again",
       [&] {
         // The add of 6 was logged, but 6 no longer holds a Position when the reader looks, so
         // only the removal is delivered.
         store.add_component(e[5], Position{});
         store.remove_component<Position>(e[5]);
       },
       {},
       {6},
       {}},
      {"removes 3 and adds it again",
       [&] {
         // The removal is delivered although 3 holds the type again by then; only the read of
         // added entities looks at the present state.
         store.remove_component<Position>(e[2]);
         store.add_component(e[2], Position{});
       },
       {3},
       {3},
       {}},
      {"updates 9 twice and re-adds 4 (a replacement)",
       [&] {
         // Three changes, 9, 9 and 4, are read as 4 and 9. The add to 4 counts as an update
         // because 4 already holds a Position.
         store.update_component(e[8], Position{1});
         store.update_component(e[8], Position{2});
         store.add_component(e[3], Position{3});
       },
       {},
       {},
       {4, 9}},
      {"despawns 5", [&] { store.despawn(e[4]); }, {}, {5}, {}},
  };
  for (const Row& row : rows) {
    row.act();
    EXPECT_EQ(indices(store.added_since<Position>(added)), row.added) << row.what;
    EXPECT_EQ(indices(store.removed_since<Position>(removed)), row.removed) << row.what;
    EXPECT_EQ(indices(store.updated_since<Position>(updated)), row.updated) << row.what;
  }

  // The adds so far were 5, 3, 9, 4, 6 and 3 again. Entities 5 and 6 have lost the type and the
  // two adds of 3 merge, which leaves 3, 4, 9.
  ChangeCursor late;
  EXPECT_EQ(indices(store.added_since<Position>(late)), (std::vector<std::uint32_t>{3, 4, 9}))
      << "a new reader sees every entry of entities that still hold the type";
  EXPECT_TRUE(store.added_since<Position>(late).empty());
}

// Uses the log without a store around it: entries come back in push order, neither sorted nor
// filtered.
TEST(ComponentEventLog, EveryReaderSeesEveryEntryOnce) {
  ComponentEventLog log;
  ChangeCursor first;
  for (const std::uint32_t i : {3U, 5U, 9U}) log.push(i);
  EXPECT_EQ(log.read_since(first), (std::vector<std::uint32_t>{3, 5, 9}));
  EXPECT_TRUE(log.read_since(first).empty());
  log.push(4);
  EXPECT_EQ(log.read_since(first), (std::vector<std::uint32_t>{4}));
  // A fresh cursor starts at the oldest entry, whatever other readers have consumed, and gets 4
  // last because it was pushed last.
  ChangeCursor second;
  EXPECT_EQ(log.read_since(second), (std::vector<std::uint32_t>{3, 5, 9, 4}));
  ChangeCursor never;
  EXPECT_TRUE(ComponentEventLog{}.read_since(never).empty());
  // A read that finds nothing in an empty log leaves the cursor without a position.
  EXPECT_FALSE(never.slot.has_value());
}

TEST(ComponentStore, EntityIndicesAreReusedOldestFirst) {
  ComponentStore store;
  const Entity a = store.create_entity();
  const Entity b = store.create_entity();
  const Entity c = store.create_entity();
  // Released as 3 then 1, so the next creates return 3, then 1, and only then the new index 4,
  // which is b.index + 2.
  store.despawn(c);
  store.despawn(a);
  EXPECT_EQ(store.create_entity(), c);
  EXPECT_EQ(store.create_entity(), a);
  EXPECT_EQ(store.create_entity().index, b.index + 2);
}

TEST(ComponentStore, DespawnWithoutComponentsRecordsNothing) {
  ComponentStore store;
  // Registered first so that despawn has a type to visit and must skip it because the entity does
  // not hold it.
  store.register_component_type<Position>();
  const Entity e = store.create_entity();
  store.despawn(e);
  ChangeCursor cursor;
  EXPECT_TRUE(store.removed_since<Position>(cursor).empty());
  EXPECT_FALSE(cursor.slot.has_value());
}

TEST(ComponentStore, AddingAgainReplaces) {
  ComponentStore store;
  const Entity e = store.create_entity();
  store.add_component(e, NameComponent{"a"});
  store.add_component(e, NameComponent{"b"});
  EXPECT_EQ(store.get<NameComponent>(e).name, "b");
  EXPECT_EQ(store.entities_with<NameComponent>().size(), 1U);
  // The first add has already registered the type, so registering it again must not create a
  // second entry.
  store.register_component_type<NameComponent>();
  EXPECT_EQ(store.registered_types().size(), 1U);
}

TEST(ComponentStore, ReflectedAddsConvertFirst) {
  ComponentStore store;
  store.register_component_type<Position>();
  const Entity e = store.create_entity();
  const tavik_reflect::TypeId id = tavik_reflect::TypeId::of<Position>();
  // A bare number does not have the shape of a struct with a field x, so the conversion fails and
  // the call returns false instead of stopping the program.
  EXPECT_FALSE(store.add_component_reflected(e, id, tavik_reflect::reflect(ReflectedValue(1.0F))));
  EXPECT_TRUE(store.entities_with<Position>().empty()) << "a failed conversion changes nothing";
  ChangeCursor cursor;
  EXPECT_TRUE(store.added_since<Position>(cursor).empty());
  // The Position is first turned into a generic value, so the store has to build the component
  // back from its field.
  EXPECT_TRUE(store.add_component_reflected(e, id, tavik_reflect::reflect(tavik_reflect::to_value(Position{2}))));
  EXPECT_EQ(store.get<Position>(e), Position{2});
  const auto* storage = store.storage(id);
  ASSERT_NE(storage, nullptr);
  // The key 1 is the entity's index, under which the storage keeps the component.
  EXPECT_EQ(storage->as_reflect().debug_text(), "{1: Position { x: 2.0 }}");
}

TEST(ComponentTypeRegistry, AddsByExactTypePath) {
  ComponentStore store;
  ComponentTypeRegistry registry;
  registry.register_type<NameComponent>();
  // The second registration replaces the entry under the same path, so three calls leave two
  // entries.
  registry.register_type<NameComponent>();
  registry.register_type<Position>();
  EXPECT_EQ(registry.len(), 2U);
  const Entity e = store.create_entity();
  // One unnamed field fits NameComponent but not Position, so the same value serves the successful
  // add and the failed conversion further down.
  const ReflectedValue car = tavik_reflect::TupleStructValue{{"Car"}};

  ASSERT_TRUE(
      store.add_component_by_name(registry, e, "tavik_entity::components::NameComponent", tavik_reflect::reflect(car)));
  EXPECT_EQ(store.get<NameComponent>(e).name, "Car");

  // The first path differs only in case, the second only by a trailing space, and the third names
  // a type that was not registered.
  for (const char* path : {"tavik_entity::components::namecomponent", "tavik_entity::components::NameComponent ",
                           "store_test::Velocity"}) {
    const auto result = registry.add_component(store, e, path, tavik_reflect::reflect(car));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ComponentRegistryError::Kind::NotRegistered);
    EXPECT_EQ(result.error().message(), fmt::format("Component type '{}' has not been registered", path));
  }
  const auto failed = registry.add_component(store, e, "store_test::Position", tavik_reflect::reflect(car));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Failed to construct component of type 'store_test::Position' from the reflected value");
  // The two types are NameComponent and Position; the latter was registered just before its value
  // failed to convert.
  EXPECT_EQ(store.registered_types().size(), 2U) << "the type stays registered";
  EXPECT_EQ(store.try_get<Position>(e), nullptr);

  // Removes through the registry's function pointer, with the type known only by its path.
  registry.find("tavik_entity::components::NameComponent")->remove_from_entity(store, e);
  EXPECT_EQ(store.try_get<NameComponent>(e), nullptr);
}

// EXPECT_DEATH runs its statement in a child process, so the store here is unchanged by it and the
// next check starts from the same state.
TEST(ComponentStoreDeathTest, MisuseStopsWithAMessage) {
  ComponentStore store;
  const Entity e = store.create_entity();
  store.add_component(e, Position{});
  EXPECT_DEATH(store.get<NameComponent>(e), "no entry found for key");
  EXPECT_DEATH(store.remove_component<NameComponent>(e),
               "Entity \\{ index: 1 \\} does not have component of type tavik_entity::components::NameComponent");
  EXPECT_DEATH(store.update_component(e, NameComponent{}),
               "Entity \\{ index: 1 \\} does not have a component of type "
               "tavik_entity::components::NameComponent to update");
  // Only Position has been registered in this store, so the call stops at the type check, before
  // it looks at the entity or the value.
  EXPECT_DEATH(store.add_component_reflected(e, tavik_reflect::TypeId::of<NameComponent>(),
                                             tavik_reflect::reflect(NameComponent{})),
               "Component of type tavik_entity::components::NameComponent has not been registered through "
               "`ComponentStore::register_component_type\\(\\)` or `ComponentStore::add_component\\(\\)`");
  store.remove_component<Position>(e);
  // The type is registered this time but the entity no longer holds it; the message has the same
  // form as for the unregistered type above.
  EXPECT_DEATH(store.remove_component<Position>(e),
               "Entity \\{ index: 1 \\} does not have component of type store_test::Position");
  store.despawn(e);
  EXPECT_DEATH(store.add_component(e, Position{}), "Entity \\{ index: 1 \\} is not a live entity");
  EXPECT_DEATH(store.despawn(e), "");
}

}  // namespace
