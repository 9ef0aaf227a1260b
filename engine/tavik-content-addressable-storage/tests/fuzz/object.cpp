// Stored objects come from disk: every check level must refuse bad bytes with
// an error, never crash, read out of bounds or loop.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cas = tavik_content_addressable_storage;
  const cas::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    cas::kArchiveValidation.set(full);
    // An object is named by the digest of its bytes: one that reads must be
    // exactly what our writer makes of it, and read back equal from those bytes.
    if (const auto object = cas::deserialize_object(bytes)) {
      const cas::Bytes written = cas::serialize(*object);
      TAVIK_ASSERT(std::equal(written.begin(), written.end(), bytes.begin(), bytes.end()),
                   "a stored object reads from bytes its writer would not give");
      const auto again = cas::deserialize_object(cas::ByteSpan(written.data(), written.size()));
      TAVIK_ASSERT(again && *again == *object, "a stored object does not survive being written again");
    }
    if (const auto view = cas::ArchivedObject::from_bytes(bytes); view && view->tag() == 0) (void)view->raw_data();
  }
  return 0;
}
