#pragma once
// What the ray-traced passes share with shaders/ray_cut_out.glsl, which
// tests a ray's candidates on non-opaque (cut-out) triangles against their
// materials.

#include <cstdint>

namespace tavik_material_system {

// The most candidates one GI ray tests; past them a candidate is taken as
// opaque (the shader's kCutOutMaxTestedCandidates, which says why).
inline constexpr std::uint32_t kCutOutMaxTestedCandidates = 16;

}  // namespace tavik_material_system
