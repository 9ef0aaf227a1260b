#pragma once
// A CDF hierarchy of stand-in buffers for recording tests: `buffer` makes each
// of its buffers under the name the hierarchy's readers are checked by
// ("light indices", "hierarchy constants", "cdf", "max weight", "lights").

#include <optional>

#include "tavik_light_sampling/cdf_hierarchy.hpp"

namespace tavik_light_sampling::testing {

template <class MakeBuffer>
CdfHierarchy recording_cdf(MakeBuffer&& buffer) {
  return CdfHierarchy{.light_indices = buffer("light indices"),
                      .hierarchy_constants = buffer("hierarchy constants"),
                      .cdf = buffer("cdf"),
                      .max_weight = buffer("max weight"),
                      .lights = buffer("lights"),
                      .mesh_light_indices = nullptr,
                      .mesh_light_cdf = std::nullopt,
                      .debug = {.atomics = buffer("atomics"),
                                .tree = buffer("tree"),
                                .indirect_args = buffer("args"),
                                .debug_weights = std::nullopt}};
}

}  // namespace tavik_light_sampling::testing
