// The records of the animation passes, byte for byte as the kernels read
// them, and the dispatch sizes that go with them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tavik_animation/record_packing.hpp"

namespace tavik_animation {
namespace {

// Pins the word layout of the animation passes' records, the prefix sums packed beside them and
// the group counts used to dispatch them. Most tests fill each input with values that encode their
// record and word position, pack a list, flatten the records to 32-bit words and compare by
// arithmetic, so a swapped field names its own place. Prefix sums are exclusive: an entry counts
// what comes before its instance, and the total is what the dispatch is sized from. Inputs that
// break a precondition are checked in two ways: most must stop the process, while an ill-sized
// cluster skin buffer must return nothing.
template <typename T>
std::vector<std::uint32_t> words_of(const std::vector<T>& records) {
  std::vector<std::uint32_t> words(records.size() * sizeof(T) / 4);
  // No copy from an empty list: its data may be null, which memcpy may not take.
  if (!words.empty()) std::memcpy(words.data(), records.data(), words.size() * 4);
  return words;
}

std::uint32_t float_bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}

// Bone counts of 10, 20 and 40 give starts of 0, 10 and 30 and a total of 70. An empty skeleton
// takes no room, so the next one shares its start, as {0, 5} shows.
TEST(RecordPacking, SkeletonUpdatesCarryTheirHandlesAndBonePrefixSums) {
  struct Case {
    std::vector<std::uint32_t> bones;
    std::vector<std::uint32_t> prefix_sums;
    std::uint32_t total;
  };
  for (const Case& c :
       {Case{{10, 20}, {0, 10}, 30}, Case{{10, 20, 40}, {0, 10, 30}, 70}, Case{{}, {}, 0}, Case{{0, 5}, {0, 0}, 5}}) {
    std::vector<SkeletonUpdateInput> updates;
    for (std::uint32_t i = 0; i < c.bones.size(); ++i) {
      const std::uint32_t h = 100 * (i + 1);
      // The bone count is passed twice, for the skeleton and for its sample, because packing stops
      // when the skeleton has more bones than the sample.
      updates.push_back({{h + 1, h + 2, h + 3, h + 4, h + 5, h + 6, h + 7}, c.bones[i], c.bones[i]});
    }
    const PackedSkeletonUpdates packed = pack_skeleton_updates(updates);
    EXPECT_EQ(packed.bone_prefix_sums, c.prefix_sums);
    EXPECT_EQ(packed.total_bones, c.total);
    const auto words = words_of(packed.records);
    ASSERT_EQ(words.size(), 7 * c.bones.size());
    for (std::size_t w = 0; w < words.size(); ++w) {
      // Offsets 0..24: channel output, bind pose, animated, parents, chained, ibms, transforms.
      EXPECT_EQ(words[w], 100 * (w / 7 + 1) + w % 7 + 1) << "word " << w;
    }
    // The dispatch over the concatenated bones.
    EXPECT_EQ(group_count(packed.total_bones), (c.total + 63) / 64);
  }
}

TEST(RecordPackingDeathTest, ASkeletonLargerThanItsSampleStops) {
  // 23 bones against a sample of 22 is the smallest excess, one bone.
  const SkeletonUpdateInput update{{}, 23, 22};
  EXPECT_DEATH(pack_skeleton_updates(std::span(&update, 1)),
               "assertion failed: num_bones <= skeleton_update.sample.num_bones");
}

// Each instance is rounded up to whole groups of 64 vertices on its own: 64, 65 and 0 vertices
// take 1, 2 and 0 groups. The sums have one entry more than the instances, so an empty list still
// yields {0}.
TEST(RecordPacking, SkinningRecordsGroupPrefixSumsAndJointWord) {
  struct Case {
    std::vector<std::uint32_t> vertices;
    std::vector<std::uint32_t> prefix_sums;  // with the total appended
    std::uint32_t total;
  };
  for (const Case& c : {Case{{64, 65, 0}, {0, 1, 3, 3}, 3}, Case{{100, 64}, {0, 2, 3}, 3}, Case{{0}, {0, 0}, 0},
                        Case{{}, {0}, 0}, Case{{1, 128, 129}, {0, 1, 3, 6}, 6}}) {
    std::vector<SkinningInput> instances;
    for (std::uint32_t i = 0; i < c.vertices.size(); ++i) {
      SkinningRecord handles;
      std::array<std::uint32_t, 9> words{};
      // The values stay far below bit 23, so the joint handle among them passes through its index
      // mask unchanged, and with the width flag left at its default bit 31 stays clear.
      for (std::uint32_t w = 0; w < 9; ++w) words[w] = 10 * i + w + 1;
      std::memcpy(static_cast<void*>(&handles), words.data(), sizeof(handles));
      // The bounds index counts down from 7 so that it cannot be mistaken for the instance's
      // position.
      instances.push_back({handles, c.vertices[i], 7 - i});
    }
    const PackedSkinning packed = pack_skinning(instances);
    EXPECT_EQ(packed.group_prefix_sums, c.prefix_sums);
    EXPECT_EQ(packed.total_groups, c.total);
    EXPECT_EQ(packed.vertex_counts, c.vertices);
    const auto words = words_of(packed.records);
    ASSERT_EQ(words.size(), 9 * c.vertices.size());
    for (std::size_t w = 0; w < words.size(); ++w) EXPECT_EQ(words[w], 10 * (w / 9) + w % 9 + 1) << "word " << w;
    for (std::uint32_t i = 0; i < c.vertices.size(); ++i) EXPECT_EQ(packed.aabb_indices[i], 7 - i);
  }
}

// The packed word is the handle's low 23 bits with bit 31 set for sixteen-bit joints. The tagged
// handle keeps 1000, which is 0x3E8, and becomes 0x800003E8 with the flag; a handle of all ones
// becomes 0x807FFFFF.
TEST(RecordPacking, TheJointWordKeepsTheHandleIndexAndTheWidthFlagOnly) {
  struct Case {
    std::uint32_t handle;
    bool sixteen_bit;
    std::uint32_t word;
  };
  // A buffer handle: index in bits 0-22, tag, access and version above it.
  const std::uint32_t tagged = 1000u | (1u << 23) | (1u << 25) | (5u << 26);
  for (const Case& c : {Case{1000, true, 0x800003E8u}, Case{tagged, true, 0x800003E8u}, Case{tagged, false, 1000u},
                        Case{0x007FFFFFu, false, 0x007FFFFFu}, Case{0xFFFFFFFFu, true, 0x807FFFFFu}}) {
    const SkinningInput instance{{.joints = c.handle}, 3, 0, c.sixteen_bit};
    EXPECT_EQ(pack_skinning(std::span(&instance, 1)).records[0].joints, c.word) << std::hex << c.handle;
  }
}

TEST(RecordPacking, InertializationRecordsWithAndWithoutMatchingAndPayload) {
  InertializationInput plain{.channel_output = 11,
                             .channel_count = 22,
                             .previous_interpolators = 33,
                             .previous_channel_output = 44,
                             .previous_channel_count = 22,
                             .state = 6,
                             .scalar_a = 0.5f,
                             .transition_time = 0.25f,
                             .delta_time = 1.0f / 60.0f,
                             .flag = 1};
  InertializationInput matched = plain;
  matched.matching = std::array<std::uint32_t, 7>{71, 72, 73, 74, 75, 76, 77};
  matched.payload = InertializationPayload{.value = 9};
  // Component k of vector v is 10v + k, so the last component of the third vector is 23 and no two
  // components are alike.
  for (std::size_t v = 0; v < 5; ++v) {
    for (std::size_t k = 0; k < 4; ++k) matched.payload->vectors[v][k] = static_cast<float>(10 * v + k);
  }
  // Both counts change together, because packing stops when the current and previous channel
  // counts differ.
  matched.channel_count = matched.previous_channel_count = 5;
  const std::vector<InertializationInput> requests{plain, matched};
  const PackedInertializations packed = pack_inertializations(requests);
  // The second request starts after the first one's 22 channels, and 22 + 5 makes the total of 27.
  EXPECT_EQ(packed.channel_prefix_sums, (std::vector<std::uint32_t>{0, 22}));
  EXPECT_EQ(packed.total_channels, 27u);
  const auto words = words_of(packed.records);
  // A record has 39 words: 7 leading fields, 6 matching handles, 6 more words and five vectors of
  // four floats.
  ASSERT_EQ(words.size(), 2 * 39u);

  std::vector<std::uint32_t> expected_plain{
      11, 33, 44, 6, float_bits(0.5f), float_bits(0.25f), float_bits(1.0f / 60.0f)};
  for (int i = 0; i < 6; ++i) expected_plain.push_back(33);  // every matching handle is a valid buffer
  // After the channel count come the matching marker, the seventh matching handle, the payload
  // value, the payload marker and the caller's flag. Without matching the seventh handle also
  // falls back to 33, the previous interpolators.
  expected_plain.insert(expected_plain.end(), {22, 0, 33, 0, 0, 1});
  for (int v = 0; v < 5; ++v) {
    // With no payload the vectors are zero except the last component of the fourth, which must be
    // 1.
    for (int k = 0; k < 4; ++k) expected_plain.push_back(v == 3 && k == 3 ? float_bits(1.0f) : 0u);
  }
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.begin() + 39), expected_plain);

  // With both options present the two markers turn to 1, the handles are 71 to 77 as given and the
  // payload value is 9.
  std::vector<std::uint32_t> expected_matched{
      11, 33, 44, 6, float_bits(0.5f), float_bits(0.25f), float_bits(1.0f / 60.0f), 71, 72, 73, 74, 75, 76, 5, 1,
      77, 9,  1,  1};
  for (int v = 0; v < 5; ++v) {
    for (int k = 0; k < 4; ++k) expected_matched.push_back(float_bits(static_cast<float>(10 * v + k)));
  }
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 39, words.end()), expected_matched);
}

TEST(RecordPackingDeathTest, BlendedSamplesOfDifferentSizesStop) {
  const InertializationInput request{.channel_count = 22, .previous_channel_count = 21};
  EXPECT_DEATH(pack_inertializations(std::span(&request, 1)), "left == right");
}

// Both packers take the same input. The animation record keeps the pair's order, 5 then 12, while
// the parenting record writes 12 then 5; the third word stays last in both.
TEST(RecordPacking, NodeRecordsKeepAndParentingSwapsTheBinding) {
  const std::vector<NodeBindingInput> nodes{{{5, 12}, 900}, {{0, 3}, 901}};
  EXPECT_EQ(words_of(pack_node_animations(nodes)), (std::vector<std::uint32_t>{5, 12, 900, 0, 3, 901}));
  EXPECT_EQ(words_of(pack_skeleton_parenting(nodes)), (std::vector<std::uint32_t>{12, 5, 900, 3, 0, 901}));
  EXPECT_TRUE(pack_node_animations({}).empty());
}

TEST(RecordPacking, ResultWordsViewTheBytesInPlace) {
  EXPECT_FALSE(result_words(std::nullopt).has_value());
  // The alignment is needed because the view reads these bytes as 32-bit words in place; a plain
  // byte array promises none.
  alignas(4) std::array<std::byte, 12> bytes{};
  const std::uint32_t value = 0xA1B2C3D4u;
  std::memcpy(bytes.data() + 8, &value, 4);
  const auto words = result_words(std::span<const std::byte>(bytes));
  ASSERT_TRUE(words.has_value());
  ASSERT_EQ(words->size(), 3u);
  EXPECT_EQ((*words)[2], value);
  // Equal addresses show that the words are a view and not a copy, so the bytes must outlive it.
  EXPECT_EQ(static_cast<const void*>(words->data()), static_cast<const void*>(bytes.data()));
  // Ten bytes are not a whole number of words.
  EXPECT_DEATH(result_words(std::span<const std::byte>(bytes).subspan(0, 10)), "32-bit words");
  // Eight bytes are two whole words, but the view would start 2 bytes off a word boundary, so the
  // length check alone would let it pass.
  EXPECT_DEATH(result_words(std::span<const std::byte>(bytes).subspan(2, 8)), "32-bit words");
}

// Counts round up, so 65 items take 2 groups. The two functions differ at zero items, where one
// gives no groups and the other still gives 1. The last row, 262145 items, needs one group more
// than 4096.
TEST(DispatchSizes, GroupsOfSixtyFour) {
  struct Case {
    std::uint64_t items;
    std::uint32_t groups;
    std::uint32_t at_least_one;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{1, 1, 1}, Case{64, 1, 1}, Case{65, 2, 2}, Case{128, 2, 2},
                        Case{4096 * 64 + 1, 4097, 4097}}) {
    EXPECT_EQ(group_count(c.items), c.groups) << c.items;
    EXPECT_EQ(at_least_one_group(c.items), c.at_least_one) << c.items;
  }
}

// Skinned instances become 24-byte records in order: the clusters before
// each, its clusters, its first main-pool page beside the main pool's slice
// shift, its copy's first page, its skin buffer and its bone transforms.
TEST(RecordPacking, ClusterSkinRecordsCountTheClustersBeforeThem) {
  struct Case {
    std::vector<std::uint32_t> clusters;
    std::uint32_t slice_shift;
    std::vector<std::uint32_t> first_items;
    std::uint32_t total;
  };
  for (const Case& c : {Case{{5, 0, 7}, 10, {0, 5, 5}, 12}, Case{{40000}, 13, {0}, 40000}, Case{{}, 10, {}, 0},
                        Case{{0, 0}, 0, {0, 0}, 0}}) {
    std::vector<ClusterSkinningInput> instances;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < c.clusters.size(); ++i) {
      const std::uint32_t h = 100 * (i + 1);
      // The source page is close to the 24-bit limit, so a shift written over its top bits would
      // show.
      instances.push_back({.bone_transforms = h + 1,
                           .skin = h + 2,
                           .cluster_count = c.clusters[i],
                           .source_first_page = 0xFFFFF0 + i,
                           .skinned_first_page = h + 3});
      // The third word holds the page in its low 24 bits and the slice shift above them: page
      // 0xFFFFF0 with shift 10 is 0x0AFFFFF0.
      expected.insert(expected.end(),
                      {c.first_items[i], c.clusters[i], (0xFFFFF0 + i) | (c.slice_shift << 24), h + 3, h + 2, h + 1});
    }
    const PackedClusterSkinning packed = pack_cluster_skinning(instances, c.slice_shift);
    EXPECT_EQ(words_of(packed.records), expected) << c.clusters.size();
    EXPECT_EQ(packed.total_items, c.total) << c.clusters.size();
  }
}

TEST(RecordPackingDeathTest, AFirstPagePast24BitsStopsClusterSkinning) {
  // 0x1000000 is the first page that needs a 25th bit, which would spill into the slice shift.
  const ClusterSkinningInput instance{.cluster_count = 1, .source_first_page = 0x1000000};
  EXPECT_DEATH(pack_cluster_skinning(std::span(&instance, 1), 10), "does not fit 24 bits");
}

// A mesh's skin buffer: each cluster's page, offset, counts and first skin
// vertex (its vertices counted before it), then the skin list as it came.
TEST(RecordPacking, AClusterSkinBufferPlacesEachClusterBeforeTheVertexList) {
  // Descriptors are 16 words long, of which the first three are set below. The 0xEE filler marks
  // the rest, so reading the wrong word would carry it into the result.
  std::vector<std::uint32_t> descs(3 * 16, 0xEE);
  const std::array<std::array<std::uint32_t, 3>, 3> places{
      {{0, 0, 3 | (1 << 16)}, {0, 88, 64 | (100 << 16)}, {1, 0, 5 | (2 << 16)}}};
  for (std::size_t c = 0; c < 3; ++c) std::copy(places[c].begin(), places[c].end(), descs.begin() + c * 16);
  // Two skin words per vertex, for 72 vertices in all.
  std::vector<std::uint32_t> skin(2 * (3 + 64 + 5));
  for (std::size_t i = 0; i < skin.size(); ++i) skin[i] = static_cast<std::uint32_t>(1000 + i);

  const auto buffer = pack_cluster_skin_buffer(descs, skin);
  ASSERT_TRUE(buffer.has_value());
  // The fourth word of each cluster is its first skin vertex: 0, then 3, then 3 + 64 = 67.
  std::vector<std::uint32_t> expected{0, 0, 3 | (1 << 16), 0, 0, 88, 64 | (100 << 16), 3, 1, 0, 5 | (2 << 16), 67};
  expected.insert(expected.end(), skin.begin(), skin.end());
  EXPECT_EQ(*buffer, expected);

  struct Refused {
    const char* what;
    std::size_t desc_words;
    std::size_t skin_words;
  };
  for (const Refused& r :
       {Refused{"a vertex short", 48, skin.size() - 2}, Refused{"a vertex too many", 48, skin.size() + 2},
        Refused{"half a descriptor", 40, skin.size()}}) {
    std::vector<std::uint32_t> longer = skin;
    // Cuts the list short or pads it with zeros, depending on the case.
    longer.resize(r.skin_words, 0);
    EXPECT_FALSE(pack_cluster_skin_buffer(std::span(descs).first(r.desc_words), longer).has_value()) << r.what;
  }
}

// A total that fits in one row keeps its own width; a larger one fills whole rows and rounds the
// row count up. 65536 groups therefore become 65535 by 2, and 40000 clusters 32768 by 2. With no
// vertex groups there is no dispatch at all, and the row width is 0.
TEST(DispatchSizes, SkinningFoldsRowsOf65535AndClustersRowsOf32768) {
  struct Case {
    std::uint32_t total;
    std::optional<GroupCounts> groups;
    std::uint32_t row_width;
  };
  for (const Case& c : {Case{3, GroupCounts{3, 1, 1}, 3}, Case{70000, GroupCounts{65535, 2, 1}, 65535},
                        Case{65535, GroupCounts{65535, 1, 1}, 65535}, Case{65536, GroupCounts{65535, 2, 1}, 65535},
                        Case{0, std::nullopt, 0}}) {
    EXPECT_EQ(vertex_skinning_groups(c.total), c.groups) << c.total;
    EXPECT_EQ(vertex_skinning_row_width(c.total), c.row_width) << c.total;
  }
  EXPECT_EQ(cluster_skinning_groups(40000), (GroupCounts{32768, 2, 1}));
  EXPECT_EQ(cluster_skinning_groups(32768), (GroupCounts{32768, 1, 1}));
  EXPECT_EQ(cluster_skinning_groups(100), (GroupCounts{100, 1, 1}));
}

}  // namespace
}  // namespace tavik_animation
