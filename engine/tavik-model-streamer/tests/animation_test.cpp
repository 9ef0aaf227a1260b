// The load-time summaries of an animation (static time ranges, animated
// targets), the per-target channel flags and the queries over them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "loader_fixture.hpp"
#include "tavik_model_streamer/animation_database.hpp"

namespace tavik_model_streamer {
namespace {

using ::testing::HasSubstr;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One channel of one value per key, keyed at `times`; each channel's data and
// times are appended to the shared arrays.
struct Clip {
  // Each entry's offsets point into the two arrays below, so the three members have to grow
  // together.
  std::vector<AnimationChannel> channels;
  std::vector<float> data;
  std::vector<float> times;

  // Takes its counts from the two lists without comparing them: a rotation channel passes four
  // values for each key. Returns the clip itself, so that a row can chain several channels.
  Clip& channel(std::vector<float> key_times, std::vector<float> values, std::uint32_t output_type = 0,
                std::uint32_t target = 0) {
    const auto keys = static_cast<std::uint32_t>(key_times.size());
    // The offsets are the array sizes before this channel is appended. After a first channel of
    // four keys the second starts at time 4; with the inserts first, a channel would point past
    // its own keys.
    channels.push_back(AnimationChannel{.key_count = keys,
                                        .time_offset = static_cast<std::uint32_t>(times.size()),
                                        .data_offset = static_cast<std::uint32_t>(data.size()),
                                        .data_count = static_cast<std::uint32_t>(values.size()),
                                        .output_type = output_type,
                                        .target = target});
    times.insert(times.end(), key_times.begin(), key_times.end());
    data.insert(data.end(), values.begin(), values.end());
    return *this;
  }

  // ASSERT macros need a function returning void, so a failed summary is recorded here and an
  // empty one returned. The streamed error() is evaluated only when the expectation fails, so it
  // isn't read from a result that holds a value.
  AnimationSummary summary() const {
    auto result = summarize_channels(channels, data, times);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(AnimationSummary{});
  }
};

// A range counts as static only while every channel holds still. In "overlapping runs" one channel
// rests from 0 to 2 and the other from 1 to 3, which leaves 1 to 2. The drift of 0.5 over 10 s is
// 0.05 per second and still passes as rest. Keys with NaN times give neither a range nor a target.
TEST(AnimationSummary, StaticRangesAndAnimatedTargets) {
  const std::vector<float> four_keys{0, 1, 2, 3};
  const struct {
    const char* label;
    Clip clip;
    std::vector<TimeRange> ranges;
    std::vector<std::uint32_t> targets;
  } cases[] = {
      {"no channel with two keys", Clip{}.channel({0}, {1}).channel({}, {}), {}, {}},
      {"still, then a jump", Clip{}.channel(four_keys, {4, 4, 4, 9}, 0, 7), {{0, 2}}, {7}},
      {"overlapping runs",
       Clip{}.channel(four_keys, {0, 0, 0, 5}, 0, 1).channel(four_keys, {0, 5, 5, 5}, 0, 2),
       {{1, 2}},
       {1, 2}},
      {"runs apart", Clip{}.channel(four_keys, {0, 0, 5, 9}, 0, 1).channel(four_keys, {0, 5, 9, 9}, 0, 2), {}, {1, 2}},
      {"slow drift is still", Clip{}.channel({0, 10}, {0, 0.5f}), {{0, 10}}, {}},
      {"keys 1e-8 s apart, values apart", Clip{}.channel({0, 1e-8f}, {0, 1}), {}, {0}},
      {"keys 1e-8 s apart, values equal", Clip{}.channel({0, 1e-8f}, {1, 1}), {{0, 1e-8f}}, {}},
      {"output type 3 never still", Clip{}.channel({0, 1}, {1, 1}).channel({0, 1}, {2, 2}, 3, 4), {}, {4}},
      {"targets sorted without repeats",
       Clip{}
           .channel({0, 1}, {0, 1}, 0, 5)
           .channel({0, 1}, {0, 1}, 0, 2)
           .channel({0, 1}, {0, 1}, 2, 5)
           .channel({0, 1}, {0, 1}, 0, 9),
       {},
       {2, 5, 9}},
      {"NaN key times", Clip{}.channel({0, kNaN, 2}, {1, 1, 1}), {}, {}},
      {"NaN times in one of two channels", Clip{}.channel({0, 1, 2}, {1, 1, 1}).channel({kNaN, kNaN}, {3, 3}), {}, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    const AnimationSummary summary = row.clip.summary();
    EXPECT_EQ(summary.static_ranges, row.ranges);
    EXPECT_EQ(summary.animated_targets, row.targets);
  }
}

// Output type 1 reads four values per key. q and -q are the same rotation, so a comparison by
// component would wrongly see motion in the first row. Quaternions hold half angles: sin(0.002)
// stands for a turn of 0.004 rad, made here in one second and so below 0.01 rad/s.
TEST(AnimationSummary, RotationsCompareByAngle) {
  const float s = std::sqrt(0.5f);
  const struct {
    const char* label;
    std::vector<float> quaternions;  // two keys, one second apart
    bool still;
  } cases[] = {
      {"q then -q", {0, s, 0, s, 0, -s, 0, -s}, true},
      {"identity, then a quarter turn", {0, 0, 0, 1, 0, s, 0, s}, false},
      {"a turn below 0.01 rad/s", {0, 0, 0, 1, 0, std::sin(0.002f), 0, std::cos(0.002f)}, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    const AnimationSummary summary = Clip{}.channel({0, 1}, row.quaternions, 1).summary();
    // With a single channel the two lists exclude each other: a still one gives a range and no
    // target, a moving one a target and no range.
    EXPECT_EQ(summary.static_ranges.empty(), !row.still);
    EXPECT_EQ(summary.animated_targets.empty(), row.still);
  }
}

TEST(AnimationSummary, KeysOutsideTheDataFail) {
  Clip times_past_end = Clip{}.channel({0, 1}, {0, 1});
  // Two keys from offset 1 need times 1 and 2, but the array ends after index 1.
  times_past_end.channels[0].time_offset = 1;
  Clip values_past_end = Clip{}.channel({0, 1}, {0, 1});
  values_past_end.channels[0].data_offset = 1;
  // Three rotation keys need twelve values and get six: the first key takes four, which leaves two
  // for the second.
  Clip short_rotation = Clip{}.channel({0, 1, 2}, {0, 0, 0, 1, 0, 0}, 1);
  const struct {
    const char* label;
    const Clip& clip;
    const char* message;
  } cases[] = {
      {"times", times_past_end, "key times 1..3 out of range for 2 time points"},
      {"values", values_past_end, "key values 1..3 out of range for 2 values"},
      {"rotation of two values", short_rotation, "assertion failed: slice.len() >= 4"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // Called directly, because Clip::summary() would record the expected error as a test failure.
    auto summary = summarize_channels(row.clip.channels, row.clip.data, row.clip.times);
    ASSERT_FALSE(summary.has_value());
    EXPECT_THAT(summary.error(), HasSubstr(row.message));
  }
}

// Output types 0, 1 and 2 set the bits 1, 2 and 4 in their target's word, and type 3 sets none.
// Target 1 has types 0 and 1, hence 1 + 2 = 3. The words run from target 0 to the largest target
// inclusive, five for a largest target of 4.
TEST(AnimationChannelFlags, OneWordPerTarget) {
  const Clip clip =
      Clip{}.channel({0}, {0}, 0, 1).channel({0}, {0}, 1, 1).channel({0}, {0}, 3, 2).channel({0}, {0}, 2, 3);
  auto flags = channel_flags(clip.channels, 4);
  ASSERT_TRUE(flags.has_value()) << flags.error();
  EXPECT_EQ(*flags, (std::vector<std::uint32_t>{0, 3, 0, 4, 0}));

  auto above = channel_flags(clip.channels, 2);
  ASSERT_FALSE(above.has_value());
  EXPECT_THAT(above.error(), HasSubstr("target 3 lies above the largest target 2"));

  auto huge = channel_flags({}, 0xFFFFFFFF);
  ASSERT_FALSE(huge.has_value());
  EXPECT_THAT(huge.error(), HasSubstr("lies above the limit 16777215"));
  // The limit itself is accepted: targets 0 to 16777215 make 2^24 words. On an error value_or
  // yields an empty vector, so the size comparison fails instead of throwing.
  EXPECT_EQ(channel_flags({}, kMaxAnimationTarget).value_or(std::vector<std::uint32_t>{}).size(), 1u << 24);
}

// Both ends of a static range belong to it: 2 is still, 2.001 is not. An animation without ranges
// is never static.
TEST(StreamedAnimationQueries, StaticAtAndAnimatedTargets) {
  StreamedAnimation animation;
  EXPECT_FALSE(animation.is_static_at(0));
  animation.static_ranges = {{1, 2}, {4, 5}};
  animation.animated_targets = {2, 5, 9};
  const struct {
    float time;
    bool still;
  } times[] = {{0.5f, false}, {1, true}, {1.5f, true}, {2, true},    {2.001f, false},
               {3, false},    {4, true}, {5, true},    {5.5f, false}};
  for (const auto& row : times) EXPECT_EQ(animation.is_static_at(row.time), row.still) << row.time;
  // Probes below, between and above the listed targets, as well as the targets themselves.
  for (std::uint32_t target : {0u, 2u, 3u, 5u, 9u, 10u}) {
    EXPECT_EQ(animation.is_target_animated(target), target == 2 || target == 5 || target == 9) << target;
  }
}

}  // namespace
}  // namespace tavik_model_streamer

namespace tavik_model_streamer {
namespace {

TEST(AnimationDatabase, RequestsEndFailed) {
  using animation_database::StreamedAnimationDatabase;
  testing::LoaderFixture fixture;
  fixture.database->register_type<StreamedAnimationDatabase>();
  auto ctx = fixture.context();
  // The content doesn't matter: the expected failure speaks of the asset type and not of these
  // bytes.
  const auto cid = fixture.put({1, 2, 3});
  fixture.load<StreamedAnimationDatabase>(ctx, cid);
  auto& store = fixture.store<StreamedAnimationDatabase>();
  EXPECT_EQ(store.status(ctx.key(cid)), tavik_asset_streamer::AssetStatus::Failed);
  EXPECT_EQ(store.failure(ctx.key(cid)), "animation databases are not streamed");
  // A failed load still counts as finished, so whoever waits for the group isn't held up by it.
  EXPECT_TRUE(ctx.group()->is_complete());
}

}  // namespace
}  // namespace tavik_model_streamer
