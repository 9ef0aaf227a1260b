/*
 * Copies the CLAS address of each listed slot into a contiguous run of references starting at
 * base.
 */
#include "tavik_clas_composer/tier_gather.hpp"

namespace tavik_clas_composer {

void gather_clas_refs(std::span<const std::uint32_t> slots, std::span<const std::uint64_t> dst_addresses,
                      std::uint32_t first_slot, std::uint32_t base, std::span<std::uint64_t> refs) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // The kernel adds in 32 bits.
    const std::uint32_t slot = first_slot + slots[i];
    const std::uint64_t at = std::uint64_t{base} + i;
    if (at >= refs.size()) continue;
    // A slot outside the address list becomes a null reference, so later entries keep their
    // positions.
    refs[at] = slot < dst_addresses.size() ? dst_addresses[slot] : 0;
  }
}

}  // namespace tavik_clas_composer
