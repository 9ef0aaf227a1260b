// Camera animations: dropped empty tracks, keys in the engine's frame,
// durations, the failures of bad key times, and what the archive check refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "loader_fixture.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_model_streamer/camera.hpp"
#include "tavik_model_streamer/testing/archive_writers.hpp"

namespace tavik_model_streamer::camera {
namespace {

using testing::CameraAnimationSource;
using testing::CameraNodeSource;
using ::testing::HasSubstr;
using testing::TrackSource;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes a source through the same steps as stored bytes: write, check, then build. Both kinds of
// failure come back as one string, the check's as its debug text and the builder's unchanged,
// which lets tests compare messages exactly.
std::expected<StreamedCameraAnimation, std::string> check_and_build(const CameraAnimationSource& source) {
  const tavik_archive::Bytes bytes = testing::write_camera_animation(source);
  // The validator first locates the root record, and the type's own check then walks on from that
  // position. A root that can't be located ends the check with the validator's error.
  auto checked = tavik_content_addressable_storage::access_archive(bytes, [](tavik_archive::Validator& validator) {
    auto root = validator.root(StreamedCameraAnimation::kRootSize);
    if (!root) return tavik_archive::Check(std::unexpected(root.error()));
    return StreamedCameraAnimation::check(validator, *root);
  });
  // Building starts only from bytes that passed the check.
  if (!checked) return std::unexpected(checked.error().debug());
  return StreamedCameraAnimation::from_archive(bytes);
}

// Each key is a row with its time first and the components after it: {0.5, 1, 2, 3} is the vector
// (1, 2, 3) at half a second.
TrackSource track(std::vector<std::vector<float>> keys, std::uint8_t interpolation = 0) {
  return TrackSource{std::move(keys), interpolation};
}

class CameraAnimationTest : public ::testing::Test {
 protected:
  // The toggles are global and outlive a test. Resetting them in the destructor also covers tests
  // that an ASSERT leaves early.
  ~CameraAnimationTest() override {
    kCoordinateConversion.set(true);
    tavik_content_addressable_storage::kArchiveValidation.set(false);
  }
};

// One key in any track is enough to keep a node. The middle node survives with a rotation key
// alone, and its other tracks stay as empty lists.
TEST_F(CameraAnimationTest, NodeAnimationsWithoutKeysAreDropped) {
  CameraAnimationSource source;
  source.nodes.push_back({});
  source.nodes.push_back({.translation = {}, .rotation = track({{1, 0, 0, 0, 1}}, 2), .scale = {}});
  source.nodes.push_back({});
  auto animation = check_and_build(source);
  ASSERT_TRUE(animation.has_value()) << animation.error();
  ASSERT_EQ(animation->node_animations.size(), 1u);
  const CameraNodeAnimation& node = animation->node_animations[0];
  EXPECT_TRUE(node.translation_keys.empty());
  EXPECT_TRUE(node.scale_keys.empty());
  EXPECT_EQ(node.rotation_keys.size(), 1u);
  EXPECT_EQ(node.rotation_interpolation, 2u);
}

// With the toggle on, the z axis is mirrored: z changes sign in translation and scale, and x and y
// change sign in the quaternion, which turns their zeros into -0. With it off, vectors stay as
// stored and the rotation gains a half turn about y, whose w is the float cosine of half pi,
// -4.371139e-8 instead of 0.
TEST_F(CameraAnimationTest, KeysAreConvertedIntoTheEngineFrame) {
  CameraAnimationSource source;
  source.nodes.push_back({.translation = track({{0.5f, 1, 2, 3}}),
                          .rotation = track({{0.5f, 0, 0, 0, 1}}),
                          .scale = track({{0.5f, 1, 1, 1}})});
  const struct {
    bool toggle;
    Vec3 translation;
    Quat rotation;
    Vec3 scale;
  } cases[] = {
      {true, {1, 2, -3}, {-0.0f, -0.0f, 0, 1}, {1, 1, -1}},
      {false, {1, 2, 3}, {0, 1, 0, -4.371139e-8f}, {1, 1, 1}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.toggle);
    // Has to come before the build, which is where the keys are converted.
    kCoordinateConversion.set(row.toggle);
    auto animation = check_and_build(source);
    ASSERT_TRUE(animation.has_value()) << animation.error();
    const CameraNodeAnimation& node = animation->node_animations.at(0);
    EXPECT_EQ(node.translation_keys, (std::vector<VectorKey>{{0.5f, row.translation}}));
    EXPECT_EQ(node.scale_keys, (std::vector<VectorKey>{{0.5f, row.scale}}));
    ASSERT_EQ(node.rotation_keys.size(), 1u);
    EXPECT_EQ(node.rotation_keys[0].time, 0.5f);
    for (std::size_t i = 0; i < 4; ++i) {
      // -0 == 0 holds for floats, so the sign is compared apart from the value.
      EXPECT_EQ(std::signbit(node.rotation_keys[0].value[i]), std::signbit(row.rotation[i])) << i;
      EXPECT_EQ(node.rotation_keys[0].value[i], row.rotation[i]) << i;
    }
  }
}

// Takes the last key of each track and keeps the latest. The node ends at 4 and 6.5, giving 6.5 s;
// the depth-of-field tracks end at 8 and 2, which raises it to 8 s. The row with a key at -1 gives
// zero while the node's other two tracks are empty; the next test fills all three.
TEST_F(CameraAnimationTest, DurationIsTheLatestLastKey) {
  const CameraNodeSource node{
      .translation = track({{1, 0, 0, 0}, {4, 0, 0, 0}}), .rotation = track({{6.5f, 0, 0, 0, 1}}), .scale = {}};
  const std::array<TrackSource, 3> dof{track({{1, 50}, {8, 35}}), track({{2, 2.8f}}), {}};
  // Only the last stored key counts, whatever the order of the others.
  const CameraNodeSource unordered{.translation = track({{9, 0, 0, 0}, {3, 0, 0, 0}}), .rotation = {}, .scale = {}};
  const struct {
    const char* label;
    CameraAnimationSource source;
    Duration duration;
  } cases[] = {
      {"nothing", {}, {0, 0}},
      {"one node", {{node}, std::nullopt}, {6, 500'000'000}},
      {"node and depth of field", {{node}, dof}, {8, 0}},
      {"keys out of order", {{unordered}, std::nullopt}, {3, 0}},
      {"only keys before zero",
       {{{.translation = track({{-1, 0, 0, 0}}), .rotation = {}, .scale = {}}}, std::nullopt},
       {0, 0}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    auto animation = check_and_build(row.source);
    ASSERT_TRUE(animation.has_value()) << animation.error();
    EXPECT_EQ(animation->duration, row.duration);
  }
}

// The same bad time goes into all three tracks of the node, so that no empty or later track can
// hide it. The last row needs no node: 3e19 seconds already lies past 2^64, about 1.84e19.
TEST_F(CameraAnimationTest, UnusableLastKeyTimesFailTheLoad) {
  const auto all_three = [](float time) {
    return CameraNodeSource{.translation = track({{time, 0, 0, 0}}),
                            .rotation = track({{time, 0, 0, 0, 1}}),
                            .scale = track({{time, 1, 1, 1}})};
  };
  const struct {
    const char* label;
    CameraAnimationSource source;
    const char* message;
  } cases[] = {
      {"negative", {{all_three(-1)}, std::nullopt}, "cannot convert float seconds to Duration: value is negative"},
      {"NaN",
       {{all_three(kNaN)}, std::nullopt},
       "cannot convert float seconds to Duration: value is either too big or NaN"},
      {"depth of field past any duration",
       {{}, std::array<TrackSource, 3>{track({{3e19f, 1}}), {}, {}}},
       "cannot convert float seconds to Duration: value is either too big or NaN"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    auto animation = check_and_build(row.source);
    ASSERT_FALSE(animation.has_value());
    // The whole message is compared, since the builder's error reaches the caller without added
    // text.
    EXPECT_EQ(animation.error(), row.message);
  }
}

// Fractions round to the nearest nanosecond: the float 0.1 is really 0.10000000149, so it gives
// 100000001 ns. -0 counts as zero, while any value below it is refused, even one as small as a
// nanosecond.
TEST(Duration, FromSeconds) {
  const struct {
    float seconds;
    Duration duration;
  } cases[] = {
      {0, {0, 0}}, {-0.0f, {0, 0}}, {6.5f, {6, 500'000'000}}, {0.1f, {0, 100'000'001}}, {16777216, {16777216, 0}},
  };
  for (const auto& row : cases) {
    auto duration = duration_from_seconds(row.seconds);
    ASSERT_TRUE(duration.has_value()) << row.seconds;
    EXPECT_EQ(*duration, row.duration) << row.seconds;
  }
  EXPECT_FALSE(duration_from_seconds(std::numeric_limits<float>::infinity()).has_value());
  EXPECT_FALSE(duration_from_seconds(-1e-9f).has_value());
}

// Overwrites one byte at a time in a valid archive. A track takes 17 bytes, a 16-byte list and its
// interpolation code, so a node's codes lie at 16, 33 and 50. In the root, the node list fills
// bytes 0 to 15, the option tag is byte 16, and the second depth-of-field track has its code at 17
// + 33.
TEST_F(CameraAnimationTest, CheckRefusesBadCodesAndTags) {
  CameraAnimationSource source;
  source.nodes.push_back({.translation = track({{1, 0, 0, 0}}), .rotation = {}, .scale = {}});
  // Three empty tracks are enough to make the option present, so that its payload, and with it the
  // f-stop code, gets checked.
  source.dof = std::array<TrackSource, 3>{};
  const tavik_archive::Bytes good = testing::write_camera_animation(source);
  // The root record is the last thing in the archive, so its position follows from the total size.
  const std::uint64_t root = good.size() - StreamedCameraAnimation::kRootSize;
  const tavik_archive::Block nodes = tavik_archive::load_list(good, root);
  const struct {
    const char* label;
    std::uint64_t at;
    std::uint8_t value;
    // Pieces that must occur in the error: the type or field that was refused and, where listed,
    // the field enclosing it.
    std::vector<std::string> parts;
  } cases[] = {
      {"translation interpolation 3", nodes.position + 16, 3, {"Interpolation", "translation_interpolation"}},
      {"scale interpolation 9", nodes.position + 50, 9, {"scale_interpolation", "node_animations"}},
      {"depth-of-field tag 2", root + 16, 2, {"Option", "dof_animation"}},
      {"f-stop interpolation 3", root + 17 + 33, 3, {"fstop_interpolation_method", "dof_animation"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // A fresh copy per row, so that no row sees the byte changed by an earlier one. The length
    // stays the same, which keeps `root` valid.
    tavik_archive::Bytes bytes = good;
    bytes[row.at] = row.value;
    tavik_archive::Validator validator(bytes, tavik_archive::CheckLevel::Full);
    const auto checked = StreamedCameraAnimation::check(validator, root);
    ASSERT_FALSE(checked.has_value());
    for (const std::string& part : row.parts) EXPECT_THAT(checked.error().text(), HasSubstr(part));
  }
  // The unchanged bytes pass the same check, which ties the failures above to the single changed
  // byte.
  tavik_archive::Validator validator(good, tavik_archive::CheckLevel::Full);
  EXPECT_TRUE(StreamedCameraAnimation::check(validator, root).has_value());
}

// Loads one usable and one unusable animation in the same group. The bad one has to fail its own
// entry, leave its neighbour readable and still let the group complete.
TEST_F(CameraAnimationTest, StreamsThroughTheStoreOrFailsItsEntry) {
  testing::LoaderFixture fixture;
  auto ctx = fixture.context();
  CameraAnimationSource good;
  good.nodes.push_back({.translation = track({{2, 1, 2, 3}}), .rotation = {}, .scale = {}});
  CameraAnimationSource negative;
  // All three tracks end at -2, as a negative time with empty tracks beside it would load with
  // duration zero.
  negative.nodes.push_back(
      {.translation = track({{-2, 0, 0, 0}}), .rotation = track({{-2, 0, 0, 0, 1}}), .scale = track({{-2, 1, 1, 1}})});
  const auto good_cid = fixture.put(testing::write_camera_animation(good));
  const auto bad_cid = fixture.put(testing::write_camera_animation(negative));

  fixture.load<StreamedCameraAnimation>(ctx, good_cid);
  fixture.load<StreamedCameraAnimation>(ctx, bad_cid);
  auto& store = fixture.store<StreamedCameraAnimation>();
  ASSERT_TRUE(ctx.group()->is_complete());
  auto loaded = store.try_get(ctx.key(good_cid));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)->duration, (Duration{2, 0}));
  EXPECT_EQ(store.status(ctx.key(bad_cid)), tavik_asset_streamer::AssetStatus::Failed);
  EXPECT_THAT(store.failure(ctx.key(bad_cid)).value_or(""), HasSubstr("value is negative"));
}

}  // namespace
}  // namespace tavik_model_streamer::camera
