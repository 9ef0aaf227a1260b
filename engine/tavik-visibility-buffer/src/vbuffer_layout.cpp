/*
 * Packs a node, mesh part and triangle into one 64-bit word split over four 16-bit channels, and
 * unpacks it by the same shifts, so the two functions must change together.
 */
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_visibility_buffer {

namespace {
// Three 21-bit indices fill bits 0 to 62; without this bit, node 0, part 0, triangle 0 would equal
// the cleared texel.
constexpr std::uint64_t kCovered = std::uint64_t{1} << 63;
}  // namespace

VbufferChannels encode_texel(const VbufferTexel& texel) {
  TAVIK_ASSERT(texel.node <= kMaxIndex && texel.mesh_part <= kMaxIndex && texel.triangle <= kMaxIndex,
               "A visibility-buffer index does not fit in 21 bits");
  // Node 1, part 2, triangle 3 gives the channels 3, 0x40, 0x400, 0x8000.
  const std::uint64_t word = kCovered | (std::uint64_t{texel.node} << (2 * kIndexBits)) |
                             (std::uint64_t{texel.mesh_part} << kIndexBits) | texel.triangle;
  return {static_cast<std::uint16_t>(word), static_cast<std::uint16_t>(word >> 16),
          static_cast<std::uint16_t>(word >> 32), static_cast<std::uint16_t>(word >> 48)};
}

std::optional<VbufferTexel> decode_texel(const VbufferChannels& channels) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < channels.size(); ++i) word |= std::uint64_t{channels[i]} << (16 * i);
  if ((word & kCovered) == 0) return std::nullopt;
  return VbufferTexel{static_cast<std::uint32_t>((word >> (2 * kIndexBits)) & kMaxIndex),
                      static_cast<std::uint32_t>((word >> kIndexBits) & kMaxIndex),
                      static_cast<std::uint32_t>(word & kMaxIndex)};
}

}  // namespace tavik_visibility_buffer
