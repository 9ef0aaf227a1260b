/*
 * Builds three-frame requests (id, kind, body) and turns reply and push frames back into typed
 * values or an error text. decode_reply checks the frame count and id width before it reads the
 * id, then lets the kind frame choose how the body is decoded. Table pushes carry a topic and an
 * archive but no id, so they take a separate path.
 */
#include "tavik_zmq_client/wire.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tavik_zmq_client::wire {

namespace {

// Least significant byte first on every host: 258 becomes the bytes 2, 1 and then zeros.
std::string encode_u64(std::uint64_t value) {
  std::string bytes(kRequestIdBytes, '\0');
  for (std::size_t i = 0; i < kRequestIdBytes; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The caller must have checked that at least kRequestIdBytes bytes are there, as decode_reply
// does.
std::uint64_t decode_u64(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kRequestIdBytes; ++i) {
    // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and
    // set the higher bits too.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

// nlohmann's parser and printer recurse per nesting level; the depth is checked
// on the raw text first so that a hostile reply cannot exhaust the stack.
bool nesting_within(std::string_view text, std::size_t limit) {
  // Brackets inside strings do not count: {"a":"[["} reaches depth 1. A stray closing bracket at
  // depth 0 is ignored here, so the counter cannot wrap, and is left to the parser.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string_view kind_text(RequestKind kind) {
  return kind == RequestKind::BuildWorkspace ? kBuildWorkspaceKind : kFeatureTogglesKind;
}

std::array<std::string, 3> encode_request(std::uint64_t id, RequestKind kind, std::string_view body) {
  return {encode_u64(id), std::string(kind_text(kind)), std::string(body)};
}

std::expected<tavik_feature_toggles::FeatureToggleValues, std::string> decode_feature_toggle_values(
    std::string_view json_text) {
  if (!nesting_within(json_text, kMaxJsonDepth)) {
    return std::unexpected(fmt::format("toggle values nest deeper than {} levels", kMaxJsonDepth));
  }
  const nlohmann::json document = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::unexpected(std::string("toggle values are not JSON"));
  if (!document.is_object()) return std::unexpected(std::string("toggle values are not a JSON object"));
  tavik_feature_toggles::FeatureToggleValues values;
  try {
    // Values are kept as JSON text: 2 becomes "2", and a string keeps its quotes.
    for (const auto& [id, value] : document.items()) values.emplace(id, value.dump());
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("toggle values hold text that is not UTF-8"));
  }
  return values;
}

std::expected<Reply, std::string> decode_reply(std::span<const std::string_view> frames) {
  if (frames.size() != 3) return std::unexpected(fmt::format("a reply has 3 frames, not {}", frames.size()));
  if (frames[0].size() != kRequestIdBytes) {
    return std::unexpected(fmt::format("a request id has {} bytes, not {}", kRequestIdBytes, frames[0].size()));
  }
  // Only the frames are judged here. Whether the kind fits the request with this id is for the
  // caller to check.
  Reply reply;
  reply.id = decode_u64(frames[0]);
  const std::string_view body = frames[2];
  if (frames[1] == kBuildWorkspaceKind) {
    reply.kind = RequestKind::BuildWorkspace;
    if (body.size() != 1 || (body[0] != '\0' && body[0] != '\1')) {
      return std::unexpected(std::string("a build reply is the single byte 0 or 1"));
    }
    reply.body = body[0] == '\1';
    return reply;
  }
  if (frames[1] == kFeatureTogglesKind) {
    reply.kind = RequestKind::FeatureToggles;
    auto values = decode_feature_toggle_values(body);
    if (!values) return std::unexpected(std::move(values.error()));
    reply.body = std::move(*values);
    return reply;
  }
  return std::unexpected(std::string("unknown reply kind"));
}

std::expected<std::string_view, std::string> decode_table_push(std::span<const std::string_view> frames) {
  if (frames.size() != 2) return std::unexpected(fmt::format("a table push has 2 frames, not {}", frames.size()));
  if (frames[0] != kTableOfContentsTopic) return std::unexpected(std::string("unknown push topic"));
  if (frames[1].empty()) return std::unexpected(std::string("empty table of contents"));
  // The result is a view into the second frame, so it must not outlive that frame's memory.
  return frames[1];
}

}  // namespace tavik_zmq_client::wire
