#pragma once
// For the back ends' tests: the names of the markers that counted towards the
// back-end CPU time of the frame that ended at the last `cpu_marker::new_frame`.

#include <set>
#include <string>

#include "tavik_cpu_marker/cpu_profiler.hpp"

namespace tavik_cpu_marker::testing {

inline std::set<std::string> back_end_markers_of_previous_frame() {
  std::set<std::string> names;
  for (const auto& [marker, entry] : cpu_profiler::previous_frame()) {
    if (entry.excluded_from_back_end_time || entry.samples.empty()) continue;
    const std::optional<tavik_profiler::ScopeInfo> info = tavik_profiler::scope_info(marker);
    names.insert(info ? info->name : "?");
  }
  return names;
}

}  // namespace tavik_cpu_marker::testing
