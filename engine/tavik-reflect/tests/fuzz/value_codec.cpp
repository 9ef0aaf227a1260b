// Component values are decoded from world assets: any bytes must either decode
// into a value that encodes back to bytes decoding to the same value, or be
// refused, never read out of bounds or exhaust the stack.
#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_reflect/value_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavik_reflect;
  const auto value = decode_value(std::span<const std::uint8_t>(data, size));
  if (!value) return 0;
  const auto written = encode_value(*value);
  const auto again = decode_value(written);
  TAVIK_ASSERT(again.has_value(), "an encoded value must decode");
  TAVIK_ASSERT(compare(*again, *value) == 0, "a value changed in the round trip");
  TAVIK_ASSERT(encode_value(*again) == written, "encoding is not stable");
  return 0;
}
