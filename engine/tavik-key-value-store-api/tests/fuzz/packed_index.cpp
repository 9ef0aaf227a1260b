// The packed index is read from disk: any bytes must either decode into a
// table that serialises back to an index decoding to the same table, or be
// rejected, never read out of bounds.
#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_key_value_store_api/packed_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavik_key_value_store_api;
  auto table = parse_packed_index(ByteSpan(data, size));
  if (!table) return 0;
  const Bytes written = serialize_packed_index(*table);
  auto again = parse_packed_index(written);
  TAVIK_ASSERT(again.has_value(), "a written index must decode");
  TAVIK_ASSERT_EQ(again->size(), table->size());
  for (const auto& [key, value] : *table) {
    const auto found = again->find(key);
    TAVIK_ASSERT(found != again->end() && *found->second == *value, "an entry changed in the round trip");
  }
  TAVIK_ASSERT(serialize_packed_index(*again) == written, "serialising is not stable");
  return 0;
}
