/*
 * Exercises DenseVec through the reflection layer, which presents it as a map from u64 index to
 * component. Reads go through a ReflectRef and its map view; writes go through the mutable view,
 * patch or the type-erased component storage, and the tests then inspect the store to see what
 * really changed. Keys of another type and values that do not convert are refused without stopping
 * the program, while the largest index is fatal.
 */
#include "tavik_collections/reflect_dense_vec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace dense_vec_test {

struct Tag {
  std::string text;
  float weight = 0;
  bool operator==(const Tag&) const = default;
};
TAVIK_REFLECT_STRUCT(Tag, "dense_vec_test::Tag", " A tag.", TAVIK_FIELD(text, ""), TAVIK_FIELD(weight, ""))

}  // namespace dense_vec_test

namespace {

using dense_vec_test::Tag;
using tavik_collections::DenseVec;
using namespace tavik_reflect;

// Filled with indices 7, 2, 5 in that order: dense order differs from index order.
DenseVec<Tag> filled() {
  DenseVec<Tag> store;
  store.insert(7, {"seven", 7});
  store.insert(2, {"two", 2});
  store.insert(5, {"five", 5});
  return store;
}

// Collects keys as the iterator yields them, without sorting. Both as_map() and the scalar are
// dereferenced unchecked, so the argument must be a map with u64 keys.
std::vector<std::uint64_t> keys_in_iteration_order(ReflectRef map) {
  std::vector<std::uint64_t> keys;
  MapIter entries = map.as_map()->iter();
  while (auto entry = entries.next()) keys.push_back(*entry->first.scalar<std::uint64_t>());
  return keys;
}

TEST(ReflectDenseVec, PresentsItselfAsAnOrderedMap) {
  const DenseVec<Tag> store = filled();
  const ReflectRef ref = reflect(store);
  EXPECT_EQ(ref.kind(), Kind::Map);
  EXPECT_FALSE(ref.as_struct());
  EXPECT_FALSE(ref.as_list());
  EXPECT_EQ(ref.type_path(), "tavik_collections::dense_vec::DenseVec<dense_vec_test::Tag>");
  // The addresses are compared: the store shares the type info object of the ordered map, although
  // its type path names DenseVec.
  const TypeInfo& map_info = type_info_of<std::map<std::uint64_t, Tag>>();
  EXPECT_EQ(&ref.type_info(), &map_info);

  EXPECT_EQ(keys_in_iteration_order(ref), (std::vector<std::uint64_t>{7, 2, 5}));
  EXPECT_EQ(ref.debug_text(),
            "{7: Tag { text: \"seven\", weight: 7.0 }, 2: Tag { text: \"two\", weight: 2.0 }, "
            "5: Tag { text: \"five\", weight: 5.0 }}");

  // Converting or cloning does not keep the dense order: the store iterates as 7, 2, 5, both
  // copies as 2, 5, 7.
  const ReflectedValue value = ref.to_value();
  EXPECT_EQ(keys_in_iteration_order(reflect(value)), (std::vector<std::uint64_t>{2, 5, 7}));
  ReflectBox clone = ref.clone();
  EXPECT_EQ(keys_in_iteration_order(clone.as_ref()), (std::vector<std::uint64_t>{2, 5, 7}));
  EXPECT_EQ(*clone.as_ref().downcast<DenseVec<Tag>>()->get(5), (Tag{"five", 5}));

  MapIter entries = ref.as_map()->iter();
  EXPECT_EQ(entries.remaining(), 3U);
  // nth(2) skips keys 7 and 2 and returns the third entry, key 5, which uses up the iterator.
  EXPECT_EQ(*entries.nth(2)->first.scalar<std::uint64_t>(), 5U);
  EXPECT_EQ(entries.remaining(), 0U);
}

TEST(ReflectDenseVec, EmptyStore) {
  const DenseVec<Tag> store;
  const ReflectRef ref = reflect(store);
  EXPECT_TRUE(ref.as_map()->is_empty());
  EXPECT_EQ(ref.debug_text(), "{}");
  EXPECT_EQ(ref.to_value(), ReflectedValue(MapValue{}));
  EXPECT_EQ(ref.clone().as_ref().downcast<DenseVec<Tag>>()->len(), 0U);
}

TEST(ReflectDenseVec, KeysMustBeU64Indices) {
  DenseVec<Tag> store = filled();
  const MapViewMut map = *reflect_mut(store).as_map();
  EXPECT_EQ(*map.as_ref().get(reflect(std::uint64_t{2}))->downcast<Tag>(), (Tag{"two", 2}));
  EXPECT_TRUE(map.as_ref().get(reflect(ReflectedValue(std::uint64_t{2}))));
  EXPECT_FALSE(map.as_ref().get(reflect(std::uint64_t{3})));
  // An index far above the largest stored one, 7, is simply absent, not an out-of-bounds error.
  EXPECT_FALSE(map.as_ref().get(reflect(std::uint64_t{1000})));

  for (const ReflectedValue& key : {ReflectedValue(std::uint32_t{9}), ReflectedValue("9"), ReflectedValue(USize{9})}) {
    // An empty result means either a refused insert or a new entry without a predecessor, so the
    // length check after the loop is what proves that nothing was stored.
    EXPECT_FALSE(map.insert(reflect(key), reflect(Tag{"nine", 9})));
    EXPECT_FALSE(map.remove(reflect(key)));
  }
  EXPECT_FALSE(map.insert(reflect(std::uint64_t{9}), reflect(1.0F))) << "a value that does not convert";
  EXPECT_EQ(store.len(), 3U);

  // This insert succeeds, and its result is empty because index 9 had no value to hand back; the
  // length going from 3 to 4 shows the difference.
  EXPECT_FALSE(map.insert(reflect(std::uint64_t{9}), reflect(to_value(Tag{"nine", 9}))));
  EXPECT_EQ(store.len(), 4U);
  const auto previous = map.insert(reflect(std::uint64_t{9}), reflect(Tag{"nine again", 9}));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->as_ref().downcast<Tag>()->text, "nine");
  EXPECT_EQ(store.len(), 4U);
}

TEST(ReflectDenseVec, RemoveKeepsEveryOtherEntryFindable) {
  // In dense order 7, 2, 5 these are the last, middle and first positions, so a removal that
  // misplaces a neighbour shows up in one of the rounds.
  for (const std::uint64_t removed : {5U, 2U, 7U}) {
    DenseVec<Tag> store = filled();
    const auto taken = reflect_mut(store).as_map()->remove(reflect(removed));
    ASSERT_TRUE(taken);
    // filled() gives each component a weight equal to its index, so the weight tells which entry
    // was found.
    EXPECT_EQ(taken->as_ref().downcast<Tag>()->weight, static_cast<float>(removed));
    for (const std::uint64_t other : {7U, 2U, 5U}) {
      const auto found = reflect(store).as_map()->get(reflect(other));
      EXPECT_EQ(found.has_value(), other != removed);
      if (found) {
        EXPECT_EQ(found->downcast<Tag>()->weight, static_cast<float>(other));
      }
    }
  }
}

TEST(ReflectDenseVec, PatchUpdatesOnlyExistingComponents) {
  DenseVec<Tag> store = filled();
  MapValue source;
  // Key 2 exists and the source names just its weight, so the text stays "two". Key 3 has no entry
  // and is not added, and the u32 key 5 does not match the u64 index 5.
  source.insert(std::uint64_t{2}, StructValue{{"weight"}, {20.0F}});
  source.insert(std::uint64_t{3}, to_value(Tag{"three", 3}));
  source.insert(std::uint32_t{5}, StructValue{{"weight"}, {50.0F}});
  reflect_mut(store).patch(reflect(ReflectedValue(source)));
  EXPECT_EQ(store.len(), 3U);
  EXPECT_EQ(*store.get(2), (Tag{"two", 20}));
  EXPECT_EQ(store.get(5)->weight, 5.0F);
  // A source that is not a map leaves the store as it was.
  reflect_mut(store).patch(reflect(ReflectedValue(ListValue{})));
  EXPECT_EQ(store.len(), 3U);
}

TEST(ReflectDenseVec, ComponentStorageRemovesByIndex) {
  auto storage = tavik_collections::make_component_storage<Tag>();
  EXPECT_EQ(storage->type_id(), TypeId::of<DenseVec<Tag>>());
  // Here the result reports success, unlike the map view's insert, which returns the previous
  // value.
  EXPECT_TRUE(storage->insert_reflected(4, reflect(to_value(Tag{"four", 4}))));
  EXPECT_FALSE(storage->insert_reflected(6, reflect(ReflectedValue(1.0F))));
  // Index 6 was refused above, so this removal finds no entry and must leave index 4 alone.
  storage->remove_entity(6);
  EXPECT_EQ(storage->downcast<Tag>()->len(), 1U);
  storage->remove_entity(4);
  EXPECT_EQ(storage->downcast<Tag>()->len(), 0U);
  EXPECT_EQ(storage->downcast<float>(), nullptr);
}

TEST(ReflectDenseVecDeathTest, TheLargestIndexIsRefused) {
  DenseVec<Tag> store;
  // Converting -1 gives 2^64 - 1, the largest u64.
  EXPECT_DEATH(reflect_mut(store).as_map()->insert(reflect(std::uint64_t(-1)), reflect(Tag{})),
               "Id has to be < usize::MAX");
}

}  // namespace
