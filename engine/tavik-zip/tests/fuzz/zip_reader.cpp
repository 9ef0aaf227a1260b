// Archives come from disk and from older program versions: any bytes must
// give entries or an error, never a crash, a hang or an allocation past the
// limits. An entry that reads must read to exactly its declared size.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavik_foundation/panic.hpp"
#include "tavik_zip/reader.hpp"
#include "tavik_zip/zstd_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const tavik_zip::ReadLimits limits{
      .max_entries = 256, .max_central_directory_bytes = 1 << 16, .max_entry_bytes = 1 << 20};
  if (const auto reader = tavik_zip::ZipReader::open(bytes, limits)) {
    for (const tavik_zip::EntryInfo& entry : reader->entries()) {
      if (const auto content = reader->read(entry)) {
        TAVIK_ASSERT_EQ(content->size(), entry.uncompressed_size, "an entry read to another size than declared");
      }
      if (const auto stored = reader->stored_bytes(entry)) {
        TAVIK_ASSERT(stored->data() >= data && stored->data() + stored->size() <= data + size,
                     "stored bytes lie outside the archive");
      }
    }
  }
  if (const auto content = tavik_zip::decompress_zstd(bytes, 1 << 20)) {
    TAVIK_ASSERT(content->size() <= (1u << 20), "zstd content passed its limit");
  }
  return 0;
}
