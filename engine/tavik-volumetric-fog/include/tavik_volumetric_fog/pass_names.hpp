#pragma once
// Every pass the fog records and every pipeline it dispatches, by name, so
// that the workload-bucket tables of the program can be checked against them.

#include <array>
#include <string_view>

namespace tavik_volumetric_fog {

inline constexpr std::array<std::string_view, 9> kPassNames = {
    "Compute Tiled Depth Min/Max 4x4",
    "Compute Tiled Depth Min/Max 8x8",
    "Compute Tiled Depth Min/Max 16x16",
    "Compute Dilated Tiled Depth",
    "Froxel - Inject Depth and Shadows",
    "Froxel - Fill indirect args for blur",
    "Froxel - Blur revealed froxels",
    "Froxel - composite blurred froxels",
    "Froxel - Transmittance And Scattered Light",
};

inline constexpr std::array<std::string_view, 9> kPipelineNames = {
    "depth-tiled-min-max-4px", "depth-tiled-min-max-8px",           "depth-tiled-min-max-16px",
    "dilate-depth-tiled",      "froxel-inject-density-and-shadows", "froxel-dispatch-args",
    "blur-revealed-froxels",   "froxel-composite-revealed-froxels", "froxel-transmittance-and-scattered-light",
};

}  // namespace tavik_volumetric_fog
