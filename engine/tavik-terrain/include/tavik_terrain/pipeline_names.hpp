#pragma once
// Every pipeline the terrain dispatches, by name, so that the workload-bucket
// tables of the program can be checked against them.

#include <array>
#include <string_view>

#include "tavik_terrain/tiles.hpp"

namespace tavik_terrain {

inline constexpr std::array<std::string_view, 1> kPipelineNames = {kPipelineName};

}  // namespace tavik_terrain
