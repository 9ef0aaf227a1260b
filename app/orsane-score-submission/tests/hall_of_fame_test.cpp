// The hall-of-fame reads against the stand-in service: what is asked for, how
// the answers are read, and what a failure says.
#include "orsane_score_submission/hall_of_fame.hpp"

#include <gtest/gtest.h>

#include "orsane_score_submission/testing/fake_service.hpp"

namespace orsane_score_submission::hall_of_fame {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::SettingOverride;

// `rank` is taken as json, so a case can put -1, 1.5 or "1" through the same row. The row has no
// "country" key; a test that needs one adds it.
json row(json rank) { return json::object({{"oid", "r1"}, {"rank", rank}, {"score", 1234567}, {"username", "ana"}}); }

// Each body is dumped to text and parsed back, so `parse_board` works on text as it would arrive.
// One bad rank leaves no result for the whole answer, and so does an object around the rows; an
// empty array is a valid board without rows.
TEST(HallOfFameReads, BoardRowsAcceptOnlyWholeNonNegativeNumbersAndAnOptionalCountry) {
  const struct {
    json body;
    bool ok;
  } cases[] = {
      {json::array({row(1)}), true},
      {json::array({row(-1)}), false},
      {json::array({row(1.5)}), false},
      {json::array({row("1")}), false},
      {json::object({{"rows", json::array()}}), false},
      {json::array(), true},
  };
  for (const auto& c : cases) {
    const auto rows = parse_board(c.body.dump());
    EXPECT_EQ(rows.has_value(), c.ok) << c.body.dump();
  }
  json with_country = row(2);
  with_country["country"] = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const auto rows = parse_board(json::array({with_country, row(3)}).dump());
  ASSERT_TRUE(rows.has_value());
  // `Entry` is filled by position: oid, rank, score, country, username. The country's eight bytes
  // must come back unchanged, and row(3), which has no country, must give an empty string.
  EXPECT_EQ(rows->at(0), (Entry{"r1", 2, 1234567, "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "ana"}));
  EXPECT_EQ(rows->at(1).country, "");
  // Cut-off JSON must give an absent result; an exception leaving `parse_board` would fail the
  // test.
  EXPECT_FALSE(parse_board("[{").has_value());
}

TEST(HallOfFameReads, MetadataAndBoardsComeFromTheApiWithEncodedValues) {
  const json metadata = json::object(
      {{"score_info", json::array({json::object({{"score", "RayTracing"}, {"display_name", "Ray tracing"}})})},
       {"variants", json::array({json::object({{"variant", "v 1"},
                                               {"display_name", "Standard"},
                                               {"platforms", json::array({"Desktop"})},
                                               {"scores", json::array({"RayTracing"})}})})}});
  // The board is filed under the encoded name, "Ray%2FTracing", the same form the path below
  // carries.
  FakeService service(json::object(
      {{"hall_of_fame", json::object({{"metadata", metadata},
                                      {"boards", json::object({{"Ray%2FTracing", json::array({row(1)})}})}})}}));
  const SettingOverride api(api_url, service.base_url());
  const auto fetched = fetch_metadata();
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  ASSERT_EQ(fetched->variants.size(), 1U);
  EXPECT_EQ(fetched->variants[0].platforms, std::vector<std::string>{"Desktop"});
  EXPECT_EQ(fetched->score_info[0].display_name, "Ray tracing");

  // The score comes second and the variant third, while `board_page` takes the variant second; all
  // are strings, so the compiler would not notice a swap. A bare "/" would split the path segment
  // and a bare "&" would start another parameter, hence %2F and %26.
  const std::string path = board_path("Desk top", "Ray/Tracing", "v&1");
  EXPECT_EQ(path, "/v2/show-results/Desk%20top/Ray%2FTracing?variant=v%261&page=1&limit=4");
  const auto board = fetch_board(path);
  ASSERT_TRUE(board.has_value()) << board.error();
  EXPECT_EQ(board->size(), 1U);
  const auto requests = service.requests();
  // Exactly one request per fetch, in call order; the second must carry the path as built, neither
  // decoded nor encoded again.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0]["path"], "/json/hall-of-fame-metadata");
  EXPECT_EQ(requests[1]["path"], path);
}

TEST(HallOfFameReads, AnErrorShowsAtMostOneKibibyteOfTheBodyWithoutControlCharacters) {
  // The body is 10 bytes, two of them control bytes (0x1b and the newline), repeated 400 times.
  FakeService service(json::object({{"rules", json::array({json::object({{"method", "GET"},
                                                                         {"prefix", "/json/"},
                                                                         {"status", 500},
                                                                         {"body", "ab\x1b[31m\ncd"},
                                                                         {"repeat", 400}})})}}));
  const SettingOverride api(api_url, service.base_url());
  const auto fetched = fetch_metadata();
  ASSERT_FALSE(fetched.has_value());
  const std::string& text = fetched.error();
  EXPECT_NE(text.find("500"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("ab[31mcdab"), std::string::npos);
  // 4000 bytes sent: the first 1024 hold 205 control bytes.
  const std::size_t body_at = text.find(": ab") + 2;
  // 102 whole repeats hold 204 control bytes and the 4 bytes left over hold one more, so 1024 -
  // 205 = 819. The cut thus comes before the control bytes are dropped; the other order would
  // leave 1024.
  EXPECT_EQ(text.size() - body_at, 819U);
}

// A trailing slash must not be doubled. Another scheme, an empty host or user information before
// "@" gives no page at all.
TEST(HallOfFameReads, WebPagesLieOnTheHttpsWebsiteWithEncodedValues) {
  const struct {
    const char* website;
    std::optional<std::string> result;
  } cases[] = {
      {"https://www.example.org", "https://www.example.org/hall-of-fame-results?id=a%2F..%3Fx%3D1"},
      {"https://www.example.org/", "https://www.example.org/hall-of-fame-results?id=a%2F..%3Fx%3D1"},
      {"http://www.example.org", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://", std::nullopt},
      {"https://evil.example@www.example.org", std::nullopt},
  };
  for (const auto& c : cases) {
    const SettingOverride site(website_url, c.website);
    // The id stays one query value: "/", "?" and "=" become %2F, %3F and %3D, while the dots stay.
    EXPECT_EQ(result_page("a/..?x=1"), c.result) << c.website;
  }
  const SettingOverride site(website_url, "https://www.example.org");
  EXPECT_EQ(board_page("Desktop", "v&x", "Ray Tracing"),
            "https://www.example.org/hall-of-fame?platform=Desktop&variant=v%26x&category=Ray%20Tracing");
}

}  // namespace
}  // namespace orsane_score_submission::hall_of_fame
