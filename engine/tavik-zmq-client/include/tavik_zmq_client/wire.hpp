#pragma once
// What travels between the client thread and the asset server. Requests go to
// the key-value endpoint (the client is a DEALER, the server a ROUTER) as three
// frames: the request id (8 bytes, unsigned little-endian), the kind text, and
// the body. The server answers with the same three frames: id and kind echoed,
// then the result. Tables of contents arrive on the table-of-contents endpoint
// (the client subscribes) as two frames: the topic "toc" and the table's
// archived bytes, as stored under "root.toc".
//
//   kind               request body          reply body
//   "build-workspace"  the recipe archive    one byte: 1 built, 0 failed
//   "feature-toggles"  empty                 a JSON object: identifier -> value
//
// Decoders take frames from the network and refuse anything but these shapes
// with a one-line reason. Pure functions, safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tavik_feature_toggles/values_file.hpp"

namespace tavik_zmq_client::wire {

inline constexpr std::string_view kBuildWorkspaceKind = "build-workspace";
inline constexpr std::string_view kFeatureTogglesKind = "feature-toggles";
inline constexpr std::string_view kTableOfContentsTopic = "toc";
inline constexpr std::size_t kRequestIdBytes = 8;
// Toggle values are small settings; deeper nesting than this is no setting.
inline constexpr std::size_t kMaxJsonDepth = 32;

enum class RequestKind : std::uint8_t { BuildWorkspace, FeatureToggles };

std::string_view kind_text(RequestKind kind);

std::array<std::string, 3> encode_request(std::uint64_t id, RequestKind kind, std::string_view body);

struct Reply {
  std::uint64_t id = 0;
  RequestKind kind = RequestKind::BuildWorkspace;
  // `bool` for a build, the values for a toggle request.
  std::variant<bool, tavik_feature_toggles::FeatureToggleValues> body;
};

std::expected<Reply, std::string> decode_reply(std::span<const std::string_view> frames);

// The archived table of a push message (a view into the last frame).
std::expected<std::string_view, std::string> decode_table_push(std::span<const std::string_view> frames);

// The toggle-reply body on its own: each member's value becomes its compact
// JSON text.
std::expected<tavik_feature_toggles::FeatureToggleValues, std::string> decode_feature_toggle_values(
    std::string_view json_text);

}  // namespace tavik_zmq_client::wire
