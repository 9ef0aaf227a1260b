/*
 * Works out on the CPU how large a light CDF hierarchy is and which compute passes build it.
 * plan_cdf_build sizes the hierarchy for one light source and, for mesh lights, also the tree that
 * picks between them; cdf_hierarchy_passes then turns that plan into an ordered pass list. Push
 * constants and dispatch sizes come from the plan, so a caller has to size its buffers from the
 * same plan. Only max_triangles_per_cdf reads state from outside, namely the toggle.
 */
#include "tavik_light_sampling/cdf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_light_sampling {

TAVIK_FEATURE_TOGGLE(kMaxTrianglesPerCdf, "5739b20f02888700", tavik_feature_toggles::Usize{kDefaultMaxTrianglesPerCdf});

namespace {

constexpr std::string_view kLogTarget = "tavik_light_sampling::cdf";

// Testing the remainder rounds up without forming x + y - 1, which could overflow. y must not be
// 0; 65 over 32 gives 3, 64 gives 2 and 0 gives 0.
std::uint64_t ceil_div(std::uint64_t x, std::uint64_t y) { return x / y + (x % y != 0 ? 1 : 0); }

// A float to u32 the way the GPU-side sizes expect: NaN and negatives become
// 0, values past the largest float below 2^32 saturate.
std::uint32_t saturating_u32(float value) {
  // The negated test also catches NaN, which fails every ordered comparison. Both guards must come
  // before the cast, since converting an out-of-range float is undefined behaviour.
  if (!(value > 0.0f)) return 0;
  if (value > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The number of levels above the first: ceil(ln(groups) / ln(32)) in 32-bit floats.
std::uint32_t levels_above(std::uint64_t groups, float log_fan_out) {
  return saturating_u32(std::ceil(std::log(static_cast<float>(groups)) / log_fan_out));
}

}  // namespace

std::size_t max_triangles_per_cdf() {
  // Warned once per stretch of zeros, so a value held at 0 does not flood the log.
  static std::atomic<bool> warned{false};
  const std::size_t value = kMaxTrianglesPerCdf.get();
  if (value != 0) {
    warned.store(false, std::memory_order_relaxed);
    return value;
  }
  // exchange returns the previous flag, so when several threads see the 0 at once only one of them
  // logs.
  if (!warned.exchange(true, std::memory_order_relaxed)) {
    TAVIK_WARN(kLogTarget, "the CDF cluster size 0 sizes no CDF; using {} triangles per CDF",
               kDefaultMaxTrianglesPerCdf);
  }
  return kDefaultMaxTrianglesPerCdf;
}

CdfHierarchySizes plan_cdf_hierarchy(std::uint64_t max_triangles_per_cdf, std::uint64_t num_triangles) {
  TAVIK_ASSERT(max_triangles_per_cdf != 0, "a CDF covers at least one triangle");
  CdfHierarchySizes sizes;
  sizes.max_triangles_per_cdf = max_triangles_per_cdf;
  sizes.num_triangles = num_triangles;
  sizes.leaf_cdf_count = ceil_div(num_triangles, max_triangles_per_cdf);
  // Two or more leaves need one more CDF on top to choose between them; zero or one leaf still
  // gets a single CDF. 2500 triangles at 1024 per CDF give 3 leaves and 4 CDFs.
  sizes.cdf_count = sizes.leaf_cdf_count >= 2 ? sizes.leaf_cdf_count + 1 : 1;
  sizes.groups = static_cast<std::uint32_t>(ceil_div(max_triangles_per_cdf, kCdfWaveSize));
  // 3.465736 is ln 32, rounded as the GPU-side code rounds it.
  sizes.levels = std::min(levels_above(sizes.groups, 3.465736f), 31u) + 1;
  std::uint64_t level = sizes.groups;
  // Tree words add up the groups of each level, atomic words those of the level above it. With a
  // wave size of 32 and 4096 triangles per CDF, 128 groups give 3 levels: 128 + 4 + 1 = 133 tree
  // words and 4 + 1 + 1 = 6 atomic words.
  for (std::uint32_t k = 0; k < sizes.levels; ++k) {
    sizes.tree_words += level;
    level = ceil_div(level, kCdfWaveSize);
    sizes.atomic_words += level;
  }
  return sizes;
}

MeshLightCdfSizes plan_mesh_light_cdf(std::uint32_t num_mesh_lights, std::uint32_t fan_out) {
  TAVIK_ASSERT(fan_out != 0, "the mesh-light tree needs a fan-out");
  MeshLightCdfSizes sizes;
  MeshLightCdfConstants& constants = sizes.constants;
  constants.num_mesh_lights = num_mesh_lights;
  constants.num_thread_groups = static_cast<std::uint32_t>(ceil_div(num_mesh_lights, fan_out));
  const float log_fan_out = std::log(static_cast<float>(fan_out));
  constants.tree_depth = levels_above(constants.num_thread_groups, log_fan_out) + 1;  // wraps like the GPU's u32
  // Keeps the writes to level_offsets within 32 entries however large the computed depth is.
  const std::uint32_t stored_levels = std::min(constants.tree_depth, 32u);
  std::uint64_t level = constants.num_thread_groups;
  std::uint64_t offset = 0;
  for (std::uint32_t k = 0; k < stored_levels; ++k) {
    constants.level_offsets[k] = static_cast<std::uint32_t>(offset);
    offset += level;
    level = ceil_div(level, fan_out);
    sizes.atomic_count += static_cast<std::uint32_t>(level);
  }
  sizes.tree_words = 1;
  // Each round adds the next level until one fits in a single fan-out. 5000 lights at fan-out 32
  // add 157 and 5 to the first word, giving 163, which agrees with level offsets of 0, 157 and
  // 162.
  if (num_mesh_lights > fan_out) {
    std::uint32_t x = num_mesh_lights;
    do {
      x = saturating_u32(std::ceil(static_cast<float>(x) / static_cast<float>(fan_out)));
      sizes.tree_words += x;
    } while (x > fan_out);
  }
  return sizes;
}

CdfBuildPlan plan_cdf_build(std::uint64_t max_triangles_per_cdf, std::uint64_t num_triangles, CdfSource source,
                            std::uint32_t num_mesh_lights) {
  CdfBuildPlan plan;
  plan.sizes = plan_cdf_hierarchy(max_triangles_per_cdf, num_triangles);
  plan.source = source;
  switch (source) {
    case CdfSource::Clusters:
    case CdfSource::TriangleLights:
      plan.num_mesh_lights = num_triangles > 0 ? 1 : 0;
      plan.runs_cdf_passes = num_triangles > 0;
      break;
    case CdfSource::MeshLights: {
      // Mesh lights beyond the size of one CDF are left out: 5000 lights with a size of 4096 are
      // planned as 4096.
      const auto lights = static_cast<std::uint32_t>(std::min<std::uint64_t>(num_mesh_lights, max_triangles_per_cdf));
      if (lights == 0) {
        plan.source = CdfSource::Nothing;
        break;
      }
      plan.num_mesh_lights = lights;
      plan.mesh_light_cdf = plan_mesh_light_cdf(lights, kCdfWaveSize);
      plan.runs_cdf_passes = true;
      break;
    }
    case CdfSource::Nothing: break;
  }
  return plan;
}

std::vector<CdfPass> cdf_hierarchy_passes(const CdfBuildPlan& plan, std::uint32_t num_work_items) {
  const CdfHierarchySizes& sizes = plan.sizes;
  const auto u32 = [](std::uint64_t value) { return static_cast<std::uint32_t>(value); };
  std::vector<CdfPass> passes;
  if (plan.source == CdfSource::Clusters) {
    passes.push_back(
        CdfPass::direct("Cluster CDF - Resolve Emissive Lights", "resolve_emissive_cluster_lights", num_work_items));
  } else if (plan.mesh_light_cdf) {
    const std::uint32_t groups = plan.mesh_light_cdf->constants.num_thread_groups;
    passes.push_back(CdfPass::fill("Mesh Light atomic_buffer Zero Pass"));
    passes.push_back(CdfPass::direct("Mesh Light Tree Generation", "mesh_light_tree_generation", groups));
    passes.push_back(CdfPass::direct("Mesh Light CDF Generation", "mesh_cdf_generation", groups));
  }
  passes.push_back(CdfPass::direct("CDF Write Indirect Args", "write_indirect_args",
                                   u32(ceil_div(sizes.cdf_count, 128)),
                                   {plan.num_mesh_lights, u32(sizes.max_triangles_per_cdf), u32(sizes.atomic_words)}));
  // The indirect-args pass is listed even when there is nothing to sample, so its outputs are
  // still written.
  if (!plan.runs_cdf_passes) return passes;
  const std::uint32_t tree_permutation = plan.source == CdfSource::MeshLights ? 0u : 32u;
  // Each CDF gets its tree pass before the CDF pass that reads the tree. The indirect arguments
  // take three 32-bit words per CDF, so CDF 5 dispatches from byte 60.
  for (std::uint32_t c = 0; c < sizes.cdf_count; ++c) {
    passes.push_back(CdfPass::indirect("CDF Tree Generation", "tree_generation", tree_permutation,
                                       {c, u32(sizes.atomic_words), u32(sizes.tree_words)}, 12ull * c));
    passes.push_back(CdfPass::indirect("CDF Generation", "cdf_generation", 0, {c, u32(sizes.tree_words)}, 12ull * c));
  }
  const std::uint32_t leaf_groups = u32(ceil_div(sizes.leaf_cdf_count, 128));
  passes.push_back(
      CdfPass::direct("Hierarchy weight CDF - Normalize", "hierarchy_weight_cdf_generation_normalize", leaf_groups));
  passes.push_back(
      CdfPass::direct("Hierarchy weight CDF - Build", "hierarchy_weight_cdf_generation_build_cdf", leaf_groups));
  return passes;
}

}  // namespace tavik_light_sampling
