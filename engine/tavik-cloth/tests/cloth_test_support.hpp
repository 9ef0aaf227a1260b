#pragma once
// Meshes and build lists shared by the cloth tests.

#include <gtest/gtest.h>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "tavik_cloth/cloth_simd.hpp"
#include "tavik_cloth/sim_mesh.hpp"

namespace tavik_cloth::testing {

// Sanitizer and unoptimised builds run the long cases smaller: the same
// checks on less work.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
inline constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kInstrumented = true;
#else
inline constexpr bool kInstrumented = false;
#endif
#else
inline constexpr bool kInstrumented = false;
#endif

// A (columns + 1) x (rows + 1) grid in the x-z plane at height y, each cell
// split along the same diagonal; UVs run from 0 to 1.
struct Sheet {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec2> uvs;
  std::vector<ClothTriangle> triangles;
};

inline Sheet make_sheet(std::size_t columns, std::size_t rows, float spacing, float y = 0.0f,
                        glm::vec3 offset = glm::vec3(0.0f), std::size_t first_index = 0) {
  Sheet sheet;
  for (std::size_t r = 0; r <= rows; ++r) {
    for (std::size_t c = 0; c <= columns; ++c) {
      sheet.positions.push_back(offset +
                                glm::vec3(static_cast<float>(c) * spacing, y, static_cast<float>(r) * spacing));
      sheet.uvs.push_back(
          {static_cast<float>(c) / static_cast<float>(columns), static_cast<float>(r) / static_cast<float>(rows)});
    }
  }
  auto at = [&](std::size_t c, std::size_t r) { return first_index + r * (columns + 1) + c; };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      sheet.triangles.push_back({at(c, r), at(c + 1, r), at(c + 1, r + 1)});
      sheet.triangles.push_back({at(c, r), at(c + 1, r + 1), at(c, r + 1)});
    }
  }
  return sheet;
}

inline const std::vector<cloth_simd::KernelBuild>& simd_builds() {
  using cloth_simd::KernelBuild;
  static const std::vector<KernelBuild> builds{KernelBuild::sse2, KernelBuild::sse4, KernelBuild::avx,
                                               KernelBuild::avx2, KernelBuild::avx512};
  return builds;
}

// The reference a build must match bit for bit.
inline cloth_simd::KernelBuild reference_of(cloth_simd::KernelBuild build) {
  using cloth_simd::KernelBuild;
  return build == KernelBuild::avx2 || build == KernelBuild::avx512 ? KernelBuild::reference_fused
                                                                    : KernelBuild::reference;
}

inline std::string build_test_name(const ::testing::TestParamInfo<cloth_simd::KernelBuild>& info) {
  switch (info.param) {
    case cloth_simd::KernelBuild::sse2: return "Sse2";
    case cloth_simd::KernelBuild::sse4: return "Sse4";
    case cloth_simd::KernelBuild::avx: return "Avx";
    case cloth_simd::KernelBuild::avx2: return "Avx2";
    case cloth_simd::KernelBuild::avx512: return "Avx512";
    case cloth_simd::KernelBuild::reference: return "Reference";
    case cloth_simd::KernelBuild::reference_fused: return "ReferenceFused";
  }
  return "Unknown";
}

// Skips (with a message naming it) a build this processor cannot run.
#define TAVIK_CLOTH_SKIP_UNLESS_RUNNABLE(build)                                                                     \
  do {                                                                                                              \
    if (!::tavik_cloth::cloth_simd::can_run(build)) {                                                               \
      GTEST_SKIP() << "this processor cannot run the " << ::tavik_cloth::cloth_simd::build_name(build) << " build"; \
    }                                                                                                               \
  } while (false)

// Restores the processor's own choice when a test that forced a build ends.
class ForcedBuild {
 public:
  explicit ForcedBuild(cloth_simd::KernelBuild build) : before_(cloth_simd::active_build()) {
    cloth_simd::testing::force_build(build);
  }
  ~ForcedBuild() { cloth_simd::testing::force_build(before_); }
  ForcedBuild(const ForcedBuild&) = delete;
  ForcedBuild& operator=(const ForcedBuild&) = delete;

 private:
  cloth_simd::KernelBuild before_;
};

}  // namespace tavik_cloth::testing
