// The streaming settings: all four are registered with their retail values,
// build flags read and write their text form (and their schema says so), and
// the asset-server address takes its map and sequence forms.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_streaming_system/settings.hpp"

namespace tavik_streaming_system {
namespace {

using tavik_feature_toggles::Json;

TEST(StreamingSettings, AllFourAreRegistered) {
  static constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"7093be4899458dcd", "u64", "0"},
      {"3b118931af161f11", "std::optional<tavik_render_backend_api_types::BuildFlags>", "null"},
      {"2ae88d909c636d01", "std::optional<tavik_render_backend_api_types::BuildFlags>", "null"},
      {"bc0ee151342c3259", "std::optional<tavik_zmq_client::ServerAddress>", "null"},
  };
  // The helper returns its findings as text, so a failed comparison prints them.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

// Each row is written through one flags setting and read back through the other, so the read can't
// pass just because the value was already there.
TEST(StreamingSettings, BuildFlagsAreWrittenAsText) {
  struct Case {
    std::uint32_t bits;
    std::string text;
  };
  // Known bits become names in ascending bit order and the rest share one hex number: 0x3F | 0x300
  // gives six names, then 0x300.
  for (const Case& c : std::vector<Case>{{0x2 | 0x8, "FAST_TRACE | ALLOW_COMPACTION"},
                                         {0x1 | 0x40, "FAST_BUILD | 0x40"},
                                         {0x40, "0x40"},
                                         {0, ""},
                                         {0x3F | 0x300,
                                          "FAST_BUILD | FAST_TRACE | ALLOW_REFIT | ALLOW_COMPACTION | LOW_MEMORY | "
                                          "ALLOW_CLUSTER_OPACITY_MICROMAPS | 0x300"}}) {
    kBuildFlags3b11.set(static_cast<BuildFlags>(c.bits));
    EXPECT_EQ(kBuildFlags3b11->current_json(), Json(c.text)) << c.bits;
    // What is written reads back.
    ASSERT_TRUE(kBuildFlags2ae8->set_from_json(Json(c.text)).has_value()) << c.text;
    EXPECT_EQ(kBuildFlags2ae8.get(), std::optional(static_cast<BuildFlags>(c.bits)));
  }
  // Settings outlive a test, so both go back to null, their registered value, before the next one
  // runs.
  kBuildFlags3b11.set(std::nullopt);
  kBuildFlags2ae8.set(std::nullopt);
}

TEST(StreamingSettings, BuildFlagsAreReadFromText) {
  struct Case {
    std::string yaml;
    std::optional<std::uint32_t> bits;  // nothing: refused, the old value stays
  };
  // Blanks around names and bars don't matter: 0x2 | 0x4 gives 0x6, and LOW_MEMORY with 0x80 gives
  // 0x10 | 0x80 = 0x90. Blank text means no flags, which is a value and not null. An empty part
  // between bars, lower case, a bad hex digit and a sequence are refused.
  for (const Case& c : std::vector<Case>{{"' FAST_TRACE|ALLOW_REFIT '", 0x6},
                                         {"'   '", 0},
                                         {"'LOW_MEMORY | 0x80'", 0x90},
                                         {"null", std::nullopt},
                                         {"'FAST_TRACE||ALLOW_REFIT'", std::nullopt},
                                         {"fast_trace", std::nullopt},
                                         {"'0xg1'", std::nullopt},
                                         {"[1, 2]", std::nullopt}}) {
    // No row reads as 0x20, so a refused text must leave it in place and an accepted one must
    // visibly replace it.
    kBuildFlags3b11.set(static_cast<BuildFlags>(0x20));
    const auto set = kBuildFlags3b11->set_from_yaml(c.yaml);
    // The null row has no bits either, so it is told apart by its text before `c.bits` is asked;
    // null is accepted and clears the setting.
    if (c.yaml == "null") {
      EXPECT_TRUE(set.has_value());
      EXPECT_EQ(kBuildFlags3b11.get(), std::nullopt);
    } else if (c.bits) {
      ASSERT_TRUE(set.has_value()) << c.yaml;
      EXPECT_EQ(kBuildFlags3b11.get(), std::optional(static_cast<BuildFlags>(*c.bits))) << c.yaml;
    } else {
      EXPECT_FALSE(set.has_value()) << c.yaml;
      EXPECT_EQ(kBuildFlags3b11.get(), std::optional(static_cast<BuildFlags>(0x20))) << c.yaml;
    }
  }
  // A bare number is refused even though 5 would be a valid bit pattern; flags come as text only.
  EXPECT_NE(
      kBuildFlags3b11->set_from_json(Json(5)).error().reader_error().find("a string value of `|` separated flags"),
      std::string::npos);
  kBuildFlags3b11.set(std::nullopt);
}

TEST(StreamingSettings, BuildFlagsSchemaDescribesTheText) {
  const Json schema = kBuildFlags3b11->json_schema();
  // The lines below index into `anyOf`, so the test ends here if it is absent. The text form comes
  // first, null second.
  ASSERT_TRUE(schema.contains("anyOf"));
  const Json& flags = schema["anyOf"][0];
  EXPECT_EQ(flags["type"], "string");
  EXPECT_EQ(schema["anyOf"][1]["type"], "null");
  EXPECT_NE(flags["description"].get<std::string>().find("ALLOW_CLUSTER_OPACITY_MICROMAPS"), std::string::npos);
}

TEST(StreamingSettings, ServerAddressTakesMapAndSequenceForms) {
  struct Case {
    Json value;
    std::optional<ServerAddress> read;  // nothing: refused
  };
  // A sequence needs exactly two strings, in the order `toc-addr`, `kv-addr`. A map needs both
  // keys and ignores others, whatever their type.
  const std::vector<Case> cases = {
      {Json::array({"tcp://127.0.0.1:1", "tcp://127.0.0.1:2"}),
       ServerAddress{"tcp://127.0.0.1:1", "tcp://127.0.0.1:2"}},
      {Json{{"toc-addr", "a"}, {"kv-addr", "b"}, {"other", 3}}, ServerAddress{"a", "b"}},
      {Json::array({"a"}), std::nullopt},
      {Json::array({"a", "b", "c"}), std::nullopt},
      {Json{{"toc-addr", "a"}}, std::nullopt},
      {Json("a"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so an address from the row before can't pass for this one's result.
    kAssetServerAddress.set(std::nullopt);
    const auto set = kAssetServerAddress->set_from_json(c.value);
    EXPECT_EQ(set.has_value(), c.read.has_value()) << c.value.dump();
    EXPECT_EQ(kAssetServerAddress.get(), c.read) << c.value.dump();
  }
  EXPECT_EQ(kAssetServerAddress->set_from_json(Json(nullptr)).has_value(), true);
  EXPECT_EQ(kAssetServerAddress.get(), std::nullopt);
}

TEST(StreamingSettings, ServerAddressSchemaShowsTheLoopbackDefaults) {
  // The schema is built anew on each call, because its default follows the environment at that
  // moment.
  const auto kv_default = [] {
    return kAssetServerAddress->json_schema()["anyOf"][0]["properties"]["kv-addr"]["default"];
  };
  for (const char* value : {"tcp://0.0.0.0:5000", "5000"}) {
    ::setenv("TAVIK_ASSET_SERVER_KV_ADDRESS", value, 1);
    EXPECT_EQ(kv_default(), "tcp://127.0.0.1:5000") << value;
  }
  ::unsetenv("TAVIK_ASSET_SERVER_KV_ADDRESS");
  ::unsetenv("TAVIK_ASSET_SERVER_TOC_ADDRESS");
  // With the variables unset, the built-in ports show.
  EXPECT_EQ(kv_default(), "tcp://127.0.0.1:47000");
  EXPECT_EQ(kAssetServerAddress->json_schema()["anyOf"][0]["properties"]["toc-addr"]["default"],
            "tcp://127.0.0.1:47001");
}

}  // namespace
}  // namespace tavik_streaming_system
