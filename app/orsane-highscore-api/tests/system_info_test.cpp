/*
 * Checks the machine description that goes with a submission: its JSON form in both directions,
 * its refusals and the text for memory sizes. Records are written and compared with exact text,
 * which Python then reads and encodes again, and text written by Python is read back into records.
 * The refusal cases build on shared fragments of valid JSON and change one thing at a time, so the
 * expected message belongs to that change.
 */
#include "orsane_highscore_api/system_info.hpp"

#include "python_json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orsane_highscore_api;
using orsane_highscore_api::testing::python_read;
using orsane_highscore_api::testing::python_write;
using orsane_highscore_api::testing::read_or_fail;
using orsane_highscore_api::testing::refusal;

// What a `cpu_info` that was never filled in writes; the refusal cases reuse it as a valid value.
constexpr std::string_view kEmptyTopology = R"({"uarchs":[],"cores":[],"processors":[]})";

SystemInfo windows_machine() {
  SystemInfo info;
  info.host_name = "render-box";
  // Only the text is stored, so the exact byte count cannot be recovered from the record:
  // 34,359,738,368 bytes are 32 * 2^30 and become "32.0 GiB".
  info.total_memory = memory_size_text(34'359'738'368);
  info.os_info = OsInfo{OsType::Windows,
                        OsVersion{OsVersion::Semantic{10, 0, 22631}},
                        "Windows 11 Professional",
                        std::nullopt,
                        Bitness::X64,
                        "x86_64"};
  info.loaded_modules = {{"orsane.exe", R"(C:\Program Files\Orsane\orsane.exe)"}, {"ntdll.dll", "C:\\\"q\"\t\x01"}};
  return info;
}

TEST(SystemInfoJsonTest, WritesEveryKeyInOrderThatPythonReadsBack) {
  const SystemInfo info = windows_machine();
  const std::string json = info.to_json();
  // Unset optional members are written as null and not left out, so the keys and their order stay
  // the same for each machine.
  EXPECT_EQ(json,
            std::string(R"({"host_name":"render-box","model_name":null,"cpu_name":null,"total_memory":"32.0 GiB",)") +
                R"("cpu_info":)" + std::string(kEmptyTopology) +
                R"(,"os_info":{"os_type":"Windows","version":{"Semantic":[10,0,22631]},)"
                R"("edition":"Windows 11 Professional","codename":null,"bitness":"X64","architecture":"x86_64"},)"
                R"("loaded_modules":[["orsane.exe","C:\\Program Files\\Orsane\\orsane.exe"],)"
                R"(["ntdll.dll","C:\\\"q\"\t\u0001"]],"wine_version":null})");
  // `shape` shows type names in place of strings and numbers, which proves that Python sees the
  // version as three integers and each module as a pair.
  const auto view = python_read(json);
  EXPECT_EQ(
      view.shape,
      R"({"host_name":str,"model_name":null,"cpu_name":null,"total_memory":str,)"
      R"("cpu_info":{"uarchs":[],"cores":[],"processors":[]},"os_info":{"os_type":str,"version":{"Semantic":[int,int,int]},)"
      R"("edition":str,"codename":null,"bitness":str,"architecture":str},"loaded_modules":[[str,str],[str,str]],)"
      R"("wine_version":null})");
  EXPECT_EQ(view.reencoded, json);
  EXPECT_TRUE(read_or_fail<SystemInfo>(json) == info);

  SystemInfo bare;
  EXPECT_TRUE(bare.to_json().find(R"("loaded_modules":[],"wine_version":null})") != std::string::npos);
}

// Each form must survive writing and reading. 18446744073709551615 is 2^64 - 1, so the version
// parts need the full unsigned 64-bit range. `Rolling` without a value keeps its object form with
// null, unlike `Unknown`, which is a bare name.
TEST(SystemInfoJsonTest, OsVersionForms) {
  const std::pair<OsVersion, const char*> written[] = {
      {OsVersion{OsVersion::Unknown{}}, R"("Unknown")"},
      {OsVersion{OsVersion::Semantic{10, 0, 18446744073709551615u}}, R"({"Semantic":[10,0,18446744073709551615]})"},
      {OsVersion{OsVersion::Rolling{}}, R"({"Rolling":null})"},
      {OsVersion{OsVersion::Rolling{"2024.05"}}, R"({"Rolling":"2024.05"})"},
      {OsVersion{OsVersion::Custom{"Sid"}}, R"({"Custom":"Sid"})"},
  };
  for (const auto& [version, json] : written) {
    EXPECT_EQ(record_json::to_json(version), json);
    const auto back = record_json::from_json<OsVersion>(json);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, version) << json;
  }
  // The object form with null is accepted for `Unknown` too, and it equals a default-made version.
  EXPECT_EQ(record_json::from_json<OsVersion>(R"({"Unknown":null})"), OsVersion{});
}

TEST(SystemInfoJsonTest, ReadsWhatPythonWrites) {
  // The positional form may leave off "wine_version"; the topology and the
  // operating system come in their object forms with unknown keys.
  const std::string json = python_write(R"PY(
os_info = {"bitness": "X32", "os_type": "openSUSE", "version": {"Rolling": None}, "kernel": {"x": [1]}}
print(json.dumps(["host", "Model", None, "1.50 KiB",
                  {"processors": [], "cores": [], "uarchs": []}, os_info, [["a.dll", "C:\\a.dll"]]]))
)PY");
  const auto info = read_or_fail<SystemInfo>(json);
  EXPECT_EQ(info.host_name, "host");
  EXPECT_EQ(info.model_name, "Model");
  EXPECT_EQ(info.cpu_name, std::nullopt);
  EXPECT_EQ(info.total_memory, "1.50 KiB");
  // The members Python left out, such as `edition`, read as no value, and the unknown `kernel`
  // object is skipped.
  EXPECT_EQ(info.os_info, (OsInfo{OsType::openSUSE, OsVersion{OsVersion::Rolling{}}, std::nullopt, std::nullopt,
                                  Bitness::X32, std::nullopt}));
  EXPECT_EQ(info.loaded_modules, (std::vector<LoadedModule>{{"a.dll", R"(C:\a.dll)"}}));
  EXPECT_EQ(info.wine_version, std::nullopt);
}

// Builds the list of names from the enumeration itself, in the order the error message uses. The
// cast needs the enumerators to run from 0 to `kOsTypeCount` - 1 without gaps.
std::string os_type_list() {
  std::string list;
  for (std::size_t i = 0; i < kOsTypeCount; ++i) {
    list += (i == 0 ? "`" : ", `") + std::string(os_type_name(static_cast<OsType>(i))) + "`";
  }
  return list;
}

TEST(SystemInfoJsonTest, RefusesRecordsThatBreakTheRules) {
  const std::string os = R"({"os_type":"Windows","version":"Unknown","bitness":"X64"})";
  // The object is left open and lacks just one required member, `loaded_modules`. Each case adds
  // its own ending, and closing it at once gives the missing-field error.
  const std::string head =
      R"({"host_name":"h","total_memory":"1 byte","cpu_info":)" + std::string(kEmptyTopology) + R"(,"os_info":)" + os;
  // A version with too few parts is refused at its closing bracket, column 49, and one with too
  // many at the first surplus number, column 52.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"os_type":"opensuse","version":"Unknown","bitness":"X64"})",
       "unknown variant `opensuse`, expected one of " + os_type_list() + " at line 1 column 21"},
      {R"({"os_type":"Windows","version":"Unknown","bitness":"X86"})",
       "unknown variant `X86`, expected one of `Unknown`, `X32`, `X64` at line 1 column 56"},
      {R"({"os_type":"Windows","version":{"Semantic":[10,0]},"bitness":"X64"})",
       "invalid length 2, expected tuple variant Version::Semantic with 3 elements at line 1 column 49"},
      {R"({"os_type":"Windows","version":{"Semantic":[10,0,1,2]},"bitness":"X64"})",
       "trailing characters at line 1 column 52"},
      {R"({"os_type":"Windows","version":"Rolling","bitness":"X64"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 40"},
      {R"({"os_type":"Windows","version":"Semantic","bitness":"X64"})",
       "invalid type: unit variant, expected tuple variant at line 1 column 41"},
      {R"({"os_type":"Windows","bitness":"X64"})", "missing field `version` at line 1 column 37"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(refusal<OsInfo>(json), message) << json;

  // Null is accepted for `model_name` but not for `host_name`. Six array values are too few
  // because the seventh, `loaded_modules`, is required; only the eighth may be left off.
  const std::pair<std::string, std::string> system_cases[] = {
      {head + R"(,"loaded_modules":[["only-a-name"]]})", "invalid length 1, expected a tuple of size 2"},
      {head + R"(,"loaded_modules":[["a","b","c"]]})", "trailing characters"},
      {head + R"(,"loaded_modules":[],"host_name":"again"})", "duplicate field `host_name`"},
      {R"({"host_name":"h","loaded_modules":[]})", "missing field `total_memory`"},
      {head + "}", "missing field `loaded_modules`"},
      {R"(["h",null,null,"1 byte",)" + std::string(kEmptyTopology) + "," + os + "]",
       "invalid length 6, expected struct SystemInfo with 8 elements"},
      {R"({"host_name":null})", "invalid type: null, expected a string"},
  };
  for (const auto& [json, message] : system_cases) {
    // Only the start of the message is compared, so these cases need no column counted through the
    // long `head`.
    EXPECT_TRUE(refusal<SystemInfo>(json).starts_with(message + " at line 1 column "))
        << refusal<SystemInfo>(json) << "\n  for " << json;
  }
}

// Values in a unit get three digits: two decimals below 10, one below 100, none from there on. The
// choice is made before rounding, so 10,239 bytes, or 9.999 KiB, give "10.00 KiB", while 10,240
// give "10.0 KiB". Below 1024 the count stays in whole bytes, with a singular for 1.
TEST(SystemInfoTest, MemorySizeText) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {512, "512 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10 * 1024 - 1, "10.00 KiB"},
      {10 * 1024, "10.0 KiB"},
      {102'400, "100 KiB"},
      {1ull << 30, "1.00 GiB"},
      {8'589'934'592, "8.00 GiB"},
      {34'359'738'368, "32.0 GiB"},
      {137'438'953'472, "128 GiB"},
      {1ull << 60, "1.00 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(memory_size_text(bytes), text) << bytes;
}

}  // namespace
