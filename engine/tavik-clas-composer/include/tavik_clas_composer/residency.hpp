#pragma once
// What the CLAS composer asks of the cluster world's page residency. The
// cluster world implements it; the composer only reads through it, on the
// render thread, during its per-frame step.

#include <cstdint>
#include <optional>
#include <span>

#include "tavik_clas_composer/tier_plan.hpp"

namespace tavik_clas_composer {

inline constexpr std::uint32_t kUnassignedPage = 0xFFFFFFFF;

class ClusterResidency {
 public:
  virtual ~ClusterResidency() = default;
  // The mesh's first virtual page in the main pool; none when the mesh is not
  // registered, kUnassignedPage until its pages are assigned.
  virtual std::optional<std::uint32_t> first_page(std::uint32_t mesh) const = 0;
  // Every page of the mesh is mapped in the main pool.
  virtual bool mesh_pages_resident(std::uint32_t mesh) const = 0;
  // Every listed absolute page is mapped in the main pool (an empty list is).
  virtual bool pages_resident(std::span<const std::uint32_t> pages) const = 0;
};

// The finest tier t such that tiers t .. coarsest are all resident, walking
// from the coarsest and stopping at the first tier that is not; none when the
// plan has no tiers or its coarsest tier is not resident.
std::optional<std::uint32_t> finest_resident_tier(std::span<const TierCut> tiers, std::uint32_t page_base,
                                                  const ClusterResidency& residency);

}  // namespace tavik_clas_composer
