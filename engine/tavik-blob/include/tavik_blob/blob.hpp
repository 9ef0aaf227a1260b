#pragma once
// Blob digests for the asset storage: the 32-byte SHA-256 of a blob, computed
// through an incremental digest context. Equal to `tavik_hash::content_digest`
// of the same bytes. Pure function, safe from any thread.

#include <cstddef>
#include <span>
#include <string_view>

#include "tavik_hash/hash.hpp"

namespace tavik_blob {

using Digest = tavik_hash::Digest;

Digest blob_digest(std::span<const std::byte> bytes);
Digest blob_digest(std::string_view bytes);

}  // namespace tavik_blob
