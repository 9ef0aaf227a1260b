// The motion matcher's four kernels on lavapipe against the CPU: the query
// each character builds from its pose (its sampled skeleton and the frame its
// playback plays) and its state, and normalises; the pose words steering the
// search to the frame nearer the current pose; the search
// over its candidates (ties across lanes, NaN frames, no decision), the
// playback the decision moves; the results buffer's growth, and captured
// ticks completing in order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "animation_gpu_test.hpp"
#include "tavik_animation/motion_matcher.hpp"
#include "tavik_render_backend_vulkan/resource_creations.hpp"

namespace tavik_animation {
namespace {

// Six pose words, then the twelve trajectory words of the state block.
constexpr std::uint32_t kWords = 18;
constexpr std::uint32_t kHead = 6;
constexpr std::uint32_t kFrames = 200;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::vector<std::uint32_t> kPlaybackBStart{0xDEAD0001u, 0xDEAD0002u, 0xDEAD0003u, 0xDEAD0004u};

// A character's inputs and what the CPU expects of them.
struct Character {
  std::uint32_t words = kWords;
  std::uint32_t head = kHead;
  std::vector<float> chained;  // two bones
  std::array<float, 12> state{};
  std::vector<std::uint32_t> selectors;
  std::vector<float> statistics;  // (mean, inverse deviation) per word
  std::vector<std::uint32_t> candidates;
  std::uint32_t current = 0;
  std::uint32_t interval = 0;
  float rate = 30.0f;
};

struct Database {
  std::vector<float> weights;
  std::vector<float> features;  // normalised, `weights.size()` per frame
};

// The query a character builds and normalises: its pose words from the
// chained pose or from the playing frame's features taken back out of their
// normalisation, its trajectory words from the state block.
std::vector<float> cpu_query(const Character& c, const Database& db) {
  const std::size_t frames = db.features.size() / c.words;
  const auto frame_word = [&](std::uint32_t w) {
    if (w >= c.words || c.current >= frames) return 0.0f;
    const float feature = db.features[c.current * c.words + w];
    const float inverse = c.statistics[2 * w + 1];
    return inverse == 0.0f ? c.statistics[2 * w] : feature / inverse + c.statistics[2 * w];
  };
  std::vector<float> q(c.words);
  for (std::uint32_t k = 0; k < c.words; ++k) {
    if (k >= c.head) {
      q[k] = c.state[k - c.head];
    } else if (const std::uint32_t s = c.selectors[k]; (s & layout::kSelectorFrameWord) != 0) {
      q[k] = frame_word(s & ~layout::kSelectorFrameWord);
    } else {
      q[k] = c.chained[(s >> 4) * 16 + (s & 15)];
    }
    q[k] = (q[k] - c.statistics[2 * k]) * c.statistics[2 * k + 1];
  }
  return q;
}

Database database() {
  Database d;
  d.weights = {1.0f, 0.5f, 2.0f, 1.0f, 0.25f, 3.0f};
  for (std::uint32_t k = kHead; k < kWords; ++k) d.weights.push_back(0.5f + 0.125f * k);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    for (std::uint32_t k = 0; k < kWords; ++k) d.features.push_back(std::sin(0.37f * f + 1.3f * k) * 2.0f);
  }
  return d;
}

// The GPU rounds the division that takes a frame word out of its
// normalisation within a few units in the last place.
float query_tolerance(float q) { return 1e-6f * (1.0f + std::abs(q)); }

Character character(std::uint32_t seed) {
  Character c;
  for (int i = 0; i < 32; ++i) c.chained.push_back(std::cos(0.21f * i + seed));
  for (int i = 0; i < 12; ++i) c.state[i] = 0.1f * i - 0.3f * seed;
  // Two words of the playing frame (one of them another word's feature), the
  // chained pose's translations and one rotation element, a frame word past
  // the query; the trajectory words' selectors are never read.
  constexpr std::uint32_t frame = layout::kSelectorFrameWord;
  c.selectors = {frame | 0u, (0u << 4) | 12u, frame | 4u, (1u << 4) | 14u, (1u << 4) | 2u, frame | kWords};
  c.selectors.resize(kWords, frame | 1u);
  for (std::uint32_t k = 0; k < kWords; ++k) c.statistics.insert(c.statistics.end(), {0.05f * k, 1.0f + 0.1f * k});
  c.rate = 32.5f + 10.0f * static_cast<float>(seed);
  for (std::uint32_t f = 0; f < kFrames; ++f) c.candidates.push_back(f);
  return c;
}

class MotionMatcherGpuTest : public testing::AnimationGpuTest {
 protected:
  // One slot, playback and request per character, all searching `data_1`.
  struct Tick {
    std::vector<MotionMatchRequest> requests;
    std::vector<std::shared_ptr<MotionMatchPlayback>> playbacks;
  };
  static Tick make_tick(MotionMatcher& matcher, const std::vector<Character>& characters,
                        const std::shared_ptr<api::Buffer>& data_1) {
    Tick tick;
    for (const Character& c : characters) {
      EXPECT_EQ(c.selectors.size(), c.words);
      EXPECT_EQ(c.statistics.size(), 2 * c.words);
      const std::uint64_t slot = matcher.slots().size();
      matcher.slots().push_back({.state = device().create_buffer("slot state", 64, {}),
                                 .query = device().create_buffer("slot query", c.words * 4, {})});
      auto playback = std::make_shared<MotionMatchPlayback>();
      playback->a = gpu_buffer("playback a", std::vector<std::uint32_t>{c.current, 77});
      playback->b = gpu_buffer("playback b", kPlaybackBStart);
      playback->transition_trace = gpu_buffer("transition trace", std::vector<std::uint32_t>{1, 2});
      playback->spring_trace = gpu_buffer("spring trace", std::vector<std::uint32_t>{3});
      playback->root_adjustment_trace = gpu_buffer("root adjustment trace", std::vector<std::uint32_t>{4, 5, 6});
      playback->count = 4;
      tick.playbacks.push_back(playback);
      const auto pose = gpu_buffer("chained pose", c.chained);
      tick.requests.push_back({.pose_b = c.state,
                               .slot = slot,
                               .local_pose = pose,
                               .chained_pose = pose,
                               .data = {data_1, gpu_buffer("selectors", c.selectors),
                                        gpu_buffer("statistics", c.statistics), gpu_buffer("candidates", c.candidates)},
                               .playback = playback,
                               .data_count = static_cast<std::uint32_t>(c.candidates.size()),
                               .query_words = c.words,
                               .head_words = c.head,
                               .interval = c.interval,
                               .rate = c.rate,
                               .mode = 1});
    }
    return tick;
  }
  // The weights, then the frames.
  static std::shared_ptr<api::Buffer> database_buffer(const Database& db) {
    std::vector<float> data_1 = db.weights;
    data_1.insert(data_1.end(), db.features.begin(), db.features.end());
    return gpu_buffer("motion database", data_1);
  }
};

TEST_F(MotionMatcherGpuTest, MatchesEqualTheCpuSearch) {
  Database db = database();
  std::vector<Character> characters{character(0), character(1), character(2)};
  // Character 0: frames 150 and 40 both copy its query exactly, 150 sitting at
  // position 7 (lane 7) and 40 at position 130 (lane 2): the earlier position wins.
  {
    Character& c = characters[0];
    const std::vector<float> q = cpu_query(c, db);
    for (const std::uint32_t f : {40u, 150u}) std::copy(q.begin(), q.end(), db.features.begin() + f * kWords);
    c.candidates.clear();
    for (std::uint32_t p = 0; p < 180; ++p) c.candidates.push_back((p * 7 + 11) % kFrames);
    std::erase(c.candidates, 40u);
    std::erase(c.candidates, 150u);
    c.candidates.insert(c.candidates.begin() + 7, 150);
    c.candidates.insert(c.candidates.begin() + 130, 40);
    c.current = 3;
    c.interval = 2;
  }
  // Character 1: frame 60 is its query but for one NaN word, so it never wins;
  // a frame within the interval after the playing one keeps it from jumping.
  {
    Character& c = characters[1];
    const std::vector<float> q = cpu_query(c, db);
    std::copy(q.begin(), q.end(), db.features.begin() + 60 * kWords);
    db.features[60 * kWords + 2] = kNaN;
    c.candidates = {5, 60, 17, 99, 60, 123, 18, 250};
    c.current = 17;
    c.interval = 1;
  }
  // Character 2: only NaN frames and frames past the database: no decision.
  {
    Character& c = characters[2];
    for (std::uint32_t k = 0; k < kWords; ++k) db.features[61 * kWords + k] = kNaN;
    c.candidates = {61, 61, 400};
    c.current = 9;
  }
  const auto data_1_buffer = database_buffer(db);

  MotionMatcher matcher;
  const auto [requests, playbacks] = make_tick(matcher, characters, data_1_buffer);
  matcher.slots()[1].reset = true;
  const TickStep step = matcher.advance_tick({}, 1.0f / 60.0f);
  ASSERT_TRUE(step.due);
  std::vector<std::string> kernels;
  submit([&](api::CommandBuffer& command_buffer) {
    matcher.dispatch_tick(device(), shaders(), command_buffer, step.time_step, requests, {});
  });
  EXPECT_EQ(matcher.results_capacity(), 4u);
  EXPECT_FALSE(matcher.slots()[1].reset) << "a tick takes the reset flag";

  const auto results = read_back<MotionMatchResult>(matcher.results());
  ASSERT_EQ(results.size(), 4u);
  std::vector<MotionMatchResult> expected;
  for (std::uint32_t i = 0; i < characters.size(); ++i) {
    const Character& c = characters[i];
    const std::vector<float> q = cpu_query(c, db);
    const auto gpu_query = read_back<float>(matcher.slots()[i].query);
    ASSERT_EQ(gpu_query.size(), kWords);
    for (std::uint32_t k = 0; k < kWords; ++k)
      EXPECT_NEAR(gpu_query[k], q[k], query_tolerance(q[k])) << i << " word " << k;
    expected.push_back(reference_match(q, {db.weights, db.features, c.candidates}, c.current, c.interval, 0.0f));
    const MotionMatchResult& r = results[i];
    EXPECT_EQ(r.frame, expected[i].frame) << i;
    EXPECT_EQ(r.candidate, expected[i].candidate) << i;
    EXPECT_EQ(r.current, expected[i].current) << i;
    EXPECT_EQ(r.jump, expected[i].jump) << i;
    if (std::isinf(expected[i].cost)) {
      EXPECT_EQ(r.cost, expected[i].cost) << i;
    } else {
      EXPECT_NEAR(r.cost, expected[i].cost, 1e-5f * (1.0f + expected[i].cost)) << i;
    }
  }
  // What the fixture is built to show.
  EXPECT_EQ(expected[0].frame, 150u);
  EXPECT_EQ(expected[0].candidate, 7u);
  EXPECT_EQ(expected[0].jump, 1u);
  EXPECT_NE(expected[1].frame, 60u);
  EXPECT_EQ(expected[2].frame, layout::kNoMatch);

  // The decisions: a jump moves playback A, keeps the frame left in B and counts itself there.
  for (std::uint32_t i = 0; i < characters.size(); ++i) {
    const auto a = read_back<std::uint32_t>(playbacks[i]->a);
    const auto b = read_back<std::uint32_t>(playbacks[i]->b);
    if (expected[i].jump != 0) {
      float blend = 0.3f;
      std::uint32_t blend_bits = 0;
      std::memcpy(&blend_bits, &blend, 4);
      const auto frames = static_cast<std::uint32_t>(std::lround(characters[i].rate * 0.2f));
      EXPECT_EQ(a, (std::vector<std::uint32_t>{expected[i].frame, 77})) << i;
      EXPECT_EQ(b, (std::vector<std::uint32_t>{characters[i].current, blend_bits, frames, 0xDEAD0005u})) << i;
    } else {
      EXPECT_EQ(a, (std::vector<std::uint32_t>{characters[i].current, 77})) << i;
      EXPECT_EQ(b, kPlaybackBStart) << i;
    }
  }
}

TEST_F(MotionMatcherGpuTest, ResultsGrowByPowersOfTwoAndCapturedTicksCompleteInOrder) {
  const Database db = database();
  const auto data_1_buffer = database_buffer(db);
  std::vector<Character> characters;
  for (std::uint32_t i = 0; i < 5; ++i) characters.push_back(character(i));
  // Every frame counts as staying, so no tick moves a playback and every
  // captured query reads its character's first frame.
  for (Character& c : characters) c.interval = kFrames;
  MotionMatcher matcher;
  const auto [requests, playbacks] = make_tick(matcher, characters, data_1_buffer);
  const auto first = [&](std::size_t n) { return std::span(requests).first(n); };

  // Persistent results: 3, 4, 5, 3 requests.
  std::vector<std::uint32_t> capacities;
  std::vector<const api::Buffer*> buffers;
  for (const std::size_t n : {3u, 4u, 5u, 3u}) {
    submit([&](api::CommandBuffer& command_buffer) {
      matcher.dispatch_tick(device(), shaders(), command_buffer, matcher.advance_tick({}, 0.02f).time_step, first(n),
                            {});
    });
    capacities.push_back(matcher.results_capacity());
    buffers.push_back(matcher.results().get());
    EXPECT_EQ(matcher.results()->size_in_bytes(), 20u * matcher.results_capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::uint32_t>{4, 4, 8, 8}));
  EXPECT_EQ(buffers[0], buffers[1]);
  EXPECT_NE(buffers[1], buffers[2]);
  EXPECT_EQ(buffers[2], buffers[3]) << "going back to 3 requests keeps the 8-record buffer";
  EXPECT_EQ(matcher.ticks_in_flight(), 0u) << "ticks without capture leave nothing in flight";
  matcher.poll_captures();
  EXPECT_TRUE(matcher.captures().empty());
  EXPECT_TRUE(matcher.last_match_costs().empty());

  // Three captured ticks of 1, 2 and 2 requests, each in its own command
  // buffer; only the first is submitted before the first poll.
  matcher.capture = true;
  auto queue = device().graphics_queue();
  std::vector<std::unique_ptr<api::CommandBuffer>> command_buffers;
  std::vector<std::uint64_t> ticks;
  for (const std::size_t n : {1u, 2u, 2u}) {
    command_buffers.push_back(queue->create_command_buffer());
    const TickStep step = matcher.advance_tick({}, 0.02f);
    ticks.push_back(matcher.tick());
    matcher.dispatch_tick(device(), shaders(), *command_buffers.back(), step.time_step, first(n), {});
  }
  EXPECT_EQ(matcher.results().get(), buffers[3]) << "a capture tick neither uses nor grows the persistent buffer";
  EXPECT_EQ(matcher.results_capacity(), 8u);
  EXPECT_EQ(matcher.ticks_in_flight(), 3u);
  const auto submit = [&](std::size_t i) {
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffers[i]));
    queue->submit(std::move(list), {})->wait();
  };

  const auto expect_capture = [&](const MotionMatcherCapture& c, std::uint64_t tick) {
    const Character& ch = characters[c.slot];
    const std::vector<float> q = cpu_query(ch, db);
    const MotionMatchResult expected =
        reference_match(q, {db.weights, db.features, ch.candidates}, ch.current, ch.interval, 0.0f);
    EXPECT_EQ(c.tick, tick);
    EXPECT_EQ(c.frame, expected.frame) << c.slot;
    EXPECT_EQ(c.candidate, expected.candidate) << c.slot;
    EXPECT_NEAR(c.cost, expected.cost, 1e-5f * (1.0f + expected.cost)) << c.slot;
    ASSERT_EQ(c.query.size(), kWords);
    for (std::uint32_t k = 0; k < kWords; ++k) {
      EXPECT_NEAR(std::bit_cast<float>(c.query[k]), q[k], query_tolerance(q[k])) << k;
    }
    ASSERT_EQ(c.chained_pose.size(), ch.chained.size());
    EXPECT_EQ(std::bit_cast<float>(c.chained_pose[17]), ch.chained[17]);
    EXPECT_EQ(c.root_adjustment_trace, (std::vector<std::uint32_t>{4, 5, 6}));
    EXPECT_EQ(c.spring_trace, (std::vector<std::uint32_t>{3}));
  };
  submit(0);
  matcher.poll_captures();
  ASSERT_EQ(matcher.captures().size(), 1u);
  expect_capture(matcher.captures()[0], ticks[0]);
  EXPECT_EQ(matcher.ticks_in_flight(), 2u);
  ASSERT_EQ(matcher.last_match_costs().size(), 1u);

  submit(1);
  matcher.poll_captures();
  ASSERT_EQ(matcher.captures().size(), 2u) << "the second tick, and the third still waits";
  for (const MotionMatcherCapture& c : matcher.captures()) expect_capture(c, ticks[1]);
  EXPECT_EQ(matcher.ticks_in_flight(), 1u);
  matcher.poll_captures();
  EXPECT_TRUE(matcher.captures().empty()) << "each poll lists only what it completed";

  submit(2);
  matcher.poll_captures();
  ASSERT_EQ(matcher.captures().size(), 2u);
  EXPECT_EQ(matcher.captures()[0].tick, ticks[2]);
  EXPECT_EQ(matcher.ticks_in_flight(), 0u);
  // One cost per slot, the latest.
  ASSERT_EQ(matcher.last_match_costs().size(), 2u);
  EXPECT_EQ(matcher.last_match_costs()[0].first, 0u);
  EXPECT_EQ(matcher.last_match_costs()[1].first, 1u);
  EXPECT_EQ(matcher.last_match_costs()[1].second, matcher.captures()[1].cost);

  // Matching switched off: no tick is counted.
  const std::uint64_t before = matcher.tick();
  EXPECT_FALSE(matcher.advance_tick({.matching_enabled = false}, 0.02f).due);
  EXPECT_EQ(matcher.tick(), before);
}

// The constants of a tick go into buffers kept from earlier ticks once the GPU
// is done with them: ticks in steady state make no buffer, and a tick recorded
// while an earlier one's work is still pending leaves that work its own
// records.
TEST_F(MotionMatcherGpuTest, TicksReuseTheirConstantsBuffersOnlyOnceTheGpuIsDone) {
  const Database db = database();
  const auto data_1_buffer = database_buffer(db);
  std::vector<Character> characters{character(0), character(1)};
  MotionMatcher matcher;
  auto [requests, playbacks] = make_tick(matcher, characters, data_1_buffer);
  const auto queries_match_the_cpu = [&](int when) {
    for (std::size_t i = 0; i < characters.size(); ++i) {
      const std::vector<float> q = cpu_query(characters[i], db);
      const auto gpu_query = read_back<float>(matcher.slots()[i].query);
      ASSERT_EQ(gpu_query.size(), kWords);
      for (std::uint32_t k = 0; k < kWords; ++k) {
        EXPECT_NEAR(gpu_query[k], q[k], query_tolerance(q[k])) << "tick " << when << ": " << i << " word " << k;
      }
    }
  };
  // A jump moves the playback, whose new frame the next tick's pose words read.
  std::uint32_t jumps = 0;
  const auto follow_the_playbacks = [&](int when) {
    for (std::size_t i = 0; i < characters.size(); ++i) {
      Character& c = characters[i];
      const MotionMatchResult r =
          reference_match(cpu_query(c, db), {db.weights, db.features, c.candidates}, c.current, c.interval, 0.0f);
      if (r.jump != 0) {
        c.current = r.frame;
        ++jumps;
      }
      EXPECT_EQ(read_back<std::uint32_t>(playbacks[i]->a).at(0), c.current) << "tick " << when << ": " << i;
    }
  };

  // Two one-request ticks in one submission: the second must not rewrite the
  // first one's records, or slot 0's query is never built.
  submit([&](api::CommandBuffer& command_buffer) {
    for (std::size_t i = 0; i < 2; ++i) {
      matcher.dispatch_tick(device(), shaders(), command_buffer, matcher.advance_tick({}, 0.02f).time_step,
                            std::span(requests).subspan(i, 1), {});
    }
  });
  queries_match_the_cpu(0);
  follow_the_playbacks(0);

  // Each tick moves the characters' state, which the query's tail words carry.
  // The buffers each tick made (the test's read-backs not counted).
  std::vector<std::uint64_t> made;
  for (int t = 1; t <= 6; ++t) {
    for (std::size_t i = 0; i < characters.size(); ++i) {
      characters[i].state[0] = 0.5f * static_cast<float>(t) + static_cast<float>(i);
      requests[i].pose_b = characters[i].state;
    }
    const auto before = tavik_render_backend_vulkan::resource_creations(device()).buffers;
    submit([&](api::CommandBuffer& command_buffer) {
      matcher.dispatch_tick(device(), shaders(), command_buffer, matcher.advance_tick({}, 0.02f).time_step, requests,
                            {});
    });
    made.push_back(tavik_render_backend_vulkan::resource_creations(device()).buffers - before);
    queries_match_the_cpu(t);
    follow_the_playbacks(t);
  }
  EXPECT_GT(jumps, 0u) << "no tick moved a playback";
  EXPECT_EQ(std::vector<std::uint64_t>(made.begin() + 2, made.end()), std::vector<std::uint64_t>(4, 0))
      << "ticks in steady state made buffers; the first two made " << made[0] << ", " << made[1];
}

// Two frames whose trajectories equal the query's own but whose poses differ:
// the pose words, the playing frame's joint features, pick the frame whose
// pose is nearer the current one under the database's weights, and the
// playback jumps there. Each case is also searched with pose words that do
// not come from the playing frame (raw 0), which must choose otherwise.
TEST_F(MotionMatcherGpuTest, ThePoseWordsChooseTheFrameNearerTheCurrentPose) {
  constexpr std::uint32_t kPose = 2;
  constexpr std::uint32_t kQueryWords = kPose + 12;
  Character base;
  base.words = kQueryWords;
  base.head = kPose;
  base.chained.assign(32, 5.0f);  // far from every frame, were it read
  for (std::uint32_t j = 0; j < 12; ++j) base.state[j] = 0.3f * j - 1.0f;
  base.selectors = {layout::kSelectorFrameWord | 0u, layout::kSelectorFrameWord | 1u};
  base.selectors.resize(kQueryWords, (0u << 4) | 12u);
  base.statistics = {0.5f, 2.0f, -0.25f, 0.5f};
  for (std::uint32_t k = kPose; k < kQueryWords; ++k) base.statistics.insert(base.statistics.end(), {0.1f * k, 1.0f});
  // Pose words read as raw 0, normalised.
  const std::array<float, kPose> blind{(0.0f - base.statistics[0]) * base.statistics[1],
                                       (0.0f - base.statistics[2]) * base.statistics[3]};
  // The normalised pose of each frame (frame 3 what pose words read as raw 0
  // would ask for); every frame's trajectory is the normalised state block.
  const std::vector<std::array<float, kPose>> poses{
      {0.8f, -0.6f}, {-0.9f, 1.1f}, {0.9f, -0.6f}, blind, {-0.9f, 1.3f}, {1.8f, -0.6f}, {0.8f, -0.1f},
  };
  std::vector<float> features;
  for (const auto& pose : poses) {
    features.insert(features.end(), pose.begin(), pose.end());
    for (std::uint32_t k = kPose; k < kQueryWords; ++k) {
      features.push_back((base.state[k - kPose] - base.statistics[2 * k]) * base.statistics[2 * k + 1]);
    }
  }

  struct Case {
    const char* what;
    std::uint32_t current;
    std::vector<std::uint32_t> candidates;
    std::array<float, kPose> weights;
    std::uint32_t nearer;  // what the case is built to show
  };
  const std::vector<Case> cases{
      {"the nearer pose listed after the other", 0, {3, 2}, {1.0f, 1.0f}, 2},
      {"the pose of the frame the playback plays", 1, {2, 3, 4, 0}, {1.0f, 1.0f}, 4},
      {"the database's weights on the pose words", 0, {6, 3, 5}, {0.25f, 4.0f}, 5},
  };
  std::vector<Character> characters;
  std::vector<Database> databases;
  for (const Case& test : cases) {
    Character c = base;
    c.current = test.current;
    c.candidates = test.candidates;
    characters.push_back(c);
    Database& db = databases.emplace_back();
    db.weights.assign(test.weights.begin(), test.weights.end());
    db.weights.resize(kQueryWords, 1.0f);
    db.features = features;
  }
  MotionMatcher matcher;
  auto [requests, playbacks] = make_tick(matcher, characters, nullptr);
  for (std::size_t i = 0; i < cases.size(); ++i) requests[i].data[0] = database_buffer(databases[i]);
  submit([&](api::CommandBuffer& command_buffer) {
    matcher.dispatch_tick(device(), shaders(), command_buffer, matcher.advance_tick({}, 0.02f).time_step, requests, {});
  });
  const auto results = read_back<MotionMatchResult>(matcher.results());
  ASSERT_GE(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Character& c = characters[i];
    const Database& db = databases[i];
    const std::vector<float> q = cpu_query(c, db);
    const auto gpu_query = read_back<float>(matcher.slots()[i].query);
    ASSERT_EQ(gpu_query.size(), kQueryWords);
    for (std::uint32_t k = 0; k < kQueryWords; ++k) EXPECT_NEAR(gpu_query[k], q[k], query_tolerance(q[k])) << k;

    const MatchDatabase searched{db.weights, db.features, c.candidates};
    const MotionMatchResult expected = reference_match(q, searched, c.current, c.interval, 0.0f);
    EXPECT_EQ(expected.frame, cases[i].nearer);
    EXPECT_EQ(results[i].frame, expected.frame);
    EXPECT_EQ(results[i].candidate, expected.candidate);
    EXPECT_NEAR(results[i].cost, expected.cost, 1e-5f * (1.0f + expected.cost));
    EXPECT_EQ(results[i].jump, 1u);
    EXPECT_EQ(read_back<std::uint32_t>(playbacks[i]->a).at(0), cases[i].nearer) << "the playback jumps there";

    std::vector<float> without_pose = q;
    std::copy(blind.begin(), blind.end(), without_pose.begin());
    EXPECT_NE(reference_match(without_pose, searched, c.current, c.interval, 0.0f).frame, cases[i].nearer)
        << "the case does not need the pose words";
  }
}

}  // namespace
}  // namespace tavik_animation
