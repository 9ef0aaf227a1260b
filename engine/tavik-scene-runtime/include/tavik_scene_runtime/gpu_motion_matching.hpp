#pragma once
// The world's motion matching on the GPU: `WorldMotionMatching` runs the
// motion-matching composer over `GpuMotionMatcher`, which records the
// animation library's matcher for the composer's queries. Each character is
// matched on its pose and its trajectory: the pose words its database lays
// out (the features of the frame its playback plays: its feature joints'
// positions and velocities relative to the root), then the twelve words
// of its controller input (three future positions, three future facings, on
// the ground plane), against the same words of every frame of the clip it
// plays. Its GPU side (slot,
// playback, the database's weights, frames, statistics and candidates) is
// made once, when the character is added (the database's buffers when its
// frames are sampled: at once for a short clip, else off the render thread,
// the character waiting unmatched meanwhile); ticks then make no buffers. The
// playback is the clock the character's clip plays by: the matcher's jumps
// set it to the chosen frame, and the animation composer's sampling moves it
// on and samples the clip there, all on the GPU. Render thread only; the
// threads that sample long clips share nothing with it but a channel, and
// its destruction waits for those still sampling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tavik_animation/motion_matcher.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_scene_runtime/character_motion_matching.hpp"
#include "tavik_scene_runtime/motion_features.hpp"

namespace tavik_scene_runtime::motion_matching {

namespace api = tavik_render_backend_api;

// The trajectory words of a query: the controller input, all tail words.
inline constexpr std::uint32_t kTrajectoryWords = 12;

// The feature groups of a database frame, each given an equal share of the
// match cost, spread evenly over its words: its pose's joint positions and
// joint velocities (kWordsPerJoint words per joint, motion_features.hpp),
// then its trajectory's three positions and three facings (six words each).
// The words are normalised to a comparable spread, so without the shares a
// group would count by its number of words, and the thirty pose words of a
// five-limbed skeleton would outweigh the twelve words of the trajectory the
// controller asks for. With them pose and trajectory weigh alike, whatever
// the skeleton.
enum class FeatureGroup : std::uint8_t { PosePositions, PoseVelocities, TrajectoryPositions, TrajectoryFacings };

// The group of word `word` of a frame that leads with `pose_words` pose words.
FeatureGroup feature_group(std::size_t word, std::size_t pose_words);

// One weight per word of a frame of `pose_words` pose words and the
// trajectory: its group's share over the group's word count.
std::vector<float> feature_weights(std::size_t pose_words);

// A motion database of `frames` frames from their raw words: `poses` holds
// each frame's pose words (a whole number of joints, none for a database of
// trajectories alone), `trajectories` its kTrajectoryWords trajectory words.
// `features` holds the weights (feature_weights), then each frame's pose
// words and trajectory words normalised by `normalization`, one (mean,
// inverse deviation) pair per word over the frames; a pose word shares its
// deviation with the other two words of its vector, and the inverse is 1 for
// what never changes. The pose words are laid out as the playing frame's own
// features.
MotionDatabase::Features motion_database_of(std::span<const float> poses, std::span<const float> trajectories,
                                            std::size_t frames);

// The most bytes the GPU buffer of a motion database's features (its weights,
// then its frames) may take: lavapipe's storage-buffer range, the most one
// binding of the buffer covers there. A device whose range is smaller lowers
// the bound; a larger range (or none stated) leaves it, so that every device
// matches a clip on the same frames or refuses it alike.
inline constexpr std::uint64_t kMaxDatabaseBytes = std::uint64_t{128} << 20;

// The bytes a database's features may take on a device whose storage-buffer
// range is `storage_range` (0: the device states none).
std::uint64_t database_byte_limit(std::uint64_t storage_range);

// The most frames a database of `pose_words` pose words (and the trajectory's
// words) may hold, so that its weights and frames take at most `byte_limit`
// bytes.
std::size_t max_database_frames(std::size_t pose_words, std::uint64_t byte_limit);

// The motion database of a clip's frames at `sample_rate` (the first at 0 s,
// the last at or before the clip's end): motion_database_of the
// pose_features (motion_features.hpp) of the clip played on `skeleton`
// (none without one), each frame followed by its trajectory_features over
// the queries' horizon (`motion_matcher::kHorizonSeconds` at `sample_rate`):
// a clip that moves its root bone gives the way the root goes, one that
// stands in place (or has no skeleton) the still trajectory. There is no
// database past max_database_frames for `byte_limit`.
std::optional<MotionDatabase::Features> motion_database(const tavik_model_streamer::StreamedAnimation& clip,
                                                        const tavik_model_streamer::StreamedSkeleton* skeleton,
                                                        float sample_rate,
                                                        std::uint64_t byte_limit = kMaxDatabaseBytes);

// The frame count of the database of `clip` at `sample_rate` (at most the
// largest std::size_t); none for a rate or duration that gives no frames.
std::optional<std::size_t> database_frames(const tavik_model_streamer::StreamedAnimation& clip, float sample_rate);

// The pose words per frame of a database of a clip played on `skeleton`.
std::size_t pose_word_count(const tavik_model_streamer::StreamedSkeleton* skeleton);

// A clip of at most this many database frames is sampled on the render
// thread when its character is added (well under a millisecond: a frame of
// a walker-sized skeleton costs about two microseconds); a longer one on a
// thread of its own.
inline constexpr std::size_t kRenderThreadDatabaseFrames = 256;

class GpuMotionMatcher final : public MotionMatcher {
 public:
  // The GPU side of a character matched against `database` (its pose words,
  // then the trajectory words, per frame), whose frames lie
  // `sample_rate` apart over a clip of `duration` seconds; its playback
  // starts at the clip's first frame. Returns its slot, which the
  // character's value carries to the matcher.
  std::uint64_t add_character(api::Device& device, const MotionDatabase::Features& database, float sample_rate,
                              float duration);
  // The same before its database: the slot and playback of a character whose
  // frames hold `pose_words` pose words. It takes no part in a tick until
  // set_database gives it its database.
  std::uint64_t add_character(api::Device& device, std::size_t pose_words, float sample_rate, float duration);
  // A database whose features take more than the device's
  // database_byte_limit stops the program: its callers refuse it first.
  void set_database(api::Device& device, std::uint64_t slot, const MotionDatabase::Features& database);

  void poll_captures() override { matcher_.poll_captures(); }
  // A query names its character by its value (its slot).
  void dispatch_tick(MotionMatchingFrame& frame, float tick_time,
                     std::span<const MotionMatchingQuery> queries) override;

  tavik_animation::MotionMatcher& matcher() { return matcher_; }
  const std::shared_ptr<tavik_animation::MotionMatchPlayback>& playback(std::uint64_t slot) const {
    return characters_.at(slot).playback;
  }

 private:
  struct Character {
    std::array<std::shared_ptr<api::Buffer>, 4> data{};
    std::shared_ptr<api::Buffer> pose{};
    std::shared_ptr<tavik_animation::MotionMatchPlayback> playback{};
    std::uint32_t frames = 0;
    std::uint32_t pose_words = 0;
  };
  tavik_animation::MotionMatcher matcher_;
  std::vector<Character> characters_;
  std::vector<tavik_animation::MotionMatchRequest> requests_;
};

// The motion matching the world runs in its hierarchy step.
class WorldMotionMatching {
 public:
  WorldMotionMatching() : WorldMotionMatching(std::make_unique<GpuMotionMatcher>()) {}

  // A character matched against `clip`'s poses on `skeleton` (none without
  // one) and trajectory at `sample_rate`, and the playback its animation
  // plays `clip` by. When the clip keys a route (route_bone), every update
  // steers the character along it: its controller is the route where the
  // character's clock stands and a horizon on, the clock starting at 0 and
  // running on by each update's tick_step, looped over the clip's length.
  // One whose clip gives no database is not added (null),
  // nor one whose database would hold more frames than the device's
  // database_byte_limit has room for (an error says so).
  // A clip of more than kRenderThreadDatabaseFrames frames is sampled on a
  // thread of its own: its character's database stays unloaded (the
  // composer skips it) until an update after the sampling has ended.
  std::shared_ptr<tavik_animation::MotionMatchPlayback> add_character(
      api::Device& device, const tavik_model_streamer::StreamedAnimation& clip,
      const tavik_model_streamer::StreamedSkeleton* skeleton, float sample_rate);
  // A character matched against `database`, its frames `sample_rate` apart
  // over a clip of `duration` seconds; the database's features take at most
  // the device's database_byte_limit.
  std::shared_ptr<tavik_animation::MotionMatchPlayback> add_character(api::Device& device,
                                                                      MotionDatabase::Features database,
                                                                      float sample_rate, float duration);
  bool has_characters() const { return !composer_.characters().empty(); }
  // Loads the databases whose sampling has ended since the last call; the
  // start of every update.
  void collect_databases(api::Device& device);
  // The composer's step; records into `command_buffer` outside any encoder.
  void update(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
              api::CommandBuffer& command_buffer, float dt);

  MotionMatchingComposer& composer() { return composer_; }
  const MotionMatchingComposer& composer() const { return composer_; }
  GpuMotionMatcher& matcher() { return *matcher_; }

 private:
  explicit WorldMotionMatching(std::unique_ptr<GpuMotionMatcher> matcher)
      : matcher_(matcher.get()), composer_(std::move(matcher)) {}

  // A database sampled off the render thread, for the character of `slot`.
  struct SampledDatabase {
    std::uint64_t slot = 0;
    tavik_collections::SlotKey database;
    MotionDatabase::Features features;
  };

  // Writes the controller of each character that has a route.
  void steer(float dt);

  // Where a character is steered, and how far along it is: the path goes on
  // from each loop as from the last, so that a clock kept within one loop
  // finds the same way ahead.
  struct Route {
    GroundMotion path;
    float loop = 0.0F;  // seconds
    float time = 0.0F;
  };

  GpuMotionMatcher* matcher_;  // owned by the composer
  MotionMatchingComposer composer_;
  std::map<std::uint64_t, Route> routes_;  // by slot
  tavik_foundation::Channel<SampledDatabase> sampled_ = tavik_foundation::channel<SampledDatabase>();
  // By slot; each ends once it has sent its database. Last, so that they
  // are joined first.
  std::map<std::uint64_t, std::jthread> samplers_;
};

}  // namespace tavik_scene_runtime::motion_matching
