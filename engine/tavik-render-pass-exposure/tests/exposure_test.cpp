// The exposure arithmetic on the CPU: the camera factor, the lens the three
// auto modes make and its clamps, the constant blocks of a 1920×1080 frame,
// the ordered ISO range and the read-back rule.

#include "tavik_render_pass_exposure/exposure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_render_pass_exposure {
namespace {

using tavik_foundation::testing::capture_logs;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Exposure, CameraFactorFollowsTheLens) {
  // f/1.4, 1/30 s, ISO 3200: EV_cam = log2(1.96 · 30 · 100 / 3200).
  const float ev = std::log2(1.4f * 1.4f / 0.033f * 100.0f / 3200.0f);
  // Works out to 1 / (1.856 · 1.2), about 0.449.
  EXPECT_FLOAT_EQ(camera_exposure_factor(1.4f, 0.033f, 3200.0f, 0.0f), 1.0f / (std::exp2(ev) * 1.2f));
  // One stop of compensation doubles the factor.
  EXPECT_FLOAT_EQ(camera_exposure_factor(4.0f, 0.01f, 100.0f, 1.0f),
                  2.0f * camera_exposure_factor(4.0f, 0.01f, 100.0f, 0.0f));
}

struct AdjustCase {
  const char* name;
  AutoExposureMode mode;
  float ev;
  CameraSettings expected;
};

TEST(Exposure, AutoModesDriveTheLensWithinItsRanges) {
  tavik_camera::CameraLens lens;  // f/1.4, 0.033 s, 18 mm
  // Makes the 1 / focal_length start of aperture and auto priority a round 0.05 s; the shutter
  // priority rows keep the lens's own 0.033 s.
  lens.focal_length = 20.0f;
  const AdjustCase cases[] = {
      // ISO = 1.96 · 100 / (8 · 0.05) = 490, within the range; the shutter keeps 1/f.
      {"aperture, mid", AutoExposureMode::AperturePriority, 3.0f, {1.4f, 0.05f, 490.0f}},
      // Very bright: the ISO stops at 100 and the shutter at 1/16000 s.
      {"aperture, bright", AutoExposureMode::AperturePriority, 30.0f, {1.4f, kMinShutterTime, 100.0f}},
      // Very dark: the ISO stops at 6400 and the shutter at 60 s.
      {"aperture, dark", AutoExposureMode::AperturePriority, -30.0f, {1.4f, kMaxShutterTime, 6400.0f}},
      // f/4 at ISO 1600 / (8 · 0.033) = 6060.6, within the range.
      {"shutter, mid", AutoExposureMode::ShutterPriority, 3.0f, {4.0f, 0.033f, 1600.0f / (8.0f * 0.033f)}},
      {"shutter, bright", AutoExposureMode::ShutterPriority, 30.0f, {kMaxAperture, 0.033f, 100.0f}},
      {"shutter, dark", AutoExposureMode::ShutterPriority, -30.0f, {kMinAperture, 0.033f, 6400.0f}},
      // 1600 / (8 · 0.05) = 4000: nothing left for aperture and shutter.
      {"auto, mid", AutoExposureMode::AutoPriority, 3.0f, {4.0f, 0.05f, 4000.0f}},
      {"auto, bright", AutoExposureMode::AutoPriority, 30.0f, {kMaxAperture, kMinShutterTime, 100.0f}},
  };
  for (const AdjustCase& c : cases) {
    const CameraSettings s = adjust_camera(c.mode, c.ev, lens, 100.0f, 6400.0f);
    // The tolerance is relative, 0.1 %, because the results pass through logarithms and powers and
    // range from 1/16000 s to ISO 6400.
    EXPECT_NEAR(s.aperture, c.expected.aperture, 1e-3f * c.expected.aperture) << c.name;
    EXPECT_NEAR(s.shutter_time, c.expected.shutter_time, 1e-3f * c.expected.shutter_time) << c.name;
    EXPECT_NEAR(s.iso, c.expected.iso, 1e-3f * c.expected.iso) << c.name;
  }
  // A NaN exposure value stays NaN through the clamps.
  EXPECT_TRUE(std::isnan(adjust_camera(AutoExposureMode::AperturePriority, kNaN, lens, 100.0f, 6400.0f).iso));
}

TEST(Exposure, ConstantBlocksOfAFullHdFrame) {
  glm::mat4 matrix(0.0f);
  // One off-diagonal element makes the matrix unequal to its transpose, so swapped rows and
  // columns would fail the comparison below.
  matrix[1][2] = 7.0f;
  const HistogramConstants build = histogram_constants(1920, 1080, -8.0f, 16.0f, 2.5f, matrix);
  EXPECT_EQ(build.width4, 480u);
  EXPECT_EQ(build.height4, 270u);
  EXPECT_FLOAT_EQ(build.inverse_range, 1.0f / 24.0f);
  EXPECT_FLOAT_EQ(build.min_log, -8.0f);
  EXPECT_FLOAT_EQ(build.focus_distance, 2.5f);
  EXPECT_EQ(build.clip_to_view, matrix);
  const AverageConstants average = average_constants(1920, 1080, -8.0f, 16.0f);
  EXPECT_FLOAT_EQ(average.min_log, -8.0f);
  EXPECT_FLOAT_EQ(average.range, 24.0f);
  EXPECT_EQ(average.pixel_count, 480u * 270u);

  // Out-of-range toggles are clamped for the histogram; the average keeps the minimum as set.
  const HistogramConstants clamped = histogram_constants(1920, 1080, -20.0f, 30.0f, 1.0f, matrix);
  EXPECT_FLOAT_EQ(clamped.min_log, -8.0f);
  EXPECT_FLOAT_EQ(clamped.inverse_range, 1.0f / 24.0f);
  const AverageConstants kept = average_constants(1920, 1080, -20.0f, 30.0f);
  EXPECT_FLOAT_EQ(kept.min_log, -20.0f);
  EXPECT_FLOAT_EQ(kept.range, 24.0f);
}

TEST(Exposure, MeteringValues) {
  EXPECT_EQ(metering_value(ExposureMeteringMode::Average, false), 0u);
  // A zone texture changes nothing for Center; only MultiZone looks at it.
  EXPECT_EQ(metering_value(ExposureMeteringMode::Center, true), 1u);
  EXPECT_EQ(metering_value(ExposureMeteringMode::MultiZone, true), 2u);
  EXPECT_EQ(metering_value(ExposureMeteringMode::MultiZone, false), 1u);
}

TEST(Exposure, IsoRangeIsOrderedWithAWarning) {
  struct Case {
    float min, max, expected_min, expected_max;
    bool warns;
  };
  const Case cases[] = {
      {100.0f, 6400.0f, 100.0f, 6400.0f, false},
      {6400.0f, 100.0f, 100.0f, 6400.0f, true},
      {kNaN, 800.0f, 800.0f, 800.0f, true},
      {200.0f, kNaN, 200.0f, 200.0f, true},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so a warning from the row before cannot count for this one.
    capture_logs().clear();
    const IsoRange range = ordered_iso_range(c.min, c.max);
    EXPECT_EQ(range.min, c.expected_min);
    EXPECT_EQ(range.max, c.expected_max);
    // Also fails when either end is NaN, so it proves that the NaN rows come out as numbers.
    EXPECT_LE(range.min, range.max);
    EXPECT_EQ(!capture_logs().records().empty(), c.warns) << c.min << " " << c.max;
  }
}

TEST(Exposure, ReadBacksAtOrBelowZeroAreSkipped) {
  Exposure exposure;
  capture_logs().clear();
  exposure.take_luminance(0.25f);
  EXPECT_EQ(exposure.latest_luminance, 0.25f);
  EXPECT_TRUE(capture_logs().records().empty());
  // NaN belongs in the list because it is neither above nor below zero: a test for value <= 0
  // would let it in.
  for (const float skipped : {0.0f, -1.0f, kNaN}) {
    capture_logs().clear();
    exposure.take_luminance(skipped);
    EXPECT_EQ(exposure.latest_luminance, 0.25f);
    const auto records = capture_logs().records();
    // Ends the test here when the count is wrong, since the next lines index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "tavik_render_pass_exposure");
    EXPECT_TRUE(records[0].message.starts_with("Skipping luminance readback value due to it being "));
  }
}

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Records frames into a graph on a test device and looks at the passes recorded, without running
// them. GoogleTest builds a new fixture for each test, so graph, lens and factor start afresh,
// while the toggles are shared by the whole process.
class ExposureRecording : public ::testing::Test {
 protected:
  // Puts back the toggle's default, on which the first test's opening check relies whatever order
  // the tests run in.
  void TearDown() override { kCompensationMode.set(ExposureCompensationMode::CameraExposure); }

  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  void render(float delta_time) {
    // Its size decides the dispatch counts expected below: 1920 × 1080 gives a 480 × 270 grid.
    const rg::RenderGraphTexture color = graph.create_texture(
        "Lit scene",
        rg::TextureDesc::create(rg::TextureDimension::d2(1920, 1080), api::TextureFormat::R16g16b16a16Sfloat,
                                api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
    // Holds references to the fixture's lens and graph, so the lens that automatic exposure writes
    // can be read afterwards. The null zone texture makes the default MultiZone metering fall back
    // to Center.
    ExposureInputs inputs{lens, camera, pipelines, graph, color, nullptr, delta_time};
    exposure.render(inputs);
  }

  // Declared before the graph, whose store is built from it: members are made in this order and
  // destroyed in reverse.
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  tavik_camera::CameraLens lens;
  tavik_camera::Camera camera{tavik_camera::CameraController{}};
  Exposure exposure;
};

TEST_F(ExposureRecording, CameraExposureByDefaultRecordsNothing) {
  EXPECT_EQ(kCompensationMode.get(), ExposureCompensationMode::CameraExposure);
  const tavik_camera::CameraLens before = lens;
  render(0.016f);
  EXPECT_TRUE(graph.passes().empty());
  EXPECT_TRUE(exposure.pending_readbacks.empty());
  EXPECT_FLOAT_EQ(exposure.exposure, camera_exposure_factor(before.f_stop, before.shutter_time, before.target_iso, 0));
  EXPECT_EQ(lens.f_stop, before.f_stop);

  kCompensationMode.set(ExposureCompensationMode::None);
  render(0.016f);
  EXPECT_EQ(exposure.exposure, 1.0f);
  // The graph is the same for both frames, so this covers the camera-exposure frame as well.
  EXPECT_TRUE(graph.passes().empty());
}

TEST_F(ExposureRecording, AutoExposureMetersAndStartsAtEv3) {
  kCompensationMode.set(ExposureCompensationMode::AutoExposure);
  // A very long step reaches the target at once.
  render(1e6f);
  // The first two passes come from the downsampler, so a change to its own passes changes this
  // list too.
  const std::vector<std::string> expected{"Clear SPD atomic counter data", "Single pass downsampler", "Clear histogram",
                                          "Build histogram", "Average luminance"};
  EXPECT_EQ(pass_names(), expected);
  const auto& build = std::get<rg::pass_kind::Dispatch>(graph.passes()[3].kind);
  EXPECT_EQ(std::string(build.pipeline->name()), "build-loglum-histogram#0");
  // 480 / 16 is 30 exactly, and 270 / 16 rounds up to 17.
  EXPECT_EQ((std::array{build.x, build.y, build.z}), (std::array<std::uint32_t, 3>{30, 17, 1}));
  // Queued after the drain, so this frame cannot take its own read-back.
  EXPECT_EQ(exposure.pending_readbacks.size(), 1u);
  // The starting luminance of 1.0 is what gives log2(100 / 12.5) = EV 3 below.
  EXPECT_EQ(exposure.previous_luminance, 1.0f);

  // EV 3 under aperture priority: the lens the target follows.
  const CameraSettings s =
      adjust_camera(AutoExposureMode::AperturePriority, 3.0f, tavik_camera::CameraLens{}, 100, 6400);
  // Exact equality holds because render makes the same adjust_camera call; the camera's ISO
  // toggles have to give the same result as 100 to 6400.
  EXPECT_EQ(lens.f_stop, s.aperture);
  EXPECT_EQ(lens.shutter_time, s.shutter_time);
  EXPECT_EQ(lens.target_iso, s.iso);
  EXPECT_FLOAT_EQ(exposure.exposure, camera_exposure_factor(s.aperture, s.shutter_time, s.iso, 0.0f));

  // A zero step keeps the factor.
  const float kept = exposure.exposure;
  // Moves the scene to log2(800), about EV 9.6, and so the target away from the present factor; an
  // unchanged factor then comes from the zero step alone.
  exposure.previous_luminance = exposure.latest_luminance = 100.0f;
  render(0.0f);
  // 1 - exp(0) is exactly 0, so no rounding tolerance is needed.
  EXPECT_EQ(exposure.exposure, kept);
}

}  // namespace
}  // namespace tavik_render_pass_exposure
