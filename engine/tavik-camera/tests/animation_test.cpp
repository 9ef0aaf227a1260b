/*
 * Tests how a camera animation is built from key lists and sampled into a pose. Keys, made by hand
 * or converted from streamed data, go through a build step that either yields an animation or an
 * error text, and the tests then sample it at plain or looped times. The expected numbers come
 * from short paths whose pose can be worked out by hand. The last test covers cuts, the jumps in a
 * path that a renderer must not treat as motion.
 */
#include "tavik_camera/animation.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

namespace tavik_camera {
namespace {

// The tolerance is absolute and applies to each component, so it suits the small coordinates used
// here.
void expect_near(const glm::vec3& actual, const glm::vec3& expected, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5F) << what << " component " << i;
}

// glm's constructor takes w first, so this is the rotation that turns nothing; the streamed keys
// further down put w last.
const glm::quat kIdentity(1.0F, 0.0F, 0.0F, 0.0F);

// The order of the chain shows in the result. The root turns the child's offset (0, 0, 5) by 90
// degrees about +Y into (5, 0, 0), then adds its own (0, 10, 0), giving (5, 10, 0). Composed the
// other way round, the offset would stay unturned and the pose would land at (0, 10, 5).
TEST(CameraAnimationSample, ComposesTheNodeChainRootFirst) {
  CameraAnimationKeys keys;
  keys.nodes.push_back({{{0.0F, glm::vec3(0.0F, 10.0F, 0.0F)}},
                        1,
                        {{0.0F, glm::angleAxis(glm::radians(90.0F), glm::vec3(0.0F, 1.0F, 0.0F))}},
                        1});
  keys.nodes.push_back({{{0.0F, glm::vec3(0.0F, 0.0F, 5.0F)}}, 1, {{0.0F, kIdentity}}, 1});
  keys.duration_seconds = 1;
  const auto animation = CameraAnimation::from_keys(keys);
  ASSERT_TRUE(animation) << animation.error();
  const CameraPose pose = animation->sample(0.0F);
  expect_near(pose.translation, glm::vec3(5.0F, 10.0F, 0.0F), "translation");
  expect_near(glm::vec3(pose.z_axis), glm::vec3(1.0F, 0.0F, 0.0F), "z axis");
  EXPECT_EQ(pose.has_lens, 0U);

  // No nodes at all is valid input and gives the identity pose at any time, unlike a node with an
  // empty key list, which fails the build.
  const CameraPose identity = CameraAnimation::from_keys({})->sample(3.0F);
  EXPECT_EQ(identity.translation, glm::vec3(0.0F));
  EXPECT_EQ(identity.x_axis, glm::vec4(1.0F, 0.0F, 0.0F, 0.0F));
}

// One node moving linearly along +X at one unit per second over 2.5 s, with a
// linear focal length from 10 to 35.
CameraAnimation moving_animation(std::uint64_t seconds, std::uint32_t nanoseconds) {
  CameraAnimationKeys keys;
  // x equals the time in seconds, so a test can read the sampled time straight from the pose. The
  // focal length gains 25 over 2.5 s, which is 10 per second.
  keys.nodes.push_back({{{0.0F, glm::vec3(0.0F)}, {2.5F, glm::vec3(2.5F, 0.0F, 0.0F)}}, 1, {{0.0F, kIdentity}}, 0});
  keys.lens = CameraAnimationKeys::Lens{{{{0.0F, 10.0F}, {2.5F, 35.0F}}, 1}, {{{0.0F, 2.0F}}, 0}, {{{0.0F, 4.0F}}, 2}};
  keys.duration_seconds = seconds;
  keys.duration_nanoseconds = nanoseconds;
  // Dereferenced without a check, so the keys above must stay valid for the build.
  return *CameraAnimation::from_keys(keys);
}

// Looping has to bring any time, negative or not finite, into the range from 0 up to but not
// including the duration; at exactly 2.5 s the path is back at its first key.
TEST(CameraAnimationSample, LoopedWrapsIntoTheDuration) {
  const CameraAnimation animation = moving_animation(2, 500'000'000);
  const struct {
    float time;
    float expected_x;
  } cases[] = {
      {3.0F, 0.5F},                                     // duration + 0.5
      {-0.5F, 2.0F},                                    // duration - 0.5
      {2.5F, 0.0F},                                     // duration
      {1.25F, 1.25F},                                   // inside
      {std::numeric_limits<float>::quiet_NaN(), 0.0F},  // the first key
      {std::numeric_limits<float>::infinity(), 0.0F},   // no remainder: the first key
  };
  for (const auto& c : cases) {
    const CameraPose pose = animation.sample_looped(c.time);
    EXPECT_NEAR(pose.translation.x, c.expected_x, 1e-5F) << c.time;
    EXPECT_EQ(pose.has_lens, 1U);
    // The lens must be sampled at the same wrapped time as the nodes: at -0.5 s that is 2.0 s,
    // where x is 2 and the focal length 10 + 10 * 2 = 30.
    EXPECT_NEAR(pose.focal_length, 10.0F + 10.0F * c.expected_x, 1e-4F) << c.time;
  }
  // The keys still reach to 2.5 s here, only the duration is zero. A remainder by zero is not a
  // number, so this case needs its own answer.
  const CameraAnimation zero = moving_animation(0, 0);
  EXPECT_EQ(zero.sample_looped(1.7F).translation, glm::vec3(0.0F)) << "a zero duration samples at 0";
}

// Each case leaves out one kind of key, so its message can be traced to that list alone.
TEST(CameraAnimationBuild, EmptyKeyListsAreRefused) {
  const auto node = [](bool positions, bool rotations) {
    CameraAnimationKeys::Node n;
    if (positions) n.position_keys = {{0.0F, glm::vec3(0.0F)}};
    if (rotations) n.rotation_keys = {{0.0F, kIdentity}};
    return n;
  };
  CameraAnimationKeys no_positions;
  no_positions.nodes = {node(false, true)};
  CameraAnimationKeys no_rotations;
  no_rotations.nodes = {node(true, false)};
  CameraAnimationKeys no_lens_keys;
  // An engaged lens with empty lists differs from no lens: leaving the optional empty builds a
  // pose without lens values, while this one is an error. With no nodes present, the error can
  // only come from the lens.
  no_lens_keys.lens = CameraAnimationKeys::Lens{};
  const struct {
    const char* name;
    const CameraAnimationKeys* keys;
    const char* error;
  } cases[] = {
      {"Positions", &no_positions, "Failed to sample position spline"},
      {"Rotations", &no_rotations, "Failed to sample look direction spline"},
      {"Lens", &no_lens_keys, "Failed to sample lens spline"},
  };
  for (const auto& c : cases) {
    const auto animation = CameraAnimation::from_keys(*c.keys);
    ASSERT_FALSE(animation) << c.name;
    EXPECT_EQ(animation.error(), c.error) << c.name;
  }
}

// The expected kinds are positions in the variant, so reordering its alternatives changes this
// table. Code 2 maps to index 3, not 2. An unknown code such as 7 falls back differently per list:
// positions get the same kind as code 2, rotations the same kind as code 0.
TEST(CameraAnimationBuild, InterpolationCodesMapPerKeyList) {
  CameraAnimationKeys keys;
  const struct {
    std::uint32_t position_code;
    std::uint32_t rotation_code;
    std::size_t position_kind;  // index in SplineInterpolation
    std::size_t rotation_kind;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 3, 3}, {7, 7, 3, 0}};
  for (const auto& c : cases) {
    keys.nodes = {{{{0.0F, glm::vec3(0.0F)}}, c.position_code, {{0.0F, kIdentity}}, c.rotation_code}};
    const auto animation = CameraAnimation::from_keys(keys);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->tracks[0].position.keys[0].interpolation.index(), c.position_kind) << c.position_code;
    EXPECT_EQ(animation->tracks[0].rotation.keys[0].interpolation.index(), c.rotation_kind) << c.rotation_code;
  }
}

TEST(CameraAnimationSample, CatmullRomPathsSampleOnEveryFrame) {
  // Mode 2 (Catmull-Rom) on three keys: the first and last segments have one
  // neighbour only and must still give values inside them.
  CameraAnimationKeys keys;
  // The two rotation keys form a single segment with no neighbour on either side, the tightest
  // case for a spline that looks one key beyond each end.
  keys.nodes.push_back(
      {{{0.0F, glm::vec3(0.0F)}, {1.0F, glm::vec3(1.0F, 0.0F, 0.0F)}, {2.0F, glm::vec3(4.0F, 0.0F, 0.0F)}},
       2,
       {{0.0F, kIdentity}, {2.0F, glm::angleAxis(1.0F, glm::vec3(0.0F, 1.0F, 0.0F))}},
       2});
  keys.duration_seconds = 2;
  const CameraAnimation animation = *CameraAnimation::from_keys(keys);
  // 0.125 is exact in binary, so the steps do not drift and one of them hits the middle key at 1.0
  // s precisely.
  for (float t = 0.0F; t < 2.0F; t += 0.125F) {
    const CameraPose pose = animation.sample(t);
    EXPECT_TRUE(std::isfinite(pose.translation.x)) << t;
    // A unit z axis shows that the interpolated quaternion is still normalised; otherwise the axes
    // would be scaled.
    EXPECT_NEAR(glm::length(glm::vec3(pose.z_axis)), 1.0F, 1e-5F) << t;
  }
  // Catmull-Rom passes through its keys, so at 1 s the path must be at that key's x of 1.
  EXPECT_NEAR(animation.sample(1.0F).translation.x, 1.0F, 1e-6F);
}

}  // namespace
}  // namespace tavik_camera

namespace tavik_camera {
namespace {

// The nodes repeat the chain of the first test in the streamed layout, so a wrong component order
// in the quaternion or a swapped parent and child shows up as a different pose.
TEST(CameraAnimationBuild, FromStreamedReadsNodesLensAndDuration) {
  namespace streamer = tavik_model_streamer::camera;
  const float s = std::sqrt(0.5F);
  streamer::StreamedCameraAnimation streamed;
  streamer::CameraNodeAnimation root;
  root.translation_keys = {{0.0F, {0.0F, 10.0F, 0.0F}}};
  root.rotation_keys = {{.time = 0.0F, .value = {0.0F, s, 0.0F, s}}};  // (x, y, z, w): 90 degrees about +Y
  root.translation_interpolation = 1;
  streamer::CameraNodeAnimation child;
  child.translation_keys = {{0.0F, {0.0F, 0.0F, 5.0F}}};
  child.rotation_keys = {{.time = 0.0F, .value = {0.0F, 0.0F, 0.0F, 1.0F}}};
  streamed.node_animations = {root, child};
  streamed.dof_animation =
      streamer::CameraDofAnimation{{{0.0F, 24.0F}, {2.0F, 50.0F}}, 1, {{0.0F, 2.8F}}, 0, {{0.0F, 3.0F}}, 2};
  streamed.duration = {2, 0};

  const auto animation = CameraAnimation::from_streamed(streamed);
  ASSERT_TRUE(animation) << animation.error();
  // 3.0 s wraps to 1.0 s in a 2 s loop, halfway between the focal lengths 24 and 50, hence 37. The
  // other two lens lists have one key each and stay constant, so they can be compared exactly.
  const CameraPose pose = animation->sample_looped(3.0F);
  expect_near(pose.translation, glm::vec3(5.0F, 10.0F, 0.0F), "translation");
  expect_near(glm::vec3(pose.z_axis), glm::vec3(1.0F, 0.0F, 0.0F), "z axis");
  EXPECT_EQ(pose.has_lens, 1U);
  EXPECT_NEAR(pose.focal_length, 37.0F, 1e-4F);
  EXPECT_EQ(pose.f_stop, 2.8F);
  EXPECT_EQ(pose.focus_distance, 3.0F);

  // Only the child loses its keys: one bad node fails the whole build, with the same text as for
  // hand-made keys.
  streamed.node_animations[1].rotation_keys.clear();
  EXPECT_EQ(CameraAnimation::from_streamed(streamed).error(), "Failed to sample look direction spline");
}

}  // namespace
}  // namespace tavik_camera

namespace tavik_camera {
namespace {

// One node along x: 0 at 0 s to 2 at 2 s, a cut to 10 at 2 s (two keys at one
// time), on to 12 at 4 s; the loop ends at 12, away from where it starts.
CameraAnimation path_with_cut() {
  CameraAnimationKeys keys;
  keys.nodes.push_back({{{0.0F, glm::vec3(0.0F)},
                         {2.0F, glm::vec3(2.0F, 0.0F, 0.0F)},
                         {2.0F, glm::vec3(10.0F, 0.0F, 0.0F)},
                         {4.0F, glm::vec3(12.0F, 0.0F, 0.0F)}},
                        1,
                        // The same turn twice at one time, once with each sign: no cut.
                        {{0.0F, kIdentity}, {1.0F, kIdentity}, {1.0F, -kIdentity}},
                        1});
  keys.duration_seconds = 4;
  return *CameraAnimation::from_keys(keys);
}

TEST(CameraAnimationCuts, DeclaredCutsAndTheSeamOfAnOpenLoopAreCuts) {
  const CameraAnimation animation = path_with_cut();
  // The doubled rotation key at 1 s must not be listed: q and -q are the same turn, so cuts have
  // to be found by comparing rotations regardless of sign.
  EXPECT_EQ(animation.cut_times, std::vector<float>{2.0F});
  EXPECT_FALSE(animation.seamless_loop);
  EXPECT_NEAR(animation.sample(1.999F).translation.x, 1.999F, 1e-4F);
  EXPECT_EQ(animation.sample(2.0F).translation.x, 10.0F) << "at the cut's time the pose is the one after it";
  // A step counts its end but not its start: 1.9 to 2.0 reports the cut and 2.0 to 2.1 does not,
  // so consecutive frames report it once. Going backwards over it counts too. Times past the
  // duration are unwrapped loops, so 4.5 to 5.5 covers 0.5 to 1.5 and finds nothing.
  const struct {
    float from;
    float to;
    bool cut;
  } cases[] = {
      {1.0F, 1.9F, false}, {1.9F, 2.0F, true},  {2.0F, 2.1F, false},
      {1.5F, 2.5F, true},  {2.5F, 1.5F, true},  {0.5F, 1.5F, false},  // the rotation's two signs
      {3.9F, 4.1F, true},                                             // the seam: 12 back to 0
      {5.9F, 6.1F, true},                                             // the cut again, one loop on
      {4.5F, 5.5F, false}, {2.5F, 2.5F, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(animation.cuts_between(c.from, c.to), c.cut) << c.from << " to " << c.to;
  }

  // A loop that closes (0 to 1 and back) has no seam.
  CameraAnimationKeys closed;
  closed.nodes.push_back(
      {{{0.0F, glm::vec3(0.0F)}, {1.0F, glm::vec3(1.0F)}, {2.0F, glm::vec3(0.0F)}}, 1, {{0.0F, kIdentity}}, 1});
  closed.duration_seconds = 2;
  const CameraAnimation loop = *CameraAnimation::from_keys(closed);
  EXPECT_TRUE(loop.seamless_loop);
  EXPECT_FALSE(loop.cuts_between(1.9F, 2.1F));
  // This step spans two and a half loops and passes the joins at 2 s and 4 s, neither of which may
  // count.
  EXPECT_FALSE(loop.cuts_between(0.5F, 5.5F));
}

}  // namespace
}  // namespace tavik_camera
