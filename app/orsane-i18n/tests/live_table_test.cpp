// The spreadsheet overlay: its CSV form and the reload that keeps it current.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "orsane_i18n/live_table.hpp"

namespace orsane_i18n {
namespace {

std::string text_at(const TranslationTable& table, const std::string& locale, const std::string& key) {
  return table.at(locale).at(key);
}

TEST(ParseSpreadsheetCsv, ReadsLocalesFromTheHeaderAndTextsPerKey) {
  const auto table = parse_spreadsheet_csv(
      "key,en,it\r\n"
      "Raytracing,Ray tracing,\"Ray, \"\"tracing\"\"\"\r\n"
      "only_key\r\n"
      "empty_it,English,\n"
      "\n"
      "\"multi\nline\",a,b,extra\n"
      "Raytracing,Later,Dopo");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(text_at(*table, "it", "Raytracing"), "Dopo");  // a later row replaces an earlier one
  EXPECT_EQ(text_at(*table, "en", "only_key"), "only_key");
  EXPECT_EQ(text_at(*table, "it", "only_key"), "only_key");
  EXPECT_EQ(text_at(*table, "it", "empty_it"), "");
  EXPECT_EQ(text_at(*table, "en", "multi\nline"), "a");
  EXPECT_EQ(table->at("en").size(), 4u);

  const auto quoted = parse_spreadsheet_csv("key,it\nk,\"Ray, \"\"tracing\"\"\"\n");
  EXPECT_EQ(text_at(*quoted, "it", "k"), "Ray, \"tracing\"");
  EXPECT_EQ(parse_spreadsheet_csv("key,en\nk,\"never closed\n"), std::nullopt);
  EXPECT_EQ(parse_spreadsheet_csv(""), std::nullopt);
}

TEST(SpreadsheetExportUrl, NamesTheDocumentsCsvExport) {
  EXPECT_EQ(spreadsheet_export_url("https://sheets.example", "abc123"),
            "https://sheets.example/spreadsheets/d/abc123/export?format=csv");
}

TEST(ReloadOnce, ReplacesTheWholeTableOnSuccessAndKeepsItOnFailure) {
  LiveTable live;
  EXPECT_TRUE(reload_once(live, [] { return std::expected<std::string, std::string>("key,it\na,A\nb,B\n"); }));
  EXPECT_EQ(live.snapshot()->at("it").size(), 2u);
  EXPECT_FALSE(reload_once(live, [] { return std::expected<std::string, std::string>(std::unexpected("offline")); }));
  EXPECT_FALSE(reload_once(live, [] { return std::expected<std::string, std::string>("key,it\n\"open"); }));
  EXPECT_EQ(live.snapshot()->at("it").size(), 2u);
  EXPECT_TRUE(reload_once(live, [] { return std::expected<std::string, std::string>("key,it\na,A2\n"); }));
  EXPECT_EQ(live.snapshot()->at("it").size(), 1u);  // "b" is gone: the table is replaced, not merged
  EXPECT_EQ(text_at(*live.snapshot(), "it", "a"), "A2");
}

TEST(HotReload, FetchesAtOnceAndKeepsRefreshing) {
  auto live = std::make_shared<LiveTable>();
  auto fetches = std::make_shared<std::atomic<int>>(0);
  // The thread's fetches wait until the first one's table has been seen.
  auto seen = std::make_shared<std::atomic<bool>>(false);
  start_hot_reload(
      live,
      [fetches, seen]() -> std::expected<std::string, std::string> {
        const int n = ++*fetches;
        if (n > 1) seen->wait(false);
        if (n == 2) return std::unexpected("a failed fetch keeps the table");
        return "key,it\nk," + std::to_string(n) + "\n";
      },
      std::chrono::milliseconds(1));
  EXPECT_EQ(text_at(*live->snapshot(), "it", "k"), "1");  // the first fetch happens before the call returns
  seen->store(true);
  seen->notify_all();
  // Waits for the thread's later fetches; the bound only stops a broken build from hanging.
  for (int i = 0; i < 10000 && fetches->load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(fetches->load(), 4);
  EXPECT_NE(text_at(*live->snapshot(), "it", "k"), "1");
}

}  // namespace
}  // namespace orsane_i18n
