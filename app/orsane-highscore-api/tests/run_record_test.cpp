// The run record as a whole: its eighteen top-level keys, what a reader does
// with missing, null and repeated keys, and agreement with python's json.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "orsane_highscore_api/run_record.hpp"
#include "python_json.hpp"

namespace orsane_highscore_api {
namespace {

using testing::read_or_fail;
using testing::refusal;

// Checks the run record from both ends: what to_json writes for a filled record, and what
// from_json makes of edited, shortened or damaged text. full_record() builds the common starting
// value from fixed identifiers and times, so a round trip can be compared with a fresh call. Tests
// that need another input pass the written text through python_rewrite, which changes top-level
// keys, and read the result again. The last test leaves JSON aside and checks stamp_run(),
// changing the process-wide time zone while it runs.
ClientHighscoreData full_record() {
  ClientHighscoreData record;
  record.orsane_version = OrsaneVersion{1, 4};
  record.run_info.graphics.shadow_quality = GraphicsQuality::Ultra;
  record.run_info.renderer = RendererKind::PathTracing;
  record.run_info.render_resolution_scale = 0.75f;
  record.metrics = AggregatedGpuMetrics{};
  // metrics is optional, so it has to be given a value on the line before its member can be
  // reached.
  record.metrics->average_power_consumption_in_w = 287.5f;
  record.machine_info = MachineInfo{};
  // An ordered_json keeps its keys as inserted. z, a and m are out of alphabetical order, so a
  // sorting container anywhere on the way would change the text.
  record.device_info = nlohmann::ordered_json::parse(R"({"z":1,"a":[1.5,"x",null,{"k":true}],"m":-2})");
  record.system_info.host_name = "bench-host";
  // The backslash in the path has to be escaped on writing and restored on reading for the round
  // trip to hold.
  record.system_info.loaded_modules = {LoadedModule{"a.dll", "C:\\a.dll"}};
  record.client_id = ClientId{*Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"),
                              *Uuid::parse("00000000-0000-4000-8000-000000000001")};
  record.build_info = BuildInfo{Version{1, 4, 0}, "d", "c", "cd", "main", "a", "release", "ci", false};
  record.driver_info.device_name = "GPU";
  record.platform = Platform::Handheld;
  record.rendering_backend = RenderingBackend::Vulkan;
  record.application_info = ApplicationInfo{true};
  record.exe_name = "orsane.exe";
  // 19800 seconds is 5.5 hours ahead of UTC. It is stored beside run_time and does not shift it:
  // the time below is written as 14:05:09Z.
  record.utc_offset_seconds = 19800;
  record.run_time = UtcDateTime::from_civil(2025, 3, 7, 14, 5, 9);
  record.run_id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  record.driver_setting_changes = {DriverSettingChange::TextureFilteringLodBiasChanged,
                                   DriverSettingChange::DlssQualityModeOverridden};
  return record;
}

// python's view of the top level: each key with the type json.loads gives its value
std::string python_top_level(const std::string& json) {
  // Python dicts keep insertion order, so the joined text shows the order of the keys in the JSON.
  // end='' leaves off the newline that print adds, which lets the caller compare the output
  // exactly.
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import json, sys\n"
       "v = json.loads(sys.stdin.read())\n"
       "print(','.join(k + ':' + type(x).__name__ for k, x in v.items()), end='')"},
      {.standard_input = json});
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not compile
  // in a function that returns a string.
  EXPECT_TRUE(result.succeeded()) << result.standard_error;
  return result.standard_output;
}

// python rewrites our record: drops `remove`, sets `set` (a JSON object of keys), pretty-printed
std::string python_rewrite(const std::string& json, const std::string& remove, const std::string& set) {
  // Both arguments are pasted into python source. Each key in remove has to exist, or del raises
  // an error and the run fails. set goes between single quotes, so it must hold no single quote,
  // and python would interpret a backslash in it before json.loads sees it. update replaces an
  // existing key in its place and adds a new one at the end; it swaps the whole value and does not
  // merge nested objects.
  const auto result = tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c",
                                                              "import json, sys\n"
                                                              "v = json.loads(sys.stdin.read())\n"
                                                              "for k in " +
                                                                  remove +
                                                                  ": del v[k]\n"
                                                                  "v.update(json.loads('" +
                                                                  set +
                                                                  "'))\n"
                                                                  "print(json.dumps(v, indent=3))"},
                                                             {.standard_input = json});
  EXPECT_TRUE(result.succeeded()) << result.standard_error;
  return result.standard_output;
}

TEST(RunRecord, TopLevelKeysInOrderWithTheirTypes) {
  const std::string json = full_record().to_json();
  EXPECT_EQ(python_top_level(json),
            "version:int,orsane_version:dict,run_info:dict,metrics:dict,machine_info:dict,device_info:dict,"
            "system_info:dict,client_id:dict,build_info:dict,driver_info:dict,device_capabilities:dict,platform:str,"
            "rendering_backend:str,application_info:dict,exe_name:str,utc_offset_seconds:int,run_time:str,run_id:str,"
            "driver_setting_changes:list");
  // The python view shows just names and types, so the exact bytes at the start, around
  // device_info and at the end are pinned separately.
  EXPECT_TRUE(json.starts_with(R"({"version":1,"orsane_version":{"major":1,"minor":4},"run_info":{)"));
  EXPECT_NE(json.find(R"("device_info":{"z":1,"a":[1.5,"x",null,{"k":true}],"m":-2},"system_info":{)"),
            std::string::npos);
  EXPECT_TRUE(
      json.ends_with(R"("platform":"Handheld","rendering_backend":"Vulkan",)"
                     R"("application_info":{"loaded_external_features":true},"exe_name":"orsane.exe",)"
                     R"("utc_offset_seconds":19800,"run_time":"2025-03-07T14:05:09Z",)"
                     R"("run_id":"11111111-2222-4333-8444-555555555555",)"
                     R"("driver_setting_changes":["TextureFilteringLodBiasChanged","DlssQualityModeOverridden"]})"));
  EXPECT_EQ(read_or_fail<ClientHighscoreData>(json), full_record());
}

TEST(RunRecord, RequiredKeysAloneReadWithEverythingElseAbsent) {
  // Eight keys stay: version, run_info, system_info, client_id, build_info, driver_info,
  // device_capabilities and platform, the last with a new value.
  const std::string minimal = python_rewrite(
      full_record().to_json(),
      R"(["orsane_version", "metrics", "machine_info", "device_info", "rendering_backend", "application_info",)"
      R"( "exe_name", "utc_offset_seconds", "run_time", "run_id", "driver_setting_changes"])",
      R"({"platform": "Windows"})");
  const ClientHighscoreData first = read_or_fail<ClientHighscoreData>(minimal);
  // driver_setting_changes is a plain list, so its absence shows as empty; the others are
  // optionals and would count as true if they held a value.
  EXPECT_FALSE(first.orsane_version || first.metrics || first.machine_info || first.device_info ||
               first.rendering_backend || first.application_info || first.exe_name || first.utc_offset_seconds ||
               first.run_time || !first.driver_setting_changes.empty());
  // `Windows` is accepted on reading but not kept: it gives Desktop, and the last check of this
  // test finds `Desktop` in the written text.
  EXPECT_EQ(first.platform, Platform::Desktop);
  EXPECT_EQ(first.system_info.host_name, "bench-host");
  // every read without "run_id" makes a fresh version-4 identifier
  const ClientHighscoreData second = read_or_fail<ClientHighscoreData>(minimal);
  EXPECT_NE(first.run_id, second.run_id);
  // A UUID keeps its version in the upper four bits of byte 6, so a version-4 value has 4 there
  // whatever its random bits are.
  EXPECT_EQ(first.run_id.bytes[6] >> 4, 4);

  const std::string written = first.to_json();
  // Absent optionals are written as null and not left out. run_id and driver_setting_changes are
  // not listed because they have something to write even here: the fresh identifier and an empty
  // list.
  for (const char* key : {"orsane_version", "metrics", "machine_info", "device_info", "rendering_backend",
                          "application_info", "exe_name", "utc_offset_seconds", "run_time"}) {
    EXPECT_NE(written.find("\"" + std::string(key) + "\":null"), std::string::npos) << key;
  }
  EXPECT_NE(written.find(R"("platform":"Desktop")"), std::string::npos);
}

TEST(RunRecord, RenderingBackendNoneDiffersFromNull) {
  ClientHighscoreData record = full_record();
  // None is a named value of the enum, while an empty optional is written as null. A reader that
  // took one for the other would fail one of the two checks.
  record.rendering_backend = RenderingBackend::None;
  EXPECT_EQ(read_or_fail<ClientHighscoreData>(record.to_json()).rendering_backend, RenderingBackend::None);
  record.rendering_backend.reset();
  EXPECT_FALSE(read_or_fail<ClientHighscoreData>(record.to_json()).rendering_backend.has_value());
}

TEST(RunRecord, RunTimeWithAnOffsetIsWrittenInUtc) {
  // 16:05:09.25 at +02:00 is 14:05:09.25 in UTC. The offset is not kept, and the fraction comes
  // out with three digits, `.250`; a whole second, as in full_record(), is written with no
  // fraction.
  const std::string json =
      python_rewrite(full_record().to_json(), "[]", R"({"run_time": "2025-03-07T16:05:09.25+02:00"})");
  const ClientHighscoreData record = read_or_fail<ClientHighscoreData>(json);
  EXPECT_NE(record.to_json().find(R"("run_time":"2025-03-07T14:05:09.250Z")"), std::string::npos);
}

TEST(RunRecord, Refusals) {
  const std::string full = full_record().to_json();
  // Gives the message without line and column, so the cases do not depend on how python lays out
  // the text. Input that reads without error gives an empty string, which matches no case.
  auto error_of = [](const std::string& text) {
    const auto read = ClientHighscoreData::from_json(text);
    return read ? std::string() : read.error().message;
  };
  struct Case {
    std::string remove;
    std::string set;
    std::string message;
  };
  // With version and platform both gone, version is reported, as it comes first in field order.
  // 2147483648 is 2^31, one more than an i32 holds. A null run_id is refused although a missing
  // one is replaced by a fresh identifier, so null and absent differ here. The client_id case
  // replaces the whole object, which is how install_id goes missing.
  for (const Case& c : std::vector<Case>{
           {R"(["platform"])", "{}", "missing field `platform`"},
           {R"(["version", "platform"])", "{}", "missing field `version`"},
           {R"(["system_info"])", "{}", "missing field `system_info`"},
           {"[]", R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
           {"[]", R"({"utc_offset_seconds": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
           {"[]", R"({"platform": "Linux"})",
            "unknown variant `Linux`, expected one of `Desktop`, `Windows`, `desktop`, `Android`, `Phone`, `phone`, "
            "`Handheld`, `handheld`"},
           {"[]", R"({"rendering_backend": "OpenGL"})",
            "unknown variant `OpenGL`, expected one of `Vulkan`, `Dx12`, `Metal`, `None`"},
           {"[]", R"({"driver_setting_changes": ["LodBiasChanged"]})",
            "unknown variant `LodBiasChanged`, expected one of `TextureFilteringLodBiasChanged`, "
            "`AATransparencySupersamplingChanged`, `DlssPresetOverridden`, `DlssQualityModeOverridden`"},
           {"[]", R"({"run_id": null})", "invalid type: null, expected a UUID string"},
           {"[]", R"({"run_id": "not-a-uuid"})",
            "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
            "[0-9a-fA-F-], found `n` at 1"},
           {"[]", R"({"run_time": "yesterday"})", "input contains invalid characters"},
           {"[]", R"({"client_id": {"session_id": "67e55044-10b1-426f-9247-bb680e5fe0c8"}})",
            "missing field `install_id`"},
       }) {
    EXPECT_EQ(error_of(python_rewrite(full, c.remove, c.set)), c.message) << c.remove << c.set;
  }
  // the same key twice, even with the same value
  EXPECT_EQ(refusal<ClientHighscoreData>("{\"version\":1," + full.substr(1)),
            "duplicate field `version` at line 1 column 22");
  EXPECT_EQ(refusal<ClientHighscoreData>(full + "\n}"), "trailing characters at line 2 column 1");
}

TEST(RunRecord, UnknownKeysAreIgnored) {
  // The new keys land behind the known ones, and equality with a fresh full_record() shows that
  // they leave no trace in the value read.
  const std::string json =
      python_rewrite(full_record().to_json(), "[]", R"({"future": {"nested": [1, {"deep": []}]}, "other": [[]]})");
  EXPECT_EQ(read_or_fail<ClientHighscoreData>(json), full_record());
}

TEST(RunRecord, ArrayFormMayEndAfterTheExecutableName) {
  const std::string values = python_rewrite(full_record().to_json(), "[]", "{}");
  // python turns the object into its list of values, cut after `exe_name`
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c",
                                              "import json, sys\nv = list(json.loads(sys.stdin.read()).values())\n"
                                              "print(json.dumps(v[:15]))\nprint(json.dumps(v[:14]))"},
                                             {.standard_input = values});
  ASSERT_TRUE(result.succeeded()) << result.standard_error;
  // json.dumps without indent writes no line breaks, so the first newline separates the two lists
  // and the +1 below steps over it. The second text keeps print's final newline, which is plain
  // whitespace to the reader.
  const std::string fifteen = result.standard_output.substr(0, result.standard_output.find('\n'));
  const std::string fourteen = result.standard_output.substr(fifteen.size() + 1);
  // exe_name is the fifteenth value. An array has to reach it, although an object may leave it
  // out; one value fewer is refused for its length.
  const ClientHighscoreData record = read_or_fail<ClientHighscoreData>(fifteen);
  EXPECT_EQ(record.exe_name, "orsane.exe");
  EXPECT_FALSE(record.run_time.has_value());
  EXPECT_EQ(ClientHighscoreData::from_json(fourteen).error().message,
            "invalid length 14, expected struct ClientHighscoreData with 19 elements");
}

TEST(RunRecord, StampTakesTheProgramNameAndTheLocalOffset) {
  // The pointer from getenv may go stale once setenv changes the variable, so the value is copied
  // first. Null is kept apart from an empty string: a TZ that was unset has to be unset again
  // afterwards, not set to empty.
  const char* previous = std::getenv("TZ");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TZ", "<-03>3", 1);
  ::tzset();
  // POSIX counts zone offsets westward, so `<-03>3` is a zone named -03 that lies three hours
  // behind UTC. tzset makes the C library take up the new TZ before the stamp is made.
  const RunStamp stamp = stamp_run();
  if (previous != nullptr)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  // The offset is in seconds east of UTC, so three hours behind is -3 * 3600 = -10800.
  EXPECT_EQ(stamp.utc_offset_seconds, -10800);
  // The expected name is that of the running test program, so renaming its executable breaks this
  // line.
  EXPECT_EQ(stamp.exe_name, "orsane-highscore-api-tests");
  EXPECT_GT(stamp.run_time.seconds, UtcDateTime::from_civil(2024, 1, 1, 0, 0, 0).seconds);
}

}  // namespace
}  // namespace orsane_highscore_api
