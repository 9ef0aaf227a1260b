#pragma once
// The Arrow schema that a Parquet footer carries under "ARROW:schema": an
// Arrow IPC schema message (continuation marker, length, FlatBuffers
// `Message`), base64-encoded. Readers take the dictionary types and field
// metadata from it, which Parquet's own schema cannot express.

#include <optional>
#include <string>
#include <string_view>

#include "tavik_parquet/table.hpp"

namespace tavik_parquet::arrow {

inline constexpr std::string_view kSchemaKey = "ARROW:schema";

std::string encode_schema(const Schema& schema);
// Nothing when the text is not base64 of a well-formed schema message of the
// types we support.
std::optional<Schema> decode_schema(std::string_view base64);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavik_parquet::arrow
