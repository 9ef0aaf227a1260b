#pragma once
// Camera animations: the key frames that move one preset camera of a model
// (translation, rotation and scale tracks, and an optional depth-of-field track
// set), streamed from their archived form into `StreamedCameraAnimation`. Keys
// are brought into the engine's frame on load, tracks without keys are dropped
// and the total duration is computed once. Loads run on a streaming thread; the
// finished value is immutable and read from any thread through its store.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_model_streamer/model_streamer.hpp"

namespace tavik_model_streamer {

// A length of time as whole seconds and the nanoseconds below one second.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto operator<=>(const Duration&) const = default;
  double as_seconds() const { return static_cast<double>(seconds) + nanoseconds * 1e-9; }
};

// Seconds rounded to the nanosecond; refuses negative, NaN and too large values
// with "cannot convert float seconds to Duration: ...".
std::expected<Duration, std::string> duration_from_seconds(float seconds);

}  // namespace tavik_model_streamer

namespace tavik_model_streamer::camera {

struct VectorKey {
  float time = 0;
  Vec3 value{};
  bool operator==(const VectorKey&) const = default;
};
static_assert(sizeof(VectorKey) == 16);

// 32 bytes: the time in the first 4, the quaternion 16-byte aligned in the last 16.
struct alignas(16) RotationKey {
  float time = 0;
  std::array<float, 3> unused{};
  Quat value{};
  bool operator==(const RotationKey& other) const { return time == other.time && value == other.value; }
};
static_assert(sizeof(RotationKey) == 32 && offsetof(RotationKey, value) == 16);

// (time, value) pairs of a depth-of-field track.
struct ScalarKey {
  float time = 0;
  float value = 0;
  bool operator==(const ScalarKey&) const = default;
};

// Interpolation codes 0, 1 and 2 are carried unchanged; the samplers name them.
struct CameraNodeAnimation {
  std::vector<VectorKey> translation_keys;
  std::vector<RotationKey> rotation_keys;
  std::vector<VectorKey> scale_keys;
  std::uint32_t translation_interpolation = 0;
  std::uint32_t rotation_interpolation = 0;
  std::uint32_t scale_interpolation = 0;

  // The largest last key time of the three tracks (an empty track counts 0).
  std::expected<Duration, std::string> duration() const;
};

struct CameraDofAnimation {
  std::vector<ScalarKey> focal_length_key_value_pairs;
  std::uint32_t focal_length_interpolation_method = 0;
  std::vector<ScalarKey> fstop_key_value_pairs;
  std::uint32_t fstop_interpolation_method = 0;
  std::vector<ScalarKey> focus_distance_key_value_pairs;
  std::uint32_t focus_distance_interpolation_method = 0;

  std::expected<Duration, std::string> duration() const;
};

struct StreamedCameraAnimation {
  static constexpr std::string_view kTypePath = "tavik_model_streamer::camera::StreamedCameraAnimation";
  // Archived root: node animations (list of 51-byte records), then the optional
  // depth-of-field record (tag byte and 51 bytes).
  static constexpr std::size_t kRootSize = 68;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root);
  static std::expected<void, std::string> load(tavik_archive::ByteSpan archive, const tavik_asset_streamer::Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);
  // The record built from a checked archive, keys converted at this moment.
  static std::expected<StreamedCameraAnimation, std::string> from_archive(tavik_archive::ByteSpan archive);

  std::vector<CameraNodeAnimation> node_animations;
  std::optional<CameraDofAnimation> dof_animation;
  Duration duration;
};

}  // namespace tavik_model_streamer::camera
