// The application's toggles: every identifier registered once with its retail
// value, the write operations (`set_if_unchanged` claims the changed flag in
// one step), the benchmark-duration value form and the kind overrides.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "orsane_core/toggles.hpp"
#include "tavik_feature_toggles/registry.hpp"

namespace orsane_core {
namespace {

namespace ft = tavik_feature_toggles;
using Json = ft::Json;

// A set drops duplicates, so equal sizes mean that no identifier appears twice in the declared
// list.
TEST(AppToggles, EveryDeclaredIdentifierIsRegisteredOnce) {
  std::set<std::string_view> unique(toggles::kDeclaredIds.begin(), toggles::kDeclaredIds.end());
  EXPECT_EQ(unique.size(), toggles::kDeclaredIds.size());
  for (const auto id : toggles::kDeclaredIds) {
    EXPECT_EQ(id.size(), 16U) << id;
    // The callback's result is passed back through `with_toggle`. An identifier the registry can't
    // find arrives as a null pointer and gives false, as does a toggle that carries a description.
    const bool registered = ft::global_feature_toggle_registry().with_toggle(
        id, [](const ft::DynFeatureToggle* toggle) { return toggle != nullptr && toggle->description().empty(); });
    EXPECT_TRUE(registered) << id;
  }
}

TEST(AppToggles, RetailValues) {
  // `nullptr` stands for a JSON null retail value. The `f` suffixes matter: 0.2f is not the same
  // number as the double 0.2, so dropping them changes the expected array.
  const std::pair<std::string_view, Json> cases[] = {
      {"4a6daf3548078402", 1000.0 / 60.0},
      {"86f2c61f7a036583", 4},
      {"08d569dc8ec9d5f4", 3},
      {"ab60045ac1cdfb9c", "1080p"},
      {"e84c6ca146f6b35f", 1},
      {"f1b0040617c55689", nullptr},
      {"dde80ed2e8425bf8", Json::array({0.2f, 0.95f, 0.2f})},
      {"0071e4c97af4b944", "Show"},
      {"1eb7bb50805e13e3", "Assemble"},
      {"7afb86677d38d451", nullptr},
      {"57d4a4b64ea3f568", "WeidlichWilkie"},
      {"25928ad028cc157d", 3600},
      {"83cfa0f64527a5ee", true},
      {"0f9a300b98acd091", true},
  };
  for (const auto& [id, retail] : cases) {
    ft::global_feature_toggle_registry().with_toggle(id, [&](const ft::DynFeatureToggle* toggle) {
      // A fatal assertion returns from the lambda alone, so a missing toggle is reported without a
      // null dereference and the loop goes on to the next identifier.
      ASSERT_NE(toggle, nullptr) << id;
      EXPECT_EQ(toggle->retail_json(), retail) << id;
    });
  }
}

TEST(AppToggles, TestPanicAndLoginAddressAreLocalOnly) {
  for (const std::string_view id : {"b89b46e85640de6b", "3252ab594ad35c4e"}) {
    // A missing toggle is mapped to `Listed`, which makes the expectation below fail instead of
    // passing unnoticed.
    const auto visibility = ft::global_feature_toggle_registry().with_toggle(
        id, [](const ft::DynFeatureToggle* toggle) { return toggle ? toggle->visibility() : ft::Visibility::Listed; });
    EXPECT_EQ(visibility, ft::Visibility::LocalOnly) << id;
  }
}

TEST(AppToggles, BenchmarkDurationForms) {
  using Form = ft::ToggleValue<BenchmarkDuration>;
  using D = BenchmarkDuration;
  EXPECT_EQ(Form::from_json(Json::parse(R"({"recorded-frames": 500})")), (D{D::RecordedFrames{500}}));
  EXPECT_EQ(Form::from_json(Json::parse(R"({"recorded-frames": 0})")), (D{D::RecordedFrames{0}}));
  EXPECT_EQ(Form::from_json(Json::parse(R"({"time-seconds": 30.0})")), (D{D::TimeSeconds{30.0f}}));
  // Refused in turn: a bare key with no value, a negative count, 4294967296 (one past the largest
  // unsigned 32-bit value), a key in the wrong case, two keys at once, and two values that are not
  // objects. Zero frames is accepted above, so the lower bound is inclusive.
  for (const char* refused :
       {R"("recorded-frames")", R"({"recorded-frames": -1})", R"({"recorded-frames": 4294967296})",
        R"({"Recorded-Frames": 5})", R"({"time-seconds": 1, "recorded-frames": 2})", "12", "[]"}) {
    EXPECT_FALSE(Form::from_json(Json::parse(refused)).has_value()) << refused;
  }
  EXPECT_EQ(Form::to_json(D{D::RecordedFrames{2000}}), Json::parse(R"({"recorded-frames": 2000})"));
  const Json schema = Form::json_schema();
  ASSERT_EQ(schema["oneOf"].size(), 2U);
  // Pins the length of the description, so rewording the text or reordering the alternatives can
  // fail here.
  EXPECT_EQ(schema["oneOf"][1]["description"].get<std::string>().size(), 328U);
  EXPECT_FALSE(schema["oneOf"][0].contains("title"));
}

TEST(AppToggles, EnumerationForms) {
  using Interface = ft::ToggleValue<InterfaceMode>;
  EXPECT_EQ(Interface::from_json(Json("Hide")), InterfaceMode::Hide);
  EXPECT_FALSE(Interface::from_json(Json("hide")).has_value());
  // A variant may also be written as an object with its name as key and null as value.
  EXPECT_EQ(Interface::from_json(Json::parse(R"({"Show": null})")), InterfaceMode::Show);
  using Target = ft::ToggleValue<UpscalingTargetResolution>;
  EXPECT_EQ(Target::from_json(Json("1170x540")), UpscalingTargetResolution::R1170x540);
  const Json animations = ft::ToggleValue<LoadingScreenAnimation>::json_schema();
  const std::size_t lengths[] = {56, 71, 79, 53};
  // Fatal, so that the loop below never indexes past the alternatives.
  ASSERT_EQ(animations["oneOf"].size(), 4U);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(animations["oneOf"][i]["description"].get<std::string>().size(), lengths[i]) << i;
}

TEST(AppToggles, KindOverridesAndRunDuration) {
  using K = orsane_highscore_api::BenchmarkKind;
  // Relies on no override being set yet: the requested kind comes back unchanged.
  EXPECT_EQ(active_kind(K::Upscaling), K::Upscaling);
  // Seconds and nanoseconds are added: 42 + 500000000 / 1e9 = 42.5.
  EXPECT_EQ(run_duration(42, 500000000), (BenchmarkDuration{BenchmarkDuration::TimeSeconds{42.5f}}));
  toggles::kForceRayTracingInline.set(true);
  toggles::kForcePathTracingPipeline.set(true);
  toggles::kForcePathTracingInline.set(false);
  // With two overrides true, the path tracing pipeline wins over inline ray tracing; the one set
  // to false is not chosen.
  EXPECT_EQ(active_kind(K::Nrc), K::PathTracingPipeline);
  // `std::nullopt` removes the override, so the next one still true takes effect.
  toggles::kForcePathTracingPipeline.set(std::nullopt);
  EXPECT_EQ(active_kind(K::Nrc), K::RayTracingInline);
  // Toggles outlive the test, so each override is cleared again. The expectations are non-fatal,
  // so a mismatch does not skip this cleanup.
  toggles::kForceRayTracingInline.set(std::nullopt);
  toggles::kForcePathTracingInline.set(std::nullopt);
  toggles::kBenchmarkDuration.set(BenchmarkDuration{BenchmarkDuration::RecordedFrames{7}});
  // The override replaces the 42 seconds passed in, even with a different form.
  EXPECT_EQ(run_duration(42, 0), (BenchmarkDuration{BenchmarkDuration::RecordedFrames{7}}));
  toggles::kBenchmarkDuration.set(std::nullopt);
}

}  // namespace
}  // namespace orsane_core
