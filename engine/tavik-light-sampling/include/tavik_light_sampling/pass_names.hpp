#pragma once
// Every pass the CDF hierarchy records over triangle lights or mesh lights
// (the mesh-light CDF included), and those of the gather of emissive triangles and every pipeline it dispatches, by
// name, so that the workload-bucket tables of the program can be checked against them.

#include <array>
#include <string_view>

namespace tavik_light_sampling {

inline constexpr std::array<std::string_view, 8> kPassNames = {
    "Mesh Light atomic_buffer Zero Pass",
    "Mesh Light Tree Generation",
    "Mesh Light CDF Generation",
    "CDF Write Indirect Args",
    "CDF Tree Generation",
    "CDF Generation",
    "Hierarchy weight CDF - Normalize",
    "Hierarchy weight CDF - Build",
};

inline constexpr std::array<std::string_view, 7> kPipelineNames = {
    "mesh_light_tree_generation",
    "mesh_cdf_generation",
    "write_indirect_args",
    "tree_generation",
    "cdf_generation",
    "hierarchy_weight_cdf_generation_normalize",
    "hierarchy_weight_cdf_generation_build_cdf",
};

// The gather of emissive mesh instances into triangle lights, besides the
// mesh-light CDF it places them by.
inline constexpr std::array<std::string_view, 2> kEmissiveTrianglePassNames = {
    "Emissive triangle lights Zero Pass",
    "Gather Emissive Triangle Lights",
};
// The hierarchy over the gathered triangles generates its trees with the
// triangle-light form of "tree_generation".
inline constexpr std::array<std::string_view, 2> kEmissiveTrianglePipelineNames = {"gather_emissive_triangles",
                                                                                   "tree_generation_triangle_lights"};

// The light BVH's passes and kernels (the Morton sort's are the GPU sort's).
inline constexpr std::array<std::string_view, 5> kLightBvhPassNames = {
    "LiBVH Hash Table Zero",        "LiBVH - Generate Leaf Bounds", "LiBVH - Generate Morton Codes",
    "LiBVH - Build Node Hierarchy", "LiBVH - Refit Node Hierarchy",
};
inline constexpr std::array<std::string_view, 4> kLightBvhPipelineNames = {
    "generate_leaf_bounds",
    "generate_morton_codes",
    "build_lbvh",
    "refit_lbvh",
};

// The cluster resolve both structures record over the cluster world, and the
// frame's, behind the gathered mesh lights.
inline constexpr std::array<std::string_view, 3> kClusterLightPassNames = {
    "Cluster CDF - Resolve Emissive Lights",
    "LiBVH - Resolve Emissive Cluster Lights",
    "Resolve Emissive Cluster Lights",
};
inline constexpr std::array<std::string_view, 1> kClusterLightPipelineNames = {"resolve_emissive_cluster_lights"};

}  // namespace tavik_light_sampling
