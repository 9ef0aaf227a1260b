/*
 * Pins how hall of fame entries, entry lists and the accompanying metadata are read from JSON.
 * Single entries go through the generic record reader, in a table that mixes accepted and refused
 * texts; lists and metadata go through their own read functions. Records may be given as objects
 * or as positional arrays, even side by side in one list. A failure anywhere fails the whole read,
 * so a caller gets a complete result or an error.
 */
#include <gtest/gtest.h>

#include <orsane_highscore_api/listing.hpp>

#include <string>
#include <vector>

namespace orsane_highscore_api {
namespace {

struct EntryCase {
  std::string json;
  std::string error;  // empty: reads as `expected`
  Entry expected{};
};

// The country is the lenient member: when its key is absent it reads as an empty string, yet an
// explicit null is refused. The array form has no such default and needs its five elements.
// Unknown keys are skipped together with their nested content, as the "extra" case shows.
TEST(HallOfFameEntry, ReadsObjectAndArrayFormsStrictly) {
  const std::vector<EntryCase> cases{
      {R"({"oid":"a1","rank":1,"score":9000,"username":"ada"})", "", {"a1", 1, 9000, "", "ada"}},
      {R"(["a1", 2, 8000, "NO", "bo"])", "", {"a1", 2, 8000, "NO", "bo"}},
      {R"({"oid":"a1","rank":1,"score":5,"country":"SE","username":"c","extra":{"x":[1,{"y":2}]}})",
       "",
       {"a1", 1, 5, "SE", "c"}},
      {R"({"oid":"a1","score":5})", "missing field `rank`"},
      {R"({"oid":"a1","rank":1,"score":-5,"username":"c"})", "invalid value: integer `-5`, expected u64"},
      {R"({"oid":"a1","rank":1,"score":5.5,"username":"c"})", "invalid type: floating point `5.5`, expected u64"},
      {R"({"oid":"a1","rank":"1","score":5,"username":"c"})", "invalid type: string \"1\", expected u64"},
      {R"({"oid":"a1","rank":1,"score":5,"country":null,"username":"c"})", "invalid type: null, expected a string"},
      {R"(["a1", 2, 8000])", "invalid length 3, expected struct Entry with 5 elements"},
      {R"("a1")", "invalid type: string \"a1\", expected struct Entry"},
  };
  for (const EntryCase& c : cases) {
    const auto read = record_json::from_json<Entry>(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().to_string();
      EXPECT_EQ(read->oid, c.expected.oid);
      EXPECT_EQ(read->rank, c.expected.rank);
      EXPECT_EQ(read->score, c.expected.score);
      EXPECT_EQ(read->country, c.expected.country);
      EXPECT_EQ(read->username, c.expected.username);
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      // Only the start of the message is compared, so the position that may follow it is not
      // pinned.
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.json << ": " << read.error().message;
    }
  }
}

TEST(HallOfFameLists, TopListsAndMetadataReadWholeOrNotAtAll) {
  const auto empty = read_hall_of_fame_entries(" [] ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // The two entries use different forms, which shows that the form is chosen per element and not
  // once for the list.
  const auto two = read_hall_of_fame_entries(R"([["a",1,10,"SE","x"],{"oid":"b","rank":2,"score":9,"username":"y"}])");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2U);
  EXPECT_EQ((*two)[1].username, "y");
  // The second entry has nothing but an oid. Its failure discards the valid first entry too; no
  // shortened list is returned.
  EXPECT_FALSE(read_hall_of_fame_entries(R"([{"oid":"b","rank":2,"score":9,"username":"y"},{"oid":"c"}])"));

  // Empty lists are fine as long as both keys are present; the last check below shows that leaving
  // score_info out is an error.
  const auto bare = read_hall_of_fame_metadata(R"({"score_info":[],"variants":[]})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->score_info.empty() && bare->variants.empty());
  const auto full = read_hall_of_fame_metadata(
      R"({"score_info":[{"score":"RayTracing","display_name":"Ray Tracing"}],
          "variants":[["RayTracingInline","Inline",["Desktop","Handheld"],["RayTracing"]]]})");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->score_info[0].display_name, "Ray Tracing");
  EXPECT_EQ(full->variants[0].platforms, (std::vector<std::string>{"Desktop", "Handheld"}));
  const auto missing = read_hall_of_fame_metadata(R"({"variants":[]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("missing field `score_info`")) << missing.error().message;
}

}  // namespace
}  // namespace orsane_highscore_api
