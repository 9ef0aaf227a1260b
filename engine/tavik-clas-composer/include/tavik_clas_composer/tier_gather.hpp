#pragma once
// The gather of a mesh's tier references by the kernel "cs-gather-clas-refs",
// and the same computation on the CPU, the reference its GPU test holds it
// to: for every i below the slot count, the CLAS address in destination slot
// (first slot + slot i) of the mesh's batch becomes reference (base + i) of
// the references buffer. A slot past the batch's addresses gives a null
// reference. One thread per reference, in groups of 64.

#include <cstdint>
#include <span>
#include <string_view>

namespace tavik_clas_composer {

inline constexpr std::string_view kGatherClasRefsPipeline = "cs-gather-clas-refs";
inline constexpr std::uint32_t kGatherGroupSize = 64;

// `refs` is written at base .. base + slots.size() - 1 (within its length).
void gather_clas_refs(std::span<const std::uint32_t> slots, std::span<const std::uint64_t> dst_addresses,
                      std::uint32_t first_slot, std::uint32_t base, std::span<std::uint64_t> refs);

}  // namespace tavik_clas_composer
