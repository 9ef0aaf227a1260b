// Reading the bulk cluster pages: a well-formed object gives where its pages
// lie, its descriptors and its groups; an object of the earlier layout or of
// another format number is refused by name, and counts that disagree, a
// cluster outside its pages, or groups the level-of-detail passes would
// misread, are refused before anything streams. A skinned mesh's joints and
// weights come back word for word; an object without them keeps the root's
// skin field zero.
#include "tavik_model_api/cluster_pages.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace tavik_model_api {
namespace {

using tavik_archive::Bytes;

// Two clusters in one page: the second after the first's 3 vertices and 1
// triangle; group 0 holds cluster 1, the root group 1 holds cluster 0.
struct Fixture {
  std::uint32_t page_count = 1;
  std::uint32_t cluster_count = 2;
  std::uint32_t format = kClusterPagesFormat;
  // Each cluster takes 16 descriptor words. Word 0 is its page, word 1 its byte offset in the
  // page, and word 2 holds the vertex count in the low half and the triangle count in the high
  // half.
  std::vector<std::uint32_t> descs = [] {
    std::vector<std::uint32_t> words(32, 0);
    words[2] = 3 | (1 << 16);
    // The first cluster takes 3 * 12 + 1 * 4 = 40 bytes, so the second starts at byte 40.
    words[17] = 40;
    words[18] = 64 | (128 << 16);
    return words;
  }();
  std::uint64_t page_bytes = kClusterPageBytes;
  std::size_t records = 2;
  // Group g owns the children from offset g up to offset g + 1: group 0 has children[0] = 1 and
  // group 1 has children[1] = 0.
  std::vector<std::uint32_t> child_offsets{0, 1, 2};
  std::vector<std::uint32_t> children{1, 0};
  std::uint32_t root_group = 1;
  std::vector<std::uint32_t> skin;

  Bytes write() const {
    // The record and page lists are sized by their own fields, apart from the counts stored in the
    // root, so a test can make the two disagree.
    const Bytes record_bytes(records * kClusterPageRecordSize, 0);
    // The fill value 7 lets a test recognise where the page bytes begin and end.
    const Bytes pages(page_bytes, 7);
    return write_cluster_pages({.records = record_bytes,
                                .child_offsets = child_offsets,
                                .children = children,
                                .descs = descs,
                                .pages = pages,
                                .skin = skin,
                                .page_count = page_count,
                                .cluster_count = cluster_count,
                                .root_group = root_group,
                                .level_count = 2,
                                .format = format});
  }
};

// The earlier layout: six lists (records, child offsets, children, vertex
// indices, triangle corners, ranges) in a 96-byte root.
Bytes earlier_layout() {
  tavik_archive::Writer writer;
  const auto words = [&](std::vector<std::uint32_t> values) {
    // The last argument counts elements, not bytes: a word list passes its number of words, and
    // the single record below passes 1.
    return writer.write_bytes(
        tavik_archive::ByteSpan(reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * 4),
        values.size());
  };
  const tavik_archive::Block blocks[] = {writer.write_bytes(Bytes(kClusterPageRecordSize, 0), 1),
                                         words({0, 0}),
                                         words({}),
                                         words({0, 1, 2}),
                                         writer.write_bytes(Bytes{0, 1, 2, 0}),
                                         words({0, 3, 0, 1})};
  // The lists are written first because the root refers to their blocks. Each reference takes 16
  // bytes, so six of them fill the 96-byte root.
  tavik_archive::Record root(writer, 96);
  for (std::size_t i = 0; i < 6; ++i) root.put_list(16 * i, blocks[i]);
  root.commit();
  return std::move(writer).finish();
}

TEST(ClusterPages, AWellFormedObjectGivesItsPagesAndDescriptors) {
  const Fixture f;
  const Bytes object = f.write();
  const auto read = read_cluster_pages(object);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->page_count, 1u);
  EXPECT_EQ(read->cluster_count, 2u);
  EXPECT_EQ(read->descs, f.descs);
  EXPECT_EQ(read->child_offsets, f.child_offsets);
  EXPECT_EQ(read->children, f.children);
  EXPECT_EQ(read->root_group, 1u);
  EXPECT_EQ(read->level_count, 2u);
  // This bound must hold before the page's bytes are indexed, hence an assertion that ends the
  // test.
  ASSERT_LE(read->pages_offset + kClusterPageBytes, object.size());
  EXPECT_EQ(object[read->pages_offset], 7);
  EXPECT_EQ(object[read->pages_offset + kClusterPageBytes - 1], 7);
  // The first and last page bytes alone would not show an offset that is right by chance; the byte
  // before must belong to something else.
  EXPECT_NE(object[read->pages_offset - 1], 7) << "page 0 starts where the object says";
}

// Two words per cluster vertex.
std::vector<std::uint32_t> skin_words(std::size_t vertices = 67) {
  // The default of 67 vertices is the fixture's 3 + 64, which gives 134 words.
  std::vector<std::uint32_t> words(vertices * 2);
  // The words all differ, starting 3, 0x01010104, 0x02020205, so a shifted or reordered list
  // cannot compare equal.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 0x01010101u + 3);
  return words;
}

// The fixture with a third cluster of 2 vertices after the second in the
// page, in group 0 with it: an odd count leaves the lists after the 30-byte
// records off the word.
Fixture three_clusters() {
  Fixture f;
  f.cluster_count = 3;
  f.records = 3;
  f.descs.resize(48, 0);
  // The second cluster starts at 40 and takes 64 * 12 + 128 * 4 = 1280 bytes, so the third starts
  // at 1320.
  f.descs[33] = 40 + 64 * 12 + 128 * 4;
  f.descs[34] = 2 | (1 << 16);
  // Group 0 now holds clusters 1 and 2 and group 1 still holds cluster 0, so the root group stays
  // 1.
  f.child_offsets = {0, 2, 3};
  f.children = {1, 2, 0};
  return f;
}

TEST(ClusterPages, ASkinnedMeshsJointsAndWeightsComeBackAndOthersStoreNone) {
  struct Case {
    const char* what;
    Fixture fixture;
    std::size_t skin_vertices;
  };
  // The vertex counts must match the descriptors: 3 + 64 = 67 for two clusters, and 2 more for
  // three.
  const Case cases[] = {{"two clusters", Fixture{}, 67}, {"three clusters", three_clusters(), 69}};
  for (const Case& c : cases) {
    Fixture f = c.fixture;
    const Bytes plain = f.write();
    const auto unskinned = read_cluster_pages(plain);
    ASSERT_TRUE(unskinned.has_value()) << c.what << ": " << unskinned.error();
    EXPECT_TRUE(unskinned->skin.empty()) << c.what;
    // The root is the last thing in the object, so its place follows from the size; its field at
    // byte 96 refers to the skin list.
    const std::size_t root = plain.size() - kClusterPagesRootSize;
    EXPECT_EQ(tavik_archive::load_u64(plain, root + 96), 0u) << c.what << ": no skin list, no offset";
    // With 30-byte records, two clusters give 60 + 4 * (3 + 2 + 32) + 131072 = 131280 bytes. Three
    // give 90 + 4 * (3 + 3 + 48) + 131072 = 131378, which is no multiple of 4, so padding after
    // any list would show in the size.
    const std::size_t list_bytes = f.records * kClusterPageRecordSize +
                                   4 * (f.child_offsets.size() + f.children.size() + f.descs.size()) + f.page_bytes;
    EXPECT_EQ(plain.size(), list_bytes + kClusterPagesRootSize) << c.what << ": nothing between the lists";

    // The same fixture is written again with only the skin added, so any difference between the
    // two objects comes from the skin.
    f.skin = skin_words(c.skin_vertices);
    const Bytes skinned = f.write();
    const auto read = read_cluster_pages(skinned);
    ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error();
    EXPECT_EQ(read->skin, f.skin) << c.what;
    EXPECT_EQ(read->descs, f.descs) << c.what;
    EXPECT_EQ(skinned[read->pages_offset], 7) << c.what;
    // The root is left out of the comparison because its skin field has to differ.
    EXPECT_EQ(Bytes(skinned.begin(), skinned.begin() + static_cast<std::ptrdiff_t>(list_bytes)),
              Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(list_bytes)))
        << c.what << ": the lists before the skin list keep their bytes";
  }
}

TEST(ClusterPages, ASkinListOutsideTheObjectIsRefused) {
  Fixture f;
  f.skin = skin_words();
  const Bytes good = f.write();
  const std::size_t field = good.size() - kClusterPagesRootSize + 96;
  // Each call starts from a fresh copy of the good object and overwrites only the 8-byte skin
  // offset.
  const auto with_offset = [&](std::int64_t offset) {
    Bytes bytes = good;
    std::memcpy(&bytes[field], &offset, 8);
    return bytes;
  };
  const std::int64_t kept = static_cast<std::int64_t>(tavik_archive::load_u64(good, field));
  const std::string error = "the cluster pages' skin list of 67 vertices does not lie inside the object";
  // Counted from the field itself, the second offset lands 4 bytes before the object's start. The
  // last one moves the true place by only 2 bytes, so a small error must be refused as well as a
  // gross one.
  for (const std::int64_t offset :
       {std::int64_t{8}, -static_cast<std::int64_t>(field) - 4, std::int64_t{-104}, kept + 2}) {
    const auto read = read_cluster_pages(with_offset(offset));
    ASSERT_FALSE(read.has_value()) << offset;
    EXPECT_EQ(read.error(), error) << offset;
  }
}

// Errors are compared as whole strings, so a new format number or a reworded message must be
// changed here too.
TEST(ClusterPages, OtherFormatsAndInconsistentObjectsAreRefusedByName) {
  struct Case {
    const char* what;
    std::function<Bytes()> object;
    std::string error;
  };
  // Returns a function that builds a fresh fixture, spoils it and writes it. The change is
  // captured by value because the function is run later, from the table of cases.
  const auto spoiled = [](std::function<void(Fixture&)> spoil) {
    return [spoil] {
      Fixture f;
      spoil(f);
      return f.write();
    };
  };
  // Apart from the old layout and the short buffer, each case spoils one aspect so that the
  // earlier checks still pass. Offsets {0, 2, 1, 2} still end at the 2 children, so the refusal
  // falls on group 1, which runs from 2 to 1. A cluster placed 1024 bytes before the page's end
  // needs 1280. The old layout's message gives no format number, unlike the others.
  const Case cases[] = {
      {"the earlier layout", earlier_layout,
       "the cluster pages are not packed cluster pages of format 4; cook the scene again"},
      {"level 0 alone", spoiled([](Fixture& f) { f.format = 2; }),
       "the cluster pages are not packed cluster pages of format 4 (their format is 2); cook the scene again"},
      {"positions and triangles alone, the format before", spoiled([](Fixture& f) { f.format = 3; }),
       "the cluster pages are not packed cluster pages of format 4 (their format is 3); cook the scene again"},
      {"a later format", spoiled([](Fixture& f) { f.format = 5; }),
       "the cluster pages are not packed cluster pages of format 4 (their format is 5); cook the scene again"},
      {"too short", [] { return Bytes(40, 0); },
       "the cluster pages object of 40 bytes is too short for packed cluster pages"},
      {"a page short", spoiled([](Fixture& f) { f.page_bytes = kClusterPageBytes - 4; }),
       "the cluster pages hold 131068 page bytes for 1 pages"},
      {"a record missing", spoiled([](Fixture& f) { f.records = 1; }),
       "the cluster pages hold 1 records and 32 descriptor words for 2 clusters"},
      {"a cluster in a page past the pages", spoiled([](Fixture& f) { f.descs[16] = 1; }),
       "cluster 1 does not lie inside one of the 1 pages"},
      {"a cluster running past its page's end",
       spoiled([](Fixture& f) { f.descs[17] = static_cast<std::uint32_t>(kClusterPageBytes) - 1024; }),
       "cluster 1 does not lie inside one of the 1 pages"},
      {"no group offsets", spoiled([](Fixture& f) { f.child_offsets.clear(); }),
       "the cluster pages' 0 group offsets do not cover their 2 children"},
      {"offsets short of the children", spoiled([](Fixture& f) { f.child_offsets = {0, 1, 1}; }),
       "the cluster pages' 3 group offsets do not cover their 2 children"},
      {"offsets out of order", spoiled([](Fixture& f) { f.child_offsets = {0, 2, 1, 2}; }),
       "cluster group 1 does not hold between 0 and 64 clusters"},
      {"a group of 65", spoiled([](Fixture& f) {
         // All 65 children name cluster 0, which exists, and the offsets cover them, so only the
         // group's size is wrong. With a single group left, the root has to become group 0.
         f.children.assign(65, 0);
         f.child_offsets = {0, 65};
         f.root_group = 0;
       }),
       "cluster group 0 does not hold between 0 and 64 clusters"},
      {"a child that is no cluster", spoiled([](Fixture& f) { f.children[1] = 2; }),
       "a cluster group names cluster 2 of 2"},
      {"a root that is no group", spoiled([](Fixture& f) { f.root_group = 2; }),
       "the root group 2 is not one of the 2 groups"},
  };
  for (const Case& c : cases) {
    const Bytes object = c.object();
    const auto read = read_cluster_pages(object);
    // Reading the error is only valid once the result is known to hold no value, so this check
    // ends the test on failure.
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace tavik_model_api
