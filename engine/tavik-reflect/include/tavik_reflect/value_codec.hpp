#pragma once
// The binary form of a `ReflectedValue`, in which world assets store component
// values: a 32-bit little-endian kind index (the alternative index of
// `ReflectedValue::Node`, 0 to 21) followed by the kind's payload; counts and
// text lengths are 64-bit little-endian, text is UTF-8 without terminator.
// Decoding treats its input as outside data: every count is checked against
// the bytes that remain, reservations are capped at 1 MiB, nesting is capped,
// and bytes after the first complete value are not examined. Pure functions.

#include "tavik_reflect/value.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik_reflect {

struct ValueDecodeError {
  std::string message;
  std::size_t offset = 0;  // where the fault was found
};

// Values nested deeper than this are refused rather than risking the stack.
inline constexpr std::size_t kMaxValueDepth = 256;

std::vector<std::uint8_t> encode_value(const ReflectedValue& value);
std::expected<ReflectedValue, ValueDecodeError> decode_value(std::span<const std::uint8_t> bytes);

}  // namespace tavik_reflect
