/*
 * Checks archived camera animations in place, decodes them into key tracks and hands the result to
 * the streaming context. StreamedCameraAnimation::check walks the root record and the lists it
 * points to; from_archive then reads the same offsets without checking them again, so it needs
 * bytes that passed the check, and a layout change has to be made in both. The total duration is
 * the largest one found among the node tracks and the dof tracks, and a time that cannot become a
 * Duration refuses the whole animation.
 */
#include "tavik_model_streamer/camera.hpp"

#include <fmt/format.h>
#include <cmath>

#include "loader_support.hpp"

namespace tavik_model_streamer {

// Splits seconds into whole seconds and rounded nanoseconds: 1.5 gives {1, 500000000}. NaN,
// infinity and values from 2^64 up are refused before the casts, because converting them to an
// integer would be undefined. -0.0 is not below zero, so it passes and gives a zero duration.
std::expected<Duration, std::string> duration_from_seconds(float seconds) {
  if (std::isnan(seconds) || seconds >= 18446744073709551616.0f) {
    return std::unexpected(std::string("cannot convert float seconds to Duration: value is either too big or NaN"));
  }
  if (seconds < 0) return std::unexpected(std::string("cannot convert float seconds to Duration: value is negative"));
  // Every float below 2^64 is exact in long double's 64-bit mantissa.
  const long double exact = seconds;
  auto whole = static_cast<std::uint64_t>(exact);
  auto nanos = static_cast<std::uint64_t>(std::llround((exact - static_cast<long double>(whole)) * 1e9L));
  // Keeps the nanosecond part below one second: a full billion after rounding is carried into the
  // whole seconds.
  if (nanos >= 1'000'000'000) {
    whole += 1;
    nanos -= 1'000'000'000;
  }
  return Duration{whole, static_cast<std::uint32_t>(nanos)};
}

}  // namespace tavik_model_streamer

namespace tavik_model_streamer::camera {

namespace {

using detail::load_f32;
using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Validator;

// Three tracks of 17 bytes, each a 16-byte list field and a one-byte interpolation code: the
// tracks start at 0, 17 and 34, and their codes sit at 16, 33 and 50.
constexpr std::size_t kNodeAnimationSize = 51;
// A key is a 4-byte time and three 4-byte numbers; a rotation key has four numbers after its time,
// hence 20.
constexpr std::size_t kVectorKeySize = 16;
constexpr std::size_t kRotationKeySize = 20;
constexpr std::size_t kPairSize = 8;
constexpr std::uint8_t kInterpolationCount = 3;

// The largest of the last key times; an empty track counts 0 and a NaN time
// is passed over unless every time is NaN.
template <class... Tracks>
std::expected<Duration, std::string> last_key_duration(const Tracks&... tracks) {
  // The first track replaces this 0 instead of being compared with it, so when every last time is
  // negative the result stays negative and duration_from_seconds refuses it. Just the last key of
  // a track is read, which is its longest time if keys are stored in rising order. Last times of 2
  // and 3.5 beside an empty track give 3.5.
  float longest = 0;
  bool first = true;
  auto take = [&](const auto& track) {
    const float last = track.empty() ? 0.0f : track.back().time;
    longest = first ? last : std::fmax(longest, last);
    first = false;
  };
  (take(tracks), ...);
  return duration_from_seconds(longest);
}

// A list of `element_size`-byte key records of plain numbers, then its interpolation code.
Check check_track(Validator& validator, std::uint64_t at, std::uint64_t element_size, std::uint64_t limit,
                  std::string_view type, std::string_view list_name, std::string_view interpolation_name) {
  auto list = validator.plain_list(at, element_size, limit);
  if (!list) return in_field(std::unexpected(std::move(list.error())), type, list_name);
  return in_field(validator.tag(at + 16, kInterpolationCount, "Interpolation"), type, interpolation_name);
}

// Checks the tracks in stored order, so the error returned names the first bad field of the node.
Check check_node_animation(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedCameraNodeAnimationAsset";
  if (auto c =
          check_track(validator, at, kVectorKeySize, limit, kType, "translation_data", "translation_interpolation");
      !c) {
    return c;
  }
  if (auto c =
          check_track(validator, at + 17, kRotationKeySize, limit, kType, "rotation_data", "rotation_interpolation");
      !c) {
    return c;
  }
  return check_track(validator, at + 34, kVectorKeySize, limit, kType, "scale_data", "scale_interpolation");
}

// Same 17-byte stride as a node animation, but every key is an 8-byte pair.
Check check_dof(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedCameraDofAnimationAsset";
  if (auto c = check_track(validator, at, kPairSize, limit, kType, "focal_length_key_value_pairs",
                           "focal_length_interpolation_method");
      !c) {
    return c;
  }
  if (auto c = check_track(validator, at + 17, kPairSize, limit, kType, "fstop_key_value_pairs",
                           "fstop_interpolation_method");
      !c) {
    return c;
  }
  return check_track(validator, at + 34, kPairSize, limit, kType, "focus_distance_key_value_pairs",
                     "focus_distance_interpolation_method");
}

// Needs a list field that passed check_track with kVectorKeySize; the block's count and position
// are used here without another bounds check. An empty list gives an empty vector.
std::vector<VectorKey> load_vector_keys(ByteSpan bytes, std::uint64_t at) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, at);
  std::vector<VectorKey> keys;
  keys.reserve(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const std::uint64_t key = block.position + i * kVectorKeySize;
    keys.push_back(VectorKey{load_f32(bytes, key), convert_position({load_f32(bytes, key + 4), load_f32(bytes, key + 8),
                                                                     load_f32(bytes, key + 12)})});
  }
  return keys;
}

std::vector<RotationKey> load_rotation_keys(ByteSpan bytes, std::uint64_t at) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, at);
  std::vector<RotationKey> keys;
  keys.reserve(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const std::uint64_t key = block.position + i * kRotationKeySize;
    keys.push_back(RotationKey{.time = load_f32(bytes, key),
                               .value = convert_rotation({load_f32(bytes, key + 4), load_f32(bytes, key + 8),
                                                          load_f32(bytes, key + 12), load_f32(bytes, key + 16)})});
  }
  return keys;
}

// Copies the pairs as raw memory, so ScalarKey must stay kPairSize bytes long with its members in
// stored order.
std::vector<ScalarKey> load_pairs(ByteSpan bytes, std::uint64_t at) {
  return detail::load_plain_list<ScalarKey>(bytes, at);
}

// Initialises by position: each list is followed by the code stored 16 bytes after it, and the
// member order of CameraDofAnimation has to match.
CameraDofAnimation load_dof(ByteSpan bytes, std::uint64_t at) {
  return CameraDofAnimation{load_pairs(bytes, at),      tavik_archive::load_u8(bytes, at + 16),
                            load_pairs(bytes, at + 17), tavik_archive::load_u8(bytes, at + 33),
                            load_pairs(bytes, at + 34), tavik_archive::load_u8(bytes, at + 50)};
}

}  // namespace

std::expected<Duration, std::string> CameraNodeAnimation::duration() const {
  return last_key_duration(translation_keys, rotation_keys, scale_keys);
}

std::expected<Duration, std::string> CameraDofAnimation::duration() const {
  return last_key_duration(focal_length_key_value_pairs, fstop_key_value_pairs, focus_distance_key_value_pairs);
}

Check StreamedCameraAnimation::check(Validator& validator, std::uint64_t root) {
  constexpr std::string_view kType = "ArchivedCameraAnimationAsset";
  // The root offset is also the limit, so what the lists point to has to lie before the root
  // record.
  auto nodes = validator.list(root, kNodeAnimationSize, root, [&](std::uint64_t at, std::uint64_t limit) {
    return check_node_animation(validator, at, limit);
  });
  if (!nodes) return in_field(std::unexpected(std::move(nodes.error())), kType, "node_animations");
  // The tag is checked before it is read as a present flag; the value's bytes are looked at just
  // when the tag is not 0.
  if (auto tag = detail::check_option(validator, root + 16); !tag) return in_field(tag, kType, "dof_animation");
  if (tavik_archive::load_u8(validator.bytes(), root + 16) == 0) return {};
  return in_field(check_dof(validator, root + 17, root), kType, "dof_animation");
}

std::expected<StreamedCameraAnimation, std::string> StreamedCameraAnimation::from_archive(ByteSpan bytes) {
  // The root record takes the last kRootSize bytes. A shorter archive would wrap this unsigned
  // subtraction, so the size has to be settled before the call.
  const std::uint64_t root = bytes.size() - kRootSize;
  StreamedCameraAnimation animation;
  const tavik_archive::Block nodes = tavik_archive::load_list(bytes, root);
  for (std::uint64_t i = 0; i < nodes.count; ++i) {
    const std::uint64_t at = nodes.position + i * kNodeAnimationSize;
    CameraNodeAnimation node{load_vector_keys(bytes, at), load_rotation_keys(bytes, at + 17),
                             load_vector_keys(bytes, at + 34)};
    // A node without a single key is dropped, so an index into node_animations can differ from the
    // stored one: with nodes 0, 1 and 2 stored and 1 empty, node 2 ends up at index 1.
    if (node.translation_keys.empty() && node.rotation_keys.empty() && node.scale_keys.empty()) continue;
    node.translation_interpolation = tavik_archive::load_u8(bytes, at + 16);
    node.rotation_interpolation = tavik_archive::load_u8(bytes, at + 33);
    node.scale_interpolation = tavik_archive::load_u8(bytes, at + 50);
    animation.node_animations.push_back(std::move(node));
  }
  if (tavik_archive::load_u8(bytes, root + 16) == 1) animation.dof_animation = load_dof(bytes, root + 17);

  // Runs over the kept nodes, raising the total to the longest one; the dof tracks below can raise
  // it further.
  for (const CameraNodeAnimation& node : animation.node_animations) {
    auto length = node.duration();
    if (!length) return std::unexpected(std::move(length.error()));
    animation.duration = std::max(animation.duration, *length);
  }
  if (animation.dof_animation) {
    auto length = animation.dof_animation->duration();
    if (!length) return std::unexpected(std::move(length.error()));
    animation.duration = std::max(animation.duration, *length);
  }
  return animation;
}

std::expected<void, std::string> StreamedCameraAnimation::load(ByteSpan archive, const tavik_asset_streamer::Cid& cid,
                                                               tavik_asset_streamer::StreamingContext& context) {
  // The context receives the animation under its cid after decoding has succeeded, so a refused
  // archive registers nothing here.
  auto animation = from_archive(archive);
  if (!animation) return std::unexpected(std::move(animation.error()));
  context.loading_asset(cid, std::move(*animation));
  return {};
}

}  // namespace tavik_model_streamer::camera
