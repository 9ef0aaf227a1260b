// The CPU rules of virtualized geometry: its toggles and their value forms,
// the cluster capacity and buffer sizes, the frustum planes, the culling-view
// freeze, the persistent handles, the statistics log, read-back draining and
// decoding, and the attach limits.
#include <gtest/gtest.h>
#include <tavik_feature_toggles/testing/registered_toggles.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <vector>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_virtualized_geometry/cluster_cull.hpp"
#include "tavik_virtualized_geometry/frame_services.hpp"
#include "tavik_virtualized_geometry/lod_selection.hpp"
#include "tavik_virtualized_geometry/sizes.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"
#include "tavik_virtualized_geometry/visualize.hpp"

namespace tavik_virtualized_geometry {
namespace {

using tavik_feature_toggles::Json;
using tavik_feature_toggles::ToggleValue;

// Pins the registered set: changing a toggle's key, type or default means changing its row here
// too.
TEST(VirtualizedGeometryToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Each row holds key, type name and default, all as text. The enum's default keeps its inner
  // quotes because it is written as a JSON string.
  const ExpectedToggle expected[] = {
      {"c91832d288e54e5e", "bool", "true"},
      {"3c70d8cee8a2588a", "u32", "27"},
      {"5779c609f7199522", "usize", "12582912"},
      {"ed817c6ec349f8c0", "u32", "16"},
      {"a5e2edf8260ffe4e", "u32", "8"},
      {"ec9d8c40f042fcff", "f32", "0.0"},
      {"a7a1c34ef58c9817", "bool", "true"},
      {"1b9cea0df2e20c0d", "bool", "true"},
      {"af3e3b3715ce75ff", "bool", "true"},
      {"49b2c95730f67da5", "bool", "true"},
      {"02e244724f1417cf", "bool", "false"},
      {"1c54e7d352983273", "bool", "false"},
      {"cd1b3e4a20f360a9", "u32", "4"},
      {"5787123469b4a781", "f32", "8.0"},
      {"15c39086adb95edd", "bool", "true"},
      {"156f3385666ce66b", "bool", "false"},
      {"b9bf768aadab394f", "tavik_virtualized_geometry::MeshletVisualizeMode", R"("meshlet-id")"},
      {"e97ca2efbea9c885", "bool", "false"},
      {"96d5501aaa620102", "bool", "false"},
  };
  // The helper returns its findings as text, so comparing with an empty string prints the
  // differences when the test fails.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(VirtualizedGeometryToggles, VisualizeModeReadsItsFourTextsExactly) {
  using Form = ToggleValue<MeshletVisualizeMode>;
  struct Row {
    Json json;
    std::optional<MeshletVisualizeMode> mode;
  };
  // A text may also come as the key of a map with a null value. Matching is case-sensitive, so
  // "Depth" is refused, and a number is refused for its type.
  const Row rows[] = {
      {Json("meshlet-id"), MeshletVisualizeMode::MeshletId},
      {Json("triangle-id"), MeshletVisualizeMode::TriangleId},
      {Json("normal"), MeshletVisualizeMode::Normal},
      {Json("depth"), MeshletVisualizeMode::Depth},
      {Json::parse(R"({"depth": null})"), MeshletVisualizeMode::Depth},
      {Json("Depth"), std::nullopt},
      {Json(3), std::nullopt},
  };
  for (const Row& row : rows) {
    const auto read = Form::from_json(row.json);
    // Stops on a disagreement, so the dereference below is reached only when a value was really
    // read.
    ASSERT_EQ(read.has_value(), row.mode.has_value()) << row.json.dump();
    if (row.mode) {
      EXPECT_EQ(*read, *row.mode) << row.json.dump();
    }
  }
  // The two refusals differ: an unknown text gets the list of valid ones, a wrong JSON type gets
  // the kinds that are accepted.
  EXPECT_NE(Form::from_json(Json("Depth")).error().find("`meshlet-id`, `triangle-id`, `normal`, `depth`"),
            std::string::npos);
  EXPECT_NE(Form::from_json(Json(3)).error().find("string or map"), std::string::npos);
  EXPECT_EQ(Form::to_json(MeshletVisualizeMode::TriangleId), Json("triangle-id"));
  // The mode word is the variant number.
  EXPECT_EQ(static_cast<std::uint32_t>(MeshletVisualizeMode::TriangleId), 1u);

  // From here on the test changes the shared toggle itself, not just its value form.
  ASSERT_TRUE(kVisualizeMode->set_from_yaml("triangle-id"));
  EXPECT_EQ(kVisualizeMode.get(), MeshletVisualizeMode::TriangleId);
  EXPECT_FALSE(kVisualizeMode->set_from_yaml("Depth"));
  // Puts back the registered default, so tests that run later in the same process do not see
  // triangle-id.
  kVisualizeMode.set(MeshletVisualizeMode::MeshletId);
}

// The description and the order of the enum texts are part of the comparison, so rewording either
// one fails here.
TEST(VirtualizedGeometryToggles, VisualizeModeSchemaIsOneDescribedEnum) {
  const Json expected = Json::parse(R"({"type": "string", "enum": ["meshlet-id", "triangle-id", "normal", "depth"],
      "description": "Mode byte passed to the visualize PS. Matches the `switch` in `meshlet_visualize.ps`."})");
  EXPECT_EQ(ToggleValue<MeshletVisualizeMode>::json_schema(), expected);
}

TEST(ClusterCapacity, IsTheSmallestCapRaisedToOneAndRoundedUpTo64) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Row {
    ClusterCapacityInputs inputs;
    std::uint32_t capacity;
  };
  // Inputs are world clusters, pool pages, factor and absolute cap. In the fourth row 1 x 10 x 55
  // = 550 is the smallest and rounds up to 576. A cap of 0 is raised to 1 and so gives 64. The
  // last row shows the ceiling: 268435392, the largest multiple of 64 below 2^28, rather than a
  // rounding that wraps past 32 bits.
  const Row rows[] = {
      {{0, 4096, 16, 12582912}, 64},                            // nothing in the world
      {{100, 4096, 16, 12582912}, 128},                         // rounded up
      {{1000000, 4096, 0, 12582912}, 64},                       // factor 0
      {{1000000, 10, 1, 12582912}, 576},                        // 10 pages x 55
      {{1000000, 4096, 16, 300}, 320},                          // absolute cap
      {{1000000, 4096, 16, 0}, 64},                             // absolute 0
      {{kMax, kMax, kMax, std::uint64_t{1} << 40}, 0xFFFFFC0},  // every cap at its top
  };
  for (const Row& row : rows) {
    EXPECT_EQ(cluster_capacity(row.inputs), row.capacity) << row.inputs.world_cluster_count;
  }
  // page count x 55 overflows 32 bits: the factor cap saturates.
  EXPECT_EQ(factor_capacity(1, 100000000), kMax);
  // 3604480 fits in 32 bits and comes back exact. The case above would be 5500000000, which if
  // wrapped would be 1205032704 and pass for a real cap.
  EXPECT_EQ(factor_capacity(16, 4096), 16u * 4096u * 55u);
}

// The buffer has one bit per slot: 2^log2 slots take 2^log2 / 8 bytes, and the mask is 2^log2 - 1.
// For 27 that is 134217728 slots in 16777216 bytes.
TEST(VisibilityFlags, Log2IsClampedTo16Through31) {
  struct Row {
    std::uint32_t setting, log2;
    std::uint64_t bytes;
    std::uint32_t mask;
  };
  // Settings 0 and 40 lie outside the range and take its ends, 16 and 31, while 27 passes through
  // unchanged.
  const Row rows[] = {
      {0, 16, 8192, 0xFFFF},
      {27, 27, 16777216, 0x7FFFFFF},
      {40, 31, std::uint64_t{1} << 28, 0x7FFFFFFF},
  };
  for (const Row& row : rows) {
    const VisibilityFlags flags = visibility_flags(row.setting);
    EXPECT_EQ(flags.log2, row.log2) << row.setting;
    EXPECT_EQ(flags.size_in_bytes, row.bytes) << row.setting;
    EXPECT_EQ(flags.mask, row.mask) << row.setting;
  }
}

TEST(ToggleTransforms, SeedAndCullSettingsAreClamped) {
  // A setting of 0 still gives one seed.
  EXPECT_EQ(seed_count(0), 1u);
  EXPECT_EQ(seed_count(4), 4u);
  EXPECT_EQ(seed_angle_tangent(-5.0F), 0.0F);
  // The angle stops at 45 degrees, whose tangent is 1; the tangent of 90 degrees itself has no
  // finite value.
  EXPECT_NEAR(seed_angle_tangent(90.0F), 1.0F, 1e-6F);
  EXPECT_NEAR(seed_angle_tangent(8.0F), std::tan(8.0F * 0.017453292F), 1e-7F);
  // The range is 2 to 8: 0 and 1 rise to 2, 100 falls to 8, and 5 is kept.
  EXPECT_EQ(phase_2_cull_param(0), 2u);
  EXPECT_EQ(phase_2_cull_param(1), 2u);
  EXPECT_EQ(phase_2_cull_param(5), 5u);
  EXPECT_EQ(phase_2_cull_param(100), 8u);
}

// Sizes are worked out from the instance count n and the cluster capacity c. Counts of 0 are sized
// as 1 where a buffer would otherwise be empty.
TEST(LodSelectionSizes, FollowInstanceAndClusterCounts) {
  struct Row {
    std::uint32_t n, c;
    std::uint64_t lod_bounds, seed_state;
    std::uint32_t dedup_slots, seed_groups;
  };
  // Bounds take 16 bytes an instance, and seed state takes 4 bytes for each slot of n rounded up
  // to a power of two: 1025 becomes 2048 slots, 8192 bytes. Dedup slots are 2 x c rounded up
  // likewise, so 192 gives 384 and then 512. Seed groups cover 64 instances each, so 1025 needs
  // 17.
  const Row rows[] = {
      {0, 64, 16, 4, 128, 1},           {1, 64, 16, 4, 128, 1},
      {3, 128, 48, 16, 256, 1},         {1024, 192, 16384, 4096, 512, 16},
      {1025, 64, 16400, 8192, 128, 17},
  };
  for (const Row& row : rows) {
    const LodSelectionSizes sizes = lod_selection_sizes(row.n, row.c, 1, false, false);
    EXPECT_EQ(sizes.instance_lod_bounds, row.lod_bounds) << row.n;
    EXPECT_EQ(sizes.seed_state, row.seed_state) << row.n;
    EXPECT_EQ(sizes.dedup_slots, row.dedup_slots) << row.c;
    EXPECT_EQ(sizes.dedup_table, 8u * row.dedup_slots) << row.c;
    EXPECT_EQ(sizes.seed_groups, row.seed_groups) << row.n;
    EXPECT_EQ(sizes.queue, 8u * row.c);
    // The fixed 256 bytes are 64 bins of 4 bytes, and each instance adds one more word. With no
    // instances the bins alone remain.
    EXPECT_EQ(sizes.histogram, 4u * row.n + 256);
  }
  EXPECT_EQ(lod_selection_sizes(64, 64, 1, false, false).dedup_table, 1024u);
  // Without the water flag the water list is 8 bytes; skinned bounds follow N only with skinning.
  EXPECT_EQ(lod_selection_sizes(5, 64, 300, false, false).water_surviving, 8u);
  // 300 entries of 8 bytes each; without the flag the count of 300 has no effect.
  EXPECT_EQ(lod_selection_sizes(5, 64, 300, false, true).water_surviving, 2400u);
  // One 16-byte record remains without skinning, so the buffer is never empty; with it, five
  // instances take 80 bytes.
  EXPECT_EQ(lod_selection_sizes(5, 64, 1, false, false).skinned_posed_bounds, 16u);
  EXPECT_EQ(lod_selection_sizes(5, 64, 1, true, false).skinned_posed_bounds, 80u);
}

// Y is rounded up, so the folded product can exceed the request: 32769 groups become 32768 x 2 =
// 65536.
TEST(GroupFolding, GroupsBeyond32768GoIntoY) {
  EXPECT_EQ(fold_groups(1), (GroupCounts{1, 1, 1}));
  EXPECT_EQ(fold_groups(32768), (GroupCounts{32768, 1, 1}));
  EXPECT_EQ(fold_groups(32769), (GroupCounts{32768, 2, 1}));
  // The largest cluster capacity at 64 clusters a group is 4194303 groups, just under 128 full
  // rows.
  EXPECT_EQ(fold_groups(0xFFFFFC0 / 64), (GroupCounts{32768, 128, 1}));
}

// The index into the buckets is the level count, and the result is the highest index with a
// non-zero entry, however small that entry is.
TEST(DescendLevels, IsTheDeepestLevelCountAtLeastOne) {
  std::uint32_t buckets[32] = {};
  EXPECT_EQ(descend_level_count(buckets), 1u);
  buckets[0] = 4;
  buckets[1] = 2;
  // Index 0 and 1 both lead to 1, so at least one descent is planned even with nothing deeper.
  EXPECT_EQ(descend_level_count(buckets), 1u);
  buckets[3] = 1;
  buckets[7] = 1;
  EXPECT_EQ(descend_level_count(buckets), 7u);
  // Index 31 is the last bucket, which agrees with the attach limit of 31 levels tested further
  // down.
  buckets[31] = 1;
  EXPECT_EQ(descend_level_count(buckets), 31u);
}

// The order is part of the contract: r3 + r0, r3 - r0, r3 - r1, r3 + r1, r3 - r2, then r2 alone.
// The last one has no r3 because clip depth runs from 0 to 1, not from -1 to 1.
TEST(Frustum, PlanesOfTheIdentityAreTheClipBox) {
  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const Frustum frustum = Frustum::from_matrix(identity);
  const std::array<std::array<float, 4>, 6> expected{
      {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 0}}};
  EXPECT_EQ(frustum.planes, expected);
}

// Reading the matrix by rows would put the 4 into r3 and make r3 + r0 (6, 0, 0, 1), so the
// expected values tell the two layouts apart.
TEST(Frustum, PlanesAreNormalisedByTheirDirectionAndRowsReadColumnMajor) {
  // Row 0 = (2, 0, 0, 4): x scaled, with a translation in the last column.
  const std::array<float, 16> m{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1};
  // The distance is divided by the same length as the direction: 5 / 2 = 2.5. Scaling the
  // direction alone would move the plane.
  const Frustum frustum = Frustum::from_matrix(m);
  // r3 + r0 = (2, 0, 0, 5) / 2; r3 - r0 = (-2, 0, 0, -3) / 2.
  EXPECT_EQ(frustum.planes[0], (std::array<float, 4>{1, 0, 0, 2.5F}));
  EXPECT_EQ(frustum.planes[1], (std::array<float, 4>{-1, 0, 0, -1.5F}));
  // A plane without direction stays as it is.
  const std::array<float, 16> zero{};
  // Dividing by a length of 0 would give NaN, which is unequal even to itself, so this comparison
  // would fail.
  EXPECT_EQ(Frustum::from_matrix(zero).planes[0], (std::array<float, 4>{0, 0, 0, 0}));
}

// The x position serves as a tag that shows which frame a returned view came from.
CullingView view_at(float x) {
  CullingView view;
  view.camera_position = {x, 0, 0};
  return view;
}

// One freeze object sees the frames in order, because its answer depends on the frames before.
TEST(CullingViewFreeze, KeepsTheViewOfTheFrameTheFreezeCameOn) {
  CullingViewFreeze freeze;
  struct Frame {
    float camera_x;
    bool freeze;
    float culled_x;
    bool frozen;
  };
  // Frame 2 still culls with the view of frame 1. Frame 3 is live again, and the freeze at frame 4
  // captures 4 rather than going back to the old 1.
  const Frame frames[] = {
      {1, true, 1, true}, {2, true, 1, true}, {3, false, 3, false}, {4, true, 4, true}, {5, true, 4, true},
  };
  for (const Frame& frame : frames) {
    const auto [view, frozen] = freeze.culling_view(view_at(frame.camera_x), frame.freeze);
    EXPECT_EQ(view.camera_position[0], frame.culled_x) << frame.camera_x;
    EXPECT_EQ(frozen, frame.frozen) << frame.camera_x;
  }
}

// A slot gets its handle on the first call and returns the same one after that, also when other
// slots have taken theirs in between.
TEST(PersistentHandles, EachSlotTakesOneHandleAndKeepsIt) {
  tavik_render_graph::testing::TestDevice device;
  tavik_render_graph::RenderGraph graph{tavik_render_graph::RenderGraphPersistentStore(device)};
  PersistentHandleSlot flags, hzb, seed;
  const auto first = flags.get(graph);
  EXPECT_EQ(flags.get(graph), first);
  const auto second = hzb.get(graph);
  const auto third = seed.get(graph);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_NE(first, third);
  EXPECT_EQ(seed.get(graph), third);
}

// Counts by target and message start, so unrelated lines in the shared capture do not matter.
std::size_t queue_lines() {
  std::size_t lines = 0;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == kRasterWorldLogTarget && record.message.starts_with("meshlet cluster queue: ")) ++lines;
  }
  return lines;
}

TEST(ClusterQueueStatsLog, LogsEvery120thRecordAndEveryRefusal) {
  // The capture is shared between tests, so lines left by an earlier one would spoil the counts
  // below.
  tavik_foundation::testing::capture_logs().clear();
  ClusterQueueStatsLog log;
  // The first three numbers are refusals and the last three are peaks, as the expected message
  // below shows.
  const MeshletClusterQueueStats quiet{0, 0, 0, 10, 20, 30};
  // Records 1 to 119 stay silent; the next one is the 120th and logs even with nothing refused.
  for (int call = 1; call < 120; ++call) EXPECT_FALSE(log.record(quiet, 64));
  EXPECT_EQ(queue_lines(), 0u);
  EXPECT_TRUE(log.record(quiet, 64));
  // Record 121 is off the interval but logs at once, since one of its refusal counters is 7.
  EXPECT_TRUE(log.record({0, 0, 7, 1, 2, 3}, 128));
  EXPECT_EQ(queue_lines(), 2u);
  EXPECT_EQ(log.last(), (MeshletClusterQueueStats{0, 0, 7, 1, 2, 3}));
  const auto records = tavik_foundation::testing::capture_logs().records();
  EXPECT_EQ(records.back().message, "meshlet cluster queue: cap=128 peak seed/descend/surviving=1/2/3 refused 0/0/7");
  // These are records 122 to 239. The refusal counted as one record and did not restart the
  // interval, so the next line lands on 240.
  for (int call = 0; call < 118; ++call) log.record(quiet, 64);
  EXPECT_TRUE(log.record(quiet, 64));  // the 240th
}

// Word i holds i + 1, so a value shows its position and none can be mistaken for a zero default.
// Storage as 32-bit words gives the decoders the alignment they need.
std::vector<std::uint32_t> aligned_words(std::size_t count) {
  std::vector<std::uint32_t> words(count);
  for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint32_t>(i + 1);
  return words;
}

TEST(ReadbackDecoders, ViewTheBytesAsCountersBinsAndRecords) {
  const std::vector<std::uint32_t> words = aligned_words(70);
  const auto bytes = std::as_bytes(std::span(words));
  // A short read-back fills the counters it has, here two from 8 bytes, and leaves the other four
  // at 0.
  EXPECT_EQ(decode_cluster_stats(bytes.first(8)), (MeshletClusterQueueStats{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(decode_cluster_stats(bytes.first(24)), (MeshletClusterQueueStats{1, 2, 3, 4, 5, 6}));
  // The buffer holds 70 words but only the first 64 become bins; the remaining words are not an
  // error.
  const LodHistogram histogram = decode_lod_histogram(bytes);
  EXPECT_TRUE(histogram.present);
  EXPECT_EQ(histogram.bins[0], 1u);
  EXPECT_EQ(histogram.bins[63], 64u);
  // A record is four words, so 32 bytes give two, and the second starts at the fifth word.
  const auto records = decode_skinned_posed_bounds(bytes.first(32));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], (std::array<std::uint32_t, 4>{5, 6, 7, 8}));
}

// A wrong length ends the process instead of dropping the tail. 6 bytes are no whole number of
// words, 20 are whole words but no whole 16-byte record, and 252 are 63 words, one bin short.
TEST(ReadbackDecodersDeathTest, BytesThatAreNoWholeElementsStop) {
  const std::vector<std::uint32_t> words = aligned_words(70);
  const auto bytes = std::as_bytes(std::span(words));
  EXPECT_DEATH(decode_cluster_stats(bytes.first(6)), "cast_slice");
  EXPECT_DEATH(decode_skinned_posed_bounds(bytes.first(20)), "cast_slice");
  EXPECT_DEATH(decode_lod_histogram(bytes.first(252)), "fewer than 64");
}

TEST(DrainReadbacks, ConsumesInRequestOrderAndStopsAtThePendingFront) {
  // Read-backs 2 and 3 are done while 1 is still pending, so the first drain must hand over
  // nothing.
  std::set<std::uint64_t> completed{2, 3};
  const auto take = [&](std::uint64_t number) -> std::optional<tavik_render_graph::ReadbackContents> {
    if (!completed.contains(number)) return std::nullopt;
    return tavik_render_graph::ReadbackContents{};
  };
  std::vector<std::uint64_t> consumed;
  std::deque<std::uint64_t> queue{1, 2, 3};
  std::uint64_t front = 0;
  const auto consume = [&](tavik_render_graph::ReadbackContents&) { consumed.push_back(front); };
  const auto drain = [&] {
    // The consumer learns which read-back it was handed through the queue's front.
    drain_readbacks(
        queue,
        [&](std::uint64_t n) {
          // Has to be set before the take, because the consumer gets only the contents and reads
          // the number from here.
          front = n;
          return take(n);
        },
        consume);
  };
  drain();
  EXPECT_TRUE(consumed.empty());
  // A pending front stays in the queue, so the next drain asks for it again.
  EXPECT_EQ(queue.size(), 3u);
  // Once the front is done, a single drain also hands over the two that had been waiting behind
  // it.
  completed.insert(1);
  drain();
  EXPECT_EQ(consumed, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(queue.empty());
}

TEST(AttachLimits, RefuseIndicesPast24BitsAndLevelCountsOf32) {
  tavik_foundation::testing::capture_logs().clear();
  struct Row {
    std::uint32_t index, levels;
    const char* error;
  };
  // 0xFFFFFF is the largest index that fits in 24 bits. The message gives a count, index + 1, so
  // 0x1000000 is reported as 16777217. A level count of 32 is already too many; 31 is the most
  // that passes.
  const Row rows[] = {
      {0, 0, nullptr},
      {0xFFFFFF, 31, nullptr},
      {0x1000000, 1, "meshlet instance count 16777217 exceeds the 24-bit vbuffer instanceIndex field"},
      {5, 32, "mesh level_count 32 exceeds MAX_DESCEND_LEVELS 32; raise it"},
      {5, 40, "mesh level_count 40 exceeds MAX_DESCEND_LEVELS 32; raise it"},
  };
  std::size_t refused = 0;
  for (const Row& row : rows) {
    const auto checked = check_attach_limits(row.index, row.levels);
    ASSERT_EQ(checked.has_value(), row.error == nullptr) << row.index << " " << row.levels;
    // Accepted rows have no error text, so the checks below do not apply to them.
    if (!row.error) continue;
    ++refused;
    EXPECT_EQ(checked.error(), row.error);
    // A refusal is reported twice with the same text: in the result and as the newest log line, at
    // error level.
    const auto records = tavik_foundation::testing::capture_logs().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, row.error);
    EXPECT_EQ(records.back().level, tavik_foundation::log::Level::Error);
  }
  EXPECT_EQ(refused, 3u);
}

// Copies the bytes rather than casting the pointer, so the offset needs no alignment for T. The
// caller keeps offset + sizeof(T) within the block.
template <class T, std::size_t N>
T word_at(const std::array<std::byte, N>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The seed block carries the camera at 120 and doubling as 2 or 0; the
// select/emit block the camera at 96, doubling as 2 or 1, and the dedup mask
// of 2 C slots; the raster view's word 2 is the mode's variant number.
TEST(ConstantBlocks, FieldsSitWhereTheKernelsReadThem) {
  LodSelectionView view;
  // Three different values, so a swapped axis or a shifted offset shows up in the checks.
  view.culling.camera_position = {1.5F, -2.0F, 3.25F};
  view.near_distance = 0.01F;
  const auto seed = seed_constants(view, 7, 128);
  EXPECT_EQ(word_at<std::uint32_t>(seed, 96), 7u);
  EXPECT_EQ(word_at<float>(seed, 120), 1.5F);
  EXPECT_EQ(word_at<float>(seed, 128), 3.25F);
  EXPECT_EQ(word_at<float>(seed, 112), 0.01F);
  EXPECT_EQ(word_at<std::uint32_t>(seed, 136), 128u);
  // Follows the toggle's current value, so the check holds whether doubling is on or off. Off is 0
  // in this block but 1 in the select block.
  EXPECT_EQ(word_at<float>(seed, 116), kLodDoubling.get() ? 2.0F : 0.0F);
  const auto select = select_constants(view, 128);
  EXPECT_EQ(word_at<float>(select, 96), 1.5F);
  EXPECT_EQ(word_at<float>(select, 104), 3.25F);
  EXPECT_EQ(word_at<std::uint32_t>(select, 136), 128u);
  // A capacity of 128 gives 256 dedup slots, and 256 - 1 = 255 works as a mask because the slot
  // count is a power of two.
  EXPECT_EQ(word_at<std::uint32_t>(select, 152), 255u);
  EXPECT_EQ(word_at<float>(select, 148), kLodDoubling.get() ? 2.0F : 1.0F);
  EXPECT_EQ(word_at<std::uint32_t>(visualize_constants({9, 8}, MeshletVisualizeMode::TriangleId), 8), 1u);
  EXPECT_EQ(word_at<std::uint32_t>(visualize_constants({9, 8}, MeshletVisualizeMode::TriangleId), 0), 9u);

  // The cull block: planes, camera at 96, then the flag, mask, projection scale and threshold.
  view.culling.frustum = Frustum::from_matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // The six planes of 16 bytes fill the first 96 bytes, which is why the camera starts there.
  const auto cull = cull_constants(view.culling, true, 0xFFFF, 24.0F, 0.5F);
  EXPECT_EQ(word_at<float>(cull, 16 * 5 + 8), 1.0F);  // the last plane, (0, 0, 1, 0)
  // The y of the camera, one float after its start at 96.
  EXPECT_EQ(word_at<float>(cull, 100), -2.0F);
  EXPECT_EQ(word_at<std::uint32_t>(cull, 108), 1u);
  EXPECT_EQ(word_at<std::uint32_t>(cull, 112), 0xFFFFu);
  EXPECT_EQ(word_at<float>(cull, 116), 24.0F);
  EXPECT_EQ(word_at<float>(cull, 120), 0.5F);
}

// A chain of four levels whose world errors double from 0.5 at level 0
// upwards, 10 units away at 32 pixels per unit: the error of level l covers
// 1.6 x 2^l pixels (12.8 at level 3, 6.4, 3.2). The cut starts at level 3 and
// goes down while the level's error covers more pixels than the selection's
// error scale, so a larger scale (the cluster world's, raised while its pool
// refuses requests) stops it at a coarser level; without adaptive scaling
// only the live scale counts.
TEST(LodErrorScale, TheClusterWorldsScaleCoarsensTheSelectedLevel) {
  struct Row {
    float live;
    float world;
    bool adaptive;
    std::uint32_t level;
  };
  // With adaptive scaling the two scales multiply: live 2 and world 4 give 8, which lies between
  // 6.4 and 12.8 and stops at level 2. Taking the larger of the two would give 4 and level 1. Row
  // {0.25, 16} also makes 4 and so ends at level 1.
  const std::vector<Row> rows{
      {1.0F, 1.0F, true, 0},  {1.0F, 4.0F, true, 1},   {1.0F, 8.0F, true, 2},
      {1.0F, 16.0F, true, 3}, {1.0F, 64.0F, true, 3},  {2.0F, 4.0F, true, 2},
      {2.0F, 4.0F, false, 0}, {0.25F, 16.0F, true, 1}, {8.0F, 1.0F, false, 2},
  };
  // Kept for the restore after the loop. The loop uses only EXPECT checks, which do not leave the
  // test early, so the restore is reached after a failed row as well.
  const bool adaptive = kAdaptiveLodScale.get();
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "live " << row.live << " world " << row.world << " adaptive " << row.adaptive);
    // Has to come before the scale is computed, which depends on the toggle as well as on the
    // view.
    kAdaptiveLodScale.set(row.adaptive);
    LodSelectionView view;
    view.lod_error_scale = row.live;
    view.cluster_world_scale = row.world;
    const float scale = selection_error_scale(view);
    std::uint32_t level = 3;
    // Level 0 is the finest and is never tested itself: the loop ends there however large its
    // error looks.
    while (level > 0 && cluster_error_shows(0.5F * static_cast<float>(1u << level), 10.0F, 32.0F, 0.01F, scale)) {
      --level;
    }
    EXPECT_EQ(level, row.level);
    // The select-lod passes read the same scale from their constants.
    EXPECT_EQ(word_at<float>(select_constants(view, 64), 116), scale);
  }
  kAdaptiveLodScale.set(adaptive);
  // The nearest point is never nearer than the near plane.
  EXPECT_EQ(cluster_error_shows(0.01F, 0.0F, 32.0F, 0.5F, 1.0F), cluster_error_shows(0.01F, 0.5F, 32.0F, 0.5F, 1.0F));
  // The distance of 0 is raised to the near plane's 0.5, so the error covers 0.01 x 32 / 0.5 =
  // 0.64 pixels, below the scale of 1.
  EXPECT_FALSE(cluster_error_shows(0.01F, 0.0F, 32.0F, 0.5F, 1.0F));
}

}  // namespace
}  // namespace tavik_virtualized_geometry
