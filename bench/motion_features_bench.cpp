// The motion database's CPU sampling of a long clip against the floor of the
// same work: a walker-sized skeleton (22 bones in a chain of limbs, each bone
// rotated by linear keys and moved by linear keys, 30 keys a second) played
// for 10 s, 60 s and 240 s, sampled at the database's 30 frames a second.
// - KeyInterpolationBaseline: only the key interpolation, in a minimal loop:
//   each channel's key found by walking on from the last, blended into a flat
//   array, nothing else.
// - PoseFeatures: `pose_features`, the sampling the motion database runs when
//   a character is added: every channel interpolated as above, the bind pose
//   composed, the chains multiplied out and the end bones' positions and
//   velocities taken in the root's frame.
// - MotionDatabase: `motion_database`, the pose features with the still
//   trajectories, weighted and normalised.
// Read each figure as a ratio of its frames per second (items per second) to
// KeyInterpolationBaseline's at the same length; each suite's frames per
// second stays level from 10 s to 240 s when a frame's cost does not grow
// with the clip.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

#include "tavik_scene_runtime/gpu_motion_matching.hpp"
#include "tavik_scene_runtime/motion_features.hpp"

namespace {

using tavik_model_streamer::AnimationChannel;
using tavik_model_streamer::AnimationKeys;
using tavik_model_streamer::Mat4;

constexpr std::uint32_t kBones = 22;
constexpr float kKeyRate = 30.0F;
constexpr float kSampleRate = 30.0F;
constexpr std::uint32_t kRotation = 1;  // output types
constexpr std::uint32_t kTranslation = 0;
constexpr std::uint32_t kLinear = 0;

struct LongClip {
  tavik_model_streamer::StreamedAnimation clip;
  tavik_model_streamer::StreamedSkeleton skeleton;
  std::size_t frames = 0;
};

// The root holds still; four limbs of five bones hang from it, and the first
// limb carries one bone more.
LongClip long_clip(float seconds) {
  LongClip c;
  std::vector<std::uint32_t> parents(kBones, tavik_model_streamer::kNoParent);
  std::vector<Mat4> bind(kBones);
  for (std::uint32_t b = 1; b < kBones; ++b) parents[b] = (b - 1) % 5 == 0 ? 0 : b - 1;
  for (std::uint32_t b = 0; b < kBones; ++b) bind[b] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.2F, 0, 1};
  c.skeleton.bind_pose = std::make_shared<std::vector<Mat4>>(std::move(bind));
  c.skeleton.parent_indices = std::make_shared<std::vector<std::uint32_t>>(std::move(parents));
  c.skeleton.bone_count = kBones;

  auto keys = std::make_shared<AnimationKeys>();
  const auto key_count = static_cast<std::uint32_t>(seconds * kKeyRate) + 1;
  for (std::uint32_t b = 1; b < kBones; ++b) {
    for (const std::uint32_t type : {kRotation, kTranslation}) {
      const std::uint32_t width = type == kRotation ? 4 : 3;
      AnimationChannel channel{.key_count = key_count,
                               .time_offset = static_cast<std::uint32_t>(keys->time_points.size()),
                               .data_offset = static_cast<std::uint32_t>(keys->data.size()),
                               .data_count = key_count * width,
                               .interpolation = kLinear,
                               .output_type = type,
                               .target = b};
      for (std::uint32_t k = 0; k < key_count; ++k) {
        const float t = static_cast<float>(k) / kKeyRate;
        const float angle = 0.5F * std::sin(3.0F * t + static_cast<float>(b));
        keys->time_points.push_back(t);
        if (type == kRotation) {
          keys->data.insert(keys->data.end(), {std::sin(0.5F * angle), 0, 0, std::cos(0.5F * angle)});
        } else {
          keys->data.insert(keys->data.end(), {0.05F * angle, -0.2F, 0});
        }
      }
      keys->channels.push_back(channel);
    }
    c.clip.animated_targets.push_back(b);
  }
  c.clip.keys = std::move(keys);
  c.clip.duration = seconds;
  c.frames = static_cast<std::size_t>(std::floor(seconds * kSampleRate)) + 1;
  return c;
}

void BM_KeyInterpolationBaseline(benchmark::State& state) {
  const LongClip c = long_clip(static_cast<float>(state.range(0)));
  const AnimationKeys& keys = *c.clip.keys;
  std::vector<std::uint32_t> cursors(keys.channels.size());
  std::vector<glm::vec4> values(keys.channels.size());
  for (auto _ : state) {
    std::ranges::fill(cursors, 0U);
    for (std::size_t f = 0; f < c.frames; ++f) {
      const float time = static_cast<float>(f) / kSampleRate;
      for (std::size_t i = 0; i < keys.channels.size(); ++i) {
        const AnimationChannel& channel = keys.channels[i];
        const float* times = keys.time_points.data() + channel.time_offset;
        std::uint32_t& key = cursors[i];
        while (key + 1 < channel.key_count && times[key + 1] <= time) ++key;
        const std::uint32_t width = channel.data_count / channel.key_count;
        const float* at = keys.data.data() + channel.data_offset + key * width;
        glm::vec4 value(0.0F);
        glm::vec4 next(0.0F);
        const bool last = key + 1 >= channel.key_count;
        for (std::uint32_t w = 0; w < width; ++w) {
          value[static_cast<int>(w)] = at[w];
          next[static_cast<int>(w)] = last ? at[w] : at[width + w];
        }
        const float span = last ? 1.0F : times[key + 1] - times[key];
        values[i] = glm::mix(value, next, std::clamp((time - times[key]) / span, 0.0F, 1.0F));
      }
      benchmark::DoNotOptimize(values.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.frames));
}

void BM_PoseFeatures(benchmark::State& state) {
  const LongClip c = long_clip(static_cast<float>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tavik_scene_runtime::motion_matching::pose_features(c.clip, c.skeleton, kSampleRate, c.frames));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.frames));
}

void BM_MotionDatabase(benchmark::State& state) {
  const LongClip c = long_clip(static_cast<float>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavik_scene_runtime::motion_matching::motion_database(c.clip, &c.skeleton, kSampleRate));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.frames));
}

BENCHMARK(BM_KeyInterpolationBaseline)->Arg(10)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoseFeatures)->Arg(10)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionDatabase)->Arg(10)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond);

}  // namespace
