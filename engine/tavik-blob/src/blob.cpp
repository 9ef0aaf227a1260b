/*
 * Feeds the bytes through one incremental digester; the text overload views its characters as
 * bytes without copying.
 */
#include "tavik_blob/blob.hpp"

namespace tavik_blob {

Digest blob_digest(std::span<const std::byte> bytes) {
  tavik_hash::ContentDigester digester;
  digester.update(bytes);
  return digester.finish();
}

Digest blob_digest(std::string_view bytes) { return blob_digest(std::as_bytes(std::span(bytes))); }

}  // namespace tavik_blob
