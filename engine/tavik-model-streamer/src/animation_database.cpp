/*
 * Turns archived skeletons and animations into GPU buffers plus the data the CPU keeps. The check
 * functions test the list extents and the tag bytes; the loaders then read at fixed offsets from a
 * root that ends the archive. An animation load unpacks the channels, works out which targets move
 * and in which time ranges nothing does, builds the flags of each target, and only then creates
 * buffers and hands the asset to the context. The queries at run time are binary searches that
 * rely on the order this summary leaves behind.
 */
#include "tavik_model_streamer/animation_database.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "loader_support.hpp"

namespace tavik_model_streamer {

namespace {

using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Validator;

constexpr std::size_t kMatrixSize = 64;
constexpr std::size_t kParentSize = 5;
// Six 32-bit words, two code bytes and a 32-bit target, packed.
constexpr std::size_t kChannelSize = 30;
// Serves both as the shortest time step that can be divided by and as the largest difference
// between values that count as equal.
constexpr float kEpsilon = 1.1920929e-7f;

// Meant for elements in which any bit pattern is valid, such as floats, so there is no test per
// element. The type and field names are added to the error only.
Check check_plain_list(Validator& validator, std::uint64_t at, std::uint64_t element_size, std::uint64_t limit,
                       std::string_view type, std::string_view field) {
  auto list = validator.plain_list(at, element_size, limit);
  if (!list) return in_field(std::unexpected(std::move(list.error())), type, field);
  return {};
}

// arccos on [0, 1] by the polynomial the GPU passes use, so CPU and GPU agree on what is static.
float acos_approx(float x) {
  const float poly =
      1.5707963f +
      x * (-0.2145988f +
           x * (0.08897899f + x * (-0.050174303f +
                                   x * (0.03089188f + x * (-0.017088126f + x * (0.00667009f + x * -0.0012624911f))))));
  // Rounding can push the dot product of two unit quaternions just above 1; the clamp then gives
  // an angle of 0 where the square root would give NaN.
  return std::sqrt(std::max(0.0f, 1.0f - x)) * poly;
}

std::expected<bool, std::string> segment_is_static(std::uint32_t output_type, std::span<const float> a,
                                                   std::span<const float> b, float dt) {
  const std::size_t n = std::min(a.size(), b.size());
  // Keys at the same time, or running backwards, have no usable rate, so the values themselves
  // must match. The negated comparison makes a NaN value count as movement.
  if (dt <= kEpsilon) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!(std::fabs(a[i] - b[i]) <= kEpsilon)) return false;
    }
    return true;
  }
  switch (output_type) {
    case 1: {
      if (a.size() < 4 || b.size() < 4) return std::unexpected(std::string("assertion failed: slice.len() >= 4"));
      // A quaternion and its negation are the same rotation, hence the absolute value of the dot
      // product. The limit is 0.01 radians per unit of time: a turn of 0.02 is movement over 1
      // unit but static over 4, where the rate is 0.005.
      const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
      const float angle = 2.0f * acos_approx(std::fabs(d));
      return angle / dt <= 0.01f;
    }
    // Counts as movement even when the values are equal, once the keys are more than epsilon
    // apart.
    case 3: return false;
    default: {
      // The fastest component decides: a change of 0.3 over 2 units is 0.15 and moves, over 4
      // units it is 0.075 and static. Components whose rate is NaN are left out, and keys without
      // values give 0, so they are static.
      float largest = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const float rate = std::fabs(a[i] - b[i]) / dt;
        if (!std::isnan(rate)) largest = std::max(largest, rate);
      }
      return largest <= 0.1f;
    }
  }
}

// The static flag of each segment of one channel with two keys or more, and its key times.
struct ChannelSegments {
  // Views the caller's time points, which must outlive this. Flag i covers the span from
  // `times[i]` to `times[i + 1]`, so there is one flag fewer than there are times.
  std::span<const float> times;
  std::vector<bool> is_static;
};

// Needs at least two keys: the key count is a divisor, and one less than it is the number of
// segments. The caller skips shorter channels.
std::expected<ChannelSegments, std::string> channel_segments(std::size_t index, const AnimationChannel& channel,
                                                             std::span<const float> data,
                                                             std::span<const float> time_points) {
  // Held in 64 bits so that the sums and products in the range checks below cannot wrap round and
  // let a bad offset through.
  const std::uint64_t keys = channel.key_count;
  // Rounds down, so leftover values are ignored: 13 values over 4 keys are read as 3 per key.
  const std::uint64_t per_key = channel.data_count / channel.key_count;
  if (std::uint64_t{channel.time_offset} + keys > time_points.size()) {
    return std::unexpected(fmt::format("channel {}: key times {}..{} out of range for {} time points", index,
                                       channel.time_offset, std::uint64_t{channel.time_offset} + keys,
                                       time_points.size()));
  }
  if (std::uint64_t{channel.data_offset} + keys * per_key > data.size()) {
    return std::unexpected(fmt::format("channel {}: key values {}..{} out of range for {} values", index,
                                       channel.data_offset, std::uint64_t{channel.data_offset} + keys * per_key,
                                       data.size()));
  }
  ChannelSegments segments{time_points.subspan(channel.time_offset, keys), {}};
  segments.is_static.reserve(keys - 1);
  for (std::uint64_t d = 0; d + 1 < keys; ++d) {
    const auto a = data.subspan(channel.data_offset + d * per_key, per_key);
    const auto b = data.subspan(channel.data_offset + (d + 1) * per_key, per_key);
    auto still = segment_is_static(channel.output_type, a, b, segments.times[d + 1] - segments.times[d]);
    // Reached when a rotation channel has fewer than four values per key.
    if (!still) return std::unexpected(fmt::format("channel {}: {}", index, still.error()));
    segments.is_static.push_back(*still);
  }
  return segments;
}

// Runs of static segments as time ranges, ascending. A channel with a NaN key
// time gives none: its runs cannot be ordered against the other channels'.
std::vector<TimeRange> static_runs(const ChannelSegments& segments) {
  // Neighbouring static segments merge into one range. Times 0, 1, 2, 3 with flags static, static,
  // moving give the single range 0 to 2.
  std::vector<TimeRange> runs;
  if (std::ranges::any_of(segments.times, [](float t) { return std::isnan(t); })) return runs;
  bool open = false;
  float start = 0;
  for (std::size_t i = 0; i < segments.is_static.size(); ++i) {
    if (segments.is_static[i] && !open) {
      open = true;
      start = segments.times[i];
    } else if (!segments.is_static[i] && open) {
      runs.push_back(TimeRange{start, segments.times[i]});
      open = false;
    }
  }
  // A run that lasts to the final key has no moving segment to close it, so it ends at the last
  // key time.
  if (open) runs.push_back(TimeRange{start, segments.times.back()});
  return runs;
}

// Walks both lists once, which needs them ascending, and leaves the result ascending for the next
// call and for is_static_at. Ranges 0 to 2 and 3 to 5 against 1 to 4 give 1 to 2 and 3 to 4.
// Ranges that only touch leave a range of a single instant.
std::vector<TimeRange> intersect(const std::vector<TimeRange>& current, const std::vector<TimeRange>& channel) {
  std::vector<TimeRange> out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < current.size() && j < channel.size()) {
    const TimeRange both{std::max(current[i].start, channel[j].start), std::min(current[i].end, channel[j].end)};
    if (both.start <= both.end) out.push_back(both);
    // The range that ends first cannot meet anything later in the other list, so it is the one to
    // leave behind.
    if (current[i].end < channel[j].end) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// Reads each field at its packed offset, as the target at 26 follows the two code bytes without
// padding.
std::vector<AnimationChannel> load_channels(ByteSpan bytes, std::uint64_t at) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, at);
  std::vector<AnimationChannel> channels;
  channels.reserve(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const std::uint64_t c = block.position + i * kChannelSize;
    using tavik_archive::load_u32;
    using tavik_archive::load_u8;
    channels.push_back(AnimationChannel{load_u32(bytes, c), load_u32(bytes, c + 4), load_u32(bytes, c + 8),
                                        load_u32(bytes, c + 12), load_u32(bytes, c + 16), load_u32(bytes, c + 20),
                                        load_u8(bytes, c + 24), load_u8(bytes, c + 25), load_u32(bytes, c + 26)});
  }
  return channels;
}

// Every label ends in the debug form of the unnamed asset's name.
std::string buffer_label(std::string_view prefix) { return fmt::format("{}None", prefix); }

}  // namespace

std::expected<AnimationSummary, std::string> summarize_channels(std::span<const AnimationChannel> channels,
                                                                std::span<const float> data,
                                                                std::span<const float> time_points) {
  AnimationSummary summary;
  // An empty range list alone could mean either that no channel was seen yet or that the channels
  // so far share no static time; this flag tells them apart. Without it a later channel could
  // bring back ranges already ruled out.
  bool first = true;
  for (std::size_t index = 0; index < channels.size(); ++index) {
    const AnimationChannel& channel = channels[index];
    // A channel with fewer than two keys holds one value at most, so it neither animates its
    // target nor narrows the static ranges. If all channels are like this, the range list stays
    // empty and is_static_at answers false.
    if (channel.key_count < 2) continue;
    auto segments = channel_segments(index, channel, data, time_points);
    if (!segments) return std::unexpected(std::move(segments.error()));
    // One moving segment is enough to mark the target as animated, even if the channel rests for
    // the remaining time.
    if (std::ranges::find(segments->is_static, false) != segments->is_static.end()) {
      summary.animated_targets.push_back(channel.target);
    }
    std::vector<TimeRange> runs = static_runs(*segments);
    summary.static_ranges = first ? std::move(runs) : intersect(summary.static_ranges, runs);
    first = false;
  }
  // Several channels can drive one target, so the list may hold repeats: 5, 2, 5 becomes 2, 5.
  // Sorting is needed both to remove them and for the binary search in is_target_animated.
  std::ranges::sort(summary.animated_targets);
  const auto duplicates = std::ranges::unique(summary.animated_targets);
  summary.animated_targets.erase(duplicates.begin(), duplicates.end());
  return summary;
}

std::expected<std::vector<std::uint32_t>, std::string> channel_flags(std::span<const AnimationChannel> channels,
                                                                     std::uint32_t max_target) {
  // Indexed by output type; type 3 adds no bit.
  constexpr std::uint32_t kBits[] = {1, 2, 4, 0};
  // The value comes straight from the archive and sets the size of the table, so it is limited
  // before anything is allocated.
  if (max_target > kMaxAnimationTarget) {
    return std::unexpected(
        fmt::format("the largest target {} lies above the limit {}", max_target, kMaxAnimationTarget));
  }
  // One entry for each target from 0 to `max_target`, the last included, hence the extra one.
  std::vector<std::uint32_t> flags(std::size_t{max_target} + 1, 0);
  for (std::size_t index = 0; index < channels.size(); ++index) {
    const AnimationChannel& channel = channels[index];
    if (channel.target > max_target) {
      return std::unexpected(
          fmt::format("channel {}: target {} lies above the largest target {}", index, channel.target, max_target));
    }
    // Bits from all channels of a target are combined: output types 0 and 1 on the same target
    // give 1 | 2 = 3.
    flags[channel.target] |= channel.output_type < 4 ? kBits[channel.output_type] : 0;
  }
  return flags;
}

// Finds the last range that starts at or before `time` and tests its end, both ends included. With
// ranges 0 to 2 and 5 to 6, time 5.5 picks the second and is static, while time 3 picks the first
// and is not. A time before the first range fails on its start, and NaN fails too.
bool StreamedAnimation::is_static_at(float time) const {
  if (static_ranges.empty()) return false;
  auto after = std::ranges::upper_bound(static_ranges, time, {}, &TimeRange::start);
  const TimeRange& range = after == static_ranges.begin() ? static_ranges.front() : *std::prev(after);
  return range.start <= time && time <= range.end;
}

bool StreamedAnimation::is_target_animated(std::uint32_t target) const {
  return std::ranges::binary_search(animated_targets, target);
}

Check StreamedSkeleton::check(Validator& validator, std::uint64_t root) {
  constexpr std::string_view kType = "ArchivedSkeletonAsset";
  if (auto c = check_plain_list(validator, root, kMatrixSize, root, kType, "bind_pose_matrices"); !c) return c;
  if (auto c = check_plain_list(validator, root + 16, kMatrixSize, root, kType, "ibms"); !c) return c;
  // Parents are the one list here whose elements can be malformed, so each entry has its presence
  // byte checked, while the matrices need only their extent.
  auto parents = validator.list(root + 32, kParentSize, root,
                                [&](std::uint64_t at, std::uint64_t) { return detail::check_option(validator, at); });
  if (!parents) return in_field(std::unexpected(std::move(parents.error())), kType, "parent_indices");
  return {};
}

std::expected<void, std::string> StreamedSkeleton::load(ByteSpan bytes, const tavik_asset_streamer::Cid& cid,
                                                        tavik_asset_streamer::StreamingContext& context) {
  auto services = detail::gpu_loading(context);
  if (!services) return std::unexpected(std::move(services.error()));
  const std::uint64_t root = bytes.size() - kRootSize;
  // Shared because the finished skeleton keeps these matrices on the CPU as well; the `ibms` are
  // only uploaded and dropped after the load.
  auto bind_pose = std::make_shared<std::vector<Mat4>>(detail::load_plain_list<Mat4>(bytes, root));
  const auto ibms = detail::load_plain_list<Mat4>(bytes, root + 16);
  const tavik_archive::Block parents_block = tavik_archive::load_list(bytes, root + 32);
  auto parents = std::make_shared<std::vector<std::uint32_t>>();
  parents->reserve(parents_block.count);
  for (std::uint64_t i = 0; i < parents_block.count; ++i) {
    const std::uint64_t at = parents_block.position + i * kParentSize;
    // The five-byte optional entries become plain 32-bit indices with a sentinel, so the same
    // array serves the GPU buffer and the CPU.
    parents->push_back(tavik_archive::load_u8(bytes, at) == 1 ? tavik_archive::load_u32(bytes, at + 1) : kNoParent);
  }

  StreamedSkeleton skeleton;
  skeleton.bind_pose_buffer =
      detail::create_storage_buffer(**services, buffer_label("skeleton bind pose matrices: "), *bind_pose);
  skeleton.ibm_buffer = detail::create_storage_buffer(**services, buffer_label("skeleton ibms: "), ibms);
  skeleton.parents_buffer = detail::create_storage_buffer(**services, buffer_label("Animation parents: "), *parents);
  // Read before the move on the next line empties the pointer.
  skeleton.bone_count = static_cast<std::uint32_t>(bind_pose->size());
  skeleton.bind_pose = std::move(bind_pose);
  skeleton.parent_indices = std::move(parents);
  context.loading_asset(cid, std::move(skeleton));
  return {};
}

Check StreamedAnimation::check(Validator& validator, std::uint64_t root) {
  constexpr std::string_view kType = "ArchivedAnimationAsset";
  // Only the two code bytes are tested here. Channel offsets and targets pass as plain numbers and
  // are held to their ranges during the load, by channel_segments and channel_flags.
  auto channels = validator.list(root + 12, kChannelSize, root, [&](std::uint64_t at, std::uint64_t) -> Check {
    constexpr std::string_view kChannel = "ArchivedAnimationChannel";
    if (auto c = validator.tag(at + 24, 3, "Interpolation"); !c) return in_field(c, kChannel, "interpolation");
    return in_field(validator.tag(at + 25, 4, "AnimationOutputType"), kChannel, "output_type");
  });
  if (!channels) return in_field(std::unexpected(std::move(channels.error())), kType, "channels");
  if (auto c = check_plain_list(validator, root + 28, 4, root, kType, "animation_data"); !c) return c;
  return check_plain_list(validator, root + 44, 4, root, kType, "time_points");
}

std::expected<void, std::string> StreamedAnimation::load(ByteSpan bytes, const tavik_asset_streamer::Cid& cid,
                                                         tavik_asset_streamer::StreamingContext& context) {
  auto services = detail::gpu_loading(context);
  if (!services) return std::unexpected(std::move(services.error()));
  const std::uint64_t root = bytes.size() - kRootSize;
  auto keys = std::make_shared<AnimationKeys>(AnimationKeys{load_channels(bytes, root + 12),
                                                            detail::load_plain_list<float>(bytes, root + 28),
                                                            detail::load_plain_list<float>(bytes, root + 44)});
  // These references point into the shared keys, not into the pointer, so the data stays where it
  // is when `keys` moves into the asset at the end.
  const std::vector<AnimationChannel>& channels = keys->channels;
  const std::vector<float>& data = keys->data;
  const std::vector<float>& time_points = keys->time_points;

  // Also the place where the key ranges of channels with two or more keys are tested against the
  // data, so a bad range ends the load here.
  auto summary = summarize_channels(channels, data, time_points);
  if (!summary) return std::unexpected(std::move(summary.error()));
  StreamedAnimation animation;
  animation.duration = detail::load_f32(bytes, root);
  animation.shader_constant = tavik_archive::load_u32(bytes, root + 4);
  animation.max_target = tavik_archive::load_u32(bytes, root + 8);
  animation.channel_count = static_cast<std::uint32_t>(channels.size());
  // Checked before any buffer is made, so a refused asset takes nothing from the budget.
  auto flags = channel_flags(channels, animation.max_target);
  if (!flags) return std::unexpected(std::move(flags.error()));

  animation.static_ranges = std::move(summary->static_ranges);
  animation.animated_targets = std::move(summary->animated_targets);
  const tavik_asset_streamer::LoadSettings& gpu = **services;
  animation.channel_buffer = detail::create_storage_buffer(gpu, buffer_label("Animation channels: "), channels);
  animation.data_buffer = detail::create_storage_buffer(gpu, buffer_label("Animation data: "), data);
  animation.time_point_buffer = detail::create_storage_buffer(gpu, buffer_label("Animation timepoints: "), time_points);
  // The order is part of what the shader reads: channel count first, then the constant from the
  // asset.
  const std::vector<std::uint32_t> constants{animation.channel_count, animation.shader_constant};
  animation.constants_buffer = detail::create_storage_buffer(gpu, buffer_label("Animation constants: "), constants);
  animation.channel_flags_buffer =
      detail::create_storage_buffer(gpu, buffer_label("Animation channel flags: "), *flags);
  animation.keys = std::move(keys);
  context.loading_asset(cid, std::move(animation));
  return {};
}

}  // namespace tavik_model_streamer
