#pragma once
// The asset-server client over the engine's own table of contents: pushed
// tables are accepted through the table library's validating read, so a table
// that does not decode or is of another format is refused (and logged by the
// client thread) instead of replacing the current one with an empty table.
// Pure functions apart from the client thread that `spawn` starts.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_zmq_client/zmq_client.hpp"

namespace tavik_zmq_client {

using TableOfContentsClient = ZmqClient<tavik_table_of_contents::TableOfContent>;

// The table in a pushed archive, or the one-line reason it is refused.
std::expected<tavik_table_of_contents::TableOfContent, std::string> decode_table_of_content(std::string_view archive);

inline std::expected<std::shared_ptr<TableOfContentsClient>, ZmqClientError> spawn_table_of_contents_client(
    const ServerAddress& address, const ClientSettings& settings = {}) {
  return spawn_zmq_client<tavik_table_of_contents::TableOfContent>(address, decode_table_of_content, settings);
}

}  // namespace tavik_zmq_client
