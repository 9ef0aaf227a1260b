// The inspection listing, the crash-report attachment and setting one toggle
// from a text, checked against python3's json as the independent writer/reader.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "python_runner.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/listing.hpp"
#include "tavik_feature_toggles/set_from_text.hpp"
#include "test_value_types.hpp"

namespace {

using namespace tavik_feature_toggles;

class Listing : public testing::Test {
 protected:
  void SetUp() override {
    for (DynFeatureToggle* toggle : std::initializer_list<DynFeatureToggle*>{
             &enabled_, &scale_, &label_, &level_, &backend_, &maybe_, &flags_, &key_, &count_}) {
      registry_.insert(*toggle);
    }
  }

  FeatureToggleRegistry registry_;
  DevelopmentFeatureToggle<bool> enabled_{true, "f00dfeed00000001"};
  DevelopmentFeatureToggle<float> scale_{0.1f, "a000000000000002"};
  DevelopmentFeatureToggle<std::string> label_{"ü \"q\" \\ \t \x01 /", "0b00000000000003"};
  DevelopmentFeatureToggle<toggles_test::TraceLevel> level_{toggles_test::TraceLevel::Minimal, "c000000000000004"};
  DevelopmentFeatureToggle<toggles_test::StoreBackend> backend_{toggles_test::StoreBackend::Dravel, "c000000000000005"};
  DevelopmentFeatureToggle<std::optional<bool>> maybe_{std::nullopt, "d000000000000006"};
  DevelopmentFeatureToggle<std::optional<toggles_test::BuildBits>> flags_{toggles_test::BuildBits{10},
                                                                          "2ae88d909c636d01"};
  DevelopmentFeatureToggle<std::string> key_{"s3cr3t-client-key", "9c848b5fb332dc65", "", Visibility::Secret};
  DevelopmentFeatureToggle<std::optional<std::string>> count_{std::nullopt, "e000000000000008"};
};

TEST_F(Listing, AttachmentEqualsPythonsSortedCompactDump) {
  const std::string ours = list_feature_toggles(registry_);
  const auto python = toggles_test::run_python(
      "import json, sys\n"
      "data = {\n"
      "    'f00dfeed00000001': True,\n"
      "    'a000000000000002': 0.10000000149011612,\n"
      "    '0b00000000000003': 'ü \"q\" \\\\ \\t \\x01 /',\n"
      "    'c000000000000004': 'Minimal',\n"
      "    'c000000000000005': 'dravel',\n"
      "    'd000000000000006': None,\n"
      "    '2ae88d909c636d01': 'FAST_TRACE | ALLOW_COMPACTION',\n"
      "    '9c848b5fb332dc65': '[redacted]',\n"
      "    'e000000000000008': None,\n"
      "}\n"
      "sys.stdout.write(json.dumps(data, sort_keys=True, separators=(',', ':'), ensure_ascii=False))\n");
  ASSERT_EQ(python.exit_code, 0);
  EXPECT_EQ(ours, python.output);
  EXPECT_EQ(ours.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(list_feature_toggles(FeatureToggleRegistry()), "{}");
}

TEST_F(Listing, DescribesPlainTypesAndEnumerationsOnly) {
  DevelopmentFeatureToggle<toggles_test::LogSwitches> record({}, "c000000000000009");
  registry_.insert(record);
  const std::vector<FeatureValue> list = feature_value_list(registry_);

  std::vector<std::string> ids;
  for (const FeatureValue& value : list) ids.push_back(value.identifier);
  // The record, the flag set and the optional text are neither plain nor choices: left out.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"0b00000000000003", "9c848b5fb332dc65", "a000000000000002", "c000000000000004",
                                      "c000000000000005", "d000000000000006", "f00dfeed00000001"}));
  const auto find = [&](std::string_view id) {
    return *std::find_if(list.begin(), list.end(), [&](const FeatureValue& v) { return v.identifier == id; });
  };
  EXPECT_EQ(find("f00dfeed00000001").ty, "bool");
  EXPECT_TRUE(find("f00dfeed00000001").options.empty());
  EXPECT_EQ(find("d000000000000006").ty, "std::optional<bool>");
  EXPECT_EQ(find("0b00000000000003").ty, "std::string");
  EXPECT_EQ(find("c000000000000004").ty, "enum");
  EXPECT_EQ(find("c000000000000004").options, (std::vector<std::string>{"Off", "Minimal", "Full"}));
  EXPECT_EQ(find("c000000000000005").options, (std::vector<std::string>{"naive", "tavik-platform", "dravel"}));
  EXPECT_EQ(find("9c848b5fb332dc65").value, Json("[redacted]"));

  // The retail label is XXH64 of the identifier alone, computed independently here.
  const auto python = toggles_test::run_python(
      "import ctypes, sys\n"
      "lib = ctypes.CDLL('libxxhash.so.0')\n"
      "lib.XXH64.restype = ctypes.c_uint64\n"
      "lib.XXH64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]\n"
      "data = sys.argv[1].encode()\n"
      "sys.stdout.write(lib.XXH64(data, len(data), int(sys.argv[2])).to_bytes(8, 'little').hex())\n",
      {"f00dfeed00000001", std::to_string(kRetailLabelSeed)});
  ASSERT_EQ(python.exit_code, 0);
  EXPECT_EQ(find("f00dfeed00000001").description, "(retail: " + python.output + ") ");
}

TEST_F(Listing, InspectionJsonKeepsMemberOrderAndPythonWritesItAlike) {
  const std::string ours = feature_value_list_json(registry_);
  const auto python = toggles_test::run_python(
      "import json, sys\n"
      "rows = json.loads(sys.argv[1], object_pairs_hook=lambda pairs: pairs)\n"
      "for row in rows:\n"
      "    keys = [key for key, _ in row]\n"
      "    want = ['identifier', 'name', 'description', 'ty', 'value'] + (['options'] if 'options' in keys else [])\n"
      "    assert keys == want, keys\n"
      "print(json.dumps(json.loads(sys.argv[1]), separators=(',', ':'), ensure_ascii=False), end='')\n",
      {ours});
  ASSERT_EQ(python.exit_code, 0);
  EXPECT_EQ(python.output, ours);
  EXPECT_EQ(ours.find("s3cr3t"), std::string::npos);
}

TEST_F(Listing, SetFromTextReportsTheWholeChain) {
  EXPECT_TRUE(set_toggle_from_text("f00dfeed00000001", "false", registry_));
  EXPECT_FALSE(enabled_.get());

  const auto missing = set_toggle_from_text("F00DFEED00000001", "true", registry_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().report(), "Could not find feature toggle `F00DFEED00000001`");

  const auto refused = set_toggle_from_text("f00dfeed00000001", "maybe", registry_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(),
            "Could not parse feature toggle `f00dfeed00000001` with value `maybe`\n\n"
            "Caused by:\n"
            "    0: Can't parse Yaml\n"
            "    1: invalid type: a scalar \"maybe\", expected a boolean");
  EXPECT_FALSE(enabled_.get());

  const auto flag_error = set_toggle_from_text("2ae88d909c636d01", "FAST_TRACE | fast_build", registry_);
  ASSERT_FALSE(flag_error);
  EXPECT_EQ(flag_error.error().cause()->cause()->message(), "unrecognized named flag");
}

// The inspection server's request body: a JSON string reaches the YAML reader
// quoted, so texts that look like null, a collection or an alias stay texts.
TEST_F(Listing, RequestBodyValuesReachTheToggleByTheirJsonType) {
  struct Case {
    DynFeatureToggle* toggle;
    std::string body;
    std::optional<std::string> stored;  // current JSON afterwards; nullopt: refused, unchanged
  };
  const std::vector<Case> cases = {
      {&count_, R"({"value":"null"})", R"("null")"},
      {&count_, R"({"value":null})", "null"},
      {&count_, R"({"value":"~"})", R"("~")"},
      {&count_, R"({"value":""})", R"("")"},
      {&count_, R"({"value":"[x"})", R"("[x")"},
      {&count_, R"({"value":"{a: 1}"})", R"("{a: 1}")"},
      {&count_, R"({"value":"*alias"})", R"("*alias")"},
      {&count_, R"({"value":"!tag x"})", R"("!tag x")"},
      {&count_, R"({"value":"tab\tand \"quotes\" ü"})", R"("tab\tand \"quotes\" ü")"},
      {&label_, R"({"value":"plain"})", R"("plain")"},
      {&label_, R"({"value":null})", std::nullopt},
      {&enabled_, R"({"value":true})", "true"},
      {&enabled_, R"({"value":"true"})", std::nullopt},
      {&level_, R"({"value":"Full"})", R"("Full")"},
      {&flags_, R"({"value":"FAST_BUILD"})", R"("FAST_BUILD")"},
      {&flags_, R"({"value":1})", std::nullopt},
      {&scale_, R"({"value":1e+300})", "null"},
      {&maybe_, R"({"value":[true]})", std::nullopt},
      {&enabled_, R"(not json)", std::nullopt},
      {&enabled_, R"({"other":true})", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.body);
    const Json before = row.toggle->current_json();
    const auto result = set_toggle_from_request_body(row.toggle->id(), row.body, registry_);
    if (row.stored) {
      ASSERT_TRUE(result) << result.error().report();
      EXPECT_EQ(row.toggle->current_json().dump(), *row.stored);
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(row.toggle->current_json(), before);
    }
  }
}

}  // namespace
