// The sky on the CPU: the application's date-time and its validation, the
// sun's position against the worked values and the npm suncalc package, the
// sun direction, the sun update's change rules, the sun constants, and the
// six bound slots of each mode.
#include "tavik_sky/sky.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "tavik_camera/controller.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_source_root.hpp"

namespace tavik_sky {
namespace {

namespace rg = tavik_render_graph;

// 2021-09-06 15:20:59.324 UTC in Unix milliseconds: the 16:20 local time of the tests less its one
// hour of offset, with about 59.324 seconds on top of the whole minute.
constexpr std::int64_t kApplicationMs = 1'630'941'659'324;

TEST(SkyDateTime, TheApplicationsMomentAndTheRefusals) {
  const auto moment = Sky::sun_date_time(2021, 9, 6, 16, 20, 1);
  ASSERT_TRUE(moment.has_value());
  EXPECT_EQ(moment->unix_time_ms(), kApplicationMs);
  // The eight full months before September have 243 days in 2021, and 243 + 6 = 249.
  EXPECT_EQ(moment->day_of_year, 249);

  // Plain ints keep the table free of casts. The values must still fit the 8-bit parameters they
  // are cast to, or a row would test a different number than it shows.
  struct Case {
    std::int32_t year;
    int month, day, hour, minute, offset;
    const char* error;
  };
  // Each row breaks one field and expects the error to name it. 1900 is divisible by 100 but not
  // by 400, so it has no 29 February, whereas 2000, accepted below, has one.
  const Case refused[] = {{2021, 13, 1, 0, 0, 0, "month"},  {2021, 0, 1, 0, 0, 0, "month"},
                          {10000, 1, 1, 0, 0, 0, "year"},   {2021, 2, 29, 0, 0, 0, "day"},
                          {1900, 2, 29, 0, 0, 0, "day"},    {2021, 4, 31, 0, 0, 0, "day"},
                          {2021, 1, 0, 0, 0, 0, "day"},     {2021, 1, 1, 24, 0, 0, "hour"},
                          {2021, 1, 1, 0, 60, 0, "minute"}, {2021, 1, 1, 0, 0, 26, "offset hour"}};
  for (const Case& c : refused) {
    const auto r = Sky::sun_date_time(c.year, static_cast<std::uint8_t>(c.month), static_cast<std::uint8_t>(c.day),
                                      static_cast<std::uint8_t>(c.hour), static_cast<std::uint8_t>(c.minute),
                                      static_cast<std::int8_t>(c.offset));
    ASSERT_FALSE(r.has_value()) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(r.error(), c.error);
  }
  const auto leap = Sky::sun_date_time(2020, 2, 29, 0, 0, 0);
  ASSERT_TRUE(leap.has_value());
  // 31 days of January plus 29 of February.
  EXPECT_EQ(leap->day_of_year, 60);
  EXPECT_EQ(Sky::sun_date_time(2000, 2, 29, 0, 0, 0).value().day_of_year, 60);
  EXPECT_EQ(Sky::sun_date_time(2021, 12, 31, 0, 0, 0).value().day_of_year, 365);
  // Before 1970 (truncated towards zero: -675.689194 ms) and far from it.
  EXPECT_EQ(Sky::sun_date_time(1969, 12, 31, 23, 59, 0).value().unix_time_ms(), -675);
  // The date is 4,371,587 days before 1970. The time within the minute adds 59,324.31 ms, but the
  // total is negative, so truncation towards zero moves it up to 59,325.
  EXPECT_EQ(Sky::sun_date_time(-9999, 1, 1, 0, 0, 0).value().unix_time_ms(),
            -4'371'587LL * 86'400'000 + 59'325);  // -…740'675.69 ms
}

TEST(SolarPosition, GivesTheWorkedValuesAndAgreesWithSuncalc) {
  struct Case {
    std::int64_t ms;
    double latitude, longitude, azimuth, altitude;
  };
  // Columns are milliseconds, latitude and longitude in degrees, then azimuth and altitude in
  // radians. The last row is noon UTC on 1 January 2000 at the equator: the sun stands almost due
  // south, hence an azimuth just under π.
  const Case cases[] = {{kApplicationMs, 45, 0, 4.26460, 0.552362},
                        {kApplicationMs, 0, 0, 4.85527, 0.683678},
                        {946'728'000'000, 0, 0, 3.09513, 1.16832}};
  for (const Case& c : cases) {
    const auto [azimuth, altitude] = solar_position(c.ms, c.latitude, c.longitude);
    // The tolerances are wide enough for the rounding of the decimals in the table; the comparison
    // with suncalc below is the strict one.
    EXPECT_NEAR(azimuth, c.azimuth, 5e-5) << c.ms << " " << c.latitude;
    EXPECT_NEAR(altitude, c.altitude, 5e-6) << c.ms << " " << c.latitude;
  }

  // suncalc measures the azimuth from the south: ours is its azimuth plus π.
  constexpr const char* kScript = R"(
const SunCalc = require(process.argv[1] + "/node_modules/suncalc");
for (const [ms, lat, lon] of JSON.parse(process.argv[2])) {
  const p = SunCalc.getPosition(new Date(ms), lat, lon);
  console.log((p.azimuth + Math.PI).toPrecision(17), p.altitude.toPrecision(17));
}
)";
  // The places cover both hemispheres, both signs of longitude and high latitudes. Millisecond
  // counts of this size are exact in a double, so the cast back to an integer further down loses
  // nothing.
  const std::vector<std::array<double, 3>> places{{double(kApplicationMs), 45, 0},
                                                  {double(kApplicationMs), -33.9, 151.2},
                                                  {946'728'000'000, 60, -20},
                                                  {1'700'000'000'000, 10, 100},
                                                  {1'750'000'123'456, -70, -60}};
  std::string list = "[";
  // The list already holds "[" on the first pass, so a size above 1 means that an element precedes
  // and a comma is due.
  for (const auto& p : places) list += fmt::format("{}[{},{},{}]", list.size() > 1 ? "," : "", p[0], p[1], p[2]);
  list += "]";
  // The "--" ends node's own options. With -e there is no script path in process.argv, so the
  // checker directory is at index 1 and the list at index 2.
  const auto result = tavik_foundation::testing::run_process(
      {"node", "-e", kScript, "--", std::filesystem::path(TAVIK_NPM_CHECKERS).string(), list});
  ASSERT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  std::istringstream lines(result.standard_output);
  // The script prints one line per place in input order, so reading two numbers per step keeps
  // both sides aligned. Its 17 significant digits are enough to restore a double exactly.
  for (const auto& p : places) {
    double azimuth = 0, altitude = 0;
    ASSERT_TRUE(lines >> azimuth >> altitude) << result.standard_output;
    const auto [ours_azimuth, ours_altitude] = solar_position(static_cast<std::int64_t>(p[0]), p[1], p[2]);
    // The remainder brings the difference into -π to π, so azimuths that differ by a full turn,
    // such as 0 and 2π, count as equal.
    EXPECT_NEAR(std::remainder(ours_azimuth - azimuth, 2 * M_PI), 0.0, 1e-9) << p[1] << ", " << p[2];
    EXPECT_NEAR(ours_altitude, altitude, 1e-9) << p[1] << ", " << p[2];
  }
}

// Pins the axes: east is +x, up is +y and north is -z. A swapped sine and cosine or a flipped sign
// fails at least one of the three directions.
TEST(SunDirection, AzimuthFromNorthClockwiseWithYUp) {
  const float half_pi = static_cast<float>(M_PI / 2);
  const glm::vec3 east = sun_direction(90 * 0.017453292f, 0.0f);
  EXPECT_NEAR(east.x, 1.0f, 1e-6f);
  EXPECT_NEAR(east.y, 0.0f, 1e-6f);
  EXPECT_NEAR(east.z, 0.0f, 1e-6f);
  const glm::vec3 up = sun_direction(0.0f, half_pi);
  EXPECT_NEAR(up.y, 1.0f, 1e-6f);
  const glm::vec3 north = sun_direction(0.0f, 0.0f);
  EXPECT_NEAR(north.z, -1.0f, 1e-6f);
}

// Gives each test its own fake device and resets the global toggles afterwards, so that tests
// don't depend on the order they run in.
class SkySystemTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kSkyMode.set(
        SkyMode::hdri({.name = "sky17", .direction_offset = std::nullopt, .intensity_clamp_threshold = std::nullopt}));
    kSunDirection.set(std::nullopt);
    kSunIntensity.set(10.0f);
  }
  rg::RenderGraph graph() { return rg::RenderGraph(rg::RenderGraphPersistentStore(device_)); }
  // The graph is local and ends with this call, so it serves the construction alone. Place and
  // moment match the first row of the solar position table, which is where the expected 4.26460
  // and 0.552362 come from.
  Sky make_sky() {
    rg::RenderGraph g = graph();
    return Sky(g, 45.0, 0.0, Sky::sun_date_time(2021, 9, 6, 16, 20, 1).value());
  }

  rg::testing::TestDevice device_;
};

TEST_F(SkySystemTest, TheSunUpdateReportsChangesByItsRules) {
  Sky sky = make_sky();
  // The dirty flags start set: the first frame changes though nothing moved.
  EXPECT_TRUE(sky.update_sun());
  EXPECT_NEAR(sky.sun_azimuth(), 4.26460f, 1e-4f);
  EXPECT_NEAR(sky.sun_elevation(), 0.552362f, 1e-5f);
  // The HDRI flag stays set until the cubemap is rendered; without that, every frame changes.
  EXPECT_TRUE(sky.update_sun());
  EXPECT_TRUE(sky.hdri_dirty());

  // A fixed direction from the toggle, in degrees.
  kSunDirection.set(SunFeatureToggleParams{90.0f, 30.0f});
  EXPECT_TRUE(sky.update_sun());
  // The toggle holds degrees and the sky stores radians: 90 becomes about 1.5708 and 30 about
  // 0.5236.
  EXPECT_FLOAT_EQ(sky.sun_azimuth(), 90.0f * 0.017453292f);
  EXPECT_FLOAT_EQ(sky.sun_elevation(), 30.0f * 0.017453292f);

  // The overridden sun changes every frame and keeps the editor's angles.
  sky.set_override_sun(true, 1.0f, 0.5f);
  EXPECT_TRUE(sky.update_sun());
  EXPECT_EQ(sky.sun_azimuth(), 1.0f);
  EXPECT_EQ(sky.sun_elevation(), 0.5f);

  // NaN angles are stored and always count as a change.
  sky.set_override_sun(false, 0.0f, 0.0f);
  kSunDirection.set(SunFeatureToggleParams{std::numeric_limits<float>::quiet_NaN(), 0.0f});
  EXPECT_TRUE(sky.update_sun());
  // NaN is unequal to itself, so an equality check could not confirm it.
  EXPECT_TRUE(std::isnan(sky.sun_azimuth()));
}

TEST_F(SkySystemTest, SunConstantsCarryTheModesColour) {
  Sky sky = make_sky();
  kSunDirection.set(SunFeatureToggleParams{0.0f, 90.0f});
  // Stores the direction that the constants read. Intensity and mode are changed after this call
  // and still take effect, because they are read when the constants are built.
  sky.update_sun();
  kSunIntensity.set(2.0f);
  SkyDiskConstants hdri = sky.sun_disk_constants();
  EXPECT_FLOAT_EQ(hdri.angular_radius, 0.0093333f);
  EXPECT_NEAR(hdri.direction[1], 1.0f, 1e-6f);
  // In HDRI mode the sun is grey: one factor scales all three channels, giving 3.82396 at
  // intensity 2. The physically based mode below has a factor per channel.
  EXPECT_EQ(hdri.color, (std::array{2.0f * 1.91198f, 2.0f * 1.91198f, 2.0f * 1.91198f}));
  kSkyMode.set(SkyMode::physically_based());
  kSunIntensity.set(0.0f);  // raised to 1e-10
  const SkyDiskConstants atmosphere = sky.sun_disk_constants();
  EXPECT_EQ(atmosphere.color, (std::array{1e-10f * 1.474f, 1e-10f * 1.8504f, 1e-10f * 1.91198f}));
}

TEST_F(SkySystemTest, BothModesBindSixSlotsWithTheAbsentOnesEmpty) {
  rg::RenderGraph g = graph();
  Sky sky(g, 45.0, 0.0, Sky::sun_date_time(2021, 9, 6, 16, 20, 1).value());
  tavik_mesh_picker::testing::NamedPipelines shaders;
  tavik_asset_streamer::AssetDatabase database;
  database.register_type<tavik_hdri_streamer::Hdri>();
  auto& store = tavik_asset_streamer::TypedAssetStore<tavik_hdri_streamer::Hdri>::get(database);
  tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
  // Returns slot numbers counted from 1, so an empty bindings[2] is reported as 3.
  const auto empty_slots = [](const rg::PassRecord& pass) {
    std::vector<std::size_t> empty;
    for (std::size_t i = 0; i < pass.bindings.size(); ++i) {
      if (std::holds_alternative<rg::binding::Empty>(pass.bindings[i])) empty.push_back(i + 1);
    }
    return empty;
  };
  {
    const SkyResources hdri = sky.update(g, shaders, store, camera);
    // Dispatching records the pass, which makes it the last one in the graph, after any that the
    // sky's update added.
    Sky::bind_resources(rg::PassBuilder(g, "Shading"), hdri).dispatch(shaders.get_pipeline("shade"), 1, 1, 1);
    ASSERT_EQ(g.passes().back().bindings.size(), 6u);
    // Absent resources must still take up their slot: HDRI mode fills slots 1 and 2, and the
    // physically based mode leaves just slot 2 empty. Skipping one would shift the slots after it.
    EXPECT_EQ(empty_slots(g.passes().back()), (std::vector<std::size_t>{3, 4, 5, 6}));
  }
  kSkyMode.set(SkyMode::physically_based());
  // The same sky continues with a fresh graph, so the switch of mode between two updates is
  // covered as well.
  rg::RenderGraph g2 = graph();
  const SkyResources atmosphere = sky.update(g2, shaders, store, camera);
  Sky::bind_resources(rg::PassBuilder(g2, "Shading"), atmosphere).dispatch(shaders.get_pipeline("shade"), 1, 1, 1);
  EXPECT_EQ(empty_slots(g2.passes().back()), (std::vector<std::size_t>{2}));
}

}  // namespace
}  // namespace tavik_sky
