/*
 * Checks the render graph endpoints against one fixed snapshot, with no server or render thread.
 * Most tests call render_graph_route directly, which works from a path, a query and a snapshot
 * alone; the last goes through handlers::route and so also covers the wait for a snapshot and the
 * request counter in TolmarState. Bodies are mostly compared as exact text, so JSON key order
 * counts, and an edit to the shared snapshot changes expected answers in several tests.
 */
#include <gtest/gtest.h>

#include "tavik_tolmar_server/handlers.hpp"

namespace {

using namespace tavik_tolmar_server;
using handlers::render_graph_route;

// Resources: 0 Depth (texture), 1 Depth Pyramid (texture, stripped), 2 Lights (buffer), 3 Unused (buffer).
const Json kRenderGraphRoutesSnapshot = Json::parse(R"({
  "resources": [
    {"name": "Depth", "final_version": 2, "stripped": false, "resource_type": "Texture"},
    {"name": "Depth Pyramid", "final_version": 0, "stripped": true, "resource_type": "Texture"},
    {"name": "Lights", "final_version": 1, "stripped": false, "resource_type": "Buffer"},
    {"name": "Unused", "final_version": 0, "stripped": false}
  ],
  "pass_groups": [
    {"passes": [{"name": "Depth Prepass", "pass_index": 0, "reads": [], "writes": [{"index": 0, "version": 1}]},
                {"name": "Cull Lights", "pass_index": 1, "reads": [{"index": 0, "version": 1}], "writes": [{"index": 2, "version": 1}]}],
     "resource_creation_count": 2, "resource_free_count": 0},
    {"passes": [{"name": "Shade", "pass_index": 2, "reads": [{"index": 2, "version": 1}, {"index": 0, "version": 1}],
                 "writes": [{"index": 0, "version": 2}]}],
     "resource_creation_count": 0, "resource_free_count": 2}
  ]
})");

// The list filters differ in strictness. filter_type ignores case but needs the whole type name,
// so "texture" matches and "Buf" finds nothing, while search accepts any part of a name.
// include_stripped takes effect for "true" but not for "True", which is why that row leaves out
// Depth Pyramid. The summary counts types over active resources only: two textures exist, but the
// stripped one is left out and Texture is 1.
TEST(RenderGraphRoutesTest, AnswersFromTheSnapshot) {
  struct Case {
    // Still percent-encoded: the route itself turns "Depth%20Pyr" into "Depth Pyr" before
    // matching.
    std::string_view path;
    std::string_view query;
    int status;
    std::string_view body;
  };
  // An exact name wins over partial matches: "Depth" gives one object although Depth Pyramid
  // contains it too. "depth" has no exact match and fits both, so the resource route returns an
  // array, whereas the dependency route answers "dep" with 404 because it needs a single resource.
  // Dependencies ignore versions: Shade reads version 1 of Depth and writes version 2, so it is
  // listed as both reader and writer.
  const Case cases[] = {
      {"/api/render-graph/summary", "", 200,
       R"({"total_resources":4,"active_resources":3,"stripped_resources":1,"total_passes":3,"pass_groups":2,)"
       R"("resource_types":{"Texture":1,"Buffer":1,"Unknown":1}})"},
      {"/api/render-graph/resources", "include_stripped=True&filter_type=texture", 200,
       R"([{"name":"Depth","final_version":2,"stripped":false,"resource_type":"Texture"}])"},
      {"/api/render-graph/resources", "include_stripped=true&search=PYR", 200,
       R"([{"name":"Depth Pyramid","final_version":0,"stripped":true,"resource_type":"Texture"}])"},
      {"/api/render-graph/resources", "filter_type=Buf", 200, "[]"},
      {"/api/render-graph/resources/Depth", "", 200,
       R"({"name":"Depth","final_version":2,"stripped":false,"resource_type":"Texture"})"},
      {"/api/render-graph/resources/depth", "", 200,
       R"([{"name":"Depth","final_version":2,"stripped":false,"resource_type":"Texture"},)"
       R"({"name":"Depth Pyramid","final_version":0,"stripped":true,"resource_type":"Texture"}])"},
      {"/api/render-graph/resources/Depth%20Pyr", "", 200,
       R"({"name":"Depth Pyramid","final_version":0,"stripped":true,"resource_type":"Texture"})"},
      {"/api/render-graph/resources/nothing", "", 404, R"({"error":"No resource matching 'nothing'"})"},
      {"/api/render-graph/passes", "search=light", 200,
       R"([{"group_index":0,"pass":{"name":"Cull Lights","pass_index":1,"reads":[{"index":0,"version":1}],)"
       R"("writes":[{"index":2,"version":1}]}}])"},
      {"/api/render-graph/passes/shade", "", 200,
       R"({"group_index":1,"pass":{"name":"Shade","pass_index":2,"reads":[{"index":2,"version":1},{"index":0,"version":1}],)"
       R"("writes":[{"index":0,"version":2}]}})"},
      {"/api/render-graph/passes/zzz", "", 404, R"({"error":"No pass matching 'zzz'"})"},
      {"/api/render-graph/dependencies/Depth", "", 200,
       R"({"resource":{"name":"Depth","final_version":2,"stripped":false,"resource_type":"Texture"},)"
       R"("readers":[{"group_index":0,"pass_name":"Cull Lights"},{"group_index":1,"pass_name":"Shade"}],)"
       R"("writers":[{"group_index":0,"pass_name":"Depth Prepass"},{"group_index":1,"pass_name":"Shade"}]})"},
      {"/api/render-graph/dependencies/Unused", "", 200,
       R"({"resource":{"name":"Unused","final_version":0,"stripped":false},"readers":[],"writers":[]})"},
      {"/api/render-graph/dependencies/dep", "", 404, R"({"error":"No unique resource matching 'dep'"})"},
  };
  for (const Case& c : cases) {
    const handlers::Reply reply = render_graph_route(c.path, c.query, kRenderGraphRoutesSnapshot);
    EXPECT_EQ(reply.status, c.status) << c.path << "?" << c.query;
    EXPECT_EQ(reply.body, c.body) << c.path << "?" << c.query;
    EXPECT_EQ(reply.content_type, "application/json");
  }
}

// The presence of the search key, not its value, decides the shape: without it the groups come
// back as stored, and with an empty value they are flattened to one entry per pass.
TEST(RenderGraphRoutesTest, PassListsWithAndWithoutSearch) {
  EXPECT_EQ(render_graph_route("/api/render-graph/passes", "", kRenderGraphRoutesSnapshot).body,
            kRenderGraphRoutesSnapshot["pass_groups"].dump());
  const Json all =
      Json::parse(render_graph_route("/api/render-graph/passes", "search=", kRenderGraphRoutesSnapshot).body);
  ASSERT_EQ(all.size(), 3u);
  // The third entry is Shade, the only pass of the second group, so its zero-based group index is
  // 1.
  EXPECT_EQ(all[2]["group_index"], 1);
}

TEST(RenderGraphRoutesTest, MalformedSnapshotMembersCountAsAbsent) {
  // A stripped value that is not a boolean leaves the resource active, and a passes member that is
  // not an array adds no passes although its group still counts.
  const Json odd = Json::parse(R"({"resources": [{"name": 5, "stripped": "yes"}], "pass_groups": [{"passes": 3}]})");
  EXPECT_EQ(render_graph_route("/api/render-graph/summary", "", odd).body,
            R"({"total_resources":1,"active_resources":1,"stripped_resources":0,"total_passes":0,"pass_groups":1,)"
            R"("resource_types":{"Unknown":1}})");
  const Json all_stripped = Json::parse(R"({"resources": [{"name": "a", "stripped": true}]})");
  // With each resource stripped no type is counted, and the result must still be an empty object,
  // not null.
  EXPECT_EQ(Json::parse(render_graph_route("/api/render-graph/summary", "", all_stripped).body)["resource_types"],
            Json::object());
}

TEST(RenderGraphRoutesTest, WaitsForASnapshotThenAnswers503) {
  TolmarState state;
  std::atomic<bool> shutting_down{false};
  handlers::Waits waits;
  // Nothing publishes during the first request, so it sits out this whole wait on the test's own
  // thread; a short limit keeps the test quick.
  waits.snapshot = std::chrono::milliseconds(30);
  auto reply = handlers::route({"GET", "/api/render-graph/summary", ""}, state, shutting_down, waits);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body,
            R"({"error":"No render graph snapshot available yet. The engine may not have rendered a frame."})");
  // The timed-out request leaves the counter at its full value, and a publish takes one off. The
  // next request sets it back to full instead of adding to it, so the last check expects
  // kSnapshotRequestFrames again.
  EXPECT_EQ(state.snapshot_request_counter(), kSnapshotRequestFrames);
  state.publish_snapshot(kRenderGraphRoutesSnapshot);
  EXPECT_EQ(state.snapshot_request_counter(), kSnapshotRequestFrames - 1);
  reply = handlers::route({"GET", "/api/render-graph/resources/Lights", ""}, state, shutting_down, waits);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(state.snapshot_request_counter(), kSnapshotRequestFrames);
}

}  // namespace
