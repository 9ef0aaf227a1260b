// The shader-logging and device-removal toggles: registration and the value
// forms that "dev.yaml" and the inspection server go through.

#include <gtest/gtest.h>

#include <string>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_render_backend_api/device_removal_handler.hpp"
#include "tavik_render_backend_api/shader_logging.hpp"

namespace {

using tavik_feature_toggles::Json;
using tavik_render_backend_api::device_removal_handler::kTdrLogging;
using tavik_render_backend_api::device_removal_handler::TdrLogLevel;
using tavik_render_backend_api::shader_logging::GpuLogInfo;
using tavik_render_backend_api::shader_logging::kShaderLogging;

TEST(LoggingToggles, Registered) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Each row holds the identifier, the type name and the default value as JSON. A change to a
  // default or to a member's external name has to be made here too.
  const ExpectedToggle expected[] = {
      {"84de22404eeedd51", "tavik_render_backend_api::shader_logging::GpuLogInfo",
       R"({"enable-timestamps": true, "shader-warnings": false, "shader-asserts": false,
           "shader-prints": false, "bounds-checks": false, "gpu-resource-validation": false})"},
      {"e2f8e95d384a8a9c", "tavik_render_backend_api::device_removal_handler::TdrLogLevel", R"("Minimal")"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
  // The message names the toggle by the name its identifier is derived from.
  EXPECT_EQ(tavik_feature_toggles::feature_toggle_id("tdr-logging"), "e2f8e95d384a8a9c");
  // The report tells users which toggle to enable, so the name in that message must stay the
  // registered one.
  EXPECT_NE(tavik_render_backend_api::device_removal_handler::kDeviceRemovalMessage.find("`tdr-logging`"),
            std::string_view::npos);
}

TEST(LoggingToggles, GpuLogInfoMissingMembersTakeTheirDefaultsNotThePreviousValue) {
  // The opposite of the default in every member, so any member left over from the previous value
  // would show in the comparison.
  kShaderLogging.set({false, true, true, true, true, true});
  ASSERT_TRUE(kShaderLogging->set_from_json(Json::object()));
  EXPECT_EQ(kShaderLogging.get(), GpuLogInfo{});
  EXPECT_TRUE(kShaderLogging->is_retail());

  kShaderLogging.set({false, true, true, true, true, true});
  // The unknown key is ignored, and the members not named return to their defaults even though
  // they were true before.
  ASSERT_TRUE(kShaderLogging->set_from_yaml("shader-prints: true\nnot-a-member: 5\n"));
  GpuLogInfo prints_only;
  prints_only.shader_prints = true;
  EXPECT_EQ(kShaderLogging.get(), prints_only);
  EXPECT_FALSE(kShaderLogging->is_retail());

  // An array fills the members in declaration order. Two entries set timestamps and warnings; the
  // remaining four take their defaults.
  ASSERT_TRUE(kShaderLogging->set_from_json(Json::parse("[false, true]")));
  GpuLogInfo from_array;
  from_array.enable_timestamps = false;
  from_array.shader_warnings = true;
  EXPECT_EQ(kShaderLogging.get(), from_array);
}

TEST(LoggingToggles, GpuLogInfoRefusalsKeepTheValue) {
  // Differs from the default, so the check after each refusal catches a reset to defaults as well
  // as a partly applied input.
  GpuLogInfo held;
  held.bounds_checks = true;
  kShaderLogging.set(held);
  struct Refusal {
    bool yaml;
    const char* input;
    const char* error;
  };
  // Covers a repeated key, two wrong value types, an array one longer than the six members, and a
  // value that is neither object nor array.
  const Refusal refusals[] = {
      {true, "bounds-checks: true\nbounds-checks: false\n", "duplicate field `bounds-checks`"},
      {false, R"({"shader-asserts": 1})", "invalid type: integer `1`, expected a boolean"},
      {true, "shader-asserts: maybe", "expected a boolean"},
      {false, "[true, true, true, true, true, true, true]", "invalid length 7, expected fewer elements in array"},
      {false, R"("enable-timestamps")", "expected struct GpuLogInfo"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.input);
    const auto result = refusal.yaml ? kShaderLogging->set_from_yaml(refusal.input)
                                     : kShaderLogging->set_from_json(Json::parse(refusal.input));
    // An ASSERT because the next line reads error(), which exists only on failure.
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().reader_error().find(refusal.error), std::string::npos) << result.error().reader_error();
    EXPECT_EQ(kShaderLogging.get(), held);
  }
}

TEST(LoggingToggles, TdrLogLevelNamesAreExactCase) {
  // A known start that differs from Full, so the first accepted value is visible as a change.
  kTdrLogging.set(TdrLogLevel::Minimal);
  ASSERT_TRUE(kTdrLogging->set_from_json(Json("Full")));
  EXPECT_EQ(kTdrLogging.get(), TdrLogLevel::Full);
  // Wrong case is refused from both JSON and YAML, and a number is refused as well. After all
  // three the value is still Full.
  EXPECT_FALSE(kTdrLogging->set_from_json(Json("full")));
  EXPECT_FALSE(kTdrLogging->set_from_yaml("minimal"));
  EXPECT_FALSE(kTdrLogging->set_from_json(Json(1)));
  EXPECT_EQ(kTdrLogging.get(), TdrLogLevel::Full);
  ASSERT_TRUE(kTdrLogging->set_from_yaml("Minimal"));
  // Minimal is the registered default, and is_retail() holds for it.
  EXPECT_TRUE(kTdrLogging->is_retail());
  // The schema offers exactly the names the reader accepts, in the same case.
  EXPECT_EQ(kTdrLogging->json_schema(), Json::parse(R"({"type": "string", "enum": ["Off", "Minimal", "Full"]})"));
}

}  // namespace
