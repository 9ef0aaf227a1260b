#pragma once
// Skeletons and animation clips streamed onto the GPU. A `StreamedSkeleton`
// holds its bind pose, inverse bind matrices and parent indices as GPU buffers
// (bind pose and parents also on the CPU); a `StreamedAnimation` holds its
// channels, key values, key times, constants and per-target channel flags as
// GPU buffers (channels, values and times also on the CPU, for what samples a
// clip there), plus two summaries computed once at load: the time ranges during which
// nothing moves and the sorted targets that change. Loads run on a streaming
// thread and take every buffer's bytes from the frame's budget; the records are
// immutable afterwards and their queries are safe from any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_model_streamer {

using Mat4 = std::array<float, 16>;

inline constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

struct StreamedSkeleton {
  static constexpr std::string_view kTypePath = "tavik_model_streamer::StreamedSkeleton";
  // Archived root: bind-pose matrices, inverse bind matrices (64 bytes each),
  // optional parent indices (5 bytes each), three lists.
  static constexpr std::size_t kRootSize = 48;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root);
  static std::expected<void, std::string> load(tavik_archive::ByteSpan archive, const tavik_asset_streamer::Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  std::shared_ptr<tavik_render_backend_api::Buffer> bind_pose_buffer;
  std::shared_ptr<tavik_render_backend_api::Buffer> ibm_buffer;
  std::shared_ptr<tavik_render_backend_api::Buffer> parents_buffer;
  // What the buffers hold, on the CPU: one matrix per bone (column-major), and
  // each bone's parent, kNoParent for a root bone.
  std::shared_ptr<const std::vector<Mat4>> bind_pose;
  std::shared_ptr<const std::vector<std::uint32_t>> parent_indices;
  std::uint32_t bone_count = 0;
};

// The element of the channel buffer: the archived channel with its two codes widened.
struct AnimationChannel {
  std::uint32_t key_count = 0;
  // Index of the channel's first key time in the time points.
  std::uint32_t time_offset = 0;
  // Index of the channel's first value; data_count / key_count values per key.
  std::uint32_t data_offset = 0;
  std::uint32_t data_count = 0;
  std::uint32_t gpu_param_a = 0;
  std::uint32_t gpu_param_b = 0;
  std::uint32_t interpolation = 0;
  // 1 holds rotations (four values per key); 3 is never static.
  std::uint32_t output_type = 0;
  std::uint32_t target = 0;
  bool operator==(const AnimationChannel&) const = default;
};
static_assert(sizeof(AnimationChannel) == 36);

// Seconds, bounds included.
struct TimeRange {
  float start = 0;
  float end = 0;
  bool operator==(const TimeRange&) const = default;
};

// The summaries of an animation's channels over its key data. A channel with
// fewer than two keys takes no part. Fails (naming the channel) when a channel's
// keys lie outside the data or a rotation key has fewer than four values.
struct AnimationSummary {
  // Ascending; every channel with two keys or more holds still inside them.
  std::vector<TimeRange> static_ranges;
  // Ascending, distinct targets of the channels that change.
  std::vector<std::uint32_t> animated_targets;
};
std::expected<AnimationSummary, std::string> summarize_channels(std::span<const AnimationChannel> channels,
                                                                std::span<const float> data,
                                                                std::span<const float> time_points);

// The largest target an animation may name: its flags take 4 bytes per target
// up to it, so a damaged asset cannot ask for gigabytes.
inline constexpr std::uint32_t kMaxAnimationTarget = (1u << 24) - 1;

// One per target: bit 1 for output type 0, 2 for type 1, 4 for type 2, none for
// type 3. Fails when a target lies above `max_target`, or `max_target` above
// kMaxAnimationTarget.
std::expected<std::vector<std::uint32_t>, std::string> channel_flags(std::span<const AnimationChannel> channels,
                                                                     std::uint32_t max_target);

// An animation's channels, key values and key times as its buffers hold them.
struct AnimationKeys {
  std::vector<AnimationChannel> channels;
  std::vector<float> data;
  std::vector<float> time_points;
};

struct StreamedAnimation {
  static constexpr std::string_view kTypePath = "tavik_model_streamer::StreamedAnimation";
  // Archived root: duration (f32), shader constant, max target (u32 each), then
  // the lists of 30-byte channels, key values and key times.
  static constexpr std::size_t kRootSize = 60;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root);
  static std::expected<void, std::string> load(tavik_archive::ByteSpan archive, const tavik_asset_streamer::Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  bool is_static_at(float time) const;
  bool is_target_animated(std::uint32_t target) const;

  std::vector<TimeRange> static_ranges;
  std::vector<std::uint32_t> animated_targets;
  std::shared_ptr<tavik_render_backend_api::Buffer> channel_buffer;
  std::shared_ptr<tavik_render_backend_api::Buffer> data_buffer;
  std::shared_ptr<tavik_render_backend_api::Buffer> time_point_buffer;
  // {channel_count, shader_constant}.
  std::shared_ptr<tavik_render_backend_api::Buffer> constants_buffer;
  std::shared_ptr<tavik_render_backend_api::Buffer> channel_flags_buffer;
  // The channel, data and time point buffers' contents; null for a clip made without them.
  std::shared_ptr<const AnimationKeys> keys;
  // Seconds.
  float duration = 0;
  std::uint32_t shader_constant = 0;
  std::uint32_t max_target = 0;
  std::uint32_t channel_count = 0;
};

}  // namespace tavik_model_streamer

namespace tavik_model_streamer::animation_database {

// Registered with a store of its own, but nothing requests it: it has no
// archived form, and a request of it fails.
struct StreamedAnimationDatabase {
  static constexpr std::string_view kTypePath = "tavik_model_streamer::animation_database::StreamedAnimationDatabase";
  static constexpr std::size_t kRootSize = 0;

  static tavik_archive::Check check(tavik_archive::Validator&, std::uint64_t) { return {}; }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan, const tavik_asset_streamer::Cid&,
                                               tavik_asset_streamer::StreamingContext&) {
    return std::unexpected(std::string("animation databases are not streamed"));
  }
};

}  // namespace tavik_model_streamer::animation_database
