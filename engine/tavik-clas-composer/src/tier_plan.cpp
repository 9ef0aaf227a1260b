/*
 * Turns a cluster hierarchy into level-of-detail cuts, one per power-of-two error threshold.
 * plan_tiers computes the bounds, scans the errors above level 0, has tier_exponent_range turn
 * their extremes into exponents, then runs cut_at and describe_cut per exponent, finest first.
 * Tier k therefore uses threshold 2^(finest_exponent + k). When there is nothing to cut, the plan
 * still carries its clusters, bounds and skinned flag, but no tiers.
 */
#include "tavik_clas_composer/tier_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "log_target.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_clas_composer {
namespace {

// Casting a NaN or out-of-range double to an integer is undefined, so those values are settled
// before the cast; log2(0), minus infinity, becomes the int32 minimum.
std::int32_t saturate_to_i32(double value, std::int32_t nan_value) {
  if (std::isnan(value)) return nan_value;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

float distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Mean centre, radius reaching the farthest sphere; NaN distances are skipped.
template <typename Indices>
Sphere enclosing_sphere(std::span<const ClusterNode> clusters, const Indices& indices) {
  Sphere sphere;
  if (indices.empty()) return sphere;
  for (const std::uint32_t i : indices) {
    for (int axis = 0; axis < 3; ++axis) sphere.center[axis] += clusters[i].center[axis];
  }
  for (float& c : sphere.center) c /= static_cast<float>(indices.size());
  // A second pass, because the radius needs the finished mean: spheres of radius 1 at x = 0 and x
  // = 2 average to x = 1 and reach 1 + 1 = 2. Indices are not range-checked here.
  for (const std::uint32_t i : indices) {
    const float reach = distance(sphere.center, clusters[i].center) + clusters[i].radius;
    if (!std::isnan(reach)) sphere.radius = std::max(sphere.radius, reach);
  }
  return sphere;
}

TierCut describe_cut(std::span<const ClusterNode> clusters, std::vector<std::uint32_t> cut) {
  TierCut tier;
  for (const std::uint32_t i : cut) {
    const std::uint8_t level = clusters[i].level;
    if (tier.levels.size() <= level) tier.levels.resize(level + 1u, 0);
    ++tier.levels[level];
    tier.pages.push_back(clusters[i].cluster_ref >> 8);
  }
  // std::unique drops only neighbouring duplicates, hence the sort. References 0x000 and 0x001
  // both give page 0, which is then listed once.
  std::ranges::sort(tier.pages);
  tier.pages.erase(std::unique(tier.pages.begin(), tier.pages.end()), tier.pages.end());
  tier.cut = std::move(cut);
  return tier;
}

}  // namespace

ExponentRange tier_exponent_range(float e_min, float e_max) {
  const std::int32_t hi = saturate_to_i32(std::ceil(std::log2(static_cast<double>(e_max))), 0);
  // The extra -1 puts the threshold below e_min even when that is a power of two: with both errors
  // at 4, hi is 2 and lo is 1, so threshold 2 still splits a node that threshold 4 keeps.
  std::int32_t lo = saturate_to_i32(std::floor(std::log2(static_cast<double>(e_min))) - 1.0, -1);
  // At most kMaxTiers exponents remain, the finest being dropped first; 64 bits keep the
  // subtraction from overflowing when hi is the int32 minimum.
  const std::int64_t coarsest_allowed = static_cast<std::int64_t>(hi) - (kMaxTiers - 1);
  lo = static_cast<std::int32_t>(std::max<std::int64_t>(lo, coarsest_allowed));
  return {lo, hi};
}

std::vector<std::uint32_t> cut_at(std::span<const ClusterNode> clusters, std::span<const std::uint32_t> roots,
                                  float threshold) {
  std::vector<std::uint32_t> cut;
  std::vector<bool> visited(clusters.size(), false);
  std::vector<std::uint32_t> stack(roots.begin(), roots.end());
  while (!stack.empty()) {
    const std::uint32_t i = stack.back();
    stack.pop_back();
    // The bounds test has to precede visited[i]. Children shared by several parents, and repeated
    // roots, are handled once.
    if (i >= clusters.size() || visited[i]) continue;
    visited[i] = true;
    const ClusterNode& node = clusters[i];
    // A level 0 node has nothing finer to replace it, so it stays in the cut even when its error
    // exceeds the threshold.
    if (node.error <= threshold || node.level == 0) {
      cut.push_back(i);
    } else {
      stack.insert(stack.end(), node.children.begin(), node.children.end());
    }
  }
  std::ranges::sort(cut);
  return cut;
}

ClasTierPlan plan_tiers(std::span<const ClusterNode> clusters, std::span<const std::uint32_t> roots,
                        std::span<const ClusterBuildInfo> build_infos, bool skinned, std::string_view name) {
  ClasTierPlan plan;
  plan.clusters.assign(build_infos.begin(), build_infos.end());
  plan.skinned = skinned;
  std::vector<std::uint32_t> all(clusters.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  plan.bounds = enclosing_sphere(clusters, all);

  if (clusters.empty() || roots.empty()) {
    TAVIK_DEBUG(kLogTarget, "RT tier cuts skipped for {}: no clusters/roots", name);
    return plan;
  }
  float e_min = std::numeric_limits<float>::infinity();
  float e_max = 0.0f;
  for (const ClusterNode& node : clusters) {
    // The negated comparison rejects NaN errors as well as zero and negative ones.
    if (node.level == 0 || !(node.error > 0.0f)) continue;
    e_min = std::min(e_min, node.error);
    e_max = std::max(e_max, node.error);
  }
  if (!(e_max > 0.0f)) {
    TAVIK_DEBUG(kLogTarget, "RT tier cuts skipped for {}: no level>0 cluster with error > 0 ({} clusters, {} roots)",
                name, clusters.size(), roots.size());
    return plan;
  }
  const ExponentRange range = tier_exponent_range(e_min, e_max);
  std::vector<TierCut> tiers;
  // The counter is 64-bit so that it can step past hi when an infinite error has saturated it to
  // the int32 maximum.
  for (std::int64_t j = range.lo; j <= range.hi; ++j) {
    const float threshold = static_cast<float>(std::ldexp(1.0, static_cast<int>(j)));
    tiers.push_back(describe_cut(clusters, cut_at(clusters, roots, threshold)));
  }
  plan.tiers = std::move(tiers);
  plan.finest_exponent = range.lo;
  // cut_at skips out-of-range roots itself, but enclosing_sphere indexes directly and needs them
  // removed.
  std::vector<std::uint32_t> valid_roots;
  for (const std::uint32_t r : roots) {
    if (r < clusters.size()) valid_roots.push_back(r);
  }
  plan.root_sphere = enclosing_sphere(clusters, valid_roots);
  return plan;
}

// Running sum of the triangles before each cluster: index counts 3, 6, 3 give 0, 1, 3. The total
// is not returned.
std::vector<std::uint32_t> cluster_triangle_offsets(std::span<const ClusterBuildInfo> clusters) {
  std::vector<std::uint32_t> offsets;
  offsets.reserve(clusters.size());
  std::uint32_t first = 0;
  for (const ClusterBuildInfo& cluster : clusters) {
    offsets.push_back(first);
    first += cluster.index_count / 3;
  }
  return offsets;
}

}  // namespace tavik_clas_composer
