/*
 * Sends requests straight to the router, without a socket, and checks the status, the body and the
 * effect on a toggle registered here. The call helper keeps one state and one shutdown flag for
 * the whole process, and the toggle's value also outlives a test, so the listing test compares two
 * replies instead of assuming a value. Query and path decoding are checked on their own.
 */
#include <gtest/gtest.h>

#include <tavik_feature_toggles/development_feature_toggle.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_tolmar_server/handlers.hpp"

namespace tolmar_feature_test {
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kCountToggle;
TAVIK_FEATURE_TOGGLE(kCountToggle, "00000000c0a7e1e5", 1);
}  // namespace tolmar_feature_test

namespace {

using namespace tavik_tolmar_server;
using tolmar_feature_test::kCountToggle;

std::expected<handlers::Reply, std::string> call(std::string method, std::string target, std::string body = "") {
  static TolmarState state;
  static std::atomic<bool> shutting_down{false};
  return handlers::route({std::move(method), std::move(target), std::move(body)}, state, shutting_down);
}

TEST(FeatureRoutesTest, ValuesReachTheRegistryAsText) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
    std::uint32_t value_after;
  };
  // Order matters: the third case is refused and must leave the 3 that the second one set. A JSON
  // string and a JSON number are both accepted, and the reply echoes the value in the form it was
  // sent.
  const Case cases[] = {
      {R"({"value":"2"})", 200, R"({"identifier":"00000000c0a7e1e5","value":"2"})", 2},
      {R"({"value":3})", 200, R"({"identifier":"00000000c0a7e1e5","value":3})", 3},
      {R"({"value":[1,2]})", 400,
       "{\"error\":\"Failed to set feature '00000000c0a7e1e5': Could not parse feature toggle `00000000c0a7e1e5` with "
       "value `[1,2]`\"}",
       3},
  };
  for (const Case& c : cases) {
    const auto reply = call("POST", "/api/features/00000000c0a7e1e5", c.body);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.body;
    EXPECT_EQ(reply->body, c.reply) << c.body;
    EXPECT_EQ(kCountToggle.get(), c.value_after) << c.body;
  }
  EXPECT_EQ(call("POST", "/api/features/00000000c0a7e1e5", "{}").error(), "Missing 'value' field in request body");
  // A 0xff byte cannot occur in UTF-8. This refusal comes back as the error side of the result,
  // unlike the unparsable value above, which is a normal reply with status 400.
  EXPECT_EQ(call("POST", "/api/features/00000000c0a7e1e5", "{\"value\":\"\xff\"}").error(),
            "stream did not contain valid UTF-8");
}

TEST(FeatureRoutesTest, ListingAndLookup) {
  const auto listed = call("GET", "/api/features?x=1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  const Json list = Json::parse(listed->body);
  const auto found =
      std::find_if(list.begin(), list.end(), [](const Json& f) { return f["identifier"] == "00000000c0a7e1e5"; });
  ASSERT_NE(found, list.end());
  const auto one = call("GET", "/api/features/00000000c0a7e1e5");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->body, found->dump());
  const auto head = call("HEAD", "/api/health");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->body, R"({"error":"Unknown endpoint: HEAD /api/health"})");
}

TEST(QueryTest, DecodesFormPairs) {
  // The first search pair wins, + becomes a space and %2F a slash.
  EXPECT_EQ(handlers::query_value("a=1&search=a+b%2Fc&search=no", "search"), "a b/c");
  EXPECT_EQ(handlers::query_value("flag&x=1", "flag"), "");
  EXPECT_EQ(handlers::query_value("x=1", "y"), std::nullopt);
  // In a path + stays literal; only the percent escape is decoded.
  EXPECT_EQ(handlers::path_parameter("a+b%20c"), "a+b c");
  // 0xFF alone is not valid UTF-8, so the text stays undecoded.
  EXPECT_EQ(handlers::path_parameter("%FF"), "%FF");
  EXPECT_EQ(handlers::percent_decode("%zz%4", false), "%zz%4");
}

}  // namespace
