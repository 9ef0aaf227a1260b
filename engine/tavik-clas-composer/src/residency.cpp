/*
 * Finds the lowest tier index whose pages, and those of all later tiers, are resident.
 */
#include "tavik_clas_composer/residency.hpp"

#include <vector>

namespace tavik_clas_composer {

std::optional<std::uint32_t> finest_resident_tier(std::span<const TierCut> tiers, std::uint32_t page_base,
                                                  const ClusterResidency& residency) {
  // Stays empty when there are no tiers or the last one is not resident.
  std::optional<std::uint32_t> finest;
  std::vector<std::uint32_t> pages;
  for (std::size_t t = tiers.size(); t-- > 0;) {
    pages.clear();
    for (const std::uint32_t page : tiers[t].pages) pages.push_back(page + page_base);
    // A gap ends the walk: with tier 1 of four absent the result is 2, whatever tier 0 holds.
    if (!residency.pages_resident(pages)) break;
    finest = static_cast<std::uint32_t>(t);
  }
  return finest;
}

}  // namespace tavik_clas_composer
