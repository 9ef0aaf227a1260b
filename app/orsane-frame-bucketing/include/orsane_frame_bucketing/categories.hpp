#pragma once
// The two ways a GPU pass is sorted by its name: into workload categories (the
// ones the workload scores add up; a pass may have several) and into one frame
// bucket (the finer breakdown the screens show per pass group). Plain values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orsane_frame_bucketing {

// The codes select the pass tables; no category has code 5.
enum class WorkloadCategory : std::uint8_t {
  Raytracing = 0,
  AccelerationStructureBuilds = 1,
  Rasterization = 2,
  Compute = 3,
  Workgraphs = 4,
  Nrc = 6,
  Upscaling = 7,
  Uncategorized = 8,  // known passes that count toward no score
};

inline constexpr std::array<WorkloadCategory, 8> kAllWorkloadCategories = {
    WorkloadCategory::Raytracing,    WorkloadCategory::AccelerationStructureBuilds,
    WorkloadCategory::Rasterization, WorkloadCategory::Compute,
    WorkloadCategory::Workgraphs,    WorkloadCategory::Nrc,
    WorkloadCategory::Upscaling,     WorkloadCategory::Uncategorized,
};

// Position of the category in `kAllWorkloadCategories` (0 to 7).
constexpr std::size_t workload_index(WorkloadCategory category) {
  const auto code = static_cast<std::size_t>(category);
  return code < 5 ? code : code - 1;
}

// Codes 20 to 25 exist but are no bucket: no pass sorts into them and they
// display as empty text.
enum class BudgetCategory : std::uint8_t {
  RasterizationCulling = 0,
  Rasterization = 1,
  DeferredRendering = 2,
  GlobalIlluminationTracing = 3,
  GlobalIlluminationResolve = 4,
  WaterTracing = 5,
  WaterResolve = 6,
  ReflectionsTracing = 7,
  ReflectionsResolve = 8,
  ShadowsTracing = 9,
  ShadowsResolve = 10,
  Post = 11,
  WorldUpdate = 12,
  WavefrontPathtracing = 13,
  BuildTopLevel = 14,
  BuildBottomLevel = 15,
  RefitBottomLevel = 16,
  CompactBottomLevel = 17,
  ForwardPass = 18,
  BackwardPass = 19,
  Uncategorized = 26,
};

inline constexpr std::uint8_t kBudgetCategoryCodes = 27;

// Every bucket in display order, which is also the order the scope map is
// filled in: bottom-level builds come before the top-level build.
inline constexpr std::array<BudgetCategory, 21> kAllBudgetCategories = [] {
  std::array<BudgetCategory, 21> all{};
  std::size_t i = 0;
  for (std::uint8_t code = 0; code <= 13; ++code) all[i++] = static_cast<BudgetCategory>(code);
  all[i++] = BudgetCategory::BuildBottomLevel;
  all[i++] = BudgetCategory::BuildTopLevel;
  for (std::uint8_t code = 16; code <= 19; ++code) all[i++] = static_cast<BudgetCategory>(code);
  all[i++] = BudgetCategory::Uncategorized;
  return all;
}();

}  // namespace orsane_frame_bucketing
