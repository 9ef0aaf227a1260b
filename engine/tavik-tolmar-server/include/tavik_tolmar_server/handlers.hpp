#pragma once
// The inspection server's routes: a request (method, target, body) becomes one
// reply, JSON or plain text, built from the shared state, the feature-toggle
// registry, the render-graph snapshot and the two text reports. The server
// calls `route` for every request it accepted; nothing here touches a
// socket, so the table of routes can be exercised without one.
//
// Thread safety: the server's worker threads call `route` concurrently; state
// access goes through `TolmarState`'s own locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_tolmar_server/state.hpp"

namespace tavik_tolmar_server::handlers {

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

struct Request {
  std::string method;
  std::string target;  // path and query as sent, not decoded
  std::string body;
};

struct Reply {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
};

// How long the waiting routes wait; tests shorten them.
struct Waits {
  std::chrono::milliseconds snapshot{500};
  std::chrono::milliseconds build_events{30'000};
  std::chrono::milliseconds readback{10'000};
};

// The reply of any request the server answers while it is shutting down.
Reply shutting_down_reply();

Reply respond_json(std::uint16_t status, const Json& value);
Reply respond_text(std::uint16_t status, std::string text);

// Request bodies whose arrays and objects nest deeper than this are refused
// before parsing.
inline constexpr std::size_t kMaxBodyNesting = 64;

// Whether the request changes the engine's or the server's state (every POST,
// draining the build events, turning profiler scopes on), and so needs the token.
bool changes_state(std::string_view method, std::string_view target);

// An error text means the request gets no answer from the route (the server
// replies 500 with an empty body and logs the text); a read-back whose body
// cannot be read is answered 400 with the reason. Waiting routes give up
// and answer 503 "shutting down" once `shutting_down` is set.
std::expected<Reply, std::string> route(const Request& request, TolmarState& state,
                                        const std::atomic<bool>& shutting_down, const Waits& waits = {});

// Percent-decoding and form-encoded query parsing, as the routes read them.
std::string percent_decode(std::string_view text, bool plus_is_space);
// The first value of `name` in a form-encoded query.
std::optional<std::string> query_value(std::string_view query, std::string_view name);
// The decoded path parameter; the undecoded text when the decoded bytes are not UTF-8.
std::string path_parameter(std::string_view raw);

// The render-graph routes (GET under /api/render-graph/) on a snapshot.
Reply render_graph_route(std::string_view path, std::string_view query, const Json& snapshot);

// The two plain-text reports.
Reply allocator_report(std::string_view query, TolmarState& state);
Reply profiler_markers(std::string_view query, TolmarState& state);
std::string profile_text(const std::vector<ProfiledFrame>& frames, const ProfilerFrameSource& names,
                         std::optional<std::string> thread, double min_ms, std::optional<std::uint32_t> max_depth);

}  // namespace tavik_tolmar_server::handlers
