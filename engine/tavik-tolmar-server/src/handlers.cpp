/*
 * Answers the inspection server's requests. `route` splits the target at the question mark, picks
 * an endpoint by method and path, and returns either a finished Reply or an error text for its
 * caller. Toggle and health requests are answered directly, while graph, build-event and read-back
 * requests go through TolmarState and may wait for the engine. Those waits poll in short steps
 * against a deadline taken from Waits and give up once the shutdown flag is set. `changes_state`
 * classifies a request without running it, so it has to stay in step with what `route` does.
 */
#include "tavik_tolmar_server/handlers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include <tavik_feature_toggles/listing.hpp>
#include <tavik_feature_toggles/registry.hpp>
#include <tavik_feature_toggles/set_from_text.hpp>
#include <tavik_foundation/log.hpp>

namespace tavik_tolmar_server::handlers {
namespace {

constexpr std::string_view kTarget = "tavik_tolmar_server::handlers";

Json error_document(std::string text) {
  Json out = Json::object();
  out["error"] = std::move(text);
  return out;
}

// Walks the text one sequence at a time: the lead byte gives the length (0xC3 gives 2, 0xE2 gives
// 3) and each byte after it must have the form 10xxxxxx. A stray continuation byte in lead
// position, or a sequence cut off by the end of the text, fails the check. Empty text passes.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// True when arrays and objects nest deeper than `limit`. Bodies come from
// outside; a parsed value is later copied and serialised recursively, so the
// nesting must be bounded before the parser builds anything.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets inside a string are not nesting. A backslash skips the character after it, so an
    // escaped quote does not end the string early.
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, `[[1]]` passes, while `[[[` is reported at its third bracket without
      // reading the rest.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The `depth > 0` test keeps the unsigned counter from wrapping on a stray closing bracket;
      // the parser reports such text afterwards.
      --depth;
    }
  }
  return false;
}

// The order matters: the nesting check has to run before `Json::parse`, which builds the whole
// value. A syntax error, an empty body included, comes back as text in the error branch rather
// than as an exception.
std::expected<Json, std::string> parse_body(const Request& request) {
  if (!valid_utf8(request.body)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (nests_deeper_than(request.body, kMaxBodyNesting)) {
    return std::unexpected(fmt::format("Invalid JSON body: nested deeper than {} levels", kMaxBodyNesting));
  }
  Json body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    // Parse again with exceptions to get the parser's message.
    try {
      const Json unused = Json::parse(request.body);
      (void)unused;
    } catch (const Json::exception& error) {
      return std::unexpected(fmt::format("Invalid JSON body: {}", error.what()));
    }
    return std::unexpected(std::string("Invalid JSON body"));
  }
  return body;
}

// Sleeps in short steps so that a shutdown is noticed within one step.
bool wait_step(const std::atomic<bool>& shutting_down, std::chrono::milliseconds step) {
  std::this_thread::sleep_for(step);
  // True means carry on waiting; false means the caller should answer with `shutting_down_reply`.
  return !shutting_down.load();
}

// Two kinds of failure leave here differently: an unusable body goes back as an error text for the
// caller of `route`, while a value the toggle does not accept is already a finished 400 reply.
std::expected<Reply, std::string> feature_set(const Request& request, std::string_view id) {
  std::expected<Json, std::string> body = parse_body(request);
  if (!body) return std::unexpected(body.error());
  if (!body->is_object() || !body->contains("value")) {
    return std::unexpected(std::string("Missing 'value' field in request body"));
  }
  // `contains` is tested first because `[]` on a mutable object inserts a null for a missing key.
  // The reference points into `body`, which lives until the function returns.
  const Json& value = (*body)["value"];
  // The toggle is set from text. A JSON string is passed without its quotes and other values in
  // their JSON spelling, so the boolean true and the string "true" both arrive as `true`.
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  if (auto set = tavik_feature_toggles::set_toggle_from_text(id, text); !set) {
    return respond_json(400, error_document(fmt::format("Failed to set feature '{}': {}", id, set.error().message())));
  }
  // Keys and passwords set this way stay out of the log, as they stay out of the listing.
  const bool secret = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        return toggle != nullptr && toggle->visibility() == tavik_feature_toggles::Visibility::Secret;
      });
  TAVIK_INFO(kTarget, "Tolmar: set feature '{}' = {}", id, secret ? std::string("[redacted]") : value.dump());
  Json reply = Json::object();
  reply["identifier"] = std::string(id);
  reply["value"] = value;
  return respond_json(200, reply);
}

// A long poll: it answers as soon as a take yields events, or with an empty array once the wait is
// over. The events have left the queue by then, so a second caller does not get them again.
std::expected<Reply, std::string> build_events(TolmarState& state, const std::atomic<bool>& shutting_down,
                                               const Waits& waits) {
  const auto deadline = std::chrono::steady_clock::now() + waits.build_events;
  while (true) {
    std::vector<BuildEvent> events = state.take_build_events();
    // The queue is read before the clock is compared, so even a wait of zero looks at it once.
    // Shutdown is tested only after an empty take, so no taken event is lost to it.
    if (!events.empty() || std::chrono::steady_clock::now() >= deadline) {
      Json list = Json::array();
      for (const BuildEvent& event : events) list.push_back(event.to_json());
      return respond_json(200, list);
    }
    if (!wait_step(shutting_down, std::chrono::milliseconds(100))) return shutting_down_reply();
  }
}

// Queues a request for the render thread and blocks this thread until something settles it: a
// result gives 200, a refusal 422, a closed channel 500, shutdown 503 and the deadline 504.
std::expected<Reply, std::string> readback(const Request& request, bool texture, TolmarState& state,
                                           const std::atomic<bool>& shutting_down, const Waits& waits) {
  // A body the route cannot read is the client's mistake: it is told why, and
  // the server's log stays for the server's own faults.
  std::expected<Json, std::string> body = parse_body(request);
  if (!body) return respond_json(400, error_document(body.error()));
  // The tests are ordered so that `[]` is reached only on an object that has the key; on an array
  // or a number it would throw.
  if (!body->is_object() || !body->contains("resource_name") || !(*body)["resource_name"].is_string()) {
    return respond_json(400, error_document("Missing 'resource_name' field"));
  }
  const std::string name = (*body)["resource_name"].get<std::string>();
  // The version is optional. A negative number, a fraction or a string leaves it empty instead of
  // failing the request.
  std::optional<std::uint32_t> version;
  if (body->contains("version")) {
    const Json& v = (*body)["version"];
    if (v.is_number_unsigned()) version = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0) {
      version = static_cast<std::uint32_t>(v.get<std::int64_t>());
    }
  }
  // The sender travels with the queued request. If that request is destroyed unanswered, the
  // channel closes and the loop below sees Disconnected instead of waiting out the deadline.
  auto [sender, receiver] = tavik_foundation::channel<ReadbackReply>();
  TolmarReadbackRequest queued{BufferTarget{}, name, version, std::move(sender)};
  if (texture) {
    // A missing or unknown `output` falls back to PNG.
    TextureOutput output = TextureOutput::Png;
    if (body->contains("output") && (*body)["output"].is_string()) {
      const std::string o = (*body)["output"].get<std::string>();
      if (o == "bin") output = TextureOutput::Bin;
      if (o == "exr") output = TextureOutput::Exr;
    }
    queued.target = TextureTarget{output};
  }
  state.push_readback_request(std::move(queued));

  const auto deadline = std::chrono::steady_clock::now() + waits.readback;
  while (true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // Rounded up to whole seconds for the message: a wait of 1500 ms is reported as 2 seconds,
      // and a short one does not read as 0.
      return respond_json(504,
                          error_document(fmt::format("Readback for '{}' timed out after {} seconds", name,
                                                     std::chrono::ceil<std::chrono::seconds>(waits.readback).count())));
    }
    // Short slices: a paused engine must not hold up shutdown for the whole wait.
    auto got = receiver.recv_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    // The reply is looked at before the shutdown flag, so a result that arrives during shutdown is
    // still delivered.
    if (got) {
      return std::visit(
          [&](const auto& reply) -> Reply {
            if constexpr (std::is_same_v<std::decay_t<decltype(reply)>, ReadbackRefusal>) {
              return respond_json(422, error_document(reply.message));
            } else {
              return respond_json(200, reply.to_json());
            }
          },
          *got);
    }
    if (got.error() == tavik_foundation::RecvError::Disconnected) {
      return respond_json(
          500, error_document(fmt::format("Readback for '{}' failed: render thread dropped the request", name)));
    }
    if (shutting_down.load()) return shutting_down_reply();
  }
}

}  // namespace

Reply shutting_down_reply() { return Reply{503, std::string(kTextContentType), "shutting down"}; }

// The `replace` handler matters: with the default one, `dump` throws on a string that is not valid
// UTF-8, and texts from the engine or the request may end up in a reply.
Reply respond_json(std::uint16_t status, const Json& value) {
  return Reply{status, std::string(kJsonContentType), value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply respond_text(std::uint16_t status, std::string text) {
  return Reply{status, std::string(kTextContentType), std::move(text)};
}

// Turns `%41` into 4 * 16 + 1 = 65, the letter A. An escape that is cut short or has a non-hex
// digit is copied as it stands, so `100%` stays `100%`; the function has no failure result.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first pair with the name wins. A missing name gives nothing, while a name without an equals
// sign, as in `?enable`, gives an empty string. Pairs are split before decoding, so an encoded
// `%26` stays inside its value.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = percent_decode(pair.substr(0, eq), true);
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

// A plus sign stays a plus here, unlike in a query. If decoding yields invalid UTF-8, the raw text
// is used, so `%FF` stays `%FF`.
std::string path_parameter(std::string_view raw) {
  std::string decoded = percent_decode(raw, false);
  return valid_utf8(decoded) ? decoded : std::string(raw);
}

// Splits the target as `route` does and compares the path undecoded, so both see the same
// endpoint. A new GET route with a side effect has to be added here as well.
bool changes_state(std::string_view method, std::string_view target) {
  if (method == "POST") return true;
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  // Draining the queue takes the events away from whoever asks next.
  if (path == "/api/build-events") return true;
  return path == "/api/profiler/markers" && query_value(query, "enable") == "true";
}

std::expected<Reply, std::string> route(const Request& request, TolmarState& state,
                                        const std::atomic<bool>& shutting_down, const Waits& waits) {
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  constexpr std::string_view kFeatures = "/api/features/";

  if (request.method == "POST") {
    // The identifier is cut from the path before it is decoded, so an encoded slash in it cannot
    // change which route matches.
    if (path.starts_with(kFeatures)) return feature_set(request, path_parameter(path.substr(kFeatures.size())));
    if (path == "/api/readback/buffer") return readback(request, false, state, shutting_down, waits);
    if (path == "/api/readback/texture") return readback(request, true, state, shutting_down, waits);
    if (path == "/api/workspace/build") {
      return respond_json(501, error_document("Workspace building via tolmar is not yet wired up. Use the asset server "
                                              "or ZMQ build command for now."));
    }
  } else if (request.method == "GET") {
    if (path == "/api/features") {
      Json list = Json::array();
      for (const auto& value : tavik_feature_toggles::feature_value_list()) list.push_back(value.to_json());
      return respond_json(200, list);
    }
    if (path.starts_with(kFeatures)) {
      const std::string id = path_parameter(path.substr(kFeatures.size()));
      for (const auto& value : tavik_feature_toggles::feature_value_list()) {
        if (value.identifier == id) return respond_json(200, value.to_json());
      }
      return respond_json(404, error_document(fmt::format("Feature not found: {}", id)));
    }
    const bool graph_route = path == "/api/render-graph/resources" ||
                             path.starts_with("/api/render-graph/resources/") || path == "/api/render-graph/passes" ||
                             path.starts_with("/api/render-graph/passes/") ||
                             path.starts_with("/api/render-graph/dependencies/") || path == "/api/render-graph/summary";
    if (graph_route) {
      // Renewed on each graph request, which sets the counter back to its full
      // `kSnapshotRequestFrames`. The loop below waits only for a snapshot to exist, so one
      // published earlier answers without delay.
      state.request_snapshot();
      const auto deadline = std::chrono::steady_clock::now() + waits.snapshot;
      while (!state.with_snapshot([](const Json* s) { return s != nullptr; }) &&
             std::chrono::steady_clock::now() < deadline) {
        if (!wait_step(shutting_down, std::chrono::milliseconds(10))) return shutting_down_reply();
      }
      // The read lock is held until the reply is built, so one snapshot answers the whole request.
      return state.with_snapshot([&](const Json* snapshot) {
        if (snapshot == nullptr) {
          return respond_json(503, error_document("No render graph snapshot available yet. The engine may not have "
                                                  "rendered a frame."));
        }
        return render_graph_route(path, query, *snapshot);
      });
    }
    if (path == "/api/health") {
      Json health = Json::object();
      health["status"] = "ok";
      return respond_json(200, health);
    }
    if (path == "/api/build-events") return build_events(state, shutting_down, waits);
    if (path == "/api/memory/allocator") return allocator_report(query, state);
    if (path == "/api/profiler/markers") return profiler_markers(query, state);
  }
  // Other methods land here too, as does a known path asked for with the wrong method.
  return respond_json(404, error_document(fmt::format("Unknown endpoint: {} {}", request.method, path)));
}

}  // namespace tavik_tolmar_server::handlers
