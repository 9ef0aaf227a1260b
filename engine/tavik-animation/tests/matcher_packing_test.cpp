// The motion matcher's records byte for byte, its tick clock and results
// capacity, and the reference search the mm_match kernel is held to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tavik_animation/matcher_packing.hpp"

namespace tavik_animation {
namespace {

// Holds the packed matcher records, the tick clock and the reference search to hand-worked values.
// The record tests push requests through pack_match_tick, copy a packed struct into 32-bit words
// and compare those, so a moved or reordered field shows up as a wrong word. The edge-case test
// first sends its raw time step through tick_step, the order a frame uses, because the packer is
// then given a step that has already been cleaned up. The search test runs reference_match over a
// small database whose costs can be added up by hand.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

template <typename T>
std::vector<std::uint32_t> words_of(const T& record) {
  // T must be a whole number of 32-bit words long, because the vector holds sizeof(T) / 4 words
  // while the copy takes all sizeof(T) bytes.
  std::vector<std::uint32_t> words(sizeof(T) / 4);
  std::memcpy(words.data(), &record, sizeof(T));
  return words;
}

std::uint32_t bits(float f) {
  // Floats are compared by bit pattern so they can sit in the same word list as integers, and so
  // -0.0 and 0.0 count as different.
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}

// A request whose every field differs, handles 100 + n.
MatchRequestInput request() {
  MatchRequestInput r;
  for (int k = 0; k < 12; ++k) {
    r.pose_a[k] = static_cast<float>(k) + 0.5f;
    r.pose_b[k] = -static_cast<float>(k) - 0.25f;
  }
  // The three values come out unchanged as the first three words of the build record.
  r.query_parameters = {0xAAAA0001u, 0xBBBB0002u, 7};
  // With 21 head words this leaves a tail of 27 - 21 = 6, the sixth word of the build record.
  r.query_words = 27;
  r.head_words = 21;
  r.data_count = 300;
  r.interval = 20;
  r.playback_count = 9;
  r.rate = 62.4f;
  r.fixed_step = true;
  r.mode = 1;
  r.reset = true;
  r.chained_pose = 101;
  // The four handles part ways when packed: 102 goes to both the build and match records, 103 and
  // 104 to the build record alone, and 105 to the match record alone.
  r.data = {102, 103, 104, 105};
  r.slot_state = 106;
  r.query = 107;
  r.playback_a = 108;
  r.playback_b = 109;
  return r;
}

// Both requests are the same, so the second one is compared in full to show that its index of 1 is
// written, and the first is then checked for index 0.
TEST(MatcherRecords, ATickPacksThreeRecordsPerRequestWordForWord) {
  const std::vector<MatchRequestInput> requests{request(), request()};
  // The tick is wider than 32 bits on purpose: the build record is expected to hold its low word,
  // 5.
  const MatchTickSettings settings{.tick = 0x100000005ull,
                                   .time_step = 0.02f,
                                   .flag_toggle = true,
                                   .scale_toggle = 4.0f,
                                   .bias_toggle = 0.75f,
                                   .results = 555,
                                   .capture = true};
  const PackedMatchTick packed = pack_match_tick(requests, settings);
  ASSERT_EQ(packed.build_query.size(), 2u);
  ASSERT_EQ(packed.match.size(), 2u);
  ASSERT_EQ(packed.resolve.size(), 2u);

  // Flags are 3 because reset gives 1 and the flag toggle gives 2. The inverse step is 1 / 0.02
  // and the inverse scale is 1 / 4 = 0.25.
  std::vector<std::uint32_t> build{0xAAAA0001u, 0xBBBB0002u, 7, 27, 21, 6, 3, bits(1.0f / 0.02f), bits(0.25f), 1, 5, 0};
  for (int k = 0; k < 12; ++k) build.push_back(bits(static_cast<float>(k) + 0.5f));
  for (int k = 0; k < 12; ++k) build.push_back(bits(-static_cast<float>(k) - 0.25f));
  build.insert(build.end(), {101, 103, 104, 106, 107, 102, 108, 0});
  EXPECT_EQ(words_of(packed.build_query[1]), build);

  // The results handle 555 is expected twice in a row, and the bias of 0.75 is carried as given.
  const std::vector<std::uint32_t> match{27, 21, 300, 1,   bits(0.0f), bits(0.75f), 20,  0,   0, 0,
                                         0,  0,  107, 102, 105,        555,         555, 108, 0, 0};
  EXPECT_EQ(words_of(packed.match[1]), match);
  EXPECT_EQ(packed.match[0].request_index, 0u);

  // 62.4 × 0.2 = 12.48 → 12.
  const std::vector<std::uint32_t> resolve{1, 9, 12, 1, bits(0.3f), 555, 0, 0, 108, 109, 0, 0};
  EXPECT_EQ(words_of(packed.resolve[1]), resolve);
  EXPECT_EQ(packed.resolve[0].request_index, 0u);
}

TEST(MatcherRecords, FlagsStepsScalesAndRatesAtTheirEdges) {
  struct Case {
    // Reset sets bit 0 of the flags and flag_toggle sets bit 1, so the five rows cover the values
    // 0 to 3.
    bool reset;
    bool flag_toggle;
    float time_step;  // as a frame passes it in
    // The scale is held to at least 0.1 before it is inverted: 0 and NaN both give 10, while 10
    // gives 0.1 and 0.2 gives 5.
    float scale_toggle;
    // The rate is multiplied by 0.2, rounded and saturated: 2.5 gives 0.5 and then 1, negative and
    // NaN rates give 0, and 1e12 or infinity gives the largest 32-bit value.
    float rate;
    bool capture;
    std::uint32_t flags;
    float inverse_step;
    float inverse_scale;
    std::uint32_t scaled_rate;
    // Without capture the word is all ones; with it, the results handle 44.
    std::uint32_t capture_results;
  };
  for (const Case& c : {
           Case{false, false, 0.0f, 0.1f, 2.5f, false, 0, 10000.0f, 10.0f, 1, 0xFFFFFFFFu},  // 0.5 → 1
           Case{true, false, kNaN, 0.0f, kNaN, false, 1, 10000.0f, 10.0f, 0, 0xFFFFFFFFu},
           Case{false, true, -1.0f, kNaN, -3.0f, true, 2, 10000.0f, 10.0f, 0, 44},
           Case{true, true, 0.5f, 10.0f, 1e12f, false, 3, 2.0f, 0.1f, 0xFFFFFFFFu, 0xFFFFFFFFu},
           Case{false, true, 0.25f, 0.2f, kInfinity, false, 2, 4.0f, 5.0f, 0xFFFFFFFFu, 0xFFFFFFFFu},
       }) {
    MatchRequestInput r = request();
    r.reset = c.reset;
    r.rate = c.rate;
    // The step goes through the clock first, so 0, NaN and -1 reach the packer as 0.0001 and come
    // out as an inverse of 10000.
    const TickStep step = tick_step(true, c.time_step);
    ASSERT_TRUE(step.due);
    const PackedMatchTick packed = pack_match_tick(std::span(&r, 1), {.time_step = step.time_step,
                                                                      .flag_toggle = c.flag_toggle,
                                                                      .scale_toggle = c.scale_toggle,
                                                                      .results = 44,
                                                                      .capture = c.capture});
    const auto build = words_of(packed.build_query[0]);
    // The layout constants are byte offsets, hence the division by 4 to index words.
    EXPECT_EQ(build[layout::kBuildQueryFlags / 4], c.flags) << c.time_step;
    EXPECT_EQ(build[layout::kBuildQueryInverseTimeStep / 4], bits(c.inverse_step)) << c.time_step;
    EXPECT_EQ(build[layout::kBuildQueryInverseScale / 4], bits(c.inverse_scale)) << c.scale_toggle;
    const auto resolve = words_of(packed.resolve[0]);
    EXPECT_EQ(resolve[layout::kResolveScaledRate / 4], c.scaled_rate) << c.rate;
    EXPECT_EQ(resolve[layout::kResolveCaptureResults / 4], c.capture_results);
  }
  // A head longer than the query leaves no tail rather than a wrapped one.
  MatchRequestInput r = request();
  // Unsigned, 27 - 40 would come out as 4294967283.
  r.head_words = 40;
  EXPECT_EQ(pack_match_tick(std::span(&r, 1), {.time_step = 1.0f}).build_query[0].tail_words, 0u);
}

// A tick that is not due hands its step back untouched, even NaN. A due tick raises a small step
// to 0.0001 and replaces NaN and either infinity with the same value.
TEST(MatcherTicks, TheClockAndTheResultsCapacity) {
  EXPECT_EQ(tick_step(false, kNaN).due, false);
  // NaN never compares equal to itself, so this step cannot be checked through TickStep equality.
  EXPECT_TRUE(std::isnan(tick_step(false, kNaN).time_step));
  EXPECT_EQ(tick_step(false, 0.02f), (TickStep{false, 0.02f}));
  EXPECT_EQ(tick_step(true, 0.02f), (TickStep{true, 0.02f}));
  EXPECT_EQ(tick_step(true, 0.00005f), (TickStep{true, 0.0001f}));
  EXPECT_EQ(tick_step(true, kNaN), (TickStep{true, 0.0001f}));
  EXPECT_EQ(tick_step(true, std::numeric_limits<float>::infinity()), (TickStep{true, 0.0001f}));
  EXPECT_EQ(tick_step(true, -std::numeric_limits<float>::infinity()), (TickStep{true, 0.0001f}));

  // Requests 3, 4, 5, then 3 again, 9, and 1 from nothing.
  std::uint32_t capacity = 0;
  std::vector<std::uint32_t> seen;
  // Each result is fed back in as the current capacity. Growth goes to the next power of two, and
  // the second request for 3 keeps the 8 already reached instead of shrinking to 4.
  for (const std::uint32_t n : {3u, 4u, 5u, 3u, 9u}) seen.push_back(capacity = results_capacity(capacity, n));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{4, 4, 8, 8, 16}));
  EXPECT_EQ(results_capacity(0, 1), 1u);
  EXPECT_EQ(results_capacity(0, 2), 2u);

  // 0.333 * 60 is 19.98, so truncation would give 19.
  EXPECT_EQ(round_saturated_u32(0.333f * 60.0f), 20u);
  // This is 2^32 - 256, the largest float below 2^32, and it must convert exactly; the next float
  // up is 2^32 itself, which saturates.
  EXPECT_EQ(round_saturated_u32(4294967040.0f), 4294967040u);
  EXPECT_EQ(round_saturated_u32(4294967296.0f), 0xFFFFFFFFu);
}

// Three query words, weights (1, 2, 0.5), a database of five frames.
struct SearchFixture {
  std::vector<float> weights{1.0f, 2.0f, 0.5f};
  // One row of three values per frame, in the order of the weights, so frame n starts at element
  // 3n.
  std::vector<float> features{0,    0, 0,   // frame 0
                              1,    1, 1,   // frame 1
                              1,    0, 4,   // frame 2
                              1,    1, 1,   // frame 3, a copy of frame 1
                              kNaN, 0, 0};  // frame 4
  std::vector<float> query{1, 1, 1};
};

// A cost is the sum over the words of weight times squared difference from the query. A lower cost
// replaces the best so far only when it is strictly lower, which settles ties by list position and
// keeps NaN out.
TEST(MatcherSearch, TheWeightedSquaredDistanceWithItsTiesAndNaNs) {
  const SearchFixture f;
  struct Case {
    std::vector<std::uint32_t> candidates;
    std::uint32_t current;
    std::uint32_t interval;
    float bias;
    // In order: the best frame, its cost, its position in the candidate list, the current frame
    // handed back, and whether to jump. With no usable candidate the current frame still comes
    // back and the jump is 0.
    MotionMatchResult expected;
  };
  // Costs: frame 0 = 1 + 2 + 0.5 = 3.5, frames 1 and 3 = 0, frame 2 = 0 + 2 + 4.5 = 6.5, frame 4 NaN.
  for (const Case& c : {
           Case{{0, 1, 2, 3}, 0, 0, 0.0f, {1, 0.0f, 1, 0, 1}},
           Case{{3, 2, 1, 0}, 0, 0, 0.0f, {3, 0.0f, 0, 0, 1}},  // the earlier candidate of a tie
           Case{{4, 2, 0}, 0, 0, 0.0f, {0, 3.5f, 2, 0, 0}},     // NaN never wins; staying on frame 0
           Case{{4, 2, 0}, 2, 0, 0.0f, {0, 3.5f, 2, 2, 1}},     // 3.5 beats staying on frame 2 (6.5)
           Case{{4, 2, 0}, 2, 0, 3.0f, {0, 3.5f, 2, 2, 0}},     // but not by the bias
           Case{{0, 2, 1}, 0, 1, 0.0f, {1, 0.0f, 2, 0, 0}},     // frame 1 lies within the interval
           Case{{4, 4}, 0, 0, 0.0f, {layout::kNoMatch, kInfinity, layout::kNoMatch, 0, 0}},
           Case{{9, 2}, 0, 0, 0.0f, {2, 6.5f, 1, 0, 1}},  // a frame past the database is skipped
           Case{{}, 7, 0, 0.0f, {layout::kNoMatch, kInfinity, layout::kNoMatch, 7, 0}},
       }) {
    const MotionMatchResult result =
        reference_match(f.query, {f.weights, f.features, c.candidates}, c.current, c.interval, c.bias);
    EXPECT_EQ(result, c.expected) << "candidates " << c.candidates.size() << " current " << c.current << " bias "
                                  << c.bias << ": frame " << result.frame << " cost " << result.cost << " at "
                                  << result.candidate << " jump " << result.jump;
  }
}

}  // namespace
}  // namespace tavik_animation
