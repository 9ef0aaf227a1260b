#pragma once
// Motion matching in the world update: once a frame `MotionMatchingComposer`
// hands every character whose motion database is loaded to the GPU motion
// matcher, as one 200-byte query each, together with what the character
// controller wants the character to do next. Results come back through the
// matcher's read-back on a later frame. Also the animation-time rule the
// animation composer applies to motion-matched animation instances.
//
// The matcher itself (its search, blending and GPU passes) is a neighbour: the
// composer calls the operations of `MotionMatcher`. Render thread only; the
// composer is owned by the world's animation side. A character naming a
// database key that is gone stops the program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavik_collections/slot_map.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_scene_runtime/character_controller.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_scene_runtime::motion_matcher {
// The horizon each query looks ahead, in seconds.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kHorizonSeconds;  // c274966940d0ed8f, 0.333
// Off: the matcher's tick gate refuses every tick.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kTicks;  // d2b4d27f2823010f, true
}  // namespace tavik_scene_runtime::motion_matcher

namespace tavik_scene_runtime::animation_composer {
// On: motion-matched instances in mode 2 jump to the end of the time range they are in.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kMotionMatchedRanges;  // 4b44f3a517004ef0, true
}  // namespace tavik_scene_runtime::animation_composer

namespace tavik_scene_runtime::motion_matching {

using Bytes16 = std::array<std::byte, 16>;

// A motion database; loaded once its feature data is present.
struct MotionDatabase {
  struct Features {
    std::vector<std::byte> features;
    std::vector<std::byte> normalization;
    // The pose words that lead each frame's features, one selector each of
    // the matcher's pose layout (tavik_animation/matcher_records.h); none for
    // a database of trajectories alone.
    std::vector<std::uint32_t> pose_layout{};
  };
  std::optional<Features> features;
};

// Playback mode 2: a character whose controller input is not used.
inline constexpr std::uint8_t kUncontrolledMode = 2;

struct MotionMatchedCharacter {
  tavik_collections::SlotKey database;
  character_controller::CharacterControllerState controller;
  std::uint8_t mode = 0;
  std::uint8_t selector = 0;  // 1 or 2 select the second of the alternating entries
  std::array<std::uint32_t, 2> alternating_indices{};
  std::array<Bytes16, 2> alternating_entries{};
  std::array<Bytes16, 3> entries{};
  std::vector<std::byte> block;
  std::uint64_t value = 0;  // handed on unchanged
  Bytes16 parameters{};
  std::uint32_t parameter = 0;
  float sample_rate = 30.0F;  // animation frames per second
};

// One character's query for one tick, as the matcher's GPU passes read it.
struct MotionMatchingQuery {
  std::array<float, 12> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // identity, 3 x 4 rows
  character_controller::TrajectoryFeatures controller_input{};
  std::uint64_t character_value = 0;
  const std::vector<std::byte>* database_features = nullptr;
  const std::vector<std::byte>* database_normalization = nullptr;
  std::array<const Bytes16*, 3> entries{};
  const Bytes16* selected_entry = nullptr;
  const std::vector<std::byte>* block = nullptr;
  std::uint32_t selected_index = 0;
  Bytes16 parameters{};
  std::uint32_t parameter = 0;
  std::uint32_t horizon_frames = 0;
  float sample_rate = 0.0F;
  bool fixed_step = false;
  std::uint8_t mode = 0;
};
static_assert(sizeof(MotionMatchingQuery) == 200);

// What a tick records into: the frame's device, command buffer and shaders,
// handed to the matcher unchanged.
struct MotionMatchingFrame {
  tavik_render_backend_api::Device* device = nullptr;
  tavik_render_backend_api::CommandBuffer* command_buffer = nullptr;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
};

// The GPU motion matcher, as the composer drives it.
class MotionMatcher {
 public:
  virtual ~MotionMatcher() = default;
  // Applies the read-back results of earlier ticks that have completed.
  virtual void poll_captures() = 0;
  // Records "mm_build_query", "mm_normalize_query", "mm_match" and
  // "mm_resolve_decision" and requests the read-back "Motion matcher results".
  virtual void dispatch_tick(MotionMatchingFrame& frame, float tick_time,
                             std::span<const MotionMatchingQuery> queries) = 0;
};

// The matcher's tick gate: refuses while `motion_matcher::kTicks` is off,
// otherwise counts a tick and answers the tick time.
class MotionMatcherTickGate {
 public:
  std::optional<float> tick(float step_time);
  std::uint64_t ticks() const { return ticks_; }

 private:
  std::uint64_t ticks_ = 0;
};

// The step of a matching tick in a frame of `dt` seconds: 1/60 s when the
// fixed-step setting is on, else `dt`.
float tick_step(float dt);

// Database frames in `seconds` at `sample_rate`: rounded half away from zero,
// 0 for negative results and NaN, all bits set past the 32-bit range.
std::uint32_t horizon_frames(float seconds, float sample_rate);

class MotionMatchingComposer {
 public:
  explicit MotionMatchingComposer(std::unique_ptr<MotionMatcher> matcher) : matcher_(std::move(matcher)) {}

  // The motion-matching step of the world update, `dt` in seconds.
  void update(MotionMatchingFrame& frame, float dt);

  tavik_collections::DenseSlotMap<MotionDatabase>& motion_databases() { return motion_databases_; }
  std::vector<MotionMatchedCharacter>& characters() { return characters_; }
  const std::vector<MotionMatchedCharacter>& characters() const { return characters_; }
  void set_suspended(bool suspended) { suspended_ = suspended; }
  std::uint64_t& pending_count() { return pending_count_; }
  const MotionMatcherTickGate& tick_gate() const { return tick_gate_; }

 private:
  std::optional<MotionMatchingQuery> query_for(const MotionMatchedCharacter& character, bool fixed, bool use_controller,
                                               float horizon_seconds) const;

  tavik_collections::DenseSlotMap<MotionDatabase> motion_databases_;
  std::unique_ptr<MotionMatcher> matcher_;
  MotionMatcherTickGate tick_gate_;
  std::vector<MotionMatchedCharacter> characters_;
  std::uint64_t pending_count_ = 0;
  bool suspended_ = false;
};

// An animation instance as the animation composer samples it.
struct AnimationInstance {
  bool has_override = false;
  std::uint8_t mode = 0;
  float time = 0.0F;  // seconds
};

// A motion-matched animation's [start, end] time ranges, sorted by start.
struct MotionMatchedAnimation {
  std::vector<std::array<float, 2>> ranges;
};

// The time at which the instance's animation is sampled; `animation` is null
// while it is not loaded.
float motion_matched_time(const AnimationInstance& instance, const MotionMatchedAnimation* animation);

}  // namespace tavik_scene_runtime::motion_matching
