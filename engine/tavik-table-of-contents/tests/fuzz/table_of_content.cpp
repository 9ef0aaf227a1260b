// Tables of contents come from disk and from the asset server: every check
// level must refuse bad bytes with an error, never crash or loop.

#include <cstddef>
#include <cstdint>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace toc = tavik_table_of_contents;
  const toc::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    (void)toc::accept_table_of_content(bytes);
    (void)toc::deserialize_hot_reload_table_of_content(bytes);
  }
  return 0;
}
