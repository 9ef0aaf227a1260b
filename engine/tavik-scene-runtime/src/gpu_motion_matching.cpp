/*
 * Builds motion databases from animation clips and matches characters against them on the GPU. A
 * clip is sampled into pose and trajectory words per frame, normalised, and put behind a row of
 * weights; GpuMotionMatcher uploads this and turns queries into matcher requests.
 * WorldMotionMatching samples clips of few frames at once and longer ones on a thread, whose
 * result comes back through a channel. Its update collects those results, steers characters along
 * their clips' routes and then runs the composer, in that order. A character's slot number links
 * its matcher state, buffers, thread and route.
 */
#include "tavik_scene_runtime/gpu_motion_matching.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>

#include "tavik_animation/matcher_records.h"
#include "tavik_animation/settings.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/motion_features.hpp"

namespace tavik_scene_runtime::motion_matching {

namespace {

constexpr std::string_view kLogTarget = "tavik_scene_runtime::motion_matching";
constexpr api::BufferCreateDesc kGpuData{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};

// The span points into the vector, so it must not outlive it or be used after the vector grows.
template <typename T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span<const T>(values));
}

// Copies the bytes, so the result can outlive the vector it came from.
template <typename T>
std::vector<std::byte> to_bytes(const std::vector<T>& values) {
  const auto bytes = bytes_of(values);
  return {bytes.begin(), bytes.end()};
}

// The (mean, inverse deviation) pairs of words `first` to `first + group`
// over every frame of `rows` (`words` a frame): a mean per word, one
// deviation over the group, the inverse 1 for a group that never changes.
void append_statistics(std::vector<float>& statistics, std::span<const float> rows, std::size_t words,
                       std::size_t first, std::size_t group) {
  // At least one frame is needed, since the sums below are divided by this count;
  // motion_database_of asserts it.
  const std::size_t frames = rows.size() / words;
  std::vector<double> means(group, 0.0);
  double variance = 0.0;
  for (std::size_t i = 0; i < group; ++i) {
    double sum = 0.0;
    double squares = 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
      const double v = rows[f * words + first + i];
      sum += v;
      squares += v * v;
    }
    means[i] = sum / static_cast<double>(frames);
    // Each word's variance is taken about its own mean, as the mean square less the squared mean.
    // Rounding can push that slightly below zero for a constant word, hence the clamp.
    variance += std::max(0.0, squares / static_cast<double>(frames) - means[i] * means[i]);
  }
  // The group's variance is the average over its words: variances of 4, 0 and 5 give the square
  // root of 3, about 1.73, and an inverse of about 0.58 for all three words.
  const double deviation = std::sqrt(variance / static_cast<double>(group));
  for (const double mean : means) {
    statistics.push_back(static_cast<float>(mean));
    statistics.push_back(deviation > 1e-6 ? static_cast<float>(1.0 / deviation) : 1.0F);
  }
}

}  // namespace

// Tells which group a word of a row belongs to. Pose words come first, in runs of kWordsPerJoint
// with three position words ahead of the velocities; the trajectory follows, its first half
// positions and its second half facings. With 12 pose words, word 12 is the first trajectory
// position.
FeatureGroup feature_group(std::size_t word, std::size_t pose_words) {
  if (word < pose_words) {
    return word % kWordsPerJoint < 3 ? FeatureGroup::PosePositions : FeatureGroup::PoseVelocities;
  }
  return word - pose_words < kTrajectoryWords / 2 ? FeatureGroup::TrajectoryPositions : FeatureGroup::TrajectoryFacings;
}

// Gives each word one over the size of its group, so that a group's weights add up to 1 however
// many words it has: six position words weigh 1/6 each. Without this, a skeleton with many joints
// would drown out the trajectory.
std::vector<float> feature_weights(std::size_t pose_words) {
  const std::size_t words = pose_words + kTrajectoryWords;
  // The group's enum value is the index here, so the array must grow with FeatureGroup. A group
  // without words keeps a count of 0 but is not divided by, because the second loop looks up only
  // groups that a word belongs to.
  std::array<std::size_t, 4> group_words{};
  for (std::size_t w = 0; w < words; ++w) ++group_words[static_cast<std::size_t>(feature_group(w, pose_words))];
  std::vector<float> weights(words);
  for (std::size_t w = 0; w < words; ++w) {
    weights[w] = 1.0F / static_cast<float>(group_words[static_cast<std::size_t>(feature_group(w, pose_words))]);
  }
  return weights;
}

// Packs sampled frames into the form the matcher uploads: the features with the weights as row 0
// and frame f as row f + 1, a mean and an inverse deviation per word, and one selector per pose
// word. Empty poses are accepted and give a database of trajectories alone.
MotionDatabase::Features motion_database_of(std::span<const float> poses, std::span<const float> trajectories,
                                            std::size_t frames) {
  TAVIK_ASSERT(
      frames > 0 && trajectories.size() == frames * kTrajectoryWords && poses.size() % (frames * kWordsPerJoint) == 0,
      "a motion database of {} frames takes whole joints and trajectories ({} pose and {} trajectory words)", frames,
      poses.size(), trajectories.size());
  const std::size_t pose_words = poses.size() / frames;
  const std::size_t words = pose_words + kTrajectoryWords;
  // The weights become the first row simply by being the vector that the frames are appended to.
  std::vector<float> data = feature_weights(pose_words);
  data.reserve(words * (frames + 1));
  for (std::size_t f = 0; f < frames; ++f) {
    const auto pose = poses.subspan(f * pose_words, pose_words);
    const auto trajectory = trajectories.subspan(f * kTrajectoryWords, kTrajectoryWords);
    data.insert(data.end(), pose.begin(), pose.end());
    data.insert(data.end(), trajectory.begin(), trajectory.end());
  }
  // This view skips the weights and reads the raw frames in place. It holds because data no longer
  // grows, and the statistics must be complete before the loop below overwrites those same words.
  const std::span<const float> rows(data.data() + words, frames * words);
  std::vector<float> statistics;
  // A joint's position and its velocity are each compared as one vector:
  // their three words share one deviation, so that a word that barely moves
  // is not blown up to the scale of one that sweeps.
  for (std::size_t k = 0; k < pose_words; k += 3) {
    append_statistics(statistics, rows, words, k, 3);
  }
  // Trajectory words are scaled one by one, each with its own deviation.
  for (std::size_t k = pose_words; k < words; ++k) append_statistics(statistics, rows, words, k, 1);
  // The search compares normalised queries with normalised frames.
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t k = 0; k < words; ++k) {
      // The + 1 steps over the weights, which must not be normalised. With a mean of 2 and an
      // inverse deviation of 0.5, a value of 6 becomes 2.
      float& v = data[words * (f + 1) + k];
      v = (v - statistics[2 * k]) * statistics[2 * k + 1];
    }
  }
  std::vector<std::uint32_t> layout(pose_words);
  for (std::size_t w = 0; w < pose_words; ++w) {
    // Each selector is the word's own index with the frame-word flag set, so pose words are taken
    // in the order they are stored.
    layout[w] = tavik_animation::layout::kSelectorFrameWord | static_cast<std::uint32_t>(w);
  }
  return MotionDatabase::Features{to_bytes(data), to_bytes(statistics), std::move(layout)};
}

// A device range of 0 is taken as no limit given, leaving only kMaxDatabaseBytes.
std::uint64_t database_byte_limit(std::uint64_t storage_range) {
  return storage_range == 0 ? kMaxDatabaseBytes : std::min(storage_range, kMaxDatabaseBytes);
}

// Says how many frames fit the byte limit. At 10 words a row takes 40 bytes, so a limit of 400
// holds 10 rows and therefore 9 frames.
std::size_t max_database_frames(std::size_t pose_words, std::uint64_t byte_limit) {
  // The weights take a row of the frames' size ahead of them.
  const std::uint64_t rows = byte_limit / ((pose_words + kTrajectoryWords) * sizeof(float));
  // Without the test for zero, the unsigned subtraction would wrap to a huge frame count.
  return rows == 0 ? 0 : static_cast<std::size_t>(rows - 1);
}

// Counts the frames a clip gives at a sample rate, both ends included: one second at 30 gives 31
// frames, and a clip of zero length gives one. A rate that is not positive, a negative duration,
// or a value that is infinite or not a number gives no count.
std::optional<std::size_t> database_frames(const tavik_model_streamer::StreamedAnimation& clip, float sample_rate) {
  // The comparisons are written negated so that a value that is not a number fails them as well.
  if (!(sample_rate > 0.0F) || !std::isfinite(sample_rate) || !(clip.duration >= 0.0F) ||
      !std::isfinite(clip.duration)) {
    return std::nullopt;
  }
  // Frames at 0, 1/rate, ... up to the clip's end.
  const double count = std::floor(static_cast<double>(clip.duration) * sample_rate + 1e-4) + 1.0;
  constexpr auto kMost = std::numeric_limits<std::size_t>::max();
  // 2^64 as a double: every count below it converts.
  if (count >= static_cast<double>(kMost)) return kMost;
  return static_cast<std::size_t>(count);
}

// Gives 0 when the skeleton or its CPU data is missing, which means matching by trajectory alone.
// The result sizes the character's query, and set_database asserts that the database has the same
// number of pose words.
std::size_t pose_word_count(const tavik_model_streamer::StreamedSkeleton* skeleton) {
  if (skeleton == nullptr || skeleton->bind_pose == nullptr || skeleton->parent_indices == nullptr) return 0;
  return feature_joints(*skeleton->parent_indices).size() * kWordsPerJoint;
}

// Samples a clip into a finished database, or gives nothing if the clip has no valid frame count
// or too many frames for the byte limit. It runs on the render thread or on a sampler thread, so
// it should read only what the clip and skeleton passed to it hold.
std::optional<MotionDatabase::Features> motion_database(const tavik_model_streamer::StreamedAnimation& clip,
                                                        const tavik_model_streamer::StreamedSkeleton* skeleton,
                                                        float sample_rate, std::uint64_t byte_limit) {
  const std::optional<std::size_t> count = database_frames(clip, sample_rate);
  // The size is checked before sampling, so an oversized clip costs no work or memory.
  if (!count || *count > max_database_frames(pose_word_count(skeleton), byte_limit)) return std::nullopt;
  const std::size_t frames = *count;
  const std::vector<float> poses =
      skeleton != nullptr ? pose_features(clip, *skeleton, sample_rate, frames) : std::vector<float>{};
  // The frames look as far ahead as the queries do.
  const std::uint32_t horizon = horizon_frames(motion_matcher::kHorizonSeconds.get(), sample_rate);
  const std::vector<float> trajectories = trajectory_features(
      clip, skeleton != nullptr ? *skeleton : tavik_model_streamer::StreamedSkeleton{}, sample_rate, frames, horizon);
  return motion_database_of(poses, trajectories, frames);
}

// Adds a character whose database is already at hand. The pose word count comes from that
// database, so the match asserted in set_database holds.
std::uint64_t GpuMotionMatcher::add_character(api::Device& device, const MotionDatabase::Features& database,
                                              float sample_rate, float duration) {
  const std::uint64_t slot = add_character(device, database.pose_layout.size(), sample_rate, duration);
  set_database(device, slot, database);
  return slot;
}

// Creates a character's buffers and its matcher slot without a database. Its data stays null until
// set_database fills it, and dispatch_tick asserts that this has happened before the slot is
// queried.
std::uint64_t GpuMotionMatcher::add_character(api::Device& device, std::size_t pose_words, float sample_rate,
                                              float duration) {
  // A query has the size of one database row, pose words and then trajectory words.
  const std::size_t row = (pose_words + kTrajectoryWords) * sizeof(float);
  Character character;
  character.pose_words = static_cast<std::uint32_t>(pose_words);
  character.pose = device.create_buffer("Motion matching pose", 64, kGpuData);
  auto playback = std::make_shared<tavik_animation::MotionMatchPlayback>();
  // Playback starts at frame 0 and time 0, and carries the clip's sample rate and duration.
  const std::vector<tavik_animation::MotionMatchPlaybackClock> clock{
      {.frame = 0, .time = 0.0F, .rate = sample_rate, .duration = duration}};
  playback->a = device.create_buffer_with_data("Motion matching playback A", kGpuData, bytes_of(clock));
  const std::vector<std::uint32_t> no_blend{0, 0, 0, 0};
  playback->b = device.create_buffer_with_data("Motion matching playback B", kGpuData, bytes_of(no_blend));
  playback->transition_trace = device.create_buffer("Motion matching transition trace", 16, kGpuData);
  playback->spring_trace = device.create_buffer("Motion matching spring trace", 16, kGpuData);
  playback->root_adjustment_trace = device.create_buffer("Motion matching root adjustment trace", 16, kGpuData);
  character.playback = std::move(playback);

  // The number is read before the push and then indexes both matcher_.slots() and characters_, so
  // the two must grow together, one entry each per character.
  const std::uint64_t slot = matcher_.slots().size();
  matcher_.slots().push_back({.state = device.create_buffer("Motion matching state", 64, kGpuData),
                              .query = device.create_buffer("Motion matching query", row, kGpuData),
                              .reset = true});
  characters_.push_back(std::move(character));
  return slot;
}

// Checks a database against its slot and the device, then uploads it as four buffers. Calling it
// again replaces the slot's buffers and frame count.
void GpuMotionMatcher::set_database(api::Device& device, std::uint64_t slot, const MotionDatabase::Features& database) {
  TAVIK_ASSERT(slot < characters_.size(), "a motion database for slot {} of {}", slot, characters_.size());
  Character& character = characters_[slot];
  const std::size_t words = database.pose_layout.size() + kTrajectoryWords;
  const std::size_t row = words * sizeof(float);
  TAVIK_ASSERT(database.pose_layout.size() == character.pose_words,
               "the motion database of slot {} holds {} pose words, its query {}", slot, database.pose_layout.size(),
               character.pose_words);
  // One row of weights is the least a database can hold; beyond that, only whole rows are
  // accepted.
  TAVIK_ASSERT(database.features.size() >= row && database.features.size() % row == 0,
               "a motion database of {} words holds its weights and whole frames ({} bytes)", words,
               database.features.size());
  // Two floats per word make exactly two rows.
  TAVIK_ASSERT(database.normalization.size() == 2 * row, "a motion database has a mean and a deviation per word");
  // The features are the largest of its buffers: the statistics take two
  // rows, the candidates a word a frame.
  const std::uint64_t byte_limit = database_byte_limit(device.capabilities().max_storage_buffer_range);
  TAVIK_ASSERT(database.features.size() <= byte_limit,
               "the motion database of slot {} takes {} bytes, more than the {} its GPU buffer may take", slot,
               database.features.size(), byte_limit);
  // The weights are not a frame: 400 bytes in rows of 40 give 9 frames.
  character.frames = static_cast<std::uint32_t>(database.features.size() / row - 1);
  // A buffer is never empty: without pose words the selectors are not read.
  std::vector<std::uint32_t> selectors = database.pose_layout;
  if (selectors.empty()) selectors.push_back(0);
  std::vector<std::uint32_t> candidates(character.frames);
  // Every frame is a candidate: the list is simply 0 up to the frame count less one.
  std::iota(candidates.begin(), candidates.end(), 0U);
  if (candidates.empty()) candidates.push_back(0);  // none searched: the count is 0
  // The features go first, and dispatch_tick tests that first buffer to tell whether a database is
  // set.
  character.data = {
      device.create_buffer_with_data("Motion database", kGpuData, database.features),
      device.create_buffer_with_data("Motion database selectors", kGpuData, bytes_of(selectors)),
      device.create_buffer_with_data("Motion database statistics", kGpuData, database.normalization),
      device.create_buffer_with_data("Motion database candidates", kGpuData, bytes_of(candidates)),
  };
  TAVIK_DEBUG(kLogTarget, "motion database of slot {}: {} frames of {} pose words and {} trajectory words", slot,
              character.frames, character.pose_words, kTrajectoryWords);
}

// Turns the tick's queries into matcher requests and records them into the frame's command buffer.
// A query names its character by slot; the buffers, frame count and word counts come from what
// add_character and set_database stored there.
void GpuMotionMatcher::dispatch_tick(MotionMatchingFrame& frame, float tick_time,
                                     std::span<const MotionMatchingQuery> queries) {
  TAVIK_ASSERT(frame.device != nullptr && frame.command_buffer != nullptr && frame.shaders != nullptr,
               "a matching tick records into a frame");
  // The list is a member, emptied here so that requests from the last tick are not dispatched
  // again.
  requests_.clear();
  for (const MotionMatchingQuery& query : queries) {
    const std::uint64_t slot = query.character_value;
    TAVIK_ASSERT(slot < characters_.size(), "a motion-matching query names slot {} of {}", slot, characters_.size());
    const Character& c = characters_[slot];
    TAVIK_ASSERT(c.data[0] != nullptr, "slot {} is matched before its motion database is set", slot);
    // The request's two pose fields carry the query's transform and its controller input, and its
    // local and chained pose are the same buffer. Pose words are the head of the query; the rest,
    // up to query_words, is trajectory.
    requests_.push_back({.pose_a = query.transform,
                         .pose_b = query.controller_input,
                         .slot = slot,
                         .local_pose = c.pose,
                         .chained_pose = c.pose,
                         .data = c.data,
                         .playback = c.playback,
                         .data_count = c.frames,
                         .query_words = c.pose_words + kTrajectoryWords,
                         .head_words = c.pose_words,
                         .interval = query.horizon_frames,
                         .rate = query.sample_rate,
                         .fixed_step = query.fixed_step,
                         .mode = query.mode});
  }
  // The composer's gate has let the tick through; the matcher's count follows it.
  const tavik_animation::MotionMatcherSettings settings = tavik_animation::matching::current_settings(true);
  // The tick is advanced first because the dispatch needs the time step this returns.
  const float step = matcher_.advance_tick(settings, tick_time).time_step;
  matcher_.dispatch_tick(*frame.device, *frame.shaders, *frame.command_buffer, step, requests_, settings);
  TAVIK_TRACE(kLogTarget, "motion matching tick {}: {} characters, step {:.6f} s", matcher_.tick(), requests_.size(),
              step);
}

// Adds a character matched against a clip and returns its playback, or null if the clip has no
// valid frame count or its database would be too large. Up to kRenderThreadDatabaseFrames frames
// are sampled before returning; beyond that, the character is added with an empty database that
// collect_databases fills later.
std::shared_ptr<tavik_animation::MotionMatchPlayback> WorldMotionMatching::add_character(
    api::Device& device, const tavik_model_streamer::StreamedAnimation& clip,
    const tavik_model_streamer::StreamedSkeleton* skeleton, float sample_rate) {
  const std::optional<std::size_t> frames = database_frames(clip, sample_rate);
  if (!frames) return nullptr;
  const std::size_t pose_words = pose_word_count(skeleton);
  const std::uint64_t byte_limit = database_byte_limit(device.capabilities().max_storage_buffer_range);
  // Refusing here, before a slot or thread exists, means that the sampler has no size failure to
  // report back.
  if (const std::size_t most = max_database_frames(pose_words, byte_limit); *frames > most) {
    TAVIK_ERROR(
        kLogTarget,
        "a motion database of {} frames is refused: its GPU buffer may take {} bytes, room for {} frames of {} words; "
        "the character is not matched",
        *frames, byte_limit, most, pose_words + kTrajectoryWords);
    return nullptr;
  }
  // The character just added is steered along the clip's route, if it keys one.
  const auto steered = [&](std::shared_ptr<tavik_animation::MotionMatchPlayback> playback) {
    const std::uint32_t route = skeleton != nullptr ? route_bone(clip, *skeleton) : tavik_model_streamer::kNoParent;
    if (playback != nullptr && route != tavik_model_streamer::kNoParent) {
      routes_.insert_or_assign(composer_.characters().back().value,
                               Route{GroundMotion(clip, *skeleton, route), clip.duration});
    }
    return playback;
  };
  if (*frames <= kRenderThreadDatabaseFrames) {
    auto database = motion_database(clip, skeleton, sample_rate, byte_limit);
    if (!database) return nullptr;
    return steered(add_character(device, std::move(*database), sample_rate, clip.duration));
  }
  MotionMatchedCharacter character;
  // The slot is sized from the pose word count alone, so playback can be handed out before any
  // frame is sampled.
  character.value = matcher_->add_character(device, pose_words, sample_rate, clip.duration);
  character.sample_rate = sample_rate;
  // An empty entry holds the place, and its key travels with the samples to show where they
  // belong.
  character.database = composer_.motion_databases().insert(MotionDatabase{});
  // The sampler takes the clip's keys and the skeleton's CPU data alone: the
  // GPU buffers beside them stay with the render thread.
  tavik_model_streamer::StreamedAnimation keys_only;
  // Only these fields reach the sampler. If the sampling functions come to read another one, it
  // must be copied here too, or long clips would see its default while short ones see the real
  // value.
  keys_only.keys = clip.keys;
  keys_only.duration = clip.duration;
  keys_only.animated_targets = clip.animated_targets;
  tavik_model_streamer::StreamedSkeleton bones;
  if (skeleton != nullptr) {
    bones.bind_pose = skeleton->bind_pose;
    bones.parent_indices = skeleton->parent_indices;
    bones.bone_count = skeleton->bone_count;
  }
  // The closure always holds a skeleton object, so this flag is what tells it to pass null when
  // there was none.
  const bool has_skeleton = skeleton != nullptr;
  TAVIK_DEBUG(kLogTarget, "slot {}: its {} motion database frames are sampled off the render thread", character.value,
              *frames);
  // Everything is captured by value because the thread can outlive this call and the caller's clip
  // and skeleton.
  auto sample = [sender = sampled_.sender, slot = character.value, key = character.database,
                 keys_only = std::move(keys_only), bones = std::move(bones), has_skeleton, sample_rate, byte_limit] {
    auto database = motion_database(keys_only, has_skeleton ? &bones : nullptr, sample_rate, byte_limit);
    // The frame count was checked: the clip gives a database.
    if (database) (void)sender.send({slot, key, std::move(*database)});
  };
  try {
    samplers_.emplace(character.value, std::jthread(sample));  // a copy: a failed start leaves it whole
  } catch (const std::system_error& error) {
    // No thread to be had: the render thread samples the clip after all.
    TAVIK_WARN(kLogTarget, "no thread to sample the motion database of slot {} ({}): sampled here", character.value,
               error.what());
    sample();
  }
  // This uses the slot number, so it comes before the character is moved into the composer.
  auto playback = matcher_->playback(character.value);
  composer_.characters().push_back(std::move(character));
  return steered(std::move(playback));
}

// Takes in databases finished on sampler threads. It runs on the thread that owns the device, so
// buffers are created here and not by the samplers.
void WorldMotionMatching::collect_databases(api::Device& device) {
  if (samplers_.empty()) return;
  for (SampledDatabase& sampled : sampled_.receiver.drain()) {
    // The sampler's last act was the send: it ends at once.
    samplers_.erase(sampled.slot);
    MotionDatabase* database = composer_.motion_databases().get_mut(sampled.database);
    // If the database entry has been released in the meantime, the samples are dropped.
    if (database == nullptr) continue;
    matcher_->set_database(device, sampled.slot, sampled.features);
    // The move comes last because set_database still reads the features; by the time they appear
    // in the composer's entry, the slot has its GPU buffers.
    database->features = std::move(sampled.features);
  }
}

// Adds a character with a finished database. The matcher reads the database first, and only then
// is it moved into the composer's store.
std::shared_ptr<tavik_animation::MotionMatchPlayback> WorldMotionMatching::add_character(
    api::Device& device, MotionDatabase::Features database, float sample_rate, float duration) {
  MotionMatchedCharacter character;
  character.value = matcher_->add_character(device, database, sample_rate, duration);
  auto playback = matcher_->playback(character.value);
  character.sample_rate = sample_rate;
  character.database = composer_.motion_databases().insert(MotionDatabase{std::move(database)});
  composer_.characters().push_back(std::move(character));
  return playback;
}

// Sets the controller input of characters that follow a route and advances their clocks. A
// character without a route keeps the controller value it has.
void WorldMotionMatching::steer(float dt) {
  if (routes_.empty()) return;
  const float step = tick_step(dt);
  const float horizon_seconds = motion_matcher::kHorizonSeconds.get();
  for (MotionMatchedCharacter& character : composer_.characters()) {
    const auto route = routes_.find(character.value);
    if (route == routes_.end()) continue;
    // The distance to look ahead is worked out per character because it depends on the sample
    // rate, using the same horizon setting as the database frames.
    const float ahead = trajectory_step(horizon_frames(horizon_seconds, character.sample_rate), character.sample_rate);
    Route& at = route->second;
    // The path is read at the current time before the clock moves, so the first call starts from
    // the route's initial time.
    character.controller = at.path.ahead(at.time, ahead);
    at.time += step;
    // Long runs keep the clock's precision.
    if (at.loop > 0.0F && at.time >= at.loop) at.time = std::fmod(at.time, at.loop);
  }
}

// Runs one frame of matching. Collecting first lets a database that has just finished be used in
// this same update, and steering before the composer gives it this frame's controller input.
void WorldMotionMatching::update(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                                 api::CommandBuffer& command_buffer, float dt) {
  collect_databases(device);
  steer(dt);
  // The frame only borrows these three objects, so it must not be kept beyond this call.
  MotionMatchingFrame frame{&device, &command_buffer, &shaders};
  composer_.update(frame, dt);
}

}  // namespace tavik_scene_runtime::motion_matching
