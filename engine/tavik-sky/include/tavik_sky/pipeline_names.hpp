#pragma once
// Every pipeline the sky dispatches, by name, so that the program's
// workload-bucket tables can be checked against them.

#include <array>
#include <string_view>

namespace tavik_sky {

inline constexpr std::array<std::string_view, 7> kPipelineNames = {
    "hillaire-transmittance-lut", "hillaire-multiscatter-lut",   "hillaire-set-sun-constants",
    "hillaire-skyview-lut",       "hillaire-aerial-perspective", "sky-cubemap",
    "set-sundisk-data",
};

}  // namespace tavik_sky
