/*
 * Reads the archive's characters as bytes and leaves the judgement to accept_table_of_content; a
 * refusal is reduced to its message text, a good table is moved out.
 */
#include "tavik_zmq_client/table_of_contents_client.hpp"

namespace tavik_zmq_client {

std::expected<tavik_table_of_contents::TableOfContent, std::string> decode_table_of_content(std::string_view archive) {
  const tavik_table_of_contents::ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  auto table = tavik_table_of_contents::accept_table_of_content(bytes);
  if (!table) return std::unexpected(table.error().message());
  return std::move(*table);
}

}  // namespace tavik_zmq_client
