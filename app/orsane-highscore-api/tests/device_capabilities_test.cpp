/*
 * Checks the JSON form of DeviceCapabilities in both directions, with Python's json module as the
 * independent second party. One test writes a record, lets Python parse and re-encode it, and
 * reads it back into an equal record. Another reads text that Python produced, as an object with
 * keys left out and as a bare array of values. The last feeds in texts that break a rule and
 * compares the refusal messages. The key list at the top feeds the first two tests, so its order
 * is part of what is checked.
 */
#include "orsane_highscore_api/device_capabilities.hpp"

#include "python_json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orsane_highscore_api;
using orsane_highscore_api::testing::expect_refusals;
using orsane_highscore_api::testing::python_read;
using orsane_highscore_api::testing::python_write;
using orsane_highscore_api::testing::read_or_fail;

// The order matters twice: the written object must list its keys this way, and a record given as
// an array is matched to fields by position. Index 5, for example, is supports_opacity_micromaps,
// which is why the positional sample below puts its None there.
constexpr const char* kKeys[] = {"wave_lane_count_min",
                                 "wave_lane_count_max",
                                 "supports_pixel_shader_barycentrics",
                                 "supports_pipeline_ray_tracing",
                                 "supports_inline_ray_tracing",
                                 "supports_opacity_micromaps",
                                 "supports_pipeline_opacity_micromaps",
                                 "supports_inline_opacity_micromaps",
                                 "supports_shader_execution_reordering",
                                 "supports_work_graphs",
                                 "supports_mesh_shading",
                                 "supports_conservative_rasterization",
                                 "supports_host_acceleration_structures_builds",
                                 "supports_shader_float_16",
                                 "supports_shader_int_8",
                                 "supports_shader_int_16",
                                 "supports_shader_int_64",
                                 "supports_shader_subgroup_extended_types",
                                 "supports_image_atomic_int_64",
                                 "supports_cooperative_vector",
                                 "shader_model",
                                 "total_dedicated_vram"};

TEST(DeviceCapabilitiesJsonTest, WritesTheTwentyTwoKeysInOrder) {
  DeviceCapabilities lavapipe;
  lavapipe.wave_lane_count_min = 8;
  lavapipe.wave_lane_count_max = 8;
  lavapipe.supports_pipeline_ray_tracing = true;
  lavapipe.supports_inline_ray_tracing = true;
  lavapipe.supports_mesh_shading = true;
  lavapipe.supports_shader_int_64 = true;
  lavapipe.shader_model = ShaderModel::Sm610;
  // A present zero has to stay apart from an absent value: this is written as 0, while an unset
  // total_dedicated_vram is written as null.
  lavapipe.total_dedicated_vram = 0;
  const std::string json = lavapipe.to_json();

  // The expected shape is built from the key list, so a missing, extra or reordered key makes the
  // comparison fail.
  std::string shape = "{";
  for (const char* key : kKeys) {
    const std::string_view k = key;
    // The null belongs to supports_opacity_micromaps because the record above leaves that optional
    // unset. The plain flags have a value even when nobody sets them, so they show as bool.
    const char* type = k.starts_with("wave") || k == "total_dedicated_vram" ? "int"
                       : k == "supports_opacity_micromaps"                  ? "null"
                       : k == "shader_model"                                ? "str"
                                                                            : "bool";
    // The size test places the commas: for the first key the text is just "{", of size 1, so no
    // comma is added.
    shape += (shape.size() > 1 ? ",\"" : "\"") + std::string(key) + "\":" + type;
  }
  shape += "}";
  const auto view = python_read(json);
  EXPECT_EQ(view.shape, shape);
  // Equal text after Python's own encoding shows that spacing, key order and number forms survive
  // a foreign parser, which the shape alone would not.
  EXPECT_EQ(view.reencoded, json);
  EXPECT_TRUE(
      json.ends_with(R"("supports_cooperative_vector":false,"shader_model":"Sm610","total_dedicated_vram":0})"));
  EXPECT_EQ(read_or_fail<DeviceCapabilities>(json), lavapipe);
}

TEST(DeviceCapabilitiesJsonTest, ReadsWhatPythonWritesWithDefaultsAndCutOffArrays) {
  // An object without the defaulted and optional keys, and the positional form
  // with 19 values (the last three cut off).
  std::string keys;
  // The quoted, comma-separated names are valid as the inside of a Python list, so the script gets
  // the same keys in the same order.
  for (const char* key : kKeys) keys += std::string(keys.empty() ? "" : ",") + "\"" + key + "\"";
  // The array holds 2 + 17 = 19 values and thus ends with supports_image_atomic_int_64, the last
  // field that must be present. The object also carries an unknown key with nested content, which
  // the reader has to skip.
  const std::string json = python_write("keys = [" + keys + "]\n" + R"PY(
defaulted = {"supports_pipeline_opacity_micromaps", "supports_inline_opacity_micromaps",
             "supports_shader_execution_reordering", "supports_cooperative_vector",
             "supports_opacity_micromaps", "shader_model", "total_dedicated_vram"}
obj = {k: (32 if k.startswith("wave") else True) for k in keys if k not in defaulted}
obj["unknown"] = {"nested": [1, 2]}
values = [16, 64] + [True] * 17
values[5] = None
print(json.dumps([obj, values]))
)PY");
  // A pair is read from a JSON array of two elements, so one Python run covers both forms.
  const auto both = record_json::from_json<std::pair<DeviceCapabilities, DeviceCapabilities>>(json);
  ASSERT_TRUE(both.has_value()) << both.error().to_string() << "\n" << json;
  const auto& [object, positional] = *both;
  EXPECT_EQ(object.wave_lane_count_max, 32u);
  EXPECT_TRUE(object.supports_image_atomic_int_64);
  // Left-out flags fall back to false and left-out optionals to nothing. Python sets the flags it
  // does write to True, so a false here can come only from the default.
  EXPECT_FALSE(object.supports_pipeline_opacity_micromaps);
  EXPECT_FALSE(object.supports_cooperative_vector);
  EXPECT_EQ(object.supports_opacity_micromaps, std::nullopt);
  EXPECT_EQ(object.shader_model, std::nullopt);
  EXPECT_EQ(object.total_dedicated_vram, std::nullopt);
  EXPECT_TRUE(object.to_json().ends_with(
      R"("supports_cooperative_vector":false,"shader_model":null,"total_dedicated_vram":null})"));
  EXPECT_EQ(positional.wave_lane_count_min, 16u);
  EXPECT_EQ(positional.supports_opacity_micromaps, std::nullopt);
  // This flag sits at index 6, right after the None, so a true value shows that the null used up
  // exactly one position.
  EXPECT_TRUE(positional.supports_pipeline_opacity_micromaps);
  EXPECT_FALSE(positional.supports_cooperative_vector);
  EXPECT_EQ(positional.shader_model, std::nullopt);
}

TEST(DeviceCapabilitiesJsonTest, RefusesRecordsThatBreakTheRules) {
  const std::string required = R"("wave_lane_count_min":1,"wave_lane_count_max":1,)";
  const std::string flags =
      R"("supports_pixel_shader_barycentrics":true,"supports_pipeline_ray_tracing":true,"supports_inline_ray_tracing":true,)"
      R"("supports_mesh_shading":true,"supports_conservative_rasterization":true,)"
      R"("supports_host_acceleration_structures_builds":true,"supports_shader_float_16":true,"supports_shader_int_8":true,)"
      R"("supports_shader_int_16":true,"supports_shader_int_64":true,"supports_shader_subgroup_extended_types":true,)"
      R"("supports_image_atomic_int_64":true)";
  // The closing brace is left off on purpose: cases below append one more member and then close
  // the object themselves.
  const std::string complete = "{" + required + flags + R"(,"supports_work_graphs":false)";
  // The base text must be readable as it stands, otherwise the refusals below could stem from the
  // base and not from the appended member.
  EXPECT_TRUE(read_or_fail<DeviceCapabilities>(complete + "}").supports_mesh_shading);
  // A few cases sit on a boundary. 18446744073709551616 is one more than a u64 holds, so it is
  // taken as a floating point number and refused by type, whereas -1 is still an integer and
  // refused by value. An array of 18 values stops one short of the last required field, while the
  // 19 values above are accepted. A flag with a default may be absent but not null.
  expect_refusals<DeviceCapabilities>({
      {"{" + required + flags + "}", "missing field `supports_work_graphs`"},
      {complete + R"(,"supports_cooperative_vector":null})", "invalid type: null, expected a boolean"},
      {complete + R"(,"shader_model":"sm610"})",
       "unknown variant `sm610`, expected one of `Sm66`, `Sm68`, `Sm69`, `Sm610`"},
      {complete + R"(,"shader_model":"Sm67"})",
       "unknown variant `Sm67`, expected one of `Sm66`, `Sm68`, `Sm69`, `Sm610`"},
      {complete + R"(,"total_dedicated_vram":-1})", "invalid value: integer `-1`, expected u64"},
      {complete + R"(,"total_dedicated_vram":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {complete + R"(,"supports_mesh_shading":false})", "duplicate field `supports_mesh_shading`"},
      {"[1,1,true,true,true,null,true,true,true,true,true,true,true,true,true,true,true,true]",
       "invalid length 18, expected struct DeviceCapabilities with 22 elements"},
  });
}

}  // namespace
