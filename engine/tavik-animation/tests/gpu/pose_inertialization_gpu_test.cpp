// Pose blends on lavapipe against a CPU evaluation of the blend: two
// skeletons blended in one dispatch switch clips, their sampled poses moving
// on every frame; with blending on, each channel shows the sampled pose plus
// the offset it had to the pose shown before the switch, that offset halving
// every half-life (rotations turned back along their own axis), only for the
// components both poses hold; a second switch in the middle of a blend starts
// from what was shown, blend included. With blending off the pose jumps to
// the sampled one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "animation_gpu_test.hpp"
#include "animation_reference.hpp"
#include "tavik_animation/animation_system.hpp"
#include "tavik_animation/inertialization_record.h"

namespace tavik_animation {
namespace {

using reference::ChannelOutput;
using PoseInertializationGpuTest = testing::AnimationGpuTest;

// Single-precision kernel against a double-precision evaluation.
constexpr float kBlendTolerance = 2e-5f;

constexpr std::uint32_t kT = layout::kWrittenTranslation;
constexpr std::uint32_t kR = layout::kWrittenRotation;
constexpr std::uint32_t kS = layout::kWrittenScale;

// The blend as a CPU evaluation in doubles: rotations as rotation vectors.
struct Rotation {
  std::array<double, 4> q{0, 0, 0, 1};  // x, y, z, w
};

Rotation turn(double x, double y, double z, double angle) {
  const double n = std::sqrt(x * x + y * y + z * z);
  const double s = std::sin(angle / 2) / n;
  return {{x * s, y * s, z * s, std::cos(angle / 2)}};
}

Rotation compose(const Rotation& a, const Rotation& b) {
  const auto& [ax, ay, az, aw] = a.q;
  const auto& [bx, by, bz, bw] = b.q;
  return {{aw * bx + bw * ax + ay * bz - az * by, aw * by + bw * ay + az * bx - ax * bz,
           aw * bz + bw * az + ax * by - ay * bx, aw * bw - ax * bx - ay * by - az * bz}};
}

Rotation conjugate(const Rotation& r) { return {{-r.q[0], -r.q[1], -r.q[2], r.q[3]}}; }

// r's turn scaled by k: exp(k · log(r)), the short way round.
Rotation power(const Rotation& r, double k) {
  const double sign = r.q[3] < 0 ? -1.0 : 1.0;
  const double s = std::sqrt(r.q[0] * r.q[0] + r.q[1] * r.q[1] + r.q[2] * r.q[2]);
  if (s < 1e-12) return {};
  const double angle = 2.0 * std::atan2(s, sign * r.q[3]) * k;
  return turn(sign * r.q[0], sign * r.q[1], sign * r.q[2], angle);
}

struct BlendPose {
  Rotation rotation;
  std::array<double, 3> translation{};
  std::array<double, 3> scale{1, 1, 1};
  std::uint32_t written = 0;
};

BlendPose offset_between(const BlendPose& shown, const BlendPose& target) {
  BlendPose offset;
  offset.written = shown.written & target.written;
  offset.rotation = compose(shown.rotation, conjugate(target.rotation));
  for (int k = 0; k < 3; ++k) {
    offset.translation[k] = shown.translation[k] - target.translation[k];
    offset.scale[k] = shown.scale[k] - target.scale[k];
  }
  return offset;
}

BlendPose decayed(const BlendPose& offset, double weight) {
  BlendPose d = offset;
  d.rotation = power(offset.rotation, weight);
  for (int k = 0; k < 3; ++k) {
    d.translation[k] *= weight;
    d.scale[k] *= weight;
  }
  return d;
}

BlendPose plus(BlendPose pose, const BlendPose& offset) {
  const std::uint32_t both = pose.written & offset.written;
  if (both & kR) pose.rotation = compose(offset.rotation, pose.rotation);
  for (int k = 0; k < 3; ++k) {
    if (both & kT) pose.translation[k] += offset.translation[k];
    if (both & kS) pose.scale[k] += offset.scale[k];
  }
  return pose;
}

ChannelOutput to_gpu(const BlendPose& p) {
  ChannelOutput c;
  for (int k = 0; k < 4; ++k) c.rotation[k] = static_cast<float>(p.rotation.q[k]);
  for (int k = 0; k < 3; ++k) {
    c.translation[k] = static_cast<float>(p.translation[k]);
    c.scale[k] = static_cast<float>(p.scale[k]);
  }
  c.written = p.written;
  return c;
}

// Channel c of a skeleton at frame f of its new clip: it keeps moving.
BlendPose sampled_pose(std::size_t skeleton, std::uint32_t c, int f, std::uint32_t written) {
  const double t = 0.1 * f + 0.3 * static_cast<double>(c) + static_cast<double>(skeleton);
  BlendPose p;
  p.written = written;
  p.rotation = turn(0.2, 1, 0.1 * static_cast<double>(c), 0.5 + 0.4 * t);
  p.translation = {0.2 * t, 1.0 - 0.5 * t, 0.1 * static_cast<double>(c)};
  p.scale = {1.0 + 0.1 * t, 1.0, 0.9};
  return p;
}

// The pose the clip left stands in at a switch.
BlendPose left_behind(std::size_t skeleton, std::uint32_t c, int generation, std::uint32_t written) {
  const double u = 1.0 + static_cast<double>(c) + 2.0 * static_cast<double>(skeleton) + 3.0 * generation;
  BlendPose p;
  p.written = written;
  p.rotation = turn(1, 0.3 * u, -0.2, -0.9 - 0.3 * u);
  p.translation = {-0.4 * u, 0.3, 0.25 * u};
  p.scale = {0.8, 1.2 + 0.05 * u, 1.0};
  return p;
}

struct BlendedSkeleton {
  // The components each channel's clips write: the clip left, the clip switched to.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
  float half_life = 0;
};

void expect_pose(const ChannelOutput& gpu, const BlendPose& expected, const std::string& where) {
  EXPECT_EQ(gpu.written, expected.written) << where;
  // q and -q are the same rotation.
  const double sign = gpu.rotation[3] * expected.rotation.q[3] < 0 ? -1.0 : 1.0;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(gpu.rotation[k], sign * expected.rotation.q[k], kBlendTolerance) << where;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(gpu.translation[k], expected.translation[k], kBlendTolerance) << where;
    EXPECT_NEAR(gpu.scale[k], expected.scale[k], kBlendTolerance) << where;
  }
}

TEST_F(PoseInertializationGpuTest, ASwitchedPoseBlendsOutOfTheShownPoseOrJumps) {
  // Channel 1 of the first skeleton leaves a clip without rotation and
  // channel 2 switches to one without translation: those components jump.
  const std::vector<BlendedSkeleton> skeletons{{{{kT | kR, kT | kR}, {kT | kS, kT | kR | kS}, {kT | kR, kR}}, 0.1f},
                                               {{{kT | kR | kS, kT | kR | kS}, {kR, kR}}, 0.05f}};
  // Time steps of frames 0 to 4, switching at frames 0 and 3.
  const std::array<float, 5> steps{1 / 30.f, 1 / 60.f, 1 / 30.f, 0.05f, 1 / 30.f};
  const auto switches = [](int f) { return f == 0 || f == 3; };

  struct Case {
    const char* what;
    bool blending;
  };
  for (const Case& test : {Case{"blending on", true}, Case{"blending off", false}}) {
    SCOPED_TRACE(test.what);
    std::vector<std::shared_ptr<AnimationSample>> starts;
    for (const BlendedSkeleton& s : skeletons) {
      starts.push_back(AnimationSample::create_blend_start(device(), static_cast<std::uint32_t>(s.written.size()),
                                                           "Skeleton sample: None"));
    }
    // The CPU's offsets as of the latest frame.
    std::vector<std::vector<BlendPose>> offsets(skeletons.size());
    for (std::size_t s = 0; s < skeletons.size(); ++s) offsets[s].resize(skeletons[s].written.size());
    std::vector<BlendPose> shown_before;
    FrameRecords records;
    double elapsed = 0;
    for (int f = 0; f < static_cast<int>(steps.size()); ++f) {
      elapsed = switches(f) ? steps[f] : elapsed + steps[f];
      std::vector<InertializationRequest> requests;
      std::vector<std::vector<BlendPose>> expected(skeletons.size());
      for (std::size_t s = 0; s < skeletons.size(); ++s) {
        const auto channels = static_cast<std::uint32_t>(skeletons[s].written.size());
        std::vector<ChannelOutput> targets;
        for (std::uint32_t c = 0; c < channels; ++c) {
          const BlendPose target = sampled_pose(s, c, f, skeletons[s].written[c].second);
          targets.push_back(to_gpu(target));
          BlendPose& offset = offsets[s][c];
          if (!test.blending) {
            expected[s].push_back(target);
            continue;
          }
          if (switches(f)) {
            // The start pose is written where sampling the clip left puts it.
            const BlendPose left = left_behind(s, c, f, skeletons[s].written[c].first);
            offset = offset_between(plus(left, offset), target);
          }
          offset = decayed(offset, std::exp2(-steps[f] / skeletons[s].half_life));
          expected[s].push_back(plus(target, offset));
        }
        if (switches(f)) {
          auto state = read_back<ChannelOutput>(starts[s]->channel_output);
          ASSERT_EQ(state.size(), 2u * channels);
          for (std::uint32_t c = 0; c < channels; ++c)
            state[c] = to_gpu(left_behind(s, c, f, skeletons[s].written[c].first));
          starts[s]->channel_output = gpu_buffer(" AnimationSample channel output: start", state);
        }
        auto sample = std::make_shared<AnimationSample>();
        sample->channel_count = channels;
        sample->interpolators = starts[s]->interpolators;
        sample->channel_output = gpu_buffer(" AnimationSample channel output: sampled", targets);
        const std::uint32_t mode = (switches(f) ? layout::kInertializationModeStart : 0u) |
                                   (test.blending ? layout::kInertializationBlendOn : 0u);
        requests.push_back({.sample = sample,
                            .start = starts[s],
                            .mode = mode,
                            .half_life = skeletons[s].half_life,
                            .elapsed = static_cast<float>(elapsed),
                            .time_step = steps[f]});
      }
      std::vector<std::string> kernels;
      submit([&](api::CommandBuffer& command_buffer) {
        auto encoder = command_buffer.begin_compute();
        animation_system::inertialize_poses(device(), shaders(), *encoder, requests, records);
        for (const auto& packet : encoder->packets()) {
          if (const auto* dispatch = std::get_if<api::compute_packet::Dispatch>(&packet))
            kernels.push_back(fmt::format("{} {}", dispatch->pipeline->name(), dispatch->x));
        }
        command_buffer.end_compute(std::move(encoder));
      });
      EXPECT_EQ(kernels, std::vector<std::string>{"pose_inertialize 1"});
      for (std::size_t s = 0; s < skeletons.size(); ++s) {
        const auto gpu = read_back<ChannelOutput>(requests[s].sample->channel_output);
        ASSERT_EQ(gpu.size(), expected[s].size());
        for (std::size_t c = 0; c < gpu.size(); ++c) {
          expect_pose(gpu[c], expected[s][c], fmt::format("frame {}, skeleton {}, channel {}", f, s, c));
        }
      }
    }
  }
}

// The blend leaves the pose visibly off the sampled one at the switch and
// close to it a few half-lives later: the evaluation above is not trivially
// the sampled pose.
TEST_F(PoseInertializationGpuTest, TheOffsetHalvesEveryHalfLife) {
  const auto start = AnimationSample::create_blend_start(device(), 1, "Skeleton sample: None");
  BlendPose left;
  left.written = kT;
  left.translation = {1, 0, 0};
  std::vector<ChannelOutput> state{to_gpu(left), ChannelOutput{}};
  start->channel_output = gpu_buffer(" AnimationSample channel output: start", state);
  BlendPose target;
  target.written = kT;
  FrameRecords records;
  std::vector<float> shown;
  for (int f = 0; f < 4; ++f) {
    auto sample = std::make_shared<AnimationSample>();
    sample->channel_count = 1;
    sample->interpolators = start->interpolators;
    sample->channel_output = gpu_buffer("sampled", std::vector<ChannelOutput>{to_gpu(target)});
    const std::uint32_t mode = (f == 0 ? layout::kInertializationModeStart : 0u) | layout::kInertializationBlendOn;
    const std::vector<InertializationRequest> requests{
        {.sample = sample, .start = start, .mode = mode, .half_life = 0.5f, .time_step = 0.5f}};
    submit([&](api::CommandBuffer& command_buffer) {
      auto encoder = command_buffer.begin_compute();
      animation_system::inertialize_poses(device(), shaders(), *encoder, requests, records);
      command_buffer.end_compute(std::move(encoder));
    });
    shown.push_back(read_back<ChannelOutput>(sample->channel_output)[0].translation[0]);
  }
  ASSERT_EQ(shown.size(), 4u);
  for (std::size_t f = 0; f < shown.size(); ++f) EXPECT_NEAR(shown[f], std::exp2(-1.0f - f), 1e-6f) << f;
}

TEST_F(PoseInertializationGpuTest, NoRequestRecordsNothing) {
  FrameRecords records;
  std::size_t packets = 1;
  submit([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_compute();
    animation_system::inertialize_poses(device(), shaders(), *encoder, {}, records);
    packets = encoder->packets().size();
    command_buffer.end_compute(std::move(encoder));
  });
  EXPECT_EQ(packets, 0u);
}

}  // namespace
}  // namespace tavik_animation
