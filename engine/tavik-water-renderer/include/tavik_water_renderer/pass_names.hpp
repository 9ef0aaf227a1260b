#pragma once
// Every pass the water renderer records and every pipeline it dispatches, by
// name, so that the workload-bucket tables of the program can be checked against them.

#include <array>
#include <string_view>

namespace tavik_water_renderer {

inline constexpr std::array<std::string_view, 3> kPassNames = {"Water fetch normals", "Water Tracing",
                                                               "Water Shading Pass"};

inline constexpr std::array<std::string_view, 8> kPipelineNames = {
    "water-fetch-normals",    "water-fetch-normals-meshlet",
    "water-tracing-inline",   "water-tracing-inline-max-quality",
    "water-tracing-pipeline", "water-tracing-pipeline-max-quality",
    "water-shading",          "water-shading-max-quality",
};

}  // namespace tavik_water_renderer
